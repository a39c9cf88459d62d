// The DS1 side of the primary-rate lines, whichever module has them: the
// alarms the far end sends and the state byte the alarm watches hear, the
// variables of RFC 1406 with their 15-minute intervals on the machine clock,
// the test codes of a looped QRSS send, and the network's loop-back and
// error bursts (BEHAVIOUR.md, "DS1 lines").
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tap.h"
#include "world.h"

namespace orb::board::detail::lines {

// The lines of the cards, whichever module has them.
class CardLines {
 public:
  // The line at a place of the card (ISDN ports and the other modules' lines
  // in port order) and the address of its alarms; null when there is none.
  virtual Port* LineAt(ULONG slot, ULONG place, Address* alarms) = 0;
  // The line of a DS1 address {module, 3, ..., port from 1}: module 16 the
  // card's primary-rate lines by their place (port 1 its first line),
  // whichever module runs each; 35 the channelised, 36 the ATM lines by
  // their own numbers; null when there is none.
  virtual Port* Ds1PortOf(ULONG slot, UCHAR module, UCHAR port) = 0;

 protected:
  ~CardLines() = default;
};

class Ds1Lines {
 public:
  Ds1Lines(CardLines& lines, CaptureTap& tap, Events& events) : lines_(lines), tap_(tap), events_(events) {}

  // The card starts with `count` lines, their intervals from now; started
  // again as the card it was (`sameCard`), each line keeps the far end's
  // alarms and loop-back. A removed card forgets its lines.
  void BoardUp(ULONG slot, ULONG count, bool sameCard);
  void BoardDown(ULONG slot, bool removed);

  // The DS1 state byte of a line, and its delivery to the line's alarm watches.
  UCHAR AlarmByte(ULONG slot, const Port& p) const;
  void AlarmChanged(ULONG slot, ULONG place, std::vector<Msg>& out);
  // Whether the network loops the line back at its far end.
  bool FarLoop(ULONG slot, const Port& p) const;

  // SVR_GET_VAR and SVR_SET_VAR of a DS1 variable {module, 3, group, 1,
  // variable, port, 0, 0}.
  bool Get(const SessionKey& key, const UCHAR* param, std::vector<Msg>& out);
  bool Set(const SessionKey& key, const UCHAR* param, const std::vector<UCHAR>& data, bool serverOpen,
           std::vector<Msg>& out);

  // The network peer: alarms raised or cleared, the far end's loop-back, an
  // error burst, each on the line at a place of the card.
  bool SetAlarm(ULONG card, ULONG place, UCHAR bits, bool on, std::string* error, std::vector<Msg>& out);
  bool SetLoop(ULONG card, ULONG place, bool on, std::string* error);
  bool InjectErrors(ULONG card, ULONG place, ULONG count, std::string* error);

 private:
  struct Line {
    UCHAR alarms = 0;  // alarm bits the network peer injected
    USHORT sendCode = 1, loop = 1, clock = 1, csu = 1;
    std::uint64_t intervalStart = 0;  // machine clock
    USHORT intervals = 0;            // valid previous intervals, at most 96
    std::array<ULONG, 12> current{}, total{};  // columns 1-11 of the interval tables
    bool farLoop = false;       // the network loops the line back at its end
    ULONG testCodes = 0;        // test codes received while a QRSS send was looped
    std::uint64_t qrssSince = 0;  // since when it is (machine clock)
    bool Qrss() const { return sendCode == 5 && (loop != 1 || farLoop); }
  };
  Line& Of(ULONG slot, const Port& p) { return state_[{slot, p.place}]; }
  const Line* Find(ULONG slot, const Port& p) const;
  // The intervals brought up to now.
  static void Advance(Line& d, std::uint64_t now);
  USHORT Status(ULONG slot, const Port& p) const;
  // The primary-rate line at a place of the card, its intervals brought up
  // to now; null with the reason (`lacking`: what a basic-rate port has not).
  Port* LineAt(ULONG card, ULONG place, const char* lacking, std::string* error);
  // Before a change of what loops or sends: the test codes a looped QRSS
  // send received so far are counted, and counting starts again from now.
  static void CountTestCodes(Line& d, std::uint64_t now);

  CardLines& lines_;
  CaptureTap& tap_;
  Events& events_;
  std::map<std::pair<ULONG, ULONG>, Line> state_;  // by card and the line's place on it
};

}  // namespace orb::board::detail::lines
