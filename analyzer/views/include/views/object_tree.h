// The object tree: the configuration shown as a tree (the adapter, its
// lines, their channels) with a state icon per line and channel that shows
// whether it is captured or watched; a click on a state icon asks the main
// window to switch capture (WM_TREE_NOTIFY), and a channel's item flashes for
// half a second when one of its frames arrives.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "model/board_config.h"
#include "ui/commctrl.h"
#include "uikit/window.h"
#include "views/controls.h"

namespace orb::analyzer {

constexpr UINT WM_TREE_NOTIFY = 4025;
constexpr UINT kFlashMs = 500;

// Watch states (state image indexes).
enum : BYTE { kNotWatched = 1, kWatched = 2, kPartlyWatched = 4 };

struct TreeItem {
  enum Kind { kAdapter, kLine, kChannel } kind;
  const BoardConfig* config = nullptr;
  LineRecord* line = nullptr;
  ChannelRecord* channel = nullptr;
  BYTE state = kNotWatched;
  HTREEITEM item = nullptr;       // its own tree item (a line channel item: the line's)
  HTREEITEM lineItem = nullptr;   // a channel's line (null for a line channel item)
  TreeItem* lineChannel = nullptr;  // a line watched as one channel
  std::string label;              // a line channel item's name
};

#pragma pack(push, 1)
struct TreeNotify {
  HWND window;
  DWORD id;
  DWORD code;  // 0 channel (or line channel) state icon, 1 line, 2 adapter, 3 Tab
  INT x, y;    // screen position of the click
  TreeItem* record;
};
#pragma pack(pop)

// A channel is watched when captured or with its RS-232 or DCI watch on.
bool ChannelWatched(const ChannelRecord* c);
// The label of a channel: its name (or the line channel's label), then its
// protocol and watches in brackets.
std::string ChannelLabel(const ChannelRecord* c, const std::string& name);
// A line's state from how many of its channels are watched.
BYTE LineState(DWORD watched, DWORD channels);

class ObjectTree : public UiTreeView {
 public:
  ObjectTree(HWND parent, UINT id);
  ~ObjectTree() override;
  void OnCreate() override;
  LRESULT DefaultProc(UINT msg, WPARAM wp, LPARAM lp) override;

  void SetRootText(const char* text);
  // The configuration shown (none: the placeholder); false when an item
  // could not be inserted.
  bool Rebuild(const BoardConfig* config);
  void SetHasConfiguration(bool has) { hasConfig_ = has; }
  void UpdateChannel(const ChannelRecord* channel);
  bool Flash(const ChannelRecord* channel, bool on);
  TreeItem* FindChannelItem(const ChannelRecord* channel) const;
  HTREEITEM Root() const { return root_; }
  const std::vector<std::unique_ptr<TreeItem>>& Items() const { return items_; }
  // The tree item's state image and image.
  int StateOf(HTREEITEM item) const;
  int ImageOf(HTREEITEM item) const;
  std::string TextOf(HTREEITEM item) const;

 private:
  HTREEITEM Insert(HTREEITEM parent, const std::string& text, int image, UINT state, TreeItem* record);
  void SetItem(HTREEITEM item, const std::string* text, int image, int stateImage);
  void Notify(DWORD code, int x, int y, TreeItem* record);

  bool hasConfig_ = false;
  HTREEITEM root_ = nullptr;
  HIMAGELIST images_ = nullptr, states_ = nullptr;
  std::string rootText_;
  std::vector<std::unique_ptr<TreeItem>> items_;
};

}  // namespace orb::analyzer
