// Internals shared by the runtime's sources.
#pragma once

#include <atomic>

#include "runtime/runtime.h"

namespace orb::rtm::detail {

// A task's state: the stop sets it on its own thread while the task reads it
// on the task's thread.
inline USHORT StateOf(TaskSlot* task) {
  return std::atomic_ref<USHORT>(task->State).load(std::memory_order_acquire);
}
inline void SetState(TaskSlot* task, USHORT state) {
  std::atomic_ref<USHORT>(task->State).store(state, std::memory_order_release);
}

struct Link {
  Link* next;
  Link* prev;
};

inline Link* L(PVOID p) { return static_cast<Link*>(p); }

inline void InitLinks(PVOID queue) {
  L(queue)->next = L(queue);
  L(queue)->prev = L(queue);
}

// List operations without the lock (callers hold it).
inline void Append(PVOID queue, PVOID element) {
  Link* q = L(queue);
  Link* e = L(element);
  e->next = q;
  e->prev = q->prev;
  q->prev->next = e;
  q->prev = e;
}

inline void InsertBefore(PVOID position, PVOID element) { Append(position, element); }

inline void Unlink(PVOID element) {
  Link* e = L(element);
  e->prev->next = e->next;
  e->next->prev = e->prev;
  e->next = nullptr;
  e->prev = nullptr;
}

inline bool IsEmpty(PVOID queue) { return L(queue)->next == L(queue); }

// Appends to a primitive queue and wakes its sleeping owner; called with the
// lock held once, returns with it held once.
void AppendAndWake(PrimQueue* queue, PVOID element);

PDRIVER_OBJECT LogDriver();
void ResetTasks();
void ResetTimers();
void ResetSysBufs();
// Under the lock: the deferred call is queued once a system buffer is freed.
void NotifyWhenFreedLocked(PKDPC Dpc);
void ReleaseFreeSysBufs();

}  // namespace orb::rtm::detail
