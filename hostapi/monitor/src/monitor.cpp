// The monitor shell: the application object, its wait loop on the main
// thread and the UI thread that owns the windows.
#include "monitor/monitor.h"

#include <cstdio>
#include <cstring>

#include "bytes/bytes.h"
#include "monitor/frame.h"
#include "monitor/resource.h"
#include "uikit/util.h"
#include "win32/module.h"
#include "win32/thread.h"

int g_monitorMajor = 0, g_monitorMinor = 0;

namespace {

MonitorApp* g_app = nullptr;

using orb::bytes::GetBe16;

// Texts of the program's resource library joined into one format.
void JoinTexts(char* out, int size, const UINT* ids, int count) {
  out[0] = '\0';
  char part[300];
  for (int i = 0; i < count; ++i) {
    LoadText(ids[i], part, sizeof part);
    std::strncat(out, part, size - 1 - std::strlen(out));
  }
}

// Appends a text as it stands (never as a format).
void Append(char* out, int size, const char* text) { std::strncat(out, text, size - 1 - std::strlen(out)); }

}  // namespace

MonitorApp* GetMonitorApp() { return g_app; }
void SetMonitorApp(MonitorApp* app) { g_app = app; }

MonitorApp::MonitorApp(WORD slot) : GT4User(slot) { InitCommonControls(); }

MonitorApp::~MonitorApp() {
  if (uiThread) CloseHandle(uiThread);
  if (uiReady) CloseHandle(uiReady);
  settings.Key().Close(FALSE);
}

HWND MonitorApp::MainHandle() const { return mainWindow && mainWindow->HasWindow() ? mainWindow->Handle() : nullptr; }

int MonitorApp::RemoveSettings() { return settings.Key().IsOpen() ? settings.Remove() : 0; }

void VersionBoxText(char* out, int size) {
  VersionInfo info(GetModuleInstance());
  char* value = nullptr;
  char line[64];
  out[0] = '\0';
  if (info.GetString("OriginalFileName", &value)) Append(out, size, value);
  std::snprintf(line, sizeof line, "\nv%u.%02u.%u", static_cast<unsigned>(g_monitorMajor),
                static_cast<unsigned>(g_monitorMinor), 1200u);
  Append(out, size, line);
  if (info.GetString("FileDescription", &value)) {
    Append(out, size, "\n");
    Append(out, size, value);
  }
  if (info.GetString("LegalCopyright", &value)) {
    Append(out, size, "\n\xA9 ");
    Append(out, size, value);
  }
}

int ShowVersionBox() {
  char caption[MAX_PATH] = "";
  GetModuleFileNameA(nullptr, caption, sizeof caption);
  char text[1024];
  VersionBoxText(text, sizeof text);
  return ShowTextBox(nullptr, text, caption, MB_TASKMODAL | MB_ICONINFORMATION);
}

int MonitorApp::ParseCommandLine(const char* p) {
  bool taken = false;
  while (p && *p) {
    if ((*p == '-' || *p == '/') && p[1]) {
      char c = p[1];
      if (c == '?') {
        ShowVersionBox();
        return 0;
      }
      if (c == 'U' || c == 'u') {
        RemoveSettings();
        return 0;
      }
      p += 2;
      continue;
    }
    if (*p >= '0' && *p <= '9') {
      unsigned long value = 0;
      while (*p >= '0' && *p <= '9') {
        if (value < 1000000) value = value * 10 + static_cast<unsigned long>(*p - '0');
        ++p;
      }
      if (!taken && value < 8) {
        adapterIndex = static_cast<WORD>(value);
        appFlags |= MAF_INDEX_FROM_COMMAND_LINE;
        taken = true;
      }
      continue;
    }
    ++p;
  }
  return 1;
}

void MonitorApp::ApplyAdapterFilter() {
  CardEntry* t = CardTable();
  for (WORD i = 0; i < kUserSlots; ++i) {
    if (AcceptAdapter(t[i].Type)) {
      t[i].Flags &= ~CARD_NOT_ACCEPTED;
    } else {
      t[i].Flags |= CARD_NOT_ACCEPTED;
    }
  }
}

void MonitorApp::ShowOpenError(UINT lastTextId, DWORD cause, WORD arg) {
  const UINT ids[3] = {IDS_MON_DIALOG_FAILED, IDS_MON_REVIEW_INSTALLATION, lastTextId};
  char format[1024];
  JoinTexts(format, sizeof format, ids, 3);
  ShowError(MainHandle(), format, static_cast<unsigned long>(cause), static_cast<unsigned>(arg));
}

int MonitorApp::Run(int show) {
  CardEntry* t = CardTable();
  bool given = (appFlags & (MAF_INDEX_FROM_COMMAND_LINE | MAF_INDEX_FROM_SETTINGS)) != 0;
  if (given && adapterIndex >= kUserSlots) return 0;
  if (!(given && AcceptAdapter(t[adapterIndex].Type))) {
    int candidates = 0, first = -1;
    for (int i = 0; i < kUserSlots; ++i) {
      if (!t[i].Selectable()) continue;
      if (first < 0) first = i;
      ++candidates;
    }
    if (candidates == 0) {
      ShowWarning(nullptr, NoAdapterTextId());
      return 0;
    }
    if (candidates == 1) {
      adapterIndex = static_cast<WORD>(first);
    } else {
      appFlags |= MAF_INDEX_SELECTED;
      if (!t[adapterIndex].Selectable()) adapterIndex = static_cast<WORD>(first);
      WORD chosen = adapterIndex;
      AdapterDialog dialog(nullptr, &chosen, -1);
      if (dialog.DoModal() != IDOK) return 0;
      adapterIndex = chosen;
    }
  }
  if (!OpenUser(adapterIndex, 1)) {
    ShowOpenError(IDS_MON_CAUSE, GetClientError(), 0);
    return 0;
  }
  return WaitLoop(show);
}

int MonitorApp::WaitLoop(int show) {
  SetTimeout(500);
  showCommand = show;
  waitHandles[0] = Event();
  waitHandles[1] = ClientQueues().Event();
  waitCount = 2;
  appFlags &= ~MAF_STOP;
  while (!(appFlags & MAF_STOP)) {
    DWORD wait = GetTimeout();
    DWORD w = WaitForMultipleObjects(waitCount, waitHandles, FALSE, wait);
    if (w == WAIT_OBJECT_0) continue;  // the wait time may have changed
    if (w == WAIT_OBJECT_0 + 1) {
      DrainReceived();
    } else if (w == WAIT_OBJECT_0 + 2) {
      CloseHandle(uiThread);
      uiThread = nullptr;
      waitCount = 2;
      delete mainWindow;
      mainWindow = nullptr;
      if (OnUiEnd()) appFlags |= MAF_STOP;
    } else if (w == WAIT_OBJECT_0 + 3) {
      // ready again: nothing to do
    } else if (w == WAIT_TIMEOUT) {
      if (ShowRetryCancel(MainHandle(), IDS_MON_NO_RESPONSE, static_cast<unsigned long>(wait)) != IDRETRY) appFlags |= MAF_STOP;
    } else {
      ShowApiError(MainHandle(), IDS_MON_WAIT_FAILED);
      appFlags |= MAF_STOP;
    }
  }
  return 1;
}

DWORD MonitorApp::UiThreadMain(LPVOID self) {
  auto* app = static_cast<MonitorApp*>(self);
  if (!ShowMainWindow(app->mainWindow, app->showCommand)) return 1;
  if (auto* frame = dynamic_cast<MonitorFrame*>(app->mainWindow)) frame->InstallToolTipHook();
  SetEvent(app->uiReady);
  EnsureResourceInstance();
  MSG msg{};
  while (GetMessageA(&msg, nullptr, 0, 0) > 0) PumpMessage(&msg);
  SetMainWindow(nullptr);
  return 0;
}

int MonitorApp::StartUiThread() {
  if (!uiReady) uiReady = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!uiReady) return 0;
  // A class left registered by an earlier run in this process serves again.
  WNDCLASSA known{};
  if (!GetClassInfoA(GetModuleInstance(), AppName(), &known) && !RegisterMainClass(AppName(), IconId(), nullptr)) {
    ShowApiError(nullptr, IDS_UI_CANNOT_REGISTER_CLASS, AppName());
    return 0;
  }
  mainWindow = CreateMainWindow();
  if (!mainWindow) {
    ShowError(nullptr, IDS_UI_OUT_OF_MEMORY, 250u);
    return 2;
  }
  uiThread = CreateThread(nullptr, 0, UiThreadMain, this, 0, &uiThreadId);
  if (!uiThread) {
    delete mainWindow;
    mainWindow = nullptr;
    return 0;
  }
  HANDLE both[2] = {uiReady, uiThread};
  DWORD w = WaitForMultipleObjects(2, both, FALSE, INFINITE);
  if (w == WAIT_OBJECT_0) {
    waitHandles[2] = uiThread;
    waitHandles[3] = uiReady;
    waitCount = 4;
    return 1;
  }
  if (w != WAIT_OBJECT_0 + 1) {
    PostThreadMessageA(uiThreadId, WM_QUIT, 0, 0);
    WaitForSingleObject(uiThread, INFINITE);
  }
  CloseHandle(uiThread);
  uiThread = nullptr;
  delete mainWindow;
  mainWindow = nullptr;
  return 0;
}

LRESULT MonitorApp::NotifyWindow(WORD code, LPARAM lp, WORD index) {
  HWND h = MainHandle();
  return h ? SendMessageA(h, WM_ADAPTER_NOTIFY, MAKEWPARAM(code, index), lp) : 0;
}

int MonitorApp::OnUiEnd() {
  if (State() < kOpen) return 1;
  SetTimeout(500);
  CloseUser();
  return 0;
}

int MonitorApp::OnPrim(PrimitiveRecord* r) {
  int result = GT4User::OnPrim(r);
  switch (r->Code) {
    case SVR_USER_OPENED:
      if (!mainWindow && StartUiThread() == 0) return 1;
      SetTimeout(INFINITE);
      NotifyWindow(1);
      return 1;
    case SVR_USER_CLOSED:
      if (mainWindow) {
        NotifyWindow(2);
        return 1;
      }
      return result;
    case SVR_USER_OPENED | ERR_BIT: {
      WORD status = r->DataLength >= 2 ? GetBe16(r->Data) : 0;
      ShowOpenError(r->DataLength ? IDS_MON_CAUSE_AND_ARGUMENT : IDS_MON_CAUSE, static_cast<DWORD>(r->Code) << 16 | CE_UNEXPECTED, status);
      SetTimeout(500);
      CloseUser();
      return result;
    }
    case MGR_USER_OPENED: appFlags |= MAF_USER_OPENED; return 1;
    case MGR_USER_ERR: {
      WORD refused = GetBe16(r->Object), cause = GetBe16(r->Object + 2), diag = GetBe16(r->Object + 4);
      char format[1024], part[300];
      LoadText(IDS_MON_DIALOG_FAILED, format, 300);
      if (cause == MGR_ERR_INVALID_ADAPTER || cause == MGR_ERR_ADAPTER_INACT) {
        LoadText(cause == MGR_ERR_INVALID_ADAPTER ? IDS_MON_INVALID_ADAPTER_INDEX : IDS_MON_ADAPTER_INACTIVE, part,
                 sizeof part);
        std::strncat(format, part, sizeof format - 1 - std::strlen(format));
        ShowError(MainHandle(), format, static_cast<unsigned>(adapterIndex));
      } else {
        LoadText(IDS_MON_REQUEST_REJECTED, part, sizeof part);
        std::strncat(format, part, sizeof format - 1 - std::strlen(format));
        ShowError(MainHandle(), format, static_cast<unsigned>(refused), static_cast<unsigned>(cause),
                  static_cast<unsigned>(diag));
      }
      if (refused != MGR_OPEN_USER) return 1;
      [[fallthrough]];
    }
    case MGR_USER_CLOSED: {
      HWND main = MainHandle();
      if (!main) {
        appFlags |= MAF_STOP;
        return 1;
      }
      NotifyWindow(2);
      if (State() == kClosedByBoard) {
        char text[600];
        FormatText(text, IDS_MON_ADAPTER_RESET, static_cast<unsigned>(adapterIndex), AppName());
        int answer = ShowTextBox(main, text, AppName(), MB_TOPMOST | MB_TASKMODAL | MB_ICONWARNING | MB_RETRYCANCEL);
        if (answer != IDRETRY) {
          SendMessageA(main, WM_CLOSE, 0, 0);
          return 1;
        }
      }
      SetTimeout(500);
      OpenUser(adapterIndex, 1);
      return 1;
    }
    default: return result;
  }
}

int MonitorMain(HINSTANCE instance, HINSTANCE, char* commandLine, int show) {
  ReadFileVersion(instance, &g_monitorMajor, &g_monitorMinor);
  MonitorApp* app = CreateMonitorApp();
  if (!app) return -1;
  SetMonitorApp(app);
  int result = 0;
  if (!app->ParseCommandLine(commandLine)) {
    SetMonitorApp(nullptr);
    delete app;
    return 0;
  }
  HINSTANCE resources = LoadResourceLibrary("%s", app->ResourcePrefix());
  if (!resources) {
    SetMonitorApp(nullptr);
    delete app;
    return -2;
  }
  if (!OpenHostApi()) {
    if (GetClientError() == CE_OPEN_CLIENT) {
      ShowApiError(nullptr, IDS_MON_NO_DRIVER);
      result = -3;
    } else {
      ShowApiError(nullptr, IDS_MON_NO_EVENT);
      result = -4;
    }
  } else {
    EnumAdapters(app->settings.Key().IsOpen() ? &app->settings : nullptr);
    app->ApplyAdapterFilter();
    app->Run(show);
    CloseHostApi();
    result = 0;
  }
  FreeResourceLibrary();
  SetMonitorApp(nullptr);
  delete app;
  return result;
}
