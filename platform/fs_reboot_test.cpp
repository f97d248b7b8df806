// Moves at restart: MoveFileExW with MOVEFILE_DELAY_UNTIL_REBOOT stores the pair in the registry
// as Windows does, and the boot step carries the list out below the machine root, whatever the
// entries say and whatever links users planted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/registry.h"
#include "platform/testing/child_process.h"
#include "platform/testing/fs_test_util.h"

namespace plat::fs_test {
namespace {

using namespace std::string_literals;

// The key and value under which Windows keeps moves at restart, read and written here directly
// under HKEY_LOCAL_MACHINE.
constexpr char16_t kSessionManager[] = u"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
constexpr char16_t kPendingValue[] = u"PendingFileRenameOperations";

class FsRebootTest : public FsTest {
 protected:
  // The value's text (NULs included), or "<none>" when it is missing.
  static std::u16string StoredList() {
    HKEY key = nullptr;
    // A missing key reads the same as a missing value.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, KEY_QUERY_VALUE, &key) != 0) {
      return u"<none>";
    }
    DWORD type = 0, size = 0;
    std::u16string text = u"<none>";
    if (RegQueryValueExW(key, kPendingValue, nullptr, &type, nullptr, &size) == 0) {
      std::vector<std::uint8_t> bytes(size);
      if (RegQueryValueExW(key, kPendingValue, nullptr, &type, bytes.data(), &size) == 0 &&
          type == REG_MULTI_SZ) {
        text.clear();
        // Joins byte pairs low byte first. The i + 1 bound drops a trailing odd byte.
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
          text += static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
        }
      }
    }
    RegCloseKey(key);
    return text;
  }

  // Writes the list as a hostile or careless writer might have left it.
  static void StoreList(const std::vector<PendingFileRename>& entries) {
    HKEY key = nullptr;
    // StoreList bypasses MoveFileExW and all of its checks, so the boot step sees entries the
    // scheduler would have refused. An ASSERT here returns only from this helper.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kSessionManager, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              0);
    const std::vector<std::uint8_t> bytes = FormatPendingFileRenames(entries);
    ASSERT_EQ(RegSetValueExW(key, kPendingValue, 0, REG_MULTI_SZ, bytes.data(),
                             static_cast<DWORD>(bytes.size())),
              0);
    RegCloseKey(key);
  }

  static std::string ReadLinux(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // Reports "<missing>" for any path that cannot be opened, including one whose folder is gone.
    if (!in) return "<missing>";
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }
  static bool ExistsLinux(const std::string& path) {
    struct stat st;
    // Uses lstat so that a link counts as present even when its target is not, and a removed link
    // is seen as removed.
    return ::lstat(path.c_str(), &st) == 0;
  }

  // The errors of a boot, entry by entry.
  static std::vector<DWORD> Boot() {
    std::vector<PendingRenameOutcome> outcomes;
    // The run itself must succeed even when single entries fail. The per-entry errors come back in
    // list order.
    EXPECT_EQ(RunPendingFileRenames(&outcomes), 0u);
    std::vector<DWORD> errors;
    for (const PendingRenameOutcome& outcome : outcomes) errors.push_back(outcome.error);
    return errors;
  }
};

TEST_F(FsRebootTest, SchedulingStoresThePairsInCallOrderAndMovesNothing) {
  MakeFile(u"C:\\a.dll", "new");
  MakeFile(u"C:\\old.dll", "old");
  ASSERT_TRUE(MoveFileExW(u"\\\\?\\C:\\a.dll", u"c:/Windows/../old.dll",
                          MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING))
      << GetLastError();
  // A null target stores a deletion as an empty second string. The trailing ". " is stripped, and
  // C:\gone need not exist when the call is made.
  ASSERT_TRUE(MoveFileExW(u"C:\\gone\\x.tmp. ", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
      << GetLastError();
  ASSERT_TRUE(MoveFileExW(u"\\\\srv\\share\\in", u"\\\\srv\\share\\out",
                          MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_WRITE_THROUGH))
      << GetLastError();
  EXPECT_EQ(StoredList(),
            u"\\??\\C:\\a.dll\0!\\??\\C:\\old.dll\0"
            u"\\??\\C:\\gone\\x.tmp\0\0"
            u"\\??\\UNC\\srv\\share\\in\0\\??\\UNC\\srv\\share\\out\0\0"s);
  EXPECT_EQ(ReadWhole(u"C:\\a.dll"), "new");
  EXPECT_EQ(ReadWhole(u"C:\\old.dll"), "old");
}

TEST_F(FsRebootTest, SchedulingChecksFlagsAndPathsAtTheCall) {
  // A real host directory, named through drive Z: by its own path. The layer must refuse it as
  // outside the machine root.
  const std::string outside = plat::testing::MakeTempDirectory("reboot-outside");
  const std::u16string outside_file =
      u"Z:" + std::u16string(outside.begin(), outside.end()) + u"\\x";
  struct Case {
    const char* what;
    const char16_t* source;
    const char16_t* target;
    DWORD flags;
    DWORD error;
  };
  const Case cases[] = {
      {"null source", nullptr, u"C:\\b", 0, ERROR_INVALID_PARAMETER},
      {"copy allowed", u"C:\\a", u"D:\\b", MOVEFILE_COPY_ALLOWED, ERROR_INVALID_PARAMETER},
      {"drive root", u"C:\\", nullptr, 0, ERROR_ACCESS_DENIED},
      {"root as target", u"C:\\a", u"C:\\", 0, ERROR_ACCESS_DENIED},
      {"share itself", u"\\\\srv\\share", nullptr, 0, ERROR_ACCESS_DENIED},
      {"outside the machine", outside_file.c_str(), nullptr, 0, ERROR_ACCESS_DENIED},
      {"target outside", u"C:\\a", outside_file.c_str(), 0, ERROR_ACCESS_DENIED},
      {"unmapped drive", u"Q:\\a", nullptr, 0, ERROR_PATH_NOT_FOUND},
      {"bad name", u"C:\\a<b", nullptr, 0, ERROR_INVALID_NAME},
      {"bad target name", u"C:\\a", u"C:\\b|c", 0, ERROR_INVALID_NAME},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Cleared first, so a stale error left by an earlier case cannot satisfy the check.
    SetLastError(0);
    EXPECT_FALSE(MoveFileExW(c.source, c.target, c.flags | MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(GetLastError(), c.error);
  }
  // No refused call wrote anything, so the value was never created.
  EXPECT_EQ(StoredList(), u"<none>");
  plat::testing::RemoveTree(outside);
}

TEST_F(FsRebootTest, BootCarriesTheListOutInOrderAndClearsIt) {
  MakeFile(u"C:\\delete.me", "x");
  ASSERT_TRUE(CreateDirectoryW(u"C:\\empty", nullptr));
  ASSERT_TRUE(CreateDirectoryW(u"C:\\full", nullptr));
  MakeFile(u"C:\\full\\keep", "kept");
  // The ".." resolves before the file is made, so this creates C:\a.new.
  MakeFile(u"C:\\stage\\..\\a.new", "a");
  MakeFile(u"C:\\b.new", "b");
  MakeFile(u"C:\\b.dll", "b old");
  MakeFile(u"C:\\c.new", "c");
  MakeFile(u"C:\\c.dll", "c old");
  ASSERT_TRUE(SetFileAttributesW(u"C:\\c.dll", FILE_ATTRIBUTE_READONLY));
  MakeFile(u"C:\\first", "chain");
  const struct {
    const char16_t* source;
    const char16_t* target;
    DWORD flags;
  } schedule[] = {
      {u"C:\\delete.me", nullptr, 0},
      {u"C:\\empty", nullptr, 0},
      {u"C:\\full", nullptr, 0},
      {u"C:\\a.new", u"C:\\a.dll", 0},
      {u"C:\\b.new", u"C:\\b.dll", 0},
      {u"C:\\c.new", u"C:\\c.dll", MOVEFILE_REPLACE_EXISTING},
      {u"C:\\first", u"C:\\second", 0},
      {u"C:\\second", u"C:\\third", 0},
      {u"C:\\never", u"C:\\x", 0},
      {u"C:\\never", nullptr, 0},
      {u"C:\\c.dll", u"C:\\missing\\c.dll", 0},
  };
  for (const auto& entry : schedule) {
    ASSERT_TRUE(MoveFileExW(entry.source, entry.target, entry.flags | MOVEFILE_DELAY_UNTIL_REBOOT))
        << GetLastError();
  }
  // A failed entry does not stop the run. The non-empty folder stays. b.dll without
  // REPLACE_EXISTING gives ERROR_ALREADY_EXISTS and leaves both files. "second" exists only
  // because the entry before it ran first. C:\never fails twice, and C:\missing has no folder, so
  // c.dll keeps its new content.
  EXPECT_EQ(Boot(),
            (std::vector<DWORD>{0, 0, ERROR_DIR_NOT_EMPTY, 0, ERROR_ALREADY_EXISTS, 0, 0, 0,
                                ERROR_FILE_NOT_FOUND, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND}));
  EXPECT_FALSE(ExistsLinux(OnDriveC("delete.me")));
  EXPECT_FALSE(ExistsLinux(OnDriveC("empty")));
  EXPECT_EQ(ReadLinux(OnDriveC("full/keep")), "kept");
  EXPECT_EQ(ReadLinux(OnDriveC("a.dll")), "a");
  EXPECT_EQ(ReadLinux(OnDriveC("b.dll")), "b old");
  EXPECT_EQ(ReadLinux(OnDriveC("b.new")), "b");
  EXPECT_EQ(ReadLinux(OnDriveC("c.dll")), "c");  // a read-only target replaced at restart
  EXPECT_FALSE(ExistsLinux(OnDriveC("c.new")));
  EXPECT_EQ(ReadLinux(OnDriveC("third")), "chain");
  EXPECT_FALSE(ExistsLinux(OnDriveC("second")));
  // The value is removed after the run, even though several entries failed.
  EXPECT_EQ(StoredList(), u"<none>");
  // A second start has nothing to do.
  EXPECT_TRUE(Boot().empty());
}

// Each entry below names its path through a link, outside the drive, or in a malformed form. Only
// the two that act on links themselves succeed.
TEST_F(FsRebootTest, BootActsOnLinksThemselvesAndNeverOutsideTheMachineRoot) {
  const std::string outside = plat::testing::MakeTempDirectory("reboot-victim");
  ASSERT_EQ(::mkdir((outside + "/dir").c_str(), 0755), 0);
  std::ofstream(outside + "/victim") << "precious";
  std::ofstream(outside + "/dir/victim") << "precious";
  // A link out of the machine in a folder, one to a file of the machine, and one to a folder.
  MakeFile(u"C:\\inside.txt", "inside");
  ASSERT_TRUE(CreateDirectoryW(u"C:\\links", nullptr));
  // A link inside the drive whose target is the outside directory. Any path through it must be
  // refused.
  ASSERT_EQ(::symlink(outside.c_str(), OnDriveC("links/out").c_str()), 0);
  ASSERT_EQ(::symlink(OnDriveC("inside.txt").c_str(), OnDriveC("links/to-file").c_str()), 0);
  ASSERT_EQ(::symlink((outside + "/dir").c_str(), OnDriveC("links/to-dir").c_str()), 0);
  MakeFile(u"C:\\payload", "payload");
  const std::u16string z_outside = u"\\??\\Z:" + std::u16string(outside.begin(), outside.end());
  StoreList({
      {u"\\??\\C:\\links\\out\\victim", u"", true},
      {u"\\??\\C:\\links\\out\\victim", u"\\??\\C:\\got", true},
      {u"\\??\\C:\\payload", u"!\\??\\C:\\links\\out\\victim", true},
      {z_outside + u"\\victim", u"", true},
      // ".." never climbs above the drive: this names a folder of drive C that is not there.
      {u"\\??\\C:\\..\\..\\..\\..\\..\\..\\..\\..\\" + z_outside.substr(7) + u"\\victim", u"",
       true},
      {u"C:\\payload", u"", true},
      {u"\\??\\C:\\payload", u"C:\\elsewhere", true},
      {u"!\\??\\C:\\payload", u"", true},
      {u"\\??\\C:\\links\\to-dir", u"", true},
      {u"\\??\\C:\\links\\to-file", u"\\??\\C:\\moved-link", true},
  });
  // In order: three paths through links/out and the Z: path are denied. The clamped ".." path
  // names nothing on C. The three malformed entries are refused. The folder link is deleted, and
  // the file link is moved.
  EXPECT_EQ(Boot(),
            (std::vector<DWORD>{ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED, ERROR_ACCESS_DENIED,
                                ERROR_ACCESS_DENIED, ERROR_PATH_NOT_FOUND, ERROR_INVALID_NAME,
                                ERROR_INVALID_NAME, ERROR_INVALID_NAME, 0, 0}));
  EXPECT_EQ(ReadLinux(outside + "/victim"), "precious");
  EXPECT_EQ(ReadLinux(outside + "/dir/victim"), "precious");
  EXPECT_EQ(ReadLinux(OnDriveC("payload")), "payload");
  EXPECT_FALSE(ExistsLinux(OnDriveC("got")));
  // The links went themselves: the folder it led to and the file stay.
  EXPECT_FALSE(ExistsLinux(OnDriveC("links/to-dir")));
  EXPECT_FALSE(ExistsLinux(OnDriveC("links/to-file")));
  char target[4096] = {};
  // The length bound keeps the zero-filled last byte as the terminator. The moved link still names
  // inside.txt, so the link itself was renamed and the file was not copied.
  ASSERT_GT(::readlink(OnDriveC("moved-link").c_str(), target, sizeof target - 1), 0);
  EXPECT_EQ(std::string(target), OnDriveC("inside.txt"));
  EXPECT_EQ(ReadLinux(OnDriveC("inside.txt")), "inside");
  EXPECT_EQ(StoredList(), u"<none>");
  plat::testing::RemoveTree(outside);
}

// Four processes each schedule ten deletions at once. The stored list must parse to all forty
// entries, so no update may overwrite another. The files need not exist, because scheduling does
// not check.
TEST_F(FsRebootTest, ConcurrentSchedulersLoseNoEntry) {
  constexpr int kChildren = 4;
  constexpr int kEach = 10;
  std::vector<std::unique_ptr<plat::testing::ChildProcess>> children;
  for (int c = 0; c < kChildren; ++c) {
    children.push_back(
        std::make_unique<plat::testing::ChildProcess>([c](const plat::testing::ChildChannel&) {
          for (int i = 0; i < kEach; ++i) {
            const std::string name = "C:\\f" + std::to_string(c) + "_" + std::to_string(i);
            const std::u16string path(name.begin(), name.end());
            if (!MoveFileExW(path.c_str(), nullptr, MOVEFILE_DELAY_UNTIL_REBOOT)) return 1;
          }
          return 0;
        }));
  }
  for (auto& child : children) EXPECT_EQ(child->Wait(30000), 0);
  const std::u16string list = StoredList();
  std::vector<std::uint8_t> bytes;
  // Turns the stored text back into little-endian bytes for the parser, as Bytes does in the
  // record test.
  for (char16_t unit : list) {
    bytes.push_back(static_cast<std::uint8_t>(unit));
    bytes.push_back(static_cast<std::uint8_t>(unit >> 8));
  }
  EXPECT_EQ(ParsePendingFileRenames(bytes.data(), bytes.size()).size(),
            static_cast<std::size_t>(kChildren * kEach));
}

// nobody may not write HKLM: it can neither schedule nor carry out the list.
class FsRebootUsersTest : public FsRebootTest {
 protected:
  void SetUp() override {
    // Fails rather than skips, since a second user can only be taken on as root.
    if (::geteuid() != 0) FAIL() << "needs root to act as a second user";
    // Lets nobody traverse the machine root; without this its calls would stop at the directory,
    // not at the registry.
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  }
};

TEST_F(FsRebootUsersTest, NobodyCanNeitherScheduleNorCarryOutMovesAtRestart) {
  MakeFile(u"C:\\Windows\\Temp\\doomed", "x");
  // The file is writable by all, so only the registry's rights can be what refuses nobody.
  ASSERT_EQ(::chmod(OnDriveC("Windows/Temp/doomed").c_str(), 0666), 0);
  ASSERT_TRUE(MoveFileExW(u"C:\\Windows\\Temp\\doomed", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  const std::u16string before = StoredList();
  // Each nonzero exit code names the step that went wrong: 10 is becoming nobody, 11 is a
  // successful schedule, 12 is the wrong error, and 13 and 14 are about the run.
  plat::testing::ChildProcess nobody([](const plat::testing::ChildChannel&) {
    if (!plat::testing::BecomeUser()) return 10;
    if (MoveFileExW(u"C:\\Windows\\Temp\\doomed", u"C:\\Windows\\Temp\\x",
                    MOVEFILE_DELAY_UNTIL_REBOOT)) {
      return 11;
    }
    if (GetLastError() != ERROR_ACCESS_DENIED) return 12;
    std::vector<PendingRenameOutcome> outcomes;
    if (RunPendingFileRenames(&outcomes) != ERROR_ACCESS_DENIED) return 13;
    return outcomes.empty() ? 0 : 14;
  });
  EXPECT_EQ(nobody.Wait(30000), 0);
  EXPECT_EQ(ReadLinux(OnDriveC("Windows/Temp/doomed")), "x");
  // Nobody's attempts left root's stored entry exactly as it was.
  EXPECT_EQ(StoredList(), before);
}

TEST_F(FsRebootUsersTest, BootFollowsNoPlantedLinkAndKeepsAReplacedFilesOwner) {
  // A folder of root's that a planted link would lead into, inside the machine root.
  ASSERT_TRUE(CreateDirectoryW(u"C:\\secret", nullptr));
  MakeFile(u"C:\\secret\\victim", "precious");
  // nobody's own file, to be replaced at restart by one of root's.
  MakeFile(u"C:\\Windows\\Temp\\users.ini", "nobody's");
  const std::string users_ini = OnDriveC("Windows/Temp/users.ini");
  ASSERT_EQ(::chown(users_ini.c_str(), plat::testing::kNobody, plat::testing::kNobody), 0);
  ASSERT_EQ(::chmod(users_ini.c_str(), 0600), 0);
  MakeFile(u"C:\\staged.ini", "root's");
  ASSERT_TRUE(MoveFileExW(u"C:\\staged.ini", u"C:\\Windows\\Temp\\users.ini",
                          MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
  // Neither Windows\Temp\evil nor its victim exists yet; scheduling accepts them anyway.
  ASSERT_TRUE(
      MoveFileExW(u"C:\\Windows\\Temp\\evil\\victim", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  ASSERT_TRUE(MoveFileExW(u"C:\\Windows\\Temp\\evil", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  // After the scheduling, nobody plants a link under the scheduled name of a folder.
  const std::string evil = OnDriveC("Windows/Temp/evil");
  const std::string secret = OnDriveC("secret");
  // Nobody makes evil a link to root's C:\secret after the entries were stored, so the boot step
  // meets a path that changed under it.
  plat::testing::ChildProcess planter([&](const plat::testing::ChildChannel&) {
    if (!plat::testing::BecomeUser()) return 10;
    return ::symlink(secret.c_str(), evil.c_str()) == 0 ? 0 : 11;
  });
  ASSERT_EQ(planter.Wait(30000), 0);
  // The path through the link is refused; the link itself goes.
  EXPECT_EQ(Boot(), (std::vector<DWORD>{0, ERROR_ACCESS_DENIED, 0}));
  EXPECT_EQ(ReadLinux(OnDriveC("secret/victim")), "precious");
  EXPECT_FALSE(ExistsLinux(evil));
  struct stat st;
  ASSERT_EQ(::stat(users_ini.c_str(), &st), 0);
  EXPECT_EQ(ReadLinux(users_ini), "root's");
  // The new content is root's, but the owner and the 0600 mode of the file it replaced are kept.
  EXPECT_EQ(st.st_uid, plat::testing::kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

}  // namespace
}  // namespace plat::fs_test
