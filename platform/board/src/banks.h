// The digital-modem banks of the modem cards: the call manager's call
// control of each modem (offers, timeslots, clearing), the modems' own calls
// and hang-ups, their capture objects and discovery variables
// (BEHAVIOUR.md, "Modem banks").
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "tap.h"
#include "world.h"

namespace orb::board::detail::lines {

// The data sessions that carry the bank modems' calls.
class ModemCalls {
 public:
  // A modem that DM_CC_TIMESLOT connected gives its call to a data session.
  virtual void Connected(ULONG slot, size_t modem, std::vector<Msg>& out) = 0;
  // The call of a data session's modem is up at `rate` bit/s, or has ended.
  virtual void CallUp(const SessionKey& data, ULONG rate, std::vector<Msg>& out) = 0;
  virtual void CallDown(const SessionKey& data, UCHAR cause, std::vector<Msg>& out) = 0;

 protected:
  ~ModemCalls() = default;
};

class ModemBanks {
 public:
  struct Modem {
    enum State { kFree, kOffered, kConnected, kDialling, kClearing } state = kFree;
    UCHAR callId = 0;
    SessionKey control{};
    UCHAR timeslot = 0;
    std::string number;
    std::string calling;    // of an offered call (item 0x23)
    UCHAR channelType = 0;  // item 0x0D
    bool hasData = false;   // a data session carries its user data
    SessionKey data{};
  };

  ModemBanks(ModemCalls& calls, CaptureTap& tap, Events& events) : calls_(calls), tap_(tap), events_(events) {}

  // The card starts with `modems` modems, all free (a bank that does not
  // follow the card's ports has its own size); started again as the card it
  // was, it keeps its fault switch. A removed card loses its bank.
  void BoardUp(ULONG slot, ULONG cardType, size_t modems, bool sameCard);
  void BoardDown(ULONG slot, bool removed);
  // The fault switch "nomodem"; false when `fault` is another.
  bool SetFault(ULONG slot, const std::string& fault, bool on);

  // A call-control primitive from the card's running call-control session.
  bool CallControl(const SessionKey& key, USHORT code, const std::vector<UCHAR>& data, std::vector<Msg>& out);
  // A free modem of the card asks `control` for a call to `number`, for the
  // data session `data` (none: the network peer's own dial); its place in the
  // bank, -1 when no modem is free.
  int Dial(ULONG slot, const SessionKey& control, const std::string& number, const SessionKey* data,
           std::vector<Msg>& out);
  // The modem of a data session hangs up by itself: the session let it go.
  void LetGo(ULONG slot, size_t modem, const SessionKey& data, UCHAR cause, std::vector<Msg>& out);
  // The network peer: a modem hangs up its call.
  bool HangUp(ULONG card, UCHAR callId, UCHAR cause, std::string* error, std::vector<Msg>& out);
  std::vector<std::string> Modems() const;
  bool HasModems(ULONG slot) const;

  // A modem of a card; the bank counts as touched, since the caller may
  // change the modem (what changes a modem's call here sets that itself).
  Modem* At(ULONG slot, size_t modem);
  // The place of the card's connected modem that holds a timeslot; -1: none.
  int Holding(ULONG slot, UCHAR timeslot) const;
  // The connected modems that carry a data session's data, on cards other than `except`.
  std::vector<std::pair<ULONG, const Modem*>> Carrying(ULONG except) const;

  // Capture objects {0x22, ...} and discovery variables of the modems.
  UCHAR ObjectMode(ULONG slot, const Address& a) const;
  bool Variable(const SessionKey& key, const UCHAR* param, std::vector<Msg>& out) const;
  // Data a modem sends towards the line (`sent`) or receives from it, for
  // the watches of its data objects (9 synchronous, 10 asynchronous).
  void Data(ULONG slot, ULONG modem, bool async, bool sent, const std::vector<UCHAR>& data, std::vector<Msg>& out);
  // The watches of the modems' RS-232 signals and DCI hear each change
  // (after the change that made it, or on the tick).
  void Watch(std::vector<Msg>& out);
  // Whether Watch has a change to tell.
  bool Changed() const;

 private:
  struct Card {
    std::vector<Modem> bank;
    bool noFreeModem = false;     // fault switch: every offer finds the bank full
    std::vector<UCHAR> seen;      // last RS-232 byte captured per modem
  };
  static UCHAR Rs232Byte(const Card& c, size_t modem);
  static size_t Watched(const Card& c);  // the modems that have objects (at most 60)

  ModemCalls& calls_;
  CaptureTap& tap_;
  Events& events_;
  std::map<ULONG, Card> cards_;
  // Set by whatever may change a modem's state or a bank's size: only then
  // does Watch (or Changed) look at the modems again.
  bool touched_ = false;
};

}  // namespace orb::board::detail::lines
