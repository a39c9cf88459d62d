// ATM cells and packets, and the connection table fed with board answers.
//
// Byte 0: bit 0 clear decodes the rest as a cell or (bit 1) a packet; bit 0
// set feeds the rest to the connection table as answers of 8 bytes each:
// kind, attribute, sub-attribute, two connection-number bytes, flags and a
// two-byte value.
#include <cstddef>
#include <cstdint>

#include "decode/atm_table.h"
#include "decode/testing/decode_text.h"

namespace {

class QuietHost : public AtmHost {
 public:
  BOOL SendGetVar(const BYTE*) override { return TRUE; }
  BOOL SendSignalOn(const BYTE*, BYTE) override { return TRUE; }
  BOOL SendSignalOff(const BYTE*) override { return TRUE; }
  void PostRequest(WORD, DWORD, DWORD) override {}
  BOOL HasLiveConfig() override { return TRUE; }
  void MarkBoardHasAtm() override {}
  void MakeAtmPortLine(LineRecord*, BYTE, BYTE) override {}
  void ContinueLineDiscovery() override {}
  void RunRemainingDiscoverySteps() override { table->StartAtmDiscovery(); }
  AtmConnectionTable* table = nullptr;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 0xFFFF + 1) return 0;
  if (!(data[0] & 1)) {
    DecodeFrameToText((data[0] & 2) ? PC_ATM_PACKET : PC_ATM_CELL, data + 1, static_cast<WORD>(size - 1));
    return 0;
  }
  QuietHost host;
  AtmConnectionTable table(host);
  host.table = &table;
  for (size_t at = 1; at + 8 <= size; at += 8) {
    const uint8_t* a = data + at;
    BYTE address[8] = {0x24, a[1], a[2], a[3], a[4], 0, 0, 0};
    FrameReader value(a + 6, 2);
    switch (a[0] % 5) {
      case 0: table.OnAtmVarAnswer(address, value, a[5] & 1); break;
      case 1: table.OnAtmStateSignal(address, value); break;
      case 2: table.OnAtmSignalAnswer(address, value, a[5]); break;
      case 3: table.StartAtmDiscovery(); break;
      default:
        table.SignalOffNextAtmConnection();
        table.FindAtmConnectionForLine(a[1], a[2] & 1);
        break;
    }
  }
  return 0;
}
