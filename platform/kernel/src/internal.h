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

}  // namespace orb::kernel::detail
