// File to file compression and expansion of "SPK0" containers, on the machine's drives.
#pragma once

#include "firmware/spk.h"
#include "win32/types.h"

// The working record of one compression or expansion; zero-filled by the caller, who then
// sets the source path, the overwrite switch and optionally the progress callback.
struct SPK_FILE {
  SPK_HEADER Header;
  SPK_PROGRESS Progress;
  DWORD Processed;           // input bytes coded, or output bytes produced
  CHAR SourcePath[MAX_PATH];
  HANDLE Source;
  DWORD SourceRead;
  WORD SourceCrc;
  FILETIME Created;
  FILETIME Accessed;
  FILETIME Written;
  CHAR OutputPath[MAX_PATH];  // filled by the operation
  HANDLE Output;
  DWORD OutputWritten;
  WORD OutputCrc;
  DWORD Overwrite;           // an existing output may be replaced
};

// TRUE when the source is a container (its 23-byte header, "SPK0" and a 0); fills the
// header and the output path (the source path with the stored extension; empty when the
// stored extension is not a plain one).
BOOL SPKIsContainer(SPK_FILE* record);

// Compresses the source into a container next to it (FW.BIN -> FW.~IN). Status: 0;
// SPK_ERR_IS_CONTAINER; ERROR_FILE_NOT_FOUND; ERROR_FILE_EXISTS; ERROR_WRITE_FAULT;
// ERROR_NOT_ENOUGH_MEMORY; ERROR_INVALID_NAME; ERROR_BAD_LENGTH; another Win32 error.
// On an error the output is removed.
DWORD SPKCompressFile(SPK_FILE* record);

// Expands a container next to it. Status: 0; SPK_ERR_NOT_CONTAINER; SPK_ERR_DAMAGED;
// SPK_ERR_CRC (the expanded file is kept); ERROR_FILE_NOT_FOUND; ERROR_FILE_EXISTS;
// ERROR_WRITE_FAULT; another Win32 error. On the other errors the output is removed.
DWORD SPKExpandFile(SPK_FILE* record);
