// The modes of what the layer makes, which the umask does not change, and the owner and mode a
// file keeps when another replaces it by a rename.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "platform/crt.h"
#include "platform/security.h"
#include "platform/sync.h"
#include "platform/testing/child_process.h"
#include "platform/testing/fs_test_util.h"

namespace plat::fs_test {
namespace {

class FsModeTest : public FsTest {
 protected:
  static unsigned ModeOf(const std::string& path) {
    struct stat st;
    // Only the permission and special bits are kept. A path that cannot be stat'ed gives 0xFFFF,
    // which no mode masked to 07777 can equal, so a missing path fails any mode comparison.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0xFFFFu;
  }

  static uid_t OwnerOf(const std::string& path) {
    struct stat st;
    // On failure this returns the all-ones uid.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
  }
};

// Each check of a child: the path and the mode it must have; the first that fails is reported
// through the exit status (its index + 20).
struct Expected {
  std::string path;
  // This is compared with st_mode masked to 07777, so it includes the setuid, setgid and sticky
  // bits, as in 01777.
  unsigned mode;
};

// Returns 0 when every entry matches, or else 20 plus the index of the first failing entry; a
// wrong mode on the fourth entry gives 23. Only a mode mismatch prints the found and expected
// modes, and a failed lstat returns without printing.
int CheckModes(const std::vector<Expected>& expected) {
  for (std::size_t i = 0; i < expected.size(); ++i) {
    struct stat st;
    if (::lstat(expected[i].path.c_str(), &st) != 0) return static_cast<int>(20 + i);
    if ((st.st_mode & 07777) != expected[i].mode) {
      std::fprintf(stderr, "%s: %o, not %o\n", expected[i].path.c_str(), st.st_mode & 07777,
                   expected[i].mode);
      return static_cast<int>(20 + i);
    }
  }
  return 0;
}

// The child returns 10 to 19 for a failed setup step and 20 or more from CheckModes, so the exit
// status alone tells which step or which path went wrong.
TEST_F(FsModeTest, WhatTheLayerMakesUnderUmaskZeroHasItsIntendedMode) {
  const std::string root = root_.path();
  const std::string c = OnDriveC("");
  // The umask is cleared only inside the child, so the test process keeps its own umask. Each
  // expected mode then shows what the layer chose, since no umask bits are taken away.
  testing::ChildProcess child([&](const testing::ChildChannel&) {
    ::umask(0);
    if (!CreateDirectoryW(u"C:\\open", nullptr)) return 10;
    if (!CreateDirectoryW(u"C:\\open\\private", nullptr)) return 11;
    // With private narrowed to 0700, the checks expect what is made inside it (inner, secret.ini)
    // to get 0700 or 0600, while the same calls under open give 0755 or 0644.
    if (::chmod((c + "/open/private").c_str(), 0700) != 0) return 12;
    if (!CreateDirectoryW(u"C:\\open\\private\\inner", nullptr)) return 13;
    const char16_t* files[] = {u"C:\\open\\log.txt", u"C:\\open\\private\\secret.ini",
                               u"C:\\Windows\\Temp\\shared.tmp"};
    for (const char16_t* path : files) {
      HANDLE file =
          CreateFileW(path, GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
      if (file == INVALID_HANDLE_VALUE) return 14;
      CloseHandle(file);
    }
    HANDLE trace = CreatePrivateFileW(u"C:\\open\\private\\trace.trc");
    if (trace == INVALID_HANDLE_VALUE) return 15;
    CloseHandle(trace);
    std::FILE* stream = crt::_wfopen(u"C:\\open\\stream.txt", u"w");
    if (stream == nullptr) return 16;
    std::fclose(stream);
    // Even with both read and write bits asked for and a zero umask, the expected mode is 0644.
    int fd = crt::_open("C:\\open\\descriptor.txt", crt::_O_CREAT | crt::_O_WRONLY,
                        crt::_S_IREAD | crt::_S_IWRITE);
    if (fd < 0) return 17;
    crt::_close(fd);
    if (crt::_wmkdir(u"C:\\open\\made") != 0) return 18;
    // The mutex handle stays open until the child exits, and the checks that follow include the
    // run/objects folders.
    HANDLE mutex = CreateMutexW(nullptr, 1, u"Global\\modes");
    if (mutex == nullptr) return 19;
    return CheckModes({
        {root + "/drive_c", 0755},
        {c + "/Windows", 0755},
        {c + "/Windows/System32", 0755},
        {c + "/Windows/Temp", 01777},
        {c + "/open", 0755},
        {c + "/open/private/inner", 0700},
        {c + "/open/made", 0755},
        {c + "/open/log.txt", 0644},
        {c + "/open/private/secret.ini", 0600},
        {c + "/Windows/Temp/shared.tmp", 0644},
        {c + "/open/private/trace.trc", 0600},
        {c + "/open/stream.txt", 0644},
        {c + "/open/descriptor.txt", 0644},
        {root + "/run", 0755},
        {root + "/run/objects", 0755},
        {root + "/run/objects/global", 0755},
        {root + "/run/objects/sessions", 01777},
    });
  });
  EXPECT_EQ(child.Wait(), 0);
}

TEST_F(FsModeTest, ObjectFilesAndSessionFoldersUnderUmaskZeroArePrivate) {
  if (::geteuid() != 0) FAIL() << "needs root to act as a second user";
  // Opening the test root to 0755 lets the child, once it is another user, reach the paths beneath
  // it.
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  // The parent makes this global event as itself. Its file under run/objects/global is checked
  // only after the child has run.
  HANDLE folders = CreateEventW(nullptr, 1, 0, u"Global\\make-folders");
  ASSERT_NE(folders, nullptr);
  const std::string objects = root_.path() + "/run/objects";
  testing::ChildProcess child([&](const testing::ChildChannel&) {
    if (!testing::BecomeUser()) return 10;
    ::umask(0);
    // A name with no Global prefix is expected in the acting user's session folder, named after
    // its uid, as the path built next shows.
    HANDLE event = CreateEventW(nullptr, 1, 0, u"session-event");
    if (event == nullptr) return 11;
    const std::string session = objects + "/sessions/" + std::to_string(testing::kNobody);
    return CheckModes({{session, 0700}, {session + "/session-event", 0600}});
  });
  EXPECT_EQ(child.Wait(), 0);
  EXPECT_EQ(ModeOf(objects + "/global/make-folders"), 0600u);
  // The event is closed only after its file's mode has been read.
  CloseHandle(folders);
}

TEST_F(FsModeTest, AFileReplacedByARenameKeepsItsOwnerGroupAndMode) {
  if (::geteuid() != 0) FAIL() << "needs root to give files away";
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  ASSERT_TRUE(CreateDirectoryW(u"C:\\home", nullptr));
  MakeFile(u"C:\\home\\prefs.ini", "password=old");
  const std::string target = OnDriveC("home/prefs.ini");
  ASSERT_EQ(::chown(target.c_str(), testing::kNobody, testing::kNobody), 0);
  ASSERT_EQ(::chmod(target.c_str(), 0600), 0);
  MakeFile(u"C:\\home\\prefs.new", "password=new");
  // The replacement starts out owned by root with mode 0644, unlike the target. The checks after
  // the rename can therefore pass only if the target's owner, group and mode are carried over to
  // it.
  ASSERT_EQ(ModeOf(OnDriveC("home/prefs.new")), 0644u);

  ASSERT_TRUE(
      MoveFileExW(u"C:\\home\\prefs.new", u"C:\\home\\prefs.ini", MOVEFILE_REPLACE_EXISTING))
      << GetLastError();
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, testing::kNobody);
  EXPECT_EQ(st.st_gid, testing::kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadWhole(u"C:\\home\\prefs.ini"), "password=new");

  // Its user still reads and writes it; a third user reads nothing.
  testing::ChildProcess owner([&](const testing::ChildChannel&) {
    if (!testing::BecomeUser()) return 10;
    int fd = ::open(target.c_str(), O_RDWR);
    if (fd < 0) return 11;
    ::close(fd);
    return 0;
  });
  EXPECT_EQ(owner.Wait(), 0);
  testing::ChildProcess other([&](const testing::ChildChannel&) {
    // This uid is neither root nor testing::kNobody. With the file at 0600 and owned by kNobody,
    // its read-only open must fail for the child to return 0.
    if (!testing::BecomeUser(65533, 65533)) return 10;
    return ::open(target.c_str(), O_RDONLY) < 0 ? 0 : 11;
  });
  EXPECT_EQ(other.Wait(), 0);

  // A move to a free name keeps the moved file's own.
  MakeFile(u"C:\\home\\fresh.txt", "fresh");
  ASSERT_TRUE(MoveFileExW(u"C:\\home\\fresh.txt", u"C:\\home\\moved.txt", 0));
  // The test process made this file as root, so owner 0 and mode 0644 show that nothing was taken
  // from another file.
  EXPECT_EQ(OwnerOf(OnDriveC("home/moved.txt")), 0u);
  EXPECT_EQ(ModeOf(OnDriveC("home/moved.txt")), 0644u);
}

TEST_F(FsModeTest, ReportsTheOwnerAndModeOfWhatAPathLeadsTo) {
  ASSERT_TRUE(CreateDirectoryW(u"C:\\mods", nullptr));
  MakeFile(u"C:\\mods\\a.dll", "module");
  ASSERT_EQ(::chmod(OnDriveC("mods/a.dll").c_str(), 0666), 0);
  ASSERT_EQ(::chmod(OnDriveC("mods").c_str(), 01777), 0);
  ASSERT_EQ(::symlink(OnDriveC("mods/a.dll").c_str(), OnDriveC("mods/link.dll").c_str()), 0);

  FileOwnerAndMode found{};
  // An upper-case path still finds mods/a.dll, so names are matched without regard to case.
  ASSERT_TRUE(GetFileOwnerAndMode(u"C:\\MODS\\A.DLL", &found)) << GetLastError();
  EXPECT_EQ(found.owner, ::geteuid());
  EXPECT_EQ(found.mode, 0666u);
  ASSERT_TRUE(GetFileOwnerAndMode(u"C:\\mods", &found));
  EXPECT_EQ(found.mode, 01777u);
  // The link belongs to the caller, so it is followed, and the result is a.dll's 0666 rather than
  // the link's own mode.
  ASSERT_TRUE(GetFileOwnerAndMode(u"C:\\mods\\link.dll", &found));  // the caller's own link
  EXPECT_EQ(found.mode, 0666u);

  // A missing last name gives ERROR_FILE_NOT_FOUND, a missing folder on the way gives
  // ERROR_PATH_NOT_FOUND, and a null output gives ERROR_INVALID_PARAMETER.
  EXPECT_FALSE(GetFileOwnerAndMode(u"C:\\mods\\missing.dll", &found));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(GetFileOwnerAndMode(u"C:\\nowhere\\a.dll", &found));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(GetFileOwnerAndMode(u"C:\\mods\\a.dll", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // The rest changes owners, so without root the test ends here and passes.
  if (::geteuid() != 0) return;
  // Another user's file, and another user's link in a shared folder, which is not followed.
  ASSERT_EQ(::chown(OnDriveC("mods/a.dll").c_str(), testing::kNobody, testing::kNobody), 0);
  ASSERT_TRUE(GetFileOwnerAndMode(u"C:\\mods\\a.dll", &found));
  EXPECT_EQ(found.owner, static_cast<std::uint32_t>(testing::kNobody));
  ASSERT_EQ(::lchown(OnDriveC("mods/link.dll").c_str(), testing::kNobody, testing::kNobody), 0);
  // Once the link belongs to kNobody inside the 01777 folder, the call is refused rather than
  // reporting a.dll.
  EXPECT_FALSE(GetFileOwnerAndMode(u"C:\\mods\\link.dll", &found));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

// The binary SID of a user of this machine (or LocalSystem's for uid 0), freed by the holder.
struct SidOfUser {
  explicit SidOfUser(UserId uid) {
    SID_IDENTIFIER_AUTHORITY nt{{0, 0, 0, 0, 0, 5}};
    if (uid == 0) {
      AllocateAndInitializeSid(&nt, 1, 18, 0, 0, 0, 0, 0, 0, 0, &sid);
      return;
    }
    DWORD domain[3] = {};
    // Each number that MachineSidDomain fails to supply in the dash-separated form stays 0.
    std::sscanf(MachineSidDomain().c_str(), "%u-%u-%u", &domain[0], &domain[1], &domain[2]);
    // The uid becomes the last sub-authority, after the three machine domain numbers.
    AllocateAndInitializeSid(&nt, 5, 21, domain[0], domain[1], domain[2], uid, 0, 0, 0, &sid);
  }
  ~SidOfUser() { FreeSid(sid); }
  PSID sid = nullptr;
};

// Creates the folder with the owner in its security attributes (null: none).
BOOL CreateDirectoryOwnedBy(const char16_t* path, PSID owner) {
  SECURITY_DESCRIPTOR descriptor;
  InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
  SetSecurityDescriptorOwner(&descriptor, owner, 0);
  const SECURITY_ATTRIBUTES attributes{sizeof attributes, &descriptor, 0};
  return CreateDirectoryW(path, &attributes);
}

TEST_F(FsModeTest, AFolderMadeForAnotherUserIsThatUsersFromTheStart) {
  if (::geteuid() != 0) FAIL() << "giving a folder away needs root";
  const SidOfUser nobody(testing::kNobody);
  const SidOfUser system(0);
  ASSERT_TRUE(CreateDirectoryW(u"C:\\cache", nullptr));

  ASSERT_TRUE(CreateDirectoryOwnedBy(u"C:\\cache\\given", nobody.sid)) << GetLastError();
  struct stat st;
  ASSERT_EQ(::lstat(OnDriveC("cache/given").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, testing::kNobody);
  EXPECT_EQ(st.st_gid, testing::kNobody);  // nobody's primary group, nogroup
  EXPECT_EQ(st.st_mode & 07777, 0755u);    // inherited, as any folder's
  // Its new owner works in it with its own rights.
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  testing::ChildProcess child([&](const testing::ChildChannel&) {
    if (!testing::BecomeUser()) return 10;
    return ::mkdir(OnDriveC("cache/given/inner").c_str(), 0700) == 0 ? 0 : 11;
  });
  EXPECT_EQ(child.Wait(), 0);
  // The caller, acting as root, may name LocalSystem's SID, and the folder then belongs to uid 0.
  EXPECT_TRUE(CreateDirectoryOwnedBy(u"C:\\cache\\mine", system.sid));
  EXPECT_EQ(OwnerOf(OnDriveC("cache/mine")), 0u);

  // A SID of no user of the machine, and a user acting as itself that names another: no folder.
  const struct {
    const char* label;
    UserId acting_as;
    PSID owner;
    const char16_t* path;
    const char* linux_path;
  } refused[] = {
      {"no user of the machine", 0, nullptr, u"C:\\cache\\alien", "cache/alien"},
      {"nobody naming root", testing::kNobody, system.sid, u"C:\\cache\\stolen", "cache/stolen"},
  };
  SID_IDENTIFIER_AUTHORITY nt{{0, 0, 0, 0, 0, 5}};
  PSID alien = nullptr;
  // The alien SID is allocated after the table is built, so any entry with a null owner takes it
  // inside the loop.
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 5, 21, 1, 2, 3, 1000, 0, 0, 0, &alien));
  for (const auto& c : refused) {
    SCOPED_TRACE(c.label);
    // The override lasts for one iteration only. The first case acts as uid 0, so only the unknown
    // SID can cause its refusal.
    ThreadTokenOverride acting(c.acting_as);
    EXPECT_FALSE(CreateDirectoryOwnedBy(c.path, c.owner ? c.owner : alien));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_OWNER);
    // A refused call must leave no folder behind, not even one with a default owner.
    EXPECT_FALSE(std::filesystem::exists(OnDriveC(c.linux_path)));
  }
  FreeSid(alien);
  // Acting as itself, a user may name itself.
  {
    // Within this block the thread acts as testing::kNobody, so naming its own SID is allowed
    // where naming root was refused.
    ThreadTokenOverride acting(testing::kNobody);
    EXPECT_TRUE(CreateDirectoryOwnedBy(u"C:\\cache\\own", nobody.sid)) << GetLastError();
  }
  EXPECT_EQ(OwnerOf(OnDriveC("cache/own")), testing::kNobody);
}

}  // namespace
}  // namespace plat::fs_test
