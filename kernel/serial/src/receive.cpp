// The receive side of a port: the frames the board indicates, processed as
// the line settings ask, queued and served to reads under the serial
// time-outs, flow control back to the board, and the modem signals' status
// the board reports.
#include <algorithm>
#include <cstring>
#include <deque>
#include <vector>

#include "internal.h"
#include "runtime/primcodes.h"

namespace orb::serial {
namespace internal {

// ---- receive --------------------------------------------------------------------------------

// Copies queued bytes out (port lock held); true when flow may go on again.
ULONG CopyOut(Port& p, PUCHAR out, ULONG max, bool* flowOn) {
  *flowOn = false;
  if (p.HoldReasons & kHoldBreakOn) return 0;
  ULONG n = 0;
  while (n < max && !p.RxList.empty()) {
    Buffer* b = p.RxList.front();
    ULONG avail = b->Length - p.RxOffset;
    ULONG take = std::min(avail, max - n);
    std::memcpy(out + n, b->DataPtr + p.RxOffset, take);
    n += take;
    p.RxOffset += take;
    if (p.RxOffset >= b->Length) {
      p.RxList.pop_front();
      ReleaseBuffer(b);
      p.RxOffset = 0;
    }
  }
  p.RxQueued -= n;
  *flowOn = static_cast<LONGLONG>(p.RxQueued) < p.Handflow.XonLimit;
  return n;
}

namespace {

ULONG ChainLength(const Buffer* b) {
  ULONG n = 0;
  for (; b; b = b->Next) n += b->Length;
  return n;
}

void FlowOff(Port& p) {
  bool sendXoff = false;
  {
    SpinGuard lock(p.Lock);
    if ((p.Handflow.FlowReplace & kAutoReceive) && !(p.FlowOff & kFlowXoffSent)) {
      p.FlowOff |= kFlowXoffSent;
      sendXoff = true;
    }
    p.AckHeld = true;
  }
  if (sendXoff) QueueForTransmit(p, &p.Chars.XoffChar, 1);
}

}  // namespace

void ReadTimedOut(Port& p, ULONG) {
  Request* r = nullptr;
  ULONG got = 0;
  {
    SpinGuard lock(p.Lock);
    r = p.PendingRead;
    p.PendingRead = nullptr;
    got = p.ReadCopied;
  }
  StopTimer(p, kTimerReadInterval);
  StopTimer(p, kTimerReadTotal);
  if (r) Complete(r, STATUS_TIMEOUT, got);
}

namespace {

// Builds a frame's bytes again where bytes are dropped or escapes inserted.
std::vector<UCHAR> Process(Port& p, const std::vector<UCHAR>& in, bool fromBoard, bool* changed) {
  std::vector<UCHAR> out;
  out.reserve(in.size() * (p.EscapeChar ? 3 : 1));
  *changed = false;
  UCHAR wl = p.LineControl.WordLength;
  for (UCHAR c : in) {
    if (fromBoard && (p.Handflow.FlowReplace & kNullStripping) && c == 0) {
      *changed = true;
      continue;
    }
    if (wl < 8 && (p.Dce & kDceDcd)) {
      int ones = __builtin_popcount(c);
      bool pass = p.LineControl.Parity == 1 ? (ones & 1) != 0 : p.LineControl.Parity == 2 ? (ones & 1) == 0 : true;
      if (!pass) {
        *changed = true;
        continue;
      }
      UCHAR mask = wl == 5 ? 0x1F : wl == 6 ? 0x3F : 0x7F;
      if ((c & mask) != c) *changed = true;
      c = static_cast<UCHAR>(c & mask);
    }
    if (fromBoard && (p.Handflow.FlowReplace & kAutoTransmit)) {
      if (c == p.Chars.XonChar) {
        {
          SpinGuard lock(p.Lock);
          p.HoldReasons &= ~kHoldXoffReceived;
        }
        ResumeTransmission(p);
      } else if (c == p.Chars.XoffChar) {
        {
          SpinGuard lock(p.Lock);
          p.HoldReasons |= kHoldXoffReceived;
        }
        HoldTransmission(p);
        if ((p.Handflow.FlowReplace & kRtsMask) == kRtsMask) {
          p.DtrRts &= static_cast<UCHAR>(~0x02);
          SendDteSignals(p);
        }
      }
    }
    if (fromBoard && p.EscapeChar && c == p.EscapeChar) {
      out.push_back(p.EscapeChar);
      out.push_back(0x00);
      *changed = true;
    }
    out.push_back(c);
  }
  return out;
}

// A received frame: from the board (its data taken) or built locally.

}  // namespace

void Receive(Port& p, Buffer* data, UCHAR param7, bool fromBoard) {
  if (fromBoard) {
    bool resume = false;
    {
      SpinGuard lock(p.Lock);
      p.Unconfirmed -= std::min<ULONG>(param7, p.Unconfirmed);
      resume = p.TxHeld && p.Unconfirmed < p.TxWindow;
    }
    if (resume) ResumeTransmission(p);
  }
  ULONG length = ChainLength(data);
  if (length == 0) {
    if (data) ReleaseBufferChain(data);
    return;
  }
  bool full = false;
  {
    SpinGuard lock(p.Lock);
    full = p.RxQueued >= p.RxBufferSize;
    // While acknowledgements are held the board still sends what its window
    // allows (the frames it sent before it heard nothing more): those are
    // kept past the queue's size, at most one window of frames. Only a frame
    // beyond the window is an overrun.
    if (full && fromBoard && p.AckHeld && p.FramesSinceAck < p.TxWindow) full = false;
    if (full) {
      ++p.Perf.BufferOverrunErrorCount;
      ++p.FramesSinceAck;
    }
  }
  if (full) {
    FlowOff(p);
    ReleaseBufferChain(data);
    return;
  }
  bool process = p.LineControl.WordLength < 8 ||
                 (fromBoard && ((p.Handflow.FlowReplace & (kAutoTransmit | kNullStripping)) || p.EscapeChar));
  std::deque<Buffer*> pieces;
  std::vector<UCHAR> bytes;
  if (process) {
    for (const Buffer* b = data; b; b = b->Next) bytes.insert(bytes.end(), b->DataPtr, b->DataPtr + b->Length);
    bool changed = false;
    std::vector<UCHAR> out = Process(p, bytes, fromBoard, &changed);
    if (changed) {
      ReleaseBufferChain(data);
      data = nullptr;
      for (size_t at = 0; at < out.size(); at += kPieceSize) {
        ULONG n = static_cast<ULONG>(std::min<size_t>(kPieceSize, out.size() - at));
        Buffer* b = CreateBuffer(n);
        if (!b) break;
        std::memcpy(b->DataPtr, out.data() + at, n);
        pieces.push_back(b);
      }
      bytes = out;
    }
  }
  if (data) {
    while (data) {
      Buffer* next = data->Next;
      data->Next = nullptr;
      if (data->Length) {
        pieces.push_back(data);
      } else {
        ReleaseBuffer(data);
      }
      data = next;
    }
  }
  ULONG added = 0;
  for (Buffer* b : pieces) added += b->Length;
  bool flowOff = false;
  bool full80 = false;
  {
    SpinGuard lock(p.Lock);
    p.Perf.ReceivedCount += added;
    if (p.RxList.empty()) p.RxOffset = 0;
    for (Buffer* b : pieces) p.RxList.push_back(b);
    p.RxQueued += added;
  }
  ServeRead(p);
  UCHAR ackCount = 0;
  bool ack = false;
  {
    SpinGuard lock(p.Lock);
    if (fromBoard) {
      flowOff = static_cast<LONGLONG>(p.RxQueued) > static_cast<LONGLONG>(p.RxBufferSize) - p.Handflow.XoffLimit;
    }
    full80 = static_cast<ULONGLONG>(p.RxQueued) * 5 >= static_cast<ULONGLONG>(p.RxBufferSize) * 4;
    if (fromBoard) {
      ++p.FramesSinceAck;
      if (!p.AckHeld && p.FramesSinceAck > p.AckThreshold) {
        ack = true;
        ackCount = static_cast<UCHAR>(p.FramesSinceAck);
        p.FramesSinceAck = 0;
      }
    }
  }
  if (flowOff) FlowOff(p);
  if (full80) RaiseEvents(p, kEvRx80Full);
  if (ack) SendToBoard(STD_DATA_ACK, p.Session, nullptr, 0, ackCount);
  ULONG events = kEvRxChar;
  if (p.Chars.EventChar) {
    if (bytes.empty()) {
      for (Buffer* b : pieces) {
        if (std::memchr(b->DataPtr, p.Chars.EventChar, b->Length)) events |= kEvRxFlag;
      }
    } else if (std::find(bytes.begin(), bytes.end(), p.Chars.EventChar) != bytes.end()) {
      events |= kEvRxFlag;
    }
  }
  RaiseEvents(p, events);
}

void InsertStatus(Port& p) {
  if (!p.EscapeChar) return;
  Buffer* b = CreateBuffer(3);
  if (!b) return;
  b->DataPtr[0] = p.EscapeChar;
  b->DataPtr[1] = 3;
  b->DataPtr[2] = static_cast<UCHAR>(p.ModemStatus);
  Receive(p, b, 0, false);
}

void OnDce(Port& p, const Buffer* data) {
  std::vector<UCHAR> d;
  for (const Buffer* b = data; b; b = b->Next) d.insert(d.end(), b->DataPtr, b->DataPtr + b->Length);
  bool found = false;
  UCHAR v = 0;
  for (size_t at = 0; at + 2 <= d.size();) {
    if (d[at] == 0x14 && d[at + 1] >= 1 && at + 2 < d.size()) {
      v = d[at + 2];
      found = true;
      break;
    }
    at += 2 + d[at + 1];
  }
  if (!found) return;
  ULONG events = 0;
  {
    SpinGuard lock(p.Lock);
    UCHAR changed = static_cast<UCHAR>(v ^ p.Dce);
    ULONG ms = 0;
    if (v & kDceCts) ms |= kMsCts;
    if (v & kDceDsr) ms |= kMsDsr;
    if (v & kDceRi) ms |= kMsRi;
    if (v & kDceDcd) ms |= kMsDcd;
    if (changed & kDceCts) ms |= 0x01, events |= kEvCts;
    if (changed & kDceDsr) ms |= 0x02, events |= kEvDsr;
    if (changed & kDceRi) ms |= 0x04, events |= kEvRing;
    if (changed & kDceDcd) ms |= 0x08, events |= kEvRlsd;
    p.ModemStatus = ms;
    p.Dce = v;
  }
  if (v & kDceCts) {
    ResumeTransmission(p);
  } else {
    HoldTransmission(p);
  }
  InsertStatus(p);
  RaiseEvents(p, events);
}

// ---- shared with the control requests and the driver ---------------------------------------

void ServeRead(Port& p) {
  Request* r = nullptr;
  ULONG got = 0;
  bool flowOn = false;
  StopTimer(p, kTimerReadInterval);
  {
    SpinGuard lock(p.Lock);
    if (!p.PendingRead) return;
    Request* pending = p.PendingRead;
    p.ReadCopied += CopyOut(p, pending->Buffer + p.ReadCopied, pending->Length - p.ReadCopied, &flowOn);
    if (p.ReadCopied == pending->Length) {
      r = pending;
      got = p.ReadCopied;
      p.PendingRead = nullptr;
    } else if (p.ReadIntervalActive) {
      SetTimer(p, kTimerReadInterval, p.Timeouts.ReadInterval, ReadTimedOut);
    }
  }
  if (r) StopTimer(p, kTimerReadTotal);
  if (flowOn) FlowOn(p);
  if (r) Complete(r, STATUS_SUCCESS, got);
}

void FlowOn(Port& p) {
  bool ack = false;
  UCHAR count = 0;
  bool xon = false;
  bool rts = false;
  {
    SpinGuard lock(p.Lock);
    if (p.AckHeld) {
      p.AckHeld = false;
      ack = true;
      count = static_cast<UCHAR>(p.FramesSinceAck);
      p.FramesSinceAck = 0;
    }
    if ((p.Handflow.FlowReplace & kAutoReceive) && (p.FlowOff & kFlowXoffSent)) {
      rts = (p.Handflow.FlowReplace & kRtsMask) == kRtsMask;
      p.FlowOff &= ~kFlowXoffSent;
      xon = true;
    }
  }
  if (ack) SendToBoard(STD_DATA_ACK, p.Session, nullptr, 0, count);
  if (rts) {
    p.DtrRts |= 0x02;
    SendDteSignals(p);
  }
  if (xon) QueueForTransmit(p, &p.Chars.XonChar, 1);
}

}  // namespace internal
}  // namespace orb::serial
