// File sharing against another user who tries to stall root's file calls: whatever locks nobody
// holds on what it can open, each call returns within its bound, and a contended share fails
// with ERROR_SHARING_VIOLATION as on Windows.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/testing/child_process.h"
#include "platform/testing/fs_test_util.h"

namespace plat::fs_test {
namespace {

using Clock = std::chrono::steady_clock;

// What the layer gives a contended share check (fs_internal.h).
constexpr int kBoundMs = 500;

long long MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Locks the whole of an open file, every byte to the end of all offsets, as an open file
// description lock: exclusive needs the descriptor open for writing.
bool LockEverything(int fd, bool exclusive) {
  struct flock lock {};
  lock.l_type = exclusive ? F_WRLCK : F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return ::fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

class FsShareBoundTest : public FsTest {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) FAIL() << "needs root to act as a second user";
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
    ASSERT_TRUE(CreateDirectoryW(u"C:\\shared", nullptr));
    ASSERT_TRUE(CreateDirectoryW(u"C:\\shared\\dir", nullptr));
    MakeFile(u"C:\\shared\\read.txt", "readable by all");
    MakeFile(u"C:\\shared\\write.txt", "writable by all");
    ASSERT_EQ(::chmod(OnDriveC("shared/write.txt").c_str(), 0666), 0);
    ASSERT_TRUE(CreateDirectoryW(u"C:\\private", nullptr));
    ASSERT_EQ(::chmod(OnDriveC("private").c_str(), 0700), 0);
    // The lock file through which every call of the machine once passed, as it was left:
    // writable by all.
    ::mkdir((root_.path() + "/run").c_str(), 0755);
    const std::string gate = root_.path() + "/run/fs-share.lock";
    int fd = ::open(gate.c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ::fchmod(fd, 0666);
    ::close(fd);
  }

  // A child acting as nobody that locks everything it can open of the files and holds it.
  void StartStaller() {
    const std::vector<std::pair<std::string, bool>> targets = {
        {OnDriveC("shared/read.txt"), false},
        {OnDriveC("shared/dir"), false},
        {OnDriveC("shared"), false},
        {OnDriveC("shared/write.txt"), true},
        {root_.path() + "/run/fs-share.lock", true},
    };
    staller_ = std::make_unique<testing::ChildProcess>([targets](const testing::ChildChannel& c) {
      if (!testing::BecomeUser()) return 10;
      for (const auto& [path, exclusive] : targets) {
        int fd = ::open(path.c_str(), (exclusive ? O_RDWR : O_RDONLY) | O_CLOEXEC);
        if (fd < 0 || !LockEverything(fd, exclusive)) return 11;
      }
      c.Send('r');
      // Held until the test says: a call that returned before did so while they were held.
      return c.Expect('x', 600000) ? 0 : 20;
    });
    ASSERT_TRUE(staller_->channel().Expect('r'));
  }

  void TearDown() override {
    if (staller_) {
      staller_->channel().Send('x');
      EXPECT_EQ(staller_->Wait(), 0);
    }
  }

  std::unique_ptr<testing::ChildProcess> staller_;
};

// Runs the call and expects it to fail with a sharing violation once the bound has passed. The
// staller holds its locks until the test ends, so the call's returning at all shows that it gave
// up rather than waited for them.
template <typename Call>
void ExpectBoundedViolation(const char* what, Call call) {
  SCOPED_TRACE(what);
  const Clock::time_point start = Clock::now();
  EXPECT_FALSE(call());
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_GE(MillisecondsSince(start), kBoundMs - 50);
}

TEST_F(FsShareBoundTest, NobodysLocksMakeRootsCallsFailAfterTheBoundNeverWait) {
  StartStaller();
  ExpectBoundedViolation("read", [] {
    HANDLE file = CreateFileW(u"C:\\shared\\read.txt", GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
  });
  ExpectBoundedViolation("write", [] {
    HANDLE file =
        CreateFileW(u"C:\\shared\\write.txt", GENERIC_READ | GENERIC_WRITE,
                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    CloseHandle(file);
    return true;
  });
  ExpectBoundedViolation("delete", [] { return DeleteFileW(u"C:\\shared\\read.txt") != 0; });
  ExpectBoundedViolation("move", [] {
    return MoveFileExW(u"C:\\shared\\read.txt", u"C:\\shared\\moved.txt", 0) != 0;
  });
  ExpectBoundedViolation("remove directory",
                         [] { return RemoveDirectoryW(u"C:\\shared\\dir") != 0; });
  EXPECT_EQ(ReadWhole(u"C:\\shared\\write.txt"), "<error 32>");
  EXPECT_EQ(GetFileAttributesW(u"C:\\shared\\moved.txt"), INVALID_FILE_ATTRIBUTES);

  // What nobody cannot open, nobody cannot hold up: each of these succeeds while nobody's locks
  // are held, where waiting for them could only end in a sharing violation.
  struct Prompt {
    const char* what;
    bool (*call)();
  };
  const Prompt prompt[] = {
      {"new file in the shared folder",
       [] {
         HANDLE file = CreateFileW(u"C:\\shared\\new.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
         return file != INVALID_HANDLE_VALUE && CloseHandle(file) != 0;
       }},
      {"its deletion", [] { return DeleteFileW(u"C:\\shared\\new.txt") != 0; }},
      {"private file",
       [] {
         HANDLE file = CreatePrivateFileW(u"C:\\private\\trace.txt");
         return file != INVALID_HANDLE_VALUE && CloseHandle(file) != 0;
       }},
      {"private file again",
       [] {
         HANDLE file = CreatePrivateFileExW(u"C:\\private\\trace.txt", OPEN_ALWAYS);
         return file != INVALID_HANDLE_VALUE && CloseHandle(file) != 0;
       }},
      {"move in the private folder",
       [] {
         return MoveFileExW(u"C:\\private\\trace.txt", u"C:\\private\\old.txt",
                            MOVEFILE_REPLACE_EXISTING) != 0;
       }},
      {"new directory", [] { return CreateDirectoryW(u"C:\\shared\\sub", nullptr) != 0; }},
      {"its removal", [] { return RemoveDirectoryW(u"C:\\shared\\sub") != 0; }},
  };
  for (const Prompt& p : prompt) {
    SCOPED_TRACE(p.what);
    EXPECT_TRUE(p.call()) << GetLastError();
  }
}

TEST_F(FsShareBoundTest, AContendedCallHoldsUpNoOtherThread) {
  StartStaller();
  MakeFile(u"C:\\private\\other.txt", "other");
  std::atomic<bool> contended_started{false};
  std::atomic<bool> contended_ended{false};
  long long contended_ms = 0;
  std::thread contended([&] {
    const Clock::time_point contended_start = Clock::now();
    contended_started = true;
    HANDLE file = CreateFileW(u"C:\\shared\\read.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    contended_ended = true;
    EXPECT_EQ(file, INVALID_HANDLE_VALUE);
    contended_ms = MillisecondsSince(contended_start);
  });
  while (!contended_started) std::this_thread::yield();
  // Gives the contended call time to reach its wait; sooner only weakens the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The other thread's call ends while the contended one still waits: it did not queue behind it.
  bool ended_first = false;
  for (int i = 0; i < 20; ++i) {
    HANDLE file = CreateFileW(u"C:\\private\\other.txt", GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (i == 0) ended_first = !contended_ended;
    ASSERT_NE(file, INVALID_HANDLE_VALUE) << GetLastError();
    CloseHandle(file);
  }
  contended.join();
  EXPECT_TRUE(ended_first) << "the call waited for the contended one";
  EXPECT_GE(contended_ms, kBoundMs - 50);
}

TEST_F(FsShareBoundTest, SharingStillHoldsBetweenRootAndNobody) {
  // A handle of nobody's that denies writing keeps root from writing.
  testing::ChildProcess holder([](const testing::ChildChannel& c) {
    if (!testing::BecomeUser()) return 10;
    HANDLE file = CreateFileW(u"C:\\shared\\write.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 11;
    c.Send('r');
    c.Expect('x', 30000);
    return 0;
  });
  ASSERT_TRUE(holder.channel().Expect('r'));
  EXPECT_EQ(CreateFileW(u"C:\\shared\\write.txt", GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                        OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  HANDLE reader = CreateFileW(u"C:\\shared\\write.txt", GENERIC_READ, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(reader, INVALID_HANDLE_VALUE);
  CloseHandle(reader);
  holder.channel().Send('x');
  EXPECT_EQ(holder.Wait(), 0);
  HANDLE writer =
      CreateFileW(u"C:\\shared\\write.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(writer, INVALID_HANDLE_VALUE);
  CloseHandle(writer);
}

}  // namespace
}  // namespace plat::fs_test
