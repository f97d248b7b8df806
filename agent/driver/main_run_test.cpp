#include "agent/driver/main_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "agent/download/client/base_url.h"
#include "agent/driver/instance_lock.h"
#include "agent/driver/temporary_caches.h"
#include "agent/driver/testing/driver_test_util.h"
#include "agent/driver_base/agent_build.h"
#include "agent/driver_base/command_line_processor.h"
#include "agent/install/installer/testing/install_test_util.h"
#include "agent/install/pkgcache/app_store.h"
#include "agent/install/pkgcache/cache_directories.h"
#include "agent/objectmodel/callouts/agent_classes.h"
#include "agent/objectmodel/objects/class_server.h"
#include "agent/objectmodel/objects/com_registry.h"
#include "agent/objectmodel/objects/context.h"
#include "common/foundation/encoding_names.h"
#include "common/foundation/testing/thread_errors.h"
#include "common/kit/pkg_summary.h"
#include "common/log/log_manager.h"
#include "common/log/testing/log_test_util.h"
#include "common/netlib/testing/clock.h"
#include "common/prefs/env_preferences.h"
#include "common/prefs/kit_context.h"
#include "common/prefs/testing/fake_client_proxy.h"
#include "common/prefs/trusted_location.h"
#include "common/runtime/file_queries.h"
#include "common/runtime/named_sync.h"
#include "platform/testing/child_process.h"
#include "platform/testing/pipe_client.h"
#include "platform/testing/spawned_program.h"

namespace {

using ::testing::HasSubstr;

constexpr char kProgram[] = "C:\\agent\\agentsvc.exe";

// The object model as a program's entry leaves it for the main run: COM up, the agent's class
// server current, its class objects not yet registered (what an earlier scope registered is
// taken back first: the class list is the process's).
class ObjectModelScope {
 public:
  ObjectModelScope() : server_(GetAgentClassList()) {
    (void)InitializeComRegistry(nullptr, -1);
    for (ComClassEntryT* const* entry = GetAgentClassList(); *entry != nullptr; ++entry) {
      if ((*entry)->cookie != 0) (void)GetComRegistry()->RevokeClassObject((*entry)->cookie);
      if ((*entry)->class_object != nullptr) (*entry)->class_object->Release();
      (*entry)->cookie = 0;
      (*entry)->class_object = nullptr;
    }
    SetCurrentClassServer(&server_);
  }
  ~ObjectModelScope() {
    SetCurrentClassServer(nullptr);
    (void)UninitializeComRegistry();
  }
  ObjectModelScope(const ObjectModelScope&) = delete;
  ObjectModelScope& operator=(const ObjectModelScope&) = delete;

 private:
  ComServerC server_;
};

std::string Joined(const std::vector<std::string>& arguments) {
  std::string text;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    if (i > 1) text += ' ';
    text += arguments[i];
  }
  return text;
}

// The entry's share of a run: the processor over the vector, then the main run.
int RunAgent(std::vector<std::string> arguments) {
  // Each run stops the network library at its end; the next start comes a while later.
  netlib_testing::ShiftedNetClockC later(10);
  arguments.insert(arguments.begin(), kProgram);
  std::vector<const char*> pointers;
  for (const std::string& argument : arguments) pointers.push_back(argument.c_str());
  zud_CommandLineProcessorC processor(static_cast<std::int32_t>(pointers.size()), pointers.data());
  return RunInstallationAgent(Joined(arguments), &processor, arguments);
}

std::string CurrentDirectoryText() {
  char directory[300] = {};
  return GetCurrentDirectoryText(directory, sizeof directory - 1) > 0 ? directory : "";
}

std::set<std::string> Entries(const std::string& folder) {
  std::set<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

class MainRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(driver_testing::PrepareRun(&env_));
    env_.Set("CacheDirectory", "C:\\apps");
    GetCurrentContext()->SetInteractionManager(&manager_);
    started_in_ = CurrentDirectoryText();
    ASSERT_EQ(ChangeDirectory("C:\\"), 0);
  }
  void TearDown() override {
    // Out of the machine root before it goes.
    EXPECT_EQ(ChangeDirectory(started_in_.c_str()), 0);
    zud_BaseUrlC().ClearFailover();
    DestroyAppStoreSet();
    GetCurrentContext()->SetInteractionManager(nullptr);
    GetCurrentContext()->SetRunFlags(KRContextC::kRunFlagsDefault);
    GetProcessPackageSummary().Clear();
    SetAgentBuild(ServiceBuildSettings());
    ReleaseLogManager(true);
  }

  static std::string Get(const char* name) {
    return Sys8StringBufC(EnvPreferencesC(GetCurrentContext()->GetEnvironment())
                              .GetValueByName(StringC::FromText(name, kEncSystem8)))
        .Text();
  }
  std::string TempFolder() const { return env_.RootPath() + "/drive_c/tmp"; }
  bool Reported(const std::string& part) const {
    for (const auto& report : manager_.inform.reports) {
      if (report.text.find(part) != std::string::npos) return true;
    }
    return false;
  }
  // The start-up block's line of the arguments.
  static std::string BannerArguments() {
    std::string found = "<no banner>";
    for (const std::string& line : log_testing::ReadLogTexts()) {
      if (line.rfind("Program arguments are ", 0) == 0) found = line;  // the last run's
    }
    return found;
  }

  log_testing::LogTestEnvironment env_;
  install_testing::RecordingManagerC manager_;
  ObjectModelScope object_model_;
  std::string started_in_;
};

TEST_F(MainRunTest, WithBothCachesNothingIsNamedOrRemoved) {
  const std::set<std::string> before = Entries(TempFolder());
  EXPECT_EQ(RunAgent({"-h"}), 0);
  EXPECT_EQ(Get("CacheDirectory"), "C:\\apps");
  EXPECT_EQ(Get("PkgCacheDirectory"), "C:\\pkgs");
  EXPECT_EQ(Entries(TempFolder()), before);
  EXPECT_TRUE(std::filesystem::is_directory(env_.RootPath() + "/drive_c/pkgs"));
  const std::vector<std::string> lines = log_testing::ReadLogTexts();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Program exited successfully");
  // The separator between the start-up block and the run.
  EXPECT_THAT(lines, ::testing::Contains(std::string(60, '-')));
  EXPECT_EQ(GetCurrentInstanceLock(), nullptr);
  EXPECT_EQ(GetRunContext(), nullptr);
}

TEST_F(MainRunTest, ASwitchedOffCacheLivesInATemporaryFolderForTheRun) {
  const struct {
    const char* temp;
    std::vector<std::string> options;
    const char* cache_leaf;      // expected suffix of CacheDirectory, or null: unchanged
    const char* pkg_cache_leaf;  // of PkgCacheDirectory
  } cases[] = {
      {"C:\\tmp", {"-o", "nocache"}, nullptr, "\\PkgCache"},
      {"C:\\tmp\\", {"-o", "noappcache"}, "\\Cache", nullptr},
      {"C:\\tmp", {"-o", "nocache", "-o", "noappcache"}, "\\Cache", "\\PkgCache"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options.back() + " in " + c.temp);
    env_.Set("TempDirectory", c.temp);
    env_.Set("CacheDirectory", "C:\\apps");
    env_.Set("PkgCacheDirectory", "C:\\pkgs");
    const std::set<std::string> before = Entries(TempFolder());
    std::vector<std::string> arguments = c.options;
    arguments.push_back("-h");
    EXPECT_EQ(RunAgent(arguments), 0);

    // The switched-off cache was pointed at <TempDirectory>\<new name>\<leaf>, one separator
    // between the parts.
    std::string folder;
    for (const auto& [name, leaf, old] : {std::tuple{"CacheDirectory", c.cache_leaf, "C:\\apps"},
                                          {"PkgCacheDirectory", c.pkg_cache_leaf, "C:\\pkgs"}}) {
      const std::string value = Get(name);
      if (leaf == nullptr) {
        EXPECT_EQ(value, old) << name;
        continue;
      }
      ASSERT_TRUE(value.starts_with("C:\\tmp\\")) << value;
      ASSERT_GT(value.size(), std::string(leaf).size() + 7);
      EXPECT_EQ(value.substr(value.size() - std::string(leaf).size()), leaf);
      const std::string name_part = value.substr(7, value.size() - 7 - std::string(leaf).size());
      EXPECT_EQ(name_part.find('\\'), std::string::npos) << value;
      if (!folder.empty()) {
        EXPECT_EQ(name_part, folder);
      }
      folder = name_part;
    }
    // Gone after the run, with everything in it; nothing else of the folder touched.
    EXPECT_FALSE(std::filesystem::exists(TempFolder() + "/" + folder));
    EXPECT_EQ(Entries(TempFolder()), before);
    EXPECT_EQ(CurrentDirectoryText(), "C:\\");
  }
}

TEST_F(MainRunTest, TheTemporaryCachesAreMadeByTheCheckAndRemovedWhole) {
  const char* const arguments[] = {kProgram, "-o", "nocache"};
  zud_CommandLineProcessorC processor(3, arguments);
  const std::string folder = SetUpTemporaryCaches(processor);
  ASSERT_FALSE(folder.empty());
  ASSERT_TRUE(PreparePackageCacheDirectories(true));
  const std::string linux_folder = TempFolder() + "/" + folder.substr(7);
  EXPECT_TRUE(std::filesystem::is_directory(linux_folder + "/PkgCache"));
  ASSERT_TRUE(log_testing::WriteFile((folder + "\\PkgCache\\staged.bin").c_str(), "bytes"));

  ASSERT_EQ(ChangeDirectory((folder + "\\PkgCache").c_str()), 0);
  RemoveTemporaryCaches(processor, folder);
  EXPECT_FALSE(std::filesystem::exists(linux_folder));
  // The removal leaves the folder first.
  EXPECT_EQ(CurrentDirectoryText(), "C:\\tmp");

  // A second removal, or one of an empty name, removes nothing (never the current directory).
  RemoveTemporaryCaches(processor, folder);
  RemoveTemporaryCaches(processor, "");
  RemoveRunTemporaryCaches();
  EXPECT_TRUE(std::filesystem::exists(TempFolder() + "/placeholder"));
}

TEST_F(MainRunTest, TheRunEndsInTheDirectoryItStartedIn) {
  ASSERT_TRUE(log_testing::WriteFile("C:\\work\\here\\file", ""));
  ASSERT_EQ(ChangeDirectory("C:\\work\\here"), 0);
  EXPECT_EQ(RunAgent({"-o", "nocache", "-h"}), 0);
  EXPECT_EQ(CurrentDirectoryText(), "C:\\work\\here");
  EXPECT_EQ(RunAgent({"-p", "missing"}), RunAgent({"-p", "missing"}));
  EXPECT_EQ(CurrentDirectoryText(), "C:\\work\\here");
}

TEST_F(MainRunTest, BadInputEndsWithAMessageNeverWithACutText) {
  const std::string long_argument(3000, 'a');
  // A trailing file name that exists nowhere.
  EXPECT_NE(RunAgent({"C:\\nowhere\\pkg.osd"}), 0);
  EXPECT_FALSE(manager_.inform.reports.empty());
  manager_.inform.reports.clear();
  // An argument of 3,000 characters is kept whole in the banner and the run's command line.
  (void)RunAgent({"-o", "Long=" + long_argument, "-h"});
  EXPECT_THAT(BannerArguments(), HasSubstr("Long=" + long_argument));
  EXPECT_THAT(Get("ExeName"), HasSubstr("Long=" + long_argument));
  // A package name with a backslash.
  manager_.inform.reports.clear();
  EXPECT_NE(RunAgent({"-p", "dir\\name"}), 0);
  EXPECT_FALSE(manager_.inform.reports.empty());
  EXPECT_EQ(GetCurrentInstanceLock(), nullptr);
}

// Without the object-model context the run cannot work: it says so and ends with 1 before it
// changes anything.
TEST_F(MainRunTest, AMissingObjectModelEndsTheRunWithOne) {
  SetCurrentClassServer(nullptr);
  ASSERT_EQ(UninitializeComRegistry(), plat::S_OK);
  // The context's class is no longer served: the names bind it to a class nobody registered.
  ComRegistryC* registry = GetComRegistry();
  registry->RegisterName(StringC::FromText("QVT.kR.Launcher.Context", kEncSystem8),
                         plat::CLSID{0x1, 0x2, 0x3, {4, 5, 6, 7, 8, 9, 10, 11}});
  env_.Set("TempDirectory", "C:\\tmp");
  const std::set<std::string> before = Entries(TempFolder());
  EXPECT_EQ(RunAgent({"-o", "nocache", "-h"}), 1);
  EXPECT_TRUE(Reported("QVT.kR.Launcher.Context"));
  EXPECT_EQ(GetRunContext(), nullptr);
  EXPECT_EQ(Entries(TempFolder()), before);
  const std::vector<std::string> lines = log_testing::ReadLogTexts();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "Program exited with code 1");
  // The lock was never taken.
  std::unique_ptr<SimpleSemaphoreC> lock =
      CreateSimpleSemaphore(StringC::FromText("agentgui-", kEncSystem8), 0, 1);
  ASSERT_NE(lock, nullptr);
  EXPECT_TRUE(lock->TryAcquire());
  lock->Release();
  (void)InitializeComRegistry(nullptr, -1);  // the scope's, given back when it ends
}

// A worker run whose requester (nobody) names a file on a drive that only it has: the run goes
// on with the rewritten arguments; the desktop build has no such step.
TEST_F(MainRunTest, AWorkerRunTakesTheRequestersFileAsAUrl) {
  if (!plat::testing::CanRunPipeClients()) FAIL() << "needs root and nobody";
  const std::string folder = plat::testing::MakeTempDirectory("requester-drive");
  ASSERT_EQ(::chmod(folder.c_str(), 0777), 0);
  env_.WriteMachineConf("drive_x = " + folder + "\ndrive_x_user = nobody\n");
  {
    std::FILE* file = std::fopen((folder + "/pkg.osd").c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("<SOFTPKG NAME=\"p\"/>", file);
    std::fclose(file);
  }
  ASSERT_EQ(::chown((folder + "/pkg.osd").c_str(), plat::testing::kNobody, plat::testing::kNobody),
            0);
  ASSERT_EQ(::chmod((folder + "/pkg.osd").c_str(), 0600), 0);

  // The requester is no administrator: the machine trusts the drive it names.
  TrustListsC lists;
  lists.AddTrusted(TrustedLocationC::FromText(QVTStringC::FromText("x,file,*,*,X:/*")));
  lists.StoreInPreferences(GetCurrentContext()->GetEnvironment());
  env_test::FakeClientProxyC requester;
  requester.SetRequesterUser(plat::testing::kNobody);
  {
    env_test::WorkerRunScope worker(&requester);
    (void)RunAgent({"X:\\pkg.osd"});
    // The run's command line is the rewritten one.
    EXPECT_EQ(Get("ExeName"), "-r \"file:///X:/pkg.osd\"");
  }
  EXPECT_THAT(BannerArguments(), HasSubstr("\x93\"-r\" file:///X:/pkg.osd\x94"));

  SetAgentBuild(DesktopBuildSettings("someone"));
  (void)RunAgent({"X:\\pkg.osd"});
  EXPECT_THAT(BannerArguments(), ::testing::Not(HasSubstr("-r")));
  EXPECT_EQ(Get("ExeName"), "\"X:\\pkg.osd\"");
  plat::testing::RemoveTree(folder);
}

// ---- Two runs in processes of their own ---------------------------------------------------------

// Set in the environment of a run's process.
constexpr char kChildVariable[] = "DRIVER_TEST_MAIN_RUN_CHILD";

// Shows nothing: logs that it was asked, tells the test "holding", waits until the test closes
// the process's input and logs that it is done. Both log lines are written while the run holds
// its lock (the usage text is shown under it), so their order across two runs is the lock's.
class HoldingInformC : public ngi_InformInteractionC {
 public:
  explicit HoldingInformC(std::string tag) : ngi_InformInteractionC(nullptr, nullptr), tag_(tag) {}
  void Report(std::int32_t, std::uint32_t, const ngi_OutputStringI*, const ngi_OutputStringI*,
              std::uint32_t, const char*, const HelpTopicC*, const ngi_OutputStringI*) override {
    GetLogManager()->LogMessage(kLogCategoryGeneral, 0, 0, "\1\1i\1shown by %1$s", tag_.c_str());
    std::printf("holding\n");
    std::fflush(stdout);
    while (std::getchar() != EOF) {
    }
    GetLogManager()->LogMessage(kLogCategoryGeneral, 0, 0, "\1\1i\1done by %1$s", tag_.c_str());
  }

 private:
  std::string tag_;
};

class HoldingManagerC : public install_testing::RecordingManagerC {
 public:
  explicit HoldingManagerC(std::string tag) : holding_(std::move(tag)) {}
  ngi_InteractionI* GetInteraction(std::int32_t id) override {
    if (id == InteractionIdInform) return &holding_;
    return RecordingManagerC::GetInteraction(id);
  }

 private:
  HoldingInformC holding_;
};

std::vector<std::string> Lines(const char* variable) {
  std::vector<std::string> lines;
  const char* text = std::getenv(variable);
  std::istringstream in(text != nullptr ? text : "");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A run in a process of its own (this program started again with kChildVariable, the machine
// root in VELDRANE_ROOT, the arguments and preferences a line each, and a tag for its log line).
TEST(MainRunChild, DISABLED_Run) {
  if (std::getenv(kChildVariable) == nullptr) GTEST_SKIP() << "started by MainRunLockTest";
  std::vector<std::pair<std::string, std::string>> preferences = {
      {"LogFile", log_testing::kLogFile},
      {"LogLevel", "A-z"},
      {"LogModules", "default"},
      {"LogFlags", "0"},
      {"TempDirectory", "C:\\tmp"},
      {"PkgCacheDirectory", "C:\\pkgs"},
      {"CacheDirectory", "C:\\apps"},
      {"UseTrustDatabase", "False"},
      {"PkgType", "Policy"}};
  for (const std::string& line : Lines("MAIN_RUN_PREFS")) {
    const std::size_t equals = line.find('=');
    preferences.emplace_back(line.substr(0, equals), line.substr(equals + 1));
  }
  for (const auto& [name, value] : preferences) {
    EnvPreferencesC(GetCurrentContext()->GetEnvironment())
        .SetValueByName(StringC::FromText(name.c_str(), kEncSystem8),
                        StringC::FromText(value.c_str(), kEncSystem8), true);
  }
  ASSERT_TRUE(log_testing::WriteFile("C:\\tmp\\placeholder", ""));
  SetAgentBuild(ServiceBuildSettings());
  const char* tag = std::getenv("MAIN_RUN_TAG");
  HoldingManagerC manager(tag != nullptr ? tag : "?");
  GetCurrentContext()->SetInteractionManager(&manager);
  ObjectModelScope object_model;
  std::printf("started\n");
  std::fflush(stdout);
  const int exit_code = RunAgent(Lines("MAIN_RUN_ARGS"));
  std::printf("exit %d\n", exit_code);
  std::fflush(stdout);
  GetCurrentContext()->SetInteractionManager(nullptr);
}

class MainRunLockTest : public ::testing::Test {
 protected:
  // How long a wait for a run's line or end lasts before the run counts as hung. Only a guard: a
  // run that ends or fails closes its output and ends the wait at once, and on a loaded machine a
  // sanitized run may take many seconds to start its object model or to end.
  static constexpr int kHungMs = 120000;

  std::unique_ptr<plat::testing::SpawnedProgram> Start(const std::string& tag,
                                                       const std::string& arguments,
                                                       const std::string& preferences = "") {
    auto child = std::make_unique<plat::testing::SpawnedProgram>(std::vector<std::string>{
        "env", std::string(kChildVariable) + "=1", "VELDRANE_ROOT=" + env_.RootPath(),
        "MAIN_RUN_TAG=" + tag, "MAIN_RUN_ARGS=" + arguments, "MAIN_RUN_PREFS=" + preferences,
        std::filesystem::read_symlink("/proc/self/exe").string(),
        "--gtest_filter=MainRunChild.DISABLED_Run", "--gtest_also_run_disabled_tests"});
    EXPECT_TRUE(Says(child.get(), "started"));
    return child;
  }
  // Whether the child says the line (after the test framework's own lines) before it goes quiet
  // for the time.
  static bool Says(plat::testing::SpawnedProgram* child, const std::string& expected,
                   int timeout_ms = kHungMs) {
    std::string line;
    while (child->ReadLine(&line, timeout_ms)) {
      if (line == expected) return true;
    }
    return false;
  }
  // The position of the first log line that is exactly the text, after the position; -1 if none.
  static int Find(const std::vector<std::string>& lines, const std::string& text, int after = -1) {
    for (int i = after + 1; i < static_cast<int>(lines.size()); ++i) {
      if (lines[i] == text) return i;
    }
    return -1;
  }

  log_testing::LogTestEnvironment env_;
};

TEST_F(MainRunLockTest, TwoRunsOfOneLockNameRunOneAfterTheOther) {
  auto first = Start("first", "-h");
  ASSERT_TRUE(Says(first.get(), "holding"));
  auto second = Start("second", "-h");
  // The second waits for the lock while the first holds it.
  EXPECT_FALSE(Says(second.get(), "holding", 700));
  first->CloseInput();
  EXPECT_TRUE(Says(first.get(), "exit 0"));
  EXPECT_EQ(first->Wait(kHungMs), 0);
  ASSERT_TRUE(Says(second.get(), "holding"));
  second->CloseInput();
  EXPECT_TRUE(Says(second.get(), "exit 0"));
  EXPECT_EQ(second->Wait(kHungMs), 0);

  // In the log the second run's work under the lock follows the first run's last line under it.
  // The runs' exit lines tell nothing of the lock: a run gives the lock back before it logs its
  // exit, so the first's exit line may come after the second's lines.
  const std::vector<std::string> lines = log_testing::ReadLines(log_testing::kLogFile);
  std::vector<std::string> texts;
  for (const std::string& line : lines) {
    const std::size_t end = line.find("] ");
    texts.push_back(end == std::string::npos ? line : line.substr(end + 2));
  }
  const int first_shown = Find(texts, "shown by first");
  ASSERT_GE(first_shown, 0);
  const int first_done = Find(texts, "done by first", first_shown);
  ASSERT_GT(first_done, first_shown);
  const int second_shown = Find(texts, "shown by second");
  EXPECT_GT(second_shown, first_done);
  EXPECT_GT(Find(texts, "done by second", second_shown), second_shown);
}

TEST_F(MainRunLockTest, RunsOfTwoPackagesOverlapWhenSeveralInstancesAreAllowed) {
  auto first = Start("first", "-p\nalpha", "AllowMultipleInstances=True");
  ASSERT_TRUE(Says(first.get(), "holding"));
  auto second = Start("second", "-p\nbeta", "AllowMultipleInstances=True");
  // Both hold their locks at once.
  EXPECT_TRUE(Says(second.get(), "holding"));
  first->CloseInput();
  second->CloseInput();
  EXPECT_EQ(first->Wait(kHungMs), 0);
  EXPECT_EQ(second->Wait(kHungMs), 0);

  // Without the permission the same two runs take turns.
  auto third = Start("third", "-p\nalpha");
  ASSERT_TRUE(Says(third.get(), "holding"));
  auto fourth = Start("fourth", "-p\nbeta");
  EXPECT_FALSE(Says(fourth.get(), "holding", 700));
  third->CloseInput();
  EXPECT_TRUE(Says(fourth.get(), "holding"));
  fourth->CloseInput();
  EXPECT_EQ(third->Wait(kHungMs), 0);
  EXPECT_EQ(fourth->Wait(kHungMs), 0);
}

TEST_F(MainRunLockTest, TheLockOfAKilledRunIsTakenOver) {
  auto first = Start("first", "-h");
  ASSERT_TRUE(Says(first.get(), "holding"));
  auto second = Start("second", "-h");
  EXPECT_FALSE(Says(second.get(), "holding", 500));
  first->Kill();
  EXPECT_EQ(first->Wait(kHungMs), -1);
  // The abandoned lock counts as taken.
  ASSERT_TRUE(Says(second.get(), "holding"));
  second->CloseInput();
  EXPECT_TRUE(Says(second.get(), "exit 0"));
  EXPECT_EQ(second->Wait(kHungMs), 0);
}

}  // namespace
