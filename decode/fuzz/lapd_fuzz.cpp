// LAP-D, TEI management and Q.931 frames; byte 0 chooses the full or the
// short form, the rest is the frame.
#include <cstddef>
#include <cstdint>

#include "decode/testing/decode_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0xFFFF + 1) return 0;
  DecodeFrameToText((data[0] & 1) ? PC_Q931 : PC_LAPD, data + 1, static_cast<WORD>(size - 1));
  return 0;
}
