// The RAS support page: the idle timeout, the calling numbers accepted for
// incoming calls, the way to the Call Setup and the About box.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "callsetup/dialplan.h"
#include "rassetup/cvnrasinst.h"
#include "res/rasres.h"
#include "setuplib/dlg.h"
#include "setuplib/lbx.h"
#include "setuplib/swr.h"
#include "ui/prsht.h"
#include "win32/file.h"
#include "win32/module.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"

namespace {

constexpr int kMaxNumber = 18;
constexpr LRESULT kMaxEntries = 1024;

RAS_DIALPLAN_RUN g_run = DialPlanRun;

struct Page {
  RAS_DEVICE device{};
  bool written = false;  // an Apply wrote the device: it is told when the sheet closes
};

Page* Of(LPARAM user) { return reinterpret_cast<Page*>(user); }
HWND Item(HWND page, int id) { return GetDlgItem(page, id); }
LRESULT ListCount(HWND page) { return SendDlgItemMessageA(page, IDC_RAS_LIST, LB_GETCOUNT, 0, 0); }
LRESULT Current(HWND page) { return SendDlgItemMessageA(page, IDC_RAS_LIST, LB_GETCURSEL, 0, 0); }
std::string ItemText(HWND page, int id) {
  char text[64] = "";
  GetDlgItemTextA(page, id, text, sizeof text);
  return text;
}
std::string Entry(HWND page, LRESULT index) {
  char text[64] = "";
  SendDlgItemMessageA(page, IDC_RAS_LIST, LB_GETTEXT, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(text));
  return text;
}

void Changed(HWND page, Page* p) {
  p->device.Changed = 1;
  SendMessageA(GetParent(page), PSM_CHANGED, reinterpret_cast<WPARAM>(page), 0);
}

void MakeCurrent(HWND page, LRESULT index) {
  SendDlgItemMessageA(page, IDC_RAS_LIST, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
  const DWORD before = DLGEnableHandlers(page, 0);
  SetDlgItemTextA(page, IDC_RAS_NUMBER, index >= 0 ? Entry(page, index).c_str() : "");
  DLGEnableHandlers(page, before);
}

void UpdateButtons(HWND page, const Page* p) {
  const bool isdn = p->device.Kind == RAS_KIND_ISDN;
  const bool number = !ItemText(page, IDC_RAS_NUMBER).empty();
  const LRESULT current = Current(page), count = ListCount(page);
  const bool add = isdn && number && count < kMaxEntries;
  struct Rule {
    int id;
    bool on;
  };
  const Rule rules[] = {{IDC_RAS_NUMBER, isdn},
                        {IDC_RAS_NUMBER_LABEL, isdn},
                        {IDC_RAS_LIST, isdn},
                        {IDC_RAS_LIST_LABEL, isdn},
                        {IDC_RAS_ADD, add},
                        {IDC_RAS_REPLACE, isdn && number && current >= 0},
                        {IDC_RAS_REMOVE, isdn && current >= 0},
                        {IDC_RAS_UP, isdn && current > 0},
                        {IDC_RAS_DOWN, isdn && current >= 0 && current < count - 1}};
  for (const Rule& r : rules) {
    HWND c = Item(page, r.id);
    const bool hadFocus = GetFocus() == c;
    EnableWindow(c, r.on);
    if (hadFocus && !r.on) DLGSkipDisabled(page, c);
  }
  SendMessageA(GetParent(page), DM_SETDEFID, add ? IDC_RAS_ADD : IDOK, 0);
}

INT_PTR OnInit(HWND page, WPARAM, LPARAM, LPARAM user) {
  Page* p = Of(user);
  DLGSetValidatorTexts(RAS_VALIDATOR_TEXTS);
  const DWORD before = DLGEnableHandlers(page, 0);
  for (const auto& [button, icon] : {std::pair<int, UINT>{IDC_RAS_UP, IDI_RAS_UP}, {IDC_RAS_DOWN, IDI_RAS_DOWN}})
    SendDlgItemMessageA(page, button, BM_SETIMAGE, IMAGE_ICON,
                        reinterpret_cast<LPARAM>(LoadIconA(DLGModule(), MAKEINTRESOURCEA(icon))));
  SetDlgItemTextA(page, IDC_RAS_IDLE, std::to_string(p->device.IdleTimeout).c_str());
  SendDlgItemMessageA(page, IDC_RAS_NUMBER, EM_LIMITTEXT, kMaxNumber, 0);
  const char* at = reinterpret_cast<const char*>(p->device.CallingFilterList);
  const char* end = at ? at + p->device.CallingFilterSize : nullptr;
  while (at && at < end && *at) {
    const std::string entry(at, strnlen(at, static_cast<size_t>(end - at)));
    SendDlgItemMessageA(page, IDC_RAS_LIST, LB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(entry.substr(0, kMaxNumber).c_str()));
    at += entry.size() + 1;
  }
  DLGEnableHandlers(page, before);
  MakeCurrent(page, ListCount(page) > 0 ? 0 : -1);
  UpdateButtons(page, p);
  return TRUE;
}

INT_PTR OnNumber(HWND page, UINT id, LPARAM code, LPARAM user, DWORD) {
  DLGValidateField(page, id, code, user, 0);
  UpdateButtons(page, Of(user));
  return TRUE;
}

INT_PTR OnSelect(HWND page, UINT, LPARAM, LPARAM user, DWORD) {
  MakeCurrent(page, Current(page));
  UpdateButtons(page, Of(user));
  return TRUE;
}

// A number already listed: shown, and the add or replace refused.
bool Duplicate(HWND page, const Page* p, const std::string& number) {
  const LRESULT at =
      SendDlgItemMessageA(page, IDC_RAS_LIST, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(number.c_str()));
  if (at < 0 || Entry(page, at) != number) return false;
  SendDlgItemMessageA(page, IDC_RAS_LIST, LB_SETCURSEL, static_cast<WPARAM>(at), 0);
  MessageBeep(MB_ICONEXCLAMATION);
  CSShowMessage(page, RASCaption(p->device.Kind), "This calling number already exist in the filtering list.", MB_OK | MB_ICONINFORMATION);
  SendDlgItemMessageA(page, IDC_RAS_NUMBER, EM_SETSEL, 0, -1);
  return true;
}

INT_PTR OnAdd(HWND page, UINT, LPARAM, LPARAM user, DWORD) {
  const std::string number = ItemText(page, IDC_RAS_NUMBER);
  if (number.empty() || Duplicate(page, Of(user), number)) return TRUE;
  const LRESULT at = SendDlgItemMessageA(page, IDC_RAS_LIST, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(number.c_str()));
  SendDlgItemMessageA(page, IDC_RAS_LIST, LB_SETCURSEL, static_cast<WPARAM>(at), 0);
  SetDlgItemTextA(page, IDC_RAS_NUMBER, "");
  SetFocus(Item(page, IDC_RAS_NUMBER));
  Changed(page, Of(user));
  UpdateButtons(page, Of(user));
  return TRUE;
}

INT_PTR OnReplace(HWND page, UINT, LPARAM, LPARAM user, DWORD) {
  const std::string number = ItemText(page, IDC_RAS_NUMBER);
  const LRESULT current = Current(page);
  if (number.empty() || current < 0 || Duplicate(page, Of(user), number)) return TRUE;
  SendDlgItemMessageA(page, IDC_RAS_LIST, LB_DELETESTRING, static_cast<WPARAM>(current), 0);
  SendDlgItemMessageA(page, IDC_RAS_LIST, LB_INSERTSTRING, static_cast<WPARAM>(current), reinterpret_cast<LPARAM>(number.c_str()));
  SendDlgItemMessageA(page, IDC_RAS_LIST, LB_SETCURSEL, static_cast<WPARAM>(current), 0);
  Changed(page, Of(user));
  UpdateButtons(page, Of(user));
  return TRUE;
}

INT_PTR OnRemove(HWND page, UINT, LPARAM, LPARAM user, DWORD) {
  const LRESULT current = Current(page);
  if (current < 0) return TRUE;
  SendDlgItemMessageA(page, IDC_RAS_LIST, LB_DELETESTRING, static_cast<WPARAM>(current), 0);
  const LRESULT count = ListCount(page);
  MakeCurrent(page, count == 0 ? -1 : (current < count ? current : count - 1));
  Changed(page, Of(user));
  UpdateButtons(page, Of(user));
  return TRUE;
}

// Up and Down move the entry; the order alone is not a change to save.
INT_PTR OnMove(HWND page, UINT id, LPARAM, LPARAM user, DWORD) {
  const LRESULT current = Current(page);
  const LRESULT to = id == IDC_RAS_UP ? current - 1 : current + 1;
  if (current < 0 || to < 0 || to >= ListCount(page)) return TRUE;
  const std::string entry = Entry(page, current);
  SendDlgItemMessageA(page, IDC_RAS_LIST, LB_DELETESTRING, static_cast<WPARAM>(current), 0);
  SendDlgItemMessageA(page, IDC_RAS_LIST, LB_INSERTSTRING, static_cast<WPARAM>(to), reinterpret_cast<LPARAM>(entry.c_str()));
  SendDlgItemMessageA(page, IDC_RAS_LIST, LB_SETCURSEL, static_cast<WPARAM>(to), 0);
  UpdateButtons(page, Of(user));
  return TRUE;
}

INT_PTR OnIdle(HWND page, UINT id, LPARAM code, LPARAM user, DWORD) {
  DLGValidateField(page, id, code, user, DLGFieldMax(0, 9999));
  Page* p = Of(user);
  const DWORD value = static_cast<DWORD>(std::strtoul(ItemText(page, IDC_RAS_IDLE).c_str(), nullptr, 10));
  if (value != p->device.IdleTimeout) {
    p->device.IdleTimeout = value;
    Changed(page, p);
  }
  return TRUE;
}

INT_PTR OnCallSetup(HWND page, UINT, LPARAM, LPARAM user, DWORD) {
  const RAS_DEVICE& d = Of(user)->device;
  CALLSETUPINFO info{};
  info.Size = CALLSETUPINFO_SIZE;
  info.Owner = CSOwnerValue(page);
  info.Card = static_cast<INT>(d.VAVCardId);
  info.Kind = d.DigitalModem != 0 ? CS_KIND_DM_RAS : CS_KIND_ISDN_RAS;
  info.Device = static_cast<INT>(d.AdapterNumber);
  info.Entry = 0;
  HCURSOR before = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  g_run(&info);
  SetCursor(before);
  return TRUE;
}

const DLG_COMMAND_ENTRY kAboutCommands[] = {{IDOK, 0, 0, 0, DLGEndHandler}, {IDCANCEL, 0, 0, 0, DLGEndHandler}};

// The kind's driver file: its service's image path, else the drivers
// directory, the service name and ".SYS".
std::string DriverFile(DWORD kind) {
  const char* service = kind == RAS_KIND_DM ? "CVNMODEM" : "CVNBEARER";
  char system[MAX_PATH] = {};
  GetSystemDirectoryA(system, sizeof system);
  orb::registry::ScopedKey key;
  char image[MAX_PATH] = {};
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string("System\\CurrentControlSet\\Services\\") + service).c_str(), 0,
                    KEY_READ, key.Receive()) == 0) {
    DWORD type = 0, size = sizeof image - 1;
    if (RegQueryValueExA(key.get(), "ImagePath", nullptr, &type, reinterpret_cast<BYTE*>(image), &size) != 0)
      image[0] = 0;
    key.Reset();
  }
  if (image[0] == 0) return std::string(system) + "\\Drivers\\" + service + ".SYS";
  // An image path relative to the Windows directory ("System32\DRIVERS\...").
  if (std::strchr(image, ':') == nullptr && image[0] != '\\') {
    char windows[MAX_PATH] = {};
    GetWindowsDirectoryA(windows, sizeof windows);
    return std::string(windows) + "\\" + image;
  }
  return image;
}

// The About box: the icon of its parameter, the logo, and the kind's driver
// file with its version when its version information is read.
INT_PTR OnAboutInit(HWND dialog, WPARAM, LPARAM, LPARAM user) {
  SendDlgItemMessageA(dialog, IDC_RAS_ABOUT_ICON, STM_SETICON,
                      reinterpret_cast<WPARAM>(LoadIconA(DLGModule(), MAKEINTRESOURCEA(IDI_RAS_ABOUT))), 0);
  LBXInstallBitmapButton(DLGModule(), dialog, IDC_RAS_ABOUT_LOGO, IDB_RAS_LOGO, IDB_RAS_LOGO, 0, 0, LBX_BUTTON_PICTURE,
                         TRUE, RGB(255, 0, 255));
  const Page* p = Of(user);
  const std::string file = DriverFile(p != nullptr ? p->device.Kind : RAS_KIND_ISDN);
  VERSION_INFO_REC version{};
  if (VERReadFileInfo(file.c_str(), &version)) {
    const std::string name = file.substr(file.find_last_of("\\/") + 1);
    SetDlgItemTextA(dialog, IDC_RAS_ABOUT_DRIVER, (name + " " + version.fileVersion).c_str());
  }
  return TRUE;
}
const DLG_MESSAGE_ENTRY kAboutMessages[] = {{WM_INITDIALOG, OnAboutInit}};

INT_PTR OnAbout(HWND page, UINT, LPARAM, LPARAM user, DWORD) {
  DLG_RECORD record = DLGMakeRecord(IDD_RAS_ABOUT, kAboutMessages, kAboutCommands, nullptr, 0);
  DLGRun(page, IDD_RAS_ABOUT, &record, user, DLG_RUN_MODAL);
  return TRUE;
}

INT_PTR OnApply(HWND page, UINT, LPARAM, LPARAM user, DWORD) {
  Page* p = Of(user);
  // The list as it stands, each number once (compared without regard to case).
  std::vector<std::string> entries;
  for (LRESULT i = 0; i < ListCount(page); ++i) {
    const std::string e = Entry(page, i);
    bool seen = false;
    for (const std::string& f : entries) seen = seen || strcasecmp(e.c_str(), f.c_str()) == 0;
    if (!seen) entries.push_back(e);
  }
  std::string list;
  for (const std::string& e : entries) list += e + '\0';
  list += '\0';
  std::free(p->device.CallingFilterList);
  p->device.CallingFilterList = static_cast<BYTE*>(std::malloc(list.size()));
  std::memcpy(p->device.CallingFilterList, list.data(), list.size());
  p->device.CallingFilterSize = static_cast<DWORD>(list.size());
  LONG_PTR result = PSNRET_NOERROR;
  if (p->device.Changed) {
    if (RASWriteDevice(&p->device)) {
      p->device.Changed = 0;
      p->written = true;
      // The device is to be told when the sheet closes.
      SP_DEVINSTALL_PARAMS_A params{};
      params.cbSize = sizeof params;
      if (SetupDiGetDeviceInstallParamsA(p->device.Set, &p->device.Data, &params)) {
        params.FlagsEx |= DI_FLAGSEX_PROPCHANGE_PENDING;
        SetupDiSetDeviceInstallParamsA(p->device.Set, &p->device.Data, &params);
      }
    } else {
      char text[512];
      std::snprintf(text, sizeof text, "Error: %s\n\nUnable to update configuration.", SYSErrorText(0));
      CSShowMessage(page, "RAS Support", text, MB_OK | MB_ICONSTOP);
      result = PSNRET_INVALID;
    }
  }
  SetWindowLongPtrA(page, DWLP_MSGRESULT, result);
  return TRUE;
}

const DLG_MESSAGE_ENTRY kMessages[] = {{WM_INITDIALOG, OnInit}};
const DLG_COMMAND_ENTRY kCommands[] = {
    {IDC_RAS_NUMBER, 1, EN_UPDATE, 0, OnNumber},      {IDC_RAS_LIST, 1, LBN_SELCHANGE, 0, OnSelect},
    {IDC_RAS_ADD, 1, BN_CLICKED, 0, OnAdd},           {IDC_RAS_REPLACE, 1, BN_CLICKED, 0, OnReplace},
    {IDC_RAS_REMOVE, 1, BN_CLICKED, 0, OnRemove},     {IDC_RAS_UP, 1, BN_CLICKED, 0, OnMove},
    {IDC_RAS_DOWN, 1, BN_CLICKED, 0, OnMove},         {IDC_RAS_IDLE, 1, EN_UPDATE, 0, OnIdle},
    {IDC_RAS_CALLSETUP, 1, BN_CLICKED, 0, OnCallSetup}, {IDC_RAS_ABOUT, 1, BN_CLICKED, 0, OnAbout},
    {0, 1, static_cast<UINT>(PSN_APPLY), 0, OnApply},
};

}  // namespace

void RASSetDialPlanRun(RAS_DIALPLAN_RUN run) { g_run = run ? run : DialPlanRun; }

BOOL RASCheckSetup(BOOL core, BOOL service, DWORD kind) {
  SWR_RECORD_V1 record{};
  DWORD error = 0;
  std::snprintf(record.maker, sizeof record.maker, "Corvane");
  std::snprintf(record.product, sizeof record.product, "OrbCORE");
  if (!SWRReadRegistration(&record, &error) && core) {
    CSShowMessage(nullptr, RASCaption(kind), "Unable to configure Corvane RAS Support, ORBCORE driver missing!",
                  MB_OK | MB_ICONSTOP);
    return FALSE;
  }
  std::snprintf(record.product, sizeof record.product, "%s", kind == RAS_KIND_DM ? "CVNMODEM" : "CVNBEARER");
  if (!SWRReadRegistration(&record, &error) && service) {
    CSShowMessage(nullptr, RASCaption(kind), "Unable to configure Corvane RAS Support, no adapter found!",
                  MB_OK | MB_ICONSTOP);
    return FALSE;
  }
  return TRUE;
}

namespace {

// The page's dialog record for a device of the kind, with the page's record.
DLG_RECORD PageRecord(Page* p) {
  DLG_RECORD dialog = DLGMakeRecord(p->device.Kind == RAS_KIND_DM ? IDD_RAS_DM : IDD_RAS_ISDN, kMessages, kCommands,
                                    "CVNRASINST.HLP", 0);
  dialog.userParam = reinterpret_cast<LPARAM>(p);
  return dialog;
}

// What a provided page frees besides itself: the device's list.
void FreePage(Page* p) { RASFreeDevice(&p->device); }

}  // namespace

extern "C" BOOL CVNWanPropPage(SP_PROPSHEETPAGE_REQUEST* request, LPFNADDPROPSHEETPAGE addPage, LPARAM lParam) {
  if (!DLGCheckPageRequest(request, addPage)) return FALSE;
  auto* provided = new DLG_PROVIDED_PAGE<Page>;
  provided->record.device.Set = request->DeviceInfoSet;
  provided->record.device.Data = *request->DeviceInfoData;
  if (!RASReadDevice(&provided->record.device)) {
    delete provided;
    return FALSE;
  }
  if (!RASCheckSetup(TRUE, TRUE, provided->record.device.Kind)) {
    FreePage(&provided->record);
    delete provided;
    return FALSE;
  }
  provided->dialog = PageRecord(&provided->record);
  return DLGProvidePage<Page, FreePage>(provided, IDI_RAS_PAGE, addPage, lParam);
}

INT_PTR RASShowPage(HWND owner, HDEVINFO set, SP_DEVINFO_DATA* device, const char* caption) {
  Page p;
  p.device.Set = set;
  p.device.Data = *device;
  if (!RASReadDevice(&p.device)) return -1;
  if (!RASCheckSetup(TRUE, TRUE, p.device.Kind)) {
    RASFreeDevice(&p.device);
    return -1;
  }
  DLG_RECORD dialog = PageRecord(&p);
  const INT_PTR result = DLGRunPageSheet(owner, caption, &dialog, IDI_RAS_PAGE, PSH_PROPSHEETPAGE);
  // The property change left pending by an Apply, sent as the sheet closes
  // (what the device manager does with the pending flag).
  char driver[260] = {};
  if (p.written && SetupDiGetDeviceRegistryPropertyA(set, device, SPDRP_DRIVER, nullptr,
                                                      reinterpret_cast<BYTE*>(driver), sizeof driver, nullptr))
    CSPropertyChange(driver);
  RASFreeDevice(&p.device);
  return result;
}
