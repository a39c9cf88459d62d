// Test helpers that play the setup and a calling party on the simulated
// boards, with host-API clients of their own.
#pragma once

#include <string>
#include <vector>

#include "gt4api/gt4api.h"
#include "win32/device.h"
#include "win32/win32.h"

namespace trunktest {

inline bool Send(GT4_HANDLE c, WORD ref, WORD code, const std::vector<BYTE>& data) {
  GT4_PRIM_DESC d{};
  d.Code = code;
  d.Session = ref;
  d.Length = static_cast<WORD>(data.size());
  d.Data = data.empty() ? nullptr : const_cast<BYTE*>(data.data());
  return GT4SendPrim(c, &d, sizeof d) != FALSE;
}

inline std::vector<BYTE> Text(const std::string& s) { return std::vector<BYTE>(s.begin(), s.end() + 1); }

// Receives on a client until a primitive of the code arrives (5 s each).
inline bool Await(GT4_HANDLE c, WORD code) {
  for (int i = 0; i < 50; ++i) {
    BYTE buffer[512] = {};
    GT4_PRIM_DESC d{};
    d.Session = 0xFFFF;
    d.Length = sizeof buffer - 1;
    d.Data = buffer;
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    bool got = GT4GetPrim(c, &d, 28, &ov) != FALSE;
    if (!got && GetLastError() == ERROR_IO_PENDING) {
      DWORD n = 0;
      if (WaitForSingleObject(ov.hEvent, 5000) != WAIT_OBJECT_0) CancelIo(c->Device);
      got = GetOverlappedResult(c->Device, &ov, &n, TRUE) && n == 28;
    }
    CloseHandle(ov.hEvent);
    if (!got) return false;
    if (d.Code == code) return true;
  }
  return false;
}

// The listening stack the setup leaves on a card: a profile taking any
// port's offered calls to the host, and the stack "SISDN_TRNK_0000" of it.
inline bool AddListeningStack(DWORD adapter) {
  GT4_HANDLE c = GT4OpenClient(0x0200000F, 0, 0);
  if (!c) return false;
  std::vector<BYTE> record(36, 0);
  const std::string name = "PISDN_TRNK_L000";
  std::copy(name.begin(), name.end(), record.begin());
  record[23] = 0x10;
  record[25] = 1;
  for (BYTE b : {0x61, 0x01, 0x00, 0x41, 0x02, 0xFF, 0xFF}) record.push_back(b);
  bool ok = Send(c, 1, 0x7F01, {0xFF, 0xFF, 0, static_cast<BYTE>(adapter)}) && Await(c, 0x7F01) &&
            Send(c, 1, 0x7F09, record) && Await(c, 0x7F0A) &&
            Send(c, 1, 0x7F0A, Text("SISDN_TRNK_0000=PISDN_TRNK_L000")) && Await(c, 0x7F0B);
  Send(c, 1, 0x7F00, {});
  GT4CloseClient(c);
  return ok;
}

// A calling party on a card: a session with an outgoing profile to "555"
// whose linked stack places the call (names numbered by the attempt); the
// client, or null.
inline GT4_HANDLE PlaceCall(DWORD adapter, int attempt) {
  GT4_HANDLE c = GT4OpenClient(0x0200000F, 0, 0);
  if (!c) return nullptr;
  std::vector<BYTE> record(36, 0);
  const std::string name = "PCALL" + std::to_string(attempt);
  const std::string stack = "SCALL" + std::to_string(attempt);
  std::copy(name.begin(), name.end(), record.begin());
  record[23] = 0x10;
  record[25] = 2;
  for (BYTE b : {0x01, 0x06, 0x70, 0x04, 0x80, 0x35, 0x35, 0x35, 0x61, 0x01, 0x00}) record.push_back(b);  // to "555"
  bool ok = Send(c, 1, 0x7F01, {0xFF, 0xFF, 0, static_cast<BYTE>(adapter)}) && Await(c, 0x7F01) &&
            Send(c, 1, 0x7F09, record) && Await(c, 0x7F0A) && Send(c, 1, 0x7F0A, Text(stack + "=" + name)) &&
            Await(c, 0x7F0B) && Send(c, 1, 0x7F03, Text(stack)) && Await(c, 0x7F03) && Send(c, 1, 0x7F05, {0, 2});
  if (!ok) {
    GT4CloseClient(c);
    return nullptr;
  }
  return c;
}

}  // namespace trunktest
