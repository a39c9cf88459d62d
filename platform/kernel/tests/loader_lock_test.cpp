// A thread's first kernel wait sets up its waiter: that must not happen
// with the dispatcher lock held, because setting up a thread's variables
// takes the loader lock, which a thread unloading a library holds while the
// library's clean-up may need the dispatcher (closing a device, say).
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "kernel/ntddk.h"
#include "testsupport/eventually.h"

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

char StateOf(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

// Runs inside the library's clean-up, the loader lock held: a new thread
// makes its first wait; once it sleeps, another thread sets the event.
void UnderLoaderLock() {
  UnloadScene& s = *g_scene;
  s.thread = std::thread([&s] {
    s.waiter = static_cast<pid_t>(gettid());
    KeWaitForSingleObject(&s.event, Executive, KernelMode, FALSE, nullptr);
  });
  s.waiterAsleep = orb::test::Eventually([&] { return s.waiter != 0 && StateOf(s.waiter) == 'S'; },
                                         std::chrono::seconds(10));
  s.setter = std::async(std::launch::async, [&s] { KeSetEvent(&s.event, 0, FALSE); });
  s.setInTime = s.setter.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

TEST(KernelWaits, AFirstWaitDuringALibraryUnloadLeavesTheDispatcherFree) {
  UnloadScene scene;
  g_scene = &scene;
  KeInitializeEvent(&scene.event, NotificationEvent, FALSE);
  void* module = dlopen(ORB_UNLOAD_HOOK_MODULE, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(module, nullptr) << dlerror();
  auto** hook = static_cast<void (**)()>(dlsym(module, "orb_unload_hook"));
  ASSERT_NE(hook, nullptr);
  *hook = UnderLoaderLock;
  dlclose(module);
  // Once the library is gone the loader lock is free: whatever waited ends.
  scene.setter.wait();
  scene.thread.join();
  g_scene = nullptr;
  EXPECT_TRUE(scene.waiterAsleep) << "the waiting thread never slept";
  EXPECT_TRUE(scene.setInTime)
      << "setting an event waited for the dispatcher lock, held by a thread's first wait blocked on the loader lock";
}

}  // namespace
