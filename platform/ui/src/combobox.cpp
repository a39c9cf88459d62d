// The combo box control: simple, drop-down and drop-down list, owner-drawn,
// with its edit child and its list (a list box of class "ComboLBox").
#include <algorithm>
#include <cstring>

#include "controls.h"
#include "paint.h"

namespace orb::ui {

namespace {

constexpr int kEditId = 1001;

struct ComboData : FontHolder {
  HWND list = nullptr;
  HWND edit = nullptr;
  bool dropped = false;
  bool focus = false;
  int dropHeight = 100;
  int selAtDrop = -1;
};

ComboData* CD(HWND h) {
  auto w = W(h);
  if (!w) return nullptr;
  if (!w->ctl) w->ctl = std::make_unique<ComboData>();
  return static_cast<ComboData*>(w->ctl.get());
}

DWORD CType(HWND h) { return static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE)) & 3; }

int ButtonWidth() { return GetSystemMetrics(SM_CXVSCROLL); }

void SyncEdit(HWND h, ComboData& d) {
  if (!d.edit) {
    InvalidateRect(h, nullptr, TRUE);
    return;
  }
  int cur = static_cast<int>(SendMessageA(d.list, LB_GETCURSEL, 0, 0));
  char buf[1024] = "";
  if (cur >= 0) SendMessageA(d.list, LB_GETTEXT, static_cast<WPARAM>(cur), reinterpret_cast<LPARAM>(buf));
  // Setting the text from the list sends no CBN_EDITCHANGE.
  auto w = W(d.edit);
  SendMessageA(d.edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(buf));
  SendMessageA(d.edit, EM_SETSEL, 0, -1);
  (void)w;
}

void NotifyCombo(HWND h, WORD code) { NotifyParent(h, code); }

void ShowList(HWND h, ComboData& d, bool show) {
  if (show == d.dropped) return;
  if (show) {
    NotifyCombo(h, CBN_DROPDOWN);
    d.selAtDrop = static_cast<int>(SendMessageA(d.list, LB_GETCURSEL, 0, 0));
    RECT r;
    GetWindowRect(h, &r);
    int count = static_cast<int>(SendMessageA(d.list, LB_GETCOUNT, 0, 0));
    int ih = static_cast<int>(SendMessageA(d.list, LB_GETITEMHEIGHT, 0, 0));
    int height = std::min(d.dropHeight, std::max(1, count) * std::max(1, ih) + 2);
    SetWindowPos(d.list, HWND_TOP, r.left, r.bottom, r.right - r.left, height, SWP_NOACTIVATE | SWP_SHOWWINDOW);
    d.dropped = true;
    SetCapture(d.list);
  } else {
    d.dropped = false;
    if (GetCapture() == d.list) ReleaseCapture();
    ShowWindow(d.list, SW_HIDE);
    NotifyCombo(h, CBN_CLOSEUP);
  }
  InvalidateRect(h, nullptr, TRUE);
}

void Choose(HWND h, ComboData& d, int index, bool ok) {
  if (ok) {
    int before = d.selAtDrop;
    if (index >= 0) SendMessageA(d.list, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SyncEdit(h, d);
    ShowList(h, d, false);
    NotifyCombo(h, CBN_SELENDOK);
    if (index != before) NotifyCombo(h, CBN_SELCHANGE);
  } else {
    SendMessageA(d.list, LB_SETCURSEL, static_cast<WPARAM>(d.selAtDrop), 0);
    ShowList(h, d, false);
    NotifyCombo(h, CBN_SELENDCANCEL);
  }
}

void Layout(HWND h, ComboData& d) {
  if (!d.edit) return;
  RECT r;
  GetClientRect(h, &r);
  MoveWindow(d.edit, 1, 1, r.right - ButtonWidth() - 2, r.bottom - 2, TRUE);
}

}  // namespace

LRESULT CALLBACK ComboProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  ComboData* dp = CD(h);
  if (!dp) return 0;
  ComboData& d = *dp;
  DWORD st = static_cast<DWORD>(GetWindowLongA(h, GWL_STYLE));
  DWORD type = CType(h);
  // Messages that the list answers.
  static const std::pair<UINT, UINT> kForward[] = {
      {CB_ADDSTRING, LB_ADDSTRING},       {CB_INSERTSTRING, LB_INSERTSTRING},   {CB_DELETESTRING, LB_DELETESTRING},
      {CB_GETCOUNT, LB_GETCOUNT},         {CB_GETCURSEL, LB_GETCURSEL},         {CB_GETLBTEXT, LB_GETTEXT},
      {CB_GETLBTEXTLEN, LB_GETTEXTLEN},   {CB_FINDSTRING, LB_FINDSTRING},       {CB_FINDSTRINGEXACT, LB_FINDSTRINGEXACT},
      {CB_GETITEMDATA, LB_GETITEMDATA},   {CB_SETITEMDATA, LB_SETITEMDATA},     {CB_GETITEMHEIGHT, LB_GETITEMHEIGHT},
      {CB_SETITEMHEIGHT, LB_SETITEMHEIGHT}};
  for (auto& [cb, lb] : kForward)
    if (msg == cb && d.list) return SendMessageA(d.list, lb, wp, lp);
  switch (msg) {
    case WM_NCCREATE:
      // The scroll bar styles are for the list (it always scrolls); the
      // field itself has none.
      if (auto w = W(h)) {
        Lock l(Mx());
        w->style &= ~(WS_VSCROLL | WS_HSCROLL);
      }
      return DefWindowProcA(h, msg, wp, lp);
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
      DWORD lstyle = WS_POPUP | WS_BORDER | WS_VSCROLL | LBS_NOTIFY;
      if (st & CBS_SORT) lstyle |= LBS_SORT;
      if (st & CBS_HASSTRINGS) lstyle |= LBS_HASSTRINGS;
      if (st & CBS_OWNERDRAWFIXED) lstyle |= LBS_OWNERDRAWFIXED;
      if (st & CBS_OWNERDRAWVARIABLE) lstyle |= LBS_OWNERDRAWVARIABLE;
      d.list = CreateWindowExA(WS_EX_TOOLWINDOW, "ComboLBox", "", lstyle, 0, 0, cs->cx, cs->cy, h, nullptr, cs->hInstance, h);
      AttachListToCombo(d.list, h);
      if (auto lw = W(d.list)) lw->popupOf = h;
      d.dropHeight = std::max(cs->cy, 30);
      int ih = FontHeightOf(h);
      if (type != CBS_SIMPLE) {
        auto w = W(h);
        w->rect.bottom = w->rect.top + ih + 8;
        RecalcClient(w);
      }
      if (type == CBS_DROPDOWN || type == CBS_SIMPLE) {
        DWORD es = WS_CHILD | WS_VISIBLE | ES_AUTOHSCROLL;
        if (st & CBS_UPPERCASE) es |= ES_UPPERCASE;
        if (st & CBS_LOWERCASE) es |= ES_LOWERCASE;
        d.edit = CreateWindowExA(0, WC_EDIT, "", es, 0, 0, 10, 10, h, reinterpret_cast<HMENU>(kEditId), cs->hInstance, nullptr);
        Layout(h, d);
      }
      return 0;
    }
    case WM_WINDOWPOSCHANGING: {
      // The height given to a drop-down combo box is its list's; the field
      // keeps the height it was made with.
      auto* wpos = reinterpret_cast<WINDOWPOS*>(lp);
      if (type != CBS_SIMPLE && wpos && !(wpos->flags & SWP_NOSIZE)) {
        RECT r;
        GetWindowRect(h, &r);
        d.dropHeight = std::max(wpos->cy, 30);
        wpos->cy = r.bottom - r.top;
      }
      return 0;
    }
    case WM_SIZE: Layout(h, d); return 0;
    case WM_DESTROY:
      if (d.list) DestroyWindow(d.list);
      d.list = nullptr;
      return 0;
    case WM_SETFONT:
      d.font = reinterpret_cast<HFONT>(wp);
      if (d.list) SendMessageA(d.list, WM_SETFONT, wp, lp);
      if (d.edit) SendMessageA(d.edit, WM_SETFONT, wp, lp);
      if (lp) InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_GETFONT: return reinterpret_cast<LRESULT>(d.font);
    case WM_GETDLGCODE: {
      LRESULT c = DLGC_WANTARROWS | DLGC_WANTCHARS;
      if (d.dropped) c |= DLGC_WANTMESSAGE;
      return c;
    }
    case WM_SETTEXT:
      if (d.edit) return SendMessageA(d.edit, WM_SETTEXT, wp, lp);
      if (lp) {
        int i = static_cast<int>(SendMessageA(d.list, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), lp));
        if (i < 0) return CB_ERR;
        SendMessageA(d.list, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
        InvalidateRect(h, nullptr, TRUE);
      }
      return TRUE;
    case WM_GETTEXT:
    case WM_GETTEXTLENGTH: {
      if (d.edit) return SendMessageA(d.edit, msg, wp, lp);
      int cur = static_cast<int>(SendMessageA(d.list, LB_GETCURSEL, 0, 0));
      if (cur < 0) {
        if (msg == WM_GETTEXT && lp && wp) reinterpret_cast<char*>(lp)[0] = 0;
        return 0;
      }
      if (msg == WM_GETTEXTLENGTH) return SendMessageA(d.list, LB_GETTEXTLEN, static_cast<WPARAM>(cur), 0);
      char buf[1024] = "";
      SendMessageA(d.list, LB_GETTEXT, static_cast<WPARAM>(cur), reinterpret_cast<LPARAM>(buf));
      size_t len = std::min(std::strlen(buf), static_cast<size_t>(wp ? wp - 1 : 0));
      if (lp && wp) {
        std::memcpy(reinterpret_cast<char*>(lp), buf, len);
        reinterpret_cast<char*>(lp)[len] = 0;
      }
      return static_cast<LRESULT>(len);
    }
    case CB_SETCURSEL: {
      LRESULT r = SendMessageA(d.list, LB_SETCURSEL, wp, 0);
      SyncEdit(h, d);
      return r;
    }
    case CB_SELECTSTRING: {
      LRESULT r = SendMessageA(d.list, LB_SELECTSTRING, wp, lp);
      SyncEdit(h, d);
      return r;
    }
    case CB_RESETCONTENT:
      SendMessageA(d.list, LB_RESETCONTENT, 0, 0);
      if (d.edit) SendMessageA(d.edit, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(""));
      InvalidateRect(h, nullptr, TRUE);
      return CB_OKAY;
    case CB_LIMITTEXT:
      if (d.edit) SendMessageA(d.edit, EM_LIMITTEXT, wp, 0);
      return d.edit ? TRUE : CB_ERR;
    case CB_GETEDITSEL: return d.edit ? SendMessageA(d.edit, EM_GETSEL, wp, lp) : CB_ERR;
    case CB_SETEDITSEL:
      if (!d.edit) return CB_ERR;
      SendMessageA(d.edit, EM_SETSEL, static_cast<WPARAM>(static_cast<SHORT>(LOWORD(lp))), static_cast<SHORT>(HIWORD(lp)));
      return TRUE;
    case CB_SHOWDROPDOWN:
      if (type != CBS_SIMPLE) ShowList(h, d, wp != 0);
      return TRUE;
    case CB_GETDROPPEDSTATE: return d.dropped;
    case CB_GETDROPPEDCONTROLRECT: {
      if (!lp) return CB_ERR;
      RECT r;
      GetWindowRect(h, &r);
      r.bottom = r.top + d.dropHeight;
      *reinterpret_cast<RECT*>(lp) = r;
      return CB_OKAY;
    }
    case kComboListChosen: Choose(h, d, static_cast<int>(wp), true); return 0;
    case kComboListCancelled: Choose(h, d, -1, false); return 0;
    case WM_COMMAND:
      if (reinterpret_cast<HWND>(lp) == d.edit && d.edit) {
        switch (HIWORD(wp)) {
          case EN_CHANGE: NotifyCombo(h, CBN_EDITCHANGE); break;
          case EN_UPDATE: NotifyCombo(h, CBN_EDITUPDATE); break;
          case EN_SETFOCUS:
            d.focus = true;
            NotifyCombo(h, CBN_SETFOCUS);
            break;
          case EN_KILLFOCUS:
            d.focus = false;
            if (d.dropped) Choose(h, d, static_cast<int>(SendMessageA(d.list, LB_GETCURSEL, 0, 0)), true);
            NotifyCombo(h, CBN_KILLFOCUS);
            break;
          default: break;
        }
      } else if (reinterpret_cast<HWND>(lp) == d.list && HIWORD(wp) == LBN_SELCHANGE && !d.dropped) {
        SyncEdit(h, d);
        NotifyCombo(h, CBN_SELCHANGE);
      }
      return 0;
    case WM_SETFOCUS:
      if (d.edit) {
        SetFocus(d.edit);
        SendMessageA(d.edit, EM_SETSEL, 0, -1);
        return 0;
      }
      d.focus = true;
      InvalidateRect(h, nullptr, TRUE);
      NotifyCombo(h, CBN_SETFOCUS);
      return 0;
    case WM_KILLFOCUS:
      if (d.edit) return 0;
      if (d.dropped) Choose(h, d, static_cast<int>(SendMessageA(d.list, LB_GETCURSEL, 0, 0)), true);
      d.focus = false;
      InvalidateRect(h, nullptr, TRUE);
      NotifyCombo(h, CBN_KILLFOCUS);
      return 0;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      RECT r;
      GetClientRect(h, &r);
      POINT p{GET_X_LPARAM(lp), GET_Y_LPARAM(lp)};
      bool onButton = p.x >= r.right - ButtonWidth();
      if (!d.edit) SetFocus(h);
      if (type == CBS_DROPDOWNLIST || onButton) {
        if (d.dropped)
          Choose(h, d, static_cast<int>(SendMessageA(d.list, LB_GETCURSEL, 0, 0)), true);
        else
          ShowList(h, d, true);
      }
      return 0;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      int count = static_cast<int>(SendMessageA(d.list, LB_GETCOUNT, 0, 0));
      int cur = static_cast<int>(SendMessageA(d.list, LB_GETCURSEL, 0, 0));
      bool alt = msg == WM_SYSKEYDOWN;
      // F4 (without Alt: Alt+F4 closes the window), or Alt and an arrow,
      // opens or closes the list.
      if ((!alt && wp == VK_F4) || (alt && (wp == VK_DOWN || wp == VK_UP))) {
        if (d.dropped)
          Choose(h, d, cur, true);
        else
          ShowList(h, d, true);
        return 0;
      }
      if (d.dropped && wp == VK_RETURN) {
        Choose(h, d, cur, true);
        return 0;
      }
      if (d.dropped && wp == VK_ESCAPE) {
        Choose(h, d, -1, false);
        return 0;
      }
      int to = -1;
      if (wp == VK_UP) to = std::max(0, cur - 1);
      if (wp == VK_DOWN) to = std::min(count - 1, cur + 1);
      if (wp == VK_HOME) to = 0;
      if (wp == VK_END) to = count - 1;
      if (to >= 0 && to != cur && count > 0) {
        SendMessageA(d.list, LB_SETCURSEL, static_cast<WPARAM>(to), 0);
        if (!d.dropped) {
          SyncEdit(h, d);
          NotifyCombo(h, CBN_SELCHANGE);
        }
      }
      return alt ? DefWindowProcA(h, msg, wp, lp) : 0;
    }
    case WM_CHAR: {
      if (d.edit || wp < ' ') return 0;
      char s[2] = {static_cast<char>(wp), 0};
      int cur = static_cast<int>(SendMessageA(d.list, LB_GETCURSEL, 0, 0));
      int i = static_cast<int>(SendMessageA(d.list, LB_FINDSTRING, static_cast<WPARAM>(cur), reinterpret_cast<LPARAM>(s)));
      if (i >= 0 && i != cur) {
        SendMessageA(d.list, LB_SETCURSEL, static_cast<WPARAM>(i), 0);
        InvalidateRect(h, nullptr, TRUE);
        if (!d.dropped) NotifyCombo(h, CBN_SELCHANGE);
      }
      return 0;
    }
    case WM_ENABLE:
      if (d.edit) EnableWindow(d.edit, wp != 0);
      InvalidateRect(h, nullptr, TRUE);
      return 0;
    case WM_ERASEBKGND: return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      RECT r;
      GetClientRect(h, &r);
      bool enabled = IsWindowEnabled(h);
      FillSolid(dc, r, SysColor(enabled ? COLOR_WINDOW : COLOR_BTNFACE));
      PaintLook(dc, r, looks::kThinSunken);
      RECT b{r.right - ButtonWidth() - 1, r.top + 1, r.right - 1, r.bottom - 1};
      PaintFace(dc, b, looks::kThinButton);
      int cx = (b.left + b.right) / 2, cy = (b.top + b.bottom) / 2;
      PaintArrow(dc, POINT{cx, cy + 2}, Arrow::Down, 4, SysColor(enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
      if (!d.edit) {
        RECT t{r.left + 2, r.top + 2, b.left - 1, r.bottom - 2};
        int cur = static_cast<int>(SendMessageA(d.list, LB_GETCURSEL, 0, 0));
        DWORD lst = static_cast<DWORD>(GetWindowLongA(d.list, GWL_STYLE));
        if (lst & (LBS_OWNERDRAWFIXED | LBS_OWNERDRAWVARIABLE)) {
          UINT state = ODS_COMBOBOXEDIT | (d.focus && !d.dropped ? ODS_SELECTED | ODS_FOCUS : 0) | (enabled ? 0 : ODS_DISABLED);
          ULONG_PTR data = cur >= 0 ? static_cast<ULONG_PTR>(SendMessageA(d.list, LB_GETITEMDATA, static_cast<WPARAM>(cur), 0)) : 0;
          SendDrawItem(h, ODT_COMBOBOX, static_cast<UINT>(cur), ODA_DRAWENTIRE, state, dc, t, data);
        } else {
          char buf[1024] = "";
          if (cur >= 0) SendMessageA(d.list, LB_GETTEXT, static_cast<WPARAM>(cur), reinterpret_cast<LPARAM>(buf));
          SelectObject(dc, ControlFont(h));
          SetBkMode(dc, TRANSPARENT);
          if (d.focus && !d.dropped) {
            FillSolid(dc, t, SysColor(COLOR_HIGHLIGHT));
            SetTextColor(dc, SysColor(COLOR_HIGHLIGHTTEXT));
          } else {
            SetTextColor(dc, SysColor(enabled ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
          }
          RECT tt = t;
          tt.left += 1;
          DrawTextA(dc, buf, -1, &tt, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
          if (d.focus && !d.dropped) DrawFocusRect(dc, &t);
        }
      }
      EndPaint(h, &ps);
      return 0;
    }
    default:
      return DefWindowProcA(h, msg, wp, lp);
  }
}

}  // namespace orb::ui
