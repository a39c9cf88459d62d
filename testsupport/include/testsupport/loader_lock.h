// Scenes for code that runs while another thread unloads a library. The
// unloading thread holds the process's loader lock while the library's
// clean-up runs, and a thread's first use of a C++ thread_local with a
// destructor waits for that lock (its destructor is registered then): a lock
// held across such a first use stays held for the whole unload.
#pragma once

#include <sys/types.h>

namespace orb::test {

// Loads a small module and unloads it with `routine` called from its
// clean-up, the loader lock held. False when the module cannot be loaded.
bool UnloadCalling(void (*routine)());

// The scheduler's state of a thread of this process: 'R', 'S', ... ('?'
// when unknown).
char ThreadState(pid_t tid);

// During an unload, `holder` runs on a new thread (it takes a lock, makes a
// first use under it and gives the lock back) until it has finished or
// sleeps (it sleeps only when it waits for something: the loader lock,
// say); then `needer` runs on another thread (it takes the lock and gives it
// back) and is given 5 s. Once the unload has ended both are waited for.
struct UnloadRace {
  bool unloaded = false;       // the module was loaded and unloaded
  bool holderSettled = false;  // the holder finished or slept within 10 s
  bool neederInTime = false;   // the needer got the lock within 5 s
};
UnloadRace FirstUseDuringAnUnload(void (*holder)(), void (*needer)());

}  // namespace orb::test
