#include "engine/atm_snapshots.h"

#include "decode/atm_table.h"
#include "engine/frame_pool.h"
#include "model/atm_snapshot.h"

namespace orb::analyzer {

namespace {

BOOL ReadEntry(void* context, DWORD index, AtmSnapshot* out) {
  if (index >= ATM_CONNECTIONS) return 0;
  ::AtmConnection e = static_cast<::AtmConnectionTable*>(context)->Entry(static_cast<int>(index));
  *out = AtmSnapshot{e.state, e.port, e.vpi, e.vci};
  return 1;
}

}  // namespace

void UseAtmConnectionTable(::AtmConnectionTable* table) {
  if (!table) {
    SetAtmSnapshotSource(nullptr);
    SetAtmEntryReader(nullptr, nullptr);
    return;
  }
  SetAtmEntryReader(&ReadEntry, table);
  SetAtmSnapshotSource(&CopyAtmSnapshot);
}

}  // namespace orb::analyzer
