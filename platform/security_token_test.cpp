// Tokens without pipes: the thread's token, copies of tokens, SIDs, and impersonation by a token.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/module.h"
#include "platform/process.h"
#include "platform/security.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_root.h"

namespace plat {
namespace {

// The user's SID of a token, as text (TokenUser).
std::optional<std::string> TokenUserText(HANDLE token) {
  // The buffer is 8-aligned so that the TOKEN_USER read from its start is properly aligned for the
  // cast below.
  alignas(8) unsigned char buffer[1024];
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &size)) return std::nullopt;
  return SidTextOfSid(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
}

TEST(SecurityTokenTest, AThreadWithoutImpersonationHasNoToken) {
  // Seeded with a non-null value so the check below proves that a failed open writes null.
  HANDLE token = reinterpret_cast<HANDLE>(0x1);
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_READ, 1, &token));
  EXPECT_EQ(GetLastError(), ERROR_NO_TOKEN);
  EXPECT_EQ(token, nullptr);
  // The process pseudo-handle is not a thread handle, so the error is ERROR_INVALID_HANDLE rather
  // than ERROR_NO_TOKEN.
  EXPECT_FALSE(OpenThreadToken(GetCurrentProcess(), TOKEN_READ, 1, &token));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_READ, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A thread that acts as a user has that user's token, until it stops.
  {
    // While the override lasts, the thread has a token whose TokenUser is the SID of uid 4242.
    ThreadTokenOverride acting(4242);
    ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_READ, 1, &token));
    EXPECT_EQ(TokenUserText(token), SidTextOfUid(4242));
    EXPECT_EQ(UidOfToken(token), std::optional<UserId>(4242));
    EXPECT_TRUE(CloseHandle(token));
  }
  // With the override gone, the thread again has no token of its own.
  EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_READ, 1, &token));
  EXPECT_EQ(GetLastError(), ERROR_NO_TOKEN);
}

TEST(SecurityTokenTest, ACopyOfTheProcessTokenIsAHandleOfItsOwn) {
  HANDLE process = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_READ | TOKEN_DUPLICATE, &process));
  HANDLE copy = nullptr;
  ASSERT_TRUE(DuplicateTokenEx(process, TOKEN_READ | TOKEN_DUPLICATE, nullptr,
                               SecurityImpersonation, TokenPrimary, &copy));
  EXPECT_EQ(TokenUserText(copy), SidTextOfUid(::geteuid()));
  EXPECT_EQ(TokenUserText(process), SidTextOfUid(::geteuid()));
  EXPECT_TRUE(CloseHandle(copy));
  // The copy was a handle of its own: closing it a second time fails, and queries on it then fail
  // with ERROR_INVALID_HANDLE.
  EXPECT_FALSE(CloseHandle(copy));
  EXPECT_FALSE(TokenUserText(copy).has_value());
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  const struct {
    HANDLE existing;
    int level, type;
    DWORD error;
  } refused[] = {
      {process, SecurityImpersonation, 3, ERROR_INVALID_PARAMETER},
      {process, 4, TokenPrimary, ERROR_INVALID_PARAMETER},
      {nullptr, SecurityImpersonation, TokenPrimary, ERROR_INVALID_HANDLE},
      {reinterpret_cast<HANDLE>(0x1234), SecurityImpersonation, TokenPrimary, ERROR_INVALID_HANDLE},
  };
  // The first two rows pass a valid token with a type or level the call rejects, and get
  // ERROR_INVALID_PARAMETER. The last two pass null or an arbitrary value as the token, and get
  // ERROR_INVALID_HANDLE.
  for (const auto& c : refused) {
    HANDLE out = nullptr;
    EXPECT_FALSE(DuplicateTokenEx(c.existing, 0, nullptr,
                                  static_cast<SECURITY_IMPERSONATION_LEVEL>(c.level),
                                  static_cast<TOKEN_TYPE>(c.type), &out));
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(SecurityTokenTest, TokenUserNeedsRoomForItsSid) {
  HANDLE process = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &process));
  ThreadTokenOverride acting(4242);  // a user's SID has five sub-authorities
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_READ, 1, &token));
  DWORD needed = 0;
  // A null buffer of size 0 asks only for the size: the call fails and reports the bytes needed.
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, nullptr, 0, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // 8 bytes of SID header plus 4 bytes per sub-authority gives 8 + 5 * 4 = 28 bytes after the
  // TOKEN_USER, the same 28 that the buffer below reserves.
  EXPECT_EQ(needed, sizeof(TOKEN_USER) + 8 + 5 * 4);
  alignas(8) unsigned char buffer[sizeof(TOKEN_USER) + 28];
  // One byte short of the needed size is still refused, so the size must cover the whole SID.
  EXPECT_FALSE(GetTokenInformation(token, TokenUser, buffer, needed - 1, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, buffer, needed, &needed));
  const auto* sid =
      static_cast<const unsigned char*>(reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid);
  EXPECT_EQ(sid[0], 1);  // revision
  EXPECT_EQ(sid[1], 5);  // 21, the machine's three numbers, the uid
  EXPECT_EQ(sid[7], 5);  // the NT authority
  // Information class 3 is refused with ERROR_INVALID_PARAMETER even though the buffer is large
  // enough.
  EXPECT_FALSE(GetTokenInformation(token, static_cast<TOKEN_INFORMATION_CLASS>(3), buffer,
                                   sizeof buffer, &needed));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_TRUE(CloseHandle(token));
}

TEST(SecurityTokenTest, EqualSidComparesValues) {
  // LocalSystem: revision 1, one sub-authority, authority 5, 18.
  unsigned char system[12] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  unsigned char system_too[12] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  unsigned char other[12] = {1, 1, 0, 0, 0, 0, 0, 5, 19, 0, 0, 0};
  // invalid differs from system only in its first byte, so EqualSid must check the SID's validity
  // and not merely compare bytes.
  unsigned char invalid[12] = {2, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
  EXPECT_TRUE(EqualSid(system, system_too));
  EXPECT_FALSE(EqualSid(system, other));
  // Two valid but unequal SIDs are not an error: the last error is ERROR_SUCCESS, unlike the
  // invalid case below.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_FALSE(EqualSid(system, invalid));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SidTextOfSid(system), std::optional<std::string>("S-1-5-18"));
  EXPECT_FALSE(SidTextOfSid(invalid).has_value());
}

TEST(SecurityTokenTest, DuplicateTokenExIsAnAdvapi32ExportThatCanBeAbsent) {
  plat::testing::TempMachineRoot root;
  HMODULE advapi = LoadLibraryA("advapi32.dll");
  ASSERT_NE(advapi, nullptr);
  // Before any configuration is written, the export resolves to this layer's own DuplicateTokenEx.
  EXPECT_EQ(reinterpret_cast<void*>(GetProcAddress(advapi, "DuplicateTokenEx")),
            reinterpret_cast<void*>(&DuplicateTokenEx));
  // The absent line in the machine configuration hides this one export, and lookups of it then
  // fail with ERROR_PROC_NOT_FOUND.
  root.WriteMachineConf("absent = advapi32.dll!DuplicateTokenEx\n");
  EXPECT_EQ(GetProcAddress(advapi, "DuplicateTokenEx"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  // The rest of the module stays.
  EXPECT_NE(GetProcAddress(advapi, "LsaOpenPolicy"), nullptr);
  FreeLibrary(advapi);
}

TEST(SecurityTokenTest, ImpersonatingAUsersTokenSwitchesTheThreadsFileIdentity) {
  // Creating a file as another user and checking its owner needs root, and the nobody account must
  // exist.
  if (::geteuid() != 0 || !UserExists(plat::testing::kNobody))
    FAIL() << "needs root and nobody";
  const std::string folder = plat::testing::MakeTempDirectory("veldrane-token-");
  // Mode 01777 lets the impersonated user create a file in the folder, and the sticky bit is kept.
  ASSERT_EQ(::chmod(folder.c_str(), 01777), 0);
  HANDLE token = nullptr;
  {
    // The token is opened inside the override's scope and kept after the override ends;
    // ImpersonateLoggedOnUser then applies it to the thread.
    ThreadTokenOverride acting(plat::testing::kNobody);
    ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_READ, 1, &token));
  }
  ASSERT_TRUE(ImpersonateLoggedOnUser(token));
  EXPECT_EQ(CurrentTokenUid(), plat::testing::kNobody);
  HANDLE thread_token = nullptr;
  ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_READ, 1, &thread_token));
  EXPECT_EQ(TokenUserText(thread_token), SidTextOfUid(plat::testing::kNobody));
  EXPECT_TRUE(CloseHandle(thread_token));
  const std::string file = folder + "/made";
  // The file is created while impersonating, so its owner shows which identity the thread used for
  // file access.
  const int fd = ::open(file.c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
  EXPECT_GE(fd, 0);
  if (fd >= 0) ::close(fd);
  ASSERT_TRUE(RevertToSelf());
  struct stat st;
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // Checked after RevertToSelf, as root: the owner is nobody, so the creation used the token's uid
  // rather than the process's.
  EXPECT_EQ(st.st_uid, plat::testing::kNobody);
  EXPECT_EQ(CurrentTokenUid(), ::geteuid());
  EXPECT_TRUE(CloseHandle(token));
  // A token that has been closed can no longer be impersonated.
  EXPECT_FALSE(ImpersonateLoggedOnUser(token));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  plat::testing::RemoveTree(folder);
}

TEST(SecurityTokenTest, ADescriptorWithANullDaclLetsEveryoneIn) {
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  // A freshly initialized descriptor has no DACL present.
  EXPECT_EQ(descriptor.Control & SE_DACL_PRESENT, 0);
  // Only the null DACL is supported: passing any list, as below, fails with ERROR_NOT_SUPPORTED.
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, 1, nullptr, 0));
  EXPECT_EQ(descriptor.Control & SE_DACL_PRESENT, SE_DACL_PRESENT);
  EXPECT_EQ(descriptor.Dacl, nullptr);
  int list = 0;
  EXPECT_FALSE(SetSecurityDescriptorDacl(&descriptor, 1, &list, 0));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  // Revision 2 is refused, even for a descriptor that has already been set up.
  EXPECT_FALSE(InitializeSecurityDescriptor(&descriptor, 2));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace plat
