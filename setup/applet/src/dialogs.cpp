// The small dialogs of the main window: the adapter dialog, the line
// selection of a primary-rate port and the About box.
#include <cstdio>
#include <cstring>

#include "agenda/fwdialogs.h"
#include "agenda/ports.h"
#include "agenda/store.h"
#include "applet/mainwnd.h"
#include "applet/orbset.h"
#include "orbset_internal.h"
#include "setuplib/lbx.h"
#include "ui/user.h"
#include "win32/error.h"

namespace orbset {

void FreeSlot(CARD_SLOT* slot) {
  PPFFreeCard(slot);
  FWMFreeList(&slot->Modules);
}

BOOL CopySlot(CARD_SLOT* destination, const CARD_SLOT* source) {
  if (destination == source) return TRUE;
  FreeSlot(destination);
  std::memcpy(static_cast<void*>(destination), source, sizeof *destination);
  // The copied list pointers are the source's: the copy gets lists of its own.
  destination->Modules.First = nullptr;
  const BOOL ports = PPFCopyCard(destination, source);
  const BOOL modules = FWMCopyList(&destination->Modules, &source->Modules);
  return ports && modules;
}

}  // namespace orbset

namespace {

// ---- the adapter dialog

struct AdapterContext {
  CARD_SLOT* slot;  // in the working store
  CARD_SLOT copy;
  HWND main;
  ORB_PAGE_RECORD* page;
};

AdapterContext* ContextOf(LPARAM user) { return reinterpret_cast<AdapterContext*>(user); }

const CFG_CARD_TYPE* TypeOf(const CARD_SLOT* slot) { return slot->TypeIndex ? CFGCardType(slot->TypeIndex) : nullptr; }

void EnableAdapter(HWND dialog, AdapterContext* c) {
  const CFG_CARD_TYPE* type = TypeOf(&c->copy);
  const DWORD flags = type ? type->Desc.Flags : 0;
  EnableWindow(GetDlgItem(dialog, IDC_ADAPTER_MVIP), (flags & CFG_CAP_MVIP) ? TRUE : FALSE);
  const BOOL com = CFGSerialDriverPresent() && (flags & CFG_CAP_MODEMS) && c->copy.HRes.DigitalModems != 0;
  EnableWindow(GetDlgItem(dialog, IDC_ADAPTER_COM), com);
  EnableWindow(GetDlgItem(dialog, IDC_ADAPTER_COM_SPIN), com);
  EnableWindow(GetDlgItem(dialog, IDC_ADAPTER_CALL_SETUP), ORBCallSetupApplies(&c->copy));
}

INT_PTR OnAdapterInit(HWND dialog, WPARAM, LPARAM lp, LPARAM) {
  auto* c = ContextOf(lp);
  const DWORD old = DLGEnableHandlers(dialog, 0);
  orbset::CopySlot(&c->copy, c->slot);
  char format[128] = "", text[MAX_PATH] = "";
  DLGLoadString(IDS_ORB_ADAPTER_TITLE, format, sizeof format);
  std::snprintf(text, sizeof text, format, static_cast<int>(c->copy.Card.Slot));
  SetWindowTextA(dialog, text);
  if (c->copy.HRes.SerialNumber == 0xFFFFFFFFu)
    DLGLoadString(IDS_ORB_NO_SERIAL, text, sizeof text);
  else
    std::snprintf(text, sizeof text, "%u", c->copy.HRes.SerialNumber);
  SetDlgItemTextA(dialog, IDC_ADAPTER_SERIAL, text);
  char modems[128] = "";
  DLGLoadString(IDS_ORB_MODEMS, modems, sizeof modems);
  if (c->copy.HRes.DigitalModems != 0)
    std::snprintf(text, sizeof text, "%d %s", static_cast<int>(c->copy.HRes.DigitalModems), modems);
  else
    std::snprintf(text, sizeof text, "%s", modems);
  SetDlgItemTextA(dialog, IDC_ADAPTER_MODEMS, text);
  // COM ports: at most one per digital modem.
  const int most = c->copy.HRes.DigitalModems;
  if (c->copy.HRes.ComPorts > most) c->copy.HRes.ComPorts = static_cast<BYTE>(most);
  SendDlgItemMessageA(dialog, IDC_ADAPTER_COM_SPIN, UDM_SETRANGE32, 0, most);
  SendDlgItemMessageA(dialog, IDC_ADAPTER_COM_SPIN, UDM_SETPOS32, 0, c->copy.HRes.ComPorts);
  SetDlgItemInt(dialog, IDC_ADAPTER_COM, c->copy.HRes.ComPorts, FALSE);
  CheckDlgButton(dialog, IDC_ADAPTER_MVIP, c->copy.HRes.ShareOnMvip ? BST_CHECKED : BST_UNCHECKED);
  const CFG_CARD_TYPE* type = TypeOf(&c->copy);
  SetDlgItemTextA(dialog, IDC_ADAPTER_MODEL, type ? type->Desc.ModelName : "");
  EnableAdapter(dialog, c);
  DLGEnableHandlers(dialog, old);
  return TRUE;
}

INT_PTR OnAdapterDestroy(HWND, WPARAM, LPARAM, LPARAM user) {
  orbset::FreeSlot(&ContextOf(user)->copy);
  return 0;
}

INT_PTR OnMvip(HWND, UINT, LPARAM, LPARAM user, DWORD) {
  auto* c = ContextOf(user);
  c->copy.HRes.ShareOnMvip = c->copy.HRes.ShareOnMvip ? 0 : 1;
  return TRUE;
}

INT_PTR OnComPorts(HWND dialog, UINT id, LPARAM notification, LPARAM user, DWORD) {
  auto* c = ContextOf(user);
  DLGValidateField(dialog, id, notification, user, DLGFieldMax(0, c->copy.HRes.DigitalModems));
  BOOL ok = FALSE;
  const UINT value = GetDlgItemInt(dialog, IDC_ADAPTER_COM, &ok, FALSE);
  if (ok) c->copy.HRes.ComPorts = static_cast<BYTE>(value);
  EnableAdapter(dialog, c);
  return TRUE;
}

// The copy becomes the working slot; Changed when it differs from the
// reference store in what this dialog edits.
void TakeCopy(AdapterContext* c) {
  const CARD_SLOT& reference = CFGStore(CFG_REFERENCE)->Slots[c->copy.Card.Slot];
  c->copy.ComPortsChanged = c->copy.HRes.ComPorts != reference.HRes.ComPorts ? 1 : 0;
  c->copy.Changed = c->copy.ComPortsChanged || c->copy.HRes.ShareOnMvip != reference.HRes.ShareOnMvip ? 1 : 0;
  orbset::CopySlot(c->slot, &c->copy);
  c->slot->Card.State = 2;
}

INT_PTR OnAdapterOk(HWND dialog, UINT, LPARAM, LPARAM user, DWORD) {
  TakeCopy(ContextOf(user));
  EndDialog(dialog, 1);
  return TRUE;
}

INT_PTR OnAdapterCallSetup(HWND dialog, UINT, LPARAM, LPARAM user, DWORD) {
  auto* c = ContextOf(user);
  TakeCopy(c);
  ORBRunCallSetup(c->main);
  orbset::CopySlot(&c->copy, c->slot);
  EnableAdapter(dialog, c);
  return TRUE;
}

const DLG_MESSAGE_ENTRY kAdapterMessages[] = {{WM_INITDIALOG, OnAdapterInit}, {WM_DESTROY, OnAdapterDestroy}};
const DLG_COMMAND_ENTRY kAdapterCommands[] = {
    {IDOK, 1, BN_CLICKED, 0, OnAdapterOk},
    {IDCANCEL, 0, 0, ERROR_CANCELLED, DLGEndHandler},
    {IDC_ADAPTER_CALL_SETUP, 1, BN_CLICKED, 0, OnAdapterCallSetup},
    {IDC_ADAPTER_MVIP, 1, BN_CLICKED, 0, OnMvip},
    {IDC_ADAPTER_COM, 1, EN_UPDATE, 0, OnComPorts},
};

// ---- the line selection

struct LineChoice {
  DWORD* variant;
  DWORD* show;
};

INT_PTR OnLineInit(HWND dialog, WPARAM, LPARAM lp, LPARAM) {
  auto* choice = reinterpret_cast<LineChoice*>(lp);
  CheckRadioButton(dialog, IDC_LINE_LEASED, IDC_LINE_PRI,
                   *choice->variant == CFG_VARIANT_LEASED ? IDC_LINE_LEASED : IDC_LINE_PRI);
  CheckDlgButton(dialog, IDC_LINE_SHOW, *choice->show == 1 ? BST_CHECKED : BST_UNCHECKED);
  return TRUE;
}
INT_PTR OnLineLeased(HWND, UINT, LPARAM, LPARAM user, DWORD) {
  *reinterpret_cast<LineChoice*>(user)->variant = CFG_VARIANT_LEASED;
  return TRUE;
}
INT_PTR OnLinePri(HWND, UINT, LPARAM, LPARAM user, DWORD) {
  *reinterpret_cast<LineChoice*>(user)->variant = CFG_VARIANT_ISDN;
  return TRUE;
}
INT_PTR OnLineShow(HWND, UINT, LPARAM, LPARAM user, DWORD) {
  DWORD* show = reinterpret_cast<LineChoice*>(user)->show;
  *show = *show == 1 ? 0 : 1;
  return TRUE;
}

const DLG_MESSAGE_ENTRY kLineMessages[] = {{WM_INITDIALOG, OnLineInit}};
const DLG_COMMAND_ENTRY kLineCommands[] = {
    {IDOK, 1, BN_CLICKED, 1, DLGEndHandler},
    {IDCANCEL, 0, 0, ERROR_CANCELLED, DLGEndHandler},
    {IDC_LINE_LEASED, 1, BN_CLICKED, 0, OnLineLeased},
    {IDC_LINE_PRI, 1, BN_CLICKED, 0, OnLinePri},
    {IDC_LINE_SHOW, 1, BN_CLICKED, 0, OnLineShow},
};

// ---- the About box

INT_PTR OnAboutInit(HWND dialog, WPARAM, LPARAM, LPARAM) {
  SendDlgItemMessageA(dialog, IDC_ABOUT_ICON, STM_SETICON,
                      reinterpret_cast<WPARAM>(LoadIconA(DLGModule(), MAKEINTRESOURCEA(IDI_ORBSET))), 0);
  LBXInstallBitmapButton(DLGModule(), dialog, IDC_ABOUT_LOGO, IDB_ORB_LOGO, IDB_ORB_LOGO, 0, 0, LBX_BUTTON_PICTURE,
                         TRUE, RGB(255, 0, 255));
  char line[MAX_PATH] = "";
  const orbset::Installation found = orbset::Found();
  const VERSION_INFO_REC& own = found.ownVersion;
  ORBVersionLine(&own, line, sizeof line);
  SetDlgItemTextA(dialog, IDC_ABOUT_VERSION, line);
  const VERSION_INFO_REC& core = found.coreVersion;
  if (core.fixed.dwSignature != 0 || core.fixed.dwFileVersionMS != 0) {
    ORBVersionLine(&core, line, sizeof line);
    SetDlgItemTextA(dialog, IDC_ABOUT_CORE, line);
  }
  return TRUE;
}

const DLG_MESSAGE_ENTRY kAboutMessages[] = {{WM_INITDIALOG, OnAboutInit}};
const DLG_COMMAND_ENTRY kAboutCommands[] = {
    {IDCANCEL, 0, 0, 1, DLGEndHandler},
};

}  // namespace

INT_PTR ORBAdapterDialog(HWND owner, CARD_SLOT* slot, ORB_PAGE_RECORD* page) {
  AdapterContext context{};
  context.slot = slot;
  context.main = owner;
  context.page = page;
  DLG_RECORD record = DLGMakeRecord(IDD_ORB_ADAPTER, kAdapterMessages, kAdapterCommands, ORBSET_HELP_FILE, 2);
  const INT_PTR result =
      DLGRun(owner, IDD_ORB_ADAPTER, &record, reinterpret_cast<LPARAM>(&context), DLG_RUN_MODAL);
  orbset::FreeSlot(&context.copy);
  return result;
}

namespace {
// A setup message: a box over the owner, its caption from this library's texts.
INT ShowMessage(HWND owner, DWORD captionId, DWORD, DWORD icon, const char* text) {
  return PRGShowMessage(owner, captionId, MB_OK | icon, text);
}
}  // namespace

void ORBSetDialogs(BOOL on) {
  PPFSetLineDialog(on ? ORBLineDialog : nullptr);
  AGDSetMessageHook(on ? ShowMessage : nullptr);
}

INT ORBLineDialog(HWND owner, DWORD, DWORD, DWORD, DWORD* variant, DWORD* show) {
  LineChoice choice{variant, show};
  DLG_RECORD record = DLGMakeRecord(IDD_ORB_LINE, kLineMessages, kLineCommands, ORBSET_HELP_FILE, 8);
  return static_cast<INT>(DLGRun(owner, IDD_ORB_LINE, &record, reinterpret_cast<LPARAM>(&choice), DLG_RUN_MODAL));
}

INT_PTR ORBAboutBox(HWND owner) {
  DLG_RECORD record = DLGMakeRecord(IDD_ORB_ABOUT, kAboutMessages, kAboutCommands, nullptr, 0);
  return DLGRun(owner, IDD_ORB_ABOUT, &record, 0, DLG_RUN_MODAL);
}

void ORBVersionLine(const VERSION_INFO_REC* record, char* out, DWORD size) {
  constexpr DWORD kDebug = 0x1, kPreRelease = 0x2;
  const DWORD flags = record->fixed.dwFileFlags & record->fixed.dwFileFlagsMask;
  const DWORD ms = record->fixed.dwFileVersionMS;
  const char* name = record->fileDescription[0] ? record->fileDescription : record->originalFileName;
  std::snprintf(out, size, "%s Version %u.%02u%s%s", name, ms >> 16, ms & 0xFFFF,
                (flags & kPreRelease) ? "\xDF" : "", (flags & kDebug) ? "d" : "");
}
