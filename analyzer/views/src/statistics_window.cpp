#include "views/statistics_window.h"

#include <algorithm>

#include "engine/object_texts.h"
#include "ui/gdi.h"
#include "ui/user.h"
#include "ui/winconst.h"
#include "uikit/app.h"
#include "views/frame_display.h"
#include "win32/thread.h"

namespace orb::analyzer {

namespace {

constexpr UINT_PTR kTimer = 1;
constexpr int kButton = 115;
const char* const kLabels[kStatisticsRows] = {
    "Total size (bytes):",   "Max pending size:",     "Max pending frames:", "Frames lost:",
    "Size lost (bytes):",    "Frame index:",          "Pending size (bytes):", "Pending frames:",
    "SVR frames lost:",      "Waiting for display events:", "",           "RUV activity (%):",
    "RUV queue size:",       "Z5M activity (%):",     "Z5M queue size:",
};

}  // namespace

DWORD ActivityPercent(DWORD waitedMs, DWORD elapsedMs) {
  if (elapsedMs == 0) return 0;
  return 100 - (std::min(waitedMs, elapsedMs) * 100u / elapsedMs);
}

void StatisticsState::Read(const EngineStatistics& s, DWORD lostTexts, DWORD displayWaits) {
  DWORD elapsed = s.tick - lastTick;
  lastTick = s.tick;
  std::fill(std::begin(shown), std::end(shown), false);
  auto set = [&](int row, DWORD value) {
    values[row] = value;
    shown[row] = true;
  };
  set(0, s.poolSize);
  if (s.bytesInUse >= largestPendingSize) {
    largestPendingSize = s.bytesInUse;
    set(1, largestPendingSize);
  }
  if (s.buffersInUse >= largestPendingFrames) {
    largestPendingFrames = s.buffersInUse;
    set(2, largestPendingFrames);
  }
  set(3, s.failedStores);
  set(4, s.lostBytes);
  set(5, s.framesStored);
  set(6, s.bytesInUse);
  set(7, s.buffersInUse);
  set(8, lostTexts);
  set(9, displayWaits);
  if (elapsed != 0) {
    set(11, ActivityPercent(s.engineWaitedMs, elapsed));
    set(13, ActivityPercent(s.receiveWaitedMs, elapsed));
  }
  set(12, s.eventQueueLength);
  set(14, s.requestQueue1Length);
}

StatisticsWindow::StatisticsWindow(HWND parent, UINT message) : UiWindow(parent, nullptr, nullptr), message_(message) {
  static bool registered = false;
  if (!registered)
    registered = RegisterWindowClass("KToolWindowClass", GetModuleInstance(), &UiWindow::WindowProc, nullptr, nullptr,
                                     static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)),
                                     LoadCursorA(nullptr, IDC_ARROW), 0, 0, 0) != 0;
  exStyle_ |= WS_EX_TOOLWINDOW;
  style_ = (style_ & ~WS_CHILD) | WS_POPUP | WS_CLIPSIBLINGS | WS_CAPTION | WS_SYSMENU | WS_CLIPCHILDREN;
  width_ = 200;
  height_ = 270;
  SetTitle("%s", "Internal Statistics");
}

StatisticsWindow::~StatisticsWindow() = default;

void StatisticsWindow::OnCreate() {
  UiWindow::OnCreate();
  HFONT font = CreatePointFont(nullptr, 0);
  if (font) SetFont(font, TRUE);
  const int unitX = BaseUnitX(), unitY = BaseUnitY();
  for (int row = 0; row < kStatisticsRows; ++row) {
    if (!*kLabels[row]) continue;
    int y = (4 + 8 * row) * unitY / 8;
    HWND label = CreateWindowExA(0, "STATIC", kLabels[row], WS_CHILD | WS_VISIBLE, 4 * unitX / 4, y, 70 * unitX / 4,
                                 8 * unitY / 8, hwnd_, nullptr, nullptr, nullptr);
    HWND value = CreateWindowExA(0, "STATIC", "", WS_CHILD | WS_VISIBLE, 74 * unitX / 4, y, 50 * unitX / 4,
                                 8 * unitY / 8, hwnd_, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(100 + row)),
                                 nullptr, nullptr);
    if (font) {
      SendMessageA(label, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
      SendMessageA(value, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    }
  }
  button_ = CreateWindowExA(0, "BUTTON", "&Start", WS_CHILD | WS_VISIBLE | BS_PUSHBUTTON, 0, 0, 50 * unitX / 4,
                            14 * unitY / 8, hwnd_, reinterpret_cast<HMENU>(static_cast<UINT_PTR>(kButton)), nullptr,
                            nullptr);
  if (parent_) SendMessageA(parent_, message_, 1, reinterpret_cast<LPARAM>(hwnd_));
}

void StatisticsWindow::OnDestroy() {
  StartStop(0);
  if (parent_) SendMessageA(parent_, message_, 2, reinterpret_cast<LPARAM>(hwnd_));
  UiWindow::OnDestroy();
}

int StatisticsWindow::StartStop(DWORD periodMs) {
  if (periodMs == 0) {
    if (hwnd_) KillTimer(hwnd_, kTimer);
    state_.lastTick = 0;
    if (button_) SetWindowTextA(button_, "&Start");
    return 1;
  }
  if (!hwnd_ || !SetTimer(hwnd_, kTimer, periodMs, nullptr)) return 0;
  if (button_) SetWindowTextA(button_, "&Stop");
  state_.lastTick = GetTickCount();
  period_ = periodMs;
  return 1;
}

void StatisticsWindow::Reading() {
  EngineStatistics s{};
  GetEngineStatistics(&s);
  state_.Read(s, GetDataLostTextCount(), FrameDisplay::AppendedRecords());
  FrameDisplay::ResetAppendedRecords();
  for (int row = 0; row < kStatisticsRows; ++row)
    if (state_.shown[row]) SetDlgItemInt(hwnd_, 100 + row, state_.values[row], FALSE);
}

LRESULT StatisticsWindow::OnCommand(UINT id, HWND control, WORD notification) {
  if (LOWORD(id) == kButton) {
    StartStop(state_.lastTick == 0 ? period_ : 0);
    return 0;
  }
  return UiWindow::OnCommand(id, control, notification);
}

LRESULT StatisticsWindow::DefaultProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_SIZE:
      if (wp == SIZE_RESTORED && button_) {
        RECT client{}, b{};
        GetClientRect(hwnd_, &client);
        GetWindowRect(button_, &b);
        int w = b.right - b.left, h = b.bottom - b.top;
        MoveWindow(button_, (client.right - w) / 2, client.bottom - 4 - h, w, h, TRUE);
        return 0;
      }
      break;
    case WM_ERASEBKGND: {
      RECT client{};
      GetClientRect(hwnd_, &client);
      FillRect(reinterpret_cast<HDC>(wp), &client, GetSysColorBrush(COLOR_BTNFACE));
      return 1;
    }
    case WM_TIMER:
      if (wp == kTimer) {
        Reading();
        return 0;
      }
      break;
    default:
      break;
  }
  return UiWindow::DefaultProc(msg, wp, lp);
}

}  // namespace orb::analyzer
