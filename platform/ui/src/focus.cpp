// Focus, activation, the foreground window and mouse capture (one
// desktop).
#include <algorithm>

#include "internal.h"

namespace orb::ui {

InputState& Input() {
  static InputState s;
  return s;
}

namespace {

// Activates the top level of a window; `how`: WA_ACTIVE or WA_CLICKACTIVE.
HWND Activate(HWND hwnd, WORD how) {
  auto w = W(hwnd);
  if (!w) return nullptr;
  if (w->parent) w = Root(w);
  hwnd = w->h;
  HWND old;
  {
    Lock l(Mx());
    old = Input().active;
    if (old == hwnd) {
      Input().foreground = hwnd;
      return old;
    }
    auto& tl = TopList();
    tl.erase(std::remove(tl.begin(), tl.end(), hwnd), tl.end());
    tl.insert(tl.begin(), hwnd);
    KeepOwnedAbove();  // the windows it owns come up with it
  }
  if (old && IsWindow(old)) {
    Call(old, WM_NCACTIVATE, FALSE, reinterpret_cast<LPARAM>(hwnd));
    Call(old, WM_ACTIVATE, WA_INACTIVE, reinterpret_cast<LPARAM>(hwnd));
    HWND f = GetFocus();
    if (f && (f == old || IsChild(old, f))) {
      {
        Lock l(Mx());
        Input().focus = nullptr;
      }
      Call(f, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
    }
  }
  {
    Lock l(Mx());
    Input().active = hwnd;
    Input().foreground = hwnd;
  }
  Call(hwnd, WM_NCACTIVATE, TRUE, reinterpret_cast<LPARAM>(old));
  Call(hwnd, WM_ACTIVATE, how, reinterpret_cast<LPARAM>(old));
  ScreenChanged();
  return old;
}

}  // namespace

void ActivateByClick(HWND hwnd) { Activate(hwnd, WA_CLICKACTIVE); }

void FollowOutsideFocus(HWND hwnd, bool in) {
  struct Followed {
    ~Followed() { X11FocusFollowed(); }
  } followed;
  HWND holder = nullptr;
  if (!X11KeyboardHolder(&holder)) return;
  if (in) {
    if (holder != hwnd || GetActiveWindow() == hwnd || !IsWindowVisible(hwnd)) return;
    // A window behind its modal dialog hands the activation to the dialog.
    if (!IsWindowEnabled(hwnd))
      RefuseDisabledWindow(hwnd, false);
    else
      Activate(hwnd, WA_ACTIVE);
    return;
  }
  // Another program has the keyboard: no window of this one is active, and
  // none has the focus (a dialog keeps the control that had it, to give it
  // the focus again when it is activated).
  if (holder || GetActiveWindow() != hwnd) return;
  Call(hwnd, WM_NCACTIVATE, FALSE, 0);
  Call(hwnd, WM_ACTIVATE, WA_INACTIVE, 0);
  HWND f = GetFocus();
  {
    Lock l(Mx());
    if (Input().active == hwnd) Input().active = nullptr;
    if (Input().foreground == hwnd) Input().foreground = nullptr;
    if (f && (f == hwnd || IsChild(hwnd, f)) && Input().focus == f)
      Input().focus = nullptr;
    else
      f = nullptr;
  }
  if (f && IsWindow(f)) Call(f, WM_KILLFOCUS, 0, 0);
  ScreenChanged();
}

}  // namespace orb::ui

using namespace orb::ui;

extern "C" {

HWND GetFocus() {
  Lock l(Mx());
  return Input().focus;
}

HWND GetActiveWindow() {
  Lock l(Mx());
  return Input().active;
}

HWND GetForegroundWindow() {
  Lock l(Mx());
  return Input().foreground;
}

HWND SetActiveWindow(HWND hwnd) { return Activate(hwnd, WA_ACTIVE); }

BOOL SetForegroundWindow(HWND hwnd) {
  auto w = W(hwnd);
  if (!w) return FALSE;
  if (w->thread == CurrentThreadId())
    SetActiveWindow(hwnd);
  else
    PostInput(Root(w)->h, WM_NULL, 0x4F52, 0);  // the owner thread activates it when it reads its queue
  Lock l(Mx());
  Input().foreground = Root(w)->h;
  return TRUE;
}

BOOL BringWindowToTop(HWND hwnd) { return SetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE); }

// The popup in front among those the window owns, directly or through
// other windows it owns, that can take the activation (shown, enabled, not a
// tool window such as a menu or a list of a combo box); the window itself
// when there is none.
HWND GetLastActivePopup(HWND hwnd) {
  auto owns = [hwnd](const WindowPtr& w) {
    int depth = 0;  // a loop of owners (set by hand) ends too
    for (WindowPtr o = w; o && depth < 64; o = o->owner ? W(o->owner) : nullptr, ++depth)
      if (o->owner == hwnd) return true;
    return false;
  };
  for (HWND t : TopLevelWindows()) {
    auto w = W(t);
    if (!w || w->destroying || !(w->style & WS_VISIBLE) || (w->style & WS_DISABLED) ||
        (w->exStyle & (WS_EX_TOOLWINDOW | WS_EX_TOPMOST)))
      continue;
    if (owns(w)) return t;
  }
  return IsWindow(hwnd) ? hwnd : nullptr;
}

HWND SetFocus(HWND hwnd) {
  HWND old = GetFocus();
  if (hwnd) {
    auto w = W(hwnd);
    if (!w) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return nullptr;
    }
    // A disabled window, or one inside a disabled window (an owner behind
    // its modal dialog), takes no focus: it is neither activated nor raised.
    for (HWND h = hwnd; h; h = (GetWindowLongPtrA(h, GWL_STYLE) & WS_CHILD) ? GetParent(h) : nullptr)
      if (!IsWindowEnabled(h)) return nullptr;
    WindowPtr r = Root(w);
    if (GetActiveWindow() != r->h) {
      SetActiveWindow(r->h);
      old = GetFocus();
    }
    if (old == hwnd) return old;
  } else if (!old) {
    return nullptr;
  }
  {
    Lock l(Mx());
    Input().focus = hwnd;
  }
  if (old && IsWindow(old)) Call(old, WM_KILLFOCUS, reinterpret_cast<WPARAM>(hwnd), 0);
  if (hwnd && GetFocus() == hwnd) Call(hwnd, WM_SETFOCUS, reinterpret_cast<WPARAM>(old), 0);
  return old;
}

HWND SetCapture(HWND hwnd) {
  HWND old;
  {
    Lock l(Mx());
    old = Input().capture;
    Input().capture = hwnd;
  }
  if (old && old != hwnd) Call(old, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  return old;
}

BOOL ReleaseCapture() {
  HWND old;
  {
    Lock l(Mx());
    old = Input().capture;
    Input().capture = nullptr;
  }
  if (old) Call(old, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() {
  Lock l(Mx());
  return Input().capture;
}

}  // extern "C"
