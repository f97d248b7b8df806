// The application preference set: a chain of INI-style preference files found by a search path
// of templates (search_list.h), from which GetEnvironmentSetting and GetAppPreference answer
// settings, with the process environment as a fall-back once the files allow it.
//
// The search: a preference file named on the command line ("-ouiprefs"), else the default search
// path. A candidate that is a directory is searched for the default files; a bare file name is
// looked for in the default directories; a found file whose "Environment" section sets
// OUIPREFSPATH continues the search with that path (an empty value stops the search there). No
// file is read twice. When no file is found the chain holds one empty set bound to the first
// candidate, so lookups return their defaults and a later save has a place to go.
//
// Diagnostics: with the process environment variable OUIPREFSDEBUG set, every step of the search
// is recorded in the thread's error buffer and printed to standard output, and lookups of keys
// that contain the variable's value (or are contained in it) are recorded too.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "common/appprefs/app_settings.h"
#include "common/runtime/spin_lock.h"

class ArgListC;
class PrefsC;
class SearchListC;

// The search templates.
inline constexpr char kPrefsDefaultDirectories[] = "%U;%A;%WIN\\%F%V";
inline constexpr char kPrefsDefaultFiles[] = "%N%S;%f%V%S";
inline constexpr char kPrefsDefaultSearchPath[] =
    "%U\\%N%S;%A\\%N%S;%U\\%f%V%S;%A\\%f%V%S;%WIN\\%F%V\\%f%V%S";
inline constexpr char kPrefsFileSuffix[] = ".ini";

// The diagnostic messages.
inline constexpr std::uint32_t kPrefsMsgHeader = 0xE0110009;
inline constexpr std::uint32_t kPrefsMsgSearchPath = 0xE011000A;
inline constexpr std::uint32_t kPrefsMsgDefaultSearchPath = 0xE011000B;
inline constexpr std::uint32_t kPrefsMsgNotFound = 0xE011000D;
inline constexpr std::uint32_t kPrefsMsgIgnored = 0xE011000E;
inline constexpr std::uint32_t kPrefsMsgFound = 0xE011000F;
inline constexpr std::uint32_t kPrefsMsgSetting = 0xE0110011;
inline constexpr std::uint32_t kPrefsMsgStopped = 0xE0110012;
inline constexpr std::uint32_t kPrefsMsgCannotExpand = 0xE0110013;
inline constexpr std::uint32_t kPrefsMsgEnd = 0xE0110014;
inline constexpr std::uint32_t kPrefsMsgCannotOpen = 0xE0110015;
inline constexpr std::uint32_t kPrefsMsgValueFound = 0xE0110017;
inline constexpr std::uint32_t kPrefsMsgNoValue = 0xE0110019;
inline constexpr std::uint32_t kPrefsMsgNoSection = 0xE011001A;
inline constexpr std::uint32_t kPrefsMsgDefaultDirs = 0xE011001B;
inline constexpr std::uint32_t kPrefsMsgDefaultFiles = 0xE011001C;
inline constexpr std::uint32_t kPrefsMsgSuffix = 0xE011001E;
inline constexpr std::uint32_t kPrefsMsgHelp = 0xE011001F;

inline constexpr char kPrefsMsgCannotExpandText[] =
    "{e}Cannot expand variable \"%%%1$s\", ignoring \"%2$s\"";

class AppPreferencesC {
 public:
  // An empty set. When OUIPREFSDEBUG is set its value becomes the diagnostic filter, and the
  // first set of the process prints the diagnostics header.
  AppPreferencesC();
  ~AppPreferencesC();
  AppPreferencesC(const AppPreferencesC&) = delete;
  AppPreferencesC& operator=(const AppPreferencesC&) = delete;

  // Searches the preference file (a file, a directory or a search path; null or empty: none),
  // else, or when that search did not stop, the default search path; then allows the process
  // environment when OUIUSEENVIRONMENTVARS is set in the files or in the environment. Callers
  // store the set in the application context first, so that lookups made during the search see
  // the files loaded so far.
  void LoadPreferenceFiles(const char* preference_file);

  // The value of the key: from the first file of the chain that has it; else, when the
  // environment is allowed and the section is "Environment", the process environment variable
  // of that name, or of "ZOZ" and the name in upper case; else the default. The text stays valid
  // while the set lives.
  const char* GetValue(const char* section, const char* key, const char* default_value);

  // The search, for one search path: whether it stopped (a file's OUIPREFSPATH ended it, or an
  // unreadable file), else whether the path's expansion ran to its end.
  bool Search(const char* search_path, SearchListC* found, const PrefsC* owning_file);
  // Loads one candidate; whether the search stops here.
  bool LoadFile(const char* path, const char* suffix, SearchListC* found);

  // Records the message in the thread's error buffer when a diagnostic filter is set.
  void Debug(std::uint32_t id, const char* default_text, const ArgListC& arguments);
  void Debug(std::uint32_t id, const char* default_text);

  PrefsC* FirstFile() const { return files_.empty() ? nullptr : files_.front().get(); }
  const char* MainFileName() const {
    return main_file_name_.empty() ? nullptr : main_file_name_.c_str();
  }
  const char* LastFoundFile() const { return last_found_.empty() ? nullptr : last_found_.c_str(); }
  const char* DiagnosticFilter() const { return has_filter_ ? filter_.c_str() : nullptr; }

 private:
  // Whether lookups of the key are recorded.
  bool DiagnosesKey(const char* key) const;
  void AppendFile(std::unique_ptr<PrefsC> file);

  std::vector<std::unique_ptr<PrefsC>> files_;  // the chain, linked by SetNextFile too
  std::string main_file_name_;
  std::string last_found_;
  std::string filter_;
  bool has_filter_ = false;
  SpinLockC lock_;
  // Values taken from the process environment, kept so that the texts handed out stay valid.
  std::set<std::string> environment_values_;
};
