/*
 * Parses, prints and matches trusted and excluded download locations. A location travels as one
 * comma-joined, backslash-escaped text: FromText splits it with the splitter's TakeField, and
 * ToText joins it with Escape. Load turns each value of the two list preferences into a location
 * appended to its list, and StoreInPreferences writes the lists' texts back. Classify tests both
 * lists with Matches, which compares scheme, host, port and path through MatchWildcard.
 */
#include "common/prefs/trusted_location.h"

#include <cstring>
#include <string_view>

#include "common/foundation/encoding_names.h"
#include "common/foundation/string_handle.h"
#include "common/prefs/env_environment.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/env_param.h"

namespace {

// The preferences that hold the lists: lists of unique values. The names and flags are those of
// the program-wide identifiers; they are spelt out here because this library sits below the
// preference engine's own library.
env_EnvOptsC TrustedLocationsOpts() {
  return env_EnvOptsC(StringC::FromText("TrustedLocations", kEncAscii),
                      kEnvOptMultiValued | kEnvOptUniqueValues);
}

env_EnvOptsC ExcludedLocationsOpts() {
  return env_EnvOptsC(StringC::FromText("ExcludedLocations", kEncAscii),
                      kEnvOptMultiValued | kEnvOptUniqueValues);
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool SameChar(char a, char b, bool case_sensitive) {
  return case_sensitive ? a == b : LowerAscii(a) == LowerAscii(b);
}

// Every value of the preference, first to last, as "system-8" text; none when it is missing.
std::vector<QVTStringC> ValuesOf(env_EnvironmentI* store, const env_EnvOptsC& opts) {
  std::vector<QVTStringC> values;
  // Contains is asked before Get because Get fetches or creates the preference; without the check,
  // reading a store that lacks the list would leave a new preference behind.
  if (!store->Contains(opts.GetName())) return values;
  KrlEnvParamI* parameter = store->Get(opts);
  if (parameter == nullptr || parameter->IsEmpty()) return values;
  parameter->MoveFirst();
  for (;;) {
    values.push_back(QVTStringC::FromStringC(parameter->GetValue()));
    if (parameter->IsAtLast()) break;
    parameter->MoveNext();
  }
  return values;
}

void AddTexts(env_EnvironmentI* store, const env_EnvOptsC& opts,
              const std::vector<const TrustedLocationC*>& entries) {
  // There is no Contains check here, so Get may create the preference with the flags of opts; a
  // null parameter means nothing is written for this list.
  KrlEnvParamI* parameter = store->Get(opts);
  if (parameter == nullptr) return;
  for (const TrustedLocationC* entry : entries) {
    parameter->AddValue(entry->ToText().ToStringC(), false);
  }
}

}  // namespace

QVTStringC FieldSplitterC::Escape(const QVTStringC& text) const {
  QVTStringC escaped;
  const char* p = text.CStr();
  for (std::int32_t i = 0; i < text.Length(); ++i) {
    // With ',' and '\' the text a,b becomes a\,b and a\b becomes a\\b; every other character is
    // copied once.
    if (p[i] == separator_ || p[i] == escape_) escaped.AppendChar(escape_);
    escaped.AppendChar(p[i]);
  }
  return escaped;
}

QVTStringC FieldSplitterC::TakeField(QVTStringC& text, bool keep_rest) const {
  QVTStringC field;
  const char* p = text.CStr();
  const std::int32_t length = text.Length();
  bool escaped = false;
  std::int32_t rest = -1;  // index after the separator that ended the field
  for (std::int32_t i = 0; i < length; ++i) {
    const char c = p[i];
    if (!escaped && c == escape_) {
      escaped = true;
      continue;
    }
    if (!escaped && c == separator_) {
      rest = i + 1;
      break;
    }
    field.AppendChar(c);
    escaped = false;
  }
  // Without keep_rest, or when no unescaped separator was found, the text is cleared; for "end;"
  // rest equals the length, so the text becomes the empty substring.
  if (keep_rest && rest >= 0) {
    text = text.Substring(rest, -1);
  } else {
    text.Clear();
  }
  return field;
}

bool MatchWildcard(const char* pattern, const char* text, bool case_sensitive) {
  if (pattern == nullptr) pattern = "";
  if (text == nullptr) text = "";
  const std::size_t pattern_length = std::strlen(pattern);
  const std::size_t text_length = std::strlen(text);
  // Greedy walk that, on a mismatch, lets the last '*' seen take one more character: the same
  // answers as trying every split at every '*', without the recursion.
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = std::string_view::npos;  // position of the last '*' in the pattern
  std::size_t star_text = 0;                  // where the text stood when it was met
  // Trace of "a*c" against "abbc": 'a' matches, the star records pattern 1 and text 1, 'c' fails
  // against each 'b' so the star takes one more character each time, then 'c' matches the last
  // character and p ends at 3, the pattern length.
  while (t < text_length) {
    if (p < pattern_length && pattern[p] == '*') {
      star = p++;
      star_text = t;
    } else if (p < pattern_length &&
               (pattern[p] == '?' || SameChar(pattern[p], text[t], case_sensitive))) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      // The pattern restarts just after the last star, and the text one place past where that star
      // last began, so each retry widens the star by one character; earlier stars are never
      // retried.
      p = star + 1;
      t = ++star_text;
    } else {
      return false;
    }
  }
  while (p < pattern_length && pattern[p] == '*') ++p;
  // Stars left once the text is used up match the empty run, so "**" against "x" ends with p at 2
  // and matches; any other leftover character fails.
  return p == pattern_length;
}

TrustedLocationC::TrustedLocationC() = default;

TrustedLocationC TrustedLocationC::FromText(const QVTStringC& text) {
  TrustedLocationC location;
  QVTStringC rest(text);
  const FieldSplitterC& splitter = location.splitter_;
  location.name_ = splitter.TakeField(rest, true);
  location.scheme_ = splitter.TakeField(rest, true);
  location.host_ = splitter.TakeField(rest, true);
  location.port_ = splitter.TakeField(rest, true);
  // The fifth field is taken without keep_rest, so "n,ftp,h,21,/p,extra" keeps "/p" and drops the
  // rest; fields past the end of the text come out empty.
  location.path_ = splitter.TakeField(rest, false);
  return location;
}

QVTStringC TrustedLocationC::ToText() const {
  // Escaping every field is what lets FromText split the result back at the unescaped commas; an
  // all-empty location gives ",,,,".
  const QVTStringC separator = QVTStringC::FromChar(splitter_.Separator());
  QVTStringC text = splitter_.Escape(name_);
  for (const QVTStringC* field : {&scheme_, &host_, &port_, &path_}) {
    text.Append(separator);
    text.Append(splitter_.Escape(*field));
  }
  return text;
}

bool TrustedLocationC::Matches(const TrustedLocationC& subject) const {
  if (!MatchWildcard(scheme_.CStr(), subject.scheme_.CStr(), false)) return false;
  if (!MatchWildcard(host_.CStr(), subject.host_.CStr(), false)) return false;
  if (!MatchWildcard(port_.CStr(), subject.port_.CStr(), true)) return false;
  // File systems that the file scheme reaches compare names without regard to case.
  const bool path_case_sensitive = !MatchWildcard(scheme_.CStr(), "file", false);
  // The case choice looks at this entry's scheme pattern, not the subject's scheme: "*" or "f*"
  // matches "file", so such an entry compares paths without case even for an http subject.
  return MatchWildcard(path_.CStr(), subject.path_.CStr(), path_case_sensitive);
}

void TrustListsC::AddTrusted(const TrustedLocationC& location) {
  trusted_.Insert(new TrustedLocationC(location), nullptr, true);
}

void TrustListsC::AddExcluded(const TrustedLocationC& location) {
  excluded_.Insert(new TrustedLocationC(location), nullptr, true);
}

void TrustListsC::Load(env_EnvironmentI* store) {
  if (store == nullptr) return;
  for (const QVTStringC& text : ValuesOf(store, TrustedLocationsOpts())) {
    AddTrusted(TrustedLocationC::FromText(text));
  }
  for (const QVTStringC& text : ValuesOf(store, ExcludedLocationsOpts())) {
    AddExcluded(TrustedLocationC::FromText(text));
  }
}

void TrustListsC::StoreInPreferences(env_EnvironmentI* store) {
  if (store == nullptr) return;
  AddTexts(store, TrustedLocationsOpts(), GetTrusted());
  AddTexts(store, ExcludedLocationsOpts(), GetExcluded());
}

TrustClassE TrustListsC::Classify(const TrustedLocationC& subject) {
  // Both lists are searched, and the excluded result is tested first, so any excluded match
  // decides over every trusted one.
  const bool trusted = AnyMatches(trusted_, subject);
  const bool excluded = AnyMatches(excluded_, subject);
  if (excluded) return TrustClassE::kExcluded;
  return trusted ? TrustClassE::kTrusted : TrustClassE::kNoMatch;
}

std::vector<const TrustedLocationC*> TrustListsC::EntriesOf(CircularListC& list) {
  std::vector<const TrustedLocationC*> entries;
  // The walk starts with Rewind and stops at the first null from Next; the pointers stay owned by
  // the list.
  list.Rewind();
  while (void* data = list.Next()) entries.push_back(static_cast<const TrustedLocationC*>(data));
  return entries;
}

bool TrustListsC::AnyMatches(CircularListC& list, const TrustedLocationC& subject) {
  for (const TrustedLocationC* entry : EntriesOf(list)) {
    if (entry->Matches(subject)) return true;
  }
  return false;
}
