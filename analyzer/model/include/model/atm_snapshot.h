// The ATM snapshot of a captured packet: a copy of its connection's entry in
// the ATM connection table, taken when the frame is stored.
//
// The table itself belongs to the engine's ATM discovery; the model reads it
// through the entry reader that the engine installs, which copies one entry
// whole under the table's own lock.
#pragma once

#include "enginetypes/trace_record.h"
#include "model/board_config.h"

namespace orb::analyzer {

constexpr DWORD kAtmConnectionCount = 128;

// Copies entry index (connection number - 1, below kAtmConnectionCount) of
// the table into out: 1, or 0 when there is no such entry.
using AtmEntryReader = BOOL (*)(void* context, DWORD index, AtmSnapshot* out);
// Installs the reader (null: none); the context is handed to every call.
void SetAtmEntryReader(AtmEntryReader reader, void* context);

// For an ATM packet object (class 0x24, form 5, direction 1 or 2) copies the
// table entry of its connection number (board channel-number coding) into
// out: 1. Any other address, a connection number outside 1..128 or no
// reader: 0, out untouched.
BOOL CopyAtmSnapshot(AtmSnapshot* out, const ObjectAddress& address);

}  // namespace orb::analyzer
