#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "testsupport/eventually.h"
#include "win32/win32.h"

namespace {

using namespace std::chrono_literals;

using orb::test::Eventually;

struct VirtualTime : ::testing::Test {
  void SetUp() override { orb::clk::UseVirtual(5000); }
  void TearDown() override { orb::clk::UseReal(); }
};

// Virtual time for one test: a wait with a time-out that never passes is
// counted among the clock's timed waiters, so that a test knows when another
// thread has gone into its wait.
struct HeldClock {
  HeldClock() { orb::clk::UseVirtual(5000); }
  ~HeldClock() { orb::clk::UseReal(); }
};
constexpr DWORD kLongWait = 600000;  // never reached: the held clock does not move

// True once n threads are in a timed wait (bounded, so a thread that never
// gets there fails the test instead of hanging it).
bool Blocked(int n) {
  return Eventually([n] { return orb::clk::TimedWaiters() >= n; });
}

// Steps of a test, so that a thread records which step it ended in: a
// waiter released too early shows an earlier step, without any sleep.
std::atomic<int> g_step{0};

// Waits in another thread and hands the result back, with the step and the
// clock's time when the wait ended.
struct BackgroundWait {
  std::atomic<DWORD> result{0xDEADBEEF};
  std::atomic<int> endedInStep{-1};
  std::atomic<std::uint64_t> endedAt{0};
  std::thread thread;
  BackgroundWait(std::vector<HANDLE> handles, bool all, DWORD ms)
      : thread([this, handles, all, ms] {
          DWORD r = WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), all, ms);
          endedInStep = g_step.load();
          endedAt = orb::clk::Now();
          result = r;
        }) {}
  ~BackgroundWait() {
    if (thread.joinable()) thread.join();
  }
  bool Pending() const { return result.load() == 0xDEADBEEF; }
  DWORD Join() {
    thread.join();
    return result;
  }
};

TEST(Events, AutoResetReleasesOneWaitAndResets) {
  HANDLE e = CreateEvent(nullptr, FALSE, TRUE, nullptr);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(SetEvent(e));
  EXPECT_TRUE(SetEvent(e));  // a second set does not count twice
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST(Events, ManualResetStaysSignalledUntilReset) {
  HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  SetEvent(e);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
  ResetEvent(e);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

TEST(Events, SetWakesABlockedWaiter) {
  HeldClock clock;
  g_step = 0;
  HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  BackgroundWait w({e}, false, kLongWait);
  ASSERT_TRUE(Blocked(1));
  EXPECT_TRUE(w.Pending());
  g_step = 1;
  SetEvent(e);
  EXPECT_EQ(w.Join(), WAIT_OBJECT_0);
  EXPECT_EQ(w.endedInStep.load(), 1) << "released before the set";
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT) << "the waiter took the auto-reset signal";
  CloseHandle(e);
}

TEST(Events, ManualResetReleasesEveryWaiter) {
  HeldClock clock;
  g_step = 0;
  HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::vector<std::unique_ptr<BackgroundWait>> waits;
  for (int i = 0; i < 4; ++i) {
    waits.push_back(std::make_unique<BackgroundWait>(std::vector<HANDLE>{e}, false, kLongWait));
  }
  ASSERT_TRUE(Blocked(4));
  g_step = 1;
  SetEvent(e);
  for (auto& w : waits) {
    EXPECT_EQ(w->Join(), WAIT_OBJECT_0);
    EXPECT_EQ(w->endedInStep.load(), 1);
  }
  CloseHandle(e);
}

struct WaitAnyCase {
  const char* name;
  std::vector<bool> signalled;
  DWORD expected;
};

TEST(WaitForMultiple, WaitAnyTakesTheLowestSignalledIndex) {
  const WaitAnyCase cases[] = {
      {"only the first", {true, false, false}, WAIT_OBJECT_0},
      {"only the last", {false, false, true}, WAIT_OBJECT_0 + 2},
      {"middle and last", {false, true, true}, WAIT_OBJECT_0 + 1},
      {"all", {true, true, true}, WAIT_OBJECT_0},
      {"none", {false, false, false}, WAIT_TIMEOUT},
  };
  for (const auto& c : cases) {
    std::vector<HANDLE> h;
    for (bool s : c.signalled) h.push_back(CreateEvent(nullptr, FALSE, s, nullptr));
    EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(h.size()), h.data(), FALSE, 0), c.expected) << c.name;
    // Only the winner's auto-reset signal was taken.
    for (std::size_t i = 0; i < h.size(); ++i) {
      const bool taken = c.expected != WAIT_TIMEOUT && i == c.expected - WAIT_OBJECT_0;
      const bool stillSet = c.signalled[i] && !taken;
      EXPECT_EQ(WaitForSingleObject(h[i], 0), stillSet ? WAIT_OBJECT_0 : WAIT_TIMEOUT) << c.name << " index " << i;
      CloseHandle(h[i]);
    }
  }
}

TEST(WaitForMultiple, WaitAllTakesNothingUntilEveryObjectIsSignalled) {
  HANDLE a = CreateEvent(nullptr, FALSE, TRUE, nullptr);
  HANDLE b = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE s = CreateSemaphore(nullptr, 1, 5, nullptr);
  HANDLE h[] = {a, b, s};
  EXPECT_EQ(WaitForMultipleObjects(3, h, TRUE, 0), WAIT_TIMEOUT);
  // Nothing was taken by the failed wait.
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);
  SetEvent(a);
  HeldClock clock;
  g_step = 0;
  BackgroundWait w({a, b, s}, true, kLongWait);
  ASSERT_TRUE(Blocked(1));
  EXPECT_TRUE(w.Pending());
  g_step = 1;
  SetEvent(b);
  EXPECT_EQ(w.Join(), WAIT_OBJECT_0);
  EXPECT_EQ(w.endedInStep.load(), 1) << "went through before the last object was signalled";
  // Every signal was taken at once.
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  for (HANDLE x : h) CloseHandle(x);
}

TEST(WaitForMultiple, BadArgumentsFail) {
  HANDLE e = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  HANDLE twice[] = {e, e};
  SetLastError(0);
  EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WaitForMultipleObjects(2, twice, FALSE, 0), WAIT_OBJECT_0) << "twice is allowed when waiting for one";
  EXPECT_EQ(WaitForMultipleObjects(0, twice, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, e);
  EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(many.size()), many.data(), FALSE, 0), WAIT_FAILED);

  HANDLE closed = CreateEvent(nullptr, TRUE, TRUE, nullptr);
  CloseHandle(closed);
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(closed, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // An object that cannot be waited on.
  HANDLE other = orb::win32::InsertHandle(std::make_shared<orb::win32::Object>(orb::win32::ObjectKind::Other));
  SetLastError(0);
  EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(other);
  CloseHandle(e);
}

TEST(Mutexes, OwnerMayTakeItAgainOthersWaitUntilFullyReleased) {
  HeldClock clock;
  g_step = 0;
  HANDLE m = CreateMutex(nullptr, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // second level
  BackgroundWait w({m}, false, kLongWait);
  ASSERT_TRUE(Blocked(1));
  EXPECT_TRUE(ReleaseMutex(m));
  std::atomic<DWORD> probe{0};
  std::thread([&] { probe = WaitForSingleObject(m, 0); }).join();
  EXPECT_EQ(probe.load(), static_cast<DWORD>(WAIT_TIMEOUT)) << "one release of two levels does not free it";
  g_step = 1;
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(w.Join(), WAIT_OBJECT_0);
  EXPECT_EQ(w.endedInStep.load(), 1) << "one release of two levels let the waiter in";
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(m)) << "released by the waiter's thread only";
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  CloseHandle(m);
}

TEST(Mutexes, NotOwnerCannotRelease) {
  HANDLE m = CreateMutex(nullptr, FALSE, nullptr);
  SetLastError(0);
  EXPECT_FALSE(ReleaseMutex(m));
  EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
  CloseHandle(m);
}

DWORD TakeAndEnd(LPVOID p) {
  return WaitForSingleObject(static_cast<HANDLE>(p), 0) == WAIT_OBJECT_0 ? 7 : 1;
}

TEST(Mutexes, AbandonedWhenTheOwningThreadEnds) {
  HANDLE m = CreateMutex(nullptr, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, TakeAndEnd, m, 0, nullptr);
  ASSERT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED);
  EXPECT_TRUE(ReleaseMutex(m)) << "the abandoned mutex now belongs to this thread";
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "abandoned is reported once";
  ReleaseMutex(m);

  // Threads not made by CreateThread abandon too; in a wait for several the
  // index of the mutex comes back with WAIT_ABANDONED_0.
  HANDLE e = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  std::thread([m] { WaitForSingleObject(m, 0); }).join();
  HANDLE h[] = {e, m};
  EXPECT_EQ(WaitForMultipleObjects(2, h, FALSE, 0), WAIT_ABANDONED_0 + 1);
  ReleaseMutex(m);
  CloseHandle(e);
  CloseHandle(t);
  CloseHandle(m);
}

TEST(Semaphores, CountsDownAndRefusesTooManyPosts) {
  SetLastError(0);
  EXPECT_EQ(CreateSemaphore(nullptr, 3, 2, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateSemaphore(nullptr, 0, 0, nullptr), nullptr);

  HANDLE s = CreateSemaphore(nullptr, 2, 3, nullptr);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(s, 2, &previous));
  EXPECT_EQ(previous, 0);
  SetLastError(0);
  EXPECT_FALSE(ReleaseSemaphore(s, 2, &previous));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  EXPECT_FALSE(ReleaseSemaphore(s, 0, nullptr));
  EXPECT_TRUE(ReleaseSemaphore(s, 1, &previous));
  EXPECT_EQ(previous, 2);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  CloseHandle(s);
}

TEST(Semaphores, EachReleaseLetsOneWaiterThrough) {
  HeldClock clock;
  g_step = 0;
  HANDLE s = CreateSemaphore(nullptr, 0, 10, nullptr);
  std::vector<std::unique_ptr<BackgroundWait>> waits;
  for (int i = 0; i < 3; ++i) {
    waits.push_back(std::make_unique<BackgroundWait>(std::vector<HANDLE>{s}, false, kLongWait));
  }
  ASSERT_TRUE(Blocked(3));
  ReleaseSemaphore(s, 2, nullptr);
  auto through = [&] {
    int n = 0;
    for (auto& w : waits) n += w->Pending() ? 0 : 1;
    return n;
  };
  EXPECT_TRUE(Eventually([&] { return through() >= 2; }));
  EXPECT_EQ(WaitForSingleObject(s, 0), static_cast<DWORD>(WAIT_TIMEOUT)) << "the two posts were both taken";
  g_step = 1;
  ReleaseSemaphore(s, 1, nullptr);
  int late = 0;
  for (auto& w : waits) {
    EXPECT_EQ(w->Join(), WAIT_OBJECT_0);
    late += w->endedInStep.load() == 1 ? 1 : 0;
  }
  EXPECT_EQ(late, 1) << "exactly one waiter was left for the third post";
  CloseHandle(s);
}

TEST_F(VirtualTime, TimeOutsEndOnlyWhenTheClockPassesThem) {
  struct Case {
    const char* name;
    DWORD timeout;
  };
  const Case cases[] = {{"10 s", 10000}, {"20 s", 20000}, {"60 s", 60000}};
  for (const auto& c : cases) {
    HANDLE e = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE m = CreateMutex(nullptr, TRUE, nullptr);
    const std::uint64_t start = orb::clk::Now();
    BackgroundWait single({e}, false, c.timeout);
    BackgroundWait all({e, m}, true, c.timeout);
    ASSERT_TRUE(Blocked(2)) << c.name;
    orb::clk::Advance(c.timeout - 1);
    orb::clk::Advance(1);
    EXPECT_EQ(single.Join(), WAIT_TIMEOUT) << c.name;
    EXPECT_EQ(all.Join(), WAIT_TIMEOUT) << c.name;
    // Each ended on the clock's last step, not before it.
    EXPECT_EQ(single.endedAt.load(), start + c.timeout) << c.name;
    EXPECT_EQ(all.endedAt.load(), start + c.timeout) << c.name;
    ReleaseMutex(m);
    CloseHandle(e);
    CloseHandle(m);
  }
}

TEST_F(VirtualTime, SleepAndTickCountFollowTheClock) {
  orb::clk::UseVirtual(0xFFFFFF00u);
  EXPECT_EQ(GetTickCount(), 0xFFFFFF00u);
  std::atomic<bool> woke{false};
  std::atomic<std::uint64_t> wokeAt{0};
  std::thread sleeper([&] {
    Sleep(20000);
    wokeAt = orb::clk::Now();
    woke = true;
  });
  ASSERT_TRUE(Blocked(1));
  orb::clk::Advance(19999);
  orb::clk::Advance(1);
  sleeper.join();
  EXPECT_TRUE(woke.load());
  EXPECT_EQ(wokeAt.load(), 0xFFFFFF00ull + 20000) << "woke before the clock passed the sleep";
  EXPECT_EQ(GetTickCount(), 0x4E20u - 0x100u) << "32-bit tick count wraps";
  EXPECT_EQ(GetTickCount64(), 0xFFFFFF00ull + 20000);
}

DWORD ReturnParameter(LPVOID p) { return static_cast<DWORD>(reinterpret_cast<UINT_PTR>(p)); }

std::atomic<bool> g_unwound{false};
DWORD EndThroughExitThread(LPVOID) {
  struct Unwound {
    ~Unwound() { g_unwound = true; }
  } u;
  ExitThread(42);
}

DWORD WaitForGo(LPVOID p) {
  WaitForSingleObject(static_cast<HANDLE>(p), INFINITE);
  return 3;
}

TEST(Threads, ExitCodesIdsAndHandles) {
  DWORD tid = 0;
  HANDLE t = CreateThread(nullptr, 0, ReturnParameter, reinterpret_cast<LPVOID>(UINT_PTR{99}), 0, &tid);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(tid, 0u);
  EXPECT_NE(tid, GetCurrentThreadId());
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_OBJECT_0) << "an ended thread stays signalled";
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 99u);
  CloseHandle(t);

  t = CreateThread(nullptr, 0, EndThroughExitThread, nullptr, 0, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  EXPECT_TRUE(g_unwound.load()) << "ExitThread unwinds the thread's stack";
  CloseHandle(t);

  HANDLE go = CreateEvent(nullptr, TRUE, FALSE, nullptr);
  t = CreateThread(nullptr, 64 * 1024, WaitForGo, go, 0, nullptr);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
  SetEvent(go);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 3u);
  CloseHandle(t);
  CloseHandle(go);
  EXPECT_EQ(GetCurrentProcessId(), static_cast<DWORD>(getpid()));
}

std::atomic<int> g_started{0};
std::atomic<int> g_startedInStep{-1};
DWORD CountStart(LPVOID) {
  g_startedInStep = g_step.load();
  ++g_started;
  return 0;
}

TEST(Threads, SuspendedThreadRunsOnlyAfterResume) {
  g_started = 0;
  g_step = 0;
  HANDLE t = CreateThread(nullptr, 0, CountStart, nullptr, CREATE_SUSPENDED, nullptr);
  EXPECT_EQ(g_started.load(), 0);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
  g_step = 1;
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(g_started.load(), 1);
  EXPECT_EQ(g_startedInStep.load(), 1) << "ran before it was resumed";
  EXPECT_EQ(ResumeThread(t), 0u);
  EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_HIGHEST));
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_HIGHEST);
  CloseHandle(t);
  SetLastError(0);
  EXPECT_EQ(ResumeThread(t), 0xFFFFFFFFu);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

std::atomic<long> g_spins{0};
std::atomic<long> g_spinsWhileSuspended{0};
std::atomic<bool> g_stop{false};
DWORD Spin(LPVOID) {
  while (!g_stop) {
    ++g_spins;
    if (g_step.load() == 1) ++g_spinsWhileSuspended;
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  return 5;
}

TEST(Threads, SuspendStopsARunningThreadUntilResumedAsOftenAsSuspended) {
  g_spins = 0;
  g_spinsWhileSuspended = 0;
  g_stop = false;
  g_step = 0;
  HANDLE t = CreateThread(nullptr, 0, Spin, nullptr, 0, nullptr);
  ASSERT_TRUE(Eventually([] { return g_spins.load() >= 10; }));
  // SuspendThread returns once the thread has stopped: from then on until
  // the last resume, no turn of its loop may begin.
  EXPECT_EQ(SuspendThread(t), 0u);
  g_step = 1;
  EXPECT_EQ(SuspendThread(t), 1u);
  const long stopped = g_spins.load();
  EXPECT_EQ(ResumeThread(t), 2u);
  EXPECT_EQ(g_spins.load(), stopped) << "still suspended once";
  g_step = 2;
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_TRUE(Eventually([stopped] { return g_spins.load() >= stopped + 10; }));
  EXPECT_EQ(g_spinsWhileSuspended.load(), 0) << "turned while suspended";
  g_stop = true;
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  EXPECT_EQ(code, 5u);
  SetLastError(0);
  EXPECT_EQ(SuspendThread(t), 0xFFFFFFFFu) << "an ended thread cannot be suspended";
  CloseHandle(t);
}

TEST(ThreadLocalStorage, ValuesArePerThreadAndAFreedIndexReadsZero) {
  DWORD i = TlsAlloc();
  ASSERT_NE(i, TLS_OUT_OF_INDEXES);
  int mine = 1, theirs = 2;
  EXPECT_EQ(TlsGetValue(i), nullptr);
  EXPECT_TRUE(TlsSetValue(i, &mine));
  std::thread([&] {
    EXPECT_EQ(TlsGetValue(i), nullptr);
    TlsSetValue(i, &theirs);
    EXPECT_EQ(TlsGetValue(i), &theirs);
  }).join();
  SetLastError(5);
  EXPECT_EQ(TlsGetValue(i), &mine);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << "a successful read clears the last error";
  EXPECT_TRUE(TlsFree(i));
  EXPECT_FALSE(TlsFree(i));
  DWORD j = TlsAlloc();
  EXPECT_EQ(j, i) << "the lowest free index is handed out again";
  EXPECT_EQ(TlsGetValue(j), nullptr);
  TlsFree(j);
  EXPECT_FALSE(TlsSetValue(5000, &mine));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CriticalSections, RecursiveForTheOwnerExclusiveForOthers) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));
  bool other = true;
  std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(other);
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  std::thread([&] {
    other = TryEnterCriticalSection(&cs);
    if (other) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_TRUE(other);
  DeleteCriticalSection(&cs);
}

TEST(Interlocked, ReturnsAsWindowsDoes) {
  volatile LONG v = 5;
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 3), 9);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 0), 12) << "no exchange when different";
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 12), 12);
  EXPECT_EQ(v, 1);
}

}  // namespace
