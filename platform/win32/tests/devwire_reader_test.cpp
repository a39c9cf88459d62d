// The frame reader both ends of the kernel socket use.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "win32/devwire.h"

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
  // by another thread while the reader waits (some already there when it
  // reads, some after it slept).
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

// A read that emptied the socket is followed by one tried before sleeping;
// when that finds nothing, the reader sleeps first for the next frame, then
// for 2, 4 ... 64 after such misses in a row, and a read tried first that
// finds its frame ends the run: the next miss costs one frame again.
TEST_F(SocketPair, AReadTriedFirstThatFindsNothingSendsTheReaderToSleepFirstForLongerEachTimeInARow) {
  FrameReader reader(fds[0]);
  BYTE tag = 0;
  // Takes one frame of 8 bytes, sent before the reader looks or only once it
  // went to sleep (so that the read it tried first found nothing): how many
  // times it slept for it.
  auto take = [&](bool sentBefore) -> std::uint64_t {
    const std::vector<BYTE> frame(8, ++tag);
    const std::uint64_t before = reader.Waits();
    std::thread writer;
    if (sentBefore) {
      Send(frame, 0, frame.size());
    } else {
      writer = std::thread([&] {
        while (reader.Waits() == before) std::this_thread::yield();
        Send(frame, 0, frame.size());
      });
    }
    const BYTE* p = reader.Take(frame.size());
    if (writer.joinable()) writer.join();
    EXPECT_TRUE(p != nullptr && std::memcmp(p, frame.data(), frame.size()) == 0) << "frame " << int{tag};
    return reader.Waits() - before;
  };
  for (int i = 0; i < 3; ++i) ASSERT_EQ(take(true), 0u) << "frame " << i << " was there: no sleeping";
  // Each miss is the read tried first once the frames before it were slept
  // for: a count off by one either way shows in the next frames.
  const int sleptFor[] = {1, 2, 4, 8, 16, 32, 64, 64};
  for (int n : sleptFor) {
    ASSERT_EQ(take(false), 1u) << "the miss before " << n;
    for (int i = 0; i < n; ++i) ASSERT_EQ(take(true), 1u) << "frame " << i << " of the " << n << " slept for first";
  }
  ASSERT_EQ(take(true), 0u) << "tried first after the 64";
  ASSERT_EQ(take(false), 1u);
  EXPECT_EQ(take(true), 1u) << "the first miss after a found read: one frame slept for first";
  EXPECT_EQ(take(true), 0u) << "and no more";
}

TEST_F(SocketPair, AFrameCutShortByThePeersEndIsNotTaken) {
  Send(Counting(10), 0, 10);
  ::close(fds[1]);
  fds[1] = -1;
  FrameReader reader(fds[0]);
  EXPECT_EQ(reader.Take(28), nullptr);
}

}  // namespace
