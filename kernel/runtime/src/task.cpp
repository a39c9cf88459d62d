// The global lock, the region and the tasks.
#include <atomic>
#include <cstring>
#include <thread>

#include "rt_internal.h"

using namespace orb::rtm;
using namespace orb::rtm::detail;

namespace {

struct GlobalLock {
  ULONG_PTR flag = 0;
  LONG recursion = 0;
  KIRQL savedIrql = PASSIVE_LEVEL;
  std::atomic<ULONG> contention{0};
};

GlobalLock g_lock;
KEVENT g_region;
std::atomic<ULONG> g_regionContention{0};  // entries that found the region taken
TaskSlot g_slots[kTaskSlots];
PVOID g_currentOwner = nullptr;

void WakeDpc(PKDPC, PVOID context, PVOID, PVOID) {
  KeSetEvent(&static_cast<TaskSlot*>(context)->Wake, 0, FALSE);
}

void TaskThread(PVOID context) {
  auto* slot = static_cast<TaskSlot*>(context);
  KeSetPriorityThread(KeGetCurrentThread(), static_cast<KPRIORITY>(LOW_REALTIME_PRIORITY + slot->Priority));
  SetState(slot, 2);
  KeSetEvent(&slot->StartStop, 0, FALSE);
  slot->Entry();
  // A task body never returns; when one does, the thread ends here and its
  // end is what the stop of its driver's tasks waits for.
  FatalError();
}

}  // namespace

extern "C" {

ULONG Lock() {
  if (KeGetCurrentIrql() > kLockLevel - 1) return static_cast<ULONG>(++g_lock.recursion);
  KIRQL old;
  KeRaiseIrql(static_cast<KIRQL>(kLockLevel), &old);
  std::atomic_ref<ULONG_PTR> flag(g_lock.flag);
  int spins = 0;
  while (flag.exchange(1, std::memory_order_acquire) != 0) {
    g_lock.contention.fetch_add(1, std::memory_order_relaxed);
    if (++spins > 32) std::this_thread::yield();
  }
  g_lock.savedIrql = old;
  return static_cast<ULONG>(++g_lock.recursion);
}

ULONG UnLock() {
  LONG left = --g_lock.recursion;
  if (left == 0) {
    KIRQL restore = g_lock.savedIrql;
    std::atomic_ref<ULONG_PTR>(g_lock.flag).store(0, std::memory_order_release);
    KeLowerIrql(restore);
  }
  return static_cast<ULONG>(left);
}

void Entrer_Region() {
  LARGE_INTEGER now{};
  if (KeWaitForSingleObject(&g_region, Executive, KernelMode, FALSE, &now) == STATUS_SUCCESS) return;
  g_regionContention.fetch_add(1, std::memory_order_relaxed);
  KeWaitForSingleObject(&g_region, Executive, KernelMode, FALSE, nullptr);
}
void Sortir_Region() { KeSetEvent(&g_region, 0, FALSE); }
void SuspendScheedule() {}
void ResumeScheedule() {}

TaskSlot* InitTask(const TaskRecord* Record) {
  TaskSlot* slot = nullptr;
  Lock();
  for (auto& s : g_slots) {
    if (StateOf(&s) == 0) {
      slot = &s;
      SetState(slot, 1);
      break;
    }
  }
  UnLock();
  if (!slot) {
    FatalError();
    return nullptr;
  }
  slot->Owner = g_currentOwner;
  slot->Thread = nullptr;
  slot->Priority = Record->Priority;
  slot->Entry = Record->Entry;
  KeInitializeEvent(&slot->Wake, SynchronizationEvent, FALSE);
  KeInitializeDpc(&slot->WakeDpc, WakeDpc, slot);
  KeInitializeEvent(&slot->StartStop, NotificationEvent, FALSE);
  return slot;
}

NTSTATUS Run(TaskSlot* Task) {
  HANDLE thread = nullptr;
  NTSTATUS status =
      PsCreateSystemThread(&thread, THREAD_ALL_ACCESS, nullptr, nullptr, nullptr, TaskThread, Task);
  if (!NT_SUCCESS(status)) return status;
  Task->Thread = thread;
  KeWaitForSingleObject(&Task->StartStop, Executive, KernelMode, FALSE, nullptr);
  KeClearEvent(&Task->StartStop);
  return STATUS_SUCCESS;
}

void Sleep(TaskSlot* Task) {
  if (StateOf(Task) == 2) KeWaitForSingleObject(&Task->Wake, Executive, KernelMode, FALSE, nullptr);
  if (StateOf(Task) == 1) {
    KeSetEvent(&Task->StartStop, 0, FALSE);
    PsTerminateSystemThread(STATUS_SUCCESS);
  }
}

void Wakeup(TaskSlot* Task) {
  if (KeGetCurrentIrql() <= DISPATCH_LEVEL) {
    KeSetEvent(&Task->Wake, 0, FALSE);
  } else {
    KeInsertQueueDpc(&Task->WakeDpc, nullptr, nullptr);
  }
}

}  // extern "C"

namespace orb::rtm {

void SetCurrentOwner(PVOID Driver) { g_currentOwner = Driver; }

void StopTasks(PVOID Driver) {
  for (auto& slot : g_slots) {
    if (StateOf(&slot) != 2 || slot.Owner != Driver) continue;
    PVOID thread = nullptr;
    ObReferenceObjectByHandle(slot.Thread, 0, nullptr, KernelMode, &thread, nullptr);
    SetState(&slot, 1);
    KeSetEvent(&slot.Wake, 0, FALSE);
    // The thread object is signalled however the thread ends: in Sleep after
    // the stop request, or earlier when its body returned.
    KeWaitForSingleObject(thread, Executive, KernelMode, FALSE, nullptr);
    ObDereferenceObject(thread);
    ZwClose(slot.Thread);
    slot.Thread = nullptr;
    SetState(&slot, 0);
  }
}

USHORT TaskState(TaskSlot* Task) { return StateOf(Task); }

ULONG LockContention() { return g_lock.contention.load(); }
ULONG RegionContention() { return g_regionContention.load(); }

namespace detail {
void ResetTasks() {
  for (auto& slot : g_slots) {
    if (StateOf(&slot) == 2) continue;  // a running task outlives a reset
    std::memset(static_cast<void*>(&slot), 0, sizeof slot);
  }
  g_currentOwner = nullptr;
  KeInitializeEvent(&g_region, SynchronizationEvent, TRUE);
}
}  // namespace detail

}  // namespace orb::rtm
