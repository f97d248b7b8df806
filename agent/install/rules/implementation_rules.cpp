/*
 * Rates a package description's OS elements against the platform symbol set and picks the
 * implementation to install. ForEachChild walks an element's direct children. RateOsChildren keeps
 * the best PkgMatchScoreC over the OS children, each rated by RatePackageMatch. That rating parses
 * versions with lod_PkgComparerC and only then checks the environment symbols against preferences,
 * logging each comparison. MatchValues compares LANGUAGE, LOCALE or ARCHITECTURE children with one
 * preference. SelectImplementation combines these per implementation and keeps the first strictly
 * better one. No state is kept between calls; each rating builds its own preferences object.
 */
#include "agent/install/rules/implementation_rules.h"

#include <climits>
#include <iterator>

#include "agent/describe/lines/web_line.h"
#include "agent/describe/osd/osd_objects.h"
#include "agent/install/rules/pkg_comparer.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/string_hash.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/secret_preferences.h"

namespace {

// Both environment symbol lines are written at this level.
constexpr std::int32_t kEnvSymbolLogLevel = 0;
// What the log shows for both values of an environment symbol that names a secret preference.
constexpr char kWithheldValueText[] = "(withheld)";

// Null text becomes empty, so a child without VALUE compares as the empty string; converted in the
// system 8-bit encoding.
StringC RuleText(const char* text) {
  return StringC::FromText(text != nullptr ? text : "", kEncSystem8);
}

// Calls visit with every child of the element in document order until it returns false.
template <typename VisitT>
void ForEachChild(const osd_BaseI* element, VisitT visit) {
  // A null element simply has no children: RateOsChildren then returns kMatchNothingToMatch and
  // MatchValues answers true.
  if (element == nullptr) return;
  osd_IteratorC it;
  osd_IteratorC end;
  element->End(&end);
  for (element->Begin(&it); it.NotEquals(end); it.Next()) {
    // A false from visit ends the walk early; HasChildOf uses this to stop at the first hit.
    if (!visit(it.Current())) return;
  }
}

template <typename ClassT>
bool HasChildOf(const osd_BaseI* element) {
  bool found = false;
  ForEachChild(element, [&](const osd_BaseI* child) {
    // found is overwritten for each child, but the walk stops at the first hit, so a true result
    // survives.
    found = osd_IsA<ClassT>(child);
    return !found;
  });
  return found;
}

// -1, 0 or 1 as a is below, equal to or above b.
int Sign(int a, int b) { return a < b ? -1 : (a > b ? 1 : 0); }

// The kind's preference and whether a child is of the kind's element type.
struct ValueKindT {
  const char* preference;
  bool (*is_of_kind)(const osd_BaseI*);
};

// The index is the kPlatformValue constant, so the table must keep the order Language 0, Locale 1,
// Architecture 2. Any other kind, such as 7, gives null, and MatchValues then answers true with
// *listed false.
const ValueKindT* KindOf(int kind) {
  static const ValueKindT kinds[] = {
      {"Language", osd_IsA<osd_LanguageC>},
      {"Locale", osd_IsA<osd_LocaleC>},
      {"Architecture", osd_IsA<osd_ArchitectureC>},
  };
  if (kind < 0 || kind >= static_cast<int>(std::size(kinds))) return nullptr;
  return &kinds[kind];
}

bool MatchValues(const osd_BaseI* element, int kind, bool* listed) {
  bool listed_here = false;
  bool matches = false;
  if (const ValueKindT* value_kind = KindOf(kind)) {
    // The raw value; the preference is made (empty) when it does not exist.
    EnvPreferencesC preferences(GetCurrentContext()->GetEnvironment());
    const StringC wanted = preferences.GetValueByName(RuleText(value_kind->preference), false);
    ForEachChild(element, [&](const osd_BaseI* child) {
      if (!value_kind->is_of_kind(child)) return true;
      listed_here = true;
      const char* value = nullptr;
      static_cast<const osd_ValueI*>(child)->GetValue(&value);
      const StringC text = RuleText(value);
      // The length check is a cheap first filter. Letter case is ignored, so VALUE "DE" matches
      // the preference "de". Every child is still visited, but the answer does not change once
      // matches is set.
      if (text.Length() == wanted.Length() && text.CompareIgnoreCase(wanted) == 0) matches = true;
      return true;
    });
  }
  // Written for every call, including an unknown kind, where it is false.
  if (listed != nullptr) *listed = listed_here;
  // Without a child of the kind, the element places no restriction. With one or more, at least one
  // must equal the preference.
  return listed_here ? matches : true;
}

// Compares the element's environment symbols with the preferences of the same names; logs each
// comparison up to the first mismatch. True when all match.
bool EnvironmentSymbolsMatch(const SymbolSetC& element) {
  // The value read here is the expanded preference: with Region "$(Edition)-EU" and Edition "Pro",
  // the symbol must say "Pro-EU".
  EnvPreferencesC preferences;
  bool all_match = true;
  log_LogManagerI* log = GetLogManager();
  element.ForEachSymbol([&](const StringC& name, const StringC& value) {
    // A description may not test a saved password: the symbol never matches, and its line names
    // it without either value, since a right guess would put the password into the log.
    if (IsSecretPreference(name)) {
      const StringC withheld = RuleText(kWithheldValueText);
      log->LogMessage(kLogCategoryGeneral, kEnvSymbolLogLevel, kEnvSymbolDiffers,
                      kEnvSymbolDiffersText, &name, &withheld, &withheld);
      all_match = false;
      // Returning false ends ForEachSymbol, so later symbols are neither compared nor logged.
      return false;
    }
    const StringC current = preferences.GetValueByName(name);
    // The value comparison is exact and case-sensitive. An undefined preference reads as empty, so
    // only an empty symbol value matches it.
    if (current.Length() == value.Length() && current.Compare(value) == 0) {
      log->LogMessage(kLogCategoryGeneral, kEnvSymbolLogLevel, kEnvSymbolMatches,
                      kEnvSymbolMatchesText, &name, &current);
      return true;
    }
    log->LogMessage(kLogCategoryGeneral, kEnvSymbolLogLevel, kEnvSymbolDiffers,
                    kEnvSymbolDiffersText, &name, &current, &value);
    all_match = false;
    return false;
  });
  return all_match;
}

PkgMatchScoreC RateOsChildren(const osd_BaseI* element, const SymbolSetC& platform,
                              SymbolSetC* out) {
  // Starting at kMatchNone, only a child rated higher (kMatchNothingToMatch or kMatchOs) replaces
  // best and fills *out.
  PkgMatchScoreC best(kMatchNone);
  bool seen = false;
  ForEachChild(element, [&](const osd_BaseI* child) {
    if (!osd_IsA<osd_OsC>(child)) return true;
    seen = true;
    const SymbolSetC set = SymbolSetFromOsElement(static_cast<const osd_OsC*>(child));
    const PkgMatchScoreC score = RatePackageMatch(platform, set);
    // Strictly greater, so of equal scores the first child is kept.
    if (score.Compare(best) > 0) {
      best.Assign(score);
      if (out != nullptr) out->Assign(set);
    }
    return true;
  });
  // Only when there is no OS child at all. OS children that all fail leave kMatchNone, which ranks
  // below "nothing to match".
  if (!seen) best = PkgMatchScoreC(kMatchNothingToMatch);
  return best;
}

}  // namespace

// INT_MAX marks a difference as not computed. Compare treats it as the farthest version, so a
// computed difference of 3 beats it.
PkgMatchScoreC::PkgMatchScoreC(int level)
    : level(level), major_difference(INT_MAX), minor_difference(INT_MAX), symbol_count(0) {}

PkgMatchScoreC& PkgMatchScoreC::Assign(const PkgMatchScoreC& other) {
  if (&other == this) return *this;
  level = other.level;
  major_difference = other.major_difference;
  minor_difference = other.minor_difference;
  symbol_count = other.symbol_count;
  return *this;
}

int PkgMatchScoreC::Compare(const PkgMatchScoreC& other) const {
  // The level decides first: a kMatchNothingToMatch score (1) beats every kMatchNone score (0),
  // whatever its differences.
  if (level != other.level) return Sign(level, other.level);
  // Below kMatchOs the differences and counts carry no meaning, so equal levels tie.
  if (level < kMatchOs) return 0;
  // Compared, not subtracted: a difference of INT_MAX ("not computed") less a negative one
  // would overflow.
  if (major_difference != other.major_difference) {
    // The arguments are swapped so the smaller difference wins: majors 0 against 1 give Sign(1, 0)
    // = 1, and the score with 0 is the better one.
    return Sign(other.major_difference, major_difference);
  }
  if (minor_difference != other.minor_difference) {
    return Sign(other.minor_difference, minor_difference);
  }
  // At equal version distance, the OS element naming more environment symbols wins, as the more
  // specific one.
  return Sign(symbol_count, other.symbol_count);
}

SymbolSetC SymbolSetFromOsElement(const osd_OsI* os) {
  SymbolSetC set;
  if (os == nullptr) return set;
  const char* value = nullptr;
  // Without a VALUE the set keeps no OS, and RatePackageMatch rates it kMatchNothingToMatch.
  if (os->GetValue(&value)) set.SetOs(value);
  bool version_seen = false;
  ForEachChild(os, [&](const osd_BaseI* child) {
    if (osd_IsA<osd_OsVersionC>(child)) {
      // Only the first OSVERSION counts, even when it has no VALUE; later ones are ignored.
      if (!version_seen) {
        version_seen = true;
        const char* version = nullptr;
        if (static_cast<const osd_OsVersionC*>(child)->GetValue(&version)) {
          set.SetOsVersion(version);
        }
      }
    } else if (osd_IsA<osd_SymbolC>(child)) {
      const auto* symbol = static_cast<const osd_SymbolC*>(child);
      const char* name = nullptr;
      const char* symbol_value = nullptr;
      symbol->GetName(&name);
      symbol->GetValue(&symbol_value);
      // Name and value are passed as read, and may be null when the attributes are absent.
      set.AddSymbol(name, symbol_value);
    }
    return true;
  });
  return set;
}

PkgMatchScoreC RatePackageMatch(const SymbolSetC& platform, const SymbolSetC& element) {
  PkgMatchScoreC score(kMatchNone);
  const char* element_os = element.GetOs();
  // This is checked before the platform, so an element without an OS is kMatchNothingToMatch even
  // when the platform has none.
  if (element_os == nullptr || element_os[0] == '\0') {
    score.level = kMatchNothingToMatch;
    return score;
  }
  const char* platform_os = platform.GetOs();
  if (platform_os == nullptr || !EqualsAsciiNoCase(platform_os, element_os)) return score;

  const lod_PkgComparerC comparer;
  VersionNumbersT platform_version;
  // A platform version such as "5.1 SP2" or "" leaves kMatchNone with both differences INT_MAX.
  if (!comparer.ParseVersion(platform.GetOsVersion(), &platform_version)) return score;
  VersionNumbersT element_version;
  if (comparer.ParseVersion(element.GetOsVersion(), &element_version)) {
    // Both numbers lie in 0 .. INT_MAX, so their difference fits.
    score.major_difference = platform_version[0] - element_version[0];
    score.minor_difference = platform_version[1] - element_version[1];
    const bool at_or_below =
        score.major_difference > 0 || (score.major_difference == 0 && score.minor_difference >= 0);
    score.level = at_or_below ? kMatchOs : kMatchNone;
  } else {
    // No version to compare: any version of the OS will do, the differences stay "not
    // computed". The environment symbols still have to hold: an element that names them
    // without a version is not meant for every machine of the OS.
    score.level = kMatchOs;
  }
  // Counted before the symbol check, so a rating that fails there keeps the count.
  score.symbol_count = static_cast<int>(element.GetSymbolCount());
  // Symbols are checked and logged only for an element that matched so far, so another OS or a
  // version above the platform writes no line.
  if (score.level == kMatchOs && !EnvironmentSymbolsMatch(element)) score.level = kMatchNone;
  return score;
}

PkgMatchScoreC RateImplementationOs(const osd_ImplementationI* implementation,
                                    const SymbolSetC& platform, SymbolSetC* out) {
  return RateOsChildren(implementation, platform, out);
}

PkgMatchScoreC RateElementOs(const osd_BaseI* element, const SymbolSetC& platform) {
  return RateOsChildren(element, platform, nullptr);
}

bool MatchImplementationValues(const osd_ImplementationI* implementation, int kind, bool* listed) {
  return MatchValues(implementation, kind, listed);
}

bool MatchElementValues(const osd_BaseI* element, int kind, bool* listed) {
  // An element other than an implementation is never restricted by locale.
  if (kind == kPlatformValueLocale) {
    if (listed != nullptr) *listed = false;
    return true;
  }
  return MatchValues(element, kind, listed);
}

osd_ImplementationI* SelectImplementation(const osd_DocumentI* description,
                                          const SymbolSetC& platform, SymbolSetC* symbols) {
  PkgMatchScoreC best(kMatchNone);
  osd_ImplementationI* chosen = nullptr;
  ForEachChild(description, [&](osd_BaseI* child) {
    if (!osd_IsA<osd_ImplementationC>(child)) return true;
    auto* implementation = static_cast<osd_ImplementationC*>(child);
    SymbolSetC set;
    // set stays empty when the implementation has no OS child, and that empty set is what *symbols
    // then receives.
    const PkgMatchScoreC score = RateImplementationOs(implementation, platform, &set);
    bool languages_listed = false;
    bool architectures_listed = false;
    bool locales_listed = false;
    const bool language_ok =
        MatchImplementationValues(implementation, kPlatformValueLanguage, &languages_listed);
    const bool architecture_ok = MatchImplementationValues(
        implementation, kPlatformValueArchitecture, &architectures_listed);
    const bool locale_ok =
        MatchImplementationValues(implementation, kPlatformValueLocale, &locales_listed);
    // With Language "de" and Locale "de-CH", the children LANGUAGE "en" and LOCALE "DE-ch" pass
    // through the locale. LANGUAGE "en" alone fails.
    const bool language_or_locale = (!languages_listed && !locales_listed) ||
                                    (languages_listed && language_ok) ||
                                    (locales_listed && locale_ok);
    // best starts at kMatchNone, so an implementation whose OS rating is kMatchNone never wins.
    // Implementations rejected by their value lists leave best unchanged, so a later one with the
    // same score can still win.
    if (score.Compare(best) > 0 && architecture_ok && language_or_locale) {
      best.Assign(score);
      chosen = implementation;
      // Written only when an implementation is chosen; with none chosen, the caller's set stays as
      // it was.
      if (symbols != nullptr) symbols->Assign(set);
    }
    return true;
  });
  return chosen;
}

bool HasDependencyChild(const osd_BaseI* element) { return HasChildOf<osd_DependencyC>(element); }

bool HasCodeBaseChild(const osd_BaseI* element) { return HasChildOf<osd_CodeBaseC>(element); }

std::unique_ptr<StringMapC> BuildPropertyMap(const osd_BaseI* element) {
  if (element == nullptr) return nullptr;
  // true makes the map ignore letter case in names.
  auto map = std::make_unique<StringMapC>(true);
  ForEachChild(element, [&](const osd_BaseI* child) {
    if (!osd_IsA<osd_PropertyC>(child)) return true;
    const auto* property = static_cast<const osd_PropertyC*>(child);
    // Insert, not Set: a name given twice stays twice.
    map->Insert(new StringMapElementC(property->GetName(), property->GetValue()));
    return true;
  });
  return map;
}
