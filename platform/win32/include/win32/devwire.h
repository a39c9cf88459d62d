// The frames between the machine's processes and its kernel host.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "win32/types.h"

namespace orb::win32 {

// Frames between processes and the kernel host (little-endian): a 28-byte
// head of seven u32 - kind, handle, id, code or status, input length or
// information, output length, payload length - then the payload.
namespace devwire {
inline constexpr DWORD kCreate = 1;    // payload: the device name; reply handle
inline constexpr DWORD kControl = 2;   // payload: the input bytes
inline constexpr DWORD kCancel = 3;    // every pending request of the handle
inline constexpr DWORD kClose = 4;
// A read: output length = the bytes wanted, no payload; reply information
// and payload = the bytes read.
inline constexpr DWORD kRead = 5;
// A write: payload = the bytes, output length 0; reply information = the
// bytes taken.
inline constexpr DWORD kWrite = 6;
inline constexpr DWORD kFlush = 7;  // neither payload nor output
inline constexpr DWORD kReply = 0x80;  // kind | kReply: status, information, output bytes
// An overlapped request asks to hear when it waits (kind | kPending); the
// host then replies kind | kReply | kPending before the answer, unless the
// request was answered at once.
inline constexpr DWORD kPending = 0x40;
inline constexpr size_t kHead = 28;
inline constexpr DWORD kMaxPayload = 1u << 20;  // also the most output (a read's length)
const char* SocketName();  // "kernel" under <root>/sockets

// Whole transfers on a stream socket: false when the peer is gone (a
// write never raises SIGPIPE).
bool SendAll(int fd, const BYTE* p, size_t n);
bool ReceiveAll(int fd, BYTE* p, size_t n);
// Waits until the socket has bytes to read or has ended. Unlike a blocking
// receive, the wait is not woken each time the peer reads what this end
// sent (which frees room to write): a thread that waits for the next frame
// sleeps until that frame comes. False only when the wait itself failed.
bool AwaitInput(int fd);
// Ends the reading side of a connection about to be closed (the peer's
// sends fail from then on) and drops what the peer has sent and this end
// not read yet: a stream socket closed with such bytes unread ends for its
// peer with a reset instead of the end of file after what it was sent.
void DropWaiting(int fd);

// A peer's frames, read in pieces as large as the socket holds: a frame that
// arrives whole costs one read; a reader finding nothing sleeps until input
// comes.
class FrameReader {
 public:
  explicit FrameReader(int fd) : fd_(fd), buf_(kPiece) {}
  // The next n bytes, waited for; null when the peer has gone or the socket
  // failed. Valid until the next call.
  const BYTE* Take(size_t n) {
    while (end_ - start_ < n)
      if (!Fill(n)) return nullptr;
    const BYTE* p = buf_.data() + start_;
    start_ += n;
    return p;
  }
  bool Buffered() const { return end_ > start_; }
  // How many times the reader has gone to sleep until input came (counted
  // as it goes): may be looked at from another thread.
  std::uint64_t Waits() const { return waits_.load(std::memory_order_relaxed); }

 private:
  static constexpr size_t kPiece = 64 * 1024;
  bool Fill(size_t n);
  int fd_;
  std::vector<BYTE> buf_;
  size_t start_ = 0, end_ = 0;
  bool drained_ = false;  // the last read took all the socket held
  // After a read that emptied the socket (Fill): the frames still to be
  // slept for before a read is tried first again, and how many the next read
  // tried first that finds nothing sets.
  static constexpr int kMostSleepFirst = 64;
  int sleepFirst_ = 0;
  int missed_ = 1;
  std::atomic<std::uint64_t> waits_{0};  // written by the reading thread only
};

// A listening stream socket at path, for the owner only. It appears under
// its name already listening, so a client that sees the name can connect;
// a stale socket of that name is replaced. -1 (errno set) on failure.
int ListenAt(const std::string& path, int backlog = 16);
}  // namespace devwire

}  // namespace orb::win32
