// The T1/E1 line status: its indicator control, panels, main window and the
// rules that turn the port's DS1 variables into what a panel shows.
#include "portgauge/portgauge.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "uikit/app.h"

namespace {

constexpr const char* kHelpFile = "PortG%s.hlp";
constexpr const char* kLedClass = "vexa_blinkingled";
constexpr UINT kFlashTimer = 1;
constexpr WORD kLedBitmap = IDB_LEDS;
constexpr COLORREF kMagenta = RGB(0xFF, 0x00, 0xFF);

int TextWidth(HFONT font, const std::string& text) {
  HDC dc = GetDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font);
  SIZE size{};
  GetTextExtentPoint32A(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, old);
  ReleaseDC(nullptr, dc);
  return size.cx;
}

std::string Format(UINT id, unsigned value) {
  char text[300] = "";
  FormatText(text, id, value);
  return text;
}

}  // namespace

// ---- indicator ---------------------------------------------------------------------------

BlinkingLed::BlinkingLed(HWND parent, UINT id) : UiControl(parent, id, nullptr) {
  RegisterClassOnce();
  exStyle_ |= WS_EX_TRANSPARENT;
  style_ |= WS_CHILD | WS_VISIBLE;
}

BlinkingLed::~BlinkingLed() = default;

const char* BlinkingLed::ClassName() { return kLedClass; }

void BlinkingLed::RegisterClassOnce() {
  static bool registered = [] {
    return RegisterWindowClass(kLedClass, GetModuleInstance(), UiWindow::WindowProc, nullptr, nullptr,
                               GetSysColorBrush(COLOR_BTNFACE), LoadCursorA(nullptr, IDC_ARROW), 0, 0, 0) != 0;
  }();
  (void)registered;
}

BOOL BlinkingLed::SetBitmap(HBITMAP bitmap, int columns, int rows) {
  BITMAP info{};
  if (!bitmap || columns <= 0 || rows <= 0 || !GetObjectA(bitmap, sizeof info, &info)) return FALSE;
  bitmap_ = bitmap;
  info_ = info;
  columns_ = columns;
  rows_ = rows;
  column_ = row_ = 0;
  if (hwnd_) {
    SetWindowPos(hwnd_, nullptr, 0, 0, CellWidth(), CellHeight(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    InvalidateRect(hwnd_, nullptr, TRUE);
  }
  return TRUE;
}

BOOL BlinkingLed::SetCell(int column, int row) {
  if (column < 0 || row < 0 || column >= columns_ || row >= rows_) return FALSE;
  if (column == column_ && row == row_) return TRUE;
  column_ = column;
  row_ = row;
  if (hwnd_) {
    InvalidateRect(hwnd_, nullptr, TRUE);
    if (period_) SetTimer(hwnd_, kFlashTimer, period_, nullptr);
  }
  return TRUE;
}

BOOL BlinkingLed::SetFlash(UINT period, int restColumn, int restRow) {
  if (restColumn < 0 || restRow < 0 || restColumn >= columns_ || restRow >= rows_) return FALSE;
  if (period == 0 && period_ && hwnd_) KillTimer(hwnd_, kFlashTimer);
  period_ = period;
  restColumn_ = restColumn;
  restRow_ = restRow;
  return TRUE;
}

void BlinkingLed::Paint(HDC dc) {
  if (!bitmap_) return;
  const int w = CellWidth(), h = CellHeight();
  UiRect source(column_ * w, row_ * h, column_ * w + w, row_ * h + h);
  if (GetExStyle() & WS_EX_TRANSPARENT)
    DrawTransparentBitmap(dc, bitmap_, 0, 0, &source, kMagenta);
  else
    DrawBitmap(dc, bitmap_, 0, 0, &source);
}

LRESULT BlinkingLed::DefaultProc(UINT msg, WPARAM wp, LPARAM lp) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(hwnd_, &ps);
    Paint(dc);
    EndPaint(hwnd_, &ps);
    return 0;
  }
  if (msg == WM_TIMER && wp == kFlashTimer) {
    KillTimer(hwnd_, kFlashTimer);
    column_ = restColumn_;
    row_ = restRow_;
    InvalidateRect(hwnd_, nullptr, TRUE);
    return 0;
  }
  return UiControl::DefaultProc(msg, wp, lp);
}

void BlinkingLed::OnCreate() {
  UiControl::OnCreate();
  if (bitmap_)
    SetWindowPos(hwnd_, nullptr, 0, 0, CellWidth(), CellHeight(), SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void BlinkingLed::OnDestroy() {
  if (period_) KillTimer(hwnd_, kFlashTimer);
  UiControl::OnDestroy();
}

// ---- rules -------------------------------------------------------------------------------

std::string FormatUptime(DWORD s) {
  char text[32];
  std::snprintf(text, sizeof text, "%02u:%02u:%02u", static_cast<unsigned>(s / 3600),
                static_cast<unsigned>(s % 3600 / 60), static_cast<unsigned>(s % 60));
  return text;
}

GaugeEffect ApplyGaugeValue(CsuValues& v, BYTE group, BYTE variable, WORD value) {
  GaugeEffect e;
  auto counter = [&](int slot, int led) {
    bool changed = v.lastCount[slot] != value;
    if (changed) v.lastCount[slot] = value;
    e.leds.emplace_back(led, changed ? 2 : 0);
  };
  auto total = [&](int slot, int item) {
    e.texts.emplace_back(item, std::to_string(static_cast<unsigned>(value) + v.current[slot]));
  };
  if (group == 6) {
    switch (variable) {
      case 3: v.uptime = value; break;
      case 4:
        v.uptime += static_cast<DWORD>(value) * 900u;
        e.texts.emplace_back(kUptime, FormatUptime(v.uptime));
        break;
      case 5:
        v.framing = value;
        e.bpvEnabled = value == 2;
        if (!v.ready) e.becameReady = true;
        v.ready = 1;
        break;
      case 9:
        e.leds.emplace_back(kPayload, value == 2 ? 4 : 0);
        e.leds.emplace_back(kLine, value == 3 ? 4 : 0);
        break;
      case 10:
        e.leds.emplace_back(kLos, value & 0x40 ? 2 : 0);
        e.leds.emplace_back(kLof, value & 0x20 ? 2 : 0);
        e.leds.emplace_back(kAis, value & 0x08 ? 3 : 0);
        e.leds.emplace_back(kRai, value & 0x02 ? 4 : 0);
        break;
      case 13: v.fdl = value; break;
      case 100:
        v.csuSwitch = value;
        e.csuText = value == 2 ? IDS_CSU_DISABLED : IDS_CSU_ENABLED;
        break;
      default: break;
    }
  } else if (group == 7) {
    switch (variable) {
      case 5: v.current[0] = value; break;
      case 2: v.current[1] = value; break;
      case 3: v.current[2] = value; break;
      case 11: counter(0, kBpv); break;
      case 7: counter(1, kPcv); break;
      case 6: counter(2, kCs); break;
      default: break;
    }
  } else if (group == 9) {
    switch (variable) {
      case 5: total(0, kUnavailable); break;
      case 2: total(1, kErrored); break;
      case 3: total(2, kSeverely); break;
      default: break;
    }
  }
  return e;
}

std::vector<std::pair<BYTE, BYTE>> GaugePollOrder(const CsuValues& v) {
  std::vector<std::pair<BYTE, BYTE>> order = {{6, 10}, {6, 9}, {6, 3}, {6, 4}};
  if (v.framing == 2) order.emplace_back(7, 11);
  for (BYTE var : {7, 6, 5, 2, 3}) order.emplace_back(7, var);
  for (BYTE var : {5, 2, 3}) order.emplace_back(9, var);
  return order;
}

std::string GaugeToolTip(UINT id, const std::vector<CsuValues>& panels) {
  if (id < 100) return "";
  UINT i = id / 100 - 1, n = id % 100;
  if (i >= panels.size() || n >= 27) return "";
  const CsuValues& v = panels[i];
  std::string text;
  switch (n) {
    case kPortBox:
      if (v.framing == 0) return "";
      text = LoadedText(IDS_LINE_TYPE);
      if (v.framing >= 1 && v.framing <= 7)
        text += LoadedText(IDS_FRAMING_OTHER + v.framing - 1);
      else
        text += std::to_string(v.framing);
      break;
    case kCsuLabel: text = LoadedText(IDS_CSU_TIP); break;
    case kCsuText:
      if (v.fdl == 0) return "";
      if (v.fdl & 0x08) {
        text = LoadedText(IDS_NO_FDL);
      } else {
        text = LoadedText(IDS_FDL);
        std::string names;
        if (v.fdl & 0x02) names += LoadedText(IDS_FDL_ANSI);
        if (v.fdl & 0x04) names += LoadedText(IDS_FDL_ATT);
        if (v.fdl & 0x01) names += LoadedText(IDS_FDL_OTHER);
        // Each name ends with ", ": the last one loses it.
        if (names.size() >= 2) names.resize(names.size() - 2);
        text += names;
      }
      break;
    case kAlarmBox: text = Format(IDS_ALARMS_TIP, i); break;
    case kErrorBox: text = Format(IDS_ERRORS_TIP, i); break;
    case kLoopBox: text = LoadedText(IDS_LOOPBACK_TIP); break;
    case kStatBox: text = Format(IDS_STATISTICS_TIP, i); break;
    case kUptimeLabel: case kUptime: text = Format(IDS_UPTIME_TIP, i); break;
    default:
      if (n >= 4 && n <= 11) {
        text = LoadedText(IDS_LOS_TIP + (n - 4) / 2);
      } else if (n >= 13 && n <= 18) {
        text = LoadedText(IDS_BPV_TIP + (n - 13) / 2);
      } else if (n >= 20 && n <= 23) {
        text = LoadedText(IDS_PAYLOAD_TIP + (n - 20) / 2);
      }
      break;
  }
  if (text.size() >= 80) text = text.substr(0, 76) + "...";
  return text;
}

// ---- panel -------------------------------------------------------------------------------

CsuPanel::CsuPanel(WORD i) : PortPanelBase(i, 16) {}

CsuPanel::~CsuPanel() {
  for (auto& l : leds) delete l.second;
  DestroyItems(kSeverely);
}

BlinkingLed* CsuPanel::Led(int n) const {
  for (const auto& l : leds)
    if (l.first == n) return l.second;
  return nullptr;
}

void CsuPanel::CreateWindows(HWND frame, HFONT font, const BaseUnits& u, HBITMAP bitmap) {
  const POINT g = CreateGroupBox(frame, font, u, 92, 252, 88);
  const int gx = g.x, gy = g.y;
  CreateChild(frame, "static", LoadedText(IDS_CSU).c_str(), SS_LEFT, 0, ToPixels(u, gx + 4, gy + 12, 16, 8),
              ItemId(kCsuLabel), font);
  CreateChild(frame, "static", LoadedText(IDS_CSU_DISABLED).c_str(), SS_LEFT, 0, ToPixels(u, gx + 24, gy + 12, 100, 8),
              ItemId(kCsuText), font);
  const int by = gy + 24;
  struct Box {
    int n, x, width;
    UINT title;
    std::initializer_list<std::pair<int, UINT>> lights;  // indicator n, label text
  } boxes[] = {
      {kAlarmBox, gx + 4, 36, IDS_ALARMS, {{kLos, IDS_LOS}, {kLof, IDS_LOF}, {kAis, IDS_AIS}, {kRai, IDS_RAI}}},
      {kErrorBox, gx + 40, 36, IDS_ERRORS, {{kBpv, IDS_BPV}, {kPcv, IDS_PCV}, {kCs, IDS_CS}}},
      {kLoopBox, gx + 76, 48, IDS_LOOPBACK, {{kPayload, IDS_PAYLOAD}, {kLine, IDS_LINE}}},
  };
  for (const Box& b : boxes) {
    CreateChild(frame, "button", LoadedText(b.title).c_str(), BS_GROUPBOX, 0, ToPixels(u, b.x, by, b.width, 60), ItemId(b.n),
                font);
    int y = by + 12;
    for (const auto& [n, label] : b.lights) {
      auto* led = new BlinkingLed(frame, ItemId(n));
      RECT r = ToPixels(u, b.x + 4, y, 8, 8);
      led->SetBounds(r.left, r.top, r.right - r.left, r.bottom - r.top);
      led->SetBitmap(bitmap, 5, 1);
      if (led->Create(frame))
        leds.emplace_back(n, led);
      else
        delete led;
      CreateChild(frame, "static", LoadedText(label).c_str(), SS_LEFT, 0, ToPixels(u, b.x + 16, y, b.width - 20, 8),
                  ItemId(n + 1), font);
      y += 12;
    }
  }
  const int sx = gx + 124;
  CreateChild(frame, "button", LoadedText(IDS_STATISTICS).c_str(), BS_GROUPBOX, 0, ToPixels(u, sx, by, 124, 60),
              ItemId(kStatBox), font);
  char zero[32];
  FormatText(zero, IDS_UPTIME_FORMAT, 0u, 0u, 0u);
  const struct {
    UINT label;
    const char* value;
  } rows[] = {{IDS_UPTIME, zero},
              {IDS_UNAVAILABLE_SECONDS, "0"},
              {IDS_ERRORED_SECONDS, "0"},
              {IDS_SEVERELY_ERRORED_SECONDS, "0"}};
  // The labels are 84 units wide and their values 4 units right of them,
  // up to 4 units inside the box. A label text wider than that in the
  // window's font (the longest, "Severely Errored Seconds:") widens the
  // labels, and the values start just right of them: a label cut on its
  // second line would show only its first words.
  int widest = 0;
  for (const auto& row : rows) widest = std::max(widest, TextWidth(font, LoadedText(row.label)));
  const RECT labels = ToPixels(u, sx + 4, 0, 84, 8), values = ToPixels(u, sx + 92, 0, 28, 8);
  const int labelRight = std::max<int>(labels.right, labels.left + widest);
  const int valueLeft = std::max<int>(values.left, labelRight + 2);
  int y = by + 12, n = kUptimeLabel;
  for (const auto& row : rows) {
    RECT label = ToPixels(u, sx + 4, y, 84, 8), value = ToPixels(u, sx + 92, y, 28, 8);
    label.right = labelRight;
    value.left = valueLeft;
    CreateChild(frame, "static", LoadedText(row.label).c_str(), SS_LEFT, 0, label, ItemId(n), font);
    CreateChild(frame, "static", row.value, SS_LEFT, 0, value, ItemId(n + 1), font);
    y += 12;
    n += 2;
  }
}

void CsuPanel::Apply(const GaugeEffect& e) {
  for (const auto& [n, cell] : e.leds)
    if (BlinkingLed* led = Led(n)) led->SetCell(cell, 0);
  for (const auto& [n, text] : e.texts) SetWindowTextA(Item(n), text.c_str());
  if (e.csuText) SetWindowTextA(Item(kCsuText), LoadedText(e.csuText).c_str());
  if (e.bpvEnabled >= 0) {
    EnableWindow(Item(kBpv), e.bpvEnabled);
    EnableWindow(Item(kBpv + 1), e.bpvEnabled);
  }
}

void CsuPanel::Read(BYTE group, BYTE variable) const {
  ObjectAddress o = PortVar(module, group, variable, index);
  if (MonitorApp* app = GetMonitorApp()) app->SendPrim(SVR_GET_VAR, &o);
}

// ---- frame -------------------------------------------------------------------------------

GaugeFrame::GaugeFrame() : PortPanelFrame("PortGauge", kHelpFile) {}

GaugeFrame::~GaugeFrame() { DeletePanels(); }

void GaugeFrame::MakePanels() {
  WORD ports = MakePanelsWith([&](WORD i, const BaseUnits& units) {
    if (!leds_) leds_ = LoadBitmapRes(kLedBitmap, nullptr, GetModuleInstance());
    auto* panel = new CsuPanel(i);
    panel->CreateWindows(hwnd_, windowFont_, units, leds_);
    return panel;
  });
  if (ports) InstallToolTipHook();
}

void GaugeFrame::DeletePanels() {
  PortPanelFrame::DeletePanels();
  if (leds_) DeleteObject(leds_);
  leds_ = nullptr;
}

void GaugeFrame::Fit() {
  if (panels_.empty()) return;
  FitFrame(hwnd_, PanelsWidth(),
           GetSystemMetrics(SM_CYCAPTION) + 2 * GetSystemMetrics(SM_CYDLGFRAME) + panels_.back()->groupBox.bottom + 4);
}

void GaugeFrame::OnAdapterOpened() {
  MonitorFrame::OnAdapterOpened();
  SetAdapterTitle(IDS_PORTGAUGE_TITLE);
  ShowPanels();
  ProbeModules();
}

void GaugeFrame::OnModule(CsuPanel* panel) {
  for (BYTE variable : {13, 100, 5}) panel->Read(6, variable);
}

void GaugeFrame::OnReadRefused() { StopOnReadError(IDS_CSU_UNREADABLE); }

void GaugeFrame::OnPortValue(CsuPanel* panel, BYTE group, BYTE variable, WORD value) {
  GaugeEffect e = ApplyGaugeValue(panel->values, group, variable, value);
  panel->Apply(e);
  if (e.becameReady) {
    for (CsuPanel* p : panels_)
      if (!p->values.ready) return;
    CheckPending();
    StartTimer(1000);
  }
}

int GaugeFrame::CheckPending() {
  if (!MonitorFrame::CheckPending()) return 0;
  if (!active_) return 0;
  for (CsuPanel* p : panels_)
    for (const auto& [group, variable] : GaugePollOrder(p->values)) p->Read(group, variable);
  return 1;
}

void GaugeFrame::OnToolTipText(UINT, NMHDR* header) {
  auto* info = reinterpret_cast<NMTTDISPINFOA*>(header);
  UINT id = static_cast<UINT>(header->idFrom);
  if (info->uFlags & TTF_IDISHWND) id = static_cast<UINT>(GetDlgCtrlID(reinterpret_cast<HWND>(header->idFrom)));
  std::vector<CsuValues> values;
  for (CsuPanel* p : panels_) values.push_back(p->values);
  std::string text = GaugeToolTip(id, values);
  std::snprintf(info->szText, sizeof info->szText, "%s", text.c_str());
  info->lpszText = info->szText;
}

void GaugeFrame::OnDestroy() {
  CloseHelp();
  MonitorFrame::OnDestroy();
}

// ---- application -------------------------------------------------------------------------

PortGaugeApp::PortGaugeApp() : PortToolApp("PortGauge") { ReadSettings(); }
