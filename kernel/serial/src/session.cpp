// The session of a port on the board: the open sequence (the user opened,
// the stack's name looked up, the stack opened and linked) under its
// supervision and retries, the check of the stack's profile, the states the
// manager's answers move the session through, its reopening after
// hibernation and its end.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bytes/bytes.h"
#include "internal.h"
#include "runtime/primcodes.h"
#include "runtime/prims.h"

namespace orb::serial {
namespace internal {
namespace {

constexpr ULONG kStackAnswerMs = 10000;  // the stack's first answer after its open and link
constexpr ULONG kActiveMs = 20000;       // traffic after MGR_STACK_ACTIVE
constexpr ULONG kRetryMs = 1000;
constexpr ULONG kMaxAttempts = 19;

using orb::bytes::GetBe16;

void SendStackOpen(Port& p) {
  ULONG n = static_cast<ULONG>(std::strlen(p.StackName)) + 1;
  SendToBoard(MGR_OPEN_STACK, p.Session, p.StackName, n);
  const UCHAR outgoing[2] = {0, 2};
  SendToBoard(MGR_LINK_STACK, p.Session, outgoing, sizeof outgoing);
}

}  // namespace

void SendOpenUser(Port& p) {
  SendPrimToBoard(rtm::NewOpenUser(p.Session, p.Adapter));
}

namespace {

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

}  // namespace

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
void EndOpen(Port& p, NTSTATUS s, ULONG generation) {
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

namespace {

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

// A reopen whose stack requests were refused tries again a second later, a
// bounded number of times; then the port counts as disconnected.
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

}  // namespace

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

// ---- shared with the control requests and the driver ---------------------------------------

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

}  // namespace internal
}  // namespace orb::serial
