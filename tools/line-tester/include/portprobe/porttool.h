// What the line tester and the T1/E1 line status share: the application on
// the monitor shell that runs on one T1/E1 adapter, finds the board module
// of each port and routes the answers on port variables to the panel of
// their port; the port variables' addresses; the panels' geometry in dialog
// units and the fitting of the main window around them; the panels' common
// part and the main window of panels (PortPanelBase, PortPanelFrame).
#pragma once

#include <vector>

#include "monitor/frame.h"
#include "monitor/monitor.h"

// WM_ADAPTER_NOTIFY codes (the high word of wParam is the panel index).
inline constexpr WORD kNotifyPortVar = 129;  // lParam: the PrimitiveRecord, valid during the call
inline constexpr WORD kNotifyModule = 130;   // lParam: the module number

// T1/E1 adapter types (K510 and K511 primary rate, K410).
bool IsT1E1Adapter(int type);

// A port variable {module, 3, group, 1, variable, port index + 1, 0, 0}.
ObjectAddress PortVar(BYTE module, BYTE group, BYTE variable, WORD index);
// The first module probe of a port and the second one.
ObjectAddress FirstProbe(WORD index);
ObjectAddress SecondProbe(WORD index);

// What an answer means to the probe and the routing.
struct ProbeRoute {
  enum Action {
    kKit,       // no concern of the probe: the shell's result stands
    kOtherShape,  // a probe object of another shape: ignored (result 0)
    kModule,    // the port's module is known
    kAskNext,   // the first probe failed: ask the second one
    kPortVar,   // an answer on a port variable for a panel
  } action = kKit;
  WORD panel = 0;
  BYTE module = 0;
};
// Only SVR_VAR_IS and the refused SVR_GET_VAR are looked at; `ports` is the
// adapter's port count (a port variable of a port beyond it is not routed).
ProbeRoute RouteAnswer(const PrimitiveRecord& r, WORD ports);
// The big-endian value of an answer's data (at most 4 bytes; 0 without data).
DWORD AnswerValue(const PrimitiveRecord& r);

// The application of both programs: the adapter filter, the probe, the
// routing and the AdapterIndex setting.
class PortToolApp : public MonitorApp {
 public:
  // product: the settings key's product name.
  explicit PortToolApp(const char* product);
  // Writes AdapterIndex when the user had been opened.
  ~PortToolApp() override;
  int OnPrim(PrimitiveRecord* record) override;
  int AcceptAdapter(int type) override { return IsT1E1Adapter(type); }
  int SelectPromptId() override { return -1; }
  WORD PortCount() const;
  // Sends the first module probe of every port.
  void ProbeModules();
  // Opens the settings key and reads AdapterIndex (a value below 8 presets
  // the adapter unless the command line chose one).
  void ReadSettings();
};

// Dialog units of a font: cx = (width of A-Z a-z / 26 + 1) / 2, cy its
// height; the system's dialog base units without a font.
struct BaseUnits {
  int cx = 0, cy = 0;
};
BaseUnits FontBaseUnits(HFONT font);
// A rectangle in dialog units (x, y, width, height) in pixels.
RECT ToPixels(const BaseUnits& units, int x, int y, int width, int height);
// Moves and sizes the frame to the panels' size, its position kept.
void FitFrame(HWND frame, int width, int height);
// Creates a child control of the frame.
HWND CreateChild(HWND parent, const char* cls, const char* text, DWORD style, DWORD exStyle, const RECT& r, UINT id,
                 HFONT font);
// Opens help context `context` of the help file "<prefix>%s.hlp" in the
// window "win95"; context 0 closes the help file.
void ToolHelp(HWND owner, const char* fileFormat, DWORD context);

// The main window both programs share: no clipping of its children, the
// window font, the system menu's items, the fitting around the panels when
// created and restored, the help file and the read-error box.
class PortToolFrame : public MonitorFrame {
 public:
  // helpFile: "<prefix>%s.hlp".
  PortToolFrame(const char* title, const char* helpFile);
  ~PortToolFrame() override;
  void OnCreate() override;
  int OnSize(UINT type, int width, int height) override;
  int OnHelp(HELPINFO* info) override;
  // The frame does not clip its children, so its own paint covers them:
  // the children it painted over are painted again after it.
  int OnPaint(HDC dc, PAINTSTRUCT* paint) override;
  bool Active() const { return active_ != 0; }

 protected:
  // Makes the panels when missing, then fits the window (or marks the fit
  // pending while it is minimized).
  void MakePanelsAndFit();
  virtual void MakePanels() = 0;
  // The window's size around its panels.
  virtual void Fit() = 0;
  // The title: the text with the adapter's display name and its index.
  void SetAdapterTitle(UINT textId);
  // Stops the polling after a refused read (once): the box of texts 17003,
  // `textId` and 17021; 1 when it was the first.
  int StopOnReadError(UINT textId);
  void CloseHelp();

  HFONT windowFont_ = nullptr;
  int active_ = 1;
  int pendingFit_ = 0;
  const char* helpFile_;
};

// What the panels of both programs share: port `index`'s controls are
// children of the main window with the ids 100 x (index + 1) + n, control 0
// the port's group box ("Port #%u", text 17010); the panels stand one under
// the other at the window's left.
class PortPanelBase {
 public:
  PortPanelBase(WORD index, BYTE module) : index(index), module(module) {}
  PortPanelBase(const PortPanelBase&) = delete;
  PortPanelBase& operator=(const PortPanelBase&) = delete;
  HWND Item(int n) const;
  UINT ItemId(int n) const { return 100u * (index + 1u) + static_cast<UINT>(n); }

  WORD index;
  BYTE module;  // the board module of the port
  HWND parent = nullptr;
  RECT groupBox{};

 protected:
  ~PortPanelBase() = default;
  // Makes the group box on `frame` (which becomes the parent), `width` x
  // `height` dialog units at (4, 4 + `pitch` x index); its top-left corner
  // in dialog units, where the panel's other controls are placed from.
  POINT CreateGroupBox(HWND frame, HFONT font, const BaseUnits& units, int pitch, int width, int height);
  // Destroys controls 0 to `last` that were made.
  void DestroyItems(int last);
};

// The main window of one panel P (a PortPanelBase) for each port of the
// adapter: the panels made and deleted with the adapter, and the routed
// notifications handed to the panel of their port.
template <typename P>
class PortPanelFrame : public PortToolFrame {
 public:
  using PortToolFrame::PortToolFrame;
  ~PortPanelFrame() override { PortPanelFrame::DeletePanels(); }

  P* Panel(WORD index) const { return index < panels_.size() ? panels_[index] : nullptr; }
  size_t PanelCount() const { return panels_.size(); }

  void OnAdapterClosed() override {
    ShowWindow(hwnd_, SW_HIDE);
    DeletePanels();
    MonitorFrame::OnAdapterClosed();
  }
  LRESULT OnAdapterNotify(WPARAM wp, LPARAM lp) override {
    WORD code = LOWORD(wp);
    P* panel = Panel(HIWORD(wp));
    if (!panel) return 0;
    if (code == kNotifyModule) {
      panel->module = static_cast<BYTE>(lp);
      OnModule(panel);
    } else if (code == kNotifyPortVar && lp) {
      const auto* r = reinterpret_cast<const PrimitiveRecord*>(lp);
      if (r->Code & ERR_BIT)
        OnReadRefused();
      else if (r->DataLength == 2 && r->Object[3] == 1)
        OnPortValue(panel, r->Object[2], r->Object[4], static_cast<WORD>(AnswerValue(*r)));
    }
    return 0;
  }

 protected:
  // The module of the panel's port is known (stored in the panel).
  virtual void OnModule(P* panel) = 0;
  // A read of a port variable was refused.
  virtual void OnReadRefused() = 0;
  // A port variable's value (group.variable) for the panel's port.
  virtual void OnPortValue(P* panel, BYTE group, BYTE variable, WORD value) = 0;

  // Makes the panels when there are none: make(index, units) makes the
  // panel of each port of the adapter with its windows. The ports made.
  template <typename Make>
  WORD MakePanelsWith(Make make) {
    if (!panels_.empty() || !hwnd_) return 0;
    auto* app = static_cast<PortToolApp*>(GetMonitorApp());
    WORD ports = app ? app->PortCount() : 0;
    BaseUnits units = FontBaseUnits(windowFont_);
    for (WORD i = 0; i < ports; ++i) panels_.push_back(make(i, units));
    return ports;
  }
  virtual void DeletePanels() {
    for (P* p : panels_) delete p;
    panels_.clear();
  }
  // The panels made when missing, the window fitted around them, shown and
  // active.
  void ShowPanels() {
    MakePanelsAndFit();
    ShowWindow(hwnd_, SW_SHOW);
    active_ = 1;
  }
  // The window's width around the panels, their left margin on both sides.
  int PanelsWidth() const {
    const RECT& first = panels_.front()->groupBox;
    return (first.right - first.left) + 2 * first.left + 2 * GetSystemMetrics(SM_CXDLGFRAME);
  }
  void ProbeModules() {
    if (auto* app = static_cast<PortToolApp*>(GetMonitorApp())) app->ProbeModules();
  }

  std::vector<P*> panels_;
};
