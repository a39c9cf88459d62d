// The machine's WAN links as user programs reach them: the kernel host's
// device "\\.\WanLink" and its control codes (buffered). Behind it the host's
// small WAN protocol plays what NDIS WAN and the TAPI service provider do for
// one program: every line of every WAN miniport instance is numbered across
// the machine (instances in the order they came up, lines in their order).
//
// Every request but kList starts with the line number (u32, host order).
// Answers are NT statuses: STATUS_INVALID_PARAMETER (0xC000000D) for a line
// that does not exist or a malformed request, STATUS_DEVICE_NOT_READY
// (0xC00000A3) when no instance has such a line any more, otherwise the
// miniport's own NDIS status for a request it refused.
#pragma once

#include <cstdint>

namespace orb::wanlink::wire {

inline constexpr const char* kDevice = "\\\\.\\WanLink";
inline constexpr const char* kLink = "WanLink";

constexpr uint32_t Code(uint32_t function) { return (0x22u << 16) | (function << 2); }

// Output: one text line per WAN line, LF-ended:
//   LINE CARD SERVICE LINK STATE SPEED STACK
// LINK is the line's place in its instance, STATE one of the names below,
// SPEED the connected call's speed in bit/s (0 otherwise), STACK the filter
// stack the instance listens on for the line's port ("-" when none).
inline constexpr uint32_t kList = Code(0xA00);
// Opens the line for calls (listening on its filter stack). Input: the line,
// then optionally u32 flags: kAnswerEach makes the host answer each call
// offered on the line at once, as Remote Access answers the calls of a port
// it listens on; without it the program answers (kAnswer), within the
// driver's 2 s offer time.
inline constexpr uint32_t kListen = Code(0xA01);
inline constexpr uint32_t kAnswerEach = 1;
// Input: the line, then the number to call (text, no NUL needed). Opens the
// line first when it is closed.
inline constexpr uint32_t kCall = Code(0xA02);
// Answers the call offered on the line. Input: the line, then optionally
// u32 flags: with kAnswerNext a line that has no call yet (opened first when
// closed) answers the next call offered at once; kStopWaiting takes that
// back.
inline constexpr uint32_t kAnswer = Code(0xA03);
inline constexpr uint32_t kAnswerNext = 1;
inline constexpr uint32_t kStopWaiting = 2;
// Drops the line's call; an open line listens again.
inline constexpr uint32_t kDrop = Code(0xA04);
// Output: a Status record.
inline constexpr uint32_t kStatus = Code(0xA05);
// Input: the line, then frames, each a u16 length (host order) and its bytes.
// Output: u32, how many of them the link took (the rest wait for room).
inline constexpr uint32_t kSend = Code(0xA06);
// Output: the frames received on the line since the last time (as many as
// fit the output), each a u16 length and its bytes; nothing when none.
inline constexpr uint32_t kReceive = Code(0xA07);

enum State : uint32_t {
  kClosed = 0,      // not opened
  kIdle = 1,        // opened, no call (listening)
  kOffering = 2,    // a call is offered, not answered yet
  kDialing = 3,     // a call is placed or answered, not connected yet
  kConnected = 4,   // the link is up
  kDisconnected = 5,  // the call ended; drop it to listen again
};
inline const char* StateName(uint32_t s) {
  static const char* const names[] = {"closed", "idle", "offering", "dialing", "connected", "disconnected"};
  return s <= kDisconnected ? names[s] : "?";
}

struct Status {
  uint32_t state;
  uint32_t speed;      // bit/s of the connected call, as its line up said
  uint32_t lineUps;    // line ups and line downs since the host started
  uint32_t lineDowns;
  uint32_t received;   // frames waiting to be taken
  uint32_t unsent;     // frames given to the link and not sent yet
  uint32_t lost;       // frames received while the queue was full
  // Disconnected after an offer that was withdrawn unanswered: how long it
  // was offered, in ms (0 otherwise).
  uint32_t withdrawnAfterMs;
};
static_assert(sizeof(Status) == 32);

inline constexpr uint32_t kMaxFrame = 4096;
// Frames a line keeps for its program; beyond them frames are counted lost.
inline constexpr uint32_t kReceiveQueue = 4096;
// Frames a line holds for the link at most (sent but not completed).
inline constexpr uint32_t kSendQueue = 64;

}  // namespace orb::wanlink::wire
