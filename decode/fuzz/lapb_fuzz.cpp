// LAPB frames with the X.25 packets they carry; byte 0 chooses modulo 8 or
// 128, the rest is the frame.
#include <cstddef>
#include <cstdint>

#include "decode/testing/decode_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0xFFFF + 1) return 0;
  DecodeFrameToText((data[0] & 1) ? PC_LAPB_EXT : PC_LAPB, data + 1, static_cast<WORD>(size - 1));
  return 0;
}
