// Tooltips: tools by window or by rectangle, texts given, loaded from a
// resource or asked for with TTN_NEEDTEXT, shown after the initial delay
// (on the window system's clock) while the mouse rests on a tool, hidden
// after the automatic pop delay or when the mouse leaves or clicks. A tip
// is a borderless pop-up that is never activated whatever style it is made
// with (its class tells the window's creation so), sized to its text.
#include <algorithm>
#include <cstring>
#include <map>
#include <vector>

#include "cc_internal.h"

namespace orb::ui {

namespace {

constexpr UINT_PTR kShowTimer = 1;
constexpr UINT_PTR kPopTimer = 2;
constexpr size_t kTipTextMax = 80;  // the size of the tip text in the system's records

struct Tool {
  UINT flags = 0;
  HWND hwnd = nullptr;
  UINT_PTR id = 0;
  RECT rect{};
  HINSTANCE inst = nullptr;
  std::string text;
  bool callback = false;
  UINT textId = 0;  // nonzero: a string resource of `inst`
  LPARAM param = 0;
};

struct TipData : FontHolder {
  std::vector<Tool> tools;
  bool active = true;
  int initial = 500, autopop = 5000, reshow = 100;
  int current = -1;   // tool under the mouse
  bool shown = false;
  bool recentlyShown = false;
  std::string shownText;
  COLORREF bk = CLR_DEFAULT, fg = CLR_DEFAULT;
  int maxWidth = -1;
  POINT lastScreen{0, 0};
};

HWND ToolWindow(const Tool& t) { return (t.flags & TTF_IDISHWND) ? reinterpret_cast<HWND>(t.id) : t.hwnd; }

int FindTool(const TipData& d, HWND hwnd, UINT_PTR id) {
  for (size_t i = 0; i < d.tools.size(); ++i)
    if (d.tools[i].hwnd == hwnd && d.tools[i].id == id) return static_cast<int>(i);
  return -1;
}

// The text of the TOOLINFO as the tool keeps it: a resource id, the
// callback marker or a copy of the caller's text.
void TakeText(Tool& t, const TOOLINFOA* ti) {
  t.callback = IsCallbackText(ti->lpszText);
  t.textId = 0;
  t.text.clear();
  if (t.callback) return;
  if (ti->lpszText && IS_INTRESOURCE(ti->lpszText)) {
    t.textId = static_cast<UINT>(reinterpret_cast<ULONG_PTR>(ti->lpszText));
    return;
  }
  t.text = TextIn(ti->lpszText);
}

void GiveInfo(const Tool& t, TOOLINFOA* ti) {
  ti->uFlags = t.flags;
  ti->hwnd = t.hwnd;
  ti->uId = t.id;
  ti->rect = t.rect;
  ti->hinst = t.inst;
  ti->lParam = t.param;
  if (ti->lpszText && !IS_INTRESOURCE(ti->lpszText) && !IsCallbackText(ti->lpszText) && !t.callback && !t.textId)
    CopyTextOut(ti->lpszText, kTipTextMax, t.text);
}

std::string LoadResText(HINSTANCE inst, UINT id) {
  char buf[kTipTextMax] = "";
  LoadStringA(inst, id, buf, sizeof buf);
  return buf;
}

// What the tool says now; a callback tool asks its window.
std::string ToolText(HWND tip, Tool& t) {
  if (t.textId) return LoadResText(t.inst, t.textId);
  if (!t.callback) return t.text;
  NMTTDISPINFOA n{};
  n.hdr.hwndFrom = tip;
  n.hdr.idFrom = t.id;
  n.hdr.code = TTN_NEEDTEXTA;
  n.uFlags = t.flags;
  n.lParam = t.param;
  SendMessageA(t.hwnd, WM_NOTIFY, t.id, reinterpret_cast<LPARAM>(&n));
  std::string text;
  if (n.lpszText && IS_INTRESOURCE(n.lpszText)) {
    text = LoadResText(n.hinst, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(n.lpszText)));
  } else if (n.lpszText && !IsCallbackText(n.lpszText) && n.lpszText != n.szText) {
    text = n.lpszText;
  } else {
    text.assign(n.szText, strnlen(n.szText, sizeof n.szText - 1));  // the record's buffer, never past its end
  }
  return text;
}

void Hide(HWND tip, TipData& d) {
  KillTimer(tip, kShowTimer);
  KillTimer(tip, kPopTimer);
  if (!d.shown) return;
  d.shown = false;
  d.recentlyShown = true;
  ShowWindow(tip, SW_HIDE);
  if (d.current >= 0 && d.current < static_cast<int>(d.tools.size())) {
    Tool& t = d.tools[static_cast<size_t>(d.current)];
    NMHDR n{tip, t.id, TTN_POP};
    SendMessageA(t.hwnd, WM_NOTIFY, t.id, reinterpret_cast<LPARAM>(&n));
  }
}

SIZE TextSize(HWND tip, TipData& d, const std::string& text) {
  HDC dc = GetDC(tip);
  SelectObject(dc, ControlFont(tip));
  RECT r{0, 0, d.maxWidth > 0 ? d.maxWidth : 10000, 0};
  UINT fmt = DT_CALCRECT | DT_NOPREFIX | (d.maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE);
  DrawTextA(dc, text.c_str(), static_cast<int>(text.size()), &r, fmt);
  ReleaseDC(tip, dc);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

bool OwnerActive(HWND tip, const Tool& t) {
  if (StyleOf(tip) & TTS_ALWAYSTIP) return true;
  HWND top = GetAncestor(t.hwnd, GA_ROOT);
  return top && top == GetActiveWindow();
}

void Show(HWND tip, TipData& d) {
  if (d.current < 0 || d.current >= static_cast<int>(d.tools.size()) || !d.active) return;
  Tool& t = d.tools[static_cast<size_t>(d.current)];
  if (!OwnerActive(tip, t)) return;
  std::string text = ToolText(tip, t);
  if (!IsWindow(tip) || text.empty()) return;
  d.shownText = text;
  SetWindowTextA(tip, text.c_str());
  SIZE s = TextSize(tip, d, text);
  int w = s.cx + 8, h = s.cy + 4;
  POINT at{d.lastScreen.x, d.lastScreen.y + 20};
  if (t.flags & TTF_CENTERTIP) {
    RECT tr = t.rect;
    if (t.flags & TTF_IDISHWND) GetClientRect(reinterpret_cast<HWND>(t.id), &tr);
    HWND ref = ToolWindow(t);
    MapWindowPoints(ref, nullptr, reinterpret_cast<POINT*>(&tr), 2);
    at = POINT{(tr.left + tr.right - w) / 2, tr.bottom + 2};
  }
  // Whole on the screen: moved left from the right edge, and above the
  // pointer where it would pass the bottom.
  const int cx = GetSystemMetrics(SM_CXSCREEN), cy = GetSystemMetrics(SM_CYSCREEN);
  if (at.y + h > cy) at.y = (t.flags & TTF_CENTERTIP) ? cy - h : d.lastScreen.y - h - 2;
  at.x = std::max(0, std::min<int>(at.x, cx - w));
  at.y = std::max(0, std::min<int>(at.y, cy - h));
  NMHDR n{tip, t.id, TTN_SHOW};
  // A nonzero answer means the owner placed the tip itself.
  if (!SendMessageA(t.hwnd, WM_NOTIFY, t.id, reinterpret_cast<LPARAM>(&n)))
    SetWindowPos(tip, HWND_TOPMOST, at.x, at.y, w, h, SWP_NOACTIVATE);
  ShowWindow(tip, SW_SHOWNOACTIVATE);
  InvalidateRect(tip, nullptr, TRUE);
  d.shown = true;
  if (d.autopop > 0) SetTimer(tip, kPopTimer, static_cast<UINT>(d.autopop), nullptr);
}

int ToolAt(const TipData& d, HWND hwnd, POINT client) {
  for (size_t i = 0; i < d.tools.size(); ++i) {
    const Tool& t = d.tools[i];
    if (t.flags & TTF_IDISHWND) {
      if (reinterpret_cast<HWND>(t.id) == hwnd) return static_cast<int>(i);
    } else if (t.hwnd == hwnd && PtInRect(&t.rect, client)) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void Relay(HWND tip, TipData& d, const MSG& m) {
  if (!d.active) return;
  switch (m.message) {
    case WM_MOUSEMOVE: {
      POINT pt{GET_X_LPARAM(m.lParam), GET_Y_LPARAM(m.lParam)};
      POINT screen = pt;
      ClientToScreen(m.hwnd, &screen);
      d.lastScreen = screen;
      int tool = ToolAt(d, m.hwnd, pt);
      if (tool == d.current) return;
      bool wasShown = d.shown;
      Hide(tip, d);
      d.current = tool;
      if (tool < 0) {
        d.recentlyShown = false;
        return;
      }
      int delay = (wasShown || d.recentlyShown) ? d.reshow : d.initial;
      SetTimer(tip, kShowTimer, static_cast<UINT>(std::max(1, delay)), nullptr);
      return;
    }
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
      Hide(tip, d);
      d.recentlyShown = false;
      return;
    default: return;
  }
}

// Tools added with TTF_SUBCLASS: their window's mouse messages reach the tip
// without the owner relaying them.
struct Subclass {
  WNDPROC old = nullptr;
  std::vector<HWND> tips;
};
std::map<HWND, Subclass>& Subclasses() {
  static std::map<HWND, Subclass> m;
  return m;
}

LRESULT CALLBACK SubclassProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  WNDPROC old = nullptr;
  std::vector<HWND> tips;
  {
    Lock l(Mx());
    auto it = Subclasses().find(h);
    if (it == Subclasses().end()) return DefWindowProcA(h, msg, wp, lp);
    old = it->second.old;
    tips = it->second.tips;
    if (msg == WM_NCDESTROY) Subclasses().erase(it);
  }
  if (msg >= WM_MOUSEMOVE && msg <= WM_MBUTTONDBLCLK) {
    MSG m{h, msg, wp, lp, 0, {0, 0}};
    for (HWND tip : tips)
      if (IsWindow(tip)) SendMessageA(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
  }
  return CallWindowProcA(old, h, msg, wp, lp);
}

void AddSubclass(HWND window, HWND tip) {
  if (!IsWindow(window)) return;
  Lock l(Mx());
  auto it = Subclasses().find(window);
  if (it == Subclasses().end()) {
    Subclass s;
    s.old = reinterpret_cast<WNDPROC>(GetWindowLongPtrA(window, GWLP_WNDPROC));
    s.tips.push_back(tip);
    Subclasses()[window] = s;
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SubclassProc));
  } else if (std::find(it->second.tips.begin(), it->second.tips.end(), tip) == it->second.tips.end()) {
    it->second.tips.push_back(tip);
  }
}

void Paint(HWND tip, TipData& d, HDC dc) {
  RECT r;
  GetClientRect(tip, &r);
  FillSolid(dc, r, d.bk == CLR_DEFAULT ? SysColor(COLOR_INFOBK) : d.bk);
  HBRUSH frame = CreateSolidBrush(SysColor(COLOR_INFOTEXT));
  FrameRect(dc, &r, frame);
  DeleteObject(frame);
  SelectObject(dc, ControlFont(tip));
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, d.fg == CLR_DEFAULT ? SysColor(COLOR_INFOTEXT) : d.fg);
  InflateRect(&r, -4, -2);
  UINT fmt = DT_NOPREFIX | DT_END_ELLIPSIS | (d.maxWidth > 0 ? DT_WORDBREAK : DT_SINGLELINE);
  DrawTextA(dc, d.shownText.c_str(), static_cast<int>(d.shownText.size()), &r, fmt);
}

}  // namespace

LRESULT CALLBACK ToolTipProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  TipData* dp = CcData<TipData>(h);
  if (!dp) return 0;
  TipData& d = *dp;
  switch (msg) {
    case WM_SETFONT:
      d.font = reinterpret_cast<HFONT>(wp);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(d.font);
    case WM_MOUSEACTIVATE: return MA_NOACTIVATE;
    case WM_NCHITTEST: return HTTRANSPARENT;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: return PaintControl(h, d, Paint);
    case WM_TIMER:
      if (wp == kShowTimer) {
        KillTimer(h, kShowTimer);
        Show(h, d);
      } else if (wp == kPopTimer) {
        Hide(h, d);
      }
      return 0;
    case TTM_ACTIVATE:
      d.active = wp != 0;
      if (!d.active) {
        Hide(h, d);
        d.current = -1;
      }
      return 0;
    case TTM_SETDELAYTIME: {
      int ms = static_cast<short>(LOWORD(lp));
      switch (wp) {
        case TTDT_AUTOMATIC:
          if (ms < 0) ms = 500;
          d.initial = ms;
          d.autopop = ms * 10;
          d.reshow = ms / 5;
          break;
        case TTDT_INITIAL: d.initial = ms < 0 ? 500 : ms; break;
        case TTDT_AUTOPOP: d.autopop = ms < 0 ? 5000 : ms; break;
        case TTDT_RESHOW: d.reshow = ms < 0 ? 100 : ms; break;
        default: break;
      }
      return 0;
    }
    case TTM_GETDELAYTIME:
      switch (wp) {
        case TTDT_INITIAL: return d.initial;
        case TTDT_AUTOPOP: return d.autopop;
        case TTDT_RESHOW: return d.reshow;
        default: return d.initial;
      }
    case TTM_ADDTOOLA: {
      auto* ti = reinterpret_cast<const TOOLINFOA*>(lp);
      if (!ti || ti->cbSize < offsetof(TOOLINFOA, lParam) || !ti->hwnd) return FALSE;
      Tool t;
      t.flags = ti->uFlags;
      t.hwnd = ti->hwnd;
      t.id = ti->uId;
      t.rect = ti->rect;
      t.inst = ti->hinst;
      if (ti->cbSize >= sizeof(TOOLINFOA)) t.param = ti->lParam;
      TakeText(t, ti);
      int at = FindTool(d, t.hwnd, t.id);
      if (at >= 0) d.tools[static_cast<size_t>(at)] = t;
      else d.tools.push_back(t);
      if (t.flags & TTF_SUBCLASS) AddSubclass(ToolWindow(t), h);
      return TRUE;
    }
    case TTM_DELTOOLA: {
      auto* ti = reinterpret_cast<const TOOLINFOA*>(lp);
      int at = ti ? FindTool(d, ti->hwnd, ti->uId) : -1;
      if (at < 0) return 0;
      if (at == d.current) {
        Hide(h, d);
        d.current = -1;
      } else if (at < d.current) {
        --d.current;
      }
      d.tools.erase(d.tools.begin() + at);
      return 0;
    }
    case TTM_NEWTOOLRECTA:
    case TTM_SETTOOLINFOA:
    case TTM_UPDATETIPTEXTA: {
      auto* ti = reinterpret_cast<const TOOLINFOA*>(lp);
      int at = ti ? FindTool(d, ti->hwnd, ti->uId) : -1;
      if (at < 0) return 0;
      Tool& t = d.tools[static_cast<size_t>(at)];
      if (msg == TTM_NEWTOOLRECTA || msg == TTM_SETTOOLINFOA) t.rect = ti->rect;
      if (msg == TTM_SETTOOLINFOA) {
        t.flags = ti->uFlags;
        if (ti->cbSize >= sizeof(TOOLINFOA)) t.param = ti->lParam;
      }
      if (msg != TTM_NEWTOOLRECTA) {
        t.inst = ti->hinst;
        TakeText(t, ti);
        if (at == d.current && d.shown) {
          d.shownText = ToolText(h, t);
          InvalidateRect(h, nullptr, TRUE);
        }
      }
      return 0;
    }
    case TTM_GETTOOLINFOA: {
      auto* ti = reinterpret_cast<TOOLINFOA*>(lp);
      int at = ti ? FindTool(d, ti->hwnd, ti->uId) : -1;
      if (at < 0) return FALSE;
      GiveInfo(d.tools[static_cast<size_t>(at)], ti);
      return TRUE;
    }
    case TTM_GETTEXTA: {
      auto* ti = reinterpret_cast<TOOLINFOA*>(lp);
      int at = ti ? FindTool(d, ti->hwnd, ti->uId) : -1;
      if (!ti || !ti->lpszText) return 0;
      if (at < 0) {
        ti->lpszText[0] = 0;
        return 0;
      }
      Tool& t = d.tools[static_cast<size_t>(at)];
      std::string text = t.textId ? LoadResText(t.inst, t.textId) : t.text;
      CopyTextOut(ti->lpszText, wp ? static_cast<int>(wp) : static_cast<int>(kTipTextMax), text);
      return 0;
    }
    case TTM_GETTOOLCOUNT: return static_cast<LRESULT>(d.tools.size());
    case TTM_HITTESTA: {
      auto* ht = reinterpret_cast<TTHITTESTINFOA*>(lp);
      if (!ht) return FALSE;
      int at = ToolAt(d, ht->hwnd, ht->pt);
      if (at < 0) return FALSE;
      ht->ti.lpszText = nullptr;
      GiveInfo(d.tools[static_cast<size_t>(at)], &ht->ti);
      return TRUE;
    }
    case TTM_GETCURRENTTOOLA: {
      if (!d.shown || d.current < 0) return FALSE;
      if (auto* ti = reinterpret_cast<TOOLINFOA*>(lp)) GiveInfo(d.tools[static_cast<size_t>(d.current)], ti);
      return TRUE;
    }
    case TTM_RELAYEVENT:
      if (auto* m = reinterpret_cast<const MSG*>(lp)) Relay(h, d, *m);
      return 0;
    case TTM_POP:
      Hide(h, d);
      return 0;
    case TTM_SETTIPBKCOLOR: d.bk = static_cast<COLORREF>(wp); return 0;
    case TTM_SETTIPTEXTCOLOR: d.fg = static_cast<COLORREF>(wp); return 0;
    case TTM_SETMAXTIPWIDTH: {
      int old = d.maxWidth;
      d.maxWidth = static_cast<int>(lp);
      return old;
    }
    case WM_DESTROY: {
      Lock l(Mx());
      for (auto& [w, s] : Subclasses()) s.tips.erase(std::remove(s.tips.begin(), s.tips.end(), h), s.tips.end());
      return 0;
    }
    default: return DefWindowProcA(h, msg, wp, lp);
  }
}

}  // namespace orb::ui
