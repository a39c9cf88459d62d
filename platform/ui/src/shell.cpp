// Dropped files and the icons of the notification area.
#include "ui/shellapi.h"

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "dlgbuild.h"
#include "internal.h"
#include "ui/driver.h"

namespace orb::ui {

namespace {

// ------------------------------------------------------------ dropped files

const DROPFILES* DropOf(HDROP drop) {
  if (!drop || GlobalSize(drop) < sizeof(DROPFILES)) return nullptr;
  return reinterpret_cast<const DROPFILES*>(drop);
}

// The names of a drop, checked against the block's size.
std::vector<std::string> NamesOf(HDROP drop) {
  std::vector<std::string> out;
  const DROPFILES* d = DropOf(drop);
  if (!d) return out;
  size_t size = GlobalSize(drop);
  const char* base = reinterpret_cast<const char*>(drop);
  size_t at = d->pFiles;
  while (at < size && base[at]) {
    size_t len = strnlen(base + at, size - at);
    if (at + len >= size) break;  // a name without its NUL
    out.emplace_back(base + at, len);
    at += len + 1;
  }
  return out;
}

HDROP MakeDrop(const std::vector<std::string>& files, POINT pt, bool nc) {
  size_t size = sizeof(DROPFILES) + 1;
  for (auto& f : files) size += f.size() + 1;
  HGLOBAL block = GlobalAlloc(GHND, size);
  if (!block) return nullptr;
  auto* d = static_cast<DROPFILES*>(GlobalLock(block));
  d->pFiles = sizeof(DROPFILES);
  d->pt = pt;
  d->fNC = nc ? TRUE : FALSE;
  d->fWide = FALSE;
  char* p = reinterpret_cast<char*>(d) + sizeof(DROPFILES);
  for (auto& f : files) {
    std::memcpy(p, f.c_str(), f.size() + 1);
    p += f.size() + 1;
  }
  *p = 0;
  GlobalUnlock(block);
  return static_cast<HDROP>(block);
}

// ------------------------------------------------------------ notification area

struct NotifyIcon {
  HWND owner = nullptr;
  UINT id = 0;
  UINT callback = 0;
  bool hasCallback = false;
  HICON icon = nullptr;
  std::string tip;
  HWND shown = nullptr;
};

std::mutex g_trayMx;
std::vector<NotifyIcon> g_tray;
constexpr int kIconBox = 24;
constexpr char kTrayClass[] = "OrbNotifyIcon";

NotifyIcon* FindIcon(HWND owner, UINT id) {
  for (auto& i : g_tray)
    if (i.owner == owner && i.id == id) return &i;
  return nullptr;
}

void DropGoneIcons() {
  std::erase_if(g_tray, [](const NotifyIcon& i) { return !IsWindow(i.owner) || !IsWindow(i.shown); });
}

LRESULT CALLBACK NotifyIconProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      RECT r;
      GetClientRect(h, &r);
      FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
      HICON icon = nullptr;
      {
        std::lock_guard<std::mutex> l(g_trayMx);
        for (auto& i : g_tray)
          if (i.shown == h) icon = i.icon;
      }
      if (icon) DrawIconEx(dc, (r.right - 16) / 2, (r.bottom - 16) / 2, icon, 16, 16, 0, nullptr, DI_NORMAL);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP: {
      HWND owner = nullptr;
      UINT id = 0, callback = 0;
      {
        std::lock_guard<std::mutex> l(g_trayMx);
        for (auto& i : g_tray)
          if (i.shown == h && i.hasCallback) {
            owner = i.owner;
            id = i.id;
            callback = i.callback;
          }
      }
      if (owner) PostMessageA(owner, callback, id, static_cast<LPARAM>(msg));
      return 0;
    }
    case WM_MOUSEACTIVATE:
      return 3;  // MA_NOACTIVATE: a click leaves the active window as it is
    default:
      return DefWindowProcA(h, msg, wp, lp);
  }
}

void RegisterTrayClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSA wc{};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = NotifyIconProc;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = kTrayClass;
    RegisterClassA(&wc);
  });
}

void ApplyFields(NotifyIcon& icon, const NOTIFYICONDATAA& d) {
  if (d.uFlags & NIF_MESSAGE) {
    icon.callback = d.uCallbackMessage;
    icon.hasCallback = true;
  }
  if (d.uFlags & NIF_ICON) icon.icon = d.hIcon;
  // The tip is at most 63 characters, whatever the record holds.
  if (d.uFlags & NIF_TIP) icon.tip.assign(d.szTip, strnlen(d.szTip, sizeof d.szTip - 1));
}

}  // namespace

HWND NotifyIconWindow(HWND owner, UINT id) {
  std::lock_guard<std::mutex> l(g_trayMx);
  DropGoneIcons();
  NotifyIcon* i = FindIcon(owner, id);
  return i ? i->shown : nullptr;
}

namespace driver {

bool DropFiles(HWND target, const std::vector<std::string>& files, int clientX, int clientY) {
  if (!IsWindow(target)) return false;
  POINT screen{clientX, clientY};
  ClientToScreen(target, &screen);
  HWND h = target;
  POINT inside = screen;
  ScreenToClient(h, &inside);
  if (HWND child = ChildWindowFromPoint(target, inside); child && child != target) h = child;
  while (h && !(GetWindowLongA(h, GWL_EXSTYLE) & WS_EX_ACCEPTFILES)) h = GetParent(h);
  if (!h) return false;
  POINT pt = screen;
  ScreenToClient(h, &pt);
  HDROP drop = MakeDrop(files, pt, false);
  if (!drop) return false;
  Settle(h);
  if (!PostMessageA(h, WM_DROPFILES, reinterpret_cast<WPARAM>(drop), 0)) {
    GlobalFree(drop);
    return false;
  }
  Settle(h);
  return true;
}

}  // namespace driver

}  // namespace orb::ui

using namespace orb::ui;

extern "C" {

void DragAcceptFiles(HWND hwnd, BOOL accept) {
  if (!IsWindow(hwnd)) return;
  LONG ex = GetWindowLongA(hwnd, GWL_EXSTYLE);
  SetWindowLongA(hwnd, GWL_EXSTYLE, accept ? (ex | WS_EX_ACCEPTFILES) : (ex & ~static_cast<LONG>(WS_EX_ACCEPTFILES)));
}

UINT DragQueryFileA(HDROP drop, UINT index, LPSTR file, UINT max) {
  std::vector<std::string> names = NamesOf(drop);
  if (index == 0xFFFFFFFFu) return static_cast<UINT>(names.size());
  if (index >= names.size()) return 0;
  const std::string& name = names[index];
  if (!file) return static_cast<UINT>(name.size());
  if (max == 0) return 0;
  CopyCut(file, max, name);
  return static_cast<UINT>(std::min<size_t>(name.size(), max - 1));
}

BOOL DragQueryPoint(HDROP drop, LPPOINT pt) {
  const DROPFILES* d = DropOf(drop);
  if (!d || !pt) return FALSE;
  *pt = d->pt;
  return d->fNC ? FALSE : TRUE;
}

void DragFinish(HDROP drop) {
  if (DropOf(drop)) GlobalFree(drop);
}

BOOL Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA d) {
  if (!d || d->cbSize < sizeof(NOTIFYICONDATAA) || !IsWindow(d->hWnd)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  HWND shown = nullptr;
  std::string tip;
  {
    std::lock_guard<std::mutex> l(g_trayMx);
    DropGoneIcons();
    NotifyIcon* found = FindIcon(d->hWnd, d->uID);
    switch (message) {
      case NIM_ADD: {
        if (found) return FALSE;
        NotifyIcon icon;
        icon.owner = d->hWnd;
        icon.id = d->uID;
        ApplyFields(icon, *d);
        g_tray.push_back(icon);
        tip = icon.tip;
        break;
      }
      case NIM_MODIFY:
        if (!found) return FALSE;
        ApplyFields(*found, *d);
        shown = found->shown;
        tip = found->tip;
        break;
      case NIM_DELETE:
        if (!found) return FALSE;
        shown = found->shown;
        g_tray.erase(g_tray.begin() + (found - g_tray.data()));
        break;
      default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
  }
  if (message == NIM_DELETE) {
    if (IsWindow(shown)) DestroyWindow(shown);
    return TRUE;
  }
  if (message == NIM_MODIFY) {
    SetWindowTextA(shown, tip.c_str());
    InvalidateRect(shown, nullptr, TRUE);
    return TRUE;
  }
  // A new icon: its window stands left of the icons already shown, owned by
  // the icon's window so that it goes with it.
  RegisterTrayClass();
  int count;
  {
    std::lock_guard<std::mutex> l(g_trayMx);
    count = static_cast<int>(g_tray.size());
  }
  int x = GetSystemMetrics(SM_CXSCREEN) - (kIconBox + 2) * count;
  int y = GetSystemMetrics(SM_CYSCREEN) - kIconBox - 2;
  HWND w = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kTrayClass, tip.c_str(), WS_POPUP | WS_BORDER, x, y,
                           kIconBox, kIconBox, d->hWnd, nullptr, nullptr, nullptr);
  bool kept = false;
  {
    std::lock_guard<std::mutex> l(g_trayMx);
    NotifyIcon* icon = FindIcon(d->hWnd, d->uID);
    if (icon && w) {
      icon->shown = w;
      kept = true;
    } else if (icon) {
      g_tray.erase(g_tray.begin() + (icon - g_tray.data()));
    }
  }
  if (!kept) {
    if (w) DestroyWindow(w);
    return FALSE;
  }
  ShowWindow(w, SW_SHOWNOACTIVATE);
  return TRUE;
}

}  // extern "C"
