/*
 * Answers setting lookups from the chain of preference files and, once allowed, from the process
 * environment, and records diagnostics about both. GetValue walks the chain under the spin lock,
 * collects any diagnostics as pending records and reports them only after the lock is released.
 * Every Debug call does nothing unless OUIPREFSDEBUG gave a filter. LoadPreferenceFiles calls
 * Search first on the named file, and then on the default path unless that first search stopped,
 * before it decides on the environment.
 */
#include "common/appprefs/app_preferences.h"

#include <cstring>
#include <vector>

#include "common/appprefs/prefs_file.h"
#include "common/appprefs/search_list.h"
#include "common/foundation/arg_list.h"
#include "common/runtime/c_text.h"
#include "common/runtime/error_report.h"
#include "common/runtime/process_helpers.h"

namespace {

constexpr char kEnvironmentSection[] = "Environment";
constexpr char kDebugName[] = "OUIPREFSDEBUG";
constexpr char kUseEnvironmentName[] = "OUIUSEENVIRONMENTVARS";

constexpr char kHeaderText[] = "{i}Preferences Diagnostics\n=======================";
constexpr char kSearchPathText[] = "{i}Using search path: \"%1$s\"";
constexpr char kDefaultSearchPathText[] = "{i}Using default search path: \"%1$s\"";
constexpr char kEndText[] = "{i}End of search.";
constexpr char kValueFoundText[] = "{i}Value \"%1$s\" for variable \"%2$s\" found in \"%3$s\"";
constexpr char kNoValueText[] = "{i}No value found for preference variable \"%1$s\"";
constexpr char kNoSectionText[] = "{i}No value found for preference section \"%1$s\"";
constexpr char kDefaultDirsText[] = "{i}Default dirs (for files in search path): \"%1$s\"";
constexpr char kDefaultFilesText[] = "{i}Default files (for dirs in search path): \"%1$s\"";
constexpr char kSuffixText[] = "{i}File suffix (added if not present): \"%1$s\"";
constexpr char kHelpText[] = "{i}See the online help for %% substitution details";

// Builds the arguments in the given order, so the first text fills "%1$s", the second "%2$s" and
// so on.
ArgListC Texts(std::initializer_list<const char*> texts) {
  ArgListC arguments;
  for (const char* text : texts) arguments.AddTextArg(text);
  return arguments;
}

// A null text or a null part counts as no match.
bool Contains(const char* text, const char* part) {
  return text != nullptr && part != nullptr && std::strstr(text, part) != nullptr;
}

// Compares only strlen(prefix) characters without regard to case, so "zozPath" starts with "ZOZ".
bool StartsWithNoCase(const char* text, const char* prefix) {
  return CompareTextNoCaseN(text, prefix, std::strlen(prefix)) == 0;
}

// Changes only the ASCII letters a to z, so "zozpath_1" becomes "ZOZPATH_1" and other bytes stay
// as they are.
std::string AsciiUpper(std::string text) {
  for (char& c : text) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return text;
}

// Diagnostics made while the set's lock is held, recorded once it is released, since recording
// formats through the message catalogues, which may ask for settings themselves.
struct PendingRecordT {
  // The arguments are held as owned strings and turned into an ArgListC only when they are
  // recorded, after the lock is released.
  std::uint32_t id;
  const char* text;
  std::vector<std::string> arguments;
};

}  // namespace

// ---- The set ---------------------------------------------------------------------------------

AppPreferencesC::AppPreferencesC() {
  std::string filter;
  // The filter and has_filter_ are set only when the variable can be read, and has_filter_ gates
  // every Debug call.
  if (ReadProcessEnvironmentVariable(kDebugName, &filter)) {
    filter_ = filter;
    has_filter_ = true;
    if (TakeDiagnosticsHeaderTurn()) {
      Debug(kPrefsMsgHeader, kHeaderText);
      Debug(kPrefsMsgDefaultDirs, kDefaultDirsText, Texts({kPrefsDefaultDirectories}));
      Debug(kPrefsMsgDefaultFiles, kDefaultFilesText, Texts({kPrefsDefaultFiles}));
      Debug(kPrefsMsgSuffix, kSuffixText, Texts({kPrefsFileSuffix}));
      Debug(kPrefsMsgHelp, kHelpText);
      PrintErrorBufferText();
    }
  }
}

AppPreferencesC::~AppPreferencesC() = default;

void AppPreferencesC::LoadPreferenceFiles(const char* preference_file) {
  Debug(kPrefsMsgHeader, kHeaderText);
  // When the search for the named file stopped, the default search path is skipped.
  bool stopped = false;
  if (preference_file != nullptr && *preference_file != '\0') {
    Debug(kPrefsMsgSearchPath, kSearchPathText, Texts({preference_file}));
    SearchListC found;
    stopped = Search(preference_file, &found, nullptr);
  }
  if (!stopped) {
    Debug(kPrefsMsgDefaultSearchPath, kDefaultSearchPathText, Texts({kPrefsDefaultSearchPath}));
    SearchListC found;
    Search(kPrefsDefaultSearchPath, &found, nullptr);
  }
  Debug(kPrefsMsgEnd, kEndText);
  if (has_filter_) PrintErrorBufferText();

  // The environment is not allowed yet, so only the files can answer here.
  std::string ignored;
  // A null default means any value of OUIUSEENVIRONMENTVARS in the files allows the environment,
  // even an empty one; otherwise the process environment must have the variable.
  if (GetValue(kEnvironmentSection, kUseEnvironmentName, nullptr) != nullptr ||
      ReadProcessEnvironmentVariable(kUseEnvironmentName, &ignored)) {
    AllowEnvironment();
  }
}

void AppPreferencesC::Debug(std::uint32_t id, const char* default_text, const ArgListC& arguments) {
  // A report may look settings up itself; what it looks up is not recorded again. The guard is
  // the thread's own, so that other threads' lookups go on being recorded meanwhile.
  thread_local bool reporting = false;
  // The recursion guard is thread_local, so a lookup made inside ReportError on this thread is not
  // recorded again.
  if (!has_filter_ || reporting) return;
  reporting = true;
  ReportError(id, default_text, arguments);
  reporting = false;
}

void AppPreferencesC::Debug(std::uint32_t id, const char* default_text) {
  Debug(id, default_text, ArgListC());
}

bool AppPreferencesC::DiagnosesKey(const char* key) const {
  return has_filter_ && key != nullptr &&
         (Contains(key, filter_.c_str()) || Contains(filter_.c_str(), key));
}

void AppPreferencesC::AppendFile(std::unique_ptr<PrefsC> file) {
  SpinLockGuardM guard(lock_);
  // Links the previous last file to the new one, so walking GetNextFile from FirstFile visits the
  // files in the order they were appended.
  if (!files_.empty()) files_.back()->SetNextFile(file.get());
  files_.push_back(std::move(file));
}

const char* AppPreferencesC::GetValue(const char* section, const char* key,
                                      const char* default_value) {
  std::vector<PendingRecordT> records;
  const char* result = default_value;
  {
    SpinLockGuardM guard(lock_);
    const bool diagnose = DiagnosesKey(key);
    bool found = false;
    // The loop stops at the first file that has the key, so earlier files override later ones.
    for (PrefsC* file = FirstFile(); file != nullptr && !found; file = file->GetNextFile()) {
      const char* value = file->GetValue(section, key, nullptr);
      if (value == nullptr) continue;
      found = true;
      result = value;
      if (diagnose) {
        const char* name = file->GetFileName();
        records.push_back({kPrefsMsgValueFound, kValueFoundText, {value, key, name ? name : ""}});
      }
    }
    // Passing sizeof, which counts the terminating NUL, makes the section have to equal
    // "Environment" in full, ignoring case; "EnvironmentX" does not match. A null key or an empty
    // key never reaches the environment.
    if (!found && IsEnvironmentAllowed() && section != nullptr && key != nullptr && *key != '\0' &&
        CompareTextNoCaseN(section, kEnvironmentSection, sizeof kEnvironmentSection) == 0) {
      std::string value;
      bool have = ReadProcessEnvironmentVariable(key, &value);
      if (!have) {
        // The exact name is tried first. Then "Path" becomes "ZOZPATH", and "zozPath" is not
        // prefixed twice and also becomes "ZOZPATH".
        const std::string prefixed = StartsWithNoCase(key, "ZOZ") ? key : std::string("ZOZ") + key;
        have = ReadProcessEnvironmentVariable(AsciiUpper(prefixed).c_str(), &value);
      }
      if (have) {
        found = true;
        // Storing the value in the set keeps the returned pointer valid for the set's lifetime,
        // and equal values share one entry.
        result = environment_values_.insert(value).first->c_str();
        if (diagnose) {
          records.push_back(
              {kPrefsMsgValueFound, kValueFoundText, {value, key, kEnvironmentSection}});
        }
      }
    }
    if (!found && diagnose) {
      // An empty key is reported as a missing section rather than a missing value.
      if (*key == '\0') {
        records.push_back({kPrefsMsgNoSection, kNoSectionText, {section ? section : ""}});
      } else {
        records.push_back({kPrefsMsgNoValue, kNoValueText, {key}});
      }
    }
  }
  // Reporting here, outside the lock, lets ReportError look settings up through GetValue without
  // waiting on the spin lock this call already holds.
  for (const PendingRecordT& record : records) {
    ArgListC arguments;
    for (const std::string& text : record.arguments) arguments.AddTextArg(text.c_str());
    Debug(record.id, record.text, arguments);
  }
  return result;
}
