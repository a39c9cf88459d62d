// The columns of a list view that cut a text: a header, or a cell of a row,
// wider than its column leaves for it (the list view keeps a margin of 4
// pixels each side of a text).
#pragma once

#include <string>

#include "ui/types.h"

namespace orb::test {

// "header: text" a line for each text cut; "" when every text fits. The
// first column's cells are left out: their pictures come before them.
std::string CutListColumns(HWND list);

}  // namespace orb::test
