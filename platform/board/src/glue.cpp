// The glue between the boards and the one line world of the process: the
// world and its lock, the guard every change of the world runs under, the
// primitives a change sends, delivered to their boards in order, and the
// board firmware's calls into the world; the network peer's ticker and its
// event readers, which wait on the same lock.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <list>

#include "lines.h"
#include "win32/clock.h"

namespace orb::board::detail::lines {

// ---- glue --------------------------------------------------------------------------------------------

Network& World() {
  static Network n;
  return n;
}
std::mutex& WorldLock() {
  static std::mutex m;
  return m;
}

namespace {

std::mutex g_deliver;                 // one delivery at a time, in order
std::deque<Msg> g_pending;            // WorldLock
std::map<ULONG, SimBoard*> g_boards;  // WorldLock
std::atomic<bool> g_hasPending{false};
// The ticker's: the machine clock it sleeps until (kForever: until a
// change; 0: it is awake, or none runs), and its wake-up when something
// falls due sooner.
std::uint64_t g_tickerSleepsUntil = 0;  // WorldLock
std::condition_variable g_tickerWake;   // WorldLock
// The event waiters' wake-up, when the event one of them waits for came.
std::condition_variable g_events;  // WorldLock
// WorldLock: whether the ticker is to be woken once the change under way
// lets go of the lock.
bool g_wakeTicker = false;

// WorldLock: per slot, the primitives routed through g_pending and not yet
// delivered (a batch that Flush is delivering included).
std::map<ULONG, ULONG> g_inFlight;

// WorldLock held, after a change: the ticker is to be woken when the
// change brought something due before it means to wake.
void WakeTickerIfDue() {
  if (g_tickerSleepsUntil != 0 && World().DueBefore(g_tickerSleepsUntil)) {
    g_tickerSleepsUntil = 0;
    g_wakeTicker = true;
  }
}

// WorldLock held: where the reader reads next (a new one starts after what
// readers have taken), and its move to `next`.
std::uint64_t PlaceOf(net::EventReader& r) {
  const Network& n = World();
  if (!r.placed) r = {true, n.takenEvents};
  return std::max(r.next, n.firstEvent);
}
void Read(net::EventReader& r, std::uint64_t next) {
  r.next = next;
  World().takenEvents = std::max(World().takenEvents, next);
}

// One waiting in WaitForEvent: what it waits for, and once an event matched
// (whichever thread brought it), that event.
struct Waiter {
  const std::function<bool(const net::Event&)>& match;
  net::EventReader& reader;
  bool done = false;
  net::Event found;
};
std::list<Waiter*> g_waiters;  // WorldLock

// WorldLock held: the waiter looks at the events from its place on, up to
// the first it waits for.
bool LookAtEvents(Waiter& w) {
  const Network& n = World();
  for (std::uint64_t at = PlaceOf(w.reader), end = n.firstEvent + n.events.size(); at < end; ++at) {
    const net::Event& e = n.events[static_cast<size_t>(at - n.firstEvent)];
    Read(w.reader, at + 1);
    if (w.match(e)) {
      w.found = e;
      w.done = true;
      break;
    }
  }
  return w.done;
}

}  // namespace

Changing::~Changing() {
  bool found = false;
  for (Waiter* w : g_waiters) found |= !w->done && LookAtEvents(*w);
  const bool ticker = g_wakeTicker;
  g_wakeTicker = false;
  lk_.unlock();
  if (found) g_events.notify_all();
  if (ticker) g_tickerWake.notify_all();
}

void Route(SimBoard* self, std::vector<Msg>& out) {
  World().WatchModems(out);
  for (Msg& m : out) {
    if (self && m.slot == self->slot && !g_inFlight[m.slot]) {
      self->Indicate(m.index, m.code, m.session, m.param, std::move(m.data), std::move(m.pieces));
    } else {
      ++g_inFlight[m.slot];
      g_pending.push_back(std::move(m));
      g_hasPending = true;
    }
  }
  WakeTickerIfDue();
}

bool Request(SimBoard& b, UCHAR index, USHORT code, USHORT session, const UCHAR* param,
             const std::vector<UCHAR>& data, bool serverOpen) {
  Changing lk;
  std::vector<Msg> out;
  USHORT hostModule = index < kModuleSlots ? b.modules[index] : 0;
  if (!World().Request({b.slot, index, session}, code, param, data, b.names, serverOpen, hostModule, out))
    return false;
  Route(&b, out);
  return true;
}

void BoardUp(SimBoard& b) {
  Changing lk;
  g_boards[b.slot] = &b;
  World().BoardUp(b.slot, b.cardType ? b.cardType : b.config.deviceId, b.config.t1Ports);
  std::vector<Msg> out;
  Route(&b, out);
}

void BoardReset(SimBoard& b) {
  Changing lk;
  std::vector<Msg> out;
  World().BoardDown(b.slot, false, out);
  std::erase_if(g_pending, [&](const Msg& m) { return m.slot == b.slot; });
  Route(&b, out);
}

void SessionGone(SimBoard& b, UCHAR index, USHORT session) {
  Changing lk;
  std::vector<Msg> out;
  World().SessionGone({b.slot, index, session}, out);
  Route(&b, out);
}

void ModuleGone(SimBoard& b, UCHAR index) {
  Changing lk;
  std::vector<Msg> out;
  World().ModuleGone(b.slot, index, out);
  Route(&b, out);
}

void BoardGone(SimBoard& b) {
  {
    std::lock_guard<std::mutex> dl(g_deliver);
    Changing lk;
    g_boards.erase(b.slot);
    std::vector<Msg> out;
    World().BoardDown(b.slot, true, out);
    std::erase_if(g_pending, [&](const Msg& m) { return m.slot == b.slot; });
    g_inFlight.erase(b.slot);  // no batch is on its way while g_deliver is held
    Route(nullptr, out);
  }
  Flush();
}

bool Pending() { return g_hasPending; }

void Flush(bool firmware) {
  // The boards whose pass this thread runs once g_deliver is free (a pass
  // may flush again): each claimed (busy) under its lock meanwhile.
  std::vector<SimBoard*> claimed;
  std::unique_lock<std::mutex> dl(g_deliver);
  std::deque<Msg> batch;
  // The board of each primitive (null: gone), looked up under the world's
  // lock; none goes away while g_deliver is held.
  std::vector<SimBoard*> to;
  {
    std::lock_guard<std::mutex> lk(WorldLock());
    batch.swap(g_pending);
    g_hasPending = false;
    to.reserve(batch.size());
    for (const Msg& m : batch) {
      auto it = g_boards.find(m.slot);
      to.push_back(it == g_boards.end() ? nullptr : it->second);
    }
  }
  // The primitives that follow one another for one board go in under one
  // hold of its lock; its firmware is woken once the lock is free, so that
  // it does not at once wait for it again.
  for (size_t i = 0, end = 0; i < batch.size(); i = end) {
    SimBoard* b = to[i];
    for (end = i + 1; end < batch.size() && to[end] == b;) ++end;
    if (!b) continue;
    {
      std::lock_guard<std::mutex> lk(b->m);
      if (b->state != State::kRunning) continue;
      for (size_t k = i; k < end; ++k) {
        Msg& m = batch[k];
        b->Indicate(m.index, m.code, m.session, m.param, std::move(m.data), std::move(m.pieces));
      }
      if (firmware && std::find(claimed.begin(), claimed.end(), b) != claimed.end()) continue;
      if (firmware && b->ClaimIdle()) {
        claimed.push_back(b);
        continue;
      }
      b->wake = true;
    }
    b->cv.notify_all();
  }
  {
    std::lock_guard<std::mutex> lk(WorldLock());
    for (const Msg& m : batch)
      if (auto it = g_inFlight.find(m.slot); it != g_inFlight.end() && it->second && --it->second == 0)
        g_inFlight.erase(it);
  }
  dl.unlock();
  for (SimBoard* b : claimed) b->RunClaimed();
}

}  // namespace orb::board::detail::lines

// ---- the board's side of the primitives -----------------------------------------------------------

namespace orb::board::detail {

void SimBoard::Indicate(UCHAR index, USHORT code, USHORT session, const UCHAR* param, std::vector<UCHAR> data,
                        std::vector<ULONG> pieces) {
  Answer(index, code, session, param, std::move(data));
  out.back().pieces = std::move(pieces);
}

}  // namespace orb::board::detail

// ---- the network peer's ticker and event readers ---------------------------------------------------

namespace orb::board::net {

using namespace orb::board::detail::lines;

Ticker::Ticker() {
  {
    std::lock_guard<std::mutex> lk(WorldLock());
    g_tickerSleepsUntil = 0;
  }
  thread_ = std::thread([this] {
    std::unique_lock<std::mutex> lk(WorldLock());
    while (!stopping_) {
      const std::uint64_t due = World().NextDue();
      if (due <= orb::clk::Now()) {
        g_tickerSleepsUntil = 0;
        lk.unlock();
        Tick();
        lk.lock();
        continue;
      }
      g_tickerSleepsUntil = due;
      orb::clk::WaitUntil(g_tickerWake, lk, due, [&] { return stopping_ || g_tickerSleepsUntil != due; });
    }
    g_tickerSleepsUntil = 0;
  });
}

Ticker::~Ticker() {
  {
    std::lock_guard<std::mutex> lk(WorldLock());
    stopping_ = true;
    g_tickerWake.notify_all();
  }
  thread_.join();
}

std::vector<Event> TakeEvents(EventReader* reader) {
  std::lock_guard<std::mutex> lk(WorldLock());
  EventReader own;
  EventReader& r = reader ? *reader : own;
  const Network& n = World();
  std::uint64_t at = PlaceOf(r), end = n.firstEvent + n.events.size();
  std::vector<Event> list(n.events.begin() + static_cast<std::ptrdiff_t>(at - n.firstEvent), n.events.end());
  Read(r, end);
  return list;
}
bool WaitForEvent(const std::function<bool(const Event&)>& match, std::uint32_t timeoutMs, Event* found,
                  EventReader* reader) {
  std::unique_lock<std::mutex> lk(WorldLock());
  std::uint64_t deadline = orb::clk::DeadlineAfter(timeoutMs);
  EventReader own;
  Waiter w{match, reader ? *reader : own};
  // The events so far are looked at here; those that come while it is
  // listed, by the change that brings them, before it lets go of the lock.
  if (!LookAtEvents(w)) {
    g_waiters.push_back(&w);
    orb::clk::WaitUntil(g_events, lk, deadline, [&] { return w.done; });
    g_waiters.remove(&w);
  }
  if (w.done && found) *found = w.found;
  return w.done;
}

}  // namespace orb::board::net
