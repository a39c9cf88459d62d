// The adapters' property pages (WanSetupPropPage): the main page, the Tools
// page and the pages of the adapter's hidden child devices.
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "agenda/store.h"
#include "applet/mainwnd.h"
#include "applet/coinstall.h"
#include "applet/orbset.h"
#include "applet/pages.h"
#include "orbset_internal.h"
#include "setuplib/dlg.h"
#include "ui/prsht.h"
#include "ui/resources.h"
#include "ui/user.h"
#include "win32/error.h"
#include "win32/handle.h"
#include "win32/process.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"

namespace {

// A page's own copy of its dialog record, and what the pages share.
struct PageShare {
  WSP_PAGE_RECORD record{};
  int pages = 0;  // pages still holding the record
};
struct PageCopy {
  DLG_RECORD dialog;
  PageShare* share;
};

HINSTANCE Self() { return orb::rc::InstanceOf(reinterpret_cast<const void*>(&WSPInitPageRecord)); }

WSP_PAGE_RECORD* RecordOf(LPARAM user) { return reinterpret_cast<WSP_PAGE_RECORD*>(user); }

// ---- the Tools page

struct ToolControls {
  DWORD buttons[2];
  DWORD frame;
  DWORD texts[2];
};

INT_PTR ToolsInit(HWND dialog, WPARAM, LPARAM, LPARAM user) {
  const WSP_PAGE_RECORD* record = RecordOf(user);
  const CARD_SLOT* slot = record != nullptr && record->Slot < CFG_SLOTS ? &CFGStore(CFG_WORKING)->Slots[record->Slot]
                                                                        : nullptr;
  const CFG_CARD_TYPE* type = slot != nullptr ? CFGCardType(slot->TypeIndex) : nullptr;
  const bool bri = type != nullptr && type->Desc.Ports[CFG_KIND_BRI] != 0;
  const bool pri = type != nullptr && type->Desc.Ports[CFG_KIND_PRI] != 0;
  const bool modems = type != nullptr && (type->Desc.Flags & CFG_CAP_MODEMS) != 0;
  const struct {
    bool on;
    ToolControls controls;
  } groups[] = {{bri || pri, {{309, 0}, 350, {347, 0}}},
                {pri, {{311, 312}, 349, {345, 346}}},
                {modems, {{313, 0}, 348, {344, 0}}}};
  for (const auto& g : groups) {
    for (DWORD id : {g.controls.buttons[0], g.controls.buttons[1], g.controls.frame, g.controls.texts[0],
                     g.controls.texts[1]})
      if (id != 0) EnableWindow(GetDlgItem(dialog, static_cast<int>(id)), g.on ? TRUE : FALSE);
  }
  EnableWindow(GetDlgItem(dialog, 310), TRUE);  // the analyzer, always
  return TRUE;
}

INT_PTR ToolsRun(HWND dialog, UINT, LPARAM, LPARAM user, DWORD index) {
  const WSP_PAGE_RECORD* record = RecordOf(user);
  const CVN_TOOL* tool = CVNTool(index);
  std::vector<std::string> args;
  if (record == nullptr || tool == nullptr || !WSPToolArguments(index, record->Slot, CFGInstallDirectory(), &args))
    return TRUE;
  PROCESS_INFORMATION started{};
  if (orb::win32::SpawnProcess(args[0], args, CFGInstallDirectory(), nullptr, &started)) {
    CloseHandle(started.hThread);
    CloseHandle(started.hProcess);
    return TRUE;
  }
  const DWORD error = GetLastError();
  DLGMessageBox(dialog, IDS_ORBSET_TITLE, IDS_WSP_RUN_FAILED, MB_OK | MB_ICONWARNING, SYSErrorText(error),
                tool->Program);
  return TRUE;
}

const DLG_MESSAGE_ENTRY kToolsMessages[] = {{WM_INITDIALOG, ToolsInit}};
const DLG_COMMAND_ENTRY kToolsCommands[] = {{310, 1, BN_CLICKED, 0, ToolsRun},
                                            {309, 1, BN_CLICKED, 1, ToolsRun},
                                            {311, 1, BN_CLICKED, 2, ToolsRun},
                                            {312, 1, BN_CLICKED, 3, ToolsRun},
                                            {313, 1, BN_CLICKED, 4, ToolsRun}};

const DLG_RECORD kToolsRecord = DLGMakeRecord(IDD_WSP_TOOLS, kToolsMessages, kToolsCommands, ORBSET_HELP_FILE, 0);

// ---- the pages' lifetime

// The sheet closes: when the adapter itself has no property change
// pending, each child that has one gets it now; the record goes with the
// last page.
void ReleaseShare(PageShare* share) {
  if (--share->pages > 0) return;
  WSP_PAGE_RECORD& r = share->record;
  SP_DEVINSTALL_PARAMS_A install{sizeof install};
  const bool adapterPending = r.AdapterSet != nullptr && r.AdapterData != nullptr &&
                              SetupDiGetDeviceInstallParamsA(r.AdapterSet, r.AdapterData, &install) &&
                              (install.FlagsEx & DI_FLAGSEX_PROPCHANGE_PENDING) != 0;
  for (WSP_CHILD* c = r.Children; c != nullptr && !adapterPending; c = c->Next) {
    SP_DEVINSTALL_PARAMS_A child{sizeof child};
    if (!SetupDiGetDeviceInstallParamsA(c->Set, &c->Data, &child) ||
        !(child.FlagsEx & DI_FLAGSEX_PROPCHANGE_PENDING))
      continue;
    SP_PROPCHANGE_PARAMS change{{sizeof(SP_CLASSINSTALL_HEADER), DIF_PROPERTYCHANGE}, DICS_PROPCHANGE,
                                DICS_FLAG_GLOBAL, 0};
    if (SetupDiSetClassInstallParamsA(c->Set, &c->Data, &change.ClassInstallHeader, sizeof change))
      SetupDiCallClassInstaller(DIF_PROPERTYCHANGE, c->Set, &c->Data);
  }
  if (r.TookLock) {
    ORBSetDialogs(FALSE);
    CFGCloseSetup();
  }
  WSPFreePageRecord(&r);
  delete share;
}

UINT CALLBACK PageCallback(HWND, UINT message, PROPSHEETPAGEA* page) {
  if (message != PSPCB_RELEASE || page == nullptr) return 1;
  auto* copy = reinterpret_cast<PageCopy*>(page->lParam);
  PageShare* share = copy->share;
  delete copy;
  ReleaseShare(share);
  return 1;
}

HPROPSHEETPAGE MakePage(const DLG_RECORD& source, PageShare* share) {
  auto* copy = new PageCopy{source, share};
  copy->dialog.userParam = reinterpret_cast<LPARAM>(&share->record);
  PROPSHEETPAGEA page{};
  page.dwSize = sizeof page;
  page.dwFlags = PSP_USECALLBACK | PSP_USEICONID;
  page.hInstance = Self();
  page.pszTemplate = MAKEINTRESOURCEA(source.templateId);
  page.pszIcon = MAKEINTRESOURCEA(IDI_WSP_PAGE);
  page.pfnDlgProc = DLGDialogProc;
  page.lParam = reinterpret_cast<LPARAM>(&copy->dialog);
  page.pfnCallback = PageCallback;
  HPROPSHEETPAGE h = CreatePropertySheetPageA(&page);
  if (h == nullptr) {
    delete copy;
    return nullptr;
  }
  ++share->pages;
  return h;
}

std::string DriverKeyOf(HDEVINFO set, SP_DEVINFO_DATA* data) {
  char key[CFG_PATH] = {};
  if (!SetupDiGetDeviceRegistryPropertyA(set, data, SPDRP_DRIVER, nullptr, reinterpret_cast<BYTE*>(key), sizeof key,
                                         nullptr))
    return {};
  return key;
}

// The pages of the adapter's hidden child devices, from the providers
// their driver keys name (only the machine's own libraries).
void AddChildPages(WSP_PAGE_RECORD* record, const std::string& adapterKey, LPFNADDPROPSHEETPAGE addPage,
                   LPARAM lParam) {
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, CFG_CHILD_ENUMERATOR, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  if (set == reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE)) return;
  SP_DEVINFO_DATA d{sizeof d};
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &d); ++i) {
    orb::registry::ScopedKey device(SetupDiOpenDevRegKey(set, &d, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ));
    if (!device) continue;
    char parent[CFG_PATH] = {};
    DWORD type = 0, size = sizeof parent - 1;
    const bool mine = RegQueryValueExA(device.get(), "ParentDriver", nullptr, &type, reinterpret_cast<BYTE*>(parent),
                                       &size) == 0 &&
                      type == REG_SZ && strcasecmp(parent, adapterKey.c_str()) == 0;
    device.Reset();
    if (!mine) continue;
    orb::registry::ScopedKey driver(SetupDiOpenDevRegKey(set, &d, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ));
    if (!driver) continue;
    DWORD characteristics = 0;
    const bool hidden = orb::registry::QueryDword(driver.get(), "Characteristics", &characteristics) == ERROR_SUCCESS &&
                        (characteristics & 0x8) != 0;
    char entry[CFG_PATH] = {};
    size = sizeof entry - 1;
    const bool provider = RegQueryValueExA(driver.get(), "EnumPropPages32", nullptr, &type,
                                           reinterpret_cast<BYTE*>(entry), &size) == 0 &&
                          type == REG_SZ && std::strchr(entry, ',') != nullptr;
    driver.Reset();
    if (!hidden || !provider) continue;
    HMODULE library = nullptr;
    auto proc = reinterpret_cast<PropPageProviderProc>(orb::win32::LoadSystemEntry(entry, nullptr, &library));
    if (proc == nullptr) continue;  // a library that is not the machine's own is never loaded
    auto* node = new WSP_CHILD{record->Children, set, d};
    record->Children = node;
    SP_PROPSHEETPAGE_REQUEST request{sizeof request, SPPSR_ENUM_ADV_DEVICE_PROPERTIES, set, &node->Data};
    proc(&request, addPage, lParam);  // the library stays: its pages run its code
  }
  if (record->Children == nullptr)
    SetupDiDestroyDeviceInfoList(set);
  else
    record->ChildSet = set;
}

}  // namespace

void WSPInitPageRecord(WSP_PAGE_RECORD* record, DWORD slot) { *record = ORBPageRecord(slot); }

void WSPFreePageRecord(WSP_PAGE_RECORD* record) {
  for (WSP_CHILD* c = record->Children; c != nullptr;) {
    WSP_CHILD* next = c->Next;
    delete c;
    c = next;
  }
  record->Children = nullptr;
  if (record->ChildSet != nullptr) SetupDiDestroyDeviceInfoList(record->ChildSet);
  record->ChildSet = nullptr;
}

const DLG_RECORD* WSPToolsRecord() { return &kToolsRecord; }

bool WSPToolArguments(DWORD index, DWORD slot, const char* installDirectory, std::vector<std::string>* args) {
  const CVN_TOOL* tool = CVNTool(index);
  if (tool == nullptr || installDirectory == nullptr) return false;
  std::string path = installDirectory;
  if (!path.empty() && path.back() != '\\') path += '\\';
  char card[16];
  std::snprintf(card, sizeof card, tool->SlotFormat, static_cast<int>(slot));
  *args = {path + tool->Program, card};
  return true;
}

extern "C" BOOL WanSetupPropPage(SP_PROPSHEETPAGE_REQUEST* request, LPFNADDPROPSHEETPAGE addPage, LPARAM lParam) {
  if (request == nullptr || request->cbSize != sizeof *request || addPage == nullptr ||
      request->PageRequested != SPPSR_ENUM_ADV_DEVICE_PROPERTIES) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!CFGCheckInstall()) return FALSE;
  // The pages edit the working store: under the instance lock, which this
  // process may hold already (its applet or co-installer).
  const bool held = orbset::State().instance != nullptr;
  const bool wasLoaded = held && CFGWorkingLoaded();
  if (!wasLoaded && !CFGOpenSetup(nullptr, FALSE, held ? FALSE : TRUE)) return FALSE;
  auto* share = new PageShare;
  WSP_PAGE_RECORD& r = share->record;
  WSPInitPageRecord(&r, 0);
  r.TookLock = !held;
  r.AdapterSet = request->DeviceInfoSet;
  r.AdapterData = request->DeviceInfoData;
  const std::string adapterKey = DriverKeyOf(request->DeviceInfoSet, request->DeviceInfoData);
  DWORD slot = CFG_SLOTS;
  orb::registry::ScopedKey driver;
  if (!adapterKey.empty() &&
      driver.Open(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Class\\" + adapterKey) == 0) {
    slot = orb::registry::QueryDwordOr(driver.get(), "MatchingCardId", CFG_SLOTS);
    driver.Reset();
  }
  if (slot >= CFG_SLOTS) {
    DLGMessageBox(nullptr, IDS_ORBSET_TITLE, IDS_ORBSET_NOT_INSTALLED, MB_OK | MB_ICONSTOP);
    if (r.TookLock) CFGCloseSetup();
    delete share;
    SetLastError(ERROR_NO_SUCH_DEVINST);
    return FALSE;
  }
  r.Slot = slot;
  if (wasLoaded) CFGIdentifyFirmware(&CFGStore(CFG_WORKING)->Slots[slot], nullptr, nullptr, 0);
  // The line selection of primary-rate ports and the setup's messages are
  // this library's dialogs.
  ORBSetDialogs(TRUE);
  ++share->pages;  // held while the pages are made
  // The main page (the "WAN Setup" window, which applies its own changes),
  // then the Tools page.
  for (const DLG_RECORD* source : {&ORBMainWindowRecord(), &kToolsRecord}) {
    HPROPSHEETPAGE page = MakePage(*source, share);
    if (page != nullptr && !addPage(reinterpret_cast<PropSheetPage__*>(page), lParam)) DestroyPropertySheetPage(page);
  }
  AddChildPages(&r, adapterKey, addPage, lParam);
  ReleaseShare(share);
  return TRUE;
}
