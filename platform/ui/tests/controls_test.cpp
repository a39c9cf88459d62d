// Control messages and notifications on one thread: list boxes (owner-drawn,
// multiple and extended selection, tab stops), combo boxes with an edit,
// edits, scroll bars, statics and help requests.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testsupport/clipboard_text.h"
#include "ui/commctrl.h"
#include "ui/input.h"
#include "ui/render.h"
#include "ui/windows.h"

namespace {

struct Event {
  UINT msg;
  UINT id;
  UINT code;  // notification code, or item id for owner-draw messages
  bool operator==(const Event& o) const { return msg == o.msg && id == o.id && code == o.code; }
};
std::ostream& operator<<(std::ostream& os, const Event& e) { return os << "{" << e.msg << "," << e.id << "," << e.code << "}"; }

std::vector<Event> g_events;
UINT g_measureHeight = 20;
std::vector<UINT> g_drawn;
DWORD g_helpId = 0;
int g_helps = 0;
int g_parentClicks = 0;

LRESULT CALLBACK ParentProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_LBUTTONDOWN:
      ++g_parentClicks;
      return 0;
    case WM_COMMAND:
      g_events.push_back({m, LOWORD(wp), HIWORD(wp)});
      return 0;
    case WM_MEASUREITEM: {
      auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(lp);
      g_events.push_back({m, mi->CtlID, mi->itemID});
      mi->itemHeight = g_measureHeight + mi->itemID;  // variable heights
      return TRUE;
    }
    case WM_DRAWITEM: {
      auto* di = reinterpret_cast<DRAWITEMSTRUCT*>(lp);
      g_drawn.push_back(di->itemID);
      FillRect(di->hDC, &di->rcItem, static_cast<HBRUSH>(GetStockObject((di->itemState & ODS_SELECTED) ? BLACK_BRUSH : WHITE_BRUSH)));
      return TRUE;
    }
    case WM_DELETEITEM: {
      auto* de = reinterpret_cast<DELETEITEMSTRUCT*>(lp);
      g_events.push_back({m, de->CtlID, static_cast<UINT>(de->itemData)});
      return TRUE;
    }
    case WM_HELP: {
      auto* hi = reinterpret_cast<HELPINFO*>(lp);
      g_helpId = static_cast<DWORD>(hi->dwContextId);
      ++g_helps;
      return TRUE;
    }
    default:
      return DefWindowProcA(h, m, wp, lp);
  }
}

void RegisterProc(const char* name, WNDPROC proc) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  RegisterClassA(&wc);
}

HWND Parent() {
  RegisterProc("CtlParent", ParentProc);
  g_events.clear();
  g_drawn.clear();
  g_parentClicks = 0;
  return CreateWindowExA(0, "CtlParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr, nullptr, nullptr);
}

void Pump() {
  MSG m;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    TranslateMessage(&m);
    DispatchMessageA(&m);
  }
}

void ClickClient(HWND h, int x, int y) {
  POINT p{x, y};
  ClientToScreen(h, &p);
  orb::ui::InjectMouse(orb::ui::MouseAction::Down, 0, p);
  orb::ui::InjectMouse(orb::ui::MouseAction::Up, 0, p);
  Pump();
}

TEST(ListBoxes, OwnerDrawVariableMeasuresDrawsAndDeletes) {
  HWND p = Parent();
  HWND lb = CreateWindowExA(0, WC_LISTBOX, "", WS_CHILD | WS_VISIBLE | LBS_OWNERDRAWVARIABLE | LBS_NOTIFY, 0, 0, 100, 200,
                            p, reinterpret_cast<HMENU>(50), nullptr, nullptr);
  ASSERT_TRUE(lb);
  SendMessageA(lb, LB_ADDSTRING, 0, 0x1111);  // without LBS_HASSTRINGS the value is the item data
  SendMessageA(lb, LB_ADDSTRING, 0, 0x2222);
  SendMessageA(lb, LB_INSERTSTRING, 0, 0x3333);
  std::vector<Event> want{{WM_MEASUREITEM, 50, 0}, {WM_MEASUREITEM, 50, 1}, {WM_MEASUREITEM, 50, 0}};
  EXPECT_EQ(g_events, want);
  EXPECT_EQ(SendMessageA(lb, LB_GETITEMDATA, 0, 0), 0x3333);
  EXPECT_EQ(SendMessageA(lb, LB_GETITEMHEIGHT, 2, 0), 21);  // measured as item 1
  RECT r1;
  SendMessageA(lb, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r1));
  EXPECT_EQ(r1.top, 20);
  EXPECT_EQ(r1.bottom, 40);
  UpdateWindow(p);
  EXPECT_EQ(g_drawn, (std::vector<UINT>{0, 1, 2}));
  // A click selects with LBN_SELCHANGE; the selected item is drawn selected.
  g_events.clear();
  ClickClient(lb, 10, 25);
  EXPECT_EQ(SendMessageA(lb, LB_GETCURSEL, 0, 0), 1);
  EXPECT_EQ(g_events.back(), (Event{WM_COMMAND, 50, LBN_SELCHANGE}));
  orb::ui::Image img;
  UpdateWindow(p);
  orb::ui::CaptureWindow(lb, &img);
  EXPECT_EQ(img.at(50, 30), 0u);
  EXPECT_EQ(img.at(50, 10), 0xFFFFFFu);
  g_events.clear();
  SendMessageA(lb, LB_DELETESTRING, 0, 0);
  EXPECT_EQ(g_events, (std::vector<Event>{{WM_DELETEITEM, 50, 0x3333}}));
  g_events.clear();
  DestroyWindow(p);  // the remaining items are deleted with the list
  std::vector<Event> deleted;
  for (auto& e : g_events)
    if (e.msg == WM_DELETEITEM) deleted.push_back(e);
  EXPECT_EQ(deleted, (std::vector<Event>{{WM_DELETEITEM, 50, 0x1111}, {WM_DELETEITEM, 50, 0x2222}}));
}

TEST(ListBoxes, MultipleAndExtendedSelection) {
  HWND p = Parent();
  HWND multi = CreateWindowExA(0, WC_LISTBOX, "", WS_CHILD | WS_VISIBLE | LBS_MULTIPLESEL | LBS_NOTIFY, 0, 0, 100, 100, p,
                               reinterpret_cast<HMENU>(51), nullptr, nullptr);
  HWND ext = CreateWindowExA(0, WC_LISTBOX, "", WS_CHILD | WS_VISIBLE | LBS_EXTENDEDSEL | LBS_NOTIFY | LBS_SORT, 150, 0,
                             100, 100, p, reinterpret_cast<HMENU>(52), nullptr, nullptr);
  for (const char* s : {"d", "b", "a", "c"}) {
    SendMessageA(multi, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    SendMessageA(ext, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  }
  char t[8];
  SendMessageA(ext, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(t));
  EXPECT_STREQ(t, "a");  // sorted
  SendMessageA(multi, LB_GETTEXT, 0, reinterpret_cast<LPARAM>(t));
  EXPECT_STREQ(t, "d");
  EXPECT_EQ(SendMessageA(multi, LB_SETCURSEL, 1, 0), LB_ERR);
  int ih = static_cast<int>(SendMessageA(multi, LB_GETITEMHEIGHT, 0, 0));
  ClickClient(multi, 5, ih / 2);
  ClickClient(multi, 5, ih * 2 + ih / 2);
  EXPECT_EQ(SendMessageA(multi, LB_GETSELCOUNT, 0, 0), 2);
  ClickClient(multi, 5, ih / 2);  // a second click deselects
  int items[4];
  EXPECT_EQ(SendMessageA(multi, LB_GETSELITEMS, 4, reinterpret_cast<LPARAM>(items)), 1);
  EXPECT_EQ(items[0], 2);
  // Extended: a click selects one, Shift extends from the anchor.
  ClickClient(ext, 5, ih / 2);
  POINT p3{5, ih * 3 + ih / 2};
  ClientToScreen(ext, &p3);
  orb::ui::InjectKey(VK_SHIFT, true);
  Pump();
  orb::ui::InjectMouse(orb::ui::MouseAction::Down, 0, p3);
  orb::ui::InjectMouse(orb::ui::MouseAction::Up, 0, p3);
  Pump();
  orb::ui::InjectKey(VK_SHIFT, false);
  Pump();
  EXPECT_EQ(SendMessageA(ext, LB_GETSELCOUNT, 0, 0), 4);
  SendMessageA(ext, LB_SELITEMRANGE, FALSE, MAKELPARAM(1, 2));
  EXPECT_EQ(SendMessageA(ext, LB_GETSELCOUNT, 0, 0), 2);
  EXPECT_EQ(SendMessageA(ext, LB_FINDSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("C")), 2);
  EXPECT_EQ(SendMessageA(ext, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("cc")), LB_ERR);
  DestroyWindow(p);
}

// LB_SETTOPINDEX scrolls until the item is at the top or the end of the list
// is in view: a list whose items all fit stays at its first item.
TEST(ListBoxes, TheTopIndexStopsWhereTheLastItemIsInView) {
  HWND p = Parent();
  HWND lb = CreateWindowExA(0, WC_LISTBOX, "", WS_CHILD | WS_VISIBLE | WS_VSCROLL | LBS_NOINTEGRALHEIGHT, 0, 0, 100,
                            100, p, nullptr, nullptr, nullptr);
  const int ih = static_cast<int>(SendMessageA(lb, LB_GETITEMHEIGHT, 0, 0));
  ASSERT_GT(ih, 0);
  RECT cr;
  GetClientRect(lb, &cr);
  const int shown = cr.bottom / ih;
  ASSERT_GT(shown, 2);
  struct Case {
    int items, asked, top;
  };
  for (const Case& c : {Case{20, 19, 20 - shown}, Case{20, 3, 3}, Case{20, 0, 0}, Case{shown - 1, shown - 2, 0}}) {
    SCOPED_TRACE(testing::Message() << c.items << " items, top " << c.asked);
    SendMessageA(lb, LB_RESETCONTENT, 0, 0);
    for (int i = 0; i < c.items; ++i) SendMessageA(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("line"));
    EXPECT_EQ(SendMessageA(lb, LB_SETTOPINDEX, static_cast<WPARAM>(c.asked), 0), 0);
    EXPECT_EQ(SendMessageA(lb, LB_GETTOPINDEX, 0, 0), c.top);
  }
  DestroyWindow(p);
}

TEST(ListBoxes, TabStopsAlignColumns) {
  HWND p = Parent();
  HWND lb = CreateWindowExA(0, WC_LISTBOX, "", WS_CHILD | WS_VISIBLE | LBS_USETABSTOPS, 0, 0, 200, 60, p,
                            reinterpret_cast<HMENU>(53), nullptr, nullptr);
  SendMessageA(lb, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(DEFAULT_GUI_FONT)), FALSE);
  INT tabs[] = {40};  // dialog units: 60 pixels with base unit 6
  SendMessageA(lb, LB_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(tabs));
  SendMessageA(lb, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("a\tI"));
  UpdateWindow(p);
  orb::ui::Image img;
  orb::ui::CaptureWindow(lb, &img);
  // The text after the tab starts at 2 + 40 * 6 / 4 = 62 pixels: its ink is there and not before.
  bool inkAfter = false, inkBetween = false;
  for (int y = 0; y < 13; ++y) {
    for (int x = 62; x < 66; ++x) inkAfter |= img.at(x, y) != 0xFFFFFFu;
    for (int x = 10; x < 60; ++x) inkBetween |= img.at(x, y) != 0xFFFFFFu;
  }
  EXPECT_TRUE(inkAfter);
  EXPECT_FALSE(inkBetween);
  DestroyWindow(p);
}

TEST(ComboBoxes, DropDownWithEditChild) {
  HWND p = Parent();
  HWND cb = CreateWindowExA(0, WC_COMBOBOX, "", WS_CHILD | WS_VISIBLE | CBS_DROPDOWN, 0, 0, 120, 100, p,
                            reinterpret_cast<HMENU>(60), nullptr, nullptr);
  ASSERT_TRUE(cb);
  HWND edit = GetWindow(cb, GW_CHILD);
  ASSERT_TRUE(edit);
  char cls[16];
  GetClassNameA(edit, cls, sizeof cls);
  EXPECT_STREQ(cls, "edit");
  EXPECT_EQ(GetDlgCtrlID(edit), 1001);
  SendMessageA(cb, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("COM1"));
  SendMessageA(cb, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("COM2"));
  SendMessageA(cb, CB_SETCURSEL, 1, 0);
  char buf[16];
  GetWindowTextA(cb, buf, sizeof buf);
  EXPECT_STREQ(buf, "COM2");
  g_events.clear();
  SetFocus(cb);  // goes to the edit
  EXPECT_EQ(GetFocus(), edit);
  SendMessageA(edit, EM_SETSEL, 0, -1);
  SendMessageA(edit, WM_CHAR, 'X', 0);
  std::vector<Event> want{{WM_COMMAND, 60, CBN_SETFOCUS}, {WM_COMMAND, 60, CBN_EDITUPDATE}, {WM_COMMAND, 60, CBN_EDITCHANGE}};
  EXPECT_EQ(g_events, want);
  GetWindowTextA(cb, buf, sizeof buf);
  EXPECT_STREQ(buf, "X");
  EXPECT_EQ(SendMessageA(cb, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>("com1")), 0);
  g_events.clear();
  SendMessageA(cb, CB_SHOWDROPDOWN, TRUE, 0);
  EXPECT_TRUE(SendMessageA(cb, CB_GETDROPPEDSTATE, 0, 0));
  SendMessageA(cb, CB_SHOWDROPDOWN, FALSE, 0);
  EXPECT_EQ(g_events, (std::vector<Event>{{WM_COMMAND, 60, CBN_DROPDOWN}, {WM_COMMAND, 60, CBN_CLOSEUP}}));
  DestroyWindow(p);
}

// WS_VSCROLL given to a combo box is for its list: the combo itself keeps
// no scroll bar, its client area is the whole field.
TEST(ComboBoxes, TheScrollBarStyleIsTheLists) {
  HWND p = Parent();
  for (DWORD type : {static_cast<DWORD>(CBS_DROPDOWN), static_cast<DWORD>(CBS_DROPDOWNLIST)}) {
    HWND cb = CreateWindowExA(0, WC_COMBOBOX, "", WS_CHILD | WS_VISIBLE | WS_VSCROLL | type, 0, 0, 120, 100, p,
                              nullptr, nullptr, nullptr);
    ASSERT_TRUE(cb);
    EXPECT_FALSE(GetWindowLongA(cb, GWL_STYLE) & WS_VSCROLL) << type;
    RECT wr, cr;
    GetWindowRect(cb, &wr);
    GetClientRect(cb, &cr);
    EXPECT_EQ(cr.right, wr.right - wr.left) << type;
  }
  DestroyWindow(p);
}

// The dropped list of a combo box is visible (class "ComboLBox").
HWND DroppedList() {
  HWND found = nullptr;
  EnumWindows(
      [](HWND w, LPARAM out) -> BOOL {
        char cls[32] = "";
        GetClassNameA(w, cls, sizeof cls);
        if (std::strcmp(cls, "ComboLBox") != 0 || !IsWindowVisible(w)) return TRUE;
        *reinterpret_cast<HWND*>(out) = w;
        return FALSE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found;
}

// The list of a drop-down combo box shows its scroll bar only while its
// items do not all fit in it, as a list box without LBS_DISABLENOSCROLL
// does; CBS_DISABLENOSCROLL keeps the bar when nothing scrolls.
TEST(ComboBoxes, TheDroppedListHasAScrollBarOnlyWhenItsItemsDoNotFit) {
  HWND p = Parent();
  struct Case {
    DWORD style;
    int items;
    bool bar;
  };
  const Case cases[] = {{CBS_DROPDOWNLIST, 4, false},
                        {CBS_DROPDOWNLIST, 30, true},
                        {CBS_DROPDOWNLIST, 3, false},  // the same list emptied and filled again
                        {CBS_DROPDOWN, 4, false},
                        {CBS_DROPDOWNLIST | CBS_DISABLENOSCROLL, 3, true}};
  HWND cb = nullptr;
  DWORD made = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "style " << c.style << ", " << c.items << " items");
    if (!cb || made != c.style) {
      if (cb) DestroyWindow(cb);
      cb = CreateWindowExA(0, WC_COMBOBOX, "", WS_CHILD | WS_VISIBLE | WS_VSCROLL | c.style, 10, 10, 120, 150, p,
                           nullptr, nullptr, nullptr);
      made = c.style;
    }
    ASSERT_TRUE(cb);
    SendMessageA(cb, CB_RESETCONTENT, 0, 0);
    for (int i = 0; i < c.items; ++i) SendMessageA(cb, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Port"));
    SendMessageA(cb, CB_SHOWDROPDOWN, TRUE, 0);
    HWND list = DroppedList();
    ASSERT_TRUE(list);
    RECT wr, cr;
    GetWindowRect(list, &wr);
    GetClientRect(list, &cr);
    const int ih = static_cast<int>(SendMessageA(cb, CB_GETITEMHEIGHT, 0, 0));
    EXPECT_EQ(cr.right < wr.right - wr.left - 2, c.bar) << "client " << cr.right << " of " << wr.right - wr.left;
    EXPECT_EQ((GetWindowLongA(list, GWL_STYLE) & WS_VSCROLL) != 0, c.bar);
    if (!c.bar) {
      EXPECT_GE(cr.bottom, c.items * ih) << "every item fits";
    }
    SendMessageA(cb, CB_SHOWDROPDOWN, FALSE, 0);
  }
  DestroyWindow(p);
}

// A new height given to a drop-down combo box sizes its drop-down list; the
// field keeps its own height, as at creation.
TEST(ComboBoxes, ResizingSetsTheDropDownHeight) {
  HWND p = Parent();
  for (DWORD type : {static_cast<DWORD>(CBS_DROPDOWN), static_cast<DWORD>(CBS_DROPDOWNLIST)}) {
    HWND cb = CreateWindowExA(0, WC_COMBOBOX, "", WS_CHILD | WS_VISIBLE | type, 0, 0, 120, 100, p, nullptr, nullptr,
                              nullptr);
    ASSERT_TRUE(cb);
    RECT field, drop;
    GetWindowRect(cb, &field);
    int fieldH = field.bottom - field.top;
    ASSERT_TRUE(SetWindowPos(cb, nullptr, 0, 0, 150, 240, SWP_NOMOVE | SWP_NOZORDER));
    GetWindowRect(cb, &field);
    EXPECT_EQ(field.bottom - field.top, fieldH) << type;
    EXPECT_EQ(field.right - field.left, 150) << type;
    SendMessageA(cb, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&drop));
    EXPECT_EQ(drop.bottom - drop.top, 240) << type;
    MoveWindow(cb, 0, 0, 150, 180, TRUE);
    SendMessageA(cb, CB_GETDROPPEDCONTROLRECT, 0, reinterpret_cast<LPARAM>(&drop));
    EXPECT_EQ(drop.bottom - drop.top, 180) << type;
    GetWindowRect(cb, &field);
    EXPECT_EQ(field.bottom - field.top, fieldH) << type;
  }
  // A simple combo box has no drop-down: its height is its own.
  HWND simple = CreateWindowExA(0, WC_COMBOBOX, "", WS_CHILD | WS_VISIBLE | CBS_SIMPLE, 0, 0, 120, 100, p, nullptr,
                                nullptr, nullptr);
  SetWindowPos(simple, nullptr, 0, 0, 120, 140, SWP_NOMOVE | SWP_NOZORDER);
  RECT r;
  GetWindowRect(simple, &r);
  EXPECT_EQ(r.bottom - r.top, 140);
  DestroyWindow(p);
}

TEST(Edits, MultiLinePasswordReadOnlyAndUndo) {
  HWND p = Parent();
  HWND ml = CreateWindowExA(0, WC_EDIT, "one\r\ntwo\r\nthree", WS_CHILD | WS_VISIBLE | ES_MULTILINE | ES_WANTRETURN, 0,
                            0, 150, 80, p, reinterpret_cast<HMENU>(70), nullptr, nullptr);
  EXPECT_EQ(SendMessageA(ml, EM_GETLINECOUNT, 0, 0), 3);
  EXPECT_EQ(SendMessageA(ml, EM_LINEINDEX, 2, 0), 10);
  EXPECT_EQ(SendMessageA(ml, EM_LINELENGTH, 10, 0), 5);
  EXPECT_EQ(SendMessageA(ml, EM_LINEFROMCHAR, 6, 0), 1);
  char line[16] = {};
  *reinterpret_cast<WORD*>(line) = sizeof line;
  EXPECT_EQ(SendMessageA(ml, EM_GETLINE, 1, reinterpret_cast<LPARAM>(line)), 3);
  line[3] = 0;
  EXPECT_STREQ(line, "two");
  SendMessageA(ml, EM_SETSEL, 3, 3);
  SendMessageA(ml, WM_CHAR, '\r', 0);
  EXPECT_EQ(SendMessageA(ml, EM_GETLINECOUNT, 0, 0), 4);
  EXPECT_EQ(SendMessageA(ml, WM_CHAR, 8, 0), 0);  // back over the new line
  EXPECT_EQ(SendMessageA(ml, EM_GETLINECOUNT, 0, 0), 3);
  EXPECT_TRUE(SendMessageA(ml, EM_CANUNDO, 0, 0));
  SendMessageA(ml, EM_UNDO, 0, 0);
  EXPECT_EQ(SendMessageA(ml, EM_GETLINECOUNT, 0, 0), 4);
  // WM_SETTEXT on a multi-line edit sends no EN_CHANGE; on a single-line one it does.
  g_events.clear();
  SetWindowTextA(ml, "x");
  EXPECT_TRUE(g_events.empty());
  HWND pw = CreateWindowExA(0, WC_EDIT, "", WS_CHILD | WS_VISIBLE | ES_PASSWORD, 0, 100, 100, 20, p,
                            reinterpret_cast<HMENU>(71), nullptr, nullptr);
  SetWindowTextA(pw, "secret");
  EXPECT_EQ(g_events, (std::vector<Event>{{WM_COMMAND, 71, EN_UPDATE}, {WM_COMMAND, 71, EN_CHANGE}}));
  EXPECT_EQ(SendMessageA(pw, EM_GETPASSWORDCHAR, 0, 0), '*');
  char text[16];
  GetWindowTextA(pw, text, sizeof text);
  EXPECT_STREQ(text, "secret");  // the text stays, only the display is masked
  HWND num = CreateWindowExA(0, WC_EDIT, "", WS_CHILD | WS_VISIBLE | ES_NUMBER | ES_READONLY, 0, 130, 100, 20, p,
                             reinterpret_cast<HMENU>(72), nullptr, nullptr);
  int beeps = orb::ui::BeepCount();
  SendMessageA(num, WM_CHAR, '5', 0);
  EXPECT_EQ(GetWindowTextLengthA(num), 0);
  EXPECT_GT(orb::ui::BeepCount(), beeps);
  SendMessageA(num, EM_SETREADONLY, FALSE, 0);
  SendMessageA(num, WM_CHAR, '5', 0);
  SendMessageA(num, WM_CHAR, 'a', 0);
  GetWindowTextA(num, text, sizeof text);
  EXPECT_STREQ(text, "5");
  DestroyWindow(p);
}

// Copy, cut and paste go through the clipboard: a read-only edit copies
// but neither cuts nor pastes; a password edit does not give its text away.
TEST(Edits, CopyCutAndPasteUseTheClipboard) {
  HWND p = Parent();
  struct Case {
    DWORD style;
    UINT message;
    const char* clipboardAfter;
    const char* textAfter;
  } cases[] = {
      {0, WM_COPY, "ell", "hello"},
      {0, WM_CUT, "ell", "ho"},
      {0, WM_PASTE, "new", "hnewo"},
      {ES_READONLY, WM_COPY, "ell", "hello"},
      {ES_READONLY, WM_CUT, "new", "hello"},
      {ES_READONLY, WM_PASTE, "new", "hello"},
      {ES_PASSWORD, WM_COPY, "new", "hello"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.style) + " " + std::to_string(c.message));
    PutClipboardText("new");
    HWND e = CreateWindowExA(0, WC_EDIT, "hello", WS_CHILD | WS_VISIBLE | c.style, 0, 0, 100, 20, p,
                             reinterpret_cast<HMENU>(73), nullptr, nullptr);
    SendMessageA(e, EM_SETSEL, 1, 4);
    SendMessageA(e, c.message, 0, 0);
    char text[16] = {};
    GetWindowTextA(e, text, sizeof text);
    EXPECT_STREQ(text, c.textAfter);
    EXPECT_EQ(ClipboardText(), c.clipboardAfter);
    DestroyWindow(e);
  }
  DestroyWindow(p);
}

TEST(ScrollBars, ControlSendsScrollRequestsToItsParent) {
  static std::vector<std::pair<int, int>> scrolls;
  WNDCLASSA wc{};
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_VSCROLL) {
      scrolls.push_back({LOWORD(wp), static_cast<short>(HIWORD(wp))});
      return 0;
    }
    return DefWindowProcA(h, m, wp, lp);
  };
  wc.lpszClassName = "ScrollParent";
  RegisterClassA(&wc);
  HWND p = CreateWindowExA(0, "ScrollParent", "", WS_POPUP | WS_VISIBLE, 0, 0, 100, 200, nullptr, nullptr, nullptr, nullptr);
  HWND sb = CreateWindowExA(0, WC_SCROLLBAR, "", WS_CHILD | WS_VISIBLE | SBS_VERT, 0, 0, 16, 160, p, nullptr, nullptr, nullptr);
  SCROLLINFO si{sizeof si, SIF_RANGE | SIF_PAGE | SIF_POS, 0, 99, 10, 95, 0};
  EXPECT_EQ(SetScrollInfo(sb, SB_CTL, &si, TRUE), 90);  // the position stops at max - page + 1
  EXPECT_EQ(GetScrollPos(sb, SB_CTL), 90);
  ClickClient(sb, 8, 4);  // the up arrow
  ClickClient(sb, 8, 30);  // the track above the thumb
  EXPECT_EQ(scrolls, (std::vector<std::pair<int, int>>{{SB_LINEUP, 0}, {SB_ENDSCROLL, 0}, {SB_PAGEUP, 0}, {SB_ENDSCROLL, 0}}));
  // A window's own scroll bar keeps its state.
  HWND w = CreateWindowExA(0, "ScrollParent", "", WS_CHILD | WS_VISIBLE | WS_VSCROLL, 20, 0, 60, 100, p, nullptr, nullptr, nullptr);
  RECT cr;
  GetClientRect(w, &cr);
  EXPECT_EQ(cr.right, 60 - 16);
  SetScrollRange(w, SB_VERT, 0, 50, TRUE);
  SetScrollPos(w, SB_VERT, 20, TRUE);
  EXPECT_EQ(GetScrollPos(w, SB_VERT), 20);
  DestroyWindow(p);
}

TEST(Statics, IconsNotifyAndF1Help) {
  HWND p = Parent();
  HWND icon = CreateWindowExA(0, WC_STATIC, nullptr, WS_CHILD | WS_VISIBLE | SS_ICON, 5, 5, 10, 10, p, nullptr, nullptr, nullptr);
  HICON q = LoadIconA(nullptr, IDI_QUESTION);
  EXPECT_EQ(SendMessageA(icon, STM_SETICON, reinterpret_cast<WPARAM>(q), 0), 0);
  EXPECT_EQ(SendMessageA(icon, STM_GETICON, 0, 0), reinterpret_cast<LRESULT>(q));
  HWND label = CreateWindowExA(0, WC_STATIC, "Label", WS_CHILD | WS_VISIBLE | SS_NOTIFY, 60, 5, 60, 14, p,
                               reinterpret_cast<HMENU>(80), nullptr, nullptr);
  HWND plain = CreateWindowExA(0, WC_STATIC, "Plain", WS_CHILD | WS_VISIBLE, 60, 30, 60, 14, p,
                               reinterpret_cast<HMENU>(81), nullptr, nullptr);
  g_events.clear();
  ClickClient(label, 5, 5);
  ClickClient(plain, 5, 5);  // goes to the parent, not a notification
  EXPECT_EQ(g_events, (std::vector<Event>{{WM_COMMAND, 80, STN_CLICKED}}));
  HWND edit = CreateWindowExA(0, WC_EDIT, "", WS_CHILD | WS_VISIBLE, 60, 60, 60, 14, p, reinterpret_cast<HMENU>(82), nullptr, nullptr);
  SetWindowContextHelpId(edit, 4001);
  EXPECT_EQ(GetWindowContextHelpId(edit), 4001u);
  SetFocus(edit);
  orb::ui::InjectKey(VK_F1, true);
  orb::ui::InjectKey(VK_F1, false);
  Pump();
  EXPECT_EQ(g_helpId, 4001u);
  DestroyWindow(p);
}

// F1 asks once for help from the control with the keyboard, whatever keys
// the control reads itself (a list view and a tree view read them all).
TEST(Controls, F1AsksForHelpWhicheverControlHasTheKeyboard) {
  InitCommonControls();
  HWND p = Parent();
  struct Case {
    const char* cls;
    DWORD style;
  } const cases[] = {
      {WC_EDIT, 0}, {WC_LISTBOX, LBS_NOTIFY}, {WC_COMBOBOX, CBS_DROPDOWNLIST}, {WC_LISTVIEW, LVS_REPORT},
      {WC_TREEVIEW, TVS_HASLINES}, {WC_BUTTON, BS_PUSHBUTTON},
  };
  DWORD id = 5000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cls);
    HWND h = CreateWindowExA(0, c.cls, "", WS_CHILD | WS_VISIBLE | c.style, 10, 10, 200, 100, p, nullptr, nullptr,
                             nullptr);
    ASSERT_TRUE(h);
    SetWindowContextHelpId(h, ++id);
    SetFocus(h);
    g_helpId = 0;
    g_helps = 0;
    orb::ui::InjectKey(VK_F1, true);
    orb::ui::InjectKey(VK_F1, false);
    Pump();
    EXPECT_EQ(g_helpId, id);
    EXPECT_EQ(g_helps, 1);
    DestroyWindow(h);
  }
  DestroyWindow(p);
}

// A CBN_SELCHANGE handler that refills the list (CB_RESETCONTENT, then
// CB_ADDSTRING in another order) and selects the chosen text again keeps
// that choice, whether it was made with the mouse in the open list, with
// the keyboard in the open list or with the keyboard on the closed field.
std::vector<std::string> g_chosen;

LRESULT CALLBACK RefillsOnSelChange(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_COMMAND && HIWORD(wp) == CBN_SELCHANGE) {
    HWND cb = reinterpret_cast<HWND>(lp);
    int cur = static_cast<int>(SendMessageA(cb, CB_GETCURSEL, 0, 0));
    char text[32] = "";
    if (cur >= 0) SendMessageA(cb, CB_GETLBTEXT, static_cast<WPARAM>(cur), reinterpret_cast<LPARAM>(text));
    g_chosen.push_back(text);
    // Each refill reverses the order, so the chosen text moves to another index.
    int n = static_cast<int>(SendMessageA(cb, CB_GETCOUNT, 0, 0));
    std::vector<std::string> items;
    for (int i = n - 1; i >= 0; --i) {
      char t[32] = "";
      SendMessageA(cb, CB_GETLBTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(t));
      items.push_back(t);
    }
    SendMessageA(cb, CB_RESETCONTENT, 0, 0);
    for (auto& t : items) SendMessageA(cb, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(t.c_str()));
    SendMessageA(cb, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(text));
    return 0;
  }
  return DefWindowProcA(h, m, wp, lp);
}

TEST(ComboBoxes, ListRefilledWhileAChoiceIsMadeKeepsTheChoice) {
  RegisterProc("RefillsOnSelChange", RefillsOnSelChange);
  for (DWORD type : {static_cast<DWORD>(CBS_DROPDOWNLIST), static_cast<DWORD>(CBS_DROPDOWN)}) {
    SCOPED_TRACE(type);
    g_chosen.clear();
    HWND p = CreateWindowExA(0, "RefillsOnSelChange", "", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                             nullptr, nullptr);
    HWND cb = CreateWindowExA(0, WC_COMBOBOX, "", WS_CHILD | WS_VISIBLE | type | CBS_HASSTRINGS, 10, 10, 120, 100, p,
                              reinterpret_cast<HMENU>(95), nullptr, nullptr);
    ASSERT_TRUE(cb);
    for (const char* s : {"Alpha", "Bravo", "Charlie", "Delta"})
      SendMessageA(cb, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
    SendMessageA(cb, CB_SETCURSEL, 0, 0);
    auto shown = [&] {
      char t[32] = "";
      GetWindowTextA(cb, t, sizeof t);
      int cur = static_cast<int>(SendMessageA(cb, CB_GETCURSEL, 0, 0));
      char at[32] = "";
      if (cur >= 0) SendMessageA(cb, CB_GETLBTEXT, static_cast<WPARAM>(cur), reinterpret_cast<LPARAM>(at));
      return std::string(t) + "|" + at;
    };
    // The mouse: open the list, click its third item.
    RECT r;
    GetWindowRect(cb, &r);
    POINT onButton{r.right - 4, (r.top + r.bottom) / 2};
    orb::ui::InjectMouse(orb::ui::MouseAction::Down, 0, onButton);
    orb::ui::InjectMouse(orb::ui::MouseAction::Up, 0, onButton);
    Pump();
    ASSERT_TRUE(SendMessageA(cb, CB_GETDROPPEDSTATE, 0, 0));
    int ih = static_cast<int>(SendMessageA(cb, CB_GETITEMHEIGHT, 0, 0));
    POINT third{r.left + 10, r.bottom + 1 + ih * 2 + ih / 2};
    orb::ui::InjectMouse(orb::ui::MouseAction::Down, 0, third);
    orb::ui::InjectMouse(orb::ui::MouseAction::Up, 0, third);
    Pump();
    EXPECT_FALSE(SendMessageA(cb, CB_GETDROPPEDSTATE, 0, 0));
    EXPECT_EQ(g_chosen, std::vector<std::string>{"Charlie"});
    EXPECT_EQ(shown(), "Charlie|Charlie");
    EXPECT_EQ(SendMessageA(cb, CB_GETCURSEL, 0, 0), 1);  // reversed: Delta, Charlie, Bravo, Alpha
    // The keyboard in the open list: F4, one down, Enter (to the edit of a
    // CBS_DROPDOWN, which leaves these keys to its combo box).
    SetFocus(cb);
    HWND keys = GetFocus();
    EXPECT_EQ(keys, type == CBS_DROPDOWN ? GetWindow(cb, GW_CHILD) : cb);
    SendMessageA(keys, WM_KEYDOWN, VK_F4, 0);
    SendMessageA(keys, WM_KEYDOWN, VK_DOWN, 0);
    SendMessageA(keys, WM_KEYDOWN, VK_RETURN, 0);
    Pump();
    ASSERT_EQ(g_chosen.size(), 2u);
    EXPECT_EQ(g_chosen[1], "Bravo");
    EXPECT_EQ(shown(), "Bravo|Bravo");
    // The keyboard on the closed field: one down.
    SendMessageA(keys, WM_KEYDOWN, VK_DOWN, 0);
    Pump();
    ASSERT_EQ(g_chosen.size(), 3u);
    EXPECT_EQ(shown(), g_chosen[2] + "|" + g_chosen[2]);
    DestroyWindow(p);
  }
}

// A group box is transparent to the mouse: a click inside its frame goes to
// the control beneath it, whatever the order of the two in the z-order; where
// no control lies beneath, the parent has the click.
TEST(HitTesting, GroupBoxPassesTheClickToTheControlBeneath) {
  HWND p = Parent();
  // Made first, the group box lies above the controls it frames.
  HWND group = CreateWindowExA(0, WC_BUTTON, "Group", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 10, 10, 220, 140, p,
                               reinterpret_cast<HMENU>(80), nullptr, nullptr);
  HWND push = CreateWindowExA(0, WC_BUTTON, "Push", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 30, 40, 80, 24, p,
                              reinterpret_cast<HMENU>(81), nullptr, nullptr);
  HWND check = CreateWindowExA(0, WC_BUTTON, "Check", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 30, 80, 120, 20, p,
                               reinterpret_cast<HMENU>(82), nullptr, nullptr);
  ASSERT_TRUE(group && push && check);
  ClickClient(push, 10, 10);
  ClickClient(check, 5, 5);
  EXPECT_EQ(g_events, (std::vector<Event>{{WM_COMMAND, 81, BN_CLICKED}, {WM_COMMAND, 82, BN_CLICKED}}));
  EXPECT_EQ(SendMessageA(check, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(g_parentClicks, 0);
  ClickClient(group, 180, 120);  // inside the frame, beside the controls
  EXPECT_EQ(g_parentClicks, 1);
  EXPECT_EQ(g_events.size(), 2u);
  DestroyWindow(p);
}

// At WM_DESTROY of a top-level window its controls still exist and answer
// (a dialog reads its settings back there); they are destroyed after it.
int g_countAtDestroy = -1;
int g_selAtDestroy = -1;
std::string g_textAtDestroy;
bool g_editAliveAtDestroy = false;

LRESULT CALLBACK ReadsBackAtDestroy(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  if (m == WM_DESTROY) {
    HWND list = GetDlgItem(h, 90);
    g_countAtDestroy = static_cast<int>(SendMessageA(list, CB_GETCOUNT, 0, 0));
    g_selAtDestroy = static_cast<int>(SendMessageA(list, CB_GETCURSEL, 0, 0));
    char buf[32] = "";
    GetDlgItemTextA(h, 91, buf, sizeof buf);
    g_textAtDestroy = buf;
    g_editAliveAtDestroy = IsWindow(GetDlgItem(h, 92)) != FALSE;
    return 0;
  }
  return DefWindowProcA(h, m, wp, lp);
}

TEST(Destroying, ControlsStillAnswerAtTheParentsDestroy) {
  RegisterProc("ReadsBackAtDestroy", ReadsBackAtDestroy);
  HWND top = CreateWindowExA(0, "ReadsBackAtDestroy", "", WS_POPUP | WS_VISIBLE, 0, 0, 300, 200, nullptr, nullptr,
                             nullptr, nullptr);
  ASSERT_TRUE(top);
  HWND list = CreateWindowExA(0, WC_COMBOBOX, "", WS_CHILD | WS_VISIBLE | CBS_DROPDOWNLIST, 10, 10, 120, 100, top,
                              reinterpret_cast<HMENU>(90), nullptr, nullptr);
  HWND typed = CreateWindowExA(0, WC_COMBOBOX, "", WS_CHILD | WS_VISIBLE | CBS_DROPDOWN, 10, 40, 120, 100, top,
                               reinterpret_cast<HMENU>(91), nullptr, nullptr);
  HWND edit = CreateWindowExA(0, WC_EDIT, "", WS_CHILD | WS_VISIBLE, 10, 70, 120, 20, top, reinterpret_cast<HMENU>(92),
                              nullptr, nullptr);
  ASSERT_TRUE(list && typed && edit);
  for (const char* s : {"COM1", "COM2", "COM3"}) SendMessageA(list, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(s));
  SendMessageA(list, CB_SETCURSEL, 2, 0);
  SendMessageA(typed, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>("5551234"));
  SendMessageA(typed, CB_SETCURSEL, 0, 0);
  DestroyWindow(top);
  EXPECT_EQ(g_countAtDestroy, 3);
  EXPECT_EQ(g_selAtDestroy, 2);
  EXPECT_EQ(g_textAtDestroy, "5551234");
  EXPECT_TRUE(g_editAliveAtDestroy);
  EXPECT_FALSE(IsWindow(list));
  EXPECT_FALSE(IsWindow(edit));
  EXPECT_EQ(FindWindowA("ComboLBox", nullptr), nullptr);  // the lists went with their combo boxes
}

}  // namespace
