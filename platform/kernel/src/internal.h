// Shared internals of the kernel substitute.
#pragma once

#include <mutex>

#include "kernel/ke.h"

namespace orb::kernel::detail {

enum ObjectType : UCHAR {
  kEventNotification = 0,
  kEventSynchronization = 1,
  kThreadObject = 6,
  kTimerNotification = 8,
  kTimerSynchronization = 9,
};

// The dispatcher lock guards the state of every dispatcher object.
std::mutex& DispatcherLock();
// Signals the object (caller holds the dispatcher lock) and wakes its waiters.
void SignalLocked(DISPATCHER_HEADER* header);
void SetCurrentIrql(KIRQL irql);
// The calling thread (an interrupt's) runs the deferred calls its routines
// queue itself, through RunQueuedDpcs once the routine has returned.
void DrainDpcsOnThisThread();
// The same for a while (a thread that takes an interrupt itself); returns
// what was set before.
bool DrainDpcsHere(bool on);
// Runs the queued deferred calls on this thread at dispatch level, unless the
// DPC thread is in one (it then takes them).
void RunQueuedDpcs();

}  // namespace orb::kernel::detail
