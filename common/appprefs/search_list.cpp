/*
 * Builds an ordered list of paths from a ';'-separated template, with no two paths equal apart
 * from letter case. Expand splits the template with SplitEntries and passes each entry to
 * ExpandEntry. ExpandEntry substitutes '$' variables and '%' directives into one string, capped at
 * kSearchEntryLimit, and hands the result to AddMatches. AddMatches either adds the text as
 * written or looks for a matching file in its directory, refusing any path whose full form is
 * already listed. complete_ is false while an expansion runs and becomes true only when the
 * template's end is reached. '%E' re-enters Expand with kSearchKeepList, so its entries join the
 * same list.
 */
#include "common/appprefs/search_list.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "common/appprefs/app_preferences.h"
#include "common/appprefs/prefs_file.h"
#include "common/foundation/arg_list.h"
#include "common/runtime/c_text.h"
#include "common/runtime/dir_scan.h"
#include "common/runtime/file_queries.h"
#include "common/runtime/paths.h"
#include "common/runtime/process_info.h"
#include "common/runtime/system_dirs.h"
#include "platform/fs.h"
#include "platform/text.h"

namespace {

// Only ASCII letters count, whatever the current locale.
bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool IsNameChar(char c) { return IsLetter(c) || (c >= '0' && c <= '9') || c == '_'; }

// The length check comes first, so the N-limited comparison covers both whole strings: "ab" and
// "abc" differ before any character is compared.
bool EqualsNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CompareTextNoCaseN(a.c_str(), b.c_str(), a.size()) == 0;
}

// The template's entries as written: split at ';', except where a '%' takes the ';' (or any
// other character) as its directive.
std::vector<std::string> SplitEntries(const char* text) {
  // Starts with one empty entry, so text without ';' gives one entry. "a;;b;" gives "a", "", "b",
  // "", and ExpandEntry adds nothing for the empty ones.
  std::vector<std::string> entries(1);
  for (const char* p = text; *p != '\0'; ++p) {
    // The pair is kept with its '%' so that ExpandEntry still sees the directive: "%;x" stays the
    // single entry "%;x". A '%' at the very end falls to the last branch and is kept alone.
    if (*p == '%' && p[1] != '\0') {
      entries.back() += p[0];
      entries.back() += p[1];
      // Skips the directive character, which has already been appended.
      ++p;
    } else if (*p == ';') {
      entries.emplace_back();
    } else {
      entries.back() += *p;
    }
  }
  return entries;
}

// The directives after '%', long spellings before the short ones that begin them.
constexpr const char* kDirectives[] = {
    ";", "%", "$",    "BASE", "B", "A",   "CWD", "CACHE", "C", "E", "F",   "f", "L", "l",
    "t", "c", "NAME", "N",    "P", "SYS", "S",   "TEMP",  "T", "U", "WIN", "W", "V", "X"};

// The parts of LANG read as language_territory.codeset: 'l', 't' or 'c'; empty when absent.
std::string LangPart(const std::string& lang, char part) {
  // Either position is npos when that separator is absent.
  const std::size_t underscore = lang.find('_');
  const std::size_t dot = lang.find('.');
  switch (part) {
    case 'l':
      // The earlier of '_' and '.' ends the language, and the whole text is used when neither is
      // present: "en_US.UTF-8" gives "en", and "C" gives "C".
      return lang.substr(0, std::min(underscore, dot));
    case 't':
      // Without '_' there is no territory, so the entry that uses it is dropped.
      if (underscore == std::string::npos) return {};
      // "en_US.UTF-8": the underscore is at 2 and the dot at 5, so substr(3, 2) gives "US". A dot
      // before the underscore, or no dot, runs the territory to the end.
      return lang.substr(underscore + 1, dot == std::string::npos || dot < underscore
                                             ? std::string::npos
                                             : dot - underscore - 1);
    default:
      // Everything after the first '.': "UTF-8".
      return dot == std::string::npos ? std::string() : lang.substr(dot + 1);
  }
}

// The full form of a path (current directory applied, "." and ".." removed, '/' as '\\'); the
// path itself when it has none.
std::string FullPathOf(const std::string& path) {
  // With a null buffer and a length of -1, the call returns the size needed including the
  // terminator.
  const int wide_length = plat::MultiByteToWideChar(plat::CP_ACP, 0, path.c_str(), -1, nullptr, 0);
  if (wide_length <= 0) return path;
  std::u16string wide(static_cast<std::size_t>(wide_length), u'\0');
  plat::MultiByteToWideChar(plat::CP_ACP, 0, path.c_str(), -1, wide.data(), wide_length);
  // The first call only asks for the size. The count includes the terminator.
  const plat::DWORD needed = plat::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return path;
  std::u16string full(needed, u'\0');
  const plat::DWORD length = plat::GetFullPathNameW(wide.c_str(), needed, full.data(), nullptr);
  // A result at or above the buffer size means it did not fit. Every failure returns the text
  // unchanged, so the comparison still works on the raw path.
  if (length == 0 || length >= needed) return path;
  // Drops the terminator that the buffer was sized for.
  full.resize(length);
  // The explicit length excludes the terminator, so the result holds no trailing NUL.
  const int bytes = plat::WideCharToMultiByte(
      plat::CP_ACP, 0, full.data(), static_cast<int>(full.size()), nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return path;
  std::string result(static_cast<std::size_t>(bytes), '\0');
  plat::WideCharToMultiByte(plat::CP_ACP, 0, full.data(), static_cast<int>(full.size()),
                            result.data(), bytes, nullptr, nullptr);
  return result;
}

// A text of the process record (or another getter): empty when null.
std::string Text(const char* text) { return text ? text : ""; }

}  // namespace

// complete_ is left as it is.
void SearchListC::Clear() { paths_.clear(); }

// A linear scan that keeps insertion order. A duplicate leaves the list unchanged and returns
// false.
bool SearchListC::AddUnique(const std::string& path) {
  for (const std::string& existing : paths_) {
    if (EqualsNoCase(existing, path)) return false;
  }
  paths_.push_back(path);
  return true;
}

bool SearchListC::AddMatches(const char* path, const char* /*name*/, const char* suffix,
                             std::uint32_t flags) {
  if (path == nullptr) return false;
  // Any kind other than kSearchMatchFiles, such as kSearchAddPath, adds the text as written.
  if ((flags & kSearchKindMask) != kSearchMatchFiles) return AddUnique(path);

  // GetDirectoryPart works in place on this copy and leaves path untouched. The spare bytes give
  // it room, as at '%P'.
  std::vector<char> directory(std::strlen(path) + 2);
  if (GetDirectoryPart(std::strcpy(directory.data(), path), nullptr, 0) == nullptr) return false;
  // A path ending in a separator has no file name and matches nothing.
  const std::string file_name = GetFileNamePart(path);
  if (file_name.empty()) return false;
  // With no suffix, both comparisons test the bare name.
  const std::string with_suffix = suffix ? file_name + suffix : file_name;

  DirectoryScanC* scan = OpenDirectoryA(directory.data());
  if (scan == nullptr) return false;
  std::string match;
  DirectoryEntryC entry;
  DirectoryEntryC* read = nullptr;
  // Ends on a read error or at the end of the directory, where read is null. The first match in
  // scan order wins.
  while (ReadDirectoryLower(scan, &entry, &read) == 0 && read != nullptr) {
    const std::string entry_name(read->name, read->name_length);
    if (EqualsNoCase(entry_name, file_name) || EqualsNoCase(entry_name, with_suffix)) {
      match = entry_name;
      break;
    }
  }
  CloseDirectory(scan);
  if (match.empty()) return false;

  // Room for the directory, a separator, the name and the NUL.
  std::vector<char> joined(std::strlen(directory.data()) + match.size() + 2);
  if (JoinPath(directory.data(), match.c_str(), joined.data(), joined.size()) == nullptr) {
    return false;
  }
  // The same file named another way ("dir\.\x.ini", "dir/x.ini") counts as found already, so
  // that a search path cannot lead back to a file it came from.
  const std::string full = FullPathOf(joined.data());
  for (const std::string& existing : paths_) {
    if (EqualsNoCase(FullPathOf(existing), full)) return false;
  }
  // AddUnique still compares the raw text.
  return AddUnique(joined.data());
}

bool SearchListC::Expand(const char* environment_name, const char* name, const char* suffix,
                         const char* template_text, std::uint32_t flags,
                         const PrefsC* owning_file) {
  // Clearing happens before the template check, so an empty template without kSearchKeepList still
  // leaves the list empty.
  if (!(flags & kSearchKeepList)) Clear();
  if (name == nullptr || *name == '\0') name = GetProgramBaseName();
  // Returns before touching complete_, so it keeps the value from the last expansion.
  if (template_text == nullptr || *template_text == '\0') return false;
  complete_ = false;

  bool added_any = false;
  for (const std::string& entry : SplitEntries(template_text)) {
    bool added = false;
    bool stop = false;
    ExpandEntry(entry, environment_name, name, suffix, flags, owning_file, &added, &stop);
    // complete_ stays false here. The result counts entries added earlier in this expansion.
    if (stop) return added_any || added;  // '%X': the list is not complete
    if (added) {
      added_any = true;
      // Stopping at the first added path is still a complete expansion: the break reaches the line
      // that sets complete_.
      if (flags & kSearchStopAtFirst) break;
    }
  }
  complete_ = true;
  return added_any;
}

// Returns true for every outcome except '%X', including dropped entries. Only *added reports
// whether a path went in.
bool SearchListC::ExpandEntry(const std::string& entry, const char* environment_name,
                              const char* name, const char* suffix, std::uint32_t flags,
                              const PrefsC* owning_file, bool* added, bool* stop) {
  *added = false;
  *stop = false;
  std::string out;
  // Kept per entry, so each entry may use the suffix once.
  bool suffix_used = false;
  bool pass_name = true;
  // Logs the directive and the whole entry through the preferences' Debug, when preferences exist.
  // It returns true so that Expand moves on to the next entry, e.g. "Cannot expand variable "%Q",
  // ignoring "%Qb"".
  const auto drop = [&](const std::string& letter) {
    ArgListC arguments;
    arguments.AddTextArg(letter.c_str()).AddTextArg(entry.c_str());
    if (AppPreferencesC* preferences = GetAppPreferences()) {
      preferences->Debug(kPrefsMsgCannotExpand, kPrefsMsgCannotExpandText, arguments);
    }
    return true;
  };

  for (std::size_t i = 0; i < entry.size(); ++i) {
    const char c = entry[i];
    if (c == '$') {
      // "$(" counts only when a letter follows it, so "$(1" stays literal.
      const bool parenthesised =
          i + 2 < entry.size() && entry[i + 1] == '(' && IsLetter(entry[i + 2]);
      const std::size_t start = i + (parenthesised ? 2 : 1);
      // "$1" and a lone "$" fall through and append a literal '$'.
      if (start < entry.size() && IsLetter(entry[start])) {
        std::size_t end = start;
        while (end < entry.size() && IsNameChar(entry[end])) ++end;
        // An unclosed "$(FOO" appends '$', and the loop then copies "(FOO" one character at a
        // time, giving "$(FOO".
        if (!parenthesised || (end < entry.size() && entry[end] == ')')) {
          std::string value;
          // An unset variable adds nothing: "$NOT_SET\z" gives "\z".
          if (ReadProcessEnvironmentVariable(entry.substr(start, end - start).c_str(), &value)) {
            out += value;
          }
          // Leaves i on the ')' or on the name's last character, and the loop's ++i steps past it.
          i = parenthesised ? end : end - 1;
          // A variable whose value pushes the text past the limit drops the entry.
          if (out.size() > kSearchEntryLimit) return drop("$");
          continue;
        }
      }
      out += '$';
      continue;
    }
    if (c != '%') {
      out += c;
      // With the limit at 267, the 268th character drops the entry.
      if (out.size() > kSearchEntryLimit) return drop(std::string(1, c));
      continue;
    }

    const char* directive = nullptr;
    // The first prefix in kDirectives order wins. Long spellings come before short ones, so "%CWD"
    // is not read as "%C" followed by "WD". At the end of the entry the compare sees an empty text
    // and matches nothing.
    for (const char* candidate : kDirectives) {
      if (entry.compare(i + 1, std::strlen(candidate), candidate) == 0) {
        directive = candidate;
        break;
      }
    }
    if (directive == nullptr) {
      // A '%' at the end reports an empty letter, as in "Cannot expand variable "%", ignoring
      // "a%"".
      return drop(i + 1 < entry.size() ? std::string(1, entry[i + 1]) : std::string());
    }
    // i now rests on the directive's last character.
    i += std::strlen(directive);
    const std::string d = directive;
    std::string value;
    bool missing = false;
    if (d == ";" || d == "%" || d == "$") {
      value = d;
    } else if (d == "A" || d == "B" || d == "BASE") {
      value = Text(GetProgramDirectory());
      missing = value.empty();
    } else if (d == "CWD") {
      char buffer[ProcessInfoC::kFieldSize];
      // The value counts as missing when the call returns 0 or the text would not fit the buffer.
      const std::size_t length = GetCurrentDirectoryText(buffer, sizeof buffer - 1);
      missing = length == 0 || length >= sizeof buffer;
      if (!missing) value = buffer;
    } else if (d == "C" || d == "CACHE") {
      AppPreferencesC* preferences = GetAppPreferences();
      // Falls back to the name when there are no preferences; otherwise the name is GetValue's
      // default.
      value = Text(preferences ? preferences->GetValue("Launcher", "CacheDirectory", name) : name);
      missing = value.empty();
    } else if (d == "E") {
      std::string variable;
      // The nested Expand below passes no environment name, so a '%E' inside the variable drops
      // its own entry.
      if (environment_name == nullptr ||
          !ReadProcessEnvironmentVariable(environment_name, &variable)) {
        return drop(d);
      }
      // Expanded in place of the entry, which is then dropped whatever else it holds.
      *added = Expand(nullptr, name, suffix, variable.c_str(), flags | kSearchKeepList, nullptr);
      return true;
    } else if (d == "F") {
      value = Text(GetApplicationName());
      missing = value.empty();
    } else if (d == "f") {
      value = Text(GetApplicationNameLower());
      missing = value.empty();
    } else if (d == "L" || d == "l" || d == "t" || d == "c") {
      const std::string lang = Text(GetEnvironmentSetting("LANG"));
      // A LANG longer than kSearchLangLimit counts as missing. With "LANG=C", 'l' gives "C" while
      // 't' and 'c' are empty and drop their entries.
      value = lang.size() > kSearchLangLimit ? std::string()
              : d == "L"                     ? lang
                                             : LangPart(lang, d[0]);
      missing = value.empty();
    } else if (d == "N" || d == "NAME") {
      value = Text(name);
      missing = value.empty();
      pass_name = false;
    } else if (d == "P") {
      const char* file = owning_file ? owning_file->GetFileName() : nullptr;
      // With no owning file, or one without a name, the entry is dropped.
      missing = file == nullptr || *file == '\0';
      if (!missing) {
        // A copy with its NUL plus one more byte for GetDirectoryPart's in-place rewrite.
        // "C:\Some\Dir\\owner.ini" becomes "C:\Some\Dir", with no trailing separator.
        std::vector<char> directory(file, file + std::strlen(file) + 1);
        directory.push_back('\0');  // room for "."
        missing = GetDirectoryPart(directory.data(), nullptr, 0) == nullptr;
        if (!missing) value = directory.data();
      }
    } else if (d == "S") {
      missing = suffix == nullptr || *suffix == '\0';
      // Only a missing suffix drops the entry. When the suffix is already used, or the name
      // already ends with it, value stays empty. With name "x.ini", "%S%S" yields empty text and
      // adds nothing, and "%N%S" gives "x.ini".
      if (!missing && !suffix_used && !(name != nullptr && EndsWithNoCase(name, suffix))) {
        value = suffix;
        suffix_used = true;
      }
    } else if (d == "SYS") {
      value = Text(GetSystemDirectoryText());
      missing = value.empty();
    } else if (d == "T" || d == "TEMP") {
      // The first variable that reads successfully wins. When none is set, value stays empty
      // without counting as missing, so "%T\x.ini" gives "\x.ini".
      for (const char* variable : {"TMPDIR", "TMP", "TEMP"}) {
        if (ReadProcessEnvironmentVariable(variable, &value)) break;
      }
    } else if (d == "U") {
      value = Text(GetWindowsDirectoryText());
      missing = value.empty();
    } else if (d == "W") {
      value = Text(GetStartDirectory());
      missing = value.empty();
    } else if (d == "WIN") {
      value = Text(GetWindowsRoot());
      missing = value.empty();
    } else if (d == "V") {
      value = Text(GetInitNumberText()).substr(0, 2);
      missing = value.empty();
    } else if (d == "X") {
      // Also clears complete_ directly, since the caller may be a nested Expand from '%E'.
      complete_ = false;
      *stop = true;
      return false;
    }
    if (missing) return drop(d);
    out += value;
    if (out.size() > kSearchEntryLimit) return drop(d);
  }

  // Empty text, such as an entry holding only an unused '%S', adds nothing.
  if (!out.empty()) *added = AddMatches(out.c_str(), pass_name ? name : nullptr, suffix, flags);
  return true;
}
