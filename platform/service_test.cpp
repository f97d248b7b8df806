// The service control manager against real daemons: the tests' child program runs as the service
// (platform/testing/test_child_program.cpp), and every daemon a test starts is stopped by it or
// killed at its end.
#include "platform/service.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/linux/fs_internal.h"
#include "platform/linux/service_internal.h"
#include "platform/machine.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/testing/process_test_util.h"
#include "platform/testing/service_daemons.h"
#include "platform/testing/spawned_program.h"
#include "platform/testing/temp_root.h"

namespace plat {
namespace {

using testing::TempMachineRoot;

// Twenty seconds, the limit for every polling loop below. Each loop sleeps 5 ms per try, so a
// daemon that never reaches the awaited state fails the test instead of hanging it.
constexpr int kWaitMs = 20000;

// Fixture that opens the manager with full access for each test and records every service handle
// it hands out, so TearDown can close them. Each test gets its own machine root.
class ServiceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Creating, starting and deleting services are root's, so a run as another user fails here,
    // before any call to the manager.
    if (::geteuid() != 0) FAIL() << "services are root's";
    manager_ = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager_, nullptr);
  }
  void TearDown() override {
    // Daemons still running are killed by the root's path before the handles close and before
    // root_ is destroyed, so no test leaves a process behind.
    testing::KillServiceDaemons(root_.path());
    for (SC_HANDLE handle : handles_) CloseServiceHandle(handle);
    if (manager_) CloseServiceHandle(manager_);
  }

  // Runs the test child program in its service mode with the service's name, for example "<child>
  // service Reporter"; the child then acts as that service.
  static std::string ImagePath(const std::string& name) {
    return fs::ToUtf8(testing::ChildProgram()) + " service " + name;
  }

  // Creates an auto-start, own-process, interactive service whose name and display name are both
  // name. A null result is passed back as is, so callers can check GetLastError.
  SC_HANDLE Create(const std::string& name) {
    const std::string path = ImagePath(name);
    SC_HANDLE service = CreateServiceA(manager_, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS | SERVICE_INTERACTIVE_PROCESS,
                                       SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, path.c_str(),
                                       nullptr, nullptr, nullptr, nullptr, nullptr);
    // Only real handles are kept, so TearDown never closes a null one.
    if (service) handles_.push_back(service);
    return service;
  }

  // Tests pass narrower rights than the default to check what such a handle allows.
  SC_HANDLE Open(const std::string& name, DWORD access = SERVICE_ALL_ACCESS) {
    SC_HANDLE service = OpenServiceA(manager_, name.c_str(), access);
    if (service) handles_.push_back(service);
    return service;
  }

  // Waits until the service's status matches; the last status seen.
  static SERVICE_STATUS WaitFor(SC_HANDLE service, DWORD state, DWORD check_point = 0) {
    // Zero-initialised, so if the very first query fails the caller sees state 0 and its check
    // fails.
    SERVICE_STATUS status{};
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    while (std::chrono::steady_clock::now() < give_up) {
      // A failed query ends the wait early, returning whatever the last successful query left.
      if (!QueryServiceStatus(service, &status)) break;
      // Both must match, so WaitFor(service, SERVICE_START_PENDING, 1) returns only on the report
      // with check point 1, not on one at 2.
      if (status.dwCurrentState == state && status.dwCheckPoint == check_point) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // On timeout the last status seen is still returned, and the caller's check on its state
    // reports the miss.
    return status;
  }

  // Reads a daemon's log from the root's run/services directory; the stem is the lower-case name,
  // so Reporter logs to reporter.log. If the file cannot be opened, the result is empty.
  std::string Log(const std::string& stem) const {
    std::ifstream in(root_.path() + "/run/services/" + stem + ".log");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Per-test machine root: daemon logs are read from under it, and TearDown kills daemons by its
  // path.
  TempMachineRoot root_;
  SC_HANDLE manager_ = nullptr;
  // Every non-null handle from Create and Open, closed in TearDown.
  std::vector<SC_HANDLE> handles_;
};

TEST_F(ServiceTest, CreateRecordsTheServiceAndRefusesItsNameTwice) {
  ASSERT_NE(Create("KrTest"), nullptr);
  HKEY key = nullptr;
  // The key uses the lower-case name, although the service was created as "KrTest".
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"SYSTEM\\CurrentControlSet\\Services\\krtest", 0,
                          KEY_READ, &key),
            ERROR_SUCCESS);
  DWORD type = 0, data = 0, size = sizeof data;
  ASSERT_EQ(
      RegQueryValueExW(key, u"Type", nullptr, &type, reinterpret_cast<std::uint8_t*>(&data), &size),
      ERROR_SUCCESS);
  // 0x110 is the two type flags Create passes: SERVICE_WIN32_OWN_PROCESS (0x10) with
  // SERVICE_INTERACTIVE_PROCESS (0x100).
  EXPECT_EQ(data, 0x110u);
  // Reset, because the last query wrote the value's length into size.
  size = sizeof data;
  ASSERT_EQ(RegQueryValueExW(key, u"Start", nullptr, &type, reinterpret_cast<std::uint8_t*>(&data),
                             &size),
            ERROR_SUCCESS);
  EXPECT_EQ(data, SERVICE_AUTO_START);
  RegCloseKey(key);

  // Names compare without case, so "KRTEST" collides with "KrTest".
  EXPECT_EQ(Create("KRTEST"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_EXISTS);

  SERVICE_STATUS status{};
  // A service that never ran reads as stopped with the never-started code. The recorded names keep
  // the case the service was created with.
  ASSERT_TRUE(QueryServiceStatus(Open("krtest", SERVICE_QUERY_STATUS), &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(status.dwWin32ExitCode, ERROR_SERVICE_NEVER_STARTED);
  EXPECT_EQ(RecordedServiceNames(), std::vector<std::string>{"KrTest"});
}

TEST_F(ServiceTest, OpenOfAMissingServiceFails) {
  EXPECT_EQ(Open("NoSuchService"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
}

// Each case breaks one rule: an empty name, a name with a backslash, an empty image path, or a
// shared-process type. Each must fail with its own error.
TEST_F(ServiceTest, RefusesWhatItCannotRecord) {
  struct Case {
    const char* name;
    const char* path;
    DWORD type;
    DWORD error;
  } const cases[] = {
      {"", "x", SERVICE_WIN32_OWN_PROCESS, ERROR_INVALID_NAME},
      {"a\\b", "x", SERVICE_WIN32_OWN_PROCESS, ERROR_INVALID_NAME},
      {"a", "", SERVICE_WIN32_OWN_PROCESS, ERROR_INVALID_PARAMETER},
      {"a", "x", SERVICE_WIN32_SHARE_PROCESS, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(
        CreateServiceA(manager_, c.name, nullptr, SERVICE_ALL_ACCESS, c.type, SERVICE_DEMAND_START,
                       SERVICE_ERROR_NORMAL, c.path, nullptr, nullptr, nullptr, nullptr, nullptr),
        nullptr)
        << c.name << " " << c.path;
    // The error is checked per case, so a case refused for the wrong reason is caught.
    EXPECT_EQ(GetLastError(), c.error) << c.name << " " << c.path;
  }
}

TEST_F(ServiceTest, ReportsReachTheQueryAndTheHandlerSeesStop) {
  SC_HANDLE service = Create("Reporter");
  ASSERT_NE(service, nullptr);
  // Passed to the service as "hold <path>"; writing this file below is what lets the child go on
  // from start pending to running.
  const std::string hold = root_.path() + "/release";
  const char* arguments[] = {"hold", hold.c_str()};
  ASSERT_TRUE(StartServiceA(service, 2, arguments)) << GetLastError();

  // The first start report: check point 1, a 3000 ms hint, and no controls accepted yet.
  SERVICE_STATUS status = WaitFor(service, SERVICE_START_PENDING, 1);
  EXPECT_EQ(status.dwCurrentState, SERVICE_START_PENDING);
  EXPECT_EQ(status.dwCheckPoint, 1u);
  EXPECT_EQ(status.dwWaitHint, 3000u);
  EXPECT_EQ(status.dwControlsAccepted, 0u);
  // While the start is pending, a second start is refused, and so is a stop, since no controls are
  // accepted yet.
  EXPECT_FALSE(StartServiceA(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_ALREADY_RUNNING);
  SERVICE_STATUS answer{};
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &answer));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_CANNOT_ACCEPT_CTRL);

  // Creating the file releases the child to finish starting.
  std::ofstream(hold).put('x');
  status = WaitFor(service, SERVICE_RUNNING);
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  EXPECT_EQ(status.dwControlsAccepted, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN);

  // Interrogate answers with the running status, its check point and hint both zero.
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_INTERROGATE, &answer)) << GetLastError();
  EXPECT_EQ(answer.dwCurrentState, SERVICE_RUNNING);
  EXPECT_EQ(answer.dwCheckPoint, 0u);
  EXPECT_EQ(answer.dwWaitHint, 0u);

  // The answer is the status once the handler has returned: the service may be past its first
  // stop report by then.
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &answer)) << GetLastError();
  EXPECT_TRUE(answer.dwCurrentState == SERVICE_STOP_PENDING ||
              answer.dwCurrentState == SERVICE_STOPPED)
      << answer.dwCurrentState;
  // The stop ends with exit code 0, and a further stop is refused because the service is no longer
  // active.
  status = WaitFor(service, SERVICE_STOPPED);
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(status.dwWin32ExitCode, 0u);
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_STOP, &answer));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_NOT_ACTIVE);

  // The log is the daemon's standard output: the main function's arguments and the controls.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  // The status can read stopped before the daemon has written its last line, so the test polls for
  // that line first.
  while (Log("reporter").find("dispatcher returned") == std::string::npos &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // "control 4" and "control 1" are the interrogate and the stop sent above, in that order.
  EXPECT_EQ(Log("reporter"),
            "main Reporter hold " + hold + "\ncontrol 4\ncontrol 1\ndispatcher returned\n");

  // Every report, in order: state, exit code, check point, wait hint.
  std::vector<std::vector<DWORD>> reports;
  // The history is looked up in capitals, so it too matches names without case.
  for (const SERVICE_STATUS& report : ServiceStatusHistory("REPORTER")) {
    reports.push_back(
        {report.dwCurrentState, report.dwWin32ExitCode, report.dwCheckPoint, report.dwWaitHint});
  }
  // States 2, 4, 3 and 1 are start pending, running, stop pending and stopped. The history holds
  // two start reports at check points 1 and 2 (hints 3000 and 6000), two running reports, two stop
  // pending reports at check points 1 and 2, then stopped.
  const std::vector<std::vector<DWORD>> expected = {
      {2, 0, 1, 3000}, {2, 0, 2, 6000}, {4, 0, 0, 0}, {4, 0, 0, 0},
      {3, 0, 1, 3000}, {3, 0, 2, 3000}, {1, 0, 0, 0}};
  EXPECT_EQ(reports, expected);
}

TEST_F(ServiceTest, ShutdownReachesTheHandlerOfEveryRunningService) {
  SC_HANDLE service = Create("Shutdown");
  ASSERT_TRUE(StartServiceA(service, 0, nullptr));
  ASSERT_EQ(WaitFor(service, SERVICE_RUNNING).dwCurrentState, SERVICE_RUNNING);
  SERVICE_STATUS answer{};
  // Shutdown cannot be sent through ControlService; it is refused as a bad parameter.
  EXPECT_FALSE(ControlService(service, SERVICE_CONTROL_SHUTDOWN, &answer));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // ShutDownServices returns the names of the services it reached, here only this one. That
  // service then stops, and its log shows control 5.
  EXPECT_EQ(ShutDownServices(), std::vector<std::string>{"Shutdown"});
  EXPECT_EQ(WaitFor(service, SERVICE_STOPPED).dwCurrentState, SERVICE_STOPPED);
  EXPECT_NE(Log("shutdown").find("control 5\n"), std::string::npos);
}

TEST_F(ServiceTest, DeleteMarksARunningServiceWhichGoesOnceStopped) {
  SC_HANDLE service = Create("Marked");
  ASSERT_TRUE(StartServiceA(service, 0, nullptr));
  ASSERT_EQ(WaitFor(service, SERVICE_RUNNING).dwCurrentState, SERVICE_RUNNING);
  // Deleting a running service only marks it. It can still be opened, but a second delete or a
  // create with the same name is refused as marked for delete.
  ASSERT_TRUE(DeleteService(service));
  EXPECT_FALSE(DeleteService(service));
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_EQ(Create("Marked"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_MARKED_FOR_DELETE);
  EXPECT_NE(Open("Marked"), nullptr);

  SERVICE_STATUS answer{};
  // Once the stop ends the daemon the record goes, so the loop polls until opening by name fails.
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &answer));
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (OpenServiceA(manager_, "Marked", SERVICE_QUERY_STATUS) != nullptr &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(Open("Marked"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  // With the record gone, the name is free again.
  EXPECT_NE(Create("Marked"), nullptr);
}

TEST_F(ServiceTest, DeleteRemovesAStoppedServiceAtOnce) {
  // A stopped service is removed at once: it cannot be opened and no name stays recorded.
  ASSERT_TRUE(DeleteService(Create("Gone")));
  EXPECT_EQ(Open("Gone"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SERVICE_DOES_NOT_EXIST);
  EXPECT_TRUE(RecordedServiceNames().empty());
}

TEST_F(ServiceTest, AProcessThatEndsWithoutReportingIsAborted) {
  SC_HANDLE service = Create("Killed");
  ASSERT_TRUE(StartServiceA(service, 0, nullptr));
  ASSERT_EQ(WaitFor(service, SERVICE_RUNNING).dwCurrentState, SERVICE_RUNNING);
  // The daemon dies without a stop report. The very next query, with no wait in between, already
  // shows stopped with the process-aborted code.
  testing::KillServiceDaemons(root_.path());
  SERVICE_STATUS status{};
  ASSERT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(status.dwWin32ExitCode, ERROR_PROCESS_ABORTED);
  // It starts again.
  ASSERT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
  EXPECT_EQ(WaitFor(service, SERVICE_RUNNING).dwCurrentState, SERVICE_RUNNING);
}

// A start right after a kill, while the killed process may still be ending, starts the service
// again: it never finds the killed one running.
TEST_F(ServiceTest, AStartRightAfterAKillStartsTheServiceAgain) {
  SC_HANDLE service = Create("Revived");
  ASSERT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
  // Twenty rounds of kill and immediate restart, since the killed process may still be ending when
  // the start comes.
  for (int round = 0; round < 20; ++round) {
    ASSERT_EQ(WaitFor(service, SERVICE_RUNNING).dwCurrentState, SERVICE_RUNNING) << round;
    // The pid file, read by the lower-case name, gives the daemon's pid and start time.
    const std::optional<service::DaemonId> daemon = service::ReadPidFile("revived");
    ASSERT_TRUE(daemon) << round;
    ASSERT_EQ(::kill(daemon->pid, SIGKILL), 0) << round;
    // The start must succeed, and the pid file must then name a different process from the one
    // just killed.
    ASSERT_TRUE(StartServiceA(service, 0, nullptr)) << "round " << round << ": " << GetLastError();
    const std::optional<service::DaemonId> next = service::ReadPidFile("revived");
    ASSERT_TRUE(next) << round;
    EXPECT_NE(next->pid, daemon->pid) << round;
  }
  EXPECT_EQ(WaitFor(service, SERVICE_RUNNING).dwCurrentState, SERVICE_RUNNING);
}

// A service whose machine root has lost its status files (removed under it) still ends at a
// stop: its last report cannot be kept, and its dispatcher returns all the same.
TEST_F(ServiceTest, AStopEndsTheServiceAlsoWhenItsReportsCannotBeKept) {
  SC_HANDLE service = Create("Orphan");
  ASSERT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
  ASSERT_EQ(WaitFor(service, SERVICE_RUNNING).dwCurrentState, SERVICE_RUNNING);
  const std::optional<service::DaemonId> daemon = service::ReadPidFile("orphan");
  ASSERT_TRUE(daemon);
  // The status directory is removed under the running daemon before it is asked to end.
  std::filesystem::remove_all(root_.path() + "/run/services");
  // The daemon is sent SIGTERM and must end even though its reports have nowhere to go.
  ASSERT_EQ(::kill(daemon->pid, SIGTERM), 0);
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  // The daemon has ended once its pid no longer shows the recorded start time, which also covers
  // the pid being taken by another process.
  while (service::ProcessStartTime(daemon->pid) == daemon->start &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const bool ended = service::ProcessStartTime(daemon->pid) != daemon->start;
  // A daemon that did not end is killed here, so it does not outlive the test.
  if (!ended) ::kill(daemon->pid, SIGKILL);
  EXPECT_TRUE(ended);
}

TEST_F(ServiceTest, TheExtendedQueryNamesTheProcessWhileItRuns) {
  SC_HANDLE service = Create("Process");
  SERVICE_STATUS_PROCESS status{};
  // The status struct is passed as a byte buffer, the form the extended query takes.
  auto* buffer = reinterpret_cast<std::uint8_t*>(&status);
  DWORD needed = 0;
  ASSERT_TRUE(QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, buffer, sizeof status, &needed))
      << GetLastError();
  // needed is the struct's size; it is also reported on the short-buffer failure below.
  EXPECT_EQ(needed, sizeof status);
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  // A stopped service has no process id.
  EXPECT_EQ(status.dwProcessId, 0u);
  EXPECT_FALSE(
      QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, buffer, sizeof status - 1, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(needed, sizeof status);
  // An unknown level is refused with ERROR_INVALID_LEVEL.
  EXPECT_FALSE(QueryServiceStatusEx(service, static_cast<SC_STATUS_TYPE>(1), buffer, sizeof status,
                                    &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
  // A handle opened with start rights only may not query.
  EXPECT_FALSE(QueryServiceStatusEx(Open("Process", SERVICE_START), SC_STATUS_PROCESS_INFO, buffer,
                                    sizeof status, &needed));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  ASSERT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
  ASSERT_EQ(WaitFor(service, SERVICE_RUNNING).dwCurrentState, SERVICE_RUNNING);
  ASSERT_TRUE(
      QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, buffer, sizeof status, &needed));
  EXPECT_EQ(status.dwCurrentState, SERVICE_RUNNING);
  const std::optional<service::DaemonId> daemon = service::ReadPidFile("process");
  ASSERT_TRUE(daemon);
  // While running, the process id is the one in the daemon's pid file; after the stop it goes back
  // to 0.
  EXPECT_EQ(status.dwProcessId, static_cast<DWORD>(daemon->pid));

  SERVICE_STATUS answer{};
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &answer)) << GetLastError();
  ASSERT_EQ(WaitFor(service, SERVICE_STOPPED).dwCurrentState, SERVICE_STOPPED);
  ASSERT_TRUE(
      QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, buffer, sizeof status, &needed));
  EXPECT_EQ(status.dwCurrentState, SERVICE_STOPPED);
  EXPECT_EQ(status.dwProcessId, 0u);
}

TEST_F(ServiceTest, AMissingProgramFailsTheStart) {
  // Created directly, so the handle is added to handles_ by hand for TearDown. The quoted image
  // path names a program that does not exist.
  SC_HANDLE service =
      CreateServiceA(manager_, "Missing", nullptr, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                     SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "\"C:\\no\\such.exe\"", nullptr,
                     nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  handles_.push_back(service);
  // The missing program shows up at start, not at create.
  EXPECT_FALSE(StartServiceA(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(ServiceTest, TheDispatcherFailsInAProgramStartedByHand) {
  const std::string program = testing::ProgramDirectory() + "/platform_test_child";
  // Without the mark, and with a mark copied into a process the manager did not start.
  const std::vector<std::vector<std::string>> commands = {
      {program, "service", "ByHand"},
      {"env", "VELDRANE_ROOT=" + root_.path(), std::string(kServiceVariable) + "=ByHand", program,
       "service", "ByHand"},
  };
  ASSERT_NE(Create("ByHand"), nullptr);
  // Both runs must have the dispatcher fail: the plain one, and the one given the root and the
  // service variable by hand. The child prints the dispatcher's error code and exits with 3.
  for (const auto& command : commands) {
    testing::SpawnedProgram child(command);
    ASSERT_TRUE(child.started());
    std::string line;
    ASSERT_TRUE(child.ReadLine(&line));
    EXPECT_EQ(line, "dispatcher 1063");
    EXPECT_EQ(child.Wait(), 3);
  }
}

TEST_F(ServiceTest, QueriesNeedNoAdministratorButChangesDo) {
  ASSERT_NE(Create("Guarded"), nullptr);
  // From here the thread acts as uid 65534; the override ends with its scope.
  ThreadTokenOverride nobody(65534);
  // Create-service rights on the manager are refused to this user, but a connect-only manager
  // handle opens.
  EXPECT_EQ(OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  SC_HANDLE reader = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  ASSERT_NE(reader, nullptr);
  // Through that handle, full access to a service is refused, while a query-only handle opens and
  // queries. Starting through it is refused.
  EXPECT_EQ(OpenServiceA(reader, "Guarded", SERVICE_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  SC_HANDLE service = OpenServiceA(reader, "Guarded", SERVICE_QUERY_STATUS);
  ASSERT_NE(service, nullptr);
  SERVICE_STATUS status{};
  EXPECT_TRUE(QueryServiceStatus(service, &status));
  EXPECT_FALSE(StartServiceA(service, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // These handles are not in handles_, so they are closed here.
  CloseServiceHandle(service);
  CloseServiceHandle(reader);
}

// The unit is a forking systemd service. Its environment points at the machine root, and its PID
// file is the lower-case name's file under run/services. Start and stop go through the machine's
// tool with the name quoted.
TEST(ServiceUnitTest, StartsAndStopsThroughTheMachinesTool) {
  EXPECT_EQ(ServiceUnitText("krGlobalLauncher", "/var/lib/veldrane"),
            "[Unit]\nDescription=krGlobalLauncher (Veldrane service)\n\n[Service]\nType=forking\n"
            "Environment=VELDRANE_ROOT=/var/lib/veldrane\n"
            "PIDFile=/var/lib/veldrane/run/services/krgloballauncher.pid\n"
            "ExecStart=vmachine service start \"krGlobalLauncher\"\n"
            "ExecStop=vmachine service stop \"krGlobalLauncher\"\n\n[Install]\n"
            "WantedBy=multi-user.target\n");
}

}  // namespace
}  // namespace plat
