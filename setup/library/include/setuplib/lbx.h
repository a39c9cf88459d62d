// Owner-drawn controls of the setup libraries, installed on ordinary
// controls of a dialog template: an extended list box (items with up to
// eight bitmaps, tab-separated columns with per-item column hiding, items
// that are never highlighted) and a bitmap button (a push button, toggle or
// picture drawn from bitmaps, with an optional transparent colour and its own
// caption). Both subclass the control and its dialog; the dialog's subclass
// routes the owner-draw messages to the right control.
#pragma once

#include "ui/windows.h"

// One process-wide chain of subclass records. Each record begins with these
// fields; the library keeps its own copy of the record it is given.
struct LBX_SUBCLASS {
  LBX_SUBCLASS* next;
  LBX_SUBCLASS** backLink;  // the field that points at this record
  DWORD kind;               // LBX_KIND_*
  DWORD size;               // size of the whole record
  HWND window;
  WNDPROC previous;
};
#define LBX_KIND_ANY 0
#define LBX_KIND_LIST 1
#define LBX_KIND_BUTTON 2
#define LBX_KIND_DIALOG 3

struct LBX_LIST_RECORD {
  LBX_SUBCLASS head;
  int itemHeight;  // -1 variable (tallest bitmap, else the font), 0 the font, > 0 pixels
  int tabCount;
  int* tabs;  // pixels
  int columnCount;
  int* columns;  // pixels
  int visibleCount;
  int* visible;  // scratch: the columns one item shows
  int textOffset;
  int bitmapOffset;
  DWORD flags;  // LBX_LIST_*
  BOOL transparent;
  COLORREF transparentColour;
  BOOL adding;
  int addingHeight;
  int* selection;
  int selectionCapacity;
};
#define LBX_LIST_NOSELECTION 0x0001
#define LBX_LIST_RIGHTBUTTON 0x0002
#define LBX_LIST_HASNOHIGHLIGHT 0x0004

// A ring of a button frame: four strokes along the top, right, bottom and
// left edge of the current rectangle, each with the pen index of its colour.
struct LBX_RING {
  BYTE pens[4];
};

struct LBX_BUTTON_RECORD {
  LBX_SUBCLASS head;
  HBITMAP up;
  HBITMAP down;
  int textOffset;
  int bitmapOffset;
  DWORD flags;  // LBX_BUTTON_*
  BOOL toggled;
  BOOL transparent;
  COLORREF transparentColour;
  const LBX_RING* patterns;  // 32 rings: flat or raised
};
#define LBX_BUTTON_CORNERS 0x0001
#define LBX_BUTTON_CORNERS_FRAME 0x0002
#define LBX_BUTTON_THIN 0x0004
#define LBX_BUTTON_NOFOCUS 0x0008
#define LBX_BUTTON_CAPTION 0x0010
#define LBX_BUTTON_CAPTION_LEFT 0x0030
#define LBX_BUTTON_CAPTION_RIGHT 0x0050
#define LBX_BUTTON_FOCUS_FACE 0x0080
#define LBX_BUTTON_PICTURE 0x0100
#define LBX_BUTTON_FRAME_SUNKEN 0x0200
#define LBX_BUTTON_FRAME_RAISED 0x0400
#define LBX_BUTTON_TOGGLE 0x1000
#define LBX_BUTTON_TOGGLED 0x2000

// The attributes of one item, owned by the list.
struct LBX_ITEM_ATTR {
  BYTE bitmapCount;  // 0 to 8
  BYTE flags;        // LBX_ITEM_*
  WORD columnMask;   // bit 15 hides column 0, bit 14 column 1, ...
  HBITMAP bitmaps[8];
  LPARAM itemData;  // the caller's item data; with LBX_ADDITEM and LBX_INSERTITEM the item's text
};
#define LBX_ITEM_NOHIGHLIGHT 0x40
#define LBX_ITEM_COLUMNS 0x80

#define LBX_INSERTITEM (WM_USER + 1)
#define LBX_ADDITEM (WM_USER + 3)
#define LBX_SETCOLUMNS (WM_USER + 4)
#define LBX_GETITEMATTR (WM_USER + 5)
#define LBX_SETITEMATTR (WM_USER + 6)

BOOL LBXInstallListBox(HWND dialog, int id, int itemHeight, int textOffset, int bitmapOffset, DWORD flags,
                       BOOL transparent, COLORREF transparentColour);
BOOL LBXInstallBitmapButton(HINSTANCE module, HWND dialog, int id, UINT upId, UINT downId, int textOffset,
                            int bitmapOffset, DWORD flags, BOOL transparent, COLORREF transparentColour);

LBX_SUBCLASS* LBXFindSubclass(DWORD kind, HWND window);
LBX_SUBCLASS* LBXAddSubclass(const LBX_SUBCLASS* record);
BOOL LBXRemoveSubclass(DWORD kind, HWND window);

BOOL LBXMeasureItem(LBX_LIST_RECORD* list, MEASUREITEMSTRUCT* mis);
BOOL LBXDrawItem(LBX_LIST_RECORD* list, const DRAWITEMSTRUCT* dis);
BOOL LBXDrawBitmapButton(LBX_BUTTON_RECORD* button, const DRAWITEMSTRUCT* dis);

// Tab stops (or, with `extended`, the columns of an extended list) at the left
// edges of the header controls.
BOOL DLGSetTabStops(HWND dialog, int listId, const int* headerIds, int count, BOOL extended);
