/*
 * Tests the binding list and shared procedure with a test class and recording window objects, then
 * the accelerator dispatch, the timed message loop, the edit helpers and the rectangle helpers.
 * Each fixture test gets a fresh window of kTestClass, which TearDown destroys before pumping its
 * messages. The class stays registered for the whole process, so the registration in SetUp
 * succeeds only the first time.
 */
#include "agent/ui/window_base.h"

#include <gtest/gtest.h>

#include <vector>

#include "platform/sync.h"
#include "platform/ui.h"

namespace {

constexpr char kTestClass[] = "korrimatTestWindow";
// A private message that RecordingWindowC answers with its own answer, showing which object
// handled it.
constexpr plat::UINT kProbe = 0x8005;

struct CallT {
  plat::UINT message;
  plat::WPARAM wparam;
  plat::LPARAM lparam;
};

// A window object that records what reaches it.
class RecordingWindowC : public ngw_MSWindowBaseC {
 public:
  using ngw_MSWindowBaseC::ngw_MSWindowBaseC;
  plat::LRESULT WindowProc(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                           plat::LPARAM lparam) override {
    calls.push_back(CallT{message, wparam, lparam});
    if (message == kProbe) return answer;
    // Every message other than the probe gets the default handling, so the window behaves normally
    // otherwise.
    return plat::DefWindowProcA(window, message, wparam, lparam);
  }
  std::vector<CallT> calls;
  plat::LRESULT answer = 0;

  // Counts the recorded calls of one message, whatever their parameters.
  int Count(plat::UINT message) const {
    int count = 0;
    for (const CallT& call : calls) count += call.message == message ? 1 : 0;
    return count;
  }
};

class WindowBaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The result is ignored because only the first test's registration succeeds.
    ngw_RegisterWindowClass(&env_, kTestClass);
    window_ = plat::CreateWindowExA(0, kTestClass, "test", plat::WS_OVERLAPPEDWINDOW, 0, 0, 200,
                                    100, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
  }
  void TearDown() override {
    plat::DestroyWindow(window_);
    // Pumped so that messages left by the destruction are handled before the next test.
    PumpPendingMessages(nullptr, nullptr);
  }

  ngw_WindowEnvC env_;
  plat::HWND window_ = nullptr;
};

TEST_F(WindowBaseTest, TheNewestObjectBoundToTheWindowGetsItsMessages) {
  RecordingWindowC first(&env_);
  RecordingWindowC second(&env_);
  first.answer = 11;
  second.answer = 22;
  // Not bound yet: the default procedure answers.
  EXPECT_EQ(plat::SendMessageA(window_, kProbe, 0, 0), 0);
  first.Attach(window_);
  // The parameters 1 and 2 are checked below as first's first recorded call.
  EXPECT_EQ(plat::SendMessageA(window_, kProbe, 1, 2), 11);
  second.Attach(window_);
  // second now heads the list and answers, while first stays bound underneath it.
  EXPECT_EQ(plat::SendMessageA(window_, kProbe, 0, 0), 22);
  EXPECT_EQ(ngw_FindWindowObject(window_), &second);
  second.Detach(window_);
  // Detaching second uncovers first's binding again.
  EXPECT_EQ(plat::SendMessageA(window_, kProbe, 0, 0), 11);
  first.Detach(window_);
  first.Detach(window_);  // nothing left to unbind
  EXPECT_EQ(plat::SendMessageA(window_, kProbe, 0, 0), 0);
  // first handled the probes sent after its attach and after second's detach, second only one
  // probe; the unbound probes reached neither.
  EXPECT_EQ(first.Count(kProbe), 2);
  EXPECT_EQ(second.Count(kProbe), 1);
  ASSERT_FALSE(first.calls.empty());
  EXPECT_EQ(first.calls[0].wparam, 1u);
  EXPECT_EQ(first.calls[0].lparam, 2);
}

TEST_F(WindowBaseTest, AnObjectGoneLeavesItsWindowToTheDefaultProcedure) {
  {
    RecordingWindowC object(&env_);
    object.answer = 5;
    object.Attach(window_);
    EXPECT_EQ(plat::SendMessageA(window_, kProbe, 0, 0), 5);
  }
  // The destructor unbound the window, so lookup finds nothing and the probe gets the default 0.
  EXPECT_EQ(ngw_FindWindowObject(window_), nullptr);
  EXPECT_EQ(plat::SendMessageA(window_, kProbe, 0, 0), 0);
}

TEST_F(WindowBaseTest, AClassRegisteredTwiceFailsTheSecondTime) {
  // SetUp already registered this class, so the repeat fails.
  EXPECT_FALSE(ngw_RegisterWindowClass(&env_, kTestClass));
  plat::WNDCLASSEXA found{};
  found.cbSize = sizeof found;
  ASSERT_TRUE(plat::GetClassInfoExA(nullptr, kTestClass, &found));
  // The kept class has the shared procedure and, since no brush was given, the button-face
  // background.
  EXPECT_EQ(found.lpfnWndProc, &SharedWindowProc);
  EXPECT_EQ(found.hbrBackground, plat::GetSysColorBrush(plat::COLOR_BTNFACE));
}

TEST_F(WindowBaseTest, EveryMessageGoesThroughTheAcceleratorTableWhenOneIsSet) {
  RecordingWindowC target(&env_);
  target.Attach(window_);
  const plat::ACCEL entries[] = {{plat::FVIRTKEY, plat::VK_F1, 77}};
  plat::HACCEL table = plat::CreateAcceleratorTableA(entries, 1);
  // A key-down of F1 addressed to the bound window.
  const plat::MSG key{window_, plat::WM_KEYDOWN, plat::VK_F1, 0, 0, {}};
  struct CaseT {
    bool env;
    bool table;
    bool window;
    bool translated;
  };
  // Translation needs all three: an environment, its table and its accelerator window. Each later
  // case drops one of them, and the key then arrives untranslated.
  for (const CaseT& c : {CaseT{true, true, true, true}, CaseT{false, true, true, false},
                         CaseT{true, false, true, false}, CaseT{true, true, false, false}}) {
    env_.accelerator_table = c.table ? table : nullptr;
    env_.accelerator_window = c.window ? window_ : nullptr;
    target.calls.clear();
    DispatchUIMessage(c.env ? &env_ : nullptr, &key);
    PumpPendingMessages(nullptr, nullptr);
    EXPECT_EQ(target.Count(plat::WM_COMMAND), c.translated ? 1 : 0);
    // A translated key is consumed, so no WM_KEYDOWN reaches the window.
    EXPECT_EQ(target.Count(plat::WM_KEYDOWN), c.translated ? 0 : 1);
    if (c.translated) {
      for (const CallT& call : target.calls) {
        if (call.message == plat::WM_COMMAND) {
          // The command carries the table's id 77 in the low word and 1 in the high word.
          EXPECT_EQ(call.wparam, plat::MAKEWPARAM(77, 1));
        }
      }
    }
  }
  // Reset so the environment holds no table once the table is destroyed.
  env_.accelerator_table = nullptr;
  env_.accelerator_window = nullptr;
  plat::DestroyAcceleratorTable(table);
}

TEST_F(WindowBaseTest, TheTimedLoopDispatchesUntilItsTimeHasPassed) {
  RecordingWindowC target(&env_);
  target.Attach(window_);
  plat::PostMessageA(window_, kProbe, 3, 0);
  // The probe posted before the loop is dispatched within the loop's time, and a loop that runs
  // out its time returns true.
  EXPECT_TRUE(RunTimedMessageLoop(&env_, 20));
  EXPECT_EQ(target.Count(kProbe), 1);
}

TEST_F(WindowBaseTest, TheTimedLoopEndsOnQuitAndPostsItAgain) {
  plat::PostQuitMessage(4);
  // A quit already queued ends the loop long before its time, with false.
  EXPECT_FALSE(RunTimedMessageLoop(&env_, 10000));
  plat::MSG message{};
  ASSERT_TRUE(plat::PeekMessageA(&message, nullptr, 0, 0, plat::PM_REMOVE));
  EXPECT_EQ(message.message, plat::WM_QUIT);
  // The quit found on the queue afterwards carries 1 in wParam, not the 4 first posted.
  EXPECT_EQ(message.wParam, 1u);
}

// An edit stand-in whose own procedure records what reaches it.
std::vector<CallT>* edit_calls = nullptr;

// Stands in for an edit's own procedure and reaches the test's vector through edit_calls, since a
// window procedure takes no context.
plat::LRESULT RecordingEditProc(plat::HWND window, plat::UINT message, plat::WPARAM wparam,
                                plat::LPARAM lparam) {
  if (edit_calls != nullptr) edit_calls->push_back(CallT{message, wparam, lparam});
  return plat::DefWindowProcA(window, message, wparam, lparam);
}

TEST_F(WindowBaseTest, EditsSelectEverythingOnFocusAndPassEveryMessageOn) {
  // The procedure kept at the process's first subclassing is the layer's edit's, whichever test
  // subclasses first: every subclassed window is one of the layer's edits.
  plat::HWND edits[2];
  for (plat::HWND& edit : edits) {
    edit = plat::CreateWindowExA(0, "edit", "hello", plat::WS_CHILD, 0, 0, 50, 20, window_, nullptr,
                                 nullptr, nullptr);
    ASSERT_NE(edit, nullptr);
    // The procedure before subclassing, kept to show that SubclassEditSelectAll replaced it.
    const plat::LONG_PTR own = plat::GetWindowLongPtrA(edit, plat::GWLP_WNDPROC);
    SubclassEditSelectAll(edit);
    EXPECT_NE(plat::GetWindowLongPtrA(edit, plat::GWLP_WNDPROC), own);
  }
  for (plat::HWND edit : edits) {
    plat::SendMessageA(edit, plat::EM_SETSEL, 2, 2);
    // Sent directly, so no real focus change is needed; the subclass selects all before the edit
    // handles the message.
    plat::SendMessageA(edit, plat::WM_SETFOCUS, 0, 0);
    plat::DWORD start = 9;
    plat::DWORD end = 9;
    plat::SendMessageA(edit, plat::EM_GETSEL, reinterpret_cast<plat::WPARAM>(&start),
                       reinterpret_cast<plat::LPARAM>(&end));
    EXPECT_EQ(start, 0u);
    // "hello" has five characters, so the selection spans 0 to 5 instead of the 2 to 2 set just
    // before.
    EXPECT_EQ(end, 5u);
    // Every other message reaches the edit itself.
    plat::SetWindowTextA(edit, "other");
    char text[16] = {};
    plat::GetWindowTextA(edit, text, sizeof(text));
    EXPECT_STREQ(text, "other");
  }
  plat::WNDCLASSA edit_class{};
  edit_class.lpfnWndProc = RecordingEditProc;
  edit_class.lpszClassName = "korrimatTestEdit";
  // A class of its own whose procedure records, so the messages that SetEditMargins sends can be
  // checked.
  plat::RegisterClassA(&edit_class);
  const plat::HWND stand_in = plat::CreateWindowExA(0, "korrimatTestEdit", "", plat::WS_CHILD, 0, 0,
                                                    50, 20, window_, nullptr, nullptr, nullptr);
  ASSERT_NE(stand_in, nullptr);
  std::vector<CallT> calls;
  edit_calls = &calls;
  SetEditMargins(stand_in);
  edit_calls = nullptr;
  plat::DestroyWindow(stand_in);
  // Exactly the three margin messages, in order: font-derived margins, then one pixel left, then
  // one pixel right.
  ASSERT_EQ(calls.size(), 3u);
  const plat::WPARAM sides[] = {plat::EC_USEFONTINFO, plat::EC_LEFTMARGIN, plat::EC_RIGHTMARGIN};
  const plat::LPARAM widths[] = {0, 1, 1};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(calls[i].message, plat::EM_SETMARGINS);
    EXPECT_EQ(calls[i].wparam, sides[i]);
    EXPECT_EQ(calls[i].lparam, widths[i]);
  }
}

TEST(WindowRectTest, EmptyIntersectionAndUnion) {
  struct CaseT {
    plat::RECT a;
    plat::RECT b;
    plat::RECT common;
    plat::RECT both;
  };
  // In the third case the common part takes the larger left and top, -2 and 3, and the smaller
  // right and bottom, 2 and 5.
  const CaseT cases[] = {
      {{0, 0, 10, 10}, {5, 5, 20, 20}, {5, 5, 10, 10}, {0, 0, 20, 20}},
      {{0, 0, 10, 10}, {10, 0, 20, 10}, {0, 0, 0, 0}, {0, 0, 20, 10}},  // touching edges
      {{-5, -5, 5, 5}, {-2, 3, 2, 30}, {-2, 3, 2, 5}, {-5, -5, 5, 30}},
      {{0, 0, 10, 10}, {20, 20, 30, 30}, {0, 0, 0, 0}, {0, 0, 30, 30}},
  };
  for (const CaseT& c : cases) {
    const plat::RECT common = RectIntersection(c.a, c.b);
    const plat::RECT both = RectUnion(c.a, c.b);
    EXPECT_EQ(common.left, c.common.left);
    EXPECT_EQ(common.top, c.common.top);
    EXPECT_EQ(common.right, c.common.right);
    EXPECT_EQ(common.bottom, c.common.bottom);
    EXPECT_EQ(both.left, c.both.left);
    EXPECT_EQ(both.top, c.both.top);
    EXPECT_EQ(both.right, c.both.right);
    EXPECT_EQ(both.bottom, c.both.bottom);
  }
  EXPECT_TRUE(RectIsEmpty(0, 0, 0, 10));
  // A bottom above the top, 5 against 10, is empty too.
  EXPECT_TRUE(RectIsEmpty(0, 10, 10, 5));
  EXPECT_FALSE(RectIsEmpty(0, 0, 1, 1));
}

}  // namespace
