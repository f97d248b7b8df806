#include "agent/driver/completion_prompts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "agent/driver/instance_lock.h"
#include "agent/driver/temporary_caches.h"
#include "agent/driver/user_interface.h"
#include "agent/driver_base/command_line_processor.h"
#include "agent/ui/testing/ui_test_util.h"
#include "common/foundation/encoding_names.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/testing/fake_client_proxy.h"
#include "common/runtime/named_sync.h"
#include "common/svc_api/client_proxy.h"
#include "common/svc_api/service_record.h"
#include "platform/pipe.h"
#include "platform/testing/child_process.h"
#include "platform/testing/pipe_client.h"
#include "platform/testing/spawned_program.h"

namespace {

using log_testing::kTimePattern;
using ::testing::ElementsAre;
using ::testing::MatchesRegex;

// A string manager that formats as the real one does and records the id of every message it is
// asked for (once, also where one way of asking goes through the other).
class RecordingStringsC : public ngi_StringManagerC {
 public:
  std::int32_t FormatByIdToSink(ngi_OutputStringI* receiver, std::uintptr_t flags, std::uint32_t id,
                                const char* default_text, va_list arguments) override {
    if (!nested_) ids.push_back(id);
    return ngi_StringManagerC::FormatByIdToSink(receiver, flags, id, default_text, arguments);
  }
  ngi_OutputStringC* FormatByFacility(ngi_OutputStringC* out, std::uintptr_t flags,
                                      std::uint32_t facility, std::uint32_t code,
                                      const char* default_text, va_list arguments) override {
    ids.push_back(0xE0000000 | facility << 16 | code);
    nested_ = true;
    ngi_OutputStringC* result =
        ngi_StringManagerC::FormatByFacility(out, flags, facility, code, default_text, arguments);
    nested_ = false;
    return result;
  }
  std::vector<std::uint32_t> ids;

 private:
  bool nested_ = false;
};

class PromptManagerC : public ui_testing::FakeWindowedManagerC {
 public:
  explicit PromptManagerC(int* deletions) : FakeWindowedManagerC(deletions) {}
  ngi_StringManagerI* GetStringManager() override { return &recording_strings; }
  RecordingStringsC recording_strings;
};

// The log of the test's own and a manager that records what the user is shown.
class CompletionPromptTest : public ui_testing::UiLogTest {
 protected:
  void SetUp() override {
    UiLogTest::SetUp();
    manager_ = std::make_unique<PromptManagerC>(&deletions_);
    GetCurrentContext()->SetInteractionManager(manager_.get());
  }
  void TearDown() override {
    GetCurrentContext()->SetInteractionManager(nullptr);
    GetCurrentContext()->SetRunFlags(KRContextC::kRunFlagsDefault);
    UiLogTest::TearDown();
  }

  int deletions_ = 0;
  std::unique_ptr<PromptManagerC> manager_;
};

const char* TF(bool value) { return value ? "True" : "False"; }

// What the user is told, with its title and the title's message id.
struct ToldT {
  const char* message;
  const char* caption;
  std::uint32_t caption_id;
};
constexpr ToldT kInstalled{"Application \"Pkg\" has been installed successfully.",
                           "Installation complete", 0xE06B0017};
constexpr ToldT kStaged{"Application \"Pkg\" has been staged successfully.", "Staging complete",
                        0xE06B0018};
constexpr ToldT kUpToDate{"The latest version of \"Pkg\" is already installed.",
                          "Verification complete", 0xE06B001E};
constexpr ToldT kRemoved{"Application \"Pkg\" has been removed successfully.", "Uninstall complete",
                         0xE07A0013};

TEST_F(CompletionPromptTest, ThePreferencesChooseWhetherHowAndWhatToTell) {
  struct Case {
    const char* name;
    bool install;
    const char* level;  // UserInteractionLevel
    bool prompt;        // PromptOn(Un)installCompletion
    bool auto_prompt;   // AutoPromptOn(Un)installCompletion
    bool changed;       // PkgChanged
    std::uint32_t run_flags;
    const char* type;     // PkgType
    const ToldT* told;    // null: nothing is shown
    std::uint32_t flags;  // of the message shown
    std::uint32_t text_id;
  };
  const Case cases[] = {
      {"installed", true, "Full", true, false, true, 0xE, "", &kInstalled, 0x800, 0xE07A0046},
      {"not asked", true, "Full", false, true, true, 0xE, "", nullptr, 0, 0},
      // "Auto" asks only the Auto variant.
      {"auto, plain one set", true, "Auto", true, false, true, 0xE, "", nullptr, 0, 0},
      {"auto", true, "Auto", false, true, true, 0xE, "", &kInstalled, 0x840, 0xE07A0046},
      // Any other level asks the plain one; the Auto variant still sets the flag.
      {"full with auto", true, "Full", true, true, true, 0xE, "", &kInstalled, 0x840, 0xE07A0046},
      {"level compared exactly", true, "auto", true, false, true, 0xE, "", &kInstalled, 0x800,
       0xE07A0046},
      // The default run flags have the install bit.
      {"default flags", true, "Full", true, false, true, KRContextC::kRunFlagsDefault, "Schedule",
       &kInstalled, 0x800, 0xE07A004A},
      {"staged", true, "Full", true, false, true, 0x9, "Policy", &kStaged, 0x800, 0xE07A0052},
      {"staged other type", true, "Full", true, false, true, 0x9, "Widget", &kStaged, 0x800,
       0xE07A0051},
      // An unchanged package is up to date, also in a staging-only run, whatever its type.
      {"unchanged", true, "Full", true, false, false, 0x9, "Profile", &kUpToDate, 0x800,
       0xE07A003E},
      {"removed", false, "Full", true, false, true, 0xE, "Profile", &kRemoved, 0x800, 0xE07A005D},
      // Removal ignores PkgChanged and the run flags.
      {"removed unchanged", false, "Auto", false, true, false, 0x1, "", &kRemoved, 0x840,
       0xE07A005A},
      {"removal not asked", false, "Auto", true, false, true, 0xE, "", nullptr, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const char* other = c.install ? "Uninstall" : "Install";
    const char* own = c.install ? "Install" : "Uninstall";
    log_.Set("UserInteractionLevel", c.level);
    log_.Set((std::string("PromptOn") + own + "Completion").c_str(), TF(c.prompt));
    log_.Set((std::string("AutoPromptOn") + own + "Completion").c_str(), TF(c.auto_prompt));
    // The other kind's preferences never count.
    log_.Set((std::string("PromptOn") + other + "Completion").c_str(), "True");
    log_.Set((std::string("AutoPromptOn") + other + "Completion").c_str(), "True");
    log_.Set("PkgChanged", TF(c.changed));
    log_.Set("PkgType", c.type);
    GetCurrentContext()->SetRunFlags(c.run_flags);
    manager_->inform.reports.clear();
    manager_->recording_strings.ids.clear();
    manager_->released = 0;

    PromptOnCompletion("Pkg", c.install);

    if (c.told == nullptr) {
      EXPECT_TRUE(manager_->recording_strings.ids.empty());
      EXPECT_TRUE(manager_->inform.reports.empty());
      continue;
    }
    EXPECT_THAT(manager_->recording_strings.ids, ElementsAre(c.text_id, c.told->caption_id));
    ASSERT_EQ(manager_->inform.reports.size(), 1u);
    const ui_testing::RecordingInformC::ReportT& report = manager_->inform.reports[0];
    EXPECT_EQ(report.kind, InformKindMessage);
    EXPECT_EQ(report.message, c.told->message);
    EXPECT_EQ(report.caption, c.told->caption);
    EXPECT_EQ(report.flags, c.flags);
    // The inform interaction is given back.
    EXPECT_EQ(manager_->released, 1);
  }
}

TEST_F(CompletionPromptTest, MissingPreferencesPromptForNothing) {
  PromptOnCompletion("Pkg", true);
  PromptOnCompletion("Pkg", false);
  EXPECT_TRUE(manager_->inform.reports.empty());
}

TEST(RequesterExitCodeTest, OnlyAWorkerRunSendsTheExitCodeRecord) {
  EXPECT_FALSE(NotifyRequesterOfExitCode(3));
  env_test::FakeClientProxyC proxy;
  env_test::WorkerRunScope run(&proxy);
  EXPECT_TRUE(NotifyRequesterOfExitCode(-5));
  ASSERT_EQ(proxy.Written().size(), 1u);
  const ServiceRecordC& record = proxy.Written()[0];
  EXPECT_TRUE(record.Is(ServiceRecordCode::ExitCodeNotice));
  EXPECT_EQ(record.Int32At(service_record::exit_code::kExitCode), -5);
  // Nothing else is in the record.
  for (std::size_t i = 8; i < record.Size(); ++i) ASSERT_EQ(record.ByteAt(i), 0) << i;
}

TEST(InstanceLockTest, ReleasingGivesTheLockBackAndForgetsIt) {
  plat::testing::TempMachineRoot root;
  const StringC name = StringC::FromText("agentgui-LockTest", kEncSystem8);
  EXPECT_EQ(GetCurrentInstanceLock(), nullptr);
  ReleaseCurrentInstanceLock();  // nothing to release
  std::unique_ptr<SimpleSemaphoreC> lock = CreateSimpleSemaphore(name, 0, 1);
  ASSERT_TRUE(lock->Acquire());
  SimpleSemaphoreC* held = lock.get();
  SetCurrentInstanceLock(std::move(lock));
  EXPECT_EQ(GetCurrentInstanceLock(), held);
  // Another process cannot take it while it is held.
  plat::testing::ChildProcess contender([&](const plat::testing::ChildChannel& channel) {
    std::unique_ptr<SimpleSemaphoreC> other = CreateSimpleSemaphore(name, 0, 1);
    const bool first = other->TryAcquire();
    channel.Send('1');
    if (!channel.Expect('2')) return 10;
    const bool second = other->TryAcquire();
    return (first ? 1 : 0) + (second ? 2 : 0);
  });
  ASSERT_TRUE(contender.channel().Expect('1'));
  ReleaseCurrentInstanceLock();
  EXPECT_EQ(GetCurrentInstanceLock(), nullptr);
  contender.channel().Send('2');
  // Not taken before the release, taken at once after it.
  EXPECT_EQ(contender.Wait(), 2);
}

// The worker's end of the pipe to its requester: a server instance of the named pipe (with the
// default security: the requester of the test runs as the same user), one whole record per
// write. The service host's own pipe object lives above the driver.
class WorkerPipeProxyC : public svc_ClientProxyI {
 public:
  explicit WorkerPipeProxyC(const char* name)
      : handle_(plat::CreateNamedPipeA(name, plat::PIPE_ACCESS_DUPLEX, plat::PIPE_TYPE_BYTE, 1, 0,
                                       0, 0, nullptr)) {}
  ~WorkerPipeProxyC() override {
    if (IsOpen()) plat::CloseHandle(handle_);
  }
  bool IsOpen() const { return handle_ != plat::INVALID_HANDLE_VALUE; }
  void WaitForClient() { plat::ConnectNamedPipe(handle_, nullptr); }

  bool Write(const ServiceRecordC& record) override {
    plat::DWORD written = 0;
    return plat::WriteFile(handle_, record.Data(), static_cast<plat::DWORD>(record.Size()),
                           &written, nullptr) != 0 &&
           written == record.Size();
  }
  bool Read(ServiceRecordC*) override { return false; }
  bool ImpersonateClient() override { return false; }
  bool Revert() override { return true; }

 private:
  plat::HANDLE handle_;
};

constexpr char kWorkerPipe[] = "\\\\.\\pipe\\QvtNotAuthorised";
constexpr char kLockName[] = "agentgui-NotAuthorised";
// Set in the environment of the worker's process.
constexpr char kWorkerVariable[] = "DRIVER_TEST_NOT_AUTHORISED_WORKER";

// Run as the worker's process ends, after the run has given everything back: the test looks at
// the lock while the process still lives, and closes the worker's input when it is done.
void WaitWhileTheTestLooks() {
  std::printf("ending\n");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
}

// The worker run of NotAuthorisedExitTest, in a process of its own (this program started again
// with kWorkerVariable and the test's machine root in VELDRANE_ROOT). It does not return.
TEST(NotAuthorisedWorker, DISABLED_Run) {
  if (std::getenv(kWorkerVariable) == nullptr) GTEST_SKIP() << "started by NotAuthorisedExitTest";
  for (const auto& [name, value] : {std::pair{"LogFile", log_testing::kLogFile},
                                    {"LogLevel", "A-z"},
                                    {"LogModules", "default"},
                                    {"LogFlags", "0"},
                                    {"UserInteractionLevel", "Quiet"},
                                    {"TempDirectory", "C:\\tmp"}}) {
    EnvPreferencesC(GetCurrentContext()->GetEnvironment())
        .SetValueByName(StringC::FromText(name, kEncSystem8), StringC::FromText(value, kEncSystem8),
                        true);
  }
  // The run works without a package cache: its private one is in use when the exit comes.
  ASSERT_TRUE(log_testing::WriteFile("C:\\tmp\\placeholder", ""));
  const char* const arguments[] = {"agent", "-o", "nocache"};
  zud_CommandLineProcessorC processor(3, arguments);
  const std::string caches = SetUpTemporaryCaches(processor);
  ASSERT_FALSE(caches.empty());
  ASSERT_TRUE(log_testing::WriteFile((caches + "\\PkgCache\\index").c_str(), "x"));
  std::printf("caches %s\n", caches.c_str());
  WorkerPipeProxyC requester(kWorkerPipe);
  ASSERT_TRUE(requester.IsOpen());
  std::printf("pipe open\n");
  std::fflush(stdout);
  requester.WaitForClient();
  GetCurrentContext()->SetClientProxy(&requester);
  std::unique_ptr<SimpleSemaphoreC> lock =
      CreateSimpleSemaphore(StringC::FromText(kLockName, kEncSystem8), 0, 1);
  ASSERT_TRUE(lock->Acquire());
  SetCurrentInstanceLock(std::move(lock));
  SetUpUserInterface();
  std::atexit(&WaitWhileTheTestLooks);
  ExitNotAuthorised();
}

// How long a wait for the worker's or the requester's line or end lasts before it counts as hung.
// Only a guard: a program that ends closes its output and ends the wait at once, and on a loaded
// machine a sanitized worker may take many seconds to start.
constexpr int kWorkerHungMs = 120000;

// Skips the worker's output up to the line; false when it does not come.
bool WaitForLine(plat::testing::SpawnedProgram* program, const std::string& wanted) {
  std::string line;
  while (program->ReadLine(&line, kWorkerHungMs)) {
    if (line == wanted) return true;
  }
  return false;
}

// Starts the worker run in a process of its own, with a requester of its own.
class NotAuthorisedExitTest : public ui_testing::UiLogTest {};

TEST_F(NotAuthorisedExitTest, EndsTheWorkerRunWithCodeOneForTheRequester) {
  if (!plat::testing::CanRunPipeClients()) FAIL() << "needs root, nobody and python3";
  plat::testing::SpawnedProgram worker(
      {"env", std::string(kWorkerVariable) + "=1", "VELDRANE_ROOT=" + log_.RootPath(),
       std::filesystem::read_symlink("/proc/self/exe").string(),
       "--gtest_filter=NotAuthorisedWorker.DISABLED_Run", "--gtest_also_run_disabled_tests"});
  std::string caches;
  while (worker.ReadLine(&caches, kWorkerHungMs) && caches.rfind("caches ", 0) != 0) {
  }
  ASSERT_EQ(caches.rfind("caches C:\\tmp\\", 0), 0u) << caches;
  caches.erase(0, std::string("caches C:\\tmp\\").size());
  const std::string caches_folder = log_.RootPath() + "/drive_c/tmp/" + caches;
  ASSERT_TRUE(std::filesystem::exists(caches_folder + "/PkgCache/index"));
  ASSERT_TRUE(WaitForLine(&worker, "pipe open"));
  // The requester keeps the records it receives in a folder of the machine root.
  const std::string out_dir = log_.RootPath() + "/requester";
  ASSERT_TRUE(std::filesystem::create_directory(out_dir));
  plat::testing::SpawnedProgram python(
      {plat::testing::Python(),
       std::string(VELDRANE_SOURCE_DIR) + "/programs/agentsvc/testdata/requester.py",
       log_.RootPath() + "/run/pipe/qvtnotauthorised", out_dir, "full"});
  std::string line;
  ASSERT_TRUE(python.ReadLine(&line, kWorkerHungMs));
  ASSERT_EQ(line, "connected");

  // The process is ending and no longer holds the lock: another takes it at once.
  ASSERT_TRUE(WaitForLine(&worker, "ending"));
  {
    std::unique_ptr<SimpleSemaphoreC> lock =
        CreateSimpleSemaphore(StringC::FromText(kLockName, kEncSystem8), 0, 1);
    EXPECT_TRUE(lock->TryAcquire());
    lock->Release();
  }
  worker.CloseInput();
  EXPECT_EQ(worker.Wait(kWorkerHungMs), 1);

  // The requester received the exit-code record with 1, and nothing before it.
  ASSERT_TRUE(python.ReadLine(&line, kWorkerHungMs));
  EXPECT_EQ(line, "got 2");
  ASSERT_TRUE(python.ReadLine(&line, kWorkerHungMs));
  EXPECT_EQ(line, "exit 1");
  EXPECT_EQ(python.Wait(kWorkerHungMs), 0);

  // The run's private cache went with it.
  EXPECT_FALSE(std::filesystem::exists(caches_folder));
  EXPECT_TRUE(std::filesystem::exists(log_.RootPath() + "/drive_c/tmp/placeholder"));

  // The user was told, and the log ends with the exit line.
  const std::vector<std::string> lines = log_testing::ReadLines(log_testing::kLogFile);
  ASSERT_FALSE(lines.empty());
  EXPECT_THAT(lines.back(), MatchesRegex(std::string(R"(\[)") + kTimePattern +
                                         R"( \(G, 0\)\] Program exited with code 1)"));
  bool told = false;
  for (const std::string& text : lines) {
    told =
        told || text.find("You are not authorized to install this software.") != std::string::npos;
  }
  EXPECT_TRUE(told);
}

}  // namespace
