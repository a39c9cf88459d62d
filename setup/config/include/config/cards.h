// Card types, port kinds and protocol modules known to the adapter setup,
// and their look-ups.
#pragma once

#include "win32/types.h"

// Port kinds, in the order of every per-port-kind array.
#define CFG_KIND_PSTN 0
#define CFG_KIND_ADSL 1
#define CFG_KIND_SR 2
#define CFG_KIND_BRI 3
#define CFG_KIND_PRI 4
#define CFG_KIND_DM 5
#define CFG_PORT_KINDS 6
#define CFG_MAX_PORTS 4

// Line variants of a card's firmware.
#define CFG_VARIANT_ISDN 0
#define CFG_VARIANT_ATM 1
#define CFG_VARIANT_LEASED 2
#define CFG_LINE_VARIANTS 3

// Capability flags of a card type.
#define CFG_CAP_MVIP 0x1u
#define CFG_CAP_MODEMS 0x2u

#define CFG_CARD_TYPES 20
#define CFG_MODULES 20
#define CFG_NO_MODULE 0xFFFFu

// The description of a card type, as the configuration interface hands it out (108 bytes).
struct CFGC_CARD_DESC {
  DWORD TypeId;
  CHAR ModelName[48];
  DWORD Ports[CFG_PORT_KINDS];
  DWORD Reserved1[2];
  DWORD Flags;
  DWORD Reserved2[5];
};
static_assert(sizeof(CFGC_CARD_DESC) == 108);

// One protocol module found in a card's firmware image, as the configuration interface
// hands it out: its state, id and identification text split into six fields that point
// into the text.
#define CFGC_PROTOCOL_TEXT 134
#define CFGC_PROTOCOL_FIELDS 6
struct CFGC_PROTOCOL {
  DWORD State;     // 1 board not running, 3 running, 2 running and an object of the module failed to load
  WORD ModuleId;   // CFG_NO_MODULE when the module is not in the module table
  CHAR Text[CFGC_PROTOCOL_TEXT];
  CHAR* Field[CFGC_PROTOCOL_FIELDS];  // name, version, hardware, environment, parameters, copyright
  BYTE Reserved[32];
};

struct CFG_FIRMWARE_VARIANT {
  DWORD Standard;
  CHAR ImageName[256];  // base name without extension; empty: no image for this variant
};

struct CFG_CARD_TYPE {
  CFGC_CARD_DESC Desc;
  CFG_FIRMWARE_VARIANT Firmware[CFG_LINE_VARIANTS];
  DWORD Reserved;
  DWORD PciDeviceId;
};

struct CFG_PORT_KIND {
  DWORD Configurable;   // the kind has parameter profiles that the setup edits
  DWORD Shared;         // every port of the kind uses port 0's profiles
  DWORD ProfileCount;
  WORD ModuleId[2];     // CFG_NO_MODULE: none
  CHAR NamePattern[2][32];  // "%d" stands for the port number
  DWORD LabelId;
  DWORD VariantLabelId;
};

struct CARD_SLOT;
struct DLG_RECORD;

// Routines on a protocol module's network list (the list head is the module's own type).
using CFG_NET_COPY = BOOL (*)(void* destinationHead, const void* sourceHead);
using CFG_NET_FREE = void (*)(void* head);
using CFG_NET_LOAD = BOOL (*)(void* head, CARD_SLOT* slot);

struct CFG_MODULE {
  const char* Name;      // the trailing blank is part of the name
  WORD ModuleId;
  WORD AltModuleId;      // CFG_NO_MODULE: none
  const DLG_RECORD* Editor;
  CFG_NET_COPY Copy;
  CFG_NET_FREE Free;
  CFG_NET_LOAD Load;
};

// Card types. Each look-up answers a row (0..19) or -1.
const CFG_CARD_TYPE* CFGCardType(DWORD row);  // null outside the table
INT CFGFindCardType(DWORD typeId);
INT CFGFindCardTypeByPciId(DWORD pciDeviceId);
// Base name of the firmware image of a card type for a line variant ("" when the type has no
// image for it). A row or a variant outside the table (a card whose ports use different
// variants has variant 3) gives null with ERROR_INVALID_PARAMETER.
const char* CFGCardImageName(DWORD row, DWORD variant);

// Port kinds: (line variant, kind); null outside the table.
const CFG_PORT_KIND* CFGPortKind(DWORD variant, DWORD kind);
// Label of a port kind in a shared buffer that the next call overwrites.
const char* CFGPortKindLabel(DWORD kind, DWORD variant, BOOL specific);

// Protocol modules.
const CFG_MODULE* CFGModule(DWORD row);  // null outside the table
// Row of the module whose name the given name field begins with (case-insensitive, the
// field at least as long as the row's name); -1 when none.
INT CFGFindModule(const char* nameField);
// Row whose module id or alternate id equals the id; -1 when none.
INT CFGFindModuleById(WORD moduleId);
// The network editor and the network routines of a module row are supplied by the
// network editors when they are linked in.
BOOL CFGSetModuleNetworks(DWORD row, const DLG_RECORD* editor, CFG_NET_COPY copy, CFG_NET_FREE free,
                          CFG_NET_LOAD load);

// Bus types: the bus table has one row, PCI (5). Answers the bus type or -1.
INT CFGBusType(DWORD value);
const char* CFGBusName(INT busType);

// The process-wide setup flags word (bits 0x30 ISDN, 0x40 ATM, 0x80 leased line).
DWORD CFGGetSetupFlags();
void CFGSetSetupFlags(DWORD flags);

// The setup's texts by string id; "" for an id it does not know.
const char* CFGString(DWORD id);
