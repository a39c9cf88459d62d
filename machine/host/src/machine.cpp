// The default machine: three boards on the MVIP bus as an installation
// leaves them: card keys, adapter driver and device keys, the drivers'
// service keys and each card's firmware in the drivers directory.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/image.h"
#include "config/cards.h"
#include "firmware/spk_file.h"
#include "host/host.h"
#include "setuplib/swr.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "win32/file.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"
#include "win32/setupapi.h"

namespace orb::host {
namespace {

constexpr const char* kServices = "System\\CurrentControlSet\\Services";
constexpr const char* kNetClass = "{4D36E972-E325-11CE-BFC1-08002BE10318}";

struct DefaultCard {
  ULONG type;
  ULONG digitalModems;
  ULONG comPorts;
  std::vector<UCHAR> lines;  // port kinds, one per line
  std::vector<std::string> childIds, childDescs, childFlags;
  // The image carries the T1/E1 leased-line module beside the ISDN one, so
  // that the setup offers its primary-rate ports either line.
  bool leasedLine = false;
};

const DefaultCard kCards[] = {
    {0x9003, 0, 0, {3, 3, 3, 3}, {"CVN_BASE\\CVNBEARER"}, {"Corvane ISDN WAN Endpoint"}, {"0"}},
    {0x9013, 0, 0, {4, 4}, {"CVN_BASE\\CVNBEARER"}, {"Corvane ISDN WAN Endpoint"}, {"0"}, true},
    {0x9033,
     8,
     8,
     {4, 4, 5},
     {"CVN_BASE\\CVNMODEM", "CVN_BASE\\CVNSERIAL"},
     {"Corvane Digital Modem WAN Endpoint", "Corvane Digital Modem COM Port"},
     {"0", "0x10000008"}},
};

bool Dword(const orb::registry::ScopedKey& key, const char* name, DWORD v) {
  return RegSetValueExA(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) == 0;
}
bool Text(const orb::registry::ScopedKey& key, const char* name, const std::string& v, DWORD type = REG_SZ) {
  return RegSetValueExA(key.get(), name, 0, type, reinterpret_cast<const BYTE*>(v.c_str()),
                        static_cast<DWORD>(v.size() + 1)) == 0;
}
bool Multi(const orb::registry::ScopedKey& key, const char* name, const std::vector<std::string>& items) {
  std::string data;
  for (const std::string& s : items) data += s + '\0';
  data += '\0';
  return RegSetValueExA(key.get(), name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                        static_cast<DWORD>(data.size())) == 0;
}

orb::registry::ScopedKey Create(const std::string& path) {
  orb::registry::ScopedKey key;
  key.Create(HKEY_LOCAL_MACHINE, path, MAXIMUM_ALLOWED);
  return key;
}

// A kernel driver's service key.
// The driver's file in the drivers directory, as an installation leaves it
// (the setup checks that its drivers are installed); the code behind it is
// the machine's library of that driver.
bool WriteDriverFile(const char* file) {
  char system[MAX_PATH] = "";
  GetSystemDirectoryA(system, sizeof system);
  const std::string path = std::string(system) + "\\drivers\\" + file;
  if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

bool WriteService(const char* name, const char* file, DWORD start, const char* display) {
  if (!WriteDriverFile(file)) return false;
  orb::registry::ScopedKey key = Create(std::string(kServices) + "\\" + name);
  if (!key) return false;
  bool ok = Dword(key, "Type", 1) && Dword(key, "Start", start) && Dword(key, "ErrorControl", 1) &&
            Text(key, "ImagePath", std::string("System32\\DRIVERS\\") + file, REG_EXPAND_SZ) &&
            Text(key, "DisplayName", display);
  return ok;
}

// The firmware a card type's image describes for the board model.
orb::board::ImageDescription ImageFor(const DefaultCard& c, ULONG card) {
  orb::board::ImageDescription d;
  d.cardType = c.type;
  d.serial = 0x00012340 + card;
  d.modules = {0x40, 0x46, 0x47, 0x48};
  d.lines = c.lines;
  const char* hw = (c.type & 0xFFF0) == 0x9020 || (c.type & 0xFFF0) == 0x9030 ? "K511" : "K510";
  bool primary = false, modems = false;
  for (UCHAR k : c.lines) {
    primary |= k == CFG_KIND_PRI;
    modems |= k == CFG_KIND_DM;
  }
  // A module is known by the first word of its name, which must be followed
  // by more of the name ("ISDN Q931"): a one-word name is no module to the setup.
  std::vector<std::string> names = {"ORBOS KERNEL VERSION 4.2", "ISDN Q931 VERSION 2.1", "PPP LINK VERSION 1.3",
                                    "X.25 PLP VERSION 3.0",     "FR LINK VERSION 2.0",   "LAPB LINK VERSION 1.1",
                                    "MVIP BUS VERSION 1.0"};
  if (primary) names.push_back("CSU LINE VERSION 1.0");
  if (c.leasedLine) names.push_back("DDS LEASED VERSION 1.3");
  if (modems) names.push_back("DM MODEM VERSION 1.0");
  d.idents.clear();
  for (const std::string& n : names) {
    std::string env = n.rfind("ORBOS ", 0) == 0 ? "PPC" : "ORBOS";
    std::string with = n.rfind("ISDN ", 0) == 0 ? (primary ? " WITH PRI" : " WITH BRI") : "";
    d.idents.push_back(n + " ON " + hw + " FOR " + env + with + " (C) Corvane");
  }
  return d;
}

// The card type's default image is kept as a firmware container in the
// drivers directory (written once per type); the card's own image is
// expanded from it as CVNCARDn.BIN.
bool PlaceFirmware(const DefaultCard& c, ULONG card, const std::string& base, std::string* container) {
  char dir[MAX_PATH];
  if (GetSystemDirectoryA(dir, sizeof dir) == 0) return false;
  std::string drivers = std::string(dir) + "\\drivers\\";
  std::string plain = drivers + base + ".BIN";
  *container = drivers + base + ".~IN";
  if (GetFileAttributesA(container->c_str()) == INVALID_FILE_ATTRIBUTES) {
    if (!orb::board::WriteImage(plain, ImageFor(c, card))) return false;
    SPK_FILE pack{};
    std::snprintf(pack.SourcePath, sizeof pack.SourcePath, "%s", plain.c_str());
    pack.Overwrite = 1;
    DWORD status = SPKCompressFile(&pack);
    DeleteFileA(plain.c_str());
    if (status != 0) return false;
  }
  SPK_FILE unpack{};
  std::snprintf(unpack.SourcePath, sizeof unpack.SourcePath, "%s", container->c_str());
  unpack.Overwrite = 1;
  if (SPKExpandFile(&unpack) != 0) return false;
  char installed[64];
  std::snprintf(installed, sizeof installed, "CVNCARD%01u.BIN", static_cast<unsigned>(card));
  return MoveFileExA(unpack.OutputPath, (drivers + installed).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
}

bool WriteCard(const DefaultCard& c, ULONG n, std::FILE* report) {
  INT row = CFGFindCardType(c.type);
  const CFG_CARD_TYPE* t = row > 0 ? CFGCardType(static_cast<DWORD>(row)) : nullptr;
  const char* base = row > 0 ? CFGCardImageName(static_cast<DWORD>(row), CFG_VARIANT_ISDN) : nullptr;
  if (t == nullptr || base == nullptr || base[0] == 0) return false;
  std::string container;
  if (!PlaceFirmware(c, n, base, &container)) return false;

  char driverKey[64], image[64];
  std::snprintf(driverKey, sizeof driverKey, "%s\\%04u", kNetClass, static_cast<unsigned>(n));
  std::snprintf(image, sizeof image, "\\SystemRoot\\System32\\drivers\\CVNCARD%01u.BIN", static_cast<unsigned>(n));
  std::string instance = BoardInstancePath(n, c.type);
  orb::registry::ScopedKey key = Create(std::string(kServices) + "\\OrbCORE\\Parameters\\Card" + std::to_string(n));
  if (!key) return false;
  bool ok = Dword(key, "CardType", c.type) && Dword(key, "BusType", 5) && Text(key, "BinPathName", image) &&
            Dword(key, "PCIVendorId", orb::board::kVendorId) && Dword(key, "PCIDeviceId", c.type) &&
            Dword(key, "DigitalModems", c.digitalModems) && Dword(key, "COMPorts", c.comPorts) &&
            Dword(key, "SerialNumber", 0x00012340 + n) &&
            Dword(key, "ShareOnMVIP", (t->Desc.Flags & CFG_CAP_MVIP) != 0 ? 1 : 0) &&
            Dword(key, "NoResetOnError", 0) && Text(key, "Driver", driverKey) &&
            Text(key, "MatchingDeviceId", instance);
  if (!ok) return false;
  key = Create(std::string("System\\CurrentControlSet\\Control\\Class\\") + driverKey);
  if (!key) return false;
  ok = Dword(key, "MatchingCardId", n) && Text(key, "DriverDesc", t->Desc.ModelName);
  if (!ok) return false;
  // The host-API driver filters every adapter's stack.
  key = Create("System\\CurrentControlSet\\Enum\\" + instance);
  if (!key) return false;
  // Installed as the hardware wizard leaves a board, but for the
  // configuration its co-installer gives the card once its services run
  // (its port profiles in the board store): the host finishes that at the
  // machine's first start.
  ok = Multi(key, "UpperFilters", {"OrbGT4"}) && Dword(key, "ConfigFlags", CONFIGFLAG_FINISH_INSTALL);
  if (!ok) return false;
  key = Create("System\\CurrentControlSet\\Enum\\" + instance + "\\Device Parameters");
  if (!key) return false;
  ok = Multi(key, "ChildDeviceID", c.childIds) && Multi(key, "ChildDeviceDesc", c.childDescs) &&
       Multi(key, "ChildDeviceFlag", c.childFlags);
  if (!ok) return false;
  if (report != nullptr)
    std::fprintf(report, "kernel host: default machine: card %u %s (type 0x%04X)%s, firmware %s.~IN expanded to %s\n",
                 static_cast<unsigned>(n), t->Desc.ModelName, static_cast<unsigned>(c.type),
                 (t->Desc.Flags & CFG_CAP_MVIP) != 0 ? " on the MVIP bus" : "", base, image);
  return true;
}

// The software registration a RAS service's installation leaves (its
// property page checks for it).
bool WriteRasRegistration(const char* service, const char* title, DWORD* error) {
  SWR_RECORD r{};
  const auto put = [](auto& field, const char* text) { std::snprintf(field, sizeof field, "%s", text); };
  put(r.maker, "Corvane");
  put(r.product, service);
  put(r.title, title);
  put(r.description, title);
  put(r.serviceName, service);
  put(r.softwareType, "driver");
  r.majorVersion = 1;
  r.minorVersion = 0;
  return SWRWriteRegistration(&r, error) != FALSE;
}

}  // namespace

bool WriteDefaultMachine(std::FILE* report) {
  bool ok = WriteService("OrbCORE", "OrbCORE.sys", 1, "OrbCORE") &&
            WriteService("OrbGT4", "OrbGT4.sys", 2, "OrbGT4") &&
            // The drivers of the boards' child devices, loaded on demand
            // when their devices come.
            WriteService("Cvnserial", "Cvnserial.sys", 3, "Cvnserial") &&
            WriteService("CVNBEARER", "CVNBEARER.sys", 3, "CVNBEARER") &&
            WriteService("CVNMODEM", "CVNMODEM.sys", 3, "CVNMODEM");
  ULONG n = 0;
  for (const DefaultCard& c : kCards) ok = ok && WriteCard(c, n++, report);
  // The installed product's registration, which the setup programs check
  // before they run, and the RAS services' (for the RAS devices' pages).
  DWORD error = 0;
  if (ok && (!SWRWriteCoreRegistration(&error) ||
             !WriteRasRegistration("CVNBEARER", "Corvane ISDN RAS Support", &error) ||
             !WriteRasRegistration("CVNMODEM", "Corvane DM RAS Support", &error))) {
    if (report != nullptr) std::fprintf(report, "kernel host: the product registration could not be written (error %lu)\n",
                                        static_cast<unsigned long>(error));
    ok = false;
  }
  orb::registry::ScopedKey key = Create(std::string(kServices) + "\\OrbCORE\\Parameters");
  if (!key) return false;
  ok = ok && Dword(key, "NbCards", n);
  if (report != nullptr && !ok) std::fprintf(report, "kernel host: the default machine is incomplete\n");
  return ok;
}

}  // namespace orb::host
