// Where a replayed capture goes: the engine's trace list, seen by the log
// file reader through these two operations only.
#pragma once

#include "enginetypes/trace_record.h"
#include "win32/types.h"

namespace orb::analyzer {

class TraceSink {
 public:
  virtual ~TraceSink() = default;
  // Empties the list before the first record and lifts a held display: 1,
  // or 0 with the engine error when the list cannot be emptied.
  virtual BOOL Restart() = 0;
  // Keeps a replayed record (the sink owns it from now on) and shows it as
  // a stored record; 0 when refused, the record then freed.
  virtual BOOL Store(TraceRecord* record) = 0;
};

}  // namespace orb::analyzer
