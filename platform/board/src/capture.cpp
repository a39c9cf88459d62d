// Capture on the simulated boards: the watches a server user switches on per
// object, the SVR_SIGNAL indications that carry what a watched object sees,
// their acknowledgement window, and the traffic of an ISDN port's D channel
// (TEI assignment, data-link set-up, keep-alives and the Q.931 messages of
// every call) and B channels.
//
// Choices made where the host's readers leave the board's behaviour open:
// - Objects. A card answers for the objects of its ISDN ports (class 0x10):
//   the D channel {0x10, 1, port, direction}, a B channel {0x10, 2, port,
//   channel, direction} and the line's alarms {0x10, 1, port, 7}; the port
//   byte is the port's index + 1 (the analyzer's port ordinal from 1), the
//   channel byte the B channel's number (1-2 basic rate, the timeslot on
//   primary rate); direction 2 is what the board sends towards the network,
//   1 what it receives from it. The other bytes of the address are 0. Data
//   objects are switched on with mode 3, alarms with mode 1.
// - Answers. SVR_SIGNAL_ON's data must be {0, 3, mode}: else SYNTAX_ERR. An
//   object the card does not have: UNKNOWN_OBJECT; a mode that is not the
//   object's, or an object already on for this user: ACTIVATE_ERR (0xFFED).
//   SVR_SIGNAL_OFF of an object that is not on: DEACTIVATE_ERR (0xFFEC).
//   Without a server user: SESSION_ERR. Accepted: SVR_SIGNAL_STAT_ON/OFF with
//   the address as parameter and no data. Refusals carry the status as a
//   big-endian u16. A server user's watches end with the user, its session
//   or its board; the network peer can drop a card's watches, each then
//   ends with an unsolicited SVR_SIGNAL_STAT_OFF of its address.
// - Line alarms: a primary-rate port's alarm object (basic-rate ports have
//   none) delivers the DS1 state byte: bit 0 T1, bit 2 E1 with CRC4
//   multiframe, 0x80 LOS, 0x40 AIS, 0x20 LFA, 0x10 RAI, 0x02 LMFA. The
//   current byte follows the switch-on answer, then each change: a pulled
//   cable raises LOS, LFA and (E1 with CRC4) LMFA; the network peer raises
//   and clears any of them.
// - SVR_SIGNAL: parameter the object's address, data the frame as it was
//   on the line (LAP-D address, control and information; no flags or FCS).
//   A frame of more than 4608 bytes (the analyzer's receive room) goes in
//   parts of at most 4608 bytes, one scatter piece each.
// - Window. A server user may have `captureWindow` SVR_SIGNAL (default 8,
//   the network peer can set it) unacknowledged; SVR_DATA_ACK (no data, no
//   answer) gives one back. What a watch captures while the window is full
//   waits on the board, in order, up to 64 frames and 128 KB per server user,
//   and goes out as acknowledgements give room (so a burst such as a whole
//   call's D-channel frames is not lost while an acknowledgement is on its
//   way). What is captured while that queue is full is lost: it is counted
//   and reported with SVR_DATA_LOST (data: u32 frames, u32 bytes, big-endian)
//   in its place among the waiting frames, when the frames before it have
//   gone. An SVR_DATA_ACK with nothing outstanding changes nothing. Frames of
//   a watch switched off still go out once captured; dropped watches and a
//   closed user forget theirs.
// - Objects of a synchronous port (0x9008, 0x900C, 0x900E): {0x19, 2,
//   direction, port from 1}, direction 3 what the board sends, 1 what it
//   receives; mode 3. Their frames carry the two FCS bytes (CRC-16, least
//   significant byte first) as the generators say (generators.cpp).
// - Bank modems (modem n from 1, at most 60): data {0x22, 9, 6, 9
//   synchronous or 10 asynchronous, 1, 3 what the modem sends towards the
//   line or 2 what it receives, n} and the DCI {0x22, 9, 6, 12, 1, 3 to the
//   modem or 2 from it, n}, mode 3; the RS-232 signals {0x22, 9, 6, 11, 1, 2,
//   n}, mode 1, which deliver nothing at switch-on (the reader asks for the
//   state with SVR_GET_VAR). On the network peer's tick, each modem whose
//   RS-232 byte changed (a call connected or ended) sends the new byte to its
//   RS-232 watches and a DCI status record from the modem to its DCI watches
//   (index n, class 1, type 0 data transfer information when the call
//   connects, 1 call summary when it ends, function code 0, coding format 0
//   and one u32 little-endian: the rate, 64000, or 0). Data watches see what
//   the bank's data path hands to ModemData.
// - Traffic generators: generators.cpp.
// - Fault switches of a card (the network peer's "fault" command):
//   refusesignal refuses every SVR_SIGNAL_ON with ACTIVATE_ERR; silence
//   accepts watches and delivers nothing (nor counts it); losedata sends, for
//   each captured frame, SVR_DATA_LOST {1, its length} at once instead of the
//   frame; emptysignal sends SVR_SIGNAL without data (still counted in the
//   window). "drop watches" ends every watch with its signal-off.
// - The D channel's link comes up when the board starts and whenever a
//   port's cable is plugged (a watch switched on later sees the keep-alives
//   and calls, not the set-up): on basic rate the terminal asks for a TEI (identity
//   request, reference from the port) and the network assigns 64 + the port
//   index; primary rate uses TEI 0. Then SABME and UA. A pulled cable takes
//   the link down (no frames while it is down). After 10 s without a frame
//   (machine clock, on the network peer's tick) the network polls with RR
//   and the terminal answers RR. I frames carry both ends' counts; the
//   acknowledgement rides on the next I frame or on the keep-alive. The
//   network peer's TEI removal (basic rate only) is the network's identity
//   remove (UI on SAPI 63, reference 0, message 6, the TEI); the port's calls
//   are then cleared with cause 129 and the link comes up again as above.
// - Q.931 on the D channel, per call end on a port of the machine (SAPI 0,
//   protocol discriminator 8; call reference of one octet on basic rate, two
//   on primary rate, from the port's counter; its flag set in the messages of
//   the side that did not choose it; numbers as subscriber numbers of the
//   ISDN numbering plan, octet 3 0xC1):
//   placed by the machine: SETUP (bearer, calling and called numbers) from
//   the board, CALL PROCEEDING (channel) from the network; ALERTING from the
//   network when the far end rings (or before CONNECT), CONNECT from the
//   network, CONNECT ACK from the board;
//   offered to the machine: SETUP (bearer, channel, calling and called
//   numbers) from the network, CALL PROCEEDING from the board; ALERTING from
//   the board when the host alerts (0x7E30) or before CONNECT; CONNECT from
//   the board, CONNECT ACK from the network;
//   clearing: DISCONNECT (cause) from the side that clears, RELEASE from the
//   other, RELEASE COMPLETE from the first. The cause's location is user (0)
//   from the board, the public network serving the remote user (4) for a
//   cause below 32 from the network, else the public network serving the
//   local user (2). The board's own causes above 127 are carried as 41
//   (temporary failure); a call on a port whose cable is pulled clears
//   without messages.
// - B channels: the data a session sends on a connected call is captured on
//   its B channel's direction 2, what it receives on direction 1.
// - Line discovery's variables (SVR_GET_VAR on a server user; values
//   big-endian). The adapter type and serial number (127.1, 127.2) stay the
//   firmware's. A card with a digital-modem bank answers {0x22, 9, 6, 4} with
//   the u16 number of its modems (one per B channel of its ports, at most
//   60), the Device Control Interface of a modem {0x22, 9, 6, 12, 1, 2, n}
//   with one byte 0 (no record pending) and the RS-232 state of a modem
//   {0x22, 9, 6, 11, 1, 2, n} with one byte: bit 0 CTS and bit 1 DSR always,
//   bit 3 DCD while the modem holds a call. A card with a synchronous port
//   (0x9008, 0x900C, 0x900E: one each) answers {0x19, 2, 14, 1} with the u16
//   1. The ISDN ports answer no channelised (0x23) or ATM (0x24) query:
//   these, like every other object the card does not have, are refused with
//   UNKNOWN_OBJECT, so that discovery finds the primary-rate ports in the
//   port map (and the line tester's module probes find module 16). A card's
//   line profile can give its primary-rate ports to those modules instead
//   (trunks.cpp).
// - DS1 variables of a primary-rate port (RFC 1406), {16, 3, group, 1,
//   variable, port from 1, 0, 0}, 16-bit big-endian values (counters beyond
//   0xFFFF stay at 0xFFFF). Group 6: 1 the index (the port), 2 the interface
//   index (the port), 3 seconds elapsed in the current 15-minute interval and
//   4 the valid previous intervals (at most 96), both on the machine clock
//   from the board's start; 5 line type (T1: 2 ESF; E1: 5 E1-CRC, or 4
//   without CRC4); 6 line coding (T1: 2 B8ZS; E1: 3 HDB3); 7 send code
//   (1-8, written by SVR_SET_VAR; 1 none); 9 loopback (1 none, 2 payload,
//   3 line, 4 other; written); 10 line status (1 no alarm, else 2 far-end
//   loss of frame for RAI, 8 AIS, 32 loss of frame, 64 loss of signal, 128
//   loopback state while looped, 2048 test code received while a QRSS send
//   (5) is looped, 4096 other failure for a lost multiframe); 11 signal mode
//   (4 message oriented: the D channel); 12 transmit clock source (1 loop,
//   2 local, 3 through; written; 1 at start); 13 facility data link (T1: 2
//   ANSI T1-403; E1: 8 none); 100 the CSU switch (written; 1 enabled).
//   Group 7 (current interval) and group 9 (previous intervals' total):
//   1 the index, 2 errored, 3 severely errored, 4 severely errored framing,
//   5 unavailable, 6 controlled slip seconds, 7 path coding violations, 8
//   line errored, 9 bursty errored seconds, 10 degraded minutes, 11 line
//   code violations. An error burst from the network peer adds its count to
//   7 and 11 and one errored second (severely errored from 320). Each second
//   of a looped QRSS send counts a test code received in variable 6.101,
//   which group 7 also answers as its variable 100 (the line tester's test
//   counter). The network peer's loop-back of a line at its far end returns
//   the QRSS send as well (counted alike), without the loopback state bit:
//   the port itself is not looped.
//   When an interval ends its counts go to the total. Only 6.7, 6.9, 6.12 and
//   6.100 can be written: another variable is refused with UNKNOWN_OBJECT, a
//   value that is not 2 bytes or out of range with SYNTAX_ERR. SVR_SET_VAR
//   is answered SVR_VAR_SET with the address and no data.
#include <algorithm>
#include <cstring>

#include "board/protocol.h"
#include "bytes/bytes.h"
#include "lines.h"
#include "win32/clock.h"

namespace orb::board::detail::lines {

using namespace orb::board::proto;

namespace {

constexpr UCHAR kModeData = 3, kModeAlarms = 1;

Msg Signalled(const SessionKey& k, USHORT code, const UCHAR* address, std::vector<UCHAR> data = {}) {
  Msg m{k.slot, k.index, code, k.session, {}, std::move(data), {}};
  std::memcpy(m.param, address, 8);
  return m;
}

Msg Refused(const SessionKey& k, USHORT code, const UCHAR* address, SHORT status) {
  auto v = static_cast<USHORT>(status);
  return Signalled(k, code | ERR_BIT, address, {static_cast<UCHAR>(v >> 8), static_cast<UCHAR>(v)});
}

}  // namespace

// ---- watches ------------------------------------------------------------------------------------------

ULONG SrPorts(ULONG cardType) { return cardType == 0x9008 || cardType == 0x900C || cardType == 0x900E ? 1 : 0; }

UCHAR Network::ObjectMode(ULONG slot, const Address& a) const {
  auto b = boards_.find(slot);
  if (b == boards_.end()) return 0;
  if (a[0] == 0x19 && a[1] == 2 && (a[2] == 1 || a[2] == 3) && a[3] >= 1 && a[3] <= SrPorts(b->second.cardType) &&
      std::all_of(a.begin() + 4, a.end(), [](UCHAR c) { return c == 0; }))
    return kModeData;
  if (a[0] == 0x22) return banks_.ObjectMode(slot, a);
  if (a[0] == 0x23 || a[0] == 0x24) return trunks_.ObjectMode(slot, a);
  if (a[0] != 0x10) return 0;
  const std::vector<Port>& ports = b->second.ports;
  auto zeroFrom = [&](size_t i) { return std::all_of(a.begin() + static_cast<long>(i), a.end(), [](UCHAR c) { return c == 0; }); };
  if (a[2] == 0 || a[2] > ports.size()) return 0;
  const Port& p = ports[a[2] - 1];
  if (a[1] == 1 && zeroFrom(4)) {
    if (a[3] == 1 || a[3] == 2) return kModeData;
    if (a[3] == 7 && p.plan.channels != 2) return kModeAlarms;
    return 0;
  }
  if (a[1] == 2 && zeroFrom(5) && (a[4] == 1 || a[4] == 2)) {
    for (ULONG i = 0; i < p.plan.channels; ++i)
      if ((p.plan.channels == 30 && i >= 15 ? i + 2 : i + 1) == a[3]) return kModeData;
  }
  return 0;
}

bool Network::StateOf(ULONG slot, const Address& a, std::vector<UCHAR>* state) {
  if (ObjectMode(slot, a) != kModeAlarms || a[3] != 7) return false;
  Port* p = Ds1PortOf(slot, a[0], a[2]);
  if (p) *state = {ds1_.AlarmByte(slot, *p)};
  return p != nullptr;
}

bool Network::DropWatches(ULONG card, std::string* error, std::vector<Msg>& out) {
  if (!boards_.count(card)) return *error = "no card " + std::to_string(card), false;
  ULONG dropped = tap_.DropWatches(card, out);
  Note(0, "card " + std::to_string(card) + ": " + std::to_string(dropped) + " watches dropped");
  return true;
}

std::vector<std::string> Network::Watches() const { return tap_.Watches(); }

// ---- B channels ------------------------------------------------------------------------------------

void Network::BData(const End& e, bool received, const std::vector<UCHAR>& data, std::vector<Msg>& out) {
  if (e.peer || data.empty()) return;
  tap_.Capture(e.slot,
          {0x10, 2, static_cast<UCHAR>(e.port + 1), static_cast<UCHAR>(e.channel), static_cast<UCHAR>(received ? 1 : 2),
           0, 0, 0},
          data, out);
}

// ---- line discovery's variables --------------------------------------------------------------------

bool Network::Variable(const SessionKey& key, const UCHAR* param, bool serverOpen, std::vector<Msg>& out) {
  if (!serverOpen || param[0] == 0x7F) return false;  // the firmware answers or refuses
  auto b = boards_.find(key.slot);
  auto answer = [&](std::vector<UCHAR> value) { return out.push_back(Signalled(key, SVR_VAR_IS, param, std::move(value))), true; };
  auto zeroFrom = [&](int i) { return std::all_of(param + i, param + 8, [](UCHAR c) { return c == 0; }); };
  if (banks_.Variable(key, param, out)) return true;
  if (b != boards_.end()) {
    const Board& board = b->second;
    if (param[0] == 0x19 && param[1] == 2 && param[2] == 14 && param[3] >= 1 && param[3] <= SrPorts(board.cardType) &&
        zeroFrom(4))
      return answer({0, 1});
  }
  if ((param[0] == 0x10 || param[0] == 0x23 || param[0] == 0x24) && param[1] == 3) return ds1_.Get(key, param, out);
  if ((param[0] == 0x23 || param[0] == 0x24) && trunks_.Variable(key, param, out)) return true;
  return out.push_back(Refused(key, SVR_GET_VAR, param, UNKNOWN_OBJECT)), true;
}

}  // namespace orb::board::detail::lines
