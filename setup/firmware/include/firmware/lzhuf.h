// LZHUF: LZSS over a 4096-byte ring with adaptive Huffman coding of the symbols and a
// static prefix code for the upper bits of match positions.
#pragma once

#include <cstddef>
#include <vector>

#include "firmware/spk.h"
#include "win32/types.h"

// Appends the bit stream of the bytes to `out`. Status 0 or ERROR_NOT_ENOUGH_MEMORY.
DWORD LZHEncode(const BYTE* data, size_t size, std::vector<BYTE>* out, SPK_PROGRESS progress = nullptr);

// Decodes exactly `size` bytes from the bit stream and appends them to `out`. The stream
// must end with the byte holding its last bit. Status 0, SPK_ERR_DAMAGED (the stream ends
// early, a match runs past `size`, or bytes follow the stream) or ERROR_NOT_ENOUGH_MEMORY.
DWORD LZHDecode(const BYTE* stream, size_t streamSize, DWORD size, std::vector<BYTE>* out,
                SPK_PROGRESS progress = nullptr);
