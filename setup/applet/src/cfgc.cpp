// The configuration interface: the records of the interface store that the
// other setup libraries (and, through the same layout, the host-API
// library's configuration calls) read.
#include <cstddef>
#include <cstring>
#include <vector>

#include <strings.h>

#include "agenda/ports.h"
#include "agenda/store.h"
#include "applet/orbset.h"
#include "firmware/fwm.h"
#include "orbset_internal.h"
#include "setuplib/tlv.h"
#include "win32/error.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"
#include "win32/setupapi.h"
#include "win32/version.h"

using orbset::State;

namespace {

constexpr BYTE kLineTag = 17;

using orb::win32::Fail;

}  // namespace

std::unique_lock<std::recursive_mutex> orbset::HoldInterfaceStore() {
  return std::unique_lock<std::recursive_mutex>(State().interfaceLock);
}

// A failed installation check is retried and fails the call.
orbset::HeldRecord<CFG_STORE> orbset::InterfaceStore() {
  HeldRecord<CFG_STORE> store{HoldInterfaceStore()};
  auto& s = State();
  if (!Found().ok && !CFGCheckInstall()) return store;
  WireEditors();
  if (!s.interfaceLoaded) {
    CFGLoadStore(CFGStore(CFG_INTERFACE), Found().installDirectory);
    s.interfaceLoaded = TRUE;
  }
  store.record = CFGStore(CFG_INTERFACE);
  return store;
}

orbset::HeldRecord<CARD_SLOT> orbset::KnownCard(DWORD card) {
  HeldRecord<CFG_STORE> store = InterfaceStore();
  HeldRecord<CARD_SLOT> slot{std::move(store.hold)};
  if (!store) return slot;
  if (store->Slots[card].Card.State != 2) {
    SetLastError(ERROR_DEV_NOT_EXIST);
    return slot;
  }
  slot.record = &store->Slots[card];
  return slot;
}

namespace {

// The line word of a basic- or primary-rate port from tag 17 of its first
// profile; 0 without the tag.
DWORD LineWord(const PPF_PORT& record) {
  if (record.Buffer[0] == nullptr || record.Length[0] <= PPF_HEAD) return 0;
  BYTE length = 0;
  const BYTE* v = TLVFind(record.Buffer[0] + PPF_HEAD, kLineTag, &length, record.Length[0] - PPF_HEAD);
  if (v == nullptr) return 0;
  const BYTE second = length > 1 ? v[1] : 0;
  const BYTE third = length > 2 ? v[2] : 0;
  DWORD word = static_cast<DWORD>(second) << 16;
  if ((second & 0x0F) == 1 || (second & 0x0F) == 2) word |= 1u << 24;
  word |= static_cast<DWORD>(third & 0x3) << 28;
  return word;
}

// A text field copied up to its NUL and zero behind it: a store's field may
// still hold the tail of a longer text it had before.
void CopyText(CHAR* out, const CHAR* in, std::size_t size) {
  std::memset(out, 0, size);
  std::memcpy(out, in, strnlen(in, size - 1));
}

// The child devices of an adapter under the bus enumerator: the present
// ones whose device key names the adapter's driver key as "ParentDriver"
// (the keys of children the adapter no longer has stay behind). Without
// records they are counted; with records each is filled (a device whose
// properties cannot be read is skipped) until the records are full.
BOOL EnumChildDevices(const char* driverKey, CFGC_DEVICE_DRV* records, DWORD capacity, DWORD* count) {
  *count = 0;
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, CFG_CHILD_ENUMERATOR, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  if (set == reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE)) return FALSE;
  SP_DEVINFO_DATA device{sizeof device};
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    if (records != nullptr && *count >= capacity) break;
    const orb::registry::ScopedKey held(SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ));
    if (!held) continue;
    const HKEY key = held.get();
    auto text = [&](const char* name, CHAR* out, DWORD size) {
      DWORD type = 0, got = size;
      std::vector<CHAR> value(size, 0);
      if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &got) != 0 ||
          type != REG_SZ)
        return false;
      value[size - 1] = '\0';
      CopyText(out, value.data(), size);
      return true;
    };
    CHAR parent[CFG_PATH] = {};
    const bool match = text("ParentDriver", parent, sizeof parent) && strcasecmp(parent, driverKey) == 0;
    if (!match) continue;
    if (records == nullptr) {
      ++*count;
      continue;
    }
    CFGC_DEVICE_DRV& r = records[*count];
    const bool properties =
        SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_DRIVER, nullptr, reinterpret_cast<BYTE*>(r.DriverKey),
                                          sizeof r.DriverKey, nullptr) &&
        SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_SERVICE, nullptr, reinterpret_cast<BYTE*>(r.Service),
                                          sizeof r.Service, nullptr);
    if (properties) {
      if (!text("PortName", r.PortName, sizeof r.PortName)) std::memset(r.PortName, 0, sizeof r.PortName);
      std::memcpy(r.ClassGuid, &device.ClassGuid, sizeof r.ClassGuid);
      ++*count;
    } else {
      std::memset(&r, 0, sizeof r);
    }
  }
  const DWORD error = GetLastError();
  SetupDiDestroyDeviceInfoList(set);
  SetLastError(error);
  return TRUE;
}

}  // namespace

ORB_VERSION_RECORD(
    "FileVersionNumbers=4.16.0.1\n"
    "FileVersion=4.16\n"
    "ProductVersion=4.16\n"
    "ProductName=Corvane WAN adapters\n"
    "LegalCopyright=Copyright (C) Corvane\n"
    "FileDescription=WAN Adapters Setup\n"
    "OriginalFileName=ORBSET.CPL\n");

extern "C" {

BOOL CFGCGetCardDesc(void* record, DWORD size, INT card) {
  if (record == nullptr || size != CFGC_CARD_DESC_SIZE) return Fail(ERROR_INVALID_PARAMETER);
  if (card < 0) {
    // A type id with its top bit set: the row of that type, no store needed.
    const INT row = CFGFindCardType(static_cast<DWORD>(card) ^ 0x80000000u);
    if (row < 0) return Fail(ERROR_DEV_NOT_EXIST);
    std::memcpy(record, &CFGCardType(static_cast<DWORD>(row))->Desc, CFGC_CARD_DESC_SIZE);
    return TRUE;
  }
  if (card >= static_cast<INT>(CFG_SLOTS)) return Fail(ERROR_INVALID_PARAMETER);
  const auto slot = orbset::KnownCard(static_cast<DWORD>(card));
  if (!slot) return FALSE;
  const CFG_CARD_TYPE* type = CFGCardType(slot->TypeIndex);
  if (type == nullptr) return Fail(ERROR_DEV_NOT_EXIST);
  std::memcpy(record, &type->Desc, CFGC_CARD_DESC_SIZE);
  return TRUE;
}

BOOL CFGCGetCardHRes(void* record, DWORD size, DWORD card) {
  if (record == nullptr || size != CFGC_CARD_HRES_SIZE || card >= CFG_SLOTS) return Fail(ERROR_INVALID_PARAMETER);
  const auto slot = orbset::KnownCard(card);
  if (!slot) return FALSE;
  std::memcpy(record, &slot->HRes, CFGC_CARD_HRES_SIZE);
  return TRUE;
}

BOOL CFGCGetConfig(void* record, DWORD size) {
  if (record == nullptr || size != CFGC_CONFIG_SIZE) return Fail(ERROR_INVALID_PARAMETER);
  const auto store = orbset::InterfaceStore();
  if (!store) return FALSE;
  std::memset(record, 0, CFGC_CONFIG_SIZE);
  auto* config = static_cast<CFGC_CONFIG*>(record);
  std::memcpy(&config->Header, &store->Header, CFGC_HEADER_SIZE);
  CopyText(config->Header.InstallDirectory, store->Header.InstallDirectory, CFG_PATH);
  for (DWORD n = 0; n < CFG_SLOTS; ++n) {
    const CFGC_CARD_RECORD& in = store->Slots[n].Card;
    CFGC_CARD_RECORD& card = config->Cards[n];
    std::memcpy(&card, &in, CFGC_CARD_RECORD_SIZE);
    CopyText(card.FirmwareDirectory, in.FirmwareDirectory, CFG_PATH);
    CopyText(card.FirmwareFile, in.FirmwareFile, CFG_PATH);
  }
  return TRUE;
}

BOOL CFGCGetDeviceDrv(void* records, DWORD size, DWORD card, const void* selector) {
  const DWORD capacity = size / CFGC_DEVICE_DRV_SIZE;
  if (records == nullptr || capacity < 1 || card >= CFG_SLOTS) return Fail(ERROR_INVALID_PARAMETER);
  const auto slot = orbset::KnownCard(card);
  if (!slot) return FALSE;
  auto* out = static_cast<CFGC_DEVICE_DRV*>(records);
  std::memset(out, 0, static_cast<std::size_t>(capacity) * CFGC_DEVICE_DRV_SIZE);
  DWORD count = 0;
  if (selector == nullptr) {
    GUID net{};
    GuidFromString(CFG_NET_CLASS, &net);
    std::memcpy(out->ClassGuid, &net, sizeof out->ClassGuid);
    CopyText(out->DriverKey, slot->DriverKey, sizeof out->DriverKey);
    if (!EnumChildDevices(slot->DriverKey, nullptr, 0, &count)) return FALSE;
    out->ChildCount = count;
    return TRUE;
  }
  // The children of this card's adapter, whatever the selector's copy says.
  return EnumChildDevices(slot->DriverKey, out, capacity, &count);
}

BOOL CFGCGetPortDesc(void* record, DWORD size, DWORD card, DWORD kind, DWORD port) {
  if (record == nullptr || size != CFGC_PORT_DESC_SIZE || card >= CFG_SLOTS || kind >= CFG_PORT_KINDS ||
      port >= CFG_MAX_PORTS)
    return Fail(ERROR_INVALID_PARAMETER);
  const auto held = orbset::KnownCard(card);
  if (!held) return FALSE;
  CARD_SLOT* slot = held.get();
  const CFG_CARD_TYPE* type = CFGCardType(slot->TypeIndex);
  // A port the card type does not have has no record to describe.
  if (type == nullptr || port >= type->Desc.Ports[kind]) return Fail(ERROR_INVALID_DRIVE);
  const PPF_PORT* portRecord = PPFRecord(slot, kind, port);
  const CFG_PORT_KIND* row = PPFRow(slot, kind, port);
  if (portRecord == nullptr || row == nullptr) return Fail(ERROR_INVALID_DRIVE);
  CFGC_PORT_DESC desc{};
  const DWORD shownPort = row->Shared ? 0 : port;
  for (DWORD i = 0; i < row->ProfileCount && i < 2; ++i) {
    char name[AGD_NAME] = {};
    if (PPFProfileName(slot, kind, shownPort, i, name)) std::memcpy(desc.ProfileName[i], name, sizeof desc.ProfileName[i]);
    desc.ModuleId[i] = row->ModuleId[i];
  }
  if (kind == CFG_KIND_BRI || kind == CFG_KIND_PRI) desc.LineWord = LineWord(*portRecord);
  std::memcpy(record, &desc, sizeof desc);
  return TRUE;
}

BOOL CFGCGetProtocol(void* record, DWORD size, DWORD card, DWORD* index) {
  if (index == nullptr) return Fail(ERROR_INVALID_PARAMETER);
  if (record != nullptr && size != sizeof(CFGC_PROTOCOL)) return Fail(ERROR_INVALID_PARAMETER);
  if (card >= CFG_SLOTS) return Fail(ERROR_INVALID_PARAMETER);
  const auto slot = orbset::KnownCard(card);
  if (!slot) return FALSE;
  if (record == nullptr) {
    *index = FWMCount(&slot->Modules);
    return TRUE;
  }
  const FWM_NODE* node = slot->Modules.First;
  for (DWORD i = 0; node != nullptr && i < *index; ++i) node = node->Next;
  if (node == nullptr) return Fail(ERROR_MOD_NOT_FOUND);
  auto* out = static_cast<CFGC_PROTOCOL*>(record);
  std::memcpy(out, &node->Protocol, sizeof *out);
  // The fields point into the caller's own copy of the text.
  for (DWORD f = 0; f < CFGC_PROTOCOL_FIELDS; ++f) {
    const CHAR* field = node->Protocol.Field[f];
    const CHAR* text = node->Protocol.Text;
    out->Field[f] = field != nullptr && field >= text && field < text + CFGC_PROTOCOL_TEXT
                        ? out->Text + (field - text)
                        : nullptr;
  }
  return TRUE;
}

DWORD CFGCGetVersion() {
  CFGCheckInstall();
  return orbset::Found().ownVersion.fixed.dwFileVersionMS;
}

BOOL CFGCRefreshConfig() {
  auto& s = State();
  const auto held = orbset::HoldInterfaceStore();
  if (!CFGCheckInstall()) return FALSE;
  orbset::WireEditors();
  CFGLoadStore(CFGStore(CFG_INTERFACE), orbset::Found().installDirectory);
  s.interfaceLoaded = TRUE;
  return TRUE;
}

}  // extern "C"
