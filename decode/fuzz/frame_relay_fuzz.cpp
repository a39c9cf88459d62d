// Frame Relay frames: Q.922 address, RFC 1490 encapsulation, LAPF and Q.933.
#include <cstddef>
#include <cstdint>

#include "decode/testing/decode_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFF) return 0;
  DecodeFrameToText(PC_FRAME_RELAY, data, static_cast<WORD>(size));
  return 0;
}
