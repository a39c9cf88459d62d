// The "Internal Statistics" window: a floating tool window that reads the
// engine's statistics record on a timer and shows the frame pool's
// counters, the lost frames and the activity and queue lengths of the
// engine and receive threads, with a Start/Stop button.
#pragma once

#include "capture/switching.h"
#include "uikit/window.h"

namespace orb::analyzer {

constexpr UINT WM_STATISTICS_NOTIFY = 4715;
constexpr int kStatisticsRows = 15;

// The values of the rows from one reading; the largest pending size and
// frame count seen and the last reading's tick carry over.
struct StatisticsState {
  DWORD largestPendingSize = 0, largestPendingFrames = 0;
  DWORD lastTick = 0;
  DWORD values[kStatisticsRows] = {};
  bool shown[kStatisticsRows] = {};  // rows set by the last reading
  // One reading; the counters of lost-frame texts and display waits.
  void Read(const EngineStatistics& s, DWORD lostTexts, DWORD displayWaits);
};
// 100 minus the waiting share of the elapsed time, 0..100.
DWORD ActivityPercent(DWORD waitedMs, DWORD elapsedMs);

class StatisticsWindow : public UiWindow {
 public:
  StatisticsWindow(HWND parent, UINT message);
  ~StatisticsWindow() override;
  const char* ClassName() override { return "KToolWindowClass"; }
  void OnCreate() override;
  void OnDestroy() override;
  LRESULT OnCommand(UINT id, HWND control, WORD notification) override;
  LRESULT DefaultProc(UINT msg, WPARAM wp, LPARAM lp) override;
  // 0 stops; any other period starts timer 1. 1, or 0 when the timer could
  // not be set.
  int StartStop(DWORD periodMs);
  const StatisticsState& State() const { return state_; }

 private:
  void Reading();

  UINT message_;
  DWORD period_ = 0;
  StatisticsState state_;
  HWND button_ = nullptr;
};

}  // namespace orb::analyzer
