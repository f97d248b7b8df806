/*
 * Tests the token functions against machine confs written into a temporary root. Each conf lists
 * sessions as id:state with an optional user, and may name the console session or absent libraries
 * and exports. A WtsApiC made after the conf is written serves each case. The cases check which
 * session's user each function yields, the error each returns, that only LocalSystem gets a token,
 * and the table's own answers.
 */
#include "common/identity/sessions.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/identity/wts_api.h"
#include "platform/fs.h"
#include "platform/security.h"
#include "platform/testing/temp_root.h"

namespace {

// User ids as the confs write them after a session's state.
constexpr plat::UserId kNobodyUser = 65534;
constexpr plat::UserId kDaemonUser = 1;

// One conf, with the result and user expected from GetConsoleUserToken and from GetAnyUserToken;
// there is no user when the call fails.
struct TokenCase {
  const char* conf;
  plat::HRESULT console_result;
  std::optional<plat::UserId> console_user;
  plat::HRESULT any_result;
  std::optional<plat::UserId> any_user;
};

// The user of a token the call gave, closing it.
std::optional<plat::UserId> UserOf(plat::HRESULT result, plat::HANDLE token) {
  // Only a successful call's token is inspected and closed, so a failed call's handle is never
  // touched.
  if (result != plat::S_OK) return std::nullopt;
  std::optional<plat::UserId> user = plat::UidOfToken(token);
  EXPECT_TRUE(plat::CloseHandle(token));
  return user;
}

TEST(SessionTokenTest, TokensOfTheSessionsMachineConfGives) {
  const plat::HRESULT no_token = plat::HRESULT_FROM_WIN32(plat::ERROR_NO_TOKEN);
  // In the fifth case, session 0 is active but has no user, so GetConsoleUserToken returns
  // QueryUserToken's ERROR_NO_TOKEN, while GetAnyUserToken walks the list past session 0 to
  // session 4 and gets user 1. In the last case, session 9 does not exist, so the state query's
  // error comes back without a fallback, yet GetAnyUserToken still finds session 3.
  const TokenCase cases[] = {
      // The console's user.
      {"sessions = 0:connected, 1:active:65534, 2:active:1\nconsole_session = 1\n", plat::S_OK,
       kNobodyUser, plat::S_OK, kNobodyUser},
      // Nobody at the console, one active remote session: that session's user.
      {"sessions = 0:connected, 3:active:65534\n", plat::S_OK, kNobodyUser, plat::S_OK,
       kNobodyUser},
      // No console session at all: the first active one.
      {"sessions = 2:disconnected:1, 5:active:65534\nconsole_session = none\n", plat::S_OK,
       kNobodyUser, plat::S_OK, kNobodyUser},
      // No active session: only a disconnected user's token is to be had.
      {"sessions = 0:connected, 4:disconnected:1\n", plat::E_FAIL, std::nullopt, plat::S_OK,
       kDaemonUser},
      // The active console session has nobody logged on.
      {"sessions = 0:active, 4:disconnected:1\n", no_token, std::nullopt, plat::S_OK, kDaemonUser},
      // No user anywhere.
      {"sessions = 0:connected, 7:listen\n", plat::E_FAIL, std::nullopt, plat::E_FAIL,
       std::nullopt},
      // The console names a session that does not exist.
      {"sessions = 3:active:65534\nconsole_session = 9\n",
       plat::HRESULT_FROM_WIN32(plat::ERROR_CTX_WINSTATION_NOT_FOUND), std::nullopt, plat::S_OK,
       kNobodyUser},
  };
  plat::testing::TempMachineRoot root;
  for (const TokenCase& c : cases) {
    SCOPED_TRACE(c.conf);
    root.WriteMachineConf(c.conf);
    const WtsApiC wts;
    ASSERT_TRUE(wts.IsAvailable());
    plat::HANDLE token = nullptr;
    plat::HRESULT result = GetConsoleUserToken(&token, wts);
    EXPECT_EQ(result, c.console_result);
    EXPECT_EQ(UserOf(result, token), c.console_user);
    // The token is reset so that the second call's result is judged on its own.
    token = nullptr;
    result = GetAnyUserToken(&token, wts);
    EXPECT_EQ(result, c.any_result);
    EXPECT_EQ(UserOf(result, token), c.any_user);
  }
}

TEST(SessionTokenTest, OnlyLocalSystemGetsAToken) {
  plat::testing::TempMachineRoot root;
  root.WriteMachineConf("sessions = 1:active:65534\n");
  const WtsApiC wts;
  // Acting as nobody, the console call's refusal comes back as it stands, while GetAnyUserToken,
  // refused for every listed session, ends with E_FAIL and leaves the output null.
  plat::ThreadTokenOverride acting(kNobodyUser);
  plat::HANDLE token = nullptr;
  const plat::HRESULT refused = plat::HRESULT_FROM_WIN32(plat::ERROR_PRIVILEGE_NOT_HELD);
  EXPECT_EQ(GetConsoleUserToken(&token, wts), refused);
  EXPECT_EQ(GetAnyUserToken(&token, wts), plat::E_FAIL);
  EXPECT_EQ(token, nullptr);
}

TEST(SessionTokenTest, WithoutTerminalServicesNoTokenIsHad) {
  plat::testing::TempMachineRoot root;
  const struct {
    const char* absent;
    plat::HRESULT console_result;
    plat::HRESULT any_result;
  } cases[] = {
      {"wtsapi32.dll", plat::E_FAIL, plat::E_NOTIMPL},
      {"wtsapi32.dll!WTSFreeMemory", plat::E_FAIL, plat::E_NOTIMPL},
      {"kernel32.dll!WTSGetActiveConsoleSessionId", plat::E_FAIL, plat::E_NOTIMPL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.absent);
    // Each entry removes the library or one export. Any of them makes IsAvailable false, so
    // GetConsoleUserToken stops at E_FAIL and GetAnyUserToken passes on the enumeration's
    // E_NOTIMPL.
    root.WriteMachineConf(std::string("sessions = 1:active:65534\nabsent = ") + c.absent + "\n");
    const WtsApiC wts;
    EXPECT_FALSE(wts.IsAvailable());
    EXPECT_EQ(wts.GetActiveConsoleSessionId(), -1);
    int state = 0;
    EXPECT_EQ(wts.QueryConnectState(nullptr, 1, &state), plat::E_NOTIMPL);
    plat::HANDLE token = nullptr;
    EXPECT_EQ(wts.QueryUserToken(1, &token), plat::E_NOTIMPL);
    EXPECT_EQ(GetConsoleUserToken(&token, wts), c.console_result);
    EXPECT_EQ(GetAnyUserToken(&token, wts), c.any_result);
    EXPECT_EQ(token, nullptr);
  }
}

TEST(SessionTokenTest, TheTableAnswersTheSessionsFacts) {
  plat::testing::TempMachineRoot root;
  root.WriteMachineConf("sessions = 0:disconnected, 2:active:65534\nconsole_session = 2\n");
  const WtsApiC wts;
  EXPECT_EQ(wts.GetActiveConsoleSessionId(), 2);
  int state = 99;
  EXPECT_EQ(wts.QueryConnectState(nullptr, 0, &state), plat::S_OK);
  EXPECT_EQ(state, plat::WTSDisconnected);
  EXPECT_EQ(wts.QueryConnectState(nullptr, 8, &state),
            plat::HRESULT_FROM_WIN32(plat::ERROR_CTX_WINSTATION_NOT_FOUND));
  // A failed state query still writes -1 to the state.
  EXPECT_EQ(state, -1);
  plat::WTS_SESSION_INFOW* list = nullptr;
  plat::DWORD count = 0;
  // Only version 1 of the session list is accepted.
  EXPECT_EQ(wts.EnumerateSessions(nullptr, 0, 2, &list, &count),
            plat::HRESULT_FROM_WIN32(plat::ERROR_INVALID_PARAMETER));
  ASSERT_EQ(wts.EnumerateSessions(nullptr, 0, 1, &list, &count), plat::S_OK);
  ASSERT_EQ(count, 2u);
  EXPECT_EQ(list[1].SessionId, 2u);
  EXPECT_EQ(list[1].State, plat::WTSActive);
  wts.FreeMemory(list);
  // The process's table is one for the process.
  EXPECT_EQ(&WtsApiC::Instance(), &WtsApiC::Instance());
}

}  // namespace
