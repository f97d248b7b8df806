// vmachine service: the program lists, queries, starts, interrogates and stops a real service
// (the tests' child program of platform/testing).
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/service.h"
#include "platform/testing/run_program.h"
#include "platform/testing/service_daemons.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/test_paths.h"

namespace {

// Each test gets a fresh machine root in root_. The test registers one demand-start service,
// "Tool", whose image is the test child program with the arguments "service Tool".
class ServiceCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Creating services needs root, so without it the test fails here rather than skipping.
    if (::geteuid() != 0) FAIL() << "services are root's";
    plat::SC_HANDLE manager = plat::OpenSCManagerA(nullptr, nullptr, plat::SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    std::string path;
    // Each UTF-16 unit of the child's Windows path is narrowed to one char to build the ANSI image
    // path.
    for (char16_t c : plat::testing::WindowsPathOf(TEST_CHILD_PATH)) {
      path += static_cast<char>(c);
    }
    const std::string image = "\"" + path + "\" service Tool";
    plat::SC_HANDLE service = plat::CreateServiceA(
        manager, "Tool", nullptr, plat::SERVICE_ALL_ACCESS, plat::SERVICE_WIN32_OWN_PROCESS,
        plat::SERVICE_DEMAND_START, plat::SERVICE_ERROR_NORMAL, image.c_str(), nullptr, nullptr,
        nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    plat::CloseServiceHandle(service);
    plat::CloseServiceHandle(manager);
  }
  // Kills any service processes still running under this root, so that no child outlives the test.
  void TearDown() override { plat::testing::KillServiceDaemons(root_.path()); }

  // Runs the vmachine binary with VELDRANE_ROOT set to this test's root, so it sees the service
  // that SetUp created.
  std::optional<plat::testing::ProgramResult> Run(std::vector<std::string> args) {
    std::vector<std::string> command = {"env", "VELDRANE_ROOT=" + root_.path(), VMACHINE_PATH,
                                        "service"};
    command.insert(command.end(), args.begin(), args.end());
    return plat::testing::RunProgram(command);
  }

  plat::testing::TempMachineRoot root_;
};

TEST_F(ServiceCommandTest, ListsQueriesStartsInterrogatesAndStops) {
  auto list = Run({"list"});
  ASSERT_TRUE(list);
  EXPECT_EQ(list->out, "Tool\tSTOPPED\n");

  // The lower-case name is expected to start "Tool", so the test depends on service names matching
  // without regard to case.
  auto start = Run({"start", "tool"});
  ASSERT_TRUE(start);
  EXPECT_EQ(start->exit_code, 0) << start->err;
  // The service reports its way to running.
  std::string state;
  // Start returns before the service is running, so the query is repeated, up to 2000 times, until
  // its output names RUNNING.
  for (int i = 0; i < 2000 && state.find("RUNNING") == std::string::npos; ++i) {
    auto query = Run({"query", "Tool"});
    ASSERT_TRUE(query);
    state = query->out;
  }
  EXPECT_EQ(state,
            "state: RUNNING\ncheck point: 0\nwait hint: 0\nexit code: 0\ncontrols accepted: 5\n");

  auto interrogate = Run({"interrogate", "Tool"});
  ASSERT_TRUE(interrogate);
  EXPECT_EQ(interrogate->exit_code, 0) << interrogate->err;
  EXPECT_EQ(interrogate->out.substr(0, 15), "state: RUNNING\n");

  auto stop = Run({"stop", "Tool"});
  ASSERT_TRUE(stop);
  EXPECT_EQ(stop->exit_code, 0) << stop->err;
  EXPECT_EQ(stop->out.substr(0, 15), "state: STOPPED\n");

  // There are two RUNNING reports: one comes from reaching the running state and one follows the
  // interrogate request.
  auto history = Run({"history", "Tool"});
  ASSERT_TRUE(history);
  EXPECT_EQ(history->out,
            "START_PENDING 0 1 3000\nSTART_PENDING 0 2 6000\nRUNNING 0 0 0\nRUNNING 0 0 0\n"
            "STOP_PENDING 0 1 3000\nSTOP_PENDING 0 2 3000\nSTOPPED 0 0 0\n");

  // A second stop fails at the control itself, not at the wait, so it yields exit status 1 with
  // the manager's code.
  auto again = Run({"stop", "Tool"});
  ASSERT_TRUE(again);
  EXPECT_EQ(again->exit_code, 1);
  EXPECT_EQ(again->err, "vmachine service: Tool: error 1062\n");
}

TEST_F(ServiceCommandTest, NamesAMissingServiceAndItsUsage) {
  auto missing = Run({"query", "Absent"});
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->exit_code, 1);
  EXPECT_EQ(missing->err, "vmachine service: Absent: error 1060\n");
  auto usage = Run({"frobnicate"});
  ASSERT_TRUE(usage);
  EXPECT_EQ(usage->exit_code, 2);
}

}  // namespace
