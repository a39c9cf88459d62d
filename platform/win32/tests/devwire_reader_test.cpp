// The frame reader both ends of the kernel socket use.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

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

TEST_F(SocketPair, AFrameCutShortByThePeersEndIsNotTaken) {
  Send(Counting(10), 0, 10);
  ::close(fds[1]);
  fds[1] = -1;
  FrameReader reader(fds[0]);
  EXPECT_EQ(reader.Take(28), nullptr);
}

}  // namespace
