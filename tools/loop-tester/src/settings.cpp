// The loop tester's settings under HKLM\Software\Corvane\EchoBench, and its
// event list's lines and log file.
#include <cstdio>
#include <cstring>

#include "echobench/window.h"
#include "win32/file.h"
#include "win32/handle.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"

namespace {

constexpr char kKey[] = "Software\\Corvane\\EchoBench";

DWORD ReadDword(HKEY k, const char* name, DWORD fallback) {
  DWORD v = 0, size = sizeof v, type = 0;
  if (RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS ||
      size != sizeof v)
    return fallback;
  return v;
}

std::string ReadText(HKEY k, const char* name, DWORD maximum, const std::string& fallback) {
  char buf[64] = {};
  DWORD size = maximum, type = 0;
  if (RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return fallback;
  buf[maximum < sizeof buf ? maximum - 1 : sizeof buf - 1] = '\0';
  buf[size < sizeof buf ? size : sizeof buf - 1] = '\0';
  return buf;
}

void WriteDword(HKEY k, const char* name, DWORD v) {
  RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

void WriteText(HKEY k, const char* name, const std::string& text, size_t maximumChars) {
  std::string t = text.substr(0, maximumChars);
  RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(t.c_str()), static_cast<DWORD>(t.size() + 1));
}

}  // namespace

void LoadTesterSettings(EchoBenchContext* c, std::vector<std::string>* history, std::string* lastTyped,
                        int32_t* showLog) {
  history->clear();
  lastTyped->clear();
  *showLog = 0;
  orb::registry::ScopedKey k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, k.Receive()) != ERROR_SUCCESS) {
    c->savedAdapter = 0;
    c->currentPort = 0;
    c->framesToSend = 8;
    c->useSubAddress = 0;
    std::strcpy(c->subAddress, "P10");
    return;
  }
  auto nonNegative = [](DWORD v) { return static_cast<int32_t>(v) < 0 ? 0 : static_cast<int32_t>(v); };
  c->savedAdapter = nonNegative(ReadDword(k.get(), "CUR_ADAPTER", 0));
  c->currentPort = nonNegative(ReadDword(k.get(), "CUR_PORT", 0));
  c->framesToSend = static_cast<int32_t>(ReadDword(k.get(), "N_SEND", 8));
  c->useSubAddress = static_cast<WORD>(ReadDword(k.get(), "USE_SUB_ADDR", 0));
  std::snprintf(c->subAddress, sizeof c->subAddress, "%s", ReadText(k.get(), "SUB_ADDR", 18, "P10").c_str());
  *lastTyped = ReadText(k.get(), "LAST_TYPED", 18, "");
  *showLog = static_cast<int32_t>(ReadDword(k.get(), "SHOW_LOG", 0));
  for (int i = 1;; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "NUM_%d", i);
    std::string n = ReadText(k.get(), name, 30, "");
    if (n.empty()) break;
    history->push_back(n);
  }
}

void SaveTesterSettings(const EchoBenchContext* c, const std::vector<std::string>& history, int selectedPort,
                        const std::string& lastTyped, int32_t showLog) {
  orb::registry::ScopedKey k;
  DWORD disposition = 0;
  if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, k.Receive(), &disposition) !=
      ERROR_SUCCESS)
    return;
  for (size_t i = 0; i < history.size() && i < 10; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "NUM_%zu", i + 1);
    WriteText(k.get(), name, history[i], 29);
  }
  WriteDword(k.get(), "CUR_ADAPTER", static_cast<DWORD>(c->currentAdapter));
  WriteDword(k.get(), "CUR_PORT", static_cast<DWORD>(selectedPort < 0 ? 0 : selectedPort));
  WriteDword(k.get(), "N_SEND", static_cast<DWORD>(c->framesToSend));
  WriteDword(k.get(), "USE_SUB_ADDR", c->useSubAddress);
  WriteText(k.get(), "SUB_ADDR", c->subAddress, 17);
  WriteText(k.get(), "LAST_TYPED", lastTyped, 29);
  WriteDword(k.get(), "SHOW_LOG", static_cast<DWORD>(showLog));
}

void RemoveTesterSettings() { RegDeleteKeyA(HKEY_LOCAL_MACHINE, kKey); }

bool AppendEventText(std::string& building, const char* stamp, const char* text, size_t limit,
                     std::vector<std::string>* done) {
  size_t add = std::strlen(stamp) + std::strlen(text);
  if (building.size() + add >= limit) return false;
  building += stamp;
  building += text;
  if (!building.empty() && building.back() == '\n') {
    // The line's own line feed, and one line break before it (texts made of
    // two line feeds); never a character of the text.
    building.pop_back();
    if (!building.empty() && (building.back() == '\n' || building.back() == '\r')) building.pop_back();
    if (done) done->push_back(building);
    building.clear();
  }
  return true;
}

bool WriteEventLog(const char* path, const std::vector<std::string>& lines) {
  HANDLE f = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return false;
  std::string all;
  for (const std::string& line : lines) all += line + "\r\n";
  DWORD written = 0;
  bool ok = WriteFile(f, all.data(), static_cast<DWORD>(all.size()), &written, nullptr) && written == all.size();
  CloseHandle(f);
  return ok;
}
