// The capture tap: watches, their window and what waits for it
// (BEHAVIOUR.md, "Capture tap").
#include "tap.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "board/protocol.h"
#include "bytes/bytes.h"

namespace orb::board::detail::lines {

using namespace orb::board::proto;

namespace {

constexpr size_t kReceiveRoom = 4608;
// What may wait for the window, per watcher: 64 frames and 128 KB, or on a
// card whose lines carry more in a quarter of a second (a fast card), what
// they carry in kStallMs, each frame taking at least kLeastRoom bytes of it.
// That is how long the receiver may be held up: the analyzer on a host that
// others share, whose acknowledgements come back slower than the lines fill
// the window while its threads wait for a processor. The backlog is held
// here, not by a larger window, since what the window lets go is held by
// the host's driver in its system buffers. Three busy processes on each of
// the analyzer's two cores held it up for a third of a second of two E1
// lines; a second rides that out three times over, at some 3 MB of frames
// per watcher of two E1 lines while it lasts.
constexpr ULONG kQueueFrames = 64, kQueueBytes = 128 * 1024;
constexpr ULONG kLeastRoom = 32;
constexpr ULONG kStallMs = 1000;
bool FastCard(ULONG lineBytes) { return lineBytes / 4 > kQueueBytes; }
ULONG StallRoom(ULONG lineBytes) { return static_cast<ULONG>(std::uint64_t{lineBytes} * kStallMs / 1000); }
ULONG RoomOf(const std::vector<UCHAR>& frame) { return std::max(kLeastRoom, static_cast<ULONG>(frame.size())); }
// The window: 8, or on such a card what its lines carry in a
// hundred-and-sixtieth of a second, each frame taking kLeastRoom bytes of it
// (200 on two E1 lines): acknowledgements that travel together then keep
// a card at its line rate.
constexpr ULONG kWindow = 8, kWindowsPerSecond = 160;

void PutBe32(std::vector<UCHAR>& b, ULONG v) {
  b.resize(b.size() + 4);
  orb::bytes::PutBe32(&b[b.size() - 4], v);
}

// SVR_SIGNAL of a frame, in parts when it is longer than the receiver's room.
Msg SignalOf(const SessionKey& k, const Address& address, const std::vector<UCHAR>& frame) {
  Msg m = Make(k, SVR_SIGNAL, address.data(), frame);
  for (size_t at = 0; frame.size() > kReceiveRoom && at < frame.size(); at += kReceiveRoom)
    m.pieces.push_back(static_cast<ULONG>(std::min(kReceiveRoom, frame.size() - at)));
  return m;
}

Msg Lost(const SessionKey& k, ULONG frames, ULONG bytes) {
  std::vector<UCHAR> lost;
  PutBe32(lost, frames);
  PutBe32(lost, bytes);
  UCHAR none[8] = {};
  return Make(k, SVR_DATA_LOST, none, std::move(lost));
}

}  // namespace

bool CaptureTap::Signal(const SessionKey& key, USHORT code, const UCHAR* param, const std::vector<UCHAR>& data,
                        bool serverOpen, std::vector<Msg>& out) {
  if (!serverOpen) {
    if (code == SVR_DATA_ACK) return false;  // the firmware refuses it for want of a server user
    return out.push_back(Refused(key, code, param, SESSION_ERR)), true;
  }
  Address a;
  std::memcpy(a.data(), param, 8);
  if (code == SVR_DATA_ACK) {
    auto it = watchers_.find(key);
    if (it == watchers_.end()) return true;
    Watcher& w = it->second;
    if (w.outstanding) --w.outstanding;
    Drain(key, w, out);
    return true;
  }
  if (code == SVR_SIGNAL_ON) {
    if (data.size() != 3 || data[0] != 0 || data[1] != 3) return out.push_back(Refused(key, code, param, SYNTAX_ERR)), true;
    UCHAR mode = objects_.ObjectMode(key.slot, a);
    if (!mode) return out.push_back(Refused(key, code, param, UNKNOWN_OBJECT)), true;
    auto [at, made] = watchers_.try_emplace(key);
    Watcher& w = at->second;
    if (made) w.lineBytes = objects_.LineBytes(key.slot);
    if (mode != data[2] || w.on.count(a) || switches_[key.slot].refuseSignal)
      return out.push_back(Refused(key, code, param, ACTIVATE_ERR)), true;
    w.on.insert(a);
    out.push_back(Make(key, SVR_SIGNAL_STAT_ON, param));
    std::vector<UCHAR> state;
    if (objects_.StateOf(key.slot, a, &state)) SendSignal(key, w, a, state, out);
    return true;
  }
  auto it = watchers_.find(key);
  if (it == watchers_.end() || !it->second.on.erase(a)) return out.push_back(Refused(key, code, param, DEACTIVATE_ERR)), true;
  out.push_back(Make(key, SVR_SIGNAL_STAT_OFF, param));
  return true;
}

void CaptureTap::LinesChanged(ULONG slot) {
  const ULONG bytes = objects_.LineBytes(slot);
  for (auto& [key, w] : watchers_)
    if (key.slot == slot) w.lineBytes = bytes;
}

ULONG CaptureTap::WindowOf(const Watcher& w) const {
  if (window_) return window_;
  const ULONG bytes = w.lineBytes;
  return FastCard(bytes) ? std::max(kWindow, bytes / kLeastRoom / kWindowsPerSecond) : kWindow;
}

void CaptureTap::Capture(ULONG slot, const Address& a, const std::vector<UCHAR>& frame, std::vector<Msg>& out) {
  for (auto& [key, w] : watchers_)
    if (key.slot == slot && w.on.count(a)) SendSignal(key, w, a, frame, out);
}

void CaptureTap::SendSignal(const SessionKey& key, Watcher& w, const Address& a, const std::vector<UCHAR>& frame,
                            std::vector<Msg>& out) {
  const Switches& s = switches_[key.slot];
  if (s.captureSilent) return;
  ++w.captured;
  if (s.loseCaptured) {
    ++w.lost;
    return out.push_back(Lost(key, 1, static_cast<ULONG>(frame.size())));
  }
  if (s.emptySignal) {
    ++w.outstanding;
    out.push_back(Make(key, SVR_SIGNAL, a.data()));
    return;
  }
  if (w.outstanding < WindowOf(w) && w.queue.empty()) {
    ++w.outstanding;
    out.push_back(SignalOf(key, a, frame));
    return;
  }
  const bool room = FastCard(w.lineBytes)
                        ? w.queuedRoom + RoomOf(frame) <= StallRoom(w.lineBytes)
                        : w.queuedFrames < kQueueFrames && w.queuedBytes + frame.size() <= kQueueBytes;
  if (room) {
    w.queue.push_back({a, frame, 0, 0});
    ++w.queuedFrames;
    w.queuedBytes += static_cast<ULONG>(frame.size());
    w.queuedRoom += RoomOf(frame);
    return;
  }
  ++w.lost;
  if (w.queue.empty() || !w.queue.back().lostFrames) w.queue.push_back({});  // the loss, in its place
  ++w.queue.back().lostFrames;
  w.queue.back().lostBytes += static_cast<ULONG>(frame.size());
}

void CaptureTap::Drain(const SessionKey& key, Watcher& w, std::vector<Msg>& out) {
  while (!w.queue.empty()) {
    Watcher::Waiting& next = w.queue.front();
    if (next.lostFrames) {
      out.push_back(Lost(key, next.lostFrames, next.lostBytes));
    } else if (w.outstanding < WindowOf(w)) {
      ++w.outstanding;
      --w.queuedFrames;
      w.queuedBytes -= static_cast<ULONG>(next.frame.size());
      w.queuedRoom -= RoomOf(next.frame);
      out.push_back(SignalOf(key, next.address, next.frame));
    } else {
      return;
    }
    w.queue.pop_front();
  }
}

void CaptureTap::BoardUp(ULONG slot, bool sameCard) {
  if (!sameCard) switches_.erase(slot);
}

void CaptureTap::BoardDown(ULONG slot, bool removed) {
  std::erase_if(watchers_, [slot](const auto& w) { return w.first.slot == slot; });
  if (removed) switches_.erase(slot);
}

bool CaptureTap::SetFault(ULONG slot, const std::string& fault, bool on) {
  Switches& s = switches_[slot];
  if (fault == "refusesignal") s.refuseSignal = on;
  else if (fault == "silence") s.captureSilent = on;
  else if (fault == "losedata") s.loseCaptured = on;
  else if (fault == "emptysignal") s.emptySignal = on;
  else return false;
  return true;
}

ULONG CaptureTap::DropWatches(ULONG slot, std::vector<Msg>& out) {
  ULONG dropped = 0;
  for (auto& [key, w] : watchers_) {
    if (key.slot != slot) continue;
    for (const Address& a : w.on) out.push_back(Make(key, SVR_SIGNAL_STAT_OFF, a.data())), ++dropped;
    w.on.clear();
    w.queue.clear();  // what waited for the window goes with the watches
    w.queuedFrames = w.queuedBytes = w.queuedRoom = 0;
  }
  return dropped;
}

void CaptureTap::DropVanished(ULONG slot) {
  for (auto& [key, w] : watchers_) {
    if (key.slot != slot) continue;
    for (auto a = w.on.begin(); a != w.on.end();) {
      if (objects_.ObjectMode(slot, *a)) {
        ++a;
        continue;
      }
      held_.push_back(Make(key, SVR_SIGNAL_STAT_OFF, a->data()));
      a = w.on.erase(a);
    }
  }
}

std::vector<std::string> CaptureTap::Watches() const {
  std::vector<std::string> list;
  for (auto& [key, w] : watchers_) {
    for (const Address& a : w.on) {
      std::string text = "card " + std::to_string(key.slot) + " session " + std::to_string(key.session) + ":";
      char hex[4];
      for (UCHAR c : a) std::snprintf(hex, sizeof hex, " %02X", c), text += hex;
      text += " (" + std::to_string(w.outstanding) + " unacknowledged, " + std::to_string(w.queuedFrames) + " waiting; " +
              std::to_string(w.captured) + " captured, " + std::to_string(w.lost) + " lost)";
      list.push_back(text);
    }
  }
  return list;
}

void CaptureTap::ReleaseHeld(std::vector<Msg>& out) {
  out.insert(out.end(), std::make_move_iterator(held_.begin()), std::make_move_iterator(held_.end()));
  held_.clear();
}

}  // namespace orb::board::detail::lines
