/*
 * Helpers that give each test a fixed process state. AppEnvironmentC saves and unsets the listed
 * environment variables and the current directory, and resets the settings flags and the
 * application context. It then creates the program and work directories and installs a
 * ProcessInfoC. Its destructor resets the context and restores what was saved. Start runs
 * InitApplication with the program path as the first argument. The free functions create directory
 * chains, write CRLF ini files, list the chain of loaded preference files and drain the thread
 * error text.
 */
#include "common/appprefs/testing/app_test_util.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/appprefs/app_preferences.h"
#include "common/appprefs/app_settings.h"
#include "common/appprefs/app_startup.h"
#include "common/appprefs/prefs_file.h"
#include "common/appprefs/testing/prefs_file_test_util.h"
#include "common/appprefs/trace_flags.h"
#include "common/foundation/string_handle.h"
#include "common/kitcore_api/error_buffer.h"
#include "common/kitcore_api/kitcore.h"
#include "common/runtime/app_context.h"
#include "common/runtime/process_info.h"
#include "platform/env.h"
#include "platform/fs.h"
#include "platform/testing/planted_files.h"
#include "platform/testing/test_paths.h"

namespace app_testing {
namespace {

using plat::testing::Widen;

// Every variable the start-up, the search templates and the trace output read.
constexpr const char* kVariables[] = {"OUIPREFSPATH",
                                      "OUIPREFSDEBUG",
                                      "OUIUSEENVIRONMENTVARS",
                                      "LANG",
                                      "TMPDIR",
                                      "TMP",
                                      "TEMP",
                                      "KRTRACE",
                                      "KRTRACEFILE",
                                      "KRTRACETIME",
                                      "KRTRACETOCONSOLE",
                                      "KROUTPUTTOCONSOLE",
                                      "TraceDepthMultiplier",
                                      "ZOZFOO",
                                      "FOO",
                                      "ZOZBAR",
                                      "APP_TEST_DIR"};

void ResetContext() {
  DropAppContextObjects();
  GetOrCreateAppContext()->SetInstance(nullptr);
}

}  // namespace

// The unique_ptrs take ownership and delete the objects at scope end, after the context pointers
// are nulled, so the context never holds a deleted object.
void DropAppContextObjects() {
  AppContextC* context = GetOrCreateAppContext();
  std::unique_ptr<AppPreferencesC> preferences(context->GetPreferences());
  context->SetPreferences(nullptr);
  std::unique_ptr<IndentedTraceC> trace(context->GetTrace());
  context->SetTrace(nullptr);
}

AppEnvironmentC::AppEnvironmentC() {
  for (const char* name : kVariables) {
    std::string value;
    // nullopt marks a variable that was unset, so the destructor removes it rather than setting it
    // empty.
    saved_[name] =
        ReadProcessEnvironmentVariable(name, &value) ? std::optional(value) : std::nullopt;
    // Unsets it so that values from the host environment do not reach the tests.
    plat::SetEnvironmentVariableA(name, nullptr);
  }
  char directory[plat::MAX_PATH];
  // The call returns a count below the buffer size only when the directory fit.
  if (plat::GetCurrentDirectoryA(sizeof directory, directory) < sizeof directory) {
    saved_directory_ = directory;
  }
  services_.emplace();
  ResetAppSettingFlagsForTesting();
  ResetContext();
  // Discards error text left by earlier code.
  TakeErrorText();

  EXPECT_TRUE(MakeDirectories(kProgramDirectory));
  EXPECT_TRUE(MakeDirectories("C:\\Work"));
  EXPECT_TRUE(plat::testing::SetPermissionBits("C:\\Work", 0700));
  EXPECT_TRUE(plat::SetCurrentDirectoryA("C:\\Work"));
  const char* arguments[] = {kProgramPath, nullptr};
  auto info = std::make_unique<ProcessInfoC>(1, arguments, kAppName, kStartNumber);
  info->SetProgramDirectory(kProgramDirectory);
  GetOrCreateAppContext()->SetProcessInfo(std::move(info));
}

AppEnvironmentC::~AppEnvironmentC() {
  services_.reset();
  ResetContext();
  ResetAppSettingFlagsForTesting();
  TakeErrorText();
  // Restores each saved variable, or removes it when it was unset.
  for (const auto& [name, value] : saved_) {
    plat::SetEnvironmentVariableA(name.c_str(), value ? value->c_str() : nullptr);
  }
  // Skipped when the original directory could not be read.
  if (!saved_directory_.empty()) plat::SetCurrentDirectoryA(saved_directory_.c_str());
}

void AppEnvironmentC::SetVariable(const char* name, const char* value) {
  // Only the first original value is recorded, so repeated calls still restore the value from
  // before the test.
  if (saved_.find(name) == saved_.end()) {
    std::string old;
    saved_[name] = ReadProcessEnvironmentVariable(name, &old) ? std::optional(old) : std::nullopt;
  }
  plat::SetEnvironmentVariableA(name, value);
}

bool AppEnvironmentC::Start(const std::vector<std::string>& arguments,
                            std::vector<std::string>* remaining) {
  std::vector<std::string> texts = {kProgramPath};
  texts.insert(texts.end(), arguments.begin(), arguments.end());
  std::vector<char*> vector;
  for (std::string& text : texts) vector.push_back(text.data());
  vector.push_back(nullptr);
  int count = static_cast<int>(texts.size());
  // count goes in and comes back out. The first count pointers afterwards are the arguments
  // InitApplication left.
  AppContextC* context = InitApplication(&count, vector.data(), kAppName, kStartNumber, nullptr, 0);
  if (remaining) remaining->assign(vector.begin(), vector.begin() + count);
  return context != nullptr;
}

bool MakeDirectories(const std::string& path) {
  // The search starts at index 3, past "C:\", so each prefix is created in turn: "C:\Work\x" makes
  // "C:\Work" and then "C:\Work\x". A directory that already exists is accepted.
  for (std::size_t end = path.find('\\', 3);; end = path.find('\\', end + 1)) {
    const std::u16string part = Widen(path.substr(0, end));
    if (!plat::CreateDirectoryW(part.c_str(), nullptr) &&
        plat::GetLastError() != plat::ERROR_ALREADY_EXISTS) {
      return false;
    }
    if (end == std::string::npos) return true;
  }
}

bool WriteIniFile(const std::string& path, const std::vector<std::string>& lines) {
  const std::size_t slash = path.rfind('\\');
  // A separator at index 2 or less is the drive root, which needs no creation.
  if (slash != std::string::npos && slash > 2 && !MakeDirectories(path.substr(0, slash))) {
    return false;
  }
  // The lines are joined with CRLF.
  return prefs_testing::WriteFileBytes(path.c_str(), prefs_testing::Lines(lines, "\r\n"));
}

std::vector<std::string> ChainFileNames() {
  std::vector<std::string> names;
  AppPreferencesC* preferences = GetAppPreferences();
  for (PrefsC* file = preferences ? preferences->FirstFile() : nullptr; file != nullptr;
       file = file->GetNextFile()) {
    names.push_back(file->GetFileName() ? file->GetFileName() : "<none>");
  }
  return names;
}

std::string TakeErrorText() {
  ErrBufI* buffer = GetThreadErrorBuffer(2);
  if (buffer == nullptr) return {};
  StringC text;
  std::int32_t severity = 0;
  // Takes the text out of the buffer, so a second call returns only newer errors.
  buffer->TakeText(&text, &severity);
  return Sys8StringBufC(text).Text();
}

}  // namespace app_testing
