// The transmit side of a port: writes through the assembly buffer into the
// transmit queue, frames drained to the board as its window allows, writes
// held or waiting for room under their time-outs, paced writes, and
// transmission held and resumed.
#include <algorithm>
#include <cstring>

#include "internal.h"
#include "runtime/primcodes.h"

namespace orb::serial {
namespace internal {

// ---- transmit -------------------------------------------------------------------------------

namespace {

constexpr ULONG kHeldWriteDefaultMs = 600000;

bool DirectMode(const Port& p) { return p.AsmThreshold == 0 || !p.AsmBuffer; }

void Emulate(Port& p, PUCHAR bytes, ULONG n) {
  if (p.LineControl.Parity == 0 || !(p.Dce & kDceDcd)) return;
  UCHAR wl = p.LineControl.WordLength;
  UCHAR mask = wl == 5 ? 0x1F : wl == 6 ? 0x3F : 0x7F;
  UCHAR bit = wl == 5 ? 0x20 : wl == 6 ? 0x40 : 0x80;
  for (ULONG i = 0; i < n; ++i) {
    UCHAR c = static_cast<UCHAR>(bytes[i] & mask);
    int ones = __builtin_popcount(c & 0x7F);
    bool set = p.LineControl.Parity == 1 ? (ones & 1) == 0 : (ones & 1) != 0;
    bytes[i] = set ? static_cast<UCHAR>(c | bit) : c;
  }
}

void DrainTimer(Port& p, ULONG) { Drain(p); }

}  // namespace

// One frame leaves per drain, when the window allows. Drains run on the
// writer's thread, the timer's and the task's: the frame is taken off the
// queue and placed in the ring under the port's transmit lock, so that frames
// leave in the order of the queue.
void Drain(Port& p) {
  StopTimer(p, kTimerTxDrain);
  if (ShuttingDown()) return;
  Buffer* b = nullptr;
  bool more = false;
  bool emptied = false;
  {
    SpinGuard sending(p.TxLock);
    UCHAR param7 = 0;
    {
      SpinGuard lock(p.Lock);
      if (p.TxQueue.empty() || p.TxHeld) return;
      if (p.Unconfirmed >= p.TxWindow) {
        p.TxHeld = true;
        return;
      }
      b = p.TxQueue.front();
      p.TxQueue.pop_front();
      p.TxQueued -= b->Length;
      if (!p.AckHeld) {
        param7 = static_cast<UCHAR>(p.FramesSinceAck);
        p.FramesSinceAck = 0;
      }
      ++p.Unconfirmed;
      more = !p.TxQueue.empty();
      emptied = !more && DirectMode(p);
    }
    SendBuffer(STD_DATA_REQ, p.Session, b, param7);
  }
  // Without assembly, the transmit queue running empty is the "sent" event.
  if (emptied) RaiseEvents(p, kEvTxEmpty);
  // The frame made room for a write waiting for it.
  FillPendingWrite(p);
  if (!more) {
    SpinGuard lock(p.Lock);
    more = !p.TxQueue.empty();
  }
  if (more) SetTimer(p, kTimerTxDrain, 10, DrainTimer);
}

// Under the port lock: the bytes appended to the transmit queue in pieces of
// at most 2048, emulated, while the queue holds less than PortMaxTxQueue
// bytes; bytes accepted before (the assembly buffer's) are appended whatever
// it holds. Returns the bytes appended.
namespace {

ULONG Enqueue(Port& p, const UCHAR* bytes, ULONG n, bool accepted) {
  const ULONG max = Current().PortMaxTxQueue;
  ULONG at = 0;
  while (at < n && (accepted || p.TxQueued < max)) {
    ULONG len = std::min(kPieceSize, n - at);
    Buffer* b = CreateBuffer(len);
    if (!b) break;
    std::memcpy(b->DataPtr, bytes + at, len);
    Emulate(p, b->DataPtr, len);
    p.Perf.TransmittedCount += len;
    p.TxQueue.push_back(b);
    p.TxQueued += len;
    at += len;
  }
  return at;
}

// A flow character for the line: dropped (and counted) when the queue is full.

}  // namespace

void QueueForTransmit(Port& p, const UCHAR* bytes, ULONG n) {
  {
    SpinGuard lock(p.Lock);
    if (Enqueue(p, bytes, n, false) < n) ++p.Perf.BufferOverrunErrorCount;
  }
  Drain(p);
}

// Under the port lock: what the assembly buffer holds goes to the queue.
namespace {

bool FlushAssembly(Port& p) {
  if (p.AsmFill == 0) return false;
  Enqueue(p, p.AsmBuffer, p.AsmFill, true);
  p.AsmFill = 0;
  return true;
}

}  // namespace

void SendAssembled(Port& p) {
  bool flushed = false;
  {
    SpinGuard lock(p.Lock);
    flushed = FlushAssembly(p);
  }
  if (flushed) Drain(p);
}

namespace {

void AssemblyExpired(Port& p, ULONG) {
  SendAssembled(p);
  RaiseEvents(p, kEvTxEmpty);
}

// Under the port lock: bytes of a write through the assembly buffer to the
// queue. The buffer and the queue change in one step, so that bytes the
// assembly timer sends meanwhile are neither sent again nor passed by later
// ones. Returns the bytes taken; those beyond the queue's room are left to
// the caller. *Assembled: the assembly buffer went to the queue.
ULONG Take(Port& p, const UCHAR* bytes, ULONG n, bool* assembled) {
  const ULONG f = p.AsmFill;
  if (DirectMode(p)) return Enqueue(p, bytes, n, false);
  if (n + f > kAssemblySize) {
    StopTimer(p, kTimerAssembly);
    FlushAssembly(p);
    *assembled = true;
    return Enqueue(p, bytes, n, false);
  }
  if (f == 0 && n >= p.AsmThreshold) {
    StopTimer(p, kTimerAssembly);
    return Enqueue(p, bytes, n, false);
  }
  // The buffer takes bytes only while the queue has room for what it sends.
  if (p.TxQueued >= Current().PortMaxTxQueue) return 0;
  StopTimer(p, kTimerAssembly);
  std::memcpy(p.AsmBuffer + f, bytes, n);
  p.AsmFill = f + n;
  if (p.AsmFill > p.AsmThreshold) {
    *assembled = FlushAssembly(p);
  } else if (p.AsmInterval) {
    SetTimer(p, kTimerAssembly, p.AsmInterval, AssemblyExpired);
  }
  return n;
}

}  // namespace

ULONG SendThroughAssembly(Port& p, const UCHAR* bytes, ULONG n) {
  ULONG taken = 0;
  bool assembled = false;
  {
    SpinGuard lock(p.Lock);
    taken = Take(p, bytes, n, &assembled);
  }
  if (taken || assembled) Drain(p);
  if (assembled) RaiseEvents(p, kEvTxEmpty);
  return taken;
}

// The time a write may wait (held, or for room in the queue): its total
// write time-out, or 600 s when neither value is set.
ULONG WriteWaitMs(const Port& p, ULONG n) {
  const SerialTimeouts& t = p.Timeouts;
  if (t.WriteMultiplier == 0 && t.WriteConstant == 0) return kHeldWriteDefaultMs;
  ULONGLONG ms = static_cast<ULONGLONG>(n) * t.WriteMultiplier + t.WriteConstant;
  return ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<ULONG>(ms);
}

void SignalAndComplete(Port& p, Request* r, NTSTATUS s, ULONG info) {
  SignalWriter(p);
  Complete(r, s, info);
}

void PacingDone(Port& p, ULONG) {
  Request* r = nullptr;
  {
    SpinGuard lock(p.Lock);
    if (p.PendingWrite && p.WriteSent) {
      r = p.PendingWrite;
      p.PendingWrite = nullptr;
    }
  }
  if (r) SignalAndComplete(p, r, STATUS_SUCCESS, r->Length);
}

// A write held, or waiting for room, until its time-out: it reports the
// bytes the queue took.
void HeldWriteExpired(Port& p, ULONG) {
  Request* r = nullptr;
  ULONG taken = 0;
  {
    SpinGuard lock(p.Lock);
    if (p.PendingWrite && !p.WriteSent) {
      r = p.PendingWrite;
      p.PendingWrite = nullptr;
      taken = p.WriteTaken;
    }
  }
  if (r) SignalAndComplete(p, r, STATUS_TIMEOUT, taken);
}

// The write waiting for room takes what the queue has room for now; it
// completes once the queue has taken all of it. Not while transmission is
// held: a held write waits for its resumption.
void FillPendingWrite(Port& p) {
  Request* done = nullptr;
  bool assembled = false;
  {
    SpinGuard lock(p.Lock);
    Request* w = p.PendingWrite;
    if (!w || p.WriteSent || p.TxHeld) return;
    p.WriteTaken += Take(p, w->Buffer + p.WriteTaken, w->Length - p.WriteTaken, &assembled);
    if (p.WriteTaken == w->Length) std::swap(done, p.PendingWrite);
  }
  if (assembled) RaiseEvents(p, kEvTxEmpty);
  if (!done) return;
  StopTimer(p, kTimerHeldWrite);
  SignalAndComplete(p, done, STATUS_SUCCESS, done->Length);
}

// ---- shared with the control requests and the driver ---------------------------------------

void HoldTransmission(Port& p) {
  SpinGuard lock(p.Lock);
  p.TxHeld = true;
}

// The held write goes to the queue as far as it has room; the rest waits for
// room under the write's time-out.
void ResumeTransmission(Port& p) {
  {
    SpinGuard lock(p.Lock);
    if (!p.TxHeld || p.Unconfirmed >= p.TxWindow || !(p.Dce & kDceCts) ||
        (p.HoldReasons & (kHoldXoffReceived | kHoldBreakOn))) {
      return;
    }
    p.TxHeld = false;
  }
  FillPendingWrite(p);
  Drain(p);
}

void SendImmediate(Port& p, UCHAR c) {
  Buffer* b = CreateBuffer(1);
  if (!b) return;
  b->DataPtr[0] = c;
  Emulate(p, b->DataPtr, 1);
  UCHAR param7 = 0;
  {
    SpinGuard lock(p.Lock);
    if (!p.AckHeld) {
      param7 = static_cast<UCHAR>(p.FramesSinceAck);
      p.FramesSinceAck = 0;
    }
    ++p.Unconfirmed;
  }
  SendBuffer(STD_DATA_REQ, p.Session, b, param7);
}

}  // namespace internal
}  // namespace orb::serial
