// Common controls on one thread: tab control, image lists, progress bar,
// up-down and status bar; their messages and the notifications their
// parent receives; the messages the list and tree views answer alike.
#include <set>

#include "cc_fixture.h"
#include "res/resource.h"
#include "ui/resources.h"
#include "win32/clock.h"

namespace {

using namespace cctest;

int AddTab(HWND tab, int at, const char* text, LPARAM param = 0) {
  TCITEMA it{};
  it.mask = TCIF_TEXT | TCIF_PARAM;
  it.pszText = const_cast<char*>(text);
  it.lParam = param;
  return static_cast<int>(SendMessageA(tab, TCM_INSERTITEMA, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&it)));
}

std::string TabText(HWND tab, int i, int max = 64) {
  std::vector<char> buf(static_cast<size_t>(max) + 8, 'X');
  TCITEMA it{};
  it.mask = TCIF_TEXT;
  it.pszText = buf.data();
  it.cchTextMax = max;
  if (!SendMessageA(tab, TCM_GETITEMA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&it))) return "<fail>";
  return buf.data();
}

// ---------------------------------------------------------------- tab control

TEST(TabControl, ItemsSelectionAndRectangles) {
  HWND p = Parent();
  HWND tab = Child(p, WC_TABCONTROL, 0, 30, {10, 10, 310, 210});
  ASSERT_TRUE(tab);
  EXPECT_EQ(TabCtrl_GetCurSel(tab), -1);
  EXPECT_EQ(AddTab(tab, 0, "General", 11), 0);
  EXPECT_EQ(TabCtrl_GetCurSel(tab), 0);  // the first tab is selected when it comes
  EXPECT_EQ(AddTab(tab, 5, "Timer", 22), 1);  // past the end: appended
  EXPECT_EQ(AddTab(tab, 0, "First", 33), 0);  // before the selection: the selection moves along
  EXPECT_EQ(TabCtrl_GetCurSel(tab), 1);
  EXPECT_EQ(TabCtrl_GetItemCount(tab), 3);
  struct Case {
    int index;
    std::string text;
    LPARAM param;
  };
  for (const Case& c : {Case{0, "First", 33}, Case{1, "General", 11}, Case{2, "Timer", 22}}) {
    EXPECT_EQ(TabText(tab, c.index), c.text);
    TCITEMA it{};
    it.mask = TCIF_PARAM;
    SendMessageA(tab, TCM_GETITEMA, static_cast<WPARAM>(c.index), reinterpret_cast<LPARAM>(&it));
    EXPECT_EQ(it.lParam, c.param);
  }
  EXPECT_EQ(TabText(tab, 3), "<fail>");
  // A text longer than the caller's buffer is cut and still ends in zero.
  EXPECT_EQ(TabText(tab, 1, 4), "Gen");
  // TCM_SETCURSEL answers the old selection and sends nothing.
  g_notes.clear();
  EXPECT_EQ(TabCtrl_SetCurSel(tab, 2), 1);
  EXPECT_EQ(TabCtrl_SetCurSel(tab, 7), -1);
  EXPECT_EQ(TabCtrl_GetCurSel(tab), 2);
  EXPECT_TRUE(g_notes.empty());
  // Tab rectangles lie side by side; the display area lies below them inside the body.
  RECT r0, r1;
  ASSERT_TRUE(SendMessageA(tab, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&r0)));
  ASSERT_TRUE(SendMessageA(tab, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&r1)));
  EXPECT_EQ(r0.right, r1.left);
  EXPECT_EQ(r0.top, r1.top);
  RECT area{0, 0, 300, 200};
  TabCtrl_AdjustRect(tab, FALSE, &area);
  EXPECT_GT(area.top, r0.bottom);
  EXPECT_GT(area.left, 0);
  EXPECT_LT(area.right, 300);
  RECT back = area;
  TabCtrl_AdjustRect(tab, TRUE, &back);
  EXPECT_EQ(back.top, 0);
  EXPECT_EQ(back.left, 0);
  EXPECT_EQ(back.right, 300);
  EXPECT_EQ(back.bottom, 200);
  // Hit test on the middle of the second tab.
  TCHITTESTINFO ht{{(r1.left + r1.right) / 2, (r1.top + r1.bottom) / 2}, 0};
  EXPECT_EQ(SendMessageA(tab, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht)), 1);
  EXPECT_EQ(ht.flags, static_cast<UINT>(TCHT_ONITEMLABEL));
  ht.pt = {290, 150};
  EXPECT_EQ(SendMessageA(tab, TCM_HITTEST, 0, reinterpret_cast<LPARAM>(&ht)), -1);
  EXPECT_EQ(ht.flags, static_cast<UINT>(TCHT_NOWHERE));
  // Deleting the selected tab leaves no selection; one before it moves it.
  TabCtrl_SetCurSel(tab, 2);
  EXPECT_TRUE(SendMessageA(tab, TCM_DELETEITEM, 0, 0));
  EXPECT_EQ(TabCtrl_GetCurSel(tab), 1);
  EXPECT_TRUE(SendMessageA(tab, TCM_DELETEITEM, 1, 0));
  EXPECT_EQ(TabCtrl_GetCurSel(tab), -1);
  EXPECT_FALSE(SendMessageA(tab, TCM_DELETEITEM, 4, 0));
  EXPECT_TRUE(SendMessageA(tab, TCM_DELETEALLITEMS, 0, 0));
  EXPECT_EQ(TabCtrl_GetItemCount(tab), 0);
  DestroyWindow(p);
}

TEST(TabControl, ClicksAndKeysNotifyAndMayBeRefused) {
  HWND p = Parent();
  HWND tab = Child(p, WC_TABCONTROL, 0, 31, {0, 0, 300, 200});
  for (const char* t : {"One", "Two", "Three"}) AddTab(tab, 99, t);
  RECT r2;
  SendMessageA(tab, TCM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r2));
  struct Case {
    const char* what;
    LRESULT refuse;
    int wantSel;
    std::vector<Note> want;
  };
  const Case cases[] = {
      {"accepted", 0, 2, {{31, TCN_SELCHANGING}, {31, TCN_SELCHANGE}, {31, NM_CLICK}}},
      {"refused", 1, 0, {{31, TCN_SELCHANGING}, {31, NM_CLICK}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TabCtrl_SetCurSel(tab, 0);
    g_notes.clear();
    g_answerCode = TCN_SELCHANGING;
    g_answer = c.refuse;
    ClickClient(tab, (r2.left + r2.right) / 2, (r2.top + r2.bottom) / 2);
    EXPECT_EQ(TabCtrl_GetCurSel(tab), c.wantSel);
    EXPECT_EQ(g_notes, c.want);
  }
  // Keys: the key goes to the parent first, then the arrows move the selection.
  g_answer = 0;
  TabCtrl_SetCurSel(tab, 1);
  g_notes.clear();
  PressKey(tab, VK_RIGHT);
  EXPECT_EQ(TabCtrl_GetCurSel(tab), 2);
  PressKey(tab, VK_RIGHT);  // at the end: nothing moves
  EXPECT_EQ(TabCtrl_GetCurSel(tab), 2);
  PressKey(tab, VK_LEFT);
  EXPECT_EQ(TabCtrl_GetCurSel(tab), 1);
  std::vector<Note> want{{31, TCN_KEYDOWN}, {31, TCN_SELCHANGING}, {31, TCN_SELCHANGE}, {31, TCN_KEYDOWN},
                         {31, TCN_KEYDOWN}, {31, TCN_SELCHANGING}, {31, TCN_SELCHANGE}};
  EXPECT_EQ(g_notes, want);
  DestroyWindow(p);
}

RECT TabRect(HWND tab, int i) {
  RECT r{};
  SendMessageA(tab, TCM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
  return r;
}

// Tabs that do not fit in one row go on further rows with TCS_MULTILINE:
// every tab whole inside the control, the rows above the body, the row of
// the selected tab next to the body (choosing a tab of another row turns the
// rows round).
TEST(TabControl, TabsThatDoNotFitGoOnFurtherRows) {
  HWND p = Parent();
  HWND tab = Child(p, WC_TABCONTROL, TCS_MULTILINE, 32, {0, 0, 240, 200});
  const std::vector<std::string> names = {"WAN Setup", "Tools", "ISDN RAS Support", "Advanced", "Advanced",
                                          "Advanced",  "Advanced", "Advanced", "Advanced"};
  for (const std::string& n : names) AddTab(tab, 99, n.c_str());
  const int rows = TabCtrl_GetRowCount(tab);
  EXPECT_GT(rows, 1);
  RECT area{0, 0, 240, 200};
  TabCtrl_AdjustRect(tab, FALSE, &area);
  for (int round = 0; round < 2; ++round) {
    const int sel = TabCtrl_GetCurSel(tab);
    SCOPED_TRACE(testing::Message() << "tab " << sel << " selected");
    int lowestTop = 0;
    std::set<LONG> tops;
    for (int i = 0; i < static_cast<int>(names.size()); ++i) {
      RECT r = TabRect(tab, i);
      EXPECT_GE(r.left, 0) << i;
      EXPECT_LE(r.right, 240) << i;
      EXPECT_GE(r.right - r.left, orb::ui::driver::TextWidth(tab, names[static_cast<size_t>(i)]) + 12) << i << ": the text whole";
      EXPECT_LT(r.bottom, area.top) << i << ": above the body";
      lowestTop = std::max<int>(lowestTop, r.top);
      tops.insert(r.top);
    }
    EXPECT_EQ(static_cast<int>(tops.size()), rows);
    EXPECT_EQ(TabRect(tab, sel).top, lowestTop) << "the selected tab's row lies next to the body";
    // A click on a tab of the top row.
    int top = -1;
    for (int i = 0; i < static_cast<int>(names.size()) && top < 0; ++i)
      if (TabRect(tab, i).top == *tops.begin()) top = i;
    ASSERT_GE(top, 0);
    RECT r = TabRect(tab, top);
    ClickClient(tab, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    EXPECT_EQ(TabCtrl_GetCurSel(tab), top);
  }
  DestroyWindow(p);
}

// In one row, tabs that do not fit scroll behind a pair of arrows: the
// arrows bring the last tab into view, a tab chosen with the keyboard is
// scrolled into view whole, and the arrows go when every tab fits again.
TEST(TabControl, ARowTooLongScrollsBehindArrows) {
  HWND p = Parent();
  HWND tab = Child(p, WC_TABCONTROL, 0, 33, {0, 0, 240, 120});
  const int count = 9;
  for (int i = 0; i < count; ++i) AddTab(tab, 99, i == 0 ? "WAN Setup" : "Advanced");
  EXPECT_EQ(TabCtrl_GetRowCount(tab), 1);
  HWND arrows = FindWindowExA(tab, nullptr, UPDOWN_CLASS, nullptr);
  ASSERT_TRUE(arrows) << "a row wider than the control has arrows";
  ASSERT_TRUE(IsWindowVisible(arrows));
  RECT ar;
  GetWindowRect(arrows, &ar);
  MapWindowPoints(nullptr, tab, reinterpret_cast<POINT*>(&ar), 2);
  EXPECT_EQ(ar.right, 240) << "at the right end of the row";
  EXPECT_GT(TabRect(tab, count - 1).right, ar.left) << "the last tab is not in view yet";
  // The right arrow, as often as it takes.
  for (int click = 0; click < count && TabRect(tab, count - 1).right > ar.left; ++click)
    ClickClient(arrows, (ar.right - ar.left) * 3 / 4, (ar.bottom - ar.top) / 2);
  EXPECT_LE(TabRect(tab, count - 1).right, ar.left);
  EXPECT_LT(TabRect(tab, 0).right, 0) << "the first tab went out of view";
  // The keyboard from the first tab to the last, each one seen whole.
  ClickClient(arrows, (ar.right - ar.left) / 4, (ar.bottom - ar.top) / 2);
  TabCtrl_SetCurSel(tab, 0);
  EXPECT_GE(TabRect(tab, 0).left, 0) << "TCM_SETCURSEL shows the tab";
  for (int i = 1; i < count; ++i) {
    PressKey(tab, VK_RIGHT);
    ASSERT_EQ(TabCtrl_GetCurSel(tab), i);
    RECT r = TabRect(tab, i);
    EXPECT_GE(r.left, 0) << i;
    EXPECT_LE(r.right, ar.left) << i;
  }
  // A click on a tab in view selects it.
  RECT r = TabRect(tab, count - 2);
  ClickClient(tab, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
  EXPECT_EQ(TabCtrl_GetCurSel(tab), count - 2);
  // Fewer tabs: all in view, no arrows.
  while (TabCtrl_GetItemCount(tab) > 2) TabCtrl_DeleteItem(tab, 0);
  EXPECT_FALSE(IsWindowVisible(arrows));
  EXPECT_GE(TabRect(tab, 0).left, 0);
  DestroyWindow(p);
}

// ---------------------------------------------------------------- image lists

HBITMAP StripBitmap(int w, int h, std::uint32_t fill) {
  HBITMAP b = CreateBitmap(w, h, 1, 32, nullptr);
  HDC mem = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(mem, b);
  RECT r{0, 0, w, h};
  HBRUSH br = CreateSolidBrush(fill);
  FillRect(mem, &r, br);
  DeleteObject(br);
  SelectObject(mem, old);
  DeleteDC(mem);
  return b;
}

void SetPx(HBITMAP b, int x, int y, COLORREF c) {
  HDC mem = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(mem, b);
  SetPixel(mem, x, y, c);
  SelectObject(mem, old);
  DeleteDC(mem);
}

TEST(ImageLists, AddMaskedDrawTransparentAndReplace) {
  HIMAGELIST il = ImageList_Create(4, 4, ILC_COLOR24 | ILC_MASK, 2, 2);
  ASSERT_TRUE(il);
  // A strip of three 4 x 4 images in red with magenta corners.
  HBITMAP strip = StripBitmap(12, 4, RGB(255, 0, 0));
  for (int k = 0; k < 3; ++k) SetPx(strip, k * 4, 0, RGB(255, 0, 255));
  SetPx(strip, 5, 1, RGB(0, 0, 255));  // image 1 carries a blue pixel
  EXPECT_EQ(ImageList_AddMasked(il, strip, RGB(255, 0, 255)), 0);
  EXPECT_EQ(ImageList_GetImageCount(il), 3);
  int cx = 0, cy = 0;
  EXPECT_TRUE(ImageList_GetIconSize(il, &cx, &cy));
  EXPECT_EQ(cx, 4);
  EXPECT_EQ(cy, 4);
  // Drawn onto white: the masked corner stays white, the rest shows.
  HBITMAP target = StripBitmap(8, 8, RGB(255, 255, 255));
  HDC mem = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(mem, target);
  EXPECT_TRUE(ImageList_Draw(il, 1, mem, 2, 2, ILD_TRANSPARENT));
  struct Px {
    int x, y;
    COLORREF want;
  };
  for (const Px& c : {Px{2, 2, RGB(255, 255, 255)}, Px{3, 2, RGB(255, 0, 0)}, Px{3, 3, RGB(0, 0, 255)},
                      Px{5, 5, RGB(255, 0, 0)}, Px{6, 6, RGB(255, 255, 255)}})
    EXPECT_EQ(GetPixel(mem, c.x, c.y), c.want) << c.x << "," << c.y;
  // With a background colour and ILD_NORMAL the masked pixel gets that colour.
  ImageList_SetBkColor(il, RGB(0, 255, 0));
  ImageList_Draw(il, 0, mem, 0, 0, ILD_NORMAL);
  EXPECT_EQ(GetPixel(mem, 0, 0), RGB(0, 255, 0));
  // The mask alone: black where the image is, white where it is clear.
  ImageList_Draw(il, 0, mem, 4, 4, ILD_MASK);
  EXPECT_EQ(GetPixel(mem, 4, 4), RGB(255, 255, 255));
  EXPECT_EQ(GetPixel(mem, 5, 4), RGB(0, 0, 0));
  // Selected: blended towards the highlight colour.
  ImageList_Draw(il, 2, mem, 0, 0, ILD_SELECTED);
  EXPECT_NE(GetPixel(mem, 1, 1), RGB(255, 0, 0));
  // Out of range
  EXPECT_FALSE(ImageList_Draw(il, 3, mem, 0, 0, ILD_NORMAL));
  EXPECT_FALSE(ImageList_Draw(nullptr, 0, mem, 0, 0, ILD_NORMAL));
  // An icon appended and replacing: scaled to the list's size.
  HICON icon = LoadIconA(nullptr, IDI_QUESTION);
  EXPECT_EQ(ImageList_AddIcon(il, icon), 3);
  EXPECT_EQ(ImageList_ReplaceIcon(il, 0, icon), 0);
  EXPECT_EQ(ImageList_GetImageCount(il), 4);
  EXPECT_EQ(ImageList_ReplaceIcon(il, 9, icon), -1);
  EXPECT_TRUE(ImageList_Remove(il, 1));
  EXPECT_EQ(ImageList_GetImageCount(il), 3);
  EXPECT_TRUE(ImageList_RemoveAll(il));
  EXPECT_EQ(ImageList_GetImageCount(il), 0);
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(target);
  DeleteObject(strip);
  EXPECT_TRUE(ImageList_Destroy(il));
  EXPECT_FALSE(ImageList_Destroy(il));
  EXPECT_EQ(ImageList_GetImageCount(il), 0);
}

TEST(ImageLists, WithoutMaskFlagNothingIsTransparentAndStandardImagesLoad) {
  HIMAGELIST il = ImageList_Create(2, 2, ILC_COLOR24, 1, 1);
  HBITMAP b = StripBitmap(2, 2, RGB(255, 0, 255));
  ImageList_AddMasked(il, b, RGB(255, 0, 255));
  HBITMAP target = StripBitmap(2, 2, RGB(255, 255, 255));
  HDC mem = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(mem, target);
  ImageList_Draw(il, 0, mem, 0, 0, ILD_TRANSPARENT);
  EXPECT_EQ(GetPixel(mem, 1, 1), RGB(255, 0, 255));
  SelectObject(mem, old);
  DeleteDC(mem);
  DeleteObject(target);
  DeleteObject(b);
  ImageList_Destroy(il);
  HIMAGELIST std = ImageList_LoadBitmap(HINST_COMMCTRL, MAKEINTRESOURCE(IDB_STD_SMALL_COLOR), 16, 0,
                                        RGB(255, 0, 255));
  ASSERT_TRUE(std);
  EXPECT_EQ(ImageList_GetImageCount(std), 15);
  ImageList_Destroy(std);
}

// ---------------------------------------------------------------- progress bar

TEST(ProgressBar, RangePositionAndSteps) {
  HWND p = Parent();
  HWND pb = Child(p, PROGRESS_CLASS, PBS_SMOOTH, 40, {10, 10, 110, 30});
  ASSERT_TRUE(pb);
  struct Case {
    UINT msg;
    WPARAM wp;
    LPARAM lp;
    LRESULT result;
    int pos;
  };
  const Case cases[] = {
      {PBM_GETPOS, 0, 0, 0, 0},
      {PBM_SETRANGE, 0, MAKELPARAM(0, 200), MAKELRESULT(0, 100), 0},
      {PBM_SETPOS, 50, 0, 0, 50},
      {PBM_DELTAPOS, 25, 0, 50, 75},
      {PBM_SETSTEP, 100, 0, 10, 75},
      {PBM_STEPIT, 0, 0, 75, 175},
      {PBM_STEPIT, 0, 0, 175, 75},  // past the end it starts again from the low end
      {PBM_SETPOS, 500, 0, 75, 200},  // clamped
      {PBM_SETRANGE32, 10, 20, MAKELRESULT(0, 200), 20},
      {PBM_GETRANGE, TRUE, 0, 10, 20},
      {PBM_GETRANGE, FALSE, 0, 20, 20},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(SendMessageA(pb, c.msg, c.wp, c.lp), c.result) << c.msg;
    EXPECT_EQ(SendMessageA(pb, PBM_GETPOS, 0, 0), c.pos) << c.msg;
  }
  // Half filled: the left half in the bar colour, the right half not.
  SendMessageA(pb, PBM_SETRANGE32, 0, 100);
  SendMessageA(pb, PBM_SETPOS, 50, 0);
  SendMessageA(pb, PBM_SETBARCOLOR, 0, RGB(0, 0, 255));
  UpdateWindow(p);
  orb::ui::Image img;
  ASSERT_TRUE(orb::ui::CaptureWindow(pb, &img));
  EXPECT_EQ(img.at(20, 10), 0x0000FFu);
  EXPECT_NE(img.at(80, 10), 0x0000FFu);
  DestroyWindow(p);
}

// ---------------------------------------------------------------- up-down

TEST(UpDown, ClicksStepTheBuddyAndTheParentMayRefuse) {
  HWND p = Parent();
  HWND edit = Child(p, WC_EDIT, WS_BORDER, 50, {10, 10, 110, 30});
  HWND ud = Child(p, UPDOWN_CLASS, UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ALIGNRIGHT, 51, {0, 0, 16, 20});
  ASSERT_TRUE(ud);
  EXPECT_EQ(reinterpret_cast<HWND>(SendMessageA(ud, UDM_GETBUDDY, 0, 0)), edit);
  // Placed at the buddy's right edge; the buddy gave up the room.
  RECT er, ur;
  GetWindowRect(edit, &er);
  GetWindowRect(ud, &ur);
  EXPECT_EQ(er.right, ur.left);
  EXPECT_EQ(ur.right - ur.left, 16);
  // The default range runs from 100 down to 0.
  EXPECT_EQ(SendMessageA(ud, UDM_GETRANGE, 0, 0), MAKELRESULT(0, 100));
  SendMessageA(ud, UDM_SETRANGE32, 0, 1500);
  EXPECT_EQ(SendMessageA(ud, UDM_SETPOS32, 0, 999), 0);
  EXPECT_EQ(orb::ui::driver::Text(edit), "999");
  struct Case {
    const char* what;
    bool up;
    LRESULT refuse;
    std::string text;
    int delta;
  };
  const Case cases[] = {
      {"up", true, 0, "1,000", 1},
      {"refused", true, 1, "1,000", 1},
      {"down", false, 0, "999", -1},
  };
  RECT cr;
  GetClientRect(ud, &cr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    g_notes.clear();
    g_scrolls.clear();
    g_answerCode = UDN_DELTAPOS;
    g_answer = c.refuse;
    ClickClient(ud, cr.right / 2, c.up ? 2 : cr.bottom - 3);
    EXPECT_EQ(orb::ui::driver::Text(edit), c.text);
    EXPECT_EQ(g_notes, (std::vector<Note>{{51, UDN_DELTAPOS}}));
    EXPECT_EQ(g_lastUpDown.iDelta, c.delta);
    if (c.refuse) {
      ASSERT_EQ(g_scrolls.size(), 1u);  // only the end of the scroll
      EXPECT_EQ(LOWORD(g_scrolls[0].second), SB_ENDSCROLL);
    } else {
      ASSERT_EQ(g_scrolls.size(), 2u);
      EXPECT_EQ(g_scrolls[0].first, static_cast<UINT>(WM_VSCROLL));
      EXPECT_EQ(LOWORD(g_scrolls[0].second), SB_THUMBPOSITION);
    }
  }
  // The buddy's text is the position; text that is no number is an error.
  SetWindowTextA(edit, "1,200");
  BOOL err = TRUE;
  EXPECT_EQ(SendMessageA(ud, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&err)), 1200);
  EXPECT_FALSE(err);
  SetWindowTextA(edit, "abc");
  SendMessageA(ud, UDM_GETPOS32, 0, reinterpret_cast<LPARAM>(&err));
  EXPECT_TRUE(err);
  EXPECT_EQ(HIWORD(SendMessageA(ud, UDM_GETPOS, 0, 0)), 1);
  // Hexadecimal base
  EXPECT_EQ(SendMessageA(ud, UDM_SETBASE, 16, 0), 10);
  SendMessageA(ud, UDM_SETPOS32, 0, 255);
  EXPECT_EQ(orb::ui::driver::Text(edit), "0x00FF");
  EXPECT_EQ(SendMessageA(ud, UDM_SETBASE, 7, 0), 0);
  DestroyWindow(p);
}

TEST(UpDown, WrapsAtTheEndsOnlyWithTheWrapStyle) {
  HWND p = Parent();
  for (DWORD wrap : {0u, static_cast<DWORD>(UDS_WRAP)}) {
    HWND ud = Child(p, UPDOWN_CLASS, wrap, 52, {0, 0, 16, 20});
    SendMessageA(ud, UDM_SETRANGE32, 1, 3);
    SendMessageA(ud, UDM_SETPOS32, 0, 3);
    ClickClient(ud, 8, 2);
    EXPECT_EQ(SendMessageA(ud, UDM_GETPOS32, 0, 0), wrap ? 1 : 3);
    DestroyWindow(ud);
  }
  DestroyWindow(p);
}

TEST(UpDown, AHeldArrowRepeatsFasterAsTheAccelerationTableSays) {
  orb::clk::UseVirtual(orb::clk::Now());
  HWND p = Parent();
  HWND ud = Child(p, UPDOWN_CLASS, 0, 53, {0, 0, 16, 20});
  SendMessageA(ud, UDM_SETRANGE32, 0, 1000);
  UDACCEL accel[] = {{0, 1}, {1, 5}};
  EXPECT_TRUE(SendMessageA(ud, UDM_SETACCEL, 2, reinterpret_cast<LPARAM>(accel)));
  POINT up{8, 2};
  ClientToScreen(ud, &up);
  orb::ui::InjectMouse(orb::ui::MouseAction::Down, 0, up);
  Pump();
  auto pos = [&] { return static_cast<int>(SendMessageA(ud, UDM_GETPOS32, 0, 0)); };
  EXPECT_EQ(pos(), 1);
  // The first repeat after the delay, then one step per period; after a
  // second held down the steps are five.
  std::vector<int> seen;
  for (int ms : {499, 1, 100, 400, 100}) {
    orb::clk::Advance(static_cast<std::uint64_t>(ms));
    Pump();
    seen.push_back(pos());
  }
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 8, 13}));
  orb::ui::InjectMouse(orb::ui::MouseAction::Up, 0, up);
  Pump();
  orb::clk::Advance(1000);
  Pump();
  EXPECT_EQ(pos(), 13);  // released: no more steps
  DestroyWindow(p);
  orb::clk::UseReal();
}

// ---------------------------------------------------------------- status bar

TEST(StatusBar, PartsTextsSimpleModeAndClicks) {
  HWND p = Parent();
  HWND sb = CreateStatusWindowA(WS_CHILD | WS_VISIBLE, "Ready", p, 60);
  ASSERT_TRUE(sb);
  // It sits along the bottom of its parent, full width.
  RECT pr, sr;
  GetClientRect(p, &pr);
  GetWindowRect(sb, &sr);
  MapWindowPoints(nullptr, p, reinterpret_cast<POINT*>(&sr), 2);
  EXPECT_EQ(sr.bottom, pr.bottom);
  EXPECT_EQ(sr.right - sr.left, pr.right);
  char buf[64];
  EXPECT_EQ(LOWORD(SendMessageA(sb, SB_GETTEXTA, 0, reinterpret_cast<LPARAM>(buf))), 5);
  EXPECT_STREQ(buf, "Ready");
  int edges[3] = {100, 200, -1};
  EXPECT_TRUE(SendMessageA(sb, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(edges)));
  int back[3] = {};
  EXPECT_EQ(SendMessageA(sb, SB_GETPARTS, 3, reinterpret_cast<LPARAM>(back)), 3);
  EXPECT_EQ(back[1], 200);
  struct Case {
    WPARAM part;
    const char* text;
    LRESULT result;
  };
  const Case sets[] = {{0, "Line 1", TRUE}, {1 | SBT_POPOUT, "Frames: 10%", TRUE}, {2, "", TRUE}, {3, "none", FALSE}};
  for (const Case& c : sets) EXPECT_EQ(SendMessageA(sb, SB_SETTEXTA, c.part, reinterpret_cast<LPARAM>(c.text)), c.result);
  // A text with a format directive is shown as it stands, never formatted.
  EXPECT_EQ(SendMessageA(sb, SB_GETTEXTLENGTHA, 1, 0), MAKELRESULT(11, SBT_POPOUT));
  SendMessageA(sb, SB_GETTEXTA, 1, reinterpret_cast<LPARAM>(buf));
  EXPECT_STREQ(buf, "Frames: 10%");
  RECT r1;
  EXPECT_TRUE(SendMessageA(sb, SB_GETRECT, 1, reinterpret_cast<LPARAM>(&r1)));
  EXPECT_EQ(r1.left, 100);
  EXPECT_EQ(r1.right, 200);
  // Simple mode shows its own text and tells the parent.
  g_notes.clear();
  SendMessageA(sb, SB_SIMPLE, TRUE, 0);
  EXPECT_TRUE(SendMessageA(sb, SB_ISSIMPLE, 0, 0));
  SendMessageA(sb, SB_SETTEXTA, SB_SIMPLEID | SBT_NOBORDERS, reinterpret_cast<LPARAM>("Busy"));
  SendMessageA(sb, SB_GETTEXTA, SB_SIMPLEID, reinterpret_cast<LPARAM>(buf));
  EXPECT_STREQ(buf, "Busy");
  SendMessageA(sb, SB_GETTEXTA, 0, reinterpret_cast<LPARAM>(buf));
  EXPECT_STREQ(buf, "Line 1");  // the parts keep their texts
  SendMessageA(sb, SB_SIMPLE, FALSE, 0);
  EXPECT_EQ(g_notes, (std::vector<Note>{{60, SBN_SIMPLEMODECHANGE}, {60, SBN_SIMPLEMODECHANGE}}));
  // Clicks name the part.
  g_notes.clear();
  ClickClient(sb, 150, 5);
  ClickClient(sb, 250, 5, 1);
  EXPECT_EQ(g_notes, (std::vector<Note>{{60, NM_CLICK}, {60, NM_RCLICK}}));
  // The parent's resize brings the bar along.
  MoveWindow(p, 0, 0, 300, 200, TRUE);
  SendMessageA(sb, WM_SIZE, 0, 0);
  GetWindowRect(sb, &sr);
  MapWindowPoints(nullptr, p, reinterpret_cast<POINT*>(&sr), 2);
  GetClientRect(p, &pr);
  EXPECT_EQ(sr.bottom, pr.bottom);
  EXPECT_EQ(sr.right, pr.right);
  DestroyWindow(p);
}

TEST(StatusBar, LongTextIsCutToItsPart) {
  HWND p = Parent();
  HWND sb = CreateStatusWindowA(WS_CHILD | WS_VISIBLE, "", p, 61);
  int edges[2] = {60, -1};
  SendMessageA(sb, SB_SETPARTS, 2, reinterpret_cast<LPARAM>(edges));
  SendMessageA(sb, SB_SETBKCOLOR, 0, RGB(255, 255, 255));
  SendMessageA(sb, SB_SETTEXTA, 1 | SBT_NOBORDERS, reinterpret_cast<LPARAM>(""));
  SendMessageA(sb, SB_SETTEXTA, 0 | SBT_NOBORDERS,
               reinterpret_cast<LPARAM>("A very long text that never fits into sixty pixels %s%n"));
  UpdateWindow(p);
  orb::ui::Image img;
  ASSERT_TRUE(orb::ui::CaptureWindow(sb, &img));
  // Something is drawn in the part, nothing beyond its right edge.
  bool inside = false, beyond = false;
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < 60; ++x) inside |= img.at(x, y) != 0xFFFFFFu;
    for (int x = 61; x < 120; ++x) beyond |= img.at(x, y) != 0xFFFFFFu;
  }
  EXPECT_TRUE(inside);
  EXPECT_FALSE(beyond);
  DestroyWindow(p);
}

}  // namespace

// ---------------------------------------------------------------- animation

namespace {

struct AnimCase {
  const char* what;
  int repeat;
  int from, to;
  std::vector<int> frames;  // the frame shown after each tick
  bool stopped;             // ACN_STOP at the end
};

// The colour in the middle of the shown frame: the test strip has a red,
// a green and a blue frame.
int ShownFrame(HWND anim) {
  UpdateWindow(GetParent(anim));
  orb::ui::Image img;
  if (!orb::ui::CaptureWindow(anim, &img)) return -1;
  switch (img.at(4, 4)) {
    case 0xFF0000u: return 0;
    case 0x00A000u: return 1;
    case 0x0000FFu: return 2;
    default: return -1;
  }
}

TEST(Animation, FramesOfABitmapStripPlayOnTheClock) {
  orb::clk::UseVirtual(1000);
  HWND p = Parent();
  const AnimCase cases[] = {
      {"once through", 1, 0, -1, {1, 2, 2}, true},
      {"twice from the second frame", 2, 1, 2, {2, 1, 2, 2}, true},
      {"without end", -1, 0, 2, {1, 2, 0, 1, 2, 0}, false},
  };
  for (const AnimCase& c : cases) {
    SCOPED_TRACE(c.what);
    HWND anim = Child(p, ANIMATE_CLASS, ACS_TRANSPARENT, 70, {10, 10, 50, 50});
    ASSERT_TRUE(Animate_OpenEx(anim, orb::rc::ProgramInstance(), MAKEINTRESOURCE(IDB_ANIM)));
    RECT r;
    GetClientRect(anim, &r);
    EXPECT_EQ(r.right, 8);  // sized to one frame
    EXPECT_EQ(ShownFrame(anim), 0);
    g_commands.clear();
    ASSERT_TRUE(Animate_Play(anim, c.from, c.to, c.repeat));
    EXPECT_EQ(ShownFrame(anim), c.from);
    std::vector<int> shown;
    for (size_t k = 0; k < c.frames.size(); ++k) {
      orb::clk::Advance(ORB_ANIMATION_PERIOD_MS);
      Pump();
      shown.push_back(ShownFrame(anim));
    }
    EXPECT_EQ(shown, c.frames);
    std::vector<std::pair<UINT, UINT>> want{{70, ACN_START}};
    if (c.stopped) want.push_back({70, ACN_STOP});
    EXPECT_EQ(g_commands, want);
    DestroyWindow(anim);
  }
  // ACS_TRANSPARENT: the strip's background colour lets the parent show.
  HWND anim = Child(p, ANIMATE_CLASS, ACS_TRANSPARENT, 71, {10, 10, 50, 50});
  Animate_OpenEx(anim, orb::rc::ProgramInstance(), MAKEINTRESOURCE(IDB_ANIM));
  UpdateWindow(p);
  orb::ui::Image img;
  ASSERT_TRUE(orb::ui::CaptureWindow(anim, &img));
  COLORREF face = GetSysColor(COLOR_BTNFACE);
  EXPECT_EQ(img.at(0, 0), (static_cast<std::uint32_t>(GetRValue(face)) << 16) | (GetGValue(face) << 8) | GetBValue(face));
  // What is no bitmap strip (a video clip of the system, say) does not open.
  EXPECT_FALSE(Animate_OpenEx(anim, orb::rc::ProgramInstance(), MAKEINTRESOURCE(9999)));
  EXPECT_FALSE(Animate_Play(anim, 0, -1, 1));
  EXPECT_TRUE(Animate_Close(anim));
  DestroyWindow(p);
  orb::clk::UseReal();
}

// ---------------------------------------------------------------- list and tree views

TEST(ItemViews, FocusChangesNotifyTheParentAndTheFontIsKept) {
  for (const char* cls : {WC_LISTVIEW, WC_TREEVIEW}) {
    SCOPED_TRACE(cls);
    HWND p = Parent();
    HWND v = Child(p, cls, 0, 70, {0, 0, 200, 150});
    ASSERT_TRUE(v);
    EXPECT_EQ(SendMessageA(v, WM_GETDLGCODE, 0, 0), DLGC_WANTARROWS | DLGC_WANTCHARS);
    EXPECT_EQ(SendMessageA(v, WM_ERASEBKGND, 0, 0), 1);
    HFONT font = CreateFontA(-20, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Arial");
    ASSERT_TRUE(font);
    SendMessageA(v, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageA(v, WM_GETFONT, 0, 0)), font);
    // Focus in, then out to the parent: one notification each, in order.
    g_notes.clear();
    SetFocus(v);
    EXPECT_EQ(GetFocus(), v);
    SetFocus(p);
    Pump();
    std::vector<Note> focus;
    for (const Note& n : g_notes)
      if (n.code == NM_SETFOCUS || n.code == NM_KILLFOCUS) focus.push_back(n);
    EXPECT_EQ(focus, (std::vector<Note>{{70, static_cast<UINT>(NM_SETFOCUS)}, {70, static_cast<UINT>(NM_KILLFOCUS)}}));
    DestroyWindow(p);
    DeleteObject(font);
  }
}

}  // namespace
