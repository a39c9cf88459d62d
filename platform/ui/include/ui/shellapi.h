// Shell services of the window system: files dropped on windows, and icons
// in the notification area. Where no notification area exists (there is
// none on this desktop) each icon is shown as a small top-level window of
// its own at the bottom right of the screen, which the X11 display shows as
// a small X window; clicks on it reach the icon's window as its callback
// message.
#pragma once

#include "ui/windows.h"

struct HDROP__;
using HDROP = HDROP__*;

// The block behind an HDROP: this header, then the file names, each ended
// by a NUL, and one more NUL.
struct DROPFILES {
  DWORD pFiles;  // offset of the names from the start of the block
  POINT pt;      // where the files were dropped, in client coordinates
  BOOL fNC;      // dropped on the frame
  BOOL fWide;
};

struct NOTIFYICONDATAA {
  DWORD cbSize;
  HWND hWnd;
  UINT uID;
  UINT uFlags;
  UINT uCallbackMessage;
  HICON hIcon;
  CHAR szTip[64];
};
using NOTIFYICONDATA = NOTIFYICONDATAA;
using PNOTIFYICONDATAA = NOTIFYICONDATAA*;
using PNOTIFYICONDATA = NOTIFYICONDATAA*;

#define NIM_ADD 0x00000000
#define NIM_MODIFY 0x00000001
#define NIM_DELETE 0x00000002
#define NIF_MESSAGE 0x00000001
#define NIF_ICON 0x00000002
#define NIF_TIP 0x00000004

extern "C" {
void DragAcceptFiles(HWND hwnd, BOOL accept);
// index 0xFFFFFFFF: the number of files; a null buffer: the length of the
// name; else the name, cut to the buffer, and its length.
UINT DragQueryFileA(HDROP drop, UINT index, LPSTR file, UINT max);
BOOL DragQueryPoint(HDROP drop, LPPOINT pt);
void DragFinish(HDROP drop);
BOOL Shell_NotifyIconA(DWORD message, PNOTIFYICONDATAA data);
}

#define DragQueryFile DragQueryFileA
#define Shell_NotifyIcon Shell_NotifyIconA

namespace orb::ui {

// The window that shows an icon of the notification area (null when the
// icon does not exist).
HWND NotifyIconWindow(HWND owner, UINT id);

}  // namespace orb::ui
