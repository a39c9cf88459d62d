// The event, mutex and semaphore objects behind handles. The same classes
// serve unnamed objects (state in the object, local domain) and named ones
// (state in the machine's shared object table, its domain).
#pragma once

#include <cstdint>
#include <memory>

#include "win32/handle.h"
#include "win32/waitable.h"

namespace orb::win32::detail {

// State of one event, mutex or semaphore. Fixed layout: it is also kept in
// the shared object table.
struct SyncState {
  std::uint32_t manualReset;
  std::uint32_t signalled;
  std::int32_t ownerPid;  // 0: no owner
  std::uint32_t ownerTid;
  std::uint32_t recursion;
  std::uint32_t abandoned;
  std::uint64_t ownerStart;  // owner process start time, to tell a reused pid
  std::int32_t count;
  std::int32_t maximum;
};

class SyncObject : public Object, public Waitable {
 public:
  // `keep` holds whatever keeps `state` alive (the shared table entry); a
  // null `state` means the object's own.
  SyncObject(ObjectKind kind, WaitDomain& domain, SyncState* state, std::shared_ptr<void> keep)
      : Object(kind), domain_(domain), state_(state ? state : &own_), keep_(std::move(keep)) {}

  Waitable* AsWaitable() override { return this; }
  WaitDomain& Domain() override { return domain_; }
  bool IsSignalledFor(DWORD tid) override;
  Taken Take(DWORD tid) override;
  void OwnerThreadEnded(DWORD tid) override;
  bool OwnedElsewhere() const override;

  // Each returns 0 or the Win32 error.
  DWORD SetEvent();
  DWORD ResetEvent();
  DWORD ReleaseMutex();
  DWORD ReleaseSemaphore(LONG count, LONG* previous);

  // Under the domain lock: makes the calling thread the owner (creation with
  // initial ownership).
  void TakeOwnership();

  SyncState& state() { return *state_; }

 private:
  WaitDomain& domain_;
  SyncState* state_;
  std::shared_ptr<void> keep_;
  SyncState own_{};  // the state of an unnamed object
};

std::shared_ptr<SyncObject> MakeLocalSync(ObjectKind kind, const SyncState& initial);

// Start time of a process (clock ticks after boot), 0 when it has ended
// (zombies included). Tells a live process from a reused pid.
std::uint64_t ProcessStartTime(int pid);
std::uint64_t SelfStartTime();

// Named objects: opens or creates `name` in the machine's shared table.
// `created` tells which happened. Null with the last error set on failure
// (ERROR_INVALID_HANDLE when the name belongs to an object of another kind,
// ERROR_FILE_NOT_FOUND when `create` is false and it does not exist).
std::shared_ptr<SyncObject> OpenNamedSync(ObjectKind kind, const char* name, bool create,
                                          const SyncState& initial, bool initialOwner, bool* created);

}  // namespace orb::win32::detail
