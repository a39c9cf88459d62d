// The frame reader both ends of the kernel socket use, and the short look
// before a wait that it (and the kernel's waits) take.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "win32/devwire.h"
#include "win32/spin.h"

namespace {

using orb::win32::devwire::FrameReader;

struct SocketPair : ::testing::Test {
  int fds[2] = {-1, -1};
  void SetUp() override { ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0); }
  void TearDown() override {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
  }
  void Send(const std::vector<BYTE>& bytes, size_t from, size_t to) {
    ASSERT_EQ(::send(fds[1], bytes.data() + from, to - from, MSG_NOSIGNAL), static_cast<ssize_t>(to - from));
  }
};

std::vector<BYTE> Counting(size_t n) {
  std::vector<BYTE> v(n);
  std::iota(v.begin(), v.end(), BYTE{0});
  return v;
}

// Pieces taken of a stream must be exactly its bytes in order, however the
// writer cut them and however many pieces one read brought in.
TEST_F(SocketPair, TakesExactlyTheBytesSentWhereverTheWriterCutThem) {
  const std::vector<size_t> takes = {28, 0, 5, 28, 1000, 3, 28, 60000, 7};
  const size_t total = std::accumulate(takes.begin(), takes.end(), size_t{0});
  const std::vector<BYTE> bytes = Counting(total);
  // Cut into pieces that fit neither the takes nor the reader's buffer, sent
  // by another thread while the reader waits (some within a look, some after
  // it slept).
  std::thread writer([&] {
    const size_t cuts[] = {1, 27, 2, 4000, 70000};
    size_t at = 0;
    for (size_t i = 0; at < total; ++i) {
      size_t n = std::min(total - at, cuts[i % 5]);
      Send(bytes, at, at + n);
      at += n;
    }
  });
  FrameReader reader(fds[0]);
  size_t at = 0;
  for (size_t n : takes) {
    const BYTE* p = reader.Take(n);
    ASSERT_NE(p, nullptr) << "at byte " << at;
    ASSERT_EQ(std::memcmp(p, bytes.data() + at, n), 0) << "at byte " << at;
    at += n;
  }
  writer.join();
  EXPECT_FALSE(reader.Buffered());
}

TEST_F(SocketPair, SaysWhatItHoldsAndEndsWithThePeer) {
  const std::vector<BYTE> bytes = Counting(100);
  Send(bytes, 0, 100);
  FrameReader reader(fds[0]);
  const BYTE* p = reader.Take(40);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[39], 39);
  EXPECT_TRUE(reader.Buffered()) << "one read took all 100 bytes";
  ::close(fds[1]);
  fds[1] = -1;
  p = reader.Take(60);
  ASSERT_NE(p, nullptr) << "what came before the end is still taken";
  EXPECT_EQ(p[59], 99);
  EXPECT_EQ(reader.Take(1), nullptr);
}

TEST_F(SocketPair, AFrameCutShortByThePeersEndIsNotTaken) {
  Send(Counting(10), 0, 10);
  ::close(fds[1]);
  fds[1] = -1;
  FrameReader reader(fds[0]);
  EXPECT_EQ(reader.Take(28), nullptr);
}

// The budget of a place that waits: raised by answers caught while looking,
// never past the bound, lowered again by waits that end asleep.
TEST(SpinSite, AnAnswerCaughtWhileLookingRaisesTheBudgetWithinTheBound) {
  const std::uint64_t max = orb::spin::MaxNanoseconds();
  if (max == 0) GTEST_SKIP() << "this process may use one processor only: nothing is looked for";
  orb::spin::Site site;
  const std::uint64_t floor = site.Budget();
  // Ready at once: no look at all, nothing learnt.
  EXPECT_TRUE(site.Look([] { return true; }));
  EXPECT_EQ(site.Budget(), floor);
  // Ready after a few looks.
  int looks = 0;
  EXPECT_TRUE(site.Look([&] { return ++looks > 3; }));
  EXPECT_EQ(looks, 4);
  EXPECT_GE(site.Budget(), floor);
  EXPECT_LE(site.Budget(), max);
  // Never ready: the look ends by itself.
  EXPECT_FALSE(site.Look([] { return false; }));
}

TEST(SpinSite, AWaitLongerThanTheBoundHalvesTheBudgetAndAShortOneCoversItself) {
  const std::uint64_t max = orb::spin::MaxNanoseconds();
  if (max == 0) GTEST_SKIP() << "this process may use one processor only: nothing is looked for";
  // A wait that came soon after the look gave up: the next look covers it
  // (a thread put off the processor meanwhile may wait past the bound: tried
  // again then).
  orb::spin::Site site;
  std::uint64_t raised = 0;
  for (int attempt = 0; attempt < 100 && raised <= 1000; ++attempt) {
    site = orb::spin::Site();
    ASSERT_FALSE(site.Look([] { return false; }));
    site.Slept();
    raised = site.Budget();
  }
  EXPECT_GT(raised, 1000u);
  EXPECT_LE(raised, max);
  // One far past the bound (more than four times it).
  ASSERT_FALSE(site.Look([] { return false; }));
  const std::uint64_t end = orb::spin::NowNanoseconds() + 4 * max + 1000000;
  while (orb::spin::NowNanoseconds() < end) std::this_thread::yield();
  site.Slept();
  EXPECT_EQ(site.Budget(), raised / 2);
  // Slept without a look that gave up changes nothing.
  site.Slept();
  EXPECT_EQ(site.Budget(), raised / 2);
  // One past the bound but within four times it: as long as the wake-up of
  // an idle processor may take, so the next look takes the whole bound.
  std::uint64_t after = 0;
  for (int attempt = 0; attempt < 100 && after != max; ++attempt) {
    site = orb::spin::Site();
    ASSERT_FALSE(site.Look([] { return false; }));
    const std::uint64_t until = orb::spin::NowNanoseconds() + 2 * max;
    while (orb::spin::NowNanoseconds() < until) orb::spin::Relax();
    site.Slept();
    after = site.Budget();
  }
  EXPECT_EQ(after, max);
}

}  // namespace
