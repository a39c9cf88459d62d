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
  HCURSOR before = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  const BOOL result = DialPlanRun(&info);
  const DWORD error = GetLastError();
  SetCursor(before);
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

}  // namespace

extern "C" BOOL CVNPortsPropPage(SP_PROPSHEETPAGE_REQUEST* request, LPFNADDPROPSHEETPAGE addPage, LPARAM lParam) {
  if (!DLGCheckPageRequest(request, addPage)) return FALSE;
  auto* provided = new DLG_PROVIDED_PAGE<PORTS_PAGE>;
  ReadPort(request->DeviceInfoSet, request->DeviceInfoData, &provided->record);
  provided->dialog = PageRecord(&provided->record);
  DLGProvidePage(provided, IDI_PORTS_PAGE, addPage, lParam);
  return TRUE;  // also when the page could not be made or was refused
}

INT_PTR PortsShowPage(HWND owner, HDEVINFO set, SP_DEVINFO_DATA* device, const char* caption) {
  PORTS_PAGE record{};
  ReadPort(set, device, &record);
  DLG_RECORD dialog = PageRecord(&record);
  return DLGRunPageSheet(owner, caption, &dialog, IDI_PORTS_PAGE, PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW);
}
