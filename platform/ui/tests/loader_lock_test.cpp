// A thread's message queue is made on its first use of the window system
// (a peek, a post to itself, a timer), with whatever lock the caller holds.
// Keeping the queue must not wait for the loader lock then: a thread
// unloading a library holds that lock while the library's clean-up may need
// the caller's lock.
#include <gtest/gtest.h>

#include "testsupport/loader_lock.h"
#include "ui/windows.h"

namespace {

CRITICAL_SECTION g_section;

struct FirstUseUnderALock {
  const char* what;
  void (*holder)();  // takes the section, makes the thread's queue, gives the section back
};

void Needer() {
  EnterCriticalSection(&g_section);
  LeaveCriticalSection(&g_section);
}

const FirstUseUnderALock kFirstUses[] = {
    {"a peek at the thread's messages",
     [] {
       EnterCriticalSection(&g_section);
       MSG msg;
       PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
       LeaveCriticalSection(&g_section);
     }},
    {"a message posted to the thread itself",
     [] {
       EnterCriticalSection(&g_section);
       PostThreadMessageA(GetCurrentThreadId(), WM_USER, 0, 0);
       LeaveCriticalSection(&g_section);
     }},
};

TEST(QueuesDuringALibraryUnload, AThreadsFirstUseOfTheWindowSystemUnderALockLeavesTheLockFree) {
  InitializeCriticalSection(&g_section);
  for (const auto& use : kFirstUses) {
    SCOPED_TRACE(use.what);
    const orb::test::UnloadRace race = orb::test::FirstUseDuringAnUnload(use.holder, Needer);
    ASSERT_TRUE(race.unloaded);
    EXPECT_TRUE(race.holderSettled) << "the thread holding the section neither finished nor slept";
    EXPECT_TRUE(race.neederInTime) << "the section stayed held by a queue's making waiting for the loader lock";
  }
  DeleteCriticalSection(&g_section);
}

}  // namespace
