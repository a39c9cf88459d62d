// The stacks that the Call Setup edits, read from a card's board object
// store and saved back: the call manager's and the ISDN RAS devices' ISDN
// stacks (bearer capabilities and the called number an incoming call must
// carry) and the digital-modem stacks of the RAS devices and COM ports
// (channel types, local numbers, modem initialization strings). Each stack
// is read into a CS_STACK, turned into a small editable cell, and rebuilt
// from the cell before it is saved.
#pragma once

#include <functional>

#include "gt4api/gt4api.h"
#include "win32/types.h"

#define CS_MAX_PROFILES 6u
#define CS_PROFILE_HEAD 36u
#define CS_TAG_CAPACITY 512u
#define CS_PROFILE_BUFFER (CS_PROFILE_HEAD + CS_TAG_CAPACITY)  // 548
#define CS_DEFINITION 256u
#define CS_NAME 16u

// Profile tags.
#define CS_TAG_ISDN_FILTER_BUF 33   // nested Q.931 elements an incoming call must match
#define CS_IE_BEARER 0x04            // Bearer capability
#define CS_IE_CALLED 0x70            // Called party number
#define CS_TAG_DM_CHANNEL_TYPE 13
#define CS_TAG_DM_LOCAL_NUMBER 18
#define CS_TAG_DM_INIT_STRING 12

// Store requests of the stacks.
#define CS_READ_STACK 0x201u
#define CS_READ_PROFILE 0x101u
#define CS_WRITE_PROFILE 0x100u
#define CS_LOAD_PROFILE 0x100104u
#define CS_DELETE_PROFILE 0x102u
#define CS_WRITE_STACK 0x200u
#define CS_LOAD_STACK 0x100204u
#define CS_DELETE_STACK 0x202u
// Writes that add only: a profile or stack of the name must not be there.
#define CS_ADD_PROFILE 0x10100u
#define CS_ADD_STACK 0x10200u

struct CS_PROFILE_SLOT {
  DWORD TagLength;
  BYTE Buffer[CS_PROFILE_BUFFER];  // the profile record: 36-byte head (name first), then the tag list
};

struct CS_STACK {
  char Definition[CS_DEFINITION];  // "NAME=P0|P1..."; before a read its first 15 characters hold the name
  DWORD ProfileCount;
  DWORD StoredCount;  // profiles the stack had when read or last saved
  CS_PROFILE_SLOT Profiles[CS_MAX_PROFILES];
};

// Bearer-capability rows of an ISDN cell.
#define CS_BEARER_ROWS 5u
#define CS_NUMBER 20u
struct CS_ISDN_CELL {
  DWORD Present;
  DWORD RowChanged;
  DWORD SavePending;
  DWORD Bearer[CS_BEARER_ROWS];  // 64k, 56k, speech A-law, speech mu-law, 3.1 kHz
  char Number[CS_NUMBER];        // at most 18 digits
};

// Channel types of a digital-modem cell, in flag order.
#define CS_CHANNEL_SPEECH 0
#define CS_CHANNEL_AUDIO 1
#define CS_CHANNEL_64K 2
#define CS_CHANNEL_56K 3
#define CS_CHANNELS 4u
#define CS_DM_NUMBERS 8u
#define CS_DM_NUMBER 128u
#define CS_DM_INIT 255u
struct CS_DM_CELL {
  DWORD Present;
  DWORD RowChanged;
  DWORD SavePending;
  DWORD Channel[CS_CHANNELS];
  DWORD NumberCount;
  char Numbers[CS_DM_NUMBERS][CS_DM_NUMBER];
  char Init[CS_DM_INIT];  // strings each ending in CR LF
};

// The Q.931 bearer-capability element of a row: length then bytes.
const BYTE* CSBearerRow(DWORD row);
// The channel-type code of a flag.
BYTE CSChannelCode(DWORD flag);

// Where the store requests go: the host-API library, or a test's store.
struct CS_STORE_OPS {
  GT4_HANDLE (*Open)();
  void (*Close)(GT4_HANDLE client);
  // One request; FALSE with the host-API status as the last error.
  BOOL (*Request)(GT4_HANDLE client, DWORD card, DWORD code, void* data, DWORD size, DWORD* returned);
};
// Null: the host-API library again. Returns the ops in use before.
const CS_STORE_OPS* CSSetStoreOps(const CS_STORE_OPS* ops);
const CS_STORE_OPS* CSStoreOps();

BOOL CSReadStack(const char* name, DWORD card, CS_STACK* stack);
// Writes and loads every profile, then the definition and the stack, and
// only then deletes the profiles the stack no longer names. FALSE with the
// first failing write's status as the last error.
BOOL CSSaveStack(DWORD card, CS_STACK* stack);
// Adds a stack the card's store does not have, through an open client: when
// no stack of its name is there, adds each profile and then the definition
// (one the store has already counts as added), loading each into the board
// when `load`. An add that fails is told to `failed` with its profile's
// index, or CS_MAX_PROFILES for the definition, while the last error still
// holds the store's status; the adding goes on after a profile only when
// `failed` answers true. TRUE when the stack is in the store: it was there
// or its definition was added.
BOOL CSAddStack(GT4_HANDLE client, DWORD card, CS_STACK* stack, BOOL load, const std::function<bool(DWORD)>& failed);

BOOL CSParseIsdnStack(CS_ISDN_CELL* cell, const CS_STACK* stack);
BOOL CSBuildIsdnStack(const CS_ISDN_CELL* cell, CS_STACK* stack);
BOOL CSParseDmStack(CS_DM_CELL* cell, const CS_STACK* stack);
BOOL CSBuildDmStack(const CS_DM_CELL* cell, CS_STACK* stack);

// List texts: the bearer capabilities or channel types, "??????????????"
// for an absent stack; the local numbers joined with ",".
void CSIsdnCellText(const CS_ISDN_CELL* cell, char* out, DWORD size);
void CSDmCellText(const CS_DM_CELL* cell, char* out, DWORD size);
void CSJoinNumbers(const CS_DM_CELL* cell, char* out, DWORD size);
