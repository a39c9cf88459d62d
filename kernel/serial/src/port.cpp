// The port: its record set up and emptied, the primitives of its session
// handed to the parts (the session, receive and transmit sides: session.cpp,
// receive.cpp, transmit.cpp), wait events, purges and the end of what
// pends, and the requests of its device: open, close, read, write, cancel.
#include <algorithm>
#include <cstring>
#include <deque>
#include <new>
#include <thread>

#include "internal.h"
#include "runtime/primcodes.h"
#include "runtime/prims.h"

namespace orb::serial {
namespace internal {
namespace {

constexpr LONGLONG kWriterWait = -200000000;  // 20 s in 100 ns units

}  // namespace

// ---- shared with the control requests and the driver ---------------------------------------

void InitPort(Port& p) {
  const Settings& s = Current();
  KeInitializeSpinLock(&p.Lock);
  KeInitializeSpinLock(&p.TimerLock);
  KeInitializeSpinLock(&p.TxLock);
  KeInitializeEvent(&p.WriteEvent, SynchronizationEvent, TRUE);
  p.RxBufferSize = s.PortMaxRxQueue;
  p.Timeouts = {s.ReadIntervalTimeout, s.ReadTotalTimeoutMultiplier, s.ReadTotalTimeoutConstant,
                s.WriteTotalTimeoutMultiplier, s.WriteTotalTimeoutConstant};
  p.Handflow = {0, 0, static_cast<LONG>(p.RxBufferSize / 2), static_cast<LONG>(p.RxBufferSize / 4)};
  p.AsmThreshold = s.TxAssemblySize;
  p.AsmInterval = s.TxAssemblyIntervalTimeout;
  p.AsmBuffer = new (std::nothrow) UCHAR[kAssemblySize];
  if (!p.AsmBuffer) LogText(3, 21, "Memory allocation failure (Assembly buffer)");
  SerialCommProp& c = p.Props;
  c = {};
  c.PacketLength = 64;
  c.PacketVersion = 2;
  c.ServiceMask = 1;
  c.MaxTxQueue = s.PortMaxTxQueue;
  c.MaxRxQueue = s.PortMaxRxQueue;
  c.MaxBaud = 0x10000000;
  c.ProvSubType = 6;
  c.ProvCapabilities = 0xF7;
  c.SettableParams = 0x52;
  c.SettableBaud = 0x1007FFFF;
  c.SettableData = 0x000F;
  c.SettableStopParity = 0x0707;
  c.CurrentTxQueue = s.PortMaxTxQueue;
  c.CurrentRxQueue = s.PortMaxRxQueue;
}

void ReleaseQueues(Port& p) {
  std::deque<Buffer*> rx, tx;
  {
    SpinGuard lock(p.Lock);
    rx.swap(p.RxList);
    tx.swap(p.TxQueue);
    p.RxQueued = p.TxQueued = 0;
    p.RxOffset = 0;
    p.AsmFill = 0;
  }
  // Once the system goes down, buffer chains are no longer given back.
  if (ShuttingDown()) return;
  for (Buffer* b : rx) ReleaseBuffer(b);
  for (Buffer* b : tx) ReleaseBuffer(b);
}

void FreePortQueues(Port& p) {
  ReleaseQueues(p);
  delete[] p.AsmBuffer;
  p.AsmBuffer = nullptr;
}

void OnPrimitive(Port& p, Prim* pr) {
  USHORT code = pr->Code;
  if (code >= MGR_CLOSE_USER && code <= MGR_STACK_TRAFFIC_ON) {
    OnManager(p, pr);
    return;
  }
  if (code >= MGR_PROFILE_NAME && code <= MGR_USER_ERR) {
    OnManager(p, pr);
    return;
  }
  switch (code) {
    case STD_DATA_CONF: {
      bool resume = false;
      {
        SpinGuard lock(p.Lock);
        p.Unconfirmed -= std::min<ULONG>(pr->Param[7], p.Unconfirmed);
        resume = p.TxHeld && p.Unconfirmed < p.TxWindow;
      }
      if (resume) ResumeTransmission(p);
      break;
    }
    case STD_DATA_IND: {
      Buffer* data = pr->Data;
      pr->Data = nullptr;
      if (p.State == kOpen || p.State == kTrafficOff) {
        Receive(p, data, pr->Param[7], true);
      } else if (data) {
        ReleaseBufferChain(data);
      }
      break;
    }
    case DM_RS232_DTE_ASK:
      SendDteSignals(p);
      break;
    case DM_RS232_DCE_IND:
      OnDce(p, pr->Data);
      break;
    default:
      break;
  }
  rtm::ReleasePrimAndData(pr);
}

void RaiseEvents(Port& p, ULONG events) {
  Request* w = nullptr;
  ULONG hit = 0;
  {
    SpinGuard lock(p.Lock);
    hit = events & p.WaitMask;
    if (hit && p.PendingWait) {
      w = p.PendingWait;
      p.PendingWait = nullptr;
    }
  }
  if (!w) return;
  std::memcpy(w->Buffer, &hit, sizeof hit);
  Complete(w, STATUS_SUCCESS, sizeof hit);
}

void TakeWait(Port& p, Request** out) {
  SpinGuard lock(p.Lock);
  *out = p.PendingWait;
  p.PendingWait = nullptr;
}

void SendDteSignals(Port& p) {
  if (ShuttingDown()) return;
  const UCHAR sig[3] = {0x13, 0x01, static_cast<UCHAR>(p.DtrRts & 0x03)};
  SendToBoard(DM_RS232_DTE_SIG, p.Session, sig, sizeof sig);
}

void Purge(Port& p, ULONG mask) {
  Request* write = nullptr;
  Request* read = nullptr;
  ULONG got = 0;
  bool flowOn = false;
  std::deque<Buffer*> rx, tx;
  {
    SpinGuard lock(p.Lock);
    if (mask & 0x08) {
      rx.swap(p.RxList);
      p.RxQueued = 0;
      p.RxOffset = 0;
      flowOn = true;
    }
    if (mask & 0x01) std::swap(write, p.PendingWrite);
    if (mask & 0x04) {
      tx.swap(p.TxQueue);
      p.TxQueued = 0;
      p.AsmFill = 0;
    }
    if (mask & 0x02) {
      std::swap(read, p.PendingRead);
      got = p.ReadCopied;
    }
  }
  for (Buffer* b : rx) ReleaseBuffer(b);
  for (Buffer* b : tx) ReleaseBuffer(b);
  if (mask & 0x04) {
    // Room for a write that waits for it.
    FillPendingWrite(p);
    Drain(p);
  }
  if (flowOn) FlowOn(p);
  if (mask & 0x01) RaiseEvents(p, kEvErr);
  if (write) {
    StopTimer(p, kTimerWritePacing);
    StopTimer(p, kTimerHeldWrite);
    SignalAndComplete(p, write, kStatusCancelled, 0);
  }
  if (read) {
    StopTimer(p, kTimerReadInterval);
    StopTimer(p, kTimerReadTotal);
    Complete(read, kStatusCancelled, got);
  }
}

void EndRequests(Port& p, NTSTATUS s) {
  Request* wait = nullptr;
  Request* read = nullptr;
  Request* write = nullptr;
  ULONG got = 0;
  {
    SpinGuard lock(p.Lock);
    std::swap(wait, p.PendingWait);
    std::swap(read, p.PendingRead);
    std::swap(write, p.PendingWrite);
    got = p.ReadCopied;
  }
  StopTimer(p, kTimerReadInterval);
  StopTimer(p, kTimerReadTotal);
  StopTimer(p, kTimerWritePacing);
  StopTimer(p, kTimerHeldWrite);
  if (wait) Complete(wait, s, 0);
  if (read) Complete(read, s, got);
  if (write) Complete(write, s, 0);
  SignalWriter(p);
}

void EndPort(Port& p) {
  NTSTATUS s = p.Refusal;
  if (s == STATUS_SUCCESS) p.Refusal = s = kStatusDeletePending;
  EndOpen(p, s);
  EndRequests(p, s);
  EndSession(p);
}

}  // namespace internal

// ---- requests --------------------------------------------------------------------------------

using namespace internal;

NTSTATUS Create(Port* p, Request* r, bool asDirectory) {
  if (NTSTATUS refused = p->Refusal; refused != STATUS_SUCCESS) return refused;
  NTSTATUS st = STATUS_SUCCESS;
  if (asDirectory) {
    LogText(3, 14, "Attempt to open a Serial Port as a directory!");
    st = kStatusNotADirectory;
  }
  if (ShuttingDown()) {
    LogText(3, 16, "Attempt to open a Serial Port after system shutdown!");
    return STATUS_UNSUCCESSFUL;
  }
  // A closed port whose last session is still being closed opens once the
  // closing requests have gone out, and sends its MGR_OPEN_USER once the
  // board has answered them (the supervision runs meanwhile), so that
  // nothing of the closed session is taken for the new one.
  bool sendNow = false;
  for (;;) {
    {
      SpinGuard lock(p->Lock);
      if (p->State != kClosed) break;
      if (p->Senders == 0 && !p->CloseOwed) {
        if (st != STATUS_SUCCESS) return st;
        p->State = kOpeningUser;
        if (++p->OpenGeneration == kAnyOpen) ++p->OpenGeneration;
        p->LastCode = 0;
        p->PendingOpen = r;
        p->Retries = 1;
        p->StackSent = false;
        p->TimerActive = true;
        sendNow = p->ClosesUnanswered == 0;
        p->OpenDeferred = !sendNow;
        p->UserOpenSent = sendNow;
        if (sendNow) ++p->Senders;
        Supervise(*p, kSupervisionMs, OpenExpired);
        st = STATUS_PENDING;
        break;
      }
    }
    std::this_thread::yield();
  }
  if (st != STATUS_PENDING) {
    LogText(3, 15, "Attempt to open a non closed port!");
    return STATUS_UNSUCCESSFUL;
  }
  if (sendNow) {
    SendOpenUser(*p);
    EndSending(*p);
  }
  return STATUS_PENDING;
}

NTSTATUS Close(Port* p) {
  if (!EndSession(*p)) {
    LogPort(*p, 0xE800000D, 11, STATUS_UNSUCCESSFUL);
    return STATUS_UNSUCCESSFUL;
  }
  if (Current().LogLevel) LogPort(*p, 0x6800000C, 9, STATUS_SUCCESS);
  if (!ShuttingDown()) ReleaseQueues(*p);
  return STATUS_SUCCESS;
}

NTSTATUS Flush(Port* p) {
  SendAssembled(*p);
  Drain(*p);
  return STATUS_SUCCESS;
}

NTSTATUS Cleanup(Port* p) {
  SendAssembled(*p);
  Drain(*p);
  // An open still running ends here, undone on the board, so that the port
  // can be opened again.
  EndOpen(*p, kStatusCancelled);
  EndRequests(*p, kStatusCancelled);
  return STATUS_SUCCESS;
}

bool CancelRequest(Port* p, Request* r) {
  bool isOpen = false, isRead = false, isWrite = false, isWait = false;
  ULONG got = 0;
  {
    SpinGuard lock(p->Lock);
    if (p->PendingOpen == r) isOpen = true;
    if (p->PendingRead == r) {
      isRead = true;
      got = p->ReadCopied;
      p->PendingRead = nullptr;
    }
    if (p->PendingWrite == r) {
      isWrite = true;
      p->PendingWrite = nullptr;
    }
    if (p->PendingWait == r) {
      isWait = true;
      p->PendingWait = nullptr;
    }
  }
  if (isOpen) {
    EndOpen(*p, kStatusCancelled);
    return true;
  }
  if (isRead) {
    StopTimer(*p, kTimerReadInterval);
    StopTimer(*p, kTimerReadTotal);
    Complete(r, kStatusCancelled, got);
  }
  if (isWrite) {
    StopTimer(*p, kTimerWritePacing);
    StopTimer(*p, kTimerHeldWrite);
    SignalAndComplete(*p, r, kStatusCancelled, 0);
  }
  if (isWait) Complete(r, kStatusCancelled, 0);
  return isRead || isWrite || isWait;
}

NTSTATUS Read(Port* p, Request* r, ULONG* info) {
  *info = 0;
  if (NTSTATUS refused = p->Refusal; refused != STATUS_SUCCESS) return refused;
  ULONG n = r->Length;
  if (ShuttingDown() || n == 0) return STATUS_SUCCESS;
  Request* earlier = nullptr;
  ULONG earlierGot = 0;
  {
    SpinGuard lock(p->Lock);
    std::swap(earlier, p->PendingRead);
    earlierGot = p->ReadCopied;
  }
  if (earlier) {
    StopTimer(*p, kTimerReadInterval);
    StopTimer(*p, kTimerReadTotal);
    Complete(earlier, STATUS_SUCCESS, earlierGot);
  }
  if (p->State == kDisconnected) return kStatusDisconnected;
  const SerialTimeouts t = p->Timeouts;
  constexpr ULONG kMax = 0xFFFFFFFF;
  bool totalActive = t.ReadConstant != 0 || t.ReadMultiplier != 0;
  bool intervalActive = t.ReadInterval != 0 && t.ReadInterval != kMax;
  bool flowOn = false;
  ULONG k = 0;
  {
    SpinGuard lock(p->Lock);
    k = CopyOut(*p, r->Buffer, n, &flowOn);
    bool pend = k < n;
    if (pend && t.ReadInterval == kMax) {
      if (t.ReadMultiplier == 0 && t.ReadConstant == 0) {
        pend = false;
      } else if (t.ReadConstant == kMax) {
        pend = true;
      } else if (t.ReadMultiplier != kMax) {
        pend = k == 0;
      }
    }
    if (pend) {
      p->PendingRead = r;
      p->ReadCopied = k;
      p->ReadIntervalActive = intervalActive;
      p->ReadTotalActive = totalActive;
      // Without total time-outs the read waits until it is full (or
      // cancelled), as on Windows.
      if (totalActive) {
        ULONGLONG ms = static_cast<ULONGLONG>(t.ReadConstant) + static_cast<ULONGLONG>(n) * t.ReadMultiplier;
        SetTimer(*p, kTimerReadTotal, ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<ULONG>(ms), ReadTimedOut);
      }
      if (intervalActive && k > 0) SetTimer(*p, kTimerReadInterval, t.ReadInterval, ReadTimedOut);
    }
    if (!pend) *info = k;
    if (pend) r = nullptr;
  }
  if (flowOn) FlowOn(*p);  // takes the lock itself
  return r ? STATUS_SUCCESS : STATUS_PENDING;
}

NTSTATUS Write(Port* p, Request* r, ULONG* info, bool passive) {
  *info = 0;
  if (NTSTATUS refused = p->Refusal; refused != STATUS_SUCCESS) return refused;
  ULONG n = r->Length;
  if (ShuttingDown() || n == 0) return STATUS_SUCCESS;
  if (p->State == kDisconnected) return kStatusDisconnected;
  if (passive) {
    LARGE_INTEGER timeout;
    timeout.QuadPart = kWriterWait;
    KeWaitForSingleObject(&p->WriteEvent, Executive, KernelMode, FALSE, &timeout);
    // Removed meanwhile: the next writer waiting is let go too.
    if (NTSTATUS refused = p->Refusal; refused != STATUS_SUCCESS) {
      SignalWriter(*p);
      return refused;
    }
  }
  Request* earlier = nullptr;
  bool earlierSent = false;
  ULONG earlierTaken = 0;
  {
    SpinGuard lock(p->Lock);
    std::swap(earlier, p->PendingWrite);
    earlierSent = p->WriteSent;
    earlierTaken = p->WriteTaken;
  }
  if (earlier) {
    StopTimer(*p, kTimerWritePacing);
    StopTimer(*p, kTimerHeldWrite);
    // Bytes that went out already for pacing are not sent a second time; a
    // write still waiting gives what the queue takes now, and reports that.
    ULONG done = earlier->Length;
    if (!earlierSent) {
      done = earlierTaken + SendThroughAssembly(*p, earlier->Buffer + earlierTaken, earlier->Length - earlierTaken);
    }
    Complete(earlier, STATUS_SUCCESS, done);
  }
  // Held, the write waits for transmission to resume; beyond the queue's
  // room, the rest waits for room. Either within its time-out.
  auto wait = [&](ULONG taken) {
    p->PendingWrite = r;
    p->WriteSent = false;
    p->WriteTaken = taken;
    SetTimer(*p, kTimerHeldWrite, WriteWaitMs(*p, n), HeldWriteExpired);
  };
  {
    SpinGuard lock(p->Lock);
    if (p->TxHeld) {
      wait(0);
      return STATUS_PENDING;
    }
  }
  const ULONG taken = SendThroughAssembly(*p, r->Buffer, n);
  if (taken < n) {
    {
      SpinGuard lock(p->Lock);
      wait(taken);
    }
    FillPendingWrite(*p);  // room the queue made meanwhile
    return STATUS_PENDING;
  }
  ULONG baud = p->BaudRate ? p->BaudRate : 1;
  ULONGLONG t = static_cast<ULONGLONG>(n) * 9000 / baud;
  if (t < 32) {
    *info = n;
    SignalWriter(*p);
    return STATUS_SUCCESS;
  }
  {
    SpinGuard lock(p->Lock);
    p->PendingWrite = r;
    p->WriteSent = true;
  }
  SetTimer(*p, kTimerWritePacing, static_cast<ULONG>(std::min<ULONGLONG>(t - 16, 0x7FFFFFFF)), PacingDone);
  return STATUS_PENDING;
}

void RefuseRequests(Port* p, NTSTATUS s) {
  p->Refusal = s;
  SignalWriter(*p);
}

void Suspend(Port* p) {
  Request* open = nullptr;
  Request* write = nullptr;
  Request* read = nullptr;
  ULONG got = 0;
  ULONG events = 0;
  {
    SpinGuard lock(p->Lock);
    if (p->State != kOpen) return;
    p->State = kSuspended;
    std::swap(open, p->PendingOpen);
    std::swap(write, p->PendingWrite);
    ULONG ms = 0;
    if (p->Dce & kDceCts) ms |= 0x01, events |= kEvCts;
    if (p->Dce & kDceDsr) ms |= 0x02, events |= kEvDsr;
    if (p->Dce & kDceRi) ms |= 0x04, events |= kEvRing;
    if (p->Dce & kDceDcd) ms |= 0x08, events |= kEvRlsd;
    p->ModemStatus = ms;
    p->Dce = 0;
  }
  Complete(open, kStatusCancelled, 0);
  if (write) {
    StopTimer(*p, kTimerWritePacing);
    StopTimer(*p, kTimerHeldWrite);
    SignalAndComplete(*p, write, kStatusCancelled, 0);
  }
  SignalWriter(*p);
  InsertStatus(*p);
  RaiseEvents(*p, events);
  {
    SpinGuard lock(p->Lock);
    std::swap(read, p->PendingRead);
    got = p->ReadCopied;
  }
  if (read) {
    StopTimer(*p, kTimerReadInterval);
    StopTimer(*p, kTimerReadTotal);
    Complete(read, STATUS_SUCCESS, got);
  }
}

}  // namespace orb::serial
