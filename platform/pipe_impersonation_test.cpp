// Impersonating a pipe's client: the thread's file-system identity, its token, and what the
// registry lets it do.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "platform/machine.h"
#include "platform/pipe.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "platform/security.h"
#include "platform/testing/pipe_test_util.h"

namespace plat {
namespace {

constexpr uid_t kNobody = 65534;

// A field of the calling thread's /proc status ("Uid", "Gid", "Groups"): its text after the tab.
std::string ThreadStatus(const std::string& field) {
  std::ifstream in("/proc/thread-self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(field + ":", 0) == 0) {
      std::string value = line.substr(field.size() + 1);
      while (!value.empty() && (value.front() == '\t' || value.front() == ' ')) value.erase(0, 1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      return value;
    }
  }
  return std::string();
}

// The last of the four ids of a Uid or Gid line: the file-system one.
std::string FileSystemId(const std::string& field) {
  const std::string ids = ThreadStatus(field);
  return ids.substr(ids.find_last_of("\t ") + 1);
}

// Makes a file through the layer.
bool MakeFile(const std::u16string& path) {
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  return file != INVALID_HANDLE_VALUE && CloseHandle(file);
}

class PipeImpersonationTest : public plat::testing::PipeTestBase {
 protected:
  void SetUp() override {
    PipeTestBase::SetUp();
    if (IsSkipped()) return;
    // The machine's folders are made as root before any thread acts as someone else.
    WCHAR temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  }

  // A server with a connected client in another process, holding its end open.
  HANDLE ServeClient(const char16_t* name, bool as_nobody) {
    HANDLE server = Serve(name);
    client_ = Client(name, as_nobody, {"hold"});
    EXPECT_TRUE(ConnectWithin(server).has_value());
    return server;
  }

  void TearDown() override {
    RevertToSelf();
    if (client_) client_->CloseInput();
    PipeTestBase::TearDown();
  }

  // The Linux path of a path on drive C.
  std::string Linux(const std::u16string& windows) const {
    std::string path = root_.path() + "/drive_c/" + fs::ToUtf8(windows.substr(3));
    std::replace(path.begin(), path.end(), '\\', '/');
    return path;
  }

  std::unique_ptr<plat::testing::SpawnedProgram> client_;
};

TEST_F(PipeImpersonationTest, TheThreadActsAsTheClientAndTheOtherThreadsStayRoot) {
  const std::string groups_before = ThreadStatus("Groups");
  // A thread of the process that runs while this one impersonates (one started meanwhile would
  // start with this thread's credentials, as Linux copies them).
  std::promise<void> impersonating;
  std::promise<void> checked;
  std::thread other([&] {
    if (impersonating.get_future().wait_for(std::chrono::seconds(120)) !=
        std::future_status::ready) {
      ADD_FAILURE() << "the test thread never impersonated";
      return;
    }
    EXPECT_EQ(CurrentTokenUid(), 0u);
    EXPECT_EQ(FileSystemId("Uid"), "0");
    EXPECT_EQ(ThreadStatus("Groups"), groups_before);
    const std::u16string by_service = u"C:\\Windows\\Temp\\by-service.txt";
    EXPECT_TRUE(MakeFile(by_service));
    struct stat other_st;
    EXPECT_EQ(::stat(Linux(by_service).c_str(), &other_st), 0);
    EXPECT_EQ(other_st.st_uid, 0u);
    checked.set_value();
  });
  HANDLE server = ServeClient(u"imp", true);
  ASSERT_TRUE(ImpersonateNamedPipeClient(server));
  impersonating.set_value();
  EXPECT_EQ(CurrentTokenUid(), kNobody);
  EXPECT_EQ(CurrentTokenSidText(), SidTextOfUid(kNobody));
  EXPECT_FALSE(IsCurrentTokenAdministrator());
  EXPECT_EQ(FileSystemId("Uid"), "65534");
  EXPECT_EQ(FileSystemId("Gid"), "65534");
  EXPECT_EQ(ThreadStatus("Groups"), "");  // the client had none (--clear-groups)
  const std::u16string by_client = u"C:\\Windows\\Temp\\by-client.txt";
  EXPECT_TRUE(MakeFile(by_client));
  struct stat st;
  EXPECT_EQ(::stat(Linux(by_client).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNobody);
  // The kernel checks the thread's accesses as nobody's: root's folder is closed to it.
  const std::string closed = root_.path() + "/drive_c/closed";
  EXPECT_EQ(::mkdir(closed.c_str(), 0700), -1);
  EXPECT_EQ(errno, EACCES);
  EXPECT_EQ(checked.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
  other.join();
  ASSERT_TRUE(RevertToSelf());
  EXPECT_EQ(CurrentTokenUid(), 0u);
  EXPECT_EQ(FileSystemId("Uid"), "0");
  EXPECT_EQ(ThreadStatus("Groups"), groups_before);
  const std::u16string after = u"C:\\Windows\\Temp\\after-revert.txt";
  ASSERT_TRUE(MakeFile(after));
  ASSERT_EQ(::stat(Linux(after).c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_TRUE(RevertToSelf());  // without an impersonation too
}

// The requester check of the impersonating file service: the client's token user against the
// process token's.
TEST_F(PipeImpersonationTest, TheClientsTokenUserIsComparedWithTheProcesss) {
  for (const bool as_nobody : {false, true}) {
    SCOPED_TRACE(as_nobody ? "client nobody" : "client root");
    HANDLE server = ServeClient(as_nobody ? u"token-nobody" : u"token-root", as_nobody);
    ASSERT_TRUE(ImpersonateNamedPipeClient(server));
    HANDLE thread_token = nullptr;
    ASSERT_TRUE(
        OpenThreadToken(GetCurrentThread(), TOKEN_READ | TOKEN_DUPLICATE, 1, &thread_token));
    alignas(8) unsigned char thread_user[1024];
    DWORD size = 0;
    ASSERT_TRUE(
        GetTokenInformation(thread_token, TokenUser, thread_user, sizeof thread_user, &size));
    ASSERT_TRUE(RevertToSelf());
    HANDLE process_token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_READ, &process_token));
    alignas(8) unsigned char process_user[1024];
    ASSERT_TRUE(
        GetTokenInformation(process_token, TokenUser, process_user, sizeof process_user, &size));
    PSID client_sid = reinterpret_cast<TOKEN_USER*>(thread_user)->User.Sid;
    PSID process_sid = reinterpret_cast<TOKEN_USER*>(process_user)->User.Sid;
    EXPECT_EQ(EqualSid(client_sid, process_sid), as_nobody ? 0 : 1);
    EXPECT_EQ(SidTextOfSid(client_sid), SidTextOfUid(as_nobody ? kNobody : 0));
    // The token outlives the impersonation: a copy of it impersonates again.
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateTokenEx(thread_token, TOKEN_READ | TOKEN_DUPLICATE, nullptr,
                                 SecurityImpersonation, TokenPrimary, &copy));
    EXPECT_TRUE(CloseHandle(thread_token));
    ASSERT_TRUE(ImpersonateLoggedOnUser(copy));
    EXPECT_EQ(FileSystemId("Uid"), as_nobody ? "65534" : "0");
    EXPECT_TRUE(RevertToSelf());
    EXPECT_TRUE(CloseHandle(copy));
    client_->CloseInput();
    EXPECT_EQ(client_->Wait(), 0);
  }
}

TEST_F(PipeImpersonationTest, TheRegistryFollowsTheImpersonatedUser) {
  // Root's machine key, written before anyone is impersonated.
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Veldrane Corp", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char edition[] = "machine";
  ASSERT_EQ(RegSetValueExA(key, "Edition", 0, REG_SZ,
                           reinterpret_cast<const std::uint8_t*>(edition), sizeof edition),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // The process lets go of the machine's hives (a use of another root), so that the
  // impersonating thread opens them afresh.
  {
    const std::string elsewhere = plat::testing::MakeTempDirectory("veldrane-elsewhere-");
    SetMachineRootOverride(elsewhere);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &key), ERROR_SUCCESS);
    RegCloseKey(key);
    SetMachineRootOverride(root_.path());
    plat::testing::RemoveTree(elsewhere);
  }
  HANDLE server = ServeClient(u"registry", true);
  ASSERT_TRUE(ImpersonateNamedPipeClient(server));
  // HKCU is the client's hive, which it may write.
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Veldrane Corp", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const char mine[] = "client";
  EXPECT_EQ(RegSetValueExA(key, "Edition", 0, REG_SZ, reinterpret_cast<const std::uint8_t*>(mine),
                           sizeof mine),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // HKLM reads, and refuses writes as to any user without administrator rights.
  char value[64];
  DWORD size = sizeof value;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Veldrane Corp", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  EXPECT_EQ(RegQueryValueExA(key, "Edition", nullptr, nullptr,
                             reinterpret_cast<std::uint8_t*>(value), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(value, "machine");
  RegCloseKey(key);
  EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Veldrane Corp\\Client", 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &key, nullptr),
            ERROR_ACCESS_DENIED);
  // Root's own hive is not the client's to open.
  EXPECT_EQ(RegOpenKeyExA(HKEY_USERS, "S-1-5-18\\Software", 0, KEY_READ, &key),
            ERROR_ACCESS_DENIED);
  ASSERT_TRUE(RevertToSelf());
  // The value went to nobody's hive, not to root's HKCU.
  const std::string nobody_key = SidTextOfUid(kNobody) + "\\Software\\Veldrane Corp";
  ASSERT_EQ(RegOpenKeyExA(HKEY_USERS, nobody_key.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  size = sizeof value;
  EXPECT_EQ(RegQueryValueExA(key, "Edition", nullptr, nullptr,
                             reinterpret_cast<std::uint8_t*>(value), &size),
            ERROR_SUCCESS);
  EXPECT_STREQ(value, "client");
  RegCloseKey(key);
  EXPECT_NE(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Veldrane Corp", 0, KEY_READ, &key),
            ERROR_SUCCESS);
  struct stat st;
  ASSERT_EQ(
      ::stat((root_.path() + "/registry/users/" + SidTextOfUid(kNobody) + "/hive.db").c_str(), &st),
      0);
  EXPECT_EQ(st.st_uid, kNobody);
}

}  // namespace
}  // namespace plat
