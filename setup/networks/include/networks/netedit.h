// The Frame Relay and X.25 networks of an adapter as their editors build
// them: new networks with their default profiles, the rules that keep a
// network's profiles fitted to each other, the access type and port choices,
// renaming, the data-link editor's flags, and the loading, saving and
// deleting of the networks in the board store.
#pragma once

#include "networks/net.h"

struct CARD_SLOT;

// Texts of the network editors (written in networks/net_texts.h).
#define NET_TEXT_X25_NETWORK 14042u
#define NET_TEXT_FR_NETWORK 14076u
#define NET_TEXT_ANY 14047u
#define NET_MSG_NO_X25_NAME 15027u
#define NET_MSG_NO_FR_NAME 15028u
#define NET_MSG_BAD_CHARACTERS 15032u
#define NET_MSG_NAME_EXISTS 15033u
#define NET_MSG_NO_DRIVER 15039u
#define NET_MSG_CONFIRM_DELETE 14043u
const char* NETText(DWORD id);

#define NET_FR_MODULE 0x001Au
#define NET_LAPB_MODULE 0x0011u
#define NET_X25_MODULE 0x0012u

// ---- Frame Relay (the second profile is the Frame Relay profile)
void NETFrDefaultProfile(NET_RECORD* head, NET_RECORD* record);
BOOL NETFrFitIdleTimer(NET_RECORD* record);
// Serial access: tag 65 of the data link = the larger frame size + 16.
BOOL NETFrFitLineFrame(NET_RECORD* record);
// Fills a new zeroed record already linked in the list; FALSE when no name
// number is free.
BOOL NETFrNewNetwork(NET_RECORD* head, NET_RECORD* record, const CARD_SLOT* slot);
// A new access type: the idle time fitted and the data link rebuilt keeping
// the port. FALSE when nothing changed.
BOOL NETFrSetAccess(NET_RECORD* head, NET_RECORD* record, DWORD access, const CARD_SLOT* slot);
BOOL NETFrLoadNetwork(GT4_HANDLE client, DWORD card, const char* stackName, NET_RECORD* record, const CARD_SLOT* slot);
BOOL NETFrLoadAll(NET_RECORD** head, const CARD_SLOT* slot);
void NETFrDeleteRemoved(HWND owner, GT4_HANDLE client, NET_RECORD* working, NET_RECORD** reference,
                        const CARD_SLOT* slot);
BOOL NETFrSave(HWND owner, NET_RECORD* working, NET_RECORD** reference, const CARD_SLOT* slot);

// ---- X.25 (the second profile is the LAPB profile, the third the packet level)
void NETX25DefaultLapb(NET_RECORD* head, NET_RECORD* record);
void NETX25DefaultPacket(NET_RECORD* head, NET_RECORD* record);
BOOL NETX25FitLineFrame(NET_RECORD* record);
BOOL NETX25FitLapb(NET_RECORD* record);
BOOL NETX25FitPacket(NET_RECORD* record);
BOOL NETX25IsDual(const NET_RECORD* record);
// The name with its number + 1 in its last three digits.
BOOL NETNextName(const char* name, char out[AGD_NAME]);
BOOL NETX25NewNetwork(NET_RECORD* head, NET_RECORD* record, const CARD_SLOT* slot);
BOOL NETX25SetAccess(NET_RECORD* head, NET_RECORD* record, DWORD access, const CARD_SLOT* slot);
BOOL NETX25LoadNetwork(GT4_HANDLE client, DWORD card, const char* stackName, NET_RECORD* record,
                       const CARD_SLOT* slot);
BOOL NETX25LoadAll(NET_RECORD** head, const CARD_SLOT* slot);
void NETX25DeleteRemoved(HWND owner, GT4_HANDLE client, NET_RECORD* working, NET_RECORD** reference,
                         const CARD_SLOT* slot);
BOOL NETX25SaveDual(HWND owner, GT4_HANDLE client, NET_RECORD* record, const CARD_SLOT* slot);
BOOL NETX25Save(HWND owner, NET_RECORD* working, NET_RECORD** reference, const CARD_SLOT* slot);

// ---- shared by both editors
// The stack definition of a record ("%s=%s+%s", "%s=%s+%s+%s" or the X.32
// form with two alternatives).
BOOL NETStackDefinition(DWORD protocol, const NET_RECORD* record, char* out, DWORD size);
// The port selector's choice: the port into the record and its data link.
void NETSetPort(NET_RECORD* record, INT port);
// The number of ports the selector offers for the record's access type.
DWORD NETPortCount(DWORD access, const CARD_SLOT* slot);
// A new name typed for a network: 0 with the trimmed name in `out` (at most
// 31 characters), else the message to show (the empty-name message is the
// protocol's own).
DWORD NETCheckName(DWORD protocol, NET_RECORD* head, const NET_RECORD* record, const char* text,
                   char out[sizeof(NET_RECORD::DisplayName)]);
// The flags handed to the data-link editor of an ISDN B network: the switch
// code and the primary-rate bit of the port in bits 16-23, bit 24 on the US
// switches, the terminal sets in bits 26-27 (kept clear of the editors'
// message bit 28), ORed with the caller's extra flags.
#define NET_ISDN_TERMINAL_SHIFT 26
DWORD NETIsdnEditorFlags(const NET_RECORD* record, const CARD_SLOT* slot, DWORD extra);
