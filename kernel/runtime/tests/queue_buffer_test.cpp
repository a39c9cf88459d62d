#include <cstring>
#include <vector>

#include "runtime_fixture.h"

namespace orb::rtm::test {
namespace {

struct Item {
  Item* next;
  Item* prev;
  int value;
};

class QueueTest : public RuntimeTest {};

TEST_F(QueueTest, WalksAndUnlinksLikeADoublyLinkedListWithASentinel) {
  QueueHead q;
  EXPECT_EQ(InitQueue(&q), &q);
  EXPECT_EQ(q.First, &q);
  EXPECT_EQ(q.Last, &q);
  EXPECT_EQ(ReadFirstQueue(&q), nullptr);
  EXPECT_EQ(GetQueue(&q), nullptr);

  Item a{nullptr, nullptr, 1}, b{nullptr, nullptr, 2}, c{nullptr, nullptr, 3};
  PutQueue(&q, &a);
  PutQueue(&q, &b);
  PutQueue(&q, &c);
  EXPECT_EQ(ReadFirstQueue(&q), &a);
  EXPECT_EQ(ReadNextQueue(&q, &a), &b);
  EXPECT_EQ(ReadNextQueue(&q, &c), nullptr);
  EXPECT_EQ(ReadPrevQueue(&q, &a), nullptr);
  EXPECT_EQ(ReadPrevQueue(&q, &c), &b);

  ExtractQueue(&b);
  EXPECT_EQ(b.next, nullptr);
  EXPECT_EQ(b.prev, nullptr);
  ExtractQueue(&b);  // in no queue: nothing happens
  EXPECT_EQ(ReadNextQueue(&q, &a), &c);

  Item* got = static_cast<Item*>(GetQueue(&q));
  EXPECT_EQ(got, &a);
  EXPECT_EQ(a.next, nullptr);
  EXPECT_EQ(a.prev, nullptr);
  EXPECT_EQ(GetQueue(&q), &c);
  EXPECT_EQ(GetQueue(&q), nullptr);
  EXPECT_EQ(q.First, &q);
}

TEST_F(QueueTest, PoolHandsBackLastInFirstOut) {
  PVOID pool;
  InitPool(&pool);
  EXPECT_EQ(GetPool(&pool), nullptr);
  Item a{}, b{};
  PutPool(&pool, &a);
  PutPool(&pool, &b);
  EXPECT_EQ(GetPool(&pool), &b);
  EXPECT_EQ(GetPool(&pool), &a);
  EXPECT_EQ(GetPool(&pool), nullptr);
}

class BufferTest : public RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    ClaimSysBuf(64, 64);
    ClaimSysBuf(8, 256);
    ClaimSysBuf(4, 4016);
  }

  // A chain of kind 1 descriptors holding the parts; the first carries the total.
  static Buffer* Chain(const std::vector<std::string>& parts) {
    Buffer* head = nullptr;
    Buffer* tail = nullptr;
    ULONG total = 0;
    for (const auto& p : parts) {
      Buffer* b = CreateBuffer(static_cast<ULONG>(p.size()));
      std::memcpy(b->DataPtr, p.data(), p.size());
      total += static_cast<ULONG>(p.size());
      (tail ? tail->Next : head) = b;
      tail = b;
    }
    head->ChainTotal = total;
    return head;
  }

  static std::vector<std::string> Parts(Buffer* b) {
    std::vector<std::string> out;
    for (; b; b = b->Next) out.emplace_back(reinterpret_cast<char*>(b->DataPtr), b->Length);
    return out;
  }
};

TEST_F(BufferTest, RecordsFitTheSmallestClassAndKeepTheirFieldOrder) {
  EXPECT_LE(sizeof(Prim), 64u);
  EXPECT_LE(sizeof(Buffer), 64u);
  EXPECT_LT(offsetof(Prim, SysBuf), offsetof(Prim, Code));
  EXPECT_LT(offsetof(Prim, Session), offsetof(Prim, Data));
  EXPECT_LT(offsetof(Prim, Data), offsetof(Prim, Param));
  EXPECT_LT(offsetof(Buffer, ChainTotal), offsetof(Buffer, UserLink));
  EXPECT_LT(offsetof(Buffer, Kind), offsetof(Buffer, ShareCount));
  EXPECT_EQ(sizeof(Buffer::UserLink), sizeof(void*));
}

TEST_F(BufferTest, CreateAndDefineSetKindLengthAndShares) {
  Buffer* b = CreateBuffer(200);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Kind, kBufferOwnsData);
  EXPECT_EQ(b->Length, 200u);
  EXPECT_EQ(b->ChainTotal, 200u);
  EXPECT_EQ(b->ShareCount, 1);
  EXPECT_EQ(b->Next, nullptr);
  EXPECT_EQ(Stats(1).InUse, 1u);  // the data, 256-byte class

  char mine[10] = "caller";
  Buffer* d = DefineBuffer(mine, 6);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Kind, kBufferCallerMemory);
  EXPECT_EQ(d->DataPtr, reinterpret_cast<PUCHAR>(mine));
  EXPECT_EQ(d->DataOwner, nullptr);
  ULONG descriptors = Stats(0).InUse;
  ReleaseBuffer(d);  // only the descriptor goes
  EXPECT_EQ(Stats(0).InUse, descriptors - 1);
  EXPECT_STREQ(mine, "caller");
  ReleaseBuffer(b);
  EXPECT_EQ(Stats(0).InUse, 0u);
  EXPECT_EQ(Stats(1).InUse, 0u);
}

TEST_F(BufferTest, DuplicateOfDuplicateKeepsOwnersDataAliveUntilLastRelease) {
  Buffer* owner = CreateBuffer(100);
  std::memcpy(owner->DataPtr, "payload", 7);
  Buffer* d1 = DupBuffer(owner);
  Buffer* d2 = DupBuffer(d1);
  ASSERT_TRUE(d1 && d2);
  EXPECT_EQ(d2->DataOwner, owner);  // points at the descriptor that owns the data
  EXPECT_EQ(d2->DataPtr, owner->DataPtr);
  EXPECT_EQ(owner->ShareCount, 3);

  ReleaseBuffer(owner);
  EXPECT_EQ(Stats(1).InUse, 1u);  // data still held
  ReleaseBuffer(d1);
  EXPECT_EQ(Stats(1).InUse, 1u);
  EXPECT_EQ(std::memcmp(d2->DataPtr, "payload", 7), 0);
  ReleaseBuffer(d2);
  EXPECT_EQ(Stats(1).InUse, 0u);
  EXPECT_EQ(Stats(0).InUse, 0u);
}

TEST_F(BufferTest, ShareAddsHoldersAndOverReleaseIsRefused) {
  Buffer* b = CreateBuffer(10);
  ShareBuffer(b);
  ReleaseBuffer(b);
  EXPECT_EQ(Stats(0).InUse, 2u);  // still held once (descriptor + its data)
  ReleaseBuffer(b);
  EXPECT_EQ(Stats(0).InUse, 0u);
  // One release too many (the block is back in the free list, not gone).
  int fatals = Fatals();
  SysBufStats before = Stats(0);
  ReleaseBuffer(b);
  EXPECT_EQ(Fatals(), fatals + 1);
  EXPECT_EQ(Stats(0).Free, before.Free);
  EXPECT_EQ(Stats(0).InUse, before.InUse);
}

TEST_F(BufferTest, DupChainCopiesTotalAndFailureLeavesNothingBehind) {
  Buffer* chain = Chain({"ab", "cd", "ef"});
  Buffer* dup = DupBufferChain(chain);
  ASSERT_NE(dup, nullptr);
  EXPECT_EQ(dup->ChainTotal, 6u);
  EXPECT_EQ(Parts(dup), (std::vector<std::string>{"ab", "cd", "ef"}));
  ReleaseBufferChain(dup);

  // Leave room for two duplicates only: the third fails and the first two go back.
  std::vector<PVOID> held;
  PVOID data;
  while (Stats(0).Free > 2) held.push_back(GetSysBuf(&data, 64));
  while (Stats(1).Free > 0) held.push_back(GetSysBuf(&data, 256));
  while (Stats(5).Free > 0) held.push_back(GetSysBuf(&data, 4016));
  int fatals = Fatals();
  EXPECT_EQ(DupBufferChain(chain), nullptr);
  EXPECT_EQ(Fatals(), fatals + 1);
  EXPECT_EQ(Stats(0).Free, 2u);
  EXPECT_EQ(chain->ShareCount, 1);
  EXPECT_EQ(chain->Next->ShareCount, 1);
  for (PVOID h : held) FreeSysBuf(h);
  ReleaseBufferChain(chain);
  EXPECT_EQ(Stats(0).InUse, 0u);
}

TEST_F(BufferTest, LineariseCases) {
  struct Case {
    const char* name;
    std::vector<std::string> parts;
    ULONG count;
    bool unchanged;
    std::vector<std::string> after;
  } cases[] = {
      {"count within first", {"abcd", "ef"}, 3, true, {"abcd", "ef"}},
      {"count equals first", {"abcd", "ef"}, 4, true, {"abcd", "ef"}},
      {"first holds all", {"abcdef"}, 10, true, {"abcdef"}},
      {"above total gathers all", {"ab", "cd", "ef"}, 100, false, {"abcdef"}},
      {"ends on a boundary", {"ab", "cd", "ef"}, 4, false, {"abcd", "ef"}},
      {"ends inside a descriptor", {"ab", "cdef", "gh"}, 3, false, {"abc", "def", "gh"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Buffer* chain = Chain(c.parts);
    ULONG total = chain->ChainTotal;
    Buffer* out = LineariseBufferChain(chain, c.count);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(out == chain, c.unchanged);
    EXPECT_EQ(Parts(out), c.after);
    EXPECT_EQ(out->ChainTotal, total);
    ReleaseBufferChain(out);
    EXPECT_EQ(Stats(0).InUse, 0u);
  }
}

TEST_F(BufferTest, LineariseWithoutMemoryLeavesTheChainAlone) {
  Buffer* chain = Chain({"ab", "cd"});
  std::vector<PVOID> held;
  PVOID data;
  while (Stats(0).Free > 0) held.push_back(GetSysBuf(&data, 64));
  while (Stats(1).Free > 0) held.push_back(GetSysBuf(&data, 256));
  while (Stats(5).Free > 0) held.push_back(GetSysBuf(&data, 4016));
  EXPECT_EQ(LineariseBufferChain(chain, 4), nullptr);
  EXPECT_EQ(Parts(chain), (std::vector<std::string>{"ab", "cd"}));
  for (PVOID h : held) FreeSysBuf(h);
  ReleaseBufferChain(chain);
}

TEST_F(BufferTest, ExhaustionGivesNullAndLogsFatalError) {
  std::vector<Prim*> prims;
  int fatals = Fatals();
  for (;;) {
    Prim* p = AllocPrim();
    if (!p) break;
    EXPECT_NE(p->SysBuf, nullptr);
    prims.push_back(p);
  }
  EXPECT_EQ(prims.size(), 64u + 8u + 4u);  // falls back on the larger classes
  EXPECT_EQ(Fatals(), fatals + 1);
  EXPECT_EQ(CreateBuffer(10), nullptr);
  EXPECT_EQ(DefineBuffer(nullptr, 0), nullptr);
  EXPECT_EQ(Fatals(), fatals + 3);
  for (Prim* p : prims) ReleasePrim(p);
  EXPECT_EQ(Stats(0).InUse + Stats(1).InUse + Stats(5).InUse, 0u);
}

TEST_F(BufferTest, CreateBufferGivesDataBackWhenNoDescriptorIsLeft) {
  std::vector<PVOID> held;
  PVOID data;
  while (Stats(0).Free > 0) held.push_back(GetSysBuf(&data, 64));
  while (Stats(1).Free > 0) held.push_back(GetSysBuf(&data, 256));
  // One 4016-byte block is left: the data takes it, the descriptor finds none.
  while (Stats(5).Free > 1) held.push_back(GetSysBuf(&data, 4016));
  EXPECT_EQ(CreateBuffer(3000), nullptr);  // data found, descriptor not
  EXPECT_EQ(Stats(5).Free, 1u);
  for (PVOID h : held) FreeSysBuf(h);
}

}  // namespace
}  // namespace orb::rtm::test
