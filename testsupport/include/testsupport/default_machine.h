// The default machine for the host-API end-to-end tests: its kernel host
// started in the test process, a client opened for adapter events that waits
// until each of its three boards is configured, and the manager's control
// device that stops and starts a board.
#pragma once

#include <string>
#include <vector>

#include "host/host.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "gt4api/gt4api.h"
#include "runtime/primcodes.h"
#include "win32/device.h"
#include "win32/error.h"
#include "win32/handle.h"
#include "win32/sync.h"

namespace hostapitest {

constexpr DWORD IOCTL_STOP_ADAPTER = 0x80002000, IOCTL_START_ADAPTER = 0x80002004;

class DefaultMachine {
 public:
  DefaultMachine() = default;
  DefaultMachine(const DefaultMachine&) = delete;
  DefaultMachine& operator=(const DefaultMachine&) = delete;
  ~DefaultMachine() { Stop(); }

  // Writes the default machine into the current machine root and starts its
  // kernel host; empty once every board is configured, else what failed.
  std::string Start() {
    if (!orb::host::WriteDefaultMachine()) return "the default machine cannot be written";
    if (!orb::host::Start()) return "the kernel host does not start";
    started_ = true;
    events_ = GT4OpenClient(GT4_MODE_WAIT | GT4_MODE_ADAPTER_EVENTS, 0, 0);
    if (!events_) return "no client for adapter events";
    for (WORD a = 0; a < 3; ++a)
      if (!WaitForAdapterEvent(a, MGR_ADAPTER_CONFIGURED)) return "adapter " + std::to_string(a) + " is not configured";
    return "";
  }
  void Stop() {
    if (events_) GT4CloseClient(events_);
    events_ = nullptr;
    if (started_) orb::host::Stop();
    started_ = false;
  }

  // Waits (a bounded number of events) for an adapter event with this code
  // whose first item names the adapter.
  bool WaitForAdapterEvent(WORD adapter, WORD code) {
    if (!events_) return false;
    std::vector<BYTE> room(256);
    HANDLE ev = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    bool found = false;
    for (int i = 0; i < 50 && !found; ++i) {
      GT4_PRIM_DESC d{};
      d.Session = GT4_NO_SESSION;
      d.Length = static_cast<WORD>(room.size());
      d.Data = room.data();
      OVERLAPPED ov{};
      ov.hEvent = ev;
      if (!GT4GetPrim(events_, &d, sizeof d, &ov)) {
        DWORD got = 0;
        if (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(events_->Device, &ov, &got, TRUE)) break;
      }
      found = d.Code == code && d.Length >= 4 && room[0] == 0 && room[1] >= 2 && room[2] == 0 && room[3] == adapter;
    }
    CloseHandle(ev);
    return found;
  }

 private:
  GT4_HANDLE events_ = nullptr;
  bool started_ = false;
};

// Stops or starts a card's board through the manager's control device.
inline bool ControlAdapter(DWORD ioctl, BYTE card) {
  HANDLE control = CreateFileA("\\\\.\\MGRDRV", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (control == INVALID_HANDLE_VALUE) return false;
  BYTE which[2] = {card, 0};
  DWORD got = 0;
  BOOL ok = DeviceIoControl(control, ioctl, which, 2, nullptr, 0, &got, nullptr);
  CloseHandle(control);
  return ok != FALSE;
}

}  // namespace hostapitest
