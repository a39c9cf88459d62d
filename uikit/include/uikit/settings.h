// The kit's registry layer: a key object that remembers the Win32 result of
// its last call, a program's settings key with table-driven reading and
// writing and its removal, and the registration of a file type in the shell.
#pragma once

#include "ui/windows.h"
#include "win32/file.h"
#include "win32/registry.h"

// A registry key. Every call stores its Win32 result in one process-wide
// word (RegKey::LastResult); int results are 1 for success, 0 for failure.
class RegKey {
 public:
  RegKey() = default;
  // Creates (or opens) root\path when a path is given.
  RegKey(HKEY root, const char* path, DWORD access, DWORD options = 0, LPSECURITY_ATTRIBUTES security = nullptr);
  // A key opened elsewhere: open, not owned (Close leaves it open).
  static RegKey FromHandle(HKEY key);
  ~RegKey() { Close(FALSE); }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  static DWORD LastResult();

  int Create(HKEY root, const char* path, DWORD access, DWORD options = 0, LPSECURITY_ATTRIBUTES security = nullptr);
  int Close(BOOL flush);
  int Flush();
  int DeleteKey(const char* subKey);
  int DeleteValue(const char* name);
  int WriteString(const char* text, const char* name);
  int WriteDword(DWORD value, const char* name);
  int WriteBinary(const void* data, DWORD size, const char* name);
  int Query(const char* name, DWORD* type, void* data, DWORD* size);
  // The string's length (without terminator) when the value is REG_SZ, else 0.
  DWORD QueryString(char* buffer, DWORD size, const char* name);
  // 4 when a REG_DWORD was read, else 0.
  DWORD QueryDword(DWORD* value, const char* name);
  // The size read when the value is REG_BINARY, else 0.
  DWORD QueryBinary(void* buffer, DWORD size, const char* name);
  int EnumKey(DWORD index, char* name, DWORD* nameSize, char* keyClass, DWORD* classSize, FILETIME* written);

  HKEY Handle() const { return key_; }
  BOOL IsOpen() const { return open_ != 0; }
  DWORD Disposition() const { return disposition_; }

 private:
  explicit RegKey(HKEY key) : key_(key), open_(1) {}
  int Store(LONG result);

  HKEY key_ = nullptr;
  DWORD disposition_ = REG_OPENED_EXISTING_KEY;
  DWORD open_ = 0;
  DWORD owned_ = 0;
};

// One entry of a settings table; a table ends with an entry whose name is
// null. `variable` points at the program's char* (type 1), void* (type 3) or
// DWORD (type 4).
#define SETTING_STRING 1u
#define SETTING_BINARY 3u
#define SETTING_DWORD 4u

union SettingDefault {
  const char* text;  // type 1
  DWORD number;      // type 4
  constexpr SettingDefault() : text(nullptr) {}
  constexpr SettingDefault(const char* t) : text(t) {}
  constexpr SettingDefault(DWORD n) : number(n) {}
  constexpr SettingDefault(int n) : number(static_cast<DWORD>(n)) {}
};

struct SettingsTable {
  DWORD type;
  const char* name;
  void* variable;
  SettingDefault defaultValue;
  DWORD size;  // type 3: the expected size on reading (then the size read), the size to write
};

// A program's settings key under HKEY_LOCAL_MACHINE:
// Software\<company>[\<product>[\<major>.<minor 2 digits>][\<sub-key>]].
class SettingsKey {
 public:
  SettingsKey() = default;  // not open until Open
  explicit SettingsKey(const char* path);
  SettingsKey(const char* company, const char* product, WORD major, WORD minor, const char* subKey);
  ~SettingsKey();
  SettingsKey(const SettingsKey&) = delete;
  SettingsKey& operator=(const SettingsKey&) = delete;

  int Open(const char* company, const char* product, WORD major, WORD minor, const char* subKey);
  // The value when it is a REG_DWORD of 4 bytes, else the default.
  DWORD ReadDword(const char* name, DWORD defaultValue);
  // A heap copy (free it with free) of the value when it is REG_SZ, else of
  // the default (null for a null default).
  char* ReadString(const char* name, const char* defaultValue);
  // A heap block (free it with free) for a REG_BINARY value when *size is 0
  // or equals its size; *size receives the size read.
  void* ReadBinary(const char* name, DWORD* size);
  int ReadTable(SettingsTable* table);
  int WriteTable(SettingsTable* table);
  // Deletes the key's sub-keys, the key and its parents that are left
  // without sub-keys, never the first component of the path.
  int Remove();

  RegKey& Key() { return key_; }
  BOOL IsNew() const { return newKey_ != 0; }
  const char* Path() const { return path_; }

 private:
  RegKey key_;
  DWORD newKey_ = 0;
  char* path_ = nullptr;
};

// Registers an extension with a document type named after the description
// (blanks removed), its icon and its open command (this program). A failed
// step removes what the earlier ones made.
int RegisterFileType(const char* extension, const char* description, DWORD iconIndex);
int UnregisterFileType(const char* extension);
