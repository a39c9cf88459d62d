// Tooltips and toolbars: tools by rectangle and by window, delays on the
// virtual clock, texts given, from resources and through TTN_NEEDTEXT;
// toolbar buttons, check groups, separators with child windows, tooltips.
#include <cstring>

#include "cc_fixture.h"
#include "res/resource.h"
#include "ui/resources.h"
#include "win32/clock.h"

namespace {

using namespace cctest;

class VirtualClock {
 public:
  VirtualClock() { orb::clk::UseVirtual(1000); }
  ~VirtualClock() { orb::clk::UseReal(); }
  void Advance(int ms) {
    orb::clk::Advance(static_cast<std::uint64_t>(ms));
    Pump();
  }
};

void Relay(HWND tip, HWND over, int x, int y, UINT msg = WM_MOUSEMOVE) {
  MSG m{over, msg, 0, MAKELPARAM(x, y), 0, {0, 0}};
  SendMessageA(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
  Pump();
}

std::vector<UINT> TipCodes() {
  std::vector<UINT> out;
  for (auto& n : g_notes)
    if (n.code == TTN_SHOW || n.code == TTN_POP || n.code == TTN_NEEDTEXTA) out.push_back(n.code);
  return out;
}

HWND MakeTip(HWND owner, DWORD style = TTS_ALWAYSTIP) {
  return CreateWindowExA(WS_EX_TOOLWINDOW, TOOLTIPS_CLASS, nullptr, WS_POPUP | style, 0, 0, 0, 0, owner, nullptr,
                         nullptr, nullptr);
}

TEST(ToolTips, RectangleToolShowsAfterTheDelayAndPops) {
  VirtualClock clock;
  HWND p = Parent();
  HWND tip = MakeTip(p);
  ASSERT_TRUE(tip);
  EXPECT_FALSE(IsWindowVisible(tip));
  TOOLINFOA ti{};
  ti.cbSize = sizeof ti;
  ti.hwnd = p;
  ti.uId = 7;
  ti.rect = RECT{10, 10, 110, 40};
  ti.lpszText = const_cast<char*>("Port number %s on which the test runs");
  ASSERT_TRUE(SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti)));
  SendMessageA(tip, TTM_SETDELAYTIME, TTDT_AUTOPOP, 5000);
  SendMessageA(tip, TTM_SETDELAYTIME, TTDT_INITIAL, 100);
  SendMessageA(tip, TTM_SETDELAYTIME, TTDT_RESHOW, 100);
  EXPECT_EQ(SendMessageA(tip, TTM_GETDELAYTIME, TTDT_INITIAL, 0), 100);
  EXPECT_EQ(SendMessageA(tip, TTM_GETTOOLCOUNT, 0, 0), 1);
  // Outside the rectangle: nothing happens.
  Relay(tip, p, 200, 200);
  clock.Advance(1000);
  EXPECT_FALSE(IsWindowVisible(tip));
  // Inside: shown once the initial delay has passed, not before.
  Relay(tip, p, 20, 20);
  clock.Advance(99);
  EXPECT_FALSE(IsWindowVisible(tip));
  clock.Advance(1);
  EXPECT_TRUE(IsWindowVisible(tip));
  EXPECT_EQ(orb::ui::driver::Text(tip), "Port number %s on which the test runs");  // shown as it stands
  EXPECT_EQ(TipCodes(), (std::vector<UINT>{TTN_SHOW}));
  TOOLINFOA cur{};
  cur.cbSize = sizeof cur;
  EXPECT_TRUE(SendMessageA(tip, TTM_GETCURRENTTOOLA, 0, reinterpret_cast<LPARAM>(&cur)));
  EXPECT_EQ(cur.uId, 7u);
  // Moving inside the same tool keeps it; the automatic pop hides it.
  Relay(tip, p, 30, 25);
  clock.Advance(4999);
  EXPECT_TRUE(IsWindowVisible(tip));
  clock.Advance(1);
  EXPECT_FALSE(IsWindowVisible(tip));
  EXPECT_EQ(TipCodes(), (std::vector<UINT>{TTN_SHOW, TTN_POP}));
  // A click hides a shown tip at once.
  Relay(tip, p, 200, 200);
  Relay(tip, p, 20, 20);
  clock.Advance(100);
  EXPECT_TRUE(IsWindowVisible(tip));
  Relay(tip, p, 20, 20, WM_LBUTTONDOWN);
  EXPECT_FALSE(IsWindowVisible(tip));
  // Deactivated, it shows nothing.
  SendMessageA(tip, TTM_ACTIVATE, FALSE, 0);
  Relay(tip, p, 200, 200);
  Relay(tip, p, 20, 20);
  clock.Advance(1000);
  EXPECT_FALSE(IsWindowVisible(tip));
  // Hit test and the stored text, cut to the caller's buffer.
  TTHITTESTINFOA ht{};
  ht.hwnd = p;
  ht.pt = POINT{50, 30};
  ht.ti.cbSize = sizeof ht.ti;
  EXPECT_TRUE(SendMessageA(tip, TTM_HITTESTA, 0, reinterpret_cast<LPARAM>(&ht)));
  EXPECT_EQ(ht.ti.uId, 7u);
  ht.pt = POINT{150, 30};
  EXPECT_FALSE(SendMessageA(tip, TTM_HITTESTA, 0, reinterpret_cast<LPARAM>(&ht)));
  char buf[12];
  TOOLINFOA q{};
  q.cbSize = sizeof q;
  q.hwnd = p;
  q.uId = 7;
  q.lpszText = buf;
  SendMessageA(tip, TTM_GETTEXTA, sizeof buf, reinterpret_cast<LPARAM>(&q));
  EXPECT_STREQ(buf, "Port number");
  SendMessageA(tip, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&q));
  EXPECT_EQ(SendMessageA(tip, TTM_GETTOOLCOUNT, 0, 0), 0);
  DestroyWindow(p);
}

TEST(ToolTips, WindowToolsAskThroughNeedTextAndResourceTextsAreNotFormatted) {
  VirtualClock clock;
  HWND p = Parent();
  HWND button = Child(p, WC_BUTTON, BS_PUSHBUTTON, 70, {10, 10, 90, 40}, "Test");
  HWND label = Child(p, WC_STATIC, 0, 71, {10, 60, 90, 80}, "Port");
  HWND tip = MakeTip(p);
  SendMessageA(tip, TTM_SETDELAYTIME, TTDT_AUTOMATIC, 100);
  EXPECT_EQ(SendMessageA(tip, TTM_GETDELAYTIME, TTDT_AUTOPOP, 0), 1000);
  // The button by window, subclassed so that its own mouse messages reach the tip.
  TOOLINFOA ti{};
  ti.cbSize = sizeof ti;
  ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  ti.hwnd = p;
  ti.uId = reinterpret_cast<UINT_PTR>(button);
  ti.lpszText = LPSTR_TEXTCALLBACKA;
  ASSERT_TRUE(SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti)));
  // The label by its rectangle, its text a string resource with format directives.
  TOOLINFOA tl{};
  tl.cbSize = sizeof tl;
  tl.uFlags = TTF_SUBCLASS;
  tl.hwnd = p;
  tl.uId = 2;
  tl.rect = RECT{10, 60, 90, 80};
  tl.hinst = orb::rc::ProgramInstance();
  tl.lpszText = const_cast<LPSTR>(MAKEINTRESOURCE(IDS_FORMAT));
  ASSERT_TRUE(SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tl)));
  // The owner answers with a text that fills the record's whole buffer.
  g_notifyHook = [&](NMHDR* n) {
    if (n->code != TTN_NEEDTEXTA) return;
    auto* di = reinterpret_cast<NMTTDISPINFOA*>(n);
    EXPECT_EQ(n->idFrom, reinterpret_cast<UINT_PTR>(button));
    std::memset(di->szText, 'x', sizeof di->szText);
  };
  POINT c{50, 25};
  ClientToScreen(p, &c);
  orb::ui::InjectMouse(orb::ui::MouseAction::Move, 0, c);
  Pump();
  clock.Advance(100);
  ASSERT_TRUE(IsWindowVisible(tip));
  EXPECT_EQ(TipCodes(), (std::vector<UINT>{TTN_NEEDTEXTA, TTN_SHOW}));
  EXPECT_EQ(orb::ui::driver::Text(tip), std::string(79, 'x'));  // cut inside the record
  // The label's tool: the parent gets the static's mouse messages (the static
  // lets them through), so the parent relays them.
  g_notes.clear();
  Relay(tip, p, 20, 70);
  clock.Advance(20);  // the reshow delay, a tip was showing
  ASSERT_TRUE(IsWindowVisible(tip));
  EXPECT_EQ(orb::ui::driver::Text(tip), "Card %u of %s");
  EXPECT_EQ(TipCodes(), (std::vector<UINT>{TTN_POP, TTN_SHOW}));
  (void)label;
  DestroyWindow(p);
}

TEST(ToolTips, WithoutAlwaysTipOnlyAnActiveOwnerShowsTips) {
  VirtualClock clock;
  HWND p = Parent();
  HWND other = CreateWindowExA(0, "CcParent", "", WS_POPUP | WS_VISIBLE, 500, 0, 100, 100, nullptr, nullptr, nullptr,
                               nullptr);
  HWND tip = MakeTip(p, 0);
  TOOLINFOA ti{};
  ti.cbSize = sizeof ti;
  ti.hwnd = p;
  ti.uId = 1;
  ti.rect = RECT{0, 0, 100, 100};
  ti.lpszText = const_cast<char*>("Event list");
  SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
  for (HWND active : {other, p}) {
    SetActiveWindow(active);
    Relay(tip, p, 200, 200);
    Relay(tip, p, 10, 10);
    clock.Advance(1000);
    EXPECT_EQ(IsWindowVisible(tip) != 0, active == p);
  }
  DestroyWindow(other);
  DestroyWindow(p);
}

// Whatever style a program makes its tooltip with (the always-tip style
// alone makes an overlapped window elsewhere), the tip is a pop-up without
// caption or border that the tool's window owns: never its child, hidden
// until it shows a tip, never activated, its client area the whole tip and
// as wide as its text with the margins.
TEST(ToolTips, AnyStyleMakesABorderlessPopupSizedToItsText) {
  VirtualClock clock;
  HWND p = Parent();
  const char* text = "Port number on which the test is performed";
  const struct {
    DWORD style, exStyle;
  } cases[] = {
      {TTS_ALWAYSTIP, 0},
      {WS_POPUP | TTS_ALWAYSTIP, WS_EX_TOOLWINDOW},
      {WS_OVERLAPPEDWINDOW | TTS_ALWAYSTIP, WS_EX_DLGMODALFRAME | WS_EX_CLIENTEDGE},
      {WS_CHILD | WS_VISIBLE | WS_BORDER | TTS_ALWAYSTIP, 0},
      {WS_CAPTION | WS_THICKFRAME | WS_VISIBLE | TTS_ALWAYSTIP, WS_EX_WINDOWEDGE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "style " << c.style << ", extended " << c.exStyle);
    HWND tip = CreateWindowExA(c.exStyle, TOOLTIPS_CLASS, nullptr, c.style, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, p, nullptr, nullptr, nullptr);
    ASSERT_TRUE(tip);
    const DWORD style = static_cast<DWORD>(GetWindowLongA(tip, GWL_STYLE));
    EXPECT_TRUE(style & WS_POPUP);
    EXPECT_EQ(style & (WS_CHILD | WS_VISIBLE | WS_CAPTION | WS_THICKFRAME), 0u);
    EXPECT_EQ(GetWindowLongA(tip, GWL_EXSTYLE) & (WS_EX_DLGMODALFRAME | WS_EX_CLIENTEDGE | WS_EX_WINDOWEDGE), 0);
    EXPECT_FALSE(IsChild(p, tip));
    EXPECT_EQ(GetWindow(tip, GW_OWNER), p);
    TOOLINFOA ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = p;
    ti.uId = 1;
    ti.rect = RECT{0, 0, 100, 100};
    ti.lpszText = const_cast<char*>(text);
    SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
    SetActiveWindow(p);
    Relay(tip, p, 10, 10);
    clock.Advance(1000);
    ASSERT_TRUE(IsWindowVisible(tip));
    EXPECT_EQ(GetActiveWindow(), p);
    RECT wr, cr;
    GetWindowRect(tip, &wr);
    GetClientRect(tip, &cr);
    EXPECT_EQ(cr.right, wr.right - wr.left);
    EXPECT_EQ(cr.bottom, wr.bottom - wr.top);
    EXPECT_GE(cr.right, orb::ui::driver::TextWidth(tip, text) + 8) << "the text is cut";
    DestroyWindow(tip);
  }
  DestroyWindow(p);
}

// A tip shown where the pointer rests by the screen's right or bottom edge
// stays whole on the screen.
TEST(ToolTips, ATipByTheScreensEdgeStaysOnTheScreen) {
  VirtualClock clock;
  const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
  HWND p = Parent();
  SetWindowPos(p, nullptr, cx - 300, cy - 200, 300, 200, SWP_NOZORDER);
  HWND tip = MakeTip(p);
  TOOLINFOA ti{};
  ti.cbSize = sizeof ti;
  ti.hwnd = p;
  ti.uId = 1;
  ti.rect = RECT{0, 0, 300, 200};
  ti.lpszText = const_cast<char*>("Animation illustrating the test procedure");
  SendMessageA(tip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
  for (const POINT at : {POINT{295, 20}, POINT{20, 195}, POINT{295, 195}}) {
    SCOPED_TRACE(testing::Message() << "pointer at " << at.x << "," << at.y);
    Relay(tip, p, at.x, at.y);
    clock.Advance(1000);
    ASSERT_TRUE(IsWindowVisible(tip));
    RECT r{};
    GetWindowRect(tip, &r);
    EXPECT_TRUE(r.left >= 0 && r.top >= 0 && r.right <= cx && r.bottom <= cy)
        << r.left << "," << r.top << " to " << r.right << "," << r.bottom;
    SendMessageA(tip, TTM_POP, 0, 0);
    Relay(tip, p, -1, -1);  // off the tool: the next rest shows the tip anew
  }
  DestroyWindow(p);
}

// ---------------------------------------------------------------- toolbar

std::vector<TBBUTTON> Buttons() {
  std::vector<TBBUTTON> b(7);
  b[0] = TBBUTTON{STD_FILENEW, 101, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, -1};
  b[1] = TBBUTTON{STD_FILEOPEN, 102, TBSTATE_ENABLED, TBSTYLE_CHECK, {}, 0, -1};
  b[2] = TBBUTTON{120, 0, 0, TBSTYLE_SEP, {}, 0, -1};  // room for a combo box
  b[3] = TBBUTTON{STD_CUT, 103, TBSTATE_ENABLED, TBSTYLE_CHECKGROUP, {}, 0, -1};
  b[4] = TBBUTTON{STD_COPY, 104, TBSTATE_ENABLED | TBSTATE_CHECKED, TBSTYLE_CHECKGROUP, {}, 0, -1};
  b[5] = TBBUTTON{STD_PASTE, 105, 0, TBSTYLE_BUTTON, {}, 0, -1};  // disabled
  b[6] = TBBUTTON{STD_PRINT, 106, TBSTATE_ENABLED, TBSTYLE_DROPDOWN, {}, 0, -1};
  return b;
}

void ClickButton(HWND tb, int cmd) {
  RECT r;
  ASSERT_TRUE(SendMessageA(tb, TB_GETRECT, static_cast<WPARAM>(cmd), reinterpret_cast<LPARAM>(&r)));
  ClickClient(tb, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

TEST(Toolbar, ButtonsCheckGroupsSeparatorsAndCommands) {
  HWND p = Parent();
  auto b = Buttons();
  HWND tb = CreateToolbarEx(p, WS_CHILD | WS_VISIBLE | TBSTYLE_TOOLTIPS, 100, 15, HINST_COMMCTRL, IDB_STD_SMALL_COLOR,
                            b.data(), static_cast<int>(b.size()), 0, 0, 16, 16, sizeof(TBBUTTON));
  ASSERT_TRUE(tb);
  EXPECT_EQ(SendMessageA(tb, TB_BUTTONCOUNT, 0, 0), 7);
  HIMAGELIST il = reinterpret_cast<HIMAGELIST>(SendMessageA(tb, TB_GETIMAGELIST, 0, 0));
  EXPECT_EQ(ImageList_GetImageCount(il), 15);
  // Along the top of the parent, full width.
  RECT wr, pr;
  GetWindowRect(tb, &wr);
  GetClientRect(p, &pr);
  MapWindowPoints(nullptr, p, reinterpret_cast<POINT*>(&wr), 2);
  EXPECT_EQ(wr.top, 0);
  EXPECT_EQ(wr.right - wr.left, pr.right);
  // The separator is as wide as asked; a combo box is placed over it.
  RECT sep;
  ASSERT_TRUE(SendMessageA(tb, TB_GETITEMRECT, 2, reinterpret_cast<LPARAM>(&sep)));
  EXPECT_EQ(sep.right - sep.left, 120);
  HWND combo = Child(tb, WC_COMBOBOX, CBS_DROPDOWNLIST, 200, {sep.left, sep.top, sep.right, sep.top + 80});
  ASSERT_TRUE(combo);
  struct Case {
    int cmd;
    std::vector<std::pair<UINT, UINT>> commands;
    LRESULT checked;
  };
  const Case cases[] = {
      {101, {{101, BN_CLICKED}}, FALSE},
      {102, {{102, BN_CLICKED}}, TRUE},   // a check button checks
      {102, {{102, BN_CLICKED}}, FALSE},  // and unchecks
      {103, {{103, BN_CLICKED}}, TRUE},   // a group: the other one is unchecked
      {103, {{103, BN_CLICKED}}, TRUE},   // clicked again it stays checked
      {105, {}, FALSE},                   // disabled: nothing
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    g_commands.clear();
    g_notes.clear();
    ClickButton(tb, c.cmd);
    EXPECT_EQ(g_commands, c.commands);
    EXPECT_EQ(SendMessageA(tb, TB_ISBUTTONCHECKED, static_cast<WPARAM>(c.cmd), 0), c.checked);
    if (!c.commands.empty()) {
      EXPECT_EQ(g_notes, (std::vector<Note>{{100, NM_CLICK}}));
    }
  }
  EXPECT_EQ(SendMessageA(tb, TB_ISBUTTONCHECKED, 104, 0), FALSE);
  // A drop-down button asks the parent at once and sends no command.
  g_commands.clear();
  g_notes.clear();
  ClickButton(tb, 106);
  EXPECT_TRUE(g_commands.empty());
  EXPECT_EQ(g_notes, (std::vector<Note>{{100, TBN_DROPDOWN}}));
  // States by command id
  struct StateCase {
    UINT set;
    UINT is;
    int cmd;
  };
  for (const StateCase& s : {StateCase{TB_ENABLEBUTTON, TB_ISBUTTONENABLED, 105},
                             StateCase{TB_CHECKBUTTON, TB_ISBUTTONCHECKED, 101},
                             StateCase{TB_PRESSBUTTON, TB_ISBUTTONPRESSED, 101},
                             StateCase{TB_HIDEBUTTON, TB_ISBUTTONHIDDEN, 106}}) {
    EXPECT_TRUE(SendMessageA(tb, s.set, static_cast<WPARAM>(s.cmd), TRUE));
    EXPECT_TRUE(SendMessageA(tb, s.is, static_cast<WPARAM>(s.cmd), 0)) << s.set;
    EXPECT_TRUE(SendMessageA(tb, s.set, static_cast<WPARAM>(s.cmd), FALSE));
    EXPECT_FALSE(SendMessageA(tb, s.is, static_cast<WPARAM>(s.cmd), 0)) << s.set;
  }
  EXPECT_FALSE(SendMessageA(tb, TB_ENABLEBUTTON, 999, TRUE));
  EXPECT_EQ(SendMessageA(tb, TB_GETSTATE, 999, 0), -1);
  EXPECT_EQ(SendMessageA(tb, TB_COMMANDTOINDEX, 104, 0), 4);
  // Child windows on the toolbar speak to the toolbar's parent.
  g_commands.clear();
  SendMessageA(tb, WM_COMMAND, MAKEWPARAM(200, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
  EXPECT_EQ(g_commands, (std::vector<std::pair<UINT, UINT>>{{200, CBN_SELCHANGE}}));
  // Buttons come and go.
  TBBUTTON extra{STD_HELP, 107, TBSTATE_ENABLED, TBSTYLE_BUTTON, {}, 0, -1};
  EXPECT_TRUE(SendMessageA(tb, TB_INSERTBUTTONA, 0, reinterpret_cast<LPARAM>(&extra)));
  EXPECT_EQ(SendMessageA(tb, TB_COMMANDTOINDEX, 107, 0), 0);
  TBBUTTON got{};
  EXPECT_TRUE(SendMessageA(tb, TB_GETBUTTON, 0, reinterpret_cast<LPARAM>(&got)));
  EXPECT_EQ(got.iBitmap, STD_HELP);
  EXPECT_TRUE(SendMessageA(tb, TB_DELETEBUTTON, 0, 0));
  EXPECT_FALSE(SendMessageA(tb, TB_DELETEBUTTON, 50, 0));
  EXPECT_EQ(SendMessageA(tb, TB_BUTTONCOUNT, 0, 0), 7);
  DestroyWindow(p);
}

TEST(Toolbar, TooltipTextsComeFromTheParent) {
  VirtualClock clock;
  HWND p = Parent();
  auto b = Buttons();
  HWND tb = CreateToolbarEx(p, WS_CHILD | WS_VISIBLE | TBSTYLE_TOOLTIPS, 100, 15, HINST_COMMCTRL, IDB_STD_SMALL_COLOR,
                            b.data(), 2, 0, 0, 16, 16, sizeof(TBBUTTON));
  HWND tip = reinterpret_cast<HWND>(SendMessageA(tb, TB_GETTOOLTIPS, 0, 0));
  ASSERT_TRUE(tip);
  EXPECT_EQ(SendMessageA(tip, TTM_GETTOOLCOUNT, 0, 0), 2);
  UINT_PTR asked = 0;
  g_notifyHook = [&](NMHDR* n) {
    if (n->code != TTN_NEEDTEXTA) return;
    asked = n->idFrom;
    reinterpret_cast<NMTTDISPINFOA*>(n)->lpszText = const_cast<char*>("Open a log file");
  };
  RECT r;
  SendMessageA(tb, TB_GETRECT, 102, reinterpret_cast<LPARAM>(&r));
  POINT c{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  ClientToScreen(tb, &c);
  orb::ui::InjectMouse(orb::ui::MouseAction::Move, 0, c);
  Pump();
  clock.Advance(500);
  EXPECT_EQ(asked, 102u);
  EXPECT_TRUE(IsWindowVisible(tip));
  EXPECT_EQ(orb::ui::driver::Text(tip), "Open a log file");
  DestroyWindow(p);
}

TEST(Toolbar, DisabledButtonsAreDrawnGreyAndImagesShow) {
  HWND p = Parent();
  auto b = Buttons();
  HWND tb = CreateToolbarEx(p, WS_CHILD | WS_VISIBLE, 100, 15, HINST_COMMCTRL, IDB_STD_SMALL_COLOR, b.data(),
                            static_cast<int>(b.size()), 0, 0, 16, 16, sizeof(TBBUTTON));
  UpdateWindow(p);
  orb::ui::Image img;
  ASSERT_TRUE(orb::ui::CaptureWindow(tb, &img));
  auto colours = [&](int cmd) {
    RECT r;
    SendMessageA(tb, TB_GETRECT, static_cast<WPARAM>(cmd), reinterpret_cast<LPARAM>(&r));
    std::vector<std::uint32_t> seen;
    for (int y = r.top + 2; y < r.bottom - 2; ++y)
      for (int x = r.left + 2; x < r.right - 2; ++x)
        if (std::find(seen.begin(), seen.end(), img.at(x, y)) == seen.end()) seen.push_back(img.at(x, y));
    return seen;
  };
  auto paste = colours(105);  // disabled: face, shadow and highlight only
  for (auto c : paste) EXPECT_TRUE(c == 0xC0C0C0u || c == 0x808080u || c == 0xFFFFFFu || c == 0xDFDFDFu) << std::hex << c;
  auto cut = colours(103);  // enabled: its own colours (the blue handles)
  EXPECT_NE(std::find(cut.begin(), cut.end(), 0x0000FFu), cut.end());
  DestroyWindow(p);
}

}  // namespace
