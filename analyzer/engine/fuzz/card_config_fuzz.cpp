// The per-card configuration file's checks and their application over
// arbitrary bytes, against a live board with more lines and channels than
// any file of the fuzzer's length can hold.
#include <cstddef>
#include <cstdint>

#include "engine/card_config.h"

namespace {

using namespace orb::analyzer;

struct Target : CardConfigTarget {
  DWORD calls = 0;
  void AlarmWatch(DWORD, DWORD) override { ++calls; }
  void WatchSize(DWORD, WORD) override { ++calls; }
  void Charset(DWORD, BYTE) override { ++calls; }
  void ProtocolCommand(int, BYTE, BYTE) override { ++calls; }
  void Rs232Watch(DWORD, DWORD) override { ++calls; }
  void DciWatch(DWORD, DWORD) override { ++calls; }
};

BoardConfig* LiveBoard() {
  const BYTE types[] = {0x33, 0x20, 0x81, 0x13};
  BoardConfig* c = AllocBoardConfig(4);
  c->boardType = 0x9033;
  for (BYTE i = 0; i < 4; ++i) {
    LineRecord* l = &Lines(c)[i];
    l->type = types[i];
    l->index = i;
    l->channelCount = kMaxChannels;
    l->modemFlags = 1;
    InitChannels(l);
  }
  return c;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static BoardConfig* live = LiveBoard();
  Target target;
  ApplyCardConfigImage(live, data, size, CardFileVersion(6, 2), target);
  return 0;
}
