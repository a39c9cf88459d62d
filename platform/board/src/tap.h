// The capture tap of the line world: the watches a server user switches on
// per object, the SVR_SIGNAL indications that carry what a watched object
// sees, their acknowledgement window, what waits for room in it, and the
// capture fault switches of each card (BEHAVIOUR.md, "Capture tap").
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "world.h"

namespace orb::board::detail::lines {

// What the tap asks of the objects the line world's parts carry.
class Objects {
 public:
  // The mode an object is switched on with; 0 when the card has no such object.
  virtual UCHAR ObjectMode(ULONG slot, const Address& a) const = 0;
  // What a watch of the object hears as soon as it is switched on; false:
  // nothing until the object changes.
  virtual bool StateOf(ULONG slot, const Address& a, std::vector<UCHAR>* state) = 0;
  // The bytes a second the card's lines carry, both ways together (asked
  // when a watch is made and when the card's lines change, not per frame).
  virtual ULONG LineBytes(ULONG slot) const = 0;

 protected:
  ~Objects() = default;
};

class CaptureTap {
 public:
  explicit CaptureTap(Objects& objects) : objects_(objects) {}

  // SVR_SIGNAL_ON, SVR_SIGNAL_OFF and SVR_DATA_ACK; false: the firmware answers.
  bool Signal(const SessionKey& key, USHORT code, const UCHAR* param, const std::vector<UCHAR>& data, bool serverOpen,
              std::vector<Msg>& out);
  // A frame an object of the card sees, for the watches on it.
  void Capture(ULONG slot, const Address& a, const std::vector<UCHAR>& frame, std::vector<Msg>& out);

  // SVR_SIGNAL indications a server user may have unacknowledged before the
  // board holds what it captures (0: sized from the card's lines).
  void SetWindow(ULONG window) { window_ = window; }
  // The board starts (`sameCard`: again as the card it was, which keeps its
  // fault switches), is reset or removed, or a server user goes away.
  void BoardUp(ULONG slot, bool sameCard);
  void BoardDown(ULONG slot, bool removed);
  void UserGone(const SessionKey& key) { watchers_.erase(key); }
  // The card's lines were made or changed: the window and the queue of its
  // watchers are sized from them from now on.
  void LinesChanged(ULONG slot);
  // A capture fault switch of a card; false when `fault` is none of the tap's.
  bool SetFault(ULONG slot, const std::string& fault, bool on);
  // Every watch of the card ends, each with an unsolicited signal-off; the
  // number of watches that ended.
  ULONG DropWatches(ULONG slot, std::vector<Msg>& out);
  // The watches of objects the card no longer has end, each with a
  // signal-off that goes out with the next tick.
  void DropVanished(ULONG slot);
  std::vector<std::string> Watches() const;

  // What the network peer's changes sent outside a routed call: it goes out
  // with the next tick.
  std::vector<Msg>& Held() { return held_; }
  void ReleaseHeld(std::vector<Msg>& out);

 private:
  struct Watcher {
    std::set<Address> on;
    ULONG outstanding = 0;  // SVR_SIGNAL not yet acknowledged
    // What waits on the board for room in the window, in order: frames, and
    // reports of what was lost while the queue was full (lostFrames > 0).
    struct Waiting {
      Address address{};
      std::vector<UCHAR> frame;
      ULONG lostFrames = 0, lostBytes = 0;
    };
    std::deque<Waiting> queue;
    ULONG queuedFrames = 0, queuedBytes = 0;
    ULONG queuedRoom = 0;  // what they take of a queue sized from the lines
    std::uint64_t captured = 0, lost = 0;  // frames its watches saw, and of those lost
    ULONG lineBytes = 0;  // what the card's lines carry, as last told
  };
  struct Switches {
    bool refuseSignal = false;   // every SVR_SIGNAL_ON is refused with ACTIVATE_ERR
    bool captureSilent = false;  // watches are accepted, nothing is delivered or counted
    bool loseCaptured = false;   // everything captured is lost, each frame reported at once
    bool emptySignal = false;    // SVR_SIGNAL carries no data
  };
  void SendSignal(const SessionKey& key, Watcher& w, const Address& a, const std::vector<UCHAR>& frame,
                  std::vector<Msg>& out);
  // Sends what waits in the watcher's queue while the window has room.
  void Drain(const SessionKey& key, Watcher& w, std::vector<Msg>& out);
  // The window of a card's server user.
  ULONG WindowOf(const Watcher& w) const;

  Objects& objects_;
  ULONG window_ = 0;  // set by the network peer; 0 until then
  std::map<SessionKey, Watcher> watchers_;
  std::map<ULONG, Switches> switches_;
  std::vector<Msg> held_;
};

}  // namespace orb::board::detail::lines
