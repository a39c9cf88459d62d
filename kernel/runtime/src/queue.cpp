// Queues, pools, primitive queues and primitives.
#include "rt_internal.h"

using namespace orb::rtm::detail;

namespace {

// Sleep for WaitPrim: a stop request that comes while the task is being woken
// for queued work ends the task only once that work is done.
void SleepUnlessQueued(PrimQueue* queue) {
  TaskSlot* task = queue->Task;
  if (StateOf(task) == 2) KeWaitForSingleObject(&task->Wake, Executive, KernelMode, FALSE, nullptr);
  if (StateOf(task) != 1) return;
  Lock();
  bool idle = IsEmpty(queue);
  UnLock();
  if (idle) Sleep(task);
}

// The primitive in a system buffer just taken.
Prim* PrimIn(PVOID handle, PVOID data) {
  auto* p = static_cast<Prim*>(data);
  p->SysBuf = handle;
  return p;
}

}  // namespace

extern "C" {

PVOID InitQueue(PVOID Queue) {
  InitLinks(Queue);
  return Queue;
}

void PutQueue(PVOID Queue, PVOID Element) {
  Lock();
  Append(Queue, Element);
  UnLock();
}

PVOID GetQueue(PVOID Queue) {
  Lock();
  PVOID head = nullptr;
  if (!IsEmpty(Queue)) {
    head = L(Queue)->next;
    Unlink(head);
  }
  UnLock();
  return head;
}

void ExtractQueue(PVOID Element) {
  Lock();
  if (L(Element)->next) Unlink(Element);
  UnLock();
}

PVOID ReadFirstQueue(PVOID Queue) {
  Lock();
  PVOID head = IsEmpty(Queue) ? nullptr : L(Queue)->next;
  UnLock();
  return head;
}

PVOID ReadNextQueue(PVOID Queue, PVOID Element) {
  Lock();
  Link* n = L(Element)->next;
  UnLock();
  return n == L(Queue) ? nullptr : n;
}

PVOID ReadPrevQueue(PVOID Queue, PVOID Element) {
  Lock();
  Link* p = L(Element)->prev;
  UnLock();
  return p == L(Queue) ? nullptr : p;
}

void InitPool(PVOID Pool) { *static_cast<PVOID*>(Pool) = nullptr; }

void PutPool(PVOID Pool, PVOID Element) {
  Lock();
  *static_cast<PVOID*>(Element) = *static_cast<PVOID*>(Pool);
  *static_cast<PVOID*>(Pool) = Element;
  UnLock();
}

PVOID GetPool(PVOID Pool) {
  Lock();
  PVOID first = *static_cast<PVOID*>(Pool);
  if (first) *static_cast<PVOID*>(Pool) = *static_cast<PVOID*>(first);
  UnLock();
  return first;
}

void InitPrimQueue(PrimQueue* Queue, TaskSlot* Task) {
  InitLinks(Queue);
  Queue->Task = Task;
  Queue->State = 0;
}

Prim* AllocPrim() {
  PVOID data = nullptr;
  PVOID handle = GetSysBuf(&data, sizeof(Prim));
  if (!handle) {
    FatalError();
    return nullptr;
  }
  return PrimIn(handle, data);
}

void ReleasePrim(Prim* P) { FreeSysBuf(P->SysBuf); }

void SendPrim(PrimQueue* Queue, Prim* P) {
  Lock();
  AppendAndWake(Queue, P);
  UnLock();
}

Prim* WaitPrim(PrimQueue* Queue) {
  Lock();
  while (IsEmpty(Queue)) {
    Queue->State = 2;
    UnLock();
    SleepUnlessQueued(Queue);
    Lock();
    Queue->State = 0;
  }
  PVOID head = L(Queue)->next;
  Unlink(head);
  UnLock();
  return static_cast<Prim*>(head);
}

}  // extern "C"

namespace orb::rtm::detail {

void AppendAndWake(PrimQueue* queue, PVOID element) {
  Append(queue, element);
  if (queue->State == 2) {
    queue->State = 1;
    UnLock();
    Wakeup(queue->Task);
    Lock();
  }
}

}  // namespace orb::rtm::detail

namespace orb::rtm {

// The look for a buffer and the wish to hear of the next one freed are one
// step under the lock: a buffer freed in between cannot go unnoticed.
Prim* AllocPrimOrNotify(PKDPC WhenFreed) {
  PVOID data = nullptr;
  Lock();
  PVOID handle = GetSysBuf(&data, sizeof(Prim));
  if (!handle) detail::NotifyWhenFreedLocked(WhenFreed);
  UnLock();
  return handle ? PrimIn(handle, data) : nullptr;
}

}  // namespace orb::rtm
