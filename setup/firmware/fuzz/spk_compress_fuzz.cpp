// Feeds arbitrary bytes to the container coder: the container must expand to the same
// bytes, and coding the same bytes again must give the same container.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "firmware/spk.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::vector<BYTE> container;
  if (SPKCompress(data, size, "BIN", &container) != 0) std::abort();
  std::vector<BYTE> again;
  if (SPKCompress(data, size, "BIN", &again) != 0 || again != container) std::abort();
  std::vector<BYTE> back;
  if (SPKExpand(container.data(), container.size(), &back, nullptr) != 0 ||
      back != std::vector<BYTE>(data, data + size))
    std::abort();
  return 0;
}
