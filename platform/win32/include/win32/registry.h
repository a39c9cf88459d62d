// The machine's registry: HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER (with
// HKEY_CLASSES_ROOT as a view of HKEY_LOCAL_MACHINE\SOFTWARE\Classes), kept in
// one SQLite database under the machine root and shared by every process of
// the machine (and by the kernel side, in-process).
//
// Names of keys and values compare without regard to case and keep the case
// they were created with. Subkeys enumerate in name order, values in the
// order they were first set. Every call returns its Win32 error code (LONG),
// as the Win32 registry calls do, and leaves the thread's last error alone.
// Each write is one transaction: a process killed during a write leaves the
// value either as it was or as written, never torn.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "win32/error.h"
#include "win32/types.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000u)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001u)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002u)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000003u)))

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_DWORD_LITTLE_ENDIAN 4u
#define REG_MULTI_SZ 7u

#define REG_OPTION_NON_VOLATILE 0u
#define REG_OPTION_VOLATILE 1u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

#ifndef DELETE
#define DELETE 0x00010000u
#endif
#ifndef READ_CONTROL
#define READ_CONTROL 0x00020000u
#endif
#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_CREATE_LINK 0x0020u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_EXECUTE 0x20019u
#define KEY_ALL_ACCESS 0xF003Fu
#define MAXIMUM_ALLOWED 0x02000000u

struct SECURITY_ATTRIBUTES;

extern "C" {
LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options, REGSAM desired,
                     SECURITY_ATTRIBUTES* security, PHKEY result, LPDWORD disposition);
LONG RegCreateKeyA(HKEY key, LPCSTR subKey, PHKEY result);
LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM desired, PHKEY result);
LONG RegOpenKeyA(HKEY key, LPCSTR subKey, PHKEY result);
LONG RegCloseKey(HKEY key);
// Deletes a key that has no subkeys (ERROR_ACCESS_DENIED when it has some).
LONG RegDeleteKeyA(HKEY key, LPCSTR subKey);
// Deletes a key with everything below it; with subKey NULL or "" only what
// is below the key (its subkeys and values).
LONG RegDeleteTreeA(HKEY key, LPCSTR subKey);
LONG RegDeleteValueA(HKEY key, LPCSTR valueName);
LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, LPDWORD nameChars, LPDWORD reserved, LPSTR keyClass,
                   LPDWORD classChars, FILETIME* lastWriteTime);
LONG RegEnumKeyA(HKEY key, DWORD index, LPSTR name, DWORD nameChars);
LONG RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, LPDWORD valueNameChars, LPDWORD reserved, LPDWORD type,
                   LPBYTE data, LPDWORD dataBytes);
LONG RegQueryInfoKeyA(HKEY key, LPSTR keyClass, LPDWORD classChars, LPDWORD reserved, LPDWORD subKeys,
                      LPDWORD maxSubKeyLen, LPDWORD maxClassLen, LPDWORD values, LPDWORD maxValueNameLen,
                      LPDWORD maxValueLen, LPDWORD securityDescriptor, FILETIME* lastWriteTime);
LONG RegQueryValueExA(HKEY key, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD dataBytes);
LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD dataBytes);
LONG RegFlushKey(HKEY key);
}

namespace orb::registry {

// Makes opening the key (root key and path) with any access in deniedAccess
// fail with ERROR_ACCESS_DENIED, for every process of the machine; 0 lifts
// it. The key is created when missing. Returns the Win32 error code.
LONG SetKeyDenied(HKEY root, const std::string& subKey, DWORD deniedAccess = 0xFFFFFFFFu);

// Appends strings to a REG_MULTI_SZ value (created, with its key, when
// missing) in one transaction, so that appends of several processes are all
// kept. Empty strings are kept as items. Returns the Win32 error code;
// ERROR_INVALID_DATATYPE when the value exists with another type.
LONG AppendToMultiString(HKEY root, const std::string& subKey, const std::string& valueName,
                         const std::vector<std::string>& items);

// Splits REG_MULTI_SZ data into its items, taken as pairs-friendly: every
// NUL ends an item and the data's last NUL ends the list, so empty items in
// the middle are kept.
std::vector<std::string> SplitMultiString(const std::string& data);

// Opens (with create, creates) a key named by its kernel path, as drivers
// name keys: "\Registry\Machine\System\CurrentControlSet\..." is
// HKEY_LOCAL_MACHINE's "System\CurrentControlSet\...". Other roots give
// ERROR_PATH_NOT_FOUND. Returns the Win32 error code.
LONG OpenKernelKey(const std::string& kernelPath, REGSAM access, bool create, PHKEY key);

// Number of keys in the registry (both roots included), or -1 when the
// database cannot be read.
long long CountKeys();

// Checks the database's integrity (SQLite's integrity check): true when sound.
bool CheckIntegrity();

// A mark of the registry as this process sees it: two marks taken are equal
// only when nothing was written to the registry between them, by this
// process or another. An invalid mark (the registry cannot be read) equals
// no other.
struct ChangeMark {
  std::uint64_t connection = 0;  // 0: invalid
  std::int64_t others = 0;       // moves with what any connection commits
  std::int64_t own = 0;          // moves with what this process writes
  bool operator==(const ChangeMark& m) const {
    return connection != 0 && connection == m.connection && others == m.others && own == m.own;
  }
};
ChangeMark CurrentChangeMark();

// Where a test steps in between two writes of this process: called on the
// writing thread once a value set by RegSetValueExA is committed, with the
// value's name. Null (the default) steps in nowhere.
using WriteSeam = void (*)(const char* valueName);
void SetWriteSeam(WriteSeam seam);

}  // namespace orb::registry
