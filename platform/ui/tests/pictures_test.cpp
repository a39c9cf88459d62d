// The look of every control in its states, compared pixel for pixel with
// the pictures kept in tests/pictures. Each scene is one top-level window
// drawn into its memory surface.
//
// After a deliberate change of the look, run the test with
// ORB_KEEP_PICTURES=1 (testsupport/pictures.h).
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "cc_fixture.h"
#include "testsupport/pictures.h"
#include "ui/driver.h"
#include "ui/render.h"
#include "ui/windows.h"

namespace {

using orb::ui::Image;

// The stage: a plain top-level window with the dialog colour.
HWND Stage(int w, int h, DWORD style = WS_POPUP | WS_VISIBLE, const char* title = "", DWORD ex = 0,
           HMENU menu = nullptr) {
  InitCommonControls();
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "PictureStage";
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  RegisterClassA(&wc);
  return CreateWindowExA(ex, "PictureStage", title, style, 0, 0, w, h, nullptr, menu, nullptr, nullptr);
}

HWND Child(HWND parent, const char* cls, const char* text, DWORD style, int x, int y, int w, int h, int id = 0,
           DWORD ex = 0) {
  HWND c = CreateWindowExA(ex, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
  EXPECT_TRUE(c) << cls << " " << text;
  return c;
}

using orb::test::ExpectPicture;

TEST(Pictures, Buttons) {
  HWND s = Stage(360, 260);
  HWND normal = Child(s, "BUTTON", "Normal", BS_PUSHBUTTON, 8, 8, 80, 24, 10);
  Child(s, "BUTTON", "Default", BS_DEFPUSHBUTTON, 96, 8, 80, 24, 11);
  HWND pushed = Child(s, "BUTTON", "Pushed", BS_PUSHBUTTON, 184, 8, 80, 24, 12);
  SendMessageA(pushed, BM_SETSTATE, TRUE, 0);
  Child(s, "BUTTON", "Disabled", BS_PUSHBUTTON | WS_DISABLED, 272, 8, 80, 24, 13);
  HWND like = Child(s, "BUTTON", "Like", BS_AUTOCHECKBOX | BS_PUSHLIKE, 8, 40, 80, 24, 14);
  SendMessageA(like, BM_SETCHECK, BST_CHECKED, 0);
  HWND pushedDef = Child(s, "BUTTON", "Both", BS_DEFPUSHBUTTON, 96, 40, 80, 24, 15);
  SendMessageA(pushedDef, BM_SETSTATE, TRUE, 0);
  HWND focused = Child(s, "BUTTON", "Focus", BS_PUSHBUTTON, 184, 40, 80, 24, 16);

  Child(s, "BUTTON", "Unchecked", BS_AUTOCHECKBOX, 8, 72, 110, 16, 20);
  HWND checked = Child(s, "BUTTON", "Checked", BS_AUTOCHECKBOX, 8, 90, 110, 16, 21);
  SendMessageA(checked, BM_SETCHECK, BST_CHECKED, 0);
  HWND third = Child(s, "BUTTON", "Third", BS_AUTO3STATE, 8, 108, 110, 16, 22);
  SendMessageA(third, BM_SETCHECK, BST_INDETERMINATE, 0);
  HWND offCheck = Child(s, "BUTTON", "Disabled", BS_AUTOCHECKBOX | WS_DISABLED, 8, 126, 110, 16, 23);
  SendMessageA(offCheck, BM_SETCHECK, BST_CHECKED, 0);
  HWND downCheck = Child(s, "BUTTON", "Held", BS_AUTOCHECKBOX, 8, 144, 110, 16, 24);
  SendMessageA(downCheck, BM_SETSTATE, TRUE, 0);
  Child(s, "BUTTON", "Left text", BS_AUTOCHECKBOX | BS_LEFTTEXT, 8, 162, 110, 16, 25);
  HWND focusCheck = Child(s, "BUTTON", "Focus", BS_AUTOCHECKBOX, 8, 180, 110, 16, 26);
  Child(s, "BUTTON", "Two lines of text here", BS_AUTOCHECKBOX | BS_MULTILINE, 8, 198, 90, 28, 27);

  Child(s, "BUTTON", "Radio off", BS_AUTORADIOBUTTON | WS_GROUP, 130, 72, 100, 16, 30);
  HWND on = Child(s, "BUTTON", "Radio on", BS_AUTORADIOBUTTON, 130, 90, 100, 16, 31);
  SendMessageA(on, BM_SETCHECK, BST_CHECKED, 0);
  HWND offRadio = Child(s, "BUTTON", "Disabled", BS_AUTORADIOBUTTON | WS_DISABLED | WS_GROUP, 130, 108, 100, 16, 32);
  SendMessageA(offRadio, BM_SETCHECK, BST_CHECKED, 0);
  HWND downRadio = Child(s, "BUTTON", "Held", BS_AUTORADIOBUTTON | WS_GROUP, 130, 126, 100, 16, 33);
  SendMessageA(downRadio, BM_SETSTATE, TRUE, 0);

  Child(s, "BUTTON", "Group", BS_GROUPBOX, 240, 72, 110, 70, 40);
  Child(s, "BUTTON", "Off group", BS_GROUPBOX | WS_DISABLED, 240, 150, 110, 50, 41);
  Child(s, "BUTTON", "", BS_GROUPBOX, 240, 206, 110, 40, 42);

  SetFocus(focused);
  ExpectPicture("buttons", s);
  SetFocus(focusCheck);
  ExpectPicture("buttons_focus_check", s);
  (void)normal;
  DestroyWindow(s);
}

TEST(Pictures, Statics) {
  HWND s = Stage(300, 200);
  Child(s, "STATIC", "Left text that wraps onto a second line", SS_LEFT, 8, 8, 120, 30);
  Child(s, "STATIC", "Centred", SS_CENTER, 8, 40, 120, 16);
  Child(s, "STATIC", "Right", SS_RIGHT, 8, 58, 120, 16);
  Child(s, "STATIC", "Sunken", SS_LEFT | SS_SUNKEN, 8, 76, 120, 16);
  Child(s, "STATIC", "Disabled", SS_LEFT | WS_DISABLED, 8, 96, 120, 16);
  Child(s, "STATIC", "Simple &text", SS_SIMPLE, 8, 114, 120, 16);
  Child(s, "STATIC", "Middle", SS_LEFT | SS_CENTERIMAGE | SS_SUNKEN, 8, 134, 120, 24);
  Child(s, "STATIC", "", SS_ETCHEDHORZ, 140, 8, 150, 2);
  Child(s, "STATIC", "", SS_ETCHEDVERT, 140, 16, 2, 60);
  Child(s, "STATIC", "", SS_ETCHEDFRAME, 150, 16, 60, 40);
  Child(s, "STATIC", "", SS_ETCHEDFRAME | SS_SUNKEN, 220, 16, 60, 40);
  Child(s, "STATIC", "", SS_BLACKRECT, 150, 64, 20, 14);
  Child(s, "STATIC", "", SS_GRAYRECT, 174, 64, 20, 14);
  Child(s, "STATIC", "", SS_WHITERECT, 198, 64, 20, 14);
  Child(s, "STATIC", "", SS_BLACKFRAME, 150, 84, 20, 14);
  Child(s, "STATIC", "", SS_GRAYFRAME, 174, 84, 20, 14);
  Child(s, "STATIC", "", SS_WHITEFRAME, 198, 84, 20, 14);
  HWND icon = Child(s, "STATIC", "", SS_ICON, 150, 110, 32, 32);
  SendMessageA(icon, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconA(nullptr, IDI_APPLICATION)), 0);
  ExpectPicture("statics", s);
  DestroyWindow(s);
}

TEST(Pictures, ScrollBarsEditsAndLists) {
  HWND s = Stage(400, 300);
  HWND hs = Child(s, "SCROLLBAR", "", SBS_HORZ, 8, 8, 150, 16);
  SCROLLINFO si{};
  si.cbSize = sizeof si;
  si.fMask = SIF_RANGE | SIF_PAGE | SIF_POS;
  si.nMin = 0;
  si.nMax = 99;
  si.nPage = 20;
  si.nPos = 30;
  SendMessageA(hs, SBM_SETSCROLLINFO, TRUE, reinterpret_cast<LPARAM>(&si));
  HWND vs = Child(s, "SCROLLBAR", "", SBS_VERT, 166, 8, 16, 120);
  si.nPos = 80;
  SendMessageA(vs, SBM_SETSCROLLINFO, TRUE, reinterpret_cast<LPARAM>(&si));
  Child(s, "SCROLLBAR", "", SBS_HORZ | WS_DISABLED, 8, 30, 150, 16);

  Child(s, "EDIT", "Edit text", ES_AUTOHSCROLL, 8, 56, 150, 20, 50, WS_EX_CLIENTEDGE);
  Child(s, "EDIT", "Disabled", ES_AUTOHSCROLL | WS_DISABLED, 8, 80, 150, 20, 51, WS_EX_CLIENTEDGE);
  Child(s, "EDIT", "Read-only", ES_AUTOHSCROLL | ES_READONLY, 8, 104, 150, 20, 52, WS_EX_CLIENTEDGE);
  HWND sel = Child(s, "EDIT", "Selected part", ES_AUTOHSCROLL | ES_NOHIDESEL | WS_BORDER, 8, 128, 150, 20, 53);
  SendMessageA(sel, EM_SETSEL, 2, 8);
  Child(s, "EDIT", "First line\r\nSecond line\r\nThird line\r\nFourth line\r\nFifth",
        ES_MULTILINE | WS_VSCROLL | ES_AUTOVSCROLL, 8, 152, 150, 60, 54, WS_EX_CLIENTEDGE);
  Child(s, "EDIT", "Static edge", ES_AUTOHSCROLL, 8, 218, 150, 20, 55, WS_EX_STATICEDGE);

  HWND lb = Child(s, "LISTBOX", "", LBS_NOTIFY | WS_VSCROLL, 200, 8, 180, 80, 60, WS_EX_CLIENTEDGE);
  for (const char* t : {"Alpha", "Beta", "Gamma", "Delta", "Epsilon", "Zeta", "Eta"})
    SendMessageA(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
  SendMessageA(lb, LB_SETCURSEL, 2, 0);
  // Combo boxes made as dialog templates make them: WS_VSCROLL is for the
  // list, the closed combo shows no scroll bar.
  HWND list = Child(s, "COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL, 200, 96, 180, 120, 61);
  HWND drop = Child(s, "COMBOBOX", "", CBS_DROPDOWN | WS_VSCROLL, 200, 124, 180, 120, 62);
  HWND off = Child(s, "COMBOBOX", "", CBS_DROPDOWNLIST | WS_VSCROLL | WS_DISABLED, 200, 152, 180, 120, 63);
  HWND simple = Child(s, "COMBOBOX", "", CBS_SIMPLE, 200, 180, 180, 80, 64);
  for (HWND c : {list, drop, off, simple}) {
    for (const char* t : {"One", "Two", "Three"}) SendMessageA(c, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t));
    SendMessageA(c, CB_SETCURSEL, 1, 0);
  }
  ExpectPicture("scrollbars_edits_lists", s);
  DestroyWindow(s);
}

TEST(Pictures, FramesCaptionsMenusAndScrollBars) {
  HMENU bar = CreateMenu();
  HMENU file = CreatePopupMenu();
  AppendMenuA(file, MF_STRING, 1, "&Open");
  AppendMenuA(bar, MF_POPUP, reinterpret_cast<UINT_PTR>(file), "&File");
  AppendMenuA(bar, MF_STRING | MF_GRAYED, 2, "&Help");
  HWND w = Stage(320, 220, WS_OVERLAPPEDWINDOW | WS_VSCROLL | WS_HSCROLL | WS_VISIBLE, "Main window",
                 WS_EX_CLIENTEDGE, bar);
  SetScrollRange(w, SB_VERT, 0, 50, FALSE);
  SetScrollPos(w, SB_VERT, 20, TRUE);
  SetScrollRange(w, SB_HORZ, 0, 10, FALSE);
  Child(w, "STATIC", "client edge", SS_LEFT, 4, 4, 80, 16, 0, WS_EX_CLIENTEDGE);
  Child(w, "STATIC", "static edge", SS_LEFT, 4, 24, 80, 16, 0, WS_EX_STATICEDGE);
  Child(w, "STATIC", "border", SS_LEFT | WS_BORDER, 4, 44, 80, 16);
  Child(w, "STATIC", "both", SS_LEFT, 4, 64, 80, 20, 0, WS_EX_CLIENTEDGE | WS_EX_STATICEDGE);
  SetActiveWindow(w);
  ExpectPicture("frame_active", w);

  HWND d = Stage(200, 100, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE, "Dialog frame",
                 WS_EX_DLGMODALFRAME);
  SetActiveWindow(d);
  ExpectPicture("frame_dialog", d);
  ExpectPicture("frame_inactive", w);
  HWND thick = Stage(160, 90, WS_POPUP | WS_THICKFRAME | WS_VISIBLE);
  ExpectPicture("frame_thick", thick);
  HWND plain = Stage(160, 90, WS_POPUP | WS_BORDER | WS_VISIBLE);
  ExpectPicture("frame_border", plain);
  HWND off = Stage(160, 90, WS_POPUP | WS_CAPTION | WS_VSCROLL | WS_VISIBLE | WS_DISABLED, "Disabled");
  SetScrollRange(off, SB_VERT, 0, 50, TRUE);
  ExpectPicture("frame_disabled", off);
  for (HWND h : {off, plain, thick, d, w}) DestroyWindow(h);
}

TEST(Pictures, Bars) {
  HWND s = Stage(420, 260);
  TBBUTTON b[] = {
      {0, 100, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, 0},
      {1, 101, TBSTATE_ENABLED | TBSTATE_CHECKED, TBSTYLE_CHECK, {}, 0, 0},
      {2, 102, TBSTATE_ENABLED | TBSTATE_PRESSED, TBSTYLE_BUTTON, {}, 0, 0},
      {0, 0, TBSTATE_ENABLED, TBSTYLE_SEP, {}, 0, 0},
      {3, 103, 0, TBSTYLE_BUTTON, {}, 0, 0},
      {4, 104, TBSTATE_ENABLED | TBSTATE_CHECKED | TBSTATE_PRESSED, TBSTYLE_CHECK, {}, 0, 0},
  };
  CreateToolbarEx(s, WS_CHILD | WS_VISIBLE, 1, 15, HINST_COMMCTRL, IDB_STD_SMALL_COLOR, b, 6, 0, 0, 16, 16,
                  sizeof(TBBUTTON));
  HWND flatHost = Child(s, "STATIC", "", SS_LEFT, 0, 200, 420, 40);
  CreateToolbarEx(flatHost, WS_CHILD | WS_VISIBLE | TBSTYLE_FLAT | CCS_NOPARENTALIGN, 2, 15, HINST_COMMCTRL,
                  IDB_STD_SMALL_COLOR, b, 6, 0, 0, 16, 16, sizeof(TBBUTTON));

  HWND tab = Child(s, WC_TABCONTROL, "", 0, 8, 40, 200, 100, 3);
  const char* names[] = {"General", "Lines", "More"};
  for (int i = 0; i < 3; ++i) {
    TCITEMA it{};
    it.mask = TCIF_TEXT;
    it.pszText = const_cast<char*>(names[i]);
    TabCtrl_InsertItem(tab, i, &it);
  }
  TabCtrl_SetCurSel(tab, 1);

  HWND pb = Child(s, PROGRESS_CLASS, "", 0, 220, 40, 190, 18, 4);
  SendMessageA(pb, PBM_SETPOS, 40, 0);
  HWND edit = Child(s, "EDIT", "5", ES_NUMBER, 220, 66, 60, 20, 5, WS_EX_CLIENTEDGE);
  HWND ud = Child(s, UPDOWN_CLASS, "", UDS_SETBUDDYINT, 282, 66, 16, 20, 6);
  SendMessageA(ud, UDM_SETBUDDY, reinterpret_cast<WPARAM>(edit), 0);
  Child(s, UPDOWN_CLASS, "", UDS_HORZ, 300, 66, 30, 20, 7);

  HWND sb = CreateStatusWindowA(WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, "", s, 8);
  int parts[] = {120, 220, 300, -1};
  SendMessageA(sb, SB_SETPARTS, 4, reinterpret_cast<LPARAM>(parts));
  SendMessageA(sb, SB_SETTEXTA, 0, reinterpret_cast<LPARAM>("Ready"));
  SendMessageA(sb, SB_SETTEXTA, 1 | SBT_POPOUT, reinterpret_cast<LPARAM>("Popout"));
  SendMessageA(sb, SB_SETTEXTA, 2 | SBT_NOBORDERS, reinterpret_cast<LPARAM>("Plain"));
  SendMessageA(sb, SB_SETTEXTA, 3, reinterpret_cast<LPARAM>("Last"));
  ExpectPicture("bars", s);

  // An up-down arrow held down with the mouse.
  RECT r;
  GetWindowRect(ud, &r);
  POINT p{(r.left + r.right) / 2, r.top + 3};
  orb::ui::InjectMouse(orb::ui::MouseAction::Down, 0, p);
  cctest::Pump();
  ExpectPicture("bars_updown_held", s);
  orb::ui::InjectMouse(orb::ui::MouseAction::Up, 0, p);
  cctest::Pump();
  DestroyWindow(s);
}

TEST(Pictures, ListAndTreeViews) {
  HWND s = Stage(420, 220);
  HWND lv = Child(s, WC_LISTVIEW, "", LVS_REPORT | LVS_SHOWSELALWAYS, 8, 8, 220, 200, 1, WS_EX_CLIENTEDGE);
  ListView_SetExtendedListViewStyle(lv, LVS_EX_CHECKBOXES);
  const char* cols[] = {"Name", "Value"};
  for (int i = 0; i < 2; ++i) {
    LVCOLUMNA c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH;
    c.cx = 90;
    c.pszText = const_cast<char*>(cols[i]);
    SendMessageA(lv, LVM_INSERTCOLUMNA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&c));
  }
  const char* rows[] = {"Line 1", "Line 2", "Line 3"};
  for (int i = 0; i < 3; ++i) {
    LVITEMA it{};
    it.mask = LVIF_TEXT;
    it.iItem = i;
    it.pszText = const_cast<char*>(rows[i]);
    SendMessageA(lv, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it));
    LVITEMA sub{};
    sub.iSubItem = 1;
    sub.pszText = const_cast<char*>("64000");
    SendMessageA(lv, LVM_SETITEMTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&sub));
  }
  LVITEMA st{};
  st.stateMask = LVIS_SELECTED | LVIS_STATEIMAGEMASK;
  st.state = LVIS_SELECTED | INDEXTOSTATEIMAGEMASK(2);
  SendMessageA(lv, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&st));

  HWND tv = Child(s, WC_TREEVIEW, "", TVS_HASLINES | TVS_HASBUTTONS | TVS_LINESATROOT | TVS_SHOWSELALWAYS, 236, 8,
                  176, 200, 2, WS_EX_CLIENTEDGE);
  auto add = [&](HTREEITEM parent, const char* text) {
    TVINSERTSTRUCTA ins{};
    ins.hParent = parent;
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT;
    ins.item.pszText = const_cast<char*>(text);
    return reinterpret_cast<HTREEITEM>(SendMessageA(tv, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
  };
  HTREEITEM a = add(TVI_ROOT, "Adapter 1");
  add(a, "Line 1");
  HTREEITEM l2 = add(a, "Line 2");
  add(TVI_ROOT, "Adapter 2");
  add(add(TVI_ROOT, "Adapter 3"), "Line 1");
  TreeView_Expand(tv, a, TVE_EXPAND);
  TreeView_SelectItem(tv, l2);
  ExpectPicture("views", s);
  DestroyWindow(s);
}

// A popup menu runs its own loop: it is opened from a window's thread and
// pictured from the test's.
TEST(Pictures, PopupMenu) {
  HMENU m = CreatePopupMenu();
  AppendMenuA(m, MF_STRING, 10, "&Open");
  AppendMenuA(m, MF_STRING | MF_CHECKED, 11, "&Checked");
  AppendMenuA(m, MF_SEPARATOR, 0, nullptr);
  AppendMenuA(m, MF_STRING | MF_GRAYED, 12, "&Grayed");
  HMENU sub = CreatePopupMenu();
  AppendMenuA(sub, MF_STRING, 20, "Inner");
  AppendMenuA(m, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), "&More");
  std::atomic<HWND> owner{nullptr};
  std::thread ui([&] {
    HWND o = Stage(100, 100);
    owner = o;
    TrackPopupMenu(m, TPM_RETURNCMD, 10, 10, 0, o, nullptr);
    DestroyWindow(o);
  });
  orb::ui::driver::Query q;
  q.cls = "#32768";
  HWND popup = orb::ui::driver::WaitForWindow(q, 60000);
  ASSERT_TRUE(popup);
  ExpectPicture("popup_menu", popup);
  orb::ui::driver::Key(VK_ESCAPE);
  ui.join();
  DestroyMenu(m);
}

// A window disabled under a modal dialog is still drawn whole, its controls
// with it: the picture taken from inside the dialog's loop is the one taken
// before the dialog came.
struct UnderModal {
  HWND owner;
  Image before;
  Image under;
  bool taken = false;
};

INT_PTR CALLBACK PicturesOwnerFromModal(HWND h, UINT msg, WPARAM, LPARAM lp) {
  auto* u = reinterpret_cast<UnderModal*>(GetWindowLongPtrA(h, DWLP_USER));
  if (msg == WM_INITDIALOG) {
    SetWindowLongPtrA(h, DWLP_USER, lp);
    PostMessageA(h, WM_APP, 0, 0);
    return TRUE;
  }
  if (msg == WM_APP && u) {
    u->taken = !IsWindowEnabled(u->owner) && orb::ui::CaptureWindow(u->owner, &u->under);
    EndDialog(h, IDOK);
    return TRUE;
  }
  return FALSE;
}

TEST(Pictures, WindowUnderAModalDialogKeepsItsControls) {
  UnderModal u;
  u.owner = Stage(240, 120);
  Child(u.owner, "BUTTON", "Start", BS_PUSHBUTTON, 8, 8, 80, 24, 10);
  Child(u.owner, "EDIT", "5551234", WS_BORDER, 8, 40, 120, 20, 11);
  Child(u.owner, "STATIC", "Port 1", SS_LEFT, 8, 70, 100, 16, 12);
  Child(u.owner, "BUTTON", "Line", BS_GROUPBOX, 140, 8, 92, 100, 13);
  ASSERT_TRUE(orb::ui::CaptureWindow(u.owner, &u.before));
  DLGTEMPLATE_ORB t{};
  t.style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
  t.x = 300;
  t.y = 300;
  t.cx = 100;
  t.cy = 40;
  t.caption = "Parameters";
  EXPECT_EQ(DialogBoxIndirectParamA(nullptr, &t, u.owner, PicturesOwnerFromModal, reinterpret_cast<LPARAM>(&u)), IDOK);
  ASSERT_TRUE(u.taken);
  EXPECT_EQ(u.under.width, u.before.width);
  EXPECT_EQ(u.under.height, u.before.height);
  EXPECT_TRUE(u.under.pixels == u.before.pixels) << "the disabled window is drawn without its controls";
  DestroyWindow(u.owner);
}

}  // namespace
