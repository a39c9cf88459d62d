#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "testsupport/machine_root.h"
#include "win32/win32.h"

namespace {

struct NamedObjects : ::testing::Test {
  orb::test::TempMachineRoot root;
};

// How often a thread of this process has blocked (each block ends with a
// wake-up).
long Blocks(long tid) {
  std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::strtol(line.c_str() + 24, nullptr, 10);
  return -1;
}

TEST_F(NamedObjects, CreateTwiceOpensTheSameObject) {
  struct KindCase {
    const char* kind;
    HANDLE (*create)(const char*);
    HANDLE (*open)(const char*);
  };
  const KindCase cases[] = {
      {"event", [](const char* n) { return CreateEvent(nullptr, FALSE, FALSE, n); },
       [](const char* n) { return OpenEvent(EVENT_ALL_ACCESS, FALSE, n); }},
      {"mutex", [](const char* n) { return CreateMutex(nullptr, FALSE, n); },
       [](const char* n) { return OpenMutex(SYNCHRONIZE, FALSE, n); }},
      {"semaphore", [](const char* n) { return CreateSemaphore(nullptr, 0, 4, n); },
       [](const char* n) { return OpenSemaphore(SYNCHRONIZE, FALSE, n); }},
  };
  for (const auto& c : cases) {
    const std::string name = std::string("Obj_") + c.kind;
    SetLastError(5);
    HANDLE a = c.create(name.c_str());
    ASSERT_NE(a, nullptr) << c.kind;
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS) << c.kind;
    HANDLE b = c.create(name.c_str());
    ASSERT_NE(b, nullptr) << c.kind;
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS) << c.kind;
    HANDLE o = c.open(("Global\\" + name).c_str());
    ASSERT_NE(o, nullptr) << c.kind << ": the Global\\ prefix names the same object";
    SetLastError(0);
    EXPECT_EQ(c.open(("obj_" + std::string(c.kind)).c_str()), nullptr) << c.kind << ": names keep their case";
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    CloseHandle(a);
    CloseHandle(b);
    CloseHandle(o);
    SetLastError(0);
    EXPECT_EQ(c.open(name.c_str()), nullptr) << c.kind << ": gone with its last handle";
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  }
}

TEST_F(NamedObjects, HandlesShareOneState) {
  HANDLE a = CreateEvent(nullptr, TRUE, FALSE, "Shared");
  HANDLE b = OpenEvent(EVENT_ALL_ACCESS, FALSE, "Shared");
  SetEvent(a);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);
  ResetEvent(b);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_TIMEOUT);

  HANDLE s = CreateSemaphore(nullptr, 1, 2, "Count");
  HANDLE s2 = CreateSemaphore(nullptr, 0, 9, "Count");  // existing: its own counts stay
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  LONG previous = -1;
  EXPECT_TRUE(ReleaseSemaphore(s2, 1, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  for (HANDLE h : {a, b, s, s2}) CloseHandle(h);
}

TEST_F(NamedObjects, ANameBelongsToOneKind) {
  HANDLE e = CreateEvent(nullptr, FALSE, FALSE, "Taken");
  SetLastError(0);
  EXPECT_EQ(CreateMutex(nullptr, FALSE, "Taken"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(OpenSemaphore(SYNCHRONIZE, FALSE, "Taken"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  SetLastError(0);
  EXPECT_EQ(CreateEvent(nullptr, FALSE, FALSE, std::string(MAX_PATH + 1, 'n').c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  CloseHandle(e);
}

TEST_F(NamedObjects, NamedMutexAbandonedByAThreadAndWaitsMixWithLocalObjects) {
  HANDLE m = CreateMutex(nullptr, TRUE, "Owned");
  HANDLE local = CreateEvent(nullptr, FALSE, FALSE, nullptr);
  HANDLE h[] = {local, m};
  EXPECT_EQ(WaitForMultipleObjects(2, h, TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0) << "recursive for its owner";
  ReleaseMutex(m);
  ReleaseMutex(m);

  std::thread([] {
    HANDLE mine = OpenMutex(SYNCHRONIZE, FALSE, "Owned");
    EXPECT_EQ(WaitForSingleObject(mine, 0), WAIT_OBJECT_0);
    CloseHandle(mine);  // closing the handle does not release ownership
  }).join();
  SetEvent(local);
  EXPECT_EQ(WaitForMultipleObjects(2, h, TRUE, 1000), WAIT_ABANDONED_0 + 1);
  EXPECT_EQ(WaitForSingleObject(local, 0), WAIT_TIMEOUT) << "the wait for all took the event too";
  EXPECT_TRUE(ReleaseMutex(m));
  CloseHandle(m);
  CloseHandle(local);
}

// A thread asleep in WaitForMultipleObjects on the handles: its result, and
// how often it blocked again while the test watched it.
struct SleepingWaiter {
  std::atomic<long> tid{0};
  std::atomic<DWORD> result{WAIT_FAILED};
  std::thread thread;
  SleepingWaiter(DWORD count, const HANDLE* h, DWORD milliseconds = INFINITE) {
    thread = std::thread([this, count, h, milliseconds] {
      tid = static_cast<long>(::syscall(SYS_gettid));
      result = WaitForMultipleObjects(count, h, FALSE, milliseconds);
    });
    while (tid == 0) std::this_thread::yield();
    // Asleep in the wait: what it does from now on is counted.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  long Blocked() const { return Blocks(tid); }
};

// A wait on named objects, alone or with local ones, sleeps until one of
// them is signalled, whichever it is, instead of waking again and again to
// look (no named mutex is owned by another process, whose death would have
// to be noticed).
TEST_F(NamedObjects, AWaitOnNamedObjectsSleepsUntilOneIsSignalled) {
  struct Case {
    const char* what;
    bool withLocal;
    int signalled;  // index in the wait
  };
  for (const Case& c : {Case{"local and named, the local signalled", true, 0},
                        Case{"local and named, the named signalled", true, 1},
                        Case{"named alone", false, 0}}) {
    SCOPED_TRACE(c.what);
    HANDLE local = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE named = CreateEvent(nullptr, FALSE, FALSE, "Mixed");
    HANDLE both[] = {local, named};
    HANDLE* h = c.withLocal ? both : both + 1;
    const DWORD count = c.withLocal ? 2 : 1;
    SleepingWaiter waiter(count, h);
    const long before = waiter.Blocked();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const long after = waiter.Blocked();
    EXPECT_EQ(waiter.result.load(), WAIT_FAILED) << "the wait ended with nothing signalled";
    EXPECT_LE(after - before, 3) << "the waiter woke to look again";
    SetEvent(h[c.signalled]);
    waiter.thread.join();
    EXPECT_EQ(waiter.result.load(), WAIT_OBJECT_0 + static_cast<DWORD>(c.signalled));
    CloseHandle(named);
    CloseHandle(local);
  }
}

// A waiter sleeps through the signals of the process's other objects: an
// event set, a semaphore released and a thread ended that it does not wait
// for leave it asleep, whether it waits on local objects alone or on local
// and named ones together; its own signal wakes it.
TEST_F(NamedObjects, AWaiterSleepsThroughSignalsOfObjectsItDoesNotWaitFor) {
  for (bool withNamed : {false, true}) {
    SCOPED_TRACE(withNamed ? "local and named" : "local alone");
    HANDLE local = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE named = CreateEvent(nullptr, FALSE, FALSE, "Sleeper");
    HANDLE other = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    HANDLE semaphore = CreateSemaphore(nullptr, 0, 1000, nullptr);
    HANDLE h[] = {local, named};
    const DWORD count = withNamed ? 2 : 1;
    SleepingWaiter waiter(count, h);
    const long before = waiter.Blocked();
    for (int i = 0; i < 30; ++i) {
      SetEvent(other);
      ReleaseSemaphore(semaphore, 1, nullptr);
      std::thread([] {}).join();
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const long after = waiter.Blocked();
    EXPECT_EQ(waiter.result.load(), WAIT_FAILED) << "the wait ended with nothing of its own signalled";
    EXPECT_LE(after - before, 3) << "the waiter woke for others' signals";
    // Its own signal wakes it. No wait looks again by itself, so a signal
    // the setter failed to pass on would leave the waiter asleep for good:
    // the bound below only keeps such a fault from hanging the test.
    SetEvent(local);
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waiter.result.load() == WAIT_FAILED && std::chrono::steady_clock::now() < giveUp)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(waiter.result.load(), WAIT_OBJECT_0) << "its own signal did not end its sleep";
    waiter.thread.join();
    for (HANDLE x : {local, named, other, semaphore}) CloseHandle(x);
  }
}

// Every change of a local or named object is announced, so a wait with
// nothing signalled does not wake to look again, not even once a second:
// whatever it waits on, with or without a time-out, it sleeps until one of
// its objects is signalled or its time is up. (The waiters are watched
// together, for a little longer than such a look took.)
TEST_F(NamedObjects, AWaitDoesNotWakeToLookAgainWhileNothingIsSignalled) {
  struct Case {
    const char* what;
    bool local;
    bool named;
    DWORD milliseconds;
  };
  const Case cases[] = {{"local alone", true, false, INFINITE},
                        {"local alone, a minute's time-out", true, false, 60000},
                        {"named alone", false, true, INFINITE},
                        {"local and named", true, true, INFINITE},
                        {"local and named, a minute's time-out", true, true, 60000}};
  constexpr std::size_t kCases = std::size(cases);
  HANDLE handles[kCases][2];
  DWORD counts[kCases];
  std::unique_ptr<SleepingWaiter> waiters[kCases];
  long before[kCases];
  for (std::size_t i = 0; i < kCases; ++i) {
    const Case& c = cases[i];
    DWORD n = 0;
    if (c.local) handles[i][n++] = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    if (c.named) handles[i][n++] = CreateEvent(nullptr, FALSE, FALSE, ("Resting" + std::to_string(i)).c_str());
    counts[i] = n;
    waiters[i] = std::make_unique<SleepingWaiter>(n, handles[i], c.milliseconds);
    before[i] = waiters[i]->Blocked();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(1300));
  for (std::size_t i = 0; i < kCases; ++i) {
    SCOPED_TRACE(cases[i].what);
    EXPECT_EQ(waiters[i]->result.load(), WAIT_FAILED) << "the wait ended with nothing signalled";
    EXPECT_EQ(waiters[i]->Blocked() - before[i], 0) << "the waiter woke to look again";
  }
  // Each is still woken by its last object's signal.
  for (std::size_t i = 0; i < kCases; ++i) {
    SCOPED_TRACE(cases[i].what);
    SetEvent(handles[i][counts[i] - 1]);
    waiters[i]->thread.join();
    EXPECT_EQ(waiters[i]->result.load(), WAIT_OBJECT_0 + counts[i] - 1);
    for (DWORD k = 0; k < counts[i]; ++k) CloseHandle(handles[i][k]);
  }
}

TEST_F(NamedObjects, EachMachineRootHasItsOwnObjects) {
  HANDLE a = CreateEvent(nullptr, TRUE, TRUE, "PerMachine");
  {
    orb::test::TempMachineRoot other;
    SetLastError(0);
    EXPECT_EQ(OpenEvent(SYNCHRONIZE, FALSE, "PerMachine"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  }
  HANDLE b = OpenEvent(SYNCHRONIZE, FALSE, "PerMachine");
  EXPECT_NE(b, nullptr);
  CloseHandle(a);
  CloseHandle(b);
}

}  // namespace
