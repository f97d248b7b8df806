// The layer's list view in its report view on the memory desktop: rows and texts, states offered
// to and told to the parent, keys, clicks, scrolling and a golden picture.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing/ui_pictures.h"
#include "platform/ui.h"

namespace plat {
namespace {

// One notice the parent got: its code and, for item changes, the row with its new and old states.
// Other notices keep row -1 and zero states.
struct ListNotice {
  int code;
  int item;
  UINT new_state;
  UINT old_state;
};

// What the parent heard, and what it answers (kept in the parent's user data).
struct ListParentRecord {
  // Holds every notice except LVN_GETDISPINFOA, in order of arrival. refuse_row defaults to -2,
  // which is neither a row nor the -1 that other notices carry.
  std::vector<ListNotice> seen;
  int refuse_row = -2;  // LVN_ITEMCHANGING of this row is refused
};

LRESULT ListParentProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  // Null until SetUp stores the record, so messages before then go to DefWindowProcA.
  auto* record = reinterpret_cast<ListParentRecord*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (message == WM_NOTIFY && record != nullptr) {
    const auto* header = reinterpret_cast<const NMHDR*>(lparam);
    // Callback texts are answered as "cell row.column", cut to cchTextMax by snprintf, and are not
    // recorded.
    if (header->code == LVN_GETDISPINFOA) {
      auto* info = reinterpret_cast<NMLVDISPINFOA*>(lparam);
      const std::string text =
          "cell " + std::to_string(info->item.iItem) + "." + std::to_string(info->item.iSubItem);
      snprintf(info->item.pszText, static_cast<std::size_t>(info->item.cchTextMax), "%s",
               text.c_str());
      return 0;
    }
    ListNotice seen{header->code, -1, 0, 0};
    if (header->code == LVN_ITEMCHANGING || header->code == LVN_ITEMCHANGED) {
      const auto* change = reinterpret_cast<const NMLISTVIEW*>(lparam);
      seen = ListNotice{header->code, change->iItem, change->uNewState, change->uOldState};
    }
    record->seen.push_back(seen);
    // Returning 1 to LVN_ITEMCHANGING refuses the change, and every other notice gets 0.
    return header->code == LVN_ITEMCHANGING && seen.item == record->refuse_row ? 1 : 0;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}

class UiListViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uitest::UseMemoryDesktop();
    WNDCLASSA parent_class{};
    parent_class.lpfnWndProc = ListParentProc;
    parent_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    parent_class.lpszClassName = "ListParent";
    RegisterClassA(&parent_class);
    parent_ = CreateWindowExA(0, "ListParent", "parent", WS_POPUP | WS_VISIBLE, 50, 50, 240, 140,
                              nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(parent_, nullptr);
    SetWindowLongPtrA(parent_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&record_));
  }
  void TearDown() override {
    // Destroying the parent takes the list, its child, with it. The class is unregistered so the
    // next SetUp can register it again.
    DestroyWindow(parent_);
    UnregisterClassA("ListParent", nullptr);
    // Leftover messages are dropped, not dispatched, since their windows are gone.
    MSG message{};
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    }
    uitest::EndMemoryDesktop();
  }
  // A report list of two columns and the rows, checked boxes as asked.
  HWND MakeList(DWORD extra_style, DWORD ex_style, int rows, int height) {
    // The columns are 120 and 70 wide, 190 in all, inside a 220 wide list, so x 200 lies right of
    // the columns.
    HWND list = CreateWindowExA(0, WC_LISTVIEWA, "",
                                WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP |
                                    LVS_REPORT | LVS_SINGLESEL | LVS_NOSORTHEADER | extra_style,
                                10, 10, 220, height, parent_,
                                reinterpret_cast<HMENU>(static_cast<std::uintptr_t>(7)), nullptr,
                                nullptr);
    if (list == nullptr) return nullptr;
    // The extended styles are set before columns and rows are added.
    SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, static_cast<LPARAM>(ex_style));
    const char* titles[] = {"Name", "Size"};
    for (int column = 0; column < 2; ++column) {
      LVCOLUMNA added{};
      added.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT;
      added.fmt = LVCFMT_LEFT;
      added.cx = column == 0 ? 120 : 70;
      added.pszText = const_cast<char*>(titles[column]);
      SendMessageA(list, LVM_INSERTCOLUMNA, static_cast<WPARAM>(column),
                   reinterpret_cast<LPARAM>(&added));
    }
    for (int row = 0; row < rows; ++row) {
      const std::string name = "Component " + std::to_string(row);
      LVITEMA item{};
      item.mask = LVIF_TEXT | LVIF_PARAM;
      item.iItem = row;
      item.pszText = const_cast<char*>(name.c_str());
      // lParam is 100 plus the row, so row 2 carries 102.
      item.lParam = 100 + row;
      SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
      // Column 1 holds ten times the row in KB, so row 2 gives "20 KB".
      const std::string size = std::to_string(row * 10) + " KB";
      // The same item is reused for column 1 with iSubItem set, and LVM_SETITEMTEXTA takes the row
      // from wParam.
      item.iSubItem = 1;
      item.pszText = const_cast<char*>(size.c_str());
      SendMessageA(list, LVM_SETITEMTEXTA, static_cast<WPARAM>(row),
                   reinterpret_cast<LPARAM>(&item));
    }
    return list;
  }
  static UINT StateOf(HWND list, int row, UINT mask) {
    return static_cast<UINT>(SendMessageA(list, LVM_GETITEMSTATE, static_cast<WPARAM>(row), mask));
  }
  static std::string TextOf(HWND list, int row, int column) {
    // A row that does not exist leaves the zeroed buffer as it is, so the text is empty.
    char buffer[64] = {};
    LVITEMA item{};
    item.iSubItem = column;
    item.pszText = buffer;
    item.cchTextMax = sizeof buffer;
    SendMessageA(list, LVM_GETITEMTEXTA, static_cast<WPARAM>(row), reinterpret_cast<LPARAM>(&item));
    return buffer;
  }
  // Searching from -1 finds the first selected row, or -1 if none is selected.
  static int Selected(HWND list) {
    return static_cast<int>(SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1),
                                         LVNI_SELECTED));
  }
  int Count(int code) const {
    int count = 0;
    for (const ListNotice& seen : record_.seen) count += seen.code == code ? 1 : 0;
    return count;
  }

  HWND parent_ = nullptr;
  ListParentRecord record_;
};

TEST_F(UiListViewTest, RowsKeepTheirTextsAndAskTheParentForCallbackTexts) {
  HWND list = MakeList(0, 0, 3, 100);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 3);
  EXPECT_EQ(TextOf(list, 1, 0), "Component 1");
  EXPECT_EQ(TextOf(list, 2, 1), "20 KB");
  EXPECT_EQ(TextOf(list, 5, 0), "");  // no such row
  LVITEMA callback{};
  callback.iSubItem = 1;
  // LPSTR_TEXTCALLBACKA makes the list ask the parent, whose answer is built from the row and
  // column.
  callback.pszText = LPSTR_TEXTCALLBACKA;
  SendMessageA(list, LVM_SETITEMTEXTA, 1, reinterpret_cast<LPARAM>(&callback));
  EXPECT_EQ(TextOf(list, 1, 1), "cell 1.1");
  // A short buffer gets a cut, terminated text.
  char small[5] = {'x', 'x', 'x', 'x', 'x'};
  LVITEMA item{};
  item.pszText = small;
  item.cchTextMax = sizeof small;
  // The return is the length copied: 4 characters plus the terminator fill the 5 byte buffer.
  EXPECT_EQ(SendMessageA(list, LVM_GETITEMTEXTA, 0, reinterpret_cast<LPARAM>(&item)), 4);
  EXPECT_STREQ(small, "Comp");
  LVITEMA data{};
  data.mask = LVIF_PARAM;
  data.iItem = 2;
  // LVM_GETITEMA returns 1 and fills lParam as the mask asks.
  EXPECT_EQ(SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&data)), 1);
  EXPECT_EQ(data.lParam, 102);
  // Without check boxes rows carry no state image.
  EXPECT_EQ(StateOf(list, 0, LVIS_STATEIMAGEMASK), 0u);
}

TEST_F(UiListViewTest, StateChangesAreOfferedToTheParentWhichMayRefuseThem) {
  HWND list = MakeList(0, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT, 3, 100);
  ASSERT_NE(list, nullptr);
  // With check boxes, every row starts at state image 1 (unchecked), and 2 means checked.
  EXPECT_EQ(StateOf(list, 0, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(1));
  record_.seen.clear();
  LVITEMA item{};
  item.state = INDEXTOSTATEIMAGEMASK(2);
  item.stateMask = LVIS_STATEIMAGEMASK;
  EXPECT_EQ(SendMessageA(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&item)), 1);
  EXPECT_EQ(StateOf(list, 1, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(2));
  // The single changed row brings one offer and one report, and the report carries both states.
  ASSERT_EQ(record_.seen.size(), 2u);
  EXPECT_EQ(record_.seen[0].code, LVN_ITEMCHANGING);
  EXPECT_EQ(record_.seen[1].code, LVN_ITEMCHANGED);
  EXPECT_EQ(record_.seen[1].item, 1);
  EXPECT_EQ(record_.seen[1].old_state, INDEXTOSTATEIMAGEMASK(1));
  EXPECT_EQ(record_.seen[1].new_state, INDEXTOSTATEIMAGEMASK(2));
  // A refused change leaves the row as it was and is not told as changed.
  record_.seen.clear();
  record_.refuse_row = 2;
  // Row 2 is refused, so it keeps image 1 and only the offer is recorded.
  SendMessageA(list, LVM_SETITEMSTATE, 2, reinterpret_cast<LPARAM>(&item));
  EXPECT_EQ(StateOf(list, 2, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(1));
  EXPECT_EQ(Count(LVN_ITEMCHANGING), 1);
  EXPECT_EQ(Count(LVN_ITEMCHANGED), 0);
  // Setting what is already there tells nothing; -1 applies to every row.
  record_.seen.clear();
  record_.refuse_row = -2;
  // Row 1 already holds image 2 from above.
  SendMessageA(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&item));
  EXPECT_TRUE(record_.seen.empty());
  item.state = INDEXTOSTATEIMAGEMASK(1);
  SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&item));
  for (int row = 0; row < 3; ++row) {
    EXPECT_EQ(StateOf(list, row, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(1)) << row;
  }
  // Row 9 does not exist among the 3 rows, and the message returns 0.
  EXPECT_EQ(SendMessageA(list, LVM_SETITEMSTATE, 9, reinterpret_cast<LPARAM>(&item)), 0);
}

TEST_F(UiListViewTest, KeysMoveTheSingleSelectionAndScrollItIntoView) {
  HWND list = MakeList(0, LVS_EX_CHECKBOXES, 20, 100);
  ASSERT_NE(list, nullptr);
  SetFocus(list);
  // The number of rows fully shown in the 100 pixel list; the cases need more than one and fewer
  // than 20.
  const int page = static_cast<int>(SendMessageA(list, LVM_GETCOUNTPERPAGE, 0, 0));
  ASSERT_GT(page, 1);
  ASSERT_LT(page, 20);
  EXPECT_EQ(Selected(list), -1);
  struct CaseT {
    UINT key;
    int selected;
  };
  // With nothing selected, Down selects row 0. Up at row 0 and Down at row 19 stay put, while End
  // and Home go to the ends. Page Down goes to the page's last row, page - 1, and Page Up goes
  // back to 0.
  const CaseT cases[] = {
      {VK_DOWN, 0},           {VK_DOWN, 1},  {VK_UP, 0},  {VK_UP, 0},  {VK_END, 19},
      {VK_DOWN, 19},          {VK_HOME, 0},  {VK_NEXT, page - 1},      {VK_PRIOR, 0},
  };
  for (const CaseT& c : cases) {
    SendMessageA(list, WM_KEYDOWN, c.key, 0);
    EXPECT_EQ(Selected(list), c.selected) << c.key;
    // Searching after the selected row finds nothing, so exactly one row is selected.
    EXPECT_EQ(SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(c.selected), LVNI_SELECTED),
              -1)
        << "one row only, key " << c.key;
    // The selected row must lie in the shown page, from top to top + page - 1.
    const auto top = static_cast<int>(SendMessageA(list, LVM_GETTOPINDEX, 0, 0));
    EXPECT_LE(top, c.selected) << c.key;
    EXPECT_LT(c.selected, top + page) << c.key;
  }
  SendMessageA(list, WM_KEYDOWN, VK_END, 0);
  // At the end, the last row sits at the bottom, so the top is 20 - page.
  EXPECT_EQ(SendMessageA(list, LVM_GETTOPINDEX, 0, 0), 20 - page);
  // Space toggles the focused row's box; Enter tells the parent.
  SendMessageA(list, WM_KEYDOWN, VK_SPACE, 0);
  // After End the focused row is 19, so Space checks it and a second Space clears it.
  EXPECT_EQ(StateOf(list, 19, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(2));
  SendMessageA(list, WM_KEYDOWN, VK_SPACE, 0);
  EXPECT_EQ(StateOf(list, 19, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(1));
  record_.seen.clear();
  SendMessageA(list, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(Count(NM_RETURN), 1);
  // A refused selection stays where it was.
  SendMessageA(list, WM_KEYDOWN, VK_HOME, 0);
  // Home reselects row 0 first. Down then offers row 0's deselection, which is allowed, and row
  // 1's selection, which is refused.
  record_.refuse_row = 1;
  SendMessageA(list, WM_KEYDOWN, VK_DOWN, 0);
  EXPECT_EQ(Selected(list), -1);  // row 0 gave its selection up, row 1 refused it
  EXPECT_EQ(StateOf(list, 1, LVIS_SELECTED), 0u);
}

TEST_F(UiListViewTest, ClicksSelectToggleBoxesHitTestAndScroll) {
  HWND list = MakeList(0, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT, 20, 100);
  ASSERT_NE(list, nullptr);
  LVHITTESTINFO hit{};
  hit.pt = POINT{60, 2};  // the header
  EXPECT_EQ(SendMessageA(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), -1);
  // Scans down the x 60 column from y 0 and returns the first y that hits the given row, or -1 if
  // none does.
  const auto header_then_row = [&](int row) {
    LVHITTESTINFO probe{};
    for (int y = 0; y < 100; ++y) {
      probe.pt = POINT{60, y};
      if (SendMessageA(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&probe)) == row) return y;
    }
    return -1;
  };
  const int row2 = header_then_row(2);
  ASSERT_GT(row2, 0);
  hit.pt = POINT{60, row2};
  EXPECT_EQ(SendMessageA(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), 2);
  // x 60 is in the Name column's text, so the hit is on the label.
  EXPECT_EQ(hit.flags, LVHT_ONITEMLABEL);
  hit.pt = POINT{200, row2};  // right of the columns
  EXPECT_EQ(SendMessageA(list, LVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)), -1);
  record_.seen.clear();
  // A click on the label selects the row without touching its box and tells the parent one
  // NM_CLICK.
  SendMessageA(list, WM_LBUTTONDOWN, 0, MAKELPARAM(60, row2));
  EXPECT_EQ(Selected(list), 2);
  EXPECT_EQ(StateOf(list, 2, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(1));
  EXPECT_EQ(Count(NM_CLICK), 1);
  SendMessageA(list, WM_LBUTTONDOWN, 0, MAKELPARAM(6, row2));  // on the box
  EXPECT_EQ(StateOf(list, 2, LVIS_STATEIMAGEMASK), INDEXTOSTATEIMAGEMASK(2));
  SendMessageA(list, WM_LBUTTONDBLCLK, 0, MAKELPARAM(60, row2));
  SendMessageA(list, WM_RBUTTONDOWN, 0, MAKELPARAM(60, row2));
  EXPECT_EQ(Count(NM_DBLCLK), 1);
  EXPECT_EQ(Count(NM_RCLICK), 1);
  // The scroll bar's down arrow scrolls a row; its up arrow back.
  RECT client{};
  GetClientRect(list, &client);
  // A click 4 pixels in from the client's bottom-right corner lands on the scroll bar's down
  // arrow, and one click moves the top row from 0 to 1.
  SendMessageA(list, WM_LBUTTONDOWN, 0, MAKELPARAM(client.right - 4, client.bottom - 4));
  EXPECT_EQ(SendMessageA(list, LVM_GETTOPINDEX, 0, 0), 1);
  // Two clicks on the up arrow: the first brings the top back to 0, and the second leaves it
  // there.
  SendMessageA(list, WM_LBUTTONDOWN, 0, MAKELPARAM(client.right - 4, 4));
  SendMessageA(list, WM_LBUTTONDOWN, 0, MAKELPARAM(client.right - 4, 4));
  EXPECT_EQ(SendMessageA(list, LVM_GETTOPINDEX, 0, 0), 0);
}

TEST_F(UiListViewTest, AReportWithBoxesLooksAsItShould) {
  // 8 rows in a 110 high list. Row 1 gets checked, and row 3's state image is set to 0, so it
  // shows no box.
  HWND list = MakeList(0, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT, 8, 110);
  ASSERT_NE(list, nullptr);
  LVITEMA item{};
  item.state = INDEXTOSTATEIMAGEMASK(2);
  item.stateMask = LVIS_STATEIMAGEMASK;
  SendMessageA(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&item));
  item.state = 0;
  SendMessageA(list, LVM_SETITEMSTATE, 3, reinterpret_cast<LPARAM>(&item));  // no box
  SetFocus(list);
  // With nothing selected, the first Down selects row 0 and the second selects row 1, so the
  // picture shows row 1 selected and focused.
  SendMessageA(list, WM_KEYDOWN, VK_DOWN, 0);
  SendMessageA(list, WM_KEYDOWN, VK_DOWN, 0);
  const testing::Picture picture = testing::CaptureWindow(parent_);
  EXPECT_TRUE(testing::MatchesGolden(UI_GOLDEN_DIR, "list_view", picture));
}

}  // namespace
}  // namespace plat
