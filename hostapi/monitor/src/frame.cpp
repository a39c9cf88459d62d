// The monitor programs' main window.
#include "monitor/frame.h"

#include <strings.h>

#include "monitor/resource.h"
#include "uikit/util.h"
#include "win32/module.h"
#include "win32/process.h"

namespace {

thread_local MonitorFrame* t_hookFrame = nullptr;
thread_local HHOOK t_hook = nullptr;

bool IsWithin(HWND window, HWND frame) {
  for (HWND w = window; w; w = GetParent(w))
    if (w == frame) return true;
  return false;
}

LRESULT CALLBACK RelayMouse(int code, WPARAM wp, LPARAM lp) {
  MonitorFrame* frame = t_hookFrame;
  if (code >= 0 && frame && frame->ToolTip() && frame->ToolTip()->HasWindow()) {
    auto* msg = reinterpret_cast<MSG*>(lp);
    UINT m = msg->message;
    bool mouse = m >= WM_MOUSEMOVE && m <= WM_MBUTTONUP && m != WM_LBUTTONDBLCLK && m != WM_RBUTTONDBLCLK;
    HWND tip = frame->ToolTip()->Handle();
    if (mouse && (msg->hwnd == tip || IsWithin(msg->hwnd, frame->Handle())))
      SendMessageA(tip, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(msg));
  }
  return CallNextHookEx(t_hook, code, wp, lp);
}

BOOL CALLBACK AddChildTool(HWND child, LPARAM lp) {
  auto* frame = reinterpret_cast<MonitorFrame*>(lp);
  if (child == frame->ToolTip()->Handle()) return TRUE;  // not a tool of its own
  char cls[32] = "";
  GetClassNameA(child, cls, sizeof cls);
  TOOLINFOA ti{};
  ti.cbSize = sizeof ti;
  ti.hwnd = frame->Handle();
  ti.lpszText = LPSTR_TEXTCALLBACK;
  LONG style = GetWindowLongA(child, GWL_STYLE);
  bool isStatic = strcasecmp(cls, "static") == 0;
  bool kindButton = strcasecmp(cls, "button") == 0 && (style & 7) != 0;
  if (isStatic || kindButton) {
    RECT r{};
    GetWindowRect(child, &r);
    MapWindowPoints(nullptr, frame->Handle(), reinterpret_cast<POINT*>(&r), 2);
    if (kindButton && r.bottom > r.top + 16) r.bottom = r.top + 16;
    ti.uId = static_cast<UINT_PTR>(GetDlgCtrlID(child));
    ti.rect = r;
  } else {
    ti.uFlags = TTF_IDISHWND;
    ti.uId = reinterpret_cast<UINT_PTR>(child);
  }
  SendMessageA(frame->ToolTip()->Handle(), TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
  return TRUE;
}

}  // namespace

// ---- frame -------------------------------------------------------------------------

MonitorFrame::MonitorFrame(const char* title, HINSTANCE instance) : UiWindow(nullptr, title, instance) {
  // Where and how large the program was asked to start, else the defaults.
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  GetStartupInfoA(&startup);
  x_ = y_ = width_ = height_ = CW_USEDEFAULT;
  if (startup.dwFlags & STARTF_USEPOSITION) {
    x_ = static_cast<int>(startup.dwX);
    y_ = static_cast<int>(startup.dwY);
  }
  if (startup.dwFlags & STARTF_USESIZE) {
    width_ = static_cast<int>(startup.dwXSize);
    height_ = static_cast<int>(startup.dwYSize);
  }
  exStyle_ |= WS_EX_CONTROLPARENT;
  style_ = (style_ & ~(WS_THICKFRAME | WS_MAXIMIZEBOX)) | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  toolTip_ = new UiToolTip(nullptr, 0, instance);
  toolTip_->SetStyle(TTS_ALWAYSTIP);
  InitializeCriticalSection(&lock_);
  screenWidth_ = GetSystemMetrics(SM_CXSCREEN);
  screenHeight_ = GetSystemMetrics(SM_CYSCREEN);
}

MonitorFrame::~MonitorFrame() {
  delete toolTip_;
  toolTip_ = nullptr;
  if (hook_) UnhookWindowsHookEx(hook_);
  if (t_hookFrame == this) t_hookFrame = nullptr;
  DeleteCriticalSection(&lock_);
}

const char* MonitorFrame::ClassName() {
  MonitorApp* app = GetMonitorApp();
  return app ? app->AppName() : "MonitorFrame";
}

void MonitorFrame::OnCreate() {
  UiWindow::OnCreate();
  sysMenu_ = GetSystemMenu(hwnd_, FALSE);
  DWORD style = GetStyle(), ex = GetExStyle();
  if (sysMenu_) {
    if (!(style & WS_MAXIMIZEBOX)) DeleteMenu(sysMenu_, SC_MAXIMIZE, MF_BYCOMMAND);
    if (!(style & WS_THICKFRAME)) DeleteMenu(sysMenu_, SC_SIZE, MF_BYCOMMAND);
    if (ex & WS_EX_TOOLWINDOW) {
      char text[64];
      LoadText(IDS_MON_MINIMIZE, text, sizeof text);
      InsertMenuA(sysMenu_, SC_CLOSE, MF_BYCOMMAND | MF_STRING, SC_MINIMIZE, text);
    }
    if (!(style & WS_MINIMIZEBOX)) EnableMenuItem(sysMenu_, SC_MINIMIZE, MF_BYCOMMAND | MF_ENABLED);
  }
  if (tray_.hIcon) {
    tray_.cbSize = sizeof tray_;
    tray_.hWnd = hwnd_;
    tray_.uID = 0;
    tray_.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    tray_.uCallbackMessage = WM_TRAY_NOTIFY;
    trayAdded_ = Shell_NotifyIconA(NIM_ADD, &tray_) ? 1 : 0;
  }
  if (toolTip_ && toolTip_->Create(hwnd_)) {
    SendMessageA(toolTip_->Handle(), TTM_SETDELAYTIME, TTDT_AUTOPOP, 5000);
    SendMessageA(toolTip_->Handle(), TTM_SETDELAYTIME, TTDT_INITIAL, 100);
    SendMessageA(toolTip_->Handle(), TTM_SETDELAYTIME, TTDT_RESHOW, 100);
  }
  SetForegroundWindow(hwnd_);
}

void MonitorFrame::OnDestroy() {
  if (tray_.hIcon) Shell_NotifyIconA(NIM_DELETE, &tray_);
  OnAdapterClosed();
  UiWindow::OnDestroy();
}

void MonitorFrame::OnAdapterOpened() { adapterOpen_ = 1; }

void MonitorFrame::OnAdapterClosed() {
  adapterOpen_ = 0;
  StopTimer();
}

int MonitorFrame::StartTimer(DWORD period) {
  timerPeriod_ = SetTimer(hwnd_, 1, period, nullptr) ? period : 0;
  return timerPeriod_ != 0;
}

int MonitorFrame::StopTimer() {
  if (!KillTimer(hwnd_, 1)) return 0;
  timerPeriod_ = 0;
  return 1;
}

int MonitorFrame::CheckPending() {
  MonitorApp* app = GetMonitorApp();
  if (!app) return 1;
  app->Lock();
  WORD pending = app->Pending();
  if (pending == 0) {
    pendingSeen_ = false;
    app->Unlock();
    return 1;
  }
  if (pendingSeen_ && pending >= lastPending_) {
    DWORD elapsed = GetTickCount() - pendingSince_;
    DWORD period = timerPeriod_;
    if (period && elapsed > 5000) {
      StopTimer();
      if (!boxShown_) {
        boxShown_ = 1;
        app->Unlock();
        int answer = ShowRetryCancel(hwnd_, IDS_MON_REQUESTS_PENDING, static_cast<unsigned>(elapsed), static_cast<unsigned>(pending));
        app->Lock();
        boxShown_ = 0;
        if (answer == IDRETRY) {
          StartTimer(period);
          pendingSeen_ = false;
          app->Unlock();
          return 1;
        }
        gaveUp_ = 1;
      }
    }
    app->Unlock();
    return 0;
  }
  lastPending_ = pending;
  pendingSince_ = GetTickCount();
  pendingSeen_ = true;
  gaveUp_ = 0;
  app->Unlock();
  return 0;
}

int MonitorFrame::OnPaint(HDC dc, PAINTSTRUCT* paint) {
  FillRect(dc, &paint->rcPaint, GetSysColorBrush(COLOR_BTNFACE));
  return 1;
}

int MonitorFrame::OnSize(UINT type, int, int) {
  if (trayAdded_ && type == SIZE_MINIMIZED) {
    ShowWindow(hwnd_, SW_HIDE);
    return 1;
  }
  return 0;
}

LRESULT MonitorFrame::OnTrayIcon(UINT, UINT mouseMessage) {
  if (mouseMessage == WM_LBUTTONDBLCLK) {
    ShowWindow(hwnd_, SW_RESTORE);
    SetForegroundWindow(hwnd_);
  }
  return 0;
}

void MonitorFrame::SetTrayTip(const char* text) {
  CopyBounded(text, 63, tray_.szTip, sizeof tray_.szTip);
  if (hwnd_ && tray_.hIcon) {
    tray_.uFlags = NIF_TIP;
    Shell_NotifyIconA(NIM_MODIFY, &tray_);
  }
}

void MonitorFrame::SetTrayTipId(UINT textId) {
  char text[257];
  LoadText(textId, text, sizeof text);
  SetTrayTip(text);
}

void MonitorFrame::SetTrayIcon(HICON icon) {
  tray_.hIcon = icon;
  if (hwnd_) {
    tray_.uFlags = NIF_ICON;
    Shell_NotifyIconA(NIM_MODIFY, &tray_);
  }
}

int MonitorFrame::InstallToolTipHook() {
  if (!toolTip_ || !toolTip_->HasWindow()) return 0;
  t_hookFrame = this;
  hook_ = SetWindowsHookExA(WH_GETMESSAGE, RelayMouse, nullptr, GetCurrentThreadId());
  t_hook = hook_;
  EnumChildWindows(hwnd_, AddChildTool, reinterpret_cast<LPARAM>(this));
  return hook_ != nullptr;
}

LRESULT MonitorFrame::DefaultProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE:
      if (OnSize(static_cast<UINT>(wp), LOWORD(lp), HIWORD(lp))) return 0;
      break;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd_, &ps);
      OnPaint(dc, &ps);
      EndPaint(hwnd_, &ps);
      return 0;
    }
    case WM_NOTIFY: {
      auto* h = reinterpret_cast<NMHDR*>(lp);
      if (h && h->code == TTN_NEEDTEXT) OnToolTipText(static_cast<UINT>(h->idFrom), h);
      break;
    }
    case WM_GETICON: {
      MonitorApp* app = GetMonitorApp();
      if (!app) break;
      int size = wp == ICON_BIG ? 32 : 16;
      return reinterpret_cast<LRESULT>(LoadIconRes(app->IconId(), size, GetModuleInstance()));
    }
    case WM_KEYDOWN:
      if (wp == VK_ESCAPE) {
        PostMessageA(hwnd_, WM_CLOSE, 0, 0);
        return 0;
      }
      break;
    case WM_TIMER:
      if (wp == 1) {
        CheckPending();
        return 0;
      }
      break;
    case WM_INITMENUPOPUP:
      if (reinterpret_cast<HMENU>(wp) == sysMenu_ && sysMenu_) {
        CheckMenuItem(sysMenu_, IDM_ALWAYS_VISIBLE, MF_BYCOMMAND | (alwaysVisible_ ? MF_CHECKED : MF_UNCHECKED));
        if (toolTip_ && toolTip_->HasWindow()) {
          CheckMenuItem(sysMenu_, IDM_USE_TOOLTIPS, MF_BYCOMMAND | (toolTipsActive_ ? MF_CHECKED : MF_UNCHECKED));
        } else {
          EnableMenuItem(sysMenu_, IDM_USE_TOOLTIPS, MF_BYCOMMAND | MF_GRAYED);
        }
        EnableMenuItem(sysMenu_, SC_MINIMIZE, MF_BYCOMMAND | (IsWindowVisible(hwnd_) ? MF_ENABLED : MF_GRAYED));
        return 0;
      }
      break;
    case WM_TRAY_NOTIFY: return OnTrayIcon(static_cast<UINT>(wp), static_cast<UINT>(lp));
    case WM_ADAPTER_NOTIFY: {
      BYTE code = static_cast<BYTE>(wp & 0xFF);
      if (code == 1) {
        if (!adapterOpen_) OnAdapterOpened();
        return 0;
      }
      if (code == 2) {
        if (adapterOpen_) OnAdapterClosed();
        return 0;
      }
      return OnAdapterNotify(wp, lp);
    }
    default: break;
  }
  return UiWindow::DefaultProc(msg, wp, lp);
}

LRESULT MonitorFrame::OnCommand(UINT id, HWND control, WORD notification) {
  if (id == IDCANCEL) {
    ShowWindow(hwnd_, SW_MINIMIZE);
    return 0;
  }
  return UiWindow::OnCommand(id, control, notification);
}

LRESULT MonitorFrame::OnSysCommand(UINT command, int x, int y) {
  MonitorApp* app = GetMonitorApp();
  switch (command) {
    case IDM_ALWAYS_VISIBLE:
      alwaysVisible_ = !alwaysVisible_;
      SetWindowPos(hwnd_, alwaysVisible_ ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
      return 0;
    case IDM_USE_TOOLTIPS:
      if (toolTip_ && toolTip_->HasWindow()) {
        toolTipsActive_ = !toolTipsActive_;
        SendMessageA(toolTip_->Handle(), TTM_ACTIVATE, toolTipsActive_, 0);
      }
      return 0;
    case IDM_ABOUT: {
      AboutDialog about(hwnd_, app ? app->adapterIndex : -1, g_monitorMajor, g_monitorMinor);
      about.DoModal();
      return 0;
    }
    case IDM_SELECT_ADAPTER: {
      if (!app) return 0;
      WORD chosen = app->adapterIndex;
      AdapterDialog dialog(hwnd_, &chosen, app->SelectPromptId());
      if (dialog.DoModal() == IDOK && chosen != app->adapterIndex && chosen < kUserSlots) {
        if (app->AcceptAdapter(CardTable()[chosen].Type)) {
          app->adapterIndex = chosen;
          app->CloseSupervision();
        } else {
          ShowError(hwnd_, IDS_MON_NO_ADAPTER);
        }
      }
      return 0;
    }
    case IDM_HELP: {
      HELPINFO info{};
      info.cbSize = sizeof info;
      info.iContextType = HELPINFO_WINDOW;
      HWND focus = GetFocus();
      if (!focus) focus = GetActiveWindow();
      info.hItemHandle = focus;
      info.iCtrlId = focus ? GetDlgCtrlID(focus) : 0;
      info.dwContextId = focus ? GetWindowContextHelpId(focus) : 0;
      info.MousePos.x = x;
      info.MousePos.y = y;
      OnHelp(&info);
      return 0;
    }
    default: UiWindow::OnSysCommand(command, x, y); return 0;
  }
}
