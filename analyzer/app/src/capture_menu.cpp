#include "app/capture_menu.h"

#include <cstdio>
#include <string>

#include "analyzerres/resource.h"
#include "app/capture_commands.h"
#include "engine/object_texts.h"
#include "ui/user.h"
#include "ui/winconst.h"
#include "uikit/app.h"

namespace orb::analyzer {

namespace {

bool HasDci(const LineRecord* l) { return (l->modemFlags & 1) != 0; }

}  // namespace

int ObjectMenuOfLine(const LineRecord* line) {
  if (line->Class() == kClassAtm) return kMenuAtm;
  return line->Class() == kClassModem ? kMenuModems : kMenuChannel;
}

HMENU CaptureMenu::GetSubMenuOf(int submenu) const { return GetSubMenu(context_, submenu); }

HMENU CaptureMenu::Copy(HMENU source) {
  HMENU copy = CreatePopupMenu();
  for (int i = 0, n = GetMenuItemCount(source); i < n; ++i) {
    char text[256] = "";
    GetMenuStringA(source, static_cast<UINT>(i), text, sizeof text, MF_BYPOSITION);
    UINT id = GetMenuItemID(source, i);
    UINT state = GetMenuState(source, static_cast<UINT>(i), MF_BYPOSITION);
    if (state & MF_SEPARATOR)
      AppendMenuA(copy, MF_SEPARATOR, 0, nullptr);
    else
      AppendMenuA(copy, MF_STRING, id, text);
  }
  copies_.push_back(copy);
  return copy;
}

UINT CaptureMenu::Insert(HMENU menu, UINT at, UINT flags, UINT_PTR idOrPopup, const char* text) {
  InsertMenuA(menu, at, MF_BYPOSITION | flags, idOrPopup, text);
  return at + 1;
}

void CaptureMenu::Clear() {
  if (capture_) {
    // Detach every item above IDM_CAPTURE_HOLD; the popups this object made go with it.
    while (GetMenuItemCount(capture_) > 0 && GetMenuItemID(capture_, 0) != kCmdHold) RemoveMenu(capture_, 0, MF_BYPOSITION);
  }
  // The shared object menus hang in the copies too: they are detached first,
  // so that destroying a copy never takes them along.
  for (HMENU copy : copies_) {
    while (GetMenuItemCount(copy) > 0) RemoveMenu(copy, 0, MF_BYPOSITION);
    DestroyMenu(copy);
  }
  copies_.clear();
}

UINT CaptureMenu::AddLineItems(HMENU menu, UINT at, const LineRecord* line) {
  const BYTE count = ChannelCount(line);
  const bool ds1 = line->Kind() == 3;
  char text[256];
  auto channelItem = [&](BYTE j, UINT flags, UINT_PTR popup, const char* label) {
    if (j > 0 && j % kChannelsPerColumn == 0) flags |= MF_MENUBARBREAK;
    at = Insert(menu, at, flags, popup, label);
  };
  switch (line->Class()) {
    case kClassAtm: {
      HMENU copy = Copy(Shared(kMenuAtm));
      if (ds1) {
        AppendMenuA(copy, MF_SEPARATOR, 0, nullptr);
        AppendMenuA(copy, MF_STRING, kCmdAlarmWatch, LoadedText(IDS_MENU_DS1_ALARMS).c_str());
      }
      for (int i = 0, n = GetMenuItemCount(copy); i < n; ++i) {
        char item[256] = "";
        GetMenuStringA(copy, static_cast<UINT>(i), item, sizeof item, MF_BYPOSITION);
        UINT id = GetMenuItemID(copy, i);
        at = Insert(menu, at, GetMenuState(copy, static_cast<UINT>(i), MF_BYPOSITION) & MF_SEPARATOR ? MF_SEPARATOR : MF_STRING,
                    id, item);
      }
      break;
    }
    case kClassModem:
      for (BYTE j = 0; j < count; ++j) {
        FormatText(text, IDS_MODEM, static_cast<unsigned>(j + 1));
        channelItem(j, MF_POPUP, reinterpret_cast<UINT_PTR>(Shared(kMenuModems)), text);
      }
      at = Insert(menu, at, MF_SEPARATOR, 0, nullptr);
      at = Insert(menu, at, MF_STRING, kCmdRs232Watch, LoadedText(IDS_MENU_RS232).c_str());
      if (HasDci(line)) at = Insert(menu, at, MF_STRING, kCmdDciWatch, LoadedText(IDS_MENU_DCI).c_str());
      at = Insert(menu, at, MF_SEPARATOR, 0, nullptr);
      at = Insert(menu, at, MF_STRING, kCmdProperties, LoadedText(IDS_MENU_PROPERTIES).c_str());
      break;
    case kClassSr:
      for (int i = 0, n = GetMenuItemCount(Shared(kMenuChannel)); i < n; ++i) {
        char item[256] = "";
        GetMenuStringA(Shared(kMenuChannel), static_cast<UINT>(i), item, sizeof item, MF_BYPOSITION);
        UINT state = GetMenuState(Shared(kMenuChannel), static_cast<UINT>(i), MF_BYPOSITION);
        at = Insert(menu, at, state & MF_SEPARATOR ? MF_SEPARATOR : MF_STRING, GetMenuItemID(Shared(kMenuChannel), i), item);
      }
      break;
    case kClassChannelised:
    case kClassHdlc:
    default:
      if (count == 1 && line->Class() == kClassChannelised) {
        HMENU one = Shared(kMenuChannel);
        for (int i = 0, n = GetMenuItemCount(one); i < n; ++i) {
          char item[256] = "";
          GetMenuStringA(one, static_cast<UINT>(i), item, sizeof item, MF_BYPOSITION);
          UINT state = GetMenuState(one, static_cast<UINT>(i), MF_BYPOSITION);
          at = Insert(menu, at, state & MF_SEPARATOR ? MF_SEPARATOR : MF_STRING, GetMenuItemID(one, i), item);
        }
        if (ds1) {
          at = Insert(menu, at, MF_SEPARATOR, 0, nullptr);
          at = Insert(menu, at, MF_STRING, kCmdAlarmWatch, LoadedText(IDS_MENU_DS1_ALARMS).c_str());
        }
        break;
      }
      for (BYTE j = 0; j < count; ++j) {
        const ChannelRecord* ch = &line->channels[j];
        DescribeChannel(text, sizeof text, ch);
        HMENU popup = ch->kind == kChannelD ? Shared(kMenuDChannel)
                      : (ch->kind == kChannelB || ch->kind == kChannelGroup) ? Shared(kMenuChannel)
                                                                               : nullptr;
        channelItem(j, popup ? MF_POPUP : MF_STRING, popup ? reinterpret_cast<UINT_PTR>(popup) : 0, text);
      }
      if (ds1) {
        at = Insert(menu, at, MF_SEPARATOR, 0, nullptr);
        at = Insert(menu, at, MF_STRING, kCmdAlarmWatch, LoadedText(IDS_MENU_DS1_ALARMS).c_str());
      }
      at = Insert(menu, at, MF_SEPARATOR, 0, nullptr);
      at = Insert(menu, at, MF_STRING, kCmdProperties, LoadedText(IDS_MENU_PROPERTIES).c_str());
      break;
  }
  return at;
}

void CaptureMenu::Rebuild(const BoardConfig* config) {
  Clear();
  if (!config || !capture_ || !context_) return;
  const LineRecord* lines = Lines(config);
  UINT at = 0;
  if (config->lineCount == 1) {
    BYTE cls = lines[0].Class();
    if (cls != kClassAtm && cls != kClassChannelised && cls != kClassSr && cls != kClassHdlc) return;
    at = AddLineItems(capture_, at, &lines[0]);
  } else {
    char text[256];
    for (BYTE i = 0; i < config->lineCount; ++i) {
      const LineRecord* line = &lines[i];
      if (line->Class() == kClassSr) {
        DescribeLine(text, sizeof text, line);
        at = Insert(capture_, at, MF_POPUP, reinterpret_cast<UINT_PTR>(Shared(kMenuChannel)), text);
        continue;
      }
      HMENU popup = CreatePopupMenu();
      copies_.push_back(popup);
      AddLineItems(popup, 0, line);
      DescribeLine(text, sizeof text, line);
      at = Insert(capture_, at, MF_POPUP, reinterpret_cast<UINT_PTR>(popup), text);
    }
  }
  Insert(capture_, at, MF_SEPARATOR, 0, nullptr);
}

}  // namespace orb::analyzer
