// The COM port's "Advanced" page: its Call Setup button opens the Call
// Setup dialog with this port selected.
#include <cstdio>
#include <cstring>

#include "callsetup/dialplan.h"
#include "comsetup/cvncominst.h"
#include "res/comres.h"
#include "setuplib/dlg.h"
#include "ui/prsht.h"
#include "win32/registry.h"

namespace {

// The page's record: the port's card and name.
struct PORTS_PAGE {
  DWORD VAVCardId;
  char PortName[64];
};

INT_PTR OnCallSetup(HWND page, UINT, LPARAM, LPARAM user, DWORD) {
  const auto* p = reinterpret_cast<const PORTS_PAGE*>(user);
  PortsCallSetup(page, p->VAVCardId, p->PortName);
  return TRUE;
}

const DLG_COMMAND_ENTRY kCommands[] = {{IDC_PORTS_CALLSETUP, 1, BN_CLICKED, 0, OnCallSetup}};

}  // namespace

BOOL PortsCallSetup(HWND page, DWORD card, const char* portName) {
  CALLSETUPINFO info{};
  info.Size = CALLSETUPINFO_SIZE;
  info.Owner = CSOwnerValue(page);
  info.Card = static_cast<INT>(card);
  info.Kind = CS_KIND_COM;
  info.Device = -1;
  info.Entry = CS_BY_NAME;
  std::snprintf(info.Name, sizeof info.Name, "%s", portName);
  // The Call Setup is DIALPLAN.DLL's, loaded for the call.
  HCURSOR before = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  BOOL loaded = FALSE;
  const BOOL result = CSRunDialPlanLibrary(&info, &loaded);
  const DWORD error = GetLastError();
  SetCursor(before);
  if (!loaded) CSShowMessage(page, CSString(14000), SYSErrorText(error), MB_OK | MB_ICONSTOP);
  SetLastError(error);
  return result;
}

INT_PTR PortsShowPage(HWND owner, HDEVINFO set, SP_DEVINFO_DATA* device, const char* caption) {
  PORTS_PAGE record{};
  HKEY key = SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
  if (key != reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE) && key != nullptr) {
    DWORD type = 0, size = sizeof record.VAVCardId;
    if (RegQueryValueExA(key, "VAVCardId", nullptr, &type, reinterpret_cast<BYTE*>(&record.VAVCardId), &size) != 0 ||
        type != REG_DWORD)
      record.VAVCardId = 0;
    RegCloseKey(key);
  }
  CSDeviceText(set, device, DIREG_DEV, "PortName", record.PortName, sizeof record.PortName);
  DLG_RECORD dialog;
  dialog.commands = kCommands;
  dialog.commandCount = sizeof kCommands / sizeof kCommands[0];
  dialog.templateId = IDD_PORTS_ADVANCED;
  dialog.userParam = reinterpret_cast<LPARAM>(&record);
  PROPSHEETPAGEA page{};
  page.dwSize = sizeof page;
  page.dwFlags = PSP_DEFAULT;
  page.hInstance = DLGModule();
  page.pszTemplate = MAKEINTRESOURCEA(IDD_PORTS_ADVANCED);
  page.pfnDlgProc = DLGDialogProc;
  page.lParam = reinterpret_cast<LPARAM>(&dialog);
  PROPSHEETHEADERA sheet{};
  sheet.dwSize = sizeof sheet;
  sheet.dwFlags = PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW;
  sheet.hwndParent = owner;
  sheet.hInstance = DLGModule();
  sheet.pszCaption = caption;
  sheet.nPages = 1;
  sheet.ppsp = &page;
  InitCommonControls();
  return PropertySheetA(&sheet);
}
