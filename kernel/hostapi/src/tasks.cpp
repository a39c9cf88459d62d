// The driver's two tasks. GT4TASK routes every primitive between the clients
// and the manager; beside it, a caller's thread routes in its place while it
// holds nothing, so that a round trip to the board wakes no task. PNPTASK
// loads the store into each board that comes up and announces it.
#include "driver.h"

#include <cstring>
#include <mutex>
#include <vector>

#include "bytes/bytes.h"
#include "kernel/ke.h"
#include "runtime/locks.h"
#include "runtime/primcodes.h"
#include "runtime/prims.h"

namespace orb::gt4::detail {

// ---- GT4TASK --------------------------------------------------------------------------

void ToTask(Prim* p) {
  Lock();
  ++g.TaskHolds;
  UnLock();
  SendPrim(&g.Gt4Queue, p);
}

void QueueToManager(USHORT code, USHORT driverSession, UCHAR param7) {
  Prim* p = NewPrim(code, static_cast<USHORT>(driverSession | kRouteToManager));
  if (!p) return;
  p->Param[7] = param7;
  ToTask(p);
}

namespace {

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

// To the client whose session it is; Deliver hands it on as an orphan when
// the session or the client has gone meanwhile.
void FromManager(Prim* p) {
  const USHORT owner = OwnerOf(p->Session);
  if (owner != kNoSession) {
    AdjustChainTotal(p);
    Deliver(g.Clients[owner], p);
    return;
  }
  Orphan(p);
}

}  // namespace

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

namespace {

// The adapter an adapter event names (its first item, tag 0), or kAdapters.
ULONG EventAdapter(const Prim* p) {
  const Buffer* d = p->Data;
  if (p->Code < MGR_ADAPTER_INACT || p->Code > MGR_ADAPTER_CONFIGURED) return orb::mgr::kAdapters;
  if (!d || d->Length < 4 || d->DataPtr[0] != 0 || d->DataPtr[1] < 2) return orb::mgr::kAdapters;
  USHORT adapter = GetBe16(d->DataPtr + 2);
  return adapter < orb::mgr::kAdapters ? adapter : orb::mgr::kAdapters;
}

// The adapter's state noted and a copy of its event (sharing the data) to
// every client that asked for adapter events.
void TellClients(const Prim* p) {
  FastMutexLock events(&g.EventLock);
  ULONG adapter = EventAdapter(p);
  if (adapter < orb::mgr::kAdapters) {
    g.Adapters[adapter] = p->Code - MGR_ADAPTER_INACT;
    if (p->Code != MGR_ADAPTER_INACT) BoardInstalled(adapter);
  }
  for (auto& c : g.Clients) {
    {
      // No client registers meanwhile (the registration holds the event
      // lock); one that closes is not delivered to.
      FastMutexLock client(&c.Lock);
      if (!c.Active || (c.Mode & (kModeAdapterEvents | kModePerSession)) != kModeAdapterEvents) continue;
    }
    Prim* copy = NewPrim(p->Code, kNoSession);
    if (!copy) continue;
    std::memcpy(copy->Param, p->Param, sizeof copy->Param);
    copy->Data = p->Data ? DupBufferChain(p->Data) : nullptr;
    Deliver(c, copy);
  }
}

// An adapter event: to the clients, then on to PNPTASK.
void AdapterLevel(Prim* p) {
  TellClients(p);
  SendPrim(&g.PnpQueue, p);
}

}  // namespace

// A close that waits for its client to be ended carries the event its
// caller waits on in its parameters; the task sets it once it has closed
// the client, or once the close is dropped because the driver stops.
static_assert(sizeof(PKEVENT) <= sizeof(Prim::Param));

Prim* NewClose(USHORT index, PKEVENT ended) {
  Prim* p = NewPrim(kInternalCloseClient, index);
  if (p) std::memcpy(p->Param, &ended, sizeof ended);
  return p;
}

void GiveBack(Prim* p) {
  if ((p->Session & kRouteMask) == kRouteInternal && p->Code == kInternalCloseClient) {
    PKEVENT ended = nullptr;
    std::memcpy(&ended, p->Param, sizeof ended);
    if (ended) KeSetEvent(ended, 0, FALSE);
  }
  ReleasePrimAndData(p);
}

namespace {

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

thread_local bool t_onTask = false;  // GT4TASK's own thread

}  // namespace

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

// ---- in GT4TASK's place: a caller's thread -------------------------------------------------
//
// While GT4TASK holds nothing and no other thread routes, a caller's thread
// that sends a client's primitive to the manager routes, in the task's
// place, what the board answers on that thread; a thread that took an
// interrupt routes what the interrupt brought once it is back at passive
// level; and a thread that closes a handle ends its client itself. The task
// routes nothing more until that thread is done: what came first is routed
// first either way.

namespace {

// Set while a caller's thread takes its primitive to the manager itself:
// what the manager hands the module on this thread meanwhile (the board's
// answer at once) is routed by this thread once the send has returned.
thread_local std::vector<Prim*>* t_routedHere = nullptr;
// Set on the caller's thread that routes in the task's place, from the
// send to the end of the routing of the board's answers: the task waits for
// this thread meanwhile.
thread_local bool t_callerRoutes = false;

}  // namespace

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

// Starts this thread's routing in the task's place when the task holds
// nothing and no other thread routes (for a client's send, also while the
// driver runs and is not leaving); whether it did.
bool StartRoutingHere(bool send) {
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

bool MayWaitForTheTask() { return KeGetCurrentIrql() == PASSIVE_LEVEL && !t_onTask && !t_callerRoutes; }

namespace {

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

}  // namespace

// A client's primitive to the manager. At passive level, while the task
// holds nothing and no other caller's thread routes, the caller's thread
// sends it itself and routes what the board answers there, so that a round
// trip wakes no task; otherwise the task sends it after what it holds. False
// once the stop has closed every client, and when the driver has stopped
// routing (its tasks ended or ending): the primitive is given back.
bool SendToManager(Prim* p) {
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

// ---- PNPTASK ---------------------------------------------------------------------------

namespace {

thread_local bool t_inAutoLoad = false;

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

}  // namespace

bool InAutoLoad() { return t_inAutoLoad; }

void QueueRetryLoads() {
  if (Prim* p = NewPrim(kInternalRetryLoads, kRouteInternal)) SendPrim(&g.PnpQueue, p);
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

}  // namespace orb::gt4::detail
