// (number, text) tables: the one form of every table that gives numbers
// (codes, ids, ordinals, results) their texts, and the one lookup through
// them. One header, no code, nothing of the system included: every floor of
// the tree may use it.
//
// A table is an array of entries searched in order, the first entry of a
// number winning. A table that is looked up ends with an entry whose text is
// null (PairTableEnd()); the number of that end entry is left to the table's
// reader (the frame decoders keep a fallback format there). A list that is
// only walked in order may do without it.
#pragma once

#include <cstdint>

struct PairEntry {
  std::intptr_t code;  // wide and signed: ids, 32-bit codes, negative results and pointers alike
  const char* name;
};
using PairTable = const PairEntry*;

// The end entry of a looked-up table.
constexpr PairEntry PairTableEnd() { return PairEntry{0, nullptr}; }

// The first entry of the code, or the table's end entry (null text) when no
// entry has it.
constexpr const PairEntry* FindPair(std::intptr_t code, PairTable table) {
  for (; table->name; ++table)
    if (table->code == code) return table;
  return table;
}
