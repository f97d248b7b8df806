/*
 * Tests the three move strategies in a kit machine root, with each table case started fresh by
 * Reset. Every case runs one call, then checks its answer, the exact log lines, that the thread's
 * error buffer is unchanged, and what the files hold. The notifier test runs each failing
 * operation under five mixes of notifier and context, and records what the inform is asked to
 * show. The restart test has a child process hold the target open, so the smart move must
 * schedule. It then runs the machine's boot step and checks that the scheduled move is carried
 * out.
 */
#include "agent/driver_base/move_strategies.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "agent/ui/interaction_base.h"
#include "common/foundation/arg_list.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/runtime/error_report.h"
#include "platform/fs.h"
#include "platform/testing/child_process.h"
#include "platform/testing/run_program.h"

namespace {

using foundation_testing::ClearThreadErrors;
using foundation_testing::RecordedErrorT;
using foundation_testing::ThreadErrors;
using log_testing::FileExists;
using log_testing::ReadFile;
using log_testing::ReadLogTexts;
using log_testing::SetReadOnly;
using log_testing::WriteFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

// A path between the log's typographic quotes, as the log writes them (code page 1252).
std::string Q(const std::string& text) { return "\x93" + text + "\x94"; }

// Reset writes kSource and kTarget and makes kFolder as a directory; kMissing never exists, and
// kDeep's folders exist only once a move makes them.
constexpr char kSource[] = "C:\\work\\new.dll";
constexpr char kTarget[] = "C:\\work\\app.dll";
constexpr char kFolder[] = "C:\\work\\folder";
constexpr char kMissing[] = "C:\\work\\missing.dll";
constexpr char kDeep[] = "C:\\work\\deep\\er\\app.dll";
// The two contents differ so that ReadFile shows which file ended up at the target.
constexpr char kNewBytes[] = "the new bytes";
constexpr char kOldBytes[] = "the old bytes";

// An inform that keeps the messages it is asked to show.
class RecordingInformC : public ngi_InformInteractionC {
 public:
  // Only Report is overridden, so a failure shown through the notifier lands in shown.
  RecordingInformC() : ngi_InformInteractionC(nullptr, nullptr) {}
  void Report(std::int32_t, std::uint32_t, const ngi_OutputStringI* message,
              const ngi_OutputStringI*, std::uint32_t, const char*, const HelpTopicC*,
              const ngi_OutputStringI*) override {
    // Only the message text is kept; the checks look for substrings of it.
    shown.push_back(message != nullptr ? message->GetText() : "<none>");
  }
  std::vector<std::string> shown;
};

// A machine root and kit context with the log written to kLogFile, a fresh log manager for each
// test, a source file and an existing target, and one error the caller had recorded before.
class MoveStrategiesTest : public ::testing::Test {
 protected:
  // SetUp goes through Reset, so a test's first case starts in the same state as each later case
  // its loop resets.
  void SetUp() override { Reset(); }
  void TearDown() override {
    SetReadOnly(kTarget, false);
    SetReadOnly(kSource, false);
    ClearThreadErrors();
    ReleaseLogManager(true);
  }

  // A fresh start for the next case: the files, an empty log and a fresh manager, the caller's
  // error.
  void Reset() {
    // TearDown runs first: it clears the read-only marks an earlier case set before the files are
    // removed and written again, empties the thread's errors and releases the log manager.
    TearDown();
    // The kit's C: drive is the root's drive_c folder, so this removes C:\work; removing
    // drive_c/logs as well means ReadLogTexts sees only this case's lines.
    std::filesystem::remove_all(log_.RootPath() + "/drive_c/work");
    std::filesystem::remove_all(log_.RootPath() + "/drive_c/logs");
    ASSERT_TRUE(WriteFile(kSource, kNewBytes));
    ASSERT_TRUE(WriteFile(kTarget, kOldBytes));
    std::filesystem::create_directories(log_.RootPath() + "/drive_c/work/folder");
    // The caller's own error is recorded after the buffer is cleared; before_ is what every call
    // must leave, and the shown message must not contain its text.
    ReportError(0xE0AB0001, "\1\1w\1the caller's own error", ArgListC());
    before_ = ThreadErrors();
  }

  // Every call leaves the thread's error buffer as it found it.
  void ExpectErrorsKept() const { EXPECT_EQ(ThreadErrors(), before_) << "error buffer changed"; }

  log_testing::LogTestEnvironment log_;
  std::vector<RecordedErrorT> before_;
};

// The Z: drive is the whole Linux tree: nothing there may be moved or deleted at the restart.
std::string OnDriveZ(const std::string& linux_path) {
  // For example, "/tmp/a" gives "Z:\tmp\a": the Linux path written as a Z: path with backslashes.
  std::string text = "Z:" + linux_path;
  for (char& c : text) {
    if (c == '/') c = '\\';
  }
  return text;
}

// A null target_bytes skips the check of kTarget's content; source_stays says whether kSource must
// still exist.
struct MoveCaseT {
  const char* name;
  std::function<void()> prepare;
  const char* source;
  const char* target;
  int result;
  std::vector<std::string> lines;
  const char* target_bytes;  // what the target holds afterwards
  bool source_stays;
};

// The replace case expects one "Moved" line and no deletion line, because the rename replaces the
// target in one step.
TEST_F(MoveStrategiesTest, SimpleMoveRenamesInOneStepAndLogsOneLine) {
  const std::string moved = "Moved file " + Q(kSource) + " to ";
  const std::string failed = "FAILED to move file " + Q(kSource) + " to ";
  const MoveCaseT cases[] = {
      {"onto an existing file, replaced without a deletion line",
       [] {},
       kSource,
       kTarget,
       1,
       {moved + Q(kTarget)},
       kNewBytes,
       false},
      {"into folders that are made", [] {}, kSource, kDeep, 1, {moved + Q(kDeep)}, nullptr, false},
      {"onto a read-only file: both stay",
       [] { SetReadOnly(kTarget, true); },
       kSource,
       kTarget,
       -1,
       {failed + Q(kTarget)},
       kOldBytes,
       true},
      {"onto a folder: the folder stays",
       [] {},
       kSource,
       kFolder,
       -1,
       {failed + Q(kFolder)},
       nullptr,
       true},
      {"a missing source",
       [] {},
       kMissing,
       kTarget,
       -1,
       {"FAILED to move file " + Q(kMissing) + " to " + Q(kTarget)},
       kOldBytes,
       true},
      {"no source",
       [] {},
       nullptr,
       kTarget,
       -1,
       {"FAILED to move file " + Q("") + " to " + Q(kTarget)},
       kOldBytes,
       true},
      {"no target", [] {}, kSource, nullptr, -1, {failed + Q("")}, kOldBytes, true},
  };
  for (const MoveCaseT& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    c.prepare();
    // With no notifier and no context nothing is shown, but the log line and the kept error buffer
    // are still checked.
    zud_SimpleMoveC move(nullptr, nullptr);
    EXPECT_EQ(move.Move(c.source, c.target), c.result);
    EXPECT_EQ(ReadLogTexts(), c.lines);
    ExpectErrorsKept();
    // Only kTarget is read here, so cases aimed at kDeep or kFolder pass null and rely on the
    // success check below.
    if (c.target_bytes != nullptr) {
      EXPECT_EQ(ReadFile(kTarget), c.target_bytes);
    }
    EXPECT_EQ(FileExists(kSource), c.source_stays);
    // Only successful cases read c.target, so the null-target case never reads a null path.
    if (c.result == 1) {
      EXPECT_EQ(ReadFile(c.target), kNewBytes);
    }
  }
}

struct RemoveCaseT {
  const char* name;
  std::function<void()> prepare;
  const char* path;
  int result;
  std::vector<std::string> lines;
  bool stays;
};

// A missing path and a folder both count as removed and log "Deleted file"; only the read-only
// file and the absent paths fail.
TEST_F(MoveStrategiesTest, SimpleRemoveDeletesRegularFilesOnly) {
  const RemoveCaseT cases[] = {
      {"a file", [] {}, kTarget, 1, {"Deleted file " + Q(kTarget)}, false},
      {"a missing path still logs the deletion",
       [] {},
       kMissing,
       1,
       {"Deleted file " + Q(kMissing)},
       false},
      {"a folder stays and logs the deletion",
       [] {},
       kFolder,
       1,
       {"Deleted file " + Q(kFolder)},
       true},
      {"a read-only file",
       [] { SetReadOnly(kTarget, true); },
       kTarget,
       -1,
       {"FAILED to delete file " + Q(kTarget)},
       true},
      {"no path", [] {}, nullptr, -1, {"FAILED to delete file " + Q("")}, false},
      {"an empty path", [] {}, "", -1, {"FAILED to delete file " + Q("")}, false},
  };
  for (const RemoveCaseT& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    c.prepare();
    zud_SimpleMoveC move(nullptr, nullptr);
    EXPECT_EQ(move.Remove(c.path), c.result);
    EXPECT_EQ(ReadLogTexts(), c.lines);
    ExpectErrorsKept();
    // File existence is checked only for a non-empty path, because a null or empty path names no
    // file.
    if (c.path != nullptr && *c.path != '\0') {
      EXPECT_EQ(FileExists(c.path), c.stays);
    }
  }
}

TEST_F(MoveStrategiesTest, MoveOnRebootOnlySchedules) {
  // The same file as kSource reached through drive Z:, so its removal on reboot must fail although
  // the file exists.
  const std::string z_source = OnDriveZ(log_.RootPath() + "/drive_c/work/new.dll");
  const struct {
    const char* name;
    std::function<int(zud_MoveOnRebootC&)> call;
    int result;
    std::vector<std::string> lines;
  } cases[] = {
      {"a move",
       [](zud_MoveOnRebootC& m) { return m.Move(kSource, kTarget); },
       1,
       {"Scheduled move on reboot of file " + Q(kSource) + " to " + Q(kTarget)}},
      {"a move without a target is the source's removal",
       [](zud_MoveOnRebootC& m) { return m.Move(kSource, nullptr); },
       1,
       {"Scheduled file " + Q(kSource) + " for deletion on reboot"}},
      {"a move without a source",
       [](zud_MoveOnRebootC& m) { return m.Move(nullptr, kTarget); },
       -1,
       {"FAILED to schedule file for move on reboot from " + Q("") + " to " + Q(kTarget)}},
      {"a move onto drive Z:",
       [](zud_MoveOnRebootC& m) { return m.Move(kSource, "Z:\\tmp\\app.dll"); },
       -1,
       {"FAILED to schedule file for move on reboot from " + Q(kSource) + " to " +
        Q("Z:\\tmp\\app.dll")}},
      {"a removal",
       [](zud_MoveOnRebootC& m) { return m.Remove(kTarget); },
       1,
       {"Scheduled file " + Q(kTarget) + " for deletion on reboot"}},
      {"a folder's removal: no line",
       [](zud_MoveOnRebootC& m) { return m.Remove(kFolder); },
       1,
       {}},
      {"a missing path's removal: no line",
       [](zud_MoveOnRebootC& m) { return m.Remove(kMissing); },
       1,
       {}},
      {"a removal without a path",
       [](zud_MoveOnRebootC& m) { return m.Remove(nullptr); },
       -1,
       {"FAILED to schedule file " + Q("") + " for deletion on reboot"}},
      {"a removal on drive Z:",
       [&](zud_MoveOnRebootC& m) { return m.Remove(z_source.c_str()); },
       -1,
       {"FAILED to schedule file " + Q(z_source) + " for deletion on reboot"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // A fresh object for each case, built after Reset.
    zud_MoveOnRebootC move(nullptr, nullptr);
    EXPECT_EQ(c.call(move), c.result);
    EXPECT_EQ(ReadLogTexts(), c.lines);
    ExpectErrorsKept();
    // Nothing happens before the restart.
    EXPECT_EQ(ReadFile(kSource), kNewBytes);
    // Neither the scheduled cases nor the failed ones touch the files now.
    EXPECT_EQ(ReadFile(kTarget), kOldBytes);
  }
}

// Only the exact text "False" enables the fallback; "True", lower-case "false" and an empty value
// all leave the move without it.
TEST_F(MoveStrategiesTest, SmartMoveFallsBackToTheRestartOnlyWhenNeverMoveOnRebootIsFalse) {
  const std::string move_failed = "FAILED to move file " + Q(kSource) + " to " + Q(kTarget);
  const std::string move_scheduled =
      "Scheduled move on reboot of file " + Q(kSource) + " to " + Q(kTarget);
  const std::string delete_failed = "FAILED to delete file " + Q(kTarget);
  const std::string delete_scheduled = "Scheduled file " + Q(kTarget) + " for deletion on reboot";
  const struct {
    const char* value;
    bool fallback;
  } values[] = {{"False", true}, {"True", false}, {"false", false}, {"", false}};
  for (const auto& v : values) {
    SCOPED_TRACE(std::string("NeverMoveOnReboot=\"") + v.value + "\"");
    Reset();
    log_.Set("NeverMoveOnReboot", v.value);
    // Built after the preference is set, because the constructor reads NeverMoveOnReboot once and
    // keeps the fallback for its lifetime.
    zud_SmartMoveC move(nullptr, nullptr);

    // The target cannot be replaced now: read-only.
    ASSERT_TRUE(SetReadOnly(kTarget, true));
    // With the fallback, the failed rename onto the read-only target is scheduled instead and
    // answers 1; without it, the failure stands at -1.
    EXPECT_EQ(move.Move(kSource, kTarget), v.fallback ? 1 : -1);
    EXPECT_EQ(move.Remove(kTarget), v.fallback ? 1 : -1);
    // Each operation logs its immediate failure before any scheduled line, so the order is move
    // failed, move scheduled, delete failed, delete scheduled.
    std::vector<std::string> expected = {move_failed};
    if (v.fallback) expected.push_back(move_scheduled);
    expected.push_back(delete_failed);
    if (v.fallback) expected.push_back(delete_scheduled);
    EXPECT_EQ(ReadLogTexts(), expected);
    ExpectErrorsKept();
    // Scheduling changes nothing now, so the target keeps its old bytes.
    EXPECT_EQ(ReadFile(kTarget), kOldBytes);

    // What works at once is never scheduled.
    Reset();
    // The same object, whose fallback was decided before the Reset, moves at once after it and
    // writes only the "Moved" line.
    EXPECT_EQ(move.Move(kSource, kTarget), 1);
    EXPECT_THAT(ReadLogTexts(), ElementsAre("Moved file " + Q(kSource) + " to " + Q(kTarget)));
    ExpectErrorsKept();
  }
}

// Failures are shown only with both a notifier and a context; an empty context still counts as
// given, because only null means none.
TEST_F(MoveStrategiesTest, AFailureIsShownOnlyWithNotifierAndContextAndShowsItselfAlone) {
  const struct {
    const char* name;
    std::function<int(ngi_InformInteractionI*, const char*)> fail;
    std::string shown;
  } operations[] = {
      {"simple move",
       [](ngi_InformInteractionI* n, const char* c) {
         // Read-only is set inside the lambda, after Reset has cleared earlier marks, so this
         // rename fails.
         SetReadOnly(kTarget, true);
         return zud_SimpleMoveC(n, c).Move(kSource, kTarget);
       },
       std::string("Cannot move \"") + kSource + "\" to \"" + kTarget + "\""},
      {"simple removal",
       [](ngi_InformInteractionI* n, const char* c) {
         SetReadOnly(kTarget, true);
         return zud_SimpleMoveC(n, c).Remove(kTarget);
       },
       std::string("Cannot delete \"") + kTarget + "\""},
      {"move on reboot",
       [](ngi_InformInteractionI* n, const char* c) {
         // A Z: destination makes the reboot scheduling fail at once.
         return zud_MoveOnRebootC(n, c).Move(kSource, "Z:\\tmp\\app.dll");
       },
       "Cannot replace \"Z:\\tmp\\app.dll\"\non reboot"},
      {"removal on reboot",
       [this](ngi_InformInteractionI* n, const char* c) {
         const std::string z = OnDriveZ(log_.RootPath() + "/drive_c/work/app.dll");
         return zud_MoveOnRebootC(n, c).Remove(z.c_str());
       },
       "Cannot remove \"" + OnDriveZ(log_.RootPath() + "/drive_c/work/app.dll") + "\"\non reboot"},
  };
  const struct {
    bool notifier;
    const char* context;
    bool shown;
  } givens[] = {{false, nullptr, false},
                {true, nullptr, false},
                {false, "install", false},
                {true, "install", true},
                {true, "", true}};
  for (const auto& op : operations) {
    for (const auto& given : givens) {
      SCOPED_TRACE(std::string(op.name) + (given.notifier ? " with notifier" : "") +
                   (given.context ? " with context" : ""));
      Reset();
      RecordingInformC inform;
      EXPECT_EQ(op.fail(given.notifier ? &inform : nullptr, given.context), -1);
      if (given.shown) {
        // Exactly one message: the notifier is given this failure's errors alone.
        ASSERT_EQ(inform.shown.size(), 1u);
        EXPECT_THAT(inform.shown[0], HasSubstr(op.shown));
        // The caller's earlier error is not part of this failure.
        EXPECT_THAT(inform.shown[0], Not(HasSubstr("the caller's own error")));
      } else {
        EXPECT_TRUE(inform.shown.empty());
      }
      ExpectErrorsKept();
      // Whether or not the failure is shown, each operation writes one log line.
      EXPECT_EQ(ReadLogTexts().size(), 1u);
    }
  }
}

// A target held open without sharing by another process cannot be replaced now: the smart move
// schedules the replacement, and the machine's boot step carries it out.
class MoveStrategiesRebootTest : public MoveStrategiesTest {};

// "False" lets the smart move schedule and the boot step carry it out; "True" leaves nothing
// scheduled, so the target keeps its old bytes.
TEST_F(MoveStrategiesRebootTest, ATargetHeldOpenIsReplacedAtTheRestart) {
  const struct {
    const char* never_move_on_reboot;
    int result;
    const char* boot_report;
    const char* target_after_boot;
  } cases[] = {
      {"False", 1, "vmachine boot: 1 of 1 scheduled moves carried out\n", kNewBytes},
      {"True", -1, "vmachine boot: 0 of 0 scheduled moves carried out\n", kOldBytes},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.never_move_on_reboot);
    Reset();
    log_.Set("NeverMoveOnReboot", c.never_move_on_reboot);
    // The child opens the target with share mode 0 and sends 'o', then waits up to 30000 ms for
    // 'q' before closing it; exit codes 1 to 3 tell which step failed.
    plat::testing::ChildProcess holder([](const plat::testing::ChildChannel& channel) {
      plat::HANDLE file = plat::CreateFileW(u"C:\\work\\app.dll", plat::GENERIC_READ, 0, nullptr,
                                            plat::OPEN_EXISTING, 0, nullptr);
      if (file == plat::INVALID_HANDLE_VALUE) return 1;
      if (!channel.Send('o')) return 2;
      const bool told = channel.Expect('q', 30000);
      plat::CloseHandle(file);
      return told ? 0 : 3;
    });
    ASSERT_TRUE(holder.started());
    // Waiting for 'o' ensures the move runs only while the file is held.
    ASSERT_TRUE(holder.channel().Expect('o'));

    zud_SmartMoveC move(nullptr, nullptr);
    // The held target makes the immediate rename fail, so the result depends on the fallback
    // alone.
    EXPECT_EQ(move.Move(kSource, kTarget), c.result);
    std::vector<std::string> expected = {"FAILED to move file " + Q(kSource) + " to " + Q(kTarget)};
    if (c.result == 1) {
      expected.push_back("Scheduled move on reboot of file " + Q(kSource) + " to " + Q(kTarget));
    }
    EXPECT_EQ(ReadLogTexts(), expected);
    ExpectErrorsKept();
    // Not even readable while held (share mode 0).
    EXPECT_EQ(ReadFile(kTarget), "<missing>");
    EXPECT_EQ(ReadFile(kSource), kNewBytes);

    // The restart: the holder is gone, then the boot step runs.
    ASSERT_TRUE(holder.channel().Send('q'));
    EXPECT_EQ(holder.Wait(), 0);
    // Once the holder has exited the target is readable again and still old: releasing it moves
    // nothing.
    EXPECT_EQ(ReadFile(kTarget), kOldBytes);
    // The boot step runs against this test's root through VELDRANE_ROOT and reports how many
    // scheduled moves it carried out.
    const auto boot = plat::testing::RunProgram(
        {"env", "VELDRANE_ROOT=" + log_.RootPath(), VMACHINE_PATH, "boot"});
    ASSERT_TRUE(boot);
    EXPECT_EQ(boot->exit_code, 0) << boot->err;
    EXPECT_EQ(boot->out, c.boot_report);
    EXPECT_EQ(ReadFile(kTarget), c.target_after_boot);
    // The source is gone only when the scheduled move replaced the target.
    EXPECT_EQ(FileExists(kSource), c.result != 1);
  }
}

}  // namespace
