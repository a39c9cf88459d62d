#include "cvntrunk/records.h"

#include <cstring>

#include "cvntrunk/trace.h"
#include "win32/win32.h"

namespace cvntrunk {

namespace {
using Lock = std::lock_guard<std::mutex>;
}  // namespace

CallQueue::CallQueue() { head_.next = head_.prev = &head_; }

CallRecord* CallQueue::TakeFirst() {
  Lock g(lock_);
  CallRecord* r = head_.next;
  if (r == &head_) return nullptr;
  head_.next = r->next;
  r->next->prev = &head_;
  r->next = r->prev = nullptr;
  return r;
}

CallRecord* CallQueue::gpGetQueue() {
  CallRecord* r = TakeFirst();
  if (r == nullptr) bTrace(TRACE_LINE, "[gpGetQueue] : no item is available in this queue\n");
  return r;
}

void CallQueue::Append(CallRecord* r) {
  Lock g(lock_);
  r->next = &head_;
  r->prev = head_.prev;
  head_.prev->next = r;
  head_.prev = r;
}

void CallQueue::PushFront(CallRecord* r) {
  Lock g(lock_);
  r->prev = &head_;
  r->next = head_.next;
  head_.next->prev = r;
  head_.next = r;
}

void CallQueue::Remove(CallRecord* r) {
  Lock g(lock_);
  if (!r->next || !r->prev) return;  // not in a list
  r->prev->next = r->next;
  r->next->prev = r->prev;
  r->next = r->prev = nullptr;
}

int CallQueue::Count() const {
  int n = 0;
  ForEach([&](CallRecord*) { ++n; });
  return n;
}

CallRecord* CallPool::gpGetPool() {
  CallRecord* r = nullptr;
  {
    Lock g(lock_);
    r = first_;
    if (r != nullptr) {
      first_ = r->next;
      r->next = nullptr;
    }
  }
  if (r == nullptr) bTrace(TRACE_LINE, "[gpGetPool] : no item is available in this pool\n");
  return r;
}

void CallPool::Put(CallRecord* r) {
  Lock g(lock_);
  r->next = first_;
  first_ = r;
}

SyncCallQueue::SyncCallQueue() { event_ = CreateEventA(nullptr, TRUE, FALSE, nullptr); }

SyncCallQueue::~SyncCallQueue() {
  if (event_) CloseHandle(event_);
}

CallRecord* SyncCallQueue::gpGetSyncQueue() {
  CallRecord* r = queue_.TakeFirst();
  while (r == nullptr) {
    // An append between the look and the wait has set the event already;
    // one that comes after the reset sets it again for the next wait.
    WaitForSingleObject(event_, 1000);
    ResetEvent(event_);
    r = queue_.TakeFirst();
  }
  return r;
}

void SyncCallQueue::Append(CallRecord* r) {
  queue_.Append(r);
  SetEvent(event_);
}

Records& Tables() {
  static Records records;
  return records;
}

DWORD NowSeconds() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  unsigned long long t = (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return static_cast<DWORD>(t / 10000000ull - 11644473600ull);
}

void ResetCallRecord(CallRecord& r) {
  const BYTE index = r.index;
  r = CallRecord{};
  r.index = index;
  r.sessionRef = index;
}

BOOL bInitRecords() {
  Records& t = Tables();
  for (int i = 0; i < kCards; ++i) {
    t.res[i] = ResCardEntry{};
    t.res[i].index = static_cast<BYTE>(i);
    t.net[i] = NetCardEntry{};
    t.net[i].index = static_cast<BYTE>(i);
    std::strcpy(t.net[i].listeningStack, kDefaultListeningStack);
  }
  std::memset(t.mvipSlotMap, 0, sizeof t.mvipSlotMap);
  t.netCount = t.resCount = 0;
  t.lastNetwork = t.lastResource = kNone;
  t.clockMaster = kNone;
  delete t.freeList;
  delete t.active;
  t.freeList = new CallQueue;
  t.active = new CallQueue;
  for (int i = 0; i < kCalls; ++i) {
    t.calls[i].index = static_cast<BYTE>(i);
    ResetCallRecord(t.calls[i]);
    t.freeList->Append(&t.calls[i]);
  }
  return 1;
}

void vFreeCall(CallRecord* r) {
  Records& t = Tables();
  if (r->resourceIndex < kCards) {
    ResCardEntry& res = t.res[r->resourceIndex];
    if (r->modemCallId != kNone && r->direction == 'I' && r->modemCallId >= 0x80 && r->modemCallId < 0x80 + 30) {
      res.callIdMap[r->modemCallId - 0x80] = 0;
    }
    if (res.calls) --res.calls;
  }
  if (r->networkIndex < kCards) {
    NetCardEntry& net = t.net[r->networkIndex];
    if (net.calls) --net.calls;
  }
  ResetCallRecord(*r);
  t.freeList->Append(r);
}

}  // namespace cvntrunk
