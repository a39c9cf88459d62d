#include "agenda/ports.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "prim/prim.h"
#include "setuplib/tlv.h"
#include "win32/error.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"

namespace {

PPF_PORT_EDITOR g_editors[PPF_EDITORS] = {};
PPF_LINE_DIALOG g_lineDialog = nullptr;
PPF_INTERFACE g_interface = {};

constexpr DWORD kWriteAuto = AGD_CODE(AGD_WRITE, AGD_KIND_SVR, AGD_MARK_LOAD);
constexpr DWORD kWriteKept = AGD_CODE(AGD_WRITE, AGD_KIND_SVR, AGD_NO_AUTOLOAD);

DWORD PortsOf(const CARD_SLOT* slot, DWORD kind) {
  const CFG_CARD_TYPE* type = CFGCardType(slot->TypeIndex);
  if (!type || kind >= CFG_PORT_KINDS) return 0;
  DWORD n = type->Desc.Ports[kind];
  return n < CFG_MAX_PORTS ? n : CFG_MAX_PORTS;
}

bool KnownCard(const CARD_SLOT* slot) { return slot->Card.State == 2 && slot->TypeIndex != 0; }

// The line selection profile is the second profile of a primary-rate port.
bool IsLineSelection(DWORD kind, DWORD i) { return kind == CFG_KIND_PRI && i == 1; }

// The profile's tag list: where it begins and how much of it is in use.
BYTE* List(PPF_PORT* r, DWORD i) { return r->Buffer[i] + PPF_HEAD; }
DWORD Used(const PPF_PORT* r, DWORD i) { return r->Length[i] > PPF_HEAD ? r->Length[i] - PPF_HEAD : 0; }

// Builds one default profile: the module byte, then the records.
void Put(PPF_PORT* r, DWORD i, BYTE module, const std::vector<BYTE>& records) {
  BYTE* b = r->Buffer[i];
  if (!b) return;
  std::memset(b + AGD_NAME, 0, r->Capacity[i] - AGD_NAME);
  b[AGD_NAME] = module;
  if (!records.empty()) std::memcpy(b + PPF_HEAD, records.data(), records.size());
  r->Length[i] = PPF_HEAD + static_cast<DWORD>(records.size());
}

// The U-interface basic-rate card types.
bool UInterface(const CARD_SLOT* slot) {
  const CFG_CARD_TYPE* t = CFGCardType(slot->TypeIndex);
  DWORD id = t ? t->Desc.TypeId : 0;
  return id == 0x9006 || id == 0x9007 || id == 0x9027;
}

BOOL SaveFailed(HWND owner, const CARD_SLOT* slot, DWORD kind, DWORD port, DWORD textId, const char* name) {
  DWORD error = GetLastError();
  AGDMessage(owner, 14000, textId, AGD_ICON_STOP, static_cast<int>(slot->Card.Slot), static_cast<int>(port),
             CFGPortKindLabel(kind, slot->Ports[kind][port].Variant, slot->Modules.FirmwareState != 0), error, name);
  SetLastError(error);
  return FALSE;
}

BOOL WriteProfile(GT4_HANDLE client, const CARD_SLOT* slot, PPF_PORT* r, DWORD i, DWORD code) {
  return AGDRequest(client, slot->Card.Slot, code, r->Buffer[i], r->Length[i]);
}

// The port records that differ from variant to variant kept in the store,
// not loaded automatically.
BOOL SaveOtherVariants(HWND owner, GT4_HANDLE client, CARD_SLOT* slot, DWORD kind, DWORD port) {
  PPF_PORT* r = &slot->Ports[kind][port];
  DWORD own = r->Variant;
  BOOL ok = TRUE;
  char failed[AGD_NAME] = "";
  for (DWORD v : {static_cast<DWORD>(CFG_VARIANT_ISDN), static_cast<DWORD>(CFG_VARIANT_LEASED)}) {
    const CFG_PORT_KIND* row = CFGPortKind(v, kind);
    if (v == own || !row || !row->Configurable) continue;
    r->Variant = v;
    PPFFreePort(r);
    PPFLoadPortOpen(slot, TRUE, FALSE, kind, port);
    for (DWORD i = 0; ok && i < row->ProfileCount; ++i) {
      if (IsLineSelection(kind, i) || !r->Buffer[i]) continue;
      if (!WriteProfile(client, slot, r, i, kWriteKept)) {
        ok = FALSE;
        std::memcpy(failed, r->Buffer[i], AGD_NAME - 1);
      }
    }
    if (!ok) break;
  }
  DWORD error = GetLastError();
  r->Variant = own;
  PPFFreePort(r);
  PPFLoadPortOpen(slot, TRUE, FALSE, kind, port);
  if (!ok) {
    SetLastError(error);
    return SaveFailed(owner, slot, kind, port, 15042, failed);
  }
  return TRUE;
}

// The line a port's first profile runs on, told by the profile's module: an
// ISDN port's software config (record 17) has the T1 bit (0x40) in its
// second byte; a leased-line or ATM port's has its line type in sub-record 4
// (1 E1, 2 or 255 T1).
DWORD LineOf(PPF_PORT* r) {
  if (r->Buffer[0] == nullptr || r->Length[0] <= PPF_HEAD) return PPF_LINE_UNKNOWN;
  BYTE length = 0;
  BYTE* config = TLVFind(List(r, 0), 17, &length, Used(r, 0));
  if (config == nullptr) return PPF_LINE_UNKNOWN;
  switch (r->Buffer[0][AGD_NAME]) {
    case 0x10:
      return length >= 2 ? (config[1] & 0x40 ? PPF_LINE_T1 : PPF_LINE_E1) : PPF_LINE_UNKNOWN;
    case 0x23:
    case 0x24: {
      BYTE typeLength = 0;
      const BYTE* type = TLVFind(config, 4, &typeLength, length);
      if (type == nullptr || typeLength != 1) return PPF_LINE_UNKNOWN;
      return type[0] == 1 ? PPF_LINE_E1 : PPF_LINE_T1;
    }
    default:
      return PPF_LINE_UNKNOWN;
  }
}

}  // namespace

PPF_PORT* PPFRecord(CARD_SLOT* slot, DWORD kind, DWORD port) {
  if (kind >= CFG_PORT_KINDS || port >= CFG_MAX_PORTS) return nullptr;
  PPF_PORT* r = &slot->Ports[kind][port];
  const CFG_PORT_KIND* row = CFGPortKind(r->Variant, kind);
  if (port > 0 && row && row->Shared) return &slot->Ports[kind][0];
  return r;
}

const CFG_PORT_KIND* PPFRow(const CARD_SLOT* slot, DWORD kind, DWORD port) {
  if (kind >= CFG_PORT_KINDS || port >= CFG_MAX_PORTS) return nullptr;
  return CFGPortKind(slot->Ports[kind][port].Variant, kind);
}

BOOL PPFProfileName(const CARD_SLOT* slot, DWORD kind, DWORD port, DWORD i, char name[AGD_NAME]) {
  const CFG_PORT_KIND* row = PPFRow(slot, kind, port);
  if (!row || i >= row->ProfileCount || !row->NamePattern[i][0]) return FALSE;
  std::string pattern = row->NamePattern[i];
  size_t at = pattern.find("%d");
  std::string text = row->Shared || at == std::string::npos
                         ? pattern
                         : pattern.substr(0, at) + std::to_string(port) + pattern.substr(at + 2);
  std::snprintf(name, AGD_NAME, "%s", text.c_str());
  return TRUE;
}

void PPFBuildDefaults(CARD_SLOT* slot, DWORD kind, DWORD port) {
  PPF_PORT* r = &slot->Ports[kind][port];
  const BYTE p = static_cast<BYTE>(port);
  switch (kind) {
    case CFG_KIND_SR: {
      if (r->Variant != CFG_VARIANT_ISDN) return;
      const BYTE n = static_cast<BYTE>(PortsOf(slot, kind));
      std::vector<BYTE> t = {0x03, n};
      t.insert(t.end(), n, 0x03);
      t.push_back(0x04);
      t.push_back(n);
      t.insert(t.end(), n, 0x01);
      Put(r, 0, 0x19, t);
      return;
    }
    case CFG_KIND_BRI:
      if (r->Variant != CFG_VARIANT_ISDN) return;
      Put(r, 0, 0x10,
          {0x11, 5, p, static_cast<BYTE>(UInterface(slot) ? 0x21 : 0x20), 0x01, 0x00, 0x00, 0x15, 2, p, 0x00});
      Put(r, 1, 0x18, {});
      return;
    case CFG_KIND_PRI:
      switch (r->Variant) {
        case CFG_VARIANT_ISDN:
          Put(r, 0, 0x10, {0x11, 5, p, 0x30, 0x01, 0x00, 0x02, 0x13, 3, p, 0x00, 0x00, 0x15, 2, p, 0x00});
          Put(r, 1, 0xFF, {0x03, 2, 0x00, 0x10});
          return;
        case CFG_VARIANT_ATM: {
          // The whole line (slots mask 0) of the port's line: on E1 line
          // type 1, HDB3 and CRC4; on T1 line type 2, B8ZS and CRC6.
          const bool e1 = r->Line == PPF_LINE_E1;
          Put(r, 0, 0x24,
              {0x11, 0x2B, 0x01, 1,    p,    0x04, 1,    static_cast<BYTE>(e1 ? 0x01 : 0x02),
               0x0C, 4,    0x00, 0x00, 0x00, 0x00, 0x0D, 2,
               0x00, 0x00, 0x0E, 4,    0x00, 0x00, 0x00, 0x05,
               0x03, 1,    0x01, 0x06, 1,    0x01, 0x07, 1,
               static_cast<BYTE>(e1 ? 0x01 : 0x02), 0x05, 1, static_cast<BYTE>(e1 ? 0x03 : 0x01),
               0x08, 1,    0x01, 0x09, 1,    0x01, 0x0A, 1,    0x01});
          Put(r, 1, 0xFF, {});
          return;
        }
        case CFG_VARIANT_LEASED:
          if (r->Line == PPF_LINE_E1)
            // The port's E1 line: HDB3, CRC4, and all of its 31 time slots.
            Put(r, 0, 0x23,
                {0x11, 0x1F, 0x01, 1,    p,    0x04, 1,    0x01, 0x03, 1,    0x01, 0x06, 1,    0x01, 0x07, 1,    0x01,
                 0x05, 1,    0x03, 0x08, 1,    0x01, 0x09, 1,    0x01, 0x0A, 1,    0x01, 0x0F, 2,    0x10, 0x00, 0x11,
                 0x0F, 0x01, 1,    p,    0x10, 1,    0x00, 0x12, 1,    0x02, 0x11, 4,    0x7F, 0xFF, 0xFF, 0xFF});
          else
            Put(r, 0, 0x23,
                {0x11, 0x1F, 0x01, 1,    p,    0x04, 1,    0x02, 0x03, 1,    0x01, 0x06, 1,    0x01, 0x07, 1,    0x02,
                 0x05, 1,    0x01, 0x08, 1,    0x01, 0x09, 1,    0x01, 0x0A, 1,    0x01, 0x0F, 2,    0x10, 0x00, 0x11,
                 0x0F, 0x01, 1,    p,    0x10, 1,    0x00, 0x12, 1,    0x02, 0x11, 4,    0x00, 0xFF, 0xFF, 0xFF});
          Put(r, 1, 0xFF, {0x03, 2, 0x00, 0x23});
          return;
      }
      return;
    case CFG_KIND_DM:
      if (r->Variant != CFG_VARIANT_ISDN) return;
      Put(r, 0, 0x22, {0x05, 3, 0x06, 0x01, static_cast<BYTE>(UInterface(slot) ? 0x01 : 0x00)});
      return;
    default:
      return;
  }
}

void PPFLoadPort(GT4_HANDLE client, CARD_SLOT* slot, BOOL reload, BOOL markChanged, DWORD kind, DWORD port) {
  if (kind >= CFG_PORT_KINDS || port >= CFG_MAX_PORTS) return;
  PPF_PORT* r = &slot->Ports[kind][port];
  const CFG_PORT_KIND* row = CFGPortKind(r->Variant, kind);
  if (!row || !row->Configurable || (port > 0 && row->Shared)) return;
  if (markChanged) r->Changed = 1;
  for (DWORD i = 0; i < row->ProfileCount; ++i) {
    if (r->Buffer[i]) continue;
    r->Changed = 1;
    r->Length[i] = 0;
    r->Capacity[i] = PPF_CAPACITY;
    r->Buffer[i] = static_cast<BYTE*>(std::calloc(PPF_CAPACITY, 1));
    if (!r->Buffer[i]) return;
    char name[AGD_NAME] = "";
    PPFProfileName(slot, kind, port, i, name);
    std::memcpy(r->Buffer[i], name, std::strlen(name));
  }
  if (!reload && r->Length[0] != 0) return;
  for (DWORD i = 0; i < row->ProfileCount; ++i) {
    DWORD got = 0;
    if (client &&
        AGDRequest(client, slot->Card.Slot, AGD_CODE(AGD_READ, AGD_KIND_SVR, 0), r->Buffer[i], r->Capacity[i], nullptr,
                   &got) &&
        got >= PPF_HEAD && got <= r->Capacity[i]) {
      r->Length[i] = got;
      r->Changed = 0;
      continue;
    }
    // Not stored (or not readable): the defaults, to be written at the next
    // save.
    PPFBuildDefaults(slot, kind, port);
    r->Changed = 1;
    if (i == 0) break;
  }
}

BOOL PPFLoadPortOpen(CARD_SLOT* slot, BOOL reload, BOOL markChanged, DWORD kind, DWORD port) {
  if (!KnownCard(slot)) return FALSE;
  GT4_HANDLE client = AGDOpenClient();
  PPFLoadPort(client, slot, reload, markChanged, kind, port);
  AGDCloseClient(client);
  return TRUE;
}

BOOL PPFLoadCard(CARD_SLOT* slot, BOOL reload, BOOL markChanged) {
  if (!KnownCard(slot)) return FALSE;
  GT4_HANDLE client = AGDOpenClient();  // none: the defaults
  for (DWORD kind = 0; kind < CFG_PORT_KINDS; ++kind)
    for (DWORD port = 0; port < PortsOf(slot, kind); ++port) PPFLoadPort(client, slot, reload, markChanged, kind, port);
  AGDCloseClient(client);
  return TRUE;
}

BOOL PPFSavePort(HWND owner, GT4_HANDLE client, CARD_SLOT* slot, DWORD kind, DWORD port) {
  PPF_PORT* r = &slot->Ports[kind][port];
  const CFG_PORT_KIND* row = CFGPortKind(r->Variant, kind);
  if (!row) return FALSE;
  for (DWORD i = 0; i < row->ProfileCount; ++i) {
    if (!r->Buffer[i]) continue;
    if (!WriteProfile(client, slot, r, i, IsLineSelection(kind, i) ? kWriteKept : kWriteAuto))
      return SaveFailed(owner, slot, kind, port, 15042, reinterpret_cast<const char*>(r->Buffer[i]));
  }
  r->Changed = 0;
  return SaveOtherVariants(owner, client, slot, kind, port);
}

BOOL PPFDeletePort(HWND owner, GT4_HANDLE client, CARD_SLOT* slot, BOOL boardRunning, DWORD kind, DWORD port) {
  PPF_PORT* r = &slot->Ports[kind][port];
  const CFG_PORT_KIND* row = CFGPortKind(r->Variant, kind);
  DWORD code = AGD_CODE(AGD_DELETE, AGD_KIND_SVR, boardRunning ? AGD_BOARD : 0);
  for (DWORD i = 0; row && i < row->ProfileCount; ++i) {
    char name[AGD_NAME] = "";
    if (r->Buffer[i])
      std::memcpy(name, r->Buffer[i], AGD_NAME - 1);
    else if (!PPFProfileName(slot, kind, port, i, name))
      continue;
    if (!AGDRequest(client, slot->Card.Slot, code, name, AGD_NAME) && GetLastError() != GT4_ERR_DATA_NOT_FOUND)
      return SaveFailed(owner, slot, kind, port, 15051, name);
    std::free(r->Buffer[i]);
    r->Buffer[i] = nullptr;
  }
  std::memset(r, 0, sizeof *r);
  return TRUE;
}

BOOL PPFSaveCard(HWND owner, GT4_HANDLE client, CARD_SLOT* slot) {
  BOOL result = TRUE;
  for (DWORD kind = 0; kind < CFG_PORT_KINDS; ++kind) {
    DWORD count = PortsOf(slot, kind);
    for (DWORD port = 0; port < CFG_MAX_PORTS; ++port) {
      PPF_PORT* r = &slot->Ports[kind][port];
      const CFG_PORT_KIND* row = CFGPortKind(r->Variant, kind);
      if (!row || !row->Configurable || (port > 0 && row->Shared) || !r->Buffer[0]) continue;
      if (port < count) {
        if (r->Changed && !PPFSavePort(owner, client, slot, kind, port)) result = FALSE;
      } else if (!PPFDeletePort(owner, client, slot, slot->Card.Running, kind, port)) {
        result = FALSE;
      }
    }
  }
  return result;
}

BOOL PPFSaveCards(HWND owner, CFG_STORE* store, DWORD first, DWORD count) {
  GT4_HANDLE client = AGDOpenClient();
  if (!client) {
    AGDMessage(owner, 14000, 15039, AGD_ICON_STOP, GetLastError());
    return FALSE;
  }
  BOOL result = TRUE;
  for (DWORD n = first; n < first + count && n < CFG_SLOTS; ++n) {
    CARD_SLOT* slot = &store->Slots[n];
    if (KnownCard(slot) && slot->KeyPresent && !PPFSaveCard(owner, client, slot)) result = FALSE;
  }
  AGDCloseClient(client);
  return result;
}

DWORD PPFGetLineVariant(CARD_SLOT* slot, DWORD kind, DWORD port) {
  PPF_PORT* r = PPFRecord(slot, kind, port);
  if (!r || kind != CFG_KIND_PRI || !r->Buffer[1]) return CFG_VARIANT_ISDN;
  BYTE len = 0;
  BYTE* v = TLVFind(List(r, 1), 3, &len, Used(r, 1));
  if (!v || len != 2) return CFG_VARIANT_ISDN;
  WORD module = static_cast<WORD>(v[0] << 8 | v[1]);
  return module == 0x0023 ? CFG_VARIANT_LEASED : module == 0x0024 ? CFG_VARIANT_ATM : CFG_VARIANT_ISDN;
}

BOOL PPFSetLineVariant(CARD_SLOT* slot, DWORD kind, DWORD port, DWORD variant) {
  PPF_PORT* r = PPFRecord(slot, kind, port);
  if (!r || kind != CFG_KIND_PRI || !r->Buffer[1] || variant == CFG_VARIANT_ATM || variant > CFG_VARIANT_LEASED)
    return FALSE;
  const BYTE value[2] = {0x00, static_cast<BYTE>(variant == CFG_VARIANT_LEASED ? 0x23 : 0x10)};
  DWORD used = Used(r, 1);
  if (!TLVUpdate(List(r, 1), &used, r->Capacity[1] - PPF_HEAD, 3, 2, value, 0) && GetLastError() != 0) return FALSE;
  r->Length[1] = used + PPF_HEAD;
  r->Changed = 1;
  return TRUE;
}

DWORD PPFGetShowLineDialog(CARD_SLOT* slot, DWORD kind, DWORD port) {
  PPF_PORT* r = PPFRecord(slot, kind, port);
  if (!r) return 0;
  DWORD flag = 0;
  if (FWMFind(slot->Modules.First, FWM_MODULE_ISDN) && FWMFind(slot->Modules.First, FWM_MODULE_LEASED)) {
    flag = 1;
    BYTE len = 0;
    BYTE* v = r->Buffer[1] ? TLVFind(List(r, 1), 4, &len, Used(r, 1)) : nullptr;
    if (v && len == 1) flag = v[0];
  }
  r->ShowLineDialog = flag;
  return flag;
}

BOOL PPFSetShowLineDialog(CARD_SLOT* slot, DWORD kind, DWORD port, DWORD flag) {
  PPF_PORT* r = PPFRecord(slot, kind, port);
  if (!r || !r->Buffer[1]) return FALSE;
  const BYTE value = static_cast<BYTE>(flag);
  DWORD used = Used(r, 1);
  if (!TLVUpdate(List(r, 1), &used, r->Capacity[1] - PPF_HEAD, 4, 1, &value, 0) && GetLastError() != 0) return FALSE;
  r->Length[1] = used + PPF_HEAD;
  r->Changed = 1;
  return TRUE;
}

void PPFFreePort(PPF_PORT* record) {
  if (DWORD line = LineOf(record); line != PPF_LINE_UNKNOWN) record->Line = line;
  for (DWORD i = 0; i < 2; ++i) {
    std::free(record->Buffer[i]);
    record->Buffer[i] = nullptr;
    record->Length[i] = 0;
  }
}

void PPFFreeCard(CARD_SLOT* slot) {
  for (auto& kind : slot->Ports)
    for (PPF_PORT& r : kind) PPFFreePort(&r);
}

BOOL PPFCopyCard(CARD_SLOT* destination, const CARD_SLOT* source) {
  BOOL ok = TRUE;
  for (DWORD k = 0; k < CFG_PORT_KINDS; ++k)
    for (DWORD p = 0; p < CFG_MAX_PORTS; ++p) {
      PPF_PORT& d = destination->Ports[k][p];
      const PPF_PORT& s = source->Ports[k][p];
      d = s;
      for (DWORD i = 0; i < 2; ++i) {
        d.Buffer[i] = nullptr;
        if (!s.Buffer[i]) continue;
        d.Buffer[i] = static_cast<BYTE*>(std::calloc(s.Capacity[i], 1));
        if (!d.Buffer[i]) {
          d.Length[i] = 0;
          ok = FALSE;
          continue;
        }
        std::memcpy(d.Buffer[i], s.Buffer[i], s.Length[i] <= s.Capacity[i] ? s.Length[i] : s.Capacity[i]);
      }
    }
  return ok;
}

BOOL PPFRefreshSerial(CARD_SLOT* slot) {
  DWORD serial = 0;
  if (!PRIMReadSerialNumber(slot->Card.Slot, &serial)) return FALSE;
  if (serial == slot->HRes.SerialNumber) return TRUE;
  slot->HRes.SerialNumber = serial;
  char path[128];
  std::snprintf(path, sizeof path, "%s\\%s%d", "System\\CurrentControlSet\\Services\\OrbCORE\\Parameters", "Card",
                static_cast<int>(slot->Card.Slot));
  orb::registry::ScopedKey key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_ALL_ACCESS, key.Receive()) == ERROR_SUCCESS) {
    RegSetValueExA(key.get(), "SerialNumber", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&serial), sizeof serial);
    key.Reset();
  }
  return TRUE;
}

// ---- editing ------------------------------------------------------------------------

void PPFSetPortEditor(DWORD which, PPF_PORT_EDITOR editor) {
  if (which < PPF_EDITORS) g_editors[which] = editor;
}
void PPFSetLineDialog(PPF_LINE_DIALOG dialog) { g_lineDialog = dialog; }
void PPFSetInterface(const PPF_INTERFACE* hooks) { g_interface = hooks ? *hooks : PPF_INTERFACE{}; }

INT PPFLineDialog(HWND owner, CARD_SLOT* slot, DWORD kind, DWORD port, BOOL force) {
  PPF_PORT* r = PPFRecord(slot, kind, port);
  if (!r) return 0;
  if (kind != CFG_KIND_PRI || (!force && r->ShowLineDialog != 1)) return 1;
  DWORD variant = r->Variant, show = r->ShowLineDialog;
  INT answer = g_lineDialog ? g_lineDialog(owner, slot->Card.Slot, kind, port, &variant, &show) : ERROR_CANCELLED;
  if (answer != 1) return answer;
  bool variantChanged = variant != r->Variant;
  if (!variantChanged && show == r->ShowLineDialog) return force ? 0 : 1;
  r->Variant = variant;
  r->ShowLineDialog = show;
  PPFFreePort(r);
  PPFLoadPortOpen(slot, TRUE, TRUE, kind, port);
  PPFSetShowLineDialog(slot, kind, port, show);
  PPFSetLineVariant(slot, kind, port, variant);
  // The card's variant: that of its ports, or 3 when they differ.
  bool seen[CFG_LINE_VARIANTS] = {};
  DWORD distinct = 0;
  for (DWORD p = 0; p < PortsOf(slot, CFG_KIND_PRI); ++p) {
    DWORD v = slot->Ports[CFG_KIND_PRI][p].Variant;
    if (v >= CFG_LINE_VARIANTS || seen[v]) continue;
    seen[v] = true;
    ++distinct;
    slot->LineVariant = v == CFG_VARIANT_LEASED ? CFG_VARIANT_LEASED : CFG_VARIANT_ISDN;
  }
  if (distinct > 1) slot->LineVariant = 3;
  if (variantChanged) {
    if (g_interface.CardHasNetworks && g_interface.CardHasNetworks(slot->Card.Slot))
      AGDMessage(owner, 14000, 16003, AGD_ICON_EXCLAMATION);
    if (g_interface.Invalidate) g_interface.Invalidate();
  }
  return 1;
}

INT PPFEditPort(HWND owner, CARD_SLOT* slot, DWORD kind, DWORD port, BOOL forceLineDialog) {
  if (PPFLineDialog(owner, slot, kind, port, forceLineDialog) == 0) return 0;
  PPF_PORT* r = PPFRecord(slot, kind, port);
  const CFG_PORT_KIND* row = r ? CFGPortKind(r->Variant, kind) : nullptr;
  if (!row || !row->Configurable || !r->Buffer[0]) return 0;
  char label[MAX_PATH];
  std::snprintf(label, sizeof label, "%s", CFGPortKindLabel(kind, r->Variant, slot->Modules.FirmwareState != 0));
  char title[MAX_PATH];
  if (kind == CFG_KIND_DM) {
    std::snprintf(title, sizeof title, CFGString(14094), label);
  } else {
    char number[16] = "";
    if (PortsOf(slot, kind) >= 2) std::snprintf(number, sizeof number, "[%d] ", static_cast<int>(port));
    std::snprintf(title, sizeof title, CFGString(14028), label, number);
  }
  const DWORD which = kind == CFG_KIND_SR                                        ? PPF_EDITOR_LS
                      : kind == CFG_KIND_DM                                      ? PPF_EDITOR_DM
                      : kind == CFG_KIND_PRI && r->Variant == CFG_VARIANT_ATM    ? PPF_EDITOR_ATM
                      : kind == CFG_KIND_PRI && r->Variant == CFG_VARIANT_LEASED ? PPF_EDITOR_DDS
                                                                                 : PPF_EDITOR_ISDN;
  DWORD flags = 0x10000000u;
  if (row->Shared) flags |= port & 0xFF;
  // The line standard of a basic or primary rate port is locked in its
  // editor; the ISDN port editor also has the SPIDs and directory numbers
  // locked, which the platform's ISDN configuration gives. (In the leased
  // line editor the same bits would lock its channel arrows, its frame size
  // and its DS1 button, which nothing else edits.)
  if (kind == CFG_KIND_BRI || kind == CFG_KIND_PRI) flags |= 0x100u;
  if (which == PPF_EDITOR_ISDN) flags |= 0xF0000u;
  const CFG_CARD_TYPE* type = CFGCardType(slot->TypeIndex);
  if (kind == CFG_KIND_SR && type && (type->Desc.TypeId == 0x900C || type->Desc.TypeId == 0x900E)) flags |= 0x100u;
  PPF_EDIT_PROFILE views[2] = {};
  for (DWORD i = 0; i < row->ProfileCount && i < 2; ++i) {
    views[i].Used = static_cast<WORD>(Used(r, i));
    views[i].Capacity = static_cast<WORD>(r->Capacity[i] - PPF_HEAD);
    views[i].Data = r->Buffer[i] ? List(r, i) : nullptr;
    views[i].Title = i == 0 ? title : nullptr;
    views[i].Flags = flags;
  }
  PPF_PORT_EDITOR editor = g_editors[which];
  if (!editor) {
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
  }
  INT result = editor(owner, &views[0], row->ProfileCount > 1 ? &views[1] : nullptr);
  for (DWORD i = 0; i < row->ProfileCount && i < 2; ++i) {
    if (!r->Buffer[i]) continue;
    r->Length[i] = views[i].Used + PPF_HEAD;
    if (views[i].Changed) r->Changed = 1;
  }
  return result;
}
