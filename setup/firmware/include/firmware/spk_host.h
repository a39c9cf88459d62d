// The spk0 program's file operations, on the host's own file system: a file compressed
// into its container next to it, a container expanded next to it, a container's header.
// The output takes the source's modification time; an existing output is replaced only
// when `replace` is set (a link in its place is replaced, never followed).
#pragma once

#include <string>

#include "firmware/spk.h"
#include "win32/types.h"

// Status: 0; ERROR_FILE_NOT_FOUND, ERROR_READ_FAULT, ERROR_FILE_EXISTS, ERROR_ACCESS_DENIED,
// ERROR_WRITE_FAULT; the statuses of SPKCompress and SPKContainerPath. `output` receives
// the container's path once it is known.
DWORD SPKHostCompress(const std::string& source, bool replace, std::string* output);
// Status: as SPKHostCompress, with those of SPKExpand and SPKExpandedPath; on SPK_ERR_CRC
// the expanded file is written and kept all the same.
DWORD SPKHostExpand(const std::string& container, bool replace, std::string* output);
// Reads a container's header and the size of its payload (size - SPK_HEADER_SIZE).
// Status: 0, the statuses of reading, those of SPKReadHeader.
DWORD SPKHostInfo(const std::string& container, SPK_HEADER* header, size_t* payload);
