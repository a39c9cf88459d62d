// ORBSET as the adapters' property-page provider (WanSetupPropPage): the
// main page (the adapter's "WAN Setup" window), the Tools page that starts
// the line tools for the adapter's card, and the advanced pages of the
// adapter's hidden child devices, which their own libraries provide.
#pragma once

#include <string>
#include <vector>

#include "win32/setupapi.h"
#include "win32/types.h"

struct DLG_RECORD;
struct HWND__;

// One child device whose pages were added.
struct WSP_CHILD {
  WSP_CHILD* Next;
  HDEVINFO Set;
  SP_DEVINFO_DATA Data;
};

// The user parameter of the pages' dialog records. The applet shows the
// main window over a record of its own with the slot the user chose
// (WSPInitPageRecord), and frees it when the window closes
// (WSPFreePageRecord).
struct WSP_PAGE_RECORD {
  DWORD Size;              // sizeof(WSP_PAGE_RECORD)
  HDEVINFO ChildSet;       // the child devices whose pages were added, or null
  WSP_CHILD* Children;
  DWORD Slot;
  HDEVINFO AdapterSet;     // null in the applet
  SP_DEVINFO_DATA* AdapterData;
  DWORD Module;            // the protocol module selected in the main window, or -1
  DWORD TreeItem;          // the tree item selected in the main window (its value), or -1
  BOOL TookLock;           // the pages took the "ORBSET" instance lock
};
void WSPInitPageRecord(WSP_PAGE_RECORD* record, DWORD slot);
// Frees the child list (and the child set); the record itself is the caller's.
void WSPFreePageRecord(WSP_PAGE_RECORD* record);

// The main window's dialog record (template 11001), registered by the
// window's code; the provider adds the main page only when there is one.
void WSPSetMainPageRecord(const DLG_RECORD* record);

// The Tools page's dialog record (template 11014).
const DLG_RECORD* WSPToolsRecord();
// The argument vector that starts tool `index` (CVNTool) for `slot`: the
// program's full path in the install directory, then its card argument.
bool WSPToolArguments(DWORD index, DWORD slot, const char* installDirectory, std::vector<std::string>* args);

extern "C" {
BOOL WanSetupPropPage(SP_PROPSHEETPAGE_REQUEST* request, LPFNADDPROPSHEETPAGE addPage, LPARAM lParam);
}

// Resource ids of the pages.
#define IDD_WSP_MAIN 11001
#define IDD_WSP_TOOLS 11014
#define IDI_WSP_PAGE 3022
#define IDS_WSP_RUN_FAILED 15063
