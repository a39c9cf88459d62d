// The one log file open at a time: its handle or bytes, its mode and header.
#pragma once

#include <cstddef>

#include "win32/types.h"

namespace orb::logfile::io {

// Reads exactly count bytes: 1; 0 with engine error 31 (failed) or 32 (short).
BOOL Read(void* out, DWORD count);
// Bytes left to read (files: from the size at open).
std::size_t Remaining();
// The version of the file open for reading.
void Version(BYTE* major, BYTE* minor);
// A frame or event record was written completely (counted in the header
// once its bytes have reached the file).
void NoteRecordWritten();

}  // namespace orb::logfile::io
