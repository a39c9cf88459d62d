// The board object store of a card ("adapter agenda"): the host-API driver
// keeps each board's profiles, stacks and port parameter profiles and loads
// them into the board when it starts. This names the objects, builds stack
// definitions and sends the store requests.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "gt4api/gt4api.h"
#include "win32/types.h"

struct HWND__;
using HWND = HWND__*;

// Object kinds.
#define AGD_KIND_PROFILE 1u
#define AGD_KIND_STACK 2u
#define AGD_KIND_SVR 3u

// Operations.
#define AGD_WRITE 0u
#define AGD_READ 1u
#define AGD_DELETE 2u
#define AGD_LIST 3u
#define AGD_LOAD 4u

// Flags of the request word.
#define AGD_ADD_ONLY 0x010000u    // write: an existing object is refused
#define AGD_VALUE_ONLY 0x020000u  // read: the value without the record head; list: count only
#define AGD_STOP_ON_FAIL 0x040000u
#define AGD_BOARD 0x100000u        // load: delete the name on the board first; delete: on the board too
#define AGD_DISPLAY 0x200000u      // the stack's display name
#define AGD_NO_AUTOLOAD 0x400000u  // not loaded when the board starts
#define AGD_MARK_LOAD 0x800000u    // second auto-load bit

#define AGD_CODE(op, kind, flags) ((op) | (kind) << 8 | (flags))

// Load status words of a stored object.
#define AGD_LOADED 0u
#define AGD_LOADED_MARKED 0x40000000u  // loaded by an explicit request (second auto-load bit)
#define AGD_STORED 0x10000000u         // stored, not loaded since

#define AGD_NAME 16u          // name field with its NUL
#define AGD_PROFILE_HEAD 36u  // of a profile record
#define AGD_SVR_HEAD 17u      // of a port parameter profile record

// The client mode of the setup's store requests.
#define AGD_CLIENT_MODE 0x02000000u

GT4_HANDLE AGDOpenClient();
void AGDCloseClient(GT4_HANDLE client);

// One store request for a card. TRUE on success; else FALSE with the
// host-API status as the last error. The answer word, the returned length
// and the request word as the driver wrote it back are given when asked for.
BOOL AGDRequest(GT4_HANDLE client, DWORD card, DWORD code, void* data, DWORD size, DWORD* answer = nullptr,
                DWORD* returned = nullptr, DWORD* codeBack = nullptr);

// An object's load status as the store keeps it: the status word (the two
// "loaded" words both reported as AGD_LOADED), the request word written back
// (AGD_NO_AUTOLOAD set for an object outside the automatic load) and the size
// of its whole record, head included. A value longer than the first read's
// room is read again with room to spare (another client may lengthen it in
// between); FALSE with the status, or ERROR_MORE_DATA when it still grew past
// the room at every attempt.
BOOL AGDReadStatus(GT4_HANDLE client, DWORD card, DWORD kind, const char* name, DWORD* status, DWORD* code,
                   DWORD* recordSize);
// Whether a load status word says the object is in the board.
inline bool AGDIsLoaded(DWORD status) { return status == AGD_LOADED || status == AGD_LOADED_MARKED; }

// Names of a kind (16-byte fields); FALSE with the status (GT4_ERR_DATA_LIST_EMPTY
// when there is none).
BOOL AGDListNames(GT4_HANDLE client, DWORD card, DWORD kind, char (*names)[AGD_NAME], DWORD room, DWORD* count);
// Every name of a kind: the number of names first, then the names in that
// much room. Another client may add entries between the two requests (the
// co-installers write their stacks while the setup reads the same card): the
// list then answers more names than it had room for, and is asked again with
// room for all of them and more. FALSE with the status
// (GT4_ERR_DATA_LIST_EMPTY when there is none; ERROR_MORE_DATA when the kind
// still grew past the room at every attempt).
using AGD_NAME_FIELD = std::array<char, AGD_NAME>;
BOOL AGDListAllNames(GT4_HANDLE client, DWORD card, DWORD kind, std::vector<AGD_NAME_FIELD>* names);

// A profile or stack name: "S" or "P", the protocol part padded with "_" to
// five characters, the owner's four characters, "_", the four-character
// suffix. FALSE (ERROR_INVALID_PARAMETER) when a part has the wrong length.
BOOL AGDMakeName(char out[AGD_NAME], char type, const char* protocol, const char* owner, const char* suffix);
// A stack definition: the name, "=", the chains joined by "|" (each chain its
// profile names joined by "+", from the line layer upwards). FALSE with 122
// when it does not fit.
BOOL AGDStackDefinition(char* out, std::size_t size, const char* stack, const char* const* chains, DWORD count);

// Messages of the setup: a caption and a text, both string ids of the
// setup's texts, the text formatted with the arguments. Shown through the
// hook that the dialog layer installs; without one they are not shown.
using AGD_MESSAGE_HOOK = INT (*)(HWND owner, DWORD captionId, DWORD textId, DWORD icon, const char* text);
void AGDSetMessageHook(AGD_MESSAGE_HOOK hook);
INT AGDMessage(HWND owner, DWORD captionId, DWORD textId, DWORD icon, ...);
#define AGD_ICON_STOP 0x10u
#define AGD_ICON_EXCLAMATION 0x30u

// Loads every stored object of the card into its board: TRUE when every kind
// loaded all it had (a kind with nothing stored counts as loaded).
BOOL AGDLoadAll(HWND owner, DWORD card);
