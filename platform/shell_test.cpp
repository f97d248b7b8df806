#include "platform/shell.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fs.h"
#include "platform/linux/fs_internal.h"
#include "platform/module.h"
#include "platform/process.h"
#include "platform/security.h"
#include "platform/testing/temp_root.h"

namespace {

using namespace plat;

// Converts to UTF-16 for GetFileAttributesW; returns false when the path does not exist
// (INVALID_FILE_ATTRIBUTES) or is not a directory.
bool HasDirectoryAttribute(const std::string& path) {
  std::u16string wide = fs::FromUtf8(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

const std::string& Profile() {
  // Computed once, on the first call, from the current token's uid; later token changes do not
  // alter the cached string.
  static const std::string profile = "C:\\Users\\" + AccountNameOfUid(CurrentTokenUid());
  return profile;
}

struct FolderCase {
  int csidl;
  std::string path;  // "~" stands for the profile
};

std::string Expand(const std::string& path) {
  // Only a leading '~' is replaced: "~\\Documents" becomes the profile plus "\\Documents", and "~"
  // alone becomes the profile itself.
  return path[0] == '~' ? Profile() + path.substr(1) : path;
}

// Desktop and desktop-directory both map to "~\\Desktop"; the size check in the first test holds
// the table at 34 entries.
const FolderCase kFolders[] = {
    {CSIDL_DESKTOP, "~\\Desktop"},
    {CSIDL_PROGRAMS, "~\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs"},
    {CSIDL_PERSONAL, "~\\Documents"},
    {CSIDL_FAVORITES, "~\\Favorites"},
    {CSIDL_STARTUP, "~\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
    {CSIDL_RECENT, "~\\AppData\\Roaming\\Microsoft\\Windows\\Recent"},
    {CSIDL_SENDTO, "~\\AppData\\Roaming\\Microsoft\\Windows\\SendTo"},
    {CSIDL_STARTMENU, "~\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu"},
    {CSIDL_DESKTOPDIRECTORY, "~\\Desktop"},
    {CSIDL_NETHOOD, "~\\AppData\\Roaming\\Microsoft\\Windows\\Network Shortcuts"},
    {CSIDL_FONTS, "C:\\Windows\\Fonts"},
    {CSIDL_TEMPLATES, "~\\AppData\\Roaming\\Microsoft\\Windows\\Templates"},
    {CSIDL_COMMON_STARTMENU, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu"},
    {CSIDL_COMMON_PROGRAMS, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs"},
    {CSIDL_COMMON_STARTUP, "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Startup"},
    {CSIDL_COMMON_DESKTOPDIRECTORY, "C:\\Users\\Public\\Desktop"},
    {CSIDL_APPDATA, "~\\AppData\\Roaming"},
    {CSIDL_PRINTHOOD, "~\\AppData\\Roaming\\Microsoft\\Windows\\Printer Shortcuts"},
    {CSIDL_LOCAL_APPDATA, "~\\AppData\\Local"},
    {CSIDL_COMMON_FAVORITES, "C:\\Users\\Public\\Favorites"},
    {CSIDL_INTERNET_CACHE, "~\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files"},
    {CSIDL_COOKIES, "~\\AppData\\Roaming\\Microsoft\\Windows\\Cookies"},
    {CSIDL_HISTORY, "~\\AppData\\Local\\Microsoft\\Windows\\History"},
    {CSIDL_COMMON_APPDATA, "C:\\ProgramData"},
    {CSIDL_WINDOWS, "C:\\Windows"},
    {CSIDL_SYSTEM, "C:\\Windows\\System32"},
    {CSIDL_PROGRAM_FILES, "C:\\Program Files"},
    {CSIDL_MYPICTURES, "~\\Pictures"},
    {CSIDL_PROFILE, "~"},
    {CSIDL_PROGRAM_FILES_COMMON, "C:\\Program Files\\Common Files"},
    {CSIDL_COMMON_TEMPLATES, "C:\\ProgramData\\Microsoft\\Windows\\Templates"},
    {CSIDL_COMMON_DOCUMENTS, "C:\\Users\\Public\\Documents"},
    {CSIDL_COMMON_ADMINTOOLS,
     "C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\Administrative Tools"},
    {CSIDL_ADMINTOOLS,
     "~\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Administrative Tools"},
};

TEST(ShellTest, EveryFolderExistsAfterItIsAskedForWithCreate) {
  ASSERT_EQ(std::size(kFolders), 34u);
  plat::testing::TempMachineRoot root;
  for (const FolderCase& c : kFolders) {
    // Tags any failure below with the numeric folder identifier.
    SCOPED_TRACE(c.csidl);
    char path[MAX_PATH];
    // CSIDL_FLAG_CREATE makes the call create the folder, which HasDirectoryAttribute then
    // confirms.
    ASSERT_EQ(SHGetFolderPathA(nullptr, c.csidl | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
    EXPECT_EQ(std::string(path), Expand(c.path));
    EXPECT_TRUE(HasDirectoryAttribute(path));
  }
}

TEST(ShellTest, MissingFolderIsNotCreatedWithoutTheFlag) {
  plat::testing::TempMachineRoot root;
  WCHAR path[MAX_PATH];
  // Without the create flag, a missing folder gives the Win32 not-found code and the buffer is
  // left as an empty string.
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COOKIES, nullptr, 0, path),
            HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(path[0], 0);
  char narrow[MAX_PATH];
  // The last argument is the create switch: 0 fails on the missing folder and 1 creates it, after
  // which the plain SHGetFolderPathW call succeeds.
  EXPECT_FALSE(SHGetSpecialFolderPathA(nullptr, narrow, CSIDL_COOKIES, 0));
  ASSERT_TRUE(SHGetSpecialFolderPathA(nullptr, narrow, CSIDL_COOKIES, 1));
  EXPECT_TRUE(HasDirectoryAttribute(narrow));
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_COOKIES, nullptr, 0, path), S_OK);
}

TEST(ShellTest, UnknownFolderAndBadTokenAreInvalid) {
  plat::testing::TempMachineRoot root;
  char path[MAX_PATH];
  // Identifier 0x0001 is refused even with the create flag. The handle value 0x99 as token and a
  // null output buffer are refused the same way.
  EXPECT_EQ(SHGetFolderPathA(nullptr, 0x0001 | CSIDL_FLAG_CREATE, nullptr, 0, path), E_INVALIDARG);
  EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_APPDATA, reinterpret_cast<HANDLE>(0x99), 0, path),
            E_INVALIDARG);
  EXPECT_EQ(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, 0, nullptr), E_INVALIDARG);
}

TEST(ShellTest, FoldersFollowTheTokenTheCallerPasses) {
  plat::testing::TempMachineRoot root;
  char path[MAX_PATH];
  // INVALID_HANDLE_VALUE as token selects the Default profile.
  ASSERT_EQ(
      SHGetFolderPathA(nullptr, CSIDL_APPDATA | CSIDL_FLAG_CREATE, INVALID_HANDLE_VALUE, 0, path),
      S_OK);
  EXPECT_STREQ(path, "C:\\Users\\Default\\AppData\\Roaming");
  // With the thread acting for uid 4243, a null token resolves to that account's profile rather
  // than the process's.
  ThreadTokenOverride acting(4243);
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_PERSONAL | CSIDL_FLAG_CREATE, nullptr, 0, path), S_OK);
  EXPECT_EQ(std::string(path), "C:\\Users\\" + AccountNameOfUid(4243) + "\\Documents");
}

TEST(ShellTest, UserProfileDirectoryIsCreatedAndReportedWithItsSize) {
  plat::testing::TempMachineRoot root;
  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &token));
  const std::string expected = Profile();
  char buffer[MAX_PATH];
  // A three-character buffer is too small. The call fails with ERROR_INSUFFICIENT_BUFFER and sets
  // size to the length needed, terminator included, so a 12-character profile path reports 13, the
  // same value a successful call reports.
  DWORD size = 3;
  EXPECT_FALSE(GetUserProfileDirectoryA(token, buffer, &size));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(size, expected.size() + 1);
  size = MAX_PATH;
  ASSERT_TRUE(GetUserProfileDirectoryA(token, buffer, &size));
  EXPECT_EQ(std::string(buffer), expected);
  EXPECT_EQ(size, expected.size() + 1);
  EXPECT_TRUE(HasDirectoryAttribute(buffer));
  WCHAR wide[MAX_PATH];
  size = MAX_PATH;
  ASSERT_TRUE(GetUserProfileDirectoryW(token, wide, &size));
  EXPECT_EQ(fs::ToUtf8(wide), expected);
  // The handle value 0x77 is not a token the layer knows, giving ERROR_INVALID_HANDLE.
  EXPECT_FALSE(GetUserProfileDirectoryA(reinterpret_cast<HANDLE>(0x77), buffer, &size));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(ShellTest, ShellLibrariesReportVersionSixAndCanBeAbsent) {
  plat::testing::TempMachineRoot root;
  // Both libraries must export DllGetVersion and SHGetFolderPathA.
  for (const char* name : {"shell32.dll", "shfolder.dll"}) {
    SCOPED_TRACE(name);
    HMODULE module = LoadLibraryA(name);
    ASSERT_NE(module, nullptr);
    using GetVersionF = HRESULT (*)(DLLVERSIONINFO*);
    auto get_version = reinterpret_cast<GetVersionF>(GetProcAddress(module, "DllGetVersion"));
    ASSERT_NE(get_version, nullptr);
    DLLVERSIONINFO info{};
    // DllGetVersion checks cbSize first: zero gives E_INVALIDARG, and the structure's size gives
    // version 6.0.
    EXPECT_EQ(get_version(&info), E_INVALIDARG);
    info.cbSize = sizeof(info);
    ASSERT_EQ(get_version(&info), S_OK);
    EXPECT_EQ(info.dwMajorVersion, 6u);
    EXPECT_EQ(info.dwMinorVersion, 0u);
    EXPECT_NE(GetProcAddress(module, "SHGetFolderPathA"), nullptr);
    FreeLibrary(module);
  }
  // Loaded without the ".dll" suffix, userenv still resolves.
  HMODULE userenv = LoadLibraryA("userenv");
  ASSERT_NE(userenv, nullptr);
  EXPECT_NE(GetProcAddress(userenv, "GetUserProfileDirectoryA"), nullptr);
  FreeLibrary(userenv);
  // Once machine.conf lists shfolder.dll and userenv.dll as absent, LoadLibraryA returns null for
  // both.
  root.WriteMachineConf("absent = shfolder.dll, userenv.dll");
  EXPECT_EQ(LoadLibraryA("shfolder.dll"), nullptr);
  EXPECT_EQ(LoadLibraryA("userenv.dll"), nullptr);
}

}  // namespace
