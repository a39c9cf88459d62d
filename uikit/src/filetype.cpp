#include <cstdio>
#include <cstring>

#include "uikit/settings.h"
#include "win32/module.h"
#include "win32/scoped_key.h"

namespace {

constexpr DWORD kWriteAccess = KEY_WRITE;

// Deletes the keys of a registration, the deepest first, as far as they exist.
void DeleteRegistration(const char* extension, const char* typeName) {
  orb::registry::ScopedKey open;
  char path[300];
  std::snprintf(path, sizeof path, "%s\\Shell\\open", typeName);
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_ALL_ACCESS, open.Receive()) == ERROR_SUCCESS) {
    RegDeleteKeyA(open.get(), "command");
    open.Reset();
  }
  orb::registry::ScopedKey shell;
  std::snprintf(path, sizeof path, "%s\\Shell", typeName);
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_ALL_ACCESS, shell.Receive()) == ERROR_SUCCESS) {
    RegDeleteKeyA(shell.get(), "open");
    shell.Reset();
  }
  orb::registry::ScopedKey type;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, typeName, 0, KEY_ALL_ACCESS, type.Receive()) == ERROR_SUCCESS) {
    RegDeleteKeyA(type.get(), "Shell");
    RegDeleteKeyA(type.get(), "DefaultIcon");
    type.Reset();
  }
  if (*typeName) RegDeleteKeyA(HKEY_CLASSES_ROOT, typeName);
  RegDeleteKeyA(HKEY_CLASSES_ROOT, extension);
}

}  // namespace

int RegisterFileType(const char* extension, const char* description, DWORD iconIndex) {
  if (!extension || !*extension || !description) return 0;
  char typeName[256];
  size_t n = 0;
  for (const char* p = description; *p && n + 1 < sizeof typeName; ++p)
    if (*p != ' ') typeName[n++] = *p;
  typeName[n] = '\0';
  char program[MAX_PATH];
  DWORD length = GetModuleFileNameA(nullptr, program, sizeof program);
  if (length == 0 || length >= sizeof program) return 0;

  char value[MAX_PATH + 32];
  bool ok = false;
  {
    RegKey ext(HKEY_CLASSES_ROOT, extension, kWriteAccess);
    RegKey type(HKEY_CLASSES_ROOT, typeName, kWriteAccess);
    if (ext.IsOpen() && ext.WriteString(typeName, nullptr) && type.IsOpen() && *typeName &&
        type.WriteString(description, nullptr)) {
      RegKey icon(type.Handle(), "DefaultIcon", kWriteAccess);
      std::snprintf(value, sizeof value, "%s,%u", program, static_cast<unsigned>(iconIndex));
      if (icon.IsOpen() && icon.WriteString(value, nullptr)) {
        RegKey shell(type.Handle(), "Shell", kWriteAccess);
        RegKey open(shell.IsOpen() ? shell.Handle() : nullptr, shell.IsOpen() ? "open" : nullptr, kWriteAccess);
        RegKey command(open.IsOpen() ? open.Handle() : nullptr, open.IsOpen() ? "command" : nullptr, kWriteAccess);
        std::snprintf(value, sizeof value, "%s \"%%1\"", program);
        ok = command.IsOpen() && command.WriteString(value, nullptr);
      }
    }
  }
  if (!ok) DeleteRegistration(extension, typeName);
  return ok ? 1 : 0;
}

int UnregisterFileType(const char* extension) {
  if (!extension || !*extension) return 0;
  orb::registry::ScopedKey key;
  if (RegOpenKeyExA(HKEY_CLASSES_ROOT, extension, 0, KEY_ALL_ACCESS, key.Receive()) != ERROR_SUCCESS) return 0;
  char typeName[256];
  DWORD type = REG_NONE, size = sizeof typeName;
  LONG rc = RegQueryValueExA(key.get(), nullptr, nullptr, &type, reinterpret_cast<BYTE*>(typeName), &size);
  key.Reset();
  if (rc != ERROR_SUCCESS || type != REG_SZ || size == 0 || strnlen(typeName, size) >= sizeof typeName)
    return 0;
  typeName[strnlen(typeName, size)] = '\0';
  DeleteRegistration(extension, typeName);
  return 1;
}
