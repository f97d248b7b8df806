// Private files: created so that no other user can send the writes elsewhere.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/crt.h"
#include "platform/security.h"
#include "platform/testing/fs_test_util.h"
#include "platform/testing/run_program.h"

namespace plat::fs_test {
namespace {

// kOtherUser owns what must not belong to the test's user. Giving files to it with chown needs
// root.
constexpr uid_t kOtherUser = 65534;  // nobody

// The helpers set up and inspect files through Linux paths, around the Windows calls, so a test
// can plant what CreatePrivateFileW must refuse and then see exactly what it left on disk.
class FsPrivateFileTest : public FsTest {
 protected:
  // A directory below drive C with the permissions given; its Windows path.
  std::u16string MakeDirectory(const std::string& name, mode_t mode) {
    // Each byte of the name is widened to one UTF-16 unit, which holds for the ASCII names used
    // here.
    const std::u16string path = u"C:\\" + std::u16string(name.begin(), name.end());
    EXPECT_TRUE(CreateDirectoryW(path.c_str(), nullptr)) << GetLastError();
    EXPECT_EQ(::chmod(OnDriveC(name).c_str(), mode), 0);  // exactly, whatever the umask
    return path;
  }

  // Reads the whole file as bytes. A missing or empty file gives an empty string.
  static std::string ReadLinux(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream content;
    content << in.rdbuf();
    return content.str();
  }

  // Binary mode and truncation write the content as given, with no carriage returns added, so the
  // line ending tests see only what the code under test wrote.
  static void WriteLinux(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
  }

  // CreatePrivateFileW's answer: 0 and the handle closed, or the last error.
  static DWORD TryCreate(const std::u16string& path) {
    HANDLE file = CreatePrivateFileW(path.c_str());
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(file);
    return 0;
  }
};

TEST_F(FsPrivateFileTest, CreatesANewFileReadableAndWritableByTheUserOnly) {
  const std::u16string dir = MakeDirectory("private", 0700);
  HANDLE file = CreatePrivateFileW((dir + u"\\trace.txt").c_str());
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, "line\n", 5, &written, nullptr));
  ASSERT_TRUE(CloseHandle(file));

  struct stat st;
  ASSERT_EQ(::stat(OnDriveC("private/trace.txt").c_str(), &st), 0);
  // Masking with 07777 keeps the permission, setuid, setgid and sticky bits. 0600 means no group
  // or other access and no special bits.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  EXPECT_EQ(ReadLinux(OnDriveC("private/trace.txt")), "line\n");
}

TEST_F(FsPrivateFileTest, EmptiesAnExistingFileOfTheUser) {
  const std::u16string dir = MakeDirectory("private", 0755);
  WriteLinux(OnDriveC("private/trace.txt"), "old content");
  HANDLE file = CreatePrivateFileW((dir + u"\\TRACE.TXT").c_str());  // any letter case
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD written = 0;
  // The existing file must have been emptied, or the 3 bytes would leave "new content" behind.
  ASSERT_TRUE(WriteFile(file, "new", 3, &written, nullptr));
  ASSERT_TRUE(CloseHandle(file));
  EXPECT_EQ(ReadLinux(OnDriveC("private/trace.txt")), "new");
}

TEST_F(FsPrivateFileTest, NeverFollowsAPlantedSymbolicLink) {
  const std::u16string dir = MakeDirectory("private", 0700);
  const std::string victim = OnDriveC("victim.txt");
  WriteLinux(victim, "precious");
  // Both names are symbolic links, one to an existing file and one dangling. Each must be refused,
  // with the target unchanged and the missing one never created.
  ASSERT_EQ(::symlink(victim.c_str(), OnDriveC("private/trace.txt").c_str()), 0);
  // Also a link to a file that does not exist yet: it must not be created through the link.
  const std::string absent = OnDriveC("absent.txt");
  ASSERT_EQ(::symlink(absent.c_str(), OnDriveC("private/other.txt").c_str()), 0);

  EXPECT_EQ(TryCreate(dir + u"\\trace.txt"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(TryCreate(dir + u"\\other.txt"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadLinux(victim), "precious");
  EXPECT_NE(::access(absent.c_str(), F_OK), 0);
}

TEST_F(FsPrivateFileTest, RefusesDirectoriesThatOthersCanWrite) {
  struct CaseT {
    const char* name;
    mode_t mode;
  };
  // Group or world write access is refused with or without the sticky bit; 01730 is group-writable
  // and sticky.
  const CaseT cases[] = {
      {"world", 0777}, {"sticky", 01777}, {"group", 0770}, {"groupsticky", 01730}};
  for (const CaseT& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string dir = MakeDirectory(c.name, c.mode);
    EXPECT_EQ(TryCreate(dir + u"\\trace.txt"), ERROR_ACCESS_DENIED);
    // A refused call must not leave the file behind.
    EXPECT_NE(::access(OnDriveC(std::string(c.name) + "/trace.txt").c_str(), F_OK), 0);
  }
}

TEST_F(FsPrivateFileTest, RefusesWhatAnotherUserOwns) {
  // A folder of another user is refused even at 0700, and an existing file of another user in the
  // user's own folder is refused and left as it was.
  if (::geteuid() != 0) FAIL() << "needs root to give files away";
  const std::u16string theirs = MakeDirectory("theirs", 0700);
  ASSERT_EQ(::chown(OnDriveC("theirs").c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_EQ(TryCreate(theirs + u"\\trace.txt"), ERROR_ACCESS_DENIED);

  const std::u16string mine = MakeDirectory("mine", 0700);
  WriteLinux(OnDriveC("mine/trace.txt"), "their file");
  ASSERT_EQ(::chown(OnDriveC("mine/trace.txt").c_str(), kOtherUser, kOtherUser), 0);
  EXPECT_EQ(TryCreate(mine + u"\\trace.txt"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadLinux(OnDriveC("mine/trace.txt")), "their file");
}

TEST_F(FsPrivateFileTest, AnExistingFileIsTheUsersAloneOnceOpened) {
  const std::u16string dir = MakeDirectory("private", 0755);
  WriteLinux(OnDriveC("private/log.txt"), "kept\n");
  // A file of the user that others can read is opened with OPEN_ALWAYS. Its mode must be narrowed
  // to 0600 and its content kept.
  ASSERT_EQ(::chmod(OnDriveC("private/log.txt").c_str(), 0644), 0);
  HANDLE file = CreatePrivateFileExW((dir + u"\\log.txt").c_str(), OPEN_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  ASSERT_TRUE(CloseHandle(file));
  struct stat st;
  ASSERT_EQ(::stat(OnDriveC("private/log.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadLinux(OnDriveC("private/log.txt")), "kept\n");
}

TEST_F(FsPrivateFileTest, AnImpersonatingThreadMakesTheFileAsTheUsersOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to impersonate";
  // The user may enter the machine root, as on a real machine.
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  const std::u16string theirs = MakeDirectory("theirs", 0755);
  ASSERT_EQ(::chown(OnDriveC("theirs").c_str(), kOtherUser, kOtherUser), 0);
  WriteLinux(OnDriveC("theirs/roots.txt"), "root's file");
  HANDLE token = nullptr;
  {
    // While acting lives, the thread acts as kOtherUser. The token opened here stays valid after
    // the override ends at the closing brace.
    ThreadTokenOverride acting(kOtherUser);
    ASSERT_TRUE(OpenThreadToken(GetCurrentThread(), TOKEN_READ, 1, &token));
  }
  ASSERT_TRUE(ImpersonateLoggedOnUser(token));
  HANDLE file = CreatePrivateFileExW((theirs + u"\\log.txt").c_str(), OPEN_ALWAYS);
  // The error is captured at once, since the next call sets the last error again.
  const DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
  // A file of root's in the user's folder is not the user's.
  const DWORD roots = TryCreate(theirs + u"\\roots.txt");
  // Reverting comes before any ASSERT, so a failed check cannot end the test with the thread still
  // impersonating.
  ASSERT_TRUE(RevertToSelf());
  CloseHandle(token);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << error;
  ASSERT_TRUE(CloseHandle(file));
  struct stat st;
  ASSERT_EQ(::stat(OnDriveC("theirs/log.txt").c_str(), &st), 0);
  // The file made while impersonating belongs to the impersonated user, not to root, and is
  // private to them.
  EXPECT_EQ(st.st_uid, kOtherUser);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(roots, ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadLinux(OnDriveC("theirs/roots.txt")), "root's file");
}

TEST_F(FsPrivateFileTest, RefusesFilesThatAreNotPlainOwnFiles) {
  const std::u16string dir = MakeDirectory("private", 0700);
  // A second name of another file.
  const std::string other = OnDriveC("private/original.txt");
  WriteLinux(other, "original");
  // linked.txt is a second name of original.txt, so opening it would write through to that file.
  ASSERT_EQ(::link(other.c_str(), OnDriveC("private/linked.txt").c_str()), 0);
  EXPECT_EQ(TryCreate(dir + u"\\linked.txt"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadLinux(other), "original");
  // A FIFO: refused without blocking.
  ASSERT_EQ(::mkfifo(OnDriveC("private/fifo").c_str(), 0600), 0);
  EXPECT_EQ(TryCreate(dir + u"\\fifo"), ERROR_ACCESS_DENIED);
  // A directory.
  ASSERT_EQ(::mkdir(OnDriveC("private/sub").c_str(), 0700), 0);
  EXPECT_EQ(TryCreate(dir + u"\\sub"), ERROR_ACCESS_DENIED);
  // A read-only file.
  MakeFile(dir + u"\\readonly.txt", "keep");
  // The read-only attribute is set through the Windows call, and the file must keep its content.
  ASSERT_TRUE(SetFileAttributesW((dir + u"\\readonly.txt").c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(TryCreate(dir + u"\\readonly.txt"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadLinux(OnDriveC("private/readonly.txt")), "keep");
}

TEST_F(FsPrivateFileTest, ReportsMissingDirectoriesAndNamelessPaths) {
  // A missing folder gives ERROR_PATH_NOT_FOUND. A path ending in a backslash, or the bare drive
  // root, has no file name and gives ERROR_INVALID_NAME.
  EXPECT_EQ(TryCreate(u"C:\\missing\\trace.txt"), ERROR_PATH_NOT_FOUND);
  const std::u16string dir = MakeDirectory("private", 0700);
  EXPECT_EQ(TryCreate(dir + u"\\"), ERROR_INVALID_NAME);
  EXPECT_EQ(TryCreate(u"C:\\"), ERROR_INVALID_NAME);
  EXPECT_EQ(CreatePrivateFileW(nullptr), INVALID_HANDLE_VALUE);
}

TEST_F(FsPrivateFileTest, AnOpenFileCannotBeDeletedButCanBeRead) {
  const std::u16string dir = MakeDirectory("private", 0700);
  const std::u16string path = dir + u"\\trace.txt";
  HANDLE file = CreatePrivateFileW(path.c_str());
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(file, "abc", 3, &written, nullptr));
  // While the handle is open, deleting fails with ERROR_SHARING_VIOLATION but reading through
  // another open still works. After the handle is closed the delete succeeds.
  EXPECT_FALSE(DeleteFileW(path.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_EQ(ReadWhole(path), "abc");
  ASSERT_TRUE(CloseHandle(file));
  EXPECT_TRUE(DeleteFileW(path.c_str()));
}

TEST_F(FsPrivateFileTest, StreamsWriteTextWithCrLfAndBinaryAsIs) {
  MakeDirectory("private", 0700);
  struct CaseT {
    const char* mode;
    const char* expected;
  };
  // "w" and "wt" are text modes that turn each "\n" into "\r\n", so the 4 input bytes become 6.
  // "wb" writes them unchanged.
  const CaseT cases[] = {{"w", "a\r\nb\r\n"}, {"wt", "a\r\nb\r\n"}, {"wb", "a\nb\n"}};
  for (const CaseT& c : cases) {
    SCOPED_TRACE(c.mode);
    std::FILE* stream = crt::OpenPrivateFile("C:\\private\\out.txt", c.mode);
    ASSERT_NE(stream, nullptr) << crt::GetErrno();
    std::fputs("a\nb\n", stream);
    std::fclose(stream);
    EXPECT_EQ(ReadLinux(OnDriveC("private/out.txt")), c.expected);
  }
}

TEST_F(FsPrivateFileTest, StreamsRefuseOtherModesAndUnsafePlaces) {
  MakeDirectory("private", 0700);
  // Only write or append modes with optional t, b or x are taken. Read, update, repeated or
  // unknown letters, and "t" together with "b", fail with EINVAL.
  for (const char* mode : {"r", "a+", "w+", "x", "", "wtb", "axx", "wz"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(crt::OpenPrivateFile("C:\\private\\out.txt", mode), nullptr);
    EXPECT_EQ(crt::GetErrno(), EINVAL);
  }
  EXPECT_EQ(crt::OpenPrivateFile(nullptr, "w"), nullptr);
  MakeDirectory("open", 0777);
  // A world-writable folder fails with EACCES, as CreatePrivateFileW refuses such folders.
  EXPECT_EQ(crt::OpenPrivateFile("C:\\open\\out.txt", "w"), nullptr);
  EXPECT_EQ(crt::GetErrno(), EACCES);
}

TEST_F(FsPrivateFileTest, DispositionsKeepEmptyOrRefuseAnExistingFile) {
  const std::u16string dir = MakeDirectory("private", 0700);
  const std::u16string path = dir + u"\\trace.txt";
  WriteLinux(OnDriveC("private/trace.txt"), "kept ");
  // OPEN_ALWAYS keeps the content and writes at the end, whatever the file pointer says.
  HANDLE file = CreatePrivateFileExW(path.c_str(), OPEN_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD written = 0;
  // The pointer is moved to the start, yet the write still lands after "kept ".
  ASSERT_EQ(SetFilePointer(file, 0, nullptr, FILE_BEGIN), 0u);
  ASSERT_TRUE(WriteFile(file, "added", 5, &written, nullptr));
  ASSERT_TRUE(CloseHandle(file));
  EXPECT_EQ(ReadLinux(OnDriveC("private/trace.txt")), "kept added");
  // CREATE_NEW refuses it, and a link of the name as well.
  EXPECT_EQ(CreatePrivateFileExW(path.c_str(), CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  // A dangling link counts as an existing name for CREATE_NEW, and its target must not be created.
  ASSERT_EQ(::symlink(OnDriveC("nowhere.txt").c_str(), OnDriveC("private/link.txt").c_str()), 0);
  EXPECT_EQ(CreatePrivateFileExW((dir + u"\\link.txt").c_str(), CREATE_NEW), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  EXPECT_NE(::access(OnDriveC("nowhere.txt").c_str(), F_OK), 0);
  // CREATE_NEW makes a new file for the user only.
  file = CreatePrivateFileExW((dir + u"\\new.txt").c_str(), CREATE_NEW);
  ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
  ASSERT_TRUE(CloseHandle(file));
  struct stat st;
  ASSERT_EQ(::stat(OnDriveC("private/new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // CREATE_ALWAYS empties it; other dispositions are refused.
  file = CreatePrivateFileExW(path.c_str(), CREATE_ALWAYS);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(CloseHandle(file));
  EXPECT_EQ(ReadLinux(OnDriveC("private/trace.txt")), "");
  // Only OPEN_ALWAYS, CREATE_NEW and CREATE_ALWAYS are used. OPEN_EXISTING gives
  // ERROR_INVALID_PARAMETER.
  EXPECT_EQ(CreatePrivateFileExW(path.c_str(), OPEN_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST_F(FsPrivateFileTest, AppendingStreamsOfTwoWritersKeepEveryLine) {
  MakeDirectory("private", 0700);
  WriteLinux(OnDriveC("private/log.txt"), "first\r\n");
  // Two appending streams on one file. Each flushed write lands at the end as it stands then, so
  // lines keep their write order. The text stream turns "one\n" into "one\r\n", and the binary
  // stream writes "two\r\n" as given. "three" reaches the file when its stream closes.
  std::FILE* one = crt::OpenPrivateFile("C:\\private\\log.txt", "a");
  std::FILE* two = crt::OpenPrivateFile("C:\\private\\log.txt", "ab");
  ASSERT_NE(one, nullptr) << crt::GetErrno();
  ASSERT_NE(two, nullptr) << crt::GetErrno();
  std::fputs("one\n", one);
  std::fflush(one);
  std::fputs("two\r\n", two);
  std::fflush(two);
  std::fputs("three\n", one);
  std::fclose(one);
  std::fclose(two);
  EXPECT_EQ(ReadLinux(OnDriveC("private/log.txt")), "first\r\none\r\ntwo\r\nthree\r\n");
  // "x" asks for a new file.
  EXPECT_EQ(crt::OpenPrivateFile("C:\\private\\log.txt", "axt"), nullptr);
  EXPECT_EQ(crt::GetErrno(), EEXIST);
  std::FILE* fresh = crt::OpenPrivateFile("C:\\private\\fresh.txt", "wx");
  ASSERT_NE(fresh, nullptr) << crt::GetErrno();
  std::fclose(fresh);
}

// ---- Private folders ---------------------------------------------------------------------------

class FsPrivateFolderTest : public FsPrivateFileTest {
 protected:
  static mode_t ModeOf(const std::string& path) {
    struct stat st;
    // lstat reports a link itself, not its target. 0 means nothing is at the path.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
  }
  static DWORD TryCreateFolder(const std::u16string& path) {
    return CreatePrivateDirectoryW(path.c_str()) ? 0 : GetLastError();
  }
  // What the user nobody gets from the command: its exit code and what it wrote.
  static ::testing::AssertionResult AsNobody(const std::vector<std::string>& command,
                                             bool expect_success) {
    // setpriv runs the command as nobody/nogroup with no supplementary groups, so none of root's
    // group memberships can grant access.
    std::vector<std::string> line = {"setpriv", "--reuid=nobody", "--regid=nogroup",
                                     "--clear-groups"};
    line.insert(line.end(), command.begin(), command.end());
    const auto result = testing::RunProgram(line);
    if (!result) return ::testing::AssertionFailure() << "setpriv could not be started";
    // Succeeds only when the exit status matches the expectation. Otherwise the message carries
    // the exit code and the output.
    if ((result->exit_code == 0) != expect_success) {
      return ::testing::AssertionFailure()
             << "exit " << result->exit_code << ": " << result->out << result->err;
    }
    return ::testing::AssertionSuccess();
  }
};

TEST_F(FsPrivateFolderTest, MakesAFolderOnlyItsOwnerEntersWhateverTheParentAndUmask) {
  // A shared temporary folder that everyone may write, as C:\Windows\Temp is.
  const std::u16string shared = MakeDirectory("shared", 01777);
  // With umask 0, any mode left to the umask would come out wide open, so 0700 must come from the
  // call itself. The old umask is restored before the ASSERT can end the test.
  const mode_t saved_umask = ::umask(0);
  const bool made = CreatePrivateDirectoryW((shared + u"\\VLD1").c_str());
  ::umask(saved_umask);
  ASSERT_TRUE(made) << GetLastError();
  struct stat st;
  ASSERT_EQ(::lstat(OnDriveC("shared/VLD1").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  // A file made in it is private as well.
  MakeFile(shared + u"\\VLD1\\result.msa", "<SecurityAnalysis/>");
  EXPECT_EQ(ModeOf(OnDriveC("shared/VLD1/result.msa")), 0600u);
}

TEST_F(FsPrivateFolderTest, NeverTakesOverANameThatExists) {
  if (::geteuid() != 0) FAIL() << "needs root to give files away";
  const std::u16string shared = MakeDirectory("shared", 01777);
  // The user's own folder, another user's folder, a link to a folder of the user's, a dangling
  // link and a file: each stays as it was.
  ASSERT_EQ(::mkdir(OnDriveC("shared/own").c_str(), 0755), 0);
  // chmod after mkdir, since mkdir's mode is narrowed by the umask.
  ASSERT_EQ(::chmod(OnDriveC("shared/own").c_str(), 0755), 0);
  ASSERT_EQ(::mkdir(OnDriveC("shared/theirs").c_str(), 0777), 0);
  ASSERT_EQ(::chmod(OnDriveC("shared/theirs").c_str(), 0777), 0);
  ASSERT_EQ(::chown(OnDriveC("shared/theirs").c_str(), kOtherUser, kOtherUser), 0);
  const std::u16string target = MakeDirectory("target", 0755);
  ASSERT_EQ(::symlink(OnDriveC("target").c_str(), OnDriveC("shared/link").c_str()), 0);
  ASSERT_EQ(::symlink(OnDriveC("absent").c_str(), OnDriveC("shared/dangling").c_str()), 0);
  WriteLinux(OnDriveC("shared/file"), "content");

  struct CaseT {
    const char* name;
    mode_t mode;  // of what the name leads to, unchanged
  };
  // stat follows links, so "link" reports its target's 0755. The dangling link has mode 0 and
  // skips the stat.
  const CaseT cases[] = {
      {"own", 0755}, {"theirs", 0777}, {"link", 0755}, {"dangling", 0}, {"file", 0644}};
  for (const CaseT& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string name(c.name, c.name + std::strlen(c.name));
    // Every existing kind of name gives ERROR_ALREADY_EXISTS.
    EXPECT_EQ(TryCreateFolder(shared + u"\\" + name), ERROR_ALREADY_EXISTS);
    struct stat st;
    const std::string linux_path = OnDriveC(std::string("shared/") + c.name);
    if (c.mode != 0) {
      ASSERT_EQ(::stat(linux_path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, c.mode);
    }
  }
  // Nothing may have been changed through the link, created at the dangling link's target, or
  // narrowed on the other user's folder.
  EXPECT_EQ(ModeOf(OnDriveC("target")), 0755u);
  EXPECT_NE(::access(OnDriveC("absent").c_str(), F_OK), 0);
  EXPECT_EQ(ModeOf(OnDriveC("shared/theirs")), 0777u);
}

TEST_F(FsPrivateFolderTest, ReportsAMissingParentAndANullPath) {
  // A missing parent gives ERROR_PATH_NOT_FOUND, and a null path just fails.
  EXPECT_EQ(TryCreateFolder(u"C:\\missing\\VLD1"), ERROR_PATH_NOT_FOUND);
  EXPECT_FALSE(CreatePrivateDirectoryW(nullptr));
}

TEST_F(FsPrivateFolderTest, AnotherUserCanNeitherListNorReadIt) {
  if (::geteuid() != 0) FAIL() << "needs root to act as a second user";
  ASSERT_TRUE(testing::HaveProgram("setpriv")) << "setpriv is missing";
  // The machine root is opened for traversal, so only each folder's own mode decides what nobody
  // can reach.
  ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  const std::u16string shared = MakeDirectory("shared", 01777);
  ASSERT_TRUE(CreatePrivateDirectoryW((shared + u"\\private").c_str())) << GetLastError();
  ASSERT_TRUE(CreateDirectoryW((shared + u"\\ordinary").c_str(), nullptr)) << GetLastError();
  for (const char* folder : {"private", "ordinary"}) {
    WriteLinux(OnDriveC(std::string("shared/") + folder + "/result.msa"), "findings");
    // The files are readable by others, so only the folder mode stands between nobody and the
    // findings.
    ASSERT_EQ(::chmod(OnDriveC(std::string("shared/") + folder + "/result.msa").c_str(), 0644), 0);
  }
  // The ordinary folder shows that nobody could reach and read both but for the private mode.
  EXPECT_TRUE(AsNobody({"ls", OnDriveC("shared/ordinary")}, true));
  EXPECT_TRUE(AsNobody({"cat", OnDriveC("shared/ordinary/result.msa")}, true));
  EXPECT_TRUE(AsNobody({"ls", OnDriveC("shared/private")}, false));
  EXPECT_TRUE(AsNobody({"cat", OnDriveC("shared/private/result.msa")}, false));
  // Nor put anything in it.
  EXPECT_TRUE(AsNobody({"touch", OnDriveC("shared/private/planted")}, false));
  EXPECT_NE(::access(OnDriveC("shared/private/planted").c_str(), F_OK), 0);
}

}  // namespace
}  // namespace plat::fs_test
