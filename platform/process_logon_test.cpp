// Starting programs as another user: with nobody's token, after LogonUserW with a password from
// a test's shadow file (made by openssl passwd -6), and through CreateProcessWithLogonW with its
// profile; and what a caller that is not root gets.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "platform/module.h"
#include "platform/process.h"
#include "platform/security.h"
#include "platform/sysinfo.h"
#include "platform/testing/child_process.h"
#include "platform/testing/process_test_util.h"
#include "platform/testing/run_program.h"
#include "platform/testing/temp_root.h"

namespace plat {
namespace {

// Same text as the password fed to openssl in SetUp, which ends with a newline there, so logons
// with it match the hash in the shadow file.
constexpr char16_t kPassword[] = u"s3cret pass";

// Every test starts with a fresh machine root whose configuration points to a private shadow file
// in which only nobody has a usable password.
class ProcessLogonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Failing rather than skipping makes a run without root or openssl show up as a failure.
    if (::geteuid() != 0) FAIL() << "needs root to start processes as nobody";
    if (!testing::HaveProgram("openssl")) FAIL() << "needs openssl for the password";
    // A machine root that nobody may enter, as /var/lib/veldrane is.
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    auto hash = testing::RunProgram({"openssl", "passwd", "-6", "-stdin"}, "s3cret pass\n");
    ASSERT_TRUE(hash.has_value());
    ASSERT_EQ(hash->exit_code, 0);
    std::string line = hash->out.substr(0, hash->out.find('\n'));
    // An openssl hash that does not begin with $6$ would write a wrong entry into the shadow file.
    ASSERT_EQ(line.rfind("$6$", 0), 0u) << line;
    shadow_ = root_.path() + "/shadow.test";
    // root's password field is locked (!) and daemon's holds *, so neither can log on with any
    // password; only nobody gets the generated hash.
    std::ofstream(shadow_) << "root:!:19000:0:99999:7:::\n"
                           << "daemon:*:19000:0:99999:7:::\n"
                           << "nobody:" << line << ":19000:0:99999:7:::\n";
    // Mode 0600 owned by root is what LogonUserW accepts; APasswordFileOthersCouldWriteIsRefused
    // shows that other modes or owners are refused.
    ASSERT_EQ(::chmod(shadow_.c_str(), 0600), 0);
    // LogonUserW reads this file instead of the system's shadow file.
    root_.WriteMachineConf("shadow_file = " + shadow_ + "\n");
  }

  // What `id` and the capability lines of /proc say in a child started with the options.
  static testing::Captured Identity(testing::StartOptions options) {
    options.directory = u"Z:\\";
    return testing::RunCaptured(
        u"sh -c \"id -u; id -g; id -G; grep -E '^Cap(Inh|Prm|Eff|Amb)' /proc/self/status\"",
        options);
  }
  static void ExpectNobody(const testing::Captured& run) {
    EXPECT_EQ(run.start_error, 0u);
    EXPECT_EQ(run.exit_code, std::optional<DWORD>(0));
    // Expects uid, gid and a single group that are all 65534, and empty inheritable, permitted,
    // effective and ambient capability sets.
    EXPECT_EQ(run.out,
              "65534\n65534\n65534\n"
              "CapInh:\t0000000000000000\nCapPrm:\t0000000000000000\n"
              "CapEff:\t0000000000000000\nCapAmb:\t0000000000000000\n");
  }

  testing::TempMachineRoot root_;
  std::string shadow_;
};

TEST_F(ProcessLogonTest, AChildWithNobodysTokenRunsAsNobodyWithoutRootsGroupsOrCapabilities) {
  HANDLE token = nullptr;
  {
    ThreadTokenOverride as_nobody(testing::kNobody);
    ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, 1, &token));
  }
  testing::StartOptions options;
  options.token = token;
  ExpectNobody(Identity(options));
  CloseHandle(token);
}

TEST_F(ProcessLogonTest, LogonUserWithThePasswordGivesNobodysToken) {
  HANDLE token = nullptr;
  ASSERT_TRUE(LogonUserW(u"nobody", nullptr, kPassword, LOGON32_LOGON_INTERACTIVE,
                         LOGON32_PROVIDER_DEFAULT, &token))
      << GetLastError();
  testing::StartOptions options;
  options.token = token;
  ExpectNobody(Identity(options));
  CloseHandle(token);
}

TEST_F(ProcessLogonTest, LogonChecksNameDomainAndPassword) {
  char computer[256];
  DWORD size = sizeof computer;
  ASSERT_TRUE(GetComputerNameA(computer, &size));
  const std::u16string own = testing::Widen(computer);
  struct Case {
    std::u16string user;
    const char16_t* domain;
    std::u16string password;
    DWORD error;  // 0: a token
  };
  // Each row is a user, domain and password, and the error expected; an error of 0 means the logon
  // should give nobody's token. The domain may be ".", this computer's name, or the part after @
  // in the user name.
  const Case cases[] = {
      {u"nobody", u".", kPassword, 0},
      {u"nobody", own.c_str(), kPassword, 0},
      {u"nobody@" + own, nullptr, kPassword, 0},
      {u"nobody", nullptr, u"wrong", ERROR_LOGON_FAILURE},
      {u"nobody", nullptr, u"", ERROR_LOGON_FAILURE},
      {u"nobody", u"ELSEWHERE", kPassword, ERROR_LOGON_FAILURE},
      {u"nobody@elsewhere.example", nullptr, kPassword, ERROR_LOGON_FAILURE},
      {u"root", nullptr, u"", ERROR_LOGON_FAILURE},     // locked
      {u"daemon", nullptr, u"*", ERROR_LOGON_FAILURE},  // no password
      {u"no_such_user_here", nullptr, kPassword, ERROR_LOGON_FAILURE},
  };
  for (const Case& c : cases) {
    HANDLE token = nullptr;
    const BOOL ok = LogonUserW(c.user.c_str(), c.domain, c.password.c_str(),
                               LOGON32_LOGON_INTERACTIVE, LOGON32_PROVIDER_DEFAULT, &token);
    EXPECT_EQ(ok != 0, c.error == 0) << testing::Utf8(c.user);
    if (ok) {
      EXPECT_EQ(UidOfToken(token), std::optional<UserId>(testing::kNobody));
      CloseHandle(token);
    } else {
      EXPECT_EQ(GetLastError(), c.error) << testing::Utf8(c.user);
      // A failed logon leaves the token pointer null.
      EXPECT_EQ(token, nullptr);
    }
  }
  HANDLE token = nullptr;
  // 99 is not a logon type LogonUserW accepts, so it fails with ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(LogonUserW(u"nobody", nullptr, kPassword, 99, LOGON32_PROVIDER_DEFAULT, &token));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(ProcessLogonTest, APasswordFileOthersCouldWriteIsRefused) {
  // A shadow file others could write is refused with ERROR_ACCESS_DENIED even though its contents
  // are right.
  ASSERT_EQ(::chmod(shadow_.c_str(), 0666), 0);
  HANDLE token = nullptr;
  EXPECT_FALSE(LogonUserW(u"nobody", nullptr, kPassword, LOGON32_LOGON_INTERACTIVE,
                          LOGON32_PROVIDER_DEFAULT, &token));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_EQ(::chmod(shadow_.c_str(), 0600), 0);
  // The mode is right again, but a file owned by nobody is refused too.
  ASSERT_EQ(::chown(shadow_.c_str(), testing::kNobody, testing::kNobody), 0);
  EXPECT_FALSE(LogonUserW(u"nobody", nullptr, kPassword, LOGON32_LOGON_INTERACTIVE,
                          LOGON32_PROVIDER_DEFAULT, &token));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// The profile folders' owner, or -1 when missing.
long OwnerOf(const std::string& path) {
  struct stat st;
  // lstat does not follow a final link, so a planted link reports its own owner.
  return ::lstat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_uid) : -1;
}

TEST_F(ProcessLogonTest, CreateProcessWithLogonRunsAsNobodyWithItsProfile) {
  std::u16string line = u"sh -c \"id -u\"";
  testing::Captured run =
      testing::CaptureOutput<STARTUPINFOW>([&](STARTUPINFOW* startup, PROCESS_INFORMATION* info) {
        return CreateProcessWithLogonW(u"nobody", nullptr, kPassword, LOGON_WITH_PROFILE, nullptr,
                                       line.data(), 0, nullptr, u"Z:\\", startup, info);
      });
  EXPECT_EQ(run.start_error, 0u);
  EXPECT_EQ(run.out, "65534\n");
  EXPECT_EQ(run.exit_code, std::optional<DWORD>(0));
  const std::string profile = root_.path() + "/drive_c/Users/" + AccountNameOfUid(testing::kNobody);
  // LOGON_WITH_PROFILE makes the profile folder and these subfolders, all owned by nobody.
  for (const char* folder : {"", "/AppData/Local/Temp", "/AppData/Roaming", "/Documents"}) {
    EXPECT_EQ(OwnerOf(profile + folder), static_cast<long>(testing::kNobody)) << folder;
  }

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  // With a wrong password, no process starts and the call fails with ERROR_LOGON_FAILURE.
  EXPECT_FALSE(CreateProcessWithLogonW(u"nobody", nullptr, u"wrong", 0, nullptr, line.data(), 0,
                                       nullptr, nullptr, &startup, &info));
  EXPECT_EQ(GetLastError(), ERROR_LOGON_FAILURE);
}

TEST_F(ProcessLogonTest, ALinkNobodyPlantedInItsProfileLeadsNowhere) {
  const std::string profile = root_.path() + "/drive_c/Users/" + AccountNameOfUid(testing::kNobody);
  const std::string target = testing::MakeTempDirectory("process-profile-target");
  ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
  WCHAR windows[MAX_PATH];
  ASSERT_GT(GetWindowsDirectoryW(windows, MAX_PATH), 0u);
  ASSERT_EQ(::mkdir(profile.c_str(), 0755), 0);
  ASSERT_EQ(::chown(profile.c_str(), testing::kNobody, testing::kNobody), 0);
  // The profile belongs to nobody, and its AppData is a link, also owned by nobody, that points
  // into a folder owned by root.
  ASSERT_EQ(::symlink(target.c_str(), (profile + "/AppData").c_str()), 0);
  ASSERT_EQ(::lchown((profile + "/AppData").c_str(), testing::kNobody, testing::kNobody), 0);
  HANDLE token = nullptr;
  ASSERT_TRUE(LogonUserW(u"nobody", nullptr, kPassword, LOGON32_LOGON_INTERACTIVE,
                         LOGON32_PROVIDER_DEFAULT, &token));
  std::u16string name = u"nobody";
  PROFILEINFOW info{};
  info.dwSize = sizeof info;
  info.lpUserName = name.data();
  // Loading the profile must fail rather than follow the link.
  EXPECT_FALSE(LoadUserProfileW(token, &info));
  // Nothing was made in root's folder behind the link.
  EXPECT_EQ(OwnerOf(target + "/Local"), -1);
  EXPECT_EQ(OwnerOf(target + "/Roaming"), -1);
  // A dwSize that is not the full record size fails with ERROR_INVALID_PARAMETER.
  info.dwSize = 32;
  EXPECT_FALSE(LoadUserProfileW(token, &info));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  CloseHandle(token);
  testing::RemoveTree(target);
}

TEST_F(ProcessLogonTest, ACallerThatIsNotRootGetsPrivilegeNotHeld) {
  HANDLE token = nullptr;
  ASSERT_TRUE(LogonUserW(u"nobody", nullptr, kPassword, LOGON32_LOGON_INTERACTIVE,
                         LOGON32_PROVIDER_DEFAULT, &token));
  // The token is logged on as root and handed to a child that drops to an ordinary user; each
  // numbered return marks a privileged call that did not fail with ERROR_PRIVILEGE_NOT_HELD.
  testing::ChildProcess child([token](const testing::ChildChannel&) {
    if (!testing::BecomeUser()) return 10;
    std::u16string line = u"sh -c \"exit 0\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info{};
    if (CreateProcessAsUserW(token, nullptr, line.data(), nullptr, nullptr, 0, 0, nullptr, nullptr,
                             &startup, &info) ||
        GetLastError() != ERROR_PRIVILEGE_NOT_HELD) {
      return 11;
    }
    HANDLE again = nullptr;
    if (LogonUserW(u"nobody", nullptr, kPassword, LOGON32_LOGON_INTERACTIVE,
                   LOGON32_PROVIDER_DEFAULT, &again) ||
        GetLastError() != ERROR_PRIVILEGE_NOT_HELD) {
      return 12;
    }
    if (CreateProcessWithLogonW(u"nobody", nullptr, kPassword, 0, nullptr, line.data(), 0, nullptr,
                                nullptr, &startup, &info) ||
        GetLastError() != ERROR_PRIVILEGE_NOT_HELD) {
      return 13;
    }
    HANDLE root_token = nullptr;
    std::u16string name = u"root";
    PROFILEINFOW profile{};
    profile.dwSize = sizeof profile;
    profile.lpUserName = name.data();
    // Gives the thread root's token to query, so that only the missing privilege can make
    // LoadUserProfileW fail.
    ThreadTokenOverride as_root(0);
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, 1, &root_token)) return 14;
    if (LoadUserProfileW(root_token, &profile) || GetLastError() != ERROR_PRIVILEGE_NOT_HELD) {
      return 15;
    }
    // A start as itself still works.
    return CreateProcessW(nullptr, line.data(), nullptr, nullptr, 0, 0, nullptr, nullptr, &startup,
                          &info)
               ? 0
               : 16;
  });
  EXPECT_EQ(child.Wait(), 0);
  CloseHandle(token);
}

TEST_F(ProcessLogonTest, TheLibraryExportsCanBeMadeAbsent) {
  HMODULE advapi = LoadLibraryA("advapi32.dll");
  HMODULE userenv = LoadLibraryA("userenv.dll");
  ASSERT_NE(advapi, nullptr);
  ASSERT_NE(userenv, nullptr);
  EXPECT_EQ(GetProcAddress(advapi, "CreateProcessWithLogonW"),
            reinterpret_cast<FARPROC>(&CreateProcessWithLogonW));
  EXPECT_EQ(GetProcAddress(userenv, "LoadUserProfileW"),
            reinterpret_cast<FARPROC>(&LoadUserProfileW));
  // The shadow_file setting is written again alongside the absent list, so logons still find the
  // test's password file.
  root_.WriteMachineConf("shadow_file = " + shadow_ +
                         "\nabsent = advapi32.dll!CreateProcessWithLogonW, userenv.dll\n");
  advapi = LoadLibraryA("advapi32.dll");
  ASSERT_NE(advapi, nullptr);
  // Only the named export of advapi32.dll is hidden; the library itself still loads, unlike
  // userenv.dll.
  EXPECT_EQ(GetProcAddress(advapi, "CreateProcessWithLogonW"), nullptr);
  EXPECT_EQ(LoadLibraryA("userenv.dll"), nullptr);
}

}  // namespace
}  // namespace plat
