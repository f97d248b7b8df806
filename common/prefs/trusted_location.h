// Trusted and excluded download locations: the location pattern with its text form and wildcard
// match, the pair of location lists, and the escaping field splitter the text forms use.
//
// A location has five texts in the system code page: a name (a label; matching ignores it), the
// scheme, the host, the port (decimal text) and the path. In a list entry the last four are
// patterns: '*' stands for any run of characters (also none), '?' for exactly one, any other
// character for itself. The text form joins the five fields with ',' after escaping each ('\'
// before every ',' and every '\'); it is what the preferences TrustedLocations and
// ExcludedLocations hold, one location per value.
//
// These types need only the foundation and the preference store's interfaces, so the
// preference builders below the download client can fill and store the lists.
#pragma once

#include <cstdint>
#include <vector>

#include "common/files/circular_list.h"
#include "common/runtime/com_string.h"

class env_EnvironmentI;

// Splits a text into fields at a separator character, with an escape character that makes the
// next character (the separator and the escape character included) part of the field.
class FieldSplitterC {
 public:
  FieldSplitterC(char separator, char escape) : separator_(separator), escape_(escape) {}

  // A copy of the text with the escape character put before every separator and every escape
  // character.
  QVTStringC Escape(const QVTStringC& text) const;
  // The first field of the text, unescaped: it ends at the first separator not preceded by the
  // escape character (which is not copied), or at the end; a lone escape character at the very
  // end is dropped. With keep_rest the text becomes what follows that separator (empty when
  // none was found); without, the text becomes empty.
  QVTStringC TakeField(QVTStringC& text, bool keep_rest) const;

  char Separator() const { return separator_; }
  char EscapeChar() const { return escape_; }

 private:
  char separator_;
  char escape_;
};

// True when the text matches the pattern as a whole: '*' matches any run of characters (also
// none), '?' exactly one character, any other character itself, compared exactly or, without
// case_sensitive, after lower-casing A to Z. Null counts as the empty text. Runs in time
// proportional to the product of the lengths at most, whatever the pattern.
bool MatchWildcard(const char* pattern, const char* text, bool case_sensitive);

class TrustedLocationC {
 public:
  // All five fields empty.
  TrustedLocationC();
  TrustedLocationC(const TrustedLocationC& other) = default;
  TrustedLocationC& operator=(const TrustedLocationC& other) = default;
  ~TrustedLocationC() = default;

  static TrustedLocationC CopyConstruct(const TrustedLocationC& other) { return other; }
  // The location of a text form: fields 1 to 4 taken in turn, then the fifth up to the next
  // unescaped ',' (anything after it is dropped). Missing fields stay empty.
  static TrustedLocationC FromText(const QVTStringC& text);
  // The text form: the five fields escaped and joined with ','.
  QVTStringC ToText() const;

  // True when this entry, as a pattern, matches the subject location: the scheme and the host
  // without regard to letter case, the port exactly, the path exactly unless this entry's scheme
  // pattern matches "file" (without regard to case), which makes the path compare without
  // regard to case too. The names are not compared.
  bool Matches(const TrustedLocationC& subject) const;

  const QVTStringC& GetName() const { return name_; }
  const QVTStringC& GetScheme() const { return scheme_; }
  const QVTStringC& GetHost() const { return host_; }
  const QVTStringC& GetPort() const { return port_; }
  const QVTStringC& GetPath() const { return path_; }
  void SetName(const QVTStringC& name) { name_ = name; }
  void SetScheme(const QVTStringC& scheme) { scheme_ = scheme; }
  void SetHost(const QVTStringC& host) { host_ = host; }
  void SetPort(const QVTStringC& port) { port_ = port; }
  void SetPath(const QVTStringC& path) { path_ = path; }

 private:
  QVTStringC name_;
  QVTStringC scheme_;  // the builders' "Protocol"
  QVTStringC host_;
  QVTStringC port_;
  QVTStringC path_;  // the builders' "Directory"
  FieldSplitterC splitter_{',', '\\'};
};

// How a location stands with the trust lists.
enum class TrustClassE : std::int32_t {
  kNoMatch = 0,   // in neither list
  kTrusted = 1,   // matched by a trusted entry and by no excluded one
  kExcluded = 2,  // matched by an excluded entry, whatever the trusted list says
};

// The trusted and the excluded list, each an ordered list of locations that owns its entries.
class TrustListsC {
 public:
  // Both lists empty.
  TrustListsC() = default;
  // Deletes every entry of both lists.
  ~TrustListsC() = default;
  TrustListsC(const TrustListsC&) = delete;
  TrustListsC& operator=(const TrustListsC&) = delete;

  // Append a copy of the location.
  void AddTrusted(const TrustedLocationC& location);
  void AddExcluded(const TrustedLocationC& location);

  // Appends to the trusted list one location per value of the preference TrustedLocations, in
  // the order of the values, then to the excluded list one per value of ExcludedLocations
  // (each parsed with TrustedLocationC::FromText). A missing preference adds nothing; the store
  // is not changed. Nothing for a null store.
  void Load(env_EnvironmentI* store);
  // Adds the text form of every trusted location, in list order, as a value of the preference
  // TrustedLocations, and of every excluded one to ExcludedLocations; each preference is
  // fetched or created as a list of unique values, so a text already held is not added twice.
  // Nothing for a null store.
  void StoreInPreferences(env_EnvironmentI* store);

  // The class of the subject: excluded when some excluded entry matches it, else trusted when
  // some trusted entry does, else no match.
  TrustClassE Classify(const TrustedLocationC& subject);

  // The entries in list order; valid while the lists are unchanged.
  std::vector<const TrustedLocationC*> GetTrusted() { return EntriesOf(trusted_); }
  std::vector<const TrustedLocationC*> GetExcluded() { return EntriesOf(excluded_); }

 private:
  static std::vector<const TrustedLocationC*> EntriesOf(CircularListC& list);
  static bool AnyMatches(CircularListC& list, const TrustedLocationC& subject);

  CircularListC trusted_;
  CircularListC excluded_;
};
