// The shell of the monitor programs: each runs on one adapter, keeps one
// host-API user open on it for its whole life and shows its state in a small
// main window. The application object is itself the user (slot 0); the main
// thread receives the host API's primitives and hands them to it; the UI
// thread owns the windows. A program supplies a class derived from
// MonitorApp and the factory CreateMonitorApp.
#pragma once

#include "gt4client/cards.h"
#include "gt4client/client.h"
#include "monitor/resource.h"
#include "uikit/app.h"
#include "uikit/settings.h"
#include "uikit/window.h"

// Sent to the main window: wParam = MAKEWPARAM(code, index), lParam a
// PrimitiveRecord* valid during the call, or 0. Codes 1 (supervision
// opened) and 2 (supervision or user closed) come from the shell.
inline constexpr UINT WM_ADAPTER_NOTIFY = 8011;
inline constexpr UINT WM_TRAY_NOTIFY = 7690;

// Flags of the application.
inline constexpr WORD MAF_STOP = 0x1;
inline constexpr WORD MAF_INDEX_FROM_COMMAND_LINE = 0x2;
inline constexpr WORD MAF_INDEX_FROM_SETTINGS = 0x4;
inline constexpr WORD MAF_USER_OPENED = 0x8;
inline constexpr WORD MAF_INDEX_SELECTED = 0x10;

class MonitorApp : public GT4User {
 public:
  explicit MonitorApp(WORD slot = 0);
  ~MonitorApp() override;

  int OnPrim(PrimitiveRecord* record) override;
  virtual int Run(int show);
  virtual const char* AppName() = 0;
  virtual const char* ResourcePrefix() = 0;
  virtual WORD IconId() = 0;
  // Prompt of the selection dialog opened from the system menu (-1: the
  // dialog's own).
  virtual int SelectPromptId() { return -1; }
  virtual UINT NoAdapterTextId() { return IDS_MON_NO_ADAPTER; }
  virtual int AcceptAdapter(int type) { return 0; }
  virtual int RemoveSettings();
  // The UI thread has ended; nonzero stops the wait loop.
  virtual int OnUiEnd();
  virtual UiWindow* CreateMainWindow() = 0;

  // 0: end the program now (exit code 0); 1: go on.
  int ParseCommandLine(const char* commandLine);
  // 1 started, 0 failed, 2 creating the main window object failed.
  int StartUiThread();
  int WaitLoop(int show);
  LRESULT NotifyWindow(WORD code, LPARAM lp = 0, WORD index = 0);
  void ApplyAdapterFilter();
  // The main window's handle, or null.
  HWND MainHandle() const;

  UiWindow* mainWindow = nullptr;
  HANDLE uiThread = nullptr;
  HANDLE uiReady = nullptr;
  HANDLE waitHandles[4] = {};
  DWORD waitCount = 0;
  DWORD uiThreadId = 0;
  int showCommand = 0;
  SettingsKey settings;
  WORD adapterIndex = 0;
  WORD appFlags = 0;

 private:
  static DWORD UiThreadMain(LPVOID self);
  void ShowOpenError(UINT lastTextId, DWORD cause, WORD arg);
};

// The program's factory: constructs its application object, opens its
// settings key and reads its settings; null on failure.
MonitorApp* CreateMonitorApp();
// The running application object (null outside MonitorMain).
MonitorApp* GetMonitorApp();
void SetMonitorApp(MonitorApp* app);
// The body of a monitor program's entry point: its exit code (0 normal, -1
// no application object, -2 no resource library, -3 the host API cannot be
// opened, -4 its receive event cannot be created).
int MonitorMain(HINSTANCE instance, HINSTANCE previous, char* commandLine, int show);
// Major and minor version of the program, read by MonitorMain.
extern int g_monitorMajor, g_monitorMinor;

// The box of the "-?" switch: the program's names and version.
int ShowVersionBox();
// The text of that box, built from the version resource; the resource's
// strings are taken as they stand.
void VersionBoxText(char* out, int size);
