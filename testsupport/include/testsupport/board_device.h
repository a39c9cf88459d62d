// A simulated board recorded as plug and play would record it (tests and
// benchmarks compose the board with the adapter code this way): its
// resources, raw and translated alike, as adapter device `slot`.
#pragma once

#include "adapter/hw.h"
#include "board/board.h"

inline void HWSetBoardDevice(ULONG slot) {
  const orb::board::Resources r = orb::board::ResourcesOf(slot);
  HW_ADAPTER_DEVICE d{};
  d.Present = TRUE;
  d.RawPort = d.TranslatedPort = r.ioPort;
  d.PortLength = r.ioLength;
  d.RawMemory = r.memoryBase;
  d.MemoryLength = r.memoryLength;
  d.TranslatedMemory.QuadPart = r.memoryBase;
  d.RawVector = d.TranslatedVector = r.vector;
  d.Irql = r.irql;
  d.Affinity = 1;
  HWSetAdapterDevice(slot, &d);
}
