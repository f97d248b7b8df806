/*
 * Parses -o and -x option text into the fields of zud_UserOptionsProcessorI. Each -o setting is
 * split at its first '=', its name is looked up case-insensitively in a keyword table, and a match
 * sets a field, usually with a "given" flag. An unknown name becomes a variable, and every -o
 * setting is also recorded in the options list. FinishOptions must run after all options have been
 * added, because it settles the cache and staging switches and may append the StagedPrefix
 * variable. zud_OptionListC owns the krk_VariableC objects it holds.
 */
#include "agent/driver_base/user_options.h"

#include <climits>
#include <cstdlib>

#include "common/foundation/encoding_names.h"
#include "common/prefs/env_opts.h"
#include "common/prefs/preference_names.h"

namespace {

// A named setting split at its first '='.
struct SettingT {
  // The text before the first '='; it is empty for input such as "=x".
  std::string name;
  // Absent when there is no '='; present but empty for "name=". The two cases are handled
  // differently below.
  std::optional<std::string> value;
};

// Only the first '=' splits: "a=b=c" gives the name "a" and the value "b=c".
SettingT Split(const char* text) {
  const std::string whole = text;
  const std::size_t equals = whole.find('=');
  if (equals == std::string::npos) return {whole, std::nullopt};
  return {whole.substr(0, equals), whole.substr(equals + 1)};
}

bool SameName(const std::string& name, const char* keyword) {
  return krk_CompareTextNoCase(name.c_str(), keyword) == 0;
}

// True unless the value is "False" or "No"; no value reads true.
bool BoolValue(const std::optional<std::string>& value) {
  if (!value) return true;
  // ParseBoolText defaults to true, so an unrecognised word such as "maybe" still reads true.
  return ParseBoolText(StringC::FromText(value->c_str(), kEncSystem8), true);
}

bool IsPresentAndNotEmpty(const std::optional<std::string>& value) {
  return value && !value->empty();
}

// As the C run time's strtol reads a decimal into a 32-bit long: white space, a sign, digits up
// to the first other character (0 when none), saturated at the range instead of wrapping.
std::int32_t DecimalSaturated(const std::string& text) {
  // strtoll stops at the first non-digit and returns 0 when no digits are read. The clamp then
  // maps, for example, "99999999999" to 2147483647.
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<std::int32_t>(value);
}

// The -o keywords, in the order they are tried.
enum class UserKeywordE {
  kReg,
  kUiLevel,
  kNetworkTimeout,
  kLogFile,
  kLogLevel,
  kNoExec,
  kUrl,
  kNoAppCache,
  kNoCache,
  kNoStage,
  kCachedVersion,
  kStagedOnly,
  kStagedInstall,
  kAddRemove,
  // Every name not in the table, including an empty one.
  kOther,
};

struct UserKeywordT {
  const char* name;
  UserKeywordE keyword;
};

constexpr UserKeywordT kUserKeywords[] = {
    {"reg", UserKeywordE::kReg},
    {"UIlevel", UserKeywordE::kUiLevel},
    {"NetworkTimeout", UserKeywordE::kNetworkTimeout},
    {"LogFile", UserKeywordE::kLogFile},
    {"LogLevel", UserKeywordE::kLogLevel},
    {"noexec", UserKeywordE::kNoExec},
    {"url", UserKeywordE::kUrl},
    {"noappcache", UserKeywordE::kNoAppCache},
    {"nocache", UserKeywordE::kNoCache},
    {"nostage", UserKeywordE::kNoStage},
    {"cachedversion", UserKeywordE::kCachedVersion},
    {"stagedonly", UserKeywordE::kStagedOnly},
    {"stagedinstall", UserKeywordE::kStagedInstall},
    {"addremove", UserKeywordE::kAddRemove},
};

// A linear, case-insensitive search in table order; the first matching entry wins.
UserKeywordE FindUserKeyword(const std::string& name) {
  for (const UserKeywordT& entry : kUserKeywords) {
    if (SameName(name, entry.name)) return entry.keyword;
  }
  return UserKeywordE::kOther;
}

// Returns a pointer into the optional's string, valid only while that optional is alive and
// unchanged.
const char* TextOrNull(const std::optional<std::string>& text) {
  return text ? text->c_str() : nullptr;
}

}  // namespace

// ---- zud_OptionListC ---------------------------------------------------------------------------

zud_OptionListC::~zud_OptionListC() {
  // Each node's variable was created with new in Append and is freed here.
  for (krk_ListNodeC* node = Head(); node != nullptr; node = node->Next()) {
    delete static_cast<krk_VariableC*>(node->Value());
  }
}

krk_VariableC* zud_OptionListC::Append(const char* name, const char* value) {
  // Allocated here and owned by the list until its destructor runs.
  auto* variable = new krk_VariableC(name, value, false, false);
  Add(variable);  // an unsorted list that keeps duplicates takes every value
  return variable;
}

const krk_VariableC* zud_OptionListC::At(std::int32_t index) const {
  krk_ListNodeC* node = Head();
  // A negative index skips the loop and leaves index non-zero, so it yields null. An index at or
  // past the end ends on a null node; for example At(2) on two items returns null.
  for (; node != nullptr && index > 0; --index) node = node->Next();
  return node != nullptr && index == 0 ? static_cast<const krk_VariableC*>(node->Value()) : nullptr;
}

std::int32_t zud_OptionListC::Count() const {
  std::int32_t count = 0;
  // Counts by walking the list, so the cost grows with its length.
  for (krk_ListNodeC* node = Head(); node != nullptr; node = node->Next()) ++count;
  return count;
}

// ---- zud_UserOptionsProcessorI -----------------------------------------------------------------

zud_UserOptionsProcessorI::~zud_UserOptionsProcessorI() = default;

void zud_UserOptionsProcessorI::BeginParse() {}

void zud_UserOptionsProcessorI::FinishOptions() {
  // Turning off the package cache also turns off the app cache and the cached version. For example
  // "-o nocache" clears useAppCache, which in turn clears stage below, so the builder writes
  // NoStage True.
  if (!usePackageCache) {
    useAppCache = false;
    cachedVersion = false;
  }
  if (!useAppCache) stage = false;
  // A cached version becomes the variable StagedPrefix=pkg, which the builder writes like any user
  // symbol.
  if (cachedVersion) variables.Append(Sys8StringBufC(PreferenceNames::StagedPrefix).Text(), "pkg");
  // When both were requested, stagedInstall wins: stagedOnly is cleared first, so the next line
  // sees it false.
  if (stagedInstall) stagedOnly = false;
  if (stagedOnly) stagedInstall = false;
}

void zud_UserOptionsProcessorI::AddOptionVariable(const StringC& name, const StringC& value) {
  const Sys8StringBufC name_text(name);
  const Sys8StringBufC value_text(value);
  // The same pair goes to both lists, as it would for an unknown -o name.
  variables.Append(name_text.Text(), value_text.Text());
  options.Append(name_text.Text(), value_text.Text());
}

void zud_UserOptionsProcessorI::AddUserOption(const char* text) {
  if (text == nullptr) return;
  const SettingT setting = Split(text);
  const std::optional<std::string>& value = setting.value;
  // Each case overwrites its field, so when a keyword is repeated the last occurrence wins.
  switch (FindUserKeyword(setting.name)) {
    case UserKeywordE::kReg:
      checkRegistry = BoolValue(value);
      break;
    case UserKeywordE::kUiLevel:
      SetRequiredText(value, &interactionGiven, &interactionLevel);
      break;
    case UserKeywordE::kNetworkTimeout:
      networkTimeoutGiven = true;
      // "NetworkTimeout" with no value and "NetworkTimeout=" both store 0 and flag a usage error;
      // "abc" stores 0 with no error.
      networkTimeout = value ? DecimalSaturated(*value) : 0;
      if (!IsPresentAndNotEmpty(value)) usageError = true;
      break;
    case UserKeywordE::kLogFile:
      logFileGiven = true;
      // "LogFile=" keeps an empty name without an error; only a missing '=' is a usage error.
      logFile = value;
      if (!value) usageError = true;
      break;
    case UserKeywordE::kLogLevel:
      logLevelGiven = true;
      logLevel = value;
      break;
    case UserKeywordE::kNoExec:
      noExecGiven = true;
      noExec = BoolValue(value);
      break;
    case UserKeywordE::kUrl:
      urlOverride = value;
      if (!value) usageError = true;
      break;
    case UserKeywordE::kNoAppCache:
      useAppCache = !BoolValue(value);
      break;
    case UserKeywordE::kNoCache:
      usePackageCache = !BoolValue(value);
      break;
    case UserKeywordE::kNoStage:
      stage = !BoolValue(value);
      break;
    case UserKeywordE::kCachedVersion:
      cachedVersion = BoolValue(value);
      break;
    case UserKeywordE::kStagedOnly:
      stagedOnly = BoolValue(value);
      break;
    case UserKeywordE::kStagedInstall:
      stagedInstall = BoolValue(value);
      break;
    case UserKeywordE::kAddRemove:
      // Without '=' the keyword reads true and gives "Create"; "addremove=No" gives "NoCreate".
      addRemove = BoolValue(value) ? "Create" : "NoCreate";
      break;
    case UserKeywordE::kOther:
      // Input such as "=value" has no name to store and counts as a usage error.
      if (setting.name.empty()) {
        usageError = true;
      } else {
        // Without '=' the variable gets an empty value, so "-o Site" stores Site as "".
        variables.Append(setting.name.c_str(), value ? value->c_str() : "");
      }
      break;
  }
  // Every setting is recorded here, recognised or not, with a null value when there was no '='.
  options.Append(setting.name.c_str(), TextOrNull(value));
}

void zud_UserOptionsProcessorI::SetRequiredText(const std::optional<std::string>& value,
                                                bool* given, std::optional<std::string>* text) {
  *text = value;
  if (IsPresentAndNotEmpty(value)) {
    *given = true;
  } else {
    usageError = true;
  }
}

void zud_UserOptionsProcessorI::AddExtendedOption(const char* text) {
  if (text == nullptr) return;
  const SettingT setting = Split(text);
  const std::optional<std::string>& value = setting.value;
  // Names are matched case-insensitively; an unknown -x name is ignored and, unlike -o, is not
  // added to options.
  if (SameName(setting.name, "SilentDelete")) {
    silentDelete = true;
    // Forces the quiet level and marks it given, as "-q quiet" would, so the builder writes
    // "Quiet".
    interactionLevel = "Quiet";
    interactionGiven = true;
  } else if (SameName(setting.name, "CheckMIME")) {
    checkMime = BoolValue(value);
  } else if (SameName(setting.name, "restart")) {
    SetRequiredText(value, &restartGiven, &restartArgs);
  } else if (SameName(setting.name, "position")) {
    SetRequiredText(value, &positionGiven, &position);
  } else if (SameName(setting.name, "migrateapps")) {
    migrateApps = BoolValue(value);
  }
}
