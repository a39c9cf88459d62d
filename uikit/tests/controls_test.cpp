// The kit's control classes over the common controls: tools added to a
// tooltip by window or by rectangle, list-view selection helpers, and a
// static control that paints its bitmap transparently.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "ui/render.h"
#include "uikit/app.h"
#include "uikit/window.h"

namespace {

const char kHostClass[] = "KitControlHost";

struct Host : UiWindow {
  Host() : UiWindow(nullptr, nullptr, nullptr) {
    style_ = WS_POPUP | WS_VISIBLE;
    SetBounds(0, 0, 300, 200);
  }
  const char* ClassName() override { return kHostClass; }
};

HWND MakeHost(Host& host) {
  InitCommonControls();
  static ATOM atom = RegisterWindowClass(kHostClass, nullptr, &UiWindow::WindowProc, nullptr, nullptr,
                                         static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)), nullptr, 0, 0, 0);
  EXPECT_NE(0, atom);
  EXPECT_EQ(1, host.Create(nullptr));
  return host.Handle();
}

TEST(UiToolTipTest, StaticToolsGoByRectangleOthersByWindow) {
  Host host;
  HWND h = MakeHost(host);
  HWND label = CreateWindowExA(0, "static", "Name", WS_CHILD | WS_VISIBLE, 10, 20, 60, 12, h,
                               reinterpret_cast<HMENU>(10), nullptr, nullptr);
  HWND button = CreateWindowExA(0, "button", "Go", WS_CHILD | WS_VISIBLE, 80, 20, 40, 14, h,
                                reinterpret_cast<HMENU>(11), nullptr, nullptr);
  auto* labelObject = host.AddChild(new UiStatic(h, 10, nullptr));
  auto* buttonObject = host.AddChild(new UiButton(h, 11, nullptr));
  ASSERT_EQ(label, labelObject->Handle());
  ASSERT_EQ(button, buttonObject->Handle());

  UiToolTip tip(nullptr, 0, nullptr);
  ASSERT_EQ(1, tip.Create(h));
  EXPECT_TRUE(tip.GetStyle() & WS_POPUP);
  EXPECT_TRUE(tip.GetExStyle() & WS_EX_TOOLWINDOW);
  // A pop-up the window owns, shown over the window and beyond its edges:
  // no child that the window's client area would hold.
  EXPECT_FALSE(GetWindowLongA(tip.Handle(), GWL_STYLE) & WS_CHILD);
  EXPECT_EQ(GetWindow(tip.Handle(), GW_OWNER), h);
  std::vector<HWND> children;
  EnumChildWindows(
      h,
      [](HWND child, LPARAM all) {
        reinterpret_cast<std::vector<HWND>*>(all)->push_back(child);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&children));
  EXPECT_EQ(std::count(children.begin(), children.end(), tip.Handle()), 0) << "the tip is one of the window's children";
  EXPECT_TRUE(tip.AddTool(labelObject, LPSTR_TEXTCALLBACK, 0));
  EXPECT_TRUE(tip.AddTool(buttonObject, LPSTR_TEXTCALLBACK, 0));
  EXPECT_EQ(2, SendMessageA(tip.Handle(), TTM_GETTOOLCOUNT, 0, 0));

  TOOLINFOA ti{};
  ti.cbSize = sizeof ti;
  ti.hwnd = h;
  ti.uId = reinterpret_cast<UINT_PTR>(label);
  ASSERT_TRUE(SendMessageA(tip.Handle(), TTM_GETTOOLINFOA, 0, reinterpret_cast<LPARAM>(&ti)));
  EXPECT_FALSE(ti.uFlags & TTF_IDISHWND);
  EXPECT_EQ(10, ti.rect.left);
  EXPECT_EQ(20, ti.rect.top);
  EXPECT_EQ(70, ti.rect.right);
  EXPECT_EQ(32, ti.rect.bottom);

  TOOLINFOA bi{};
  bi.cbSize = sizeof bi;
  bi.hwnd = h;
  bi.uId = reinterpret_cast<UINT_PTR>(button);
  bi.uFlags = TTF_IDISHWND;
  ASSERT_TRUE(SendMessageA(tip.Handle(), TTM_GETTOOLINFOA, 0, reinterpret_cast<LPARAM>(&bi)));
  EXPECT_TRUE(bi.uFlags & TTF_IDISHWND);
  EXPECT_EQ(0, bi.rect.right - bi.rect.left);
}

void AddItems(HWND list, int count) {
  LVCOLUMNA col{};
  col.mask = LVCF_TEXT | LVCF_WIDTH;
  col.cx = 100;
  col.pszText = const_cast<char*>("Name");
  SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&col));
  for (int i = 0; i < count; ++i) {
    char text[16];
    wsprintfA(text, "item %d", i);
    LVITEMA it{};
    it.mask = LVIF_TEXT | LVIF_PARAM;
    it.iItem = i;
    it.pszText = text;
    it.lParam = i * 10;
    SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it));
  }
}

int CollectItem(UiListView*, int item, void* user) {
  static_cast<std::vector<int>*>(user)->push_back(item);
  return item != 3;  // stops at item 3
}

int IsItemFour(UiListView*, int item, void*) { return item == 4; }

TEST(UiListViewTest, SelectionHelpersWalkTheItems) {
  Host host;
  HWND h = MakeHost(host);
  CreateWindowExA(0, WC_LISTVIEW, "", WS_CHILD | WS_VISIBLE | LVS_REPORT, 0, 0, 200, 150, h,
                  reinterpret_cast<HMENU>(20), nullptr, nullptr);
  auto* list = static_cast<UiListView*>(host.AddChild(new UiListView(h, 20, nullptr)));
  ASSERT_TRUE(list->HasWindow());
  AddItems(list->Handle(), 6);

  EXPECT_EQ(-1, list->GetSelected());
  EXPECT_EQ(0, list->SetRangeSelected(1, 4, TRUE));
  EXPECT_EQ(1, list->GetSelected());
  EXPECT_EQ(1, list->IsSelected(4));
  EXPECT_EQ(0, list->IsSelected(5));
  std::vector<int> seen;
  EXPECT_EQ(0, list->ForEachItem(CollectItem, &seen, LVNI_SELECTED));
  EXPECT_EQ((std::vector<int>{1, 2, 3}), seen);
  EXPECT_EQ(4, list->FindItem(IsItemFour, nullptr, LVNI_ALL));
  EXPECT_EQ(0, list->FindItem(nullptr, nullptr, LVNI_ALL));  // the default callback accepts every item

  list->SetRangeSelected(0, 5, FALSE);
  EXPECT_EQ(5, list->SelectItem(5));
  EXPECT_EQ(5, list->GetSelected());
  EXPECT_EQ(5, static_cast<int>(SendMessageA(list->Handle(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED)));
  EXPECT_EQ(2, list->FocusItem(2, FALSE));
  EXPECT_EQ(2, static_cast<int>(SendMessageA(list->Handle(), LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_FOCUSED)));
  EXPECT_EQ(-1, list->SelectItem(17));
}

TEST(UiStaticTest, AnImageStaticPaintsItsBitmapWithMagentaLeftOut) {
  Host host;
  HWND h = MakeHost(host);
  HBITMAP bitmap = CreateBitmap(4, 1, 1, 32, nullptr);
  HDC mem = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(mem, bitmap);
  const COLORREF pixels[4] = {RGB(255, 0, 0), RGB(255, 0, 255), RGB(0, 0, 255), RGB(255, 0, 255)};
  for (int i = 0; i < 4; ++i) SetPixel(mem, i, 0, pixels[i]);
  SelectObject(mem, old);
  DeleteDC(mem);

  struct Case {
    bool imageFlag;
    std::uint32_t second;  // the pixel under the first magenta one
  };
  for (const Case c : {Case{true, 0xFFFFFFu}, Case{false, 0xFF00FFu}}) {
    HWND s = CreateWindowExA(0, "static", "", WS_CHILD | WS_VISIBLE | SS_BITMAP, 0, 0, 4, 1, h,
                             reinterpret_cast<HMENU>(30), nullptr, nullptr);
    SendMessageA(s, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(bitmap));
    auto* image = new UiStatic(h, 30, nullptr);
    image->SetImageFlag(c.imageFlag);
    InvalidateRect(s, nullptr, TRUE);
    orb::ui::Image picture;
    ASSERT_TRUE(orb::ui::CaptureWindow(s, &picture));
    ASSERT_GE(picture.width, 4);
    EXPECT_EQ(0xFF0000u, picture.at(0, 0));
    EXPECT_EQ(c.second, picture.at(1, 0)) << c.imageFlag;
    EXPECT_EQ(0x0000FFu, picture.at(2, 0));
    delete image;  // destroys the control
    EXPECT_FALSE(IsWindow(s));
  }
  DeleteObject(bitmap);
}

}  // namespace
