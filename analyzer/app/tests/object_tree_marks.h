// Where the object tree shows an item's mark (its state icon), found as the
// user finds it: by looking at the tree (its hit test).
#pragma once

#include "ui/commctrl.h"
#include "ui/windows.h"

namespace orb::analyzer::test {

// The client point of the item's mark; x is -1 when the tree shows none.
inline POINT MarkOf(HWND tree, HTREEITEM item) {
  RECT client{};
  GetClientRect(tree, &client);
  for (int y = 0; y < client.bottom; ++y)
    for (int x = 0; x < client.right; ++x) {
      TVHITTESTINFO hit{{x, y}, 0, nullptr};
      auto at = reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
      if (at == item && (hit.flags & TVHT_ONITEMSTATEICON)) return {x, y};
    }
  return {-1, -1};
}

}  // namespace orb::analyzer::test
