// Mouse and keyboard input: routing to windows, key state, character
// translation.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "internal.h"
#include "ui/input.h"
#include "win32/clock.h"

namespace orb::ui {

namespace {

struct ClickMemory {
  HWND hwnd = nullptr;
  UINT button = 0;
  std::uint64_t time = 0;
  POINT pt{0, 0};
};
ClickMemory g_lastClick;

void PostFront(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  auto w = W(hwnd);
  if (!w) return;
  auto q = QueueOf(w->thread);
  if (!q) return;
  {
    std::lock_guard<std::mutex> l(QMx());
    q->posted.push_front(MSG{hwnd, msg, wp, lp, static_cast<DWORD>(orb::clk::Now()), Input().cursor});
    ++q->postCount;
  }
  q->cv.notify_all();  // once the lock is given up, as PostMessage
}

// The window of the parent's tree that takes the mouse at a screen point,
// null when none does. Children are asked front to back, each one's own
// children before it; a child answering HTTRANSPARENT (a group box, a static
// without SS_NOTIFY) lets the windows beneath it have the point: its later
// siblings, then the parent.
HWND ChildHit(HWND parent, POINT screen, LRESULT* hit) {
  POINT c = screen;
  ScreenToClient(parent, &c);
  std::vector<HWND> kids;
  {
    Lock l(Mx());
    if (auto p = W(parent)) kids = p->children;
  }
  for (HWND k : kids) {
    RECT r;
    {
      Lock l(Mx());
      auto w = W(k);
      if (!w || !(w->style & WS_VISIBLE)) continue;
      r = w->rect;
    }
    if (c.x < r.left || c.x >= r.right || c.y < r.top || c.y >= r.bottom) continue;
    if (HWND inner = ChildHit(k, screen, hit)) return inner;
    LRESULT h = SendMessageA(k, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
    if (h != HTTRANSPARENT) {
      *hit = h;
      return k;
    }
  }
  return nullptr;
}

WPARAM MouseKeys() {
  InputState& in = Input();
  WPARAM k = 0;
  if (in.keys[VK_LBUTTON] & 0x80) k |= MK_LBUTTON;
  if (in.keys[VK_RBUTTON] & 0x80) k |= MK_RBUTTON;
  if (in.keys[VK_MBUTTON] & 0x80) k |= MK_MBUTTON;
  if (in.keys[VK_SHIFT] & 0x80) k |= MK_SHIFT;
  if (in.keys[VK_CONTROL] & 0x80) k |= MK_CONTROL;
  return k;
}

}  // namespace

void RefuseDisabledWindow(HWND top, bool beep) {
  if (beep) MessageBeep(0);
  HWND popup = GetLastActivePopup(top);
  if (popup && popup != top) {
    SetForegroundWindow(popup);
    DisplayRestack();
  }
}

void InjectMouse(MouseAction action, int button, POINT screen, int wheel) {
  HWND capture;
  {
    Lock l(Mx());
    Input().cursor = screen;
    int vk = button == 1 ? VK_RBUTTON : button == 2 ? VK_MBUTTON : VK_LBUTTON;
    if (action == MouseAction::Down) Input().keys[vk] = 0x80;
    if (action == MouseAction::Up) Input().keys[vk] = 0;
    capture = Input().capture;
  }
  HWND target = capture;
  LRESULT hit = HTCLIENT;
  if (!target) {
    target = WindowFromPoint(screen);
    if (!target) return;
    HWND top = target;
    while (auto tw = W(top)) {
      if (!(tw->style & WS_CHILD) || !tw->parent) break;
      top = tw->parent;
    }
    target = ChildHit(top, screen, &hit);
    if (!target) {
      target = top;
      hit = SendMessageA(top, WM_NCHITTEST, 0, MAKELPARAM(screen.x, screen.y));
    }
    // A disabled control, or any window inside a disabled one, gives the
    // click to nobody. A press on a disabled top-level window (an owner
    // behind its modal dialog) beeps and brings its popup forward.
    HWND disabled = nullptr;
    for (HWND h = target; h; h = h == top ? nullptr : GetParent(h))
      if (!IsWindowEnabled(h)) disabled = h;
    if (disabled) {
      if (disabled == top && action == MouseAction::Down) RefuseDisabledWindow(top, true);
      return;
    }
  }
  auto w = W(target);
  if (!w) return;
  WindowPtr root = Root(w);
  UINT base;
  switch (button) {
    case 1: base = WM_RBUTTONDOWN; break;
    case 2: base = WM_MBUTTONDOWN; break;
    default: base = WM_LBUTTONDOWN; break;
  }
  // A press activates the window's top level unless the window answers
  // WM_MOUSEACTIVATE with MA_NOACTIVATE (a combo box's list, a menu): asked
  // on the window's thread, before the press itself.
  if (action == MouseAction::Down && GetActiveWindow() != root->h && !(root->exStyle & WS_EX_TOOLWINDOW && root->cls->name == "#32768"))
    PostInput(target, WM_NULL, kMouseActivateRequest, MAKELPARAM(static_cast<WORD>(hit), static_cast<WORD>(base)));
  if (action == MouseAction::Wheel) {
    HWND f = GetFocus();
    HWND to = f ? f : target;
    PostInput(to, WM_MOUSEWHEEL, MAKEWPARAM(MouseKeys(), static_cast<WORD>(static_cast<SHORT>(wheel))),
              MAKELPARAM(screen.x, screen.y));
    return;
  }
  if (hit == HTCLIENT || capture) {
    POINT c = screen;
    ScreenToClient(target, &c);
    LPARAM lp = MAKELPARAM(static_cast<WORD>(static_cast<SHORT>(c.x)), static_cast<WORD>(static_cast<SHORT>(c.y)));
    UINT msg = WM_MOUSEMOVE;
    if (action == MouseAction::Down) {
      msg = base;
      std::uint64_t now = orb::clk::Now();
      if ((w->cls->style & CS_DBLCLKS) && g_lastClick.hwnd == target && g_lastClick.button == base &&
          now - g_lastClick.time <= 500 && std::abs(g_lastClick.pt.x - screen.x) <= 4 &&
          std::abs(g_lastClick.pt.y - screen.y) <= 4) {
        msg = base + 2;  // double click
        g_lastClick.hwnd = nullptr;
      } else {
        g_lastClick = ClickMemory{target, base, now, screen};
      }
    } else if (action == MouseAction::Up) {
      msg = base + 1;
    }
    PostInput(target, msg, MouseKeys(), lp);
    if (msg == WM_RBUTTONUP) {
      // The context menu request follows the release of the right button.
      PostInput(target, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(target), MAKELPARAM(screen.x, screen.y));
    }
  } else {
    UINT msg = WM_NCMOUSEMOVE;
    if (action == MouseAction::Down) msg = base - WM_LBUTTONDOWN + WM_NCLBUTTONDOWN;
    if (action == MouseAction::Up) msg = base - WM_LBUTTONDOWN + WM_NCLBUTTONUP;
    PostInput(target, msg, static_cast<WPARAM>(hit), MAKELPARAM(screen.x, screen.y));
    // A right click on the frame (the caption) asks for the context menu
    // too: the default one is the window's system menu.
    if (msg == WM_NCRBUTTONUP)
      PostInput(target, WM_CONTEXTMENU, reinterpret_cast<WPARAM>(target), MAKELPARAM(screen.x, screen.y));
  }
}

void InjectKey(UINT vk, bool down) {
  HWND target;
  bool alt, ctrl;
  {
    Lock l(Mx());
    InputState& in = Input();
    in.keys[vk & 0xFF] = down ? static_cast<BYTE>(0x80 | ((in.keys[vk & 0xFF] & 1) ^ (down ? 1 : 0))) : 0;
    if (vk == VK_LSHIFT || vk == VK_RSHIFT) in.keys[VK_SHIFT] = in.keys[vk];
    if (vk == VK_LCONTROL || vk == VK_RCONTROL) in.keys[VK_CONTROL] = in.keys[vk];
    alt = (in.keys[VK_MENU] & 0x80) != 0;
    ctrl = (in.keys[VK_CONTROL] & 0x80) != 0;
    target = in.focus ? in.focus : in.active;
  }
  if (!target) return;
  // Keys for a window inside a disabled top-level window (an owner behind
  // its modal dialog) reach nobody; a press brings its popup forward.
  if (auto tw = W(target)) {
    HWND top = Root(tw)->h;
    if (!IsWindowEnabled(top)) {
      if (down) RefuseDisabledWindow(top, false);
      return;
    }
  }
  // Keys with Alt held, Alt itself and F10 are system keys (the menu bar's),
  // unless Ctrl is held too.
  UINT msg;
  if ((alt || vk == VK_MENU || vk == VK_F10) && !ctrl)
    msg = down ? WM_SYSKEYDOWN : WM_SYSKEYUP;
  else
    msg = down ? WM_KEYDOWN : WM_KEYUP;
  LPARAM lp = 1 | (down ? 0 : (static_cast<LPARAM>(0xC0000000u)));
  if (alt) lp |= 0x20000000;
  PostInput(target, msg, vk, lp);
}

// Character of a key under the current shift state (US layout); 0 for none.
static int KeyChar(UINT vk, bool shift, bool ctrl) {
  if (vk >= 'A' && vk <= 'Z') {
    if (ctrl) return static_cast<int>(vk - 'A' + 1);
    return shift ? static_cast<int>(vk) : static_cast<int>(vk - 'A' + 'a');
  }
  if (ctrl) return 0;
  if (vk >= '0' && vk <= '9') return shift ? ")!@#$%^&*("[vk - '0'] : static_cast<int>(vk);
  if (vk >= VK_NUMPAD0 && vk <= VK_NUMPAD0 + 9) return static_cast<int>('0' + vk - VK_NUMPAD0);
  switch (vk) {
    case VK_SPACE: return ' ';
    case VK_RETURN: return '\r';
    case VK_BACK: return 8;
    case VK_TAB: return '\t';
    case VK_ESCAPE: return 27;
    case VK_MULTIPLY: return '*';
    case VK_ADD: return '+';
    case VK_SUBTRACT: return '-';
    case VK_DECIMAL: return '.';
    case VK_DIVIDE: return '/';
    case 0xBA: return shift ? ':' : ';';
    case 0xBB: return shift ? '+' : '=';
    case 0xBC: return shift ? '<' : ',';
    case 0xBD: return shift ? '_' : '-';
    case 0xBE: return shift ? '>' : '.';
    case 0xBF: return shift ? '?' : '/';
    case 0xC0: return shift ? '~' : '`';
    case 0xDB: return shift ? '{' : '[';
    case 0xDC: return shift ? '|' : '\\';
    case 0xDD: return shift ? '}' : ']';
    case 0xDE: return shift ? '"' : '\'';
    default: return 0;
  }
}

bool KeyForChar(char c, UINT* vk, bool* shift) {
  for (UINT k = 1; k < 256; ++k) {
    for (int s = 0; s < 2; ++s) {
      if (k == VK_NUMPAD0 || (k > VK_NUMPAD0 && k <= VK_DIVIDE)) continue;
      if (KeyChar(k, s != 0, false) == static_cast<unsigned char>(c)) {
        *vk = k;
        *shift = s != 0;
        return true;
      }
    }
  }
  return false;
}

}  // namespace orb::ui

using namespace orb::ui;

extern "C" {

BOOL TranslateMessage(const MSG* msg) {
  if (!msg || (msg->message != WM_KEYDOWN && msg->message != WM_SYSKEYDOWN)) return FALSE;
  bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
  if (msg->message == WM_KEYDOWN && msg->wParam == VK_F1 && !shift && !ctrl) {
    // F1 asks for help whatever the window does with its keys.
    PostFront(msg->hwnd, WM_KEYF1, 0, 0);
    return TRUE;
  }
  int ch = KeyChar(static_cast<UINT>(msg->wParam), shift, ctrl);
  if (!ch) return FALSE;
  PostFront(msg->hwnd, msg->message == WM_SYSKEYDOWN ? WM_SYSCHAR : WM_CHAR, static_cast<WPARAM>(ch), msg->lParam);
  return TRUE;
}

// A thread reads the keys as the input message it took last found them,
// whatever the user did since (Shift released just after Tab is still down
// while the thread handles the Tab); a thread that took no input reads them
// as they are.
SHORT GetKeyState(int key) {
  std::shared_ptr<const KeyStates> taken;
  if (auto q = QueueOf(CurrentThreadId())) {
    std::lock_guard<std::mutex> l(QMx());
    taken = q->inputKeys;
  }
  BYTE b = 0;
  if (taken) {
    b = (*taken)[static_cast<size_t>(key & 0xFF)];
  } else {
    Lock l(Mx());
    b = Input().keys[key & 0xFF];
  }
  return static_cast<SHORT>(((b & 0x80) ? 0x8000 : 0) | (b & 1));
}

SHORT GetAsyncKeyState(int key) {
  Lock l(Mx());
  return (Input().keys[key & 0xFF] & 0x80) ? static_cast<SHORT>(0x8000) : 0;
}

HCURSOR SetCursor(HCURSOR c) {
  HCURSOR old;
  {
    Lock l(Mx());
    old = Input().shownCursor;
    Input().shownCursor = c;
  }
  if (old != c) ScreenChanged();
  return old;
}

HCURSOR GetCursor() {
  Lock l(Mx());
  return Input().shownCursor;
}

BOOL GetCursorPos(LPPOINT pt) {
  if (!pt) return FALSE;
  Lock l(Mx());
  *pt = Input().cursor;
  return TRUE;
}

BOOL SetCursorPos(int x, int y) {
  Lock l(Mx());
  Input().cursor = {x, y};
  return TRUE;
}

BOOL MessageBeep(UINT) {
  Lock l(Mx());
  ++Input().beeps;
  return TRUE;
}

int wvsprintfA(LPSTR out, LPCSTR format, va_list args) {
  if (!out || !format) return 0;
  // Windows limits the output to 1024 characters.
  int n = std::vsnprintf(out, 1025, format, args);
  if (n < 0) {
    out[0] = 0;
    return 0;
  }
  return std::min(n, 1024);
}

int wsprintfA(LPSTR out, LPCSTR format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = wvsprintfA(out, format, ap);
  va_end(ap);
  return n;
}

}  // extern "C"

namespace orb::ui {
HelpRequest LastHelpRequest() {
  Lock l(Mx());
  return Input().lastHelp;
}
int HelpRequestCount() {
  Lock l(Mx());
  return Input().helpCalls;
}
int BeepCount() {
  Lock l(Mx());
  return Input().beeps;
}
}  // namespace orb::ui
