// Scoped holders of the runtime's global lock and of a fast mutex: taken
// when the holder is made, given back exactly once when its scope ends,
// whichever way it ends.
#pragma once

#include "runtime/runtime.h"

namespace orb::rtm {

// Holds the global lock (Lock/UnLock) for a scope. Nested holders, like
// nested Lock calls, are allowed.
class [[nodiscard]] GlobalLock {
 public:
  GlobalLock() { Lock(); }
  ~GlobalLock() { UnLock(); }
  GlobalLock(const GlobalLock&) = delete;
  GlobalLock& operator=(const GlobalLock&) = delete;
};

// Runs fn under the global lock and gives its result.
template <class Fn>
auto UnderLock(Fn fn) {
  GlobalLock held;
  return fn();
}

// Holds a fast mutex for a scope.
class [[nodiscard]] FastMutexLock {
 public:
  explicit FastMutexLock(PFAST_MUTEX Mutex) : mutex_(Mutex) { ExAcquireFastMutex(mutex_); }
  ~FastMutexLock() { ExReleaseFastMutex(mutex_); }
  FastMutexLock(const FastMutexLock&) = delete;
  FastMutexLock& operator=(const FastMutexLock&) = delete;

 private:
  PFAST_MUTEX mutex_;
};

}  // namespace orb::rtm
