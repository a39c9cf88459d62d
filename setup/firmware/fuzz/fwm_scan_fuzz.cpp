// Feeds arbitrary bytes to the firmware identification as if they were a card's image.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "firmware/fwm.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  DWORD variant = 0, changed = 0;
  FWM_LIST modules{};
  FWMFreeList(&modules);
  FWM_CARD card{};
  card.Running = size & 1;
  card.TypeIndex = size > 0 ? data[0] % CFG_CARD_TYPES : 0;
  card.LineVariant = &variant;
  card.Changed = &changed;
  card.Modules = &modules;
  BYTE flags = size > 1 ? data[1] : 0;
  FWMReadFirmwareImage(&card, data, size, flags, FALSE);
  for (FWM_NODE* n = modules.First; n; n = n->Next) {
    if (std::strlen(n->Protocol.Text) > FWM_TEXT_MAX) std::abort();
    for (CHAR* f : n->Protocol.Field)
      if (f && (f < n->Protocol.Text || f > n->Protocol.Text + CFGC_PROTOCOL_TEXT)) std::abort();
  }
  FWM_LIST copy{};
  FWMFreeList(&copy);
  FWMCopyList(&copy, &modules);
  if (FWMCount(&copy) != FWMCount(&modules)) std::abort();
  FWMFreeList(&copy);
  FWMFreeList(&modules);
  return 0;
}
