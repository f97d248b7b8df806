// SearchListC: a list of paths made from a search path of small templates (see Expand), unique
// without regard to ASCII letter case. The application preferences find their files with it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class PrefsC;

// Flags of Expand and AddMatches.
inline constexpr std::uint32_t kSearchKindMask = 0x7;
inline constexpr std::uint32_t kSearchMatchFiles = 1;  // kind 1: the files of the directory
inline constexpr std::uint32_t kSearchAddPath = 4;     // kind 4: the path itself
inline constexpr std::uint32_t kSearchStopAtFirst = 0x8;
inline constexpr std::uint32_t kSearchKeepList = 0x10;  // Expand does not clear the list first
// What LoadFile asks for: the first file of the directory that matches.
inline constexpr std::uint32_t kSearchFirstFileMatch =
    kSearchMatchFiles | kSearchStopAtFirst | kSearchKeepList;

// The longest entry an expansion builds, in bytes without the NUL; a longer one is dropped.
inline constexpr std::size_t kSearchEntryLimit = 267;
// The longest value of LANG that '%L' and its parts use; a longer one counts as missing.
inline constexpr std::size_t kSearchLangLimit = 259;

class SearchListC {
 public:
  SearchListC() = default;
  SearchListC(const SearchListC&) = delete;
  SearchListC& operator=(const SearchListC&) = delete;

  // Expands the template into paths. Unless the flags hold kSearchKeepList the list is cleared
  // first. A null or empty name means the program's base name. Returns false at once for a null
  // or empty template; otherwise whether an entry was added (the expansion ends at the first
  // one when the flags hold kSearchStopAtFirst).
  //
  // The template is a list of entries separated by ';'. In an entry:
  //   $NAME, $(NAME)  the process environment variable (nothing when unset); a name starts with a
  //                   letter and runs over letters, digits and '_'; a '$' before anything else is
  //                   itself
  //   %; %% %$        the character
  //   %A %B %BASE     the program directory           %CWD  the current directory
  //   %C %CACHE       the preference Launcher/CacheDirectory (default: the name)
  //   %E              the environment variable named by environment_name, expanded here as a
  //                   template of its own (without 'E' and 'P'); the entry itself is dropped
  //   %F %f           the application name, in lower case for 'f'
  //   %L %l %t %c     LANG from the environment settings, and its language, territory and
  //                   codeset parts (language_territory.codeset)
  //   %N %NAME        the name                        %P    the owning file's directory
  //   %S              the suffix, once per entry, and not when the name already ends with it
  //   %SYS %WIN       the system directory and the Windows root
  //   %T %TEMP        the first set of TMPDIR, TMP, TEMP (nothing when none is)
  //   %U              the process's Windows directory %W    the start directory
  //   %V              the first two characters of the start number
  //   %X              stops: the entry in progress is dropped and the list is not complete
  // Another character after '%', or a directive without a value, drops the entry and records
  // 0xE0110013 with the application preferences. The complete flag is set when the expansion
  // reaches the end of the template.
  bool Expand(const char* environment_name, const char* name, const char* suffix,
              const char* template_text, std::uint32_t flags, const PrefsC* owning_file);

  // Kind 4: AddUnique of the path. Kind 1: the first entry of the path's directory whose name
  // equals the path's file name, or that name followed by the suffix (ASCII case ignored),
  // joined to the directory with its name in lower case, then AddUnique. True when it added.
  bool AddMatches(const char* path, const char* name, const char* suffix, std::uint32_t flags);

  // Adds a copy unless an entry equal ignoring ASCII case is there; whether it added.
  bool AddUnique(const std::string& path);

  void Clear();
  std::size_t Count() const { return paths_.size(); }
  const std::string& At(std::size_t index) const { return paths_[index]; }
  const std::vector<std::string>& Paths() const { return paths_; }
  // The last expansion ran to the end of its template.
  bool IsComplete() const { return complete_; }

 private:
  // Expands one entry as written; false (and *stop) when '%X' stopped the expansion.
  bool ExpandEntry(const std::string& entry, const char* environment_name, const char* name,
                   const char* suffix, std::uint32_t flags, const PrefsC* owning_file, bool* added,
                   bool* stop);

  std::vector<std::string> paths_;
  bool complete_ = false;
};
