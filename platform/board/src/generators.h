// Traffic generators: valid frames of a leased line's protocol on a
// synchronous port, a channel group of a channelised line or an ATM line,
// captured on the objects of their place (BEHAVIOUR.md, "Traffic generators").
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tap.h"
#include "trunks.h"
#include "world.h"

namespace orb::board::detail::lines {

// AAL5 and ATM cells: the frame with its padding and trailer, and the
// 53-byte cells that carry it on a connection.
std::vector<UCHAR> Aal5Frame(const std::vector<UCHAR>& payload);
std::vector<std::vector<UCHAR>> AtmCells(USHORT vpi, ULONG vci, const std::vector<UCHAR>& frame);

class Generators {
 public:
  struct Generator {
    std::string protocol;      // fr, x25, qllc, sdlc, atm
    ULONG rate = 0;            // data frames per second
    std::uint64_t since = 0;   // machine clock the data frames are counted from
    std::uint64_t made = 0;    // data frames made since then
    std::uint64_t poll = 0;    // of the next status enquiry or keep-alive
    UCHAR sent = 0, received = 0;  // link integrity sequence numbers
    ULONG polls = 0, frames = 0;
    bool started = false;      // the link set-up has been sent
    UCHAR vsA = 0, vsB = 0;    // frame-level send counts: the board's end, the far end
    UCHAR psA = 0, psB = 0;    // packet-level send counts
    Address sentAt{}, receivedAt{};  // the addresses its frames are captured on
    UCHAR line = 0;            // ATM: the line's port (class ordinal)
  };

  Generators(Trunks& trunks, CaptureTap& tap, Events& events) : trunks_(trunks), tap_(tap), events_(events) {}

  // The card starts; started again as the card it was, its generators run on.
  void BoardUp(ULONG slot, ULONG cardType, bool sameCard);
  void BoardDown(ULONG slot, bool removed);
  // Starts (rate > 0) or stops a generator on a place of the card named in
  // words: "sr P", "group L C" or "atm L"; a channel group's rate may be
  // net::kLineRate.
  bool Start(ULONG card, const std::string& place, const std::string& protocol, ULONG rate, std::string* error);
  // What the generators make up to now.
  void Run(std::uint64_t now, std::vector<Msg>& out);
  // When Run next has frames to make: generators run in steps of kStepMs
  // (orb::clk::kForever: none runs). The step is short, so that a line's
  // frames come about as the line carries them: at line rate 25 ms of it at
  // a time, a few hundred frames, not a tenth of a second at once.
  std::uint64_t NextDue() const;
  static constexpr std::uint64_t kStepMs = 25;

 private:
  struct Card {
    ULONG cardType = 0;
    std::map<ULONG, Generator> generators;  // by their place
  };
  // One AAL5 frame of an ATM generator: its packet and cells; the frames made.
  ULONG AtmFrame(ULONG slot, Generator& g, std::vector<Msg>& out);

  Trunks& trunks_;
  CaptureTap& tap_;
  Events& events_;
  std::uint64_t ranAt_ = 0;  // machine clock of the last run
  std::map<ULONG, Card> cards_;
};

}  // namespace orb::board::detail::lines
