// The configuration calls of the host-API library: the same records the
// adapter setup hands out through its configuration interface, read here
// straight from the card keys under ORBCORE's parameters, the adapters'
// driver keys and the library's own table of the card types.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "bytes/bytes.h"
#include "bytes/text_case.h"
#include "gt4api/gt4api.h"
#include "win32/device.h"
#include "win32/error.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"

namespace {

constexpr DWORD kHeaderSize = 304;
constexpr DWORD kCardRecordSize = 564;
constexpr DWORD kPathSize = 260;
constexpr DWORD kCheckAdapter = 0x8000200C;
const char kServices[] = "System\\CurrentControlSet\\Services\\";
const char kParameters[] = "System\\CurrentControlSet\\Services\\OrbCORE\\Parameters";

// The card types the library describes, as the product ships them: the
// same rows, in the same order, as the adapter setup's card-type table (a
// test on the setup's side compares the two). Row 0 stands for no known type.
enum PortKind { kPstn, kAdsl, kSr, kBri, kPri, kDm, kPortKinds };

struct CardType {
  DWORD typeId;
  const char* model;
  DWORD ports[kPortKinds];
  DWORD flags;  // 1 on the MVIP bus, 2 with digital modems
};

constexpr CardType kCardTypes[] = {
    {0, "                     ", {0, 0, 0, 0, 0, 0}, 0},
    {0x901F, "K510 MBoard", {0, 0, 0, 0, 0, 0}, 0},
    {0x9002, "K510-4P-BRI-ST", {0, 0, 0, 4, 0, 0}, 0},
    {0x9003, "K510-4P-BRI-ST", {0, 0, 0, 4, 0, 0}, 1},
    {0x9006, "K510-4P-BRI-U", {0, 0, 0, 4, 0, 0}, 0},
    {0x9007, "K510-4P-BRI-U", {0, 0, 0, 4, 0, 0}, 1},
    {0x9008, "K510-1P-SR", {0, 0, 1, 0, 0, 0}, 0},
    {0x900C, "K510-1P-SR+BRI-ST", {0, 0, 1, 1, 0, 0}, 0},
    {0x900E, "K510-1P-SR+BRI-U", {0, 0, 1, 1, 0, 0}, 0},
    {0x9010, "K510-1P-PRI", {0, 0, 0, 0, 1, 0}, 0},
    {0x9011, "K510-1P-PRI", {0, 0, 0, 0, 1, 0}, 1},
    {0x9012, "K510-2P-PRI", {0, 0, 0, 0, 2, 0}, 0},
    {0x9052, "K410", {0, 0, 0, 0, 2, 0}, 0},
    {0x9053, "K410", {0, 0, 0, 0, 2, 0}, 0},
    {0x9057, "K410", {0, 0, 0, 0, 2, 0}, 0},
    {0x9013, "K510-2P-PRI", {0, 0, 0, 0, 2, 0}, 1},
    {0x9023, "K511-4P-BRI-ST", {0, 0, 0, 4, 0, 1}, 3},
    {0x9027, "K511-4P-BRI-U", {0, 0, 0, 4, 0, 1}, 3},
    {0x9031, "K511-1P-PRI", {0, 0, 0, 0, 1, 1}, 3},
    {0x9033, "K511-2P-PRI", {0, 0, 0, 0, 2, 1}, 3},
};
constexpr INT kCardTypeCount = static_cast<INT>(sizeof kCardTypes / sizeof kCardTypes[0]);
constexpr size_t kModelNameSize = 48;  // with its NUL

// The row of a type id, -1 when none.
INT FindCardType(DWORD typeId) {
  for (INT row = 0; row < kCardTypeCount; ++row)
    if (kCardTypes[row].typeId == typeId) return row;
  return -1;
}

using orb::bytes::Lower;
using orb::bytes::PutLe32;
using orb::registry::QueryDword;
using orb::registry::QueryDwordOr;
using orb::registry::QueryText;
using orb::registry::ScopedKey;
using orb::win32::Fail;

// The longest text value read: a path as long as Windows lets one be.
constexpr DWORD kTextLimit = 32768;

ScopedKey OpenKey(const std::string& path) {
  ScopedKey key;
  key.Open(HKEY_LOCAL_MACHINE, path);
  return key;
}

std::string WindowsDirectory() {
  char dir[MAX_PATH] = {};
  GetWindowsDirectoryA(dir, sizeof dir);
  return dir;
}

// Whether a kernel device answers to "\\.\NAME" (its driver runs).
bool DeviceRuns(const char* name) {
  HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

bool AdapterRuns(HANDLE control, DWORD card) {
  if (control == INVALID_HANDLE_VALUE) return false;
  BYTE in[2] = {static_cast<BYTE>(card), 0};
  DWORD got = 0;
  return DeviceIoControl(control, kCheckAdapter, in, 2, nullptr, 0, &got, nullptr) != FALSE;
}

// One slot as the setup reads it from its card key.
struct Slot {
  DWORD state = 0;  // 0 no usable key, 1 bound to an installed adapter, 2 and of a known type
  INT row = 0;      // of the card-type table
  std::string directory, file;
};

// Splits BinPathName into the firmware directory and file name as the setup
// shows them: a "\DosDevices\" prefix is dropped, "\SystemRoot\" stands for
// the Windows directory.
void SplitBinPath(const std::string& value, Slot& s) {
  size_t cut = value.find_last_of("\\:");
  std::string dir = cut == std::string::npos ? std::string() : value.substr(0, cut + 1);
  s.file = cut == std::string::npos ? value : value.substr(cut + 1);
  std::string low = Lower(dir);
  if (size_t at = low.find("dosdevices"); at != std::string::npos) {
    size_t after = at + std::strlen("dosdevices");
    while (after < dir.size() && dir[after] == '\\') ++after;
    dir = dir.substr(after);
    low = Lower(dir);
  }
  if (size_t at = low.find("systemroot"); at != std::string::npos) {
    size_t begin = at, end = at + std::strlen("systemroot");
    while (begin > 0 && (dir[begin - 1] == '%' || dir[begin - 1] == '\\')) --begin;
    while (end < dir.size() && (dir[end] == '%' || dir[end] == '\\')) ++end;
    std::string windows = WindowsDirectory();
    if (!windows.empty() && windows.back() != '\\') windows += '\\';
    dir = dir.substr(0, begin) + windows + dir.substr(end);
  }
  s.directory = dir;
}

Slot ReadSlot(DWORD n) {
  Slot s;
  char system[MAX_PATH] = {};
  GetSystemDirectoryA(system, sizeof system);
  s.directory = std::string(system) + (std::strlen(system) && system[std::strlen(system) - 1] == '\\' ? "" : "\\") +
                "Drivers";
  char file[32];
  std::snprintf(file, sizeof file, "CVNCARD%01u.BIN", static_cast<unsigned>(n));
  s.file = file;

  ScopedKey card = OpenKey(std::string(kParameters) + "\\Card" + std::to_string(n));
  if (!card) return s;
  // The key counts only when it names an installed adapter whose driver key
  // says it is this slot.
  std::string driver;
  if (QueryText(card.get(), "Driver", kTextLimit, &driver) != ERROR_SUCCESS || driver.empty()) return s;
  ScopedKey adapter = OpenKey("System\\CurrentControlSet\\Control\\Class\\" + driver);
  if (!adapter || QueryDwordOr(adapter.get(), "MatchingCardId", 8) != n) return s;
  s.state = 1;
  DWORD type = 0;
  if (QueryDword(card.get(), "CardType", &type) == ERROR_SUCCESS) {
    INT row = FindCardType(type);
    if (row > 0) {
      s.row = row;
      s.state = 2;
    }
  }
  std::string bin;
  if (QueryText(card.get(), "BinPathName", kTextLimit, &bin) == ERROR_SUCCESS) SplitBinPath(bin, s);
  return s;
}

void PutText(BYTE* at, const std::string& s) {
  std::memset(at, 0, kPathSize);
  std::memcpy(at, s.data(), std::min<size_t>(s.size(), kPathSize - 1));
}

}  // namespace

extern "C" {

BOOL GT4GetConfig(void* buffer, DWORD size) {
  if (buffer == nullptr || size != GT4_CONFIG_SIZE) return Fail(GT4_ERR_BAD_ENTRY);
  BYTE* b = static_cast<BYTE*>(buffer);
  std::memset(b, 0, GT4_CONFIG_SIZE);

  HANDLE control = CreateFileA("\\\\.\\MGRDRV", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               nullptr, OPEN_EXISTING, 0, nullptr);
  bool coreRuns = control != INVALID_HANDLE_VALUE;
  bool gt4Runs = DeviceRuns("\\\\.\\OrbGT4");
  PutLe32(b, coreRuns ? 1 : 0);
  PutLe32(b + 4, gt4Runs ? 1 : 0);

  std::string install;
  ScopedKey registration = OpenKey("Software\\Corvane\\OrbCORE\\CurrentVersion");
  if (registration) QueryText(registration.get(), "PathName", kTextLimit, &install);
  PutText(b + 12, install);

  // Service bits: exists, and running for the kernel drivers whose devices
  // answer.
  struct Service {
    const char* name;
    DWORD exists;
    bool runs;
  } services[] = {{"OrbCORE", 0x1, coreRuns},    {"OrbGT4", 0x10, gt4Runs}, {"CVNTRUNK", 0x100, false},
                  {"CVNSERIAL", 0x1000, false}, {"CAPI20", 0x10000, false}};
  DWORD bits = 0;
  for (const auto& s : services) {
    if (!OpenKey(std::string(kServices) + s.name)) continue;
    bits |= s.exists;
    if (s.runs) bits |= s.exists << 1;
  }
  PutLe32(b + 272, bits);

  DWORD counted = 0;
  for (DWORD n = 0; n < 8; ++n) {
    BYTE* r = b + kHeaderSize + n * kCardRecordSize;
    Slot s = ReadSlot(n);
    if (s.state > 0) ++counted;
    PutLe32(r, n);
    PutLe32(r + 4, s.state);
    PutLe32(r + 8, AdapterRuns(control, n) ? 1 : 0);
    PutText(r + 12, s.directory);
    PutText(r + 272, s.file);
  }
  PutLe32(b + 8, counted);
  if (coreRuns) CloseHandle(control);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GT4GetCardHRes(void* buffer, DWORD size, DWORD card) {
  if (buffer == nullptr || size != GT4_CARD_HRES_SIZE || card > 7) return Fail(GT4_ERR_BAD_ENTRY);
  if (ReadSlot(card).state != 2) return Fail(GT4_ERR_BAD_ADAPTER);
  ScopedKey key = OpenKey(std::string(kParameters) + "\\Card" + std::to_string(card));
  BYTE* b = static_cast<BYTE*>(buffer);
  std::memset(b, 0, GT4_CARD_HRES_SIZE);
  PutLe32(b, QueryDwordOr(key.get(), "IoPort", 0xFFFFFFFF));
  PutLe32(b + 4, QueryDwordOr(key.get(), "IoIrq", 0xFFFFFFFF));
  PutLe32(b + 8, QueryDwordOr(key.get(), "IoMem", 0xFFFFFFFF));
  PutLe32(b + 16, QueryDwordOr(key.get(), "IoCom", 0xFFFFFFFF));
  b[20] = static_cast<BYTE>(QueryDwordOr(key.get(), "DigitalModems", 0));
  b[21] = static_cast<BYTE>(QueryDwordOr(key.get(), "COMPorts", 0));
  b[23] = static_cast<BYTE>(QueryDwordOr(key.get(), "ShareOnMVIP", 0));
  PutLe32(b + 24, QueryDwordOr(key.get(), "SerialNumber", 0xFFFFFFFF));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

BOOL GT4GetCardDesc(void* buffer, DWORD size, DWORD card) {
  if (buffer == nullptr || size != GT4_CARD_DESC_SIZE) return Fail(GT4_ERR_BAD_ENTRY);
  INT row = -1;
  if (card & 0x80000000u) {
    // A type id with its top bit set names the type itself.
    row = FindCardType(card ^ 0x80000000u);
    if (row < 0) return Fail(GT4_ERR_BAD_ADAPTER);
  } else if (card > 7) {
    return Fail(GT4_ERR_BAD_ENTRY);
  } else {
    Slot s = ReadSlot(card);
    if (s.state != 2) return Fail(GT4_ERR_BAD_ADAPTER);
    row = s.row;
  }
  // The record (108 bytes): type id, the model name in 48 characters, the
  // port counts of the six kinds, two reserved words, the flags, five
  // reserved words; words little-endian.
  const CardType& d = kCardTypes[row];
  BYTE* b = static_cast<BYTE*>(buffer);
  std::memset(b, 0, GT4_CARD_DESC_SIZE);
  PutLe32(b, d.typeId);
  std::memcpy(b + 4, d.model, std::min(std::strlen(d.model), kModelNameSize - 1));
  for (int k = 0; k < kPortKinds; ++k) PutLe32(b + 52 + 4 * k, d.ports[k]);
  PutLe32(b + 84, d.flags);
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // extern "C"
