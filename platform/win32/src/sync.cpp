#include <unistd.h>

#include <cerrno>

#include "sync_objects.h"
#include "win32/sync.h"

namespace orb::win32::detail {

bool SyncObject::IsSignalledFor(DWORD tid) {
  SyncState& s = *state_;
  switch (kind()) {
    case ObjectKind::Event:
      return s.signalled != 0;
    case ObjectKind::Mutex:
      return s.ownerPid == 0 || (s.ownerPid == CurrentProcessId() && s.ownerTid == tid);
    case ObjectKind::Semaphore:
      return s.count > 0;
    default:
      return false;
  }
}

Waitable::Taken SyncObject::Take(DWORD tid) {
  SyncState& s = *state_;
  Taken t;
  switch (kind()) {
    case ObjectKind::Event:
      if (!s.manualReset) s.signalled = 0;
      break;
    case ObjectKind::Mutex:
      if (s.ownerPid == 0) {
        s.ownerPid = CurrentProcessId();
        s.ownerTid = tid;
        s.ownerStart = SelfStartTime();
        s.recursion = 1;
        t.becameOwner = true;
        t.abandoned = s.abandoned != 0;
        s.abandoned = 0;
      } else {
        ++s.recursion;
      }
      break;
    case ObjectKind::Semaphore:
      --s.count;
      break;
    default:
      break;
  }
  return t;
}

bool SyncObject::OwnedElsewhere() const {
  return kind() == ObjectKind::Mutex && state_->ownerPid != 0 && state_->ownerPid != CurrentProcessId();
}

void SyncObject::OwnerThreadEnded(DWORD tid) {
  SyncState& s = *state_;
  if (kind() != ObjectKind::Mutex || s.ownerPid != CurrentProcessId() || s.ownerTid != tid) return;
  s.ownerPid = 0;
  s.ownerTid = 0;
  s.ownerStart = 0;
  s.recursion = 0;
  s.abandoned = 1;
}

void SyncObject::TakeOwnership() {
  Take(CurrentThreadId());
}

DWORD SyncObject::SetEvent() {
  domain_.Lock();
  state_->signalled = 1;
  domain_.ObjectChanged(this);
  domain_.Unlock();
  return 0;
}

DWORD SyncObject::ResetEvent() {
  domain_.Lock();
  state_->signalled = 0;
  domain_.Unlock();
  return 0;
}

DWORD SyncObject::ReleaseMutex() {
  const DWORD tid = CurrentThreadId();
  domain_.Lock();
  SyncState& s = *state_;
  if (s.ownerPid != CurrentProcessId() || s.ownerTid != tid) {
    domain_.Unlock();
    return ERROR_NOT_OWNER;
  }
  const bool freed = --s.recursion == 0;
  if (freed) {
    s.ownerPid = 0;
    s.ownerTid = 0;
    s.ownerStart = 0;
    domain_.ObjectChanged(this);
  }
  domain_.Unlock();
  if (freed) NoteReleased(this);
  return 0;
}

DWORD SyncObject::ReleaseSemaphore(LONG count, LONG* previous) {
  if (count <= 0) return ERROR_INVALID_PARAMETER;
  domain_.Lock();
  SyncState& s = *state_;
  if (static_cast<std::int64_t>(s.count) + count > s.maximum) {
    domain_.Unlock();
    return ERROR_TOO_MANY_POSTS;
  }
  if (previous) *previous = s.count;
  s.count += count;
  domain_.ObjectChanged(this);
  domain_.Unlock();
  return 0;
}

std::shared_ptr<SyncObject> MakeLocalSync(ObjectKind kind, const SyncState& initial) {
  auto o = std::make_shared<SyncObject>(kind, LocalDomain(), nullptr, nullptr);
  o->state() = initial;
  return o;
}

}  // namespace orb::win32::detail

namespace {

using orb::win32::ObjectKind;
using orb::win32::detail::SyncObject;
using orb::win32::detail::SyncState;

// Creates (or, with a name, opens or creates) an object and returns its handle.
HANDLE CreateSync(ObjectKind kind, LPCSTR name, const SyncState& initial, bool initialOwner) {
  std::shared_ptr<SyncObject> o;
  bool created = true;
  if (name && *name) {
    o = orb::win32::detail::OpenNamedSync(kind, name, true, initial, initialOwner, &created);
    if (!o) return nullptr;
  } else {
    o = orb::win32::detail::MakeLocalSync(kind, initial);
    if (initialOwner) {
      orb::win32::LocalDomain().Lock();
      o->TakeOwnership();
      orb::win32::LocalDomain().Unlock();
    }
  }
  if (initialOwner && o->state().ownerTid == orb::win32::CurrentThreadId() &&
      o->state().ownerPid == orb::win32::CurrentProcessId() && created) {
    orb::win32::NoteOwned(o);
  }
  HANDLE h = orb::win32::InsertHandle(o);
  SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return h;
}

HANDLE OpenSync(ObjectKind kind, LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  bool created = false;
  auto o = orb::win32::detail::OpenNamedSync(kind, name, false, SyncState{}, false, &created);
  if (!o) return nullptr;
  return orb::win32::InsertHandle(o);
}

std::shared_ptr<SyncObject> Lookup(HANDLE h, ObjectKind kind) {
  auto o = orb::win32::LookupHandleAs<SyncObject>(h, kind);
  if (!o) SetLastError(ERROR_INVALID_HANDLE);
  return o;
}

BOOL Result(DWORD error) {
  if (error != 0) {
    SetLastError(error);
    return FALSE;
  }
  return TRUE;
}

}  // namespace

extern "C" {

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  SyncState s{};
  s.manualReset = manualReset ? 1 : 0;
  s.signalled = initialState ? 1 : 0;
  return CreateSync(ObjectKind::Event, name, s, false);
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) { return OpenSync(ObjectKind::Event, name); }

BOOL SetEvent(HANDLE h) {
  auto o = Lookup(h, ObjectKind::Event);
  return o ? Result(o->SetEvent()) : FALSE;
}

BOOL ResetEvent(HANDLE h) {
  auto o = Lookup(h, ObjectKind::Event);
  return o ? Result(o->ResetEvent()) : FALSE;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
  return CreateSync(ObjectKind::Mutex, name, SyncState{}, initialOwner != FALSE);
}

HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) { return OpenSync(ObjectKind::Mutex, name); }

BOOL ReleaseMutex(HANDLE h) {
  auto o = Lookup(h, ObjectKind::Mutex);
  return o ? Result(o->ReleaseMutex()) : FALSE;
}

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SyncState s{};
  s.count = initialCount;
  s.maximum = maximumCount;
  return CreateSync(ObjectKind::Semaphore, name, s, false);
}

HANDLE OpenSemaphoreA(DWORD, BOOL, LPCSTR name) { return OpenSync(ObjectKind::Semaphore, name); }

BOOL ReleaseSemaphore(HANDLE h, LONG releaseCount, LPLONG previousCount) {
  auto o = Lookup(h, ObjectKind::Semaphore);
  return o ? Result(o->ReleaseSemaphore(releaseCount, previousCount)) : FALSE;
}

void InitializeCriticalSection(LPCRITICAL_SECTION cs) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&cs->lock, &attr);
  pthread_mutexattr_destroy(&attr);
  cs->spinCount = 0;
}

BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION cs, DWORD spinCount) {
  InitializeCriticalSection(cs);
  cs->spinCount = spinCount;
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_lock(&cs->lock); }

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION cs) {
  return pthread_mutex_trylock(&cs->lock) == 0 ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_unlock(&cs->lock); }

void DeleteCriticalSection(LPCRITICAL_SECTION cs) { pthread_mutex_destroy(&cs->lock); }

LONG InterlockedIncrement(volatile LONG* target) { return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedDecrement(volatile LONG* target) { return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(volatile LONG* target, LONG value) {
  return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
LONG InterlockedExchangeAdd(volatile LONG* target, LONG value) {
  return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
LONG InterlockedCompareExchange(volatile LONG* target, LONG exchange, LONG comparand) {
  __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

}  // extern "C"
