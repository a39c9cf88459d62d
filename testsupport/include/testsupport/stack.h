#pragma once
// Whether memory lies on the calling thread's stack. A fake driver uses it
// to catch a pending request whose OVERLAPPED or buffer lives in a stack
// frame: the request can end after the frame (or the thread) is gone.
#include <pthread.h>

#include <cstddef>
#include <cstdint>

namespace orb::test {

inline bool OnThisThreadsStack(const void* p) {
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return false;
  void* base = nullptr;
  std::size_t size = 0;
  int got = pthread_attr_getstack(&attr, &base, &size);
  pthread_attr_destroy(&attr);
  if (got != 0) return false;
  auto at = reinterpret_cast<std::uintptr_t>(p);
  auto low = reinterpret_cast<std::uintptr_t>(base);
  return at >= low && at < low + size;
}

}  // namespace orb::test
