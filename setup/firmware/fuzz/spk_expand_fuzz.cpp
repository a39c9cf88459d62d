// Feeds arbitrary bytes to the container expander. Whatever expands must compress and
// expand again to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "firmware/spk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<BYTE> out;
  SPK_HEADER header{};
  DWORD status = SPKExpand(data, size, &out, &header);
  if (status == 0) {
    if (out.size() != header.Size) std::abort();
    std::vector<BYTE> again;
    std::vector<BYTE> back;
    if (SPKCompress(out.data(), out.size(), header.Extension, &again) != 0) std::abort();
    if (SPKExpand(again.data(), again.size(), &back, nullptr) != 0 || back != out) std::abort();
  }
  return 0;
}
