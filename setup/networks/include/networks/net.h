// One X.25 or Frame Relay network of an adapter (`NET_RECORD`): a board stack
// made of a data-link profile and the protocol's own profile(s), kept in a
// doubly linked list per protocol; object-name numbering, the access types
// with their default data-link profiles, and the store requests.
#pragma once

#include <cstddef>

#include "agenda/agenda.h"
#include "win32/types.h"

struct CARD_SLOT;

#define NET_ACCESS_SERIAL 0u
#define NET_ACCESS_ISDN_B 1u
#define NET_ACCESS_ISDN_D 2u
#define NET_ACCESS_T1E1 3u
#define NET_ACCESS_TYPES 4u

#define NET_PROTOCOL_X25 0u
#define NET_PROTOCOL_FR 1u

#define NET_PROFILE_IMAGE 292u  // a profile record: 36-byte head and up to 256 tag-list bytes
#define NET_TAGS_MAX 256u

// One profile of a network, as the store keeps it.
struct NET_PROFILE {
  DWORD Write;   // must be written to the store
  DWORD Status;  // load status read back
  DWORD Length;  // tag-list bytes behind the head
  BYTE Image[NET_PROFILE_IMAGE];
};

struct NET_RECORD {
  NET_RECORD* Next;
  NET_RECORD* Previous;
  // What the configuration interface hands out (CFGC_PROTOCOL_NET), 96 bytes.
  DWORD AccessType;
  DWORD PortKind;
  INT Port;  // -1: any port
  DWORD Reserved;
  CHAR DisplayName[32];
  CHAR StackName[48];
  DWORD Changed;  // must be written; also the tree image (0 saved, 1 changed)
  DWORD StackStatus;
  DWORD Collapsed;
  // Data link; Frame Relay network or X.25 LAPB; X.25 packet level.
  NET_PROFILE Profile[3];
};
static_assert(offsetof(NET_RECORD, StackName) + 48 - offsetof(NET_RECORD, AccessType) == 96);

// Name fields for the look-ups and the numbering.
#define NET_NAME_STACK 0u
#define NET_NAME_DATALINK 1u
#define NET_NAME_SECOND 2u
#define NET_NAME_THIRD 3u

struct NET_ACCESS_TYPE {
  DWORD NameId;
  DWORD RadioControl;
  WORD Module;
  BYTE Direction;
};
const NET_ACCESS_TYPE* NETAccessType(DWORD access);

// Lists (a list is its head pointer).
NET_RECORD* NETListAppend(NET_RECORD** head, BOOL copy, const NET_RECORD* record);
BOOL NETListRemove(NET_RECORD** head, BOOL free, NET_RECORD* record);
BOOL NETListCopy(NET_RECORD** destination, const NET_RECORD* source);
void NETListFree(NET_RECORD** head);
NET_RECORD* NETFindByDisplayName(NET_RECORD* head, const char* text, const NET_RECORD* excluded);
NET_RECORD* NETFindByObjectName(NET_RECORD* head, DWORD field, const char* name);
// 1 when a working record is marked changed or the lists differ in length.
BOOL NETListChanged(const NET_RECORD* working, const NET_RECORD* reference);

DWORD NETPortKind(DWORD access, const CARD_SLOT* slot);

// Name numbers: 15 characters ending in three digits.
BOOL NETParseNameNumber(const char* name, DWORD* number);
// The first number that no record uses in that field, in steps of 1 (2 with
// `pairs`); FALSE when all below 1000 are taken.
BOOL NETFreeNameNumber(const NET_RECORD* head, DWORD field, DWORD* number, BOOL pairs);

// A profile image's name, module id and direction, and its tag list.
char* NETProfileName(NET_PROFILE* profile);
void NETSetProfileHead(NET_PROFILE* profile, const char* name, WORD module, BYTE direction);
BYTE* NETProfileTags(NET_PROFILE* profile);

// The default data-link profile of the record's access type, under a free
// even number of the list; the serial one's maximum frame (tag 65) is then
// fitted to the protocol by `fit` when given. FALSE when no number is free.
using NET_FIT_FRAME = void (*)(NET_RECORD* record);
BOOL NETFormatDataLink(DWORD protocol, NET_RECORD* head, NET_RECORD* record, BOOL resetPort,
                       NET_FIT_FRAME fit = nullptr);
// The port named inside a data-link profile (serial: unsigned 16 bits; the
// others a signed byte, so 0xFF is -1, any port).
INT NETDataLinkPort(const NET_RECORD* record);

// A load status read back: TRUE when it counts as loaded (and the object saved).
BOOL NETStatusSaved(DWORD status, BOOL running);

// Store requests (kind code 0x100 profiles, 0x200 stacks). Messages go
// through the agenda's message hook, caption 14000.
#define NET_KIND_PROFILES 0x100u
#define NET_KIND_STACKS 0x200u
#define NET_MSG_DELETE_STORE 15034u
#define NET_MSG_DELETE_BOARD 15035u
#define NET_MSG_WRITE_STORE 15036u
#define NET_MSG_LOAD_BOARD 15037u
#define NET_CAPTION 14000u

// Names (16-byte fields) of a kind; the caller frees *names with delete[].
BOOL NETListObjects(GT4_HANDLE client, DWORD card, char (**names)[AGD_NAME], DWORD* count, DWORD kind);
BOOL NETWriteObject(HWND owner, GT4_HANDLE client, DWORD card, BOOL running, const void* data, DWORD length,
                    DWORD kind, const char* objectName, const char* displayName);
BOOL NETDeleteObject(HWND owner, GT4_HANDLE client, DWORD card, BOOL running, const char* objectName, DWORD kind,
                     const char* displayName);
