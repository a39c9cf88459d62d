// Port I/O over board sessions: the open sequence and the session's states,
// reads and writes with the serial time-outs, flow control with the board,
// the assembly buffer, modem signals and wait events.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "bytes/bytes.h"
#include "internal.h"
#include "runtime/primcodes.h"
#include "runtime/prims.h"

namespace orb::serial {
namespace internal {
namespace {

constexpr ULONG kSupervisionMs = 1000;
constexpr ULONG kStackAnswerMs = 10000;  // the stack's first answer after its open and link
constexpr ULONG kActiveMs = 20000;       // traffic after MGR_STACK_ACTIVE
constexpr ULONG kRetryMs = 1000;
constexpr ULONG kMaxAttempts = 19;
constexpr ULONG kHeldWriteDefaultMs = 600000;
constexpr LONGLONG kWriterWait = -200000000;  // 20 s in 100 ns units

using orb::bytes::GetBe16;

void Complete(Request* r, NTSTATUS s, ULONG info) {
  if (r && r->Complete) r->Complete(r, s, info);
}

void SignalWriter(Port& p) { KeSetEvent(&p.WriteEvent, 0, FALSE); }

bool DirectMode(const Port& p) { return p.AsmThreshold == 0 || !p.AsmBuffer; }

ULONG ChainLength(const Buffer* b) {
  ULONG n = 0;
  for (; b; b = b->Next) n += b->Length;
  return n;
}

void SendStackOpen(Port& p) {
  ULONG n = static_cast<ULONG>(std::strlen(p.StackName)) + 1;
  SendToBoard(MGR_OPEN_STACK, p.Session, p.StackName, n);
  const UCHAR outgoing[2] = {0, 2};
  SendToBoard(MGR_LINK_STACK, p.Session, outgoing, sizeof outgoing);
}

void SendOpenUser(Port& p) {
  SendPrimToBoard(rtm::NewOpenUser(p.Session, p.Adapter));
}

void SendQuery(Port& p, const char* name) {
  SendToBoard(MGR_QUERY_NAME, p.Session, name, static_cast<ULONG>(std::strlen(name)) + 1);
}

void SendDceRequest(Port& p) {
  const UCHAR req[3] = {0x14, 0x01, 0x0F};
  SendToBoard(DM_RS232_DCE_REQ, p.Session, req, sizeof req);
}

// Clears what a fresh session starts without.
void FreshSession(Port& p) {
  SpinGuard lock(p.Lock);
  p.AckHeld = false;
  p.FramesSinceAck = 0;
  p.TxHeld = false;
  p.Unconfirmed = 0;
  p.AsmFill = 0;
  p.Dce = 0;
  p.HoldReasons = 0;
}

// ---- the session's steps ----------------------------------------------------------------
//
// The session's state changes under the port lock, and only from the state a
// step was taken for (an opening state only while its open is pending): an
// open that cleanup, a cancel or the supervision ended meanwhile is never
// taken back to opening. A step's requests leave after the lock. Whoever ends
// the session while other threads send its requests leaves the closing
// requests (and the completion of the open) to the last of them, so that on
// the wire they follow what the session was sent. Sending the closing
// requests counts as sending too: the port opens again only once they are
// out, so that they close what the ended session got and nothing of the next.

bool Opening(ULONG state) { return state == kOpeningUser || state == kLookingUp || state == kOpeningStack; }

// Whichever open the port has (a step taken for the session as it is now).
constexpr ULONG kAnyOpen = 0;

// Under the port lock: the port is still where the step found it (and, for
// a step of the supervision, still on the open it was set for).
bool Still(const Port& p, ULONG state, ULONG generation = kAnyOpen) {
  return p.State == state && (!Opening(state) || p.PendingOpen) &&
         (generation == kAnyOpen || generation == p.OpenGeneration);
}

// Makes the change under the port lock while the port is still in the state;
// true when it did.
template <class Change>
bool IfStill(Port& p, ULONG state, Change change) {
  SpinGuard lock(p.Lock);
  if (!Still(p, state)) return false;
  change();
  return true;
}

// The same for a step that sends: when it returns true the caller sends the
// step's requests and then calls EndSending.
template <class Change>
bool Step(Port& p, ULONG state, Change change, ULONG generation = kAnyOpen) {
  SpinGuard lock(p.Lock);
  if (!Still(p, state, generation)) return false;
  change();
  ++p.Senders;
  return true;
}

// Closes on the board what the session got there: the stack when its open
// and link went out, the user whenever its open went out and was not refused.
// Until the user's close is answered, what arrives on the session is the
// closed session's (the board answers in order). The caller holds the
// sender's count that CloseNow or EndSending gave it; it ends here.
void SendClose(Port& p) {
  bool stack = false, user = false;
  const bool down = ShuttingDown();
  {
    SpinGuard lock(p.Lock);
    stack = p.StackSent;
    user = p.UserOpenSent;
    p.StackSent = p.UserOpenSent = false;
    p.LastCode = 0;
    if (user && !down) ++p.ClosesUnanswered;
  }
  if (!down) {
    if (stack) {
      SendToBoard(MGR_UNLINK_STACK, p.Session, nullptr, 0);
      SendToBoard(MGR_CLOSE_STACK, p.Session, nullptr, 0);
    }
    if (user) SendToBoard(MGR_CLOSE_USER, p.Session, nullptr, 0);
  }
  SpinGuard lock(p.Lock);
  --p.Senders;
}

// Under the port lock, by whoever ends the session: true when the closing
// requests are the caller's to send now (it counts as their sender); else
// they are left to the last sender, with the open request to complete after
// them.
bool CloseNow(Port& p, Request* open, NTSTATUS s) {
  if (p.Senders == 0) {
    ++p.Senders;
    return true;
  }
  p.CloseOwed = true;
  p.OwedOpen = open;
  p.OwedStatus = s;
  return false;
}

void EndSending(Port& p) {
  Request* open = nullptr;
  NTSTATUS s = STATUS_SUCCESS;
  {
    SpinGuard lock(p.Lock);
    if (p.Senders != 1 || !p.CloseOwed) {
      --p.Senders;
      return;
    }
    // The last sender sends the closing requests under its own count.
    p.CloseOwed = false;
    std::swap(open, p.OwedOpen);
    s = p.OwedStatus;
  }
  SendClose(p);
  Complete(open, s, 0);
}

// ---- ending the open ------------------------------------------------------------------

// Ends the pending open; with a generation, only while that open is the
// port's.
void EndOpen(Port& p, NTSTATUS s, ULONG generation = kAnyOpen) {
  const bool failed = s != STATUS_SUCCESS;
  Request* r = nullptr;
  bool now = true;
  {
    SpinGuard lock(p.Lock);
    if (!Opening(p.State) || !p.PendingOpen) return;
    if (generation != kAnyOpen && generation != p.OpenGeneration) return;
    std::swap(r, p.PendingOpen);
    p.State = failed ? kClosed : kOpen;
    // Stopped with the state: the supervision there later may be the next
    // open's.
    StopTimer(p, kTimerSupervision);
    if (failed) {
      p.OpenDeferred = false;
      p.TimerActive = false;
      now = CloseNow(p, r, s);
    }
  }
  if (failed) {
    LogPort(p, 0xE8000004, 4, s);
    if (!now) return;
    SendClose(p);
  } else {
    if (Current().LogLevel) LogPort(p, 0x6800000B, 8, STATUS_SUCCESS);
    FreshSession(p);
    KeSetEvent(&p.WriteEvent, 0, FALSE);
    SendDceRequest(p);
  }
  Complete(r, s, 0);
}

// The supervision of the port's open (port lock held): its routine is called
// with the open it was set for.
void Supervise(Port& p, ULONG ms, TimerRoutine routine) {
  SetTimer(p, kTimerSupervision, ms, routine, p.OpenGeneration);
}

void OpenExpired(Port& p, ULONG generation) { EndOpen(p, STATUS_UNSUCCESSFUL, generation); }

void RetryOpenUser(Port& p, ULONG generation) {
  bool send = false, fail = false;
  {
    SpinGuard lock(p.Lock);
    if (generation != p.OpenGeneration) return;
    const bool opening = Still(p, kOpeningUser);
    if (!opening && p.State != kReopening) return;
    if (++p.Retries > kMaxAttempts) {
      fail = opening;
    } else {
      send = true;
      ++p.Senders;
      p.UserOpenSent = true;
      // Armed before the send: a refusal may come back before the send returns.
      if (opening) Supervise(p, kSupervisionMs, OpenExpired);
    }
  }
  if (fail) EndOpen(p, STATUS_UNSUCCESSFUL, generation);
  if (!send) return;
  SendOpenUser(p);
  EndSending(p);
}

void RetryQuery(Port& p, ULONG generation) {
  bool fail = false;
  {
    SpinGuard lock(p.Lock);
    if (!Still(p, kLookingUp, generation)) return;
    fail = ++p.Retries > kMaxAttempts;
    if (!fail) {
      ++p.Senders;
      Supervise(p, kSupervisionMs, OpenExpired);
    }
  }
  if (fail) {
    std::string text = std::string("The stack ") + p.StackName + " is not available";
    LogText(3, 7, text.c_str());
    EndOpen(p, STATUS_UNSUCCESSFUL, generation);
    return;
  }
  SendQuery(p, p.StackName);
  EndSending(p);
}

// A reopen whose stack requests were refused tries again a second later, a
// bounded number of times; then the port counts as disconnected.
void Disconnect(Port& p);
void RetryReopenStack(Port& p, ULONG generation) {
  if (!Step(p, kReopening, [&] { p.StackSent = true; }, generation)) return;
  SendStackOpen(p);
  EndSending(p);
}

// ---- the profile check ---------------------------------------------------------------------

void Report(Port& p, const char* profile, const std::string& what) {
  std::string text = std::string(profile) + " (" + p.PortName + "): " + what;
  LogPortText(p, 0xA8000010, 19, static_cast<NTSTATUS>(0xC000000D), text.c_str());
}

std::string Hex2(UCHAR v) {
  char b[4];
  std::snprintf(b, sizeof b, "%02X", v);
  return b;
}

void CheckProfile(Port& p, const Buffer* data) {
  std::vector<UCHAR> rec;
  for (const Buffer* b = data; b; b = b->Next) rec.insert(rec.end(), b->DataPtr, b->DataPtr + b->Length);
  if (rec.size() < 36) return;
  char profile[17] = {};
  std::memcpy(profile, rec.data(), 16);
  struct Need {
    UCHAR Tag;
    const char* Prefix;
    UCHAR Wanted;
    UCHAR Named[2];
    const char* Names[2];
  };
  static const Need kNeeds[] = {
      {7, "DM_SESSION_TYPE=", 1, {0, 0xFF}, {"CC", nullptr}},
      {9, "DM_DATA_INTERFACE_MODE=", 1, {0, 0xFF}, {"SYNC", nullptr}},
      {10, "DM_CONN_CTRL_MODE=", 1, {0, 0xFF}, {"AUTO", nullptr}},
      {11, "DM_RS232_EMUL=", 0, {1, 0xFF}, {"OFF", nullptr}},
      {39, "DM_DATA_FLOW_CTRL=", 1, {0, 2}, {"NORM", "RR_RNR"}},
  };
  for (size_t at = 36; at + 2 <= rec.size();) {
    UCHAR tag = rec[at];
    UCHAR len = rec[at + 1];
    if (at + 2 + len > rec.size()) break;
    if (len >= 1) {
      UCHAR v = rec[at + 2];
      if (tag == 21) p.TxWindow = v;
      if (tag == 22) p.AckThreshold = v >> 1;
      for (const Need& n : kNeeds) {
        if (n.Tag != tag || v == n.Wanted) continue;
        std::string value = Hex2(v);
        for (int k = 0; k < 2; ++k) {
          if (n.Names[k] && n.Named[k] == v) value = n.Names[k];
        }
        Report(p, profile, std::string(n.Prefix) + value);
      }
    }
    at += 2 + len;
  }
}

// The last name of a stack definition: the run of letters, digits and "_"
// at its end, 2 to 16 characters, not reaching the start of the text.
bool LastName(const Buffer* data, char (&out)[17]) {
  std::string text;
  for (const Buffer* b = data; b; b = b->Next) text.append(reinterpret_cast<const char*>(b->DataPtr), b->Length);
  size_t end = text.find('\0');
  if (end != std::string::npos) text.resize(end);
  size_t start = text.size();
  auto name = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  while (start > 0 && name(text[start - 1])) --start;
  size_t n = text.size() - start;
  if (start == 0 || n < 2 || n > 16) return false;
  std::memset(out, 0, sizeof out);
  std::memcpy(out, text.data() + start, n);
  return true;
}

// ---- the session state machine --------------------------------------------------------------

// The reopened session carries traffic again (the port is open once more).
void Resume(Port& p) {
  if (Current().LogLevel) {
    std::string text = std::string("Port ") + p.PortName + " waked from hibernation";
    LogText(1, 20, text.c_str());
  }
  FreshSession(p);
  SendDceRequest(p);
}

void OnManager(Port& p, Prim* pr) {
  const USHORT code = pr->Code;
  const USHORT refused = code == MGR_USER_ERR ? GetBe16(pr->Param) : 0;
  ULONG state = kClosed;
  bool stale = false;     // an answer to a session closed since
  bool openNow = false;   // the open that waited for that close goes on
  {
    SpinGuard lock(p.Lock);
    if (p.ClosesUnanswered) {
      stale = true;
      if (code == MGR_USER_CLOSED || (code == MGR_USER_ERR && refused == MGR_CLOSE_USER)) --p.ClosesUnanswered;
      if (!p.ClosesUnanswered && p.OpenDeferred && Still(p, kOpeningUser)) {
        p.OpenDeferred = false;
        p.UserOpenSent = true;
        ++p.Senders;
        openNow = true;
      }
    }
    state = p.State;
    if (!stale && Opening(state)) p.LastCode = code;
  }
  if (stale) {
    if (openNow) {
      SendOpenUser(p);
      EndSending(p);
    }
    rtm::ReleasePrimAndData(pr);
    return;
  }
  switch (state) {
    case kOpeningUser:
      if (code == MGR_USER_OPENED) {
        if (Step(p, kOpeningUser, [&] {
              p.State = kLookingUp;
              p.Retries = 1;
              Supervise(p, kSupervisionMs, OpenExpired);
            })) {
          SendQuery(p, p.StackName);
          EndSending(p);
        }
      } else if (code == MGR_USER_ERR && refused == MGR_OPEN_USER) {
        IfStill(p, kOpeningUser, [&] {
          p.UserOpenSent = false;
          Supervise(p, kRetryMs, RetryOpenUser);
        });
      }
      break;
    case kLookingUp:
      if (code == MGR_PROFILE_NAME) {
        CheckProfile(p, pr->Data);
        if (Step(p, kLookingUp, [&] {
              p.State = kOpeningStack;
              p.StackSent = true;
              Supervise(p, kStackAnswerMs, OpenExpired);
            })) {
          SendStackOpen(p);
          EndSending(p);
        }
      } else if (code == MGR_PROFILE_STACK_NAME) {
        char last[17];
        if (LastName(pr->Data, last) &&
            Step(p, kLookingUp, [&] { Supervise(p, kSupervisionMs, OpenExpired); })) {
          SendQuery(p, last);
          EndSending(p);
        }
      } else if (code == MGR_USER_ERR && refused == MGR_QUERY_NAME) {
        IfStill(p, kLookingUp, [&] { Supervise(p, kRetryMs, RetryQuery); });
      }
      break;
    case kOpeningStack:
      if (code == MGR_STACK_ACTIVE) {
        IfStill(p, kOpeningStack, [&] { Supervise(p, kActiveMs, OpenExpired); });
      } else if (code == MGR_STACK_TRAFFIC_ON) {
        EndOpen(p, STATUS_SUCCESS);
      } else if (code == MGR_USER_CLOSED || code == MGR_STACK_CLOSED || code == MGR_STACK_UNLINKED ||
                 code == MGR_STACK_TRAFFIC_OFF) {
        if (code == MGR_USER_CLOSED) IfStill(p, kOpeningStack, [&] { p.UserOpenSent = false; });
        EndOpen(p, STATUS_UNSUCCESSFUL);
      }
      break;
    case kOpen:
    case kTrafficOff:
      if (code == MGR_USER_CLOSED) {
        Disconnect(p);
      } else if (code == MGR_STACK_TRAFFIC_OFF || code == MGR_STACK_UNLINKED || code == MGR_STACK_CLOSED) {
        IfStill(p, kOpen, [&] { p.State = kTrafficOff; });
      } else if (code == MGR_STACK_TRAFFIC_ON) {
        IfStill(p, kTrafficOff, [&] { p.State = kOpen; });
      }
      break;
    case kReopening:
      if (code == MGR_USER_OPENED) {
        if (Step(p, kReopening, [&] { p.StackSent = true; })) {
          SendStackOpen(p);
          EndSending(p);
        }
      } else if (code == MGR_USER_ERR) {
        bool exhausted = false;
        IfStill(p, kReopening, [&] {
          exhausted = ++p.Retries > kMaxAttempts;
          if (exhausted) return;
          if (refused == MGR_OPEN_USER) p.UserOpenSent = false;
          Supervise(p, kRetryMs, refused == MGR_OPEN_USER ? RetryOpenUser : RetryReopenStack);
        });
        if (exhausted) Disconnect(p);
      } else if (code == MGR_STACK_TRAFFIC_ON) {
        if (IfStill(p, kReopening, [&] { p.State = kOpen; })) {
          StopTimer(p, kTimerSupervision);
          Resume(p);
        }
      }
      break;
    default:
      break;
  }
  rtm::ReleasePrimAndData(pr);
}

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

void QueueForTransmit(Port& p, const UCHAR* bytes, ULONG n);
void Drain(Port& p);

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

// ---- transmit -------------------------------------------------------------------------------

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

void FillPendingWrite(Port& p);
void DrainTimer(Port& p, ULONG) { Drain(p); }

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
void QueueForTransmit(Port& p, const UCHAR* bytes, ULONG n) {
  {
    SpinGuard lock(p.Lock);
    if (Enqueue(p, bytes, n, false) < n) ++p.Perf.BufferOverrunErrorCount;
  }
  Drain(p);
}

// Under the port lock: what the assembly buffer holds goes to the queue.
bool FlushAssembly(Port& p) {
  if (p.AsmFill == 0) return false;
  Enqueue(p, p.AsmBuffer, p.AsmFill, true);
  p.AsmFill = 0;
  return true;
}

void SendAssembled(Port& p) {
  bool flushed = false;
  {
    SpinGuard lock(p.Lock);
    flushed = FlushAssembly(p);
  }
  if (flushed) Drain(p);
}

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

// The board closed the session of an open (or reopening) port.
void Disconnect(Port& p) {
  Request* open = nullptr;
  Request* write = nullptr;
  Request* read = nullptr;
  ULONG got = 0;
  {
    SpinGuard lock(p.Lock);
    if (p.State != kOpen && p.State != kTrafficOff && p.State != kReopening) return;
    p.State = kDisconnected;
    std::swap(open, p.PendingOpen);
    std::swap(write, p.PendingWrite);
    std::swap(read, p.PendingRead);
    got = p.ReadCopied;
  }
  StopTimer(p, kTimerReadInterval);
  StopTimer(p, kTimerReadTotal);
  StopTimer(p, kTimerWritePacing);
  StopTimer(p, kTimerHeldWrite);
  Complete(open, kStatusCancelled, 0);
  if (write) SignalAndComplete(p, write, kStatusCancelled, 0);
  SignalWriter(p);
  RaiseEvents(p, kEvErr);
  Complete(read, kStatusDisconnected, got);
}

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

void ReopenAdapter(ULONG adapter) {
  // Only that adapter's suspended ports: the others' boards did not change.
  for (ULONG i = 0; i < kPortSlots; ++i) {
    Port* p = PortInSlot(i);
    if (!p || p->Adapter != adapter) continue;
    if (!Step(*p, kSuspended, [&] {
          p->State = kReopening;
          p->LastCode = 0;
          p->Retries = 1;
          p->TimerActive = true;
          p->UserOpenSent = true;
        })) {
      continue;
    }
    SendOpenUser(*p);
    EndSending(*p);
  }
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

// The port closes at once and its session's closing requests go out. A port
// suspended for hibernation, or reopening after it, closes as an open one
// does (the manager refuses the requests, harmlessly, when the session went
// down with the adapter), and stays closed when the adapter is configured
// again.
bool EndSession(Port& p) {
  bool now = false;
  {
    SpinGuard lock(p.Lock);
    const ULONG s = p.State;
    if (s != kOpen && s != kTrafficOff && s != kDisconnected && s != kSuspended && s != kReopening) return false;
    p.State = kClosed;
    p.TimerActive = false;
    StopAllTimers(p);
    now = CloseNow(p, nullptr, STATUS_SUCCESS);
  }
  if (now) SendClose(p);
  return true;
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
