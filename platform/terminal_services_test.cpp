/*
 * Tests the Terminal Services calls against a machine.conf written into a TempMachineRoot: the
 * sessions it lists must come back through enumeration, per-session queries, the console id and
 * user tokens, and the built-in modules must honour absent. Two helpers wrap
 * WTSQuerySessionInformationW, free its buffer and fold a failure into their result, so each fact
 * is checked with one comparison.
 */
#include "platform/terminal_services.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/module.h"
#include "platform/security.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_root.h"
#include "platform/text.h"

namespace {

using plat::testing::kNobody;

// Four sessions mixing commas and a bare blank (before "7:listen"), a user by name and one by uid
// that the test expects to be kNobody's; 0 comes first, so it is the console by default, and 0 and
// 7 have no user.
constexpr char kSessions[] =
    "sessions = 0:connected, 3:active:nobody, 4:disconnected:65534 7:listen\n";

std::string Narrow(const plat::WCHAR* text) {
  std::string narrow;
  // Keeps the low byte of each character, exact for the ASCII names compared here; null gives "".
  for (; text && *text; ++text) narrow += static_cast<char>(*text);
  return narrow;
}

// A fact of a session as text (a name) or as a number; the last error as "<error N>".
std::string TextFact(plat::DWORD session, plat::WTS_INFO_CLASS info_class) {
  plat::WCHAR* buffer = nullptr;
  plat::DWORD bytes = 0;
  if (!plat::WTSQuerySessionInformationW(plat::WTS_CURRENT_SERVER_HANDLE, session, info_class,
                                         &buffer, &bytes)) {
    return "<error " + std::to_string(plat::GetLastError()) + ">";
  }
  // Wide text, so the byte count is even.
  EXPECT_EQ(bytes % 2, 0u);
  std::string text = Narrow(buffer);
  plat::WTSFreeMemory(buffer);
  return text;
}

long NumberFact(plat::DWORD session, plat::WTS_INFO_CLASS info_class) {
  plat::WCHAR* buffer = nullptr;
  plat::DWORD bytes = 0;
  if (!plat::WTSQuerySessionInformationW(plat::WTS_CURRENT_SERVER_HANDLE, session, info_class,
                                         &buffer, &bytes)) {
    // Errors come back negated, e.g. -7022 for ERROR_CTX_WINSTATION_NOT_FOUND, apart from any
    // state or listed id.
    return -static_cast<long>(plat::GetLastError());
  }
  // Numeric facts are exactly one DWORD.
  EXPECT_EQ(bytes, sizeof(plat::DWORD));
  plat::DWORD value = *reinterpret_cast<plat::DWORD*>(buffer);
  plat::WTSFreeMemory(buffer);
  return static_cast<long>(value);
}

TEST(TerminalServicesTest, SessionsAndTheirStatesComeFromMachineConf) {
  plat::testing::TempMachineRoot root;
  root.WriteMachineConf(kSessions);
  EXPECT_EQ(plat::WTSGetActiveConsoleSessionId(), 0u);

  plat::WTS_SESSION_INFOW* list = nullptr;
  plat::DWORD count = 0;
  ASSERT_TRUE(plat::WTSEnumerateSessionsW(plat::WTS_CURRENT_SERVER_HANDLE, 0, 1, &list, &count));
  // The name the user database gives kNobody, as the user queries must report it.
  const std::string nobody = plat::AccountNameOfUid(kNobody);
  const struct {
    plat::DWORD id;
    plat::WTS_CONNECTSTATE_CLASS state;
    const char* station;
    std::string user;
  } expected[] = {
      {0, plat::WTSConnected, "Console", ""},
      {3, plat::WTSActive, "RDP-Tcp#3", nobody},
      {4, plat::WTSDisconnected, "RDP-Tcp#4", nobody},
      {7, plat::WTSListen, "RDP-Tcp#7", ""},
  };
  // Same count and order as listed in machine.conf.
  ASSERT_EQ(count, std::size(expected));
  for (std::size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(expected[i].id);
    EXPECT_EQ(list[i].SessionId, expected[i].id);
    EXPECT_EQ(list[i].State, expected[i].state);
    EXPECT_EQ(Narrow(list[i].pWinStationName), expected[i].station);
    EXPECT_EQ(NumberFact(expected[i].id, plat::WTSConnectState), expected[i].state);
    EXPECT_EQ(NumberFact(expected[i].id, plat::WTSSessionId), static_cast<long>(expected[i].id));
    EXPECT_EQ(TextFact(expected[i].id, plat::WTSUserName), expected[i].user);
    EXPECT_EQ(TextFact(expected[i].id, plat::WTSWinStationName), expected[i].station);
  }
  plat::WTSFreeMemory(list);

  // root's processes are in session 0, the services' session.
  EXPECT_EQ(NumberFact(plat::WTS_CURRENT_SESSION, plat::WTSSessionId), 0);
  // Session 9 is not listed.
  EXPECT_EQ(NumberFact(9, plat::WTSConnectState),
            -static_cast<long>(plat::ERROR_CTX_WINSTATION_NOT_FOUND));

  // The console can sit in another session, or in none.
  root.WriteMachineConf(std::string(kSessions) + "console_session = 3\n");
  EXPECT_EQ(plat::WTSGetActiveConsoleSessionId(), 3u);
  // Moving the console swaps the window-station names: 3 becomes "Console", 0 "RDP-Tcp#0".
  EXPECT_EQ(TextFact(3, plat::WTSWinStationName), "Console");
  EXPECT_EQ(TextFact(0, plat::WTSWinStationName), "RDP-Tcp#0");
  root.WriteMachineConf(std::string(kSessions) + "console_session = none\n");
  // "none" answers 0xFFFFFFFF, the same number as WTS_CURRENT_SESSION.
  EXPECT_EQ(plat::WTSGetActiveConsoleSessionId(), plat::WTS_CURRENT_SESSION);
}

TEST(TerminalServicesTest, WithoutSessionsTheConsoleIsSessionZeroWithItsOwner) {
  plat::testing::TempMachineRoot root;
  EXPECT_EQ(plat::WTSGetActiveConsoleSessionId(), 0u);
  // The state depends on who owns the foreground terminal, so the test checks that state and user
  // agree rather than fixed values.
  const long state = NumberFact(0, plat::WTSConnectState);
  const std::string user = TextFact(0, plat::WTSUserName);
  // Active exactly when a user (not root) owns the foreground terminal.
  EXPECT_EQ(state == plat::WTSActive, !user.empty());
  EXPECT_TRUE(state == plat::WTSActive || state == plat::WTSConnected) << state;
  EXPECT_EQ(TextFact(0, plat::WTSWinStationName), "Console");
}

TEST(TerminalServicesTest, OnlyLocalSystemGetsASessionUsersToken) {
  plat::testing::TempMachineRoot root;
  root.WriteMachineConf(kSessions);
  const struct {
    plat::DWORD session;
    bool as_nobody;
    plat::DWORD error;  // 0: a token of nobody
  } cases[] = {
      {3, false, 0},
      {4, false, 0},  // disconnected, still logged on
      {0, false, plat::ERROR_NO_TOKEN},
      {7, false, plat::ERROR_NO_TOKEN},
      {9, false, plat::ERROR_CTX_WINSTATION_NOT_FOUND},
      {3, true, plat::ERROR_PRIVILEGE_NOT_HELD},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.session << (c.as_nobody ? " as nobody" : ""));
    // The override lives for one iteration, so only the as_nobody case calls with nobody's token
    // and later cases are back to root's.
    std::optional<plat::ThreadTokenOverride> acting;
    if (c.as_nobody) acting.emplace(kNobody);
    plat::HANDLE token = nullptr;
    const plat::BOOL ok = plat::WTSQueryUserToken(c.session, &token);
    if (c.error != 0) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(plat::GetLastError(), c.error);
      // A failing call leaves the output handle null.
      EXPECT_EQ(token, nullptr);
      continue;
    }
    ASSERT_TRUE(ok);
    EXPECT_EQ(plat::UidOfToken(token), std::optional<plat::UserId>(kNobody));
    // Each token is a new handle and must be closed.
    EXPECT_TRUE(plat::CloseHandle(token));
  }
  EXPECT_FALSE(plat::WTSQueryUserToken(3, nullptr));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
}

TEST(TerminalServicesTest, ArgumentsAreChecked) {
  plat::testing::TempMachineRoot root;
  root.WriteMachineConf(kSessions);
  plat::WCHAR* buffer = nullptr;
  plat::DWORD bytes = 0;
  plat::WTS_SESSION_INFOW* list = nullptr;
  plat::DWORD count = 0;
  // Any non-null handle names a server other than the local one.
  plat::HANDLE other_server = reinterpret_cast<plat::HANDLE>(std::uintptr_t{0x1234});
  EXPECT_FALSE(
      plat::WTSQuerySessionInformationW(other_server, 0, plat::WTSConnectState, &buffer, &bytes));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_HANDLE);
  EXPECT_FALSE(plat::WTSQuerySessionInformationW(
      plat::WTS_CURRENT_SERVER_HANDLE, 0, static_cast<plat::WTS_INFO_CLASS>(99), &buffer, &bytes));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
  // Version 2 is refused; only 1 is accepted.
  EXPECT_FALSE(plat::WTSEnumerateSessionsW(plat::WTS_CURRENT_SERVER_HANDLE, 0, 2, &list, &count));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(plat::WTSEnumerateSessionsW(other_server, 0, 1, &list, &count));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_HANDLE);
  // Only checks that freeing null returns.
  plat::WTSFreeMemory(nullptr);

  // Entries that do not parse are left out.
  root.WriteMachineConf("sessions = x:active, 2:asleep, 5:ACTIVE:nobody\n");
  // "x" is no id and "asleep" no state, while "ACTIVE" is accepted in upper case, so only session
  // 5 remains.
  ASSERT_TRUE(plat::WTSEnumerateSessionsW(plat::WTS_CURRENT_SERVER_HANDLE, 0, 1, &list, &count));
  ASSERT_EQ(count, 1u);
  EXPECT_EQ(list[0].SessionId, 5u);
  EXPECT_EQ(list[0].State, plat::WTSActive);
  plat::WTSFreeMemory(list);
}

TEST(TerminalServicesTest, TheFunctionsAreBuiltInModulesThatCanBeAbsent) {
  plat::testing::TempMachineRoot root;
  const struct {
    const char* absent;
    const char* module;
    const char* function;
    bool found;
  } cases[] = {
      {"", "wtsapi32.dll", "WTSQueryUserToken", true},
      {"", "kernel32.dll", "WTSGetActiveConsoleSessionId", true},
      {"wtsapi32.dll", "wtsapi32.dll", "WTSFreeMemory", false},
      {"wtsapi32.dll!WTSEnumerateSessionsW", "wtsapi32.dll", "WTSEnumerateSessionsW", false},
      {"wtsapi32.dll!WTSEnumerateSessionsW", "wtsapi32.dll", "WTSQuerySessionInformationW", true},
      {"kernel32.dll!WTSGetActiveConsoleSessionId", "kernel32.dll", "WTSGetActiveConsoleSessionId",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.absent << " " << c.function);
    // An empty absent removes nothing; "module!export" removes one export and leaves the module's
    // others.
    root.WriteMachineConf(std::string("absent = ") + c.absent + "\n");
    plat::HMODULE module = plat::LoadLibraryA(c.module);
    // GetProcAddress only when the module loaded; a missing module counts as not found.
    plat::FARPROC function = module ? plat::GetProcAddress(module, c.function) : nullptr;
    EXPECT_EQ(function != nullptr, c.found);
    // Each load is freed so the cases do not stack references.
    if (module) plat::FreeLibrary(module);
  }
}

}  // namespace
