// Values kept per thread and made on a thread's first use.
#pragma once

#include <pthread.h>

#include <cstdio>
#include <cstdlib>

namespace orb::win32 {

// A C++ thread_local with a destructor registers that destructor on the
// thread's first use, which takes the loader lock; a first use comes with
// whatever lock the caller holds (a wait's lock, a fast mutex, a spin lock),
// and a thread unloading a library holds the loader lock while the library's
// clean-up may need that very lock. A thread-specific key needs no loader
// lock: the value is made with `new` and deleted by the key's destructor when
// the thread ends (not at the process's exit). Keep one as a function's
// static: made on first use, never destroyed (threads may still end while
// the process exits).
template <class T>
class PerThread {
 public:
  PerThread() {
    if (pthread_key_create(&key_, &Delete) != 0) {
      // Only when the process has used up every key, at the first use.
      std::fputs("no thread-specific key left\n", stderr);
      std::abort();
    }
  }
  PerThread(const PerThread&) = delete;
  PerThread& operator=(const PerThread&) = delete;

  // The thread's value, made now when it has none.
  T& Get() {
    T* value = Find();
    if (!value) {
      value = new T;
      pthread_setspecific(key_, value);
    }
    return *value;
  }
  // The thread's value; null when it has none (also while the key's
  // destructor deletes it).
  T* Find() const { return static_cast<T*>(pthread_getspecific(key_)); }

 private:
  static void Delete(void* value) { delete static_cast<T*>(value); }
  pthread_key_t key_{};
};

}  // namespace orb::win32
