#include "testsupport/loader_lock.h"

#include <dlfcn.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "testsupport/eventually.h"

namespace orb::test {

bool UnloadCalling(void (*routine)()) {
  void* module = dlopen(ORB_UNLOAD_HOOK_MODULE, RTLD_NOW | RTLD_LOCAL);
  if (!module) return false;
  auto** hook = static_cast<void (**)()>(dlsym(module, "orb_unload_hook"));
  if (!hook) {
    dlclose(module);
    return false;
  }
  *hook = routine;
  dlclose(module);
  return true;
}

char ThreadState(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

namespace {

struct RaceScene {
  void (*holder)() = nullptr;
  void (*needer)() = nullptr;
  std::atomic<pid_t> holderTid{0};
  std::atomic<bool> holderDone{false};
  std::thread holderThread;
  std::future<void> neederDone;
  UnloadRace result;
};
RaceScene* g_race = nullptr;

// Inside the clean-up, the loader lock held.
void RaceUnderTheLoaderLock() {
  RaceScene& s = *g_race;
  s.holderThread = std::thread([&s] {
    s.holderTid = static_cast<pid_t>(gettid());
    s.holder();
    s.holderDone = true;
  });
  s.result.holderSettled = Eventually(
      [&] { return s.holderDone || (s.holderTid != 0 && ThreadState(s.holderTid) == 'S'); }, std::chrono::seconds(10));
  s.neederDone = std::async(std::launch::async, s.needer);
  s.result.neederInTime = s.neederDone.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
}

}  // namespace

UnloadRace FirstUseDuringAnUnload(void (*holder)(), void (*needer)()) {
  RaceScene scene;
  scene.holder = holder;
  scene.needer = needer;
  g_race = &scene;
  const bool unloaded = UnloadCalling(RaceUnderTheLoaderLock);
  // Once the module is gone the loader lock is free: whatever waited ends.
  if (scene.neederDone.valid()) scene.neederDone.wait();
  if (scene.holderThread.joinable()) scene.holderThread.join();
  g_race = nullptr;
  scene.result.unloaded = unloaded;
  return scene.result;
}

}  // namespace orb::test
