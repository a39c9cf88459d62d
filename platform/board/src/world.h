// The vocabulary the parts of the line world share: the primitives they
// send, the sessions they answer, the ports a card carries and the narrow
// services the front (lines.h) lends its parts. BEHAVIOUR.md describes what
// the line world does.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "board/protocol.h"
#include "board_internal.h"

namespace orb::board::detail::lines {

// A primitive the line world sends to a host module of a board. `pieces`
// gives the data's fragments (one scatter entry each); empty: as it fits.
struct Msg {
  ULONG slot;
  UCHAR index;
  USHORT code;
  USHORT session;
  UCHAR param[8];
  std::vector<UCHAR> data;
  std::vector<ULONG> pieces;
};

// The ISDN ports a card type carries, in port-map order.
struct PortPlan {
  UCHAR kind;  // adapter kind: 0x20 BRI S/T, 0x80 BRI U, 0x30 PRI
  UCHAR line;  // line description byte
  ULONG channels;
  const char* name;
};
std::vector<PortPlan> PortsOfCardType(ULONG cardType, ULONG t1Ports);
// The synchronous (SR) ports a card type carries.
ULONG SrPorts(ULONG cardType);

using Names = std::map<std::string, NamedObject>;

struct SessionKey {
  ULONG slot;
  UCHAR index;
  USHORT session;
  bool operator<(const SessionKey& o) const {
    return std::tie(slot, index, session) < std::tie(o.slot, o.index, o.session);
  }
  bool operator==(const SessionKey& o) const {
    return slot == o.slot && index == o.index && session == o.session;
  }
};

// A primitive for a session, with its parameter bytes (none: zeros) and data.
inline Msg Make(const SessionKey& k, USHORT code, const UCHAR* param = nullptr, std::vector<UCHAR> data = {}) {
  Msg m{k.slot, k.index, code, k.session, {}, std::move(data), {}};
  if (param) std::memcpy(m.param, param, 8);
  return m;
}
// A server request refused: its code with the error bit, the request's
// parameter bytes, and the status as a big-endian u16.
inline Msg Refused(const SessionKey& k, USHORT code, const UCHAR* param, SHORT status) {
  auto v = static_cast<USHORT>(status);
  return Make(k, code | orb::board::proto::ERR_BIT, param, {static_cast<UCHAR>(v >> 8), static_cast<UCHAR>(v)});
}

// The address of a capture object: its class byte first.
using Address = std::array<UCHAR, 8>;

// The profile items the line world acts on.
struct Profile {
  USHORT module = 0;
  UCHAR port = 0xFF;  // 0xFF: any port
  bool ident = false;  // offered calls go to the host for identification
  bool flow = true;    // counted acknowledgements hold the indications at the window
  ULONG window = 8;
  std::vector<UCHAR> elements;  // Q.931 elements of the 0x01 items
  std::vector<UCHAR> filter;    // Q.931 elements of the 0x21 items
  // Digital-modem items: 0x07 the session type (0 call control, else data;
  // -1 when absent) and 0x0E the number a data session dials.
  int sessionType = -1;
  std::string dial;
};

// The PPP and HDLC frame check sequence (RFC 1662) over the bytes, not yet inverted.
USHORT Fcs16(const UCHAR* data, size_t length, USHORT fcs = 0xFFFF);

// A modem's default wait for carrier (S7), in seconds.
inline constexpr ULONG kWaitCarrierS = 50;

// A line of a card: an ISDN port, or a primary-rate line another module took.
struct Port {
  PortPlan plan;
  ULONG place = 0;  // its place among the card's lines, from 0
  bool cabled = true;
  std::vector<ULONG> channelCall;  // call id per B channel, 0 free
};

// The two ends of a call, and the call.
struct End {
  bool peer = true;
  SessionKey key{};
  ULONG slot = 0, port = 0, channel = 0;  // channel 0: none held
  // The call's signalling on this end's D channel.
  bool signalled = false, alerted = false;
  USHORT dref = 0;
};
enum class Phase { kRinging, kAlerting, kConnected };
struct Call {
  ULONG id = 0;
  End a, b;  // calling and called ends
  Phase phase = Phase::kRinging;
  std::string calling, called, callingSub, calledSub;
  std::vector<UCHAR> bearer;
  UCHAR ref = 0;  // reference on the called board, when a session was offered the call
  std::vector<UCHAR> token;
  std::uint64_t toNetwork = 0, fromNetwork = 0;
};

// The network peer's record of what happens: a part tells an event (of a
// call, or 0 for none).
class Events {
 public:
  virtual void Note(ULONG call, const std::string& text) = 0;

 protected:
  ~Events() = default;
};

}  // namespace orb::board::detail::lines
