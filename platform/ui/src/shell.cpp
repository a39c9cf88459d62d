// Dropped files and the icons of the notification area.
#include "ui/shellapi.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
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

// Icons whose window was destroyed (the host's sweep takes those of windows
// that are gone); an icon being added has no window yet.
void DropGoneIcons() {
  std::erase_if(g_tray, [](const NotifyIcon& i) { return i.shown && !IsWindow(i.shown); });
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

// The notification area runs on a thread of its own, as the shell would:
// its host window makes, changes and destroys the icons' windows there. The
// thread lives while icons are shown: it ends once none is left (the last
// removed, or the sweep found none), and the next caller joins it, so that
// a process whose icons are gone has no such thread running at its exit.
constexpr UINT kTrayAdd = WM_USER + 1;     // lParam: the icon's tip; returns the new window
constexpr UINT kTrayRemove = WM_USER + 2;  // wParam: the window
constexpr UINT kTrayTip = WM_USER + 3;     // wParam: the window, lParam: the tip
constexpr UINT kTrayEnd = WM_USER + 4;     // the process ends: the icons go, the thread ends
constexpr UINT_PTR kSweepTimer = 1;

// The thread runs (cleared on it, under g_trayMx, when it decides to end).
std::atomic<bool> g_trayRunning{false};

// Ends the thread: the icons' windows left (an icon removed while the
// thread decided to end) and the host go with it.
BOOL CALLBACK CollectIconWindow(HWND w, LPARAM out) {
  char cls[sizeof kTrayClass] = "";
  GetClassNameA(w, cls, sizeof cls);
  if (std::strcmp(cls, kTrayClass) == 0) reinterpret_cast<std::vector<HWND>*>(out)->push_back(w);
  return TRUE;
}

void EndTray(HWND host) {
  std::vector<HWND> icons;
  EnumWindows(CollectIconWindow, reinterpret_cast<LPARAM>(&icons));
  for (HWND w : icons)
    if (IsWindow(w)) DestroyWindow(w);
  KillTimer(host, kSweepTimer);
  DestroyWindow(host);
  PostQuitMessage(0);
}

// On the thread: ends it when no icon is left. An icon being added is in
// the list before its caller looks whether the thread runs.
void EndIfEmpty(HWND host) {
  {
    std::lock_guard<std::mutex> l(g_trayMx);
    if (!g_tray.empty()) return;
    g_trayRunning = false;
  }
  EndTray(host);
}

LRESULT CALLBACK TrayHostProc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case kTrayAdd: {
      int count;
      {
        std::lock_guard<std::mutex> l(g_trayMx);
        count = static_cast<int>(g_tray.size());
      }
      // A new icon stands left of the icons already shown.
      int x = GetSystemMetrics(SM_CXSCREEN) - (kIconBox + 2) * count;
      int y = GetSystemMetrics(SM_CYSCREEN) - kIconBox - 2;
      HWND w = CreateWindowExA(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, kTrayClass, reinterpret_cast<LPCSTR>(lp), WS_POPUP | WS_BORDER,
                               x, y, kIconBox, kIconBox, nullptr, nullptr, nullptr, nullptr);
      if (w) ShowWindow(w, SW_SHOWNOACTIVATE);
      return reinterpret_cast<LRESULT>(w);
    }
    case kTrayRemove:
      if (IsWindow(reinterpret_cast<HWND>(wp))) DestroyWindow(reinterpret_cast<HWND>(wp));
      EndIfEmpty(h);
      return 0;
    case kTrayTip:
      SetWindowTextA(reinterpret_cast<HWND>(wp), reinterpret_cast<LPCSTR>(lp));
      InvalidateRect(reinterpret_cast<HWND>(wp), nullptr, TRUE);
      return 0;
    case kTrayEnd: {
      std::vector<HWND> shown;
      {
        std::lock_guard<std::mutex> l(g_trayMx);
        for (auto& i : g_tray) shown.push_back(i.shown);
        g_tray.clear();
        g_trayRunning = false;
      }
      for (HWND w : shown)
        if (IsWindow(w)) DestroyWindow(w);
      EndTray(h);
      return 0;
    }
    case WM_TIMER: {
      // Icons of windows that are gone go with them.
      std::vector<HWND> gone;
      {
        std::lock_guard<std::mutex> l(g_trayMx);
        for (auto& i : g_tray)
          if (!IsWindow(i.owner)) gone.push_back(i.shown);
        std::erase_if(g_tray, [](const NotifyIcon& i) { return !IsWindow(i.owner); });
      }
      for (HWND w : gone)
        if (IsWindow(w)) DestroyWindow(w);
      EndIfEmpty(h);
      return 0;
    }
    default:
      return DefWindowProcA(h, msg, wp, lp);
  }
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

// The notification area's thread, started by the first icon after none.
// Callers talk to its host one at a time (the lock is held from the look
// at the thread to the last message to its host). A thread still running
// at the process's exit (icons never removed) is ended and joined by the
// static's destructor: the static is complete only once its first thread
// has made its window, painted and looked at its queue, so the window
// system's statics that the thread uses were made before it and are
// destroyed after it.
class TrayThread {
 public:
  TrayThread() { Start(); }
  ~TrayThread() {
    if (g_trayRunning && host_) PostMessageA(host_, kTrayEnd, 0, 0);
    if (thread_.joinable()) thread_.join();
  }
  TrayThread(const TrayThread&) = delete;
  TrayThread& operator=(const TrayThread&) = delete;

  std::mutex& Lock() { return m_; }
  // The host window, the thread started when it does not run (under Lock).
  HWND Host() {
    if (g_trayRunning) return host_;
    JoinEnded();
    return Start();
  }
  // Joins a thread that ended (under Lock).
  void JoinEnded() {
    if (!g_trayRunning && thread_.joinable()) thread_.join();
  }

 private:
  HWND Start() {
    std::mutex m;
    std::condition_variable cv;
    bool ready = false;
    HWND h = nullptr;
    g_trayRunning = true;
    thread_ = std::thread([&] {
      HWND made = CreateHost();
      if (made) Rehearse(made);
      {
        std::lock_guard<std::mutex> l(m);
        h = made;
        ready = true;
      }
      cv.notify_one();
      MSG msg;
      while (made && GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
    });
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return ready; });
    host_ = h;
    if (!h) g_trayRunning = false;
    return h;
  }
  // What the thread does for an icon, once on its hidden host: paint and
  // look at the queue.
  static void Rehearse(HWND host) {
    HDC dc = GetDC(host);
    RECT r{0, 0, kIconBox, kIconBox};
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    DrawIconEx(dc, 0, 0, LoadIconA(nullptr, IDI_APPLICATION), 16, 16, 0, nullptr, DI_NORMAL);
    ReleaseDC(host, dc);
    MSG first;
    PeekMessageA(&first, nullptr, 0, 0, PM_NOREMOVE);
  }
  static HWND CreateHost() {
    WNDCLASSA wc{};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = NotifyIconProc;
    wc.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    wc.lpszClassName = kTrayClass;
    RegisterClassA(&wc);
    WNDCLASSA hc{};
    hc.lpfnWndProc = TrayHostProc;
    hc.lpszClassName = "OrbNotifyArea";
    RegisterClassA(&hc);
    HWND h = CreateWindowExA(0, "OrbNotifyArea", "", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    if (h) SetTimer(h, kSweepTimer, 1000, nullptr);
    return h;
  }

  std::mutex m_;
  std::thread thread_;
  HWND host_ = nullptr;
};

TrayThread& Tray() {
  static TrayThread tray;
  return tray;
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
  TrayThread& tray = Tray();
  std::lock_guard<std::mutex> talking(tray.Lock());
  HWND host = tray.Host();
  if (message == NIM_DELETE) {
    SendMessageA(host, kTrayRemove, reinterpret_cast<WPARAM>(shown), 0);
    tray.JoinEnded();
    return TRUE;
  }
  if (message == NIM_MODIFY) {
    SendMessageA(host, kTrayTip, reinterpret_cast<WPARAM>(shown), reinterpret_cast<LPARAM>(tip.c_str()));
    return TRUE;
  }
  HWND w = host ? reinterpret_cast<HWND>(SendMessageA(host, kTrayAdd, 0, reinterpret_cast<LPARAM>(tip.c_str()))) : nullptr;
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
    if (host) SendMessageA(host, kTrayRemove, reinterpret_cast<WPARAM>(w), 0);
    tray.JoinEnded();
    return FALSE;
  }
  return TRUE;
}

}  // extern "C"
