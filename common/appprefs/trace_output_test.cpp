/*
 * Exercises trace and message output end to end. Each TraceOutputTest starts an application
 * environment whose settings may come from the process environment and captures message boxes. A
 * switch is set as a variable, text is sent with TracePrintf or OutputMessage, and the result is
 * read back from the trace file, from captured standard error or from the captured boxes. The
 * trace file is krtrace.txt in C:\Work, the working directory the environment sets up. The link
 * tests plant symbolic links, one of them from a child process running as a second user, and
 * expect the file to be refused and the refusal reported once; TraceSinkTest drives the two byte
 * sinks directly, with no file.
 */
#include "common/appprefs/trace_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/appprefs/app_settings.h"
#include "common/appprefs/testing/app_test_util.h"
#include "common/appprefs/testing/prefs_file_test_util.h"
#include "common/appprefs/trace_flags.h"
#include "common/runtime/app_context.h"
#include "common/runtime/process_services.h"
#include "common/runtime/system_dirs.h"
#include "platform/console.h"
#include "platform/fs.h"
#include "platform/machine.h"
#include "platform/security.h"
#include "platform/testing/child_process.h"
#include "platform/testing/planted_files.h"
#include "platform/ui.h"

namespace {

using ::testing::MatchesRegex;
using namespace app_testing;

// The default trace file: krtrace.txt in C:\Work, the working directory that the header of the
// first test shows.
constexpr char kTraceFile[] = "C:\\Work\\krtrace.txt";
// Eight blanks: what a TAB becomes in trace text, and the indentation of each entry under
// "Environment:" and "Preferences:" in the header.
constexpr char kBlanks8[] = "        ";

// Splits on CR LF pairs. Text after the last pair is a final line, and text that ends in a pair
// gives no empty last line. Example: "a\r\n\r\nb" gives {"a", "", "b"}, while "a\r\n" gives only
// {"a"}.
std::vector<std::string> SplitCrLf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find("\r\n", start)) != std::string::npos; start = end + 2) {
    lines.push_back(text.substr(start, end - start));
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// Trace output with the settings taken from the process environment.
class TraceOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Allows settings to come from the process environment, so each test can set its switches as
    // variables.
    environment_.SetVariable("OUIUSEENVIRONMENTVARS", "1");
    ASSERT_TRUE(environment_.Start({}));
    // Message boxes are captured instead of shown, so a report such as a failed trace file open
    // can be counted.
    plat::CaptureMessageBoxesForTesting(true);
  }
  // Capture is turned off again so it does not carry over to the next test.
  void TearDown() override { plat::CaptureMessageBoxesForTesting(false); }

  AppEnvironmentC environment_;
};

TEST_F(TraceOutputTest, StartsThePrivateTraceFileWithItsHeader) {
  // Set before the first trace so the header lists it under "Environment:".
  environment_.SetVariable("KRTRACE", "N");
  // Traced before any trace object exists, so the line has no indentation.
  TracePrintf("first %s %d\n", "line", 1);
  // Depth 2 times the default multiplier 2 gives the four blanks before "x" in the expected lines.
  auto* trace = new IndentedTraceC(2);
  GetAppContext()->SetTrace(trace);
  TracePrintf("x\ty\n");
  // A lone line feed stays an empty line, because no indentation is added before an LF at a line
  // start.
  TracePrintf("\n");

  // Owner-only, as the file was created new.
  EXPECT_EQ(plat::testing::PermissionBits(kTraceFile), 0600);
  const std::vector<std::string> lines = SplitCrLf(prefs_testing::ReadFileBytes(kTraceFile));
  const std::vector<std::string> expected = {"Parcel Steward 4.0 for Windows x86 trace file",
                                             "Copyright (c) Veldrane Corp",
                                             "",
                                             "<date>",
                                             "Application: C:\\Program Files\\Agent\\agent.exe",
                                             "Preferences directory: C:\\Windows",
                                             "Working directory: C:\\Work",
                                             "Environment:",
                                             std::string(kBlanks8) + "KRTRACE=N",
                                             "Preferences:",
                                             std::string(kBlanks8) + "(none)",
                                             "",
                                             "first line 1",
                                             "    x" + std::string(kBlanks8) + "y",
                                             ""};
  ASSERT_EQ(lines.size(), expected.size()) << prefs_testing::ReadFileBytes(kTraceFile);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The date line changes from run to run, so only its shape is checked.
    if (expected[i] == "<date>") {
      EXPECT_THAT(lines[i],
                  MatchesRegex("Trace generated on <unknown> on [A-Z][a-z]{2} [A-Z][a-z]{2} "
                               "[ 0-9][0-9] [0-9]{2}:[0-9]{2}:[0-9]{2} [0-9]{4}"))
          << lines[i];
    } else {
      EXPECT_EQ(lines[i], expected[i]) << "line " << i;
    }
  }
  // A successful start reports nothing.
  EXPECT_TRUE(plat::TakeCapturedMessageBoxesForTesting().empty());
}

TEST_F(TraceOutputTest, TheTraceFileNameComesFromItsSettingAndIsFixedByTheFirstUse) {
  ASSERT_TRUE(MakeDirectories("C:\\Logs"));
  environment_.SetVariable("KRTRACEFILE", "C:\\Logs\\trace.log");
  // The first use reads KRTRACEFILE and fixes the name.
  EXPECT_EQ(GetTraceFileName(), "C:\\Logs\\trace.log");
  // Changed after the first use, so neither the name nor the file written follows it.
  // ReadFileBytes gives "<missing>" for other.log, which is never made.
  environment_.SetVariable("KRTRACEFILE", "C:\\Logs\\other.log");
  TracePrintf("text\n");
  EXPECT_EQ(GetTraceFileName(), "C:\\Logs\\trace.log");
  EXPECT_NE(prefs_testing::ReadFileBytes("C:\\Logs\\trace.log").find("\r\ntext\r\n"),
            std::string::npos);
  EXPECT_EQ(prefs_testing::ReadFileBytes("C:\\Logs\\other.log"), "<missing>");

  {
    // A new process object reads the setting again; the outer one keeps its name.
    ProcessServicesC services;
    // An empty setting gives the default name, with no directory part.
    environment_.SetVariable("KRTRACEFILE", "");
    EXPECT_EQ(GetTraceFileName(), "krtrace.txt");
  }
  // Back under the outer process object, the name fixed at its first use stands.
  EXPECT_EQ(GetTraceFileName(), "C:\\Logs\\trace.log");
}

// The trace file goes with its process object: a new one starts the file afresh, and text traced
// once it has begun to end is dropped instead of starting the file again.
TEST_F(TraceOutputTest, TheTraceFileGoesWithItsProcessObject) {
  // Written to the outer process object's file, which the inner one empties when it starts its
  // own.
  TracePrintf("outer\n");
  {
    ProcessServicesC services;
    TracePrintf("inner\n");
    services.EndServices();
    // Traced after EndServices, so the text is dropped.
    TracePrintf("late\n");
    // An explicit start after the end does not empty the file either: "inner" must still be there.
    StartTraceFile();
  }
  const std::string text = prefs_testing::ReadFileBytes(kTraceFile);
  EXPECT_EQ(text.find("outer"), std::string::npos) << text;
  EXPECT_NE(text.find("\r\ninner\r\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("late"), std::string::npos) << text;
}

TEST_F(TraceOutputTest, NeverWritesThroughAPlantedLink) {
  // The file the link points at; its one line must come through unchanged.
  ASSERT_TRUE(WriteIniFile("C:\\victim.txt", {"precious"}));
  ASSERT_TRUE(plat::testing::PlantSymbolicLink(kTraceFile, "C:\\victim.txt"));
  TracePrintf("secret\n");
  // A second trace retries the open, fails again and reports nothing more.
  TracePrintf("more\n");
  EXPECT_EQ(prefs_testing::ReadFileBytes("C:\\victim.txt"), "precious\r\n");
  EXPECT_TRUE(plat::testing::IsSymbolicLink(kTraceFile));
  // Reported once, with the message box of the message output.
  const std::vector<plat::CapturedMessageBox> boxes = plat::TakeCapturedMessageBoxesForTesting();
  // One box for both failed opens.
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Failed to open trace file");
  EXPECT_EQ(boxes[0].caption, "OUTPUT");
  EXPECT_EQ(boxes[0].type, 0x2010u);
}

// The same, against links that a real second user plants (in child processes acting as nobody).
class TraceOutputLinkTest : public TraceOutputTest {};

TEST_F(TraceOutputLinkTest, NeverWritesThroughALinkAnotherUserPlantedHigherUpThePath) {
  // Fails rather than skips when not run as root, since the child must become another user.
  if (plat::CurrentTokenUid() != 0) FAIL() << "needs root to act as a second user";
  // Root's private folder with a file of root's, and the shared temporary folder, where nobody
  // puts a link to the private folder.
  ASSERT_TRUE(MakeDirectories("C:\\Secret"));
  ASSERT_TRUE(plat::testing::SetPermissionBits("C:\\Secret", 0700));
  ASSERT_TRUE(WriteIniFile("C:\\Secret\\trace.log", {"precious"}));
  std::u16string machine_root;
  // The machine root is made readable and searchable by other users (0755), which the child needs
  // to reach the temporary folder below it.
  ASSERT_TRUE(plat::LinuxPathToWindows(plat::MachineRoot(), &machine_root));
  ASSERT_TRUE(plat::testing::SetPermissionBits(
      std::string(machine_root.begin(), machine_root.end()), 0755));
  plat::testing::ChildProcess planter([](const plat::testing::ChildChannel&) {
    // Exit codes 10 and 11 tell which step failed in the child; 0 means the link is in place.
    if (!plat::testing::BecomeUser()) return 10;
    return plat::testing::PlantSymbolicLink("C:\\Windows\\Temp\\logs", "C:\\Secret") ? 0 : 11;
  });
  ASSERT_EQ(planter.Wait(), 0);

  // The trace file's path runs through the planted link into the private folder.
  environment_.SetVariable("KRTRACEFILE", "C:\\Windows\\Temp\\logs\\trace.log");
  TracePrintf("secret\n");
  // The private file stays untouched, and the refusal is reported once.
  EXPECT_EQ(prefs_testing::ReadFileBytes("C:\\Secret\\trace.log"), "precious\r\n");
  EXPECT_EQ(plat::TakeCapturedMessageBoxesForTesting().size(), 1u);
}

TEST_F(TraceOutputTest, RefusesADirectoryOthersCanWriteAndTriesAgainLater) {
  // Mode 01777 lets other users write to the directory, so the trace file is not opened there.
  ASSERT_TRUE(plat::testing::SetPermissionBits("C:\\Work", 01777));
  TracePrintf("dropped\n");
  // Nothing is written, and the text of the failed attempt is dropped rather than kept for later.
  EXPECT_EQ(prefs_testing::ReadFileBytes(kTraceFile), "<missing>");
  ASSERT_TRUE(plat::testing::SetPermissionBits("C:\\Work", 0700));
  // With the directory owner-only again, the next trace opens the file, and only this text follows
  // the header.
  TracePrintf("kept\n");
  const std::string content = prefs_testing::ReadFileBytes(kTraceFile);
  EXPECT_EQ(content.find("dropped"), std::string::npos);
  EXPECT_EQ(content.substr(content.size() - 6), "kept\r\n");
  EXPECT_EQ(plat::TakeCapturedMessageBoxesForTesting().size(), 1u);
}

TEST_F(TraceOutputTest, AnExistingTraceFileIsEmptiedWhenTheTraceStarts) {
  ASSERT_TRUE(WriteIniFile(kTraceFile, {"old trace"}));
  // The first trace truncates the old file before writing its header and this text.
  TracePrintf("new\n");
  const std::string content = prefs_testing::ReadFileBytes(kTraceFile);
  EXPECT_EQ(content.find("old trace"), std::string::npos);
  EXPECT_NE(content.find("new\r\n"), std::string::npos);
}

TEST_F(TraceOutputTest, ElapsedTimePrefixesEveryLineButEmptyOnes) {
  // Read when the trace file starts, so it is set before the first trace.
  environment_.SetVariable("KRTRACETIME", "1");
  TracePrintf("timed\n\nagain\n");
  const std::vector<std::string> lines = SplitCrLf(prefs_testing::ReadFileBytes(kTraceFile));
  ASSERT_GE(lines.size(), 4u);
  // Header lines are prefixed too; the prefix is seconds with three decimals.
  EXPECT_THAT(lines[0], MatchesRegex(R"(\([0-9]+\.[0-9]{3}\): .*)"));
  EXPECT_THAT(lines[lines.size() - 3], MatchesRegex(R"(\([0-9]+\.[0-9]{3}\): timed)"));
  // The empty line between them gets no prefix, because none is added before an LF at a line
  // start.
  EXPECT_EQ(lines[lines.size() - 2], "");
  EXPECT_THAT(lines.back(), MatchesRegex(R"(\([0-9]+\.[0-9]{3}\): again)"));
}

TEST_F(TraceOutputTest, TraceToConsoleWritesToStandardErrorInstead) {
  // A console of 100 lines, and trace text goes there rather than to the file.
  environment_.SetVariable("KRTRACETOCONSOLE", "100");
  ::testing::internal::CaptureStderr();
  TracePrintf("to the console %d\n", 7);
  const std::string output = ::testing::internal::GetCapturedStderr();
  // The console gets bare LF line ends, where the file gets CR LF.
  EXPECT_EQ(output, "to the console 7\n");
  EXPECT_EQ(prefs_testing::ReadFileBytes(kTraceFile), "<missing>");

  plat::HANDLE console = plat::GetStdHandle(plat::STD_OUTPUT_HANDLE);
  ASSERT_NE(console, nullptr);
  char title[64];
  plat::GetConsoleTitleA(title, sizeof title);
  EXPECT_STREQ(title, "Parcel Steward - Output");
  plat::DWORD mode = 0;
  ASSERT_TRUE(plat::GetConsoleMode(console, &mode));
  // The mode OpenOutputConsole sets.
  EXPECT_EQ(mode, 8u);
  plat::CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(plat::GetConsoleScreenBufferInfo(console, &info));
  EXPECT_EQ(info.dwSize.Y, plat::kConsoleDefaultHeight);  // fewer lines than it has already
}

TEST_F(TraceOutputTest, MessagesGoToAMessageBoxWithoutTheirLastLineFeed) {
  // Only the last of the two line feeds is dropped. The empty and null messages that follow show
  // no box.
  OutputMessage("Disk %s\n\n", "full");
  OutputMessage("");
  OutputMessage(nullptr);
  const std::vector<plat::CapturedMessageBox> boxes = plat::TakeCapturedMessageBoxesForTesting();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Disk full\n");
  EXPECT_EQ(boxes[0].caption, "OUTPUT");
  EXPECT_EQ(boxes[0].type, 0x2010u);
}

TEST_F(TraceOutputTest, MessagesGoToTheConsoleWhenAsked) {
  environment_.SetVariable("KROUTPUTTOCONSOLE", "500");
  ::testing::internal::CaptureStderr();
  OutputMessage("Disk %s\n", "full");
  // On the console the final line feed is kept.
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Disk full\n");
  EXPECT_TRUE(plat::TakeCapturedMessageBoxesForTesting().empty());

  // A console of 500 lines: the buffer grows, the window is as tall as a window can be.
  plat::CONSOLE_SCREEN_BUFFER_INFO info{};
  ASSERT_TRUE(plat::GetConsoleScreenBufferInfo(plat::GetStdHandle(plat::STD_OUTPUT_HANDLE), &info));
  EXPECT_EQ(info.dwSize.Y, 500);
  EXPECT_EQ(info.srWindow.Top, 0);
  EXPECT_EQ(info.srWindow.Bottom, plat::kConsoleMaxWindowHeight - 1);

  // Opened once: a later request changes nothing.
  OpenOutputConsole(1000);
  ASSERT_TRUE(plat::GetConsoleScreenBufferInfo(plat::GetStdHandle(plat::STD_OUTPUT_HANDLE), &info));
  EXPECT_EQ(info.dwSize.Y, 500);
}

TEST_F(TraceOutputTest, SettingsComeFromThePreferenceFileFirst) {
  // The [Environment] section of the preference file also carries TraceDepthMultiplier, which
  // IndentedTraceC reads.
  ASSERT_TRUE(WriteIniFile(
      "C:\\Prefs\\p.ini",
      {"[Environment]", "KRTRACEFILE=C:\\Work\\from-prefs.txt", "TraceDepthMultiplier=3"}));
  environment_.SetVariable("KRTRACEFILE", "C:\\Work\\from-environment.txt");
  // Started again with the preference file; its value wins over the one in the environment.
  ASSERT_TRUE(environment_.Start({"-ouiprefs", "C:\\Prefs\\p.ini"}));
  EXPECT_EQ(GetTraceFileName(), "C:\\Work\\from-prefs.txt");
  EXPECT_EQ(IndentedTraceC(1).DepthMultiplier(), 3);
}

TEST(TraceSinkTest, IndentsAndExpandsTabsOnlyInTheTraceSink) {
  // A plain TEST: it has its own environment, no message box capture and no switches set.
  AppEnvironmentC environment;
  GetAppContext()->SetTrace(new IndentedTraceC(3));  // multiplier 2: six blanks
  struct CaseT {
    OutputSinkT sink;
    const char* input;
    const char* expected;
  };
  // The trace sink indents each non-empty line and turns the TAB into eight blanks, while empty
  // lines stay bare. The message sink copies every byte.
  const CaseT cases[] = {
      {&TraceIndentSink, "a\tb\nc", "      a        b\n      c"},
      {&TraceIndentSink, "\n\nx", "\n\n      x"},
      {&AppendOutputChar, "a\tb\nc", "a\tb\nc"},
  };
  for (const CaseT& c : cases) {
    SCOPED_TRACE(c.input);
    OutputBufferT buffer;
    // Bytes go in one at a time, then the terminating NUL, which the sink keeps in the buffer.
    for (const char* p = c.input; *p; ++p) c.sink(&buffer, *p);
    c.sink(&buffer, '\0');
    EXPECT_EQ(buffer.bytes, std::string(c.expected) + '\0');
    // The NUL follows a letter, so the buffer is not at a line start when it ends.
    EXPECT_FALSE(buffer.at_line_start);
  }
  // With no TraceDepthMultiplier setting the multiplier is 2, whatever the depth.
  EXPECT_EQ(IndentedTraceC(0).DepthMultiplier(), 2);
}

}  // namespace
