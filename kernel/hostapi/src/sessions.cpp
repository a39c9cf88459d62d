// The session records and the driver session numbers the manager keeps for
// the module: taking and freeing them, what the board owes for a number, the
// supervision of its answers, and the shares of an adapter and a process.
#include "driver.h"

#include <algorithm>
#include <bit>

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

// The session records the call manager plans for: its 120 call sessions
// and, for each board installed, a session with the board as a resource
// card and a control session with it as a network card (a board may be
// both), and in the same process the MVIP library's session with it. The
// most one of the system's programs needs.
constexpr ULONG kCallRecords = 120;
constexpr ULONG kRecordsPerBoard = 3;

// The records a process other than the kernel host's own may hold, so that
// it cannot shut the others out: half of them, or the call manager's plan
// for the boards installed whenever the table holds it, the other
// processes sharing what is left (table lock held).
ULONG ProcessShare() {
  const ULONG records = g.P.MaxSessions;
  const ULONG half = std::max<ULONG>(1, records / 2);
  const ULONG plan = kCallRecords + kRecordsPerBoard * static_cast<ULONG>(std::popcount(g.BoardsSeen));
  return records >= plan ? std::max(half, plan) : half;
}

// A free record with a free number (its own index when that is free) for
// the client's session, within the process's share, put in the client's
// table in the state given (client and table locks held); null when there
// is none.
Session* TakeRecord(Client& c, USHORT clientSession, ULONG state) {
  if (c.Process != 0) {
    ULONG held = 0;
    for (const auto& s : g.Sessions) held += s.Client != kNoSession && g.Clients[s.Client].Process == c.Process;
    if (held >= ProcessShare()) return nullptr;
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
    s.State = state;
    s.Number = number;
    s.Client = c.Index;
    s.ClientSession = clientSession;
    g.Numbers[number].Record = s.Index;
    c.Table[clientSession] = s.Index;
    ++c.Open;
    return &s;
  }
  return nullptr;
}

}  // namespace

// The record that has the driver session number now when it is the
// client's, else null (client lock held).
Session* ClientsRecord(USHORT number, const Client& c) {
  FastMutexLock table(&g.TableLock);
  return ClientsRecordLocked(number, c);
}

Session* ClientsRecordLocked(USHORT number, const Client& c) {
  if (number >= kSessionNumbers) return nullptr;
  const USHORT r = g.Numbers[number].Record;
  return r != kNoSession && g.Sessions[r].Client == c.Index ? &g.Sessions[r] : nullptr;
}

// The client whose record has the driver session number now, or kNoSession.
USHORT OwnerOf(USHORT number) {
  if (number >= kSessionNumbers) return kNoSession;
  FastMutexLock table(&g.TableLock);
  const USHORT r = g.Numbers[number].Record;
  return r != kNoSession ? g.Sessions[r].Client : kNoSession;
}

// A record held for the client's session, for its receives (client lock
// held), within the process's share; null when there is none.
Session* HoldSession(Client& c, USHORT clientSession) {
  FastMutexLock table(&g.TableLock);
  return TakeRecord(c, clientSession, kSessionHeld);
}

// An open on the client's session, its record s (taken here when null),
// checked against the adapter's share and the process's share and counted
// in both at once (client lock held): under the one table lock, so that
// opens racing each other cannot each slip past the same share. The
// adapter's share: a board that does not answer holds no more records and
// numbers than that, so that the others' are left.
bool OpenSession(Client& c, USHORT clientSession, Session*& s, ULONG adapter, USHORT control) {
  FastMutexLock table(&g.TableLock);
  const std::uint64_t now = orb::clk::Now();
  // An adapter past the last is refused by the manager at once.
  if (adapter < orb::mgr::kAdapters && OwedBy(adapter, now) >= g.AdapterShare) return false;
  if (!s) s = TakeRecord(c, clientSession, kSessionOpenSent);
  if (!s) return false;
  s->Sent = now;
  s->State = kSessionOpenSent;
  s->Answered = kNotAnswered;
  s->Control = control;
  s->Adapter = adapter;
  return true;
}

// Counts the adapter among the boards installed (for the process's share).
void BoardInstalled(ULONG adapter) {
  FastMutexLock table(&g.TableLock);
  g.BoardsSeen |= 1u << adapter;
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
// client's session (client and table locks held).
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
