// Values the kernel keeps per thread and makes on a thread's first use.
#pragma once

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

namespace orb::kernel::detail {

// A C++ thread_local with a destructor registers that destructor on the
// thread's first use, which takes the loader lock; a first use comes with
// whatever lock the caller holds (a fast mutex, a spin lock), and a thread
// unloading a library holds the loader lock while the library's clean-up may
// need that very lock. A thread-specific key needs no loader lock: the value
// is made with `new` and deleted by the key's destructor when the thread ends.
// Keep one as a function's static: made on first use, never destroyed
// (threads may still end while the process exits).
template <class T>
class PerThread {
 public:
  PerThread() {
    if (pthread_key_create(&key_, &Delete) != 0) {
      // Only when the process has used up every key, at the first use.
      std::fputs("kernel: no thread-specific key left\n", stderr);
      std::abort();
    }
  }
  PerThread(const PerThread&) = delete;
  PerThread& operator=(const PerThread&) = delete;

  T& Get() {
    auto* value = static_cast<T*>(pthread_getspecific(key_));
    if (!value) {
      value = new T;
      pthread_setspecific(key_, value);
    }
    return *value;
  }

 private:
  static void Delete(void* value) { delete static_cast<T*>(value); }
  pthread_key_t key_{};
};

}  // namespace orb::kernel::detail
