// The choice of the IMPLEMENTATION of a package description that fits the machine: the OS
// elements of each implementation are rated against the platform symbol set (with the
// environment symbols of the best OS element compared with preferences of the same name), its
// LANGUAGE, LOCALE and ARCHITECTURE lists are compared with the preferences Language, Locale and
// Architecture, and the order of the implementations breaks ties. The same rating serves the
// platform check of a DEPENDENCY element. Also the name-to-text map of a description's PROPERTY
// elements.
#pragma once

#include <cstdint>
#include <memory>

#include "agent/install/rules/platform_symbols.h"

class osd_BaseI;
class osd_DocumentI;
class osd_ImplementationI;
class osd_OsI;
class StringMapC;

// Levels of a rating.
inline constexpr int kMatchNone = 0;            // the OS does not match
inline constexpr int kMatchNothingToMatch = 1;  // no OS named, or no OS element
inline constexpr int kMatchOs = 2;  // the OS matches, at or below the platform's version

// Kinds of platform values an element may list.
inline constexpr int kPlatformValueLanguage = 0;      // LANGUAGE against the preference Language
inline constexpr int kPlatformValueLocale = 1;        // LOCALE against Locale
inline constexpr int kPlatformValueArchitecture = 2;  // ARCHITECTURE against Architecture

// Log lines of the environment symbols of an OS element (category 'G', level 0).
inline constexpr std::uint32_t kEnvSymbolMatches = 0xE0750074;
inline constexpr char kEnvSymbolMatchesText[] =
    "\1\1i\1Environment symbol \"%1$S\" matches value \"%2$S\".";
inline constexpr std::uint32_t kEnvSymbolDiffers = 0xE0750075;
inline constexpr char kEnvSymbolDiffersText[] =
    "\1\1i\1Environment symbol \"%1$S\" value \"%2$S\" does not match value \"%3$S\".";

// The result of a rating.
class PkgMatchScoreC {
 public:
  // The level, both differences "not computed" (INT_MAX), no symbols.
  explicit PkgMatchScoreC(int level = kMatchNone);

  // Copies all four fields.
  PkgMatchScoreC& Assign(const PkgMatchScoreC& other);
  // Above 0 when this score is better than the other, 0 when neither is, below 0 when the other
  // is: the higher level; at kMatchOs the smaller major, then minor difference (the version
  // nearer to the platform's), then the larger symbol count.
  int Compare(const PkgMatchScoreC& other) const;

  int level;
  // Platform major (minor) version minus the element's; INT_MAX when not computed.
  int major_difference;
  int minor_difference;
  // The number of environment symbols of the rated OS element; 0 when not computed.
  int symbol_count;
};

// The set an OS element describes: its VALUE as OS, the VALUE of its first OSVERSION child as
// version, and its ENVSYMBOL children as symbols (a later one replacing an earlier one of the
// same name). The empty set for null.
SymbolSetC SymbolSetFromOsElement(const osd_OsI* os);

// Rates the element's set against the platform's. An element that names no OS has nothing to
// match; a different OS name (letter case ignored) or a platform version that does not parse
// does not match. The element's version (its first two numbers) is a minimum; one that does not
// parse (or none) matches any version, with the differences not computed. A matching element's
// environment symbols must each equal the expanded preference of the same name exactly (a symbol
// that names a secret preference, secret_preferences.h, never does, and its line shows both
// values as "(withheld)"); each comparison is logged and the first mismatch makes the element not
// match.
PkgMatchScoreC RatePackageMatch(const SymbolSetC& platform, const SymbolSetC& element);

// The best rating over the implementation's OS children (the first of equal ones); *out receives
// the set of that child. Without OS children: kMatchNothingToMatch and *out is left alone.
PkgMatchScoreC RateImplementationOs(const osd_ImplementationI* implementation,
                                    const SymbolSetC& platform, SymbolSetC* out);
// The same over any element's OS children, without the set (for DEPENDENCY elements).
PkgMatchScoreC RateElementOs(const osd_BaseI* element, const SymbolSetC& platform);

// Whether one of the implementation's children of the kind equals the kind's preference (raw
// value; letter case ignored). *listed tells whether there was any such child; without one the
// answer is true.
bool MatchImplementationValues(const osd_ImplementationI* implementation, int kind, bool* listed);
// The same for any element, for the languages and architectures only: for the locale kind the
// answer is true with *listed false.
bool MatchElementValues(const osd_BaseI* element, int kind, bool* listed);

// The implementation of the description that fits the platform best, or null when none fits.
// An implementation fits when its OS rating is above every earlier fitting one's, its
// architectures (when listed) hold the platform's, and its languages or its locales match (a
// matching one of either excuses the other). *symbols (when given) receives the set of the
// chosen implementation's best OS element (the empty set when it has none).
osd_ImplementationI* SelectImplementation(const osd_DocumentI* description,
                                          const SymbolSetC& platform, SymbolSetC* symbols);

// Whether the element has a DEPENDENCY (a CODEBASE) child.
bool HasDependencyChild(const osd_BaseI* element);
bool HasCodeBaseChild(const osd_BaseI* element);

// The element's PROPERTY children as a map from NAME to text, names compared without regard to
// letter case; a name given twice is stored twice. Null for a null element.
std::unique_ptr<StringMapC> BuildPropertyMap(const osd_BaseI* element);
