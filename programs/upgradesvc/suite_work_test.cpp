// The self-update end to end: the upgrade agent's program in a machine root of its own installs
// the test suite's package (built with wixl) through the layer's msiexec.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "agent/upgrade/msidb/testing/suite_packages.h"
#include "agent/upgrade/suite/suite_install.h"
#include "common/files/testing/file_helpers.h"
#include "common/prefs/registry_locations.h"
#include "common/runtime/com_string.h"
#include "platform/msi.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/sync.h"
#include "platform/testing/temp_root.h"

namespace {

constexpr const char* kCode = "{0D1C2B3A-4958-4677-8695-A4B3C2D1E0F9}";

std::string ReadFile(const std::string& path) { return files_testing::ReadFileBytes(path.c_str()); }

bool Exists(const std::string& path) { return std::filesystem::exists(path); }

// Whether the machine's key is there and, with a value name, holds that value.
bool MachineKeyHas(const std::string& path, const char* value_name = nullptr) {
  plat::HKEY key = nullptr;
  if (plat::RegOpenKeyExA(plat::HKEY_LOCAL_MACHINE, path.c_str(), 0, plat::KEY_READ, &key) !=
      plat::ERROR_SUCCESS) {
    return false;
  }
  const bool found = value_name == nullptr || plat::RegQueryValueExA(key, value_name, nullptr,
                                                                     nullptr, nullptr, nullptr) ==
                                                  plat::ERROR_SUCCESS;
  plat::RegCloseKey(key);
  return found;
}

class SelfUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    for (const char* folder : {"Windows/System32", "Setup", "Upgrade/bin", "Temp",
                               "Upgrade/bin/Launcher/PkgCache/Application/pkg00001"}) {
      fs::create_directories(Linux(folder));
    }
    fs::create_symlink(MSIEXEC_PATH, Linux("Windows/System32/msiexec"));
    // The program runs from inside the machine root, so that the suite goes below it (the
    // install folder is the parent of the program's folder).
    std::error_code linked;
    fs::create_hard_link(UPGRADESVC_PATH, Linux("Upgrade/bin/upgradesvc"), linked);
    if (linked) fs::copy_file(UPGRADESVC_PATH, Linux("Upgrade/bin/upgradesvc"));
    std::ofstream(Linux("Upgrade/bin/Launcher/PkgCache/Application/pkg00001/pkg.osd"))
        << "description";
    const char* saved = std::getenv("VELDRANE_ROOT");
    had_root_ = saved != nullptr;
    if (saved != nullptr) saved_root_ = saved;
    ::setenv("VELDRANE_ROOT", root_.path().c_str(), 1);
  }
  void TearDown() override {
    if (had_root_) {
      ::setenv("VELDRANE_ROOT", saved_root_.c_str(), 1);
    } else {
      ::unsetenv("VELDRANE_ROOT");
    }
  }

  std::string Linux(const std::string& below_c) const { return root_.path() + "/drive_c/" + below_c; }

  void Stage(const msidb_testing::SuitePackageS& package) {
    std::string error;
    ASSERT_TRUE(msidb_testing::BuildSuitePackage(Linux("Setup"), "suite.msi", package, &error))
        << error;
    std::ofstream(Linux("Setup/setup.ini"))
        << "[Startup]\r\nPackageName=suite.msi\r\nUserInteractionLevel=/qn\r\n";
    std::ofstream(Linux("Setup/stage.idx")) << "";
  }

  // Runs the upgrade agent as the installation agent starts it, without a restart marker; its
  // 32-bit exit code.
  std::uint32_t RunUpgrader() {
    std::string line =
        "\"C:\\Upgrade\\bin\\upgradesvc\" C:\\Setup\\stage.idx \"C:\\Upgrade\\agentsvc.exe\"";
    plat::STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    plat::PROCESS_INFORMATION process{};
    if (!plat::CreateProcessA(nullptr, line.data(), nullptr, nullptr, 0, 0, nullptr, nullptr,
                              &startup, &process)) {
      ADD_FAILURE() << "not started: " << plat::GetLastError();
      return 0xFFFFFFFF;
    }
    EXPECT_EQ(plat::WaitForSingleObject(process.hProcess, 60000), plat::WAIT_OBJECT_0);
    plat::DWORD code = 0;
    EXPECT_TRUE(plat::GetExitCodeProcess(process.hProcess, &code));
    plat::CloseHandle(process.hThread);
    plat::CloseHandle(process.hProcess);
    return code;
  }

  std::string Version() {
    char value[64] = {};
    plat::DWORD size = sizeof value;
    const plat::UINT rc =
        plat::MsiGetProductInfoA(kCode, plat::INSTALLPROPERTY_VERSIONSTRING, value, &size);
    return rc == plat::ERROR_SUCCESS ? std::string(value, size) : "<" + std::to_string(rc) + ">";
  }

  plat::testing::TempMachineRoot root_;
  bool had_root_ = false;
  std::string saved_root_;
};

TEST_F(SelfUpdateTest, TheUpgraderInstallsTheStagedSuiteAndTheRestartItAsksFor) {
  Stage({kCode, "6.0.1", true, "v1"});
  // The upgrade agent's machine settings ask for a restart; msiexec runs without an interface
  // (/qn), so it restarts the machine itself and ends with 1641, which counts as success.
  const std::string upgrader_key =
      QVTStringC::FromStringC(GetComponentRegistryKey(Components::Upgrader)).CStr();
  plat::HKEY key = nullptr;
  ASSERT_EQ(plat::RegCreateKeyExA(plat::HKEY_LOCAL_MACHINE, upgrader_key.c_str(), 0, nullptr, 0,
                                  plat::KEY_WRITE, nullptr, &key, nullptr),
            plat::ERROR_SUCCESS);
  static const char kArguments[] = "REBOOT=Force";
  ASSERT_EQ(plat::RegSetValueExA(key, "VldMsiArgs", 0, plat::REG_SZ,
                                 reinterpret_cast<const std::uint8_t*>(kArguments),
                                 sizeof kArguments),
            plat::ERROR_SUCCESS);
  plat::RegCloseKey(key);

  EXPECT_EQ(RunUpgrader(), 0u);
  for (const std::string& relative : msidb_testing::SuiteFiles()) {
    EXPECT_EQ(ReadFile(Linux("Upgrade/" + relative)),
              msidb_testing::SuiteFileContent(relative, "v1"))
        << relative;
  }
  EXPECT_EQ(Version(), "6.0.1");
  const std::string journal = ReadFile(root_.path() + "/run/shutdown.journal");
  EXPECT_NE(journal.find(" restart force=1 InitiateSystemShutdownA"), std::string::npos) << journal;
  // The agent's description was set aside for the install and has its name back.
  EXPECT_TRUE(Exists(Linux("Upgrade/bin/Launcher/PkgCache/Application/pkg00001/pkg.osd")));
  // The first install's mark is gone again, and so is the former product's key, made for it.
  const std::string agent_key =
      QVTStringC::FromStringC(GetComponentRegistryKey(Components::InstallationAgent)).CStr();
  EXPECT_TRUE(MachineKeyHas(agent_key));
  EXPECT_FALSE(MachineKeyHas(agent_key, "RemoveCSUDIR"));
  EXPECT_FALSE(MachineKeyHas("SOFTWARE\\Qalvern Tessor Group"));
}

TEST_F(SelfUpdateTest, AFailingPackageIsTheExitCode) {
  Stage({kCode, "6.0.1", false, "v1"});
  // 1603 (a cabinet is missing), folded.
  EXPECT_EQ(RunUpgrader(), FoldMsiexecError(1603));
  EXPECT_EQ(Version(), "<1605>");
  EXPECT_FALSE(Exists(Linux("Upgrade/agentsvc.exe")));
  EXPECT_TRUE(Exists(Linux("Upgrade/bin/Launcher/PkgCache/Application/pkg00001/tmp.osd")));
}

}  // namespace
