// The queue set: order by priority, ring wrap, growth, notification, and a
// reference model driven by random operations.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <random>
#include <vector>

#include "gt4client/distributor.h"
#include "ui/windows.h"

namespace {

// A record of `length` bytes whose body bytes carry `tag`.
std::vector<BYTE> Record(DWORD length, BYTE tag) {
  std::vector<BYTE> r(length, tag);
  std::memcpy(r.data(), &length, 4);
  DWORD junk = 0xDEADBEEF;  // the link word of a record handed in is not read
  if (length >= 8) std::memcpy(r.data() + 4, &junk, 4);
  return r;
}

// Takes one record; empty when Get gives 0.
std::vector<BYTE> Take(EventDistributor& d, DWORD room = 1024) {
  std::vector<BYTE> b(room, 0xCC);
  std::memcpy(b.data(), &room, 4);
  if (!d.Get(b.data())) return {};
  DWORD length;
  std::memcpy(&length, b.data(), 4);
  b.resize(std::min(length, room));
  return b;
}

BYTE TagOf(const std::vector<BYTE>& r) { return r.size() > 8 ? r[8] : 0; }
DWORD LinkOf(const std::vector<BYTE>& r) {
  DWORD link;
  std::memcpy(&link, r.data() + 4, 4);
  return link;
}

bool Signalled(EventDistributor& d) { return WaitForSingleObject(d.Event(), 0) == WAIT_OBJECT_0; }

TEST(EventDistributorTest, AFullQueueGrowsAndKeepsTheOrder) {
  EventDistributor d(1, DWORD{46});
  for (BYTE t = 1; t <= 3; ++t) ASSERT_EQ(1, d.Post(Record(23, t).data(), 0));
  EXPECT_EQ(92u, d.Capacity(0)) << "the third put doubles the buffer";
  EXPECT_EQ(3u, d.Count(0));
  for (BYTE t = 1; t <= 3; ++t) {
    std::vector<BYTE> r = Take(d);
    ASSERT_EQ(23u, r.size());
    EXPECT_EQ(t, TagOf(r));
    EXPECT_EQ(0u, LinkOf(r)) << "a record taken out has no link";
  }
  EXPECT_TRUE(Take(d).empty());
}

TEST(EventDistributorTest, ARecordLargerThanTheBufferGrowsItByItsLength) {
  EventDistributor d(DWORD{16});
  ASSERT_EQ(1, d.Post(Record(100, 7).data(), 0));
  EXPECT_EQ(116u, d.Capacity(0));
  EXPECT_EQ(7, TagOf(Take(d)));
}

TEST(EventDistributorTest, ALowerQueueNumberComesOutFirst) {
  const DWORD sizes[2] = {46, 1024};
  EventDistributor d(2, sizes);
  ASSERT_EQ(1, d.Post(Record(30, 1).data(), 1));
  ASSERT_EQ(1, d.Post(Record(30, 2).data(), 1));
  ASSERT_EQ(1, d.Post(Record(23, 9).data(), 0));
  EXPECT_EQ(9, TagOf(Take(d)));
  EXPECT_EQ(1, TagOf(Take(d)));
  EXPECT_EQ(2, TagOf(Take(d)));
  EXPECT_EQ(0, d.Post(Record(23, 3).data(), 2)) << "no such queue";
}

TEST(EventDistributorTest, AnEmptiedQueueStartsAgainAtItsBufferStart) {
  EventDistributor d(DWORD{100});
  ASSERT_EQ(1, d.Post(Record(30, 1).data(), 0));
  ASSERT_EQ(1, d.Post(Record(30, 2).data(), 0));
  Take(d);
  DWORD read = 0, write = 0;
  ASSERT_TRUE(d.Positions(0, &read, &write));
  EXPECT_EQ(30u, read);
  EXPECT_EQ(60u, write);
  Take(d);
  ASSERT_TRUE(d.Positions(0, &read, &write));
  EXPECT_EQ(0u, read);
  EXPECT_EQ(0u, write);
}

TEST(EventDistributorTest, ARecordThatDoesNotFitAtTheEndGoesToTheStartBeforeTheReader) {
  EventDistributor d(DWORD{100});
  for (BYTE t = 1; t <= 3; ++t) ASSERT_EQ(1, d.Post(Record(30, t).data(), 0));  // 0..90
  Take(d);
  Take(d);  // the reader at 60, the writer at 90
  ASSERT_EQ(1, d.Post(Record(40, 4).data(), 0));
  DWORD read = 0, write = 0;
  ASSERT_TRUE(d.Positions(0, &read, &write));
  EXPECT_EQ(60u, read);
  EXPECT_EQ(40u, write) << "stored at the start, in front of the reader";
  EXPECT_EQ(100u, d.Capacity(0)) << "no growth";
  // The link of record 3 leads to the start: the reader follows it.
  EXPECT_EQ(3, TagOf(Take(d)));
  EXPECT_EQ(4, TagOf(Take(d)));
  // A record that fits neither at the end nor before the reader grows the
  // buffer, and the records keep their order.
  for (BYTE t = 5; t <= 6; ++t) ASSERT_EQ(1, d.Post(Record(30, t).data(), 0));
  Take(d);  // reader at 30, writer at 60
  ASSERT_EQ(1, d.Post(Record(30, 7).data(), 0));  // 60..90
  ASSERT_EQ(1, d.Post(Record(25, 8).data(), 0));  // wraps to 0..25
  ASSERT_EQ(1, d.Post(Record(10, 9).data(), 0));  // 25..35 does not fit before 30
  EXPECT_EQ(200u, d.Capacity(0));
  for (BYTE t = 6; t <= 9; ++t) EXPECT_EQ(t, TagOf(Take(d)));
  EXPECT_TRUE(Take(d).empty());
}

TEST(EventDistributorTest, EmptySuspendedAndCutRecords) {
  EventDistributor d(DWORD{64});
  DWORD zero = 0;
  EXPECT_EQ(1, d.Post(&zero, 0)) << "a record of length 0 is accepted";
  EXPECT_EQ(0u, d.Count(0));
  EXPECT_FALSE(Signalled(d)) << "... and nothing is signalled";

  d.Suspend();
  EXPECT_EQ(0, d.Post(Record(20, 1).data(), 0));
  EXPECT_FALSE(Signalled(d));
  d.Resume();

  std::vector<BYTE> untouched(64, 0xAB);
  DWORD room = 64;
  std::memcpy(untouched.data(), &room, 4);
  std::vector<BYTE> before = untouched;
  EXPECT_EQ(0, d.Get(untouched.data())) << "empty";
  EXPECT_EQ(before, untouched) << "the buffer keeps its content";

  ASSERT_EQ(1, d.Post(Record(40, 5).data(), 0));
  std::vector<BYTE> small = Take(d, 12);
  ASSERT_EQ(12u, small.size());
  DWORD length;
  std::memcpy(&length, small.data(), 4);
  EXPECT_EQ(40u, length) << "the copy's length word keeps the full length";
  EXPECT_EQ(5, small[8]);
  EXPECT_EQ(0u, d.Count(0)) << "the record is taken all the same";

  EXPECT_EQ(0, d.Post(Record(6, 1).data(), 0)) << "shorter than its own header";
}

TEST(EventDistributorTest, TheEventStaysSignalledWhileRecordsAreLeft) {
  const DWORD sizes[2] = {64, 64};
  EventDistributor d(2, sizes);
  ASSERT_EQ(1, d.Post(Record(20, 1).data(), 1));
  ASSERT_EQ(1, d.Post(Record(20, 2).data(), 1));
  EXPECT_TRUE(Signalled(d));  // auto-reset: taken by this wait
  EXPECT_FALSE(Signalled(d));
  EXPECT_EQ(1, TagOf(Take(d)));
  EXPECT_TRUE(Signalled(d)) << "one is left";
  EXPECT_EQ(2, TagOf(Take(d)));
  EXPECT_FALSE(Signalled(d));
  // A queued record in a later queue than the one read also re-signals.
  ASSERT_EQ(1, d.Post(Record(20, 3).data(), 0));
  ASSERT_EQ(1, d.Post(Record(20, 4).data(), 1));
  EXPECT_TRUE(Signalled(d));
  EXPECT_EQ(3, TagOf(Take(d)));
  EXPECT_TRUE(Signalled(d));
}

TEST(EventDistributorTest, WindowAndThreadNotification) {
  EventDistributor d(2, DWORD{64});
  // A message-only window for the posted messages of this thread.
  HWND w = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, w);
  EXPECT_EQ(0, d.SetNotifyMode(2, w, WM_APP + 1));
  EXPECT_EQ(1, d.SetNotifyMode(1, w, WM_APP + 1));
  EXPECT_EQ(1, d.SetNotifyMode(1, nullptr, 0)) << "window and message stay";
  d.SetThreadNotify(GetCurrentThreadId(), WM_APP + 2);
  ASSERT_EQ(1, d.Post(Record(20, 1).data(), 1));
  EXPECT_FALSE(Signalled(d)) << "a window is told instead of the event";

  MSG m{};
  ASSERT_TRUE(PeekMessageA(&m, nullptr, WM_APP + 2, WM_APP + 2, PM_REMOVE));
  EXPECT_EQ(1u, m.wParam) << "the queue number";
  EXPECT_EQ(20, m.lParam) << "the record's length";
  ASSERT_TRUE(PeekMessageA(&m, w, WM_APP + 1, WM_APP + 1, PM_REMOVE));
  EXPECT_EQ(0u, m.wParam);
  EXPECT_EQ(20, m.lParam);

  d.SetThreadNotify(0, 0);
  ASSERT_EQ(1, d.SetNotifyMode(0, nullptr, 0));
  ASSERT_EQ(1, d.Post(Record(20, 2).data(), 0));
  EXPECT_TRUE(Signalled(d));
  EXPECT_FALSE(PeekMessageA(&m, nullptr, WM_APP + 1, WM_APP + 2, PM_REMOVE));
  DestroyWindow(w);
}

TEST(EventDistributorTest, ForEachAndResetQueue) {
  EventDistributor d(2, DWORD{64});
  for (BYTE t = 1; t <= 3; ++t) ASSERT_EQ(1, d.Post(Record(30, t).data(), 1));
  ASSERT_EQ(1, d.Post(Record(20, 9).data(), 0));
  std::vector<BYTE> tags;
  d.ForEach([](void* r, void* user) { static_cast<std::vector<BYTE>*>(user)->push_back(static_cast<BYTE*>(r)[8]); },
            &tags);
  EXPECT_EQ((std::vector<BYTE>{9, 1, 2, 3}), tags);
  DWORD capacity = d.Capacity(1);
  d.ResetQueue(1);
  EXPECT_EQ(0u, d.Count(1));
  EXPECT_EQ(capacity, d.Capacity(1)) << "the buffer keeps its size";
  EXPECT_EQ(9, TagOf(Take(d)));
  EXPECT_TRUE(Take(d).empty());
}

// Random puts and gets on three queues against a model of plain deques.
TEST(EventDistributorTest, RandomOperationsMatchAReferenceModel) {
  for (unsigned seed = 1; seed <= 20; ++seed) {
    std::mt19937 rng(seed);
    const DWORD sizes[3] = {46, 64, 100};
    EventDistributor d(3, sizes);
    std::deque<std::vector<BYTE>> model[3];
    bool wrapped = false;
    DWORD serial = 0;
    for (int op = 0; op < 3000; ++op) {
      int what = static_cast<int>(rng() % 10);
      if (what < 5) {
        BYTE q = static_cast<BYTE>(rng() % 3);
        DWORD length = 8 + rng() % (q == 2 ? 60 : 40);
        std::vector<BYTE> r = Record(length, 0);
        for (DWORD i = 8; i < length; ++i) r[i] = static_cast<BYTE>(serial * 31 + i);
        ++serial;
        ASSERT_EQ(1, d.Post(r.data(), q));
        model[q].push_back(r);
      } else {
        std::vector<BYTE> got = Take(d);
        std::deque<std::vector<BYTE>>* from = nullptr;
        for (auto& m : model)
          if (!m.empty()) {
            from = &m;
            break;
          }
        if (!from) {
          ASSERT_TRUE(got.empty()) << "seed " << seed << " op " << op;
          continue;
        }
        std::vector<BYTE> want = from->front();
        from->pop_front();
        std::memset(want.data() + 4, 0, 4);
        ASSERT_EQ(want, got) << "seed " << seed << " op " << op;
      }
      for (BYTE q = 0; q < 3; ++q) {
        ASSERT_EQ(model[q].size(), d.Count(q));
        DWORD read = 0, write = 0;
        d.Positions(q, &read, &write);
        if (write < read) wrapped = true;
      }
    }
    EXPECT_TRUE(wrapped) << "seed " << seed << ": the rings wrapped at least once";
    EXPECT_GT(d.Capacity(0), 46u) << "seed " << seed << ": queue 0 grew";
  }
}

}  // namespace
