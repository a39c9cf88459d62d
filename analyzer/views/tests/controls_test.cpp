// The analyzer's tree view walks and the combobox's edit child.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/user.h"
#include "ui/winconst.h"
#include "views/controls.h"

namespace orb::analyzer {
namespace {

HTREEITEM Add(HWND tree, HTREEITEM parent, const char* text) {
  TVINSERTSTRUCTA in{};
  in.hParent = parent;
  in.hInsertAfter = TVI_LAST;
  in.item.mask = TVIF_TEXT;
  in.item.pszText = const_cast<char*>(text);
  return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&in)));
}

TEST(AnalyzerControls, TreeWalksAndFinds) {
  HWND parent = CreateWindowExA(0, "STATIC", "p", WS_OVERLAPPEDWINDOW, 0, 0, 300, 300, nullptr, nullptr, nullptr,
                                nullptr);
  UiTreeView tree(parent, 7);
  ASSERT_TRUE(tree.Create(parent));
  HWND h = tree.Handle();
  HTREEITEM root = Add(h, TVI_ROOT, "root");
  HTREEITEM a = Add(h, root, "a");
  Add(h, a, "a1");
  Add(h, root, "b");
  Add(h, TVI_ROOT, "second");
  std::vector<std::string> seen;
  // A false result for "a" skips its children, not its siblings.
  tree.WalkAll([](TVITEMA* item, void* c) {
    static_cast<std::vector<std::string>*>(c)->push_back(item->pszText);
    return std::string(item->pszText) != "a";
  }, &seen, TVIF_TEXT, 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"root", "a", "b", "second"}));
  seen.clear();
  tree.WalkChildren(root, [](TVITEMA* item, void* c) {
    static_cast<std::vector<std::string>*>(c)->push_back(item->pszText);
    return true;
  }, &seen, TVIF_TEXT, 0);
  EXPECT_EQ(seen, (std::vector<std::string>{"a", "b"}));
  auto starts = [](const TVITEMA* item, const void* key) {
    return std::string(item->pszText).rfind(static_cast<const char*>(key), 0) == 0;
  };
  TVITEMA* found = tree.FindAll(starts, "a", TVIF_TEXT, 0);
  ASSERT_NE(found, nullptr);
  EXPECT_STREQ(found->pszText, "a") << "depth first: a before a1";
  EXPECT_EQ(tree.FindAll(starts, "z", TVIF_TEXT, 0), nullptr);
  EXPECT_EQ(tree.GetItem(nullptr, TVIF_TEXT, 0), nullptr);
  DestroyWindow(parent);
}

TEST(AnalyzerControls, AComboBoxWrapsItsEditChild) {
  HWND parent = CreateWindowExA(0, "STATIC", "p", WS_OVERLAPPEDWINDOW, 0, 0, 300, 300, nullptr, nullptr, nullptr,
                                nullptr);
  UiComboBox list(parent, 8);
  list.SetStyle(CBS_DROPDOWNLIST);
  ASSERT_TRUE(list.Create(parent));
  EXPECT_EQ(list.Edit(), nullptr);
  UiComboBox drop(parent, 9);
  drop.SetStyle(CBS_DROPDOWN);
  ASSERT_TRUE(drop.Create(parent));
  EXPECT_NE(drop.Edit(), nullptr) << "a drop-down combobox has an edit child";
  DestroyWindow(parent);
}

}  // namespace
}  // namespace orb::analyzer
