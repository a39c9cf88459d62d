// Where the object tree shows an item's mark (its state icon), found as the
// user finds it: by looking at the tree (its hit test).
#pragma once

#include <cstring>

#include "ui/commctrl.h"
#include "ui/windows.h"

namespace orb::analyzer::test {

// The client point of the item's mark; x is -1 when the tree shows none.
// Only the item's row is looked at (a hit test is dear in a sanitized build,
// and the rest of the tree cannot hold its mark).
inline POINT MarkOf(HWND tree, HTREEITEM item) {
  RECT client{};
  GetClientRect(tree, &client);
  RECT row{};
  std::memcpy(&row, &item, sizeof item);  // the item goes in, its row comes out
  if (!SendMessageA(tree, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&row))) return {-1, -1};
  for (int y = row.top < 0 ? 0 : row.top; y < row.bottom && y < client.bottom; ++y)
    for (int x = 0; x < client.right; ++x) {
      TVHITTESTINFO hit{{x, y}, 0, nullptr};
      auto at = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
      if (at == item && (hit.flags & TVHT_ONITEMSTATEICON)) return {x, y};
    }
  return {-1, -1};
}

}  // namespace orb::analyzer::test
