// The toolbar: a row of image buttons (push, check, check group, drop-down)
// and separators over which the application may place its own child
// windows; tooltips through TTN_NEEDTEXT from the toolbar's parent.
#include <algorithm>
#include <cstring>
#include <vector>

#include "cc_internal.h"
#include "paint.h"

namespace orb::ui {

namespace {

struct Button {
  int image = 0;
  int cmd = 0;
  BYTE state = 0;
  BYTE style = 0;
  DWORD_PTR data = 0;
  std::string text;
};

struct ToolbarData : FontHolder {
  std::vector<Button> buttons;
  HIMAGELIST images = nullptr;
  bool ownImages = false;
  int bmW = 16, bmH = 15;
  int btnW = 23, btnH = 22;
  bool sizeSet = false;
  std::vector<std::string> strings;
  HWND tips = nullptr;
  HWND notify = nullptr;
  int tracking = -1;  // button held down with the mouse
  bool inside = false;
};

constexpr int kBorder = 2;
constexpr int kSeparator = 8;

bool IsSep(const Button& b) { return (b.style & TBSTYLE_SEP) != 0; }
bool Enabled(const Button& b) { return (b.state & TBSTATE_ENABLED) != 0; }

HWND Target(HWND h, const ToolbarData& d) { return d.notify ? d.notify : GetParent(h); }

bool HasTexts(const ToolbarData& d) {
  return std::any_of(d.buttons.begin(), d.buttons.end(), [](const Button& b) { return !b.text.empty(); });
}

SIZE ButtonSize(HWND h, ToolbarData& d) {
  SIZE s{std::max(d.btnW, d.bmW + 7), std::max(d.btnH, d.bmH + 7)};
  if (HasTexts(d)) {
    HDC dc = GetDC(h);
    SelectObject(dc, ControlFont(h));
    int widest = 0;
    for (auto& b : d.buttons) {
      SIZE t{0, 0};
      GetTextExtentPoint32A(dc, b.text.c_str(), static_cast<int>(b.text.size()), &t);
      widest = std::max<int>(widest, t.cx);
    }
    ReleaseDC(h, dc);
    if (StyleOf(h) & TBSTYLE_LIST) {
      s.cx = d.bmW + 7 + widest + 4;
    } else {
      s.cx = std::max<int>(s.cx, widest + 6);
      s.cy = d.bmH + 7 + ControlFontHeight(h) + 2;
    }
  }
  return s;
}

std::vector<RECT> Layout(HWND h, ToolbarData& d) {
  SIZE bs = ButtonSize(h, d);
  std::vector<RECT> out;
  int x = 0, y = kBorder;
  for (auto& b : d.buttons) {
    if (b.state & TBSTATE_HIDDEN) {
      out.push_back(RECT{x, y, x, y});
      continue;
    }
    int w = IsSep(b) ? (b.image > 0 ? b.image : kSeparator) : bs.cx;
    out.push_back(RECT{x, y, x + w, y + bs.cy});
    x += w;
    if (b.state & TBSTATE_WRAP) {
      x = 0;
      y += bs.cy + (IsSep(b) ? kSeparator : 0);
    }
  }
  return out;
}

int IndexOf(const ToolbarData& d, int cmd) {
  for (size_t i = 0; i < d.buttons.size(); ++i)
    if (d.buttons[i].cmd == cmd && !IsSep(d.buttons[i])) return static_cast<int>(i);
  for (size_t i = 0; i < d.buttons.size(); ++i)
    if (d.buttons[i].cmd == cmd) return static_cast<int>(i);
  return -1;
}

int ButtonAt(HWND h, ToolbarData& d, POINT p) {
  auto rects = Layout(h, d);
  for (size_t i = 0; i < rects.size(); ++i)
    if (PtInRect(&rects[i], p)) return static_cast<int>(i);
  return -1;
}

// Tools of the tooltip control follow the buttons.
void SyncTools(HWND h, ToolbarData& d) {
  if (!d.tips || !IsWindow(d.tips)) return;
  auto rects = Layout(h, d);
  for (size_t i = 0; i < d.buttons.size(); ++i) {
    const Button& b = d.buttons[i];
    TOOLINFOA ti{};
    ti.cbSize = sizeof ti;
    ti.hwnd = h;
    ti.uId = static_cast<UINT_PTR>(b.cmd);
    if (IsSep(b) || (b.state & TBSTATE_HIDDEN)) {
      SendMessageA(d.tips, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
      continue;
    }
    ti.rect = rects[i];
    ti.lpszText = LPSTR_TEXTCALLBACKA;
    SendMessageA(d.tips, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
  }
}

void Changed(HWND h, ToolbarData& d) {
  SyncTools(h, d);
  InvalidateRect(h, nullptr, TRUE);
}

void AutoSize(HWND h, ToolbarData& d) {
  DWORD st = StyleOf(h);
  HWND parent = GetParent(h);
  if (!parent || (st & CCS_NOPARENTALIGN)) return;
  auto rects = Layout(h, d);
  int bottom = ButtonSize(h, d).cy + kBorder;
  for (auto& r : rects) bottom = std::max<int>(bottom, r.bottom);
  int height = bottom + kBorder + ((st & CCS_NODIVIDER) ? 0 : 2);
  RECT pr, me;
  GetClientRect(parent, &pr);
  GetWindowRect(h, &me);
  MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&me), 2);
  int y = (st & CCS_NOMOVEY) ? me.top : ((st & CCS_BOTTOM) == CCS_BOTTOM ? pr.bottom - height : 0);
  if (st & CCS_NORESIZE) SetWindowPos(h, nullptr, 0, y, 0, 0, SWP_NOZORDER | SWP_NOSIZE | SWP_NOACTIVATE);
  else SetWindowPos(h, nullptr, 0, y, pr.right, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

Button FromRecord(ToolbarData& d, const TBBUTTON& t) {
  Button b;
  b.image = t.iBitmap;
  b.cmd = t.idCommand;
  b.state = t.fsState;
  b.style = t.fsStyle;
  b.data = t.dwData;
  if (t.iString != -1 && t.iString != 0) {
    if (t.iString >= 0 && t.iString < 0x10000) {
      if (static_cast<size_t>(t.iString) < d.strings.size()) b.text = d.strings[static_cast<size_t>(t.iString)];
    } else {
      b.text = TextIn(reinterpret_cast<LPCSTR>(t.iString));
    }
  }
  return b;
}

int AddBitmap(ToolbarData& d, HINSTANCE inst, UINT_PTR id) {
  HBITMAP bm = nullptr;
  COLORREF clear = RGB(192, 192, 192);  // the button face of the system's toolbar bitmaps
  bool own = true;
  if (inst == HINST_COMMCTRL) {
    bm = StandardToolbarBitmap(id == IDB_STD_LARGE_COLOR);
    clear = RGB(255, 0, 255);
    if (id == IDB_STD_LARGE_COLOR) d.bmW = d.bmH = 24;
    else d.bmW = d.bmH = 16;
  } else if (!inst) {
    bm = reinterpret_cast<HBITMAP>(id);
    own = false;
  } else {
    bm = LoadBitmapA(inst, MAKEINTRESOURCE(id));
  }
  if (!bm) return -1;
  if (!d.images) {
    d.images = ImageList_Create(d.bmW, d.bmH, ILC_COLOR24 | ILC_MASK, 16, 16);
    d.ownImages = true;
  }
  int first = ImageList_GetImageCount(d.images);
  int added = ImageList_AddMasked(d.images, bm, clear);
  if (own) DeleteObject(bm);
  return added < 0 ? -1 : first;
}

void Paint(HWND h, ToolbarData& d, HDC dc) {
  RECT cr;
  GetClientRect(h, &cr);
  FillSolid(dc, cr, SysColor(COLOR_BTNFACE));
  DWORD st = StyleOf(h);
  if (!(st & CCS_NODIVIDER)) {
    PaintEtchedHorz(dc, cr.left, cr.right, cr.top);
  }
  SelectObject(dc, ControlFont(h));
  auto rects = Layout(h, d);
  bool flat = (st & TBSTYLE_FLAT) != 0;
  for (size_t i = 0; i < d.buttons.size(); ++i) {
    const Button& b = d.buttons[i];
    RECT r = rects[i];
    if (b.state & TBSTATE_HIDDEN) continue;
    if (IsSep(b)) {
      if (flat) {
        int x = (r.left + r.right) / 2 - 1;
        PaintEtchedVert(dc, x, r.top + 1, r.bottom - 1);
      }
      continue;
    }
    bool down = (b.state & (TBSTATE_PRESSED | TBSTATE_CHECKED)) != 0;
    if (b.state & TBSTATE_CHECKED && !(b.state & TBSTATE_PRESSED)) {
      RECT in{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
      FillSolid(dc, in, SysColor(COLOR_3DLIGHT));
    }
    if (down)
      PaintLook(dc, r, looks::kButtonDown);
    else if (!flat)
      PaintLook(dc, r, looks::kButton);
    int off = down ? 1 : 0;
    bool list = (st & TBSTYLE_LIST) != 0;
    int ix = list ? r.left + 3 + off : (r.left + r.right - d.bmW) / 2 + off;
    int iy = list || b.text.empty() ? (r.top + r.bottom - d.bmH) / 2 + off : r.top + 3 + off;
    if (d.images && b.image >= 0) {
      if (Enabled(b)) {
        ImageList_Draw(d.images, b.image, dc, ix, iy, ILD_TRANSPARENT);
      } else {
        DrawImageFlat(d.images, b.image, dc, ix + 1, iy + 1, SysColor(COLOR_BTNHIGHLIGHT));
        DrawImageFlat(d.images, b.image, dc, ix, iy, SysColor(COLOR_BTNSHADOW));
      }
    }
    if (!b.text.empty()) {
      RECT tr = list ? RECT{ix + d.bmW + 3, r.top + off, r.right - 2, r.bottom + off}
                     : RECT{r.left + 2 + off, iy + d.bmH + 1, r.right - 2 + off, r.bottom - 1};
      DrawBoxText(dc, b.text, tr, list ? DT_LEFT : DT_CENTER,
                  Enabled(b) ? SysColor(COLOR_BTNTEXT) : SysColor(COLOR_GRAYTEXT));
    }
  }
}

// The button was clicked: check buttons change state, then the parent hears
// of it.
void Clicked(HWND h, ToolbarData& d, int i) {
  Button& b = d.buttons[static_cast<size_t>(i)];
  if (b.style & TBSTYLE_CHECK) {
    if ((b.style & TBSTYLE_GROUP)) {
      // A group: the adjacent buttons with the group style; one is checked.
      int lo = i, hi = i;
      while (lo > 0 && (d.buttons[static_cast<size_t>(lo - 1)].style & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP) --lo;
      while (hi + 1 < static_cast<int>(d.buttons.size()) &&
             (d.buttons[static_cast<size_t>(hi + 1)].style & TBSTYLE_CHECKGROUP) == TBSTYLE_CHECKGROUP)
        ++hi;
      for (int k = lo; k <= hi; ++k) d.buttons[static_cast<size_t>(k)].state &= static_cast<BYTE>(~TBSTATE_CHECKED);
      b.state |= TBSTATE_CHECKED;
    } else {
      b.state ^= TBSTATE_CHECKED;
    }
  }
  int cmd = b.cmd;
  InvalidateRect(h, nullptr, TRUE);
  NMMOUSE m{};
  m.dwItemSpec = static_cast<DWORD_PTR>(cmd);
  m.dwItemData = b.data;
  SendNotify(h, NM_CLICK, &m.hdr, Target(h, d));
  if (IsWindow(h))
    SendMessageA(Target(h, d), WM_COMMAND, MAKEWPARAM(cmd, BN_CLICKED), reinterpret_cast<LPARAM>(h));
}

LRESULT SetFlag(HWND h, ToolbarData& d, WPARAM cmd, BYTE flag, bool on) {
  int i = IndexOf(d, static_cast<int>(cmd));
  if (i < 0) return FALSE;
  Button& b = d.buttons[static_cast<size_t>(i)];
  BYTE before = b.state;
  if (on) b.state |= flag;
  else b.state &= static_cast<BYTE>(~flag);
  if (before != b.state) {
    if (flag == TBSTATE_HIDDEN) Changed(h, d);
    else InvalidateRect(h, nullptr, TRUE);
  }
  return TRUE;
}

LRESULT HasFlag(ToolbarData& d, WPARAM cmd, BYTE flag) {
  int i = IndexOf(d, static_cast<int>(cmd));
  if (i < 0) return -1;
  return (d.buttons[static_cast<size_t>(i)].state & flag) ? TRUE : FALSE;
}

}  // namespace

LRESULT CALLBACK ToolbarProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  ToolbarData* dp = CcData<ToolbarData>(h);
  if (!dp) return 0;
  ToolbarData& d = *dp;
  int n = static_cast<int>(d.buttons.size());
  if (d.tips && msg >= WM_MOUSEMOVE && msg <= WM_MBUTTONDBLCLK) {
    MSG m{h, msg, wp, lp, 0, {0, 0}};
    SendMessageA(d.tips, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&m));
  }
  switch (msg) {
    case WM_CREATE:
      if (StyleOf(h) & TBSTYLE_TOOLTIPS)
        d.tips = CreateWindowExA(WS_EX_TOOLWINDOW, TOOLTIPS_CLASS, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, h,
                                 nullptr, nullptr, nullptr);
      AutoSize(h, d);
      return 0;
    case WM_DESTROY:
      if (d.tips) DestroyWindow(d.tips);
      d.tips = nullptr;
      if (d.ownImages && d.images) ImageList_Destroy(d.images);
      d.images = nullptr;
      return 0;
    case WM_SIZE: return 0;
    case WM_SETFONT:
      d.font = reinterpret_cast<HFONT>(wp);
      if (lp) Changed(h, d);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(d.font);
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: return PaintControl(h, d, Paint);
    case WM_NOTIFY: {
      // The tooltip's questions go to the toolbar's parent, with the
      // command id as the tool.
      auto* hdr = reinterpret_cast<NMHDR*>(lp);
      if (hdr) return SendMessageA(Target(h, d), WM_NOTIFY, wp, lp);
      return 0;
    }
    case WM_COMMAND:
      // Child windows placed over separators speak to the toolbar's parent.
      return SendMessageA(Target(h, d), WM_COMMAND, wp, lp);
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      int i = ButtonAt(h, d, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      if (i < 0 || IsSep(d.buttons[static_cast<size_t>(i)]) || !Enabled(d.buttons[static_cast<size_t>(i)])) return 0;
      Button& b = d.buttons[static_cast<size_t>(i)];
      if (b.style & TBSTYLE_DROPDOWN) {
        NMTOOLBARA nt{};
        nt.iItem = b.cmd;
        nt.tbButton.iBitmap = b.image;
        nt.tbButton.idCommand = b.cmd;
        nt.tbButton.fsState = b.state;
        nt.tbButton.fsStyle = b.style;
        nt.tbButton.dwData = b.data;
        nt.rcButton = Layout(h, d)[static_cast<size_t>(i)];
        SendNotify(h, TBN_DROPDOWN, &nt.hdr, Target(h, d));
        return 0;
      }
      d.tracking = i;
      d.inside = true;
      b.state |= TBSTATE_PRESSED;
      SetCapture(h);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (d.tracking >= 0 && d.tracking < n) {
        bool in = ButtonAt(h, d, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}) == d.tracking;
        if (in != d.inside) {
          d.inside = in;
          Button& b = d.buttons[static_cast<size_t>(d.tracking)];
          if (in) b.state |= TBSTATE_PRESSED;
          else b.state &= static_cast<BYTE>(~TBSTATE_PRESSED);
          InvalidateRect(h, nullptr, TRUE);
        }
      }
      return 0;
    case WM_LBUTTONUP: {
      int i = d.tracking;
      d.tracking = -1;
      if (GetCapture() == h) ReleaseCapture();
      if (i < 0 || i >= n) return 0;
      d.buttons[static_cast<size_t>(i)].state &= static_cast<BYTE>(~TBSTATE_PRESSED);
      InvalidateRect(h, nullptr, TRUE);
      if (ButtonAt(h, d, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)}) == i) Clicked(h, d, i);
      return 0;
    }
    case WM_RBUTTONUP: {
      int i = ButtonAt(h, d, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      NMMOUSE m{};
      m.dwItemSpec = i >= 0 ? static_cast<DWORD_PTR>(d.buttons[static_cast<size_t>(i)].cmd) : static_cast<DWORD_PTR>(-1);
      m.pt = POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      SendNotify(h, NM_RCLICK, &m.hdr, Target(h, d));
      return 0;
    }
    case TB_BUTTONSTRUCTSIZE: return 0;
    case TB_SETBITMAPSIZE:
      d.bmW = LOWORD(lp);
      d.bmH = HIWORD(lp);
      if (d.images && d.ownImages && ImageList_GetImageCount(d.images) == 0) ImageList_SetIconSize(d.images, d.bmW, d.bmH);
      return TRUE;
    case TB_SETBUTTONSIZE:
      d.btnW = LOWORD(lp);
      d.btnH = HIWORD(lp);
      Changed(h, d);
      return TRUE;
    case TB_GETBUTTONSIZE: {
      SIZE s = ButtonSize(h, d);
      return MAKELRESULT(s.cx, s.cy);
    }
    case TB_ADDBITMAP: {
      auto* ab = reinterpret_cast<const TBADDBITMAP*>(lp);
      if (!ab) return -1;
      int first = AddBitmap(d, ab->hInst, ab->nID);
      InvalidateRect(h, nullptr, TRUE);
      return first;
    }
    case TB_LOADIMAGES: {
      int first = AddBitmap(d, reinterpret_cast<HINSTANCE>(lp), wp);
      InvalidateRect(h, nullptr, TRUE);
      return first;
    }
    case TB_SETIMAGELIST: {
      HIMAGELIST old = d.images;
      if (d.ownImages && d.images) {
        ImageList_Destroy(d.images);
        old = nullptr;
      }
      d.images = reinterpret_cast<HIMAGELIST>(lp);
      d.ownImages = false;
      int cx, cy;
      if (d.images && ImageList_GetIconSize(d.images, &cx, &cy)) {
        d.bmW = cx;
        d.bmH = cy;
      }
      Changed(h, d);
      return reinterpret_cast<LRESULT>(old);
    }
    case TB_GETIMAGELIST: return reinterpret_cast<LRESULT>(d.images);
    case TB_ADDSTRINGA: {
      int first = static_cast<int>(d.strings.size());
      if (wp) {
        char buf[256] = "";
        if (!LoadStringA(reinterpret_cast<HINSTANCE>(wp), LOWORD(lp), buf, sizeof buf)) return -1;
        d.strings.push_back(buf);
        return first;
      }
      // Texts one after the other, each ended by a zero, the list by a second one.
      for (const char* s = reinterpret_cast<const char*>(lp); s && *s; s += std::strlen(s) + 1) d.strings.push_back(s);
      return first;
    }
    case TB_ADDBUTTONSA:
    case TB_INSERTBUTTONA: {
      const TBBUTTON* src = reinterpret_cast<const TBBUTTON*>(lp);
      if (!src) return FALSE;
      if (msg == TB_ADDBUTTONSA) {
        for (WPARAM k = 0; k < wp; ++k) d.buttons.push_back(FromRecord(d, src[k]));
      } else {
        int at = static_cast<int>(static_cast<INT_PTR>(wp));
        if (at < 0 || at > n) at = n;
        d.buttons.insert(d.buttons.begin() + at, FromRecord(d, *src));
      }
      Changed(h, d);
      return TRUE;
    }
    case TB_DELETEBUTTON: {
      int i = static_cast<int>(static_cast<INT_PTR>(wp));
      if (i < 0 || i >= n) return FALSE;
      if (d.tips) {
        TOOLINFOA ti{};
        ti.cbSize = sizeof ti;
        ti.hwnd = h;
        ti.uId = static_cast<UINT_PTR>(d.buttons[static_cast<size_t>(i)].cmd);
        SendMessageA(d.tips, TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
      }
      d.buttons.erase(d.buttons.begin() + i);
      if (d.tracking == i) d.tracking = -1;
      Changed(h, d);
      return TRUE;
    }
    case TB_GETBUTTON: {
      int i = static_cast<int>(static_cast<INT_PTR>(wp));
      auto* out = reinterpret_cast<TBBUTTON*>(lp);
      if (i < 0 || i >= n || !out) return FALSE;
      const Button& b = d.buttons[static_cast<size_t>(i)];
      *out = TBBUTTON{};
      out->iBitmap = b.image;
      out->idCommand = b.cmd;
      out->fsState = b.state;
      out->fsStyle = b.style;
      out->dwData = b.data;
      out->iString = -1;
      return TRUE;
    }
    case TB_BUTTONCOUNT: return n;
    case TB_COMMANDTOINDEX: return IndexOf(d, static_cast<int>(wp));
    case TB_SETCMDID: {
      int i = static_cast<int>(wp);
      if (i < 0 || i >= n) return FALSE;
      d.buttons[static_cast<size_t>(i)].cmd = static_cast<int>(lp);
      SyncTools(h, d);
      return TRUE;
    }
    case TB_GETITEMRECT:
    case TB_GETRECT: {
      int i = msg == TB_GETRECT ? IndexOf(d, static_cast<int>(wp)) : static_cast<int>(static_cast<INT_PTR>(wp));
      auto* r = reinterpret_cast<RECT*>(lp);
      if (i < 0 || i >= n || !r) return FALSE;
      if (d.buttons[static_cast<size_t>(i)].state & TBSTATE_HIDDEN) return FALSE;
      *r = Layout(h, d)[static_cast<size_t>(i)];
      return TRUE;
    }
    case TB_HITTEST: {
      auto* p = reinterpret_cast<POINT*>(lp);
      if (!p) return -1;
      int i = ButtonAt(h, d, *p);
      if (i < 0) return -(n + 1);
      return IsSep(d.buttons[static_cast<size_t>(i)]) ? -(i + 1) : i;
    }
    case TB_ENABLEBUTTON: return SetFlag(h, d, wp, TBSTATE_ENABLED, LOWORD(lp) != 0);
    case TB_CHECKBUTTON: return SetFlag(h, d, wp, TBSTATE_CHECKED, LOWORD(lp) != 0);
    case TB_PRESSBUTTON: return SetFlag(h, d, wp, TBSTATE_PRESSED, LOWORD(lp) != 0);
    case TB_HIDEBUTTON: return SetFlag(h, d, wp, TBSTATE_HIDDEN, LOWORD(lp) != 0);
    case TB_INDETERMINATE: return SetFlag(h, d, wp, TBSTATE_INDETERMINATE, LOWORD(lp) != 0);
    case TB_ISBUTTONENABLED: return HasFlag(d, wp, TBSTATE_ENABLED);
    case TB_ISBUTTONCHECKED: return HasFlag(d, wp, TBSTATE_CHECKED);
    case TB_ISBUTTONPRESSED: return HasFlag(d, wp, TBSTATE_PRESSED);
    case TB_ISBUTTONHIDDEN: return HasFlag(d, wp, TBSTATE_HIDDEN);
    case TB_SETSTATE: {
      int i = IndexOf(d, static_cast<int>(wp));
      if (i < 0) return FALSE;
      d.buttons[static_cast<size_t>(i)].state = static_cast<BYTE>(LOWORD(lp));
      Changed(h, d);
      return TRUE;
    }
    case TB_GETSTATE: {
      int i = IndexOf(d, static_cast<int>(wp));
      return i < 0 ? -1 : d.buttons[static_cast<size_t>(i)].state;
    }
    case TB_AUTOSIZE:
      AutoSize(h, d);
      Changed(h, d);
      return 0;
    case TB_GETTOOLTIPS: return reinterpret_cast<LRESULT>(d.tips);
    case TB_SETTOOLTIPS:
      d.tips = reinterpret_cast<HWND>(wp);
      SyncTools(h, d);
      return 0;
    case TB_SETPARENT: {
      HWND old = Target(h, d);
      d.notify = reinterpret_cast<HWND>(wp);
      return reinterpret_cast<LRESULT>(old);
    }
    case TB_SETSTYLE:
      SetWindowLongA(h, GWL_STYLE, static_cast<LONG>(lp));
      Changed(h, d);
      return 0;
    case TB_GETSTYLE: return static_cast<LRESULT>(StyleOf(h));
    case TB_GETBITMAP: {
      int i = IndexOf(d, static_cast<int>(wp));
      return i < 0 ? -1 : d.buttons[static_cast<size_t>(i)].image;
    }
    default: return DefWindowProcA(h, msg, wp, lp);
  }
}

}  // namespace orb::ui

extern "C" HWND CreateToolbarEx(HWND parent, DWORD style, UINT id, int bitmaps, HINSTANCE bmInst, UINT_PTR bmId,
                                LPCTBBUTTON buttons, int count, int dxButton, int dyButton, int dxBitmap,
                                int dyBitmap, UINT structSize) {
  orb::ui::RegisterCommonControlClasses();
  HWND h = CreateWindowExA(0, TOOLBARCLASSNAME, nullptr, style, 0, 0, 100, 30, parent,
                           reinterpret_cast<HMENU>(static_cast<UINT_PTR>(id)), nullptr, nullptr);
  if (!h) return nullptr;
  SendMessageA(h, TB_BUTTONSTRUCTSIZE, structSize, 0);
  if (dxBitmap > 0 && dyBitmap > 0) SendMessageA(h, TB_SETBITMAPSIZE, 0, MAKELPARAM(dxBitmap, dyBitmap));
  if (dxButton > 0 && dyButton > 0) SendMessageA(h, TB_SETBUTTONSIZE, 0, MAKELPARAM(dxButton, dyButton));
  if (bitmaps > 0) {
    TBADDBITMAP ab{bmInst, bmId};
    SendMessageA(h, TB_ADDBITMAP, static_cast<WPARAM>(bitmaps), reinterpret_cast<LPARAM>(&ab));
  }
  if (buttons && count > 0) SendMessageA(h, TB_ADDBUTTONSA, static_cast<WPARAM>(count), reinterpret_cast<LPARAM>(buttons));
  SendMessageA(h, TB_AUTOSIZE, 0, 0);
  return h;
}
