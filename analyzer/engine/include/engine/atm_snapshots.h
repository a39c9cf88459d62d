// Where the frame pool's ATM snapshots come from: the engine's ATM connection
// table. Installing a table makes every frame stored for an ATM packet object
// carry a copy of its connection's entry; null installs nothing, and such
// frames then carry a zero snapshot.
#pragma once

class AtmConnectionTable;

namespace orb::analyzer {

void UseAtmConnectionTable(::AtmConnectionTable* table);

}  // namespace orb::analyzer
