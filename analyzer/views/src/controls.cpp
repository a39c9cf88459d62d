#include "views/controls.h"

#include <strings.h>

#include "ui/user.h"
#include "ui/winconst.h"

namespace orb::analyzer {

UiTreeView::UiTreeView(HWND parent, UINT id) : UiControl(parent, id, nullptr) { style_ |= WS_VSCROLL; }

TVITEMA* UiTreeView::GetItem(HTREEITEM item, UINT mask, UINT stateMask) {
  if (!item) return nullptr;
  item_ = TVITEMA{};
  item_.hItem = item;
  item_.mask = mask | TVIF_HANDLE;
  item_.stateMask = stateMask;
  item_.pszText = text_;
  item_.cchTextMax = sizeof text_;
  text_[0] = 0;
  return SendMessageA(hwnd_, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item_)) ? &item_ : nullptr;
}

LRESULT UiTreeView::SetItem(TVITEMA* record, UINT mask, UINT stateMask) {
  record->mask = mask;
  record->stateMask = stateMask;
  return SendMessageA(hwnd_, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(record));
}

HTREEITEM UiTreeView::HitTest(int x, int y, UINT* flags) {
  TVHITTESTINFO hit{{x, y}, 0, nullptr};
  auto item = reinterpret_cast<HTREEITEM>(SendMessageA(hwnd_, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
  if (flags) *flags = hit.flags;
  return item;
}

void UiTreeView::WalkSubtree(HTREEITEM item, Callback callback, void* context, UINT mask, UINT stateMask) {
  TVITEMA* record = GetItem(item, mask, stateMask);
  if (!record || !callback(record, context)) return;
  for (HTREEITEM child = TreeView_GetChild(hwnd_, item); child; child = TreeView_GetNextSibling(hwnd_, child))
    WalkSubtree(child, callback, context, mask, stateMask);
}

void UiTreeView::WalkAll(Callback callback, void* context, UINT mask, UINT stateMask) {
  for (HTREEITEM root = TreeView_GetNextItem(hwnd_, nullptr, TVGN_ROOT); root; root = TreeView_GetNextSibling(hwnd_, root))
    WalkSubtree(root, callback, context, mask, stateMask);
}

void UiTreeView::WalkChildren(HTREEITEM item, Callback callback, void* context, UINT mask, UINT stateMask) {
  for (HTREEITEM child = TreeView_GetChild(hwnd_, item); child; child = TreeView_GetNextSibling(hwnd_, child)) {
    TVITEMA* record = GetItem(child, mask, stateMask);
    if (record && !callback(record, context)) return;
  }
}

TVITEMA* UiTreeView::FindInSubtree(HTREEITEM item, Match match, const void* key, UINT mask, UINT stateMask) {
  TVITEMA* record = GetItem(item, mask, stateMask);
  if (!record) return nullptr;
  if (match(record, key)) return record;
  for (HTREEITEM child = TreeView_GetChild(hwnd_, item); child; child = TreeView_GetNextSibling(hwnd_, child))
    if (TVITEMA* found = FindInSubtree(child, match, key, mask, stateMask)) return found;
  return nullptr;
}

TVITEMA* UiTreeView::FindAll(Match match, const void* key, UINT mask, UINT stateMask) {
  for (HTREEITEM root = TreeView_GetNextItem(hwnd_, nullptr, TVGN_ROOT); root; root = TreeView_GetNextSibling(hwnd_, root))
    if (TVITEMA* found = FindInSubtree(root, match, key, mask, stateMask)) return found;
  return nullptr;
}

UiToolbar::UiToolbar(HWND parent, UINT id) : UiControl(parent, id, nullptr) { style_ |= WS_CLIPSIBLINGS; }

UiComboBox::UiComboBox(HWND parent, UINT id) : UiControl(parent, id, nullptr) {}

UiComboBox::~UiComboBox() { delete edit_; }

void UiComboBox::OnCreate() {
  UiControl::OnCreate();
  if ((GetWindowLongPtrA(hwnd_, GWL_STYLE) & 3) == CBS_DROPDOWNLIST) return;
  for (HWND child = GetWindow(hwnd_, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    char cls[32] = "";
    GetClassNameA(child, cls, sizeof cls);
    if (strcasecmp(cls, "edit") == 0) {
      edit_ = new UiControl(hwnd_, static_cast<UINT>(GetDlgCtrlID(child)), nullptr);
      if (!edit_->HasWindow()) edit_->AttachTo(child);
      break;
    }
  }
}

}  // namespace orb::analyzer
