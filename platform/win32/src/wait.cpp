#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

#include "futex.h"
#include "win32/clock.h"
#include "win32/error.h"
#include "win32/perthread.h"
#include "win32/sync.h"
#include "win32/waitable.h"

namespace orb::win32 {
namespace detail {

void FutexWait(std::uint32_t* word, std::uint32_t seen, std::uint64_t micros, bool shared) {
  timespec ts;
  ts.tv_sec = static_cast<time_t>(micros / 1000000);
  ts.tv_nsec = static_cast<long>((micros % 1000000) * 1000);
  syscall(SYS_futex, word, shared ? FUTEX_WAIT : FUTEX_WAIT_PRIVATE, seen, &ts, nullptr, 0);
}

void FutexWakeAll(std::uint32_t* word, bool shared) {
  syscall(SYS_futex, word, shared ? FUTEX_WAKE : FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace detail

namespace {

// How long a waiter sleeps before it looks again (microseconds): when every
// change is announced (only a wake-up missed by a fault would be caught);
// when a change of one of its domains does not wake it; and when it waits
// for an object owned by another process, whose death nobody announces.
constexpr std::uint64_t kAnnounced = 1000000;
constexpr std::uint64_t kLookAgain = 2000;
constexpr std::uint64_t kOwnerLook = 20000;

class LocalWaitDomain final : public WaitDomain {
 public:
  void Lock() override { lock_.lock(); }
  void Unlock() override { lock_.unlock(); }
  int Rank() const override { return 0; }
  std::uint32_t Generation() override { return generation_.load(std::memory_order_acquire); }
  void Changed() override {
    generation_.fetch_add(1, std::memory_order_acq_rel);
    detail::FutexWakeAll(Word(), false);
    for (const Forwarded& f : forwarded_) f.sleeper->Changed();
  }
  void WaitForChange(std::uint32_t seen, std::uint64_t micros) override {
    detail::FutexWait(Word(), seen, micros, false);
  }
  // Every change of a local object is announced; the poll only bounds a
  // sleep in case of a missed wake-up.
  std::uint64_t PollMicros() const override { return kAnnounced; }
  bool Forward(WaitDomain* sleeper, bool on) override {
    auto it = std::find_if(forwarded_.begin(), forwarded_.end(), [&](const Forwarded& f) { return f.sleeper == sleeper; });
    if (on) {
      if (it == forwarded_.end()) {
        forwarded_.push_back(Forwarded{sleeper, 1});
      } else {
        ++it->count;
      }
    } else if (it != forwarded_.end() && --it->count == 0) {
      forwarded_.erase(it);
    }
    return true;
  }

 private:
  std::uint32_t* Word() { return reinterpret_cast<std::uint32_t*>(&generation_); }
  // The domains whose counters waiters of local objects sleep on, each with
  // the number of such waiters (under lock_).
  struct Forwarded {
    WaitDomain* sleeper;
    int count;
  };
  std::mutex lock_;
  std::atomic<std::uint32_t> generation_{0};
  std::vector<Forwarded> forwarded_;
};
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

// Marks the objects abandoned by the thread that owned them.
void Abandon(std::vector<std::shared_ptr<Object>>& objects) {
  std::vector<std::shared_ptr<Object>> owned;
  owned.swap(objects);
  const DWORD tid = CurrentThreadId();
  for (auto& o : owned) {
    Waitable* w = o->AsWaitable();
    WaitDomain& d = w->Domain();
    d.Lock();
    w->OwnerThreadEnded(tid);
    d.Changed();
    d.Unlock();
  }
}

// Objects the thread owns; abandoned when the thread ends.
struct OwnedObjects {
  std::vector<std::shared_ptr<Object>> objects;
  ~OwnedObjects() { Abandon(objects); }
};

// Kept under a thread-specific key: a thread's first ownership is noted with
// the wait's lock held (see win32/perthread.h).
PerThread<OwnedObjects>& Owned() {
  static PerThread<OwnedObjects> values;
  return values;
}

bool DomainBefore(const WaitDomain* a, const WaitDomain* b) {
  if (a->Rank() != b->Rank()) return a->Rank() < b->Rank();
  return std::strcmp(a->Key(), b->Key()) < 0;
}

}  // namespace

WaitDomain& LocalDomain() {
  static LocalWaitDomain* domain = new LocalWaitDomain;  // outlives every thread
  return *domain;
}

DWORD CurrentThreadId() {
  thread_local const DWORD tid = static_cast<DWORD>(syscall(SYS_gettid));
  return tid;
}

void NoteOwned(const std::shared_ptr<Object>& object) { Owned().Get().objects.push_back(object); }

void NoteReleased(const Object* object) {
  OwnedObjects* owned = Owned().Find();
  if (!owned) return;
  auto& v = owned->objects;
  auto it = std::find_if(v.begin(), v.end(), [&](const auto& o) { return o.get() == object; });
  if (it != v.end()) v.erase(it);
}

void AbandonOwned() {
  if (OwnedObjects* owned = Owned().Find()) Abandon(owned->objects);
}

DWORD WaitForObjects(std::span<const std::shared_ptr<Object>> objects, bool all,
                     std::uint64_t deadline) {
  const std::size_t n = objects.size();
  if (n == 0 || n > MAXIMUM_WAIT_OBJECTS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  Waitable* waitables[MAXIMUM_WAIT_OBJECTS];
  WaitDomain* domains[MAXIMUM_WAIT_OBJECTS];
  std::size_t domainCount = 0;
  for (std::size_t i = 0; i < n; ++i) {
    Waitable* w = objects[i] ? objects[i]->AsWaitable() : nullptr;
    if (!w) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
    if (all) {
      for (std::size_t j = 0; j < i; ++j) {
        if (objects[j].get() == objects[i].get()) {
          SetLastError(ERROR_INVALID_PARAMETER);
          return WAIT_FAILED;
        }
      }
    }
    waitables[i] = w;
    WaitDomain* d = &w->Domain();
    if (std::find(domains, domains + domainCount, d) == domains + domainCount) domains[domainCount++] = d;
  }
  std::sort(domains, domains + domainCount, DomainBefore);

  const DWORD tid = CurrentThreadId();
  // The wait sleeps on the counter of the domain ranked last; the others
  // move that counter too while the wait lasts, where they can. Where one
  // cannot, the wait looks again often.
  WaitDomain* sleeper = domains[domainCount - 1];
  bool forwarded = true;
  if (domainCount > 1) {
    for (std::size_t k = 0; k < domainCount; ++k) domains[k]->Lock();
    for (std::size_t k = 0; k + 1 < domainCount; ++k) {
      if (domains[k]->Forward(sleeper, true)) continue;
      forwarded = false;
      while (k-- > 0) domains[k]->Forward(sleeper, false);
      break;
    }
    for (std::size_t k = domainCount; k-- > 0;) domains[k]->Unlock();
  }
  struct Unforward {
    WaitDomain* const* domains;
    std::size_t count;
    WaitDomain* sleeper;
    ~Unforward() {
      for (std::size_t k = 0; k < count; ++k) domains[k]->Lock();
      for (std::size_t k = 0; k + 1 < count; ++k) domains[k]->Forward(sleeper, false);
      for (std::size_t k = count; k-- > 0;) domains[k]->Unlock();
    }
  };
  std::optional<Unforward> unforward;
  if (forwarded && domainCount > 1) unforward.emplace(Unforward{domains, domainCount, sleeper});

  // Counted as a timed waiter on the virtual clock, so that a test can
  // advance time once the wait is under way.
  clk::detail::TimedWaitScope timed(deadline != clk::kForever && clk::IsVirtual());
  for (;;) {
    for (std::size_t k = 0; k < domainCount; ++k) {
      domains[k]->Lock();
      domains[k]->Refresh();
    }
    DWORD result = WAIT_TIMEOUT;
    bool done = false;
    if (all) {
      done = true;
      for (std::size_t i = 0; i < n && done; ++i) done = waitables[i]->IsSignalledFor(tid);
      if (done) {
        result = WAIT_OBJECT_0;
        for (std::size_t i = 0; i < n; ++i) {
          Waitable::Taken t = waitables[i]->Take(tid);
          if (t.becameOwner) NoteOwned(objects[i]);
          if (t.abandoned && result == WAIT_OBJECT_0) result = WAIT_ABANDONED_0 + static_cast<DWORD>(i);
        }
      }
    } else {
      for (std::size_t i = 0; i < n; ++i) {
        if (!waitables[i]->IsSignalledFor(tid)) continue;
        Waitable::Taken t = waitables[i]->Take(tid);
        if (t.becameOwner) NoteOwned(objects[i]);
        result = (t.abandoned ? WAIT_ABANDONED_0 : WAIT_OBJECT_0) + static_cast<DWORD>(i);
        done = true;
        break;
      }
    }
    const std::uint32_t seen = sleeper->Generation();
    std::uint64_t micros = forwarded ? kAnnounced : kLookAgain;
    for (std::size_t k = 0; k < domainCount; ++k) micros = std::min(micros, domains[k]->PollMicros());
    for (std::size_t i = 0; i < n && !done; ++i)
      if (waitables[i]->OwnedElsewhere()) micros = std::min(micros, kOwnerLook);
    for (std::size_t k = domainCount; k-- > 0;) domains[k]->Unlock();
    if (done) return result;

    const std::uint64_t now = clk::Now();
    if (now >= deadline) return WAIT_TIMEOUT;
    if (clk::IsVirtual()) {
      micros = std::min<std::uint64_t>(micros, clk::kVirtualPollMicros);
    } else if (deadline != clk::kForever) {
      micros = std::min<std::uint64_t>(micros, (deadline - now) * 1000);
    }
    sleeper->WaitForChange(seen, micros);
  }
}

}  // namespace orb::win32

namespace {

DWORD WaitHandles(DWORD count, const HANDLE* handles, bool all, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  const std::uint64_t deadline = orb::clk::DeadlineAfter(milliseconds);
  std::shared_ptr<orb::win32::Object> objects[MAXIMUM_WAIT_OBJECTS];
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = orb::win32::LookupHandle(handles[i]);
    if (!objects[i]) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  return orb::win32::WaitForObjects(std::span(objects, count), all, deadline);
}

}  // namespace

extern "C" DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) {
  return WaitHandles(1, &h, false, milliseconds);
}

extern "C" DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                        DWORD milliseconds) {
  return WaitHandles(count, handles, waitAll != FALSE, milliseconds);
}
