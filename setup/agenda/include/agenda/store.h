// Loading, copying and freeing the configuration store, and the registry
// values the setup reads and writes for each card: its card key under the
// core driver's parameters, its adapter's driver and device keys.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "agenda/records.h"

#define CFG_PARAMETERS "System\\CurrentControlSet\\Services\\OrbCORE\\Parameters"
#define CFG_NET_CLASS "{4D36E972-E325-11CE-BFC1-08002BE10318}"
// The PCI vendor id of the adapters' maker, written into every card key (the
// boards of the machine answer with it in their configuration space).
#define CFG_PCI_VENDOR 0x11F4u
// The core driver's control code that checks whether an adapter runs.
#define CFG_CHECK_ADAPTER 0x8000200Cu
// The longest firmware path the core driver takes from a card key.
#define CFG_BIN_PATH_MAX 127u

// Fills a store from scratch: the services, then every card key with its
// adapter, firmware image and port profiles. A missing Parameters key leaves
// every slot in state 0.
void CFGLoadStore(CFG_STORE* store, const char* installDirectory);
// Frees the destination's lists, copies the record and deep-copies the
// slots' lists; FALSE when a copy ran out of memory.
BOOL CFGCopyStore(CFG_STORE* destination, const CFG_STORE* source);
// Frees the slots' lists and zeroes the header.
void CFGFreeStore(CFG_STORE* store);
void CFGInitSlot(CARD_SLOT* slot, DWORD n);

// Sends a control code with the card number to the core driver's control
// device; on failure the Win32 error goes to *error.
BOOL CFGControlDevice(DWORD card, DWORD code, DWORD* error);

// Reads the slot's card key into the slot (its state tells how far it got);
// FALSE when the key is not bound to an installed adapter of this slot.
BOOL CFGReadCardKey(CARD_SLOT* slot);
// Writes the slot's values into its existing card key, then NbCards.
BOOL CFGWriteCardKey(CARD_SLOT* slot);
// Rereads DigitalModems, COMPorts and ShareOnMVIP.
BOOL CFGReadCardCounts(CARD_SLOT* slot);
// The serial child's COM-port count in the adapter's device key (the device
// instance path under Enum): direction 0 writes it, else reads it.
BOOL CFGSyncChildFlag(const char* deviceInstance, CARD_SLOT* slot, DWORD direction);
// The child devices of an adapter (present or not) under the bus
// enumerator: those whose driver key gives the adapter's slot as VAVCardID
// and whose device key names the adapter's driver key as ParentDriver; both
// must match, so that a stale child left by another adapter of the same slot
// is never taken for this one's. Their instance paths under Enum.
#define CFG_CHILD_ENUMERATOR "CVN_BASE"
std::vector<std::string> CFGFindChildDevices(DWORD slot, const char* adapterDriverKey);

// Some slot holds a known card with digital modems.
BOOL CFGAnyModemCard(const CFG_STORE* store);

// BinPathName: reading splits the value into the firmware directory (with
// its separator) and file name; a leading \SystemRoot or %SystemRoot%
// component becomes the Windows directory, and everything up to a
// "DosDevices" and the backslashes behind it is dropped. Writing puts
// "\SystemRoot" in place of a leading Windows directory. Both refuse (ERROR_FILENAME_EXCED_RANGE) a path longer than
// CFG_BIN_PATH_MAX.
BOOL CFGSplitBinPath(const char* value, char directory[CFG_PATH], char file[CFG_PATH]);
BOOL CFGMakeBinPath(const char* directory, const char* file, char* out, std::size_t size);

// The slot's firmware image identified into its module list (directory or
// file null or empty: the slot's own), its line variants chosen, with the
// port records and the board store of the slot behind it.
BOOL CFGIdentifyFirmware(CARD_SLOT* slot, const char* directory, const char* file, BYTE setupFlags);
// The states of the slot's firmware and of each of its modules, from the
// running board's store.
void CFGLoadModuleStates(CARD_SLOT* slot);
