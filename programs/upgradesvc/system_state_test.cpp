/*
 * Checks the system-state block and message against the platform layer. One test uses child
 * processes, as root and as another user, to show the block is shared, not zeroed again, readable
 * by others and writable only by its maker. The other counts the registered messages that one
 * broadcast delivers to two listener windows.
 */
#include "programs/upgradesvc/system_state.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "platform/memory.h"
#include "platform/sync.h"
#include "platform/testing/child_process.h"
#include "platform/testing/temp_root.h"
#include "platform/ui.h"

namespace {

// Copies the four bytes out, so the view's address needs no particular alignment.
std::uint32_t Load(const void* address) {
  std::uint32_t value;
  std::memcpy(&value, address, sizeof value);
  return value;
}

struct SeenT {
  plat::UINT message;
  plat::WPARAM wparam;
  plat::LPARAM lparam;
};
std::vector<SeenT>* g_seen = nullptr;

plat::LRESULT Listener(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                       plat::LPARAM lparam) {
  // Registered window messages take values from 0xC000 up, so this keeps the broadcast and skips
  // the system's own messages.
  if (g_seen && message >= 0xC000) g_seen->push_back({message, wparam, lparam});
  return plat::DefWindowProcA(window, message, wparam, lparam);
}

class SystemStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The second child drops to another user, which needs root; the machine root is opened to 0755
    // so that user can reach it.
    if (::geteuid() != 0) FAIL() << "needs root to act as a second user";
    ASSERT_EQ(::chmod(root_.path().c_str(), 0755), 0);
  }
  plat::testing::TempMachineRoot root_;
};

TEST_F(SystemStateTest, OtherProgramsReadTheStateAndNobodyElseWritesIt) {
  SystemStateC state;
  state.Broadcast(1);
  ASSERT_NE(state.Block(), nullptr);
  ASSERT_NE(state.Block()->Address(), nullptr);
  // The layer reports Windows NT 5.1: the block's name is a global one.
  EXPECT_EQ(SharedMemoryC::MappingName(kSystemStateName), "Global\\KRSystemState");

  // A second program of root's opens the same block and finds the state (not zeroed again).
  plat::testing::ChildProcess reopener([](const plat::testing::ChildChannel&) {
    SharedMemoryC block(kSystemStateName, 4);
    // Exit 0 only when the block maps and still holds 1, showing that the constructor zeroes only
    // a block it made itself.
    return block.Address() != nullptr && Load(block.Address()) == 1 ? 0 : 1;
  });
  EXPECT_EQ(reopener.Wait(), 0);

  plat::testing::ChildProcess nobody([](const plat::testing::ChildChannel& channel) {
    // Each failed step has its own exit code from 10 to 17, so the parent's failure message names
    // the step.
    if (!plat::testing::BecomeUser()) return 10;
    plat::HANDLE block = plat::OpenFileMappingA(plat::FILE_MAP_READ, 0, "Global\\KRSystemState");
    if (block == nullptr) return 11;
    const void* view = plat::MapViewOfFile(block, plat::FILE_MAP_READ, 0, 0, 4);
    if (view == nullptr || Load(view) != 1) return 12;
    if (plat::MapViewOfFile(block, plat::FILE_MAP_WRITE, 0, 0, 4) != nullptr) return 13;
    if (plat::OpenFileMappingA(plat::FILE_MAP_WRITE, 0, "Global\\KRSystemState") != nullptr) {
      return 14;
    }
    // Nor can it make a block of that global name for itself.
    if (plat::CreateFileMappingA(plat::INVALID_HANDLE_VALUE, nullptr, plat::PAGE_READWRITE, 0, 4,
                                 "Global\\KRSystemState") != nullptr) {
      return 15;
    }
    // 'r' tells the parent every check passed; the child then waits for '0', so it reads the view
    // only after the parent has broadcast 0.
    channel.Send('r');
    // The next state shows in the view it has.
    if (!channel.Expect('0')) return 16;
    return Load(view) == 0 ? 0 : 17;
  });
  // If the child ends before sending 'r', its exit code tells which check failed.
  if (!nobody.channel().Expect('r')) {
    FAIL() << "the second user's program ended with " << nobody.Wait();
  }
  state.Broadcast(0);
  nobody.channel().Send('0');
  EXPECT_EQ(nobody.Wait(), 0);
  EXPECT_EQ(Load(state.Block()->Address()), 0u);
}

TEST_F(SystemStateTest, EveryTopLevelWindowGetsTheRegisteredMessage) {
  std::vector<SeenT> seen;
  g_seen = &seen;
  plat::WNDCLASSA window_class{};
  window_class.lpfnWndProc = &Listener;
  window_class.lpszClassName = "SystemStateListener";
  ASSERT_NE(plat::RegisterClassA(&window_class), 0);
  plat::HWND first = plat::CreateWindowExA(0, "SystemStateListener", "", 0, 0, 0, 1, 1, nullptr,
                                           nullptr, nullptr, nullptr);
  plat::HWND second = plat::CreateWindowExA(0, "SystemStateListener", "", 0, 0, 0, 1, 1, nullptr,
                                            nullptr, nullptr, nullptr);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  plat::MSG message;
  // The thread's queue is made by its first look at it.
  plat::PeekMessageA(&message, nullptr, 0, 0, plat::PM_NOREMOVE);
  SystemStateC state;
  EXPECT_TRUE(state.Broadcast(1));
  while (plat::PeekMessageA(&message, nullptr, 0, 0, plat::PM_REMOVE)) {
    plat::DispatchMessageA(&message);
  }
  // Registered names compare without regard to case, so the lower-case name gets the same message
  // number as the broadcast.
  const plat::UINT registered = plat::RegisterWindowMessageA("krsystemstate");
  // Both windows are top-level, so the broadcast reaches each once.
  ASSERT_EQ(seen.size(), 2u);
  for (const SeenT& one : seen) {
    EXPECT_EQ(one.message, registered);
    EXPECT_EQ(one.wparam, 0u);
    EXPECT_EQ(one.lparam, 0);
  }
  plat::DestroyWindow(first);
  plat::DestroyWindow(second);
  plat::UnregisterClassA("SystemStateListener", nullptr);
  // Cleared so the window procedure no longer writes into the vector that is leaving scope.
  g_seen = nullptr;
}

}  // namespace
