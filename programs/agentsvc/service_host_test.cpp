// The service host: the program's mode choice and the checks of a launch request in the test's
// process; registration, the service's states and its pipe thread against the real program run
// as a service of a temporary machine root, with requesters (a Python program of the test) run
// as nobody.
#include "programs/agentsvc/service_host.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/svc_api/service_record.h"
#include "platform/fs.h"
#include "platform/process.h"
#include "platform/service.h"
#include "platform/sync.h"
#include "platform/terminal_services.h"
#include "platform/testing/child_process.h"
#include "platform/testing/pipe_client.h"
#include "platform/testing/service_daemons.h"
#include "platform/testing/spawned_program.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/test_paths.h"
#include "platform/ui.h"
#include "programs/agentsvc/service_pipe.h"
#include "programs/agentsvc/session_start.h"

namespace {

using Clock = std::chrono::steady_clock;
using Report = std::vector<plat::DWORD>;

// The bound for every wait in these tests (a line, a service state, a log text); at 20000 ms it is
// longer than the service's ten-second kLaunchRequestWaitMs, so a client let go on time-out shows
// in the log before a test gives up.
constexpr int kWaitMs = 20000;
// SetUp's machine configuration gives session 3 to nobody, and requesters run as nobody, so the
// service sees session 3 as the client's own and a request naming session 4 is refused.
constexpr plat::DWORD kNobodySession = 3;

// The program's path in the Windows form that CheckLaunchRequest compares against, narrowed to a
// byte string.
std::string AgentsvcWindowsPath() {
  return plat::testing::Narrow(plat::testing::WindowsPathOf(AGENTSVC_PATH));
}
// Everything before the last backslash, e.g. "C:\p\agentsvc.exe" gives "C:\p"; with no backslash,
// find_last_of yields npos and substr keeps the whole path.
std::string AgentsvcFolder() {
  const std::string path = AgentsvcWindowsPath();
  return path.substr(0, path.find_last_of('\\'));
}

// The cases pin the rules of ChooseAgentsvcMode: a worker needs four entries with "-launch" first
// in any case; with only three it falls to the service, and "-launch" followed by "-register"
// still finds the later flag; the first exact flag ends the search, so "-register -unregister"
// sets only the register flag.
TEST(AgentsvcModeTest, ChoosesTheWorkerOrTheServiceAndItsFlag) {
  struct Case {
    std::vector<std::string> arguments;
    bool worker, register_service, unregister_service;
  } const cases[] = {
      {{"agentsvc"}, false, false, false},
      {{"agentsvc", "-launch", "C:\\p\\agentsvc.exe", "\\\\.\\pipe\\r1"}, true, false, false},
      {{"agentsvc", "-launch", "C:\\p\\agentsvc.exe"}, false, false, false},
      {{"agentsvc", "-LAUNCH", "C:\\p\\agentsvc.exe", "\\\\.\\pipe\\r1", "-a"}, true, false, false},
      {{"agentsvc", "-register"}, false, true, false},
      {{"agentsvc", "-REGISTER"}, false, false, false},
      {{"agentsvc", "-unregister"}, false, false, true},
      {{"agentsvc", "-register", "-unregister"}, false, true, false},
      {{"agentsvc", "-unregister", "-register"}, false, false, true},
      {{"agentsvc", "x", "-register"}, false, true, false},
      {{"agentsvc", "-launch", "-register"}, false, true, false},
  };
  for (const Case& c : cases) {
    const AgentsvcModeC mode = ChooseAgentsvcMode(c.arguments);
    // The argument count and last argument tell the failing case apart, since every case starts
    // with the same program name.
    EXPECT_EQ(mode.worker, c.worker) << c.arguments.size() << " " << c.arguments.back();
    EXPECT_EQ(mode.register_service, c.register_service) << c.arguments.back();
    EXPECT_EQ(mode.unregister_service, c.unregister_service) << c.arguments.back();
  }
}

// The trailing digits must equal the process id as a whole run: "11234" and "01234" differ from
// 1234 and are refused, while the "PIPE" case shows the prefix is matched in any case; a
// separator, a space, a server name or no prefix refuses the name.
TEST(LaunchRequestTest, APipeNameMustEndInTheClientsOwnProcessId) {
  struct Case {
    const char* name;
    bool accepted;
  } const cases[] = {
      {"\\\\.\\pipe\\QvtReq1234", true},
      {"\\\\.\\PIPE\\a.b-c_d1234", true},
      {"\\\\.\\pipe\\1234", true},
      {"\\\\.\\pipe\\QvtReq11234", false},  // another process's id
      {"\\\\.\\pipe\\QvtReq234", false},
      {"\\\\.\\pipe\\QvtReq01234", false},
      {"\\\\.\\pipe\\Qvt/Req1234", false},
      {"\\\\.\\pipe\\Qvt\\Req1234", false},
      {"\\\\.\\pipe\\Qvt Req1234", false},
      {"\\\\.\\pipe\\QvtReq", false},
      {"\\\\.\\pipe\\", false},
      {"\\\\server\\pipe\\QvtReq1234", false},
      {"QvtReq1234", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsWorkerPipeNameOf(c.name, 1234), c.accepted) << c.name;
}

// A complete launch record for the given pipe, program and session; the arguments and desktop are
// fixed texts that the accepted case expects back unchanged, and the session goes into a signed
// 32-bit field.
ServiceRecordC LaunchRecord(const std::string& pipe, const std::string& program,
                            std::uint32_t session) {
  ServiceRecordC record;
  record.Start(ServiceRecordCode::LaunchRequest);
  record.SetTextAt(service_record::launch::kPipeName, pipe);
  record.SetTextAt(service_record::launch::kProgramPath, program);
  record.SetTextAt(service_record::launch::kArguments, "-r \"http://x/y z.osd\"");
  record.SetTextAt(service_record::launch::kDesktop, "WinSta0\\Default");
  record.SetInt32At(service_record::launch::kSessionId, static_cast<std::int32_t>(session));
  return record;
}

// Every case is checked as if from client process 777 in session 3, so only a pipe ending in 777,
// an existing file in the program's folder and session 3 are taken.
TEST(LaunchRequestTest, OnlyARequestOfTheClientForTheServicesFolderInItsSessionIsTaken) {
  const std::string folder = AgentsvcFolder();
  const std::string program = AgentsvcWindowsPath();
  const std::string pipe = "\\\\.\\pipe\\QvtReq777";
  struct Case {
    const char* what;
    ServiceRecordC record;
    const char* refusal;  // a part of it; null: accepted
  };
  std::vector<Case> cases;
  cases.push_back({"valid", LaunchRecord(pipe, program, 3), nullptr});
  cases.push_back({"forged pid", LaunchRecord("\\\\.\\pipe\\QvtReq778", program, 3), "pipe name"});
  // Refused as a program: a file outside the folder, a name that does not exist, the folder
  // itself, and a path with ".." parts.
  cases.push_back({"outside", LaunchRecord(pipe, "C:\\Windows\\System32\\cmd.exe", 3), "program"});
  cases.push_back({"missing", LaunchRecord(pipe, folder + "\\no-such.exe", 3), "program"});
  cases.push_back({"folder", LaunchRecord(pipe, folder, 3), "program"});
  cases.push_back(
      {"climbs", LaunchRecord(pipe, folder + "\\..\\agentsvc\\..\\agentsvc", 3), "program"});
  cases.push_back({"session", LaunchRecord(pipe, program, 4), "session 4"});
  // Each text field in turn is filled to its full width with 'a', leaving no room for its end
  // inside the field, which must be refused as "not ended".
  for (const char* field : {"pipe", "program", "args", "desktop"}) {
    Case c{field, LaunchRecord(pipe, program, 3), "not ended"};
    const ServiceRecordField where =
        std::string(field) == "pipe"      ? service_record::launch::kPipeName
        : std::string(field) == "program" ? service_record::launch::kProgramPath
        : std::string(field) == "args"    ? service_record::launch::kArguments
                                          : service_record::launch::kDesktop;
    c.record.SetBytesAt(where, std::string(where.size, 'a'));
    cases.push_back(std::move(c));
  }
  for (const Case& c : cases) {
    ServiceLaunchRequestC request;
    const std::string refusal = CheckLaunchRequest(c.record, 777, 3, folder, &request);
    // A null refusal marks the accepted case, whose five fields must come back exactly as the
    // record carried them.
    if (!c.refusal) {
      EXPECT_EQ(refusal, "") << c.what;
      EXPECT_EQ(request.pipe_name, pipe);
      EXPECT_EQ(request.program_path, program);
      EXPECT_EQ(request.arguments, "-r \"http://x/y z.osd\"");
      EXPECT_EQ(request.desktop, "WinSta0\\Default");
      EXPECT_EQ(request.session, 3u);
    } else {
      // Only a part of the refusal is looked for, so the wording around it may change.
      EXPECT_NE(refusal.find(c.refusal), std::string::npos) << c.what << ": " << refusal;
    }
  }
}

// Only the service path, program and pipe are quoted by the builder; the arguments are appended as
// they came, their own quotes included.
TEST(LaunchRequestTest, TheWorkerCommandLineQuotesTheFixedPartsAndLeavesTheArguments) {
  ServiceLaunchRequestC request;
  request.pipe_name = "\\\\.\\pipe\\R5";
  request.program_path = "C:\\Program Files\\Kit\\agentsvc.exe";
  request.arguments = "-r \"a b\" -q";
  EXPECT_EQ(BuildWorkerCommandLine("C:\\svc\\agentsvc.exe", request),
            "\"C:\\svc\\agentsvc.exe\" -launch \"C:\\Program Files\\Kit\\agentsvc.exe\" "
            "\"\\\\.\\pipe\\R5\" -r \"a b\" -q");
}

#if !defined(__SANITIZE_ADDRESS__)
// The handler shows the out-of-memory box (on standard error here) and ends the process with 1.
TEST(OutOfMemoryTest, AFailedAllocationShowsTheBoxAndEndsTheProcess) {
  // Carries the child's standard error, where the handler's box text appears, back to this
  // process.
  int output[2];
  ASSERT_EQ(::pipe(output), 0);
  // The child sends its standard error into the pipe, installs the handler and asks for 2^62
  // bytes, which no allocation can give; returning 2 or 3 would mean the handler did not end the
  // process, which Wait's expected 1 catches.
  plat::testing::ChildProcess child([&](const plat::testing::ChildChannel&) {
    ::dup2(output[1], 2);
    InstallOutOfMemoryHandler();
    // The volatile size and the volatile static result keep the request and its call from being
    // folded away or dropped.
    volatile std::size_t huge = std::size_t{1} << 62;
    static void* volatile never;
    never = ::operator new(huge);
    return never ? 2 : 3;
  });
  ::close(output[1]);
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.Wait(), 1);
  std::string text;
  char buffer[512];
  // Reading reaches end of file only because this process has already closed its own write end and
  // the child's closes when it exits.
  for (ssize_t got; (got = ::read(output[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  ::close(output[0]);
  // The box's caption and text arrive as one line joined by ": " and ended by a newline.
  EXPECT_EQ(text,
            "Parcel Steward - Out of Memory: Your system is running low on virtual memory. Please "
            "close some applications and try again.\n");
}
#endif

// ---- The program as the service ----------------------------------------------------------------

class ServiceHostTest : public ::testing::Test {
 protected:
  // The case fails rather than skips when root, nobody or python3 are missing, because the pipe
  // tests need all three.
  void SetUp() override {
    if (!plat::testing::CanRunPipeClients()) FAIL() << "needs root, nobody and python3";
    // Requesters run as nobody and must pass through the root to reach its pipe folder.
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    root_.WriteMachineConf("sessions = 0:connected, 3:active:nobody, 4:active\n");
    char pattern[] = "/tmp/service-host-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    out_dir_ = pattern;
    // Open to all so that requesters running as nobody can write their files in it.
    ASSERT_EQ(::chmod(out_dir_.c_str(), 0777), 0);
    // TearDown stops and deletes the service only when this handle was opened.
    manager_ = plat::OpenSCManagerA(nullptr, nullptr, plat::SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr);
    // Ends what the case starts in the machine root also when this program is killed first.
    watch_ = std::make_unique<plat::testing::SpawnedProgram>(std::vector<std::string>{
        "python3", std::string(VELDRANE_SOURCE_DIR) + "/programs/agentsvc/testdata/root_watch.py",
        root_.path()});
    // The watch announces "watching" before anything is started in the root, so a kill of this
    // program after this point still leaves nothing running.
    std::string line;
    ASSERT_TRUE(watch_->ReadLine(&line, kWaitMs)) << "python3 root_watch.py did not start";
    ASSERT_EQ(line, "watching");
  }
  // The order matters: the service is stopped first, then the daemons and any process still marked
  // with the root are ended, and only then is the output folder removed and the watch let go.
  void TearDown() override {
    if (manager_) {
      StopAndDeleteServiceQuickly();
      plat::CloseServiceHandle(manager_);
    }
    plat::testing::KillServiceDaemons(root_.path());
    EndProcessesOfTheMachine();
    if (!out_dir_.empty()) plat::testing::RemoveTree(out_dir_);
    if (watch_) {
      // Its end: it finds nothing left to end, and the watch's output closes when it has gone.
      watch_->CloseInput();
      std::string line;
      // Drains the watch's output until it closes (or kWaitMs passes), so the watch has gone
      // before the next case starts.
      while (watch_->ReadLine(&line, kWaitMs)) {
      }
    }
  }

  // A stopped service's process, and the workers it started, may still be ending (and writing
  // into the machine root) once the service has reported stopped: the root goes only after them.
  void EndProcessesOfTheMachine() {
    // Environment entries are separated by NULs, so the mark is matched with its trailing NUL: a
    // root "/tmp/r1" then does not match a process of "/tmp/r12".
    const std::string mark = "VELDRANE_ROOT=" + root_.path();
    const auto give_up = Clock::now() + std::chrono::seconds(5);
    for (;;) {
      std::vector<int> left;
      for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        // Skips entries such as "self" that are not process ids.
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        // An environment that cannot be read (another user's process, or one already gone) reads
        // as empty and is not counted.
        std::ifstream in(entry.path() / "environ", std::ios::binary);
        std::string environment((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        if (environment.find(mark + '\0') != std::string::npos) left.push_back(std::stoi(name));
      }
      if (left.empty()) return;
      // For five seconds the processes are only waited for; after that every process still found
      // is killed on each 20 ms round, and the loop ends only when none is left.
      if (Clock::now() >= give_up) {
        for (int pid : left) ::kill(pid, SIGKILL);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  // Unlike the program's own removal there is no 3000 ms pause and no wait for the process: the
  // stop's result is ignored and only the stopped state is waited for, within kWaitMs.
  void StopAndDeleteServiceQuickly() {
    plat::SC_HANDLE service =
        plat::OpenServiceA(manager_, kAgentServiceName, plat::SERVICE_ALL_ACCESS);
    if (!service) return;
    plat::SERVICE_STATUS status{};
    plat::ControlService(service, plat::SERVICE_CONTROL_STOP, &status);
    WaitFor(plat::SERVICE_STOPPED);
    plat::DeleteService(service);
    plat::CloseServiceHandle(service);
  }

  // Runs agentsvc with the machine root; its status, its standard output and error in *output.
  int RunAgentsvc(const std::vector<std::string>& arguments, std::string* output = nullptr,
                  int timeout_ms = kWaitMs) {
    // The shell's $0 is env, which sets the machine root and then runs the program with the given
    // arguments; "2>&1" merges standard error into the output read below, and exec makes the
    // status the program's own.
    std::vector<std::string> command = {"/bin/sh",
                                        "-c",
                                        "exec \"$0\" \"$@\" 2>&1",
                                        "/usr/bin/env",
                                        "VELDRANE_ROOT=" + root_.path(),
                                        AGENTSVC_PATH};
    command.insert(command.end(), arguments.begin(), arguments.end());
    plat::testing::SpawnedProgram program(command);
    std::string line;
    // Reads until the output closes or a line does not come within timeout_ms.
    while (program.ReadLine(&line, timeout_ms)) {
      if (output) *output += line + "\n";
    }
    return program.Wait(timeout_ms);
  }

  // Waits until the service reports the state; the last status seen.
  plat::SERVICE_STATUS WaitFor(plat::DWORD state) {
    // Stops at the wanted state or on a failed query; when the service cannot be opened the zeroed
    // status comes back, whose state matches no caller's expectation.
    plat::SERVICE_STATUS status{};
    const auto give_up = Clock::now() + std::chrono::milliseconds(kWaitMs);
    plat::SC_HANDLE service =
        plat::OpenServiceA(manager_, kAgentServiceName, plat::SERVICE_QUERY_STATUS);
    while (service && Clock::now() < give_up) {
      if (!plat::QueryServiceStatus(service, &status) || status.dwCurrentState == state) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (service) plat::CloseServiceHandle(service);
    return status;
  }

  // Each status the service has reported, in order, as (state, exit code, check point, wait hint)
  // so that it compares with literal lists.
  static std::vector<Report> History() {
    std::vector<Report> reports;
    for (const plat::SERVICE_STATUS& s : plat::ServiceStatusHistory(kAgentServiceName)) {
      reports.push_back({s.dwCurrentState, s.dwWin32ExitCode, s.dwCheckPoint, s.dwWaitHint});
    }
    return reports;
  }

  // The log lives under the root by the service's name in lower case; a missing file reads as
  // empty.
  std::string ServiceLog() const {
    std::ifstream in(root_.path() + "/run/services/krgloballauncher.log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Waits until the service's log holds the text (after the given length); its position or npos.
  std::size_t WaitForLog(const std::string& text, std::size_t from, int timeout_ms = kWaitMs) {
    // Searching from a given offset keeps earlier occurrences from counting; npos means the time
    // ran out.
    const auto give_up = Clock::now() + std::chrono::milliseconds(timeout_ms);
    for (;;) {
      const std::size_t at = ServiceLog().find(text, from);
      if (at != std::string::npos || Clock::now() >= give_up) return at;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  void Register() {
    ASSERT_EQ(RunAgentsvc({"-register"}), 0);
    ASSERT_EQ(WaitFor(plat::SERVICE_RUNNING).dwCurrentState, plat::SERVICE_RUNNING);
  }

  // A requester as nobody on the service pipe, once it is connected.
  std::unique_ptr<plat::testing::SpawnedProgram> Requester(
      const std::vector<std::string>& options) {
    // setpriv makes the requester nobody with nogroup and no supplementary groups; it is given the
    // root's service pipe, the output folder and "launch", then the case's options.
    std::vector<std::string> command = {
        "setpriv",
        "--reuid=nobody",
        "--regid=nogroup",
        "--clear-groups",
        "/usr/bin/python3",
        std::string(VELDRANE_SOURCE_DIR) + "/programs/agentsvc/testdata/requester.py",
        root_.path() + "/run/pipe/qvtkrlservice",
        out_dir_,
        "launch"};
    command.insert(command.end(), options.begin(), options.end());
    auto requester = std::make_unique<plat::testing::SpawnedProgram>(command);
    std::string line;
    // EXPECT rather than ASSERT, since googletest's ASSERT macros can only be used in a function
    // that returns void.
    EXPECT_TRUE(requester->ReadLine(&line, kWaitMs));
    EXPECT_EQ(line, "connected");
    return requester;
  }

  plat::testing::TempMachineRoot root_;
  plat::SC_HANDLE manager_ = nullptr;
  std::string out_dir_;
  std::unique_ptr<plat::testing::SpawnedProgram> watch_;
};

// A start as the service reports it: two progress reports with check points 1 and 2 and wait hints
// 3000 and 6000 ms, then one with all other values zero.
std::vector<Report> StartReports() { return {{2, 0, 1, 3000}, {2, 0, 2, 6000}, {4, 0, 0, 0}}; }

TEST_F(ServiceHostTest, RegisterStartsTheServiceReplacesItAndUnregisterRemovesIt) {
  Register();
  EXPECT_EQ(History(), StartReports());
  plat::SERVICE_STATUS status = WaitFor(plat::SERVICE_RUNNING);
  EXPECT_EQ(status.dwServiceType, 0x110u);
  EXPECT_EQ(status.dwControlsAccepted, 5u);

  // A second registration stops the running service, pauses, and starts a new one.
  const auto before = Clock::now();
  // A second registration takes at least 3000 ms because StopAndDeleteService always pauses that
  // long after stopping the running service.
  ASSERT_EQ(RunAgentsvc({"-register"}), 0);
  EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(3000));
  ASSERT_EQ(WaitFor(plat::SERVICE_RUNNING).dwCurrentState, plat::SERVICE_RUNNING);
  // The history again holds only one start's reports, those of the new service.
  EXPECT_EQ(History(), StartReports());

  ASSERT_EQ(RunAgentsvc({"-unregister"}), 0);
  // After the removal the service cannot be opened and the error says it does not exist.
  EXPECT_EQ(plat::OpenServiceA(manager_, kAgentServiceName, plat::SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_SERVICE_DOES_NOT_EXIST);
  // With no service there is nothing to remove, which is no failure.
  EXPECT_EQ(RunAgentsvc({"-unregister"}), 0);
}

// A service that does not stop (the tests' child program held at its first start report, when it
// takes no control) is ended by the removal, which returns only once its process has gone.
TEST_F(ServiceHostTest, UnregisterEndsAServiceProcessThatDoesNotStop) {
  // The service is the tests' child program, which "hold" with a path that never appears keeps at
  // its first start report, where it takes no stop.
  const std::string image = "\"" +
                            plat::testing::Narrow(plat::testing::WindowsPathOf(TEST_CHILD_PATH)) +
                            "\" service " + kAgentServiceName;
  plat::SC_HANDLE service = plat::CreateServiceA(
      manager_, kAgentServiceName, kAgentServiceName, plat::SERVICE_ALL_ACCESS,
      plat::SERVICE_WIN32_OWN_PROCESS, plat::SERVICE_AUTO_START, plat::SERVICE_ERROR_NORMAL,
      image.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr) << plat::GetLastError();
  const std::string never = root_.path() + "/never";
  const char* arguments[] = {"hold", never.c_str()};
  ASSERT_TRUE(plat::StartServiceA(service, 2, arguments)) << plat::GetLastError();
  plat::SERVICE_STATUS_PROCESS status{};
  plat::DWORD needed = 0;
  const auto give_up = Clock::now() + std::chrono::milliseconds(kWaitMs);
  // Polls until the first start report (check point 1) has been made.
  while (status.dwCheckPoint != 1 && Clock::now() < give_up) {
    ASSERT_TRUE(plat::QueryServiceStatusEx(service, plat::SC_STATUS_PROCESS_INFO,
                                           reinterpret_cast<std::uint8_t*>(&status), sizeof status,
                                           &needed));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  plat::CloseServiceHandle(service);
  ASSERT_EQ(status.dwCurrentState, plat::SERVICE_START_PENDING);
  ASSERT_EQ(status.dwCheckPoint, 1u);
  // Opened before the removal so that afterwards it can be seen whether the process has ended.
  plat::HANDLE process = plat::OpenProcess(plat::SYNCHRONIZE, 0, status.dwProcessId);
  ASSERT_NE(process, nullptr);

  // The removal pauses three seconds, then waits ten for the process before it ends it.
  EXPECT_EQ(RunAgentsvc({"-unregister"}, nullptr, 3 * kWaitMs), 0);
  // A zero wait that is already signalled shows the process was gone when the removal returned.
  EXPECT_EQ(plat::WaitForSingleObject(process, 0), plat::WAIT_OBJECT_0);
  plat::CloseHandle(process);
  EXPECT_EQ(plat::OpenServiceA(manager_, kAgentServiceName, plat::SERVICE_QUERY_STATUS), nullptr);
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_SERVICE_DOES_NOT_EXIST);
}

TEST_F(ServiceHostTest, StartedByHandItCannotBecomeTheService) {
  std::string output;
  // Not started by the service manager, the program cannot become the service: RunServiceMode's -1
  // after its message box shows here as status 255, with the box's text in the output.
  EXPECT_EQ(RunAgentsvc({}, &output), 255);
  EXPECT_NE(output.find("Could not start the installation agent service"), std::string::npos)
      << output;
  output.clear();
  // In capitals it is no registration either.
  EXPECT_EQ(RunAgentsvc({"-REGISTER"}, &output), 255);
  EXPECT_EQ(plat::OpenServiceA(manager_, kAgentServiceName, plat::SERVICE_QUERY_STATUS), nullptr);
}

TEST_F(ServiceHostTest, AStopWhileWaitingForAClientEndsTheServiceAndInterrogateReReports) {
  Register();
  plat::SC_HANDLE service =
      plat::OpenServiceA(manager_, kAgentServiceName, plat::SERVICE_ALL_ACCESS);
  ASSERT_NE(service, nullptr);
  plat::SERVICE_STATUS status{};
  // The interrogation re-reports the current state, which adds an entry to the history checked
  // below.
  ASSERT_TRUE(plat::ControlService(service, plat::SERVICE_CONTROL_INTERROGATE, &status));
  EXPECT_EQ(status.dwCurrentState, plat::SERVICE_RUNNING);
  ASSERT_TRUE(plat::ControlService(service, plat::SERVICE_CONTROL_STOP, &status));
  EXPECT_EQ(WaitFor(plat::SERVICE_STOPPED).dwCurrentState, plat::SERVICE_STOPPED);
  plat::CloseServiceHandle(service);
  // After the three start reports come the interrogation's re-report, two stop progress reports
  // with check points 1 and 2 and a 3000 ms hint, and the final report.
  const std::vector<Report> expected = {{2, 0, 1, 3000}, {2, 0, 2, 6000}, {4, 0, 0, 0},
                                        {4, 0, 0, 0},    {3, 0, 1, 3000}, {3, 0, 2, 3000},
                                        {1, 0, 0, 0}};
  EXPECT_EQ(History(), expected);
}

TEST_F(ServiceHostTest, RefusedRequestsAreLoggedAndTheNextClientIsServedAtOnce) {
  Register();
  // A program in the service's folder and nobody's session, so each case below fails on just one
  // field.
  const std::string program = "program=" + AgentsvcWindowsPath();
  const std::string session = "session=" + std::to_string(kNobodySession);
  struct Case {
    std::vector<std::string> options;
    const char* logged;
  } const cases[] = {
      {{"pipe=\\\\.\\pipe\\QvtReq1", program, session}, "is not one of client"},
      {{"program=C:\\Windows\\System32\\cmd.exe", session}, "names no file in the service's"},
      {{program, "session=4"}, "session 4 is not the client's (3)"},
      {{program, session, "nonul=args"}, "the arguments field is not ended"},
      // What the client sent cannot start a line of the service's log of its own.
      {{"program=C:\\x\r\nkrGlobalLauncher: started worker 1", session},
       "program path \"C:\\x<0D><0A>krGlobalLauncher: started worker 1\" names no file"},
  };
  // The log text for a client let go without a whole record.
  constexpr const char* kTimedOut = "no whole record came within ten seconds";
  // Only log text written after this point counts.
  std::size_t from = ServiceLog().size();
  for (const Case& c : cases) {
    // A silent client that came first is let go ten seconds after it came: the refusal comes
    // before that, on the record and not on a time-out of its own.
    auto silent = Requester({"silent"});
    auto requester = Requester(c.options);
    std::string line;
    EXPECT_TRUE(requester->ReadLine(&line, kWaitMs));
    EXPECT_EQ(line, "sent");
    const std::size_t at = WaitForLog(c.logged, from);
    ASSERT_NE(at, std::string::npos) << c.logged << "\n" << ServiceLog();
    EXPECT_EQ(ServiceLog().find(kTimedOut, from), std::string::npos) << c.logged << "\n"
                                                                     << ServiceLog();
    requester->CloseInput();
    EXPECT_EQ(requester->Wait(), 0);
    // The silent one goes, and says so.
    silent->CloseInput();
    // The silent client's time-out is looked for after the refusal, and the next round searches
    // past it, so each round sees only its own texts.
    const std::size_t gone = WaitForLog(kTimedOut, at);
    ASSERT_NE(gone, std::string::npos) << ServiceLog();
    from = gone + 1;
  }
  // One that says nothing holds up no other client: the next is served while it waits, and it is
  // let go after ten seconds.
  auto silent = Requester({"silent"});
  const auto connected = Clock::now();
  auto next = Requester({"pipe=\\\\.\\pipe\\QvtReq2", program, session});
  const std::size_t served = WaitForLog("is not one of client", from);
  ASSERT_NE(served, std::string::npos) << ServiceLog();
  const std::size_t timed_out = WaitForLog(kTimedOut, from);
  ASSERT_NE(timed_out, std::string::npos) << ServiceLog();
  // The refusal for the client that came later is logged before the silent one's time-out.
  EXPECT_LT(served, timed_out) << ServiceLog();
  // At least 9500 ms after the silent client connected, leaving 500 ms of slack below the
  // ten-second limit.
  EXPECT_GE(Clock::now() - connected, std::chrono::milliseconds(9500));
  silent->CloseInput();
  next->CloseInput();
}

TEST_F(ServiceHostTest, AValidRequestStartsTheWorkerInTheClientsSession) {
  Register();
  const std::string program = AgentsvcWindowsPath();
  auto requester = Requester({"program=" + program, "args=-q \"a b\"",
                              "session=" + std::to_string(kNobodySession),
                              "worker=" + root_.path() + "/run/pipe"});
  std::string line;
  ASSERT_TRUE(requester->ReadLine(&line, kWaitMs));
  ASSERT_EQ(line, "sent");
  ASSERT_NE(WaitForLog("started worker ", 0), std::string::npos) << ServiceLog();
  EXPECT_NE(ServiceLog().find(" in session 3"), std::string::npos) << ServiceLog();
  ASSERT_TRUE(requester->ReadLine(&line, kWaitMs));
  // The requester reports the worker's process id after "worker ", whose seven characters substr
  // skips.
  ASSERT_EQ(line.rfind("worker ", 0), 0u) << line;
  const plat::DWORD worker = static_cast<plat::DWORD>(std::stoul(line.substr(7)));
  EXPECT_NE(ServiceLog().find("started worker " + std::to_string(worker) + " "), std::string::npos);
  plat::DWORD session = 99;
  // The kernel's session for the worker's process must be nobody's, not the service's.
  ASSERT_TRUE(plat::ProcessIdToSessionId(worker, &session));
  EXPECT_EQ(session, kNobodySession);
  // The command line in /proc is split into NUL-separated arguments, so "-launch", the program and
  // a pipe name starting with QvtReq must arrive as separate arguments, and the quoted "a b" as
  // one.
  std::ifstream in("/proc/" + std::to_string(worker) + "/cmdline");
  std::string arguments((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string expected =
      std::string("-launch") + '\0' + program + '\0' + "\\\\.\\pipe\\QvtReq";
  EXPECT_NE(arguments.find(expected), std::string::npos) << arguments;
  EXPECT_NE(arguments.find(std::string("-q") + '\0' + "a b" + '\0'), std::string::npos);
  // The worker's first record asks for the requester's context.
  ASSERT_TRUE(requester->ReadLine(&line, kWaitMs));
  EXPECT_EQ(line, "got 4");
  requester->CloseInput();
  EXPECT_EQ(requester->Wait(), 0);
}

// A service that does not run as root cannot start a worker in another session: the box says
// why, and the thread goes on to the next client. The pipe thread runs in a child as nobody.
TEST_F(ServiceHostTest, AFailedSessionStartIsShownAndTheNextClientIsServed) {
  {
    // The pipe folder exists before nobody serves in it.
    ServicePipeC first;
    // Opened as root, the pipe creates the folder under the root; the block closes it again,
    // leaving only the folder for the child serving as nobody.
    first.Open("\\\\.\\pipe\\QvtMakesTheFolder", true);
    ASSERT_TRUE(first.IsOpen());
  }
  // As nobody the child cannot start a worker in another session; message boxes are captured
  // instead of shown, and each 'b' from the test is answered '1' only when exactly one box with
  // the expected text, caption and type has come; any other byte or no byte within kWaitMs ends
  // the loop with 0.
  plat::testing::ChildProcess service([](const plat::testing::ChildChannel& channel) {
    // 100 tells a failed change of user apart from the loop's 0.
    if (!plat::testing::BecomeUser()) return 100;
    plat::CaptureMessageBoxesForTesting(true);
    std::thread(PipeWorkerThread).detach();
    for (char asked = 0; channel.Receive(&asked, kWaitMs) && asked == 'b';) {
      std::vector<plat::CapturedMessageBox> boxes;
      const auto give_up = Clock::now() + std::chrono::milliseconds(kWaitMs);
      while (boxes.empty() && Clock::now() < give_up) {
        boxes = plat::TakeCapturedMessageBoxesForTesting();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      const bool expected =
          boxes.size() == 1 &&
          boxes[0].text == ServiceMessageDefaultText(kMsgCannotAdjustPrivileges) &&
          boxes[0].caption == "Parcel Steward Error" && boxes[0].type == 0x200010;
      channel.Send(expected ? '1' : '0');
    }
    return 0;
  });
  ASSERT_TRUE(service.started());
  // The second round shows the pipe thread served a new client after the failed start.
  for (int round = 0; round < 2; ++round) {
    auto requester = Requester(
        {"program=" + AgentsvcWindowsPath(), "session=" + std::to_string(kNobodySession)});
    std::string line;
    EXPECT_TRUE(requester->ReadLine(&line, kWaitMs));
    EXPECT_EQ(line, "sent");
    // Sent only after "sent", so the child looks for the box of this round's request.
    ASSERT_TRUE(service.channel().Send('b'));
    EXPECT_TRUE(service.channel().Expect('1', kWaitMs)) << "round " << round;
    requester->CloseInput();
    EXPECT_EQ(requester->Wait(), 0);
  }
  // Any byte but 'b' ends the child's loop; the detached pipe thread ends with the child's
  // process.
  service.channel().Send('q');
  EXPECT_EQ(service.Wait(), 0);
}

}  // namespace
