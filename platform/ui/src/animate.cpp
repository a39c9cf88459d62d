// The animation control. Video clips are not decoded: ACM_OPEN takes a
// BITMAP resource whose frames stand side by side (each as wide as the strip
// is high) and ACM_PLAY shows them one after the other on the window's
// timer. With ACS_TRANSPARENT the colour of the strip's top-left pixel lets
// the parent's background through.
#include <algorithm>

#include "cc_internal.h"

namespace orb::ui {

namespace {

constexpr UINT_PTR kFrameTimer = 1;

struct AnimData : FontHolder {
  HIMAGELIST frames = nullptr;
  int count = 0, size = 0;
  int cur = 0, from = 0, to = 0;
  int repeat = 0;  // plays left, -1 without end
  bool playing = false;
  ~AnimData() {
    if (frames) ImageList_Destroy(frames);
  }
};

void Command(HWND h, WORD code) {
  if (HWND parent = GetParent(h))
    SendMessageA(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(h), code), reinterpret_cast<LPARAM>(h));
}

void Stop(HWND h, AnimData& d) {
  KillTimer(h, kFrameTimer);
  if (!d.playing) return;
  d.playing = false;
  Command(h, ACN_STOP);
}

void Close(HWND h, AnimData& d) {
  Stop(h, d);
  if (d.frames) ImageList_Destroy(d.frames);
  d.frames = nullptr;
  d.count = d.size = d.cur = 0;
  InvalidateRect(h, nullptr, TRUE);
}

bool Play(HWND h, AnimData& d, int repeat, int from, int to) {
  if (!d.frames) return false;
  if (to == 0xFFFF || to < 0) to = d.count - 1;
  if (from < 0 || from >= d.count || to >= d.count || from > to) return false;
  if (repeat == 0) return true;
  d.from = from;
  d.to = to;
  d.cur = from;
  d.repeat = repeat;
  InvalidateRect(h, nullptr, TRUE);
  if (from == to) {
    // A single frame is shown and nothing plays.
    return true;
  }
  bool was = d.playing;
  d.playing = true;
  SetTimer(h, kFrameTimer, ORB_ANIMATION_PERIOD_MS, nullptr);
  if (!was) Command(h, ACN_START);
  return true;
}

bool Open(HWND h, AnimData& d, HINSTANCE inst, LPCSTR name) {
  Close(h, d);
  if (!name) return true;
  HBITMAP strip = LoadBitmapA(inst, name);
  if (!strip) return false;  // no such bitmap (a video clip is not one)
  BITMAP bm{};
  GetObjectA(strip, sizeof bm, &bm);
  if (bm.bmHeight <= 0 || bm.bmWidth < bm.bmHeight) {
    DeleteObject(strip);
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  d.size = bm.bmHeight;
  d.count = bm.bmWidth / bm.bmHeight;
  COLORREF clear = CLR_NONE;
  if (StyleOf(h) & ACS_TRANSPARENT) {
    HDC mem = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(mem, strip);
    clear = GetPixel(mem, 0, 0);
    SelectObject(mem, old);
    DeleteDC(mem);
  }
  d.frames = ImageList_Create(d.size, d.size, ILC_COLOR24 | (clear != CLR_NONE ? ILC_MASK : 0), d.count, 0);
  ImageList_AddMasked(d.frames, strip, clear);
  DeleteObject(strip);
  if (!(StyleOf(h) & ACS_CENTER))
    SetWindowPos(h, nullptr, 0, 0, d.size, d.size, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  InvalidateRect(h, nullptr, TRUE);
  if (StyleOf(h) & ACS_AUTOPLAY) Play(h, d, -1, 0, -1);
  return true;
}

void Paint(HWND h, AnimData& d, HDC dc) {
  RECT r;
  GetClientRect(h, &r);
  HBRUSH bg = ControlColors(h, dc, WM_CTLCOLORSTATIC);
  FillRect(dc, &r, bg);
  if (!d.frames) return;
  int x = 0, y = 0;
  if (StyleOf(h) & ACS_CENTER) {
    x = (r.right - d.size) / 2;
    y = (r.bottom - d.size) / 2;
  }
  ImageList_Draw(d.frames, d.cur, dc, x, y, ILD_TRANSPARENT);
}

}  // namespace

LRESULT CALLBACK AnimateProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  AnimData* dp = CcData<AnimData>(h);
  if (!dp) return 0;
  AnimData& d = *dp;
  switch (msg) {
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: return PaintControl(h, d, Paint);
    case WM_NCHITTEST: return HTTRANSPARENT;
    case WM_TIMER:
      if (wp == kFrameTimer && d.playing) {
        if (d.cur < d.to) {
          ++d.cur;
        } else if (d.repeat < 0 || --d.repeat > 0) {
          d.cur = d.from;
        } else {
          Stop(h, d);
          return 0;
        }
        InvalidateRect(h, nullptr, TRUE);
      }
      return 0;
    case WM_DESTROY: Close(h, d); return 0;
    case ACM_OPENA:
      return Open(h, d, reinterpret_cast<HINSTANCE>(wp), reinterpret_cast<LPCSTR>(lp)) ? TRUE : FALSE;
    case ACM_PLAY:
      return Play(h, d, static_cast<int>(static_cast<INT_PTR>(wp)), static_cast<short>(LOWORD(lp)),
                  HIWORD(lp) == 0xFFFF ? -1 : static_cast<int>(HIWORD(lp)))
                 ? TRUE
                 : FALSE;
    case ACM_STOP: Stop(h, d); return TRUE;
    default: return DefWindowProcA(h, msg, wp, lp);
  }
}

}  // namespace orb::ui
