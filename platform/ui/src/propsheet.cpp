// Property sheets: a dialog with a tab control, the pages (child dialogs
// created when first shown) and the OK, Cancel, Apply and Help buttons.
#include "ui/prsht.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dlgbuild.h"
#include "internal.h"
#include "ui/commctrl.h"

struct PropSheetPage__ {
  static constexpr std::uint32_t kMagic = 0x50535047;  // "PSPG"
  std::uint32_t magic = kMagic;
  PROPSHEETPAGEA psp{};  // the caller's record, copied (a first-version record ends early)
};

namespace orb::ui {

namespace {

constexpr int kMargin = 7;  // dialog units
constexpr int kButtonW = 50, kButtonH = 14;

bool ValidPage(HPROPSHEETPAGE p) { return p && p->magic == PropSheetPage__::kMagic; }

// A text given as a string pointer or as a string id of the instance.
std::string TextArg(HINSTANCE inst, LPCSTR s) {
  if (!s) return std::string();
  if (IS_INTRESOURCE(s)) {
    char buf[256] = "";
    LoadStringA(inst, static_cast<UINT>(reinterpret_cast<ULONG_PTR>(s)), buf, sizeof buf);
    return buf;
  }
  return std::string(s, strnlen(s, 1024));
}

const DLGTEMPLATE_ORB* PageTemplate(const PROPSHEETPAGEA& p) {
  if (p.dwFlags & PSP_DLGINDIRECT) return p.pResource;
  return FindDialogTemplate(p.hInstance, p.pszTemplate);
}

struct Sheet {
  PROPSHEETHEADERA hdr{};
  std::vector<HPROPSHEETPAGE> pages;  // owned: destroyed with the sheet
  std::vector<HWND> windows;          // a page's dialog once it was shown
  std::vector<bool> changed;
  HWND hwnd = nullptr;
  HWND tab = nullptr;
  int cur = -1;
  bool modeless = false;
  bool applied = false;  // some Apply succeeded
  INT_PTR restart = 0;   // ID_PSRESTARTWINDOWS or ID_PSREBOOTSYSTEM asked by a page
  bool ended = false;
  std::string caption;
  int grown = 0;  // pixels added below the first row of tabs for the further rows
};

Sheet* SheetOf(HWND h) { return reinterpret_cast<Sheet*>(GetWindowLongPtrA(h, DWLP_USER)); }

LRESULT Notify(Sheet& s, int index, UINT code, LPARAM lp = 0) {
  HWND page = s.windows[static_cast<size_t>(index)];
  if (!page || !IsWindow(page)) return 0;
  PSHNOTIFY n{};
  n.hdr.hwndFrom = s.hwnd;
  n.hdr.idFrom = 0;
  n.hdr.code = code;
  n.lParam = lp;
  // Each answer starts from 0, so that a page that handles the
  // notification without setting a result accepts.
  SetWindowLongPtrA(page, DWLP_MSGRESULT, 0);
  return SendMessageA(page, WM_NOTIFY, 0, reinterpret_cast<LPARAM>(&n));
}

RECT PageArea(Sheet& s) {
  RECT r;
  GetClientRect(s.tab, &r);
  SendMessageA(s.tab, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&r));
  MapWindowPoints(s.tab, s.hwnd, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

// Creates the dialog of a page the first time it is shown.
bool CreatePage(Sheet& s, int index) {
  HWND& w = s.windows[static_cast<size_t>(index)];
  if (w && IsWindow(w)) return true;
  PROPSHEETPAGEA& p = s.pages[static_cast<size_t>(index)]->psp;
  if ((p.dwFlags & PSP_USECALLBACK) && p.pfnCallback && !p.pfnCallback(nullptr, PSPCB_CREATE, &p)) return false;
  const DLGTEMPLATE_ORB* t = PageTemplate(p);
  if (!t) return false;
  DLGTEMPLATE_ORB copy = *t;
  copy.style = (copy.style & ~static_cast<DWORD>(WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | DS_MODALFRAME |
                                                 WS_VISIBLE | WS_DISABLED | DS_CENTER)) |
               WS_CHILD | DS_CONTROL;
  copy.exStyle |= WS_EX_CONTROLPARENT;
  copy.x = copy.y = 0;
  w = CreateDialogIndirectParamA(p.hInstance, &copy, s.hwnd, p.pfnDlgProc, reinterpret_cast<LPARAM>(&p));
  if (!w) return false;
  // Above the tab control, which lies under the whole page area.
  RECT r = PageArea(s);
  SetWindowPos(w, HWND_TOP, r.left, r.top, r.right - r.left, r.bottom - r.top, SWP_NOACTIVATE);
  return true;
}

void UpdateHelp(Sheet& s) {
  HWND help = GetDlgItem(s.hwnd, IDHELP);
  if (!help) return;
  bool has = s.cur >= 0 && (s.pages[static_cast<size_t>(s.cur)]->psp.dwFlags & PSP_HASHELP);
  EnableWindow(help, has);
}

// Shows a page: PSN_SETACTIVE may send the sheet on to the next page (-1)
// or to the page of a template id.
bool Activate(Sheet& s, int index, bool focusPage) {
  int n = static_cast<int>(s.pages.size());
  for (int tries = 0; tries < n && index >= 0 && index < n; ++tries) {
    if (!CreatePage(s, index)) return false;
    LRESULT r = Notify(s, index, PSN_SETACTIVE);
    if (r == 0) break;
    int next = index + 1;
    if (r != -1) {
      next = -1;
      for (int i = 0; i < n; ++i) {
        const PROPSHEETPAGEA& p = s.pages[static_cast<size_t>(i)]->psp;
        if (!(p.dwFlags & PSP_DLGINDIRECT) && reinterpret_cast<LRESULT>(p.pszTemplate) == r) next = i;
      }
    }
    index = next;
    if (index < 0 || index >= n) return false;
  }
  if (index < 0 || index >= n) return false;
  HWND now = s.windows[static_cast<size_t>(index)];
  if (s.cur >= 0 && s.cur != index && s.windows[static_cast<size_t>(s.cur)]) ShowWindow(s.windows[static_cast<size_t>(s.cur)], SW_HIDE);
  s.cur = index;
  SendMessageA(s.tab, TCM_SETCURSEL, static_cast<WPARAM>(index), 0);
  ShowWindow(now, SW_SHOW);
  UpdateHelp(s);
  if (focusPage) {
    HWND first = GetNextDlgTabItem(now, nullptr, FALSE);
    if (first && IsChild(now, first)) SetFocus(first);
  }
  return true;
}

// PSN_KILLACTIVE: a page whose answer is nonzero keeps the focus.
bool Leave(Sheet& s) { return s.cur < 0 || Notify(s, s.cur, PSN_KILLACTIVE) == 0; }

void SetApplyEnabled(Sheet& s) {
  HWND apply = GetDlgItem(s.hwnd, ID_APPLY_NOW);
  if (apply) EnableWindow(apply, std::find(s.changed.begin(), s.changed.end(), true) != s.changed.end());
}

// Apply (and OK): the current page must let go; then every page that was
// shown gets PSN_APPLY in order. A page that refuses stops it: with
// PSNRET_INVALID it becomes the current page.
bool Apply(Sheet& s, bool ok) {
  if (!Leave(s)) return false;
  for (int i = 0; i < static_cast<int>(s.pages.size()); ++i) {
    if (!s.windows[static_cast<size_t>(i)]) continue;
    LRESULT r = Notify(s, i, PSN_APPLY, ok ? TRUE : FALSE);
    if (r == PSNRET_INVALID) {
      if (i != s.cur) Activate(s, i, true);
      return false;
    }
    if (r == PSNRET_INVALID_NOCHANGEPAGE) return false;
  }
  s.applied = true;
  std::fill(s.changed.begin(), s.changed.end(), false);
  SetApplyEnabled(s);
  return true;
}

void End(Sheet& s) {
  s.ended = true;
  INT_PTR result = s.applied ? (s.restart ? s.restart : 1) : 0;
  if (s.modeless)
    DestroyWindow(s.hwnd);
  else
    EndDialog(s.hwnd, result);
}

void PressOk(Sheet& s) {
  if (Apply(s, true)) End(s);
}

void PressCancel(Sheet& s) {
  if (s.cur >= 0 && Notify(s, s.cur, PSN_QUERYCANCEL) != 0) return;
  for (int i = 0; i < static_cast<int>(s.pages.size()); ++i)
    if (s.windows[static_cast<size_t>(i)]) Notify(s, i, PSN_RESET, FALSE);
  End(s);
}

int IndexOf(Sheet& s, HPROPSHEETPAGE page, HWND pageWindow) {
  for (size_t i = 0; i < s.pages.size(); ++i)
    if ((page && s.pages[i] == page) || (pageWindow && s.windows[i] == pageWindow)) return static_cast<int>(i);
  return -1;
}

std::string TabText(const PROPSHEETPAGEA& p) {
  if (p.dwFlags & PSP_USETITLE) return TextArg(p.hInstance, p.pszTitle);
  const DLGTEMPLATE_ORB* t = PageTemplate(p);
  return t && t->caption ? std::string(t->caption, strnlen(t->caption, 256)) : std::string();
}

void InsertTab(Sheet& s, int index) {
  RECT r;
  GetClientRect(s.tab, &r);
  HFONT font = reinterpret_cast<HFONT>(SendMessageA(s.tab, WM_GETFONT, 0, 0));
  // A long title is cut so that its tab stays inside the sheet.
  std::string text = FitText(font, TabText(s.pages[static_cast<size_t>(index)]->psp), std::max<int>(24, r.right - 24));
  TCITEMA item{};
  item.mask = TCIF_TEXT;
  item.pszText = text.data();
  SendMessageA(s.tab, TCM_INSERTITEMA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
}

// The tabs go on as many rows as they need: the tab control, and the sheet
// with it, grows (or shrinks back) by the rows past the first, so that the
// pages keep their size and the buttons stay below them.
void FitTabRows(Sheet& s) {
  RECT first{};
  if (!SendMessageA(s.tab, TCM_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first))) return;
  const int rows = static_cast<int>(SendMessageA(s.tab, TCM_GETROWCOUNT, 0, 0));
  const int want = std::max(0, rows - 1) * static_cast<int>(first.bottom - first.top);
  const int delta = want - s.grown;
  if (delta == 0) return;
  s.grown = want;
  constexpr UINT kKeep = SWP_NOZORDER | SWP_NOACTIVATE;
  RECT r;
  GetWindowRect(s.tab, &r);
  SetWindowPos(s.tab, nullptr, 0, 0, r.right - r.left, r.bottom - r.top + delta, kKeep | SWP_NOMOVE);
  for (int id : {IDOK, IDCANCEL, ID_APPLY_NOW, IDHELP}) {
    HWND b = GetDlgItem(s.hwnd, id);
    if (!b) continue;
    GetWindowRect(b, &r);
    MapWindowPoints(nullptr, s.hwnd, reinterpret_cast<POINT*>(&r), 2);
    SetWindowPos(b, nullptr, r.left, r.top + delta, 0, 0, kKeep | SWP_NOSIZE);
  }
  // The sheet stays where it was centred.
  GetWindowRect(s.hwnd, &r);
  SetWindowPos(s.hwnd, nullptr, r.left, std::max(0, static_cast<int>(r.top) - delta / 2), r.right - r.left,
               r.bottom - r.top + delta, kKeep);
  const RECT area = PageArea(s);
  for (HWND page : s.windows)
    if (page && IsWindow(page))
      SetWindowPos(page, nullptr, area.left, area.top, area.right - area.left, area.bottom - area.top, kKeep);
}

void SetTitle(Sheet& s, DWORD style, const std::string& title) {
  s.caption = title;
  std::string text = (style & PSH_PROPTITLE) ? title + " Properties" : title;
  SetWindowTextA(s.hwnd, text.c_str());
}

// Ctrl+Tab and Ctrl+PageDown show the next page, Ctrl+Shift+Tab and
// Ctrl+PageUp the previous one, round at the ends, as a click on the tab
// does: the page shown may refuse to go. The focus, when it was on the page
// that went, moves to the tab control.
bool SheetKeys(HWND h, const MSG& m) {
  if (m.message != WM_KEYDOWN || GetKeyState(VK_CONTROL) >= 0) return false;
  int step = 0;
  switch (m.wParam) {
    case VK_TAB: step = GetKeyState(VK_SHIFT) < 0 ? -1 : 1; break;
    case VK_NEXT: step = 1; break;
    case VK_PRIOR: step = -1; break;
    default: return false;
  }
  if (SendMessageA(m.hwnd, WM_GETDLGCODE, m.wParam, reinterpret_cast<LPARAM>(&m)) & DLGC_WANTMESSAGE) return false;
  Sheet* sp = SheetOf(h);
  if (!sp || sp->pages.empty() || sp->cur < 0) return true;
  Sheet& s = *sp;
  const int n = static_cast<int>(s.pages.size());
  const HWND before = s.windows[static_cast<size_t>(s.cur)];
  SendMessageA(s.tab, TCM_SETCURFOCUS, static_cast<WPARAM>(((s.cur + step) % n + n) % n), 0);
  HWND focus = GetFocus();
  if (IsWindow(h) && (!focus || (before && IsChild(before, focus) && !IsWindowVisible(before)))) SetFocus(s.tab);
  return true;
}

INT_PTR Result(HWND h, LRESULT value) {
  SetWindowLongPtrA(h, DWLP_MSGRESULT, value);
  return TRUE;
}

void SheetInit(HWND h, Sheet& s) {
  s.hwnd = h;
  s.tab = GetDlgItem(h, ID_SHEET_TABS);
  if (auto w = W(h); w && w->dlg) w->dlg->keys = SheetKeys;
  s.windows.assign(s.pages.size(), nullptr);
  s.changed.assign(s.pages.size(), false);
  SetTitle(s, s.hdr.dwFlags, TextArg(s.hdr.hInstance, s.hdr.pszCaption));
  for (int i = 0; i < static_cast<int>(s.pages.size()); ++i) InsertTab(s, i);
  FitTabRows(s);
  for (int i = 0; i < static_cast<int>(s.pages.size()); ++i)
    if (s.pages[static_cast<size_t>(i)]->psp.dwFlags & PSP_PREMATURE) CreatePage(s, i);
  int start = 0;
  if (s.hdr.dwFlags & PSH_USEPSTARTPAGE) {
    std::string want = TextArg(s.hdr.hInstance, s.hdr.pStartPage);
    for (int i = 0; i < static_cast<int>(s.pages.size()); ++i)
      if (TabText(s.pages[static_cast<size_t>(i)]->psp) == want) start = i;
  } else if (s.hdr.nStartPage < s.pages.size()) {
    start = static_cast<int>(s.hdr.nStartPage);
  }
  SetApplyEnabled(s);
  if (!Activate(s, start, true)) Activate(s, 0, true);
  if ((s.hdr.dwFlags & PSH_USECALLBACK) && s.hdr.pfnCallback) s.hdr.pfnCallback(h, PSCB_INITIALIZED, 0);
}

INT_PTR CALLBACK SheetProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  Sheet* sp = SheetOf(h);
  if (msg == WM_INITDIALOG) {
    SetWindowLongPtrA(h, DWLP_USER, lp);
    SheetInit(h, *reinterpret_cast<Sheet*>(lp));
    return FALSE;  // the focus is on the first page's first control
  }
  if (!sp) return FALSE;
  Sheet& s = *sp;
  switch (msg) {
    case WM_COMMAND:
      // Only a click presses a button; its other notifications carry the
      // same id.
      if (HIWORD(wp) != BN_CLICKED) return FALSE;
      switch (LOWORD(wp)) {
        case IDOK: PressOk(s); return TRUE;
        case IDCANCEL: PressCancel(s); return TRUE;
        case ID_APPLY_NOW:
          if (Apply(s, false) && s.cur >= 0) Notify(s, s.cur, PSN_SETACTIVE);
          return TRUE;
        case IDHELP:
          if (s.cur >= 0) Notify(s, s.cur, PSN_HELP);
          return TRUE;
        default:
          return FALSE;
      }
    case WM_NOTIFY: {
      auto* n = reinterpret_cast<NMHDR*>(lp);
      if (!n || n->hwndFrom != s.tab) return FALSE;
      if (n->code == TCN_SELCHANGING) return Result(h, Leave(s) ? FALSE : TRUE);
      if (n->code == TCN_SELCHANGE) {
        int want = static_cast<int>(SendMessageA(s.tab, TCM_GETCURSEL, 0, 0));
        if (!Activate(s, want, false)) SendMessageA(s.tab, TCM_SETCURSEL, static_cast<WPARAM>(s.cur), 0);
        return TRUE;
      }
      return FALSE;
    }
    case PSM_SETCURSEL: {
      int index = lp ? IndexOf(s, reinterpret_cast<HPROPSHEETPAGE>(lp), nullptr) : static_cast<int>(wp);
      if (index < 0 || index >= static_cast<int>(s.pages.size())) return Result(h, FALSE);
      if (index == s.cur) return Result(h, TRUE);
      return Result(h, Leave(s) && Activate(s, index, true));
    }
    case PSM_SETCURSELID: {
      for (int i = 0; i < static_cast<int>(s.pages.size()); ++i) {
        const PROPSHEETPAGEA& p = s.pages[static_cast<size_t>(i)]->psp;
        if (!(p.dwFlags & PSP_DLGINDIRECT) && reinterpret_cast<LPARAM>(p.pszTemplate) == lp)
          return Result(h, i == s.cur || (Leave(s) && Activate(s, i, true)));
      }
      return Result(h, FALSE);
    }
    case PSM_ADDPAGE: {
      auto page = reinterpret_cast<HPROPSHEETPAGE>(lp);
      if (!ValidPage(page)) return Result(h, FALSE);
      s.pages.push_back(page);
      s.windows.push_back(nullptr);
      s.changed.push_back(false);
      InsertTab(s, static_cast<int>(s.pages.size()) - 1);
      FitTabRows(s);
      return Result(h, TRUE);
    }
    case PSM_REMOVEPAGE: {
      int index = lp ? IndexOf(s, reinterpret_cast<HPROPSHEETPAGE>(lp), nullptr) : static_cast<int>(wp);
      if (index < 0 || index >= static_cast<int>(s.pages.size()) || s.pages.size() == 1) return Result(h, FALSE);
      if (index == s.cur) {
        int other = index == 0 ? 1 : index - 1;
        if (!Activate(s, other, true)) return Result(h, FALSE);
      }
      size_t i = static_cast<size_t>(index);
      if (s.windows[i]) DestroyWindow(s.windows[i]);
      DestroyPropertySheetPage(s.pages[i]);
      s.pages.erase(s.pages.begin() + index);
      s.windows.erase(s.windows.begin() + index);
      s.changed.erase(s.changed.begin() + index);
      SendMessageA(s.tab, TCM_DELETEITEM, static_cast<WPARAM>(index), 0);
      if (s.cur > index) --s.cur;
      SendMessageA(s.tab, TCM_SETCURSEL, static_cast<WPARAM>(s.cur), 0);
      FitTabRows(s);
      SetApplyEnabled(s);
      return Result(h, TRUE);
    }
    case PSM_CHANGED:
    case PSM_UNCHANGED: {
      int index = IndexOf(s, nullptr, reinterpret_cast<HWND>(wp));
      if (index >= 0) s.changed[static_cast<size_t>(index)] = msg == PSM_CHANGED;
      SetApplyEnabled(s);
      return Result(h, 0);
    }
    case PSM_RESTARTWINDOWS:
      s.restart |= ID_PSRESTARTWINDOWS;
      return Result(h, 0);
    case PSM_REBOOTSYSTEM:
      s.restart |= ID_PSREBOOTSYSTEM;
      return Result(h, 0);
    case PSM_CANCELTOCLOSE:
      if (HWND cancel = GetDlgItem(h, IDCANCEL)) EnableWindow(cancel, FALSE);
      SetDlgItemTextA(h, IDOK, "Close");
      return Result(h, 0);
    case PSM_QUERYSIBLINGS:
      for (HWND page : s.windows)
        if (page && IsWindow(page))
          if (LRESULT r = SendMessageA(page, PSM_QUERYSIBLINGS, wp, lp)) return Result(h, r);
      return Result(h, 0);
    case PSM_APPLY:
      return Result(h, Apply(s, false) ? TRUE : FALSE);
    case PSM_SETTITLEA: {
      HINSTANCE inst = s.hdr.hInstance;
      SetTitle(s, static_cast<DWORD>(wp), TextArg(inst, reinterpret_cast<LPCSTR>(lp)));
      return Result(h, 0);
    }
    case PSM_PRESSBUTTON: {
      int id = 0;
      switch (wp) {
        case PSBTN_OK: id = IDOK; break;
        case PSBTN_CANCEL: id = IDCANCEL; break;
        case PSBTN_APPLYNOW: id = ID_APPLY_NOW; break;
        case PSBTN_HELP: id = IDHELP; break;
        default: return Result(h, FALSE);
      }
      HWND b = GetDlgItem(h, id);
      if (b && !IsWindowEnabled(b)) return Result(h, FALSE);
      PostMessageA(h, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(b));
      return Result(h, TRUE);
    }
    case PSM_GETTABCONTROL:
      return Result(h, reinterpret_cast<LRESULT>(s.tab));
    case PSM_GETCURRENTPAGEHWND:
      return Result(h, s.ended || s.cur < 0 ? 0 : reinterpret_cast<LRESULT>(s.windows[static_cast<size_t>(s.cur)]));
    case PSM_ISDIALOGMESSAGE: {
      auto* m = reinterpret_cast<MSG*>(lp);
      if (!m || (m->hwnd != h && !IsChild(h, m->hwnd))) return Result(h, FALSE);
      return Result(h, IsDialogMessageA(h, m));
    }
    case WM_NCDESTROY:
      if (s.modeless) {
        for (HPROPSHEETPAGE p : s.pages) DestroyPropertySheetPage(p);
        delete sp;
      }
      SetWindowLongPtrA(h, DWLP_USER, 0);
      return FALSE;
    default:
      return FALSE;
  }
}

// The sheet's template: as large as its largest page, with the tab strip
// above and the buttons below.
void BuildTemplate(TemplateBuilder& b, Sheet& s, short* cx, short* cy) {
  short pageW = 212, pageH = 114;  // the usual page size when no template says more
  for (HPROPSHEETPAGE p : s.pages)
    if (const DLGTEMPLATE_ORB* t = PageTemplate(p->psp)) {
      pageW = std::max(pageW, t->cx);
      pageH = std::max(pageH, t->cy);
    }
  short tabW = static_cast<short>(pageW + 8), tabH = static_cast<short>(pageH + 20);
  *cx = static_cast<short>(tabW + 2 * kMargin);
  *cy = static_cast<short>(tabH + 3 * kMargin + kButtonH);
  std::vector<std::pair<int, const char*>> buttons = {{IDOK, "OK"}, {IDCANCEL, "Cancel"}};
  if (!(s.hdr.dwFlags & PSH_NOAPPLYNOW)) buttons.push_back({ID_APPLY_NOW, "&Apply"});
  if (s.hdr.dwFlags & PSH_HASHELP) buttons.push_back({IDHELP, "Help"});
  short x = static_cast<short>(*cx - kMargin - static_cast<int>(buttons.size()) * (kButtonW + 4) + 4);
  short y = static_cast<short>(*cy - kMargin - kButtonH);
  for (auto& [id, text] : buttons) {
    DWORD style = WS_TABSTOP | (id == IDOK ? static_cast<DWORD>(BS_DEFPUSHBUTTON | WS_GROUP) : static_cast<DWORD>(BS_PUSHBUTTON));
    b.Add(WC_BUTTON, text, id, style, x, y, kButtonW, kButtonH);
    x = static_cast<short>(x + kButtonW + 4);
  }
  // The tab control comes last, below the page shown (which goes on top):
  // Tab goes from the tab strip round to the page, through the page to the
  // buttons and from the buttons back to the tab strip. Its tabs go on
  // further rows when one does not hold them.
  b.Add(WC_TABCONTROL, "", ID_SHEET_TABS, WS_TABSTOP | WS_GROUP | WS_CLIPSIBLINGS | TCS_MULTILINE, kMargin, kMargin,
        tabW, tabH);
}

}  // namespace

}  // namespace orb::ui

using namespace orb::ui;

extern "C" {

HPROPSHEETPAGE CreatePropertySheetPageA(LPCPROPSHEETPAGEA page) {
  if (!page || page->dwSize < PROPSHEETPAGEA_V1_SIZE || page->dwSize > sizeof(PROPSHEETPAGEA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if ((page->dwFlags & PSP_DLGINDIRECT) ? !page->pResource : !page->pszTemplate) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* p = new PropSheetPage__;
  std::memcpy(&p->psp, page, page->dwSize);
  p->psp.dwSize = page->dwSize;
  if (p->psp.dwFlags & PSP_USEREFPARENT && p->psp.pcRefParent) ++*p->psp.pcRefParent;
  return p;
}

BOOL DestroyPropertySheetPage(HPROPSHEETPAGE page) {
  if (!ValidPage(page)) return FALSE;
  PROPSHEETPAGEA& p = page->psp;
  if ((p.dwFlags & PSP_USECALLBACK) && p.pfnCallback) p.pfnCallback(nullptr, PSPCB_RELEASE, &p);
  if ((p.dwFlags & PSP_USEREFPARENT) && p.pcRefParent && *p.pcRefParent) --*p.pcRefParent;
  page->magic = 0;
  delete page;
  return TRUE;
}

INT_PTR PropertySheetA(LPCPROPSHEETHEADERA header) {
  if (!header || (header->dwSize != PROPSHEETHEADERA_V1_SIZE && header->dwSize != sizeof(PROPSHEETHEADERA)) ||
      header->nPages == 0 || !header->ppsp) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (header->dwFlags & PSH_WIZARD) {
    // Wizards are not part of this window system.
    SetLastError(ERROR_NOT_SUPPORTED);
    return -1;
  }
  InitCommonControls();
  auto s = std::make_unique<Sheet>();
  std::memcpy(&s->hdr, header, header->dwSize);
  s->modeless = (header->dwFlags & PSH_MODELESS) != 0;
  // The sheet owns its pages, also those given as handles.
  bool ok = true;
  if (header->dwFlags & PSH_PROPSHEETPAGE) {
    const unsigned char* at = reinterpret_cast<const unsigned char*>(header->ppsp);
    for (UINT i = 0; i < header->nPages && ok; ++i) {
      auto* rec = reinterpret_cast<const PROPSHEETPAGEA*>(at);
      HPROPSHEETPAGE p = CreatePropertySheetPageA(rec);
      if (!p) ok = false;
      else s->pages.push_back(p);
      at += rec->dwSize;
    }
  } else {
    for (UINT i = 0; i < header->nPages; ++i)
      if (ValidPage(header->phpage[i])) s->pages.push_back(header->phpage[i]);
      else ok = false;
  }
  auto cleanup = [&] {
    for (HPROPSHEETPAGE p : s->pages) DestroyPropertySheetPage(p);
    s->pages.clear();
  };
  if (!ok) {
    cleanup();
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  short cx, cy;
  TemplateBuilder b("", 0, 0, WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_3DLOOK |
                                    (s->modeless ? WS_VISIBLE : 0u));
  BuildTemplate(b, *s, &cx, &cy);
  b.Size(cx, cy);
  if ((header->dwFlags & PSH_USECALLBACK) && header->pfnCallback)
    header->pfnCallback(nullptr, PSCB_PRECREATE, reinterpret_cast<LPARAM>(b.Get()));
  if (s->modeless) {
    Sheet* raw = s.release();
    HWND h = CreateDialogIndirectParamA(header->hInstance, b.Get(), header->hwndParent, SheetProc, reinterpret_cast<LPARAM>(raw));
    if (!h) {
      for (HPROPSHEETPAGE p : raw->pages) DestroyPropertySheetPage(p);
      delete raw;
      return -1;
    }
    return reinterpret_cast<INT_PTR>(h);
  }
  INT_PTR r = DialogBoxIndirectParamA(header->hInstance, b.Get(), header->hwndParent, SheetProc, reinterpret_cast<LPARAM>(s.get()));
  cleanup();
  return r;
}

}  // extern "C"
