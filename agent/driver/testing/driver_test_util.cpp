/*
 * Supplies the driver tests' shared fixture and helpers. DriverTest::SetUp gives each test a fresh
 * log manager and cleared thread errors, then places a quiet manager over a windowed one in the
 * current context. TearDown takes that manager out of the context before destroying it. Set and
 * Get read and write the current context's preferences by name, converting through the system-8
 * code page. WriteArgumentRecorder and WaitForLines let a test start a real program and read back
 * the arguments it was given.
 */
#include "agent/driver/testing/driver_test_util.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "agent/driver_base/agent_build.h"
#include "agent/ui/quiet_manager.h"
#include "agent/ui/window_env.h"
#include "agent/ui/windows_manager.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/kit/pkg_summary.h"
#include "common/log/log_manager.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "platform/testing/pipe_client.h"

namespace driver_testing {

void DriverTest::SetUp() {
  ReleaseLogManager(true);
  foundation_testing::ClearThreadErrors();
  auto* windowed = new ngw_InteractionManagerC(&ngw_GetProcessWindowEnv(), nullptr);
  manager_ = std::make_unique<ngq_InteractionManagerC>(windowed);  // owns the windowed one
  // The context only holds a raw pointer to the manager, so TearDown has to clear it before
  // manager_ is reset.
  GetCurrentContext()->SetInteractionManager(manager_.get());
}

void DriverTest::TearDown() {
  // This is cleared before the reset on the next line, so the context never points at a destroyed
  // manager.
  GetCurrentContext()->SetInteractionManager(nullptr);
  manager_.reset();
  ReleaseLogManager(true);
}

void DriverTest::Set(const std::string& name, const std::string& value) {
  EnvPreferencesC(GetCurrentContext()->GetEnvironment())
      .SetValueByName(StringC::FromText(name.c_str(), "system-8"),
                      StringC::FromText(value.c_str(), "system-8"), true);
}

std::string DriverTest::Get(const std::string& name) {
  const StringC value = EnvPreferencesC(GetCurrentContext()->GetEnvironment())
                            .GetValueByName(StringC::FromText(name.c_str(), "system-8"));
  return Sys8StringBufC(value).Text();
}

std::string DriverTest::OnDriveC(const std::string& relative) const {
  return log_.RootPath() + "/drive_c/" + relative;
}

bool PrepareRun(log_testing::LogTestEnvironment* env) {
  ReleaseLogManager(true);
  foundation_testing::ClearThreadErrors();
  SetAgentBuild(ServiceBuildSettings());
  GetProcessPackageSummary().Clear();
  env->Set("TempDirectory", "C:\\tmp");
  env->Set("PkgCacheDirectory", "C:\\pkgs");
  env->Set("UseTrustDatabase", "False");
  env->Set("PkgType", "Policy");
  // Writing an empty file in C:\tmp is what makes the folder exist, and the write's result becomes
  // the answer.
  return log_testing::WriteFile("C:\\tmp\\placeholder", "");
}

void WriteArgumentRecorder(const std::string& path, const std::string& out_path, int marker_index) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The script writes to out + ".part" and then renames it. The finished name therefore appears
  // only when it is whole, and WaitForLines, which waits only for the name to exist, never reads
  // half a file. With out_path ".../args-" and marker_index 3, a run whose argv[3] is
  // "kr_UserRestartArgs" writes ".../args-kr_UserRestartArgs".
  std::ofstream(path) << "#!" << plat::testing::Python() << "\n"
                      << "import sys\n"
                      << "out = '" << out_path << "'"
                      << (marker_index > 0 ? " + sys.argv[" + std::to_string(marker_index) + "]"
                                           : std::string())
                      << "\n"
                      << "with open(out + '.part', 'w') as f:\n"
                      << "    f.write('\\n'.join(sys.argv) + '\\n')\n"
                      << "import os\n"
                      << "os.rename(out + '.part', out)\n";
  ::chmod(path.c_str(), 0755);
}

std::vector<std::string> WaitForLines(const std::string& path) {
  // The loop checks up to 1000 times, 10 ms apart, so it waits at most about 10 s.
  for (int i = 0; i < 1000 && !std::filesystem::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::vector<std::string> lines;
  // When the file never appeared, the stream fails to open, getline reads nothing, and the result
  // is empty.
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace driver_testing
