// What the driver's parts share: its records (clients, sessions, the
// driver-wide session numbers), the one driver, and the routines one part
// calls in another. The parts:
//   sessions.cpp    session records and the driver's session numbers
//   receive.cpp     the receive side: queueing for a client and reading it
//   tasks.cpp       GT4TASK, the caller's thread that routes in its place,
//                   and PNPTASK
//   start_stop.cpp  the driver's start and stop
//   requests.cpp    the device requests of the clients
//   exchange.cpp    the library's own request (sends, then a take or a receive)
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "bytes/bytes.h"
#include "hostapi/orbgt4.h"
#include "manager/manager.h"
#include "runtime/locks.h"
#include "runtime/prims.h"
#include "runtime/runtime.h"

namespace orb::gt4::detail {

using bytes::GetBe16;
using rtm::FastMutexLock;
using rtm::NewPrim;
using rtm::ReleasePrimAndData;

inline constexpr NTSTATUS kStatusCancelled = static_cast<NTSTATUS>(0xC0000120);
inline constexpr USHORT kRouteMask = 0xC000;
inline constexpr USHORT kRouteInternal = 0x0000;
inline constexpr USHORT kRouteToManager = 0x4000;
inline constexpr USHORT kRouteFromManager = 0x8000;
inline constexpr USHORT kInternalCloseClient = 1;
inline constexpr USHORT kInternalBarrier = 2;  // everything queued before it has been routed
inline constexpr USHORT kInternalRetryLoads = 3;  // a client record became free: loads that lacked one run again
inline constexpr USHORT kInternalGiveUp = 4;  // a number's late answer is given up (GiveUp)

// The driver session numbers the manager keeps for this module: more than
// there are records, so that a number the board still owes an answer for
// stays out of use while its record serves another client.
inline constexpr USHORT kSessionNumbers = 1024;

// What the board still owes for a number whose record has been given back.
inline constexpr UCHAR kOwesNothing = 0;
inline constexpr UCHAR kOwesOpen = 1;   // the answer to MGR_OPEN_USER
inline constexpr UCHAR kOwesClose = 2;  // the answer to MGR_CLOSE_USER
// The answer is being given up (GiveUpLateAnswers): the number is closed on
// the board and given back by the manager, then free.
inline constexpr UCHAR kOwesGivingUp = 3;
inline constexpr UCHAR kNoAdapter = 0xFF;

// Session::Answered.
inline constexpr UCHAR kNotAnswered = 0;
inline constexpr UCHAR kAnsweredOpened = 1;  // MGR_USER_OPENED to the open
inline constexpr UCHAR kAnsweredEnded = 2;   // the open or the close refused: nothing more comes

// A receive queue with its reading position and waiting request: the
// client's, or in per-session mode each session's own.
struct RecvQueue {
  QueueHead Queue;
  Buffer* Cur = nullptr;  // reading position in the head primitive
  ULONG Offset = 0;
  Request* Pending = nullptr;
};

// A record's fields but Assembly, Last and Recv are written under the table
// lock and, while the record is a client's, under that client's lock as
// well: read under either (the client's only for its own records).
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

// A client's fields are written and read under its lock; Active and
// Process are written under both its lock and the table lock. Active is
// also looked at without a lock, where a request finds its client: the
// request checks it again under the client's lock.
struct Client {
  USHORT Index = 0;
  std::atomic<bool> Active{false};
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
  // Set under g_stopLock (g_stopLock below); the tasks and the routing
  // look at it without that lock, hence atomic.
  std::atomic<bool> Running{false};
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
  // The adapters that have come up since the start, a bit each (under the
  // table lock): the boards installed, as the process's share counts them.
  ULONG BoardsSeen = 0;
  FAST_MUTEX TableLock;  // taking and returning client and session records, and numbers
  // The adapter states and their events to the clients: a client that
  // registers learns of each adapter either from the state it finds or from
  // the event that changes it, never neither.
  FAST_MUTEX EventLock;
  ULONG Adapters[orb::mgr::kAdapters] = {};  // under EventLock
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

extern Driver g;

// Running, as a handle's close sees it: a close hands its client to GT4TASK
// before the stop goes on to end the task (whose queue is then drained,
// its waiter let go), or finds the driver stopping and leaves the client to
// the stop, which has closed every client itself. Running and Leaving, as a
// send for the task sees them: its primitive is queued before the stop's
// last pass of the task, or refused. Stopping, as a registration sees it: a
// client registered before the stop began is one the stop closes.
extern std::mutex g_stopLock;

// Where the driver lets a test step in (seam::SetSeam).
void At(seam::Moment m);

// ---- small helpers ----------------------------------------------------------------

inline Client* ClientOf(const Handle& h) {
  if (h.Client >= g.Clients.size() || !g.Clients[h.Client].Active) return nullptr;
  return &g.Clients[h.Client];
}

inline bool PerSession(const Client& c) {
  return (c.Mode & kModePerSession) != 0 && (c.Mode & kModeKindMask) == kModeWait;
}
inline bool EventQueue(const Client& c) { return (c.Mode & kModeKindMask) == kModeEventQueue; }

// Releases what the queue holds (client lock held); returns how many.
ULONG Flush(QueueHead& q);
// Completes a waiting receive or event request with a status.
void Fail(Request* r, ULONG status);

// ---- sessions (sessions.cpp) --------------------------------------------------------

// The record that has the driver session number now when it is the
// client's, else null (client lock held; the second with the table lock
// held as well).
Session* ClientsRecord(USHORT number, const Client& c);
Session* ClientsRecordLocked(USHORT number, const Client& c);
// The client whose record has the driver session number now, or kNoSession.
USHORT OwnerOf(USHORT number);
// A record held for the client's session, for its receives, within the
// process's share (client lock held); null when there is none.
Session* HoldSession(Client& c, USHORT clientSession);
// An open on the client's session, its record s (taken when null), within
// the adapter's share and the process's share, checked and counted at once
// (client lock held); false when refused.
[[nodiscard]] bool OpenSession(Client& c, USHORT clientSession, Session*& s, ULONG adapter, USHORT control);
// Counts the adapter among the boards installed.
void BoardInstalled(ULONG adapter);
// Frees the session of the client (client lock held).
void FreeSession(Client& c, Session& s);
// Notes what the board answered to the open or close in flight on the
// client's session (client and table locks held).
void NoteAnswer(Session& s, const Prim* p);
// Hands GT4TASK the numbers whose late answers are given up.
void GiveUpLateAnswers();
// GT4TASK gives up the answer a number owes.
void GiveUp(USHORT number);
// What an orphaned primitive does to its number (under the table lock);
// true when the user is to be closed on the board.
bool OrphanCloses(const Prim* p);
// A number whose open the board has not answered is closed now (true)
// instead of when the board opens the user.
bool LeaveUnansweredOpen(USHORT number);

// ---- receive side (receive.cpp) -----------------------------------------------------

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

// The next piece into a waiting or new receive, or a batch into a batch
// receive's area (client lock held, queue not empty).
void Take(Client& c, RecvQueue& q, Request& r);
// Takes into an area, from `used` on, every queued buffer's rest that the
// area holds whole, stopping before a primitive that ends its session
// (client lock held); returns the part of the area used.
ULONG TakeRests(Client& c, RecvQueue& q, UCHAR* area, ULONG size, ULONG used);
// Event-queue mode: moves the head of the event queue to the receive queue
// and tells the event record about it (client lock held, queue not empty).
void MoveEvent(Client& c, GT4_EVENT_REC& rec);
// Delivers a primitive to the client, or to no one when the session is no
// longer the client's; a receive it answers completes after the lock.
void Deliver(Client& c, Prim* p);

// ---- the tasks (tasks.cpp) ----------------------------------------------------------

// Hands a primitive to GT4TASK.
void ToTask(Prim* p);
// Queues a primitive the driver builds itself to the manager through GT4TASK.
void QueueToManager(USHORT code, USHORT driverSession, UCHAR param7);
// A close for GT4TASK that lets `ended` go once done (or dropped).
Prim* NewClose(USHORT index, PKEVENT ended);
// A primitive given back, routed or dropped; a close's waiter is let go.
void GiveBack(Prim* p);
// A primitive for a session that has no client (or no longer this one's).
void Orphan(Prim* p);
// A primitive the manager hands the module.
void ModuleReceive(Prim* p);
void Gt4TaskEntry();
void PnpTaskEntry();
// A client's primitive to the manager; false (the primitive given back)
// once the stop has closed every client or the driver stopped routing.
[[nodiscard]] bool SendToManager(Prim* p);
// Returns once no caller's thread routes in the task's place.
void WaitForCallers();
// Starts this thread's routing in the task's place when it may; whether it did.
bool StartRoutingHere(bool send = false);
// Ends this thread's routing in the task's place.
void EndRoutingHere();
// Whether a thread may wait here for GT4TASK: not the task's own, nor one
// the task waits for.
bool MayWaitForTheTask();
// Whether this thread runs an automatic load (its clients come and go
// within it).
bool InAutoLoad();
// Asks PNPTASK to run again the loads that found no free client record.
void QueueRetryLoads();

// ---- requests (requests.cpp) --------------------------------------------------------

// Closes the client: its queues and sessions freed, its waiting request
// completed with GT4_ERR_USER_INIT.
void CloseClient(Client& c);
// A receive or a batch receive (the caller's room in the record's Reserved
// word, the batch area its Length and Data), checked as the request makes it.
[[nodiscard]] ULONG CheckedReceive(Handle& h, Request& r, bool batch);
// What is queued for the client as a take brings it, into the area of
// `size` bytes; the part used (0: nothing, or a client or moment for which
// a take brings nothing).
ULONG TakeQueued(Handle& h, UCHAR* area, ULONG size);

}  // namespace orb::gt4::detail
