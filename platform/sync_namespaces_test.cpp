// The namespaces of named objects, with a real second user (nobody) in forked children: global
// names are an administrator's, other names live in the creating session, and nothing another
// user makes or plants can take a name from root or stall it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "platform/machine.h"
#include "platform/sync.h"
#include "platform/testing/sync_child.h"
#include "platform/testing/temp_root.h"

namespace plat {
namespace {

using sync_test::Channel;
using sync_test::Child;
using sync_test::FALSE;
using sync_test::TRUE;

constexpr unsigned kThirdUser = 65533;  // a third user, with no entry in the user database

class SyncNamespaceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) FAIL() << "needs root to act as a second user";
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  }

  // The machine's folders, as root's first use of a name makes them.
  void MakeFolders() {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"Global\\make-folders");
    ASSERT_NE(event, nullptr);
    CloseHandle(event);
  }

  std::string Objects(const std::string& below = std::string()) const {
    return root_.path() + "/run/objects" + (below.empty() ? "" : "/" + below);
  }

  static mode_t ModeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode : 0;
  }

  static uid_t OwnerOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
  }

  testing::TempMachineRoot root_;
};

// Creates an object of every kind under the name; 0 when all three are made anew, else the step.
int CreateEveryKind(const char16_t* name, HANDLE* handles) {
  handles[0] = CreateMutexW(nullptr, TRUE, name);
  if (handles[0] == nullptr || GetLastError() != ERROR_SUCCESS) return 1;
  std::u16string semaphore = std::u16string(name) + u"-slots";
  handles[1] = CreateSemaphoreW(nullptr, 1, 1, semaphore.c_str());
  if (handles[1] == nullptr || GetLastError() != ERROR_SUCCESS) return 2;
  std::u16string event = std::u16string(name) + u"-ready";
  handles[2] = CreateEventW(nullptr, TRUE, FALSE, event.c_str());
  if (handles[2] == nullptr || GetLastError() != ERROR_SUCCESS) return 3;
  return 0;
}

TEST_F(SyncNamespaceTest, OnlyAnAdministratorCreatesAGlobalName) {
  MakeFolders();
  Child nobody([](const Channel&) {
    if (!testing::BecomeUser()) return 10;
    if (CreateMutexW(nullptr, TRUE, u"Global\\service") != nullptr) return 11;
    if (GetLastError() != ERROR_ACCESS_DENIED) return 12;
    if (CreateEventW(nullptr, TRUE, FALSE, u"global\\service-ready") != nullptr) return 13;
    if (GetLastError() != ERROR_ACCESS_DENIED) return 14;
    if (CreateSemaphoreW(nullptr, 1, 1, u"GLOBAL\\service-slots") != nullptr) return 15;
    if (GetLastError() != ERROR_ACCESS_DENIED) return 16;
    // What does not exist is not found, as on Windows.
    if (OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"Global\\service") != nullptr) return 17;
    return GetLastError() == ERROR_FILE_NOT_FOUND ? 0 : 18;
  });
  EXPECT_EQ(nobody.Wait(), 0);
  HANDLE handles[3] = {};
  EXPECT_EQ(CreateEveryKind(u"Global\\service", handles), 0);
  for (HANDLE handle : handles) {
    if (handle != nullptr) CloseHandle(handle);
  }
}

TEST_F(SyncNamespaceTest, RootsCreatesSucceedWhateverNobodyDidFirst) {
  MakeFolders();
  const std::string objects = Objects();
  const std::string global = Objects("global");
  Child nobody([&](const Channel& parent) {
    if (!testing::BecomeUser()) return 10;
    // Every name root will use, taken first in the only namespace nobody may use.
    HANDLE handles[3] = {};
    if (CreateEveryKind(u"single-instance", handles) != 0) return 11;
    HANDLE local = CreateMutexW(nullptr, TRUE, u"Local\\single-instance-local");
    if (local == nullptr) return 12;
    // Nothing can be planted where root's names live, nor beside them.
    for (const std::string& folder : {objects, global}) {
      for (const char* name : {"single-instance", "single-instance-slots", "global", "sessions"}) {
        const std::string path = folder + "/" + name;
        if (::symlink("/etc/passwd", path.c_str()) == 0) return 13;
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
        if (fd >= 0) return 14;
      }
    }
    parent.Send('r');
    parent.Expect('x', 20000);
    return 0;
  });
  ASSERT_TRUE(nobody.channel().Expect('r'));
  for (const char16_t* name : {u"Global\\single-instance", u"single-instance"}) {
    SCOPED_TRACE(::testing::Message() << "name " << std::string(name, name + 6));
    HANDLE handles[3] = {};
    EXPECT_EQ(CreateEveryKind(name, handles), 0);
    // Root owns its own mutex, not nobody's.
    EXPECT_EQ(WaitForSingleObject(handles[0], 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(handles[0]));
    EXPECT_TRUE(ReleaseMutex(handles[0]));
    for (HANDLE handle : handles) {
      if (handle != nullptr) CloseHandle(handle);
    }
  }
  HANDLE local = CreateMutexW(nullptr, TRUE, u"Local\\single-instance-local");
  EXPECT_NE(local, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  CloseHandle(local);
  nobody.channel().Send('x');
  EXPECT_EQ(nobody.Wait(), 0);
}

TEST_F(SyncNamespaceTest, RootsSessionIsTheGlobalNamespace) {
  MakeFolders();
  HANDLE plain = CreateMutexW(nullptr, TRUE, u"service-lock");
  ASSERT_NE(plain, nullptr);
  for (const char16_t* same : {u"Global\\service-lock", u"Local\\service-lock"}) {
    HANDLE again = CreateMutexW(nullptr, FALSE, same);
    EXPECT_NE(again, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    CloseHandle(again);
  }
  CloseHandle(plain);
}

TEST_F(SyncNamespaceTest, NamesOfNobodysSessionDoNotCollideWithRootsAndAreSharedByItsProcesses) {
  MakeFolders();
  Child owner([](const Channel& parent) {
    if (!testing::BecomeUser()) return 10;
    HANDLE mutex = CreateMutexW(nullptr, TRUE, u"shared");
    if (mutex == nullptr || GetLastError() != ERROR_SUCCESS) return 11;
    parent.Send('r');
    parent.Expect('x', 20000);
    return 0;
  });
  ASSERT_TRUE(owner.channel().Expect('r'));
  // Another process of nobody's finds nobody's mutex, held.
  Child other([](const Channel&) {
    if (!testing::BecomeUser()) return 10;
    HANDLE mutex = CreateMutexW(nullptr, TRUE, u"Local\\shared");
    if (mutex == nullptr || GetLastError() != ERROR_ALREADY_EXISTS) return 11;
    return WaitForSingleObject(mutex, 0) == WAIT_TIMEOUT ? 0 : 12;
  });
  EXPECT_EQ(other.Wait(), 0);
  // Root's "shared" is root's own.
  HANDLE mine = CreateMutexW(nullptr, TRUE, u"shared");
  ASSERT_NE(mine, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_OBJECT_0);
  CloseHandle(mine);
  owner.channel().Send('x');
  EXPECT_EQ(owner.Wait(), 0);
}

TEST_F(SyncNamespaceTest, AKilledHolderInNobodysSessionLeavesItsMutexAbandoned) {
  MakeFolders();
  Child holder([](const Channel& parent) {
    if (!testing::BecomeUser()) return 10;
    if (CreateMutexW(nullptr, TRUE, u"worker") == nullptr) return 11;
    parent.Send('r');
    char c;
    parent.Receive(&c, 60000);  // holds the mutex until killed
    return 0;
  });
  ASSERT_TRUE(holder.channel().Expect('r'));
  Child waiter([](const Channel& parent) {
    if (!testing::BecomeUser()) return 10;
    HANDLE mutex = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, u"worker");
    if (mutex == nullptr) return 11;
    parent.Send('w');
    return WaitForSingleObject(mutex, 10000) == WAIT_ABANDONED ? 0 : 12;
  });
  ASSERT_TRUE(waiter.channel().Expect('w'));
  holder.Kill();
  EXPECT_EQ(waiter.Wait(), 0);
}

TEST_F(SyncNamespaceTest, WhatNobodyPlantedInALooseObjectsFolderIsCleared) {
  // A machine whose objects folder is writable by everyone, as the layer once kept it, where
  // nobody planted what root's namespaces would use, with nothing holding it.
  ASSERT_EQ(::mkdir((root_.path() + "/run").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(Objects().c_str(), 0700), 0);
  ASSERT_EQ(::chmod(Objects().c_str(), 01777), 0);
  const std::string objects = Objects();
  const std::string elsewhere = root_.path() + "/elsewhere";
  ASSERT_EQ(::mkdir(elsewhere.c_str(), 0777), 0);
  ASSERT_EQ(::chmod(elsewhere.c_str(), 0777), 0);
  Child nobody([&](const Channel&) {
    if (!testing::BecomeUser()) return 10;
    if (::symlink(elsewhere.c_str(), (objects + "/global").c_str()) != 0) return 11;
    if (::mkdir((objects + "/sessions").c_str(), 0777) != 0) return 12;
    if (::chmod((objects + "/sessions").c_str(), 0777) != 0) return 13;
    // A file where root's object would be, in the folder the link leads to.
    int fd = ::open((elsewhere + "/service").c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd < 0) return 14;
    ::close(fd);
    return 0;
  });
  ASSERT_EQ(nobody.Wait(), 0);

  HANDLE mutex = CreateMutexW(nullptr, TRUE, u"Global\\service");
  ASSERT_NE(mutex, nullptr) << GetLastError();
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  EXPECT_EQ(ModeOf(objects) & 07777, 0755u);
  EXPECT_TRUE(S_ISDIR(ModeOf(Objects("global"))));
  EXPECT_EQ(OwnerOf(Objects("global")), 0u);
  EXPECT_EQ(OwnerOf(Objects("sessions")), 0u);
  EXPECT_EQ(ModeOf(Objects("sessions")) & 07777, 01777u);
  EXPECT_EQ(OwnerOf(Objects("global/service")), 0u);
  // The link's target was not touched.
  EXPECT_EQ(OwnerOf(elsewhere + "/service"), testing::kNobody);
  CloseHandle(mutex);
}

TEST_F(SyncNamespaceTest, ASessionFolderTakenByAnotherUserIsClearedByRoot) {
  MakeFolders();
  const std::string taken = Objects("sessions/" + std::to_string(testing::kNobody));
  Child squatter([&](const Channel&) {
    if (!testing::BecomeUser(kThirdUser, kThirdUser)) return 10;
    return ::mkdir(taken.c_str(), 0777) == 0 ? 0 : 11;
  });
  ASSERT_EQ(squatter.Wait(), 0);
  Child blocked([](const Channel&) {
    if (!testing::BecomeUser()) return 10;
    if (CreateMutexW(nullptr, TRUE, u"mine") != nullptr) return 11;
    return GetLastError() == ERROR_ACCESS_DENIED ? 0 : 12;
  });
  EXPECT_EQ(blocked.Wait(), 0);
  // A process of root's clears the folders the first time it uses a name.
  Child administrator([](const Channel&) {
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, u"Global\\any");
    return event != nullptr ? 0 : 10;
  });
  EXPECT_EQ(administrator.Wait(), 0);
  Child freed([](const Channel&) {
    if (!testing::BecomeUser()) return 10;
    HANDLE mutex = CreateMutexW(nullptr, TRUE, u"mine");
    return mutex != nullptr && GetLastError() == ERROR_SUCCESS ? 0 : 11;
  });
  EXPECT_EQ(freed.Wait(), 0);
  EXPECT_EQ(OwnerOf(taken), testing::kNobody);
  EXPECT_EQ(ModeOf(taken) & 07777, 0700u);
}

TEST_F(SyncNamespaceTest, MembersOfTheAdministratorsGroupCreateGlobalNames) {
  root_.WriteMachineConf("administrators_group = nogroup\n");
  MakeFolders();
  Child nobody([](const Channel&) {
    if (!testing::BecomeUser()) return 10;
    HANDLE mutex = CreateMutexW(nullptr, TRUE, u"Global\\admins-lock");
    return mutex != nullptr && GetLastError() == ERROR_SUCCESS ? 0 : 11;
  });
  EXPECT_EQ(nobody.Wait(), 0);
  // Another group's members are no administrators.
  Child other([](const Channel&) {
    if (!testing::BecomeUser(kThirdUser, kThirdUser)) return 10;
    if (CreateMutexW(nullptr, TRUE, u"Global\\others-lock") != nullptr) return 11;
    return GetLastError() == ERROR_ACCESS_DENIED ? 0 : 12;
  });
  EXPECT_EQ(other.Wait(), 0);
}

}  // namespace
}  // namespace plat
