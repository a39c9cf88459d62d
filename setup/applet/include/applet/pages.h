// ORBSET as the adapters' property-page provider (WanSetupPropPage): the
// main page first (the adapter's "WAN Setup" window, template 11001), the
// Tools page that starts the line tools for the adapter's card, and the
// advanced pages of the adapter's hidden child devices, which their own
// libraries provide.
#pragma once

#include <string>
#include <vector>

#include "applet/mainwnd.h"
#include "win32/setupapi.h"
#include "win32/types.h"

struct DLG_RECORD;
struct HWND__;

// The user parameter of the pages' dialog records: the main window's page
// record. The applet shows the main window over a record of its own with the
// slot the user chose (WSPInitPageRecord), and frees it when the window
// closes (WSPFreePageRecord).
using WSP_PAGE_RECORD = ORB_PAGE_RECORD;
void WSPInitPageRecord(WSP_PAGE_RECORD* record, DWORD slot);
// Frees the child list (and the child set); the record itself is the caller's.
void WSPFreePageRecord(WSP_PAGE_RECORD* record);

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
