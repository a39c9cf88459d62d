// Tag lists: back-to-back records {u8 tag, u8 length n, n value bytes} kept in a
// caller buffer of fixed capacity, with the used length held beside it.
#pragma once

#include "win32/types.h"

#include <cstddef>

// Update flags of TLVUpdate.
#define TLV_NO_REPLACE 1u
#define TLV_APPEND 2u
#define TLV_DELETE_MUST_EXIST 4u

// Value of the first record with the tag and its length in *len. NULL with
// length 0 when there is none; NULL with *len untouched for a NULL list or a
// used length of 0. A record that runs past the used length ends the scan: it
// and what follows it are never read (last error ERROR_INVALID_DATA).
BYTE* TLVFind(BYTE* list, BYTE tag, BYTE* len, DWORD used);
// The same for occurrence `nth` (0 = first) of the tag.
BYTE* TLVFindNth(BYTE* list, BYTE tag, DWORD nth, BYTE* len, DWORD used);
// Inner record `inner` of the first outer record `outer`.
BYTE* TLVFindNested(BYTE* list, BYTE outer, BYTE inner, BYTE* len, DWORD used);

// Insert, replace or (without a value) delete the first record with the tag.
// TRUE when changed or satisfied; FALSE with last error 122 (no room / NULL
// list), 183 (exists and TLV_NO_REPLACE), 13 (malformed list) or 0 (nothing
// changed).
BOOL TLVUpdate(BYTE* list, DWORD* used, DWORD capacity, BYTE tag, BYTE n, const BYTE* value,
               DWORD flags);
// The older form of TLVUpdate kept by the COM-port setup library: a mode in
// place of the flags (1 = TLV_NO_REPLACE, 2 = TLV_APPEND, others neither);
// deleting a tag that is absent always succeeds.
BOOL TLVUpdateByMode(BYTE* list, DWORD* used, DWORD capacity, BYTE tag, BYTE n, const BYTE* value, DWORD mode);
// The same for an inner record of the first outer record; the outer record is
// created or removed with its first/last inner record. An outer record can
// never grow past 255 value bytes (refused with 122).
BOOL TLVUpdateNested(BYTE* list, DWORD* used, DWORD capacity, BYTE outer, BYTE inner, BYTE n,
                     const BYTE* value, DWORD noReplace);

// Token k of a stack definition "NAME=A+B|C": 0 is the stack name, 1.. the
// names after "=". TRUE when it exists and is not empty; the token goes to
// `out` (outSize bytes with its NUL; a longer token fails with 122).
BOOL STRGetDefToken(const char* def, DWORD k, char* out, std::size_t outSize);
