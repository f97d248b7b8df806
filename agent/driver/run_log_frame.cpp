/*
 * Writes the run's start-up block and its exit line to the process log manager as general records
 * at level 0, each with a fixed message id and format text. The block gathers the module
 * directory, agent build settings, version resource texts, the account, the Locale preference and
 * the platform symbols. Missing values become fallbacks or empty text. LogProgramExit writes the
 * exit line before releasing the log manager and stopping the network library, so that line is the
 * run's last record.
 */
#include "agent/driver/run_log_frame.h"

#include <memory>
#include <string>
#include <vector>

#include "agent/download/client/network_library.h"
#include "agent/driver/driver_preferences.h"
#include "agent/driver_base/access_rights.h"
#include "agent/driver_base/agent_build.h"
#include "agent/install/rules/platform_symbols.h"
#include "common/kit/file_helpers.h"
#include "common/log/log_manager.h"
#include "common/runtime/paths.h"
#include "common/runtime/version_banner.h"
#include "common/runtime/version_info.h"

namespace {

// Pairs a message id with the format text handed to LogMessage alongside it.
struct LogLineT {
  std::uint32_t id;
  const char* text;
};

// The leading line feed puts the asterisks on a line of their own, which the tests read as an
// empty line and 60 stars.
constexpr LogLineT kSeparatorLine{
    0xE0020001, "\1\1i\1\n************************************************************"};
constexpr LogLineT kProgramPath{0xE0020002, "\1\1i\1Program path is \u201c%1$s\u201d"};
constexpr LogLineT kProgramVersion{0xE0020003, "\1\1i\1Program version is \u201c%1$s %2$s\u201d"};
constexpr LogLineT kBuildNumber{0xE0020016, "\1\1i\1Program build number is \u201c%1$s\u201d"};
constexpr LogLineT kArguments{0xE0020004, "\1\1i\1Program arguments are \u201c%1$s\u201d"};
constexpr LogLineT kUser{0xE0020007, "\1\1i\1Program user is \u201c%1$s\u201d"};
constexpr LogLineT kLocale{0xE0020009, "\1\1i\1System locale is \"%1$s\""};
constexpr LogLineT kPlatform{0xE002000A, "\1\1i\1System platform is \"%1$s\", version is \"%2$s\""};
constexpr LogLineT kExitedSuccessfully{0xE0020005, "\1\1i\1Program exited successfully"};
// Takes an int argument, so LogExitRecord calls LogMessage directly instead of the string
// overloads.
constexpr LogLineT kExitedWithCode{0xE0020006, "\1\1e\1Program exited with code %1$d"};

// The program path holds at most this many characters (a Windows path buffer less its NUL).
constexpr std::size_t kProgramPathLimit = 259;

// The own version resource's value of the key, or the fallback when it has none.
std::string VersionText(int key_index, const char* fallback) {
  // An empty value counts as missing: an empty build number in the resource yields the fallback
  // text.
  const std::unique_ptr<char[]> value = GetOwnVersionText(key_index);
  return value != nullptr && value[0] != '\0' ? std::string(value.get()) : std::string(fallback);
}

// JoinPath needs writable NUL-terminated input, so the directory is copied into a buffer. The
// output holds both parts plus a separator and a NUL (the +2). A null result gives an empty path.
// The result is cut to 259 characters, so a 303-character directory yields only its first 259.
std::string ProgramPath() {
  const std::string directory = GetModuleDirectory();
  const std::string& name = GetAgentBuild().program_name;
  std::vector<char> buffer(directory.begin(), directory.end());
  buffer.push_back('\0');
  std::vector<char> joined(directory.size() + name.size() + 2);
  const char* path = JoinPath(buffer.data(), name.c_str(), joined.data(), joined.size());
  return std::string(path != nullptr ? path : "").substr(0, kProgramPathLimit);
}

// Guards the std::string constructions in the Log calls, which must not receive a null pointer.
const char* TextOrEmpty(const char* text) { return text != nullptr ? text : ""; }

std::string RunAccountName() {
  // The desktop build logs its logged-on user; otherwise the requester account, which may be
  // empty.
  return IsDesktopBuild() ? GetAgentBuild().logged_on_user : GetRequesterAccountName();
}

// The three overloads differ only in how many string arguments they pass as c_str values.
void Log(const LogLineT& line) {
  GetLogManager()->LogMessage(kLogCategoryGeneral, 0, line.id, line.text);
}

void Log(const LogLineT& line, const std::string& first) {
  GetLogManager()->LogMessage(kLogCategoryGeneral, 0, line.id, line.text, first.c_str());
}

void Log(const LogLineT& line, const std::string& first, const std::string& second) {
  GetLogManager()->LogMessage(kLogCategoryGeneral, 0, line.id, line.text, first.c_str(),
                              second.c_str());
}

}  // namespace

void LogSeparatorLine() { Log(kSeparatorLine); }

void LogStartupBanner(const char* arguments) {
  LogSeparatorLine();
  Log(kProgramPath, ProgramPath());
  Log(kProgramVersion, VersionText(VersionC::kProductName, kFallbackProductName),
      VersionText(VersionC::kProductVersion, kBannerDefaultProductVersion));
  Log(kBuildNumber, VersionText(VersionC::kBuildNumber, kFallbackBuildNumber));
  Log(kArguments, TextOrEmpty(arguments));
  Log(kUser, RunAccountName());
  Log(kLocale, PreferenceValue("Locale"));
  SymbolSetC platform;
  GetPlatformSymbolSet(&platform);
  Log(kPlatform, TextOrEmpty(platform.GetOs()), TextOrEmpty(platform.GetOsVersion()));
}

// Any nonzero code, negative ones included, is logged as an error with its number.
void LogExitRecord(std::int32_t exit_code) {
  if (exit_code == 0) {
    Log(kExitedSuccessfully);
    return;
  }
  GetLogManager()->LogMessage(kLogCategoryGeneral, 0, kExitedWithCode.id, kExitedWithCode.text,
                              static_cast<int>(exit_code));
}

// The exit line must precede the release, since nothing can be logged afterwards; the network
// library is stopped last.
void LogProgramExit(std::int32_t exit_code) {
  LogExitRecord(exit_code);
  ReleaseLogManager(true);
  StopNetworkLibrary();
}
