// SDLC frames; byte 0 chooses one of the six SDLC protocol codes (modulo 8
// and 128, with and without the information field), the rest is the frame.
#include <cstddef>
#include <cstdint>

#include "decode/testing/decode_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const BYTE kCodes[] = {PC_SDLC,     PC_SDLC_SECONDARY,     PC_SDLC_PRIMARY,
                                PC_SDLC_EXT, PC_SDLC_EXT_SECONDARY, PC_SDLC_EXT_PRIMARY};
  if (size < 1 || size > 0xFFFF + 1) return 0;
  DecodeFrameToText(kCodes[data[0] % 6], data + 1, static_cast<WORD>(size - 1));
  return 0;
}
