// The queue set: ring queues of records laid end to end in growable buffers.
#include "gt4client/distributor.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

DWORD Word(const BYTE* p) {
  DWORD v;
  std::memcpy(&v, p, 4);
  return v;
}
void SetWord(BYTE* p, DWORD v) { std::memcpy(p, &v, 4); }

constexpr DWORD kHeader = 8;  // length and link

}  // namespace

EventDistributor::EventDistributor(BYTE count, const DWORD* sizes) { Build(count, sizes, 64); }
EventDistributor::EventDistributor(BYTE count, DWORD size) { Build(count, nullptr, size); }
EventDistributor::EventDistributor(DWORD size) { Build(1, nullptr, size); }

void EventDistributor::Build(BYTE count, const DWORD* sizes, DWORD size) {
  InitializeCriticalSection(&lock_);
  // Construction stops at the first failed allocation: the set then has
  // fewer usable queues (a queue without buffer refuses every put) or no
  // event.
  queues_ = new (std::nothrow) Queue[count ? count : 1];
  if (!queues_) return;
  count_ = count;
  for (BYTE i = 0; i < count; ++i) {
    DWORD want = sizes ? sizes[i] : size;
    queues_[i].buffer = static_cast<BYTE*>(std::malloc(want ? want : 1));
    if (!queues_[i].buffer) return;
    queues_[i].capacity = want;
  }
  event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

EventDistributor::~EventDistributor() {
  EnterCriticalSection(&lock_);
  if (queues_) {
    for (BYTE i = 0; i < count_; ++i) std::free(queues_[i].buffer);
    delete[] queues_;
    queues_ = nullptr;
  }
  if (event_) CloseHandle(event_);
  event_ = nullptr;
  count_ = 0;
  LeaveCriticalSection(&lock_);
  DeleteCriticalSection(&lock_);
}

void EventDistributor::Empty(Queue& q) {
  q.read = q.write = 0;
  q.count = 0;
  q.last = kNone;
}

void EventDistributor::Store(Queue& q, const BYTE* record, DWORD length) {
  q.last = q.write;
  BYTE* at = q.buffer + q.write;
  std::memcpy(at, record, length);
  q.write += length;
  if (q.write == q.capacity) q.write = 0;
  SetWord(at + 4, q.write);
  ++q.count;
}

// The queued records, oldest first, end to end at the start of a larger
// buffer.
bool EventDistributor::Grow(Queue& q, DWORD length) {
  unsigned long long wanted = static_cast<unsigned long long>(q.capacity) + std::max(q.capacity, length);
  if (wanted > 0x7FFFFFFF) return false;
  DWORD capacity = static_cast<DWORD>(wanted);
  auto* grown = static_cast<BYTE*>(std::malloc(capacity));
  if (!grown) return false;
  DWORD at = 0, from = q.read;
  for (DWORD i = 0; i < q.count; ++i) {
    const BYTE* r = q.buffer + from;
    DWORD size = Word(r);
    std::memcpy(grown + at, r, size);
    from = Word(r + 4);
    at += size;
    SetWord(grown + at - size + 4, at);
  }
  std::free(q.buffer);
  q.buffer = grown;
  q.read = 0;
  q.write = at;
  q.capacity = capacity;
  q.last = kNone;
  return true;
}

bool EventDistributor::Put(Queue& q, const BYTE* record, DWORD length) {
  if (!q.buffer) return false;
  for (;;) {
    if (q.write > q.read || (q.write == q.read && q.count == 0)) {
      if (q.write + length <= q.capacity) break;
      if (q.read == 0) {
        if (!Grow(q, length)) return false;
        break;
      }
      if (q.count == 0) {
        q.read = q.write = 0;
      } else {
        // The space at the end stays empty until the reader passes it.
        SetWord(q.buffer + q.last + 4, 0);
        q.write = 0;
      }
      continue;
    }
    if (q.write < q.read && q.write + length <= q.read) break;
    // Wrapped without room, or full (write meets read with records queued).
    if (!Grow(q, length)) return false;
    break;
  }
  Store(q, record, length);
  return true;
}

int EventDistributor::Post(const void* record, BYTE queue) {
  const auto* r = static_cast<const BYTE*>(record);
  DWORD length = Word(r);
  if (length == 0) return 1;
  if (length < kHeader) return 0;
  EnterCriticalSection(&lock_);
  bool ok = (flags_ & kSuspended) == 0 && queues_ && queue < count_ && Put(queues_[queue], r, length);
  if (ok) {
    if (threadId_) PostThreadMessageA(threadId_, threadMessage_, queue, length);
    if (flags_ & kNotifyWindow) {
      if (window_) PostMessageA(window_, windowMessage_, 0, length);
    } else if (event_) {
      SetEvent(event_);
    }
  }
  LeaveCriticalSection(&lock_);
  return ok ? 1 : 0;
}

int EventDistributor::Get(void* buffer) {
  auto* out = static_cast<BYTE*>(buffer);
  DWORD room = Word(out);
  int result = 0;
  EnterCriticalSection(&lock_);
  for (BYTE i = 0; queues_ && i < count_; ++i) {
    Queue& q = queues_[i];
    if (q.count == 0) continue;
    const BYTE* r = q.buffer + q.read;
    DWORD length = Word(r);
    DWORD next = Word(r + 4);
    std::memcpy(out, r, std::min(length, room));
    if (room >= kHeader) SetWord(out + 4, 0);
    if (--q.count == 0) {
      Empty(q);
    } else {
      q.read = next;
    }
    result = 1;
    // The event stays signalled while anything is left.
    for (BYTE j = i; j < count_; ++j) {
      if (queues_[j].count == 0) continue;
      if (!event_ || !SetEvent(event_)) result = 0;
      break;
    }
    break;
  }
  LeaveCriticalSection(&lock_);
  return result;
}

DWORD EventDistributor::Count(BYTE queue) {
  EnterCriticalSection(&lock_);
  DWORD n = queues_ && queue < count_ ? queues_[queue].count : 0;
  LeaveCriticalSection(&lock_);
  return n;
}

void EventDistributor::ResetQueue(BYTE queue) {
  EnterCriticalSection(&lock_);
  if (queues_ && queue < count_) Empty(queues_[queue]);
  LeaveCriticalSection(&lock_);
}

void EventDistributor::ForEach(Visitor callback, void* user) {
  EnterCriticalSection(&lock_);
  for (BYTE i = 0; queues_ && i < count_; ++i) {
    Queue& q = queues_[i];
    DWORD at = q.read;
    for (DWORD n = 0; n < q.count; ++n) {
      BYTE* r = q.buffer + at;
      at = Word(r + 4);
      callback(r, user);
    }
  }
  LeaveCriticalSection(&lock_);
}

int EventDistributor::SetNotifyMode(int mode, HWND window, UINT message) {
  EnterCriticalSection(&lock_);
  int result = 1;
  if (mode == 0) {
    flags_ &= ~kNotifyWindow;
  } else if (mode == 1) {
    flags_ |= kNotifyWindow;
    if (window) {
      window_ = window;
      windowMessage_ = message;
    }
  } else {
    result = 0;
  }
  LeaveCriticalSection(&lock_);
  return result;
}

void EventDistributor::SetThreadNotify(DWORD threadId, UINT message) {
  EnterCriticalSection(&lock_);
  threadId_ = threadId;
  threadMessage_ = message;
  LeaveCriticalSection(&lock_);
}

void EventDistributor::Suspend() {
  EnterCriticalSection(&lock_);
  flags_ |= kSuspended;
  LeaveCriticalSection(&lock_);
}

void EventDistributor::Resume() {
  EnterCriticalSection(&lock_);
  flags_ &= ~kSuspended;
  LeaveCriticalSection(&lock_);
}

DWORD EventDistributor::Capacity(BYTE queue) {
  EnterCriticalSection(&lock_);
  DWORD c = queues_ && queue < count_ ? queues_[queue].capacity : 0;
  LeaveCriticalSection(&lock_);
  return c;
}

bool EventDistributor::Positions(BYTE queue, DWORD* read, DWORD* write) {
  EnterCriticalSection(&lock_);
  bool ok = queues_ && queue < count_;
  if (ok) {
    *read = queues_[queue].read;
    *write = queues_[queue].write;
  }
  LeaveCriticalSection(&lock_);
  return ok;
}
