// The modem monitor's main window: the connection list, the Refresh,
// Properties and Options buttons and the status bar; it polls the call
// manager through the pipe client every few seconds and merges each
// complete answer into the list. When the call manager goes away after the
// pipe was open (a restart of the service), the window keeps running and
// opens the pipe again as soon as it is back.
#pragma once

#include <memory>

#include "modemview/connlist.h"
#include "modemview/pipeclient.h"
#include "modemview/resource.h"
#include "uikit/app.h"
#include "uikit/settings.h"
#include "uikit/sheet.h"

inline constexpr UINT kPollTimer = 1, kCountdownTimer = 2, kReconnectTimer = 3;
inline constexpr UINT kReconnectMs = 2000;
inline constexpr UINT kListId = IDC_CONNECTIONS, kPropertiesId = IDC_PROPERTIES, kOptionsId = IDC_OPTIONS,
                      kRefreshId = IDC_REFRESH, kStatusBarId = IDC_STATUS_BAR;

class ModemViewFrame : public UiWindow {
 public:
  // settings: the program's key (may be null): read here, written back when
  // the window object is destroyed. show: the state the window is shown in
  // (maximized and minimized windows are not placed by their settings).
  explicit ModemViewFrame(SettingsKey* settings, int show = SW_SHOWNORMAL);
  ~ModemViewFrame() override;
  const char* ClassName() override { return "K511_Monitor_Class"; }
  WORD IconId() override { return IDI_MODEMVIEW; }
  int PreTranslate(MSG* msg) override;
  LRESULT DefaultProc(UINT msg, WPARAM wp, LPARAM lp) override;
  LRESULT OnCommand(UINT id, HWND control, WORD notification) override;
  LRESULT OnSysCommand(UINT command, int x, int y) override;
  int OnHelp(HELPINFO* info) override;
  void OnCreate() override;
  void OnDestroy() override;

  // Starts the pipe client: 1, or 0 when its thread did not start (the
  // error box has been shown).
  int StartPipeClient();
  BOOL Poll();
  BOOL StartPolling(DWORD seconds);
  void SetClient(PipeClient* client);
  void Refresh();
  void ShowCount(int connected);
  void ShowCountdown(int seconds);
  void ShowStatus(UINT textId);
  // The properties of the selected row's call, modal.
  void OpenProperties();
  // The options sheet (Timer and Display pages), modal.
  void OpenOptions();
  // The Timer page's new period: polling restarts with it. Without a pipe
  // (the call manager is away) the period is kept for when the pipe opens
  // again, and the result is TRUE.
  BOOL ApplyPollingPeriod(DWORD seconds);
  ConnectionPropertiesDialog* Properties() const { return properties_; }

  ConnectionList* List() const { return list_; }
  bool Polling() const { return polling_ != 0; }
  DWORD PollingPeriod() const { return pollingPeriod_; }
  bool Connected() const { return client_ != nullptr; }
  bool Reconnecting() const { return reconnecting_; }
  int Reconnects() const { return reconnects_; }

 private:
  void OnPipe(WORD code, WORD detail, LPARAM lp);
  void OnPipeMessage(BYTE* buffer);
  void Layout(int width, int height);
  // Pushes the window back onto the screen (moved, or shrunk when it cannot
  // fit) and makes it at least the minimum size.
  void PlaceOnScreen();
  void ReadSettings();
  void WriteSettings();

  SettingsKey* settings_;
  ConnectionList* list_ = nullptr;
  HWND status_ = nullptr;
  int minWidth_ = 0, minHeight_ = 0;
  DWORD nextPoll_ = 0;
  DWORD pollingPeriod_ = 5;
  int polling_ = 0;
  int showCmd_ = 1;
  int savedX_ = CW_USEDEFAULT, savedY_ = 0, savedWidth_ = 0, savedHeight_ = 0;
  DWORD outstanding_ = 0;
  DWORD refreshing_ = 0;
  PipeClient* client_ = nullptr;
  std::unique_ptr<PipeClient> pipe_;
  ConnectionPropertiesDialog* properties_ = nullptr;
  bool everOpen_ = false;      // the pipe has been open once
  bool reconnecting_ = false;  // the call manager went away: opening again
  int reconnects_ = 0;
};

inline constexpr DWORD kMinPeriod = 1, kMaxPeriod = 3600;

// The options sheet's Timer page (template 4000): the polling period.
class TimerPage : public OptionsPage {
 public:
  TimerPage(UiPropertySheet* sheet, ModemViewFrame* frame);
  void OnInitDialog() override;
  int OnKillActive(NMHDR* hdr) override;
  int OnApply(NMHDR* hdr) override;

 private:
  // The period typed, or 0 when the field holds none.
  DWORD Typed() const;
  void ShowPolling(bool polling, DWORD period);
  ModemViewFrame* frame_;
};

// "Options": the Timer and Display pages, with Apply and Help buttons.
class OptionsSheet : public UiPropertySheet {
 public:
  explicit OptionsSheet(ModemViewFrame* frame);
};

class ModemViewApp : public UiApp {
 public:
  ModemViewApp();
  int Start(int show) override;
  UiWindow* CreateMainWindow(int show) override;
  int Run() override;
};

// The body of ModemVw.exe: its exit code.
int ModemViewMain(char* commandLine, int show);
