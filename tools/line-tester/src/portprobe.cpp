// The line tester's panels, main window and dialogs.
#include "portprobe/portprobe.h"

#include <cstdio>
#include <cstring>

#include "uikit/app.h"

namespace {

constexpr const char* kHelpFile = "PortP%s.hlp";

// The panel's controls (n of the id 100 x (index + 1) + n).
enum : int { kGroup = 0, kAnimation = 1, kStateBox = 2, kStatus = 3, kButton = 4 };

}  // namespace

// ---- rules -------------------------------------------------------------------------------

ProbeEffect ApplyProbeValue(ProbeValues& v, BYTE group, BYTE variable, WORD value, WORD panelIndex) {
  ProbeEffect e;
  if (group == 6) {
    switch (variable) {
      case kVarSendCode:
        v.testMode = value;
        if (value == 1) {
          v.counter = v.counterMax = 0;
          if (v.loopState == 1) {
            e.boxTitle = -1;
            e.statusText = IDS_PORT_NORMAL;
            e.args[0] = panelIndex;
            e.avi = kAviNormal;
          }
        } else if (value == 5) {
          e.readGroup = 6;
          e.readVariable = kVarLineStatus;
          e.boxTitle = IDS_TEST_PATTERN_BOX;
          e.avi = kAviPattern;
        }
        break;
      case kVarLoopback:
        v.loopState = value;
        if (value >= 2 && value <= 4) {
          e.boxTitle = -1;
          e.statusText = IDS_PORT_LOOPS_BACK;
          e.args[0] = panelIndex;
          e.avi = kAviLoopback;
        }
        break;
      case kVarLineStatus:
        if (value & kTestCodeReceived) {
          e.readGroup = 7;
          e.readVariable = kVarTestCounter;
        } else {
          e.statusText = IDS_NO_PATTERN;
        }
        break;
      case kVarClock: v.option = value; break;
      default: break;
    }
  } else if (group == 7 && variable == kVarTestCounter) {
    v.counter = value;
    if (value > v.counterMax) v.counterMax = value;
    if (value != 0) {
      e.statusText = IDS_PATTERN_RECEIVED;
      e.args[0] = value;
      e.args[1] = v.counterMax;
    } else if (v.counterMax != 0) {
      e.statusText = IDS_PATTERN_LOST;
      e.args[0] = v.counterMax;
    } else {
      e.statusText = IDS_WAITING_FOR_PATTERN;
    }
  }
  return e;
}

int TestChoice(const ProbeValues& v) {
  if (v.loopState != 1) return 0;
  return v.testMode == 5 ? 1 : 2;
}

std::vector<VarWrite> TestChoiceWrites(int choice, WORD loopKind) {
  switch (choice) {
    case 0: return {{kVarLoopback, loopKind}, {kVarSendCode, 1}};
    case 1: return {{kVarLoopback, 1}, {kVarSendCode, 5}};
    case 2: return {{kVarLoopback, 1}, {kVarSendCode, 1}};
    default: return {};
  }
}

// ---- panel -------------------------------------------------------------------------------

PortPanel::PortPanel(WORD i) : PortPanelBase(i, 0) { InitializeCriticalSection(&lock); }

PortPanel::~PortPanel() {
  DestroyItems(kButton);
  DeleteCriticalSection(&lock);
}

void PortPanel::CreateWindows(HWND frame, HFONT font, const BaseUnits& u) {
  const POINT g = CreateGroupBox(frame, font, u, 68, 220, 64);
  const int gx = g.x, gy = g.y;
  const int ax = gx + 4, ay = gy + 8;         // the animation, 80 x 54
  const int bx = ax + 80 + 4, by = ay;        // the state box, 128 x 32
  const int tx = bx + 4, ty = by + 12;        // the status text
  const int px = gx + 220 - 8 - 58, py = by + 32 + 4;  // the button, 58 x 14
  CreateChild(frame, "SysAnimate32", "", ACS_TRANSPARENT, 0, ToPixels(u, ax, ay, 80, 54), ItemId(kAnimation), font);
  CreateChild(frame, "button", "", BS_GROUPBOX, 0, ToPixels(u, bx, by, 128, 32), ItemId(kStateBox), font);
  CreateChild(frame, "static", "", SS_LEFT, 0, ToPixels(u, tx, ty, 128 - 8, 32 - 16), ItemId(kStatus), font);
  char text[300];
  LoadText(IDS_TEST_BUTTON, text, sizeof text);
  CreateChild(frame, "button", text, BS_PUSHBUTTON | WS_TABSTOP, 0, ToPixels(u, px, py, 58, 14), ItemId(kButton),
              font);
}

BOOL PortPanel::SetPortVar(BYTE variable, WORD value) {
  MonitorApp* app = GetMonitorApp();
  if (!app) return FALSE;
  ObjectAddress o = PortVar(module, 6, variable, index);
  return app->SetVar16(&o, value) ? TRUE : FALSE;
}

BOOL PortPanel::PlayAvi(WORD id) {
  if (currentAvi == id) return TRUE;
  HWND animation = Item(kAnimation);
  if (!Animate_OpenEx(animation, GetModuleInstance(), MAKEINTRESOURCEA(id))) {
    ShowError(nullptr, "Animate_Open() failed for port #%u (error=%ld)", static_cast<unsigned>(index),
              static_cast<long>(GetLastError()));
    return FALSE;
  }
  if (!Animate_Play(animation, 0, -1, -1)) {
    ShowError(nullptr, "Animate_Play() failed for port #%u (error=%ld)", static_cast<unsigned>(index),
              static_cast<long>(GetLastError()));
    return FALSE;
  }
  currentAvi = id;
  return TRUE;
}

void PortPanel::CloseAvi() {
  if (HWND animation = Item(kAnimation)) Animate_Close(animation);
  currentAvi = -1;
}

void PortPanel::Apply(const ProbeEffect& e) {
  char text[300];
  if (e.boxTitle == -1) {
    SetWindowTextA(Item(kStateBox), "");
  } else if (e.boxTitle > 0) {
    LoadText(static_cast<UINT>(e.boxTitle), text, sizeof text);
    SetWindowTextA(Item(kStateBox), text);
  }
  if (e.statusText) {
    FormatText(text, e.statusText, static_cast<unsigned>(e.args[0]), static_cast<unsigned>(e.args[1]));
    SetWindowTextA(Item(kStatus), text);
  }
  if (e.avi) PlayAvi(e.avi);
  if (e.readGroup) {
    ObjectAddress o = PortVar(module, e.readGroup, e.readVariable, index);
    if (MonitorApp* app = GetMonitorApp()) app->SendPrim(SVR_GET_VAR, &o);
  }
}

// ---- dialogs -----------------------------------------------------------------------------

namespace {

class ProbeOptionDialog : public UiDialog {
 public:
  ProbeOptionDialog(HWND parent, PortPanel* panel)
      : UiDialog(parent, IDD_PORTPROBE_OPTIONS, GetResourceInstance()), panel_(panel) {}
  void OnInitDialog() override {
    UiDialog::OnInitDialog();
    char text[300];
    FormatText(text, IDS_OPTIONS_TITLE, static_cast<unsigned>(panel_->index));
    SetWindowTextA(hwnd_, text);
    panel_->Lock();
    CheckRadioButton(hwnd_, IDC_LINE_LOOPBACK, IDC_PAYLOAD_LOOPBACK,
                     panel_->values.loopKind == 2 ? IDC_PAYLOAD_LOOPBACK : IDC_LINE_LOOPBACK);
    CheckRadioButton(hwnd_, IDC_LOCAL_TIMING, IDC_LOOP_TIMING,
                     panel_->values.option == 2 ? IDC_LOCAL_TIMING : IDC_LOOP_TIMING);
    panel_->Unlock();
  }
  LRESULT OnCommand(UINT id, HWND control, WORD notification) override {
    if (id == IDOK) {
      panel_->Lock();
      panel_->values.loopKind = IsDlgButtonChecked(hwnd_, IDC_PAYLOAD_LOOPBACK) == BST_CHECKED ? 2 : 3;
      panel_->SetPortVar(kVarClock, IsDlgButtonChecked(hwnd_, IDC_LOCAL_TIMING) == BST_CHECKED ? 2 : 1);
      panel_->Unlock();
    } else if (id == IDC_PORTPROBE_HELP) {
      ToolHelp(hwnd_, kHelpFile, 102);
      return 1;
    }
    return UiDialog::OnCommand(id, control, notification);
  }
  int OnHelp(HELPINFO*) override {
    ToolHelp(hwnd_, kHelpFile, 102);
    return 1;
  }

 private:
  PortPanel* panel_;
};

class ProbeTestDialog : public UiDialog {
 public:
  ProbeTestDialog(HWND parent, PortPanel* panel)
      : UiDialog(parent, IDD_PORTPROBE_TEST, GetResourceInstance()), panel_(panel) {}
  void OnInitDialog() override {
    UiDialog::OnInitDialog();
    char text[300];
    FormatText(text, IDS_TEST_TITLE, static_cast<unsigned>(panel_->index));
    SetWindowTextA(hwnd_, text);
    panel_->Lock();
    panel_->values.loopKind = panel_->values.loopState == 2 ? 2 : 3;
    int choice = TestChoice(panel_->values);
    panel_->Unlock();
    CheckRadioButton(hwnd_, IDC_LOOP_BACK, IDC_NORMAL, IDC_LOOP_BACK + choice);
  }
  LRESULT OnCommand(UINT id, HWND control, WORD notification) override {
    if (id == IDOK) {
      int choice = IsDlgButtonChecked(hwnd_, IDC_LOOP_BACK) == BST_CHECKED      ? 0
                   : IsDlgButtonChecked(hwnd_, IDC_SEND_PATTERN) == BST_CHECKED ? 1
                                                                    : 2;
      panel_->Lock();
      for (const VarWrite& w : TestChoiceWrites(choice, panel_->values.loopKind))
        panel_->SetPortVar(w.variable, w.value);
      panel_->Unlock();
    } else if (id == IDC_OPTIONS) {
      ProbeOptionDialog options(hwnd_, panel_);
      options.DoModal();
      return 1;
    } else if (id == IDC_PORTPROBE_HELP) {
      ToolHelp(hwnd_, kHelpFile, 106);
      return 1;
    }
    return UiDialog::OnCommand(id, control, notification);
  }
  int OnHelp(HELPINFO*) override {
    ToolHelp(hwnd_, kHelpFile, 106);
    return 1;
  }

 private:
  PortPanel* panel_;
};

}  // namespace

// ---- frame -------------------------------------------------------------------------------

ProbeFrame::ProbeFrame() : PortPanelFrame("PortProbe", kHelpFile) {}

void ProbeFrame::MakePanels() {
  MakePanelsWith([&](WORD i, const BaseUnits& units) {
    auto* panel = new PortPanel(i);
    panel->CreateWindows(hwnd_, windowFont_, units);
    return panel;
  });
}

void ProbeFrame::Fit() {
  if (panels_.empty()) return;
  const RECT& first = panels_.front()->groupBox;
  FitFrame(hwnd_, PanelsWidth(), GetSystemMetrics(SM_CYCAPTION) + 2 * first.top + panels_.back()->groupBox.bottom);
}

void ProbeFrame::OnAdapterOpened() {
  MonitorFrame::OnAdapterOpened();
  ShowPanels();
  SetAdapterTitle(IDS_PORTPROBE_TITLE);
  ProbeModules();
}

void ProbeFrame::OnModule(PortPanel*) {
  for (PortPanel* p : panels_)
    if (!p->module) return;
  StartTimer(1000);
  CheckPending();
}

void ProbeFrame::OnReadRefused() {
  if (StopOnReadError(IDS_PORT_VARIABLE_UNREADABLE))
    for (PortPanel* p : panels_) EnableWindow(p->Item(kButton), FALSE);
}

void ProbeFrame::OnPortValue(PortPanel* panel, BYTE group, BYTE variable, WORD value) {
  if (group != 6 && group != 7) return;
  panel->Lock();
  ProbeEffect e = ApplyProbeValue(panel->values, group, variable, value, panel->index);
  panel->Unlock();
  panel->Apply(e);
}

int ProbeFrame::CheckPending() {
  if (!MonitorFrame::CheckPending()) return 0;
  if (!active_) return 0;
  MonitorApp* app = GetMonitorApp();
  if (!app) return 0;
  for (PortPanel* p : panels_) {
    for (BYTE variable : {kVarLoopback, kVarSendCode, kVarClock}) {
      ObjectAddress o = PortVar(p->module, 6, variable, p->index);
      app->SendPrim(SVR_GET_VAR, &o);
    }
  }
  return 1;
}

LRESULT ProbeFrame::OnCommand(UINT id, HWND control, WORD notification) {
  for (PortPanel* p : panels_) {
    if (id == p->ItemId(kButton)) {
      OpenTestDialog(p);
      return 0;
    }
  }
  return MonitorFrame::OnCommand(id, control, notification);
}

void ProbeFrame::OpenTestDialog(PortPanel* panel) {
  ProbeTestDialog dialog(hwnd_, panel);
  dialog.DoModal();
}

void ProbeFrame::OnDestroy() {
  StopTimer();
  CloseHelp();
  for (PortPanel* p : panels_) {
    p->CloseAvi();
    p->Lock();
    bool running = p->values.loopState != 1 || p->values.testMode != 1;
    p->Unlock();
    if (running && ShowConfirm(hwnd_, IDS_STOP_RUNNING_TEST, static_cast<unsigned>(p->index)) == IDYES) {
      p->Lock();
      p->SetPortVar(kVarLoopback, 1);
      p->SetPortVar(kVarSendCode, 1);
      p->Unlock();
    }
  }
  MonitorFrame::OnDestroy();
}

// ---- application -------------------------------------------------------------------------

PortProbeApp::PortProbeApp() : PortToolApp("PortProbe") { ReadSettings(); }
