// The groups of a token, restricted tokens and well-known SIDs.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/security.h"
#include "platform/testing/child_process.h"

namespace {

using plat::testing::kNobody;

// The attributes that every default group in a token is expected to carry.
constexpr plat::DWORD kEnabledGroup =
    plat::SE_GROUP_MANDATORY | plat::SE_GROUP_ENABLED_BY_DEFAULT | plat::SE_GROUP_ENABLED;

// The token's groups by SID text, with their attributes.
std::map<std::string, plat::DWORD> GroupsOf(plat::HANDLE token) {
  // The first call, with no buffer, only reports the size needed. The uint64 vector gives at least
  // that many bytes, 8-aligned for the SID pointers: needed 100 gives 13 elements, which is 104
  // bytes.
  plat::DWORD needed = 0;
  EXPECT_FALSE(plat::GetTokenInformation(token, plat::TokenGroups, nullptr, 0, &needed));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INSUFFICIENT_BUFFER);
  std::vector<std::uint64_t> buffer(needed / 8 + 1);
  EXPECT_TRUE(plat::GetTokenInformation(token, plat::TokenGroups, buffer.data(), needed, &needed));
  const auto* groups = reinterpret_cast<const plat::TOKEN_GROUPS*>(buffer.data());
  std::map<std::string, plat::DWORD> found;
  for (plat::DWORD i = 0; i < groups->GroupCount; ++i) {
    // Any SID that cannot be rendered as text is filed under "?", so two such SIDs would overwrite
    // each other.
    found[plat::SidTextOfSid(groups->Groups[i].Sid).value_or("?")] = groups->Groups[i].Attributes;
  }
  return found;
}

// Only the first two sub-authorities are given values and the remaining six are zero. The count
// decides how many of them the SID holds.
plat::PSID NewSid(std::uint8_t count, plat::DWORD first, plat::DWORD second) {
  plat::PSID sid = nullptr;
  EXPECT_TRUE(plat::AllocateAndInitializeSid(&plat::SECURITY_NT_AUTHORITY, count, first, second, 0,
                                             0, 0, 0, 0, 0, &sid));
  return sid;
}

TEST(TokenGroupsTest, WellKnownSidsAreBuiltAndFreed) {
  const struct {
    std::uint8_t count;
    plat::DWORD first, second;
    const char* text;
  } cases[] = {
      {1, plat::SECURITY_LOCAL_SYSTEM_RID, 0, "S-1-5-18"},
      {2, plat::SECURITY_BUILTIN_DOMAIN_RID, plat::DOMAIN_ALIAS_RID_ADMINS, "S-1-5-32-544"},
  };
  for (const auto& c : cases) {
    plat::PSID sid = NewSid(c.count, c.first, c.second);
    EXPECT_EQ(plat::SidTextOfSid(sid), std::optional<std::string>(c.text));
    // FreeSid returns null when it succeeds.
    EXPECT_EQ(plat::FreeSid(sid), nullptr);
  }
  plat::PSID sid = nullptr;
  // Counts of 0 and 9 fall outside the one-to-eight sub-authorities the call accepts, so they fail
  // and leave the SID null.
  for (std::uint8_t count : {0, 9}) {
    EXPECT_FALSE(plat::AllocateAndInitializeSid(&plat::SECURITY_NT_AUTHORITY, count, 0, 0, 0, 0, 0,
                                                0, 0, 0, &sid));
    EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_PARAMETER);
    EXPECT_EQ(sid, nullptr);
  }
}

TEST(TokenGroupsTest, EveryTokenHoldsTheWellKnownGroupsOfItsUser) {
  const std::string everyone(plat::kEveryoneSid), users(plat::kUsersSid),
      administrators(plat::kAdministratorsSid), authenticated(plat::kAuthenticatedUsersSid);
  const struct {
    plat::UserId uid;
    std::map<std::string, plat::DWORD> groups;
  } cases[] = {
      {0,
       {{everyone, kEnabledGroup},
        {authenticated, kEnabledGroup},
        {administrators, kEnabledGroup}}},
      {kNobody,
       {{everyone, kEnabledGroup}, {authenticated, kEnabledGroup}, {users, kEnabledGroup}}},
  };
  // Comparing whole maps also proves that the token holds no groups beyond those listed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.uid);
    // This case needs uid 65534 to be a non-administrator, so it is skipped where it is one.
    if (c.uid != 0 && plat::IsAdministrator(c.uid)) GTEST_SKIP() << "nobody is an administrator";
    plat::ThreadTokenOverride acting(c.uid);
    plat::HANDLE token = nullptr;
    ASSERT_TRUE(plat::OpenThreadToken(plat::GetCurrentThread(), plat::TOKEN_QUERY, 1, &token));
    EXPECT_EQ(GroupsOf(token), c.groups);
    EXPECT_EQ(GroupsOf(nullptr), c.groups);  // the calling thread's
    plat::CloseHandle(token);
  }
  plat::DWORD needed = 0;
  // An invalid handle fails with ERROR_INVALID_HANDLE before any size is reported.
  EXPECT_FALSE(plat::GetTokenInformation(plat::INVALID_HANDLE_VALUE, plat::TokenGroups, nullptr, 0,
                                         &needed));
  EXPECT_EQ(plat::GetLastError(), plat::ERROR_INVALID_HANDLE);
}

// Listing Administrators among the SIDs to disable turns that group into deny-only, while Everyone
// stays enabled.
TEST(TokenGroupsTest, ARestrictedTokenHoldsAdministratorsOnlyForDeny) {
  plat::HANDLE process = nullptr;
  ASSERT_TRUE(plat::OpenProcessToken(plat::GetCurrentProcess(), plat::TOKEN_QUERY, &process));
  plat::PSID administrators =
      NewSid(2, plat::SECURITY_BUILTIN_DOMAIN_RID, plat::DOMAIN_ALIAS_RID_ADMINS);
  plat::SID_AND_ATTRIBUTES disable{administrators, 0};
  plat::HANDLE restricted = nullptr;
  ASSERT_TRUE(
      plat::CreateRestrictedToken(process, 0, 1, &disable, 0, nullptr, 0, nullptr, &restricted));
  // operator[] on a missing key would yield 0, so a group dropped from the token would also fail
  // this check.
  EXPECT_EQ(GroupsOf(restricted)[std::string(plat::kAdministratorsSid)],
            plat::SE_GROUP_USE_FOR_DENY_ONLY);
  EXPECT_EQ(GroupsOf(restricted)[std::string(plat::kEveryoneSid)], kEnabledGroup);

  // Impersonating it, the thread is no administrator to the layer; reverting, it is again.
  ASSERT_TRUE(plat::IsCurrentTokenAdministrator());
  // The administrator check follows the impersonated token and goes back to the process token
  // after RevertToSelf.
  ASSERT_TRUE(plat::ImpersonateLoggedOnUser(restricted));
  EXPECT_FALSE(plat::IsCurrentTokenAdministrator());
  plat::HANDLE thread = nullptr;
  ASSERT_TRUE(plat::OpenThreadToken(plat::GetCurrentThread(), plat::TOKEN_QUERY, 1, &thread));
  EXPECT_EQ(GroupsOf(thread)[std::string(plat::kAdministratorsSid)],
            plat::SE_GROUP_USE_FOR_DENY_ONLY);
  plat::CloseHandle(thread);
  ASSERT_TRUE(plat::RevertToSelf());
  EXPECT_TRUE(plat::IsCurrentTokenAdministrator());

  // Each row is refused: an unsupported flag, a disable count with a null list, a null output
  // handle, and privileges to delete, which is reported as not supported.
  const struct {
    plat::DWORD flags, disable_count, delete_count;
    bool null_list, null_output;
    plat::DWORD error;
  } refused[] = {
      {0x2, 0, 0, false, false, plat::ERROR_INVALID_PARAMETER},
      {0, 1, 0, true, false, plat::ERROR_INVALID_PARAMETER},
      {0, 0, 0, false, true, plat::ERROR_INVALID_PARAMETER},
      {0, 0, 1, false, false, plat::ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : refused) {
    plat::HANDLE made = nullptr;
    // The zeroed privilege gives the call a non-null pointer, so that the delete count alone
    // decides the refusal.
    plat::LUID_AND_ATTRIBUTES privilege{};
    EXPECT_FALSE(plat::CreateRestrictedToken(
        process, c.flags, c.disable_count, c.null_list ? nullptr : &disable, c.delete_count,
        &privilege, 0, nullptr, c.null_output ? nullptr : &made));
    EXPECT_EQ(plat::GetLastError(), c.error);
  }
  // The restricted token and the allocated SID are released only at the end, after every use
  // above.
  plat::CloseHandle(restricted);
  plat::FreeSid(administrators);
}

}  // namespace
