#include "views/object_tree.h"

#include <cstdint>

#include "analyzerres/resource.h"
#include "engine/object_texts.h"
#include "engine/ui_requests.h"
#include "ui/user.h"
#include "ui/winconst.h"
#include "uikit/app.h"

namespace orb::analyzer {

namespace {


}  // namespace

bool ChannelWatched(const ChannelRecord* c) {
  return c->protocol != 0 || (c->flags & (kChannelRs232Watch | kChannelDciWatch)) != 0;
}

BYTE LineState(DWORD watched, DWORD channels) {
  if (watched == 0) return kNotWatched;
  return watched == channels ? kWatched : kPartlyWatched;
}

std::string ChannelLabel(const ChannelRecord* c, const std::string& name) {
  std::string label = name;
  if (label.empty()) {
    char text[256];
    if (DescribeChannel(text, sizeof text, c)) label = text;
  }
  bool added = false;
  auto add = [&](const std::string& what) {
    label += added ? "," : " (";
    label += what;
    added = true;
  };
  if (c->protocol != 0) {
    int id = ProtocolTextId(c->protocol);
    if (id < 0) return label;  // a code without a name ends the label
    add(LoadedText(static_cast<UINT>(id)));
  }
  if (c->flags & kChannelRs232Watch) add(LoadedText(IDS_RS232));
  if (c->flags & kChannelDciWatch) add(LoadedText(IDS_DCI));
  if (added) label += ")";
  return label;
}

ObjectTree::ObjectTree(HWND parent, UINT id) : UiTreeView(parent, id) {
  style_ |= TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT | TVS_DISABLEDRAGDROP | WS_DLGFRAME;
  exStyle_ |= WS_EX_CLIENTEDGE | WS_EX_NOPARENTNOTIFY;
  images_ = ImageList_LoadImageA(GetResourceInstance(), MAKEINTRESOURCEA(IDB_TREE_IMAGES), 16, 0, RGB(255, 0, 255), IMAGE_BITMAP, 0);
  states_ = ImageList_LoadImageA(GetResourceInstance(), MAKEINTRESOURCEA(IDB_TREE_STATES), 16, 0, RGB(255, 0, 255), IMAGE_BITMAP, 0);
}

ObjectTree::~ObjectTree() {
  if (images_) ImageList_Destroy(images_);
  if (states_) ImageList_Destroy(states_);
}

HTREEITEM ObjectTree::Insert(HTREEITEM parent, const std::string& text, int image, UINT state, TreeItem* record) {
  TVINSERTSTRUCTA in{};
  in.hParent = parent;
  in.hInsertAfter = TVI_LAST;
  in.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE | TVIF_PARAM;
  in.item.pszText = const_cast<char*>(text.c_str());
  in.item.iImage = in.item.iSelectedImage = image;
  in.item.state = state;
  in.item.stateMask = TVIS_BOLD | TVIS_EXPANDED | TVIS_STATEIMAGEMASK;
  in.item.lParam = reinterpret_cast<LPARAM>(record);
  return reinterpret_cast<HTREEITEM>(SendMessageA(hwnd_, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&in)));
}

void ObjectTree::SetItem(HTREEITEM item, const std::string* text, int image, int stateImage) {
  TVITEMA it{};
  it.hItem = item;
  it.mask = TVIF_HANDLE;
  if (text) {
    it.mask |= TVIF_TEXT;
    it.pszText = const_cast<char*>(text->c_str());
  }
  if (image >= 0) {
    it.mask |= TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_STATE;
    it.iImage = it.iSelectedImage = image;
    it.stateMask |= TVIS_SELECTED;
  }
  if (stateImage >= 0) {
    it.mask |= TVIF_STATE;
    it.state |= INDEXTOSTATEIMAGEMASK(static_cast<UINT>(stateImage));
    it.stateMask |= TVIS_STATEIMAGEMASK;
  }
  SendMessageA(hwnd_, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&it));
}

int ObjectTree::StateOf(HTREEITEM item) const {
  TVITEMA it{};
  it.hItem = item;
  it.mask = TVIF_HANDLE | TVIF_STATE;
  it.stateMask = TVIS_STATEIMAGEMASK;
  SendMessageA(hwnd_, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it));
  return static_cast<int>((it.state & TVIS_STATEIMAGEMASK) >> 12);
}

int ObjectTree::ImageOf(HTREEITEM item) const {
  TVITEMA it{};
  it.hItem = item;
  it.mask = TVIF_HANDLE | TVIF_IMAGE;
  SendMessageA(hwnd_, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it));
  return it.iImage;
}

std::string ObjectTree::TextOf(HTREEITEM item) const {
  char text[256] = "";
  TVITEMA it{};
  it.hItem = item;
  it.mask = TVIF_HANDLE | TVIF_TEXT;
  it.pszText = text;
  it.cchTextMax = sizeof text;
  SendMessageA(hwnd_, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it));
  return text;
}

void ObjectTree::OnCreate() {
  UiTreeView::OnCreate();
  if (images_) TreeView_SetImageList(hwnd_, images_, TVSIL_NORMAL);
  if (states_) TreeView_SetImageList(hwnd_, states_, TVSIL_STATE);
  std::string text = rootText_.empty() ? LoadedText(IDS_NO_ADAPTER) : rootText_;
  root_ = Insert(TVI_ROOT, text, 0, TVIS_BOLD | TVIS_EXPANDED, nullptr);
  if (!root_) {
    ShowApiError(parent_, IDS_TREE_INSERT_FAILED, text.c_str());
    return;
  }
  Insert(root_, LoadedText(IDS_LOOKING_FOR_LINES), 1, 0, nullptr);
}

void ObjectTree::SetRootText(const char* text) {
  rootText_ = text ? text : "";
  if (hwnd_ && root_) {
    std::string shown = rootText_.empty() ? LoadedText(IDS_NO_ADAPTER) : rootText_;
    SetItem(root_, &shown, -1, -1);
  }
}

bool ObjectTree::Rebuild(const BoardConfig* config) {
  SendMessageA(hwnd_, WM_SETREDRAW, FALSE, 0);
  for (const auto& item : items_) KillTimer(hwnd_, reinterpret_cast<UINT_PTR>(item->channel));
  while (HTREEITEM child = TreeView_GetChild(hwnd_, root_)) SendMessageA(hwnd_, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(child));
  items_.clear();
  TreeView_Expand(hwnd_, root_, TVE_EXPAND);
  auto done = [&](bool ok) {
    SendMessageA(hwnd_, WM_SETREDRAW, TRUE, 0);
    InvalidateRect(hwnd_, nullptr, TRUE);
    return ok;
  };
  if (!config) {
    hasConfig_ = false;
    Insert(root_, LoadedText(IDS_LOOKING_FOR_LINES), 1, 0, nullptr);
    return done(true);
  }
  hasConfig_ = true;
  char text[256] = "";
  DescribeObject(text, sizeof text, MakeObjectId(config->boardNumber, -1, -1));
  auto adapter = std::make_unique<TreeItem>();
  adapter->kind = TreeItem::kAdapter;
  adapter->config = config;
  HTREEITEM adapterItem = Insert(root_, text, 1, TVIS_EXPANDED, adapter.get());
  if (!adapterItem) {
    ShowApiError(parent_, IDS_ADAPTER_INSERT_FAILED, text);
    return done(false);
  }
  adapter->item = adapterItem;
  items_.push_back(std::move(adapter));
  auto* lines = Lines(const_cast<BoardConfig*>(config));
  for (BYTE i = 0; i < config->lineCount; ++i) {
    LineRecord* line = &lines[i];
    DescribeLine(text, sizeof text, line);
    auto lineRecord = std::make_unique<TreeItem>();
    lineRecord->kind = TreeItem::kLine;
    lineRecord->line = line;
    HTREEITEM lineItem = Insert(adapterItem, text, line->Class() == kClassModem ? 6 : 2,
                                TVIS_EXPANDED | INDEXTOSTATEIMAGEMASK(kNotWatched), lineRecord.get());
    if (!lineItem) {
      ShowApiError(parent_, IDS_LINE_INSERT_FAILED, text);
      return done(false);
    }
    lineRecord->item = lineItem;
    TreeItem* lineRec = lineRecord.get();
    items_.push_back(std::move(lineRecord));
    switch (line->Class()) {
      case kClassModem:
      case kClassChannelised:
      case kClassHdlc:
        for (BYTE j = 0; j < ChannelCount(line); ++j) {
          ChannelRecord* ch = &line->channels[j];
          auto rec = std::make_unique<TreeItem>();
          rec->kind = TreeItem::kChannel;
          rec->channel = ch;
          rec->lineItem = lineItem;
          rec->state = ChannelWatched(ch) ? kWatched : kNotWatched;
          std::string label = ChannelLabel(ch, "");
          HTREEITEM item = Insert(lineItem, label, ch->kind == kChannelModem ? 7 : 4,
                                  INDEXTOSTATEIMAGEMASK(rec->state), rec.get());
          if (!item) {
            ShowApiError(parent_, IDS_CHANNEL_INSERT_FAILED, label.c_str());
            continue;
          }
          rec->item = item;
          items_.push_back(std::move(rec));
          UpdateChannel(ch);
        }
        break;
      case kClassAtm:
      case kClassSr:
        if (ChannelCount(line) > 0) {
          auto rec = std::make_unique<TreeItem>();
          rec->kind = TreeItem::kChannel;
          rec->channel = &line->channels[0];
          rec->item = lineItem;
          rec->label = text;
          lineRec->lineChannel = rec.get();
          items_.push_back(std::move(rec));
          UpdateChannel(&line->channels[0]);
        }
        break;
      default:
        break;
    }
  }
  return done(true);
}

TreeItem* ObjectTree::FindChannelItem(const ChannelRecord* channel) const {
  if (!hasConfig_ || !channel) return nullptr;
  for (const auto& item : items_)
    if (item->kind == TreeItem::kChannel && item->channel == channel) return item.get();
  return nullptr;
}

void ObjectTree::UpdateChannel(const ChannelRecord* channel) {
  TreeItem* rec = FindChannelItem(channel);
  if (!rec) return;
  rec->state = ChannelWatched(channel) ? kWatched : kNotWatched;
  std::string label = ChannelLabel(channel, rec->label);
  SetItem(rec->item, &label, -1, rec->state);
  if (!rec->lineItem) return;
  DWORD channels = 0, watched = 0;
  for (const auto& item : items_) {
    if (item->kind != TreeItem::kChannel || item->lineItem != rec->lineItem) continue;
    ++channels;
    if (item->state == kWatched) ++watched;
  }
  BYTE state = LineState(watched, channels);
  for (const auto& item : items_)
    if (item->kind == TreeItem::kLine && item->item == rec->lineItem && item->state != state) {
      item->state = state;
      SetItem(item->item, nullptr, -1, state);
    }
}

bool ObjectTree::Flash(const ChannelRecord* channel, bool on) {
  TreeItem* rec = FindChannelItem(channel);
  if (!rec) return false;
  int image = ImageOf(rec->item);
  int next = image;
  if (on) {
    if (image == 2 || image == 4 || image == 7) next = image + 1;
  } else {
    if (image == 3 || image == 5 || image == 8) next = image - 1;
  }
  if (next != image) {
    SetItem(rec->item, nullptr, next, -1);
    UpdateWindow(hwnd_);
    // The first frame starts the timer; the item returns 500 ms after it.
    if (on) SetTimer(hwnd_, reinterpret_cast<UINT_PTR>(channel), kFlashMs, nullptr);
  }
  return true;
}

void ObjectTree::Notify(DWORD code, int x, int y, TreeItem* record) {
  TreeNotify n{hwnd_, controlId_, code, x, y, record};
  SendMessageA(parent_, WM_TREE_NOTIFY, controlId_, reinterpret_cast<LPARAM>(&n));
}

LRESULT ObjectTree::DefaultProc(UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_TIMER: {
      KillTimer(hwnd_, wp);
      if (!hasConfig_) return 0;
      for (const auto& item : items_)
        if (item->kind == TreeItem::kChannel && reinterpret_cast<UINT_PTR>(item->channel) == wp) {
          Flash(item->channel, false);
          break;
        }
      return 0;
    }
    case WM_KEYDOWN:
      if (wp == VK_TAB) {
        Notify(3, 0, 0, nullptr);
        return 0;
      }
      break;
    case WM_LBUTTONUP: {
      if (!hasConfig_) break;
      TVHITTESTINFO hit{};
      hit.pt.x = static_cast<short>(LOWORD(lp));
      hit.pt.y = static_cast<short>(HIWORD(lp));
      auto item = reinterpret_cast<HTREEITEM>(SendMessageA(hwnd_, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
      if (!item || !(hit.flags & TVHT_ONITEMSTATEICON)) break;
      TVITEMA it{};
      it.hItem = item;
      it.mask = TVIF_HANDLE | TVIF_PARAM;
      SendMessageA(hwnd_, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it));
      auto* rec = reinterpret_cast<TreeItem*>(it.lParam);
      POINT pt = hit.pt;
      ::ClientToScreen(hwnd_, &pt);
      if (!rec) break;
      if (rec->kind == TreeItem::kChannel) Notify(0, pt.x, pt.y, rec);
      else if (rec->kind == TreeItem::kLine) Notify(rec->lineChannel ? 0 : 1, pt.x, pt.y, rec->lineChannel ? rec->lineChannel : rec);
      else Notify(2, pt.x, pt.y, rec);
      break;
    }
    case WM_DESTROY:
      for (const auto& item : items_) KillTimer(hwnd_, reinterpret_cast<UINT_PTR>(item->channel));
      break;
    default:
      break;
  }
  return UiTreeView::DefaultProc(msg, wp, lp);
}

}  // namespace orb::analyzer
