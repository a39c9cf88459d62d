// The library's state: one instance per process, zero when it is loaded.
#pragma once

#include <mutex>

#include "agenda/fwdialogs.h"
#include "agenda/records.h"
#include "setuplib/inst.h"
#include "setuplib/swr.h"
#include "win32/types.h"

namespace orbset {

// What an installation check found. The machine's co-installers run the
// check on their own thread while a program's thread reads what it found:
// a check builds its findings aside and replaces them whole under the lock
// at its end, and readers take a copy under it (Found).
struct Installation {
  BOOL ok = FALSE;
  char netClass[40] = {};
  VERSION_INFO_REC ownVersion{};
  VERSION_INFO_REC coreVersion{};
  SWR_RECORD registration{};
  char installDirectory[261] = {};
  char driversDirectory[261] = {};
};

struct LibraryState {
  BOOL workingLoaded = FALSE;
  // The interface store (its loading, its reads and the actions run on its
  // slots) and whether it is loaded, under interfaceLock: the machine's
  // co-installers load it afresh on their own thread while a program's
  // threads read it.
  std::recursive_mutex interfaceLock;
  BOOL interfaceLoaded = FALSE;
  DWORD setupFlags = 0;
  DWORD windowsMajor = 0;
  std::mutex installLock;
  Installation installation;
  BOOL serialDriver = FALSE;
  BOOL trunkProgram = FALSE;
  BOOL capiDriver = FALSE;
  INST_HANDLE instance = nullptr;
};

LibraryState& State();

// The profile editors behind Port Properties, the network editors and
// network routines of the X.25 and Frame Relay modules, and the editors'
// texts: put in place once per process, before a store is loaded.
void WireEditors();

// Holds the interface store for the caller's thread until the hold ends.
std::unique_lock<std::recursive_mutex> HoldInterfaceStore();
// A record of the interface store with the store held: the hold ends with
// it (or is let go earlier through hold), so that no caller reads the record
// unheld.
template <class T>
struct HeldRecord {
  std::unique_lock<std::recursive_mutex> hold;
  T* record = nullptr;
  T* get() const { return record; }
  T* operator->() const { return record; }
  explicit operator bool() const { return record != nullptr; }
};
// The interface store, loaded on first use; null with the installation
// check's error.
HeldRecord<CFG_STORE> InterfaceStore();
// The slot of a known card (state 2) of the interface store, loaded on first
// use; null with the error (the installation check's, or 55).
HeldRecord<CARD_SLOT> KnownCard(DWORD card);
// Whether one of a card's protocol modules has a network, read from the
// interface store loaded afresh.
BOOL CFGCardHasNetworks(DWORD card);
// A module's network list read again from the board store with the module's
// free and load routines; FALSE when the module is not in the module table.
BOOL ReloadNetworks(FWM_NODE* node, CARD_SLOT* slot);
// The view the restarts of the library report to (null: the progress
// dialog's own); a test notes the steps instead of waiting them out.
PRG_DIALOG_VIEW*& ProgressView();
// A card slot deep-copied over another (whose lists are freed first), and a
// slot's lists freed; FALSE when a copy ran out of memory.
BOOL CopySlot(CARD_SLOT* destination, const CARD_SLOT* source);
void FreeSlot(CARD_SLOT* slot);
// A copy of what the last installation check found.
Installation Found();

}  // namespace orbset
