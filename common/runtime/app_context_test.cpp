/*
 * Tests the per-process AppContextC list and ProcessInfoC. The context cases check that one
 * context is made on first use and shared by racing threads. The ProcessInfoC cases check the
 * names and directories taken from the first argument, fields left null when their text does not
 * fit, and the free getters that read the context's record.
 */
#include "common/runtime/app_context.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "common/foundation/testing/text.h"
#include "common/runtime/process_info.h"
#include "platform/fs.h"
#include "platform/sysinfo.h"
#include "platform/testing/temp_root.h"

namespace {

using foundation_testing::TextOrNull;

// The running executable's path cut at its last backslash, which the tests expect as the program
// directory.
std::string ModuleDirectory() {
  char path[1024];
  const plat::DWORD length = plat::GetModuleFileNameA(nullptr, path, sizeof(path));
  const std::string text(path, length);
  return text.substr(0, text.rfind('\\'));
}

// A trailing backslash is dropped, so a drive root such as "C:\" compares as "C:" against the
// start directory.
std::string CurrentDirectory() {
  char path[1024];
  const plat::DWORD length = plat::GetCurrentDirectoryA(sizeof(path), path);
  std::string text(path, length);
  if (text.size() > 0 && text.back() == '\\') text.pop_back();
  return text;
}

TEST(AppContextTest, OneContextPerProcessMadeOnFirstUse) {
  AppContextC* context = GetAppContext();
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(GetAppContext(), context);
  EXPECT_EQ(GetOrCreateAppContext(), context);
  EXPECT_EQ(FindAppContext(), context);
  EXPECT_EQ(AppContextCount(), 1u);
  EXPECT_EQ(context->ProcessId(), plat::GetCurrentProcessId());
  EXPECT_NE(context->CreatingThreadId(), 0u);
  EXPECT_STREQ(context->Name(), "standalone");
  // Next is null because the only context is also the end of the list.
  EXPECT_EQ(context->Next(), nullptr);
  EXPECT_NE(context->GetOsVersion().PlatformName(), nullptr);
}

// Whether or not an earlier test already made the context, all eight threads must get the same
// pointer and the count must stay 1.
TEST(AppContextTest, ThreadsRacingForTheFirstContextShareOne) {
  std::vector<AppContextC*> seen(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = GetAppContext(); });
  }
  for (std::thread& thread : threads) thread.join();
  for (AppContextC* context : seen) EXPECT_EQ(context, seen[0]);
  EXPECT_EQ(AppContextCount(), 1u);
}

TEST(ProcessInfoTest, NamesComeFromTheFirstArgument) {
  plat::testing::TempMachineRoot root;
  const char* arguments[] = {"C:\\Prog\\Agent.EXE", "-x"};
  // The file name keeps its case ("Agent.EXE"), the base name drops the extension ("Agent"), and
  // only the lower-case application name is folded.
  ProcessInfoC info(2, arguments, "AgentGUI", 400);
  EXPECT_TRUE(info.IsComplete());
  EXPECT_EQ(TextOrNull(info.ProgramFileName()), "Agent.EXE");
  EXPECT_EQ(TextOrNull(info.ProgramBaseName()), "Agent");
  EXPECT_EQ(TextOrNull(info.ApplicationName()), "AgentGUI");
  EXPECT_EQ(TextOrNull(info.ApplicationNameLower()), "agentgui");
  EXPECT_EQ(TextOrNull(info.InitNumberText()), "400");
  EXPECT_EQ(TextOrNull(info.WindowsDirectory()), "C:\\Windows");
  EXPECT_EQ(TextOrNull(info.ProgramDirectory()), ModuleDirectory());
  EXPECT_EQ(TextOrNull(info.StartDirectory()), CurrentDirectory());

  // With no arguments and no application name, the names are null, but the number text is still
  // made, as "0".
  ProcessInfoC unnamed(0, nullptr, nullptr, 0);
  EXPECT_EQ(unnamed.ProgramFileName(), nullptr);
  EXPECT_EQ(unnamed.ProgramBaseName(), nullptr);
  EXPECT_EQ(unnamed.ApplicationName(), nullptr);
  EXPECT_EQ(TextOrNull(unnamed.InitNumberText()), "0");
}

TEST(ProcessInfoTest, OwnProgramIsReportedAsItsExe) {
  plat::testing::TempMachineRoot root;
  char path[1024];
  const plat::DWORD length = plat::GetModuleFileNameA(nullptr, path, sizeof(path));
  ASSERT_GT(length, 0u);
  const char* arguments[] = {path};
  ProcessInfoC info(1, arguments, "runtime", 400);
  // Expects the test binary to be named runtime_test.exe.
  EXPECT_EQ(TextOrNull(info.ProgramFileName()), "runtime_test.exe");
  EXPECT_EQ(TextOrNull(info.ProgramBaseName()), "runtime_test");
  EXPECT_EQ(TextOrNull(info.ProgramDirectory()) + "\\runtime_test.exe", std::string(path, length));
}

TEST(ProcessInfoTest, TextsThatDoNotFitLeaveTheirFieldEmpty) {
  plat::testing::TempMachineRoot root;
  // "C:\" plus 300 characters plus ".exe" makes 307 characters, too long for the program name, so
  // IsComplete is false in every case.
  const std::string long_path = "C:\\" + std::string(300, 'n') + ".exe";
  const char* arguments[] = {long_path.c_str()};
  struct Case {
    int number;
    const char* text;
  };
  const Case cases[] = {
      {1234567, "1234567"}, {-123456, "-123456"}, {12345678, nullptr}, {-1234567, nullptr}};
  for (const Case& c : cases) {
    ProcessInfoC info(1, arguments, "app", c.number);
    EXPECT_FALSE(info.IsComplete());  // the program name did not fit
    EXPECT_EQ(info.ProgramFileName(), nullptr);
    EXPECT_EQ(TextOrNull(info.InitNumberText()), TextOrNull(c.text)) << c.number;
  }
}

TEST(ProcessInfoTest, ProgramDirectoryCanBeReplaced) {
  plat::testing::TempMachineRoot root;
  const char* arguments[] = {"agent"};
  ProcessInfoC info(1, arguments, "agent", 1);
  const std::string before = TextOrNull(info.ProgramDirectory());
  // Null and empty are accepted and change nothing; a 300-character directory is refused and also
  // leaves the old value.
  EXPECT_TRUE(info.SetProgramDirectory(nullptr));
  EXPECT_TRUE(info.SetProgramDirectory(""));
  EXPECT_EQ(TextOrNull(info.ProgramDirectory()), before);
  EXPECT_FALSE(info.SetProgramDirectory(std::string(300, 'd').c_str()));
  EXPECT_EQ(TextOrNull(info.ProgramDirectory()), before);
  EXPECT_TRUE(info.SetProgramDirectory("D:\\Agent"));
  EXPECT_EQ(TextOrNull(info.ProgramDirectory()), "D:\\Agent");
}

TEST(ProcessInfoTest, GettersReachTheContextsRecord) {
  plat::testing::TempMachineRoot root;
  AppContextC* context = GetAppContext();
  ASSERT_NE(context, nullptr);
  // An earlier test may already have set the record, so the null file name is checked only when
  // none is present.
  if (!context->GetProcessInfo()) {
    EXPECT_EQ(GetProgramFileName(), nullptr);
  }
  const char* arguments[] = {"C:\\Prog\\Agent.EXE"};
  // The record set here stays with the context for the rest of the process, because contexts are
  // never removed.
  context->SetProcessInfo(std::make_unique<ProcessInfoC>(1, arguments, "AgentGUI", 400));
  EXPECT_EQ(TextOrNull(GetProgramFileName()), "Agent.EXE");
  EXPECT_EQ(TextOrNull(GetProgramBaseName()), "Agent");
  EXPECT_EQ(TextOrNull(GetApplicationName()), "AgentGUI");
  EXPECT_EQ(TextOrNull(GetApplicationNameLower()), "agentgui");
  EXPECT_EQ(TextOrNull(GetInitNumberText()), "400");
  EXPECT_EQ(TextOrNull(GetWindowsDirectoryText()), "C:\\Windows");
  EXPECT_EQ(TextOrNull(GetProgramDirectory()), ModuleDirectory());
  EXPECT_EQ(TextOrNull(GetStartDirectory()), CurrentDirectory());
}

}  // namespace
