// The main window of the monitor programs. Its system menu opens the
// adapter selection dialog and the about dialog (monitor/dialogs.h).
#pragma once

#include "monitor/dialogs.h"
#include "monitor/monitor.h"
#include "ui/shellapi.h"
#include "uikit/app.h"
#include "uikit/window.h"

// System menu commands.
inline constexpr UINT IDM_ALWAYS_VISIBLE = 18000;
inline constexpr UINT IDM_USE_TOOLTIPS = 18001;
inline constexpr UINT IDM_ABOUT = 18002;
inline constexpr UINT IDM_SELECT_ADAPTER = 18003;
inline constexpr UINT IDM_HELP = 18004;

class MonitorFrame : public UiWindow {
 public:
  MonitorFrame(const char* title, HINSTANCE instance);
  ~MonitorFrame() override;

  const char* ClassName() override;
  LRESULT DefaultProc(UINT msg, WPARAM wp, LPARAM lp) override;
  LRESULT OnSysCommand(UINT command, int x, int y) override;
  LRESULT OnCommand(UINT id, HWND control, WORD notification) override;
  void OnCreate() override;
  void OnDestroy() override;

  virtual void OnAdapterOpened();
  virtual void OnAdapterClosed();
  virtual int StartTimer(DWORD period);
  virtual int StopTimer();
  // The watchdog of pending requests, run on timer 1.
  virtual int CheckPending();
  virtual int OnPaint(HDC dc, PAINTSTRUCT* paint);
  virtual int OnSize(UINT type, int width, int height);
  virtual LRESULT OnTrayIcon(UINT id, UINT mouseMessage);
  virtual void OnToolTipText(UINT controlId, NMHDR* header) {}
  virtual LRESULT OnAdapterNotify(WPARAM wp, LPARAM lp) { return 0; }

  void Lock() { EnterCriticalSection(&lock_); }
  void Unlock() { LeaveCriticalSection(&lock_); }
  void SetTrayTip(const char* text);
  void SetTrayTipId(UINT textId);
  void SetTrayIcon(HICON icon);
  int InstallToolTipHook();

  bool AdapterOpen() const { return adapterOpen_ != 0; }
  bool GaveUp() const { return gaveUp_ != 0; }
  DWORD TimerPeriod() const { return timerPeriod_; }
  bool TrayAdded() const { return trayAdded_ != 0; }
  bool AlwaysVisible() const { return alwaysVisible_ != 0; }
  bool ToolTipsActive() const { return toolTipsActive_ != 0; }
  UiToolTip* ToolTip() const { return toolTip_; }

 protected:
  NOTIFYICONDATAA tray_{};
  DWORD alwaysVisible_ = 0;
  DWORD toolTipsActive_ = 1;
  HHOOK hook_ = nullptr;
  DWORD trayAdded_ = 0;
  DWORD timerPeriod_ = 0;
  WORD lastPending_ = 0;
  bool pendingSeen_ = false;
  DWORD pendingSince_ = 0;
  DWORD gaveUp_ = 0;
  DWORD adapterOpen_ = 0;
  CRITICAL_SECTION lock_;
  DWORD boxShown_ = 0;
  int screenWidth_ = 0, screenHeight_ = 0;
  HMENU sysMenu_ = nullptr;
  UiToolTip* toolTip_ = nullptr;
};
