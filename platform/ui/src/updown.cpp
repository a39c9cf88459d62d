// The up-down control: two arrows that step a position within a range and
// show it in a buddy window.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cc_internal.h"
#include "paint.h"
#include "win32/clock.h"

namespace orb::ui {

namespace {

struct UpDownData : FontHolder {
  int lower = 100, upper = 0;  // the system's default range runs from 100 down to 0
  int pos = 0;
  int base = 10;
  HWND buddy = nullptr;
  std::vector<UDACCEL> accel{{0, 1}};
  int pressed = 0;  // 1 the up (or right) arrow, -1 the other
  std::uint64_t pressedAt = 0;
};

constexpr UINT_PTR kRepeatTimer = 1;
constexpr UINT kRepeatDelay = 500, kRepeatPeriod = 100;

// The step while an arrow is held: the last acceleration entry whose time
// has come.
int Increment(const UpDownData& d, std::uint64_t heldMs) {
  int inc = 1;
  for (const UDACCEL& a : d.accel)
    if (static_cast<std::uint64_t>(a.nSec) * 1000 <= heldMs) inc = static_cast<int>(a.nInc);
  return inc;
}

int Lo(const UpDownData& d) { return std::min(d.lower, d.upper); }
int Hi(const UpDownData& d) { return std::max(d.lower, d.upper); }

std::string Format(const UpDownData& d, int v, DWORD style) {
  char buf[32];
  if (d.base == 16) {
    std::snprintf(buf, sizeof buf, "0x%04X", static_cast<unsigned>(v));
    return buf;
  }
  std::snprintf(buf, sizeof buf, "%lld", v < 0 ? -static_cast<long long>(v) : static_cast<long long>(v));
  std::string digits = buf, out;
  int n = static_cast<int>(digits.size());
  for (int i = 0; i < n; ++i) {
    out += digits[static_cast<size_t>(i)];
    if (!(style & UDS_NOTHOUSANDS) && (n - 1 - i) % 3 == 0 && i != n - 1) out += ',';
  }
  return v < 0 ? "-" + out : out;
}

// The buddy's text read as a number; false when it is none.
bool ReadBuddy(const UpDownData& d, int* out) {
  if (!d.buddy) return false;
  char buf[64] = "";
  GetWindowTextA(d.buddy, buf, sizeof buf);
  std::string s;
  for (const char* p = buf; *p; ++p)
    if (*p != ',') s += *p;
  if (s.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, d.base == 16 ? 16 : 10);
  if (!end || *end) return false;
  *out = static_cast<int>(v);
  return true;
}

void ShowPos(HWND h, UpDownData& d) {
  if (d.buddy && (StyleOf(h) & UDS_SETBUDDYINT)) SetWindowTextA(d.buddy, Format(d, d.pos, StyleOf(h)).c_str());
}

void PlaceAtBuddy(HWND h, UpDownData& d) {
  DWORD st = StyleOf(h);
  if (!d.buddy || !(st & (UDS_ALIGNRIGHT | UDS_ALIGNLEFT))) return;
  RECT br, me;
  GetWindowRect(d.buddy, &br);
  GetWindowRect(h, &me);
  HWND parent = GetParent(h);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&br), 2);
  int w = me.right - me.left;
  if (st & UDS_ALIGNRIGHT) {
    MoveWindow(d.buddy, br.left, br.top, br.right - br.left - w, br.bottom - br.top, TRUE);
    MoveWindow(h, br.right - w, br.top, w, br.bottom - br.top, TRUE);
  } else {
    MoveWindow(d.buddy, br.left + w, br.top, br.right - br.left - w, br.bottom - br.top, TRUE);
    MoveWindow(h, br.left, br.top, w, br.bottom - br.top, TRUE);
  }
}

// One step as the user asks for it: the parent sees UDN_DELTAPOS first and
// may refuse it, then the scroll message.
void Step(HWND h, UpDownData& d, int direction, int increment) {
  int cur = d.pos;
  if (d.buddy && (StyleOf(h) & UDS_SETBUDDYINT)) ReadBuddy(d, &cur);
  // "Up" moves towards the upper end of the range, whichever way it lies.
  int delta = increment * direction * (d.upper >= d.lower ? 1 : -1);
  NMUPDOWN n{};
  n.iPos = cur;
  n.iDelta = delta;
  if (SendNotify(h, UDN_DELTAPOS, &n.hdr)) return;
  if (!IsWindow(h)) return;
  int next = cur + n.iDelta;
  if (next > Hi(d)) next = (StyleOf(h) & UDS_WRAP) ? Lo(d) : Hi(d);
  if (next < Lo(d)) next = (StyleOf(h) & UDS_WRAP) ? Hi(d) : Lo(d);
  bool changed = next != d.pos;
  d.pos = next;
  if (changed) ShowPos(h, d);
  UINT scroll = (StyleOf(h) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL;
  if (HWND parent = GetParent(h))
    SendMessageA(parent, scroll, MAKEWPARAM(SB_THUMBPOSITION, static_cast<WORD>(d.pos)), reinterpret_cast<LPARAM>(h));
}

void Paint(HWND h, UpDownData& d, HDC dc) {
  RECT r;
  GetClientRect(h, &r);
  bool horz = (StyleOf(h) & UDS_HORZ) != 0;
  RECT a = r, b = r;
  if (horz) a.right = b.left = (r.left + r.right) / 2;
  else a.bottom = b.top = (r.top + r.bottom) / 2;
  // a: up (vertical) or left (horizontal); b: down or right.
  for (int k = 0; k < 2; ++k) {
    RECT f = k == 0 ? a : b;
    bool down = (k == 0 && d.pressed == (horz ? -1 : 1)) || (k == 1 && d.pressed == (horz ? 1 : -1));
    PaintFace(dc, f, down ? looks::kThinSunken : looks::kThinButton);
    int cx = (f.left + f.right) / 2, cy = (f.top + f.bottom) / 2;
    COLORREF c = IsWindowEnabled(h) ? SysColor(COLOR_BTNTEXT) : SysColor(COLOR_GRAYTEXT);
    if (horz)
      PaintArrow(dc, k == 0 ? POINT{cx - 1, cy} : POINT{cx + 1, cy}, k == 0 ? Arrow::Left : Arrow::Right, 3, c);
    else
      PaintArrow(dc, k == 0 ? POINT{cx, cy - 1} : POINT{cx, cy + 1}, k == 0 ? Arrow::Up : Arrow::Down, 3, c);
  }
}

}  // namespace

LRESULT CALLBACK UpDownProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  UpDownData* dp = CcData<UpDownData>(h);
  if (!dp) return 0;
  UpDownData& d = *dp;
  switch (msg) {
    case WM_CREATE:
      if (StyleOf(h) & UDS_AUTOBUDDY) {
        d.buddy = GetWindow(h, GW_HWNDPREV);
        PlaceAtBuddy(h, d);
      }
      return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: return PaintControl(h, d, Paint);
    case WM_LBUTTONDOWN: {
      RECT r;
      GetClientRect(h, &r);
      int x = GET_X_LPARAM(lp), y = GET_Y_LPARAM(lp);
      bool horz = (StyleOf(h) & UDS_HORZ) != 0;
      int dir = horz ? (x >= (r.left + r.right) / 2 ? 1 : -1) : (y < (r.top + r.bottom) / 2 ? 1 : -1);
      d.pressed = dir;
      d.pressedAt = orb::clk::Now();
      SetCapture(h);
      InvalidateRect(h, nullptr, FALSE);
      Step(h, d, dir, Increment(d, 0));
      // Held down, the arrow goes on stepping.
      if (IsWindow(h) && d.pressed) SetTimer(h, kRepeatTimer, kRepeatDelay, nullptr);
      return 0;
    }
    case WM_TIMER:
      if (wp == kRepeatTimer) {
        if (!d.pressed) {
          KillTimer(h, kRepeatTimer);
          return 0;
        }
        SetTimer(h, kRepeatTimer, kRepeatPeriod, nullptr);
        Step(h, d, d.pressed, Increment(d, orb::clk::Now() - d.pressedAt));
      }
      return 0;
    case WM_LBUTTONUP:
      if (d.pressed) {
        d.pressed = 0;
        KillTimer(h, kRepeatTimer);
        ReleaseCapture();
        InvalidateRect(h, nullptr, FALSE);
        UINT scroll = (StyleOf(h) & UDS_HORZ) ? WM_HSCROLL : WM_VSCROLL;
        if (HWND parent = GetParent(h))
          SendMessageA(parent, scroll, MAKEWPARAM(SB_ENDSCROLL, static_cast<WORD>(d.pos)), reinterpret_cast<LPARAM>(h));
      }
      return 0;
    case WM_KEYDOWN:
      if (StyleOf(h) & UDS_ARROWKEYS) {
        if (wp == VK_UP || wp == VK_RIGHT) Step(h, d, 1, Increment(d, 0));
        if (wp == VK_DOWN || wp == VK_LEFT) Step(h, d, -1, Increment(d, 0));
      }
      return 0;
    case UDM_SETRANGE:
      d.upper = static_cast<short>(LOWORD(lp));
      d.lower = static_cast<short>(HIWORD(lp));
      d.pos = std::max(Lo(d), std::min(Hi(d), d.pos));
      return 0;
    case UDM_GETRANGE: return MAKELRESULT(static_cast<WORD>(d.upper), static_cast<WORD>(d.lower));
    case UDM_SETRANGE32:
      d.lower = static_cast<int>(wp);
      d.upper = static_cast<int>(lp);
      d.pos = std::max(Lo(d), std::min(Hi(d), d.pos));
      return 0;
    case UDM_GETRANGE32:
      if (wp) *reinterpret_cast<int*>(wp) = d.lower;
      if (lp) *reinterpret_cast<int*>(lp) = d.upper;
      return 0;
    case UDM_SETPOS:
    case UDM_SETPOS32: {
      int old = d.pos;
      int v = msg == UDM_SETPOS ? static_cast<short>(LOWORD(lp)) : static_cast<int>(lp);
      d.pos = std::max(Lo(d), std::min(Hi(d), v));
      ShowPos(h, d);
      return old;
    }
    case UDM_GETPOS:
    case UDM_GETPOS32: {
      // With a numeric buddy the buddy's text is the position; text that is
      // no number in the range is an error.
      bool error = false;
      if (d.buddy && (StyleOf(h) & UDS_SETBUDDYINT)) {
        int v;
        if (ReadBuddy(d, &v) && v >= Lo(d) && v <= Hi(d)) d.pos = v;
        else error = true;
      }
      if (msg == UDM_GETPOS32) {
        if (lp) *reinterpret_cast<BOOL*>(lp) = error ? TRUE : FALSE;
        return d.pos;
      }
      return MAKELRESULT(static_cast<WORD>(d.pos), error ? 1 : 0);
    }
    case UDM_SETBUDDY: {
      HWND old = d.buddy;
      d.buddy = reinterpret_cast<HWND>(wp);
      PlaceAtBuddy(h, d);
      return reinterpret_cast<LRESULT>(old);
    }
    case UDM_GETBUDDY: return reinterpret_cast<LRESULT>(d.buddy);
    case UDM_SETBASE: {
      if (wp != 10 && wp != 16) return 0;
      int old = d.base;
      d.base = static_cast<int>(wp);
      ShowPos(h, d);
      return old;
    }
    case UDM_GETBASE: return d.base;
    case UDM_SETACCEL: {
      auto* a = reinterpret_cast<const UDACCEL*>(lp);
      if (!a || wp == 0) return FALSE;
      d.accel.assign(a, a + wp);
      return TRUE;
    }
    case UDM_GETACCEL: {
      auto* a = reinterpret_cast<UDACCEL*>(lp);
      size_t n = std::min<size_t>(wp, d.accel.size());
      for (size_t i = 0; a && i < n; ++i) a[i] = d.accel[i];
      return static_cast<LRESULT>(d.accel.size());
    }
    default: return DefWindowProcA(h, msg, wp, lp);
  }
}

}  // namespace orb::ui

extern "C" HWND CreateUpDownControl(DWORD style, int x, int y, int cx, int cy, HWND parent, int id, HINSTANCE inst,
                                    HWND buddy, int upper, int lower, int pos) {
  orb::ui::RegisterCommonControlClasses();
  HWND h = CreateWindowExA(0, UPDOWN_CLASS, "", style, x, y, cx, cy, parent,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), inst, nullptr);
  if (!h) return nullptr;
  if (buddy) SendMessageA(h, UDM_SETBUDDY, reinterpret_cast<WPARAM>(buddy), 0);
  SendMessageA(h, UDM_SETRANGE, 0, MAKELPARAM(upper, lower));
  SendMessageA(h, UDM_SETPOS, 0, MAKELPARAM(pos, 0));
  return h;
}
