#include <cstdlib>
#include <cstring>
#include <mutex>
#include <strings.h>
#include <unordered_set>

#include "uikit/app.h"
#include "uikit/util.h"
#include "uikit/window.h"
#include "win32/format.h"

namespace {

constexpr int kTextMax = 1024;  // formatted titles and texts
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// The objects alive: the user data of a window names a kit object only when
// it is one of these.
std::unordered_set<const UiWindow*>& Live() {
  static auto* live = new std::unordered_set<const UiWindow*>;
  return *live;
}
std::mutex& LiveLock() {
  static auto* m = new std::mutex;
  return *m;
}

// A window rectangle in its parent's client coordinates (a child), else on
// the screen.
RECT PlacementOf(HWND hwnd) {
  RECT r{};
  GetWindowRect(hwnd, &r);
  HWND parent = (GetWindowLongPtrA(hwnd, GWL_STYLE) & WS_CHILD) ? GetParent(hwnd) : nullptr;
  if (parent) MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&r), 2);
  return r;
}

int Sign(int v) { return v > 0 ? 1 : v < 0 ? -1 : 0; }

}  // namespace

UiRect::UiRect(int l, int t, int r, int b) {
  left = l < r ? l : r;
  right = l < r ? r : l;
  top = t < b ? t : b;
  bottom = t < b ? b : t;
}

UiRect& UiRect::operator=(const UiRect& r) {
  UiRect n(r.left, r.top, r.right, r.bottom);
  left = n.left;
  top = n.top;
  right = n.right;
  bottom = n.bottom;
  return *this;
}

void UiRect::Inflate(const UiRect& by) {
  left -= by.left;
  top -= by.top;
  right += by.right;
  bottom += by.bottom;
}

UiWindow::UiWindow(HWND parent, const char* title, HINSTANCE instance)
    : parent_(parent), instance_(instance), style_(parent ? WS_CHILD | WS_VISIBLE : WS_VISIBLE) {
  {
    std::lock_guard lk(LiveLock());
    Live().insert(this);
  }
  title_ = DupString(title, -1);  // kept as it stands, never used as a format
}

UiWindow::~UiWindow() {
  if (hwnd_ && IsWindow(hwnd_)) DestroyWindow(hwnd_);
  {
    std::lock_guard lk(LiveLock());
    Live().erase(this);
  }
  std::free(title_);
  std::free(sizing_);
  std::free(animation_);
  for (ChildNode* n = childHead_; n;) {
    ChildNode* next = n->next;
    delete n->child;
    delete n;
    n = next;
  }
  if (font_ && (kitFlags_ & UIF_OWNFONT)) DeleteObject(font_);
}

UiWindow* UiWindow::FromHandle(HWND hwnd) {
  if (!hwnd) return nullptr;
  auto* p = reinterpret_cast<UiWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (!p) return nullptr;
  std::lock_guard lk(LiveLock());
  return Live().count(p) ? p : nullptr;
}

int UiWindow::Validate() { return 1; }
int UiWindow::OnContextMenu(HWND, UINT, WORD) { return 0; }
const char* UiWindow::ClassName() { return nullptr; }
WORD UiWindow::IconId() { return 0; }
int UiWindow::PreTranslate(MSG*) { return 0; }
int UiWindow::OnMeasureItem(MEASUREITEMSTRUCT*) { return 0; }
int UiWindow::OnDrawItem(DRAWITEMSTRUCT*) { return 0; }
int UiWindow::OnDeleteItem(DELETEITEMSTRUCT*) { return 0; }
int UiWindow::OnHelp(HELPINFO*) { return 0; }

LRESULT UiWindow::DefaultProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (previous_) return CallWindowProcA(previous_, hwnd_, msg, wp, lp);
  return DefWindowProcA(hwnd_, msg, wp, lp);
}

LRESULT UiWindow::OnSysCommand(UINT command, int x, int y) {
  return DefaultProc(WM_SYSCOMMAND, command, MAKELPARAM(x, y));
}

LRESULT UiWindow::OnCommand(UINT id, HWND control, WORD) {
  return DefaultProc(WM_COMMAND, id, reinterpret_cast<LPARAM>(control));
}

LRESULT UiWindow::SetRedraw(BOOL redraw) { return SendMessageA(hwnd_, WM_SETREDRAW, redraw, 0); }

void UiWindow::OnCreate() {
  if (title_) SetWindowTextA(hwnd_, title_);
  if ((kitFlags_ & UIF_NOCHILDREN) || !childHead_) return;
  UpdateBaseUnits();
  for (ChildNode* n = childHead_; n; n = n->next) {
    UiWindow* c = n->child;
    if (!(c->kitFlags_ & UIF_CREATECHILD)) continue;
    if (c->hwnd_) {
      c->kitFlags_ &= ~(UIF_DIALOGUNITS | UIF_CREATECHILD);
      continue;
    }
    if (c->kitFlags_ & UIF_DIALOGUNITS) {
      c->x_ = c->x_ * baseX_ / 4;
      c->width_ = c->width_ * baseX_ / 4;
      c->y_ = c->y_ * baseY_ / 8;
      c->height_ = c->height_ * baseY_ / 8;
    }
    c->style_ |= WS_CHILD;
    c->Create(hwnd_);
    if (font_ && (c->kitFlags_ & UIF_PARENTFONT) && c->hwnd_)
      SendMessageA(c->hwnd_, WM_SETFONT, reinterpret_cast<WPARAM>(font_), TRUE);
  }
}

void UiWindow::OnDestroy() {
  if (kitFlags_ & UIF_MAINWINDOW) PostQuitMessage(0);
}

UiWindow* UiWindow::AddChild(UiWindow* child) {
  if (!child) return nullptr;
  auto* n = new ChildNode{child, nullptr};
  if (childTail_)
    childTail_->next = n;
  else
    childHead_ = n;
  childTail_ = n;
  child->style_ |= WS_CHILD;
  return child;
}

int UiWindow::SetFont(HFONT font, BOOL owned) {
  if (font_ && font_ != font && (kitFlags_ & UIF_OWNFONT)) DeleteObject(font_);
  font_ = font;
  if (owned)
    kitFlags_ |= UIF_OWNFONT;
  else
    kitFlags_ &= ~UIF_OWNFONT;
  UpdateBaseUnits();
  return 1;
}

int UiWindow::UpdateBaseUnits() {
  if (!hwnd_) return 0;
  HDC dc = GetDC(hwnd_);
  HFONT font = font_ ? font_ : reinterpret_cast<HFONT>(SendMessageA(hwnd_, WM_GETFONT, 0, 0));
  HGDIOBJ old = font ? SelectObject(dc, font) : nullptr;
  SIZE size{};
  TEXTMETRICA tm{};
  GetTextExtentPoint32A(dc, kAlphabet, 52, &size);
  GetTextMetricsA(dc, &tm);
  if (old) SelectObject(dc, old);
  ReleaseDC(hwnd_, dc);
  baseX_ = static_cast<WORD>((size.cx / 26 + 1) / 2);
  baseY_ = static_cast<WORD>(tm.tmHeight);
  return 1;
}

namespace {

// Formats into a buffer of kTextMax + 1 characters.
void FormatInto(char* out, const char* format, va_list args) {
  if (!format) {
    *out = '\0';
    return;
  }
  wvsprintfA(out, format, args);
  out[kTextMax] = '\0';
}

bool LoadFormat(UINT id, char* out) {
  // A text of the resource library, at most 256 characters.
  return LoadText(id, out, 257) > 0;
}

}  // namespace

namespace {

// Stores a heap copy of a title (null for none) and shows it.
int StoreTitle(char*& title, HWND hwnd, const char* text) {
  std::free(title);
  title = text ? DupString(text, -1) : nullptr;
  if (hwnd) SetWindowTextA(hwnd, text ? text : "");
  return text && !title ? 0 : 1;
}

}  // namespace

// The variadic text calls: a format (given, or a text id of the resource
// library) formatted into at most kTextMax characters.
#define UI_FORMAT_ARGS(out, format, last)  \
  char out[kTextMax + 1];                  \
  do {                                     \
    va_list args;                          \
    va_start(args, last);                  \
    FormatInto(out, format, args);         \
    va_end(args);                          \
  } while (0)
#define UI_FORMAT_ID_ARGS(out, id)          \
  char out##Format[257];                    \
  if (!LoadFormat(id, out##Format)) out##Format[0] = '\0'; \
  UI_FORMAT_ARGS(out, out##Format, id)

int UiWindow::SetTitle(const char* format, ...) {
  UI_FORMAT_ARGS(text, format, format);
  return StoreTitle(title_, hwnd_, format ? text : nullptr);
}

int UiWindow::SetTitleId(UINT id, ...) {
  UI_FORMAT_ID_ARGS(text, id);
  return StoreTitle(title_, hwnd_, text);
}

int UiWindow::SetText(const char* format, ...) {
  UI_FORMAT_ARGS(text, format, format);
  return static_cast<int>(SendMessageA(hwnd_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
}

int UiWindow::SetTextId(UINT id, ...) {
  UI_FORMAT_ID_ARGS(text, id);
  return static_cast<int>(SendMessageA(hwnd_, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)));
}

int UiWindow::SetItemText(int item, const char* format, ...) {
  UI_FORMAT_ARGS(text, format, format);
  return SetDlgItemTextA(hwnd_, item, text) ? static_cast<int>(std::strlen(text)) : 0;
}

int UiWindow::SetItemTextId(int item, UINT id, ...) {
  UI_FORMAT_ID_ARGS(text, id);
  return SetDlgItemTextA(hwnd_, item, text) ? static_cast<int>(std::strlen(text)) : 0;
}

void UiWindow::AddSysMenuItem(UINT textId, UINT command) {
  HMENU menu = GetSystemMenu(hwnd_, FALSE);
  if (!menu) return;
  char text[257];
  LoadText(textId, text, sizeof text);
  InsertMenuA(menu, SC_CLOSE, MF_BYCOMMAND | MF_STRING, command, text);
}

void UiWindow::AddSysMenuSeparator() {
  HMENU menu = GetSystemMenu(hwnd_, FALSE);
  if (menu) InsertMenuA(menu, SC_CLOSE, MF_BYCOMMAND | MF_SEPARATOR, 0, nullptr);
}

namespace {

// Reads a style word from the window when there is one, changes the
// object's copy and the window's.
DWORD ChangeStyle(HWND hwnd, int index, DWORD& copy, DWORD set, DWORD clear) {
  if (hwnd) copy = static_cast<DWORD>(GetWindowLongPtrA(hwnd, index));
  DWORD changed = (copy | set) & ~clear;
  if (changed != copy) {
    copy = changed;
    if (hwnd) SetWindowLongPtrA(hwnd, index, static_cast<LONG_PTR>(copy));
  }
  return copy;
}

}  // namespace

DWORD UiWindow::GetStyle() { return ChangeStyle(hwnd_, GWL_STYLE, style_, 0, 0); }
void UiWindow::SetStyle(DWORD bits) { ChangeStyle(hwnd_, GWL_STYLE, style_, bits, 0); }
void UiWindow::ClearStyle(DWORD bits) { ChangeStyle(hwnd_, GWL_STYLE, style_, 0, bits); }
DWORD UiWindow::GetExStyle() { return ChangeStyle(hwnd_, GWL_EXSTYLE, exStyle_, 0, 0); }
void UiWindow::SetExStyle(DWORD bits) { ChangeStyle(hwnd_, GWL_EXSTYLE, exStyle_, bits, 0); }
void UiWindow::ClearExStyle(DWORD bits) { ChangeStyle(hwnd_, GWL_EXSTYLE, exStyle_, 0, bits); }

int UiWindow::ScreenToClient(int* x, int* y) {
  POINT p{*x, *y};
  if (!::ScreenToClient(hwnd_, &p)) return 0;
  *x = p.x;
  *y = p.y;
  return 1;
}

int UiWindow::ClientToScreen(int* x, int* y) {
  POINT p{*x, *y};
  if (!::ClientToScreen(hwnd_, &p)) return 0;
  *x = p.x;
  *y = p.y;
  return 1;
}

int UiWindow::SetSizingRule(const SizingRule* rule) {
  if (!rule) return 0;
  auto* copy = static_cast<SizingRule*>(std::malloc(sizeof(SizingRule)));
  if (!copy) return 0;
  *copy = *rule;
  copy->pending = 0;
  std::free(sizing_);
  sizing_ = copy;
  SetStyle(WS_THICKFRAME);
  return 1;
}

void UiWindow::ClearSizingRule() {
  std::free(sizing_);
  sizing_ = nullptr;
  ClearStyle(WS_THICKFRAME);
}

int UiWindow::StartMoveAnimation(int targetWidth, int targetHeight, UINT endMessage, UINT timerId, int step,
                                 UINT periodMs) {
  if (animation_) {
    if (hwnd_) KillTimer(hwnd_, animation_->timerId);
    std::free(animation_);
    animation_ = nullptr;
  }
  auto* a = static_cast<MoveAnimation*>(std::malloc(sizeof(MoveAnimation)));
  if (!a) return 0;
  a->active = 1;
  a->signX = static_cast<DWORD>(Sign(targetWidth - width_));
  a->signY = static_cast<DWORD>(Sign(targetHeight - height_));
  a->timerId = timerId;
  a->targetWidth = static_cast<DWORD>(targetWidth);
  a->targetHeight = static_cast<DWORD>(targetHeight);
  a->step = static_cast<DWORD>(step);
  a->endMessage = endMessage;
  animation_ = a;
  return hwnd_ && SetTimer(hwnd_, timerId, periodMs, nullptr) ? 1 : 0;
}

void UiWindow::ReadPlacement() {
  RECT r = PlacementOf(hwnd_);
  x_ = r.left;
  y_ = r.top;
  width_ = r.right - r.left;
  height_ = r.bottom - r.top;
}

void UiWindow::Attach() {
  if (!hwnd_) return;
  exStyle_ = static_cast<DWORD>(GetWindowLongPtrA(hwnd_, GWL_EXSTYLE));
  style_ = static_cast<DWORD>(GetWindowLongPtrA(hwnd_, GWL_STYLE));
  if (style_ & WS_CHILD) parent_ = GetParent(hwnd_);
  ReadPlacement();
  if (kitFlags_ & UIF_ATTACHED) return;
  if (GetWindowLongPtrA(hwnd_, GWLP_USERDATA)) {
    previous_ = nullptr;  // a window of a kit class: its procedure already is ours
    return;
  }
  SetWindowLongPtrA(hwnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  auto old = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&UiWindow::WindowProc)));
  previous_ = old == &UiWindow::WindowProc ? nullptr : old;
  kitFlags_ |= UIF_ATTACHED;
  OnCreate();
}

int UiWindow::Create(HWND parent) {
  if (parent) {
    parent_ = parent;
    // A window made a pop-up (a tooltip) stays one: the parent owns it.
    if (!(style_ & WS_POPUP)) style_ |= WS_CHILD;
  }
  if (!instance_)
    instance_ = parent_ ? reinterpret_cast<HINSTANCE>(GetWindowLongPtrA(parent_, GWLP_HINSTANCE)) : nullptr;
  if (!instance_) instance_ = GetModuleInstance();
  const char* cls = ClassName();
  HWND hwnd = CreateWindowExA(exStyle_, cls, title_ ? title_ : "", style_, x_, y_, width_, height_, parent_,
                              reinterpret_cast<HMENU>(static_cast<UINT_PTR>(controlId_)), instance_, this);
  if (!hwnd) {
    ShowApiError(nullptr, IDS_UI_CANNOT_CREATE_WINDOW, cls ? cls : "");
    return 0;
  }
  hwnd_ = hwnd;
  Attach();
  return 1;
}

namespace {

// The owner-draw messages go to the object of the child control they name.
bool Reflect(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if ((msg != WM_DRAWITEM && msg != WM_MEASUREITEM && msg != WM_DELETEITEM) || wp == 0) return false;
  UiWindow* child = UiWindow::FromHandle(GetDlgItem(hwnd, static_cast<int>(wp)));
  if (!child) return false;
  switch (msg) {
    case WM_DRAWITEM:
      return child->OnDrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(lp)) != 0;
    case WM_MEASUREITEM:
      return child->OnMeasureItem(reinterpret_cast<MEASUREITEMSTRUCT*>(lp)) != 0;
    default:
      return child->OnDeleteItem(reinterpret_cast<DELETEITEMSTRUCT*>(lp)) != 0;
  }
}

}  // namespace

LRESULT CALLBACK UiWindow::WindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_CREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCTA*>(lp);
    SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(cs->lpCreateParams));
  }
  return Route(hwnd, msg, wp, lp, TRUE);
}

LRESULT UiWindow::Route(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp, BOOL fallback) {
  if (msg != WM_CREATE && Reflect(hwnd, msg, wp, lp)) return TRUE;
  UiWindow* w = FromHandle(hwnd);
  if (!w) return fallback ? DefWindowProcA(hwnd, msg, wp, lp) : FALSE;
  if (msg == WM_CREATE || msg == WM_INITDIALOG) w->hwnd_ = hwnd;
  return w->Dispatch(msg, wp, lp);
}

LRESULT UiWindow::Dispatch(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_CREATE:
    case WM_INITDIALOG:
      Attach();
      OnCreate();
      return DefaultProc(msg, wp, lp);

    case WM_DESTROY: {
      OnDestroy();
      // A control taken over still hears of its end, to free what it holds.
      if (previous_) CallWindowProcA(previous_, hwnd_, msg, wp, lp);
      hwnd_ = nullptr;
      kitFlags_ &= ~UIF_ATTACHED;
      return 0;
    }

    case WM_MOVE:
      if (!IsIconic(hwnd_) && !IsZoomed(hwnd_)) {
        RECT r = PlacementOf(hwnd_);
        x_ = r.left;
        y_ = r.top;
      }
      break;

    case WM_SIZE:
      if (wp == SIZE_RESTORED || wp == SIZE_MAXIMIZED) {
        ReadPlacement();
        if (sizing_ && sizing_->pending) {
          sizing_->pending = 0;
          SendMessageA(parent_, sizing_->message, reinterpret_cast<WPARAM>(hwnd_), reinterpret_cast<LPARAM>(sizing_));
        }
      }
      break;

    case WM_SETCURSOR:
      if (sizing_) {
        UINT hit = LOWORD(lp);
        UINT edge = hit >= HTLEFT && hit <= HTBOTTOMRIGHT ? hit - HTLEFT + WMSZ_LEFT : sizing_->edge;
        if (edge != sizing_->edge) {
          SetCursor(reinterpret_cast<HCURSOR>(GetClassLongPtrA(reinterpret_cast<HWND>(wp), GCLP_HCURSOR)));
          return TRUE;
        }
      }
      break;

    case WM_HELP:
      if (OnHelp(reinterpret_cast<HELPINFO*>(lp))) return TRUE;
      break;

    case WM_CONTEXTMENU:
      if (OnContextMenu(reinterpret_cast<HWND>(wp), static_cast<UINT>(lp), HIWORD(lp))) return 0;
      break;

    case WM_COMMAND:
      return OnCommand(static_cast<UINT>(wp), reinterpret_cast<HWND>(lp), HIWORD(wp));

    case WM_SYSCOMMAND:
      return OnSysCommand(static_cast<UINT>(wp), LOWORD(lp), HIWORD(lp));

    case WM_TIMER:
      if (animation_ && animation_->active && wp == animation_->timerId) {
        // Each dimension moves by the step until it passes its target, where
        // it stops; the animation ends when neither moves any more.
        MoveAnimation* a = animation_;
        int step = static_cast<int>(a->step);
        int w = width_ + static_cast<int>(a->signX) * step;
        int h = height_ + static_cast<int>(a->signY) * step;
        int tw = static_cast<int>(a->targetWidth), th = static_cast<int>(a->targetHeight);
        int sx = static_cast<int>(a->signX), sy = static_cast<int>(a->signY);
        if ((sx > 0 && w > tw) || (sx < 0 && w < tw)) {
          w = tw;
          a->signX = 0;
        }
        if ((sy > 0 && h > th) || (sy < 0 && h < th)) {
          h = th;
          a->signY = 0;
        }
        if (a->signX == 0 && a->signY == 0) a->active = 0;
        width_ = w;
        height_ = h;
        MoveWindow(hwnd_, x_, y_, w, h, TRUE);
        if (a->active) return 0;
        KillTimer(hwnd_, a->timerId);
        UINT end = a->endMessage;
        std::free(animation_);
        animation_ = nullptr;
        if (end) SendMessageA(hwnd_, end, 0, 0);
        return 0;
      }
      break;

    case WM_SIZING: {
      auto* r = reinterpret_cast<RECT*>(lp);
      HWND parent = (GetStyle() & WS_CHILD) ? GetParent(hwnd_) : nullptr;
      RECT p = *r;
      if (parent) MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&p), 2);
      const int proposedWidth = p.right - p.left, proposedHeight = p.bottom - p.top;
      if (sizing_) {
        sizing_->pending = 0;
        if (wp != sizing_->edge) {
          GetWindowRect(hwnd_, r);
          break;
        }
        switch (sizing_->edge) {
          case WMSZ_LEFT:
            sizing_->pending = 1;
            if (p.left < static_cast<LONG>(sizing_->minimumLeft)) p.left = static_cast<LONG>(sizing_->minimumLeft);
            if (p.right - p.left < static_cast<LONG>(sizing_->minimumWidth))
              p.left = p.right - static_cast<LONG>(sizing_->minimumWidth);
            break;
          case WMSZ_RIGHT:
          case WMSZ_TOP:
          case WMSZ_BOTTOM: {
            RECT current;
            GetWindowRect(hwnd_, &current);
            *r = current;
            p = current;
            if (parent) MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&p), 2);
            break;
          }
          default:
            break;
        }
        // The proposal goes back in screen coordinates.
        RECT back = p;
        if (parent) MapWindowPoints(parent, nullptr, reinterpret_cast<POINT*>(&back), 2);
        *r = back;
      }
      width_ = proposedWidth;
      height_ = proposedHeight;
      x_ = p.left;
      y_ = p.top;
      break;
    }

    case WM_MOVING: {
      RECT p = *reinterpret_cast<RECT*>(lp);
      HWND parent = (GetStyle() & WS_CHILD) ? GetParent(hwnd_) : nullptr;
      if (parent) MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&p), 2);
      x_ = p.left;
      y_ = p.top;
      break;
    }

    default:
      break;
  }
  return DefaultProc(msg, wp, lp);
}

// Controls.

UiControl::UiControl(HWND parent, UINT id, HINSTANCE instance) : UiWindow(parent, nullptr, instance) {
  controlId_ = id;
  HWND item = parent ? GetDlgItem(parent, static_cast<int>(id)) : nullptr;
  if (item) {
    hwnd_ = item;
    Attach();
  } else {
    kitFlags_ |= UIF_CREATECHILD;
  }
}

UiStatic::UiStatic(HWND parent, UINT id, HINSTANCE instance) : UiControl(parent, id, instance) {
  kitFlags_ |= UIF_PARENTFONT | UIF_DIALOGUNITS;
}

LRESULT UiStatic::DefaultProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PAINT && image_) {
    auto bitmap = reinterpret_cast<HBITMAP>(SendMessageA(hwnd_, STM_GETIMAGE, IMAGE_BITMAP, 0));
    if (bitmap) {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd_, &ps);
      DrawTransparentBitmap(dc, bitmap, 0, 0, nullptr, RGB(0xFF, 0x00, 0xFF));
      EndPaint(hwnd_, &ps);
      return 0;
    }
  }
  return UiControl::DefaultProc(msg, wp, lp);
}

UiAnimation::UiAnimation(HWND parent, UINT id, HINSTANCE instance) : UiControl(parent, id, instance) {
  style_ |= ACS_TRANSPARENT;
}

UiButton::UiButton(HWND parent, UINT id, HINSTANCE instance) : UiControl(parent, id, instance) {
  kitFlags_ |= UIF_PARENTFONT | UIF_DIALOGUNITS;
}

UiToolTip::UiToolTip(HWND parent, UINT id, HINSTANCE instance) : UiControl(parent, id, instance) {
  exStyle_ |= WS_EX_TOOLWINDOW;
  style_ = (style_ & ~WS_CHILD) | WS_POPUP;  // a tooltip is a popup its parent owns
}

LRESULT UiToolTip::AddTool(UiWindow* tool, const char* text, UINT flags) {
  if (!tool || !hwnd_) return 0;
  TOOLINFOA ti{};
  ti.cbSize = sizeof ti;
  char cls[64] = "";
  if (tool->Handle()) GetClassNameA(tool->Handle(), cls, sizeof cls);
  ti.uFlags = flags | (strcasecmp(cls, "static") != 0 ? TTF_IDISHWND : 0u);
  ti.hwnd = tool->Parent();
  ti.uId = reinterpret_cast<UINT_PTR>(tool->Handle());
  if (!(ti.uFlags & TTF_IDISHWND)) ti.rect = PlacementOf(tool->Handle());
  ti.hinst = GetResourceInstance();
  ti.lpszText = const_cast<LPSTR>(text);
  return SendMessageA(hwnd_, TTM_ADDTOOL, 0, reinterpret_cast<LPARAM>(&ti));
}

UiListView::UiListView(HWND parent, UINT id, HINSTANCE instance) : UiControl(parent, id, instance) {}

int UiListView::DefaultItemProc(UiListView*, int, void*) { return -1; }

int UiListView::ForEachItem(ItemProc proc, void* user, WORD flags) {
  if (!proc) proc = DefaultItemProc;
  for (int i = -1; (i = static_cast<int>(SendMessageA(hwnd_, LVM_GETNEXTITEM, static_cast<WPARAM>(i), flags))) != -1;)
    if (!proc(this, i, user)) return 0;
  return 1;
}

int UiListView::FindItem(ItemProc proc, void* user, WORD flags) {
  if (!proc) proc = DefaultItemProc;
  for (int i = -1; (i = static_cast<int>(SendMessageA(hwnd_, LVM_GETNEXTITEM, static_cast<WPARAM>(i), flags))) != -1;)
    if (proc(this, i, user)) return i;
  return -1;
}

namespace {
BOOL SetItemState(HWND list, int item, UINT state, UINT mask) {
  LVITEMA it{};
  it.state = state;
  it.stateMask = mask;
  return SendMessageA(list, LVM_SETITEMSTATE, static_cast<WPARAM>(item), reinterpret_cast<LPARAM>(&it)) != 0;
}
}  // namespace

int UiListView::SetRangeSelected(int from, int to, BOOL select) {
  SetRedraw(FALSE);
  for (int i = from; i <= to; ++i) SetItemState(hwnd_, i, select ? LVIS_SELECTED : 0, LVIS_SELECTED);
  SetRedraw(TRUE);
  return 0;
}

int UiListView::FocusItem(int item, BOOL partial) {
  if (!SetItemState(hwnd_, item, LVIS_FOCUSED, LVIS_FOCUSED)) return -1;
  SendMessageA(hwnd_, LVM_ENSUREVISIBLE, static_cast<WPARAM>(item), partial);
  return item;
}

int UiListView::SelectItem(int item) {
  if (!SetItemState(hwnd_, item, LVIS_FOCUSED | LVIS_SELECTED, LVIS_FOCUSED | LVIS_SELECTED)) return -1;
  SendMessageA(hwnd_, LVM_ENSUREVISIBLE, static_cast<WPARAM>(item), FALSE);
  return item;
}

int UiListView::IsSelected(int item) {
  return SendMessageA(hwnd_, LVM_GETITEMSTATE, static_cast<WPARAM>(item), LVIS_SELECTED) ? 1 : 0;
}

int UiListView::GetSelected() {
  return static_cast<int>(SendMessageA(hwnd_, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}
