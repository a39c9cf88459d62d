// The service frame: the service main, its control handlers, the main loop
// that receives every primitive and the stop sequence.
#pragma once

#include <functional>

#include "gt4api/gt4api.h"
#include "win32/types.h"

namespace cvntrunk {

inline constexpr const char* kServiceName = "CvnTrunk";
inline constexpr DWORD kClientMode = 0x02010000u;
inline constexpr int kReceiveSlots = 8;
inline constexpr DWORD kGatherSize = 2056;

// A received fragment: the link to the slot of the next fragment (-1 for the
// last) and the descriptor GT4GetPrim wrote.
struct ReceiveSlot {
  int next = -1;
  GT4_PRIM_DESC desc{};
};

// Where a complete primitive goes, by the session reference of its first
// fragment: adapter events (0xFFFF), resource cards (120-123) and the
// network side (every other reference). Parts of the service that handle
// them install these; a primitive nobody handles is traced and dropped.
struct Dispatch {
  std::function<void(ReceiveSlot* first)> adapterEvent;
  std::function<void(ReceiveSlot* first)> resource;
  std::function<void(ReceiveSlot* first)> network;
};
Dispatch& Handlers();

// Hands a complete primitive to its handler: requests nobody waits for are
// held to go with the next request sent, or with the next receive that goes
// to the driver (ReceiveWithPosted); every other request goes at once.
void DeliverReceived(ReceiveSlot* first);
// Traces a primitive received (its name looked up only when the line is produced).
void TraceReceived(const GT4_PRIM_DESC& d);
// Sends whatever is held (its refusals traced), and holds nothing more until
// the next delivery.
void BeforeWaiting();

void vServiceMain(DWORD argc, LPSTR* argv);
// The program's entry (main delegates here); the process's exit code.
int TrunkMain(int argc, char** argv);

}  // namespace cvntrunk
