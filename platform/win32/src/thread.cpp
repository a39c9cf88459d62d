#include "win32/thread.h"

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "win32/clock.h"
#include "win32/handle.h"
#include "win32/waitable.h"

namespace orb::win32 {
namespace {

class ThreadObject final : public Object, public Waitable {
 public:
  ThreadObject() : Object(ObjectKind::Thread) {
    sem_init(&parked, 0, 0);
    sem_init(&resume, 0, 0);
  }
  ~ThreadObject() override {
    sem_destroy(&parked);
    sem_destroy(&resume);
  }

  Waitable* AsWaitable() override { return this; }
  WaitDomain& Domain() override { return LocalDomain(); }
  bool IsSignalledFor(DWORD) override { return finished; }
  Taken Take(DWORD) override { return {}; }

  // Guarded by the local domain's lock.
  bool finished = false;
  DWORD exitCode = STILL_ACTIVE;

  std::atomic<int> priority{THREAD_PRIORITY_NORMAL};

  // Start gate: the id is known, and the thread may run (not suspended).
  // Guarded by gateLock with the suspension state.
  std::mutex gateLock;
  std::condition_variable gate;
  DWORD tid = 0;
  DWORD suspendCount = 0;
  bool started = false;  // past the start gate: suspended by signal from then on
  bool ending = false;   // in its last steps: no longer suspended
  pthread_t thread{};

  // A running thread is suspended by a signal whose handler reports itself
  // parked and waits for the resume.
  sem_t parked;
  sem_t resume;

  LPTHREAD_START_ROUTINE start = nullptr;
  LPVOID parameter = nullptr;
};

thread_local DWORD t_exitCode = STILL_ACTIVE;
thread_local ThreadObject* t_self = nullptr;

const int kSuspendSignal = SIGRTMIN + 4;

void SuspendHandler(int) {
  const int saved = errno;
  if (ThreadObject* self = t_self) {
    sem_post(&self->parked);
    while (sem_wait(&self->resume) != 0) {
    }
  }
  errno = saved;
}

void InstallSuspendHandler() {
  static const bool installed = [] {
    struct sigaction sa {};
    sa.sa_handler = SuspendHandler;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(kSuspendSignal, &sa, nullptr);
    return true;
  }();
  (void)installed;
}

void Finish(ThreadObject* self, DWORD code) {
  AbandonOwned();
  WaitDomain& d = LocalDomain();
  d.Lock();
  self->exitCode = code;
  self->finished = true;
  d.ObjectChanged(self);
  d.Unlock();
}

// Marks the thread ended even when it leaves through ExitThread (which
// unwinds the stack).
struct EndOfThread {
  std::shared_ptr<ThreadObject> self;
  ~EndOfThread() {
    {
      std::lock_guard lk(self->gateLock);
      self->ending = true;
    }
    Finish(self.get(), t_exitCode);
  }
};

void* ThreadMain(void* arg) {
  auto* ref = static_cast<std::shared_ptr<ThreadObject>*>(arg);
  EndOfThread end{std::move(*ref)};
  delete ref;
  ThreadObject* self = end.self.get();
  t_self = self;
  {
    std::unique_lock lk(self->gateLock);
    self->tid = CurrentThreadId();
    self->thread = pthread_self();
    self->gate.notify_all();
    self->gate.wait(lk, [&] { return self->suspendCount == 0; });
    self->started = true;
  }
  t_exitCode = self->start(self->parameter);
  return nullptr;
}

// TLS: a fixed number of indexes; a slot's value counts only when it was set
// under the index's current allocation, so that a freed and reallocated index
// reads as zero in every thread.
constexpr DWORD kTlsSlots = 1088;
std::mutex g_tlsLock;
bool g_tlsUsed[kTlsSlots];
std::atomic<std::uint32_t> g_tlsGeneration[kTlsSlots];

struct TlsSlot {
  std::uint32_t generation;
  LPVOID value;
};
thread_local TlsSlot t_tls[kTlsSlots];

}  // namespace
}  // namespace orb::win32

using orb::win32::ThreadObject;

extern "C" {

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T stackSize, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD creationFlags, LPDWORD threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto self = std::make_shared<ThreadObject>();
  self->start = start;
  self->parameter = parameter;
  self->suspendCount = (creationFlags & CREATE_SUSPENDED) != 0 ? 1 : 0;
  orb::win32::InstallSuspendHandler();

  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  if (stackSize >= static_cast<SIZE_T>(PTHREAD_STACK_MIN)) pthread_attr_setstacksize(&attr, stackSize);
  auto* ref = new std::shared_ptr<ThreadObject>(self);
  pthread_t thread;
  int r = pthread_create(&thread, &attr, orb::win32::ThreadMain, ref);
  pthread_attr_destroy(&attr);
  if (r != 0) {
    delete ref;
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  {
    std::unique_lock lk(self->gateLock);
    self->gate.wait(lk, [&] { return self->tid != 0; });
  }
  if (threadId) *threadId = self->tid;
  return orb::win32::InsertHandle(self);
}

void ExitThread(DWORD exitCode) {
  orb::win32::t_exitCode = exitCode;
  pthread_exit(nullptr);
}

BOOL GetExitCodeThread(HANDLE h, LPDWORD exitCode) {
  auto t = orb::win32::LookupHandleAs<ThreadObject>(h, orb::win32::ObjectKind::Thread);
  if (!t || !exitCode) {
    SetLastError(t ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
    return FALSE;
  }
  auto& d = orb::win32::LocalDomain();
  d.Lock();
  *exitCode = t->finished ? t->exitCode : STILL_ACTIVE;
  d.Unlock();
  return TRUE;
}

DWORD SuspendThread(HANDLE h) {
  auto t = orb::win32::LookupHandleAs<ThreadObject>(h, orb::win32::ObjectKind::Thread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0xFFFFFFFFu;
  }
  std::unique_lock lk(t->gateLock);
  if (t->ending) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0xFFFFFFFFu;
  }
  if (t->suspendCount >= MAXIMUM_SUSPEND_COUNT) {
    SetLastError(ERROR_SIGNAL_REFUSED);
    return 0xFFFFFFFFu;
  }
  const DWORD previous = t->suspendCount++;
  if (previous == 0 && t->started) {
    if (t->tid == orb::win32::CurrentThreadId()) {
      // Suspending itself: parks until another thread resumes it.
      lk.unlock();
      pthread_kill(t->thread, orb::win32::kSuspendSignal);
      sem_wait(&t->parked);
      return previous;
    }
    pthread_kill(t->thread, orb::win32::kSuspendSignal);
    while (sem_wait(&t->parked) != 0) {
    }
  }
  return previous;
}

DWORD ResumeThread(HANDLE h) {
  auto t = orb::win32::LookupHandleAs<ThreadObject>(h, orb::win32::ObjectKind::Thread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0xFFFFFFFFu;
  }
  std::lock_guard lk(t->gateLock);
  const DWORD previous = t->suspendCount;
  if (previous == 0) return 0;
  if (--t->suspendCount == 0) {
    if (t->started) {
      sem_post(&t->resume);
    } else {
      t->gate.notify_all();
    }
  }
  return previous;
}

BOOL SetThreadPriority(HANDLE h, int priority) {
  auto t = orb::win32::LookupHandleAs<ThreadObject>(h, orb::win32::ObjectKind::Thread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  t->priority = priority;
  return TRUE;
}

int GetThreadPriority(HANDLE h) {
  auto t = orb::win32::LookupHandleAs<ThreadObject>(h, orb::win32::ObjectKind::Thread);
  if (!t) {
    SetLastError(ERROR_INVALID_HANDLE);
    return THREAD_PRIORITY_ERROR_RETURN;
  }
  return t->priority;
}

DWORD GetCurrentThreadId() { return orb::win32::CurrentThreadId(); }
DWORD GetCurrentProcessId() { return static_cast<DWORD>(orb::win32::CurrentProcessId()); }

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  orb::clk::SleepUntil(orb::clk::DeadlineAfter(milliseconds));
}

DWORD GetTickCount() { return static_cast<DWORD>(orb::clk::Now()); }
ULONGLONG GetTickCount64() { return orb::clk::Now(); }

DWORD TlsAlloc() {
  using namespace orb::win32;
  std::lock_guard lk(g_tlsLock);
  for (DWORD i = 0; i < kTlsSlots; ++i) {
    if (!g_tlsUsed[i]) {
      g_tlsUsed[i] = true;
      g_tlsGeneration[i].fetch_add(1);
      return i;
    }
  }
  SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return TLS_OUT_OF_INDEXES;
}

BOOL TlsFree(DWORD index) {
  using namespace orb::win32;
  std::lock_guard lk(g_tlsLock);
  if (index >= kTlsSlots || !g_tlsUsed[index]) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  g_tlsUsed[index] = false;
  g_tlsGeneration[index].fetch_add(1);
  return TRUE;
}

BOOL TlsSetValue(DWORD index, LPVOID value) {
  using namespace orb::win32;
  if (index >= kTlsSlots) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  t_tls[index] = TlsSlot{g_tlsGeneration[index].load(), value};
  return TRUE;
}

LPVOID TlsGetValue(DWORD index) {
  using namespace orb::win32;
  if (index >= kTlsSlots) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  SetLastError(ERROR_SUCCESS);
  const TlsSlot& s = t_tls[index];
  return s.generation == g_tlsGeneration[index].load() ? s.value : nullptr;
}

}  // extern "C"
