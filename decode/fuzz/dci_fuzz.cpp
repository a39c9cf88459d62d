// Device Control Interface records of the digital modems.
#include <cstddef>
#include <cstdint>

#include "decode/testing/decode_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 0xFFFF) return 0;
  DecodeFrameToText(0, data, static_cast<WORD>(size), {.flags = DR_FLAG_DCI});
  return 0;
}
