// The session records and the driver session numbers the manager keeps for
// the module: taking and freeing them, what the board owes for a number, the
// supervision of its answers, and the shares of an adapter and a process.
#include "driver.h"

#include <algorithm>

#include "bytes/bytes.h"
#include "runtime/locks.h"
#include "runtime/primcodes.h"
#include "runtime/prims.h"
#include "win32/clock.h"

namespace orb::gt4::detail {

namespace {

bool NumberFree(USHORT n) { return g.Numbers[n].Record == kNoSession && g.Numbers[n].Owes == kOwesNothing; }

// Whether an answer asked for at `since` is still awaited at `now`.
bool Awaited(std::uint64_t since, std::uint64_t now) { return now - since < kAnswerSupervisionMs; }

// The answers the adapter owes now and that are still awaited: to opens and
// closes of records, and of numbers whose records were given back (table
// lock held).
ULONG OwedBy(ULONG adapter, std::uint64_t now) {
  ULONG owed = 0;
  for (const auto& s : g.Sessions) {
    bool waiting = s.State == kSessionOpenSent || s.State == kSessionCloseSent;
    owed += s.Number != kNoSession && s.Adapter == adapter && waiting && s.Answered == kNotAnswered &&
            Awaited(s.Sent, now);
  }
  for (const auto& n : g.Numbers) {
    owed += (n.Owes == kOwesOpen || n.Owes == kOwesClose) && n.Adapter == adapter && Awaited(n.Since, now);
  }
  return owed;
}

// The most session records one of the system's programs needs: the call
// manager on a machine of four boards, with its 120 call sessions, a session
// with each of its 4 resource cards and a control session with each of its
// 4 network cards, and in the same process the MVIP library's session with
// each of the 4 boards.
constexpr ULONG kLargestProcessPlan = 120 + 4 + 4 + 4;

// The records a process other than the kernel host's own may hold, so that
// it cannot shut the others out: the largest plan where that leaves the
// other processes a quarter of the records, else half of them.
ULONG ProcessShare(ULONG records) {
  const ULONG half = std::max<ULONG>(1, records / 2);
  return records - records / 4 >= kLargestProcessPlan ? std::max(half, kLargestProcessPlan) : half;
}

}  // namespace

// The record that has the driver session number now, or null.
Session* RecordOf(USHORT number) {
  if (number >= kSessionNumbers) return nullptr;
  FastMutexLock table(&g.TableLock);
  USHORT r = g.Numbers[number].Record;
  return r != kNoSession ? &g.Sessions[r] : nullptr;
}

// Whether an open on the adapter is within the adapter's share: a board
// that does not answer holds no more records and numbers than that, so
// that the others' are left.
bool AdapterHasRoom(ULONG adapter) {
  if (adapter >= orb::mgr::kAdapters) return true;  // refused by the manager at once
  FastMutexLock table(&g.TableLock);
  return OwedBy(adapter, orb::clk::Now()) < g.AdapterShare;
}

// A free record with a free number (its own index when that is free), for
// a client of the process, within the process's share.
Session* TakeSession(ULONG process) {
  FastMutexLock table(&g.TableLock);
  if (process != 0) {
    ULONG held = 0;
    for (const auto& s : g.Sessions) held += s.Client != kNoSession && g.Clients[s.Client].Process == process;
    if (held >= ProcessShare(g.P.MaxSessions)) return nullptr;
  }
  const std::uint64_t now = orb::clk::Now();
  auto rested = [&](USHORT n) { return NumberFree(n) && now >= g.Numbers[n].RestsUntil; };
  for (auto& s : g.Sessions) {
    if (s.State != kSessionFree || s.Client != kNoSession || s.Number != kNoSession) continue;
    USHORT number = s.Index;
    if (!rested(number)) {
      // A free number that is not resting, else any free number.
      number = 0;
      while (number < kSessionNumbers && !rested(number)) ++number;
      if (number == kSessionNumbers) {
        number = 0;
        while (number < kSessionNumbers && !NumberFree(number)) ++number;
      }
      if (number == kSessionNumbers) return nullptr;
    }
    s.State = kSessionOpenSent;
    s.Number = number;
    g.Numbers[number].Record = s.Index;
    return &s;
  }
  return nullptr;
}

// Frees the session of the client (client lock held): its record is given
// back at once. A user the board has open is closed there; a number whose
// open or close the board has still to answer stays out of use until that
// answer comes (Orphan), so that a late answer cannot reach a new owner of
// the number. One close per session: an open still unanswered is closed
// once the board has opened it. An open still in pieces owes nothing.
void FreeSession(Client& c, Session& s) {
  bool openUnsent;  // the open's last piece never came: it never left
  {
    FastMutexLock assembly(&s.Lock);
    openUnsent = s.Assembly && s.Assembly->Code == MGR_OPEN_USER;
    if (s.Assembly) ReleasePrimAndData(s.Assembly);
    s.Assembly = nullptr;
    s.Last = nullptr;
  }
  bool ended = s.Answered == kAnsweredEnded || openUnsent;
  bool boardOpen = !ended && (s.State == kSessionOpen ||
                              (s.State == kSessionOpenSent && s.Answered == kAnsweredOpened));
  bool openDue = !ended && s.State == kSessionOpenSent && s.Answered == kNotAnswered;
  bool closeDue = !ended && s.State == kSessionCloseSent;
  c.Unread -= Flush(s.Recv.Queue);
  s.Recv.Cur = nullptr;
  s.Recv.Offset = 0;
  if (Request* r = s.Recv.Pending) {
    s.Recv.Pending = nullptr;
    Fail(r, GT4_ERR_SESSION_CLOSED);
  }
  if (s.ClientSession < c.Table.size() && c.Table[s.ClientSession] == s.Index) {
    c.Table[s.ClientSession] = kNoSession;
    --c.Open;
  }
  const USHORT number = s.Number;
  {
    FastMutexLock table(&g.TableLock);
    if (number != kNoSession) {
      SessionNumber& n = g.Numbers[number];
      n.Record = kNoSession;
      n.Owes = boardOpen || closeDue ? kOwesClose : openDue ? kOwesOpen : kOwesNothing;
      n.Adapter = n.Owes != kOwesNothing && s.Adapter < orb::mgr::kAdapters ? static_cast<UCHAR>(s.Adapter) : kNoAdapter;
      // A close the driver sends now is awaited from now on.
      n.Since = boardOpen ? orb::clk::Now() : s.Sent;
    }
    s.State = kSessionFree;
    s.Number = kNoSession;
    s.Answered = kNotAnswered;
    s.Sent = 0;
    s.Client = kNoSession;
    s.ClientSession = kNoSession;
    s.Control = kNoSession;
    s.Adapter = 0;
  }
  // Queued only now: the board's answer finds the number without a record.
  if (boardOpen) QueueToManager(MGR_CLOSE_USER, number, 0);
}

// Notes what the board answered to the open or close in flight on the
// client's session (client lock held).
void NoteAnswer(Session& s, const Prim* p) {
  USHORT refused = p->Code == MGR_USER_ERR ? GetBe16(p->Param) : 0;
  if (p->Code == MGR_USER_CLOSED) {
    s.State = kSessionBoardClosed;
  } else if (s.State == kSessionOpenSent && p->Code == MGR_USER_OPENED) {
    s.Answered = kAnsweredOpened;
  } else if ((s.State == kSessionOpenSent && refused == MGR_OPEN_USER) ||
             (s.State == kSessionCloseSent && refused == MGR_CLOSE_USER)) {
    s.Answered = kAnsweredEnded;
  }
}

// Hands GT4TASK the numbers whose records were given back and whose answer
// the board has owed for longer than the supervision allows (GiveUp).
void GiveUpLateAnswers() {
  const std::uint64_t now = orb::clk::Now();
  auto late = [&](const SessionNumber& n) {
    return n.Record == kNoSession && (n.Owes == kOwesOpen || n.Owes == kOwesClose) && !Awaited(n.Since, now);
  };
  std::vector<USHORT> found;
  {
    FastMutexLock table(&g.TableLock);
    for (USHORT i = 0; i < g.Numbers.size(); ++i) {
      if (late(g.Numbers[i])) found.push_back(i);
    }
  }
  for (USHORT number : found) {
    Prim* p = NewPrim(kInternalGiveUp, number);
    if (!p) return;  // tried again at the next open
    {
      FastMutexLock table(&g.TableLock);
      SessionNumber& n = g.Numbers[number];
      if (late(n)) {
        n.Owes = kOwesGivingUp;
      } else {
        ReleasePrimAndData(p);
        p = nullptr;
      }
    }
    if (p) ToTask(p);
  }
}

// GT4TASK gives up the answer a number owes: the number is closed on the
// board (a user it opens late is closed there, in order), then given back
// by the manager, which drops whatever the board still sends for it, and
// serves again after a rest.
void GiveUp(USHORT number) {
  if (Prim* close = NewPrim(MGR_CLOSE_USER, number)) g.Iface.Send(close);
  orb::mgr::ForgetSession(REF_GT4, number);
  FastMutexLock table(&g.TableLock);
  SessionNumber& n = g.Numbers[number];
  n.Owes = kOwesNothing;
  n.Adapter = kNoAdapter;
  n.RestsUntil = orb::clk::Now() + kGivenUpRestMs;
}

// What an orphaned primitive does to its session's record (under the table
// lock); true when the user is to be closed on the board.
bool OrphanCloses(const Prim* p) {
  if (p->Session >= kSessionNumbers) return p->Code == MGR_USER_OPENED;
  USHORT refused = p->Code == MGR_USER_ERR ? GetBe16(p->Param) : 0;
  FastMutexLock table(&g.TableLock);
  SessionNumber& n = g.Numbers[p->Session];
  if (n.Record != kNoSession || n.Owes == kOwesGivingUp) return false;
  if (n.Owes == kOwesOpen) {
    if (p->Code == MGR_USER_OPENED) {
      n.Owes = kOwesClose;
      n.Since = orb::clk::Now();
      return true;
    }
    if (p->Code == MGR_USER_CLOSED || refused == MGR_OPEN_USER) n.Owes = kOwesNothing;
  } else if (n.Owes == kOwesClose) {
    if (p->Code == MGR_USER_CLOSED || refused == MGR_CLOSE_USER) n.Owes = kOwesNothing;
  } else if (p->Code == MGR_USER_OPENED) {
    // A user no record asked for: closed, the number kept until the board answers.
    n.Owes = kOwesClose;
    n.Adapter = kNoAdapter;
    n.Since = orb::clk::Now();
    return true;
  }
  if (n.Owes == kOwesNothing) n.Adapter = kNoAdapter;
  return false;
}

// A number whose open the board has not answered is closed now (true)
// instead of when the board opens the user.
bool LeaveUnansweredOpen(USHORT number) {
  FastMutexLock table(&g.TableLock);
  SessionNumber& n = g.Numbers[number];
  if (n.Record != kNoSession || n.Owes != kOwesOpen) return false;
  n.Owes = kOwesClose;
  n.Since = orb::clk::Now();
  return true;
}

}  // namespace orb::gt4::detail
