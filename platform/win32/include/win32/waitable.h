// Objects that handles can wait on, and the waits themselves.
//
// Every waitable object belongs to a wait domain: a lock guarding the state
// of its objects and a change counter that moves whenever one of them may
// have become signalled. The objects of one process share the local domain;
// named objects live in the machine's shared object table (win32/sync.h),
// whose domain is shared by every process of the machine.
//
// A wait locks the domains of its objects (in a fixed order), checks them,
// takes the signals it was waiting for, and otherwise sleeps until a domain's
// counter moves or its time-out (on the one clock, orb::clk) has passed.
//
// Other parts of the platform (for example a window message queue) may build
// their own waitable objects on the local domain.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "win32/handle.h"
#include "win32/types.h"

#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
#define MAXIMUM_WAIT_OBJECTS 64u
#define STILL_ACTIVE 259u

namespace orb::win32 {

class Waitable;

class WaitDomain {
 public:
  virtual ~WaitDomain() = default;

  virtual void Lock() = 0;
  virtual void Unlock() = 0;

  // Domains are always locked in increasing rank (then key) order.
  virtual int Rank() const = 0;
  virtual const char* Key() const { return ""; }

  // Under the lock: the change counter, and the call that moves it and
  // wakes every sleeper of the domain.
  virtual std::uint32_t Generation() = 0;
  virtual void Changed() = 0;
  // Under the lock: `object` may have become signalled. A domain that knows
  // who waits for what wakes only those; by default every sleeper wakes.
  virtual void ObjectChanged(Waitable* object) {
    (void)object;
    Changed();
  }

  // Without the lock: sleeps until the counter is no longer `seen` or about
  // `micros` of real time have passed.
  virtual void WaitForChange(std::uint32_t seen, std::uint64_t micros) = 0;

  // Longest real time (microseconds) a sleeper may wait before looking again.
  virtual std::uint64_t PollMicros() const = 0;

  // Under the lock, before each look: lets the domain notice changes that
  // nobody announces (for example owners that died).
  virtual void Refresh() {}
};

// The domain of the objects private to this process.
WaitDomain& LocalDomain();

class Waitable {
 public:
  virtual ~Waitable() = default;

  virtual WaitDomain& Domain() = 0;

  // Under the domain lock: whether a wait by thread `tid` would be satisfied.
  virtual bool IsSignalledFor(DWORD tid) = 0;

  struct Taken {
    bool abandoned = false;    // a mutex whose owner died without releasing it
    bool becameOwner = false;  // the thread now owns the object (first level)
  };
  // Under the domain lock, only when IsSignalledFor(tid): takes the signal
  // (resets an auto-reset event, counts a semaphore down, owns a mutex).
  virtual Taken Take(DWORD tid) = 0;

  // Under the domain lock: the owning thread `tid` ended while owning the
  // object; a mutex becomes abandoned.
  virtual void OwnerThreadEnded(DWORD tid) {}

  // Under the domain lock: owned by another process, whose end nobody
  // announces (a waiter looks for it often).
  virtual bool OwnedElsewhere() const { return false; }
};

// Waits for one (all == false) or all of the objects, until `deadline` on
// orb::clk (orb::clk::kForever for no time-out). Returns WAIT_OBJECT_0 + i,
// WAIT_ABANDONED_0 + i, WAIT_TIMEOUT, or WAIT_FAILED with the last error set
// (ERROR_INVALID_HANDLE for an object that cannot be waited on,
// ERROR_INVALID_PARAMETER for no objects, too many or one twice in a wait
// for all). With several signalled, a wait for one takes the lowest index.
DWORD WaitForObjects(std::span<const std::shared_ptr<Object>> objects, bool all,
                     std::uint64_t deadline);

// Mutexes owned by the calling thread are remembered, so that they become
// abandoned when it ends (CreateThread's threads, std::thread and the main
// thread alike). Called by the wait when a thread becomes owner and by the
// release when it stops being one.
void NoteOwned(const std::shared_ptr<Object>& object);
void NoteReleased(const Object* object);
// Abandons every object the calling thread still owns (run at thread end).
void AbandonOwned();

// The calling thread's id (Linux thread id, as GetCurrentThreadId).
DWORD CurrentThreadId();
// This process's id (as GetCurrentProcessId): asked of the system once, and
// again in a child made by fork().
int CurrentProcessId();

}  // namespace orb::win32
