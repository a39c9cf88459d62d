// QLLC frames.
#include <cstddef>
#include <cstdint>

#include "decode/testing/decode_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFF) return 0;
  DecodeFrameToText(PC_QLLC, data, static_cast<WORD>(size));
  return 0;
}
