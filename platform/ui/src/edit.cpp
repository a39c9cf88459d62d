// Edit controls: single-line, multi-line and password; selection, limit,
// undo and the EN_* notifications.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "controls.h"
#include "internal.h"
#include "ui/clipboard.h"

namespace orb::ui {

namespace {

struct EditData : FontHolder {
  std::string text;
  int anchor = 0, caret = 0;
  UINT limit = 0x7FFFFFFE;
  bool modified = false;
  char pwd = 0;
  bool focus = false;
  bool dragging = false;
  int scrollX = 0;
  int firstLine = 0;
  std::string undoText;
  int undoCaret = 0;
  bool canUndo = false;
};

EditData* D(HWND h) {
  auto w = W(h);
  if (!w) return nullptr;
  if (!w->ctl) w->ctl = std::make_unique<EditData>();
  return static_cast<EditData*>(w->ctl.get());
}

DWORD Style(HWND h) { return static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE)); }
bool Multi(HWND h) { return (Style(h) & ES_MULTILINE) != 0; }

struct Line {
  int start, len;
};

std::vector<Line> Lines(const EditData& d, bool multi) {
  std::vector<Line> out;
  if (!multi) {
    out.push_back({0, static_cast<int>(d.text.size())});
    return out;
  }
  int start = 0;
  for (int i = 0; i < static_cast<int>(d.text.size()); ++i) {
    if (d.text[static_cast<size_t>(i)] == '\r' && i + 1 < static_cast<int>(d.text.size()) && d.text[static_cast<size_t>(i) + 1] == '\n') {
      out.push_back({start, i - start});
      start = i + 2;
      ++i;
    } else if (d.text[static_cast<size_t>(i)] == '\n') {
      out.push_back({start, i - start});
      start = i + 1;
    }
  }
  out.push_back({start, static_cast<int>(d.text.size()) - start});
  return out;
}

int LineOf(const std::vector<Line>& ls, int index) {
  for (int i = static_cast<int>(ls.size()) - 1; i >= 0; --i)
    if (index >= ls[static_cast<size_t>(i)].start) return i;
  return 0;
}

std::string Shown(const EditData& d, const std::string& s) { return d.pwd ? std::string(s.size(), d.pwd) : s; }

struct Metrics {
  HDC dc;
  int lineH;
  explicit Metrics(HWND h) {
    dc = CreateCompatibleDC(nullptr);
    SelectObject(dc, ControlFont(h));
    TEXTMETRICA tm;
    GetTextMetricsA(dc, &tm);
    lineH = tm.tmHeight;
  }
  ~Metrics() { DeleteDC(dc); }
  int Width(const std::string& s) const {
    SIZE sz{0, 0};
    GetTextExtentPoint32A(dc, s.c_str(), static_cast<int>(s.size()), &sz);
    return sz.cx;
  }
};

int LineX(HWND h, const EditData& d, const Line& l, int width, const Metrics& m) {
  DWORD st = Style(h);
  std::string s = Shown(d, d.text.substr(static_cast<size_t>(l.start), static_cast<size_t>(l.len)));
  int w = m.Width(s);
  if (st & ES_CENTER) return (width - w) / 2;
  if (st & ES_RIGHT) return width - w - 2;
  return 1;
}

int CaretX(HWND h, const EditData& d, const Metrics& m, int index, int width) {
  auto ls = Lines(d, Multi(h));
  const Line& l = ls[static_cast<size_t>(LineOf(ls, index))];
  std::string before = Shown(d, d.text.substr(static_cast<size_t>(l.start), static_cast<size_t>(index - l.start)));
  return LineX(h, d, l, width, m) + m.Width(before);
}

int IndexFromPoint(HWND h, const EditData& d, POINT p) {
  Metrics m(h);
  RECT r;
  GetClientRect(h, &r);
  auto ls = Lines(d, Multi(h));
  int line = Multi(h) ? std::clamp(d.firstLine + p.y / std::max(1, m.lineH), 0, static_cast<int>(ls.size()) - 1) : 0;
  const Line& l = ls[static_cast<size_t>(line)];
  int x = p.x + d.scrollX - LineX(h, d, l, r.right, m);
  std::string s = Shown(d, d.text.substr(static_cast<size_t>(l.start), static_cast<size_t>(l.len)));
  int best = 0;
  for (int i = 0; i <= l.len; ++i) {
    int cx = m.Width(s.substr(0, static_cast<size_t>(i)));
    if (cx <= x) best = i;
    if (i < l.len) {
      int next = m.Width(s.substr(0, static_cast<size_t>(i) + 1));
      if (x >= cx && x < next) return l.start + ((x - cx) * 2 >= next - cx ? i + 1 : i);
    }
  }
  return l.start + best;
}

void EnsureCaretVisible(HWND h, EditData& d) {
  Metrics m(h);
  RECT r;
  GetClientRect(h, &r);
  if (Multi(h)) {
    auto ls = Lines(d, true);
    int line = LineOf(ls, d.caret);
    int visible = std::max(1, static_cast<int>(r.bottom) / std::max(1, m.lineH));
    if (line < d.firstLine) d.firstLine = line;
    if (line >= d.firstLine + visible) d.firstLine = line - visible + 1;
  }
  if (!(Style(h) & (ES_CENTER | ES_RIGHT)) || Multi(h)) {
    int x = CaretX(h, d, m, d.caret, r.right);
    if (x - d.scrollX > r.right - 2) d.scrollX = x - r.right + 2 + r.right / 4;
    if (x - d.scrollX < 1) d.scrollX = std::max(0, x - 1 - r.right / 4);
  }
}

void Changed(HWND h, EditData& d) {
  d.modified = true;
  EnsureCaretVisible(h, d);
  NotifyParent(h, EN_UPDATE);
  InvalidateRect(h, nullptr, TRUE);
  NotifyParent(h, EN_CHANGE);
}

void Moved(HWND h, EditData& d) {
  EnsureCaretVisible(h, d);
  InvalidateRect(h, nullptr, TRUE);
}

bool PutClipboardText(HWND h, const std::string& text) {
  if (!OpenClipboard(h)) return false;
  EmptyClipboard();
  HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, text.size() + 1);
  if (block) {
    std::memcpy(GlobalLock(block), text.c_str(), text.size() + 1);
    GlobalUnlock(block);
    if (!SetClipboardData(CF_TEXT, block)) GlobalFree(block);
  }
  CloseClipboard();
  return block != nullptr;
}

bool GetClipboardText(HWND h, std::string* text) {
  if (!OpenClipboard(h)) return false;
  HANDLE data = GetClipboardData(CF_TEXT);
  const char* p = data ? static_cast<const char*>(GlobalLock(data)) : nullptr;
  if (p) {
    *text = p;
    GlobalUnlock(data);
  }
  CloseClipboard();
  return p != nullptr;
}

// Replaces the selection; false when nothing could be inserted.
bool ReplaceSel(HWND h, EditData& d, std::string s, bool undoable) {
  DWORD st = Style(h);
  if (!Multi(h)) {
    auto nl = s.find_first_of("\r\n");
    if (nl != std::string::npos) s.resize(nl);
  }
  if (st & ES_NUMBER) {
    for (char c : s)
      if (!std::isdigit(static_cast<unsigned char>(c))) {
        MessageBeep(0);
        return false;
      }
  }
  if (st & ES_UPPERCASE) s = orb::bytes::Upper(s);
  if (st & ES_LOWERCASE) s = Lower(s);
  int lo = std::min(d.anchor, d.caret), hi = std::max(d.anchor, d.caret);
  size_t keep = d.text.size() - static_cast<size_t>(hi - lo);
  size_t room = d.limit > keep ? d.limit - keep : 0;
  bool cut = false;
  if (s.size() > room) {
    s.resize(room);
    cut = true;
  }
  if (cut) NotifyParent(h, EN_MAXTEXT);
  if (s.empty() && lo == hi) return false;
  if (undoable) {
    d.undoText = d.text;
    d.undoCaret = d.caret;
    d.canUndo = true;
  }
  d.text.replace(static_cast<size_t>(lo), static_cast<size_t>(hi - lo), s);
  d.anchor = d.caret = lo + static_cast<int>(s.size());
  Changed(h, d);
  return true;
}

void Select(HWND h, EditData& d, int start, int end) {
  int len = static_cast<int>(d.text.size());
  if (start == -1) {
    d.anchor = d.caret = std::clamp(d.caret, 0, len);
  } else {
    if (end < 0 || end > len) end = len;
    if (start < 0 || start > len) start = len;
    d.anchor = start;
    d.caret = end;
  }
  Moved(h, d);
}

int WordStart(const std::string& s, int i) {
  while (i > 0 && std::isspace(static_cast<unsigned char>(s[static_cast<size_t>(i) - 1]))) --i;
  while (i > 0 && !std::isspace(static_cast<unsigned char>(s[static_cast<size_t>(i) - 1]))) --i;
  return i;
}
int WordEnd(const std::string& s, int i) {
  int n = static_cast<int>(s.size());
  while (i < n && !std::isspace(static_cast<unsigned char>(s[static_cast<size_t>(i)]))) ++i;
  while (i < n && std::isspace(static_cast<unsigned char>(s[static_cast<size_t>(i)]))) ++i;
  return i;
}

void Paint(HWND h, HDC dc) {
  EditData& d = *D(h);
  RECT r;
  GetClientRect(h, &r);
  DWORD st = Style(h);
  bool enabled = IsWindowEnabled(h);
  HBRUSH bg = ControlColors(h, dc, (st & ES_READONLY) || !enabled ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT);
  if (bg) FillRect(dc, &r, bg);
  SelectObject(dc, ControlFont(h));
  COLORREF textColor = enabled ? GetTextColor(dc) : SysColor(COLOR_GRAYTEXT);
  Metrics m(h);
  auto ls = Lines(d, Multi(h));
  int lo = std::min(d.anchor, d.caret), hi = std::max(d.anchor, d.caret);
  bool showSel = d.focus || (st & ES_NOHIDESEL);
  SetBkMode(dc, TRANSPARENT);
  int y = Multi(h) ? 0 : 1;
  for (int i = Multi(h) ? d.firstLine : 0; i < static_cast<int>(ls.size()) && y < r.bottom; ++i, y += m.lineH) {
    const Line& l = ls[static_cast<size_t>(i)];
    std::string s = Shown(d, d.text.substr(static_cast<size_t>(l.start), static_cast<size_t>(l.len)));
    int x0 = LineX(h, d, l, r.right, m) - d.scrollX;
    SetTextColor(dc, textColor);
    TextOutA(dc, x0, y, s.c_str(), static_cast<int>(s.size()));
    int a = std::clamp(lo - l.start, 0, l.len), b = std::clamp(hi - l.start, 0, l.len);
    if (showSel && a < b) {
      int sx = x0 + m.Width(s.substr(0, static_cast<size_t>(a)));
      int ex = x0 + m.Width(s.substr(0, static_cast<size_t>(b)));
      RECT sr{sx, y, ex, y + m.lineH};
      FillSolid(dc, sr, SysColor(COLOR_HIGHLIGHT));
      SetTextColor(dc, SysColor(COLOR_HIGHLIGHTTEXT));
      std::string part = s.substr(static_cast<size_t>(a), static_cast<size_t>(b - a));
      TextOutA(dc, sx, y, part.c_str(), static_cast<int>(part.size()));
    }
  }
  if (d.focus && lo == hi) {
    int line = LineOf(ls, d.caret);
    int cy = Multi(h) ? (line - d.firstLine) * m.lineH : 1;
    int cx = CaretX(h, d, m, d.caret, r.right) - d.scrollX;
    FillSolid(dc, {cx, cy, cx + 1, cy + m.lineH}, textColor);
  }
}

// The edit of a combo box leaves the list's keys to its combo box: F4, the
// arrows up and down (with Alt too), and Enter and Esc while the list is open
// (a simple combo box's list is always shown: the arrows only).
bool LeaveKeyToCombo(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  HWND combo = GetParent(h);
  auto cw = W(combo);
  if (!cw || !(GetWindowLongA(h, GWL_STYLE) & WS_CHILD) || cw->cls->proc != ComboProc) return false;
  bool arrow = wp == VK_UP || wp == VK_DOWN;
  if ((GetWindowLongA(combo, GWL_STYLE) & 3) == CBS_SIMPLE) {
    if (!arrow || msg != WM_KEYDOWN) return false;  // its list is always shown: only the arrows go to it
  }
  bool dropped = SendMessageA(combo, CB_GETDROPPEDSTATE, 0, 0) != 0;
  bool listKey = wp == VK_F4 || arrow || (dropped && (wp == VK_RETURN || wp == VK_ESCAPE));
  if (!listKey) return false;
  SendMessageA(combo, msg, wp, lp);
  return true;
}

}  // namespace

LRESULT CALLBACK EditProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  EditData* dp = D(h);
  if (!dp) return 0;
  EditData& d = *dp;
  DWORD st = Style(h);
  switch (msg) {
    case WM_NCCREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
      if (st & ES_PASSWORD) d.pwd = '*';
      if (cs->lpszName && !IS_INTRESOURCE(cs->lpszName)) d.text = cs->lpszName;
      return DefWindowProcA(h, msg, wp, lp);
    }
    case WM_GETDLGCODE: {
      LRESULT c = DLGC_WANTCHARS | DLGC_HASSETSEL | DLGC_WANTARROWS;
      if (Multi(h) && (st & ES_WANTRETURN)) c |= DLGC_WANTALLKEYS;
      if (Multi(h) && lp) {
        auto* m = reinterpret_cast<const MSG*>(lp);
        if (m->message == WM_KEYDOWN && m->wParam == VK_ESCAPE) c &= ~static_cast<LRESULT>(DLGC_WANTALLKEYS);
      }
      return c;
    }
    case WM_SETFONT:
      d.font = reinterpret_cast<HFONT>(wp);
      if (lp) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(d.font);
    case WM_SETTEXT:
      d.text = lp ? reinterpret_cast<LPCSTR>(lp) : "";
      if (!Multi(h)) {
        auto nl = d.text.find_first_of("\r\n");
        if (nl != std::string::npos) d.text.resize(nl);
      }
      d.anchor = d.caret = 0;
      d.scrollX = 0;
      d.firstLine = 0;
      d.modified = false;
      d.canUndo = false;
      InvalidateRect(h, nullptr, TRUE);
      if (!Multi(h)) {
        NotifyParent(h, EN_UPDATE);
        NotifyParent(h, EN_CHANGE);
      }
      return TRUE;
    case WM_GETTEXT: {
      if (!lp || wp == 0) return 0;
      size_t n = std::min(d.text.size(), static_cast<size_t>(wp - 1));
      std::memcpy(reinterpret_cast<char*>(lp), d.text.data(), n);
      reinterpret_cast<char*>(lp)[n] = 0;
      return static_cast<LRESULT>(n);
    }
    case WM_GETTEXTLENGTH: return static_cast<LRESULT>(d.text.size());
    case EM_GETSEL: {
      int lo = std::min(d.anchor, d.caret), hi = std::max(d.anchor, d.caret);
      if (wp) *reinterpret_cast<DWORD*>(wp) = static_cast<DWORD>(lo);
      if (lp) *reinterpret_cast<DWORD*>(lp) = static_cast<DWORD>(hi);
      return MAKELRESULT(lo, hi);
    }
    case EM_SETSEL: Select(h, d, static_cast<int>(static_cast<INT_PTR>(wp)), static_cast<int>(lp)); return 0;
    case EM_REPLACESEL: ReplaceSel(h, d, lp ? reinterpret_cast<LPCSTR>(lp) : "", wp != 0); return 0;
    case EM_LIMITTEXT: d.limit = wp ? static_cast<UINT>(wp) : 0x7FFFFFFE; return 0;
    case EM_GETLIMITTEXT: return d.limit;
    case EM_GETMODIFY: return d.modified;
    case EM_SETMODIFY: d.modified = wp != 0; return 0;
    case EM_SETPASSWORDCHAR:
      d.pwd = static_cast<char>(wp);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case EM_GETPASSWORDCHAR: return static_cast<unsigned char>(d.pwd);
    case EM_SETREADONLY: {
      auto w = W(h);
      Lock l(Mx());
      if (wp)
        w->style |= ES_READONLY;
      else
        w->style &= ~static_cast<DWORD>(ES_READONLY);
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    }
    case EM_CANUNDO: return d.canUndo;
    case EM_UNDO:
    case WM_UNDO:
      if (!d.canUndo) return FALSE;
      std::swap(d.text, d.undoText);
      d.anchor = d.caret = std::min<int>(d.undoCaret, static_cast<int>(d.text.size()));
      Changed(h, d);
      return TRUE;
    case EM_EMPTYUNDOBUFFER: d.canUndo = false; return 0;
    case EM_GETLINECOUNT: return static_cast<LRESULT>(Lines(d, Multi(h)).size());
    case EM_GETFIRSTVISIBLELINE: return Multi(h) ? d.firstLine : 0;
    case EM_LINEINDEX: {
      auto ls = Lines(d, Multi(h));
      int line = static_cast<int>(static_cast<INT_PTR>(wp));
      if (line < 0) line = LineOf(ls, d.caret);
      if (line >= static_cast<int>(ls.size())) return -1;
      return ls[static_cast<size_t>(line)].start;
    }
    case EM_LINELENGTH: {
      auto ls = Lines(d, Multi(h));
      int idx = static_cast<int>(static_cast<INT_PTR>(wp));
      if (idx < 0) idx = d.caret;
      return ls[static_cast<size_t>(LineOf(ls, idx))].len;
    }
    case EM_LINEFROMCHAR: {
      auto ls = Lines(d, Multi(h));
      int idx = static_cast<int>(static_cast<INT_PTR>(wp));
      if (idx < 0) idx = std::min(d.anchor, d.caret);
      return LineOf(ls, idx);
    }
    case EM_GETLINE: {
      auto ls = Lines(d, Multi(h));
      if (!lp || wp >= ls.size()) return 0;
      auto* buf = reinterpret_cast<char*>(lp);
      WORD max;
      std::memcpy(&max, buf, sizeof max);
      const Line& l = ls[wp];
      int n = std::min<int>(l.len, max);
      std::memcpy(buf, d.text.data() + l.start, static_cast<size_t>(n));
      return n;
    }
    case EM_LINESCROLL:
      if (Multi(h)) {
        int count = static_cast<int>(Lines(d, true).size());
        d.firstLine = std::clamp(d.firstLine + static_cast<int>(lp), 0, std::max(0, count - 1));
      }
      InvalidateRect(h, nullptr, TRUE);
      return TRUE;
    case EM_SCROLLCARET: Moved(h, d); return TRUE;
    case WM_CLEAR:
      if (!(st & ES_READONLY)) ReplaceSel(h, d, "", true);
      return 0;
    case WM_COPY:
    case WM_CUT: {
      // A password edit keeps its text to itself.
      int lo = std::min(d.anchor, d.caret), hi = std::max(d.anchor, d.caret);
      if (d.pwd || lo == hi) return 0;
      if (msg == WM_CUT && (st & ES_READONLY)) return 0;
      if (!PutClipboardText(h, d.text.substr(static_cast<size_t>(lo), static_cast<size_t>(hi - lo)))) return 0;
      if (msg == WM_CUT) ReplaceSel(h, d, "", true);
      return 0;
    }
    case WM_PASTE: {
      std::string text;
      if (!(st & ES_READONLY) && GetClipboardText(h, &text)) ReplaceSel(h, d, text, true);
      return 0;
    }
    case WM_SETFOCUS:
      d.focus = true;
      InvalidateRect(h, nullptr, TRUE);
      NotifyParent(h, EN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      d.focus = false;
      d.dragging = false;
      InvalidateRect(h, nullptr, TRUE);
      NotifyParent(h, EN_KILLFOCUS);
      return 0;
    case WM_ENABLE: InvalidateRect(h, nullptr, TRUE); return 0;
    case WM_CHAR: {
      unsigned char c = static_cast<unsigned char>(wp);
      if (st & ES_READONLY) {
        if (c >= ' ' || c == 8) MessageBeep(0);
        return 0;
      }
      if (c == 8) {
        if (d.anchor == d.caret) {
          if (d.caret == 0) return 0;
          int back = (d.caret >= 2 && d.text.compare(static_cast<size_t>(d.caret - 2), 2, "\r\n") == 0) ? 2 : 1;
          d.anchor = d.caret - back;
        }
        ReplaceSel(h, d, "", true);
        return 0;
      }
      if (c == '\r' || c == '\n') {
        if (Multi(h)) ReplaceSel(h, d, "\r\n", true);
        return 0;
      }
      if (c == '\t') {
        if (Multi(h)) ReplaceSel(h, d, "\t", true);
        return 0;
      }
      if (c < ' ') return 0;
      ReplaceSel(h, d, std::string(1, static_cast<char>(c)), true);
      return 0;
    }
    case WM_SYSKEYDOWN:
      if ((wp == VK_UP || wp == VK_DOWN) && LeaveKeyToCombo(h, msg, wp, lp)) return 0;
      return DefWindowProcA(h, msg, wp, lp);
    case WM_KEYDOWN: {
      if (LeaveKeyToCombo(h, msg, wp, lp)) return 0;
      bool shift = GetKeyState(VK_SHIFT) < 0, ctrl = GetKeyState(VK_CONTROL) < 0;
      auto ls = Lines(d, Multi(h));
      int line = LineOf(ls, d.caret);
      int len = static_cast<int>(d.text.size());
      int to = -1;
      switch (wp) {
        case VK_LEFT:
          if (!shift && d.anchor != d.caret) to = std::min(d.anchor, d.caret);
          else if (ctrl) to = WordStart(d.text, d.caret);
          else to = d.caret > 0 ? d.caret - ((d.caret >= 2 && d.text.compare(static_cast<size_t>(d.caret - 2), 2, "\r\n") == 0) ? 2 : 1) : 0;
          break;
        case VK_RIGHT:
          if (!shift && d.anchor != d.caret) to = std::max(d.anchor, d.caret);
          else if (ctrl) to = WordEnd(d.text, d.caret);
          else to = d.caret < len ? d.caret + ((d.text.compare(static_cast<size_t>(d.caret), 2, "\r\n") == 0) ? 2 : 1) : len;
          break;
        case VK_HOME: to = ctrl ? 0 : ls[static_cast<size_t>(line)].start; break;
        case VK_END: to = ctrl ? len : ls[static_cast<size_t>(line)].start + ls[static_cast<size_t>(line)].len; break;
        case VK_UP:
        case VK_DOWN: {
          if (!Multi(h)) {
            to = wp == VK_UP ? (d.caret > 0 ? d.caret - 1 : 0) : std::min(len, d.caret + 1);
            break;
          }
          int target = line + (wp == VK_UP ? -1 : 1);
          if (target < 0 || target >= static_cast<int>(ls.size())) return 0;
          int col = d.caret - ls[static_cast<size_t>(line)].start;
          to = ls[static_cast<size_t>(target)].start + std::min(col, ls[static_cast<size_t>(target)].len);
          break;
        }
        case VK_DELETE:
          if (st & ES_READONLY) return 0;
          if (d.anchor == d.caret) {
            if (d.caret >= len) return 0;
            d.caret += d.text.compare(static_cast<size_t>(d.caret), 2, "\r\n") == 0 ? 2 : 1;
          }
          ReplaceSel(h, d, "", true);
          return 0;
        default:
          return DefWindowProcA(h, msg, wp, lp);
      }
      d.caret = to;
      if (!shift) d.anchor = to;
      Moved(h, d);
      return 0;
    }
    case WM_LBUTTONDOWN: {
      SetFocus(h);
      int idx = IndexFromPoint(h, d, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      d.caret = idx;
      if (!(wp & MK_SHIFT)) d.anchor = idx;
      d.dragging = true;
      SetCapture(h);
      Moved(h, d);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (d.dragging) {
        d.caret = IndexFromPoint(h, d, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
        Moved(h, d);
      }
      return 0;
    case WM_LBUTTONUP:
      if (d.dragging) {
        d.dragging = false;
        if (GetCapture() == h) ReleaseCapture();
      }
      return 0;
    case WM_LBUTTONDBLCLK: {
      int idx = IndexFromPoint(h, d, POINT{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)});
      int a = idx;
      while (a > 0 && !std::isspace(static_cast<unsigned char>(d.text[static_cast<size_t>(a) - 1]))) --a;
      int b = idx;
      while (b < static_cast<int>(d.text.size()) && !std::isspace(static_cast<unsigned char>(d.text[static_cast<size_t>(b)]))) ++b;
      d.anchor = a;
      d.caret = b;
      Moved(h, d);
      return 0;
    }
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      Paint(h, dc);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_SIZE: EnsureCaretVisible(h, d); return 0;
    default:
      return DefWindowProcA(h, msg, wp, lp);
  }
}

}  // namespace orb::ui
