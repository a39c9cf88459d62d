// The driver's start and stop.
#include "driver.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "kernel/ke.h"
#include "runtime/locks.h"
#include "runtime/prims.h"
#include "win32/clock.h"

namespace orb::gt4 {

namespace detail {

Driver g;

// Running, as a handle's close sees it: a close hands its client to GT4TASK
// before the stop goes on to end the task (whose queue is then drained,
// its waiter let go), or finds the driver stopping and leaves the client to
// the stop, which has closed every client itself. Running and Leaving, as a
// send for the task sees them: its primitive is queued before the stop's
// last pass of the task, or refused. Stopping, as a registration sees it: a
// client registered before the stop began is one the stop closes.
std::mutex g_stopLock;

namespace {

std::atomic<seam::Seam> g_seam{nullptr};

}  // namespace

void At(seam::Moment m) {
  if (seam::Seam s = g_seam.load(std::memory_order_relaxed)) s(m);
}

}  // namespace detail

void seam::SetSeam(Seam s) { detail::g_seam.store(s); }

using namespace detail;

namespace {

constexpr ULONG kLargestSysBuf = 4016;

ULONG Checked(ULONG v, ULONG lo, ULONG hi, ULONG def) { return v >= lo && v <= hi ? v : def; }

void InitRecv(RecvQueue& q) {
  InitQueue(&q.Queue);
  q.Cur = nullptr;
  q.Offset = 0;
  q.Pending = nullptr;
}

std::mutex g_barrierLock;  // one barrier at a time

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
  g.BoardsSeen = 0;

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
  At(seam::Moment::kStopDeregistered);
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
  At(seam::Moment::kStopDrained);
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

ULONG AdapterState(ULONG adapter) {
  if (adapter >= orb::mgr::kAdapters) return 0;
  FastMutexLock events(&g.EventLock);
  return g.Adapters[adapter];
}

void SetAutoLoader(AutoLoader loader) { g.Loader = loader; }

}  // namespace orb::gt4
