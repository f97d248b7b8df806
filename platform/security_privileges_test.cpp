/*
 * Tests the platform layer's privilege calls. LookupPrivilegeValueW/A turn privilege names into
 * LUIDs, and AdjustTokenPrivileges enables privileges on process and thread tokens. The helpers
 * chain: LuidOf looks a name up, Enable wraps that LUID in a one-entry TOKEN_PRIVILEGES, and
 * AdjustProcessToken applies the record to the process token and returns the last error the call
 * left. The tests expect the process to run as root, where each adjustment reports ERROR_SUCCESS.
 * A child process that becomes another user, and a thread token override, show
 * ERROR_NOT_ALL_ASSIGNED instead.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cerrno>
#include <cstddef>
#include <string>
#include <vector>

#include "platform/process.h"
#include "platform/security.h"
#include "platform/sysinfo.h"
#include "platform/testing/child_process.h"
#include "platform/testing/test_paths.h"

namespace {

using plat::testing::Widen;

plat::LUID LuidOf(const char16_t* name) {
  // Starts from HighPart -1, a value no successful lookup in these tests gives, so a lookup that
  // fails without writing the LUID also fails the name test's HighPart check.
  plat::LUID luid{0xFFFF, -1};
  EXPECT_TRUE(plat::LookupPrivilegeValueW(nullptr, name, &luid)) << plat::testing::Utf8(name);
  return luid;
}

// One privilege to enable, as ProcessC enables SeTcbPrivilege.
plat::TOKEN_PRIVILEGES Enable(const char16_t* name) {
  plat::TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Luid = LuidOf(name);
  privileges.Privileges[0].Attributes = plat::SE_PRIVILEGE_ENABLED;
  return privileges;
}

// AdjustTokenPrivileges on the process token; the last error it leaves (0xFFFFFFFF: it failed).
plat::DWORD AdjustProcessToken(const char16_t* name) {
  // The open and the adjustment both return the same failure marker when they fail, so a caller
  // cannot tell which of the two failed.
  plat::HANDLE token = nullptr;
  if (!plat::OpenProcessToken(plat::GetCurrentProcess(),
                              plat::TOKEN_ADJUST_PRIVILEGES | plat::TOKEN_QUERY, &token)) {
    return 0xFFFFFFFF;
  }
  const plat::TOKEN_PRIVILEGES privileges = Enable(name);
  // Seeds the last error so that the value returned on success can only be one the call itself
  // wrote; a call that left the error alone would return 0xDEAD and fail every comparison with
  // ERROR_SUCCESS.
  plat::SetLastError(0xDEAD);
  if (!plat::AdjustTokenPrivileges(token, 0, &privileges, 0, nullptr, nullptr)) return 0xFFFFFFFF;
  return plat::GetLastError();
}

TEST(PrivilegeTest, NamesHaveWindowsOwnLuidsWhateverTheirCase) {
  struct Case {
    const char16_t* name;
    plat::DWORD luid;
  };
  // Names in mixed, lower and upper case must all resolve, and HighPart must be 0 for each of
  // them.
  const Case cases[] = {
      {u"SeCreateTokenPrivilege", 2},
      {u"SeAssignPrimaryTokenPrivilege", 3},
      {u"SeTcbPrivilege", 7},
      {u"sebackupprivilege", 17},
      {u"SeShutdownPrivilege", 19},
      {u"SEDEBUGPRIVILEGE", 20},
      {u"SeChangeNotifyPrivilege", 23},
      {u"SeImpersonatePrivilege", 29},
      {u"SeCreateSymbolicLinkPrivilege", 35},
      {u"SeDelegateSessionUserImpersonatePrivilege", 36},
  };
  for (const Case& c : cases) {
    const plat::LUID luid = LuidOf(c.name);
    EXPECT_EQ(luid.LowPart, c.luid) << plat::testing::Utf8(c.name);
    EXPECT_EQ(luid.HighPart, 0);
  }
  // The "A" form takes texts of the system code page.
  plat::LUID tcb{};
  ASSERT_TRUE(plat::LookupPrivilegeValueA(nullptr, "SeTcbPrivilege", &tcb));
  EXPECT_EQ(tcb.LowPart, 7u);
  // Any machine name other than the local one fails with ERROR_BAD_NETPATH, in the A form as in
  // the W form.
  EXPECT_FALSE(plat::LookupPrivilegeValueA("\\\\elsewhere", "SeTcbPrivilege", &tcb));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_BAD_NETPATH);
}

TEST(PrivilegeTest, LookupRefusesUnknownNamesAndOtherMachines) {
  plat::WCHAR computer[plat::MAX_PATH];
  plat::DWORD size = plat::MAX_PATH;
  ASSERT_TRUE(plat::GetComputerNameW(computer, &size));
  // GetComputerNameW returns a size that excludes the terminator, so local holds just the name;
  // unc adds two leading backslashes, and both forms must be accepted as the local machine.
  const std::u16string local(computer, size);
  const std::u16string unc = u"\\\\" + local;
  plat::LUID luid{};
  struct Case {
    const char16_t* system;
    const char16_t* name;
    plat::LUID* luid;
    plat::DWORD error;  // 0: found
  };
  const Case cases[] = {
      {nullptr, u"SeNoSuchPrivilege", &luid, plat::ERROR_NO_SUCH_PRIVILEGE},
      {nullptr, u"SeTcb", &luid, plat::ERROR_NO_SUCH_PRIVILEGE},
      {nullptr, u"", &luid, plat::ERROR_NO_SUCH_PRIVILEGE},
      {nullptr, nullptr, &luid, plat::ERROR_INVALID_PARAMETER},
      {nullptr, u"SeTcbPrivilege", nullptr, plat::ERROR_INVALID_PARAMETER},
      {u"\\\\elsewhere", u"SeTcbPrivilege", &luid, plat::ERROR_BAD_NETPATH},
      {u"", u"SeTcbPrivilege", &luid, 0},
      {local.c_str(), u"SeTcbPrivilege", &luid, 0},
      {unc.c_str(), u"SeTcbPrivilege", &luid, 0},
  };
  for (const Case& c : cases) {
    const plat::BOOL found = plat::LookupPrivilegeValueW(c.system, c.name, c.luid);
    // Rows with error 0 must succeed and every other row must fail; the last error is checked only
    // on failure, since a success is not required to set it.
    EXPECT_EQ(found != 0, c.error == 0) << c.error;
    if (c.error != 0) {
      EXPECT_EQ(plat::GetLastError(), c.error);
    }
  }
}

TEST(PrivilegeTest, RootHoldsEveryPrivilegeAndAnotherUserNone) {
  const char16_t* const names[] = {u"SeTcbPrivilege", u"SeShutdownPrivilege", u"SeDebugPrivilege",
                                   u"SeChangeNotifyPrivilege"};
  // As root, each named privilege must come back ERROR_SUCCESS rather than ERROR_NOT_ALL_ASSIGNED.
  for (const char16_t* name : names) {
    EXPECT_EQ(AdjustProcessToken(name), plat::ERROR_SUCCESS) << plat::testing::Utf8(name);
  }
  // The kernel agrees: root may signal any process (what SeDebugPrivilege allows).
  EXPECT_EQ(::kill(1, 0), 0);

  // The child returns a distinct code from 10 to 14 at the first step that goes wrong, so the exit
  // code from Wait names the failing check; 0 means every step passed.
  plat::testing::ChildProcess nobody([&names](const plat::testing::ChildChannel&) {
    if (!plat::testing::BecomeUser()) return 10;
    for (const char16_t* name : names) {
      // AdjustProcessToken returns the last error only when the call succeeded, so this demands a
      // call that succeeds yet grants nothing.
      if (AdjustProcessToken(name) != plat::ERROR_NOT_ALL_ASSIGNED) return 11;
    }
    // Asking for nothing needs nothing.
    plat::HANDLE token = nullptr;
    if (!plat::OpenProcessToken(plat::GetCurrentProcess(), plat::TOKEN_ADJUST_PRIVILEGES, &token)) {
      return 12;
    }
    // A zero-initialized record has PrivilegeCount 0.
    plat::TOKEN_PRIVILEGES none{};
    if (!plat::AdjustTokenPrivileges(token, 0, &none, 0, nullptr, nullptr) ||
        plat::GetLastError() != plat::ERROR_SUCCESS) {
      return 13;
    }
    // Nor does the kernel let this user signal a process of root's.
    if (::kill(1, 0) == 0 || errno != EPERM) return 14;
    return 0;
  });
  ASSERT_TRUE(nobody.started());
  EXPECT_EQ(nobody.Wait(), 0);
}

TEST(PrivilegeTest, AThreadTokenOfAnotherUserHoldsNone) {
  plat::ThreadTokenOverride as_nobody(plat::testing::kNobody);
  plat::HANDLE token = nullptr;
  ASSERT_TRUE(
      plat::OpenThreadToken(plat::GetCurrentThread(), plat::TOKEN_ADJUST_PRIVILEGES, 1, &token));
  const plat::TOKEN_PRIVILEGES privileges = Enable(u"SeTcbPrivilege");
  // Cleared first so that ERROR_NOT_ALL_ASSIGNED can only come from this call, which returns TRUE
  // even though the privilege was not enabled.
  plat::SetLastError(0);
  EXPECT_TRUE(plat::AdjustTokenPrivileges(token, 0, &privileges, 0, nullptr, nullptr));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_NOT_ALL_ASSIGNED);
  EXPECT_TRUE(plat::CloseHandle(token));
}

TEST(PrivilegeTest, APreviousStateHoldsNoChangeAndInvalidCallsFail) {
  plat::HANDLE token = nullptr;
  ASSERT_TRUE(
      plat::OpenProcessToken(plat::GetCurrentProcess(), plat::TOKEN_ADJUST_PRIVILEGES, &token));
  const plat::TOKEN_PRIVILEGES privileges = Enable(u"SeShutdownPrivilege");
  // Filled with 0xAA so that a PrivilegeCount of 0 shows the call wrote the record, rather than
  // that it happened to hold zeros.
  std::vector<unsigned char> buffer(64, 0xAA);
  auto* previous = reinterpret_cast<plat::TOKEN_PRIVILEGES*>(buffer.data());
  plat::DWORD length = 0;
  ASSERT_TRUE(plat::AdjustTokenPrivileges(
      token, 0, &privileges, static_cast<plat::DWORD>(buffer.size()), previous, &length));
  EXPECT_EQ(previous->PrivilegeCount, 0u);
  // With no entries, the reported length is only the header that comes before the Privileges
  // array.
  EXPECT_EQ(length, offsetof(plat::TOKEN_PRIVILEGES, Privileges));
  // A 2-byte buffer is smaller than that header: the call fails but still reports the header size
  // in length.
  EXPECT_FALSE(plat::AdjustTokenPrivileges(token, 0, &privileges, 2, previous, &length));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(length, offsetof(plat::TOKEN_PRIVILEGES, Privileges));

  plat::TOKEN_PRIVILEGES unknown = privileges;
  // With LowPart 99 the privilege is unknown, so the whole call must fail with
  // ERROR_INVALID_PARAMETER rather than report a partial result.
  unknown.Privileges[0].Luid.LowPart = 99;
  struct Case {
    const char* what;
    plat::HANDLE token;
    plat::BOOL disable_all;
    const plat::TOKEN_PRIVILEGES* state;
    plat::DWORD error;
  };
  const Case cases[] = {
      {"not a token", plat::GetCurrentProcess(), 0, &privileges, plat::ERROR_INVALID_HANDLE},
      {"the null handle", nullptr, 0, &privileges, plat::ERROR_INVALID_HANDLE},
      {"no new state", token, 0, nullptr, plat::ERROR_INVALID_PARAMETER},
      {"an unknown privilege", token, 0, &unknown, plat::ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(plat::AdjustTokenPrivileges(c.token, c.disable_all, c.state, 0, nullptr, nullptr))
        << c.what;
    EXPECT_EQ(plat::GetLastError(), c.error) << c.what;
  }
  // A record of two privileges: the second one counts too.
  std::vector<unsigned char> two(sizeof(plat::TOKEN_PRIVILEGES) +
                                 sizeof(plat::LUID_AND_ATTRIBUTES));
  // The buffer is one LUID_AND_ATTRIBUTES longer than TOKEN_PRIVILEGES, so entries[1] lies past
  // the declared one-element array but inside the allocation.
  auto* pair = reinterpret_cast<plat::TOKEN_PRIVILEGES*>(two.data());
  pair->PrivilegeCount = 2;
  plat::LUID_AND_ATTRIBUTES* entries = pair->Privileges;
  entries[0] = privileges.Privileges[0];
  entries[1] = {LuidOf(u"SeDebugPrivilege"), plat::SE_PRIVILEGE_ENABLED};
  plat::SetLastError(0xDEAD);
  EXPECT_TRUE(plat::AdjustTokenPrivileges(token, 0, pair, 0, nullptr, nullptr));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_SUCCESS);
  // Only the second entry is broken now; the failure shows that the call checks every entry up to
  // PrivilegeCount, not just the first.
  entries[1].Luid.LowPart = 99;
  EXPECT_FALSE(plat::AdjustTokenPrivileges(token, 0, pair, 0, nullptr, nullptr));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
  // Disabling all needs no new state.
  plat::SetLastError(0xDEAD);
  // With disable_all set, the null new state that failed in the cases above is accepted.
  EXPECT_TRUE(plat::AdjustTokenPrivileges(token, 1, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_SUCCESS);
}

}  // namespace
