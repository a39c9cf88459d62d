// Any frame on any channel: byte 0 is the protocol code, byte 1 selects the
// record flags and character set, the rest is the frame.
#include <cstddef>
#include <cstdint>

#include "decode/testing/decode_text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2 || size > 0xFFFF + 2) return 0;
  DecodeTextOptions options;
  options.flags = static_cast<WORD>(data[1] & (DR_FLAG_DS1 | DR_FLAG_RS232 | DR_FLAG_ASYNC | DR_FLAG_DCI));
  options.characterSet = data[1] & 1;
  options.hasChannel = (data[1] & 2) == 0;
  DecodeFrameToText(data[0], data + 2, static_cast<WORD>(size - 2), options);
  return 0;
}
