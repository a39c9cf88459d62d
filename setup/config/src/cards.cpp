#include "config/cards.h"

#include <cstdio>
#include <cstring>

#include "bytes/text_case.h"
#include "win32/error.h"

namespace {

constexpr CFG_CARD_TYPE Row(DWORD id, const char* model, DWORD sr, DWORD bri, DWORD pri, DWORD dm, DWORD flags,
                            const char* isdn, const char* atm, const char* leased, bool known = true) {
  CFG_CARD_TYPE t{};
  t.Desc.TypeId = id;
  for (size_t i = 0; i < sizeof t.Desc.ModelName - 1 && model[i]; ++i) t.Desc.ModelName[i] = model[i];
  t.Desc.Ports[CFG_KIND_SR] = sr;
  t.Desc.Ports[CFG_KIND_BRI] = bri;
  t.Desc.Ports[CFG_KIND_PRI] = pri;
  t.Desc.Ports[CFG_KIND_DM] = dm;
  t.Desc.Flags = flags;
  const char* names[CFG_LINE_VARIANTS] = {isdn, atm, leased};
  for (int v = 0; v < CFG_LINE_VARIANTS; ++v)
    for (size_t i = 0; names[v][i]; ++i) t.Firmware[v].ImageName[i] = names[v][i];
  t.Firmware[0].Standard = known ? 1 : 0;
  t.PciDeviceId = id;
  return t;
}

constexpr CFG_CARD_TYPE kCardTypes[CFG_CARD_TYPES] = {
    Row(0, "                     ", 0, 0, 0, 0, 0, "", "", "", false),
    Row(0x901F, "K510 MBoard", 0, 0, 0, 0, 0, "CVNPMB", "", ""),
    Row(0x9002, "K510-4P-BRI-ST", 0, 4, 0, 0, 0, "CVNPBT", "", ""),
    Row(0x9003, "K510-4P-BRI-ST", 0, 4, 0, 0, 1, "CVNPBT", "", ""),
    Row(0x9006, "K510-4P-BRI-U", 0, 4, 0, 0, 0, "CVNPBU", "", ""),
    Row(0x9007, "K510-4P-BRI-U", 0, 4, 0, 0, 1, "CVNPBU", "", ""),
    Row(0x9008, "K510-1P-SR", 1, 0, 0, 0, 0, "CVNPSR", "", ""),
    Row(0x900C, "K510-1P-SR+BRI-ST", 1, 1, 0, 0, 0, "CVNPST", "", ""),
    Row(0x900E, "K510-1P-SR+BRI-U", 1, 1, 0, 0, 0, "CVNPSU", "", ""),
    Row(0x9010, "K510-1P-PRI", 0, 0, 1, 0, 0, "CVNPPR", "CVNPPRA", "CVNPPR"),
    Row(0x9011, "K510-1P-PRI", 0, 0, 1, 0, 1, "CVNPPR", "CVNPPRA", "CVNPPR"),
    Row(0x9012, "K510-2P-PRI", 0, 0, 2, 0, 0, "CVNPPR", "", "CVNPPR"),
    Row(0x9052, "K410", 0, 0, 2, 0, 0, "CVNMPR", "CVNMPRA", "CVNMPR"),
    Row(0x9053, "K410", 0, 0, 2, 0, 0, "CVNMPR", "CVNMPRA", "CVNMPR"),
    Row(0x9057, "K410", 0, 0, 2, 0, 0, "CVNMPR", "CVNMPRA", "CVNMPR"),
    Row(0x9013, "K510-2P-PRI", 0, 0, 2, 0, 1, "CVNPPR", "CVNPPRA", "CVNPPR"),
    Row(0x9023, "K511-4P-BRI-ST", 0, 4, 0, 1, 3, "CVNPMT", "", ""),
    Row(0x9027, "K511-4P-BRI-U", 0, 4, 0, 1, 3, "CVNPMU", "", ""),
    Row(0x9031, "K511-1P-PRI", 0, 0, 1, 1, 3, "CVNPMP", "", "CVNPMP"),
    Row(0x9033, "K511-2P-PRI", 0, 0, 2, 1, 3, "CVNPMP", "", "CVNPMP"),
};

constexpr CFG_PORT_KIND Kind(DWORD configurable, DWORD shared, DWORD count, WORD m0, WORD m1, const char* p0,
                             const char* p1, DWORD label, DWORD variantLabel) {
  CFG_PORT_KIND k{};
  k.Configurable = configurable;
  k.Shared = shared;
  k.ProfileCount = count;
  k.ModuleId[0] = m0;
  k.ModuleId[1] = m1;
  for (size_t i = 0; p0[i]; ++i) k.NamePattern[0][i] = p0[i];
  for (size_t i = 0; p1[i]; ++i) k.NamePattern[1][i] = p1[i];
  k.LabelId = label;
  k.VariantLabelId = variantLabel;
  return k;
}

constexpr WORD NONE = CFG_NO_MODULE;

constexpr CFG_PORT_KIND kPortKinds[CFG_LINE_VARIANTS][CFG_PORT_KINDS] = {
    {
        Kind(0, 0, 0, NONE, NONE, "", "", 14423, 14423),
        Kind(0, 0, 0, NONE, NONE, "", "", 14424, 14424),
        Kind(1, 1, 1, 0x0019, NONE, "LS___PORT", "", 14425, 14425),
        Kind(1, 0, 2, 0x0010, 0x0018, "ISDN_PORT_BRI%d", "S16__PORT_BRI%d", 14426, 14426),
        Kind(1, 0, 2, 0x0010, 0x80FF, "ISDN_PORT_PRI%d", "CSU__PORT_PRI%d", 14432, 14427),
        Kind(1, 0, 1, 0x0022, NONE, "DM___PORT", "", 14429, 14429),
    },
    {
        Kind(0, 0, 0, NONE, NONE, "", "", 14423, 14423),
        Kind(0, 0, 0, NONE, NONE, "", "", 14424, 14424),
        Kind(0, 0, 1, NONE, NONE, "", "", 14425, 14425),
        Kind(0, 0, 2, NONE, NONE, "", "", 14426, 14426),
        Kind(1, 0, 2, 0x0024, 0x80FF, "ATM__PORT_PRI%d", "CSU__PORT_PRI%d", 14432, 14428),
        Kind(0, 0, 1, NONE, NONE, "", "", 14429, 14429),
    },
    {
        Kind(0, 0, 0, NONE, NONE, "", "", 14423, 14423),
        Kind(0, 0, 0, NONE, NONE, "", "", 14424, 14424),
        Kind(0, 1, 1, NONE, NONE, "", "", 14425, 14425),
        Kind(0, 0, 2, NONE, NONE, "", "", 14426, 14426),
        Kind(1, 0, 2, 0x0023, 0x80FF, "DDS__PORT_PRI%d", "CSU__PORT_PRI%d", 14432, 14430),
        Kind(0, 0, 1, NONE, NONE, "", "", 14429, 14429),
    },
};

// The network editors fill in their rows' editor and routines when they are linked in.
CFG_MODULE g_modules[CFG_MODULES] = {
    {"X.25 ", 0x0013, 0x0012, nullptr, nullptr, nullptr, nullptr},
    {"FR ", 0x001B, 0x001A, nullptr, nullptr, nullptr, nullptr},
    {"LLC2 ", 0x0021, NONE, nullptr, nullptr, nullptr, nullptr},
    {"LAPB ", 0x0011, NONE, nullptr, nullptr, nullptr, nullptr},
    {"PPP ", 0x0015, 0x0014, nullptr, nullptr, nullptr, nullptr},
    {"XLA ", 0x0017, 0x0016, nullptr, nullptr, nullptr, nullptr},
    {"FRLA", 0x001D, 0x001C, nullptr, nullptr, nullptr, nullptr},
    {"LS ", 0x0019, NONE, nullptr, nullptr, nullptr, nullptr},
    {"DM ", 0x0022, NONE, nullptr, nullptr, nullptr, nullptr},
    {"ISDN ", 0x0010, NONE, nullptr, nullptr, nullptr, nullptr},
    {"ATM ", 0x0024, NONE, nullptr, nullptr, nullptr, nullptr},
    {"DDS ", 0x0023, NONE, nullptr, nullptr, nullptr, nullptr},
    {"MVIP ", 0x001F, NONE, nullptr, nullptr, nullptr, nullptr},
    {"CAPI ", 0x0043, NONE, nullptr, nullptr, nullptr, nullptr},
    {"CSU ", 0x80FF, NONE, nullptr, nullptr, nullptr, nullptr},
    {"DRVD ", 0x80FE, NONE, nullptr, nullptr, nullptr, nullptr},
    {"ORBMTR ", 0x8010, NONE, nullptr, nullptr, nullptr, nullptr},
    {"ORBOS ", 0x8020, NONE, nullptr, nullptr, nullptr, nullptr},
    {"INTF ", 0x8030, NONE, nullptr, nullptr, nullptr, nullptr},
    {"FIRMWARE ", 0x8100, NONE, nullptr, nullptr, nullptr, nullptr},
};

DWORD g_setupFlags = 0;

using orb::bytes::Upper;

}  // namespace

const CFG_CARD_TYPE* CFGCardType(DWORD row) { return row < CFG_CARD_TYPES ? &kCardTypes[row] : nullptr; }

INT CFGFindCardType(DWORD typeId) {
  for (INT row = 0; row < CFG_CARD_TYPES; ++row)
    if (kCardTypes[row].Desc.TypeId == typeId) return row;
  return -1;
}

INT CFGFindCardTypeByPciId(DWORD pciDeviceId) {
  for (INT row = 0; row < CFG_CARD_TYPES; ++row)
    if (kCardTypes[row].PciDeviceId == pciDeviceId) return row;
  return -1;
}

const char* CFGCardImageName(DWORD row, DWORD variant) {
  if (row >= CFG_CARD_TYPES || variant >= CFG_LINE_VARIANTS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return kCardTypes[row].Firmware[variant].ImageName;
}

const CFG_PORT_KIND* CFGPortKind(DWORD variant, DWORD kind) {
  if (variant >= CFG_LINE_VARIANTS || kind >= CFG_PORT_KINDS) return nullptr;
  return &kPortKinds[variant][kind];
}

const char* CFGPortKindLabel(DWORD kind, DWORD variant, BOOL specific) {
  static char buffer[MAX_PATH];
  DWORD id = 0;
  if (const CFG_PORT_KIND* row = CFGPortKind(variant, kind))
    id = (specific || g_setupFlags >= 16) ? row->VariantLabelId : row->LabelId;
  if (id == 0) id = 14431;
  std::snprintf(buffer, sizeof buffer, "%s", CFGString(id));
  return buffer;
}

const CFG_MODULE* CFGModule(DWORD row) { return row < CFG_MODULES ? &g_modules[row] : nullptr; }

INT CFGFindModule(const char* nameField) {
  if (!nameField) return -1;
  for (INT row = 0; row < CFG_MODULES; ++row) {
    const char* name = g_modules[row].Name;
    size_t i = 0;
    while (name[i] && nameField[i] && Upper(name[i]) == Upper(nameField[i])) ++i;
    if (name[i] == '\0') return row;
  }
  return -1;
}

INT CFGFindModuleById(WORD moduleId) {
  for (INT row = 0; row < CFG_MODULES; ++row)
    if (g_modules[row].ModuleId == moduleId ||
        (g_modules[row].AltModuleId != NONE && g_modules[row].AltModuleId == moduleId))
      return row;
  return -1;
}

BOOL CFGSetModuleNetworks(DWORD row, const DLG_RECORD* editor, CFG_NET_COPY copy, CFG_NET_FREE free,
                          CFG_NET_LOAD load) {
  if (row >= CFG_MODULES) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  g_modules[row].Editor = editor;
  g_modules[row].Copy = copy;
  g_modules[row].Free = free;
  g_modules[row].Load = load;
  return TRUE;
}

INT CFGBusType(DWORD value) { return value == 5 ? 5 : -1; }

const char* CFGBusName(INT busType) { return busType == 5 ? "PCI" : nullptr; }

DWORD CFGGetSetupFlags() { return g_setupFlags; }
void CFGSetSetupFlags(DWORD flags) { g_setupFlags = flags; }
