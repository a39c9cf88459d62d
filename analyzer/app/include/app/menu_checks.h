// Menu helpers of the analyzer: checking a command wherever it sits in a
// menu tree (the popups on the way are checked too), radio checks, clearing
// checks, disabling a menu's items and copying menus; and the marks of an
// object menu (a context menu or a channel's popup) for the object it opens
// for.
#pragma once

#include "analyzerres/resource.h"
#include "ui/types.h"
#include "win32/types.h"

namespace orb::analyzer {

int CheckMenuCommand(HMENU menu, UINT command);
// Among positions first .. end - 1 (end < 0: the item count; first < 0: 0).
int RadioCheckMenuCommand(HMENU menu, UINT command, int end, int first);
int ClearMenuChecks(HMENU menu);
int DisableMenuItems(HMENU menu);
int CopyMenuItems(HMENU target, HMENU source);

// The marks of an object menu for the object id: cleared, then the alarm
// watch of its DS1 lines, the RS-232 and DCI watches of its modems (DCI
// grayed unless the line has DCI), the protocol of its channels
// radio-checked among the items before the first separator, and capture off
// grayed unless something of the object is watched.
void MarkObjectMenu(HMENU menu, DWORD objectId);

}  // namespace orb::analyzer
