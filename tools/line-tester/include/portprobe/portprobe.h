// PORTPROBE, the line tester: for each port of a T1/E1 adapter a panel with
// an animation and a status text, the test dialog that loops the line back,
// sends the test pattern or returns to normal operation, and the option
// dialog (loopback kind and transmit clock). The port's state is polled
// every second through the port variables.
#pragma once

#include <vector>

#include "portprobe/porttool.h"
#include "portprobe/resource.h"

// Port variables the line tester uses (group 6 and 7 of the port).
inline constexpr BYTE kVarSendCode = 7, kVarLoopback = 9, kVarLineStatus = 10, kVarClock = 12, kVarTestCounter = 100;
inline constexpr WORD kTestCodeReceived = 0x0800;
inline constexpr WORD kAviLoopback = IDB_PORTPROBE_LOOPBACK, kAviPattern = IDB_PORTPROBE_PATTERN,
                      kAviNormal = IDB_PORTPROBE_NORMAL;

// The values a panel keeps from the board and the dialogs.
struct ProbeValues {
  WORD loopState = 1;
  WORD testMode = 1;
  WORD counter = 0;
  WORD counterMax = 0;
  WORD loopKind = 3;
  WORD option = 2;
};

// What an answer changes on the panel's controls.
struct ProbeEffect {
  UINT statusText = 0;  // text id of the status (0: unchanged)
  DWORD args[2] = {};   // its arguments
  int boxTitle = 0;     // 0 unchanged, -1 cleared, else a text id
  WORD avi = 0;         // the animation to play (0: unchanged)
  BYTE readGroup = 0;   // a variable to read next (group 0: none)
  BYTE readVariable = 0;
};
// Applies the answer `group.variable = value` of the panel's port.
ProbeEffect ApplyProbeValue(ProbeValues& values, BYTE group, BYTE variable, WORD value, WORD panelIndex);

// The choice of the test dialog: 0 loop back, 1 test pattern, 2 normal.
int TestChoice(const ProbeValues& values);
struct VarWrite {
  BYTE variable;
  WORD value;
};
// The writes of a choice, in order.
std::vector<VarWrite> TestChoiceWrites(int choice, WORD loopKind);

class PortPanel : public PortPanelBase {
 public:
  explicit PortPanel(WORD index);
  ~PortPanel();
  void CreateWindows(HWND parent, HFONT font, const BaseUnits& units);
  BOOL SetPortVar(BYTE variable, WORD value);
  BOOL PlayAvi(WORD id);
  void CloseAvi();
  void Apply(const ProbeEffect& effect);
  void Lock() { EnterCriticalSection(&lock); }
  void Unlock() { LeaveCriticalSection(&lock); }

  CRITICAL_SECTION lock;
  ProbeValues values;
  int currentAvi = -1;
};

class ProbeFrame : public PortPanelFrame<PortPanel> {
 public:
  ProbeFrame();
  LRESULT OnCommand(UINT id, HWND control, WORD notification) override;
  void OnDestroy() override;
  void OnAdapterOpened() override;
  int CheckPending() override;
  void OnToolTipText(UINT, NMHDR*) override {}

 private:
  void MakePanels() override;
  void Fit() override;
  void OnModule(PortPanel* panel) override;
  void OnReadRefused() override;
  void OnPortValue(PortPanel* panel, BYTE group, BYTE variable, WORD value) override;
  void OpenTestDialog(PortPanel* panel);
};

class PortProbeApp : public PortToolApp {
 public:
  PortProbeApp();
  const char* AppName() override { return "PortProbe"; }
  const char* ResourcePrefix() override { return "PortP"; }
  WORD IconId() override { return IDI_PORTPROBE; }
  UINT NoAdapterTextId() override { return IDS_NO_T1E1_ADAPTER; }
  UiWindow* CreateMainWindow() override { return new ProbeFrame; }
};
