#include "networks/netdialog.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "agenda/records.h"
#include "config/cards.h"
#include "firmware/fwm.h"

struct NET_EDIT_CONTEXT {
  DWORD Protocol;
  NET_EDIT_PARAM* Param;
  NET_RECORD* Selected;
  BOOL ChildSelected;
  HWND Tree;
  DWORD PortCount;
  // The networks being edited: a copy of the module node's list.
  NET_RECORD* Working;
  INT Saved;
  DWORD Restrictions;
};

namespace {

constexpr int kTree = 283, kAdd = 504, kRemove = 501, kPort = 275, kProperties = 505;
constexpr int kFrameLevel = 302, kPacketLevel = 303, kDataLinkLevel = 304, kApply = 301, kOk = 306;
constexpr int kWhatsThis = 515;
constexpr WORD kIsdnModule = 16, kT1E1Module = 35;

void DeleteItem(HWND tree, HTREEITEM item) { SendMessageA(tree, TVM_DELETEITEM, 0, reinterpret_cast<LPARAM>(item)); }
void EditLabel(HWND tree, HTREEITEM item) { SendMessageA(tree, TVM_EDITLABELA, 0, reinterpret_cast<LPARAM>(item)); }

NET_EDIT_CONTEXT* ContextOf(LPARAM user) { return reinterpret_cast<NET_EDIT_CONTEXT*>(user); }
NET_RECORD** Reference(NET_EDIT_CONTEXT* c) { return reinterpret_cast<NET_RECORD**>(&c->Param->Module->Networks); }
const CARD_SLOT* Slot(NET_EDIT_CONTEXT* c) { return c->Param->Slot; }

DWORD Option(NET_EDIT_CONTEXT* c, int word) {
  const NET_EDIT_OPTIONS* o = c->Param->Options;
  return o != nullptr && o->Count > DWORD(word) ? o->Word[word] : 0;
}

void EnableItem(HWND dialog, int id, bool on) {
  if (HWND c = GetDlgItem(dialog, id)) EnableWindow(c, on ? TRUE : FALSE);
}

std::string Text(DWORD id) {
  char text[256] = "";
  DLGLoadString(id, text, sizeof text);
  return text;
}

DWORD Ports(NET_EDIT_CONTEXT* c, DWORD kind) {
  const CFG_CARD_TYPE* type = CFGCardType(Slot(c)->TypeIndex);
  return type != nullptr && kind < CFG_PORT_KINDS ? type->Desc.Ports[kind] : 0;
}

bool HasModule(NET_EDIT_CONTEXT* c, WORD id) {
  return FWMFind(Slot(c)->Modules.First, id) != nullptr;
}

// A primary-rate port record of that line variant (any when `port` is not a
// primary-rate port), and at least one such record.
bool PrimaryVariant(NET_EDIT_CONTEXT* c, DWORD variant, INT port) {
  const DWORD count = Ports(c, 4);
  bool any = false;
  for (DWORD p = 0; p < count && p < CFG_MAX_PORTS; ++p) any = any || Slot(c)->Ports[4][p].Variant == variant;
  if (!any) return false;
  return port < 0 || DWORD(port) >= count || Slot(c)->Ports[4][port].Variant == variant;
}

bool AccessAvailable(NET_EDIT_CONTEXT* c, DWORD access) {
  const INT port = c->Selected ? c->Selected->Port : -1;
  switch (access) {
  case NET_ACCESS_SERIAL: return Ports(c, 2) != 0;
  case NET_ACCESS_ISDN_B:
    if (!HasModule(c, kIsdnModule)) return false;
    if (Ports(c, 3) != 0) return true;
    return Ports(c, 4) != 0 && PrimaryVariant(c, 0, port);
  case NET_ACCESS_ISDN_D: return HasModule(c, kIsdnModule) && Ports(c, 3) != 0 && c->Protocol == NET_PROTOCOL_X25;
  case NET_ACCESS_T1E1: return HasModule(c, kT1E1Module) && Ports(c, 4) != 0 && PrimaryVariant(c, 2, port);
  default: return false;
  }
}

int CountItems(HWND tree) {
  int n = 0;
  for (HTREEITEM i = TreeView_GetRoot(tree); i != nullptr; i = TreeView_GetNextSibling(tree, i))
    n += 1 + (TreeView_GetChild(tree, i) != nullptr ? 1 : 0);
  return n;
}

HTREEITEM ItemOf(HWND tree, const NET_RECORD* r) {
  for (HTREEITEM i = TreeView_GetRoot(tree); i != nullptr; i = TreeView_GetNextSibling(tree, i)) {
    TVITEMA item{};
    item.mask = TVIF_PARAM;
    item.hItem = i;
    SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
    if (reinterpret_cast<const NET_RECORD*>(item.lParam) == r) return i;
  }
  return nullptr;
}

HTREEITEM InsertItem(HWND tree, HTREEITEM parent, const char* text, int image, NET_RECORD* r) {
  TVINSERTSTRUCTA in{};
  in.hParent = parent;
  in.hInsertAfter = TVI_LAST;
  in.item.mask = TVIF_TEXT | TVIF_PARAM | TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  in.item.pszText = const_cast<char*>(text);
  in.item.iImage = in.item.iSelectedImage = image;
  in.item.lParam = reinterpret_cast<LPARAM>(r);
  return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&in)));
}

HTREEITEM InsertNetwork(NET_EDIT_CONTEXT* c, NET_RECORD* r) {
  HTREEITEM item = InsertItem(c->Tree, TVI_ROOT, r->DisplayName, r->Changed ? 1 : 0, r);
  InsertItem(c->Tree, item, Text(NETAccessType(r->AccessType)->NameId).c_str(), int(2 + r->AccessType), r);
  if (!r->Collapsed) TreeView_Expand(c->Tree, item, TVE_EXPAND);
  return item;
}

void RefreshImage(NET_EDIT_CONTEXT* c, NET_RECORD* r) {
  HTREEITEM item = ItemOf(c->Tree, r);
  if (item == nullptr) return;
  TVITEMA t{};
  t.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
  t.hItem = item;
  t.iImage = t.iSelectedImage = r->Changed ? 1 : 0;
  SendMessageA(c->Tree, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&t));
}

// The port selector and the access radios of the selected network.
void ShowPorts(HWND dialog, NET_EDIT_CONTEXT* c) {
  NET_RECORD* r = c->Selected;
  for (DWORD a = 0; a < NET_ACCESS_TYPES; ++a)
    CheckDlgButton(dialog, int(NETAccessType(a)->RadioControl), r && r->AccessType == a ? BST_CHECKED : BST_UNCHECKED);
  HWND combo = GetDlgItem(dialog, kPort);
  SendMessageA(combo, CB_RESETCONTENT, 0, 0);
  c->PortCount = 0;
  if (r == nullptr) return;
  c->PortCount = NETPortCount(r->AccessType, Slot(c));
  DLGFillComboRange(dialog, kPort, 0, INT(c->PortCount) - 1, Text(NET_TEXT_ANY).c_str(), -1, FALSE);
  r->Port = static_cast<INT>(DLGSelectComboData(dialog, kPort, TRUE, r->Port));
}

void EnableControls(HWND dialog, NET_EDIT_CONTEXT* c) {
  const DWORD x = c->Restrictions;
  const bool selected = c->Selected != nullptr;
  EnableItem(dialog, kAdd, (x & NET_NO_ADD) == 0 && (CountItems(c->Tree) & ~1) < 64);
  EnableItem(dialog, kRemove, (x & NET_NO_REMOVE) == 0 && selected);
  for (DWORD a = 0; a < NET_ACCESS_TYPES; ++a)
    EnableItem(dialog, int(NETAccessType(a)->RadioControl),
               selected && ((x & 0xF0000u) >> (16 + a)) == 0 && AccessAvailable(c, a));
  EnableItem(dialog, kPort, (x & NET_NO_PORT) == 0 && selected && c->PortCount >= 2);
  const bool editor = selected && c->Selected->AccessType != NET_ACCESS_ISDN_D;
  EnableItem(dialog, kProperties, (x & NET_NO_PROPERTIES) == 0 && editor);
  EnableItem(dialog, kFrameLevel, (x & NET_NO_FRAME_LEVEL) == 0 && editor);
  EnableItem(dialog, kDataLinkLevel, (x & NET_NO_FRAME_LEVEL) == 0 && editor);
  EnableItem(dialog, kPacketLevel, (x & NET_NO_PACKET_LEVEL) == 0 && selected);
  EnableItem(dialog, kApply, NETListChanged(c->Working, *Reference(c)) != FALSE);
  if (selected) RefreshImage(c, c->Selected);
  DLGSkipDisabled(dialog, GetFocus());
}

void Refresh(HWND dialog, NET_EDIT_CONTEXT* c) {
  ShowPorts(dialog, c);
  EnableControls(dialog, c);
}

void FillTree(NET_EDIT_CONTEXT* c) {
  DeleteItem(c->Tree, TVI_ROOT);
  HTREEITEM select = nullptr, first = nullptr;
  INT index = 0;
  for (NET_RECORD* r = c->Working; r != nullptr; r = r->Next, ++index) {
    HTREEITEM item = InsertNetwork(c, r);
    if (first == nullptr) first = item;
    if (index == c->Param->Select) select = item;
  }
  if (select == nullptr) select = first;
  if (select != nullptr) {
    TreeView_SelectItem(c->Tree, select);
    SendMessageA(c->Tree, TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(select));
    SetFocus(c->Tree);
  }
}

NET_RECORD* RecordOf(HWND tree, HTREEITEM item, BOOL* child);

INT_PTR OnInit(HWND dialog, WPARAM, LPARAM lp, LPARAM) {
  NET_EDIT_CONTEXT* c = ContextOf(lp);
  c->Param->Context = c;
  c->Restrictions = Option(c, NET_OPT_RESTRICTIONS);
  const DWORD old = DLGEnableHandlers(dialog, 0);
  char title[256];
  std::snprintf(title, sizeof title,
                Text(c->Protocol == NET_PROTOCOL_X25 ? NET_TEXT_X25_TITLE : NET_TEXT_FR_TITLE).c_str(),
                int(Slot(c)->Card.Slot));
  SetWindowTextA(dialog, title);
  c->Tree = GetDlgItem(dialog, kTree);
  HIMAGELIST images = ImageList_LoadBitmap(DLGModule(), MAKEINTRESOURCEA(c->Protocol == NET_PROTOCOL_FR ? 1037 : 2020),
                                           25, 0, RGB(255, 0, 255));
  if (images != nullptr) TreeView_SetImageList(c->Tree, images, TVSIL_NORMAL);
  // The Add button shows its icon (its tooltip names it); the list's title
  // is in the system font.
  HICON add = LoadIconA(DLGModule(), MAKEINTRESOURCEA(c->Protocol == NET_PROTOCOL_FR ? 1038 : 3012));
  SendDlgItemMessageA(dialog, 504, BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(add));
  SendDlgItemMessageA(dialog, 284, WM_SETFONT, reinterpret_cast<WPARAM>(GetStockObject(SYSTEM_FONT)), FALSE);
  NETListCopy(&c->Working, *Reference(c));
  FillTree(c);
  // The item selected while the handlers were off is the selected network.
  c->Selected = RecordOf(c->Tree, TreeView_GetSelection(c->Tree), &c->ChildSelected);
  DLGEnableHandlers(dialog, old);
  Refresh(dialog, c);
  DLGCenterWindow(dialog, FALSE);
  return c->Working != nullptr ? FALSE : TRUE;
}

// The record of a tree item and whether the item is a network's access item.
NET_RECORD* RecordOf(HWND tree, HTREEITEM item, BOOL* child) {
  if (child) *child = item != nullptr && TreeView_GetParent(tree, item) != nullptr;
  if (item == nullptr) return nullptr;
  TVITEMA t{};
  t.mask = TVIF_PARAM;
  t.hItem = item;
  SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&t));
  return reinterpret_cast<NET_RECORD*>(t.lParam);
}

void Remove(HWND dialog, NET_EDIT_CONTEXT* c) {
  NET_RECORD* r = c->Selected;
  if (r == nullptr) return;
  MessageBeep(MB_ICONQUESTION);
  if (DLGMessageBox(dialog, NET_CAPTION, NET_MSG_CONFIRM_DELETE, MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2,
                    r->DisplayName) != IDYES)
    return;
  HTREEITEM item = ItemOf(c->Tree, r);
  c->Selected = nullptr;
  NETListRemove(&c->Working, TRUE, r);
  if (item != nullptr) DeleteItem(c->Tree, item);
  c->Selected = RecordOf(c->Tree, TreeView_GetSelection(c->Tree), &c->ChildSelected);
  Refresh(dialog, c);
}

INT_PTR SetResult(HWND dialog, LONG_PTR value) {
  SetWindowLongPtrA(dialog, DWLP_MSGRESULT, value);
  return TRUE;
}

INT_PTR OnTree(HWND dialog, UINT, LPARAM notification, LPARAM user, DWORD) {
  NET_EDIT_CONTEXT* c = ContextOf(user);
  const auto* n = reinterpret_cast<const NMHDR*>(notification);
  switch (n->code) {
  case TVN_SELCHANGEDA: {
    const auto* tv = reinterpret_cast<const NMTREEVIEWA*>(n);
    c->Selected = RecordOf(c->Tree, tv->itemNew.hItem, &c->ChildSelected);
    Refresh(dialog, c);
    return TRUE;
  }
  case TVN_BEGINLABELEDITA: {
    const auto* di = reinterpret_cast<const NMTVDISPINFOA*>(n);
    BOOL child = FALSE;
    RecordOf(c->Tree, di->item.hItem, &child);
    if (child) {
      MessageBeep(MB_ICONEXCLAMATION);
      return SetResult(dialog, TRUE);  // an access item is not renamed
    }
    if (HWND edit = reinterpret_cast<HWND>(SendMessageA(c->Tree, TVM_GETEDITCONTROL, 0, 0))) SendMessageA(edit, EM_LIMITTEXT, 31, 0);
    return SetResult(dialog, FALSE);
  }
  case TVN_ENDLABELEDITA: {
    const auto* di = reinterpret_cast<const NMTVDISPINFOA*>(n);
    if (di->item.pszText == nullptr) return SetResult(dialog, FALSE);
    NET_RECORD* r = RecordOf(c->Tree, di->item.hItem, nullptr);
    char name[sizeof(NET_RECORD::DisplayName)];
    const DWORD message = NETCheckName(c->Protocol, c->Working, r, di->item.pszText, name);
    if (message != 0) {
      DLGMessageBox(dialog, NET_CAPTION, message, MB_OK | MB_ICONSTOP, "\\ * / : ? \" < > |");
      return SetResult(dialog, FALSE);
    }
    std::memcpy(r->DisplayName, name, sizeof name);
    r->Changed = 1;
    // The item takes the trimmed name.
    TVITEMA t{};
    t.mask = TVIF_TEXT;
    t.hItem = di->item.hItem;
    t.pszText = r->DisplayName;
    SendMessageA(c->Tree, TVM_SETITEMA, 0, reinterpret_cast<LPARAM>(&t));
    EnableControls(dialog, c);
    return SetResult(dialog, FALSE);
  }
  case TVN_KEYDOWN: {
    const auto* k = reinterpret_cast<const NMTVKEYDOWN*>(n);
    const bool network = c->Selected != nullptr && !c->ChildSelected;
    if (k->wVKey == VK_DELETE) {
      if (network && (c->Restrictions & NET_NO_REMOVE) == 0) Remove(dialog, c);
      else MessageBeep(MB_ICONEXCLAMATION);
    } else if (k->wVKey == VK_F2) {
      if (network) EditLabel(c->Tree, TreeView_GetSelection(c->Tree));
      else MessageBeep(MB_ICONEXCLAMATION);
    }
    return SetResult(dialog, 0);
  }
  case TVN_ITEMEXPANDEDA: {
    const auto* tv = reinterpret_cast<const NMTREEVIEWA*>(n);
    if (NET_RECORD* r = RecordOf(c->Tree, tv->itemNew.hItem, nullptr))
      r->Collapsed = tv->action == TVE_COLLAPSE ? 1 : 0;
    return TRUE;
  }
  default: return FALSE;
  }
}

INT_PTR OnAdd(HWND dialog, UINT, LPARAM, LPARAM user, DWORD) {
  NET_EDIT_CONTEXT* c = ContextOf(user);
  NET_RECORD* r = NETListAppend(&c->Working, TRUE, nullptr);
  if (r == nullptr) return 1;
  const BOOL made = c->Protocol == NET_PROTOCOL_FR ? NETFrNewNetwork(c->Working, r, Slot(c))
                                                   : NETX25NewNetwork(c->Working, r, Slot(c));
  if (!made) {
    NETListRemove(&c->Working, TRUE, r);
    return 1;
  }
  HTREEITEM item = InsertNetwork(c, r);
  TreeView_SelectItem(c->Tree, item);
  SetFocus(c->Tree);
  EditLabel(c->Tree, item);
  SendMessageA(dialog, DM_SETDEFID, kOk, 0);
  return 1;
}

INT_PTR OnRemove(HWND dialog, UINT, LPARAM, LPARAM user, DWORD) {
  Remove(dialog, ContextOf(user));
  return 1;
}

INT_PTR OnAccess(HWND dialog, UINT, LPARAM, LPARAM user, DWORD access) {
  NET_EDIT_CONTEXT* c = ContextOf(user);
  NET_RECORD* r = c->Selected;
  const BOOL changed = c->Protocol == NET_PROTOCOL_FR ? NETFrSetAccess(c->Working, r, access, Slot(c))
                                                      : NETX25SetAccess(c->Working, r, access, Slot(c));
  if (!changed) return 1;
  // The network's access item names the new type.
  HTREEITEM item = ItemOf(c->Tree, r);
  if (HTREEITEM child = TreeView_GetChild(c->Tree, item)) DeleteItem(c->Tree, child);
  InsertItem(c->Tree, item, Text(NETAccessType(access)->NameId).c_str(), int(2 + access), r);
  TreeView_Expand(c->Tree, item, TVE_EXPAND);
  Refresh(dialog, c);
  return 1;
}

INT_PTR OnPort(HWND dialog, UINT, LPARAM, LPARAM user, DWORD) {
  NET_EDIT_CONTEXT* c = ContextOf(user);
  if (c->Selected == nullptr) return 1;
  NETSetPort(c->Selected, static_cast<INT>(DLGGetComboData(dialog, kPort)));
  EnableControls(dialog, c);
  return 1;
}

NET_PROFILE_EDITORS g_editors{};

// A profile of the selected network in a profile editor, as the editors take
// it: capacity 256, no title. TRUE when it changed.
bool EditProfile(HWND dialog, NET_RECORD* r, int index, DWORD flags, NET_PROFILE_EDITOR editor) {
  if (editor == nullptr) return false;
  NET_PROFILE* p = &r->Profile[index];
  PRFPROFILE profile{WORD(p->Length), NET_TAGS_MAX, NETProfileTags(p), 0, nullptr, flags};
  if (editor(dialog, &profile) != 1) return false;
  p->Length = profile.used;
  if (!profile.changed) return false;
  r->Changed = 1;
  p->Write = 1;
  return true;
}

INT_PTR OnProperties(HWND dialog, UINT, LPARAM, LPARAM user, DWORD) {
  NET_EDIT_CONTEXT* c = ContextOf(user);
  NET_RECORD* r = c->Selected;
  if (r == nullptr) return 1;
  switch (r->AccessType) {
  case NET_ACCESS_SERIAL: EditProfile(dialog, r, 0, Option(c, NET_OPT_SERIAL), g_editors.SerialLine); break;
  case NET_ACCESS_ISDN_B:
    EditProfile(dialog, r, 0, NETIsdnEditorFlags(r, Slot(c), Option(c, NET_OPT_ISDN)), g_editors.IsdnCall);
    break;
  case NET_ACCESS_T1E1: EditProfile(dialog, r, 0, Option(c, NET_OPT_T1E1), g_editors.LeasedLine); break;
  default: break;
  }
  Refresh(dialog, c);
  return 1;
}

INT_PTR OnLevel(HWND dialog, UINT id, LPARAM, LPARAM user, DWORD) {
  NET_EDIT_CONTEXT* c = ContextOf(user);
  NET_RECORD* r = c->Selected;
  if (r == nullptr) return 1;
  if (id == kDataLinkLevel) {
    EditProfile(dialog, r, 1, 0, g_editors.FrameRelay);
    if (r->AccessType == NET_ACCESS_SERIAL && NETFrFitLineFrame(r)) r->Changed = 1;
  } else if (id == kFrameLevel) {
    EditProfile(dialog, r, 1, Option(c, NET_OPT_X25_FRAME), g_editors.X25Frame);
  } else {
    const DWORD flags = (r->AccessType == NET_ACCESS_ISDN_D ? 0x100u : 0u) | Option(c, NET_OPT_X25_PACKET);
    EditProfile(dialog, r, 2, flags, g_editors.X25Packet);
    // The frame level follows the packet level whatever the editor did.
    NETX25FitLapb(r);
    if (r->AccessType == NET_ACCESS_SERIAL && NETX25FitLineFrame(r)) r->Changed = 1;
  }
  Refresh(dialog, c);
  return 1;
}

void Save(HWND dialog, NET_EDIT_CONTEXT* c) {
  NET_RECORD** reference = Reference(c);
  const BOOL saved = c->Protocol == NET_PROTOCOL_FR ? NETFrSave(dialog, c->Working, reference, Slot(c))
                                                    : NETX25Save(dialog, c->Working, reference, Slot(c));
  if (!saved) return;
  c->Saved = 1;
  if (*reference == nullptr) NETListCopy(reference, c->Working);
  for (NET_RECORD* r = c->Working; r != nullptr; r = r->Next) RefreshImage(c, r);
}

INT_PTR OnApply(HWND dialog, UINT, LPARAM, LPARAM user, DWORD) {
  NET_EDIT_CONTEXT* c = ContextOf(user);
  Save(dialog, c);
  Refresh(dialog, c);
  return 1;
}

INT_PTR OnOk(HWND dialog, UINT, LPARAM, LPARAM user, DWORD) {
  NET_EDIT_CONTEXT* c = ContextOf(user);
  if (NETListChanged(c->Working, *Reference(c))) Save(dialog, c);
  // The module node holds the edited list from now on.
  NET_RECORD** reference = Reference(c);
  NET_RECORD* old = *reference;
  *reference = c->Working;
  c->Working = old;
  NETListFree(&c->Working);
  EndDialog(dialog, c->Saved);
  return 1;
}

INT_PTR OnCancel(HWND dialog, UINT, LPARAM, LPARAM user, DWORD) {
  NET_EDIT_CONTEXT* c = ContextOf(user);
  NETListFree(&c->Working);
  EndDialog(dialog, c->Saved);
  return 1;
}

INT_PTR OnWhatsThis(HWND dialog, UINT, LPARAM notification, LPARAM user, DWORD) {
  return DLGHelpOnControl(dialog, kTree, notification, user, kTree);
}

// The end of the editing is told to every program, so that another process's
// copy of the networks is loaded again.
INT_PTR OnDestroy(HWND dialog, WPARAM, LPARAM, LPARAM user) {
  NET_EDIT_CONTEXT* c = ContextOf(user);
  if (c == nullptr) return FALSE;
  if (HIMAGELIST images = TreeView_SetImageList(c->Tree, nullptr, TVSIL_NORMAL)) ImageList_Destroy(images);
  static const UINT message = RegisterWindowMessageA(NET_END_EDIT_MESSAGE);
  const WPARAM wp = WPARAM(Slot(c)->Card.Slot) | WPARAM(c->Param->Module->Protocol.ModuleId) << 16;
  PostMessageA(HWND_BROADCAST, message, wp, 0);
  (void)dialog;
  return FALSE;
}

// The right button in the tree: the item under the cursor is selected and
// the menu opens there, its items grayed as the buttons are, and by the kind
// of item (a network or its access item).
INT_PTR OnContextMenu(HWND dialog, WPARAM wp, LPARAM lp, LPARAM user) {
  NET_EDIT_CONTEXT* c = ContextOf(user);
  if (reinterpret_cast<HWND>(wp) != c->Tree) return FALSE;
  POINT at{static_cast<SHORT>(LOWORD(lp)), static_cast<SHORT>(HIWORD(lp))};
  TVHITTESTINFO hit{};
  hit.pt = at;
  ScreenToClient(c->Tree, &hit.pt);
  SendMessageA(c->Tree, TVM_HITTEST, 0, reinterpret_cast<LPARAM>(&hit));
  if (hit.hItem != nullptr) TreeView_SelectItem(c->Tree, hit.hItem);
  HMENU menu = DLGLoadMenu(c->Protocol == NET_PROTOCOL_FR ? 16003 : 16002);
  if (menu == nullptr) return TRUE;
  HMENU popup = GetSubMenu(menu, 0);
  const bool child = c->ChildSelected != FALSE;
  auto state = [dialog](int id, bool extra) {
    HWND button = GetDlgItem(dialog, id);
    return button != nullptr && IsWindowEnabled(button) && extra;
  };
  const struct { int id; bool on; } items[] = {
      {kAdd, state(kAdd, !child)},
      {kRemove, state(kRemove, !child)},
      {kPacketLevel, state(kPacketLevel, !child)},
      {kFrameLevel, state(kFrameLevel, !child)},
      {kDataLinkLevel, state(kDataLinkLevel, !child)},
      {kProperties, state(kProperties, child)},
  };
  for (const auto& i : items) EnableMenuItem(popup, UINT(i.id), MF_BYCOMMAND | (i.on ? MF_ENABLED : MF_GRAYED));
  TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, dialog, nullptr);
  DestroyMenu(menu);
  return TRUE;
}

const DLG_MESSAGE_ENTRY kMessages[] = {
    {WM_INITDIALOG, OnInit}, {WM_DESTROY, OnDestroy}, {WM_CONTEXTMENU, OnContextMenu}};
const DLG_TOOLTIP_ENTRY kTips[] = {{kAdd, 16000}};
const DLG_COMMAND_ENTRY kCommands[] = {
    {kTree, 0, 0, 0, OnTree},
    {kAdd, 1, BN_CLICKED, 0, OnAdd},
    {kRemove, 0, 0, 0, OnRemove},
    {271, 1, BN_CLICKED, NET_ACCESS_SERIAL, OnAccess},
    {273, 1, BN_CLICKED, NET_ACCESS_ISDN_B, OnAccess},
    {272, 1, BN_CLICKED, NET_ACCESS_ISDN_D, OnAccess},
    {337, 1, BN_CLICKED, NET_ACCESS_T1E1, OnAccess},
    {kPort, 1, CBN_SELCHANGE, 0, OnPort},
    {kProperties, 1, BN_CLICKED, 0, OnProperties},
    {kFrameLevel, 1, BN_CLICKED, 0, OnLevel},
    {kPacketLevel, 1, BN_CLICKED, 0, OnLevel},
    {kDataLinkLevel, 1, BN_CLICKED, 0, OnLevel},
    {kApply, 1, BN_CLICKED, 0, OnApply},
    {kOk, 1, BN_CLICKED, 0, OnOk},
    {IDCANCEL, 0, 0, 0, OnCancel},
    {kWhatsThis, 0, 0, 0, OnWhatsThis},
    {9, 1, BN_CLICKED, HELP_CONTEXT, DLGHelpCommand},
};

DLG_RECORD MakeRecord(UINT templateId, DWORD help) {
  DLG_RECORD r = DLGMakeRecord(templateId, kMessages, kCommands, "ORBSET.HLP", help);
  r.tooltipCount = 1;
  r.tooltips = kTips;
  return r;
}

}  // namespace

const DLG_RECORD* NETEditorRecord(DWORD protocol) {
  static const DLG_RECORD x25 = MakeRecord(NET_DLG_X25, 5), fr = MakeRecord(NET_DLG_FR, 6);
  return protocol == NET_PROTOCOL_X25 ? &x25 : protocol == NET_PROTOCOL_FR ? &fr : nullptr;
}

INT NETEditorProtocol(const DLG_RECORD* editor) {
  if (editor == nullptr) return -1;
  if (editor == NETEditorRecord(NET_PROTOCOL_X25)) return NET_PROTOCOL_X25;
  if (editor == NETEditorRecord(NET_PROTOCOL_FR)) return NET_PROTOCOL_FR;
  return -1;
}

namespace {

// The module table's routines take the list head as the module's own type.
BOOL CopyList(void* destination, const void* source) {
  return NETListCopy(static_cast<NET_RECORD**>(destination), *static_cast<NET_RECORD* const*>(source));
}
void FreeList(void* head) { NETListFree(static_cast<NET_RECORD**>(head)); }
BOOL LoadX25(void* head, CARD_SLOT* slot) { return NETX25LoadAll(static_cast<NET_RECORD**>(head), slot); }
BOOL LoadFr(void* head, CARD_SLOT* slot) { return NETFrLoadAll(static_cast<NET_RECORD**>(head), slot); }

}  // namespace

void NETSetProfileEditors(const NET_PROFILE_EDITORS* editors) { g_editors = editors ? *editors : NET_PROFILE_EDITORS{}; }

void NETRegisterModules() {
  static const bool done = [] {
    const struct {
      WORD module;
      DWORD protocol;
      CFG_NET_LOAD load;
    } rows[] = {{0x0013, NET_PROTOCOL_X25, LoadX25}, {0x001B, NET_PROTOCOL_FR, LoadFr}};
    for (const auto& r : rows) {
      const INT row = CFGFindModuleById(r.module);
      if (row >= 0) CFGSetModuleNetworks(static_cast<DWORD>(row), NETEditorRecord(r.protocol), CopyList, FreeList, r.load);
    }
    return true;
  }();
  (void)done;
}

INT_PTR NETRunEditor(HWND owner, DWORD protocol, NET_EDIT_PARAM* param) {
  if (param == nullptr || param->Slot == nullptr || param->Module == nullptr || protocol > NET_PROTOCOL_FR) return -1;
  DLG_RECORD record = *NETEditorRecord(protocol);
  NET_EDIT_CONTEXT context{};
  context.Protocol = protocol;
  context.Param = param;
  const INT_PTR result = DLGRun(owner, 0, &record, reinterpret_cast<LPARAM>(&context), DLG_RUN_MODAL);
  NETListFree(&context.Working);
  param->Context = nullptr;
  return result;
}
