#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstring>
#include <ctime>
#include <mutex>
#include <span>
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
  syscall(SYS_futex, word, shared ? FUTEX_WAIT : FUTEX_WAIT_PRIVATE, seen, micros == kUntilChanged ? nullptr : &ts,
          nullptr, 0);
}

void FutexWakeAll(std::uint32_t* word, bool shared) {
  syscall(SYS_futex, word, shared ? FUTEX_WAKE : FUTEX_WAKE_PRIVATE, INT_MAX, nullptr, nullptr, 0);
}

}  // namespace detail

namespace {

// How long a waiter sleeps before it looks again (microseconds): when every
// change is announced, until one is (or its time is up); when a change of
// one of its domains does not wake it; and when it waits for an object owned
// by another process, whose death nobody announces.
constexpr std::uint64_t kAnnounced = detail::kUntilChanged;
constexpr std::uint64_t kLookAgain = 2000;
constexpr std::uint64_t kOwnerLook = 20000;

// A wait under way on objects of the local domain: the objects, and what a
// change of one of them moves to wake the waiter.
struct LocalWaiter {
  Waitable* const* objects;
  std::size_t count;
  // The domain whose counter the wait sleeps on when it also waits for
  // objects of another; null: it sleeps on `word`.
  WaitDomain* sleeper;
  std::atomic<std::uint32_t> word{0};
};

class LocalWaitDomain final : public WaitDomain {
 public:
  void Lock() override { lock_.lock(); }
  // The waits a change woke are told once the lock is given up: woken under
  // it, a waiter would at once wait for the lock the waker still holds, and
  // be woken a second time when it is given up. A waiter told late may
  // have ended its wait meanwhile: its word was moved under the lock, and
  // the late call to the system only wakes a thread that sleeps on the same
  // address, which takes it as a spurious wake and looks again.
  void Unlock() override {
    Deferred wakes[kDeferred];
    const std::size_t n = deferred_;
    std::copy_n(wakes_, n, wakes);
    deferred_ = 0;
    lock_.unlock();
    for (std::size_t i = 0; i < n; ++i) Tell(wakes[i]);
  }
  int Rank() const override { return 0; }
  std::uint32_t Generation() override { return generation_.load(std::memory_order_acquire); }
  void Changed() override {
    Advance();
    for (LocalWaiter* w : waiters_) Wake(*w);
  }
  // Only the waits for the object wake: a process's other waiters sleep on.
  void ObjectChanged(Waitable* object) override {
    Advance();
    for (LocalWaiter* w : waiters_)
      if (std::find(w->objects, w->objects + w->count, object) != w->objects + w->count) Wake(*w);
  }
  void WaitForChange(std::uint32_t seen, std::uint64_t micros) override {
    counterSleepers_.fetch_add(1, std::memory_order_seq_cst);
    detail::FutexWait(Word(&generation_), seen, micros, false);
    counterSleepers_.fetch_sub(1, std::memory_order_relaxed);
  }
  // Every change of a local object is announced: a sleeper is woken for it.
  std::uint64_t PollMicros() const override { return kAnnounced; }

  // Under the lock: the wait is under way, or over.
  void Add(LocalWaiter* w) { waiters_.push_back(w); }
  void Remove(LocalWaiter* w) { std::erase(waiters_, w); }

 private:
  static std::uint32_t* Word(std::atomic<std::uint32_t>* a) { return reinterpret_cast<std::uint32_t*>(a); }
  // Moves the change counter; the system is asked to wake only when a
  // thread sleeps on the counter itself (the waits sleep on words of their
  // own), so that a change costs no system call for nobody.
  void Advance() {
    generation_.fetch_add(1, std::memory_order_seq_cst);
    if (counterSleepers_.load(std::memory_order_seq_cst) != 0) detail::FutexWakeAll(Word(&generation_), false);
  }
  // A wake to tell: the waiter's own word, or the counter of the domain it
  // sleeps on (every domain lives as long as the process).
  struct Deferred {
    std::atomic<std::uint32_t>* word;
    WaitDomain* sleeper;
  };
  static constexpr std::size_t kDeferred = 16;
  static void Tell(const Deferred& d) {
    if (d.sleeper) return d.sleeper->Changed();
    detail::FutexWakeAll(Word(d.word), false);
  }
  // Under the lock: the waiter will see the change when it looks (a sleeper
  // on another domain's counter sees it moved by the telling, which comes
  // after the look it took under this lock); it is told when the lock is
  // given up, or at once when too many are to be told.
  void Wake(LocalWaiter& w) {
    Deferred d{w.sleeper ? nullptr : &w.word, w.sleeper};
    if (!w.sleeper) w.word.fetch_add(1, std::memory_order_acq_rel);
    for (std::size_t i = 0; i < deferred_; ++i)
      if (wakes_[i].word == d.word && wakes_[i].sleeper == d.sleeper) return;
    if (deferred_ == kDeferred) return Tell(d);
    wakes_[deferred_++] = d;
  }
  std::mutex lock_;
  std::atomic<std::uint32_t> generation_{0};
  std::atomic<int> counterSleepers_{0};  // threads in WaitForChange
  std::vector<LocalWaiter*> waiters_;
  Deferred wakes_[kDeferred];  // under the lock: waits to tell at its end
  std::size_t deferred_ = 0;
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
    d.ObjectChanged(w);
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

namespace {
std::atomic<int> g_processId{0};
void ForgetProcessId() { g_processId.store(0, std::memory_order_relaxed); }
}  // namespace

int CurrentProcessId() {
  // Mutex ownership asks for it at every take and release: read once, not
  // with a system call each time. A child of fork() forgets its parent's.
  static const bool forgotInChildren = (pthread_atfork(nullptr, nullptr, ForgetProcessId), true);
  (void)forgotInChildren;
  int pid = g_processId.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = static_cast<int>(getpid());
    g_processId.store(pid, std::memory_order_relaxed);
  }
  return pid;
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
  // The wait sleeps on the counter of the domain ranked last. The local
  // domain, ranked first, knows the wait and wakes it for its own objects'
  // changes: on a word of the wait's own when it is the only domain, else
  // by moving the sleeper's counter. Any other domain cannot: with one of
  // those not the sleeper, the wait looks again often.
  WaitDomain* sleeper = domains[domainCount - 1];
  LocalWaitDomain& local = static_cast<LocalWaitDomain&>(LocalDomain());
  const bool withLocal = domains[0] == &local;
  const bool forwarded = domainCount == 1 || (withLocal && domainCount == 2);
  LocalWaiter waiter{waitables, n, sleeper == &local ? nullptr : sleeper};
  struct Known {
    LocalWaitDomain* domain;
    LocalWaiter* waiter;
    ~Known() {
      if (!domain) return;
      domain->Lock();
      domain->Remove(waiter);
      domain->Unlock();
    }
  } known{nullptr, &waiter};
  // The first look is taken before the wait is known to the local domain:
  // an object already signalled (a mutex nobody holds, an event set) is
  // taken without adding and removing the waiter. One that is not gets the
  // waiter added and a second look before any sleep, so that no change
  // after the first look is missed.

  // Known to the virtual clock (a timed waiter when it has a deadline), so
  // that a test can advance time once the wait is under way.
  clk::detail::WaitScope timed(deadline);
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
    const std::uint32_t seen = sleeper == &local ? waiter.word.load(std::memory_order_acquire) : sleeper->Generation();
    std::uint64_t micros = forwarded ? kAnnounced : kLookAgain;
    for (std::size_t k = 0; k < domainCount; ++k) micros = std::min(micros, domains[k]->PollMicros());
    for (std::size_t i = 0; i < n && !done; ++i)
      if (waitables[i]->OwnedElsewhere()) micros = std::min(micros, kOwnerLook);
    for (std::size_t k = domainCount; k-- > 0;) domains[k]->Unlock();
    if (done) return result;

    const std::uint64_t now = clk::Now();
    if (now >= deadline) return WAIT_TIMEOUT;
    if (withLocal && !known.domain) {
      local.Lock();
      local.Add(&waiter);
      local.Unlock();
      known.domain = &local;
      continue;
    }
    if (clk::IsVirtual()) {
      timed.Looked();
      micros = std::min<std::uint64_t>(micros, clk::kVirtualPollMicros);
    } else if (deadline != clk::kForever) {
      micros = std::min<std::uint64_t>(micros, (deadline - now) * 1000);
    }
    if (sleeper == &local) {
      detail::FutexWait(reinterpret_cast<std::uint32_t*>(&waiter.word), seen, micros, false);
    } else {
      sleeper->WaitForChange(seen, micros);
    }
  }
}

}  // namespace orb::win32

namespace {

// Waits for the objects of the handles, held in an array of N (the array's
// every entry is made and dropped: most waits are for one object, or a few).
template <std::size_t N>
DWORD WaitLookedUp(DWORD count, const HANDLE* handles, bool all, std::uint64_t deadline) {
  std::shared_ptr<orb::win32::Object> objects[N];
  for (DWORD i = 0; i < count; ++i) {
    objects[i] = orb::win32::LookupHandle(handles[i]);
    if (!objects[i]) {
      SetLastError(ERROR_INVALID_HANDLE);
      return WAIT_FAILED;
    }
  }
  return orb::win32::WaitForObjects(std::span(objects, count), all, deadline);
}

DWORD WaitHandles(DWORD count, const HANDLE* handles, bool all, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  const std::uint64_t deadline = orb::clk::DeadlineAfter(milliseconds);
  constexpr DWORD kFew = 8;
  if (count == 1) return WaitLookedUp<1>(count, handles, all, deadline);
  if (count <= kFew) return WaitLookedUp<kFew>(count, handles, all, deadline);
  return WaitLookedUp<MAXIMUM_WAIT_OBJECTS>(count, handles, all, deadline);
}

}  // namespace

extern "C" DWORD WaitForSingleObject(HANDLE h, DWORD milliseconds) {
  return WaitHandles(1, &h, false, milliseconds);
}

extern "C" DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                        DWORD milliseconds) {
  return WaitHandles(count, handles, waitAll != FALSE, milliseconds);
}
