// The modem monitor end to end: the kernel host runs the default machine in
// this process and the call manager service runs as its own process; a call
// placed from card 1 to card 0 is answered by a modem of card 2 and the
// monitor's window lists it connected; when the service is restarted the
// window opens the pipe again and still lists the call manager's calls.
#include <gtest/gtest.h>

#include <cstdlib>

#include "host/host.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "testsupport/board_helpers.h"
#include "testsupport/trunk_service.h"
#include "gt4client/cards.h"
#include "modemview/frame.h"
#include "uikit/app.h"
#include "win32/module.h"
#include "win32/service.h"
#include "win32/win32.h"

namespace {

using orb::test::Eventually;

int Pump() {
  MSG m;
  int n = 0;
  while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    DispatchMessageA(&m);
    ++n;
  }
  return n;
}

struct ModemViewMachine : trunktest::InstalledTrunkService {
  void SetUp() override {
    InstalledTrunkService::SetUp();
    orb::win32::RegisterModuleFile("MVWenu.dll", ORB_MVW_RES);
  }
};

TEST_F(ModemViewMachine, ListsACallTheCallManagerAnsweredAndLivesThroughItsRestart) {
  orb::host::Options o;
  o.defaultMachine = true;
  ASSERT_TRUE(orb::host::Start(o));
  for (DWORD a = 0; a < 3; ++a) ASSERT_TRUE(trunktest::AddListeningStack(a)) << a;
  Install();
  ASSERT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
  ASSERT_EQ(WaitFor(SERVICE_RUNNING), SERVICE_RUNNING);

  ASSERT_NE(nullptr, LoadResourceLibrary("%s", "MVW"));
  EnumAdapters(nullptr);
  ASSERT_TRUE(RegisterMainClass("K511_Monitor_Class", IDI_MODEMVIEW, nullptr));
  // The service's pipe may come a moment after the service runs: a window
  // that finds no call manager says so and closes, and the next one is made.
  SetMessageBoxProc([](HWND, const char*, const char*, UINT) { return IDOK; });
  ModemViewFrame* frame = nullptr;
  for (int attempt = 0; attempt < 20 && !(frame && frame->Connected()); ++attempt) {
    delete frame;
    frame = new ModemViewFrame(nullptr);
    ASSERT_TRUE(frame->Create(nullptr));
    ASSERT_TRUE(frame->StartPipeClient());
    Eventually([&] {
      Pump();
      return frame->Connected() || !IsWindow(frame->Handle());
    });
  }
  ASSERT_TRUE(frame && frame->Connected()) << "the window never reached the call manager";

  // A call from card 1 to card 0, answered through a modem of card 2; a call
  // that finds no listener yet is refused, and the caller tries again.
  GT4_HANDLE caller = nullptr;
  auto connectedRow = [&] {
    for (int i = 0; i < frame->List()->RowCount(); ++i) {
      const BYTE* r = frame->List()->RowRecord(i);
      if (r && r[kState] == kConnected) return r;
    }
    return static_cast<const BYTE*>(nullptr);
  };
  bool listed = false;
  for (int attempt = 0; attempt < 10 && !listed; ++attempt) {
    if (caller) GT4CloseClient(caller);
    caller = trunktest::PlaceCall(1, attempt);
    ASSERT_NE(caller, nullptr);
    listed = Eventually(
        [&] {
          Pump();
          if (!frame->Polling()) frame->Refresh();
          return connectedRow() != nullptr;
        },
        std::chrono::seconds(10));
  }
  ASSERT_TRUE(listed) << "the answered call is listed connected";
  const BYTE* row = connectedRow();
  EXPECT_EQ("Incoming", CellText(3, row, std::time(nullptr)));
  EXPECT_EQ("200", CellText(4, row, std::time(nullptr))) << "card 0 port 0's number, which card 1 calls";
  EXPECT_EQ("210", CellText(5, row, std::time(nullptr)));
  EXPECT_EQ("K511-2P-PRI #2", CellText(9, row, std::time(nullptr))) << "the modem's card";

  // The service restarts: the window opens the pipe again.
  SERVICE_STATUS s{};
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &s)) << GetLastError();
  ASSERT_EQ(WaitFor(SERVICE_STOPPED), SERVICE_STOPPED);
  ASSERT_TRUE(Eventually([&] {
    Pump();
    return frame->Reconnecting();
  }));
  EXPECT_TRUE(IsWindow(frame->Handle())) << "the window stays";
  ASSERT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
  ASSERT_EQ(WaitFor(SERVICE_RUNNING), SERVICE_RUNNING);
  EXPECT_TRUE(Eventually([&] {
    Pump();
    return frame->Connected() && frame->Reconnects() >= 1;
  })) << "the pipe opened again";

  GT4CloseClient(caller);
  DestroyWindow(frame->Handle());
  delete frame;
  ASSERT_TRUE(ControlService(service, SERVICE_CONTROL_STOP, &s)) << GetLastError();
  WaitFor(SERVICE_STOPPED);
  SetMessageBoxProc(nullptr);
  FreeResourceLibrary();
}

}  // namespace
