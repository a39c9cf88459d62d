// Window objects: children made from dialog units with the parent's font,
// owner-draw reflection, titles, the common messages as virtual calls, item
// texts and styles, move animations, sizing rules and the transparent bitmap
// of a static control.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "uikit/app.h"
#include "uikit/window.h"

namespace {

const char kFrameClass[] = "KitTestFrame";

void RegisterFrameClass() {
  static ATOM atom = RegisterWindowClass(kFrameClass, nullptr, &UiWindow::WindowProc, nullptr, nullptr,
                                         static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)), nullptr, 0, 0, 0);
  ASSERT_NE(0, atom);
}

struct Frame : UiWindow {
  std::vector<UINT> seen;  // messages the test asks about
  Frame() : UiWindow(nullptr, nullptr, nullptr) { style_ = WS_POPUP | WS_VISIBLE; }
  const char* ClassName() override { return kFrameClass; }
  LRESULT DefaultProc(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg >= WM_APP) seen.push_back(msg);
    return UiWindow::DefaultProc(msg, wp, lp);
  }
};

struct DrawnButton : UiButton {
  int drawn = 0;
  DrawnButton(HWND parent, UINT id) : UiButton(parent, id, nullptr) {}
  int OnDrawItem(DRAWITEMSTRUCT*) override {
    ++drawn;
    return 1;
  }
};

TEST(UiWindowTest, ChildInDialogUnitsIsMadeWithTheParentsFont) {
  RegisterFrameClass();
  auto* frame = new Frame;
  HFONT font = CreatePointFont("MS Sans Serif", 8);
  frame->SetFont(font, TRUE);
  EXPECT_EQ(4, frame->BaseUnitX());  // no window yet: the units stay
  EXPECT_EQ(8, frame->BaseUnitY());
  auto* button = new DrawnButton(nullptr, 300);
  button->SetBounds(10, 20, 40, 12);
  frame->AddChild(button);
  frame->SetBounds(0, 0, 300, 200);
  ASSERT_EQ(1, frame->Create(nullptr));

  EXPECT_EQ(6, frame->BaseUnitX());
  EXPECT_EQ(13, frame->BaseUnitY());
  ASSERT_TRUE(button->HasWindow());
  EXPECT_EQ(GetDlgItem(frame->Handle(), 300), button->Handle());
  UiRect r = button->Bounds();
  EXPECT_EQ(15, r.left);
  EXPECT_EQ(32, r.top);
  EXPECT_EQ(60, r.Width());
  EXPECT_EQ(19, r.Height());
  EXPECT_EQ(reinterpret_cast<LRESULT>(font), SendMessageA(button->Handle(), WM_GETFONT, 0, 0));
  EXPECT_EQ(button, UiWindow::FromHandle(button->Handle()));

  // Owner-draw messages reach the child's object, but not for id 0.
  DRAWITEMSTRUCT di{};
  EXPECT_EQ(TRUE, SendMessageA(frame->Handle(), WM_DRAWITEM, 300, reinterpret_cast<LPARAM>(&di)));
  SendMessageA(frame->Handle(), WM_DRAWITEM, 0, reinterpret_cast<LPARAM>(&di));
  EXPECT_EQ(1, button->drawn);

  HWND buttonWindow = button->Handle();
  delete frame;  // destroys the window and deletes the child objects
  EXPECT_FALSE(IsWindow(buttonWindow));
}

TEST(UiWindowTest, TitlesAreStoredAndShown) {
  RegisterFrameClass();
  Frame frame;
  ASSERT_EQ(1, frame.Create(nullptr));
  frame.SetTitle("%u of %s", 3u, "lines");
  char text[64];
  GetWindowTextA(frame.Handle(), text, sizeof text);
  EXPECT_STREQ("3 of lines", text);
  EXPECT_STREQ("3 of lines", frame.Title());
  frame.SetTitleId(100, 2u, "board");
  GetWindowTextA(frame.Handle(), text, sizeof text);
  EXPECT_STREQ("2 item(s) in board", text);
  frame.SetText("only %s", "shown");
  GetWindowTextA(frame.Handle(), text, sizeof text);
  EXPECT_STREQ("only shown", text);
  EXPECT_STREQ("2 item(s) in board", frame.Title());

  // A title given at construction is a text, not a format.
  UiWindow plain(nullptr, "100% %s", nullptr);
  EXPECT_STREQ("100% %s", plain.Title());
}

void Tick(Frame& f, UINT timer) { SendMessageA(f.Handle(), WM_TIMER, timer, 0); }

TEST(UiWindowTest, MoveAnimationsClampEachDimensionAndEnd) {
  RegisterFrameClass();
  Frame frame;
  frame.SetBounds(0, 0, 100, 50);
  ASSERT_EQ(1, frame.Create(nullptr));
  const UINT kEnd = WM_APP + 5;

  // 100 -> 130 by 10: the third tick reaches 130, the fourth ends it.
  ASSERT_EQ(1, frame.StartMoveAnimation(130, 50, kEnd, 7, 10, 50));
  for (int i = 0; i < 3; ++i) Tick(frame, 7);
  EXPECT_EQ(130, frame.Bounds().Width());
  ASSERT_NE(nullptr, frame.Animation());
  Tick(frame, 7);
  EXPECT_EQ(nullptr, frame.Animation());
  EXPECT_EQ(130, frame.Bounds().Width());
  EXPECT_EQ(1u, static_cast<unsigned>(std::count(frame.seen.begin(), frame.seen.end(), kEnd)));

  // A target equal to the current size ends at the first tick.
  ASSERT_EQ(1, frame.StartMoveAnimation(130, 50, kEnd, 7, 10, 50));
  Tick(frame, 7);
  EXPECT_EQ(nullptr, frame.Animation());
  EXPECT_EQ(2u, static_cast<unsigned>(std::count(frame.seen.begin(), frame.seen.end(), kEnd)));

  // The width is done first; the height goes on to its own target.
  ASSERT_EQ(1, frame.StartMoveAnimation(110, 90, kEnd, 7, 10, 50));
  int ticks = 0;
  while (frame.Animation() && ticks < 20) {
    Tick(frame, 7);
    ++ticks;
  }
  EXPECT_EQ(110, frame.Bounds().Width());
  EXPECT_EQ(90, frame.Bounds().Height());
  EXPECT_EQ(5, ticks);
  RECT r;
  GetWindowRect(frame.Handle(), &r);
  EXPECT_EQ(110, r.right - r.left);
  EXPECT_EQ(90, r.bottom - r.top);
}

TEST(UiWindowTest, SizingRuleLetsOnlyItsEdgeMoveAndTellsTheParent) {
  RegisterFrameClass();
  Frame parent;
  parent.SetBounds(0, 0, 400, 300);
  ASSERT_EQ(1, parent.Create(nullptr));
  auto* pane = new Frame;
  pane->SetBounds(100, 10, 200, 100);
  parent.AddChild(pane);
  ASSERT_EQ(1, pane->Create(parent.Handle()));
  SizingRule rule{0, WM_APP + 9, WMSZ_LEFT, 20, 50};
  ASSERT_EQ(1, pane->SetSizingRule(&rule));
  EXPECT_TRUE(pane->GetStyle() & WS_THICKFRAME);

  RECT screen;
  GetWindowRect(pane->Handle(), &screen);
  // The bottom edge may not move: the current rectangle comes back.
  RECT proposal = screen;
  proposal.bottom += 40;
  SendMessageA(pane->Handle(), WM_SIZING, WMSZ_BOTTOM, reinterpret_cast<LPARAM>(&proposal));
  EXPECT_EQ(screen.bottom, proposal.bottom);

  // The left edge moves, but keeps the minimum width.
  proposal = screen;
  proposal.left = screen.right - 30;
  SendMessageA(pane->Handle(), WM_SIZING, WMSZ_LEFT, reinterpret_cast<LPARAM>(&proposal));
  EXPECT_EQ(screen.right - 50, proposal.left);
  ASSERT_NE(nullptr, pane->Sizing());
  EXPECT_EQ(1u, pane->Sizing()->pending);
  MoveWindow(pane->Handle(), 250, 10, 50, 100, TRUE);
  EXPECT_EQ(0u, pane->Sizing()->pending);
  EXPECT_EQ(1u, static_cast<unsigned>(std::count(parent.seen.begin(), parent.seen.end(), WM_APP + 9u)));
  EXPECT_EQ(250, pane->Bounds().left);
}

// A window that records the virtual calls the kit procedure makes of the
// common messages, with their arguments, and answers as the test tells it.
struct Recorder : Frame {
  struct Call {
    const char* op;
    UINT_PTR a, b, c;
  };
  std::vector<Call> calls;
  std::vector<UINT> defaulted;  // messages that reached DefaultProc
  int answer = 0;
  LRESULT DefaultProc(UINT msg, WPARAM wp, LPARAM lp) override {
    defaulted.push_back(msg);
    return Frame::DefaultProc(msg, wp, lp);
  }
  LRESULT OnCommand(UINT id, HWND control, WORD code) override {
    calls.push_back({"command", id, reinterpret_cast<UINT_PTR>(control), code});
    return answer;
  }
  LRESULT OnSysCommand(UINT command, int x, int y) override {
    calls.push_back({"syscommand", command, static_cast<UINT_PTR>(x), static_cast<UINT_PTR>(y)});
    return answer;
  }
  int OnContextMenu(HWND window, UINT position, WORD y) override {
    calls.push_back({"contextmenu", reinterpret_cast<UINT_PTR>(window), position, y});
    return answer;
  }
  int OnHelp(HELPINFO* info) override {
    calls.push_back({"help", reinterpret_cast<UINT_PTR>(info), 0, 0});
    return answer;
  }
  bool Defaulted(UINT msg) const { return std::find(defaulted.begin(), defaulted.end(), msg) != defaulted.end(); }
};

TEST(UiWindowTest, CommonMessagesBecomeVirtualCallsWithTheirArguments) {
  RegisterFrameClass();
  Recorder w;
  w.SetBounds(0, 0, 200, 100);
  ASSERT_EQ(1, w.Create(nullptr));
  HWND other = w.Handle();
  HELPINFO help{};
  struct {
    UINT msg;
    WPARAM wp;
    LPARAM lp;
    int answer;
    const char* op;
    UINT_PTR a, b, c;
    LRESULT result;  // -1: whatever the default procedure answers
    bool defaulted;
  } cases[] = {
      // The whole wParam is the id; the notification is its high word; the result is OnCommand's.
      {WM_COMMAND, MAKEWPARAM(0x123, 0x300), reinterpret_cast<LPARAM>(other), 77, "command", 0x03000123u,
       reinterpret_cast<UINT_PTR>(other), 0x300, 77, false},
      {WM_SYSCOMMAND, SC_CLOSE, MAKELPARAM(10, 20), 55, "syscommand", SC_CLOSE, 10, 20, 55, false},
      // The position is the whole lParam, y its high word; nonzero answers 0 at once.
      {WM_CONTEXTMENU, reinterpret_cast<WPARAM>(other), MAKELPARAM(30, 40), 1, "contextmenu",
       reinterpret_cast<UINT_PTR>(other), static_cast<UINT_PTR>(MAKELPARAM(30, 40)), 40, 0, false},
      {WM_CONTEXTMENU, reinterpret_cast<WPARAM>(other), MAKELPARAM(30, 40), 0, "contextmenu",
       reinterpret_cast<UINT_PTR>(other), static_cast<UINT_PTR>(MAKELPARAM(30, 40)), 40, -1, true},
      // Nonzero from OnHelp answers TRUE at once; zero goes on to the default.
      {WM_HELP, 0, reinterpret_cast<LPARAM>(&help), 1, "help", reinterpret_cast<UINT_PTR>(&help), 0, 0, TRUE, false},
      {WM_HELP, 0, reinterpret_cast<LPARAM>(&help), 0, "help", reinterpret_cast<UINT_PTR>(&help), 0, 0, -1, true},
  };
  for (const auto& c : cases) {
    w.calls.clear();
    w.defaulted.clear();
    w.answer = c.answer;
    const LRESULT r = SendMessageA(w.Handle(), c.msg, c.wp, c.lp);
    ASSERT_EQ(1u, w.calls.size()) << c.op;
    EXPECT_STREQ(c.op, w.calls[0].op);
    EXPECT_EQ(c.a, w.calls[0].a) << c.op;
    EXPECT_EQ(c.b, w.calls[0].b) << c.op;
    EXPECT_EQ(c.c, w.calls[0].c) << c.op;
    if (c.result != -1) {
      EXPECT_EQ(c.result, r) << c.op << " answer " << c.answer;
    }
    EXPECT_EQ(c.defaulted, w.Defaulted(c.msg)) << c.op << " answer " << c.answer;
  }
}

TEST(UiWindowTest, ItemTextsAndStylesGoToTheWindow) {
  RegisterFrameClass();
  Frame w;
  w.SetBounds(0, 0, 200, 100);
  ASSERT_EQ(1, w.Create(nullptr));
  HWND label = CreateWindowExA(0, "static", "", WS_CHILD, 0, 0, 50, 10, w.Handle(),
                               reinterpret_cast<HMENU>(static_cast<UINT_PTR>(40)), nullptr, nullptr);
  ASSERT_NE(nullptr, label);
  // The formatted length, or 0 when there is no such item.
  EXPECT_EQ(11, w.SetItemText(40, "%d lines", 12345));
  char text[32];
  GetWindowTextA(label, text, sizeof text);
  EXPECT_STREQ("12345 lines", text);
  EXPECT_EQ(0, w.SetItemText(41, "%d", 1));
  EXPECT_EQ(9, w.SetItemTextId(40, 101, 12));
  GetWindowTextA(label, text, sizeof text);
  EXPECT_STREQ("Window 12", text);

  // Style changes reach the window, and a change made on the window is read back.
  w.SetStyle(WS_BORDER);
  EXPECT_TRUE(GetWindowLongPtrA(w.Handle(), GWL_STYLE) & WS_BORDER);
  w.ClearStyle(WS_BORDER);
  EXPECT_FALSE(GetWindowLongPtrA(w.Handle(), GWL_STYLE) & WS_BORDER);
  SetWindowLongPtrA(w.Handle(), GWL_EXSTYLE, GetWindowLongPtrA(w.Handle(), GWL_EXSTYLE) | WS_EX_TOOLWINDOW);
  EXPECT_TRUE(w.GetExStyle() & WS_EX_TOOLWINDOW);
  w.ClearExStyle(WS_EX_TOOLWINDOW);
  EXPECT_FALSE(GetWindowLongPtrA(w.Handle(), GWL_EXSTYLE) & WS_EX_TOOLWINDOW);
}

TEST(DrawingTest, TransparentBitmapLeavesTheDestinationUnderItsMagentaPixels) {
  HDC screen = GetDC(nullptr);
  HBITMAP bitmap = CreateBitmap(4, 1, 1, 32, nullptr);
  HDC mem = CreateCompatibleDC(screen);
  HGDIOBJ old = SelectObject(mem, bitmap);
  const COLORREF pixels[4] = {RGB(255, 0, 0), RGB(255, 0, 255), RGB(0, 0, 255), RGB(255, 0, 255)};
  for (int i = 0; i < 4; ++i) SetPixel(mem, i, 0, pixels[i]);
  SelectObject(mem, old);

  // Straight onto a memory surface filled with green.
  HBITMAP target = CreateBitmap(6, 2, 1, 32, nullptr);
  SelectObject(mem, target);
  RECT all{0, 0, 6, 2};
  HBRUSH green = CreateSolidBrush(RGB(0, 255, 0));
  FillRect(mem, &all, green);
  ASSERT_TRUE(DrawTransparentBitmap(mem, bitmap, 1, 1, nullptr, RGB(255, 0, 255)));
  const COLORREF expected[4] = {RGB(255, 0, 0), RGB(0, 255, 0), RGB(0, 0, 255), RGB(0, 255, 0)};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(expected[i], GetPixel(mem, 1 + i, 1)) << i;
  EXPECT_EQ(RGB(0, 255, 0), GetPixel(mem, 0, 0));
  DeleteObject(green);
  DeleteDC(mem);
  ReleaseDC(nullptr, screen);
  DeleteObject(target);
  DeleteObject(bitmap);
}

}  // namespace
