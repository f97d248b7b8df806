#include "common/process/process_enumerator.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/files/file_name.h"
#include "common/foundation/testing/text.h"
#include "platform/testing/spawned_program.h"
#include "platform/testing/temp_root.h"

namespace {

using foundation_testing::S;

// How many processes `pgrep -x` finds of the name.
using plat::testing::PgrepCount;

StringArrayC Names(std::initializer_list<const char*> names) {
  StringArrayC array;
  for (const char* name : names) array.Add(S(name));
  return array;
}

class ProcessEnumeratorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = plat::testing::MakeTempDirectory("enumerated");
    // A program of its own name: sleep under the shell's name.
    program_ = folder_ + "/explorer.exe";
    std::filesystem::copy_file("/bin/sleep", program_);
    ::chmod(program_.c_str(), 0755);
  }
  void TearDown() override {
    running_.clear();
    plat::testing::RemoveTree(folder_);
  }

  // Starts the program for the seconds given.
  void Run(const char* seconds) {
    running_.push_back(std::make_unique<plat::testing::SpawnedProgram>(
        std::vector<std::string>{program_, seconds}));
    ASSERT_TRUE(running_.back()->started());
    // Until the kernel shows it under its name.
    for (int i = 0; i < 200 && PgrepCount("explorer.exe") < static_cast<int>(running_.size());
         ++i) {
      ::usleep(10000);
    }
  }

  plat::testing::TempMachineRoot root_;
  std::string folder_;
  std::string program_;
  std::vector<std::unique_ptr<plat::testing::SpawnedProgram>> running_;
};

// Both ways of listing agree with pgrep.
TEST_F(ProcessEnumeratorTest, FindRunningAgreesWithPgrep) {
  for (const char* platform : {"2", "1"}) {
    SCOPED_TRACE(platform);
    root_.WriteMachineConf(std::string("os_platform = ") + platform + "\n");
    ProcessEnumeratorC enumerator;
    EXPECT_EQ(enumerator.Platform(), platform[0] - '0');
    const StringArrayC shell = Names({"EXPLORER.EXE"});
    ASSERT_EQ(PgrepCount("explorer.exe"), 0);
    EXPECT_FALSE(enumerator.FindRunning(shell, 1, true));
    Run("30");
    ASSERT_EQ(PgrepCount("explorer.exe"), 1);
    EXPECT_TRUE(enumerator.FindRunning(shell, 1, true));
    // A name of another length, or a part of the name, is no match.
    EXPECT_FALSE(enumerator.FindRunning(Names({"explorer"}), 1, true));
    EXPECT_FALSE(enumerator.FindRunning(Names({"xplorer.exe"}), 1, true));
    // Processes count, not names: a second copy makes two, so "as many as the names" is gone.
    EXPECT_TRUE(enumerator.FindRunning(shell, 1, false));
    Run("30");
    EXPECT_FALSE(enumerator.FindRunning(shell, 1, false));
    // Every match goes to the callback with a handle.
    int matches = 0;
    enumerator.PollProcesses(shell, 1, true, false, [&](const StringC& name, plat::HANDLE process) {
      EXPECT_NE(process, nullptr);
      EXPECT_EQ(FileNameC(name).GetLastComponent().CompareIgnoreCase(S("explorer.exe")), 0);
      ++matches;
    });
    EXPECT_EQ(matches, 2);
    running_.clear();
    ASSERT_EQ(PgrepCount("explorer.exe"), 0);
    EXPECT_FALSE(enumerator.FindRunning(shell, 1, true));
  }
}

TEST_F(ProcessEnumeratorTest, WaitingForExitSleepsASecondBetweenTriesAndEndsWithTheProgram) {
  ProcessEnumeratorC enumerator;
  Run("600");
  // Running throughout: every try is made, a second apart.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(enumerator.FindRunning(Names({"explorer.exe"}), 3, true));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
  // Gone while the tries last (more of them than the test's time-out allows): the wait ends
  // with the program.
  std::atomic<bool> trying{false};
  bool found = true;
  std::thread waiter([&] {
    ProcessEnumeratorC own;
    trying = true;
    found = own.FindRunning(Names({"explorer.exe"}), 100000, true);
  });
  while (!trying) std::this_thread::yield();
  running_.clear();
  waiter.join();
  EXPECT_FALSE(found);
  // Waiting for a start that does not come: every try, then true.
  EXPECT_TRUE(enumerator.PollProcesses(Names({"explorer.exe"}), 2, false, false, nullptr));
}

TEST_F(ProcessEnumeratorTest, WithoutTheLibrariesNoProcessCounts) {
  Run("30");
  const char* confs[] = {"os_platform = 2\nabsent = psapi.dll\n",
                         "os_platform = 1\nabsent = kernel32.dll!CreateToolhelp32Snapshot\n",
                         "os_platform = 0\n"};
  for (const char* conf : confs) {
    SCOPED_TRACE(conf);
    root_.WriteMachineConf(conf);
    ProcessEnumeratorC enumerator;
    // Waiting for exit with all: reached at once.
    EXPECT_FALSE(enumerator.FindRunning(Names({"explorer.exe"}), 3, true));
  }
}

}  // namespace
