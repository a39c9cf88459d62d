// The address of a board object as the analyzer keeps it in its records.
#pragma once

#include "win32/types.h"

namespace orb::analyzer {

// An object of the board: class byte first, unused bytes 0.
struct ObjectAddress {
  BYTE bytes[8];
};
static_assert(sizeof(ObjectAddress) == 8);

}  // namespace orb::analyzer
