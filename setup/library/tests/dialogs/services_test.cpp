// Dialog services: message boxes from string ids, the system error text,
// combo boxes, lists and tree views by item data, shortened texts, centring
// and moving the focus off a disabled button.
#include <cstring>

#include "dlg_fixture.h"
#include "res/resource.h"
#include "ui/gdi.h"

namespace {

using namespace dlgtest;

DLG_RECORD g_record;

struct Dialog {
  HWND h = reinterpret_cast<HWND>(DLGRun(nullptr, IDD_LINE, &g_record, 0, 0));
  ~Dialog() { DestroyWindow(h); }
};

TEST(DialogServices, MessageBoxesFromStringIdsAndTheirBeeps) {
  Dialog d;
  ASSERT_TRUE(d.h);
  struct {
    UINT style;
    int beeps;
  } cases[] = {{MB_ICONEXCLAMATION, 1}, {MB_ICONHAND, 1}, {MB_ICONINFORMATION, 0}, {MB_ICONQUESTION, 0}};
  for (const auto& c : cases) {
    int beeps = orb::ui::BeepCount();
    BoxAnswerer answer(d.h);
    EXPECT_EQ(DLGMessageBox(d.h, IDS_CAPTION, IDS_ERROR_FORMAT, c.style | MB_OK, 3, "(0x5) Access is denied."), IDOK);
    Box b = answer.Join();
    EXPECT_EQ(b.caption, "WAN Adapters Setup");
    EXPECT_EQ(b.text, "Card 3 could not be started.\n(0x5) Access is denied.");
    EXPECT_EQ(orb::ui::BeepCount() - beeps, c.beeps) << c.style;
  }
  char s[8];
  EXPECT_EQ(DLGLoadString(IDS_CAPTION, s, sizeof s), 7);
  EXPECT_STREQ(s, "WAN Ada");
  HMENU menu = DLGLoadMenu(IDM_LINE);
  ASSERT_TRUE(menu);
  EXPECT_EQ(GetMenuItemID(GetSubMenu(menu, 0), 0), static_cast<UINT>(IDM_RESTART));
  DestroyMenu(menu);
}

TEST(DialogServices, SystemErrorText) {
  SetLastError(0);
  EXPECT_STREQ(SYSErrorText(0), "");
  std::string denied = SYSErrorText(ERROR_ACCESS_DENIED);
  EXPECT_EQ(denied.rfind("(0x5) ", 0), 0u) << denied;
  EXPECT_GT(denied.size(), 6u);
  EXPECT_NE(denied.back(), '\n');
  EXPECT_NE(denied.back(), '\r');
  SetLastError(ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(std::string(SYSErrorText(0)).rfind("(0x2) ", 0), 0u);
  EXPECT_STREQ(SYSErrorText(0x2345678), "(0x2345678)");
}

TEST(DialogServices, CombosAndListsByItemData) {
  Dialog d;
  ASSERT_TRUE(d.h);
  HWND combo = GetDlgItem(d.h, IDC_KIND);
  // The drop-down is sized for the items: fewer than 2 count as 2, more than
  // 20 as 20 (a longer list never drops shorter than a list of 20).
  struct {
    int items;
    int shown;
  } sizes[] = {{18, 18}, {25, 20}, {1, 2}, {20, 20}, {21, 20}};
  for (const auto& c : sizes) {
    ASSERT_TRUE(DLGFillComboRange(d.h, IDC_KIND, 1, c.items, nullptr, 0, TRUE));
    ASSERT_TRUE(DLGFitComboDrop(d.h, IDC_KIND));
    int itemH = static_cast<int>(SendMessageA(combo, CB_GETITEMHEIGHT, 0, 0));
    int fieldH = static_cast<int>(SendMessageA(combo, CB_GETITEMHEIGHT, static_cast<WPARAM>(-1), 0));
    RECT r;
    SendMessageA(combo, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&r));
    EXPECT_EQ(r.bottom - r.top, itemH * (c.shown + 1) + fieldH) << c.items;
  }
  // A range after a first text: the first text's data, then the values.
  DLGFillComboRange(d.h, IDC_KIND, 5, 7, "Auto", -1, TRUE);
  EXPECT_EQ(drv::ListItems(combo), (std::vector<std::string>{"Auto", "5", "6", "7"}));
  EXPECT_EQ(DLGGetComboData(d.h, IDC_KIND), CB_ERR);
  EXPECT_EQ(DLGFindComboData(d.h, IDC_KIND, 6), 2);
  EXPECT_EQ(DLGFindComboData(d.h, IDC_KIND, 9), -1);
  EXPECT_EQ(DLGSelectComboData(d.h, IDC_KIND, FALSE, 7), 7);
  EXPECT_EQ(DLGGetComboData(d.h, IDC_KIND), 7);
  // Missing data: unchanged without the fall-back, item 0 with it.
  EXPECT_EQ(DLGSelectComboData(d.h, IDC_KIND, FALSE, 99), 99);
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 3);
  EXPECT_EQ(DLGSelectComboData(d.h, IDC_KIND, TRUE, 99), -1);
  EXPECT_EQ(SendMessageA(combo, CB_GETCURSEL, 0, 0), 0);
  char text[8];
  EXPECT_EQ(DLGGetItemText(d.h, IDC_KIND, TRUE, text, sizeof text), 4);
  EXPECT_STREQ(text, "Auto");
  EXPECT_EQ(DLGGetItemText(d.h, IDC_KIND, TRUE, text, 4), -1);
  // Filling from string ids appends unless cleared.
  const DLG_COMBO_ID ids[] = {{IDS_PORT_ONE, 10}, {IDS_PORT_TWO, 20}};
  DLGFillComboIds(d.h, IDC_KIND, ids, 2, FALSE);
  EXPECT_EQ(SendMessageA(combo, CB_GETCOUNT, 0, 0), 6);
  DLGFillComboIds(d.h, IDC_KIND, ids, 2, TRUE);
  EXPECT_EQ(drv::ListItems(combo), (std::vector<std::string>{"First port", "Second port"}));
  EXPECT_EQ(DLGFindComboData(d.h, IDC_KIND, 20), 1);
  EXPECT_EQ(DLGGetItemText(d.h, IDC_KIND, TRUE, text, sizeof text), -1);  // nothing selected

  // Lists.
  HWND list = GetDlgItem(d.h, IDC_PORTS);
  for (int i = 0; i < 3; ++i) {
    LRESULT at = SendMessageA(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("port"));
    SendMessageA(list, LB_SETITEMDATA, static_cast<WPARAM>(at), 100 + i);
  }
  EXPECT_EQ(DLGGetListData(d.h, IDC_PORTS), LB_ERR);
  SendMessageA(list, LB_SETCURSEL, 2, 0);
  EXPECT_EQ(DLGGetListData(d.h, IDC_PORTS), 102);
  EXPECT_EQ(DLGFindListData(d.h, IDC_PORTS, 101), 1);
  EXPECT_EQ(DLGFindListData(d.h, IDC_PORTS, 7), -1);

  // Edit texts against the buffer size.
  SetDlgItemTextA(d.h, IDC_NAME, "Line");
  EXPECT_EQ(DLGGetItemText(d.h, IDC_NAME, FALSE, text, 5), 4);
  EXPECT_EQ(DLGGetItemText(d.h, IDC_NAME, FALSE, text, 4), -1);
}

TEST(DialogServices, TreeItemsByParameter) {
  Dialog d;
  ASSERT_TRUE(d.h);
  InitCommonControls();
  HWND tree = CreateWindowExA(0, WC_TREEVIEW, "", WS_CHILD | WS_VISIBLE, 0, 0, 100, 100, d.h, nullptr, nullptr, nullptr);
  ASSERT_TRUE(tree);
  auto add = [tree](HTREEITEM parent, const char* text, LPARAM param) {
    TVINSERTSTRUCTA ins{};
    ins.hParent = parent;
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT | TVIF_PARAM;
    ins.item.pszText = const_cast<char*>(text);
    ins.item.lParam = param;
    return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
  };
  HTREEITEM a = add(TVI_ROOT, "a", 1);
  HTREEITEM a1 = add(a, "a1", 11);
  HTREEITEM a11 = add(a1, "a11", 111);
  HTREEITEM b = add(TVI_ROOT, "b", 2);
  HTREEITEM b1 = add(b, "b1", 21);
  (void)a11;
  EXPECT_EQ(DLGFindTreeItem(tree, nullptr, TVGN_ROOT, 111), a11);
  EXPECT_EQ(DLGFindTreeItem(tree, nullptr, TVGN_ROOT, 21), b1);
  EXPECT_EQ(DLGFindTreeItem(tree, nullptr, TVGN_ROOT, 99), nullptr);
  // From a's next sibling on: a's own subtree is not searched.
  EXPECT_EQ(DLGFindTreeItem(tree, a, TVGN_NEXT, 11), nullptr);
  EXPECT_EQ(DLGFindTreeItem(tree, a, TVGN_NEXT, 2), b);
  EXPECT_EQ(DLGFindTreeItem(tree, a, TVGN_CHILD, 111), a11);
}

TEST(DialogServices, TextsFittedWithAnEllipsis) {
  Dialog d;
  ASSERT_TRUE(d.h);
  char text[128];
  std::strcpy(text, "A very long name of a line that does not fit into the field at all");
  EXPECT_TRUE(DLGFitText(d.h, IDC_NAME, IDC_NAME, text));
  std::string fitted = text;
  ASSERT_GE(fitted.size(), 3u);
  EXPECT_EQ(fitted.substr(fitted.size() - 3), "...");
  // It fits, and one character more would not.
  HWND name = GetDlgItem(d.h, IDC_NAME);
  RECT r;
  GetClientRect(name, &r);
  HDC dc = GetDC(d.h);
  SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(name, WM_GETFONT, 0, 0)));
  SIZE sz{};
  GetTextExtentPoint32A(dc, text, static_cast<int>(fitted.size()), &sz);
  EXPECT_LE(sz.cx, r.right);
  std::string longer = std::string("A very long name of a line that does not fit into the field at all")
                           .substr(0, fitted.size() - 2) + "...";
  GetTextExtentPoint32A(dc, longer.c_str(), static_cast<int>(longer.size()), &sz);
  EXPECT_GT(sz.cx, r.right);
  ReleaseDC(d.h, dc);
  std::strcpy(text, "Line 1");
  EXPECT_FALSE(DLGFitText(d.h, IDC_NAME, IDC_NAME, text));
  EXPECT_STREQ(text, "Line 1");
  text[0] = 0;
  EXPECT_FALSE(DLGFitText(d.h, IDC_NAME, IDC_NAME, text));
}

TEST(DialogServices, CentringClassesAndTheFocusOffDisabledButtons) {
  Dialog d;
  ASSERT_TRUE(d.h);
  RECT desk{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)}, before, after;
  GetWindowRect(d.h, &before);
  int w = before.right - before.left, h = before.bottom - before.top;
  for (BOOL upper : {FALSE, TRUE}) {
    DLGCenterWindow(d.h, upper);
    GetWindowRect(d.h, &after);
    EXPECT_EQ(after.right - after.left, w);
    EXPECT_EQ(after.bottom - after.top, h);
    EXPECT_EQ(after.left, (desk.right - desk.left - w) / 2);
    EXPECT_EQ(after.top, (desk.bottom - desk.top - h) / (upper ? 4 : 2));
  }

  HWND ok = GetDlgItem(d.h, IDOK), cancel = GetDlgItem(d.h, IDCANCEL), apply = GetDlgItem(d.h, IDC_APPLY);
  HWND number = GetDlgItem(d.h, IDC_NUMBER);
  EXPECT_TRUE(DLGIsClass(ok, "BUTTON", BS_TYPEMASK, BS_DEFPUSHBUTTON));
  EXPECT_FALSE(DLGIsClass(cancel, "BUTTON", BS_TYPEMASK, BS_DEFPUSHBUTTON));
  EXPECT_TRUE(DLGIsClass(cancel, "button", 0, 0));
  EXPECT_FALSE(DLGIsClass(number, "button", 0, 0));

  ShowWindow(d.h, SW_SHOW);
  EXPECT_TRUE(DLGFocusDefault(d.h));
  EXPECT_EQ(GetFocus(), ok);
  // Nothing to do for a control that is still enabled, or none.
  EXPECT_FALSE(DLGSkipDisabled(d.h, nullptr));
  EXPECT_FALSE(DLGSkipDisabled(d.h, ok));
  // The disabled default button loses its look; with no other default the
  // next control of the tab order takes the focus.
  EnableWindow(ok, FALSE);
  EXPECT_FALSE(DLGFocusDefault(d.h));
  EXPECT_TRUE(DLGSkipDisabled(d.h, ok));
  EXPECT_FALSE(DLGIsClass(ok, "Button", BS_TYPEMASK, BS_DEFPUSHBUTTON));
  EXPECT_EQ(GetFocus(), cancel);
  EnableWindow(ok, TRUE);
  // A disabled field followed by a combo box: the next push button of the tab
  // order (the check box between does not count) becomes the default.
  SetFocus(number);
  EnableWindow(number, FALSE);
  EXPECT_TRUE(DLGSkipDisabled(d.h, number));
  EXPECT_EQ(GetFocus(), apply);
  EXPECT_EQ(LOWORD(SendMessageA(d.h, DM_GETDEFID, 0, 0)), IDC_APPLY);
  EXPECT_TRUE(DLGIsClass(apply, "Button", BS_TYPEMASK, BS_DEFPUSHBUTTON));
}

}  // namespace
