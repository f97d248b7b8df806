// The start in another session, with the platform's test child reporting where it runs.
#include "programs/agentsvc/session_start.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "common/runtime/os_version.h"
#include "platform/testing/child_process.h"
#include "platform/testing/process_test_util.h"
#include "platform/testing/temp_root.h"

namespace {

std::u16string ChildCommand(const char* arguments) {
  return u"\"" + plat::testing::WindowsPathOf(TEST_CHILD_PATH) + u"\" " +
         plat::testing::Widen(arguments);
}

// The child's output when started in the session on the version, and the start's result.
std::string RunInSession(const OsVersionC& version, plat::DWORD session, const char* arguments,
                         std::uint32_t* result) {
  const StringC command = StringC::FromWideText(ChildCommand(arguments).c_str());
  const plat::testing::Captured captured = plat::testing::CaptureOutput<plat::STARTUPINFOW>(
      [&](plat::STARTUPINFOW* startup, plat::PROCESS_INFORMATION* information) {
        *result = StartProcessInSessionOn(version, session, command, *startup, information);
        return *result == kSessionStartOk ? 1 : 0;
      });
  if (*result == kSessionStartOk) {
    EXPECT_EQ(captured.exit_code, 0u);
  }
  return captured.out;
}

class SessionStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) FAIL() << "sessions are set by root";
  }
  plat::testing::TempMachineRoot root_;
};

TEST_F(SessionStartTest, TheWorkerRunsInTheSessionFromWindows2000On) {
  root_.WriteMachineConf("sessions = 0:connected, 3:active:nobody\n");
  struct Case {
    const char* os;
    plat::DWORD session;
    const char* sessions;  // the token's and the process's, as the child prints them
    const char* mark;      // the session the process carries
  } const cases[] = {
      {"os_version = 5.1\n", 3, "3 3\n", "3\n"},
      {"os_version = 5.0\n", 3, "3 3\n", "3\n"},
      // Session 0 is still set, as the console's session.
      {"os_version = 5.1\n", 0, "0 0\n", "0\n"},
      // Before Windows 2000 the worker stays in the service's own session.
      {"os_version = 4.0\n", 3, "0 0\n", "0\n"},
  };
  for (const Case& c : cases) {
    root_.WriteMachineConf(std::string("sessions = 0:connected, 3:active:nobody\n") + c.os);
    const OsVersionC version;
    std::uint32_t result = 1;
    EXPECT_EQ(RunInSession(version, c.session, "session", &result), c.sessions) << c.os;
    EXPECT_EQ(result, kSessionStartOk);
    EXPECT_EQ(RunInSession(version, c.session, "environment VELDRANE_SESSION_ID", &result), c.mark)
        << c.os;
  }
}

TEST_F(SessionStartTest, AServiceThatIsNotRootCannotEnableThePrivilege) {
  const OsVersionC version;
  const StringC command = StringC::FromWideText(ChildCommand("exit 0").c_str());
  // The code's low byte is the child's status.
  plat::testing::ChildProcess child([&](const plat::testing::ChildChannel&) {
    if (!plat::testing::BecomeUser()) return 100;
    plat::STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    plat::PROCESS_INFORMATION information{};
    return static_cast<int>(StartProcessInSessionOn(version, 3, command, startup, &information) &
                            0xFF);
  });
  ASSERT_TRUE(child.started());
  EXPECT_EQ(child.Wait(), static_cast<int>(kMsgCannotAdjustPrivileges & 0xFF));
}

TEST(ServiceMessageTest, EachCodeHasItsTextAndAnyOtherTheCreateFailure) {
  EXPECT_STREQ(ServiceMessageDefaultText(kMsgCannotSetSession),
               "Cannot set the Session ID Parcel Steward will run in");
  EXPECT_STREQ(ServiceMessageDefaultText(kMsgServiceErrorCaption), "Parcel Steward Error");
  EXPECT_STREQ(ServiceMessageDefaultText(0x1234),
               "Cannot create process to connect to the Parcel Steward installation agent");
}

}  // namespace
