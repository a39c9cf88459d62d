// A thread's first kernel wait sets up its waiter: that must not happen
// with the dispatcher lock held, because setting up a thread's variables
// takes the loader lock, which a thread unloading a library holds while the
// library's clean-up may need the dispatcher (closing a device, say).
// Nor may the other values the kernel keeps per thread, made on their first
// use with whatever lock the caller holds, wait for the loader lock.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include "kernel/ntddk.h"
#include "testsupport/eventually.h"
#include "testsupport/loader_lock.h"

namespace {

struct UnloadScene {
  KEVENT event;
  std::atomic<pid_t> waiter{0};
  std::thread thread;
  std::future<void> setter;
  bool waiterAsleep = false;
  bool setInTime = false;
};
UnloadScene* g_scene = nullptr;

// Runs inside the library's clean-up, the loader lock held: a new thread
// makes its first wait; once it sleeps, another thread sets the event.
void UnderLoaderLock() {
  UnloadScene& s = *g_scene;
  s.thread = std::thread([&s] {
    s.waiter = static_cast<pid_t>(gettid());
    KeWaitForSingleObject(&s.event, Executive, KernelMode, FALSE, nullptr);
  });
  s.waiterAsleep = orb::test::Eventually(
      [&] { return s.waiter != 0 && orb::test::ThreadState(s.waiter) == 'S'; }, std::chrono::seconds(10));
  s.setter = std::async(std::launch::async, [&s] { KeSetEvent(&s.event, 0, FALSE); });
  s.setInTime = s.setter.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

TEST(KernelWaits, AFirstWaitDuringALibraryUnloadLeavesTheDispatcherFree) {
  UnloadScene scene;
  g_scene = &scene;
  KeInitializeEvent(&scene.event, NotificationEvent, FALSE);
  ASSERT_TRUE(orb::test::UnloadCalling(UnderLoaderLock));
  // Once the library is gone the loader lock is free: whatever waited ends.
  scene.setter.wait();
  scene.thread.join();
  g_scene = nullptr;
  EXPECT_TRUE(scene.waiterAsleep) << "the waiting thread never slept";
  EXPECT_TRUE(scene.setInTime)
      << "setting an event waited for the dispatcher lock, held by a thread's first wait blocked on the loader lock";
}

// A thread the kernel did not make (a device server's, a program's) takes a
// kernel lock and makes its first use of a per-thread value under it, while
// another thread unloads a library whose clean-up needs that lock.
FAST_MUTEX g_mutex;
KSPIN_LOCK g_spinLock;

struct FirstUseUnderALock {
  const char* what;
  void (*holder)();  // takes the lock, makes the first use, gives the lock back
  void (*needer)();  // takes the lock and gives it back
};

const FirstUseUnderALock kFirstUses[] = {
    {"the thread's object, asked for by ExAcquireFastMutex with the mutex taken",
     [] {
       ExAcquireFastMutex(&g_mutex);
       ExReleaseFastMutex(&g_mutex);
     },
     [] {
       ExAcquireFastMutex(&g_mutex);
       ExReleaseFastMutex(&g_mutex);
     }},
    {"the thread's waiter, made by its first wait with a fast mutex taken",
     [] {
       KEVENT ready;
       KeInitializeEvent(&ready, NotificationEvent, TRUE);
       ExAcquireFastMutex(&g_mutex);
       KeWaitForSingleObject(&ready, Executive, KernelMode, FALSE, nullptr);
       ExReleaseFastMutex(&g_mutex);
     },
     [] {
       ExAcquireFastMutex(&g_mutex);
       ExReleaseFastMutex(&g_mutex);
     }},
    {"the thread's trace line, begun by DbgPrint under a spin lock (no line end: nothing is logged)",
     [] {
       KIRQL old;
       KeAcquireSpinLock(&g_spinLock, &old);
       DbgPrint("traced under a spin lock: ");
       KeReleaseSpinLock(&g_spinLock, old);
     },
     [] {
       KIRQL old;
       KeAcquireSpinLock(&g_spinLock, &old);
       KeReleaseSpinLock(&g_spinLock, old);
     }},
};

TEST(KernelWaits, AFirstUseOfAPerThreadValueUnderALockDuringALibraryUnloadLeavesTheLockFree) {
  ExInitializeFastMutex(&g_mutex);
  KeInitializeSpinLock(&g_spinLock);
  for (const auto& use : kFirstUses) {
    SCOPED_TRACE(use.what);
    const orb::test::UnloadRace race = orb::test::FirstUseDuringAnUnload(use.holder, use.needer);
    ASSERT_TRUE(race.unloaded);
    EXPECT_TRUE(race.holderSettled) << "the thread holding the lock neither finished nor slept";
    EXPECT_TRUE(race.neederInTime) << "the lock stayed held by a first use waiting for the loader lock";
  }
}

}  // namespace
