// A program of the machine for the analyzer's end-to-end tests: a listener
// on card 0 port 0 that answers the number 200 without identification,
// tells the test through a named event that it listens, and ends when the
// network has cleared the call. The test binary runs it as a second process.
#pragma once

#include <cstring>
#include <vector>

#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "gt4api/gt4api.h"
#include "runtime/primcodes.h"
#include "win32/sync.h"

namespace orb::analyzer::e2e {

using Bytes = std::vector<BYTE>;

struct Prim {
  WORD code = 0;
  Bytes data;
};

inline bool Send(GT4_HANDLE c, WORD code, const Bytes& data) {
  GT4_PRIM_DESC d{};
  d.Code = code;
  d.Session = 1;
  d.Length = static_cast<WORD>(data.size());
  d.Data = data.empty() ? nullptr : const_cast<BYTE*>(data.data());
  return GT4SendPrim(c, &d, sizeof d) != FALSE;
}

// Receives until a primitive with the code (its fragments joined).
inline bool Await(GT4_HANDLE c, WORD code, Prim& p) {
  Bytes room(4096);
  for (int i = 0; i < 200; ++i) {
    p = Prim{};
    for (;;) {
      GT4_PRIM_DESC d{};
      d.Session = GT4_NO_SESSION;
      d.Length = static_cast<WORD>(room.size());
      d.Data = room.data();
      if (!GT4GetPrim(c, &d, sizeof d, nullptr)) return false;
      p.code = d.Code;
      p.data.insert(p.data.end(), room.begin(), room.begin() + d.Length);
      if ((d.Flags & 3) == 0) break;
    }
    if (p.code == code) return true;
  }
  return false;
}

// Port 0 of card 0 answers its number 200 without identification; the
// program ends when the network has cleared the call.
inline int Listener(const char* listeningEvent) {
  GT4_HANDLE c = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
  if (!c) return 10;
  Prim p;
  Bytes record(36, 0);
  std::memcpy(record.data(), "PCAPE2E_IN", 10);
  record[23] = 0x10;  // ISDN
  record[25] = 1;     // incoming
  const Bytes items = {0x41, 2, 0, 0xFF, 0x21, 6, 0x70, 4, 0x80, '2', '0', '0', 0x61, 1, 1};
  record.insert(record.end(), items.begin(), items.end());
  auto text = [](const char* s) { return Bytes(s, s + std::strlen(s) + 1); };
  if (!Send(c, MGR_OPEN_USER, {0xFF, 0xFF, 0, 0}) || !Await(c, MGR_OPEN_USER, p)) return 11;
  if (!Send(c, MGR_ADD_PROFILE, record) || !Await(c, MGR_PROFILE_ADDED, p)) return 12;
  if (!Send(c, MGR_ADD_PROFILE_STACK, text("SCAPE2E_IN=PCAPE2E_IN")) || !Await(c, MGR_PROFILE_STACK_ADDED, p)) return 13;
  if (!Send(c, MGR_OPEN_STACK, text("SCAPE2E_IN")) || !Await(c, MGR_OPEN_STACK, p)) return 14;
  if (!Send(c, MGR_LINK_STACK, {0, 1}) || !Await(c, MGR_LINK_STACK, p)) return 15;
  HANDLE listening = OpenEventA(EVENT_MODIFY_STATE, FALSE, listeningEvent);
  if (!listening || !SetEvent(listening)) return 16;
  if (!Await(c, MGR_STACK_ACTIVE, p)) return 20;
  if (!Await(c, MGR_STACK_UNLINKED, p)) return 21;
  return GT4CloseClient(c) ? 0 : 30;
}

}  // namespace orb::analyzer::e2e
