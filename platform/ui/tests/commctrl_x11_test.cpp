// One window holding every common control, shown on an X server (Xvfb),
// driven through the test driver from another thread and written out as a
// PNG picture.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "res/resource.h"
#include "ui/commctrl.h"
#include "ui/display.h"
#include "ui/driver.h"
#include "ui/render.h"
#include "ui/resources.h"
#include "ui/windows.h"
#include "testsupport/xvfb.h"

namespace {

using orbtest::WaitFor;

enum { kToolbar = 100, kStatus = 101, kTab = 102, kList = 103, kTree = 104, kProgress = 105, kEdit = 106,
       kUpDown = 107, kAnim = 108 };

std::atomic<int> g_listClicks{0};
HIMAGELIST g_images = nullptr;  // shared by the list and the tree, freed with the window
std::atomic<int> g_tabChanges{0};

LRESULT CALLBACK FrameProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case WM_NOTIFY: {
      auto* n = reinterpret_cast<NMHDR*>(lp);
      if (n->idFrom == kList && n->code == NM_CLICK) ++g_listClicks;
      if (n->idFrom == kTab && n->code == TCN_SELCHANGE) ++g_tabChanges;
      if (n->code == TTN_NEEDTEXTA) {
        auto* di = reinterpret_cast<NMTTDISPINFOA*>(n);
        di->lpszText = const_cast<char*>(n->idFrom == 1 ? "Open" : "Save");
      }
      return 0;
    }
    case WM_SIZE:
      if (HWND sb = GetDlgItem(h, kStatus)) SendMessageA(sb, WM_SIZE, wp, lp);
      return 0;
    case WM_DESTROY:
      ImageList_Destroy(g_images);
      PostQuitMessage(0);
      return 0;
    default: return DefWindowProcA(h, m, wp, lp);
  }
}

HWND Make(HWND parent, const char* cls, DWORD style, int id, int x, int y, int w, int hgt, DWORD ex = 0,
          const char* text = "") {
  return CreateWindowExA(ex, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, hgt, parent,
                         reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
}

// Builds the window on the calling thread.
HWND BuildWindow() {
  InitCommonControls();
  WNDCLASSA wc{};
  wc.lpfnWndProc = FrameProc;
  wc.lpszClassName = "CcShowcase";
  wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  RegisterClassA(&wc);
  HWND h = CreateWindowExA(0, "CcShowcase", "Common controls", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 60, 40, 560, 420,
                           nullptr, nullptr, nullptr, nullptr);
  HFONT font = static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
  TBBUTTON buttons[] = {
      {STD_FILENEW, 0, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, -1},
      {STD_FILEOPEN, 1, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, -1},
      {STD_FILESAVE, 2, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, -1},
      {0, 0, 0, TBSTYLE_SEP, {}, 0, -1},
      {STD_CUT, 3, TBSTATE_ENABLED | TBSTATE_CHECKED, TBSTYLE_CHECK, {}, 0, -1},
      {STD_COPY, 4, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, -1},
      {STD_PASTE, 5, 0, TBSTYLE_BUTTON, {}, 0, -1},
      {0, 0, 0, TBSTYLE_SEP, {}, 0, -1},
      {STD_PRINT, 6, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, -1},
      {STD_HELP, 7, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, -1},
  };
  CreateToolbarEx(h, WS_CHILD | WS_VISIBLE | TBSTYLE_TOOLTIPS | TBSTYLE_FLAT, kToolbar, 15, HINST_COMMCTRL,
                  IDB_STD_SMALL_COLOR, buttons, 10, 0, 0, 16, 16, sizeof(TBBUTTON));
  HWND sb = CreateStatusWindowA(WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, "Ready", h, kStatus);
  SendMessageA(sb, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  int parts[] = {200, 380, -1};
  SendMessageA(sb, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(parts));
  SendMessageA(sb, SB_SETTEXTA, 0, reinterpret_cast<LPARAM>("Capturing on line 1"));
  SendMessageA(sb, SB_SETTEXTA, 1, reinterpret_cast<LPARAM>("\tFrames: 1,024"));
  SendMessageA(sb, SB_SETTEXTA, 2, reinterpret_cast<LPARAM>("\t\t12:00"));
  HIMAGELIST images = g_images = ImageList_LoadBitmap(HINST_COMMCTRL, MAKEINTRESOURCE(IDB_STD_SMALL_COLOR), 16, 0,
                                           RGB(255, 0, 255));
  HWND lv = Make(h, WC_LISTVIEW, LVS_REPORT | LVS_SHOWSELALWAYS | LVS_SINGLESEL | LVS_SHAREIMAGELISTS, kList, 20, 70,
                 300, 150, WS_EX_CLIENTEDGE);
  SendMessageA(lv, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  ListView_SetImageList(lv, images, LVSIL_SMALL);
  ListView_SetExtendedListViewStyle(lv, LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
  const char* cols[] = {"Name", "Index", "Device ID"};
  int widths[] = {130, 50, 90};
  for (int c = 0; c < 3; ++c) {
    LVCOLUMNA col{};
    col.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
    col.fmt = c ? LVCFMT_RIGHT : LVCFMT_LEFT;
    col.cx = widths[c];
    col.pszText = const_cast<char*>(cols[c]);
    SendMessageA(lv, LVM_INSERTCOLUMNA, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
  }
  const char* rows[][3] = {{"K410 adapter", "0", "0x4A10"}, {"K510 adapter", "1", "0x4A20"}, {"K511 adapter", "2", "0x4A21"}};
  for (int r = 0; r < 3; ++r) {
    LVITEMA it{};
    it.mask = LVIF_TEXT | LVIF_IMAGE;
    it.iItem = r;
    it.iImage = STD_PROPERTIES;
    it.pszText = const_cast<char*>(rows[r][0]);
    SendMessageA(lv, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it));
    for (int s = 1; s < 3; ++s) {
      LVITEMA st{};
      st.iSubItem = s;
      st.pszText = const_cast<char*>(rows[r][s]);
      SendMessageA(lv, LVM_SETITEMTEXTA, static_cast<WPARAM>(r), reinterpret_cast<LPARAM>(&st));
    }
  }
  LVITEMA sel{};
  sel.stateMask = sel.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageA(lv, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&sel));
  HWND tv = Make(h, WC_TREEVIEW, WS_VSCROLL | TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_SHOWSELALWAYS, kTree,
                 330, 70, 200, 150, WS_EX_CLIENTEDGE);
  SendMessageA(tv, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  TreeView_SetImageList(tv, images, TVSIL_NORMAL);
  auto add = [&](HTREEITEM parent, const char* text, int image, UINT state) {
    TVINSERTSTRUCTA ins{};
    ins.hParent = parent;
    ins.hInsertAfter = TVI_LAST;
    ins.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE;
    ins.item.pszText = const_cast<char*>(text);
    ins.item.iImage = ins.item.iSelectedImage = image;
    ins.item.state = ins.item.stateMask = state;
    return reinterpret_cast<HTREEITEM>(SendMessageA(tv, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&ins)));
  };
  HTREEITEM adapter = add(TVI_ROOT, "K511 adapter", STD_PROPERTIES, TVIS_BOLD);
  HTREEITEM line = add(adapter, "Line 1", STD_FIND, 0);
  add(line, "Channel 1", STD_COPY, 0);
  add(line, "Channel 2", STD_COPY, 0);
  add(adapter, "Line 2", STD_FIND, 0);
  TreeView_Expand(tv, adapter, TVE_EXPAND);
  TreeView_Expand(tv, line, TVE_EXPAND);
  TreeView_SelectItem(tv, line);
  HWND pb = Make(h, PROGRESS_CLASS, 0, kProgress, 20, 240, 300, 18);
  SendMessageA(pb, PBM_SETPOS, 60, 0);
  HWND edit = Make(h, WC_EDIT, ES_NUMBER, kEdit, 20, 280, 80, 22, WS_EX_CLIENTEDGE);
  SendMessageA(edit, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  HWND ud = Make(h, UPDOWN_CLASS, UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS, kUpDown, 0, 0, 16, 22);
  SendMessageA(ud, UDM_SETRANGE32, 0, 60);
  SendMessageA(ud, UDM_SETPOS32, 0, 5);
  HWND anim = Make(h, ANIMATE_CLASS, ACS_TRANSPARENT, kAnim, 340, 240, 8, 8);
  SendMessageA(anim, ACM_OPENA, reinterpret_cast<WPARAM>(orb::rc::ProgramInstance()),
               reinterpret_cast<LPARAM>(MAKEINTRESOURCE(IDB_ANIM)));
  SendMessageA(anim, ACM_PLAY, static_cast<WPARAM>(-1), MAKELPARAM(0, 0xFFFF));
  // The tab control comes last: the controls over its body lie above it.
  HWND tab = Make(h, WC_TABCONTROL, 0, kTab, 8, 36, 536, 330);
  SendMessageA(tab, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
  for (const char* t : {"Adapters", "Lines", "Options"}) {
    TCITEMA it{};
    it.mask = TCIF_TEXT;
    it.pszText = const_cast<char*>(t);
    SendMessageA(tab, TCM_INSERTITEMA, 99, reinterpret_cast<LPARAM>(&it));
  }
  return h;
}

TEST(CommonControlsOnX11, OneWindowShownDrivenAndPictured) {
  orbtest::Xvfb server;
  if (!server.installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(server.ok());
  ASSERT_TRUE(orb::ui::display::Start(server.name()));
  std::atomic<HWND> frame{nullptr};
  std::thread ui([&] {
    HWND h = BuildWindow();
    frame = h;
    MSG m;
    while (GetMessageA(&m, nullptr, 0, 0)) {
      TranslateMessage(&m);
      DispatchMessageA(&m);
    }
  });
  ASSERT_TRUE(WaitFor([&] { return frame.load() && orb::ui::display::XWindowOf(frame) != 0; }));
  HWND h = frame;
  // Driven from this thread: a click on the list's third row selects it and
  // tells the parent; a click on the second tab changes the tab.
  HWND lv = orb::ui::driver::FindById(h, kList);
  ASSERT_TRUE(lv);
  RECT r{};
  r.left = LVIR_BOUNDS;
  ASSERT_TRUE(SendMessageA(lv, LVM_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&r)));
  ASSERT_TRUE(orb::ui::driver::ClickAt(lv, 40, (r.top + r.bottom) / 2));
  EXPECT_EQ(ListView_GetNextItem(lv, -1, LVNI_SELECTED), 2);
  EXPECT_EQ(g_listClicks.load(), 1);
  HWND tab = orb::ui::driver::FindById(h, kTab);
  RECT tr;
  ASSERT_TRUE(SendMessageA(tab, TCM_GETITEMRECT, 1, reinterpret_cast<LPARAM>(&tr)));
  // The list lies over the tab's body; the tabs themselves are free.
  orb::ui::driver::ClickAt(tab, (tr.left + tr.right) / 2, (tr.top + tr.bottom) / 2);
  EXPECT_EQ(TabCtrl_GetCurSel(tab), 1);
  EXPECT_EQ(g_tabChanges.load(), 1);
  HWND edit = orb::ui::driver::FindById(h, kEdit);
  EXPECT_EQ(orb::ui::driver::Text(edit), "5");
  // The X window shows what the window system drew.
  Display* d = XOpenDisplay(server.name().c_str());
  ASSERT_TRUE(d);
  Window xw = orb::ui::display::XWindowOf(h);
  orb::ui::Image img;
  bool same = WaitFor([&] {
    // The animation changes frames on the clock; stop it for a still picture.
    SendMessageA(orb::ui::driver::FindById(h, kAnim), ACM_STOP, 0, 0);
    return orb::ui::CaptureWindow(h, &img) && orbtest::XWindowShows(d, xw, img);
  });
  EXPECT_TRUE(same);
  XCloseDisplay(d);
  // The picture, written and read back.
  std::string path = std::string(ORB_TEST_RESDIR) + "/common_controls.png";
  ASSERT_TRUE(orb::ui::RenderWindowToPng(h, path));
  orb::ui::Image back;
  ASSERT_TRUE(orb::ui::ReadPng(path, &back));
  EXPECT_EQ(back.width, img.width);
  EXPECT_EQ(back.height, img.height);
  EXPECT_EQ(back.pixels, img.pixels);
  PostMessageA(h, WM_CLOSE, 0, 0);
  ui.join();
  orb::ui::display::Stop();
}

}  // namespace
