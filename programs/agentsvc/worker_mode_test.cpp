// The worker mode: the agentsvc program run as a worker (as root) for a requester (a Python
// program written from the record layouts, run as nobody), the requester checks, the context
// reply's checks, and the worker's COM security.
#include "programs/agentsvc/worker_mode.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "agent/objectmodel/objects/com_security.h"
#include "agent/objectmodel/objects/testing/access_control.h"
#include "common/foundation/testing/text.h"
#include "common/kitcore_api/conf_registry.h"
#include "common/kitcore_api/configuration.h"
#include "common/kitcore_api/kitcore.h"
#include "common/svc_api/service_record.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/security.h"
#include "platform/sysinfo.h"
#include "platform/testing/child_process.h"
#include "platform/testing/pipe_client.h"
#include "platform/testing/planted_files.h"
#include "platform/testing/run_program.h"
#include "platform/testing/spawned_program.h"
#include "platform/testing/temp_root.h"
#include "platform/ui.h"

namespace {

using foundation_testing::S;
using objects_testing::AccessControlClassScope;
using objects_testing::RecordingAccessControlC;

constexpr char kProgramPath[] = "C:\\agent\\agentsvc.exe";
constexpr char kAgentKey[] = "Software\\Veldrane Corp\\Veldrane\\Launcher\\CurrentVersion";
constexpr char kRootKey[] = "Software\\Veldrane Corp\\Veldrane";
constexpr char kInvalidBox[] = "Parcel Steward error: Installation agent sent invalid information";
constexpr char kSamplePackage[] =
    "<?xml version=\"1.0\"?>\n"
    "<SOFTPKG NAME=\"HelloSample\" VERSION=\"1,0,0,0\">\n"
    "  <TITLE>Hello sample</TITLE>\n"
    "  <IMPLEMENTATION>\n"
    "    <CODEBASE HREF=\"hello.krc\"/>\n"
    "  </IMPLEMENTATION>\n"
    "</SOFTPKG>\n";

std::string PipeName(const std::string& suffix) { return "\\\\.\\pipe\\QvtWorker" + suffix; }

// A process of the test's that tells its id and lives until it is killed (or ends at once).
std::unique_ptr<plat::testing::SpawnedProgram> StartProcess(bool stay, std::uint32_t* id) {
  auto program = std::make_unique<plat::testing::SpawnedProgram>(
      std::vector<std::string>{plat::testing::Python(), "-c",
                               std::string("import os,sys,time;print(os.getpid(),flush=True)") +
                                   (stay ? ";time.sleep(30)" : "")});
  std::string line;
  if (!program->ReadLine(&line)) return nullptr;
  *id = static_cast<std::uint32_t>(std::stoul(line));
  return program;
}

TEST(WorkerModeTest, TheRequesterMustBeARunningProcessOlderThanTheWorker) {
  std::uint32_t later = 0;
  std::unique_ptr<plat::testing::SpawnedProgram> running = StartProcess(true, &later);
  ASSERT_NE(running, nullptr);
  std::uint32_t ended = 0;
  std::unique_ptr<plat::testing::SpawnedProgram> gone = StartProcess(false, &ended);
  ASSERT_NE(gone, nullptr);
  ASSERT_EQ(gone->Wait(), 0);
  const std::string self = std::to_string(plat::GetCurrentProcessId());
  const struct {
    std::string name;
    bool alive;
  } cases[] = {
      {PipeName("1"), true},  // the system's first process: older than everything here
      {"x1", true},
      {PipeName(self), false},  // not older than itself
      {PipeName(std::to_string(later)), false},
      {PipeName(std::to_string(ended)), false},
      {PipeName("None"), false},
      {"1", false},  // the first character never counts
      {"", false},
      {PipeName("99999999999999999999"), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsRequesterProcessAlive(c.name), c.alive) << c.name;
  }
}

// What InitComSecurity leaves in a fresh process: the access list it gave, the references the
// access-control object keeps, and whether the process's security is set (a later call is then
// too late). Each case runs in a process of its own, since the security is set once.
TEST(WorkerModeTest, ComSecurityIsSetWhereTheSystemOffersItAndSkippedSilentlyElsewhere) {
  plat::testing::TempMachineRoot machine;
  const struct {
    const char* label;
    bool class_served;
    plat::HRESULT set_result;
    const char* machine_conf;
    plat::ULONG references_after;
    bool security_set;
  } cases[] = {
      {"no access-control class", false, plat::S_OK, "", 0, false},
      {"served", true, plat::S_OK, "", 1, true},
      {"access rights refused", true, plat::E_FAIL, "", 0, false},
      {"no CoInitializeSecurity", true, plat::S_OK, "absent = ole32.dll!CoInitializeSecurity\n", 0,
       false},
      {"no ole32", true, plat::S_OK, "absent = ole32\n", 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    machine.WriteMachineConf(c.machine_conf);
    plat::testing::ChildProcess child([&c](const plat::testing::ChildChannel&) {
      // The process's security may hold it from here on; the child ends as this body returns.
      RecordingAccessControlC access_control;
      access_control.set_result = c.set_result;
      std::optional<AccessControlClassScope> served;
      if (c.class_served) served.emplace(&access_control);
      InitComSecurity();
      if (c.class_served) {
        const objects_testing::RecordedAccessListT& got = access_control.recorded;
        if (!got.set || got.trustee != u"*" || got.trustee_type != plat::TRUSTEE_IS_GROUP ||
            got.trustee_form != plat::TRUSTEE_IS_NAME || got.access != plat::COM_RIGHTS_EXECUTE ||
            got.access_flags != plat::ACTRL_ACCESS_ALLOWED) {
          return 1;
        }
      }
      if (access_control.references != c.references_after) return 2;
      // Asked again directly, with ole32 present: too late only when the worker set it.
      plat::testing::TempMachineRoot plain;
      const plat::HRESULT again = InitializeComSecurity(nullptr, 0, 0);
      if (again != (c.security_set ? plat::RPC_E_TOO_LATE : plat::S_OK)) return 3;
      return 0;
    });
    EXPECT_EQ(child.Wait(), 0);
  }
}

// A requester process that is younger than the worker: no pipe, -1, no message.
TEST(WorkerModeTest, AWorkerRefusesARequesterStartedAfterIt) {
  plat::testing::TempMachineRoot machine;
  plat::testing::ChildProcess worker([](const plat::testing::ChildChannel& channel) {
    std::string digits;
    char c = 0;
    while (channel.Receive(&c, 10000) && c != '.') digits += c;
    plat::CaptureMessageBoxesForTesting(true);
    const int code = RunWorkerMode({"agentsvc", "-launch", kProgramPath, PipeName(digits)});
    if (!plat::TakeCapturedMessageBoxesForTesting().empty()) return 2;
    return code == -1 ? 0 : 1;
  });
  std::uint32_t later = 0;
  std::unique_ptr<plat::testing::SpawnedProgram> younger = StartProcess(true, &later);
  ASSERT_NE(younger, nullptr);
  for (const char c : std::to_string(later) + ".") ASSERT_TRUE(worker.channel().Send(c));
  EXPECT_EQ(worker.Wait(), 0);
  EXPECT_FALSE(
      std::filesystem::exists(machine.path() + "/run/pipe/qvtworker" + std::to_string(later)));
}

class WorkerModeRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!plat::testing::CanRunPipeClients()) FAIL() << "needs root, nobody and python3";
    ASSERT_TRUE(plat::testing::SetPermissionBits(root_.path(), 0755));
    out_dir_ = plat::testing::MakeTempDirectory("worker-mode-");
    ASSERT_TRUE(plat::testing::SetPermissionBits(out_dir_, 0777));
    drive_d_ = plat::testing::MakeTempDirectory("worker-mode-d-");
    // The requester enters it.
    ASSERT_TRUE(plat::testing::SetPermissionBits(drive_d_, 0755));
    std::filesystem::create_directories(drive_d_ + "/pkgs");
    root_.WriteMachineConf("drive_d = " + drive_d_ + "\n");
    // The requester's folder, with the package description, on drive C:.
    const std::string folder = root_.path() + "/drive_c/requester";
    std::filesystem::create_directories(folder);
    std::filesystem::create_directories(root_.path() + "/drive_c/logs");
    std::ofstream(folder + "/hello.osd") << kSamplePackage;
    ASSERT_TRUE(plat::testing::SetOwner(folder, plat::testing::kNobody, plat::testing::kNobody));
    ASSERT_TRUE(plat::testing::SetOwner(folder + "/hello.osd", plat::testing::kNobody,
                                        plat::testing::kNobody));
    // The run logs into a file of its own; the requester's hive names its locale.
    ConfRegistryI* registry = GetConfiguration(1)->GetRegistry();
    for (const auto& [name, value] : std::vector<std::pair<const char*, const char*>>{
             {"LogFile", "C:\\logs\\agent.log"},
             {"LogLevel", "A-z"},
             {"LogModules", "default"},
             {"CacheDirectory", "C:\\cache\\apps"},
             {"PkgCacheDirectory", "C:\\cache\\pkgs"}}) {
      ASSERT_EQ(registry->WriteString(plat::HKEY_LOCAL_MACHINE, S(kAgentKey), S(name), S(value)),
                0u);
    }
    ASSERT_EQ(registry->WriteString(plat::HKEY_USERS,
                                    S(plat::SidTextOfUid(plat::testing::kNobody) + "\\" + kRootKey),
                                    S("Locale"), S("requester-locale")),
              0u);
    ASSERT_EQ(registry->WriteString(plat::HKEY_USERS, S(std::string("S-1-5-18\\") + kRootKey),
                                    S("Locale"), S("system-locale")),
              0u);
  }
  void TearDown() override {
    requester_.reset();
    plat::testing::RemoveTree(out_dir_);
    plat::testing::RemoveTree(drive_d_);
  }

  // Starts the requester as nobody on a pipe named after its own process id; the pipe's name.
  std::string StartRequester(const std::string& mode, const std::vector<std::string>& options) {
    std::vector<std::string> command{
        "setpriv",
        "--reuid=nobody",
        "--regid=nogroup",
        "--clear-groups",
        plat::testing::Python(),
        std::string(VELDRANE_SOURCE_DIR) + "/programs/agentsvc/testdata/requester.py",
        root_.path() + "/run/pipe/qvtworker{pid}",
        out_dir_,
        mode};
    command.insert(command.end(), options.begin(), options.end());
    // Its own SID unless the test gives another.
    if (std::none_of(options.begin(), options.end(),
                     [](const std::string& option) { return option.rfind("sid=", 0) == 0; })) {
      command.push_back("sid=" + plat::SidTextOfUid(plat::testing::kNobody));
    }
    requester_ = std::make_unique<plat::testing::SpawnedProgram>(command);
    std::string line;
    if (!requester_->ReadLine(&line) || line.rfind("pid ", 0) != 0) return "";
    return PipeName(line.substr(4));
  }

  // Runs agentsvc as the service starts a worker: -launch, the program path, the pipe, the agent
  // arguments. The wait only ends a worker that hangs: a sanitized run on a busy machine can take
  // most of a minute, so it is long, and still below the test's own time-out.
  plat::testing::ProgramResult RunWorker(const std::string& pipe,
                                         const std::vector<std::string>& arguments) {
    std::vector<std::string> command{
        "env", "VELDRANE_ROOT=" + root_.path(), AGENTSVC_PATH, "-launch", kProgramPath, pipe};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::optional<plat::testing::ProgramResult> result =
        plat::testing::RunProgram(command, "", std::chrono::seconds(180));
    return result ? *result : plat::testing::ProgramResult{};
  }

  // The requester's lines until it ends.
  std::vector<std::string> RequesterLines() {
    std::vector<std::string> lines;
    std::string line;
    while (requester_->ReadLine(&line)) lines.push_back(line);
    return lines;
  }

  // The record the requester received as the index-th.
  std::optional<ServiceRecordC> Received(int index) {
    std::ifstream in(out_dir_ + "/rec" + std::to_string(index) + ".bin", std::ios::binary);
    ServiceRecordC record;
    if (!in.read(reinterpret_cast<char*>(record.Data()),
                 static_cast<std::streamsize>(record.Size()))) {
      return std::nullopt;
    }
    return record;
  }

  // The first record of the code the requester received.
  std::optional<ServiceRecordC> FirstReceived(ServiceRecordCode code) {
    for (int i = 0;; ++i) {
      std::optional<ServiceRecordC> record = Received(i);
      if (!record || record->Is(code)) return record;
    }
  }

  // The uid that owns the path below drive C; -1 when it is missing.
  unsigned OwnerOf(const std::string& relative) {
    struct stat st;
    const std::string path = root_.path() + "/drive_c/" + relative;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<unsigned>(-1);
  }

  // The log of nobody's runs: nobody's own, in nobody's temporary folder under the name of the
  // machine's log; or the machine's log itself.
  static constexpr char kUserLog[] = "Users/nobody/AppData/Local/Temp/Veldrane/agent.log";
  static constexpr char kMachineLog[] = "logs/agent.log";
  std::string LogText(const char* relative = kUserLog) {
    std::ifstream in(root_.path() + "/drive_c/" + relative, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  plat::testing::TempMachineRoot root_;
  std::string out_dir_;
  std::string drive_d_;
  std::unique_ptr<plat::testing::SpawnedProgram> requester_;
};

// The whole worker: the context taken over, the main run on the package description in the
// requester's folder, its exit code sent back (code 2) and returned. The worker's directory and
// drive at the run are the requester's, as the run's question about the file argument (code 8)
// shows; a drive number outside 1 to 26 leaves the drive alone.
TEST_F(WorkerModeRunTest, TheWorkerRunsForTheRequesterAndSendsItsExitCode) {
  char start_directory[300] = "";
  ASSERT_GT(plat::GetCurrentDirectoryA(sizeof start_directory, start_directory), 0u);
  const int start_drive = plat::crt::_getdrive();
  const struct {
    const char* label;
    std::string drive;
    std::string directory;
    int expected_drive;
    std::string expected_directory;
  } cases[] = {
      {"C: and the requester's folder", "3", "C:\\requester", 3, "C:\\requester"},
      {"D: and a folder relative to it", "4", "pkgs", 4, "D:\\pkgs"},
      {"drive 0", "0", "pkgs", start_drive, start_directory},
      {"drive 27", "27", "pkgs", start_drive, start_directory},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const std::string pipe = StartRequester("full", {"drive=" + c.drive, "cwd=" + c.directory});
    ASSERT_FALSE(pipe.empty());
    const plat::testing::ProgramResult worker = RunWorker(pipe, {"hello.osd"});
    ASSERT_GE(worker.exit_code, 0) << worker.err;
    EXPECT_EQ(worker.err.find("Parcel Steward error"), std::string::npos) << worker.err;
    const std::vector<std::string> lines = RequesterLines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines.front(), "connected");
    EXPECT_EQ(lines[1], "got 4");
    EXPECT_EQ(lines.back(), "exit " + std::to_string(worker.exit_code));

    // The run asked the requester where the file argument came from, from its directory.
    const std::optional<ServiceRecordC> question =
        FirstReceived(ServiceRecordCode::FileArgumentRequest);
    ASSERT_TRUE(question.has_value()) << ::testing::PrintToString(lines) << worker.err;
    std::string text;
    ASSERT_TRUE(question->TextAt(service_record::file_argument::kArgument, &text));
    EXPECT_EQ(text, "hello.osd");
    ASSERT_TRUE(question->TextAt(service_record::file_argument::kDirectory, &text));
    EXPECT_EQ(text, c.expected_directory);
    EXPECT_EQ(question->Int32At(service_record::file_argument::kCurrentDrive), c.expected_drive);

    // The run went for the requester: its account, and HKCU was its hive, not the worker's own
    // (LocalSystem's, which names another locale). The log is in the system code page.
    const std::string log = LogText();
    // The account is the one of the user at the pipe's other end, whatever the reply calls it.
    EXPECT_NE(log.find("Program user is \x93nobody\x94"), std::string::npos) << log;
    EXPECT_NE(log.find("System locale is \"requester-locale\""), std::string::npos) << log;
    EXPECT_NE(log.find("Program arguments are \x93\"hello.osd\" \x94"), std::string::npos) << log;
    // The requester's own caches are the requester's; the shared ones stay the service's.
    EXPECT_EQ(OwnerOf("cache/apps/nobody"), plat::testing::kNobody);
    EXPECT_EQ(OwnerOf("cache/pkgs/Application/nobody"), plat::testing::kNobody);
    EXPECT_EQ(OwnerOf("cache/apps/Common"), 0u);
    // The log is nobody's own file; the machine's log holds nothing of the run.
    EXPECT_EQ(OwnerOf(kUserLog), plat::testing::kNobody);
    EXPECT_EQ(LogText(kMachineLog).find("nobody"), std::string::npos) << LogText(kMachineLog);
    std::filesystem::remove(root_.path() + "/drive_c/" + kUserLog);
    for (int i = 0;; ++i) {
      if (!std::filesystem::remove(out_dir_ + "/rec" + std::to_string(i) + ".bin")) break;
    }
  }
}

// A reply that is short, of another code, holds a text without its end, or names a user other
// than the one at the pipe's other end (root's SID, another user's, one of no user of this
// machine): the worker tells the user and ends with -1 before anything runs.
TEST_F(WorkerModeRunTest, AnInvalidContextReplyEndsTheWorkerWithItsMessage) {
  const struct {
    const char* mode;
    std::vector<std::string> options;
  } cases[] = {
      {"half", {}},
      {"full", {"code=3"}},
      {"full", {"nonul=1"}},
      {"full", {"sid=S-1-5-18"}},
      {"full", {"sid=" + plat::SidTextOfUid(1000)}},
      {"full", {"sid=S-1-5-21-1-2-3-65534"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.mode) + (c.options.empty() ? "" : " " + c.options[0]));
    const std::string pipe = StartRequester(c.mode, c.options);
    ASSERT_FALSE(pipe.empty());
    const plat::testing::ProgramResult worker = RunWorker(pipe, {"hello.osd"});
    EXPECT_EQ(worker.exit_code, 255);
    EXPECT_NE(worker.err.find(kInvalidBox), std::string::npos) << worker.err;
    const std::vector<std::string> lines = RequesterLines();
    // Only the context request reached the requester: no run, no exit-code notice.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "got 4"), 1) << lines.size();
    for (const std::string& line : lines) EXPECT_EQ(line.rfind("exit ", 0), std::string::npos);
    EXPECT_FALSE(Received(1).has_value());
    EXPECT_EQ(LogText(), "");
    EXPECT_EQ(LogText(kMachineLog), "");
    std::filesystem::remove(out_dir_ + "/rec0.bin");
  }
}

// The name ends in a process that is alive and older than the worker, but another process
// connects: the worker sends it nothing and sends it away, waits on for the process of the name,
// and ends with -1, without a message, when that never connects. A name that ends in a
// process that has ended makes no pipe at all.
TEST_F(WorkerModeRunTest, TheProcessInThePipeNameMustBeTheOneThatConnects) {
  const std::string forged = PipeName(std::to_string(plat::GetCurrentProcessId()));
  // The requester waits for the pipe of the forged name.
  requester_ = std::make_unique<plat::testing::SpawnedProgram>(std::vector<std::string>{
      "setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", plat::testing::Python(),
      std::string(VELDRANE_SOURCE_DIR) + "/programs/agentsvc/testdata/requester.py",
      root_.path() + "/run/pipe/qvtworker" + std::to_string(plat::GetCurrentProcessId()), out_dir_,
      "full"});
  plat::testing::ProgramResult worker = RunWorker(forged, {"hello.osd"});
  EXPECT_EQ(worker.exit_code, 255);
  EXPECT_EQ(worker.err, "");
  std::vector<std::string> lines = RequesterLines();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "closed");
  EXPECT_FALSE(Received(0).has_value());

  std::uint32_t ended = 0;
  ASSERT_NE(StartProcess(false, &ended), nullptr);
  worker = RunWorker(PipeName(std::to_string(ended)), {"hello.osd"});
  EXPECT_EQ(worker.exit_code, 255);
  EXPECT_EQ(worker.err, "");
  EXPECT_FALSE(
      std::filesystem::exists(root_.path() + "/run/pipe/qvtworker" + std::to_string(ended)));
}

// A requester that never connects to the worker's pipe does not keep the worker: it ends with -1,
// without a message, once the connect time has passed.
TEST_F(WorkerModeRunTest, ARequesterThatNeverConnectsEndsTheWorker) {
  const auto start = std::chrono::steady_clock::now();
  const plat::testing::ProgramResult worker =
      RunWorker(PipeName(std::to_string(plat::GetCurrentProcessId())), {"hello.osd"});
  const auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(worker.exit_code, 255);
  EXPECT_EQ(worker.err, "");
  // Nobody ever connects: the worker's ending at all shows it gave up by itself.
  EXPECT_GE(waited, std::chrono::milliseconds(kRequesterConnectTimeoutMs));
}

}  // namespace
