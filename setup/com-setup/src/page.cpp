// The COM port's "Advanced" page: its Call Setup button opens the Call
// Setup dialog with this port selected.
#include <cstdio>
#include <cstring>

#include "callsetup/dialplan.h"
#include "comsetup/cvncominst.h"
#include "res/comres.h"
#include "setuplib/dlg.h"
#include "ui/prsht.h"
#include "win32/error.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"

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

namespace {

// The port's card (its VAVCardId, 0 when unreadable) and name (its PortName,
// empty when unreadable).
void ReadPort(HDEVINFO set, SP_DEVINFO_DATA* device, PORTS_PAGE* record) {
  orb::registry::ScopedKey key(SetupDiOpenDevRegKey(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ));
  if (key) {
    record->VAVCardId = orb::registry::QueryDwordOr(key.get(), "VAVCardId", 0);
    key.Reset();
  }
  CSDeviceText(set, device, DIREG_DEV, "PortName", record->PortName, sizeof record->PortName);
}

DLG_RECORD PageRecord(PORTS_PAGE* record) {
  DLG_RECORD dialog;
  dialog.commands = kCommands;
  dialog.commandCount = sizeof kCommands / sizeof kCommands[0];
  dialog.templateId = IDD_PORTS_ADVANCED;
  dialog.userParam = reinterpret_cast<LPARAM>(record);
  return dialog;
}

PROPSHEETPAGEA PageOf(DLG_RECORD* dialog) {
  PROPSHEETPAGEA page{};
  page.dwSize = sizeof page;
  page.dwFlags = PSP_USEICONID;
  page.hInstance = DLGModule();
  page.pszTemplate = MAKEINTRESOURCEA(IDD_PORTS_ADVANCED);
  page.pszIcon = MAKEINTRESOURCEA(IDI_PORTS_PAGE);
  page.pfnDlgProc = DLGDialogProc;
  page.lParam = reinterpret_cast<LPARAM>(dialog);
  return page;
}

// A page handed to a sheet by the provider, freed when the sheet releases
// it (the dialog record's parameter is its record, its first member).
struct ProvidedPage {
  PORTS_PAGE record{};
  DLG_RECORD dialog;
};

UINT CALLBACK ReleaseProvided(HWND, UINT message, PROPSHEETPAGEA* page) {
  if (message == PSPCB_RELEASE && page != nullptr)
    delete reinterpret_cast<ProvidedPage*>(reinterpret_cast<DLG_RECORD*>(page->lParam)->userParam);
  return 1;
}

}  // namespace

extern "C" BOOL CVNPortsPropPage(SP_PROPSHEETPAGE_REQUEST* request, LPFNADDPROPSHEETPAGE addPage, LPARAM lParam) {
  if (request == nullptr || request->cbSize != sizeof *request || request->DeviceInfoData == nullptr ||
      addPage == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto* provided = new ProvidedPage;
  ReadPort(request->DeviceInfoSet, request->DeviceInfoData, &provided->record);
  provided->dialog = PageRecord(&provided->record);
  PROPSHEETPAGEA page = PageOf(&provided->dialog);
  page.dwFlags |= PSP_USECALLBACK;
  page.pfnCallback = ReleaseProvided;
  HPROPSHEETPAGE made = CreatePropertySheetPageA(&page);
  if (made == nullptr) {
    delete provided;
  } else if (!addPage(reinterpret_cast<PropSheetPage__*>(made), lParam)) {
    DestroyPropertySheetPage(made);  // releases the record
  }
  return TRUE;
}

INT_PTR PortsShowPage(HWND owner, HDEVINFO set, SP_DEVINFO_DATA* device, const char* caption) {
  PORTS_PAGE record{};
  ReadPort(set, device, &record);
  DLG_RECORD dialog = PageRecord(&record);
  PROPSHEETPAGEA page = PageOf(&dialog);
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
