// The queue set through which one thread hands variable-length records to
// another: a few ring queues, each a growable byte buffer of records laid end
// to end, a lower queue number taken first. Putting a record wakes the
// consumer by an event, a window message or a thread message.
//
// A record is any block that begins with two u32 words: its total length in
// bytes (header included) and a link word. The queue copies records byte for
// byte; inside a queue the link word of each record holds the offset from the
// buffer start at which the next record begins (an offset rather than an
// address, so that the 32-bit word serves on a 64-bit host too). A record
// taken out has its link word set to 0.
#pragma once

#include "ui/windows.h"
#include "win32/sync.h"
#include "win32/types.h"

class EventDistributor {
 public:
  // `count` queues; queue i gets an initial buffer of sizes[i] bytes, or 64
  // bytes when no size array is given.
  EventDistributor(BYTE count, const DWORD* sizes);
  EventDistributor(BYTE count, DWORD size);  // every queue the same size
  explicit EventDistributor(DWORD size);     // one queue
  ~EventDistributor();
  EventDistributor(const EventDistributor&) = delete;
  EventDistributor& operator=(const EventDistributor&) = delete;

  // 1 when queued (or when the record's length is 0: nothing is queued), 0
  // when refused: suspended, no such queue, a length below the 8-byte header,
  // or no memory to grow.
  int Post(const void* record, BYTE queue);
  // Copies the oldest record of the first queue that holds one into the
  // buffer, whose first word holds the buffer's capacity (a longer record is
  // cut; the copy's length word keeps the record's full length). 1 when a
  // record was copied; 0 when every queue is empty or re-signalling failed.
  int Get(void* buffer);
  DWORD Count(BYTE queue);
  void ResetQueue(BYTE queue);
  using Visitor = void (*)(void* record, void* user);
  // Every queued record, queue 0 first, each queue from its oldest record.
  void ForEach(Visitor callback, void* user);
  // Mode 0: notify by the event; mode 1: post `message` to `window` (the
  // window and message are replaced only when the window is not null); any
  // other mode changes nothing and gives 0.
  int SetNotifyMode(int mode, HWND window, UINT message);
  // Thread id 0 turns the thread notification off.
  void SetThreadNotify(DWORD threadId, UINT message);
  void Suspend();
  void Resume();
  HANDLE Event() const { return event_; }

  // For tests: a queue's capacity and positions (offsets from its start).
  DWORD Capacity(BYTE queue);
  bool Positions(BYTE queue, DWORD* read, DWORD* write);

 private:
  struct Queue {
    DWORD write = 0;
    DWORD read = 0;
    DWORD count = 0;
    DWORD capacity = 0;
    BYTE* buffer = nullptr;
    DWORD last = kNone;
  };
  static constexpr DWORD kNone = 0xFFFFFFFF;
  static constexpr DWORD kSuspended = 0x1;
  static constexpr DWORD kNotifyWindow = 0x2;

  void Build(BYTE count, const DWORD* sizes, DWORD size);
  static bool Put(Queue& q, const BYTE* record, DWORD length);
  static bool Grow(Queue& q, DWORD length);
  static void Store(Queue& q, const BYTE* record, DWORD length);
  static void Empty(Queue& q);

  DWORD flags_ = 0;
  BYTE count_ = 0;
  HANDLE event_ = nullptr;
  CRITICAL_SECTION lock_;
  HWND window_ = nullptr;
  UINT windowMessage_ = 0;
  DWORD threadId_ = 0;
  UINT threadMessage_ = 0;
  Queue* queues_ = nullptr;
};
