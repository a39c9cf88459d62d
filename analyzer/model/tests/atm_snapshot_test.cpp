#include <gtest/gtest.h>

#include <cstring>

#include "model/atm_snapshot.h"

namespace orb::analyzer {
namespace {

ObjectAddress Addr(std::initializer_list<BYTE> b) {
  ObjectAddress a{};
  int i = 0;
  for (BYTE x : b) a.bytes[i++] = x;
  return a;
}

// A table whose entry i has port i, VPI 0x100 + i, VCI 0x10000 + i.
struct FakeTable {
  AtmSnapshot entries[kAtmConnectionCount]{};
  int reads = 0;
  FakeTable() {
    for (DWORD i = 0; i < kAtmConnectionCount; ++i)
      entries[i] = AtmSnapshot{0x80000007u, static_cast<BYTE>(i), static_cast<WORD>(0x100 + i), 0x10000 + i};
  }
  static BOOL Read(void* context, DWORD index, AtmSnapshot* out) {
    auto* t = static_cast<FakeTable*>(context);
    t->reads++;
    if (index >= kAtmConnectionCount) return 0;
    *out = t->entries[index];
    return 1;
  }
};

struct AtmSnapshotTest : ::testing::Test {
  FakeTable table;
  void SetUp() override { SetAtmEntryReader(&FakeTable::Read, &table); }
  void TearDown() override { SetAtmEntryReader(nullptr, nullptr); }
};

TEST_F(AtmSnapshotTest, PacketObjectsCopyTheirConnectionsEntry) {
  struct Case {
    ObjectAddress address;
    int entry;  // -1: nothing copied
  } cases[] = {
      {Addr({0x24, 5, 1, 7}), 6},            // first direction, connection 7
      {Addr({0x24, 5, 2, 1}), 0},            // second direction, connection 1
      {Addr({0x24, 5, 2, 127}), 126},        // the largest one-byte number
      {Addr({0x24, 5, 1, 0x81, 0x00}), 127}, // 128 in two bytes
      {Addr({0x24, 5, 2, 0x81, 0x01}), -1},  // 129: no such connection
      {Addr({0x24, 5, 1, 0}), -1},           // connection 0
      {Addr({0x24, 5, 3, 7}), -1},           // the state object, not packets
      {Addr({0x24, 4, 1, 7}), -1},           // port cells
      {Addr({0x10, 5, 1, 7}), -1},           // another class
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << int(k.address.bytes[1]) << "." << int(k.address.bytes[2]) << " "
                                    << int(k.address.bytes[3]));
    AtmSnapshot out;
    std::memset(&out, 0xEE, sizeof out);
    AtmSnapshot untouched = out;
    BOOL ok = CopyAtmSnapshot(&out, k.address);
    if (k.entry < 0) {
      EXPECT_FALSE(ok);
      EXPECT_EQ(std::memcmp(&out, &untouched, sizeof out), 0);
    } else {
      ASSERT_TRUE(ok);
      const AtmSnapshot& want = table.entries[k.entry];
      EXPECT_EQ(+out.state, +want.state);
      EXPECT_EQ(+out.port, +want.port);
      EXPECT_EQ(+out.vpi, +want.vpi);
      EXPECT_EQ(+out.vci, +want.vci);
    }
  }
}

TEST_F(AtmSnapshotTest, NothingWithoutAReaderOrWhenTheReaderRefuses) {
  AtmSnapshot out{};
  SetAtmEntryReader([](void*, DWORD, AtmSnapshot*) -> BOOL { return 0; }, nullptr);
  EXPECT_FALSE(CopyAtmSnapshot(&out, Addr({0x24, 5, 1, 7})));
  SetAtmEntryReader(nullptr, &table);
  EXPECT_FALSE(CopyAtmSnapshot(&out, Addr({0x24, 5, 1, 7})));
  EXPECT_EQ(table.reads, 0);
  EXPECT_FALSE(CopyAtmSnapshot(nullptr, Addr({0x24, 5, 1, 7})));
}

}  // namespace
}  // namespace orb::analyzer
