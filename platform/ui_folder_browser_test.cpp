// The folder browser on the memory desktop, over a private machine root: folders chosen by keys
// and clicks, cancelling, a folder the calling thread's user may not list, and a golden picture.
// The user acts from thread timers that the browser's loop runs.
#include <gtest/gtest.h>
#include <sys/fsuid.h>
#include <sys/stat.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/testing/child_process.h"
#include "platform/testing/temp_root.h"
#include "platform/testing/ui_pictures.h"
#include "platform/ui.h"

namespace plat {
namespace folder_browser_test {
namespace {

// The control id looked up in the browser dialog to find its folder tree; the click test measures
// the tree's rectangle through it.
constexpr int kTreeId = 0x3741;

// Points at the act the next timer runs. Then sets it, and it is cleared after the browser returns
// and in TearDown, so a late timer finds nothing to call.
std::function<void(HWND browser)>* g_user = nullptr;

// Called from the browser's message loop when the timer is due. Killing the timer first makes each
// act run once. The act gets the active window, which is the modal browser while it is shown.
void UserActs(HWND, UINT, UINT_PTR id, DWORD) {
  KillTimer(nullptr, id);
  if (g_user != nullptr) (*g_user)(GetActiveWindow());
}

// Runs the next act once the keys pressed so far have been handled.
void Then(std::function<void(HWND)>* act) {
  g_user = act;
  // A null window with id 0 asks for a fresh timer id, the one UserActs later kills. Advancing the
  // fake clock by the same 10 ms makes the timer due at once.
  SetTimer(nullptr, 0, 10, &UserActs);
  uitest::AdvanceClock(10);
}

struct Answer {
  bool chosen = false;
  std::string path;
  std::string name;
};

class UiFolderBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // C:\Apps\Tools, C:\Archive\Inner (only root may list C:\Archive) and a hidden C:\Cache.
    const std::string c = root_.path() + "/drive_c";
    ::chmod(root_.path().c_str(), 0755);
    ::mkdir(c.c_str(), 0755);
    ::chmod(c.c_str(), 0755);
    // Parents are made before their children. A failing mkdir stops the set-up and names the
    // folder.
    for (const char* folder : {"/Apps", "/Apps/Tools", "/Archive", "/Archive/Inner", "/Cache"}) {
      ASSERT_EQ(::mkdir((c + folder).c_str(), 0755), 0) << folder;
    }
    ::chmod((c + "/Archive").c_str(), 0700);
    // Marking C:\Cache hidden through the layer makes the browser leave it out of the tree, so two
    // Downs from C: land on Archive.
    ASSERT_TRUE(SetFileAttributesW(u"C:\\Cache", FILE_ATTRIBUTE_HIDDEN)) << GetLastError();
    root_.WriteMachineConf("");
    uitest::UseMemoryDesktop();
    // With a fake clock, Then makes timers due by advancing it instead of waiting.
    uitest::UseFakeClock(1000);
  }
  void TearDown() override {
    // Cleared before draining so that a timer still queued cannot call an act from a finished
    // Browse. Draining keeps leftover messages away from the next test.
    g_user = nullptr;
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    uitest::EndMemoryDesktop();
  }

  // Shows the browser; the user presses the keys, then the act (if any) runs.
  Answer Browse(const std::vector<UINT>& keys, std::function<void(HWND)> last = nullptr) {
    // These lambdas live on Browse's stack and capture by reference. They stay valid because
    // SHBrowseForFolderA runs its loop, and so every act, before Browse returns.
    std::function<void(HWND)> after = [&](HWND browser) {
      if (last) last(browser);
    };
    // The first timer presses all keys and only then schedules the last act, so that act sees the
    // browser after the keys were handled.
    std::function<void(HWND)> first = [&](HWND) {
      for (UINT key : keys) uitest::PressKey(key);
      Then(&after);
    };
    Then(&first);
    // Seeded so the cancel cases can show that the display name is left unwritten.
    char name[MAX_PATH] = "untouched";
    BROWSEINFOA info{};
    info.pszDisplayName = name;
    info.lpszTitle = "Select a default directory for installing applications";
    info.ulFlags = BIF_RETURNONLYFSDIRS;
    ITEMIDLIST* list = SHBrowseForFolderA(&info);
    // Cleared at once so that no pending timer calls the lambdas after they leave scope.
    g_user = nullptr;
    Answer answer;
    answer.name = name;
    // A null list means cancelled, and chosen and path then stay false and empty.
    if (list != nullptr) {
      char path[MAX_PATH] = {};
      answer.chosen = SHGetPathFromIDListA(list, path) != 0;
      answer.path = path;
      ILFree(list);
    }
    return answer;
  }

  testing::TempMachineRoot root_;
};

struct BrowseCase {
  const char* name;
  std::vector<UINT> keys;
  bool as_nobody;
  bool chosen;
  const char* path;
  const char* display_name;
};

TEST_F(UiFolderBrowserTest, KeysChooseAFolderAsTheThreadsUser) {
  // Keys start from C:, the selected item. Right on a closed folder opens it, and Right on an open
  // folder moves to its first child. Left on a child goes to its parent, and Left on an open
  // folder closes it. So four Rights reach C:\Apps\Tools, and the two added Lefts end on Apps.
  const std::vector<BrowseCase> cases = {
      {"drive root", {VK_RETURN}, false, true, "C:\\", "C:"},
      {"down into apps", {VK_RIGHT, VK_RIGHT, VK_RIGHT, VK_RIGHT, VK_RETURN}, false, true,
       "C:\\Apps\\Tools", "Tools"},
      {"left back to the parent", {VK_RIGHT, VK_RIGHT, VK_RIGHT, VK_RIGHT, VK_LEFT, VK_LEFT, VK_RETURN},
       false, true, "C:\\Apps", "Apps"},
      {"hidden folder skipped", {VK_RIGHT, VK_DOWN, VK_DOWN, VK_RETURN}, false, true,
       "C:\\Archive", "Archive"},
      {"root lists the archive", {VK_RIGHT, VK_DOWN, VK_DOWN, VK_RIGHT, VK_RIGHT, VK_RETURN}, false,
       true, "C:\\Archive\\Inner", "Inner"},
      {"nobody sees nothing in it", {VK_RIGHT, VK_DOWN, VK_DOWN, VK_RIGHT, VK_RIGHT, VK_RETURN},
       true, true, "C:\\Archive", "Archive"},
      {"escape cancels", {VK_RIGHT, VK_DOWN, VK_ESCAPE}, false, false, "", "untouched"},
  };
  for (const BrowseCase& c : cases) {
    SCOPED_TRACE(c.name);
    // fsuid and fsgid change file access only for the calling thread, which is the thread running
    // the browser here. The browser then cannot list the 0700 Archive, so Archive has no child and
    // the two Rights stay on it.
    if (c.as_nobody) {
      ::setfsgid(testing::kNobody);
      ::setfsuid(testing::kNobody);
    }
    const Answer answer = Browse(c.keys);
    if (c.as_nobody) {
      ::setfsuid(0);
      ::setfsgid(0);
    }
    EXPECT_EQ(answer.chosen, c.chosen);
    EXPECT_EQ(answer.path, c.path);
    EXPECT_EQ(answer.name, c.display_name);
    // The browser window is gone once the call returns, after a choice and after a cancel.
    EXPECT_EQ(FindWindowA("BrowseForFolder", nullptr), nullptr);  // gone
  }
}

TEST_F(UiFolderBrowserTest, ClicksChooseAndCancel) {
  // A double click opens C:, a click picks its first folder, OK answers it.
  Answer answer = Browse({}, [](HWND browser) {
    RECT place{};
    GetWindowRect(GetDlgItem(browser, kTreeId), &place);
    POINT origin{place.left, place.top};
    ScreenToClient(browser, &origin);
    uitest::InjectMouseButton(browser, origin.x + 30, origin.y + 8, WM_LBUTTONDBLCLK);
    uitest::PressKey(VK_DOWN);
    uitest::ClickWindow(GetDlgItem(browser, IDOK));
  });
  EXPECT_TRUE(answer.chosen);
  EXPECT_EQ(answer.path, "C:\\Apps");
  // Down alone moves off C:, then Cancel answers nothing and leaves the name untouched.
  answer = Browse({VK_DOWN}, [](HWND browser) { uitest::ClickWindow(GetDlgItem(browser, IDCANCEL)); });
  EXPECT_FALSE(answer.chosen);
  EXPECT_EQ(answer.name, "untouched");
}

TEST_F(UiFolderBrowserTest, NoDesktopNoRecordAndNoListAnswerNothing) {
  // With the memory desktop ended there is nowhere to show the browser, so it returns null. The
  // desktop is brought back for the other checks and for TearDown.
  uitest::EndMemoryDesktop();
  BROWSEINFOA info{};
  EXPECT_EQ(SHBrowseForFolderA(&info), nullptr);
  uitest::UseMemoryDesktop();
  SetLastError(0);
  EXPECT_EQ(SHBrowseForFolderA(nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // Seeded with text so the test can see that a failed conversion still empties the buffer.
  char path[MAX_PATH] = "x";
  EXPECT_FALSE(SHGetPathFromIDListA(nullptr, path));
  EXPECT_STREQ(path, "");
}

TEST_F(UiFolderBrowserTest, TheBrowserDrawsInTheClassicLook) {
  testing::Picture picture;
  // The picture is taken while the browser is open with C: opened and Apps selected. Escape then
  // closes it, so the answer is a cancel.
  const Answer answer = Browse({VK_RIGHT, VK_DOWN}, [&](HWND browser) {
    picture = testing::CaptureWindow(browser);
    uitest::PressKey(VK_ESCAPE);
  });
  EXPECT_FALSE(answer.chosen);
  // The width check gives a plain message for a window that is too small before the pixel
  // comparison runs.
  EXPECT_GT(picture.width, 300);
  EXPECT_TRUE(testing::MatchesGolden(UI_GOLDEN_DIR, "folder_browser", picture));
}

}  // namespace
}  // namespace folder_browser_test
}  // namespace plat
