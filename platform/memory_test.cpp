// Named file mappings: shared between processes, readable by other users only when their maker
// allows it, never writable by them, in the namespaces of the named objects.
#include "platform/memory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "platform/security.h"
#include "platform/sync.h"
#include "platform/testing/sync_child.h"
#include "platform/testing/temp_root.h"

namespace plat {
namespace {

using sync_test::Channel;
using sync_test::Child;

// memcpy reads the view without treating its bytes as a uint32_t object.
std::uint32_t Load(const void* address) {
  std::uint32_t value;
  std::memcpy(&value, address, sizeof value);
  return value;
}

void Store(void* address, std::uint32_t value) { std::memcpy(address, &value, sizeof value); }

// Security attributes whose descriptor has a present but null DACL.
struct EveryoneT {
  EveryoneT() {
    InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION);
    SetSecurityDescriptorDacl(&descriptor, 1, nullptr, 0);
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = &descriptor;
    attributes.bInheritHandle = 0;
  }
  SECURITY_DESCRIPTOR descriptor{};
  SECURITY_ATTRIBUTES attributes{};
};

class FileMappingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // BecomeUser in the children has to switch to another user, which needs root.
    if (::geteuid() != 0) FAIL() << "needs root to act as a second user";
    // Mode 0755 lets that other user reach the namespace folders under the temporary root.
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  }
  // The file that backs an object of the global namespace, where root's unprefixed names live.
  std::string Global(const std::string& file) const {
    return root_.path() + "/run/objects/global/" + file;
  }
  testing::TempMachineRoot root_;
};

TEST_F(FileMappingTest, TwoProcessesShareTheMemoryOfAName) {
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, "block");
  ASSERT_NE(mapping, nullptr);
  // ERROR_SUCCESS shows the mapping was made here, not opened.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  void* view = MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(Load(view), 0u);  // a new mapping is zero-filled
  Store(view, 0x12345678);
  // The child must find the mapping already there, read the parent's value, write 7 and send 'w';
  // it then waits for 'x', so it holds its mapping until the parent has checked the 7.
  Child child([](const Channel& channel) {
    HANDLE opened = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, "block");
    if (opened == nullptr || GetLastError() != ERROR_ALREADY_EXISTS) return 1;
    void* seen = MapViewOfFile(opened, FILE_MAP_ALL_ACCESS, 0, 0, 4);
    if (seen == nullptr || Load(seen) != 0x12345678) return 2;
    Store(seen, 7);
    channel.Send('w');
    return channel.Expect('x') ? 0 : 3;
  });
  ASSERT_TRUE(child.channel().Expect('w'));
  EXPECT_EQ(Load(view), 7u);
  child.channel().Send('x');
  EXPECT_EQ(child.Wait(), 0);
  // The view keeps the mapping after its handle is closed; the last view takes the name with it.
  ASSERT_TRUE(CloseHandle(mapping));
  EXPECT_EQ(Load(view), 7u);
  // The name still opens while the view lives.
  HANDLE again = OpenFileMappingA(FILE_MAP_READ, 0, "block");
  ASSERT_NE(again, nullptr);
  CloseHandle(again);
  EXPECT_TRUE(UnmapViewOfFile(view));
  // Unmapping the last view takes the name with it.
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, 0, "block"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(FileMappingTest, OtherUsersReadWhatTheMakerAllowsAndNeverWrite) {
  EveryoneT everyone;
  HANDLE shared = CreateFileMappingA(INVALID_HANDLE_VALUE, &everyone.attributes, PAGE_READWRITE, 0,
                                     4, "state");
  ASSERT_NE(shared, nullptr);
  HANDLE own = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, "own");
  ASSERT_NE(own, nullptr);
  void* view = MapViewOfFile(shared, FILE_MAP_WRITE, 0, 0, 4);
  ASSERT_NE(view, nullptr);
  Store(view, 1);
  struct stat st;
  ASSERT_EQ(::stat(Global("state").c_str(), &st), 0);
  // The null DACL makes the backing file readable by others (0644); the default keeps it the
  // maker's alone (0600).
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  ASSERT_EQ(::stat(Global("own").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  // Each step has its own exit code, so a failure names the step that failed.
  Child nobody([](const Channel&) {
    if (!testing::BecomeUser()) return 10;
    // Root's names are the global ones.
    HANDLE state = OpenFileMappingA(FILE_MAP_READ, 0, "Global\\state");
    if (state == nullptr) return 11;
    const void* seen = MapViewOfFile(state, FILE_MAP_READ, 0, 0, 0);
    if (seen == nullptr || Load(seen) != 1) return 12;
    // A mapping opened for reading never gives a writable view.
    if (MapViewOfFile(state, FILE_MAP_WRITE, 0, 0, 0) != nullptr) return 13;
    if (GetLastError() != ERROR_ACCESS_DENIED) return 14;
    if (OpenFileMappingA(FILE_MAP_ALL_ACCESS, 0, "Global\\state") != nullptr) return 15;
    if (GetLastError() != ERROR_ACCESS_DENIED) return 16;
    // Creating an existing name opens it, and another user's mapping is refused that way as well.
    if (CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4,
                           "Global\\state") != nullptr) {
      return 17;
    }
    if (GetLastError() != ERROR_ACCESS_DENIED) return 18;
    // A mapping without the null DACL is not readable by another user.
    if (OpenFileMappingA(FILE_MAP_READ, 0, "Global\\own") != nullptr) return 19;
    if (GetLastError() != ERROR_ACCESS_DENIED) return 20;
    // Its own, in its session.
    HANDLE mine = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, "state");
    if (mine == nullptr || GetLastError() != ERROR_SUCCESS) return 21;
    return 0;
  });
  EXPECT_EQ(nobody.Wait(), 0);
  // Nothing the other user did reached the maker's memory.
  EXPECT_EQ(Load(view), 1u);
  UnmapViewOfFile(view);
  CloseHandle(shared);
  CloseHandle(own);
}

TEST_F(FileMappingTest, AFileAnotherUserMadeOrALinkIsNotOpened) {
  HANDLE made = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, "made");
  ASSERT_NE(made, nullptr);  // the namespace's folder is there now
  {
    std::ofstream planted(Global("planted"));
    // The planted file is not a mapping this code made; it is then given to nobody with mode 0644.
    planted << std::string(70000, '\0');
  }
  ASSERT_EQ(::chown(Global("planted").c_str(), testing::kNobody, testing::kNobody), 0);
  ASSERT_EQ(::chmod(Global("planted").c_str(), 0644), 0);
  // Held open, as a live object is.
  const int holder = ::open(Global("planted").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  struct flock lock {};
  lock.l_type = F_RDLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = 1 << 20;
  lock.l_len = 1;
  // The read lock covers one byte past the file's 70000 bytes, so no data is locked.
  ASSERT_EQ(::fcntl(holder, F_OFD_SETLK, &lock), 0);
  // The link points at a real mapping yet is refused, because links are not followed.
  ASSERT_EQ(::symlink(Global("made").c_str(), Global("link").c_str()), 0);
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, 0, "planted"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, 0, "link"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  ::close(holder);
  CloseHandle(made);
}

TEST_F(FileMappingTest, MappingsAndOtherObjectsShareTheNamesButNotTheirKind) {
  HANDLE mutex = CreateMutexA(nullptr, 0, "taken");
  ASSERT_NE(mutex, nullptr);
  // Each kind refuses the other's names with ERROR_INVALID_HANDLE.
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, 0, "taken"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  HANDLE mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4, "map");
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(OpenMutexA(MUTEX_ALL_ACCESS, 0, "map"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // A mapping handle is not waitable, so the wait fails.
  EXPECT_EQ(WaitForSingleObject(mapping, 0), WAIT_FAILED);
  CloseHandle(mapping);
  CloseHandle(mutex);
}

TEST_F(FileMappingTest, WrongArgumentsAreRefused) {
  HANDLE read_only =
      CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 0x20000, nullptr);
  ASSERT_NE(read_only, nullptr);
  struct CaseT {
    const char* what;
    HANDLE handle;
    DWORD access, offset;
    std::size_t bytes;
    DWORD error;
  } const cases[] = {
      {"write to a read-only mapping", read_only, FILE_MAP_WRITE, 0, 0, ERROR_ACCESS_DENIED},
      {"unaligned offset", read_only, FILE_MAP_READ, 4096, 0, ERROR_MAPPED_ALIGNMENT},
      {"past the end", read_only, FILE_MAP_READ, 0x10000, 0x10001, ERROR_INVALID_PARAMETER},
      {"offset at the end", read_only, FILE_MAP_READ, 0x20000, 0, ERROR_INVALID_PARAMETER},
      {"no mapping", nullptr, FILE_MAP_READ, 0, 0, ERROR_INVALID_HANDLE},
  };
  for (const CaseT& c : cases) {
    EXPECT_EQ(MapViewOfFile(c.handle, c.access, 0, c.offset, c.bytes), nullptr) << c.what;
    EXPECT_EQ(GetLastError(), c.error) << c.what;
  }
  // Offset 0x10000 with bytes 0 maps the remaining 0x10000 bytes, zero-filled.
  void* tail = MapViewOfFile(read_only, FILE_MAP_READ, 0, 0x10000, 0);
  ASSERT_NE(tail, nullptr);
  EXPECT_EQ(Load(tail), 0u);
  // Only the view's start address unmaps it; an address inside the view is refused.
  EXPECT_FALSE(UnmapViewOfFile(static_cast<char*>(tail) + 4096));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  EXPECT_TRUE(UnmapViewOfFile(tail));
  CloseHandle(read_only);

  // A size of 0, an unsupported protection and a null file handle (not INVALID_HANDLE_VALUE) are
  // refused, and so is inherit set to 1.
  EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, "x"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, 0x40, 0, 4, "x"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateFileMappingA(nullptr, nullptr, PAGE_READWRITE, 0, 4, "x"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, 1, "x"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace plat
