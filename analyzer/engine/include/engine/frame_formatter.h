// Turning pool buffers into trace records, and trace records into display
// records for the window.
#pragma once

#include "decode/display.h"
#include "engine/frame_pool.h"
#include "engine/trace_list.h"

namespace orb::analyzer {

// REQ_FRAME: lengths = stored length << 16 | frame length. Builds the trace
// records of one pool buffer, stores and shows them, then releases the buffer.
void BuildTraceRecords(TraceList* list, PoolBuffer* buffer, DWORD lengths);

// The analyzer's records behind a display record's channel and line.
inline ChannelRecord* ChannelOf(const DisplayRecord* r) {
  return reinterpret_cast<ChannelRecord*>(r->channel);
}
inline LineRecord* LineOf(const DisplayRecord* r) {
  return reinterpret_cast<LineRecord*>(r->line);
}

}  // namespace orb::analyzer
