// The X.25 and Frame Relay networks editors: the modal dialog over the
// networks of one protocol module of a card, with the tree of networks, the
// access type and port of each, renaming and removal, the profile editors of
// the data link and the protocol, and the save to the board store on Apply
// and OK.
#pragma once

#include "networks/netedit.h"
#include "setuplib/dlg.h"
#include "stkforms/prf.h"

struct CARD_SLOT;
struct FWM_NODE;

// Optional words of the caller: Count, then restrictions, and the extra
// flags of the serial line, ISDN, X.25 frame-level, X.25 packet-level and
// T1/E1 editors. A word is used only when the count covers it.
struct NET_EDIT_OPTIONS {
  DWORD Count;
  DWORD Word[6];
};
#define NET_OPT_RESTRICTIONS 0
#define NET_OPT_SERIAL 1
#define NET_OPT_ISDN 2
#define NET_OPT_X25_FRAME 3
#define NET_OPT_X25_PACKET 4
#define NET_OPT_T1E1 5

// Restriction bits.
#define NET_NO_ADD 0x100u
#define NET_NO_REMOVE 0x200u
#define NET_NO_PORT 0x10000u
#define NET_NO_PROPERTIES 0x40000u
#define NET_NO_FRAME_LEVEL 0x100000u
#define NET_NO_PACKET_LEVEL 0x200000u

struct NET_EDIT_CONTEXT;

struct NET_EDIT_PARAM {
  CARD_SLOT* Slot;
  FWM_NODE* Module;  // the protocol module node; its network list is the reference list
  INT Select;        // the network selected first, -1 none
  const NET_EDIT_OPTIONS* Options;
  HANDLE Instance;   // the editor's instance-registry slot (claimed by the caller)
  NET_EDIT_CONTEXT* Context;
};

// Templates, texts and controls.
#define NET_DLG_X25 11011u
#define NET_DLG_FR 11012u
#define NET_TEXT_X25_TITLE 14039u  // "Adapter [%d]  X.25 protocol properties"
#define NET_TEXT_FR_TITLE 14075u   // "Adapter [%d]  Frame Relay protocol properties"
#define NET_END_EDIT_MESSAGE "ORBSET_WM_END_EDIT_NETWORK"

// Runs the editor of the protocol (NET_PROTOCOL_X25 or NET_PROTOCOL_FR)
// modally; its result is the saved flag (1 once anything was saved, also
// after Apply then Cancel), -1 when the dialog cannot be created. On OK the
// module node holds the edited list; on Cancel it keeps its own.
INT_PTR NETRunEditor(HWND owner, DWORD protocol, NET_EDIT_PARAM* param);

// The editor's dialog record of a protocol (NET_PROTOCOL_X25 or
// NET_PROTOCOL_FR); null for another protocol. NETRunEditor runs this record.
const DLG_RECORD* NETEditorRecord(DWORD protocol);
// The protocol whose editor a module row's record is, -1 for any other record.
INT NETEditorProtocol(const DLG_RECORD* editor);
// The profile editors the networks editor opens on a network's profiles:
// the exports of the profile editors' library, handed over by the caller
// that loaded it. An editor not handed over is not opened.
using NET_PROFILE_EDITOR = INT (*)(HWND parent, PRFPROFILE* profile);
struct NET_PROFILE_EDITORS {
  NET_PROFILE_EDITOR SerialLine;  // PRFInputLS
  NET_PROFILE_EDITOR IsdnCall;    // PRFInputISDN
  NET_PROFILE_EDITOR LeasedLine;  // PRFInputDDS
  NET_PROFILE_EDITOR FrameRelay;  // PRFInputFR
  NET_PROFILE_EDITOR X25Frame;    // PRFInputX25FRM
  NET_PROFILE_EDITOR X25Packet;   // PRFInputX25PKT
};
// Sets the editors for every networks editor of the process (null: none).
void NETSetProfileEditors(const NET_PROFILE_EDITORS* editors);

// Puts the X.25 and Frame Relay editors and their network routines (copy,
// free, NETX25LoadAll / NETFrLoadAll) into the protocol-module table's X.25
// and FR rows. Done once per process; later calls do nothing.
void NETRegisterModules();
