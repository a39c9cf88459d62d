#include <gtest/gtest.h>

#include <vector>

#include "decode/atm_table.h"
#include "engine/atm_snapshots.h"
#include "engine/frame_pool.h"

namespace orb::analyzer {
namespace {

// The board side of the table: every request is taken, nothing else happens.
struct QuietHost : AtmHost {
  BOOL SendGetVar(const BYTE*) override { return 1; }
  BOOL SendSignalOn(const BYTE*, BYTE) override { return 1; }
  BOOL SendSignalOff(const BYTE*) override { return 1; }
  void PostRequest(WORD, DWORD, DWORD) override {}
  BOOL HasLiveConfig() override { return 1; }
  void MarkBoardHasAtm() override {}
  void MakeAtmPortLine(::LineRecord*, BYTE, BYTE) override {}
  void ContinueLineDiscovery() override {}
  void RunRemainingDiscoverySteps() override {}
};

void Answer(AtmConnectionTable& t, BYTE sub, BYTE connection, std::vector<BYTE> value) {
  BYTE address[8];
  AtmObjectAddress(5, sub, connection, address);
  FrameReader r(value.data(), value.size());
  if (sub == 3) {
    ASSERT_EQ(t.OnAtmStateSignal(address, r), 1);
  } else {
    ASSERT_EQ(t.OnAtmVarAnswer(address, r, 1), 1);
  }
}

// A connection that the board reported up on port 2, VPI 0x0102, VCI
// 0x00030405: packets of both its directions are stored with that entry;
// other objects, and every object once the table is taken away, get zeros.
TEST(AtmSnapshots, StoredPacketsCarryTheirConnectionsEntry) {
  QuietHost host;
  AtmConnectionTable table(host);
  table.ResetAtmTable();
  Answer(table, 3, 9, {0x00, 0x01});  // state: up
  Answer(table, 4, 9, {0x02});
  Answer(table, 5, 9, {0x01, 0x02});
  Answer(table, 6, 9, {0x00, 0x03, 0x04, 0x05});
  ::AtmConnection e = table.Entry(8);
  ASSERT_EQ(e.port, 2);

  ASSERT_TRUE(CreateFramePool(4096));
  UseAtmConnectionTable(&table);
  const BYTE data[4] = {1, 2, 3, 4};
  for (BYTE direction : {BYTE{1}, BYTE{2}}) {
    PoolBuffer* b = StoreFrame(ObjectAddress{{0x24, 5, direction, 9}}, data, 4);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(+b->atm.state, e.state);
    EXPECT_EQ(+b->atm.port, 2u);
    EXPECT_EQ(+b->atm.vpi, 0x0102u);
    EXPECT_EQ(+b->atm.vci, 0x00030405u);
    ReleaseFrame(b);
  }
  PoolBuffer* other = StoreFrame(ObjectAddress{{0x24, 4, 2, 1}}, data, 4);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(+other->atm.state, 0u);
  EXPECT_EQ(+other->atm.vci, 0u);
  ReleaseFrame(other);

  UseAtmConnectionTable(nullptr);
  PoolBuffer* after = StoreFrame(ObjectAddress{{0x24, 5, 2, 9}}, data, 4);
  ASSERT_NE(after, nullptr);
  EXPECT_EQ(+after->atm.state, 0u);
  EXPECT_EQ(+after->atm.port, 0u);
  ReleaseFrame(after);
  FreeFramePool();
}

}  // namespace
}  // namespace orb::analyzer
