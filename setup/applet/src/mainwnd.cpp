// The main window "WAN Setup": one adapter as a tree of the adapter and its
// ports, the protocol modules of its firmware with their states, the LED of
// its firmware state, and the actions on them (adapter and port properties,
// line selection, Call Setup, protocol networks, firmware installation and
// load). It works on the working store; the protocol editors work on the
// interface store. As the applet's window it also lets the user choose the
// adapter and closes with OK (applied) or Cancel.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "agenda/callmgr.h"
#include "agenda/fwdialogs.h"
#include "agenda/install.h"
#include "agenda/ports.h"
#include "agenda/store.h"
#include "applet/mainwnd.h"
#include "applet/orbset.h"
#include "callsetup/dialplan.h"
#include "orbset_internal.h"
#include "setuplib/tlv.h"
#include "ui/prsht.h"
#include "ui/user.h"
#include "win32/error.h"
#include "win32/module.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"

namespace {

constexpr BYTE kLineTag = 17;
constexpr BYTE kModemItemsTag = 5;
constexpr BYTE kModemLawItem = 6;
constexpr UINT kStateIcons[] = {3009, 3011, 3010, 3008, 3023};
constexpr DWORD kStates = sizeof kStateIcons / sizeof kStateIcons[0];

CFG_STORE* Working() { return CFGStore(CFG_WORKING); }
CARD_SLOT* WorkingSlot(DWORD slot) { return slot < CFG_SLOTS ? &Working()->Slots[slot] : nullptr; }
ORB_PAGE_RECORD* PageOf(LPARAM user) { return reinterpret_cast<ORB_PAGE_RECORD*>(user); }

DWORD SlotOf(DWORD value) { return value & 0xFF; }
DWORD KindOf(DWORD value) { return value >> 8 & 0xFF; }
DWORD PortOf(DWORD value) { return value >> 16 & 0xFF; }
bool IsAdapter(DWORD value) { return KindOf(value) == ORB_TREE_ADAPTER; }

const CFG_CARD_TYPE* TypeOf(const CARD_SLOT* slot) { return slot->TypeIndex ? CFGCardType(slot->TypeIndex) : nullptr; }
DWORD PortsOf(const CARD_SLOT* slot, DWORD kind) {
  const CFG_CARD_TYPE* type = TypeOf(slot);
  return type ? type->Desc.Ports[kind] : 0;
}

HICON StateIcon(DWORD state) {
  return LoadIconA(DLGModule(), MAKEINTRESOURCEA(kStateIcons[state < kStates ? state : FWM_IMAGE_STOPPED]));
}

// ---- the tree

// Image of an adapter item: running, running with unsaved changes, not
// running; the same three for an adapter on the MVIP bus.
int AdapterImage(const CARD_SLOT* slot) {
  const int base = slot->HRes.ShareOnMvip ? 3 : 0;
  if (!slot->Card.Running) return base + 2;
  return base + (slot->Changed ? 1 : 0);
}

HTREEITEM InsertItem(HWND tree, HTREEITEM parent, const char* text, int image, DWORD value) {
  TVINSERTSTRUCTA insert{};
  insert.hParent = parent;
  insert.hInsertAfter = TVI_LAST;
  insert.item.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM;
  insert.item.pszText = const_cast<char*>(text);
  insert.item.iImage = image;
  insert.item.iSelectedImage = image;
  insert.item.lParam = static_cast<LPARAM>(value);
  return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&insert)));
}

DWORD ItemValue(HWND tree, HTREEITEM item) {
  if (item == nullptr) return ORB_NO_SELECTION;
  TVITEMA it{};
  it.mask = TVIF_PARAM | TVIF_HANDLE;
  it.hItem = item;
  if (!SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it))) return ORB_NO_SELECTION;
  return static_cast<DWORD>(it.lParam);
}

HTREEITEM FindValue(HWND tree, DWORD value) {
  for (HTREEITEM root = TreeView_GetRoot(tree); root; root = TreeView_GetNextSibling(tree, root)) {
    if (ItemValue(tree, root) == value) return root;
    for (HTREEITEM c = TreeView_GetChild(tree, root); c; c = TreeView_GetNextSibling(tree, c))
      if (ItemValue(tree, c) == value) return c;
  }
  return nullptr;
}

// The label of a port item: numbered when the kind has two ports or more,
// with the card's number of modems for the digital-modem kind.
void PortLabel(const CARD_SLOT* slot, DWORD kind, DWORD port, char* out, size_t size) {
  const PPF_PORT* record = &slot->Ports[kind][port];
  char label[64];
  std::snprintf(label, sizeof label, "%s", CFGPortKindLabel(kind, record->Variant, slot->Modules.FirmwareState != 0));
  if (kind == CFG_KIND_DM)
    std::snprintf(out, size, "%d %s", static_cast<int>(slot->HRes.DigitalModems), label);
  else if (PortsOf(slot, kind) >= 2)
    std::snprintf(out, size, "[%d] %s", static_cast<int>(port), label);
  else
    std::snprintf(out, size, "%s", label);
}

void DrawLed(HWND dialog, HDC dc, DWORD state) {
  RECT at{};
  GetWindowRect(GetDlgItem(dialog, IDC_MAIN_LED), &at);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&at), 2);
  RECT clear = {at.left, at.top, at.left + 16, at.top + 16};
  FillRect(dc, &clear, GetSysColorBrush(COLOR_BTNFACE));
  DrawIconEx(dc, at.left, at.top, StateIcon(state), 16, 16, 0, nullptr, DI_NORMAL);
}

DWORD LedState(const ORB_PAGE_RECORD* page) {
  if (page->TreeItem == ORB_NO_SELECTION) return FWM_IMAGE_STOPPED;
  const CARD_SLOT* slot = WorkingSlot(SlotOf(page->TreeItem));
  return slot ? slot->Modules.FirmwareState : FWM_IMAGE_STOPPED;
}

void RedrawLed(HWND dialog) {
  RECT at{};
  GetWindowRect(GetDlgItem(dialog, IDC_MAIN_LED), &at);
  MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&at), 2);
  at.right = at.left + 16;
  at.bottom = at.top + 16;
  InvalidateRect(dialog, &at, TRUE);
}

// ---- the module list

void ClearModules(HWND dialog) {
  HWND list = GetDlgItem(dialog, IDC_MAIN_MODULES);
  SendMessageA(list, LVM_DELETEALLITEMS, 0, 0);
  while (SendMessageA(list, LVM_DELETECOLUMN, 0, 0)) {
  }
}

void FillModules(HWND dialog, ORB_PAGE_RECORD* page, DWORD slotIndex) {
  HWND list = GetDlgItem(dialog, IDC_MAIN_MODULES);
  CARD_SLOT* slot = WorkingSlot(slotIndex);
  page->ListSlot = slotIndex;
  // The widths of the columns shown before are kept in the list's header.
  FWM_LIST& modules = slot->Modules;
  ClearModules(dialog);
  CFGLoadModuleStates(slot);
  constexpr DWORD kTitles[] = {14033, 14034, 14035};
  int columnOf[3] = {-1, -1, -1};
  int columns = 0;
  int widest[3] = {0, 0, 0};
  for (int field = 0; field < 3; ++field) {
    bool present = false;
    for (const FWM_NODE* n = modules.First; n; n = n->Next) {
      if (n->Protocol.Field[field] == nullptr) continue;
      present = true;
      const int w = static_cast<int>(SendMessageA(list, LVM_GETSTRINGWIDTHA, 0,
                                                  reinterpret_cast<LPARAM>(n->Protocol.Field[field])));
      if (w > widest[field]) widest[field] = w;
    }
    if (!present) continue;
    char title[64] = "";
    DLGLoadString(kTitles[field], title, sizeof title);
    int width = modules.ColumnWidth[field];
    if (width <= 0) {
      // Wide enough for the header's text as well as for the values.
      const int header =
          static_cast<int>(SendMessageA(list, LVM_GETSTRINGWIDTHA, 0, reinterpret_cast<LPARAM>(title))) + 20;
      if (field == 0) width = std::max(header, widest[0] + GetSystemMetrics(SM_CXSMICON) + 30);
      if (field == 1) width = std::max(header, widest[1] + 20);
      if (field == 2) width = std::max(header, widest[2] + 20);
    }
    LVCOLUMNA c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_SUBITEM;
    c.cx = width;
    c.pszText = title;
    c.iSubItem = columns;
    SendMessageA(list, LVM_INSERTCOLUMNA, columns, reinterpret_cast<LPARAM>(&c));
    columnOf[field] = columns++;
  }
  int row = 0;
  int selected = -1;
  for (FWM_NODE* n = modules.First; n; n = n->Next, ++row) {
    const CFG_MODULE* module = n->Row >= 0 ? CFGModule(static_cast<DWORD>(n->Row)) : nullptr;
    LVITEMA item{};
    item.mask = LVIF_PARAM | LVIF_IMAGE | LVIF_STATE;
    item.iItem = row;
    item.iImage = static_cast<int>(n->Protocol.State < kStates ? n->Protocol.State : FWM_IMAGE_STOPPED);
    item.state = INDEXTOSTATEIMAGEMASK(module && module->Editor ? 2 : 1);
    item.stateMask = LVIS_STATEIMAGEMASK;
    item.lParam = reinterpret_cast<LPARAM>(n);
    const int at = static_cast<int>(SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item)));
    for (int field = 0; field < 3; ++field) {
      if (columnOf[field] < 0 || !n->Protocol.Field[field]) continue;
      LVITEMA text{};
      text.iSubItem = columnOf[field];
      text.pszText = n->Protocol.Field[field];
      SendMessageA(list, LVM_SETITEMTEXTA, at, reinterpret_cast<LPARAM>(&text));
    }
    if (n->Protocol.State == FWM_MODULE_FAILED && modules.FirmwareState == FWM_IMAGE_RUNNING)
      modules.FirmwareState = FWM_MODULE_FAILED;
    if (reinterpret_cast<LPARAM>(n) == page->Module) selected = at;
  }
  for (int field = 0; field < 3; ++field)
    if (columnOf[field] >= 0)
      modules.ColumnWidth[field] = static_cast<int>(SendMessageA(list, LVM_GETCOLUMNWIDTH, columnOf[field], 0));
  if (selected >= 0) {
    LVITEMA state{};
    state.state = state.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
    SendMessageA(list, LVM_SETITEMSTATE, selected, reinterpret_cast<LPARAM>(&state));
  } else {
    page->Module = -1;
  }
  RedrawLed(dialog);
}

FWM_NODE* SelectedModule(const ORB_PAGE_RECORD* page) {
  if (page->Module == -1 || page->ListSlot >= CFG_SLOTS) return nullptr;
  for (FWM_NODE* n = WorkingSlot(page->ListSlot)->Modules.First; n; n = n->Next)
    if (reinterpret_cast<LPARAM>(n) == page->Module) return n;
  return nullptr;
}

// ---- enabling

bool HasModule(const CARD_SLOT* slot, WORD id) { return FWMFind(slot->Modules.First, id) != nullptr; }

struct Allowed {
  bool properties, protocol, load, newFirmware, line, callSetup;
};

Allowed Rules(const ORB_PAGE_RECORD* page) {
  Allowed a{};
  const DWORD value = page->TreeItem;
  if (value == ORB_NO_SELECTION) return a;
  const CARD_SLOT* slot = WorkingSlot(SlotOf(value));
  if (slot == nullptr) return a;
  const CFG_STORE_HEADER& header = Working()->Header;
  if (IsAdapter(value)) {
    a.properties = slot->Card.State != 0;
  } else if (KindOf(value) < CFG_PORT_KINDS && PortOf(value) < CFG_MAX_PORTS) {
    const DWORD kind = KindOf(value), port = PortOf(value);
    const PPF_PORT& record = slot->Ports[kind][port];
    const CFG_PORT_KIND* row = CFGPortKind(record.Variant, kind);
    a.properties = row != nullptr && row->Configurable != 0;
    if (kind == CFG_KIND_PRI && slot->Modules.FirmwareState == FWM_NOT_IMAGE && CFGSetupFlagsWord() < 16)
      a.properties = false;
    a.line = record.ShowLineDialog == 0 && kind == CFG_KIND_PRI && HasModule(slot, FWM_MODULE_ISDN) &&
             HasModule(slot, FWM_MODULE_LEASED);
  }
  const FWM_NODE* module = SelectedModule(page);
  const CFG_MODULE* row = module && module->Row >= 0 ? CFGModule(static_cast<DWORD>(module->Row)) : nullptr;
  a.protocol = row != nullptr && row->Editor != nullptr && header.Gt4Running && slot->KeyPresent;
  a.load = slot->Card.State == 2 && header.CoreRunning;
  const CARD_SLOT& reference = CFGStore(CFG_REFERENCE)->Slots[slot->Card.Slot];
  a.newFirmware = slot->Card.State == 2 && reference.Card.State != 0 && reference.TypeIndex == slot->TypeIndex;
  a.callSetup = ORBCallSetupApplies(slot) != FALSE;
  return a;
}

// Whether a working slot holds anything Apply writes.
bool HasChanges(const CARD_SLOT* slot) {
  if (slot == nullptr) return false;
  if (slot->Changed || slot->ComPortsChanged) return true;
  for (const auto& kind : slot->Ports)
    for (const auto& port : kind)
      if (port.Changed) return true;
  return false;
}

void Enable(HWND dialog, ORB_PAGE_RECORD* page) {
  const Allowed a = Rules(page);
  HWND focus = GetFocus();
  const struct {
    int id;
    bool on;
  } buttons[] = {{IDC_MAIN_PROPERTIES, a.properties},
                 {IDC_MAIN_PROTOCOL, a.protocol},
                 {IDC_MAIN_LOAD, a.load},
                 {IDC_MAIN_NEW, a.newFirmware}};
  for (const auto& b : buttons) EnableWindow(GetDlgItem(dialog, b.id), b.on ? TRUE : FALSE);
  // The focus stays, or moves on from a button that went grey.
  if (focus != nullptr && !IsWindowEnabled(focus) && GetParent(focus) == dialog) DLGSkipDisabled(dialog, focus);
  // As a page, the sheet offers its Apply once the slot has changes to apply.
  const DLG_RECORD* record = DLGRecordOf(dialog);
  if (record != nullptr && record->isPage && HasChanges(WorkingSlot(page->Slot)))
    SendMessageA(GetParent(dialog), PSM_CHANGED, reinterpret_cast<WPARAM>(dialog), 0);
}

// ---- filling

void AfterSelection(HWND dialog, ORB_PAGE_RECORD* page) {
  if (page->TreeItem == ORB_NO_SELECTION) {
    ClearModules(dialog);
    page->ListSlot = ORB_NO_SELECTION;
    page->Module = -1;
    RedrawLed(dialog);
  } else if (SlotOf(page->TreeItem) != page->ListSlot) {
    FillModules(dialog, page, SlotOf(page->TreeItem));
  }
}

void FillTree(HWND dialog, ORB_PAGE_RECORD* page) {
  HWND tree = GetDlgItem(dialog, IDC_MAIN_TREE);
  const DWORD old = DLGEnableHandlers(dialog, 0);
  const DWORD remembered = page->TreeItem;
  SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(TVI_ROOT));
  const DWORD n = page->Slot;
  const CARD_SLOT* slot = WorkingSlot(n);
  char text[MAX_PATH];
  if (slot != nullptr && slot->Card.State == 1) {
    char none[128] = "";
    DLGLoadString(IDS_ORB_NOT_CONFIGURED, none, sizeof none);
    std::snprintf(text, sizeof text, "[%d] %s", static_cast<int>(n), none);
    InsertItem(tree, TVI_ROOT, text, AdapterImage(slot), ORBTreeValue(n, ORB_TREE_ADAPTER, ORB_TREE_ADAPTER));
  } else if (slot != nullptr && slot->Card.State == 2) {
    const CFG_CARD_TYPE* type = TypeOf(slot);
    std::snprintf(text, sizeof text, "[%d] %s", static_cast<int>(n), type ? type->Desc.ModelName : "");
    HTREEITEM adapter =
        InsertItem(tree, TVI_ROOT, text, AdapterImage(slot), ORBTreeValue(n, ORB_TREE_ADAPTER, ORB_TREE_ADAPTER));
    for (DWORD kind = 0; kind < CFG_PORT_KINDS; ++kind)
      for (DWORD port = 0; port < PortsOf(slot, kind) && port < CFG_MAX_PORTS; ++port) {
        PortLabel(slot, kind, port, text, sizeof text);
        InsertItem(tree, adapter, text, static_cast<int>(6 + kind), ORBTreeValue(n, kind, port));
      }
    SendMessageA(tree, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(adapter));
  }
  HTREEITEM select = FindValue(tree, remembered);
  if (select == nullptr) select = TreeView_GetRoot(tree);
  if (select != nullptr) SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(select));
  page->TreeItem = ItemValue(tree, select);
  DLGEnableHandlers(dialog, old);
  AfterSelection(dialog, page);
}

// The applet's adapter list: every slot holding a card.
void FillAdapters(HWND dialog, ORB_PAGE_RECORD* page) {
  HWND combo = GetDlgItem(dialog, IDC_MAIN_ADAPTER);
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  for (DWORD n = 0; n < CFG_SLOTS; ++n) {
    const CARD_SLOT* slot = WorkingSlot(n);
    if (slot->Card.State == 0) continue;
    const CFG_CARD_TYPE* type = TypeOf(slot);
    char none[128] = "";
    DLGLoadString(IDS_ORB_NOT_CONFIGURED, none, sizeof none);
    char text[MAX_PATH];
    std::snprintf(text, sizeof text, "[%d] %s", static_cast<int>(n), slot->Card.State == 2 && type ? type->Desc.ModelName : none);
    const LRESULT at = SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
    SendMessageA(combo, CB_SETITEMDATA, static_cast<WPARAM>(at), static_cast<LPARAM>(n));
  }
  DLGSelectComboData(dialog, IDC_MAIN_ADAPTER, TRUE, static_cast<LPARAM>(page->Slot));
}

// ---- actions

bool SaveModifiedPorts(HWND dialog, ORB_PAGE_RECORD* page) {
  CARD_SLOT* slot = WorkingSlot(page->Slot);
  bool modified = false;
  for (auto& kind : slot->Ports)
    for (auto& port : kind) modified = modified || port.Changed != 0;
  if (!modified) return true;
  const BOOL ok = PPFSaveCards(dialog, Working(), page->Slot, 1);
  Enable(dialog, page);
  return ok != FALSE;
}

BYTE SwitchCode(const PPF_PORT* record) {
  if (record == nullptr || record->Buffer[0] == nullptr || record->Length[0] <= PPF_HEAD) return 0xFF;
  BYTE length = 0;
  const BYTE* v = TLVFind(record->Buffer[0] + PPF_HEAD, kLineTag, &length, record->Length[0] - PPF_HEAD);
  return v != nullptr && length > 1 ? static_cast<BYTE>(v[1] & 0x0F) : 0xFF;
}

// The digital modems follow the line's companding: A-law on E1 switches (0
// and 4), mu-law on T1 ones.
void FollowSwitchOnModems(CARD_SLOT* slot, BYTE code) {
  if (slot->HRes.DigitalModems == 0 || PortsOf(slot, CFG_KIND_DM) == 0) return;
  PPF_PORT* modems = PPFRecord(slot, CFG_KIND_DM, 0);
  if (modems == nullptr || modems->Buffer[0] == nullptr || modems->Length[0] <= PPF_HEAD) return;
  BYTE length = 0;
  BYTE* items = const_cast<BYTE*>(
      TLVFind(modems->Buffer[0] + PPF_HEAD, kModemItemsTag, &length, modems->Length[0] - PPF_HEAD));
  if (items == nullptr) return;
  BYTE itemLength = 0;
  BYTE* law = const_cast<BYTE*>(TLVFind(items, kModemLawItem, &itemLength, length));
  if (law == nullptr || itemLength < 1) return;
  law[0] = code == 0 || code == 4 ? 0 : 1;
  modems->Changed = 1;
}

void PortProperties(HWND dialog, ORB_PAGE_RECORD* page, DWORD value, BOOL forceLine) {
  CARD_SLOT* slot = WorkingSlot(SlotOf(value));
  const DWORD kind = KindOf(value), port = PortOf(value);
  const BYTE before = SwitchCode(PPFRecord(slot, kind, port));
  SetLastError(0);
  const INT result = PPFEditPort(dialog, slot, kind, port, forceLine);
  if (result == 0 && GetLastError() == ERROR_CALL_NOT_IMPLEMENTED) {
    // No parameter editor for this kind of port is installed with the setup.
    char caption[128] = "";
    DLGLoadString(IDS_ORBSET_TITLE, caption, sizeof caption);
    MessageBoxA(dialog, SYSErrorText(ERROR_CALL_NOT_IMPLEMENTED), caption, MB_OK | MB_ICONINFORMATION);
  }
  const BYTE after = SwitchCode(PPFRecord(slot, kind, port));
  if (after != before && after != 0xFF) {
    FollowSwitchOnModems(slot, after);
    if (kind == CFG_KIND_BRI)
      DLGMessageBox(dialog, IDS_ORBSET_TITLE, IDS_ORB_SWITCH_CHANGED, MB_OK | MB_ICONEXCLAMATION);
  }
  // A new line selection changes the port's label.
  FillTree(dialog, page);
}

void Properties(HWND dialog, ORB_PAGE_RECORD* page, BOOL forceLine) {
  const DWORD value = page->TreeItem;
  if (value == ORB_NO_SELECTION || !Rules(page).properties) return;
  if (IsAdapter(value)) {
    CARD_SLOT* slot = WorkingSlot(SlotOf(value));
    ORBAdapterDialog(dialog, slot, page);
    if (slot->Changed) FillModules(dialog, page, SlotOf(value));
    FillTree(dialog, page);
  } else {
    PortProperties(dialog, page, value, forceLine);
  }
  Enable(dialog, page);
}

void ProtocolProperties(HWND dialog, ORB_PAGE_RECORD* page) {
  FWM_NODE* module = SelectedModule(page);
  const CARD_SLOT* slot = module ? WorkingSlot(page->ListSlot) : nullptr;
  if (module == nullptr || !Working()->Header.Gt4Running || !slot->KeyPresent) {
    MessageBeep(MB_ICONEXCLAMATION);
    return;
  }
  const CFG_MODULE* row = module->Row >= 0 ? CFGModule(static_cast<DWORD>(module->Row)) : nullptr;
  if (row == nullptr || row->Editor == nullptr) {
    DLGMessageBox(dialog, IDS_ORBSET_TITLE, IDS_ORB_NO_EDITOR, MB_OK | MB_ICONINFORMATION);
    return;
  }
  SaveModifiedPorts(dialog, page);
  DWORD position = 0;
  for (const FWM_NODE* n = slot->Modules.First; n && n != module; n = n->Next) ++position;
  CFGCUpdateNetwork(dialog, page->ListSlot, position, -1, TRUE, nullptr);
  FillModules(dialog, page, page->ListSlot);
  Enable(dialog, page);
}

void LoadFirmware(HWND dialog, ORB_PAGE_RECORD* page) {
  CARD_SLOT* slot = WorkingSlot(page->Slot);
  const CFG_CARD_TYPE* type = TypeOf(slot);
  if (DLGMessageBox(dialog, IDS_ORBSET_TITLE, IDS_ORB_LOAD_WARNING, MB_OKCANCEL | MB_ICONEXCLAMATION | MB_DEFBUTTON2,
                    static_cast<int>(page->Slot), type ? type->Desc.ModelName : "") != IDOK)
    return;
  SaveModifiedPorts(dialog, page);
  const DWORD running = slot->Card.Running;
  slot->ResetResult = 0;
  RSTRestartCardShown(dialog, slot, orbset::ProgressView());
  if (slot->Card.Running != running) FillTree(dialog, page);
  CFGIdentifyFirmware(slot, nullptr, nullptr, 0);
  FillModules(dialog, page, page->Slot);
  Enable(dialog, page);
}

void NewFirmware(HWND dialog, ORB_PAGE_RECORD* page) {
  CARD_SLOT* slot = WorkingSlot(page->Slot);
  FWI_DIALOG_FACE face(dialog, orbset::ProgressView());
  const DWORD variant = slot->LineVariant;
  if (FWIInstall(&face, Working(), page->Slot, FALSE, nullptr)) {
    CFGIdentifyFirmware(slot, nullptr, nullptr, 0);
    FillModules(dialog, page, page->Slot);
    if (slot->LineVariant != variant) FillTree(dialog, page);
  }
  Enable(dialog, page);
}

// ---- handlers

UINT g_endEditMessage = 0;

INT_PTR OnInit(HWND dialog, WPARAM, LPARAM lp, LPARAM) {
  auto* page = PageOf(lp);
  DLG_RECORD* record = DLGRecordOf(dialog);
  page->Module = -1;
  page->TreeItem = ORB_NO_SELECTION;
  page->ListSlot = ORB_NO_SELECTION;
  InitCommonControls();
  HWND tree = GetDlgItem(dialog, IDC_MAIN_TREE);
  HIMAGELIST images = ImageList_LoadImageA(DLGModule(), MAKEINTRESOURCEA(IDB_ORB_TREE), 32, 0, RGB(255, 0, 255),
                                           IMAGE_BITMAP, 0);
  SendMessageA(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, reinterpret_cast<LPARAM>(images));
  HWND list = GetDlgItem(dialog, IDC_MAIN_MODULES);
  SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  HIMAGELIST icons = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, kStates, 0);
  for (DWORD state = 0; state < kStates; ++state) ImageList_AddIcon(icons, StateIcon(state));
  SendMessageA(list, LVM_SETIMAGELIST, LVSIL_SMALL, reinterpret_cast<LPARAM>(icons));
  HIMAGELIST marks = ImageList_LoadImageA(DLGModule(), MAKEINTRESOURCEA(IDB_ORB_MODULE_STATES), 10, 0,
                                          RGB(255, 0, 255), IMAGE_BITMAP, 0);
  SendMessageA(list, LVM_SETIMAGELIST, LVSIL_STATE, reinterpret_cast<LPARAM>(marks));
  const bool applet = record == nullptr || !record->isPage;
  for (int id : {IDC_MAIN_ADAPTER_LABEL, IDC_MAIN_ADAPTER, IDOK, IDCANCEL, IDC_MAIN_APPLY})
    ShowWindow(GetDlgItem(dialog, id), applet ? SW_SHOW : SW_HIDE);
  if (applet) FillAdapters(dialog, page);
  FillTree(dialog, page);
  Enable(dialog, page);
  return TRUE;
}

// A tree view does not own its image list (a list view does): it goes with
// the window.
INT_PTR OnDestroy(HWND dialog, WPARAM, LPARAM, LPARAM) {
  HWND tree = GetDlgItem(dialog, IDC_MAIN_TREE);
  auto images = reinterpret_cast<HIMAGELIST>(SendMessageA(tree, TVM_GETIMAGELIST, TVSIL_NORMAL, 0));
  SendMessageA(tree, TVM_SETIMAGELIST, TVSIL_NORMAL, 0);
  if (images != nullptr) ImageList_Destroy(images);
  return 0;
}

INT_PTR OnPaint(HWND dialog, WPARAM, LPARAM, LPARAM user) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(dialog, &ps);
  DrawLed(dialog, dc, LedState(PageOf(user)));
  EndPaint(dialog, &ps);
  return TRUE;
}

INT_PTR OnContextMenu(HWND dialog, WPARAM wp, LPARAM lp, LPARAM user) {
  auto* page = PageOf(user);
  HWND target = reinterpret_cast<HWND>(wp);
  const bool onTree = target == GetDlgItem(dialog, IDC_MAIN_TREE);
  const bool onList = target == GetDlgItem(dialog, IDC_MAIN_MODULES);
  if (!onTree && !onList) return 0;
  POINT at = {static_cast<short>(LOWORD(lp)), static_cast<short>(HIWORD(lp))};
  if (onTree && at.x != -1) {
    // The item under the cursor is selected first.
    TVHITTESTINFO hit{};
    hit.pt = at;
    ScreenToClient(target, &hit.pt);
    auto item = reinterpret_cast<HTREEITEM>(SendMessageA(target, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit)));
    if (item != nullptr) SendMessageA(target, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
  }
  if (at.x == -1) {
    RECT r{};
    GetWindowRect(target, &r);
    at = {r.left + 8, r.top + 8};
  }
  HMENU bar = DLGLoadMenu(onTree ? IDR_MAIN_TREE_MENU : IDR_MAIN_MODULE_MENU);
  HMENU menu = bar ? GetSubMenu(bar, 0) : nullptr;
  if (menu == nullptr) return 0;
  const Allowed a = Rules(page);
  auto set = [&](UINT id, bool on) { EnableMenuItem(menu, id, MF_BYCOMMAND | (on ? MF_ENABLED : MF_GRAYED)); };
  if (onTree) {
    // Adding and removing adapters belongs to the system's hardware wizard.
    DeleteMenu(menu, 0, MF_BYPOSITION);
    DeleteMenu(menu, 0, MF_BYPOSITION);
    DeleteMenu(menu, 0, MF_BYPOSITION);
    set(IDC_MAIN_PROPERTIES, a.properties);
    set(IDM_MAIN_LINE, a.line);
    set(IDM_MAIN_CALL_SETUP, a.callSetup);
  } else {
    set(IDC_MAIN_LOAD, a.load);
    set(IDC_MAIN_NEW, a.newFirmware);
    set(IDC_MAIN_PROTOCOL, a.protocol);
  }
  TrackPopupMenu(menu, TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, dialog, nullptr);
  DestroyMenu(bar);
  return TRUE;
}

// A network editor ended: the interface store rereads that module's
// networks. The answer (1 when the module was found) is the message's result.
INT_PTR OnEndEdit(HWND dialog, WPARAM wp, LPARAM, LPARAM) {
  const DWORD slotIndex = static_cast<DWORD>(wp & 0xFFFF);
  const WORD module = static_cast<WORD>(wp >> 16 & 0xFFFF);
  LRESULT found = 0;
  if (slotIndex < CFG_SLOTS) {
    const auto held = orbset::HoldInterfaceStore();
    CARD_SLOT* slot = &CFGStore(CFG_INTERFACE)->Slots[slotIndex];
    FWM_NODE* node = FWMFind(slot->Modules.First, module);
    found = node != nullptr && orbset::ReloadNetworks(node, slot) ? 1 : 0;
  }
  SetWindowLongPtrA(dialog, DWLP_MSGRESULT, found);
  return TRUE;
}

INT_PTR OnProperties(HWND dialog, UINT, LPARAM, LPARAM user, DWORD) {
  Properties(dialog, PageOf(user), FALSE);
  return TRUE;
}
INT_PTR OnLine(HWND dialog, UINT, LPARAM, LPARAM user, DWORD) {
  if (Rules(PageOf(user)).line) Properties(dialog, PageOf(user), TRUE);
  return TRUE;
}
INT_PTR OnCallSetup(HWND dialog, UINT, LPARAM, LPARAM user, DWORD) {
  if (Rules(PageOf(user)).callSetup) ORBRunCallSetup(dialog);
  return TRUE;
}
INT_PTR OnAbout(HWND dialog, UINT, LPARAM, LPARAM, DWORD) {
  ORBAboutBox(dialog);
  return TRUE;
}
INT_PTR OnLoad(HWND dialog, UINT, LPARAM, LPARAM user, DWORD) {
  if (Rules(PageOf(user)).load) LoadFirmware(dialog, PageOf(user));
  return TRUE;
}
INT_PTR OnNew(HWND dialog, UINT, LPARAM, LPARAM user, DWORD) {
  if (Rules(PageOf(user)).newFirmware) NewFirmware(dialog, PageOf(user));
  return TRUE;
}
INT_PTR OnProtocol(HWND dialog, UINT, LPARAM, LPARAM user, DWORD) {
  ProtocolProperties(dialog, PageOf(user));
  return TRUE;
}
INT_PTR OnModulesHelp(HWND dialog, UINT, LPARAM, LPARAM, DWORD) {
  return DLGShowHelp(dialog, GetDlgItem(dialog, IDC_MAIN_MODULES), ORBSET_HELP_FILE,
                     GetWindowContextHelpId(GetDlgItem(dialog, IDC_MAIN_MODULES)), FALSE);
}
INT_PTR OnTreeHelp(HWND dialog, UINT, LPARAM, LPARAM, DWORD) {
  return DLGShowHelp(dialog, GetDlgItem(dialog, IDC_MAIN_TREE), ORBSET_HELP_FILE,
                     GetWindowContextHelpId(GetDlgItem(dialog, IDC_MAIN_TREE)), FALSE);
}

INT_PTR OnTreeNotify(HWND dialog, UINT, LPARAM notification, LPARAM user, DWORD) {
  auto* page = PageOf(user);
  const auto* header = reinterpret_cast<const NMHDR*>(notification);
  switch (header->code) {
    case TVN_SELCHANGEDA: {
      const auto* change = reinterpret_cast<const NMTREEVIEWA*>(notification);
      page->TreeItem = change->itemNew.hItem ? static_cast<DWORD>(change->itemNew.lParam) : ORB_NO_SELECTION;
      AfterSelection(dialog, page);
      RedrawLed(dialog);
      Enable(dialog, page);
      return TRUE;
    }
    case TVN_ITEMEXPANDEDA: {
      // An adapter item stays expanded.
      const auto* change = reinterpret_cast<const NMTREEVIEWA*>(notification);
      if (change->action == TVE_COLLAPSE && IsAdapter(static_cast<DWORD>(change->itemNew.lParam)))
        PostMessageA(header->hwndFrom, TVM_EXPAND, TVE_EXPAND, reinterpret_cast<LPARAM>(change->itemNew.hItem));
      return TRUE;
    }
    case NM_DBLCLK:
      Properties(dialog, page, FALSE);
      return TRUE;
    default:
      return 0;
  }
}

INT_PTR OnListNotify(HWND dialog, UINT, LPARAM notification, LPARAM user, DWORD) {
  auto* page = PageOf(user);
  const auto* header = reinterpret_cast<const NMHDR*>(notification);
  if (header->code == NM_DBLCLK) {
    ProtocolProperties(dialog, page);
    return TRUE;
  }
  if (header->code != LVN_ITEMCHANGED) return 0;
  const auto* change = reinterpret_cast<const NMLISTVIEW*>(notification);
  if (!(change->uChanged & LVIF_STATE)) return 0;
  if (change->uNewState & LVIS_SELECTED)
    page->Module = change->lParam;
  else if (change->uOldState & LVIS_SELECTED)
    page->Module = -1;
  Enable(dialog, page);
  return TRUE;
}

INT_PTR OnPageNotify(HWND dialog, UINT, LPARAM notification, LPARAM user, DWORD) {
  const auto* header = reinterpret_cast<const NMHDR*>(notification);
  if (header->code == static_cast<UINT>(PSN_APPLY)) {
    SetWindowLongPtrA(dialog, DWLP_MSGRESULT, ORBApply(dialog, PageOf(user)) ? PSNRET_NOERROR : PSNRET_INVALID);
    return TRUE;
  }
  if (header->code == static_cast<UINT>(PSN_RESET)) {
    EndDialog(dialog, ERROR_CANCELLED);
    return TRUE;
  }
  return 0;
}

// The applet's own controls.
INT_PTR OnAdapterChosen(HWND dialog, UINT, LPARAM, LPARAM user, DWORD) {
  auto* page = PageOf(user);
  const LRESULT slot = DLGGetComboData(dialog, IDC_MAIN_ADAPTER);
  if (slot < 0 || slot >= static_cast<LRESULT>(CFG_SLOTS) || static_cast<DWORD>(slot) == page->Slot) return TRUE;
  page->Slot = static_cast<DWORD>(slot);
  page->TreeItem = ORB_NO_SELECTION;
  page->Module = -1;
  FillTree(dialog, page);
  Enable(dialog, page);
  return TRUE;
}
INT_PTR OnApply(HWND dialog, UINT, LPARAM, LPARAM user, DWORD) {
  ORBApply(dialog, PageOf(user));
  FillTree(dialog, PageOf(user));
  Enable(dialog, PageOf(user));
  return TRUE;
}
INT_PTR OnOk(HWND dialog, UINT, LPARAM, LPARAM user, DWORD) {
  if (ORBApply(dialog, PageOf(user))) EndDialog(dialog, 1);
  return TRUE;
}

DLG_MESSAGE_ENTRY g_messages[] = {{WM_INITDIALOG, OnInit},
                                  {WM_PAINT, OnPaint},
                                  {WM_CONTEXTMENU, OnContextMenu},
                                  {WM_USER, OnEndEdit},
                                  {WM_DESTROY, OnDestroy}};
const DLG_COMMAND_ENTRY kCommands[] = {
    {0, 0, 0, 0, OnPageNotify},
    {IDC_MAIN_TREE, 0, 0, 0, OnTreeNotify},
    {IDC_MAIN_MODULES, 0, 0, 0, OnListNotify},
    {IDC_MAIN_PROPERTIES, 0, 0, 0, OnProperties},
    {IDM_MAIN_LINE, 0, 0, 0, OnLine},
    {IDM_MAIN_CALL_SETUP, 0, 0, 0, OnCallSetup},
    {IDC_MAIN_ABOUT, 0, 0, 0, OnAbout},
    {IDC_MAIN_LOAD, 0, 0, 0, OnLoad},
    {IDC_MAIN_NEW, 0, 0, 0, OnNew},
    {IDC_MAIN_PROTOCOL, 0, 0, 0, OnProtocol},
    {IDM_MAIN_HELP_MODULES, 0, 0, 0, OnModulesHelp},
    {IDM_MAIN_HELP_TREE, 0, 0, 0, OnTreeHelp},
    {IDC_MAIN_ADAPTER, 1, CBN_SELCHANGE, 0, OnAdapterChosen},
    {IDC_MAIN_APPLY, 1, BN_CLICKED, 0, OnApply},
    {IDOK, 1, BN_CLICKED, 0, OnOk},
    {IDCANCEL, 0, 0, ERROR_CANCELLED, DLGEndHandler},
};

DLG_RECORD MakeRecord() {
  // The network editors' end message has its number only once registered.
  if (g_endEditMessage == 0) g_endEditMessage = RegisterWindowMessageA(ORBSET_END_EDIT_NETWORK);
  g_messages[3].message = g_endEditMessage;
  return DLGMakeRecord(IDD_ORB_MAIN, g_messages, kCommands, ORBSET_HELP_FILE, 1);
}

// The instance id of the slot's adapter, as the card key names it
// (MatchingDeviceId). Empty (with the error) when the key names none.
std::string AdapterInstance(const CARD_SLOT* slot) {
  const std::string path = std::string(CFG_PARAMETERS) + "\\Card" + std::to_string(slot->Card.Slot);
  orb::registry::ScopedKey key;
  LONG e = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, key.Receive());
  char id[CFG_PATH] = "";
  DWORD type = 0, size = sizeof id - 1;
  if (e == 0) {
    e = RegQueryValueExA(key.get(), "MatchingDeviceId", nullptr, &type, reinterpret_cast<BYTE*>(id), &size);
    key.Reset();
  }
  if (e == 0 && (type != REG_SZ || id[0] == '\0')) e = ERROR_DEV_NOT_EXIST;
  if (e != 0) {
    SetLastError(static_cast<DWORD>(e));
    return {};
  }
  return id;
}

}  // namespace

const DLG_RECORD& ORBMainWindowRecord() {
  static const DLG_RECORD record = MakeRecord();
  return record;
}

ORB_PAGE_RECORD ORBPageRecord(DWORD slot) {
  ORB_PAGE_RECORD page{};
  page.Size = sizeof page;
  page.Slot = slot;
  page.Module = -1;
  page.TreeItem = ORB_NO_SELECTION;
  page.ListSlot = ORB_NO_SELECTION;
  return page;
}

INT_PTR ORBRunMainWindow(HWND owner, ORB_PAGE_RECORD* page) {
  DLG_RECORD record = ORBMainWindowRecord();
  return DLGRun(owner, IDD_ORB_MAIN, &record, reinterpret_cast<LPARAM>(page), DLG_RUN_MODAL);
}

BOOL ORBApply(HWND owner, ORB_PAGE_RECORD* page) {
  CARD_SLOT* slot = WorkingSlot(page->Slot);
  if (slot == nullptr) return FALSE;
  if (!HasChanges(slot)) return TRUE;
  bool modified = false;
  for (auto& kind : slot->Ports)
    for (auto& port : kind) modified = modified || port.Changed != 0;
  if (modified && !PPFSaveCards(owner, Working(), page->Slot, 1)) return FALSE;
  if (slot->Changed) {
    if (!CFGWriteCardKey(slot)) {
      DLGMessageBox(owner, IDS_ORBSET_TITLE, IDS_ORB_UPDATE_FAILED, MB_OK | MB_ICONSTOP, SYSErrorText(0));
      return FALSE;
    }
    if (slot->HRes.ShareOnMvip) AGDInstallCallMgrObjects(owner, page->Slot);
    // The call manager listens on the cards it uses with the stack the Call
    // Setup edits: a card it uses now gets it. A failure is told; the card's
    // own changes stay applied.
    if (ORBCallManagerUses(slot) && !ORBInstallCallManager())
      DLGMessageBox(owner, IDS_ORBSET_TITLE, IDS_ORB_UPDATE_FAILED, MB_OK | MB_ICONSTOP, SYSErrorText(0));
  }
  if (slot->ComPortsChanged) {
    // The serial child's COM-port count, kept in the adapter's device key.
    const std::string adapter = AdapterInstance(slot);
    if (adapter.empty() || !CFGSyncChildFlag(adapter.c_str(), slot, 0)) {
      DLGMessageBox(owner, IDS_ORBSET_TITLE, IDS_ORB_UPDATE_FAILED, MB_OK | MB_ICONSTOP, SYSErrorText(0));
      return FALSE;
    }
  }
  slot->Changed = 0;
  slot->ComPortsChanged = 0;
  if (!orbset::CopySlot(&CFGStore(CFG_REFERENCE)->Slots[page->Slot], slot)) return FALSE;
  // As the adapter's page: the system is to send the adapter a property
  // change when the sheet closes.
  if (page->AdapterSet != nullptr && page->AdapterData != nullptr) {
    SP_DEVINSTALL_PARAMS_A install{};
    install.cbSize = sizeof install;
    bool marked = SetupDiGetDeviceInstallParamsA(page->AdapterSet, page->AdapterData, &install) != FALSE;
    if (marked) {
      install.FlagsEx |= DI_FLAGSEX_PROPCHANGE_PENDING;
      marked = SetupDiSetDeviceInstallParamsA(page->AdapterSet, page->AdapterData, &install) != FALSE;
    }
    if (!marked) {
      DLGMessageBox(owner, IDS_ORBSET_TITLE, IDS_ORB_UPDATE_FAILED, MB_OK | MB_ICONSTOP, SYSErrorText(0));
      return FALSE;
    }
  }
  return TRUE;
}

BOOL ORBCallSetupApplies(const CARD_SLOT* slot) {
  if (slot == nullptr || slot->Card.State != 2 || slot->Modules.FirmwareState == FWM_NOT_IMAGE) return FALSE;
  if (PortsOf(slot, CFG_KIND_SR) != 0) return FALSE;
  if (slot->HRes.DigitalModems != 0 || PortsOf(slot, CFG_KIND_BRI) != 0) return TRUE;
  return PortsOf(slot, CFG_KIND_PRI) != 0 && !HasModule(slot, FWM_MODULE_ATM);
}

void ORBRunCallSetup(HWND owner) {
  using RunProc = BOOL (*)(CALLSETUPINFO*);
  HMODULE library = LoadLibraryA("DIALPLAN.DLL");
  auto run = library ? reinterpret_cast<RunProc>(GetProcAddress(library, "DialPlanRun")) : nullptr;
  if (run == nullptr) {
    const DWORD error = GetLastError() != 0 ? GetLastError() : ERROR_MOD_NOT_FOUND;
    char caption[128] = "";
    DLGLoadString(IDS_ORBSET_TITLE, caption, sizeof caption);
    MessageBoxA(owner, SYSErrorText(error), caption, MB_OK | MB_ICONSTOP);
    if (library) FreeLibrary(library);
    return;
  }
  // Nothing preselected; the owner is the window's handle value, which
  // window handles keep within 32 bits.
  CALLSETUPINFO info{};
  info.Size = CALLSETUPINFO_SIZE;
  info.Owner = static_cast<DWORD>(reinterpret_cast<UINT_PTR>(owner));
  info.Card = info.Kind = info.Device = info.Entry = CS_KIND_NONE;
  HCURSOR before = SetCursor(LoadCursorA(nullptr, IDC_WAIT));
  run(&info);
  SetCursor(before);
  FreeLibrary(library);
}

BOOL ORBCallManagerUses(const CARD_SLOT* slot) {
  return slot != nullptr && slot->Card.State == 2 && (slot->HRes.DigitalModems != 0 || slot->HRes.ShareOnMvip != 0);
}

BOOL ORBInstallCallManager() {
  using InstallProc = BOOL (*)();
  HMODULE library = LoadLibraryA("DIALPLAN.DLL");
  auto install = library ? reinterpret_cast<InstallProc>(GetProcAddress(library, "CSInstallCallManager")) : nullptr;
  if (install == nullptr) {
    const DWORD error = GetLastError() != 0 ? GetLastError() : ERROR_MOD_NOT_FOUND;
    if (library) FreeLibrary(library);
    SetLastError(error);
    return FALSE;
  }
  const BOOL done = install();
  const DWORD error = done ? 0 : GetLastError();
  FreeLibrary(library);
  SetLastError(error);
  return done;
}
