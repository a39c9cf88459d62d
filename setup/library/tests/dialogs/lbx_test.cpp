// The extended list box and the bitmap button: drawn and compared with the
// kept pictures, and driven with the mouse (selection rules, the right
// button, toggles), with their item attributes and subclass records.
//
// After a deliberate change of the look, run with ORB_KEEP_PICTURES=1 to
// write the new pictures over the kept ones, and look at them before
// committing them.
#include <cstdio>
#include <cstdlib>

#include "dlg_fixture.h"
#include "res/resource.h"
#include "setuplib/lbx.h"
#include "testsupport/pictures.h"
#include "ui/gdi.h"
#include "ui/display.h"
#include "ui/render.h"

namespace {

using namespace dlgtest;
using orb::ui::Image;

using orb::test::ExpectPicture;

constexpr COLORREF kMagenta = RGB(255, 0, 255);

HBITMAP g_port = nullptr, g_link = nullptr;

LBX_ITEM_ATTR Attr(const char* text, BYTE flags, WORD mask, std::initializer_list<HBITMAP> bitmaps) {
  LBX_ITEM_ATTR a{};
  a.flags = flags;
  a.columnMask = mask;
  for (HBITMAP b : bitmaps) a.bitmaps[a.bitmapCount++] = b;
  a.itemData = reinterpret_cast<LPARAM>(text);
  return a;
}

LRESULT Add(HWND dialog, int id, const LBX_ITEM_ATTR& a) {
  return SendDlgItemMessageA(dialog, id, LBX_ADDITEM, 0, reinterpret_cast<LPARAM>(&a));
}

// The dialog's own set-up: both controls installed and filled.
INT_PTR OnInit(HWND h, WPARAM, LPARAM, LPARAM) {
  HINSTANCE me = DLGModule();
  g_port = LoadBitmapA(me, MAKEINTRESOURCEA(IDB_PORT));
  g_link = LoadBitmapA(me, MAKEINTRESOURCEA(IDB_LINK));
  LBXInstallListBox(h, IDC_LIST, 18, 0, 0, 0, TRUE, kMagenta);
  const int heads[] = {IDC_HEAD1, IDC_HEAD2, IDC_HEAD3};
  DLGSetTabStops(h, IDC_LIST, heads, 3, TRUE);
  Add(h, IDC_LIST, Attr("\tUp\tISDN basic rate", LBX_ITEM_COLUMNS, 0, {g_port, g_link}));
  Add(h, IDC_LIST, Attr("\tDown\tX.25", LBX_ITEM_COLUMNS, 0x8000, {g_port}));
  Add(h, IDC_LIST, Attr("Ports of card 1", LBX_ITEM_NOHIGHLIGHT, 0, {}));
  SendDlgItemMessageA(h, IDC_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("A plain item"));
  SendDlgItemMessageA(h, IDC_LIST, LB_SETCURSEL, 0, 0);

  LBXInstallListBox(h, IDC_LIST2, -1, 0, 0, LBX_LIST_RIGHTBUTTON, FALSE, 0);
  Add(h, IDC_LIST2, Attr("With a bitmap", 0, 0, {g_port}));
  Add(h, IDC_LIST2, Attr("Never selected", LBX_ITEM_NOHIGHLIGHT, 0, {}));
  SendDlgItemMessageA(h, IDC_LIST2, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>("Text only"));

  LBXInstallBitmapButton(me, h, IDC_BUTTON, IDB_UP, IDB_DOWN, 0, 0, 0, TRUE, kMagenta);
  LBXInstallBitmapButton(me, h, IDC_TOGGLE, IDB_UP, IDB_DOWN, -2, 2, LBX_BUTTON_TOGGLE | LBX_BUTTON_CAPTION, TRUE,
                         kMagenta);
  LBXInstallBitmapButton(me, h, IDC_LOGO, IDB_LOGO, 0, -1, 1, LBX_BUTTON_PICTURE | 0x0300 | LBX_BUTTON_CAPTION, TRUE,
                         kMagenta);
  LBXInstallBitmapButton(me, h, IDC_PLAIN, IDB_UP, 0, 0, 0, 0, FALSE, 0);
  return TRUE;
}

const DLG_MESSAGE_ENTRY kMessages[] = {{WM_INITDIALOG, OnInit}};
const DLG_COMMAND_ENTRY kCommands[] = {{IDCANCEL, 0, 0, IDCANCEL, DLGEndHandler}};

DLG_RECORD ListsRecord() {
  DLG_RECORD r;
  r.messageCount = 1;
  r.messages = kMessages;
  r.commandCount = 1;
  r.commands = kCommands;
  r.templateId = IDD_LISTS;
  return r;
}

struct ListsDialog {
  DLG_RECORD record = ListsRecord();
  ModalRun ui{[this] { return DLGRun(nullptr, 0, &record, 0, DLG_RUN_MODAL); }};
  HWND h = drv::WaitForDialog();
  ~ListsDialog() {
    if (h) PostMessageA(h, WM_COMMAND, IDCANCEL, 0);
    ui.Join();
  }
};

TEST(ExtendedControls, DrawnAsKept) {
  ListsDialog d;
  ASSERT_TRUE(d.h);
  drv::Settle(d.h);
  ExpectPicture("lbx_at_rest", d.h);
  // Pushed, toggled and focused buttons; the second item selected.
  SendDlgItemMessageA(d.h, IDC_LIST, LB_SETCURSEL, 1, 0);
  drv::Click(drv::FindById(d.h, IDC_TOGGLE));
  SendDlgItemMessageA(d.h, IDC_BUTTON, BM_SETSTATE, TRUE, 0);
  drv::Settle(d.h);
  ExpectPicture("lbx_pushed_toggled", d.h);
}

TEST(ExtendedControls, ColumnsLayoutOfAnItem) {
  ListsDialog d;
  ASSERT_TRUE(d.h);
  HWND list = drv::FindById(d.h, IDC_LIST);
  auto* r = reinterpret_cast<LBX_LIST_RECORD*>(LBXFindSubclass(LBX_KIND_LIST, list));
  ASSERT_TRUE(r);
  ASSERT_EQ(r->columnCount, 3);
  // The columns sit at the headers' left edges (in pixels, relative to the list).
  RECT lr, hr;
  GetWindowRect(list, &lr);
  GetWindowRect(drv::FindById(d.h, IDC_HEAD2), &hr);
  EXPECT_NEAR(r->columns[1], hr.left - lr.left, 3);
  EXPECT_EQ(r->columns[0], 0);
  // Two bitmaps, three columns and column 0 hidden: the bitmaps take columns
  // 1 and 2 and the text tabs start right after them.
  LBX_ITEM_ATTR a = Attr("", LBX_ITEM_COLUMNS, 0x8000, {g_port, g_link});
  RECT ir{0, 0, 300, 18};
  HDC dc = GetDC(list);
  DRAWITEMSTRUCT dis{ODT_LISTBOX, IDC_LIST, 0, ODA_DRAWENTIRE, 0, list, dc, ir, reinterpret_cast<ULONG_PTR>(&a)};
  ASSERT_TRUE(LBXDrawItem(r, &dis));
  ReleaseDC(list, dc);
  ASSERT_EQ(r->visibleCount, 2);
  EXPECT_EQ(r->visible[0], r->columns[1] + 16);
  EXPECT_EQ(r->visible[1], r->columns[2] + 12);
  // Without column hiding: columns 0 and 1, and column 2 left for the text.
  a.columnMask = 0;
  dc = GetDC(list);
  dis.hDC = dc;
  LBXDrawItem(r, &dis);
  ReleaseDC(list, dc);
  ASSERT_EQ(r->visibleCount, 3);
  EXPECT_EQ(r->visible[0], r->columns[0] + 16);
  EXPECT_EQ(r->visible[1], r->columns[1] + 12);
  EXPECT_EQ(r->visible[2], r->columns[2]);
  // Plain tab stops at two headers, converted to pixels and kept.
  const int heads[] = {IDC_HEAD2, IDC_HEAD3};
  ASSERT_TRUE(DLGSetTabStops(d.h, IDC_LIST2, heads, 2, FALSE));
  auto* r2 = reinterpret_cast<LBX_LIST_RECORD*>(LBXFindSubclass(LBX_KIND_LIST, drv::FindById(d.h, IDC_LIST2)));
  ASSERT_TRUE(r2);
  ASSERT_EQ(r2->tabCount, 2);
  EXPECT_EQ(r2->columnCount, 0);
  EXPECT_NEAR(r2->tabs[0], hr.left - lr.left, 3);
  GetWindowRect(drv::FindById(d.h, IDC_HEAD3), &hr);
  EXPECT_NEAR(r2->tabs[1], hr.left - lr.left, 3);
}

TEST(ExtendedControls, ItemDataAttributesAndHeights) {
  ListsDialog d;
  ASSERT_TRUE(d.h);
  HWND list = drv::FindById(d.h, IDC_LIST);
  // An item added as a plain string owns an empty attribute record.
  EXPECT_EQ(SendMessageA(list, LB_GETITEMDATA, 3, 0), 0);
  auto* plain = reinterpret_cast<LBX_ITEM_ATTR*>(SendMessageA(list, LBX_GETITEMATTR, 3, 0));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->bitmapCount, 0);
  EXPECT_EQ(SendMessageA(list, LB_SETITEMDATA, 3, 0x1234), TRUE);
  EXPECT_EQ(SendMessageA(list, LB_GETITEMDATA, 3, 0), 0x1234);
  EXPECT_EQ(SendMessageA(list, LBX_GETITEMATTR, 99, 0), LB_ERR);
  EXPECT_EQ(SendMessageA(list, LB_GETITEMDATA, 99, 0), LB_ERR);
  // The text of an added item is the list's string; its attributes are a copy.
  char text[64] = "";
  SendMessageA(list, LB_GETTEXT, 1, reinterpret_cast<LPARAM>(text));
  EXPECT_STREQ(text, "\tDown\tX.25");
  auto* item1 = reinterpret_cast<LBX_ITEM_ATTR*>(SendMessageA(list, LBX_GETITEMATTR, 1, 0));
  ASSERT_TRUE(item1);
  EXPECT_EQ(item1->columnMask, 0x8000);
  EXPECT_EQ(item1->itemData, 0);
  // Attributes replaced.
  LBX_ITEM_ATTR a = Attr(nullptr, LBX_ITEM_NOHIGHLIGHT, 0, {g_link});
  a.itemData = 77;
  EXPECT_NE(SendMessageA(list, LBX_SETITEMATTR, 1, reinterpret_cast<LPARAM>(&a)), LB_ERR);
  EXPECT_EQ(SendMessageA(list, LB_GETITEMDATA, 1, 0), 77);
  // Deleting and emptying free the records (the sanitizer build watches).
  EXPECT_EQ(SendMessageA(list, LB_DELETESTRING, 0, 0), 3);
  SendMessageA(list, LB_RESETCONTENT, 0, 0);
  EXPECT_EQ(SendMessageA(list, LB_GETCOUNT, 0, 0), 0);

  // Variable heights: the tallest bitmap, else the font's height.
  HWND list2 = drv::FindById(d.h, IDC_LIST2);
  EXPECT_EQ(SendMessageA(list2, LB_GETITEMHEIGHT, 0, 0), 16);
  int fontH = static_cast<int>(SendMessageA(list2, LB_GETITEMHEIGHT, 2, 0));
  HDC dc = GetDC(list2);
  SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(list2, WM_GETFONT, 0, 0)));
  TEXTMETRICA tm{};
  GetTextMetricsA(dc, &tm);
  ReleaseDC(list2, dc);
  EXPECT_EQ(fontH, tm.tmHeight);
  // A fixed height.
  EXPECT_EQ(SendMessageA(list, LB_GETITEMHEIGHT, 0, 0), 18);
}

TEST(ExtendedControls, SelectionRulesAndTheRightButton) {
  ListsDialog d;
  ASSERT_TRUE(d.h);
  HWND list2 = drv::FindById(d.h, IDC_LIST2);
  // The right button selects like the left one.
  drv::Click(list2);  // focus
  RECT ir;
  SendMessageA(list2, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&ir));
  drv::ClickAt(list2, ir.left + 5, ir.top + 2, 1);
  EXPECT_EQ(drv::ListSelections(list2), (std::vector<int>{2}));
  // An item marked never to be highlighted does not stay selected.
  SendMessageA(list2, LB_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&ir));
  drv::ClickAt(list2, ir.left + 5, ir.top + 2);
  EXPECT_EQ(drv::ListSelections(list2), std::vector<int>{});
  SendMessageA(list2, LB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&ir));
  drv::ClickAt(list2, ir.left + 5, ir.top + 2);
  EXPECT_EQ(drv::ListSelections(list2), (std::vector<int>{0}));
  auto* r = reinterpret_cast<LBX_LIST_RECORD*>(LBXFindSubclass(LBX_KIND_LIST, list2));
  ASSERT_TRUE(r);
  EXPECT_TRUE(r->flags & LBX_LIST_HASNOHIGHLIGHT);
  // With flag bit 0 nothing stays selected.
  r->flags |= LBX_LIST_NOSELECTION;
  SendMessageA(list2, LB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&ir));
  drv::ClickAt(list2, ir.left + 5, ir.top + 2);
  EXPECT_EQ(drv::ListSelections(list2), std::vector<int>{});
}

TEST(ExtendedControls, TogglesAndPictures) {
  ListsDialog d;
  ASSERT_TRUE(d.h);
  HWND toggle = drv::FindById(d.h, IDC_TOGGLE);
  EXPECT_EQ(SendMessageA(toggle, BM_GETSTATE, 0, 0), 0);
  drv::Click(toggle);
  EXPECT_EQ(SendMessageA(toggle, BM_GETSTATE, 0, 0), 1);
  drv::Click(toggle);
  EXPECT_EQ(SendMessageA(toggle, BM_GETSTATE, 0, 0), 0);
  drv::Key(VK_SPACE);
  EXPECT_EQ(SendMessageA(toggle, BM_GETSTATE, 0, 0), 1);
  // A release by BM_SETSTATE flips it too; a push alone does not.
  SendMessageA(toggle, BM_SETSTATE, TRUE, 0);
  EXPECT_EQ(SendMessageA(toggle, BM_GETSTATE, 0, 0), 1);
  SendMessageA(toggle, BM_SETSTATE, FALSE, 0);
  EXPECT_EQ(SendMessageA(toggle, BM_GETSTATE, 0, 0), 0);
  // A button that is no toggle reports its pushed state as usual.
  HWND up = drv::FindById(d.h, IDC_BUTTON);
  SendMessageA(up, BM_SETSTATE, TRUE, 0);
  EXPECT_TRUE(SendMessageA(up, BM_GETSTATE, 0, 0) & BST_PUSHED);
  // A picture is disabled; the flat look adds the thin frame.
  HWND logo = drv::FindById(d.h, IDC_LOGO);
  EXPECT_FALSE(IsWindowEnabled(logo));
  auto* b = reinterpret_cast<LBX_BUTTON_RECORD*>(LBXFindSubclass(LBX_KIND_BUTTON, logo));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->flags & 0x0006, 0x0006u);
  // A button that is not owner-drawn, or a list that is not, is refused.
  EXPECT_FALSE(LBXInstallBitmapButton(DLGModule(), d.h, IDCANCEL, IDB_UP, 0, 0, 0, 0, FALSE, 0));
  EXPECT_FALSE(LBXInstallBitmapButton(DLGModule(), d.h, IDC_BUTTON, IDB_UP, 0, 0, 0, 0, FALSE, 0));  // twice
}

TEST(ExtendedControls, SubclassChainAndItsEnd) {
  HWND list = nullptr, dialog = nullptr;
  {
    ListsDialog d;
    ASSERT_TRUE(d.h);
    dialog = d.h;
    list = drv::FindById(d.h, IDC_LIST);
    EXPECT_TRUE(LBXFindSubclass(LBX_KIND_DIALOG, dialog));
    EXPECT_EQ(LBXFindSubclass(LBX_KIND_ANY, list), LBXFindSubclass(LBX_KIND_LIST, list));
    EXPECT_EQ(LBXFindSubclass(LBX_KIND_BUTTON, list), nullptr);
  }
  // The dialog's end removed every record of its windows.
  EXPECT_EQ(LBXFindSubclass(LBX_KIND_ANY, dialog), nullptr);
  EXPECT_EQ(LBXFindSubclass(LBX_KIND_ANY, list), nullptr);
  // The chain itself: a pair occurs once; removal keeps the others linked.
  HWND a = reinterpret_cast<HWND>(0x1000), b = reinterpret_cast<HWND>(0x2000), c = reinterpret_cast<HWND>(0x3000);
  for (HWND w : {a, b, c}) {
    LBX_SUBCLASS rec{nullptr, nullptr, LBX_KIND_DIALOG, sizeof(LBX_SUBCLASS), w, nullptr};
    EXPECT_TRUE(LBXAddSubclass(&rec));
    EXPECT_FALSE(LBXAddSubclass(&rec));
  }
  EXPECT_TRUE(LBXRemoveSubclass(LBX_KIND_DIALOG, b));
  EXPECT_FALSE(LBXRemoveSubclass(LBX_KIND_DIALOG, b));
  EXPECT_TRUE(LBXFindSubclass(LBX_KIND_ANY, a));
  EXPECT_TRUE(LBXFindSubclass(LBX_KIND_ANY, c));
  EXPECT_TRUE(LBXRemoveSubclass(LBX_KIND_ANY, c));
  EXPECT_TRUE(LBXRemoveSubclass(LBX_KIND_ANY, a));
  EXPECT_EQ(LBXFindSubclass(LBX_KIND_ANY, a), nullptr);
}

}  // namespace

// Shown through an X server, the controls look as kept.
#include "testsupport/xvfb.h"

namespace {

bool Shot(Display* d, Window xw, Image* shot) {
  XWindowAttributes a{};
  XGetWindowAttributes(d, xw, &a);
  if (a.map_state != IsViewable) return false;
  XImage* xi = XGetImage(d, xw, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
  if (!xi) return false;
  shot->width = a.width;
  shot->height = a.height;
  shot->pixels.assign(static_cast<size_t>(a.width) * a.height, 0);
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x) shot->pixels[static_cast<size_t>(y) * a.width + x] = XGetPixel(xi, x, y) & 0xFFFFFF;
  XDestroyImage(xi);
  return true;
}

TEST(ExtendedControlsX11, ShownOnTheXServerAsKept) {
  orbtest::Xvfb server;
  if (!server.installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(orb::ui::display::Start(server.name()));
  Display* d = XOpenDisplay(server.name().c_str());
  ASSERT_TRUE(d);
  Image kept, shot;
  ASSERT_TRUE(orb::ui::ReadPng(std::string(ORB_TEST_PICTURES) + "/lbx_at_rest.png", &kept));
  {
    ListsDialog dlg;
    ASSERT_TRUE(dlg.h);
    ASSERT_TRUE(orbtest::WaitFor([&] { return orb::ui::display::XWindowOf(dlg.h) != 0; }));
    Window xw = orb::ui::display::XWindowOf(dlg.h);
    bool same = orbtest::WaitFor([&] { return Shot(d, xw, &shot) && shot.width == kept.width && shot.pixels == kept.pixels; });
    EXPECT_TRUE(same) << "the X server does not show the kept picture";
    if (!same) orb::ui::WritePng(shot, std::string(ORB_TEST_RESDIR) + "/lbx_at_rest.x11.png");
  }
  XCloseDisplay(d);
  orb::ui::display::Stop();
}

}  // namespace
