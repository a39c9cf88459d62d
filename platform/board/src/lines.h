// The line world behind the simulated boards: the ISDN ports of every board,
// the stacks that host sessions open and link on them, the calls between two
// sessions of this machine or between a session and the network peer, and
// the data path of a connected call. One instance serves every board of the
// process: `Network` is its front, which owns the parts (each in a header of
// its own) and routes requests to them by object class. BEHAVIOUR.md writes
// down the choices it makes.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <array>
#include <string>
#include <tuple>
#include <vector>

#include "board/network.h"
#include "banks.h"
#include "dchannel.h"
#include "ds1.h"
#include "generators.h"
#include "tap.h"
#include "trunks.h"
#include "world.h"

namespace orb::board::detail::lines {

class Network : private Objects, private Events, private IsdnPorts, private CardLines, private ModemCalls {
 public:
  Network() = default;
  Network(const Network&) = delete;
  Network& operator=(const Network&) = delete;

  void BoardUp(ULONG slot, ULONG cardType, ULONG t1Ports);
  // The board was reset or removed: its sessions and calls end (`cause`
  // towards the far ends); a removed board also loses its ports.
  void BoardDown(ULONG slot, bool removed, std::vector<Msg>& out);
  void SessionGone(const SessionKey& key, std::vector<Msg>& out);
  void ModuleGone(ULONG slot, UCHAR index, std::vector<Msg>& out);
  // A host request; false when it is none of the line world's services.
  // `hostModule`: the id of the host module the session belongs to.
  bool Request(const SessionKey& key, USHORT code, const UCHAR* param, const std::vector<UCHAR>& data,
               const Names& names, bool serverOpen, USHORT hostModule, std::vector<Msg>& out);

  // The network peer.
  std::vector<net::PortInfo> Ports() const;
  std::vector<net::CallInfo> Calls() const;
  net::AnswerRule rule;
  bool echo = true;
  ULONG PlaceCall(ULONG card, ULONG port, const std::string& calling, const std::string& called,
                  const std::vector<UCHAR>& bearer, std::string* error, std::vector<Msg>& out);
  bool AnswerCall(ULONG call, std::string* error, std::vector<Msg>& out);
  bool ClearCall(ULONG call, UCHAR cause, std::string* error, std::vector<Msg>& out);
  bool SendData(ULONG call, const std::vector<UCHAR>& data, std::string* error, std::vector<Msg>& out);
  std::vector<UCHAR> TakeReceived(ULONG call);
  bool SetCable(ULONG card, ULONG port, bool plugged, std::string* error, std::vector<Msg>& out);
  bool SetClockFault(ULONG card, bool bad, std::string* error);
  bool RemoveTei(ULONG card, ULONG port, std::string* error, std::vector<Msg>& out);
  bool SetFault(ULONG card, const std::string& fault, bool on, std::string* error);
  // The modems of the banks; a modem of `card` asks for an outgoing call, or hangs up.
  std::vector<std::string> Modems() const { return banks_.Modems(); }
  bool ModemDial(ULONG card, const std::string& number, std::string* error, std::vector<Msg>& out);
  bool ModemHangUp(ULONG card, UCHAR callId, UCHAR cause, std::string* error, std::vector<Msg>& out) {
    return banks_.HangUp(card, callId, cause, error, out);
  }
  // Whether a B channel and a modem's resource slot are joined both ways.
  bool PathJoined(ULONG netCard, ULONG port, ULONG channel, ULONG modemCard, ULONG modemSlot, std::string* why);
  // The latest events (at most 10000): the number of the first one, and the
  // number after the last that a reader has taken.
  std::deque<net::Event> events;
  std::uint64_t firstEvent = 0, takenEvents = 0;
  // SVR_SIGNAL indications a server user may have unacknowledged before the
  // board holds what it captures (the capture tap's window).
  void SetCaptureWindow(ULONG window) { tap_.SetWindow(window); }
  // Every watch of the card ends, each with an unsolicited signal-off.
  bool DropWatches(ULONG card, std::string* error, std::vector<Msg>& out);
  std::vector<std::string> Watches() const;
  // Raises or clears alarm bits (0x80 LOS, 0x40 AIS, 0x20 LFA, 0x10 RAI,
  // 0x02 LMFA) of a primary-rate line, by its place on the card.
  bool SetAlarm(ULONG card, ULONG port, UCHAR bits, bool on, std::string* error, std::vector<Msg>& out) {
    return ds1_.SetAlarm(card, port, bits, on, error, out);
  }
  // Starts (rate > 0) or stops a traffic generator on a synchronous port
  // (GenerateOn "sr PORT"); Tick carries it out.
  bool Generate(ULONG card, ULONG port, const std::string& protocol, ULONG rate, std::string* error) {
    return GenerateOn(card, "sr " + std::to_string(port), protocol, rate, error);
  }
  // An error burst of `count` code violations on a primary-rate line.
  bool InjectErrors(ULONG card, ULONG port, ULONG count, std::string* error) {
    return ds1_.InjectErrors(card, port, count, error);
  }
  // The network's loop-back of a primary-rate line at its end.
  bool SetLoop(ULONG card, ULONG port, bool on, std::string* error) { return ds1_.SetLoop(card, port, on, error); }
  void Tick(std::uint64_t now, std::vector<Msg>& out);
  // After a change, on the thread that made it: the modems' RS-232 and DCI
  // watches hear what it changed, after the change's own output `out`.
  // While the network peer's changes hold output, what they hear joins that
  // output, behind it, and goes out with it on the tick: each change is
  // told, in order, none merged with a later one.
  void WatchModems(std::vector<Msg>& out) {
    std::vector<Msg>& held = tap_.Held();
    banks_.Watch(held.empty() ? out : held);
  }
  // When Tick next has something to do (orb::clk::kForever: nothing until
  // the line world changes).
  std::uint64_t NextDue();
  // Whether Tick has something to do before `when` (as NextDue() < when,
  // without looking for the exact time).
  bool DueBefore(std::uint64_t when);

 private:
  struct Board {
    ULONG cardType = 0;
    std::vector<Port> ports;
    std::map<UCHAR, ULONG> refs;  // the ISDN layer's call references in use
    UCHAR nextRef = 1;
    // The MVIP switch: what each output (bus, stream, slot) carries.
    struct Output {
      ULONG mode, bus, stream, slot;
    };
    std::map<std::tuple<ULONG, ULONG, ULONG>, Output> outputs;
    ULONG clockMode = 0;  // 0 own clock, 3 takes the bus clock, 4 provides it
    bool clockFault = false;
    bool noFreeChannel = false;  // fault switch: no B channel is free
  };
  struct Frame {
    std::vector<UCHAR> data;
    bool fromHost;
    SessionKey from;
    bool confirm;  // the last frame of the sender's request: confirm it once delivered
  };
  enum class StackState { kOpen, kListening, kCalling, kOffered, kConnected, kActive };
  struct Modem {
    bool echo = true;
    ULONG autoAnswer = 0;  // S0
    ULONG waitCarrier = kWaitCarrierS;  // S7, seconds
    ULONG rings = 0;       // rings of the call ringing at it
    bool online = false;   // data goes to the call, not to the command interpreter
    bool dtr = true, rts = true;
    std::string line;      // command being typed
    std::uint64_t lastData = 0;
  };
  // The asynchronous PPP framing of a data session's modem, once the host
  // has set an ACCM (dmcc.cpp).
  struct Ppp {
    bool on = false;
    ULONG sendAccm = 0xFFFFFFFF, recvAccm = 0xFFFFFFFF;
    std::vector<UCHAR> partial;  // a received frame not yet closed by its flag
    bool escaped = false, hunting = true;
  };
  struct Stack {
    std::string name;
    // The call profile of each alternative chain of the stack's definition,
    // in its order, and the one in use: the first ISDN one (else the first)
    // until a call offered to the stack makes the alternative that took it
    // the one in use.
    std::vector<Profile> alternatives;
    Profile profile;
    bool modem = false;  // a modem session of the COM-port module: AT commands in the byte stream
    Modem m;
    // A data session of a modem card (dmcc.cpp): the bank modem whose data
    // it carries (-1: none), the token of the modem's offer, the framing.
    int bank = -1;
    std::vector<UCHAR> token;
    Ppp ppp;
    StackState state = StackState::kOpen;
    ULONG call = 0;
    std::deque<Frame> rx;
    ULONG outstanding = 0;  // indications not yet acknowledged
  };
  static End* EndOf(Call& call, const SessionKey& key);

  void Note(ULONG call, const std::string& text) override;
  Port* PortOf(ULONG slot, ULONG port) override;
  ULONG PortCount(ULONG slot) const override;
  std::string NumberOf(ULONG slot, ULONG port) const;
  ULONG TakeChannel(ULONG slot, ULONG port, ULONG call);
  void FreeEnd(End& e);
  // A port of the slot with a free channel: `want` or, with 0xFF, the first.
  bool PickPort(ULONG slot, UCHAR want, ULONG* port, UCHAR* cause);
  Stack* StackOf(const SessionKey& key);
  // A stack's profile outside a call: its first ISDN alternative, else its first.
  static const Profile& Primary(const Stack& s);
  // The ISDN alternative of a listening stack that takes the call arriving
  // on `port` of the listener's card; null when none does.
  const Profile* Takes(const Stack& listener, const Call& call, ULONG port) const;
  // The port whose own number the call's called number is; false when none.
  bool PortOfNumber(const std::string& number, ULONG* slot, ULONG* port) const;
  // A call arrives on a card's port (from the network, or from a session of
  // this machine calling that port's number): offered to the first listener
  // of the card that takes it, else to a modem card's listening data
  // session, else it rings at a COM-port modem of the card. False when
  // nobody takes it (nothing is sent then). `intro` says how it came, for
  // the events.
  bool Arrive(Call& call, ULONG card, ULONG port, const std::string& intro, std::vector<Msg>& out);
  void Offer(Call& call, const SessionKey& listener, ULONG port, std::vector<Msg>& out);
  void Connect(Call& call, std::vector<Msg>& out);
  // Ends the call; `by` is the end that cleared (its own session hears nothing).
  void Clear(ULONG call, UCHAR cause, const End* by, std::vector<Msg>& out);
  void ToNetwork(Call& call, std::vector<Msg>& out);
  void Deliver(Stack& to, const SessionKey& toKey, Frame f, std::vector<Msg>& out);
  void Pump(Stack& s, const SessionKey& key, std::vector<Msg>& out);

  bool OpenStack(const SessionKey& key, const UCHAR* param, const std::vector<UCHAR>& data, const Names& names,
                 USHORT hostModule, std::vector<Msg>& out);
  bool LinkStack(const SessionKey& key, const UCHAR* param, const std::vector<UCHAR>& data, std::vector<Msg>& out);
  void StartCall(const SessionKey& key, Stack& s, const std::string& called, const std::string& calledSub,
                 const std::string& callingSub, const std::vector<UCHAR>& bearer, UCHAR portWanted,
                 std::vector<Msg>& out);
  // A call of the stack ended without the stack asking: the far end's report.
  void Ended(const SessionKey& key, Stack& s, UCHAR cause, std::vector<Msg>& out);
  // The modem of a COM-port session (modem.cpp).
  bool ModemRequest(const SessionKey& key, Stack& s, USHORT code, const UCHAR* param, const std::vector<UCHAR>& data,
                    std::vector<Msg>& out);
  void ModemSay(const SessionKey& key, Stack& s, const std::string& text, std::vector<Msg>& out);
  void ModemSignals(const SessionKey& key, Stack& s, bool ring, std::vector<Msg>& out);
  void ModemCommand(const SessionKey& key, Stack& s, const std::string& command, std::vector<Msg>& out);
  bool Identified(const SessionKey& key, USHORT code, const UCHAR* param, const std::vector<UCHAR>& data,
                  std::vector<Msg>& out);
  bool Alert(const SessionKey& key, const UCHAR* param, bool serverOpen, std::vector<Msg>& out);
  bool PortMap(const SessionKey& key, const UCHAR* param, const std::vector<UCHAR>& data, bool serverOpen,
               std::vector<Msg>& out);
  bool Mvip(const SessionKey& key, const std::vector<UCHAR>& data, std::vector<Msg>& out);
  bool CallControl(const SessionKey& key, USHORT code, const std::vector<UCHAR>& data, std::vector<Msg>& out);
  // ---- data sessions of the modem cards (dmcc.cpp) ----
  static bool IsControl(const Stack& s);
  static bool IsData(const Stack& s);
  // The bank's modems and their calls: a connected bank modem gives its
  // call to a listening data session, whose modem call is then up or down.
  void Connected(ULONG slot, size_t modem, std::vector<Msg>& out) override;
  void CallUp(const SessionKey& data, ULONG rate, std::vector<Msg>& out) override;
  void CallDown(const SessionKey& data, UCHAR cause, std::vector<Msg>& out) override;
  void DataUp(const SessionKey& key, Stack& s, ULONG rate, std::vector<Msg>& out);
  // A data session linked for a call: a bank modem dials its profile's number.
  void DataDial(const SessionKey& key, Stack& s, std::vector<Msg>& out);
  // The card's running call-control session; null: none.
  const SessionKey* ControlOf(ULONG slot) const;
  // The data session's modem call ended: unlinked with the cause (an offer withdrawn).
  void DataDown(const SessionKey& key, Stack& s, UCHAR cause, std::vector<Msg>& out);
  // The bank modem of a data session hangs up by itself (the session let it go).
  void DataHangUp(const SessionKey& key, Stack& s, UCHAR cause, std::vector<Msg>& out);
  bool DataRequest(const SessionKey& key, Stack& s, USHORT code, const UCHAR* param, const std::vector<UCHAR>& data,
                   std::vector<Msg>& out);
  // The data session that takes the line's data of a call end whose B
  // channel is joined to a bank modem over the MVIP bus; null: none.
  const SessionKey* JoinedData(const End& e);
  // The call end joined to a data session's bank modem; null: none.
  End* JoinedEnd(const SessionKey& data, Call** call);
  // The bytes on the line for a frame the session sends, and the frames the
  // session receives for bytes from the line (asynchronous PPP once an ACCM is set).
  static std::vector<UCHAR> ToLine(Stack& s, const std::vector<UCHAR>& frame);
  static std::vector<std::vector<UCHAR>> FromLine(Stack& s, const std::vector<UCHAR>& bytes);
  // Line bytes for the session `to` (frames from `from`, confirmed once indicated).
  void ToSession(Stack& to, const SessionKey& toKey, const std::vector<UCHAR>& bytes, bool fromHost,
                 const SessionKey& from, std::vector<Msg>& out);
  bool Data(const SessionKey& key, USHORT code, const UCHAR* param, const std::vector<UCHAR>& data,
            std::vector<Msg>& out);

  // ---- the objects of the capture tap, routed by their class byte (objects.cpp) ----
  UCHAR ObjectMode(ULONG slot, const Address& a) const override;
  bool StateOf(ULONG slot, const Address& a, std::vector<UCHAR>* state) override;
  ULONG LineBytes(ULONG slot) const override;
  // SVR_GET_VAR of line discovery's objects; false: the firmware's own.
  bool Variable(const SessionKey& key, const UCHAR* param, bool serverOpen, std::vector<Msg>& out);
  void BData(const End& e, bool received, const std::vector<UCHAR>& data, std::vector<Msg>& out);


  // ---- channelised and ATM lines ----
 public:
  // The line profile of a card: per primary-rate port "isdn", "channelised"
  // or "atm"; kept over resets, applied at once and at every BoardUp.
  bool SetLineUses(ULONG card, const std::vector<std::string>& uses, std::string* error);
  // An ATM connection (1-128) of a card comes up or goes down; its state
  // watches hear the new state.
  bool SetConnection(ULONG card, ULONG connection, bool up, std::string* error, std::vector<Msg>& out);
  std::vector<std::string> Lines() const { return trunks_.Lines(); }
  // What the network peer's changes sent outside a routed call; it goes out
  // with the next Tick.
  std::vector<Msg>& Held() { return tap_.Held(); }
  // Bank modem data for the watches of its data objects (object 9
  // synchronous, 10 asynchronous; modem from 0): `sent` what the modem
  // sends towards the line, else what it receives from it.
  void ModemData(ULONG slot, ULONG modem, bool async, bool sent, const std::vector<UCHAR>& data,
                 std::vector<Msg>& out) {
    banks_.Data(slot, modem, async, sent, data, out);
  }
  // Starts or stops a generator on a place named in words: "sr P" (a
  // synchronous port, from 0), "group L C" (channel group C of channelised
  // line L, both from 1) or "atm L" (ATM line L, from 1).
  bool GenerateOn(ULONG card, const std::string& place, const std::string& protocol, ULONG rate,
                  std::string* error);

 private:
  void ApplyLineUses(ULONG slot);
  // The line at a place of the card (ISDN ports and trunks in port order)
  // and the address of its alarms; null when there is none.
  Port* LineAt(ULONG slot, ULONG place, Address* alarms) override;
  // The DS1 port of {module, 3, ...}: 16 the card's primary-rate lines by place, 35 channelised, 36 ATM lines.
  Port* Ds1PortOf(ULONG slot, UCHAR module, UCHAR port) override;

  CaptureTap tap_{*this};
  DChannel dchannel_{*this, tap_, *this};
  Ds1Lines ds1_{*this, tap_, *this};
  ModemBanks banks_{*this, tap_, *this};
  Trunks trunks_{tap_, *this};
  Generators generators_{trunks_, tap_, *this};
  std::map<ULONG, Board> boards_;
  std::map<SessionKey, Stack> stacks_;
  std::map<ULONG, Call> calls_;
  std::map<ULONG, std::vector<UCHAR>> received_;  // by the network, per call
  std::multimap<std::uint64_t, ULONG> answers_;   // calls the network answers when their rings are over
  // The modems' own timers (modem.cpp), by machine clock: the wait for
  // carrier of a call a modem placed, the next ring of a call ringing at a
  // COM-port modem.
  struct Timer {
    enum Kind { kCarrier, kRing } kind;
    ULONG call;
    SessionKey key;
  };
  std::multimap<std::uint64_t, Timer> timers_;
  void ModemTimers(std::uint64_t now, std::vector<Msg>& out);
  // A call a modem's session placed waits `seconds` for the far end's answer.
  void AwaitCarrier(const SessionKey& key, const Stack& s, ULONG seconds);
  ULONG nextCall_ = 1;
};

// Data cut into frames the board-to-host slot carries.
std::vector<std::vector<UCHAR>> Frames(const std::vector<UCHAR>& data);
// The connection rate a bank modem reports for a call of the channel type
// (the call manager's codes), and for a call of the bearer capability.
ULONG ModemRate(UCHAR channelType);
ULONG RateOf(const std::vector<UCHAR>& bearer);

// The module id of the modem cards' sessions (call control and data).
inline constexpr USHORT kModemModule = 0x0022;
// The size of the token that identifies an offered call to its listener.
inline constexpr ULONG kTokenSize = 128;
// The name of a clearing cause, for the events.
const char* CauseName(UCHAR cause);
// The whole element (identifier and length included), empty when absent.
std::vector<UCHAR> WholeElement(const std::vector<UCHAR>& list, UCHAR id);
// Digits of a number element (0x70, 0x6C: after octet 3, and 3a when octet 3
// has no extension bit) or of a keypad element (0x2C); characters of a
// subaddress element (0x71, 0x6D: after its first octet). `found` tells.
std::string Digits(const std::vector<UCHAR>& list, UCHAR id, bool* found);
std::string CalledNumber(const std::vector<UCHAR>& list, bool* found);
// A number the network can dial: at most 20 of 0-9, * and #.
bool Dialable(const std::string& n);

// The one line world of the process, and its lock.
Network& World();
std::mutex& WorldLock();

// Holds the line world's lock while it changes (every change of the world
// is made under one); the events that came meanwhile are looked at for the
// waiters before it lets go (most changes bring none, and there is mostly
// no waiter), and only a waiter whose event came is woken, after the
// unlock, so that it does not find the lock still held and sleep again at
// once. So is the ticker when the change brought something due sooner.
class Changing {
 public:
  Changing() : lk_(WorldLock()) {}
  ~Changing();
  Changing(const Changing&) = delete;
  Changing& operator=(const Changing&) = delete;

 private:
  std::unique_lock<std::mutex> lk_;
};

// WorldLock held, within a Changing, after the change made `out`: the
// modem watches add what it changed, so that the ticker is not woken for
// them; `self` (its lock held) takes its own primitives at once, unless
// earlier ones for it are still on their way: those go first.
void Route(SimBoard* self, std::vector<Msg>& out);

// Glue for the board's firmware (the board's lock held unless said).
bool Request(SimBoard& b, UCHAR index, USHORT code, USHORT session, const UCHAR* param,
             const std::vector<UCHAR>& data, bool serverOpen);
void BoardUp(SimBoard& b);
void BoardReset(SimBoard& b);
void SessionGone(SimBoard& b, UCHAR index, USHORT session);
void ModuleGone(SimBoard& b, UCHAR index);
// The board goes away (no board lock held).
void BoardGone(SimBoard& b);
// Primitives for other boards wait until the sender has let go of its lock.
bool Pending();
// No board lock held. firmware: the caller is the network's own thread (no
// board's pass under way on it), which then runs the pass of each board it
// gave primitives to whose processor sleeps, rather than waking it.
void Flush(bool firmware = false);

}  // namespace orb::board::detail::lines
