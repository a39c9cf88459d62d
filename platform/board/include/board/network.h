// The line world of the simulated boards, seen from the network's side: the
// ports of every plugged board, the calls on them, and what the far end of a
// call (the network peer) can do: place calls to the machine, answer or
// refuse the calls the machine places by rule, send and receive data, clear
// calls and pull or plug a line's cable. Everything it does is also written
// to an event list in words, with the machine clock's time.
//
// A "card" here is the board's slot on the bus, which the kernel host plugs
// in the order of the card keys (card n in slot n).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "win32/types.h"

namespace orb::board::net {

struct PortInfo {
  ULONG card;
  ULONG port;
  std::string kind;    // "BRI S/T", "BRI U", "PRI E1", "PRI T1"
  UCHAR kindByte;      // the port map's adapter kind (high nibble)
  UCHAR lineByte;      // the port map's line description
  ULONG channels;      // B channels
  ULONG busy;          // B channels in use
  bool cabled;
  std::string number;  // the port's own directory number
  bool looped;         // the network loops the line back at its end
};

struct CallInfo {
  ULONG id;
  std::string state;    // "offered", "alerting", "connected"
  bool fromNetwork;     // placed by the network peer
  bool toNetwork;       // answered by the network peer
  std::string calling;  // numbers as the call carries them
  std::string called;
  ULONG card, port, channel;  // the machine's end (the calling end for a local call)
  std::uint64_t bytesToNetwork, bytesFromNetwork;
};

// How the network answers the calls the machine places.
struct AnswerRule {
  enum Kind { kAnswer, kBusy, kNoAnswer, kReject, kAnswerAfterRings } kind = kAnswer;
  UCHAR cause = 21;  // kReject: the Q.850 cause
  ULONG rings = 1;   // kAnswerAfterRings: rings of 5 s each (machine clock)
};
// A ring of the network's telephone, for kAnswerAfterRings.
inline constexpr ULONG kRingMs = 5000;

struct Event {
  std::uint64_t ms;  // machine clock
  ULONG call;        // 0: not about one call
  std::string text;
};

std::vector<PortInfo> Ports();
std::vector<CallInfo> Calls();

// Bytes as the network's texts show them: two upper-case hex digits each,
// a space between ("04 03 80 90 A3").
std::string HexText(const std::vector<UCHAR>& bytes);

void SetAnswerRule(const AnswerRule& rule);
AnswerRule GetAnswerRule();
// Data the network receives on a call goes back to the machine (on by default).
void SetEcho(bool on);

// A call from the network to a card's port. The bearer capability is a whole
// Q.931 element (identifier, length, octets); empty takes speech, 04 03 80
// 90 A3.
// Returns the call id; 0 with the reason in `error` when refused.
ULONG PlaceCall(ULONG card, ULONG port, const std::string& calling, const std::string& called,
                const std::vector<UCHAR>& bearer, std::string* error);
// Answers a call of the machine that the rule left ringing.
bool AnswerCall(ULONG call, std::string* error);
// Clears a call from the network's side with a Q.850 cause.
bool ClearCall(ULONG call, UCHAR cause, std::string* error);
// Sends data to the machine on a connected call, as one frame.
bool SendData(ULONG call, const std::vector<UCHAR>& data, std::string* error);
// What the network has received on a call so far (and forgets it).
std::vector<UCHAR> TakeReceived(ULONG call);
// Pulls (false) or plugs (true) the cable of a port; pulling clears its calls.
bool SetCable(ULONG card, ULONG port, bool plugged, std::string* error);

// The network removes the TEI of a basic-rate port: the board loses its data
// link, clears the port's calls by itself with cause 129 (TEI lost) and asks
// for a TEI again.
bool RemoveTei(ULONG card, ULONG port, std::string* error);

// Switches a card's MVIP clock bad (its clock status says so) or good again.
bool SetClockFault(ULONG card, bool bad, std::string* error);
// Whether the B channel (card, port, channel) and the modem of `modemCard`
// on resource slot `modemSlot` are joined both ways over the MVIP bus (on
// one board: whether the modem holds the channel's timeslot); `why` says
// how, or what is missing.
bool PathJoined(ULONG netCard, ULONG port, ULONG channel, ULONG modemCard, ULONG modemSlot, std::string* why);

// Fault switches of a card: "nomodem" (every offer to its modems finds the
// bank full), "nochannel" (no B channel of its ports is free); of capture:
// "refusesignal" (SVR_SIGNAL_ON refused with ACTIVATE_ERR), "silence" (the
// watches deliver nothing), "losedata" (every captured frame is lost and
// reported with SVR_DATA_LOST at once), "emptysignal" (SVR_SIGNAL without
// data).
bool SetFault(ULONG card, const std::string& fault, bool on, std::string* error);
// The modem banks: a line per card and per modem in use.
std::vector<std::string> Modems();
// A modem of the card asks its call-control session for an outgoing call.
bool ModemDial(ULONG card, const std::string& number, std::string* error);
// The modem holding the call id hangs up with the cause.
bool ModemHangUp(ULONG card, UCHAR callId, UCHAR cause, std::string* error);

// Capture: the SVR_SIGNAL indications a server user may have unacknowledged
// (default 8); what is captured beyond them is counted as lost.
void SetCaptureWindow(ULONG window);
// Raises (on) or clears alarm bits of a primary-rate port: 0x80 LOS, 0x40
// AIS, 0x20 LFA, 0x10 RAI, 0x02 LMFA; watches of its line alarms hear it.
bool SetAlarm(ULONG card, ULONG port, UCHAR bits, bool on, std::string* error);
// The network loops a primary-rate line back at its far end (on) or not
// (off): what the port sends comes back to it, so that a QRSS test pattern
// it sends is received (the port's own loopback stays as the host set it).
// PORT is the line's place on the card, as for alarms.
bool SetLoop(ULONG card, ULONG port, bool on, std::string* error);
// An error burst on a primary-rate port: `count` path and line code
// violations, an errored second (severely errored from 320 violations).
bool InjectErrors(ULONG card, ULONG port, ULONG count, std::string* error);
// Starts a traffic generator on a synchronous port of a card at `rate` data
// frames per second, or stops it (rate 0). Protocols: "fr" (Frame Relay with
// Q.933 Annex A link integrity and status, data on DLCI 16), "x25" (LAPB and
// X.25 on logical channel 1), "qllc" (QLLC over X.25), "sdlc" (SDLC with SNA).
bool Generate(ULONG card, ULONG port, const std::string& protocol, ULONG rate, std::string* error);
// The same on a place named in words: "sr PORT" (a synchronous port, from
// 0), "group LINE GROUP" (a channel group of a channelised line, both from 1;
// protocols fr, x25, qllc, sdlc) or "atm LINE" (an ATM line, from 1;
// protocol atm: AAL5 frames on its connections that are up).
// A rate of kLineRate on a channel group: as many data frames as its
// timeslots carry each way, both ways.
bool GenerateOn(ULONG card, const std::string& place, const std::string& protocol, ULONG rate, std::string* error);
inline constexpr ULONG kLineRate = 0xFFFFFFFF;
// A card's line profile: per primary-rate port "isdn", "channelised",
// "channelised-full" (one channel group of every timeslot) or "atm"; kept
// over the card's resets (and set before a card starts).
bool SetLineUses(ULONG card, const std::vector<std::string>& uses, std::string* error);
// The channelised and ATM lines of every card, a line each.
std::vector<std::string> Lines();
// An ATM connection (1-128) of a card comes up or goes down.
bool SetConnection(ULONG card, ULONG connection, bool up, std::string* error);
// Every watch on the card ends; each watcher hears an unsolicited signal-off.
bool DropWatches(ULONG card, std::string* error);
// A line per watched object: card, session, address, unacknowledged count.
std::vector<std::string> Watches();

// Carries out what is due by the machine clock (the network's answers after
// rings, the modems' rings and waits for carrier, keep-alives, traffic
// generators); the kernel host's network service calls it as time passes.
void Tick();

// Calls Tick on a thread of its own whenever something is due by the
// machine clock, and sleeps in between until the next thing is due or a
// change of the line world brings one sooner (one ticker at a time). The
// constructor throws std::system_error when no thread can be had.
class Ticker {
 public:
  Ticker();
  ~Ticker();
  Ticker(const Ticker&) = delete;
  Ticker& operator=(const Ticker&) = delete;

 private:
  bool stopping_ = false;  // under the line world's lock
  std::thread thread_;
};

// A reader of the events (a conversation with the network peer): it reads
// every event from its place on, whatever other readers take. A reader
// that has not read yet starts after the events readers have taken so far.
struct EventReader {
  bool placed = false;
  std::uint64_t next = 0;  // the number of the next event it reads
};
// The events from the reader's place on; it then stands after them. Without
// a reader: from where a new reader starts (the events since the last call
// of anyone).
std::vector<Event> TakeEvents(EventReader* reader = nullptr);
// Waits (machine clock, at most `timeoutMs`) until an event from the
// reader's place on satisfies `match`; the reader then stands after the
// events it looked at (up to and including the one found). False on
// time-out. Without a reader: as a new reader. `match` is called with the
// line world's lock held, on the waiting thread or on the one whose change
// brought the event (the waiter is woken only once it matched): it must
// not call back into the network, and it must not throw (a change looks at
// the waiters as it lets go of the world, where nothing can be thrown on:
// the process ends).
bool WaitForEvent(const std::function<bool(const Event&)>& match, std::uint32_t timeoutMs, Event* found = nullptr,
                  EventReader* reader = nullptr);

}  // namespace orb::board::net
