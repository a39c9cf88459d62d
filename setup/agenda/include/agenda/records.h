// The configuration store of the adapter setup: one header and eight card
// slots, each with the port records of the card's parameter profiles and the
// module list of its firmware image. The first bytes of the header and of
// each slot are the records the configuration interface hands out.
#pragma once

#include "config/cards.h"
#include "firmware/fwm.h"
#include "win32/types.h"

#define CFG_SLOTS 8
#define CFG_PATH 260

// The header: the first 304 bytes of the configuration interface's record.
struct CFG_STORE_HEADER {
  DWORD CoreRunning;  // OrbCORE running or start-pending
  DWORD Gt4Running;   // OrbGT4 the same
  DWORD CardsRead;    // Card0..Card7 keys read successfully
  CHAR InstallDirectory[CFG_PATH];
  DWORD Services;  // CFG_SVC_* bits
  BYTE Reserved[28];
};
static_assert(sizeof(CFG_STORE_HEADER) == 304);

// Service bits of the header: exists, running (a running bit only with its exists bit).
#define CFG_SVC_CORE 0x1u
#define CFG_SVC_GT4 0x10u
#define CFG_SVC_TRUNK 0x100u
#define CFG_SVC_SERIAL 0x1000u
#define CFG_SVC_CAPI 0x10000u
#define CFG_SVC_RUNNING(bit) ((bit) << 1)

// One card as the configuration interface hands it out (564 bytes).
struct CFGC_CARD_RECORD {
  DWORD Slot;
  DWORD State;    // 0 no usable key, 1 bound to an installed adapter, 2 and the card type is known
  DWORD Running;  // the core driver's check of the adapter succeeds
  CHAR FirmwareDirectory[CFG_PATH];
  CHAR FirmwareFile[CFG_PATH];
  BYTE Reserved[32];
};
static_assert(sizeof(CFGC_CARD_RECORD) == 564);

// The hardware resources of a card (52 bytes).
struct CFGC_CARD_HRES {
  DWORD IoPort;
  DWORD IoIrq;
  DWORD IoMem;
  DWORD Reserved1;
  DWORD IoCom;
  BYTE DigitalModems;
  BYTE ComPorts;
  BYTE Reserved2;
  BYTE ShareOnMvip;
  DWORD SerialNumber;  // -1 when not read
  BYTE Reserved3[24];
};
static_assert(sizeof(CFGC_CARD_HRES) == 52);

// One port's parameter profiles. A profile buffer holds the board record:
// name[16], the module byte, then the profile's tag list from byte 17.
#define PPF_HEAD 17
#define PPF_CAPACITY 1024
struct PPF_PORT {
  DWORD Changed;         // differs from the board store, to be written
  DWORD Variant;         // line variant: 0 ISDN, 1 ATM, 2 leased line
  DWORD ShowLineDialog;  // primary-rate ports: the Line Properties dialog comes first
  DWORD Length[2];       // bytes in use, the head included
  DWORD Capacity[2];
  BYTE* Buffer[2];  // null while not built
  // The line a primary-rate port runs on as its profiles said it when they
  // were last freed (PPF_LINE_*): kept when the port changes its variant,
  // so that the leased line's and ATM's defaults run on the port's line.
  DWORD Line;
};
#define PPF_LINE_UNKNOWN 0
#define PPF_LINE_E1 1
#define PPF_LINE_T1 2

struct CARD_SLOT {
  CFGC_CARD_RECORD Card;
  DWORD Reserved0;
  DWORD Changed;          // the registry values must be written
  DWORD ComPortsChanged;  // the serial child's COM-port count must be written
  DWORD KeyPresent;
  DWORD Reserved1;
  DWORD LineVariant;  // 0..2, 3 when the primary-rate ports differ
  DWORD TypeIndex;    // row of the card-type table, 0 unknown
  DWORD PciDeviceId;  // -1 when absent or not in the table
  DWORD BusType;      // 5 or -1
  DWORD Reserved2[2];
  CFGC_CARD_HRES HRes;
  PPF_PORT Ports[CFG_PORT_KINDS][CFG_MAX_PORTS];
  FWM_LIST Modules;
  CHAR DriverKey[CFG_PATH];
  DWORD NewDevice;
  DWORD Upgrade;
  DWORD ResetResult;
};

struct CFG_STORE {
  DWORD Reserved;
  CFG_STORE_HEADER Header;
  CARD_SLOT Slots[CFG_SLOTS];
};

// The process's three stores: the one the setup edits, the reference copy
// taken when it was loaded, and the one behind the configuration interface.
#define CFG_WORKING 0
#define CFG_REFERENCE 1
#define CFG_INTERFACE 2
CFG_STORE* CFGStore(DWORD which);
