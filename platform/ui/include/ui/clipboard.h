// The clipboard: one per machine session, shared by the threads of the
// process. Text placed on it is also offered to the other X clients as the
// CLIPBOARD selection while the X11 display runs, and text that another X
// client holds there is read from it.
#pragma once

#include "win32/memory.h"
#include "ui/types.h"

#ifndef ERROR_CLIPBOARD_NOT_OPEN
#define ERROR_CLIPBOARD_NOT_OPEN 1418u
#endif

#define CF_TEXT 1
#define CF_BITMAP 2
#define CF_OEMTEXT 7
#define CF_DIB 8
#define CF_UNICODETEXT 13
#define CF_HDROP 15
#define CF_LOCALE 16

#define WM_RENDERFORMAT 0x0305
#define WM_RENDERALLFORMATS 0x0306
#define WM_DESTROYCLIPBOARD 0x0307

extern "C" {
BOOL OpenClipboard(HWND owner);
BOOL CloseClipboard();
BOOL EmptyClipboard();
// The clipboard takes the block (a GlobalAlloc block for text formats); a
// null block promises the data, which the owner renders on WM_RENDERFORMAT.
HANDLE SetClipboardData(UINT format, HANDLE data);
HANDLE GetClipboardData(UINT format);
BOOL IsClipboardFormatAvailable(UINT format);
int CountClipboardFormats();
UINT EnumClipboardFormats(UINT format);
HWND GetClipboardOwner();
HWND GetOpenClipboardWindow();
UINT RegisterClipboardFormatA(LPCSTR name);
}

#define RegisterClipboardFormat RegisterClipboardFormatA
