// Registry and event-log source routines of the setup libraries. Keys are
// opened under HKEY_LOCAL_MACHINE unless a routine takes a key. Results are
// BOOL with the Win32 error as the last error, unless said otherwise.
#pragma once

#include "win32/registry.h"
#include "win32/types.h"

// Entry of REGWriteValues.
struct REG_WRITE_ENTRY {
  const char* name;    // value name
  DWORD number;        // the value of a REG_DWORD
  const char* text;    // the value of a REG_SZ
  DWORD type;          // REG_SZ or REG_DWORD; other types are skipped
  DWORD keepExisting;  // nonzero: a value that exists is left alone
};

// Event logs of EVTAddSource and EVTRemoveSource.
#define EVT_LOG_SYSTEM 0u
#define EVT_LOG_SECURITY 1u
#define EVT_LOG_APPLICATION 2u

// TRUE when the key opens (READ_CONTROL access).
BOOL REGKeyExists(HKEY root, const char* subKey);
// Creates or opens each level of `path` in turn (intermediate levels with
// KEY_CREATE_SUB_KEY, the last with `access`) and closes the intermediate
// ones. Returns the Win32 error code, 0 with the last level in *key.
LONG REGCreateKeyPath(HKEY root, const char* path, REGSAM access, HKEY* key);
// Deletes the subkey with everything below it, deepest first; a missing key
// is success. The first subkey that cannot be deleted ends the call (FALSE).
BOOL REGDeleteTree(HKEY key, const char* subKey);
// Reads a REG_MULTI_SZ value into a zeroed LocalAlloc block of *size + extra
// bytes (*size = the value's size; 0 gives TRUE and no block). Another type
// fails with ERROR_CANTREAD.
BOOL REGReadMultiSz(HKEY key, const char* valueName, DWORD* size, BYTE** buffer, DWORD extra);
// Writes the entries in order. With `stop` the first failing write ends the
// call with FALSE, its index in *failedIndex and its error; without it write
// errors are passed over.
BOOL REGWriteValues(HKEY key, const REG_WRITE_ENTRY* entries, DWORD count, BOOL stop, DWORD* failedIndex);

// Registers an event source under a log (EVT_LOG_...): its key with
// "EventMessageFile" (REG_EXPAND_SZ) and "TypesSupported" (REG_DWORD).
BOOL EVTAddSource(const char* source, const char* messageFile, DWORD log, DWORD typesSupported);
// Deletes the source's key tree.
BOOL EVTRemoveSource(const char* source, DWORD log);
