// The D channel of the ISDN ports: TEI assignment, the data link's set-up
// and keep-alives, and the Q.931 messages of each call end, captured on the
// port's D-channel objects (BEHAVIOUR.md, "ISDN D channel").
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tap.h"
#include "win32/clock.h"
#include "world.h"

namespace orb::board::detail::lines {

// The ISDN ports of the cards, by their index in the port map.
class IsdnPorts {
 public:
  // Null when the card has no such port.
  virtual Port* PortOf(ULONG slot, ULONG port) = 0;
  virtual ULONG PortCount(ULONG slot) const = 0;

 protected:
  ~IsdnPorts() = default;
};

class DChannel {
 public:
  DChannel(IsdnPorts& ports, CaptureTap& tap, Events& events) : ports_(ports), tap_(tap), events_(events) {}

  // The card starts with every link down; a reset takes them down; a removed
  // card forgets them.
  void BoardUp(ULONG slot);
  void BoardDown(ULONG slot, bool removed);
  // The line at `place` left the ISDN module: its link is forgotten.
  void Forget(ULONG slot, ULONG place) { links_.erase({slot, place}); }
  // The link of a cabled port comes up (TEI, SABME and UA); a pulled cable
  // takes it down.
  void LinkUp(ULONG slot, ULONG port, std::vector<Msg>& out);
  void LinkDown(ULONG slot, ULONG port);
  // The network removes a basic-rate port's TEI: the link goes down (the
  // port's calls are the caller's to clear, and the link to bring up again).
  bool RemoveTei(ULONG slot, ULONG port, std::string* error, std::vector<Msg>& out);
  // The network polls every link that has been quiet for the keep-alive time.
  void KeepAlive(std::uint64_t now, std::vector<Msg>& out);
  // When KeepAlive next polls a link (orb::clk::kForever: no link is up);
  // `before`: only a time sooner than that is looked for (`before` when
  // there is none).
  std::uint64_t NextKeepAlive(std::uint64_t before = orb::clk::kForever);

  // The Q.931 messages of a call end (`outgoing`: the end placed the call).
  void Setup(const Call& call, End& e, bool outgoing, std::vector<Msg>& out);
  void Alert(End& e, bool outgoing, std::vector<Msg>& out);
  void Connect(End& e, bool outgoing, std::vector<Msg>& out);
  void Clear(End& e, bool outgoing, bool byThisEnd, UCHAR cause, std::vector<Msg>& out);

 private:
  // Both ends' send counts of a port's data link.
  struct Link {
    bool up = false;
    UCHAR tei = 0;
    UCHAR vsUser = 0, vsNet = 0;
    std::uint64_t last = 0;  // machine clock of the last frame
    USHORT nextRef = 0;
  };
  Link& LinkOf(ULONG slot, const Port& p) { return links_[{slot, p.place}]; }
  void Frame(ULONG slot, ULONG port, bool fromNetwork, const std::vector<UCHAR>& frame, std::vector<Msg>& out);
  void Message(End& e, bool outgoing, bool fromNetwork, UCHAR type, const std::vector<UCHAR>& elements,
               std::vector<Msg>& out);

  IsdnPorts& ports_;
  CaptureTap& tap_;
  Events& events_;
  std::map<std::pair<ULONG, ULONG>, Link> links_;  // by card and the line's place on it
};

}  // namespace orb::board::detail::lines
