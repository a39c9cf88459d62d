// The configuration interface's actions: the restart of a card, the networks
// of a card's protocol modules and their editors.
#include <cstring>
#include <memory>

#include "agenda/fwdialogs.h"
#include "agenda/store.h"
#include "applet/orbset.h"
#include "networks/net.h"
#include "orbset_internal.h"
#include "setuplib/dlg.h"
#include "setuplib/inst.h"
#include "ui/user.h"
#include "win32/error.h"

using orbset::State;

namespace {

using orb::win32::Fail;

// The module at a position of a slot's module list; null when none.
FWM_NODE* ModuleAt(const CARD_SLOT* slot, DWORD position) {
  FWM_NODE* node = slot->Modules.First;
  for (DWORD i = 0; node != nullptr && i < position; ++i) node = node->Next;
  return node;
}

const NET_RECORD* NetworkAt(const FWM_NODE* node, DWORD index) {
  const auto* record = static_cast<const NET_RECORD*>(node->Networks);
  for (DWORD i = 0; record != nullptr && i < index; ++i) record = record->Next;
  return record;
}

DWORD CountNetworks(const FWM_NODE* node) {
  DWORD n = 0;
  for (const auto* r = static_cast<const NET_RECORD*>(node->Networks); r != nullptr; r = r->Next) ++n;
  return n;
}

}  // namespace

namespace orbset {

PRG_DIALOG_VIEW*& ProgressView() {
  static PRG_DIALOG_VIEW* view = nullptr;
  return view;
}

BOOL CFGCardHasNetworks(DWORD card) {
  const auto held = HoldInterfaceStore();
  if (card >= CFG_SLOTS || !CFGCRefreshConfig()) return FALSE;
  const CARD_SLOT* slot = &CFGStore(CFG_INTERFACE)->Slots[card];
  if (slot->Card.State != 2) return FALSE;
  for (const FWM_NODE* node = slot->Modules.First; node != nullptr; node = node->Next)
    if (CountNetworks(node) > 0) return TRUE;
  return FALSE;
}

BOOL ReloadNetworks(FWM_NODE* node, CARD_SLOT* slot) {
  const CFG_MODULE* module = node->Row >= 0 ? CFGModule(static_cast<DWORD>(node->Row)) : nullptr;
  if (module == nullptr) return FALSE;
  if (module->Free != nullptr) module->Free(&node->Networks);
  node->Networks = nullptr;
  if (module->Load != nullptr) module->Load(&node->Networks, slot);
  return TRUE;
}

}  // namespace orbset

extern "C" {

BOOL CFGCResetCard(HWND owner, DWORD card, DWORD* result) {
  if (card >= CFG_SLOTS) return Fail(ERROR_INVALID_PARAMETER);
  // The restart reads the card's record and writes its running state and
  // its result: it runs on a copy of those, so that the store stays free for
  // the process's other threads while the progress and the confirmation wait
  // for the user. What it wrote goes back to the card as the store has it then.
  auto restarted = std::make_unique<CARD_SLOT>();
  {
    const auto slot = orbset::KnownCard(card);
    if (!slot) return FALSE;
    restarted->Card = slot->Card;
  }
  const DWORD word = RSTRestartCardShown(owner, restarted.get(), orbset::ProgressView());
  if (const auto slot = orbset::KnownCard(card)) {
    slot->Card.Running = restarted->Card.Running;
    slot->ResetResult = restarted->ResetResult;
  }
  if (result != nullptr) *result = word;
  if (word != 0) return Fail(ERROR_WRITE_FAULT);
  return TRUE;
}

BOOL CFGCGetProtocolNet(void* record, DWORD size, DWORD card, DWORD protocol, DWORD* index) {
  if (index == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (record != nullptr && size != CFGC_PROTOCOL_NET_SIZE) return Fail(ERROR_INVALID_PARAMETER);
  if (card >= CFG_SLOTS) return Fail(ERROR_INVALID_PARAMETER);
  const auto held = orbset::HoldInterfaceStore();  // whether loaded before, with the load
  const BOOL loadedBefore = State().interfaceLoaded;
  const auto slot = orbset::KnownCard(card);
  if (!slot) return FALSE;
  FWM_NODE* node = ModuleAt(slot.get(), protocol);
  if (node == nullptr) return Fail(ERROR_MOD_NOT_FOUND);
  if (record == nullptr) {
    // A store loaded earlier may no longer hold what an editor wrote since.
    if (loadedBefore) orbset::ReloadNetworks(node, slot.get());
    *index = CountNetworks(node);
    return TRUE;
  }
  const NET_RECORD* network = NetworkAt(node, *index);
  if (network == nullptr) return Fail(ERROR_NO_NET_OR_BAD_PATH);
  std::memset(record, 0, CFGC_PROTOCOL_NET_SIZE);
  auto* out = static_cast<CFGC_PROTOCOL_NET*>(record);
  out->AccessType = network->AccessType;
  out->PortKind = network->PortKind;
  out->Port = network->Port;
  std::memcpy(out->DisplayName, network->DisplayName, sizeof out->DisplayName);
  std::memcpy(out->StackName, network->StackName, sizeof out->StackName);
  return TRUE;
}

INT_PTR CFGCUpdateNetwork(HWND owner, DWORD card, DWORD protocol, INT network, BOOL wait, const void* options) {
  if (card >= CFG_SLOTS) return Fail(ERROR_INVALID_PARAMETER);
  // The editor works on the store's slot and module: the store is held until
  // it ends. A wait for an editor elsewhere lets it go.
  auto slot = orbset::KnownCard(card);
  if (!slot) return FALSE;
  FWM_NODE* node = ModuleAt(slot.get(), protocol);
  if (node == nullptr) return Fail(ERROR_MOD_NOT_FOUND);
  const CFG_MODULE* module = node->Row >= 0 ? CFGModule(static_cast<DWORD>(node->Row)) : nullptr;
  if (module == nullptr || module->Editor == nullptr) return Fail(ERROR_NOT_SUPPORTED);
  if (network != -1 && (network < 0 || NetworkAt(node, static_cast<DWORD>(network)) == nullptr))
    return Fail(ERROR_NO_NET_OR_BAD_PATH);

  // One editor per protocol module in the whole system.
  INST_HANDLE lock = INSTOpen(module->Name);
  if (lock != nullptr) {
    DWORD holder = 0, window = 0;
    if (INSTQueryHolder(lock, &holder, &window) && holder != 0 && holder != GetCurrentProcessId()) {
      const WPARAM wanted = static_cast<WPARAM>(card) | static_cast<WPARAM>(node->Protocol.ModuleId) << 16;
      // Nothing from here to the end of the wait reads the store: the
      // process's other threads read it (or load it afresh) meanwhile.
      slot.hold.unlock();
      INSTActivateOther(lock, FALSE, TRUE, 0);
      if (!wait) {
        INSTClose(lock);
        return Fail(ERROR_CAN_NOT_COMPLETE);
      }
      // The owner waits, its messages still served, until the other editor
      // says it ended for this card and module.
      const UINT ended = RegisterWindowMessageA(ORBSET_END_EDIT_NETWORK);
      if (owner != nullptr) EnableWindow(owner, FALSE);
      MSG msg;
      while (GetMessageA(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
        if (msg.message == ended && (msg.wParam & 0xFFFFFFFFu) == wanted) break;
      }
      // The card and its module as the store has them now.
      if (const auto now = orbset::KnownCard(card)) {
        if (FWM_NODE* again = ModuleAt(now.get(), protocol)) orbset::ReloadNetworks(again, now.get());
      }
      if (owner != nullptr) {
        EnableWindow(owner, TRUE);
        SetForegroundWindow(owner);
      }
      INSTClose(lock);
      return Fail(ERROR_IO_INCOMPLETE);
    }
    INSTClaim(lock, static_cast<DWORD>(reinterpret_cast<UINT_PTR>(owner)));
  }
  NET_EDIT_PARAM param{};
  param.Slot = slot.get();
  param.Module = node;
  param.Select = network;
  param.Options = static_cast<const NET_EDIT_OPTIONS*>(options);
  param.Instance = lock;
  INT_PTR result;
  const INT networks = NETEditorProtocol(module->Editor);
  if (networks >= 0) {
    result = NETRunEditor(owner, static_cast<DWORD>(networks), &param);
  } else {
    // Another module's editor: its record run with the parameter as it is.
    DLG_RECORD editor = *module->Editor;
    result = DLGRun(owner, editor.templateId, &editor, reinterpret_cast<LPARAM>(&param), DLG_RUN_MODAL);
  }
  if (lock != nullptr) {
    INSTRelease(lock);
    INSTClose(lock);
  }
  if (result == -1) return FALSE;  // the editor's window could not be made: its error stays
  if (result == 0) return Fail(ERROR_CANCELLED);
  return result;
}

}  // extern "C"
