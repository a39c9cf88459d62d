// The main window's menus: their states, the object menus by object, the
// status bar's help of a menu item, tooltips and help contexts.
#include "app/analyzer_window.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "analyzerres/resource.h"
#include "app/frame_edit.h"
#include "views/help.h"
#include "app/menu_checks.h"
#include "views/options_sheet.h"
#include "views/property_sheet.h"
#include "engine/card_config.h"
#include "enginetypes/engine_codes.h"
#include "enginetypes/engine_error.h"
#include "engine/object_texts.h"
#include "capture/receive.h"
#include "engine/ui_requests.h"
#include "decode/display.h"
#include "gt4client/cards.h"
#include "logfile/host_info.h"
#include "monitor/dialogs.h"
#include "ui/commctrl.h"
#include "ui/shellapi.h"
#include "ui/user.h"
#include "ui/winconst.h"
#include "uikit/app.h"
#include "win32/file.h"
#include "win32/process.h"

#include "window_parts.h"

namespace orb::analyzer {

using namespace window;

void AnalyzerWindow::InitMenu(HMENU menu, int position) {
  auto gray = [menu](UINT id, bool grayed) { EnableMenuItem(menu, id, MF_BYCOMMAND | (grayed ? MF_GRAYED : MF_ENABLED)); };
  auto check = [menu](UINT id, bool on) { CheckMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_CHECKED : MF_UNCHECKED)); };
  const bool empty = !display_ || display_->RowCount() == 0;
  const bool opening = (flagsA_ & kALogOpening) != 0, fileMode = (flagsA_ & kAFileMode) != 0;
  switch (position) {
    case 0:
      for (UINT id : {8001u, 8003u, 8004u}) gray(id, opening);
      gray(IDM_FILE_CLOSE, !fileMode && !opening);
      break;
    case 1:
      gray(IDM_EDIT_SELECT_ALL, empty);
      gray(IDM_EDIT_CLEAR, empty || (flagsA_ & (kAClearing | kAFileMode | kALogOpening)));
      gray(IDM_EDIT_COPY, !display_ || display_->SelectedRowCount() == 0);
      gray(IDM_EDIT_FIND, empty || findDialog_);
      break;
    case 2:
      check(IDM_VIEW_STATUS_BAR, statusBar_ && statusBar_->Handle() && IsWindowVisible(statusBar_->Handle()));
      gray(IDM_VIEW_STATUS_BAR, !statusBar_);
      check(IDM_VIEW_TREE, tree_ && tree_->Handle() && IsWindowVisible(tree_->Handle()));
      gray(IDM_VIEW_TREE, !tree_ || (flagsB_ & kBTextFile));
      check(IDM_VIEW_TOOLBAR, toolbar_ && toolbar_->Handle() && IsWindowVisible(toolbar_->Handle()));
      gray(IDM_VIEW_TOOLBAR, !toolbar_);
      break;
    case 3: {
      const bool none = !config_;
      for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i) {
        UINT id = GetMenuItemID(menu, i);
        if (none && id != IDM_CAPTURE_FONT && id != IDM_CAPTURE_ADAPTER) EnableMenuItem(menu, static_cast<UINT>(i), MF_BYPOSITION | MF_GRAYED);
        else if (!none) EnableMenuItem(menu, static_cast<UINT>(i), MF_BYPOSITION | MF_ENABLED);
      }
      if (!none && config_->lineCount > 1) {
        LineItemMarks marks{menu, false};
        WalkChannelRecords(MakeObjectId(adapter_, -1, -1), &CheckLineItems, &marks);
      } else if (!none && config_->lineCount == 1 && Lines(config_.get())[0].channelCount > 1) {
        ChannelItemMarks marks{menu, 0, false, false};
        WalkChannelRecords(MakeObjectId(adapter_, 0, -1), &CheckChannelItems, &marks);
      }
      if (!none) {
        check(IDM_CAPTURE_HOLD, hold_ & 1);
        gray(IDM_CAPTURE_HOLD, opening || fileMode || (hold_ & 0x80));
        gray(IDM_CAPTURE_ADAPTER, fileMode);
      }
      break;
    }
    case 4:
      check(IDM_TOOLS_STATISTICS, statistics_ != nullptr);
      break;
    case 5:
      gray(IDM_HELP_HOST, !fileMode);
      break;
    default:
      // An object menu: a line's popup of the capture menu, or one of the
      // object menus opened for the highlighted object.
      if (config_ && contextMenus_) {
        for (int i = kMenuDChannel; i <= kMenuAtm; ++i)
          if (GetSubMenu(contextMenus_, i) == menu) MarkObjectMenu(menu, SelectedObject());
      }
      break;
  }
}

void AnalyzerWindow::ShowObjectMenu(int x, int y, int submenu) {
  if (!contextMenus_) return;
  HMENU menu = GetSubMenu(contextMenus_, submenu);
  if (!menu) return;
  // The watches of the object that its menu does not carry: the DS1 alarms
  // of a DS1 line, or of all lines when one of them is DS1; the RS-232 and
  // DCI watches of all lines when one of them is a modem line. They are
  // appended while the menu is shown.
  const int kept = GetMenuItemCount(menu);
  bool ds1 = false, modems = false, dci = false;
  if (config_) {
    const BoardConfig* c = config_.get();
    for (BYTE i = 0; i < c->lineCount; ++i) {
      const LineRecord& l = Lines(c)[i];
      if (line_ >= 0 && l.index != line_) continue;
      if (channel_ < 0 && l.Kind() == kKindT1E1) ds1 = true;
      if (line_ < 0 && l.type == kLineModems) {
        modems = true;
        dci |= (l.modemFlags & 1) != 0;
      }
    }
  }
  if (ds1) {
    AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, IDM_WATCH_ALARMS, LoadedText(IDS_MENU_DS1_ALARMS).c_str());
  }
  if (modems) {
    if (!ds1) AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
    AppendMenuA(menu, MF_STRING, IDM_WATCH_RS232, LoadedText(IDS_MENU_RS232).c_str());
    if (dci) AppendMenuA(menu, MF_STRING, IDM_WATCH_DCI, LoadedText(IDS_MENU_DCI).c_str());
  }
  MarkObjectMenu(menu, SelectedObject());
  TrackPopupMenu(menu, TPM_RIGHTBUTTON, x, y, 0, hwnd_, nullptr);
  while (GetMenuItemCount(menu) > kept) RemoveMenu(menu, static_cast<UINT>(GetMenuItemCount(menu) - 1), MF_BYPOSITION);
}

int AnalyzerWindow::SelectTreeObject(const TreeItem* item) {
  if (!item) return -1;
  const BoardConfig* c = config_.get();
  switch (item->kind) {
    case TreeItem::kAdapter: {
      line_ = channel_ = -1;
      bool atm = false;
      for (BYTE i = 0; c && i < c->lineCount; ++i) atm |= Lines(c)[i].Class() == kClassAtm;
      return atm ? kMenuAtm : kMenuChannel;
    }
    case TreeItem::kLine:
      line_ = item->line->index;
      channel_ = -1;
      return ObjectMenuOfLine(item->line);
    case TreeItem::kChannel: {
      const ChannelRecord* ch = item->channel;
      line_ = ch->lineIndex;
      if (!item->lineItem) {
        // A line watched as one channel (an ATM or a synchronous line): the
        // object is the line.
        channel_ = -1;
        return c && ch->lineIndex < c->lineCount ? ObjectMenuOfLine(&Lines(c)[ch->lineIndex]) : kMenuChannel;
      }
      channel_ = ch->index;
      if (ch->kind == kChannelModem) return kMenuModems;
      return ch->kind == kChannelD ? kMenuDChannel : kMenuChannel;
    }
  }
  return -1;
}

void AnalyzerWindow::OnMenuSelect(UINT item, UINT flags, HMENU menu) {
  if (flags == 0xFFFF && !menu) {  // the menu closed
    if (statusBar_ && statusBar_->Handle() && busy_ == 0) SendMessageA(statusBar_->Handle(), SB_SIMPLE, FALSE, 0);
    return;
  }
  if (statusBar_ && statusBar_->Handle() && !(flags & (MF_POPUP | MF_SEPARATOR))) {
    std::string help = LoadedText(item);
    SendMessageA(statusBar_->Handle(), SB_SIMPLE, TRUE, 0);
    SendMessageA(statusBar_->Handle(), SB_SETTEXT, 255 | SBT_NOBORDERS, reinterpret_cast<LPARAM>(help.c_str()));
  }
  if (!config_ || !captureMenu_) return;
  // The highlighted position: a popup's index, else the position of the id.
  auto positionIn = [&](HMENU m) -> int {
    if (flags & MF_POPUP) return static_cast<int>(item);
    for (int i = 0, n = GetMenuItemCount(m); i < n; ++i)
      if (GetMenuItemID(m, i) == item) return i;
    return -1;
  };
  const BoardConfig* c = config_.get();
  if (menu == captureMenu_) {
    int position = positionIn(menu);
    if (c->lineCount == 1) {
      int count = Lines(c)[0].channelCount;
      line_ = 0;
      channel_ = position >= 0 && position < count ? position : -1;
    } else {
      line_ = position >= 0 && position < c->lineCount ? position : -1;
      channel_ = -1;
    }
    return;
  }
  if (c->lineCount > 1) {
    for (int l = 0; l < c->lineCount; ++l) {
      if (GetSubMenu(captureMenu_, l) != menu) continue;
      int count = Lines(c)[l].channelCount, position = positionIn(menu);
      line_ = l;
      channel_ = count >= 2 ? (position >= 0 && position < count ? position : -1) : 0;
      return;
    }
  }
}

std::string AnalyzerWindow::ToolTipText(UINT command) const {
  switch (command) {
    case IDM_FILE_OPEN: return LoadedText(IDS_TIP_OPEN);
    case IDM_FILE_SAVE: return LoadedText(IDS_TIP_SAVE);
    case IDM_EDIT_COPY: return LoadedText(IDS_TIP_COPY);
    case IDM_EDIT_CLEAR: return LoadedText(IDS_TIP_CLEAR);
    case IDM_EDIT_FIND: return LoadedText(IDS_TIP_FIND);
    case IDM_CAPTURE_HOLD: return LoadedText(IDS_TIP_HOLD);
    default: break;
  }
  int image = toolbar_ ? toolbar_->LineImageOf(command) : -1;
  char text[128] = "";
  if (image == 0) return LoadedText(IDS_TIP_ALL_LINES);
  if (image == 1 || image == 2) {
    FormatText(text, IDS_TIP_B_CHANNEL, static_cast<unsigned>(image));
    return text;
  }
  if (image >= 3 && image <= 6 && config_ && image - 3 < config_->lineCount) {
    const LineRecord* line = &Lines(config_.get())[image - 3];
    UINT id = 0;
    switch (line->type) {
      case 0x13: id = IDS_TIP_ATM_LINE; break;
      case 0x33: id = IDS_TIP_CHANNELISED_LINE; break;
      case 0x44: id = IDS_TIP_SR_PORT; break;
      case 0x45: id = IDS_TIP_SR_U_PORT; break;
      case 0x81:
      case 0x82: id = IDS_TIP_HDLC_PORT; break;
      case 0x83: id = IDS_TIP_PRI_PORT; break;
      default: return "";
    }
    std::snprintf(text, sizeof text, "%s #%u", LoadedText(id).c_str(), static_cast<unsigned>(line->index));
    return text;
  }
  if (image == 7) return LoadedText(IDS_TIP_MODEMS);
  if (image == 8) return LoadedText(IDS_TIP_ATM);
  return "";
}

DWORD AnalyzerWindow::HelpContextOf(UINT item) {
  struct Row {
    UINT first, last;
    DWORD context;
  };
  static const Row kRows[] = {
      {IDM_FILE_OPEN, IDM_FILE_OPEN, 119}, {IDM_FILE_SAVE, IDM_FILE_SAVE_AS, 120}, {IDM_EDIT_COPY, IDM_EDIT_COPY, 114}, {IDM_EDIT_SELECT_ALL, IDM_EDIT_SELECT_ALL, 116}, {IDM_EDIT_CLEAR, IDM_EDIT_CLEAR, 113},
      {IDM_EDIT_FIND, IDM_EDIT_FIND, 115}, {IDM_VIEW_TREE, IDM_VIEW_TREE, 105}, {IDM_VIEW_TOOLBAR, IDM_VIEW_TOOLBAR, 107}, {IDM_CAPTURE_HOLD, IDM_CAPTURE_HOLD, 108}, {IDM_VIEW_REDISPLAY, IDM_VIEW_REDISPLAY, 104},
      {IDM_OBJECT_PROPERTIES, IDM_OBJECT_PROPERTIES, 109}, {IDM_DISPLAY_PROPERTIES, IDM_DISPLAY_PROPERTIES, 109}, {IDM_PROTOCOL_ASYNC, IDM_PROTOCOL_ASYNC, 132}, {IDM_PROTOCOL_LAPD_Q931, IDM_PROTOCOL_Q931, 131}, {IDM_PROTOCOL_LAPB, IDM_PROTOCOL_LAPB, 122},
      {IDM_PROTOCOL_LAPB_128, IDM_PROTOCOL_LAPB_128, 122}, {IDM_PROTOCOL_QLLC, IDM_PROTOCOL_QLLC, 122}, {IDM_PROTOCOL_PPP, IDM_PROTOCOL_PPP, 130}, {IDM_PROTOCOL_SDLC_SECONDARY, IDM_PROTOCOL_SDLC_PRIMARY, 124}, {IDM_PROTOCOL_SDLC_128_SECONDARY, IDM_PROTOCOL_SDLC_128_PRIMARY, 124},
      {IDM_WATCH_ALARMS, IDM_WATCH_ALARMS, 133}, {IDM_PROTOCOL_FRAME_RELAY, IDM_PROTOCOL_FRAME_RELAY, 123}, {IDM_TOOLS_OPTIONS, IDM_TOOLS_OPTIONS, 117}, {IDM_EDIT_SELECT_RECORD, IDM_EDIT_SELECT_RECORD, 137}, {IDM_EDIT_GO_TO, IDM_EDIT_GO_TO, 136},
      {IDM_CAPTURE_ADAPTER, IDM_CAPTURE_ADAPTER, 141}, {IDM_PROTOCOL_ATM_CELLS, IDM_PROTOCOL_ATM_PACKETS, 211},
  };
  for (const Row& r : kRows)
    if (item >= r.first && item <= r.last) return r.context;
  return 0;
}

int AnalyzerWindow::OnHelp(HELPINFO* info) {
  if (!info) return 0;
  DWORD context = 0;
  if (info->iContextType == HELPINFO_MENUITEM) {
    context = HelpContextOf(static_cast<UINT>(info->iCtrlId));
  } else {
    HWND h = static_cast<HWND>(info->hItemHandle);
    if (tree_ && h == tree_->Handle()) context = 105;
    else if (display_ && h == display_->Handle()) context = 106;
    else if (toolbar_ && h == toolbar_->Handle()) context = 107;
  }
  if (context) WinHelpA(hwnd_, helpFile_, HELP_CONTEXT, context);
  return 1;
}

int AnalyzerWindow::ContextMenuAt(HWND window, int x, int y) {
  if (!config_) return -1;
  const BoardConfig* c = config_.get();
  if (tree_ && window == tree_->Handle()) {
    POINT pt{x, y};
    ::ScreenToClient(window, &pt);
    UINT flags = 0;
    HTREEITEM item = tree_->HitTest(pt.x, pt.y, &flags);
    if (!item || !(flags & TVHT_ONITEM)) return -1;
    TVITEMA* it = tree_->GetItem(item, TVIF_PARAM, 0);
    auto* rec = it ? reinterpret_cast<TreeItem*>(it->lParam) : nullptr;
    if (!rec) return -1;
    TreeView_SelectItem(window, item);
    return SelectTreeObject(rec);
  }
  if (toolbar_ && window == toolbar_->Handle())
    return line_ >= 0 && line_ < c->lineCount ? ObjectMenuOfLine(&Lines(c)[line_]) : kMenuChannel;
  return -1;
}

int AnalyzerWindow::OnContextMenu(HWND window, UINT position, WORD) {
  int x = static_cast<short>(LOWORD(position)), y = static_cast<short>(HIWORD(position));
  int submenu = ContextMenuAt(window, x, y);
  if (submenu < 0) return 0;
  ShowObjectMenu(x, y, submenu);
  return 1;
}

}  // namespace orb::analyzer
