// Capture switching on the receive thread's side, and the engine statistics.
#pragma once

#include <mutex>

#include "model/board_config.h"
#include "model/config_store.h"
#include "win32/types.h"

namespace orb::analyzer {

// The board's answer to a signal request (receive thread): follows the pair
// chains and posts the answer requests.
void OnSignalAnswer(WORD code, const ObjectAddress& address, const BYTE* data, WORD length);
// The state of an RS-232 object asked for after its watch was switched on.
void OnRs232StateAnswer(const ObjectAddress& address, const BYTE* data, WORD length, DWORD ok);

// The statistics record the statistics window reads.
struct EngineStatistics {
  DWORD tick;
  DWORD poolSize, bytesInUse, buffersInUse, failedStores, lostBytes, framesStored;
  DWORD engineWaitedMs;
  DWORD eventQueueLength;
  DWORD receiveWaitedMs;
  DWORD requestQueue1Length;
};
void GetEngineStatistics(EngineStatistics* out);

}  // namespace orb::analyzer
