#include "testsupport/list_columns.h"

#include "ui/commctrl.h"
#include "ui/user.h"

namespace orb::test {

std::string CutListColumns(HWND list) {
  constexpr int kMargins = 8;
  std::string cut;
  const int rows = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
  for (int c = 0;; ++c) {
    char header[64] = "";
    LVCOLUMNA col{};
    col.mask = LVCF_TEXT;
    col.pszText = header;
    col.cchTextMax = sizeof header;
    if (!SendMessageA(list, LVM_GETCOLUMNA, c, reinterpret_cast<LPARAM>(&col))) break;
    const int width = static_cast<int>(SendMessageA(list, LVM_GETCOLUMNWIDTH, c, 0));
    auto fits = [&](const char* text) {
      const int need = static_cast<int>(SendMessageA(list, LVM_GETSTRINGWIDTHA, 0, reinterpret_cast<LPARAM>(text)));
      if (need + kMargins > width) cut += std::string(header) + ": " + text + "\n";
    };
    fits(header);
    for (int r = 0; r < rows && c > 0; ++r) {
      char text[128] = "";
      LVITEMA item{};
      item.iSubItem = c;
      item.pszText = text;
      item.cchTextMax = sizeof text;
      SendMessageA(list, LVM_GETITEMTEXTA, r, reinterpret_cast<LPARAM>(&item));
      fits(text);
    }
  }
  return cut;
}

}  // namespace orb::test
