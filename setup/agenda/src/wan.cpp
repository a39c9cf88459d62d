#include "agenda/wan.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "agenda/agenda.h"
#include "agenda/ports.h"
#include "agenda/store.h"
#include "regkey.h"
#include "setuplib/tlv.h"
#include "win32/error.h"
#include "win32/scoped_key.h"

using orb::agenda::Key;

namespace {

constexpr BYTE kTagSwitch = 17;
constexpr BYTE kTagSpid = 18;
constexpr BYTE kTagTerminal = 19;
constexpr DWORD kMaxBChannels = 30;
constexpr DWORD kT1Channels = 23;

const std::string kClassKey = "System\\CurrentControlSet\\Control\\Class\\";

struct SwitchRow {
  DWORD value, code, sets;
  bool t1;
};
constexpr SwitchRow kSwitches[] = {{128, 0, 1, false}, {4, 1, 1, true},  {8, 1, 2, true},   {2048, 1, 1, true},
                                   {2, 2, 1, true},    {16, 3, 1, true}, {256, 4, 1, false}};

using orb::win32::Fail;

// The tag list of a port record's first profile.
struct Profile {
  PPF_PORT* r = nullptr;
  BYTE* list() const { return r->Buffer[0] + PPF_HEAD; }
  DWORD used() const { return r->Length[0] > PPF_HEAD ? r->Length[0] - PPF_HEAD : 0; }
  DWORD capacity() const { return r->Capacity[0] - PPF_HEAD; }
  BYTE* Find(BYTE tag, DWORD nth, BYTE* len) const { return TLVFindNth(list(), tag, nth, len, used()); }
  bool Update(BYTE tag, BYTE n, const BYTE* value) {
    DWORD u = used();
    SetLastError(ERROR_SUCCESS);
    if (!TLVUpdate(list(), &u, capacity(), tag, n, value, 0) && GetLastError() != ERROR_SUCCESS) return false;
    r->Length[0] = u + PPF_HEAD;
    return true;
  }
  // Appends a record whatever records of the tag there are.
  bool Append(BYTE tag, const std::vector<BYTE>& value) {
    DWORD u = used();
    if (value.size() > 255 ||
        !TLVUpdate(list(), &u, capacity(), tag, static_cast<BYTE>(value.size()), value.data(), TLV_APPEND))
      return false;
    r->Length[0] = u + PPF_HEAD;
    return true;
  }
};

bool HasProfile(PPF_PORT* r) { return r && r->Buffer[0] && r->Length[0] >= PPF_HEAD; }

// The card of an adapter: the working store's slot of its MatchingCardId,
// which must hold a known card.
CARD_SLOT* CardOf(const char* driverKey, Key* adapter, REGSAM access) {
  if (!driverKey || adapter->Open(HKEY_LOCAL_MACHINE, kClassKey + driverKey, access) != ERROR_SUCCESS) return nullptr;
  DWORD id = 0;
  if (!adapter->Dword("MatchingCardId", &id) || id >= CFG_SLOTS) return nullptr;
  CARD_SLOT* slot = &CFGStore(CFG_WORKING)->Slots[id];
  return slot->Card.State == 2 ? slot : nullptr;
}

DWORD PortsOf(const CARD_SLOT* slot, DWORD kind) {
  const CFG_CARD_TYPE* t = CFGCardType(slot->TypeIndex);
  DWORD n = t ? t->Desc.Ports[kind] : 0;
  return n < WAN_PORTS ? n : WAN_PORTS;
}

void CopyText(char* out, const char* in) { std::snprintf(out, WAN_TEXT, "%s", in); }

// One SPID item: {port, terminal, SPID, NUL, phone number, NUL}.
std::vector<BYTE> SpidItem(DWORD port, DWORD terminal, const char* spid, const char* phone) {
  std::vector<BYTE> v = {static_cast<BYTE>(port), static_cast<BYTE>(terminal)};
  v.insert(v.end(), spid, spid + std::strlen(spid) + 1);
  v.insert(v.end(), phone, phone + std::strlen(phone) + 1);
  return v;
}

// Reads the two texts of a SPID item.
void ReadSpid(const BYTE* v, BYTE len, char* spid, char* phone) {
  std::string a, b;
  size_t i = 2;
  for (; i < len && v[i]; ++i) a.push_back(static_cast<char>(v[i]));
  for (++i; i < len && v[i]; ++i) b.push_back(static_cast<char>(v[i]));
  CopyText(spid, a.c_str());
  CopyText(phone, b.c_str());
}

bool SameSpid(const Profile& p, DWORD nth, DWORD port, DWORD terminal, const char* spid, const char* phone) {
  BYTE len = 0;
  const BYTE* v = p.Find(kTagSpid, nth, &len);
  if (!v) return false;
  std::vector<BYTE> want = SpidItem(port, terminal, spid, phone);
  return len == want.size() && std::memcmp(v, want.data(), len) == 0;
}

// The switch type into tag 17 of a basic-rate port; true when its bytes changed.
bool ApplyBasicSwitch(Profile& p, DWORD code, DWORD sets, const WAN_PORT_ENTRY& e) {
  BYTE len = 0;
  BYTE* v = p.Find(kTagSwitch, 0, &len);
  if (!v || len < 3) return false;
  std::vector<BYTE> old(v, v + len);
  bool spid1 = e.Spid1[0] != 0, spid2 = e.Spid2[0] != 0;
  if ((v[1] & 0x0F) == code && (v[2] & 0x03) == sets) {
    if (len > 4) v[4] = static_cast<BYTE>((v[4] & ~1u) | (spid1 ? 1 : 0));
    if (sets == 2 && len > 5) v[5] = static_cast<BYTE>((v[5] & ~1u) | (spid2 ? 1 : 0));
    return std::memcmp(v, old.data(), len) != 0;
  }
  std::vector<BYTE> value(old);
  value.resize(6, 0);
  value[1] = static_cast<BYTE>((value[1] & 0xF0) | code);
  value[2] = static_cast<BYTE>((value[2] & 0xFC) | sets);
  BYTE n = 5;
  if (code == 1 || code == 2) {
    value[4] = static_cast<BYTE>((value[4] & ~1u) | (spid1 ? 1 : 0));
    if (code == 1 && sets == 2) {
      BYTE l19 = 0;
      value[5] = static_cast<BYTE>((spid2 ? 1 : 0) | (p.Find(kTagTerminal, 1, &l19) ? 2 : 0));
      n = 6;
    }
  } else {
    value[4] = static_cast<BYTE>(value[4] & ~1u);
  }
  if (!p.Update(kTagSwitch, n, value.data())) return false;
  return n != old.size() || std::memcmp(value.data(), old.data(), n) != 0;
}

// The SPID items of a basic-rate port; true when they changed.
bool ApplySpids(Profile& p, DWORD port, DWORD code, DWORD sets, const WAN_PORT_ENTRY& e) {
  BYTE len = 0;
  if (code != 1 && code != 2) {
    bool any = p.Find(kTagSpid, 0, &len) != nullptr;
    while (p.Find(kTagSpid, 0, &len)) p.Update(kTagSpid, 0, nullptr);
    return any;
  }
  bool same = SameSpid(p, 0, port, 0, e.Spid1, e.Phone1) &&
              (sets == 2 ? SameSpid(p, 1, port, 1, e.Spid2, e.Phone2) : p.Find(kTagSpid, 1, &len) == nullptr);
  if (same) return false;
  while (p.Find(kTagSpid, 0, &len)) p.Update(kTagSpid, 0, nullptr);
  p.Append(kTagSpid, SpidItem(port, 0, e.Spid1, e.Phone1));
  if (sets == 2) p.Append(kTagSpid, SpidItem(port, 1, e.Spid2, e.Phone2));
  return true;
}

// The children of an adapter: present devices of the bus enumerator whose
// device key names the adapter's driver key as ParentDriver; their driver keys.
std::vector<std::string> ChildDriverKeys(const char* driverKey) {
  std::vector<std::string> out;
  const std::string root = "System\\CurrentControlSet\\Enum\\CVN_BASE";
  Key bus(HKEY_LOCAL_MACHINE, root);
  if (!bus) return out;
  char device[256];
  for (DWORD i = 0; RegEnumKeyA(bus.get(), i, device, sizeof device) == ERROR_SUCCESS; ++i) {
    Key ids(bus.get(), device);
    char instance[256];
    for (DWORD j = 0; ids && RegEnumKeyA(ids.get(), j, instance, sizeof instance) == ERROR_SUCCESS; ++j) {
      Key inst(ids.get(), instance);
      Key params(inst.get(), "Device Parameters");
      std::string parent, driver;
      if (params.String("ParentDriver", &parent) && strcasecmp(parent.c_str(), driverKey) == 0 &&
          inst.String("Driver", &driver))
        out.push_back(driver);
    }
  }
  return out;
}

}  // namespace

BOOL WANSwitchCode(DWORD switchType, DWORD* code, DWORD* sets, BOOL* t1) {
  for (const SwitchRow& r : kSwitches) {
    if (r.value != switchType) continue;
    *code = r.code;
    *sets = r.sets;
    *t1 = r.t1;
    return TRUE;
  }
  return FALSE;
}

DWORD WANSwitchType(DWORD code, DWORD sets, BOOL basicRate) {
  switch (code) {
    case 1:
      return basicRate && sets == 2 ? 8 : 4;
    case 2:
      return 2;
    case 3:
      return 16;
    case 4:
      return 256;
    default:
      return 128;
  }
}

BOOL WANUpdateEndpoints(const char* driverKey, const WAN_ENDPOINT_DESC* desc) {
  Key adapter;
  LONG e = adapter.Open(HKEY_LOCAL_MACHINE, kClassKey + driverKey, KEY_ALL_ACCESS);
  if (e != ERROR_SUCCESS) return Fail(static_cast<DWORD>(e));
  DWORD old = 0;
  if (!adapter.Dword("WanEndPoints", &old)) return TRUE;
  if (old != desc->Total && (e = adapter.SetDword("WanEndPoints", desc->Total)) != ERROR_SUCCESS)
    return Fail(static_cast<DWORD>(e));
  DWORD channels = 0;
  if (!adapter.Dword("IsdnNumDChannels", &channels) || channels < 1 || channels > WAN_PORTS)
    return Fail(ERROR_NO_SUCH_DEVINST);
  // Each primary-rate D channel gets its own port's B channels: a card may
  // mix E1 and T1 ports, and two ports may swap their lines.
  for (DWORD d = 0; d < channels && d < desc->Ports; ++d) {
    DWORD endpoints = desc->Port[d].Endpoints;
    if (endpoints == 2) continue;
    Key dkey;
    e = dkey.Open(adapter.get(), std::to_string(d), KEY_ALL_ACCESS);
    if (e != ERROR_SUCCESS) return Fail(static_cast<DWORD>(e));
    if (dkey.DwordOr("IsdnNumBChannels", 0) != endpoints &&
        (e = dkey.SetDword("IsdnNumBChannels", endpoints)) != ERROR_SUCCESS)
      return Fail(static_cast<DWORD>(e));
    for (DWORD b = kT1Channels; b < kMaxBChannels; ++b) {
      std::string name = std::to_string(b);
      if (b >= endpoints) {
        RegDeleteTreeA(dkey.get(), name.c_str());
        continue;
      }
      Key existing(dkey.get(), name);
      if (existing) continue;  // kept with its values
      orb::registry::ScopedKey created;
      e = RegCreateKeyA(dkey.get(), name.c_str(), created.Receive());
      if (e != ERROR_SUCCESS) return Fail(static_cast<DWORD>(e));
      for (const char* v : {"IsdnSpid", "IsdnPhoneNumber", "IsdnSubAddress"})
        RegSetValueExA(created.get(), v, 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);
    }
  }
  // The adapter's ISDN RAS devices learn the new total; modem devices keep theirs.
  for (const std::string& child : ChildDriverKeys(driverKey)) {
    Key ck(HKEY_LOCAL_MACHINE, kClassKey + child, KEY_ALL_ACCESS);
    DWORD theirs = 0;
    if (!ck || !ck.Dword("WanEndPoints", &theirs) || theirs == desc->Total) continue;
    if (ck.DwordOr("DigitalModem", 0) != 0) continue;
    ck.SetDword("WanEndPoints", desc->Total);
  }
  return TRUE;
}

BOOL WANReadCardEndpoints(const char* driverKey, WAN_ENDPOINT_DESC* desc) {
  std::memset(desc, 0, sizeof *desc);
  Key adapter;
  CARD_SLOT* slot = CardOf(driverKey, &adapter, KEY_ALL_ACCESS);
  if (!slot) return Fail(ERROR_NO_SUCH_DEVINST);
  bool first = true;
  for (DWORD kind : {static_cast<DWORD>(CFG_KIND_BRI), static_cast<DWORD>(CFG_KIND_PRI)}) {
    DWORD count = PortsOf(slot, kind);
    desc->Ports += count;
    for (DWORD p = 0; p < count && desc->Ports <= WAN_PORTS; ++p) {
      Profile prof{&slot->Ports[kind][p]};
      BYTE len = 0;
      const BYTE* v = HasProfile(prof.r) ? prof.Find(kTagSwitch, 0, &len) : nullptr;
      if (!v || len < 3) break;
      if (first) desc->SwitchType = WANSwitchType(v[1] & 0x0F, v[2] & 0x03, kind == CFG_KIND_BRI);
      first = false;
      WAN_PORT_ENTRY& e = desc->Port[p];
      e.Endpoints = kind == CFG_KIND_BRI ? 2 : (v[1] & 0x40) ? kT1Channels : kMaxBChannels;
      desc->Total += e.Endpoints;
      if (kind != CFG_KIND_BRI) continue;
      if (const BYTE* s = prof.Find(kTagSpid, 0, &len)) ReadSpid(s, len, e.Spid1, e.Phone1);
      if (const BYTE* s = prof.Find(kTagSpid, 1, &len)) ReadSpid(s, len, e.Spid2, e.Phone2);
    }
  }
  if (desc->Ports == 0 || desc->Total == 0) return Fail(ERROR_NO_SUCH_DEVINST);
  return WANUpdateEndpoints(driverKey, desc);
}

BOOL WANWriteAdapterValues(const char* driverKey, const WAN_ENDPOINT_DESC* desc) {
  DWORD code = 0, sets = 0;
  BOOL t1 = FALSE;
  if (desc->Total == 0 || desc->Ports == 0 || desc->Ports > WAN_PORTS ||
      !WANSwitchCode(desc->SwitchType, &code, &sets, &t1))
    return Fail(ERROR_INVALID_PARAMETER);
  Key adapter;
  LONG e = adapter.Open(HKEY_LOCAL_MACHINE, kClassKey + driverKey, KEY_ALL_ACCESS);
  if (e == ERROR_SUCCESS) e = adapter.SetDword("WanEndPoints", desc->Total);
  if (e == ERROR_SUCCESS) e = adapter.SetDword("IsdnSwitchType", desc->SwitchType);
  if (e == ERROR_SUCCESS) e = adapter.SetDword("IsdnNumDChannels", desc->Ports);
  for (DWORD d = 0; e == ERROR_SUCCESS && d < desc->Ports; ++d) {
    WAN_PORT_ENTRY port = desc->Port[d];
    Key dkey;
    e = dkey.Open(adapter.get(), std::to_string(d), KEY_ALL_ACCESS);
    if (e == ERROR_SUCCESS) e = dkey.SetDword("IsdnNumBChannels", port.Endpoints);
    if (e != ERROR_SUCCESS) break;
    DWORD st = desc->SwitchType;
    if (port.Endpoints != 2 || st == 128 || st == 256 || st == 16) port.Spid1[0] = port.Phone1[0] = 0;
    if (port.Endpoints != 2 || st != 8) port.Spid2[0] = port.Phone2[0] = 0;
    for (DWORD b = 0; e == ERROR_SUCCESS && b < port.Endpoints; ++b) {
      Key bkey;
      if (bkey.Open(dkey.get(), std::to_string(b), KEY_ALL_ACCESS) != ERROR_SUCCESS) continue;
      const char* spid = b == 0 ? port.Spid1 : b == 1 ? port.Spid2 : "";
      const char* phone = b == 0 ? port.Phone1 : b == 1 ? port.Phone2 : "";
      e = bkey.SetString("IsdnSpid", spid);
      if (e == ERROR_SUCCESS) e = bkey.SetString("IsdnPhoneNumber", phone);
      if (e == ERROR_SUCCESS && b >= 2) e = bkey.SetString("IsdnSubAddress", "");
    }
  }
  return e == ERROR_SUCCESS ? TRUE : Fail(static_cast<DWORD>(e));
}

BOOL WANReadAdapterValues(const char* driverKey, WAN_ENDPOINT_DESC* desc) {
  std::memset(desc, 0, sizeof *desc);
  Key adapter;
  LONG e = adapter.Open(HKEY_LOCAL_MACHINE, kClassKey + driverKey, KEY_READ);
  if (e != ERROR_SUCCESS) return Fail(static_cast<DWORD>(e));
  // A value that is missing fails with the registry's error, one of another
  // type or out of range with ERROR_NO_SUCH_DEVINST.
  auto read = [](const Key& k, const char* name, DWORD* v) -> DWORD {
    const LONG r = orb::registry::QueryDword(k.get(), name, v);
    return r == ERROR_INVALID_DATATYPE ? ERROR_NO_SUCH_DEVINST : static_cast<DWORD>(r);
  };
  DWORD error = read(adapter, "WanEndPoints", &desc->Total);
  if (error == ERROR_SUCCESS && desc->Total == 0) error = ERROR_NO_SUCH_DEVINST;
  if (error == ERROR_SUCCESS) error = read(adapter, "IsdnSwitchType", &desc->SwitchType);
  if (error == ERROR_SUCCESS) error = read(adapter, "IsdnNumDChannels", &desc->Ports);
  if (error == ERROR_SUCCESS && (desc->Ports < 1 || desc->Ports > WAN_PORTS)) error = ERROR_NO_SUCH_DEVINST;
  if (error != ERROR_SUCCESS) return Fail(error);
  DWORD code = 0, sets = 0;
  BOOL t1 = FALSE;
  if (!WANSwitchCode(desc->SwitchType, &code, &sets, &t1)) desc->SwitchType = 128;
  DWORD st = desc->SwitchType;
  for (DWORD d = 0; d < desc->Ports; ++d) {
    WAN_PORT_ENTRY& port = desc->Port[d];
    Key dkey;
    e = dkey.Open(adapter.get(), std::to_string(d), KEY_READ);
    if (e != ERROR_SUCCESS) return Fail(static_cast<DWORD>(e));
    error = read(dkey, "IsdnNumBChannels", &port.Endpoints);
    if (error == ERROR_SUCCESS && (port.Endpoints < 1 || port.Endpoints > kMaxBChannels)) error = ERROR_NO_SUCH_DEVINST;
    if (error != ERROR_SUCCESS) return Fail(error);
    if (port.Endpoints != 2 || !(st == 4 || st == 2048 || st == 2 || st == 8)) continue;
    for (DWORD b = 0; b < 2; ++b) {
      Key bkey;
      e = bkey.Open(dkey.get(), std::to_string(b), KEY_READ);
      if (e != ERROR_SUCCESS) return Fail(static_cast<DWORD>(e));
      std::string spid, phone;
      if (!bkey.String("IsdnSpid", &spid, WAN_TEXT) || !bkey.String("IsdnPhoneNumber", &phone, WAN_TEXT))
        return Fail(ERROR_NO_SUCH_DEVINST);
      CopyText(b == 0 ? port.Spid1 : port.Spid2, spid.c_str());
      CopyText(b == 0 ? port.Phone1 : port.Phone2, phone.c_str());
    }
  }
  return TRUE;
}

BOOL WANApplyToCard(const char* driverKey, WAN_ENDPOINT_DESC* desc) {
  Key adapter;
  CARD_SLOT* slot = CardOf(driverKey, &adapter, KEY_READ);
  DWORD code = 0, sets = 0;
  BOOL t1 = FALSE;
  if (!slot || !WANSwitchCode(desc->SwitchType, &code, &sets, &t1)) return Fail(ERROR_NO_SUCH_DEVINST);
  // The card type, not the registry, says which port records there are: an
  // entry must name a port of the card's ISDN kind.
  DWORD kind = PortsOf(slot, CFG_KIND_BRI) ? CFG_KIND_BRI : CFG_KIND_PRI;
  DWORD count = PortsOf(slot, kind);
  if (count == 0 || desc->Ports > count) return Fail(ERROR_NO_SUCH_DEVINST);
  for (DWORD d = 0; d < desc->Ports; ++d)
    if ((desc->Port[d].Endpoints == 2) != (kind == CFG_KIND_BRI)) return Fail(ERROR_NO_SUCH_DEVINST);

  bool changed = false;
  DWORD total = 0;
  for (DWORD d = 0; d < desc->Ports; ++d) {
    WAN_PORT_ENTRY& e = desc->Port[d];
    PPF_PORT* r = &slot->Ports[kind][d];
    Profile p{r};
    BYTE len = 0;
    BYTE* v = HasProfile(r) ? p.Find(kTagSwitch, 0, &len) : nullptr;
    if (!v || len < 3) break;
    bool portChanged = false;
    if (kind == CFG_KIND_BRI) {
      portChanged = ApplyBasicSwitch(p, code, sets, e);
      portChanged = ApplySpids(p, d, code, sets, e) || portChanged;
      total += 2;
    } else {
      if ((v[1] & 0x0F) != code) {
        v[1] = static_cast<BYTE>((v[1] & 0xB0) | code | (t1 ? 0x40 : 0));
        portChanged = true;
      }
      e.Endpoints = t1 ? kT1Channels : kMaxBChannels;
      total += e.Endpoints;
    }
    if (portChanged) {
      r->Changed = 1;
      changed = true;
    }
  }
  const CFG_CARD_TYPE* type = CFGCardType(slot->TypeIndex);
  PPF_PORT* modem = &slot->Ports[CFG_KIND_DM][0];
  if (changed && type && type->Desc.Ports[CFG_KIND_DM] && HasProfile(modem)) {
    Profile m{modem};
    BYTE len = 0;
    if (BYTE* line = TLVFindNested(m.list(), 5, 6, &len, m.used()); line && len >= 1) {
      line[0] = t1 ? 1 : 0;
      modem->Changed = 1;
    }
  }
  desc->Total = total;
  if (!WANUpdateEndpoints(driverKey, desc)) return FALSE;
  if (!changed) return TRUE;
  slot->Card.Running = CFGControlDevice(slot->Card.Slot, CFG_CHECK_ADAPTER, nullptr) ? 1 : 0;
  GT4_HANDLE client = AGDOpenClient();
  if (!client) return Fail(ERROR_NO_SUCH_DEVINST);
  BOOL saved = PPFSaveCard(nullptr, client, slot);
  AGDCloseClient(client);
  return saved;
}
