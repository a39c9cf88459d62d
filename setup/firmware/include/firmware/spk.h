// The "SPK0" container of firmware files: a 23-byte header (magic, extension of the
// uncompressed file, its size, CRC-16 of its contents and the method) followed by the
// file's contents coded with LZHUF or stored as they are.
//
// The routines here work on byte buffers; the file operations are built on them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "win32/types.h"

#define SPK_HEADER_SIZE 23u
#define SPK_METHOD_LZHUF 1
#define SPK_METHOD_STORED 2

// Largest uncompressed size a container may announce: a firmware image is a few megabytes.
#define SPK_MAX_SIZE (64u * 1024u * 1024u)
// Input and output are processed (and progress is reported) in blocks of this size.
#define SPK_BLOCK 16384u

#define SPK_ERR_NOT_CONTAINER 0x20000300u  // short header or wrong magic
#define SPK_ERR_CRC 0x20000301u            // the expanded contents do not match the header's CRC
#define SPK_ERR_IS_CONTAINER 0x20000302u   // the source of a compression is a container already
#define SPK_ERR_DAMAGED 0x20000303u        // bad header field, or the payload ends early or runs past the size

struct SPK_HEADER {
  CHAR Magic[5];      // "SPK0" and a 0 byte
  CHAR Extension[4];  // extension of the uncompressed file, without the dot, NUL-terminated
  DWORD Size;         // size of the uncompressed file
  WORD Crc;           // CRC-16/ARC of the uncompressed contents
  BYTE Method;        // SPK_METHOD_*; 0 is read as LZHUF
  BYTE Reserved[7];
};

// Called after each SPK_BLOCK bytes processed: (uncompressed size, bytes processed).
using SPK_PROGRESS = void (*)(DWORD size, DWORD processed);

// CRC-16/ARC: polynomial 0x8005 reflected, initial value 0 (pass 0 to start), no final XOR.
WORD SPKCrc16(WORD crc, const BYTE* data, size_t size);

// TRUE when the bytes begin with a container header (at least 23 bytes, "SPK0" and a 0).
BOOL SPKIsContainerData(const BYTE* data, size_t size);
// TRUE when the 4-byte extension field holds a plain extension: at most three characters,
// NUL-terminated, no path separator, no dot, no control or wildcard character.
BOOL SPKPlainExtension(const CHAR field[4]);

// Reads and checks a header: 0, SPK_ERR_NOT_CONTAINER, or SPK_ERR_DAMAGED for an extension
// that is not plain, a size above SPK_MAX_SIZE or an unknown method.
DWORD SPKReadHeader(const BYTE* data, size_t size, SPK_HEADER* header);
void SPKWriteHeader(const SPK_HEADER& header, BYTE out[SPK_HEADER_SIZE]);

// Builds the container of a file's contents. The contents are coded with LZHUF unless the
// coded payload would not be smaller than the contents, in which case they are stored.
// Status: 0; ERROR_INVALID_NAME for an extension that does not fit the header;
// ERROR_BAD_LENGTH above SPK_MAX_SIZE; ERROR_NOT_ENOUGH_MEMORY.
DWORD SPKCompress(const BYTE* data, size_t size, const char* extension, std::vector<BYTE>* container,
                  SPK_PROGRESS progress = nullptr);

// Expands a container. Status: 0; SPK_ERR_NOT_CONTAINER; SPK_ERR_DAMAGED; SPK_ERR_CRC, in
// which case `data` holds the expanded bytes all the same; ERROR_NOT_ENOUGH_MEMORY.
// `header` (may be null) receives the header when it could be read.
DWORD SPKExpand(const BYTE* container, size_t size, std::vector<BYTE>* data, SPK_HEADER* header,
                SPK_PROGRESS progress = nullptr);

// Names. Paths may use "\" or "/" between components.
// Extension of a path's last component, without the dot ("" when it has none).
std::string SPKPathExtension(const std::string& path);
// The container's path: no extension gives "~", one or two characters get "~" in front, a
// longer one has its first character replaced by "~" (FW.BIN -> FW.~IN, FW.C -> FW.~C,
// FW -> FW.~). ERROR_INVALID_NAME when the extension does not fit the header or the
// container would have the source's own name.
DWORD SPKContainerPath(const std::string& path, std::string* out);
// The expanded file's path: the container's path with the header's extension (none when the
// field is empty). ERROR_INVALID_NAME when the field is not plain or the result would be the
// container's own name.
DWORD SPKExpandedPath(const std::string& path, const CHAR extension[4], std::string* out);
