// The PPP profile: authentication towards and from the peer (PAP and CHAP,
// with identifiers and passwords), LCP magic number and link quality
// monitoring, idle handling and the multilink endpoint discriminators.
#pragma once

#include "stkforms/prf.h"

#include <string>
#include <vector>

#define PPP_LOCAL_AUTHENT_NAME 14528u
#define PPP_REMOTE_AUTHENT_NAME 14529u
#define PPP_LOCAL_LQM_NAME 14530u
#define PPP_LOCAL_DISCRIM_NAME 14550u
#define PPP_REMOTE_DISCRIM_NAME 14553u
#define PPP_IDLE_NAME 14558u
#define PPP_LOCAL_MAGICNUM_NAME 14560u

#define PRF_PPP_MULTILINK 0x1000000u

// Field messages of the PPP editor.
#define PPP_MSG_SYNTAX 15036u         // "Syntax error!\n\nEx: " and an example of the byte-list form
#define PPP_MSG_TOO_LONG 15037u       // "Length error,too much data!"
#define PPP_MSG_NO_LOCAL_ID 15038u    // "You must enter a local identifier."
#define PPP_MSG_NO_REMOTE_ID 15039u   // "You must enter a remote identifier."
#define PPP_MSG_NO_PASSWORD 15040u    // "You must enter a password."
#define PPP_MSG_NO_CONFIRM 15042u     // "You must enter password twice."
#define PPP_MSG_NOT_CONFIRMED 15043u  // "The password was not correctly confirmed. ..."

namespace stkforms {

// The four authentication sets, in the editor's table order.
enum PppSetId { PPP_REMOTE_PAP = 0, PPP_LOCAL_PAP = 1, PPP_REMOTE_CHAP = 2, PPP_LOCAL_CHAP = 3, PPP_NO_SET = 4 };

struct PppSet {
  bool enabled = false;
  bool mandatory = false;
  int reference = PPP_NO_SET;  // the set whose identifiers and password it uses
  // Texts of the fields (identifiers in the byte-list form).
  std::string password, confirmation, localId, remoteId;
  // The bytes stored for the set.
  std::vector<BYTE> passwordBytes, localBytes, remoteBytes;
};

struct PppState {
  PppSet set[4];
  BYTE magic = 3;  // 1 on, 3 off, 2 shown as on and kept
  BYTE lqm = 0;
  DWORD idle[3] = {1999, 1999, 1999};
  int idleMode = 1;        // 0 inactive, 1 used session, 2 used session + delay
  WORD idleSeconds = 0;    // the delay field of mode 2
  bool multilink = false;
  std::string localDiscrim, remoteDiscrim;  // byte-list texts
  std::vector<BYTE> localDiscrimBytes, remoteDiscrimBytes;
};

// The set's table row.
const char* PppSetName(int set);    // "Remote PAP" ...
bool PppSetHasLocalId(int set);
bool PppSetHasRemoteId(int set);

Refusal PppRead(PRFPROFILE* profile, PppState& state);

// Checking a set's box (on) or clearing it, with the search for an identical
// set that becomes its reference, and the copies handed to the sets that
// referred to a set switched off.
void PppEnableSet(PppState& state, int set, bool on);
// The sets a set may name in "Same as ..." (besides none), from set 3 down.
std::vector<int> PppSameAsChoices(const PppState& state, int set);
// The set takes `reference` (PPP_NO_SET for none); the sets that referred to
// it refer to `reference` now.
void PppSetReference(PppState& state, int set, int reference);

// The field check of OK: the texts become the bytes to write. A refusal names
// its message, the control that gets the focus and the set whose tab is
// selected (-1 to leave the tab).
Refusal PppCheck(PppState& state);
DWORD PppWrite(PRFPROFILE* profile, const PppState& state);
// Check, write on a working copy and commit; the passwords are wiped from the
// state once written (and when the check refuses nothing, also on failure).
Refusal PppCommit(PRFPROFILE* profile, PppState& state, DWORD* writerCode);
void PppWipeSecrets(PppState& state);

} // namespace stkforms
