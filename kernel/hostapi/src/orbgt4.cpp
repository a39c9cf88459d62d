#include "hostapi/orbgt4.h"

#include "internal.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "bytes/bytes.h"
#include "kernel/ke.h"
#include "manager/manager.h"
#include "runtime/locks.h"
#include "runtime/primcodes.h"
#include "runtime/prims.h"
#include "win32/clock.h"

namespace orb::gt4 {
namespace {

using bytes::GetBe16;
using bytes::PutBe16;
using bytes::PutLe16;
using bytes::PutLe32;
using rtm::FastMutexLock;
using rtm::NewPrim;
using rtm::ReleasePrimAndData;

constexpr NTSTATUS kStatusCancelled = static_cast<NTSTATUS>(0xC0000120);
constexpr USHORT kRouteMask = 0xC000;
constexpr USHORT kRouteInternal = 0x0000;
constexpr USHORT kRouteToManager = 0x4000;
constexpr USHORT kRouteFromManager = 0x8000;
constexpr USHORT kInternalCloseClient = 1;
constexpr USHORT kInternalBarrier = 2;  // everything queued before it has been routed
constexpr USHORT kInternalRetryLoads = 3;  // a client record became free: loads that lacked one run again
constexpr USHORT kInternalGiveUp = 4;  // a number's late answer is given up (GiveUp)
constexpr ULONG kLargestSysBuf = 4016;

// The driver session numbers the manager keeps for this module: more than
// there are records, so that a number the board still owes an answer for
// stays out of use while its record serves another client.
constexpr USHORT kSessionNumbers = 1024;

// What the board still owes for a number whose record has been given back.
constexpr UCHAR kOwesNothing = 0;
constexpr UCHAR kOwesOpen = 1;   // the answer to MGR_OPEN_USER
constexpr UCHAR kOwesClose = 2;  // the answer to MGR_CLOSE_USER
// The answer is being given up (GiveUpLateAnswers): the number is closed on
// the board and given back by the manager, then free.
constexpr UCHAR kOwesGivingUp = 3;
constexpr UCHAR kNoAdapter = 0xFF;

// Session::Answered.
constexpr UCHAR kNotAnswered = 0;
constexpr UCHAR kAnsweredOpened = 1;  // MGR_USER_OPENED to the open
constexpr UCHAR kAnsweredEnded = 2;   // the open or the close refused: nothing more comes

// A receive queue with its reading position and waiting request: the
// client's, or in per-session mode each session's own.
struct RecvQueue {
  QueueHead Queue;
  Buffer* Cur = nullptr;  // reading position in the head primitive
  ULONG Offset = 0;
  Request* Pending = nullptr;
};

struct Session {
  USHORT Index = 0;  // of the record; what the clients' tables hold
  USHORT Number = kNoSession;  // the driver session number while taken
  ULONG State = kSessionFree;
  USHORT Client = kNoSession;
  USHORT ClientSession = kNoSession;
  ULONG Adapter = 0;
  USHORT Control = kNoSession;  // record of the control session named at open
  // What the board has answered to the open or close now in flight, as it
  // arrived (read by the client or not).
  UCHAR Answered = kNotAnswered;
  std::uint64_t Sent = 0;  // when that open or close went (under the table lock)
  Prim* Assembly = nullptr;
  Buffer* Last = nullptr;
  FAST_MUTEX Lock;
  RecvQueue Recv;  // per-session receive (guarded by the client's lock)
};

struct Client {
  USHORT Index = 0;
  bool Active = false;
  ULONG Process = 0;  // of its handle (Handle::Process)
  ULONG Mode = kModeFree;
  UCHAR Options = 0;
  ULONG Unread = 0;
  ULONG Open = 0;
  std::vector<USHORT> Table;  // client session -> driver session
  QueueHead Events;  // event-queue mode: what arrived, until the event request moves it
  RecvQueue Recv;    // Recv.Pending is also where an event request waits
  PKEVENT Signal = nullptr;  // signal mode: set whenever a primitive is queued
  ULONG Batches = 0;  // batch answers with pieces
  // Receives taken from a queue of the client and not completed yet: what
  // a send's answer takes would overtake them on the way to the process.
  std::atomic<ULONG> Answering{0};
  FAST_MUTEX Lock;
};

// A driver session number: the record that has it, or what the board still
// owes for it once its record was given back (and for which adapter).
struct SessionNumber {
  USHORT Record = kNoSession;
  UCHAR Owes = kOwesNothing;
  UCHAR Adapter = kNoAdapter;
  std::uint64_t Since = 0;  // when the open or close it owes the answer to went
  // A number given up rests until then: handed out only when no other is free.
  std::uint64_t RestsUntil = 0;
};

struct Driver {
  Params P;
  bool Running = false;
  // From the start of the stop on (under g_stopLock): no client registers,
  // so that every client the stop finds open is one it closes.
  bool Stopping = false;
  // From the stop's last pass of GT4TASK on (set under g_stopLock and the
  // global lock), once every client is closed: no primitive of a client
  // goes to the manager, which is about to forget the module.
  bool Leaving = false;
  bool Registered = false;
  ULONG Claimed = 0;
  std::vector<Client> Clients;
  std::vector<Session> Sessions;
  std::vector<SessionNumber> Numbers;  // by driver session number
  ULONG AdapterShare = 0;  // answers one adapter may owe at once
  FAST_MUTEX TableLock;  // taking and returning client and session records, and numbers
  // The adapter states and their events to the clients: a client that
  // registers learns of each adapter either from the state it finds or from
  // the event that changes it, never neither.
  FAST_MUTEX EventLock;
  ULONG Adapters[orb::mgr::kAdapters] = {};
  AutoLoader Loader = nullptr;
  // Adapters whose automatic load found no free client record: their
  // MGR_ADAPTER_ACTIVE is kept (by PNPTASK) until a record becomes free.
  Prim* LoadDue[orb::mgr::kAdapters] = {};
  std::atomic<bool> LoadsDue{false};
  std::atomic<ULONG> ClientsFreed{0};
  KEVENT Barrier;  // set by GT4TASK when it reaches a barrier
  TaskSlot* Gt4Task = nullptr;
  TaskSlot* PnpTask = nullptr;
  PrimQueue Gt4Queue{};
  PrimQueue PnpQueue{};
  // Under the runtime's lock: the primitives handed to GT4TASK and not yet
  // routed by it, and whether a caller's thread routes in its place (a
  // client's primitive to the manager, with what the board answers on that
  // thread). One caller's thread at a time routes, only while the task
  // holds nothing, and the task routes nothing more until that thread is
  // done: what came first is routed first either way.
  ULONG TaskHolds = 0;
  bool CallerRoutes = false;
  bool TaskWaits = false;
  KEVENT CallersDone;  // set for a task that waits for the callers' routing
  ModuleInterface Iface{};
  ModuleRecord Module{"GT4    ", {}, &Iface};
};

Driver g;

// Running, as a handle's close sees it: a close hands its client to GT4TASK
// before the stop goes on to end the task (whose queue is then drained,
// its waiter let go), or finds the driver stopping and leaves the client to
// the stop, which has closed every client itself. Running and Leaving, as a
// send for the task sees them: its primitive is queued before the stop's
// last pass of the task, or refused. Stopping, as a registration sees it: a
// client registered before the stop began is one the stop closes.
std::mutex g_stopLock;

// Hands a primitive to GT4TASK.
void ToTask(Prim* p) {
  Lock();
  ++g.TaskHolds;
  UnLock();
  SendPrim(&g.Gt4Queue, p);
}

// Queues a primitive the driver builds itself to the manager through GT4TASK.
void QueueToManager(USHORT code, USHORT driverSession, UCHAR param7) {
  Prim* p = NewPrim(code, static_cast<USHORT>(driverSession | kRouteToManager));
  if (!p) return;
  p->Param[7] = param7;
  ToTask(p);
}

Client* ClientOf(const Handle& h) {
  if (h.Client >= g.Clients.size() || !g.Clients[h.Client].Active) return nullptr;
  return &g.Clients[h.Client];
}

bool PerSession(const Client& c) {
  return (c.Mode & kModePerSession) != 0 && (c.Mode & kModeKindMask) == kModeWait;
}
bool EventQueue(const Client& c) { return (c.Mode & kModeKindMask) == kModeEventQueue; }

void InitRecv(RecvQueue& q) {
  InitQueue(&q.Queue);
  q.Cur = nullptr;
  q.Offset = 0;
  q.Pending = nullptr;
}

// Releases what the queue holds (client lock held); returns how many.
ULONG Flush(QueueHead& q) {
  ULONG n = 0;
  while (Prim* p = static_cast<Prim*>(GetQueue(&q))) {
    ReleasePrimAndData(p);
    ++n;
  }
  return n;
}

// Completes a waiting receive or event request with a status.
void Fail(Request* r, ULONG status) {
  if (r->Event) {
    r->Event->Status = status;
    r->Complete(r, STATUS_SUCCESS, kEventRecSize);
  } else {
    r->Record->Status = status;
    r->Complete(r, STATUS_SUCCESS, kPrimDescSize);
  }
}

// ---- sessions ----------------------------------------------------------------------

bool NumberFree(USHORT n) { return g.Numbers[n].Record == kNoSession && g.Numbers[n].Owes == kOwesNothing; }

// The record that has the driver session number now, or null.
Session* RecordOf(USHORT number) {
  if (number >= kSessionNumbers) return nullptr;
  FastMutexLock table(&g.TableLock);
  USHORT r = g.Numbers[number].Record;
  return r != kNoSession ? &g.Sessions[r] : nullptr;
}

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

// Whether an open on the adapter is within the adapter's share: a board
// that does not answer holds no more records and numbers than that, so
// that the others' are left.
bool AdapterHasRoom(ULONG adapter) {
  if (adapter >= orb::mgr::kAdapters) return true;  // refused by the manager at once
  FastMutexLock table(&g.TableLock);
  return OwedBy(adapter, orb::clk::Now()) < g.AdapterShare;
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

// ---- receive side -------------------------------------------------------------------

void Orphan(Prim* p);
bool OrphanCloses(const Prim* p);
void TellClients(const Prim* p);

// Whether reading the primitive ends the client's session (client lock
// held): the board's close, or its refusal of the open or the close in
// flight. The session is freed as the primitive is read.
bool EndsSession(const Client& c, const Session& s, const Prim* p) {
  if (s.Client != c.Index) return false;
  if (p->Code == MGR_USER_CLOSED) return true;
  if (p->Code != MGR_USER_ERR) return false;
  const USHORT refused = GetBe16(p->Param);
  return (refused == MGR_OPEN_USER && s.State == kSessionOpenSent) ||
         (refused == MGR_CLOSE_USER && s.State == kSessionCloseSent);
}

// Takes the next piece of the head primitive into the record (client lock held,
// queue not empty).
void TakePiece(Client& c, RecvQueue& q, GT4_PRIM_DESC& rec) {
  Prim* p = static_cast<Prim*>(ReadFirstQueue(&q.Queue));
  Session* s = RecordOf(p->Session);
  rec.Code = p->Code;
  rec.Session = s ? s->ClientSession : kNoSession;
  std::memcpy(rec.Param, p->Param, sizeof rec.Param);

  // Decided on every piece alike: the state it reads changes only once the
  // last piece is read.
  const bool endSession = s && EndsSession(c, *s, p);
  // The open is answered only for a session still opening: a close sent
  // before the answer was read stays in flight.
  if (s && s->Client == c.Index && p->Code == MGR_USER_OPENED && s->State == kSessionOpenSent) {
    s->State = kSessionOpen;
  }

  UCHAR flags = 0;
  ULONG copied = 0;
  if (q.Cur) {
    ULONG left = q.Cur->Length - q.Offset;
    if (rec.Length < left) {
      copied = rec.Length;
      flags |= kFlagBufferContinues;
    } else {
      copied = left;
    }
    std::memcpy(rec.Data, q.Cur->DataPtr + q.Offset, copied);
    if (q.Cur->Next) flags |= kFlagMoreBuffers;
    if (flags & kFlagBufferContinues) {
      q.Offset += copied;
    } else {
      q.Cur = q.Cur->Next;
      q.Offset = 0;
    }
  }
  rec.Length = static_cast<USHORT>(copied);
  rec.Flags = flags;
  rec.Status = GT4_OK;

  if (flags == 0) {
    if (p->Code == STD_DATA_IND && c.Options == 1 && s && s->Client == c.Index) {
      QueueToManager(STD_DATA_ACK, p->Session, 1);  // one frame consumed
    }
    ExtractQueue(p);
    --c.Unread;
    ReleasePrimAndData(p);
    Prim* next = static_cast<Prim*>(ReadFirstQueue(&q.Queue));
    q.Cur = next ? next->Data : nullptr;
    q.Offset = 0;
  }
  // The session ends once its last primitive has been read whole (a refused
  // close is the board's answer: FreeSession owes the board nothing for it).
  if (endSession && flags == 0) FreeSession(c, *s);
}

// Whether a batch takes the primitive only as its first entry (client lock
// held, the primitive at the head of the queue): one that ends its session
// frees the session as it is taken, and the application must learn of that
// before it makes another request, so it is taken only by the call that
// hands it out at once. Every other primitive may come anywhere in a batch:
// an open answered (the session goes from opening to open) leaves every
// request's answer as it was, whether the application has read it yet or not.
bool OnlyFirst(const Client& c, const Prim* p) {
  if (p->Code != MGR_USER_CLOSED && p->Code != MGR_USER_ERR) return false;
  const Session* s = RecordOf(p->Session);
  return s && EndsSession(c, *s, p);
}

// Takes the next piece, cut to the room, into a batch area's entry at `at`
// (client lock held, queue not empty); returns the entry's size.
ULONG TakeEntry(Client& c, RecvQueue& q, UCHAR* at, ULONG room) {
  GT4_PRIM_DESC piece{};
  piece.Length = static_cast<USHORT>(std::min<ULONG>(room, 0xFFFF));
  piece.Data = at + kPrimDescSize;
  TakePiece(c, q, piece);
  piece.Data = piece.Length ? piece.Data : nullptr;
  PackPrimDesc(piece, at);
  return kPrimDescSize + piece.Length;
}

// Takes into a batch area, from `used` on, every queued buffer's rest that
// the area holds whole, and stops before a primitive that ends its session
// (client lock held); returns the part of the area used. Each primitive is
// read as by receives one after the other.
ULONG TakeRests(Client& c, RecvQueue& q, UCHAR* area, ULONG size, ULONG used) {
  for (;;) {
    Prim* p = static_cast<Prim*>(ReadFirstQueue(&q.Queue));
    if (!p || OnlyFirst(c, p)) return used;
    const ULONG left = q.Cur ? q.Cur->Length - q.Offset : 0;
    if (size - used < kPrimDescSize || left > size - used - kPrimDescSize) return used;
    used += TakeEntry(c, q, area + used, left);
  }
}

// Takes into a batch receive's area the next piece, as TakePiece takes it
// for the caller's room, and after it every queued buffer's rest that the
// area holds whole (client lock held, queue not empty). A primitive that
// ends its session comes only first.
void TakeBatch(Client& c, RecvQueue& q, GT4_PRIM_DESC& rec) {
  ULONG used = TakeEntry(c, q, rec.Data, rec.Reserved);
  used = TakeRests(c, q, rec.Data, rec.Length, used);
  rec.Length = static_cast<USHORT>(used);
  rec.Flags = 0;
  rec.Status = GT4_OK;
  ++c.Batches;
}

// The next piece into a waiting or new receive, or a batch into a batch
// receive's area (client lock held, queue not empty).
void Take(Client& c, RecvQueue& q, Request& r) {
  if (r.Batch) {
    TakeBatch(c, q, *r.Record);
  } else {
    TakePiece(c, q, *r.Record);
  }
}

// A receive taken off its queue under the client's lock, completed once the
// lock is given up: the answer goes to the process without holding up the
// client's next request.
struct ReceiveToComplete {
  Request* r = nullptr;
  ULONG size = 0;
  Client* of = nullptr;  // counted in its Answering until completed
  void Take(Request* req, ULONG recordSize) {
    r = req;
    size = recordSize;
  }
  void Take(Request* req, Client& c) {
    Take(req, kPrimDescSize);
    of = &c;
    ++c.Answering;
  }
  ~ReceiveToComplete() {
    if (r) r->Complete(r, STATUS_SUCCESS, size);
    if (of) --of->Answering;
  }
};

// Queues a primitive for a receive (client lock held); a receive waiting on
// that queue takes its first piece and goes to answered.
void QueueForReceive(Client& c, RecvQueue& q, Prim* p, ReceiveToComplete& answered) {
  bool wasEmpty = ReadFirstQueue(&q.Queue) == nullptr;
  PutQueue(&q.Queue, p);
  if (wasEmpty) {
    q.Cur = p->Data;
    q.Offset = 0;
  }
  if (q.Pending && q.Pending->Record && !q.Pending->Event) {
    Request* r = q.Pending;
    q.Pending = nullptr;
    Take(c, q, *r);
    answered.Take(r, c);
  }
}

// Event-queue mode: moves the head of the event queue to the receive queue
// and tells the event record about it (client lock held, queue not empty,
// no receive waiting: the event request is the client's one waiting request).
void MoveEvent(Client& c, GT4_EVENT_REC& rec) {
  Prim* p = static_cast<Prim*>(GetQueue(&c.Events));
  Session* s = RecordOf(p->Session);
  rec.Session = s && s->Client == c.Index ? s->ClientSession : kNoSession;
  rec.Length = p->Data ? p->Data->ChainTotal : 0;
  rec.Status = GT4_OK;
  ReceiveToComplete none;
  QueueForReceive(c, c.Recv, p, none);
}

// Queues a primitive for the client and takes what waits for it, under the
// client's lock; false when the session changed hands while the primitive
// was on its way (it is no longer this client's).
bool DeliverLocked(Client& c, Prim* p, ReceiveToComplete& answered) {
  FastMutexLock client(&c.Lock);
  if (!c.Active) {
    ReleasePrimAndData(p);
    return true;
  }
  Session* s = RecordOf(p->Session);
  if (p->Session < kSessionNumbers && (!s || s->Client != c.Index)) return false;
  if (s) NoteAnswer(*s, p);
  ++c.Unread;
  if (EventQueue(c)) {
    PutQueue(&c.Events, p);
    if (c.Recv.Pending && c.Recv.Pending->Event) {
      Request* r = c.Recv.Pending;
      c.Recv.Pending = nullptr;
      MoveEvent(c, *r->Event);
      answered.Take(r, kEventRecSize);
    }
  } else if (PerSession(c) && s) {
    QueueForReceive(c, s->Recv, p, answered);
  } else {
    QueueForReceive(c, c.Recv, p, answered);
  }
  if (c.Signal) KeSetEvent(c.Signal, 0, FALSE);
  return true;
}

// Delivers a primitive to the client, or to no one when the session is no
// longer the client's; a receive it answers completes after the lock.
void Deliver(Client& c, Prim* p) {
  bool taken;
  {
    ReceiveToComplete answered;
    taken = DeliverLocked(c, p, answered);
  }
  if (!taken) Orphan(p);
}

thread_local bool t_inAutoLoad = false;

// Asks PNPTASK to run again the loads that found no free client record.
void QueueRetryLoads() {
  if (Prim* p = NewPrim(kInternalRetryLoads, kRouteInternal)) SendPrim(&g.PnpQueue, p);
}

// CloseClient under the client's lock; false when it was not active.
bool CloseClientLocked(Client& c) {
  FastMutexLock client(&c.Lock);
  if (!c.Active) return false;
  Flush(c.Events);
  Flush(c.Recv.Queue);
  c.Recv.Cur = nullptr;
  c.Recv.Offset = 0;
  for (USHORT n : c.Table) {
    if (n != kNoSession) FreeSession(c, g.Sessions[n]);
  }
  if (Request* r = c.Recv.Pending) {
    c.Recv.Pending = nullptr;
    Fail(r, GT4_ERR_USER_INIT);
  }
  std::fill(c.Table.begin(), c.Table.end(), kNoSession);
  c.Mode = kModeFree;
  c.Signal = nullptr;
  c.Options = 0;
  c.Batches = 0;
  c.Unread = 0;
  c.Open = 0;
  FastMutexLock table(&g.TableLock);
  c.Active = false;
  c.Process = 0;
  return true;
}

void CloseClient(Client& c) {
  if (!CloseClientLocked(c)) return;
  // The automatic load's own clients come and go within the load.
  if (t_inAutoLoad) return;
  g.ClientsFreed.fetch_add(1);
  if (g.LoadsDue.load() && g.Running) QueueRetryLoads();
}

// ---- the tasks --------------------------------------------------------------------

void AdjustChainTotal(Prim* p) {
  Buffer* first = p->Data;
  if (!first) return;
  if (p->Code == MGR_ADD_PROFILE) {
    ULONG sum = 0;
    int n = 0;
    for (Buffer* b = first; b && n < 3; b = b->Next, ++n) sum += b->Length;
    first->ChainTotal = sum;
  } else if (!first->Next) {
    first->ChainTotal = first->Length;
  }
}

void FromManager(Prim* p) {
  Session* s = RecordOf(p->Session);
  USHORT owner = s ? s->Client : kNoSession;
  if (owner != kNoSession && g.Clients[owner].Active) {
    AdjustChainTotal(p);
    Deliver(g.Clients[owner], p);
    return;
  }
  Orphan(p);
}

// A primitive for a session that has no client. A number whose record was
// given back waits here for the board's answer to its open (a user the board
// opened is closed, once) or to its close; either frees it. A primitive for a
// session that meanwhile has another owner is not that owner's.
void Orphan(Prim* p) {
  if (OrphanCloses(p)) {
    if (Prim* close = NewPrim(MGR_CLOSE_USER, p->Session)) g.Iface.Send(close);
  }
  ReleasePrimAndData(p);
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

// The adapter an adapter event names (its first item, tag 0), or kAdapters.
ULONG EventAdapter(const Prim* p) {
  const Buffer* d = p->Data;
  if (p->Code < MGR_ADAPTER_INACT || p->Code > MGR_ADAPTER_CONFIGURED) return orb::mgr::kAdapters;
  if (!d || d->Length < 4 || d->DataPtr[0] != 0 || d->DataPtr[1] < 2) return orb::mgr::kAdapters;
  USHORT adapter = GetBe16(d->DataPtr + 2);
  return adapter < orb::mgr::kAdapters ? adapter : orb::mgr::kAdapters;
}

// An adapter event: its state noted and a copy (sharing the data) to every
// client that asked for adapter events, then on to PNPTASK.
void AdapterLevel(Prim* p) {
  TellClients(p);
  SendPrim(&g.PnpQueue, p);
}

void TellClients(const Prim* p) {
  FastMutexLock events(&g.EventLock);
  ULONG adapter = EventAdapter(p);
  if (adapter < orb::mgr::kAdapters) g.Adapters[adapter] = p->Code - MGR_ADAPTER_INACT;
  for (auto& c : g.Clients) {
    if (!c.Active || (c.Mode & (kModeAdapterEvents | kModePerSession)) != kModeAdapterEvents) continue;
    Prim* copy = NewPrim(p->Code, kNoSession);
    if (!copy) continue;
    std::memcpy(copy->Param, p->Param, sizeof copy->Param);
    copy->Data = p->Data ? DupBufferChain(p->Data) : nullptr;
    Deliver(c, copy);
  }
}

// A close that waits for its client to be ended carries the event its
// caller waits on in its parameters; the task sets it once it has closed
// the client, or once the close is dropped because the driver stops.
static_assert(sizeof(PKEVENT) <= sizeof(Prim::Param));

Prim* NewClose(USHORT index, PKEVENT ended) {
  Prim* p = NewPrim(kInternalCloseClient, index);
  if (p) std::memcpy(p->Param, &ended, sizeof ended);
  return p;
}

// A primitive given back, routed or dropped; a close's waiter is let go.
void GiveBack(Prim* p) {
  if ((p->Session & kRouteMask) == kRouteInternal && p->Code == kInternalCloseClient) {
    PKEVENT ended = nullptr;
    std::memcpy(&ended, p->Param, sizeof ended);
    if (ended) KeSetEvent(ended, 0, FALSE);
  }
  ReleasePrimAndData(p);
}

// Routes one primitive as its route bits say: GT4TASK's work, done on a
// caller's thread for what the board answered there.
void Route(Prim* p) {
  if (!g.Running) {
    GiveBack(p);
    return;
  }
  USHORT route = p->Session & kRouteMask;
  if (route == kRouteMask) {
    AdapterLevel(p);
    return;
  }
  p->Session = static_cast<USHORT>(p->Session & ~kRouteMask);
  if (route == kRouteToManager) {
    g.Iface.Send(p);
  } else if (route == kRouteFromManager) {
    FromManager(p);
  } else if (route == kRouteInternal) {
    if (p->Code == kInternalCloseClient && p->Session < g.Clients.size()) CloseClient(g.Clients[p->Session]);
    if (p->Code == kInternalGiveUp && p->Session < g.Numbers.size()) GiveUp(p->Session);
    GiveBack(p);
  }
}

// Returns once no caller's thread routes: what such a thread took on came
// before anything the task holds now.
void WaitForCallers() {
  for (;;) {
    Lock();
    const bool routing = g.CallerRoutes;
    g.TaskWaits = routing;
    UnLock();
    if (!routing) return;
    KeWaitForSingleObject(&g.CallersDone, Executive, KernelMode, FALSE, nullptr);
  }
}

thread_local bool t_onTask = false;  // GT4TASK's own thread

void Gt4TaskEntry() {
  t_onTask = true;
  for (;;) {
    Prim* p = WaitPrim(&g.Gt4Queue);
    const bool barrier = (p->Session & kRouteMask) == kRouteInternal && p->Code == kInternalBarrier;
    WaitForCallers();
    Route(p);
    Lock();
    --g.TaskHolds;
    UnLock();
    // Passed once the task holds nothing that came before it.
    if (barrier) KeSetEvent(&g.Barrier, 0, FALSE);
  }
}

// Set while a caller's thread takes its primitive to the manager itself:
// what the manager hands the module on this thread meanwhile (the board's
// answer at once) is routed by this thread once the send has returned.
thread_local std::vector<Prim*>* t_routedHere = nullptr;
// Set on the caller's thread that routes in the task's place, from the
// send to the end of the routing of the board's answers: the task waits for
// this thread meanwhile.
thread_local bool t_callerRoutes = false;

// Starts this thread's routing in the task's place when the task holds
// nothing and no other thread routes (for a client's send, also while the
// driver runs and is not leaving); whether it did.
bool StartRoutingHere(bool send = false) {
  Lock();
  const bool here = (!send || (g.Running && !g.Leaving)) && g.TaskHolds == 0 && !g.CallerRoutes;
  if (here) g.CallerRoutes = t_callerRoutes = true;
  UnLock();
  return here;
}

// Ends this thread's routing in the task's place; a task that waits for it
// goes on.
void EndRoutingHere() {
  Lock();
  g.CallerRoutes = t_callerRoutes = false;
  const bool wake = g.TaskWaits;
  g.TaskWaits = false;
  UnLock();
  if (wake) KeSetEvent(&g.CallersDone, 0, FALSE);
}

// An emptied list of answers kept with its room on this thread: the next
// list filled here takes it, so that a routing allocates none. A list is
// routed only once moved out of its owner: a routing nested in another
// finds lists of its own.
thread_local std::vector<Prim*> t_spareAnswers;

// Routes what the manager handed the module on this thread (t_routedHere),
// and ends this thread's routing in the task's place.
void RouteHere() {
  std::vector<Prim*> answers;
  answers.swap(*t_routedHere);
  t_routedHere->swap(t_spareAnswers);
  t_routedHere = nullptr;
  for (Prim* a : answers) Route(a);
  EndRoutingHere();
  answers.clear();
  t_spareAnswers.swap(answers);
}

// The board's primitives that an interrupt taken on this thread handed the
// module: routed here once the thread is back at passive level.
thread_local std::vector<Prim*> t_afterInterrupt;
void RouteAfterInterrupt(PVOID) { RouteHere(); }

// The caller's thread, routing in the task's place, takes its primitive to
// the manager and routes what the board answered at once.
void SendHere(Prim* p) {
  std::vector<Prim*> answers;
  answers.swap(t_spareAnswers);
  t_routedHere = &answers;
  g.Iface.Send(p);
  RouteHere();
}

// A client's primitive to the manager. At passive level, while the task
// holds nothing and no other caller's thread routes, the caller's thread
// sends it itself and routes what the board answers there, so that a round
// trip wakes no task; otherwise the task sends it after what it holds. False
// once the stop has closed every client, and when the driver has stopped
// routing (its tasks ended or ending): the primitive is given back.
[[nodiscard]] bool SendToManager(Prim* p) {
  // Once the stop has closed every client, it takes the module from the
  // manager, which would drop the primitive: the stop marks the driver as
  // leaving first, under both locks. A caller's thread that takes its own
  // primitive to the manager checks the mark under the global lock as it
  // marks itself routing, and a primitive for the task is checked under the
  // stop's lock as it is queued: either is done before the stop's last pass
  // of the task (Stop), or refused.
  if (KeGetCurrentIrql() == PASSIVE_LEVEL && t_routedHere == nullptr && StartRoutingHere(true)) {
    SendHere(p);
    return true;
  }
  p->Session = static_cast<USHORT>(p->Session | kRouteToManager);
  std::lock_guard<std::mutex> stopping(g_stopLock);
  if (!g.Running || g.Leaving) {
    ReleasePrimAndData(p);
    return false;
  }
  ToTask(p);
  return true;
}

// PNPTASK: the automatic load of an adapter that came up, then its
// MGR_ADAPTER_CONFIGURED. A load that found no free client record loaded
// nothing: the adapter is not announced, and its event is kept until a
// record becomes free, when the load runs again.
void LoadAdapter(Prim* p, ULONG adapter) {
  ULONG freed = g.ClientsFreed.load();
  t_inAutoLoad = true;
  ULONG loaded = g.P.AutoLoad && g.Loader ? g.Loader(adapter) : GT4_OK;
  t_inAutoLoad = false;
  if (loaded == GT4_ERR_TOO_MANY) {
    g.LoadDue[adapter] = p;
    g.LoadsDue.store(true);
    // A record freed while the load ran is not waited for.
    if (g.ClientsFreed.load() != freed) QueueRetryLoads();
    return;
  }
  if (loaded == GT4_ERR_BAD_ADAPTER) {
    ReleasePrimAndData(p);
    return;
  }
  p->Code = MGR_ADAPTER_CONFIGURED;
  g.Iface.Send(p);
}

void RetryLoads() {
  g.LoadsDue.store(false);
  for (ULONG a = 0; a < orb::mgr::kAdapters; ++a) {
    Prim* p = g.LoadDue[a];
    if (!p) continue;
    g.LoadDue[a] = nullptr;
    orb::rtm::PrintStatus("[AutoLoad] a client record is free again, load retried for adapter ", a);
    LoadAdapter(p, a);
  }
}

void PnpTaskEntry() {
  for (;;) {
    Prim* p = WaitPrim(&g.PnpQueue);
    if (p->Session == kRouteInternal && (p->Code == kInternalBarrier || p->Code == kInternalRetryLoads)) {
      if (p->Code == kInternalBarrier) KeSetEvent(&g.Barrier, 0, FALSE);
      if (p->Code == kInternalRetryLoads && g.Running) RetryLoads();
      ReleasePrimAndData(p);
      continue;
    }
    ULONG adapter = EventAdapter(p);
    // A later event of the adapter supersedes a load still due.
    if (adapter < orb::mgr::kAdapters && g.LoadDue[adapter]) {
      ReleasePrimAndData(g.LoadDue[adapter]);
      g.LoadDue[adapter] = nullptr;
    }
    // The state was set as the event went out to the clients.
    if (g.Running && p->Code == MGR_ADAPTER_ACTIVE && adapter < orb::mgr::kAdapters) {
      LoadAdapter(p, adapter);
      continue;
    }
    ReleasePrimAndData(p);
  }
}

// A primitive the manager hands the module: routed on the caller's thread
// that routes in the task's place, else by the task. An interrupt's routine
// hands it on the thread that took the interrupt: while the task holds
// nothing and no other thread routes, that thread routes it (and what else
// the interrupt brings) once back at passive level, so that the board's
// primitive wakes no task.
void ModuleReceive(Prim* p) {
  p->Session |= kRouteFromManager;
  Lock();
  bool here = t_routedHere != nullptr && g.TaskHolds == 0;
  if (!here && t_routedHere == nullptr && g.Running && g.TaskHolds == 0 && !g.CallerRoutes &&
      orb::kernel::RunAfterInterrupt(RouteAfterInterrupt, nullptr)) {
    g.CallerRoutes = t_callerRoutes = true;
    t_routedHere = &t_afterInterrupt;
    here = true;
  }
  if (!here) ++g.TaskHolds;
  UnLock();
  if (here) {
    t_routedHere->push_back(p);
  } else {
    SendPrim(&g.Gt4Queue, p);
  }
}

ULONG Checked(ULONG v, ULONG lo, ULONG hi, ULONG def) { return v >= lo && v <= hi ? v : def; }

}  // namespace

// ---- start and stop -------------------------------------------------------------------

Params EffectiveParams() { return g.P; }

ULONG Start(const Params& requested) {
  Params p;
  p.AutoLoad = requested.AutoLoad;
  p.MaxClients = Checked(requested.MaxClients, 1, 256, 32);
  p.MaxSessions = Checked(requested.MaxSessions, 1, 512, 256);
  p.MaxBuffers = Checked(requested.MaxBuffers, p.MaxSessions, 8 * p.MaxSessions, 2 * p.MaxSessions);
  p.MaxBufferLength = Checked(requested.MaxBufferLength, 256, 16384, 512);
  if (p.MaxBufferLength > kLargestSysBuf) {
    orb::rtm::PrintStatus("[GT4Init] MaxBufferLength too large for the system buffers, default used: ",
                          p.MaxBufferLength);
    p.MaxBufferLength = 512;
  }
  p.MaxBuffers = ClaimSysBuf(p.MaxBuffers, p.MaxBufferLength);
  if (p.MaxBuffers == 0) return GT4_ERR_ALLOC;
  g.P = p;
  g.Claimed = p.MaxBuffers;
  g.Stopping = false;
  g.Leaving = false;

  ExInitializeFastMutex(&g.TableLock);
  ExInitializeFastMutex(&g.EventLock);
  g.TaskHolds = 0;
  g.CallerRoutes = g.TaskWaits = false;
  KeInitializeEvent(&g.CallersDone, SynchronizationEvent, FALSE);
  g.Clients = std::vector<Client>(p.MaxClients);
  for (USHORT i = 0; i < g.Clients.size(); ++i) {
    Client& c = g.Clients[i];
    c.Index = i;
    c.Table.assign(p.MaxSessions, kNoSession);
    InitQueue(&c.Events);
    InitRecv(c.Recv);
    ExInitializeFastMutex(&c.Lock);
  }
  g.Sessions = std::vector<Session>(p.MaxSessions);
  g.Numbers = std::vector<SessionNumber>(kSessionNumbers);
  // A quarter of the records, and no more numbers than every adapter's
  // share leaves beside the records.
  g.AdapterShare = std::max<ULONG>(1, std::min<ULONG>(p.MaxSessions / 4, (kSessionNumbers - p.MaxSessions) / orb::mgr::kAdapters));
  for (USHORT i = 0; i < g.Sessions.size(); ++i) {
    g.Sessions[i].Index = i;
    InitRecv(g.Sessions[i].Recv);
    ExInitializeFastMutex(&g.Sessions[i].Lock);
  }
  std::fill(std::begin(g.Adapters), std::end(g.Adapters), 0);

  orb::rtm::SetCurrentOwner(&g);
  static const TaskRecord gt4{"GT4TASK", 5, Gt4TaskEntry, 0};
  static const TaskRecord pnp{"PNPTASK", 5, PnpTaskEntry, 0};
  g.PnpTask = InitTask(&pnp);
  g.Gt4Task = InitTask(&gt4);
  if (!g.PnpTask || !g.Gt4Task) {
    Stop();
    return GT4_ERR_ALLOC;
  }
  InitPrimQueue(&g.PnpQueue, g.PnpTask);
  InitPrimQueue(&g.Gt4Queue, g.Gt4Task);
  g.Iface.Receive = ModuleReceive;
  if (MGRRegisterModule(REF_GT4, &g.Module) != 0) {
    Stop();
    return GT4_ERR_INVALID_MODULE;
  }
  g.Registered = true;
  g.Running = true;
  if (!NT_SUCCESS(Run(g.PnpTask)) || !NT_SUCCESS(Run(g.Gt4Task))) {
    Stop();
    return GT4_ERR_ALLOC;
  }
  return GT4_OK;
}

namespace {
std::mutex g_barrierLock;  // one barrier at a time
void (*g_drainedHook)() = nullptr;
void (*g_deregisteredHook)() = nullptr;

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

// Returns once the task of the queue has taken everything queued before.
void PassBarrier(PrimQueue* q) {
  std::lock_guard<std::mutex> hold(g_barrierLock);
  KeInitializeEvent(&g.Barrier, NotificationEvent, FALSE);
  if (Prim* barrier = NewPrim(kInternalBarrier, kRouteInternal)) {
    if (q == &g.Gt4Queue) {
      ToTask(barrier);
    } else {
      SendPrim(q, barrier);
    }
    KeWaitForSingleObject(&g.Barrier, Executive, KernelMode, FALSE, nullptr);
  }
}
}  // namespace

void WaitForAdapterEvents() {
  if (!g.Running) return;
  PassBarrier(&g.Gt4Queue);  // adapter events routed on to the plug-and-play task
  PassBarrier(&g.PnpQueue);  // and handled there, loads included
  PassBarrier(&g.Gt4Queue);  // a configured event a load sent out, routed
}

void Stop() {
  {
    std::lock_guard<std::mutex> registrations(g_stopLock);
    g.Stopping = true;
  }
  for (auto& c : g.Clients) CloseClient(c);
  // Opens still unanswered: no one will be here to close what the board opens.
  if (g.Running && g.Registered) {
    for (USHORT n = 0; n < g.Numbers.size(); ++n) {
      if (LeaveUnansweredOpen(n)) QueueToManager(MGR_CLOSE_USER, n, 0);
    }
  }
  // The clients' sessions were closed through GT4TASK: let it pass those
  // MGR_CLOSE_USER on to the manager before the module goes away. From here
  // on a client's primitive is refused; one handed on before is passed on
  // too, the task passing the barrier only once no caller's thread routes.
  {
    std::lock_guard<std::mutex> leaving(g_stopLock);
    Lock();
    g.Leaving = true;
    UnLock();
  }
  if (g.Running && g.Registered) PassBarrier(&g.Gt4Queue);
  // Refused only when the manager no longer knows the module (it ended
  // before this driver): then nothing of the module is left there to undo,
  // and the module is gone either way.
  if (g.Registered) static_cast<void>(MGRDeregisterModule(REF_GT4));
  g.Registered = false;
  if (g_deregisteredHook) g_deregisteredHook();
  {
    std::lock_guard<std::mutex> closes(g_stopLock);
    g.Running = false;
  }
  orb::rtm::StopTasks(&g);
  // A thread that took an interrupt and routes its primitives in the task's
  // place is done before the records go, and out of this driver's code
  // before the driver may be unloaded.
  WaitForCallers();
  orb::kernel::WaitForInterruptWork();
  for (PrimQueue* q : {&g.Gt4Queue, &g.PnpQueue}) {
    if (!q->Task) continue;
    while (Prim* p = static_cast<Prim*>(GetQueue(q))) GiveBack(p);
  }
  if (g_drainedHook) g_drainedHook();
  for (Prim*& p : g.LoadDue) {
    if (p) ReleasePrimAndData(p);
    p = nullptr;
  }
  g.LoadsDue.store(false);
  g.Gt4Queue = {};
  g.PnpQueue = {};
  g.Gt4Task = g.PnpTask = nullptr;
  g.Clients.clear();
  g.Sessions.clear();
  g.Numbers.clear();
  if (g.Claimed) DisclaimSysBuf(g.Claimed, g.P.MaxBufferLength);
  g.Claimed = 0;
}

void detail::SetDrainedHook(void (*hook)()) { g_drainedHook = hook; }
void detail::SetDeregisteredHook(void (*hook)()) { g_deregisteredHook = hook; }

namespace {
void (*g_sendCheckedHook)() = nullptr;
void (*g_sendBuiltHook)() = nullptr;
}  // namespace

void detail::SetSendCheckedHook(void (*hook)()) { g_sendCheckedHook = hook; }
void detail::SetSendBuiltHook(void (*hook)()) { g_sendBuiltHook = hook; }

ULONG AdapterState(ULONG adapter) { return adapter < orb::mgr::kAdapters ? g.Adapters[adapter] : 0; }

void SetAutoLoader(AutoLoader loader) { g.Loader = loader; }

// ---- requests ------------------------------------------------------------------------

namespace {

Client* TakeClient(ULONG process) {
  FastMutexLock table(&g.TableLock);
  for (auto& c : g.Clients) {
    if (!c.Active) {
      c.Active = true;
      c.Process = process;
      return &c;
    }
  }
  return nullptr;
}

ULONG Register(Handle& h, ULONG mode, PKEVENT signal) {
  if (h.Client != kNoSession) return GT4_ERR_BAD_CLIENT;
  // A stopping driver takes no client: none is left once it has stopped.
  std::lock_guard<std::mutex> stopping(g_stopLock);
  if (g.Stopping) return GT4_ERR_TOO_MANY;
  FastMutexLock events(&g.EventLock);
  Client* c = TakeClient(h.Process);
  if (!c) return GT4_ERR_TOO_MANY;
  {
    FastMutexLock client(&c->Lock);
    c->Mode = mode | kModeRegistered;
    c->Options = static_cast<UCHAR>(mode & kModeOptions);
    c->Signal = signal;
  }
  h.Client = c->Index;
  if ((mode & (kModeAdapterEvents | kModePerSession)) == kModeAdapterEvents) {
    for (ULONG a = 0; a < orb::mgr::kAdapters; ++a) {
      if (g.Adapters[a] != 1 && g.Adapters[a] != 2) continue;
      Prim* p = NewPrim(static_cast<USHORT>(MGR_ADAPTER_INACT + g.Adapters[a]), kNoSession);
      if (!p) break;
      p->Data = CreateBuffer(4);
      if (!p->Data) {
        ReleasePrim(p);
        break;
      }
      const UCHAR item[4] = {0, 2, 0, static_cast<UCHAR>(a)};
      std::memcpy(p->Data->DataPtr, item, 4);
      p->Data->ChainTotal = 4;
      Deliver(*c, p);
    }
  }
  return GT4_OK;
}

}  // namespace

ULONG RegisterClient(Handle& h, GT4_CLIENT_REC& rec) {
  // Signal mode needs an event of the driver's own: only its internal clients have it.
  if ((rec.Mode & kModeSignal) != 0 && h.Client == kNoSession) return rec.Status = GT4_ERR_INVALID_PARAM;
  return rec.Status = Register(h, rec.Mode, nullptr);
}

namespace internal {

ULONG RegisterSignalClient(Handle& h, PKEVENT signal) { return Register(h, kModeSignal, signal); }

void CloseSignalClient(Handle& h) {
  USHORT index = h.Client;
  h.Client = kNoSession;
  std::lock_guard<std::mutex> closes(g_stopLock);
  if (g.Running && index < g.Clients.size()) CloseClient(g.Clients[index]);
}

}  // namespace internal

namespace {

// The session a send goes on, its state moved as the primitive says (client
// lock held).
[[nodiscard]] ULONG SessionForSend(Client& c, const GT4_PRIM_DESC& rec, Session*& s) {
  // Closed since the handle's check (the stop closes every client).
  if (!c.Active) return GT4_ERR_MISSING_CLIENT;
  if (c.Unread >= g.P.MaxBuffers / 2 && c.Unread >= 10 * c.Open) return GT4_ERR_QUEUE_FULL;
  USHORT n = c.Table[rec.Session];
  s = n != kNoSession ? &g.Sessions[n] : nullptr;
  ULONG status = GT4_OK;
  if (s && s->Assembly) {
    // a further piece of a primitive under assembly
  } else if (rec.Code == MGR_OPEN_USER) {
    // A session in use is refused before its data is looked at; a bad
    // control session takes no record.
    USHORT control = kNoSession;
    if (s && s->State > kSessionHeld) status = GT4_ERR_BAD_MGR_REF;
    if (status == GT4_OK && rec.Length >= 2 && GetBe16(rec.Data) != 0xFFFF) {
      USHORT cs = GetBe16(rec.Data);
      control = cs < g.P.MaxSessions ? c.Table[cs] : kNoSession;
      if (control == kNoSession) status = GT4_ERR_BAD_MGR_CTRL_REF;
    }
    const ULONG adapter = rec.Length >= 4 ? GetBe16(rec.Data + 2) : 0;
    if (status == GT4_OK) GiveUpLateAnswers();
    if (status == GT4_OK && !AdapterHasRoom(adapter)) status = GT4_ERR_MISSING_REF;
    if (status == GT4_OK && !s) {
      s = TakeSession(c.Process);
      if (!s) {
        status = GT4_ERR_MISSING_REF;
      } else {
        s->Client = c.Index;
        s->ClientSession = rec.Session;
        c.Table[rec.Session] = s->Index;
        ++c.Open;
      }
    }
    if (status == GT4_OK) {
      FastMutexLock table(&g.TableLock);
      s->Sent = orb::clk::Now();
      s->State = kSessionOpenSent;
      s->Answered = kNotAnswered;
      s->Control = control;
      s->Adapter = adapter;
    }
  } else if (!s || (s->State != kSessionOpenSent && s->State != kSessionOpen)) {
    status = GT4_ERR_BAD_MGR_REF;
  } else if (rec.Code == MGR_CLOSE_USER) {
    FastMutexLock table(&g.TableLock);
    s->Sent = orb::clk::Now();
    s->State = kSessionCloseSent;
    s->Answered = kNotAnswered;
  }
  return status;
}

// Appends the piece to the primitive under assembly on the session (under
// its lock); done is the whole primitive once its last piece came, control
// the record of the control session its open names.
[[nodiscard]] ULONG AppendPiece(Session& s, const GT4_PRIM_DESC& rec, Prim*& done, USHORT& control) {
  FastMutexLock assembly(&s.Lock);
  ULONG status = GT4_OK;
  if (!s.Assembly) {
    s.Assembly = NewPrim(rec.Code, s.Number);
    s.Last = nullptr;
    if (!s.Assembly) status = GT4_ERR_ALLOC;
    else std::memcpy(s.Assembly->Param, rec.Param, sizeof rec.Param);
  }
  for (ULONG off = 0; status == GT4_OK && off < rec.Length; off += g.P.MaxBufferLength) {
    ULONG len = std::min<ULONG>(rec.Length - off, g.P.MaxBufferLength);
    Buffer* b = CreateBuffer(len);
    if (!b) {
      ReleasePrimAndData(s.Assembly);
      s.Assembly = nullptr;
      status = GT4_ERR_ALLOC;
      break;
    }
    std::memcpy(b->DataPtr, rec.Data + off, len);
    b->Next = nullptr;
    if (s.Last) {
      s.Last->Next = b;
      s.Assembly->Data->ChainTotal += len;
    } else {
      s.Assembly->Data = b;
      b->ChainTotal = len;
    }
    s.Last = b;
  }
  done = nullptr;
  if (status == GT4_OK && (rec.Flags & 0x03) == 0) {
    done = s.Assembly;
    s.Assembly = nullptr;
    s.Last = nullptr;
  }
  control = s.Control;
  return status;
}

}  // namespace

ULONG SendClientPrim(Handle& h, GT4_PRIM_DESC& rec) {
  Client* c = ClientOf(h);
  if (!c) return rec.Status = GT4_ERR_MISSING_CLIENT;
  if ((rec.Data != nullptr) != (rec.Length != 0)) return rec.Status = GT4_ERR_REQUEST;
  if (rec.Session >= g.P.MaxSessions) return rec.Status = GT4_ERR_BAD_MGR_REF;
  Prim* done = nullptr;
  ULONG status = GT4_OK;
  {
    // Checked and built under the client's lock: a close of the client
    // (the stop's) comes before the check or after the piece, never between,
    // where it would free the session the piece is built on.
    FastMutexLock client(&c->Lock);
    Session* s = nullptr;
    status = SessionForSend(*c, rec, s);
    if (status != GT4_OK) return rec.Status = status;
    if (g_sendCheckedHook) g_sendCheckedHook();
    USHORT control = kNoSession;
    status = AppendPiece(*s, rec, done, control);
    if (done && done->Code == MGR_OPEN_USER && control != kNoSession && done->Data && done->Data->Length >= 2) {
      PutBe16(done->Data->DataPtr, g.Sessions[control].Number);
    }
  }
  if (done) {
    if (g_sendBuiltHook) g_sendBuiltHook();
    // Built for an open client, it finds the driver stopped: the stop has
    // closed the client meanwhile.
    if (!SendToManager(done)) status = GT4_ERR_MISSING_CLIENT;
  }
  return rec.Status = status;
}

ULONG TakeQueued(Handle& h, UCHAR* area, ULONG size) {
  Client* c = ClientOf(h);
  if (!c) return 0;
  FastMutexLock client(&c->Lock);
  if (!c->Active || PerSession(*c) || EventQueue(*c) || (c->Mode & kModeSignal) != 0) return 0;
  RecvQueue& q = c->Recv;
  if (q.Pending || c->Answering.load() != 0 || !ReadFirstQueue(&q.Queue)) return 0;
  const ULONG used = TakeRests(*c, q, area, size, 0);
  if (used) ++c->Batches;
  return used;
}

namespace {

// A receive or a batch receive whose record has been checked.
ULONG Receive(Client* c, Request& r) {
  GT4_PRIM_DESC& rec = *r.Record;
  FastMutexLock client(&c->Lock);
  // A client closed since the handle's check would hold the receive for
  // good: its close has completed what waited.
  if (!c->Active) return rec.Status = GT4_ERR_MISSING_CLIENT;
  RecvQueue* q = &c->Recv;
  ULONG status = GT4_OK;
  if (PerSession(*c)) {
    // Each session has its own queue; a session not known yet is held for it.
    USHORT n = rec.Session < g.P.MaxSessions ? c->Table[rec.Session] : kNoSession;
    if (rec.Session >= g.P.MaxSessions) {
      status = GT4_ERR_BAD_MGR_REF;
    } else if (n == kNoSession) {
      Session* s = TakeSession(c->Process);
      if (!s) {
        status = GT4_ERR_MISSING_REF;
      } else {
        s->State = kSessionHeld;
        s->Client = c->Index;
        s->ClientSession = rec.Session;
        c->Table[rec.Session] = s->Index;
        ++c->Open;
        n = s->Index;
      }
    }
    if (status == GT4_OK) q = &g.Sessions[n].Recv;
  } else if (rec.Session != kNoSession) {
    status = GT4_ERR_BAD_MGR_REF;
  }
  if (status != GT4_OK) {
    rec.Status = status;
  } else if (ReadFirstQueue(&q->Queue)) {
    Take(*c, *q, r);
  } else if (r.Batch && bytes::GetLe32(rec.Param) != c->Batches) {
    status = rec.Status = gt4wire::kBatchBehind;
  } else if (q->Pending || (c->Mode & (kModePoll | kModeEventQueue | kModeSignal)) != 0) {
    // Poll and event-queue clients (and the driver's own) never wait here.
    status = rec.Status = GT4_ERR_MISSING_PRIM;
  } else {
    q->Pending = &r;
    status = GT4_PENDING;
  }
  return status;
}

// A receive (a piece into the record's room) or a batch receive (the
// caller's room in Reserved, and an area that holds a piece of that room).
ULONG CheckedReceive(Handle& h, Request& r, bool batch) {
  GT4_PRIM_DESC& rec = *r.Record;
  Client* c = ClientOf(h);
  if (!c) return rec.Status = GT4_ERR_MISSING_CLIENT;
  const ULONG room = batch ? rec.Reserved : rec.Length;
  if (!rec.Data || room == 0 || (batch && !gt4wire::BatchReceiveFits(room, rec.Length)))
    return rec.Status = GT4_ERR_REQUEST;
  r.Batch = batch;
  return Receive(c, r);
}

}  // namespace

ULONG RecvPrim(Handle& h, Request& r) { return CheckedReceive(h, r, false); }

ULONG RecvBatch(Handle& h, Request& r) { return CheckedReceive(h, r, true); }

ULONG GetEvent(Handle& h, Request& r) {
  GT4_EVENT_REC& rec = *r.Event;
  Client* c = ClientOf(h);
  if (!c) return rec.Status = GT4_ERR_MISSING_CLIENT;
  FastMutexLock client(&c->Lock);
  if (!c->Active) return rec.Status = GT4_ERR_MISSING_CLIENT;  // as a receive
  ULONG status = GT4_OK;
  if (ReadFirstQueue(&c->Events)) {
    MoveEvent(*c, rec);
  } else if (c->Recv.Pending || !EventQueue(*c)) {
    status = rec.Status = GT4_ERR_MISSING_PRIM;
  } else {
    c->Recv.Pending = &r;
    status = GT4_PENDING;
  }
  return status;
}

namespace {

// Takes the waiting requests of the client (one, or in per-session mode one
// per session) off their queues; with only, just that request. Per-session
// records held without a waiting receive are freed (under the client's lock).
std::vector<Request*> TakeWaiting(Client& c, Request* only) {
  FastMutexLock client(&c.Lock);
  std::vector<Request*> taken;
  auto take = [&](RecvQueue& q) {
    if (q.Pending && (!only || q.Pending == only)) {
      taken.push_back(q.Pending);
      q.Pending = nullptr;
    }
  };
  take(c.Recv);
  for (USHORT n : c.Table) {
    if (n == kNoSession) continue;
    Session& s = g.Sessions[n];
    take(s.Recv);
    if (!only && s.State == kSessionHeld && !s.Recv.Pending && !ReadFirstQueue(&s.Recv.Queue)) FreeSession(c, s);
  }
  return taken;
}

}  // namespace

ULONG Cancel(Handle& h, ULONG& statusOut) {
  Client* c = ClientOf(h);
  if (!c) return statusOut = GT4_ERR_MISSING_CLIENT;
  std::vector<Request*> taken = TakeWaiting(*c, nullptr);
  for (Request* r : taken) r->Complete(r, kStatusCancelled, 0);
  return statusOut = GT4_OK;
}

bool CancelRequest(Handle& h, Request& r) {
  Client* c = ClientOf(h);
  if (!c) return false;
  std::vector<Request*> taken = TakeWaiting(*c, &r);
  if (!taken.empty()) r.Complete(&r, kStatusCancelled, 0);
  return !taken.empty();
}

ULONG GetStatus(Handle& h, StatusRecord& rec) {
  using namespace gt4wire;
  UCHAR* b = rec.Bytes;
  Client* c = ClientOf(h);
  if (!c) {
    PutLe32(b + kStatus, GT4_ERR_MISSING_CLIENT);
    return GT4_ERR_MISSING_CLIENT;
  }
  ULONG active = 0, sessions = 0, unreadAll = 0;
  for (auto& other : g.Clients) {
    if (!other.Active) continue;
    ++active;
    unreadAll += other.Unread;
  }
  for (auto& s : g.Sessions) sessions += s.State != kSessionFree ? 1 : 0;
  auto word = [](ULONG v) { return static_cast<USHORT>(v); };
  std::memset(b, 0, kStatusRecSize);
  PutLe32(b + kStatus, GT4_OK);
  PutLe32(b + kStatusVersion, kDriverVersion);
  PutLe16(b + kStatusClientIndex, c->Index);
  PutLe16(b + kStatusClientSessions, word(c->Open));
  PutLe16(b + kStatusMaxClients, word(g.P.MaxClients));
  PutLe16(b + kStatusMaxSessions, word(g.P.MaxSessions));
  PutLe16(b + kStatusMaxBuffers, word(g.P.MaxBuffers));
  PutLe16(b + kStatusMaxBufferLength, word(g.P.MaxBufferLength));
  PutLe16(b + kStatusActiveClients, word(active));
  PutLe16(b + kStatusSessionsInUse, word(sessions));
  PutLe16(b + kStatusClientUnread, word(c->Unread));
  PutLe32(b + kStatusUnread, unreadAll);
  return GT4_OK;
}

void CloseHandle(Handle& h) {
  USHORT index = h.Client;
  h.Client = kNoSession;
  // Through GT4TASK, after what it holds of the client; the caller gets
  // back a client that is ended (its record and sessions free for whoever
  // looks next), unless it is a thread the task itself waits for. While the
  // task holds nothing and no other thread routes, the caller's thread ends
  // the client itself in the task's place, without waking it.
  const bool wait = KeGetCurrentIrql() == PASSIVE_LEVEL && !t_onTask && !t_callerRoutes;
  KEVENT ended;
  bool here = false;
  {
    std::lock_guard<std::mutex> closes(g_stopLock);
    if (!g.Running || index >= g.Clients.size()) return;
    here = wait && StartRoutingHere();
    if (!here) {
      if (wait) KeInitializeEvent(&ended, NotificationEvent, FALSE);
      Prim* p = NewClose(index, wait ? &ended : nullptr);
      if (!p) {
        CloseClient(g.Clients[index]);
        return;
      }
      ToTask(p);
    }
  }
  // Routing here holds off the stop until the client is ended (outside the
  // stop's lock: a completion of the close may close another handle).
  if (here) {
    CloseClient(g.Clients[index]);
    EndRoutingHere();
  } else if (wait) {
    KeWaitForSingleObject(&ended, Executive, KernelMode, FALSE, nullptr);
  }
}

}  // namespace orb::gt4
