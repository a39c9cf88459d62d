// The profile editors' descriptor of a tag-list profile, the record routines
// every editor reads and writes single records with, and the working copy an
// editor commits its changes through.
#pragma once

#include "win32/types.h"

#include <functional>
#include <string>

// A caller's profile: `used` meaningful bytes of a tag list in a buffer of
// `capacity` bytes at `data`.
struct PRFPROFILE {
  WORD used;
  WORD capacity;
  BYTE* data;
  DWORD changed;      // set to 1 by the record routines when they change the bytes
  const char* title;  // caption of the editor's dialog, or NULL
  DWORD flags;        // PRF_SHOW_MESSAGES and each editor's own bits
};

// Reader and writer failures are shown in message boxes only with this bit.
#define PRF_SHOW_MESSAGES 0x10000000u

// Messages of the editors (the library's string table).
#define PRF_MSG_BAD_LENGTH 15045u    // "TLV record: %s\nIncorrect length, unable to edit profile."
#define PRF_MSG_BAD_PORT 15046u      // "TLV record: %s\nIncorrect port number, unable to edit profile."
#define PRF_MSG_MISSING 15064u       // "TLV record: %s missing, unable to edit profile."
#define PRF_MSG_UPDATE_FAILED 15047u // "Error : %d\nUnable to update profile."

// The record routines are exports of the library: callers find them by name.
extern "C" {

// Value of occurrence `occurrence` of `tag`, its length in *length; NULL with
// *length 0 when absent; NULL with *length untouched when the data pointer is
// NULL. A record whose length byte runs past the used bytes ends the walk: it
// and what follows are never read (last error ERROR_INVALID_DATA).
BYTE* PRFGetTag(PRFPROFILE* profile, BYTE tag, BYTE* length, BYTE occurrence);

// Writes, replaces (another length), or with length 0 / a NULL value deletes
// occurrence `occurrence` of `tag`; appends when it is absent. 0, or 122 when
// the data pointer is NULL or the change does not fit in the capacity, or 13
// (ERROR_INVALID_DATA) when the list has a record that runs past its used bytes.
DWORD PRFSetTag(PRFPROFILE* profile, BYTE tag, BYTE length, const void* value, BYTE occurrence);

}  // extern "C"

// TRUE when every record of the profile lies inside its used bytes.
BOOL PRFListIsSound(const PRFPROFILE* profile);

namespace stkforms {

// Why a profile cannot be shown or a field is refused: the message id (0 for
// none: a field that is not a number keeps the focus without a message), the
// string id of the record's name for the reader's messages, the control that
// gets the focus and, for the PPP editor, the set whose tab is selected (-1
// for none).
struct Refusal {
  DWORD message = 0;
  DWORD recordName = 0;
  int control = 0;
  int set = -1;
  int tag = -1;  // the tag at fault, for the editors whose tags have no name string
  explicit operator bool() const { return message != 0 || control != 0; }
};

// The OK step of every editor: a working copy of the caller's profile in a
// fresh buffer of its capacity, `writer` run on it, then either committed
// (the caller's changed flag 1 exactly when the bytes differ) or thrown away
// (changed flag 0, the caller's bytes untouched). The copy's buffer is wiped
// before it is freed: it may hold secrets. Returns the writer's code.
DWORD CommitEdit(PRFPROFILE* caller, const std::function<DWORD(PRFPROFILE*)>& writer);

// Overwrites a text that held a secret before it is cleared.
void WipeText(std::string& text);

} // namespace stkforms
