// RS-232 signal records and DS1 line status records; byte 0 chooses which.
#include <cstddef>
#include <cstdint>

#include "decode/testing/decode_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0xFFFF + 1) return 0;
  DecodeTextOptions options;
  options.flags = (data[0] & 1) ? DR_FLAG_DS1 : DR_FLAG_RS232;
  options.hasChannel = (data[0] & 2) == 0;
  DecodeFrameToText(0, data + 1, static_cast<WORD>(size - 1), options);
  return 0;
}
