// PORTGAUGE, the T1/E1 line status: for each port of a T1/E1 adapter the
// state of its channel service unit (enabled, line type and facility data
// link in tooltips), its alarms, errors and loopbacks as indicators, and the
// error-second statistics, polled every second from the port's DS1
// variables. The indicators are BlinkingLed controls showing one cell of a
// bitmap.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "portgauge/resource.h"
#include "portprobe/porttool.h"

// An indicator: one cell of a bitmap of columns x rows cells, optionally lit
// for one flash period before it falls back to a rest cell.
class BlinkingLed : public UiControl {
 public:
  BlinkingLed(HWND parent, UINT id);
  ~BlinkingLed() override;
  const char* ClassName() override;
  LRESULT DefaultProc(UINT msg, WPARAM wp, LPARAM lp) override;
  void OnCreate() override;
  void OnDestroy() override;
  BOOL SetBitmap(HBITMAP bitmap, int columns, int rows);
  BOOL SetCell(int column, int row);
  BOOL SetFlash(UINT period, int restColumn, int restRow);
  int Column() const { return column_; }
  int Row() const { return row_; }
  int CellWidth() const { return columns_ ? info_.bmWidth / columns_ : 0; }
  int CellHeight() const { return rows_ ? info_.bmHeight / rows_ : 0; }
  // Registers the window class once.
  static void RegisterClassOnce();

 private:
  void Paint(HDC dc);

  HBITMAP bitmap_ = nullptr;
  BITMAP info_{};
  int column_ = 0, row_ = 0;
  int columns_ = 0, rows_ = 0;
  UINT period_ = 0;
  int restColumn_ = 0, restRow_ = 0;
};

// The values a panel keeps from the board.
struct CsuValues {
  DWORD uptime = 0;
  WORD fdl = 0;
  WORD csuSwitch = 0;
  WORD framing = 0;
  WORD current[3] = {};    // 7.5, 7.2, 7.3
  WORD lastCount[3] = {};  // 7.11, 7.7, 7.6
  int ready = 0;
};

// Controls of a panel (n of the id 100 x (index + 1) + n).
enum GaugeItem : int {
  kPortBox = 0, kCsuLabel = 1, kCsuText = 2,
  kAlarmBox = 3, kLos = 4, kLof = 6, kAis = 8, kRai = 10,
  kErrorBox = 12, kBpv = 13, kPcv = 15, kCs = 17,
  kLoopBox = 19, kPayload = 20, kLine = 22,
  kStatBox = 24, kUptimeLabel = 25, kUptime = 26, kUnavailable = 28, kErrored = 30, kSeverely = 32,
};

// What an answer changes on the panel.
struct GaugeEffect {
  std::vector<std::pair<int, int>> leds;            // indicator n, cell
  std::vector<std::pair<int, std::string>> texts;   // control n, text
  UINT csuText = 0;                                 // IDS_CSU_DISABLED or IDS_CSU_ENABLED
  int bpvEnabled = -1;                              // -1 unchanged, else whether BPV is enabled
  bool becameReady = false;
};
GaugeEffect ApplyGaugeValue(CsuValues& values, BYTE group, BYTE variable, WORD value);
// "hh:mm:ss" of an uptime in seconds, hours not wrapped at 24.
std::string FormatUptime(DWORD seconds);
// The variables polled for a port, in order: {group, variable}.
std::vector<std::pair<BYTE, BYTE>> GaugePollOrder(const CsuValues& values);
// The tooltip of a control id (empty: none), for panels[i] the values of
// port i; at most 79 characters.
std::string GaugeToolTip(UINT controlId, const std::vector<CsuValues>& panels);

class CsuPanel : public PortPanelBase {
 public:
  explicit CsuPanel(WORD index);
  ~CsuPanel();
  void CreateWindows(HWND parent, HFONT font, const BaseUnits& units, HBITMAP leds);
  void Apply(const GaugeEffect& effect);
  BlinkingLed* Led(int n) const;
  void Read(BYTE group, BYTE variable) const;

  CsuValues values;
  std::vector<std::pair<int, BlinkingLed*>> leds;
};

class GaugeFrame : public PortPanelFrame<CsuPanel> {
 public:
  GaugeFrame();
  ~GaugeFrame() override;
  void OnDestroy() override;
  void OnAdapterOpened() override;
  int CheckPending() override;
  void OnToolTipText(UINT controlId, NMHDR* header) override;

 private:
  void MakePanels() override;
  void Fit() override;
  void DeletePanels() override;
  void OnModule(CsuPanel* panel) override;
  void OnReadRefused() override;
  void OnPortValue(CsuPanel* panel, BYTE group, BYTE variable, WORD value) override;

  HBITMAP leds_ = nullptr;
};

class PortGaugeApp : public PortToolApp {
 public:
  PortGaugeApp();
  const char* AppName() override { return "PortGauge"; }
  const char* ResourcePrefix() override { return "PortG"; }
  WORD IconId() override { return IDI_PORTGAUGE; }
  UINT NoAdapterTextId() override { return IDS_NO_T1E1_ADAPTER; }
  UiWindow* CreateMainWindow() override { return new GaugeFrame; }
};
