#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/identity/sessions.h"
#include "common/identity/wts_api.h"
#include "platform/registry.h"
#include "platform/testing/spawned_program.h"
#include "platform/testing/temp_root.h"

namespace {

using plat::testing::PgrepCount;

class DesktopStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A shell of this test's own name (at most 15 characters, as the kernel keeps them), so
    // that no other test's programs count.
    shell_ = "vs" + std::to_string(::getpid()) + ".exe";
    folder_ = plat::testing::MakeTempDirectory("shell");
    program_ = folder_ + "/" + shell_;
    std::filesystem::copy_file("/bin/sleep", program_);
    ::chmod(program_.c_str(), 0755);
    SetShell(shell_);
  }
  void TearDown() override {
    running_.reset();
    plat::testing::RemoveTree(folder_);
  }

  void SetShell(const std::string& name) {
    plat::HKEY key = nullptr;
    ASSERT_EQ(plat::RegCreateKeyExA(plat::HKEY_LOCAL_MACHINE,
                                    "Software\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", 0,
                                    nullptr, 0, plat::KEY_ALL_ACCESS, nullptr, &key, nullptr),
              0);
    ASSERT_EQ(plat::RegSetValueExA(key, "shell", 0, plat::REG_SZ,
                                   reinterpret_cast<const std::uint8_t*>(name.c_str()),
                                   static_cast<plat::DWORD>(name.size() + 1)),
              0);
    plat::RegCloseKey(key);
  }

  // Starts the shell and waits (at most two seconds) until the kernel shows it by its name.
  void StartShell() {
    running_ =
        std::make_unique<plat::testing::SpawnedProgram>(std::vector<std::string>{program_, "30"});
    ASSERT_TRUE(running_->started());
    for (int i = 0; i < 200 && PgrepCount(shell_) < 1; ++i) ::usleep(10000);
    ASSERT_EQ(PgrepCount(shell_), 1);
  }

  void StopShell() {
    running_->Kill();
    running_->Wait();
    running_.reset();
  }

  plat::testing::TempMachineRoot root_;
  std::string shell_;
  std::string folder_;
  std::string program_;
  std::unique_ptr<plat::testing::SpawnedProgram> running_;
};

TEST_F(DesktopStateTest, TheShellRunsWhenPgrepFindsIt) {
  EXPECT_EQ(IsShellRunning(), PgrepCount(shell_) > 0);
  EXPECT_FALSE(IsShellRunning());
  StartShell();
  EXPECT_EQ(IsShellRunning(), PgrepCount(shell_) > 0);
  EXPECT_TRUE(IsShellRunning());
  // An empty value names no shell.
  SetShell("");
  EXPECT_FALSE(IsShellRunning());
  SetShell(shell_);
  StopShell();
  EXPECT_FALSE(IsShellRunning());
}

TEST_F(DesktopStateTest, TheWorkstationStateGivesTheDesktopState) {
  const struct {
    const char* conf;
    bool shell;
    bool input_active;
    int state;
  } cases[] = {
      // The user at the console is in session 0, root's (a locked session stays active).
      {"workstation = active\nsessions = 0:active:65534\n", true, true, kDesktopActive},
      {"workstation = locked\nsessions = 0:active:65534\n", true, false, kDesktopShellOnly},
      {"", false, false, kDesktopNoUser},
      // The caller's session is disconnected: not active at once, whatever the workstation.
      {"workstation = active\nsessions = 0:disconnected\n", true, false, kDesktopShellOnly},
      // Without Terminal Services the desktops alone decide.
      {"workstation = active\nsessions = 0:disconnected\nabsent = wtsapi32.dll\n", true, true,
       kDesktopActive},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.conf);
    root_.WriteMachineConf(c.conf);
    if (c.shell) StartShell();
    const WtsApiC wts;
    EXPECT_EQ(IsInputDesktopActive(wts), c.input_active);
    EXPECT_EQ(GetDesktopState(wts), c.state);
    if (c.shell) StopShell();
  }
}

}  // namespace
