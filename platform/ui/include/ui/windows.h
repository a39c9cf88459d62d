// The window system in one include: the Win32 subset plus windows, dialogs,
// controls, menus, resources, GDI and the clipboard.
#pragma once

#include "win32/win32.h"
#include "ui/types.h"
#include "ui/user.h"
#include "ui/gdi.h"
#include "ui/clipboard.h"
