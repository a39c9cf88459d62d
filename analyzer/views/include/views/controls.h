// The analyzer's thin control classes: a tree view with one reusable item
// record and depth-first walks, a toolbar, and a combobox that wraps its edit
// child (when it has one).
#pragma once

#include "ui/commctrl.h"
#include "uikit/window.h"

namespace orb::analyzer {

class UiTreeView : public UiControl {
 public:
  // Returns false to stop (a subtree walk: to skip the item's children).
  using Callback = bool (*)(TVITEMA* item, void* context);
  using Match = bool (*)(const TVITEMA* item, const void* key);

  UiTreeView(HWND parent, UINT id);
  const char* ClassName() override { return WC_TREEVIEW; }

  // The item record filled by TVM_GETITEM; null for a null handle or a failure.
  TVITEMA* GetItem(HTREEITEM item, UINT mask, UINT stateMask);
  LRESULT SetItem(TVITEMA* record, UINT mask, UINT stateMask);
  HTREEITEM HitTest(int x, int y, UINT* flags);
  void WalkSubtree(HTREEITEM item, Callback callback, void* context, UINT mask, UINT stateMask);
  void WalkAll(Callback callback, void* context, UINT mask, UINT stateMask);
  void WalkChildren(HTREEITEM item, Callback callback, void* context, UINT mask, UINT stateMask);
  TVITEMA* FindInSubtree(HTREEITEM item, Match match, const void* key, UINT mask, UINT stateMask);
  TVITEMA* FindAll(Match match, const void* key, UINT mask, UINT stateMask);

 protected:
  TVITEMA item_{};
  char text_[256] = "";
};

class UiToolbar : public UiControl {
 public:
  UiToolbar(HWND parent, UINT id);
  const char* ClassName() override { return TOOLBARCLASSNAME; }
};

class UiComboBox : public UiControl {
 public:
  UiComboBox(HWND parent, UINT id);
  ~UiComboBox() override;
  const char* ClassName() override { return "combobox"; }
  void OnCreate() override;
  // The combobox's own edit control (none for a drop-down list).
  UiControl* Edit() const { return edit_; }

 private:
  UiControl* edit_ = nullptr;
};

}  // namespace orb::analyzer
