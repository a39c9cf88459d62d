#include "app/menu_checks.h"

#include "app/capture_commands.h"
#include "engine/ui_requests.h"
#include "ui/user.h"
#include "ui/winconst.h"

namespace orb::analyzer {

namespace {

MENUITEMINFOA Info(HMENU menu, int position, char* text = nullptr, UINT size = 0) {
  MENUITEMINFOA info{};
  info.cbSize = sizeof info;
  info.fMask = MIIM_ID | MIIM_SUBMENU | MIIM_STATE | MIIM_TYPE;
  info.dwTypeData = text;
  info.cch = size;
  GetMenuItemInfoA(menu, static_cast<UINT>(position), TRUE, &info);
  return info;
}

}  // namespace

int CheckMenuCommand(HMENU menu, UINT command) {
  for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i) {
    MENUITEMINFOA info = Info(menu, i);
    bool found = info.hSubMenu ? CheckMenuCommand(info.hSubMenu, command) != 0 : info.wID == command;
    if (found) {
      CheckMenuItem(menu, static_cast<UINT>(i), MF_BYPOSITION | MF_CHECKED);
      return 1;
    }
  }
  return 0;
}

int RadioCheckMenuCommand(HMENU menu, UINT command, int end, int first) {
  int count = GetMenuItemCount(menu);
  if (end < 0) end = count;
  if (first < 0) first = 0;
  if (first > end) first = end;
  for (int i = first; i < end && i < count; ++i) {
    MENUITEMINFOA info = Info(menu, i);
    bool found = info.hSubMenu ? RadioCheckMenuCommand(info.hSubMenu, command, -1, 0) != 0 : info.wID == command;
    if (found) {
      CheckMenuRadioItem(menu, static_cast<UINT>(first), static_cast<UINT>(end - 1), static_cast<UINT>(i), MF_BYPOSITION);
      return 1;
    }
  }
  return 0;
}

int ClearMenuChecks(HMENU menu) {
  int count = GetMenuItemCount(menu);
  if (count < 1) return count;
  int result = 0;
  for (int i = 0; i < count; ++i) {
    char text[256] = "";
    MENUITEMINFOA info = Info(menu, i, text, sizeof text);
    if (info.hSubMenu) ClearMenuChecks(info.hSubMenu);
    info.fMask = MIIM_STATE | MIIM_TYPE;
    info.fState = 0;
    info.fType &= ~static_cast<UINT>(MFT_RADIOCHECK);
    info.dwTypeData = text;
    result = SetMenuItemInfoA(menu, static_cast<UINT>(i), TRUE, &info);
  }
  return result;
}

int DisableMenuItems(HMENU menu) {
  int result = 0;
  for (int i = 0, n = GetMenuItemCount(menu); i < n; ++i)
    result = static_cast<int>(EnableMenuItem(menu, static_cast<UINT>(i), MF_BYPOSITION | MF_GRAYED));
  return result;
}

int CopyMenuItems(HMENU target, HMENU source) {
  for (int i = 0, n = GetMenuItemCount(source); i < n; ++i) {
    char text[256] = "";
    MENUITEMINFOA info = Info(source, i, text, sizeof text);
    if (info.hSubMenu) {
      HMENU popup = CreatePopupMenu();
      if (!popup) return 0;
      if (!CopyMenuItems(popup, info.hSubMenu)) {
        DestroyMenu(popup);
        return 0;
      }
      info.hSubMenu = popup;
    }
    info.fMask = MIIM_ID | MIIM_SUBMENU | MIIM_STATE | MIIM_TYPE;
    info.dwTypeData = text;
    if (!InsertMenuItemA(target, static_cast<UINT>(i), TRUE, &info)) return 0;
  }
  return 1;
}

void MarkObjectMenu(HMENU menu, DWORD objectId) {
  ClearMenuChecks(menu);
  struct Marks {
    bool alarm = false, rs232 = false, dci = false, lineHasDci = false, watched = false;
    int protocol = -1;  // the command of the first captured channel's protocol
  } m;
  WalkChannelRecords(objectId, [](ChannelRecord* c, void* context) -> BOOL {
    auto* m = static_cast<Marks*>(context);
    BoardConfig* model = GetUiModel();
    const LineRecord* line = model && c->lineIndex < model->lineCount ? &Lines(model)[c->lineIndex] : nullptr;
    if (line && line->Kind() == 3 && (AlarmFlags(line) & kAlarmWatch)) m->alarm = m->watched = true;
    if (c->kind == kChannelModem) {
      if (c->flags & kChannelRs232Watch) m->rs232 = m->watched = true;
      if (c->flags & kChannelDciWatch) m->dci = m->watched = true;
      if (line && (line->modemFlags & 1)) m->lineHasDci = true;
    }
    if (c->protocol) {
      m->watched = true;
      if (m->protocol < 0) m->protocol = ProtocolCommand(c->protocol);
    }
    return 1;
  }, &m);
  if (m.alarm) CheckMenuItem(menu, kCmdAlarmWatch, MF_BYCOMMAND | MF_CHECKED);
  if (m.rs232) CheckMenuItem(menu, kCmdRs232Watch, MF_BYCOMMAND | MF_CHECKED);
  if (m.dci) CheckMenuItem(menu, kCmdDciWatch, MF_BYCOMMAND | MF_CHECKED);
  EnableMenuItem(menu, kCmdDciWatch, MF_BYCOMMAND | (m.lineHasDci ? MF_ENABLED : MF_GRAYED));
  int separator = GetMenuItemCount(menu);
  for (int i = 0; i < separator; ++i)
    if (GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION) & MF_SEPARATOR) separator = i;
  if (m.protocol >= 0) RadioCheckMenuCommand(menu, static_cast<UINT>(m.protocol), separator, 0);
  EnableMenuItem(menu, kCmdCaptureOff, MF_BYCOMMAND | (m.watched ? MF_ENABLED : MF_GRAYED));
}

}  // namespace orb::analyzer
