// A thread that becomes a mutex's owner notes the mutex in its list of owned
// objects (abandoned when the thread ends) with the wait's lock held: that
// list must not be a C++ thread_local with a destructor, whose first use on
// a thread takes the loader lock, which a thread unloading a library holds
// while the library's clean-up may need the wait's lock.
#include <gtest/gtest.h>

#include "testsupport/loader_lock.h"
#include "win32/win32.h"

namespace {

HANDLE g_mutex = nullptr;
HANDLE g_event = nullptr;

TEST(WaitsDuringALibraryUnload, AThreadsFirstOwnershipLeavesTheWaitsLockFree) {
  g_mutex = CreateMutexA(nullptr, FALSE, nullptr);
  g_event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(g_mutex, nullptr);
  ASSERT_NE(g_event, nullptr);
  const orb::test::UnloadRace race = orb::test::FirstUseDuringAnUnload(
      [] {
        // A new thread's first ownership of anything.
        if (WaitForSingleObject(g_mutex, 0) == WAIT_OBJECT_0) ReleaseMutex(g_mutex);
      },
      [] { SetEvent(g_event); });
  ASSERT_TRUE(race.unloaded);
  EXPECT_TRUE(race.holderSettled) << "the thread taking the mutex neither finished nor slept";
  EXPECT_TRUE(race.neederInTime) << "the wait's lock stayed held by a first ownership waiting for the loader lock";
  // The mutex was taken and given back: free again.
  EXPECT_EQ(WaitForSingleObject(g_mutex, 0), WAIT_OBJECT_0);
  ReleaseMutex(g_mutex);
  EXPECT_EQ(WaitForSingleObject(g_event, 0), WAIT_OBJECT_0);
  CloseHandle(g_event);
  CloseHandle(g_mutex);
}

}  // namespace
