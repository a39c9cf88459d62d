// The driver's runtime module: start and stop, system buffers, the receive
// routine and SRDTASK, the 10 ms port timer, the default profile and stack,
// the port table and the event-log writer.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "bytes/bytes.h"
#include "internal.h"
#include "manager/manager.h"
#include "runtime/primcodes.h"
#include "runtime/prims.h"

namespace orb::serial {
namespace {

using internal::SpinGuard;

constexpr USHORT kBarrierCode = 0xFFFF;
constexpr USHORT kInternalSession = 0xFFFE;
constexpr ULONG kSlotCount = 256;
constexpr LONGLONG kProfileWait = -5000000;  // 0.5 s in 100 ns units

struct ProfileWait {
  volatile bool Waiting = false;
  volatile USHORT Code = 0;
  KEVENT Done{};
};

struct Driver {
  Settings S;
  PDRIVER_OBJECT Object = nullptr;
  std::atomic<bool> Shutdown{false};
  bool Started = false;
  bool Registered = false;
  ULONG Claimed = 0;
  // The port table: written by add and removal, read by SRDTASK and by the
  // 10 ms timer's walks on their own threads.
  std::atomic<Port*> Slots[kSlotCount] = {};
  std::atomic<ULONG> Highest{0};
  bool ProfileMade[kAdapters] = {};
  ProfileWait Profile[kAdapters];
  TaskSlot* Task = nullptr;
  PrimQueue Queue{};
  ModuleInterface Iface{};
  ModuleRecord Module{"CVNPORT", {}, &Iface};
  KEVENT Barrier{};
  // The 10 ms timer's walks of the slots under way: a removal waits until
  // none is left that may have read the port's slot before it was cleared.
  std::atomic<int> SlotWalks{0};
  std::atomic<ULONG> LastRun{0};
  // The 10 ms timer runs the ports' time-outs, and is set only while one
  // runs. Under PeriodicLock: allowed between the driver's start and stop,
  // and set now.
  KTIMER Periodic{};
  KDPC PeriodicDpc{};
  KSPIN_LOCK PeriodicLock = 0;
  bool PeriodicAllowed = false;
  bool PeriodicOn = false;
  LogObserver Observer = nullptr;
};

Driver g;

// A walk of the slots, counted from before it reads the first one until it
// is done with the last port it read (see RemovePort).
class SlotWalk {
 public:
  SlotWalk() { g.SlotWalks.fetch_add(1); }
  ~SlotWalk() { g.SlotWalks.fetch_sub(1); }
  SlotWalk(const SlotWalk&) = delete;
  SlotWalk& operator=(const SlotWalk&) = delete;
};

ULONG PortBudget(ULONG factor) {
  return ((g.S.PortMaxRxQueue - 1) / kSysBufSize + (g.S.PortMaxTxQueue - 1) / kSysBufSize + 6) * factor / 7;
}

ULONG NowMs() {
  LARGE_INTEGER t;
  KeQuerySystemTime(&t);
  return static_cast<ULONG>(t.QuadPart / 10000);
}

// The adapter of an adapter event (a tag-0 item).
ULONG EventAdapter(const Prim* p) {
  const Buffer* d = p->Data;
  if (!d || d->Length < 4 || d->DataPtr[0] != 0 || d->DataPtr[1] < 2) return kAdapters;
  ULONG a = bytes::GetBe16(d->DataPtr + 2);
  return a < kAdapters ? a : kAdapters;
}

void ModuleReceive(Prim* p) {
  if (p->Code == MGR_SUBMIT_IDENT) {
    // The driver never takes an offered call: refused at once with its data.
    p->Code = MGR_IDENT_REJECT;
    g.Iface.Send(p);
    return;
  }
  SendPrim(&g.Queue, p);
}

// An answer on an adapter's own default-profile session.
void ProfileAnswer(const Prim* p) {
  ULONG a = p->Session - kProfileSessionBase;
  ProfileWait& w = g.Profile[a];
  if (!w.Waiting || (p->Code != MGR_USER_OPENED && p->Code != MGR_USER_ERR)) return;
  w.Code = p->Code;
  KeSetEvent(&w.Done, 0, FALSE);
}

void TaskEntry() {
  for (;;) {
    Prim* p = WaitPrim(&g.Queue);
    if (p->Session == kInternalSession && p->Code == kBarrierCode) {
      KeSetEvent(&g.Barrier, 0, FALSE);
      rtm::ReleasePrimAndData(p);
      continue;
    }
    if (g.Shutdown.load()) {
      rtm::ReleasePrimAndData(p);
      continue;
    }
    if (p->Session >= kProfileSessionBase && p->Session < kSlotCount) {
      ProfileAnswer(p);
      rtm::ReleasePrimAndData(p);
      continue;
    }
    if (p->Code == MGR_ADAPTER_CONFIGURED) {
      ULONG a = EventAdapter(p);
      if (a < kAdapters) internal::ReopenAdapter(a);
      rtm::ReleasePrimAndData(p);
      continue;
    }
    Port* port = p->Session < kPortSlots ? g.Slots[p->Session].load() : nullptr;
    if (!port || port->Session != p->Session) {
      rtm::ReleasePrimAndData(p);
      continue;
    }
    internal::OnPrimitive(*port, p);  // takes the primitive
  }
}

// Returns once the task has taken everything queued before.
void PassBarrier() {
  KeInitializeEvent(&g.Barrier, NotificationEvent, FALSE);
  Prim* b = AllocPrim();
  if (!b) return;
  b->Code = kBarrierCode;
  b->Session = kInternalSession;
  b->Data = nullptr;
  std::memset(b->Param, 0, sizeof b->Param);
  SendPrim(&g.Queue, b);
  KeWaitForSingleObject(&g.Barrier, Executive, KernelMode, FALSE, nullptr);
}

std::atomic<void (*)(ULONG)> g_timeoutCheckHook{nullptr};

// Whether a port has a time-out running.
bool AnyTimerSet() {
  SlotWalk walk;
  const ULONG highest = g.Highest.load();
  for (ULONG i = 0; i < highest && i < kPortSlots; ++i) {
    Port* p = g.Slots[i].load();
    if (!p) continue;
    if (auto hook = g_timeoutCheckHook.load()) hook(i);
    SpinGuard lock(p->TimerLock);
    for (const PortTimer& t : p->Timers)
      if (t.Routine) return true;
  }
  return false;
}

// After a run: the timer is cancelled once no time-out is left.
void PeriodicDpc(PKDPC, PVOID, PVOID, PVOID) {
  TimerRun();
  SpinGuard lock(g.PeriodicLock);
  if (!g.PeriodicOn || (g.PeriodicAllowed && AnyTimerSet())) return;
  KeCancelTimer(&g.Periodic);
  g.PeriodicOn = false;
}

// A time-out was set: the timer runs (from 10 ms on).
void KeepPeriodicTimer() {
  SpinGuard lock(g.PeriodicLock);
  if (!g.PeriodicAllowed || g.PeriodicOn) return;
  LARGE_INTEGER due;
  due.QuadPart = -100000;  // 10 ms
  g.LastRun = NowMs();
  KeSetTimerEx(&g.Periodic, due, 10, &g.PeriodicDpc);
  g.PeriodicOn = true;
}

// The default profile and stack on adapter a (once per adapter while loaded).
void MakeDefaultProfile(ULONG a) {
  USHORT session = static_cast<USHORT>(kProfileSessionBase + a);
  ProfileWait& w = g.Profile[a];
  KeInitializeEvent(&w.Done, NotificationEvent, FALSE);
  w.Code = 0;
  w.Waiting = true;
  internal::SendPrimToBoard(rtm::NewOpenUser(session, a));
  LARGE_INTEGER timeout;
  timeout.QuadPart = kProfileWait;
  KeWaitForSingleObject(&w.Done, Executive, KernelMode, FALSE, &timeout);
  w.Waiting = false;
  if (w.Code != MGR_USER_OPENED) return;
  char name[16] = "PDM___SERD_DFLT";
  internal::SendToBoard(MGR_DELETE_NAME, session, name, 16);
  char stack[16] = "SDM___SERD_DFLT";
  internal::SendToBoard(MGR_DELETE_NAME, session, stack, 16);
  UCHAR rec[48] = {};
  std::memcpy(rec, "PDM___SERD_DFLT", 16);
  rec[22] = 0x00;
  rec[23] = 0x22;  // digital modem module
  rec[24] = 0x00;
  rec[25] = 0x02;  // outgoing
  const UCHAR items[12] = {39, 1, 1, 21, 1, 8, 22, 1, 8, 32, 1, 4};
  std::memcpy(rec + 36, items, sizeof items);
  internal::SendToBoard(MGR_ADD_PROFILE, session, rec, sizeof rec);
  const char def[] = "SDM___SERD_DFLT=PDM___SERD_DFLT";
  internal::SendToBoard(MGR_ADD_PROFILE_STACK, session, def, sizeof def);
  internal::SendToBoard(MGR_CLOSE_USER, session, nullptr, 0);
}

// Copies at most 15 characters and terminates.
void CopyName(char (&out)[16], const char* in) {
  std::memset(out, 0, sizeof out);
  if (!in) return;
  for (size_t i = 0; i < 15 && in[i]; ++i) out[i] = in[i];
}

// An error-log packet for the object: category 2048, the insertion string
// cut from its start so that its end remains within 152 bytes.
void WritePacket(PVOID object, ULONG code, ULONG unique, NTSTATUS final, const char* text) {
  if (!object) return;
  constexpr ULONG kMax = 152;
  constexpr ULONG kStrings = offsetof(IO_ERROR_LOG_PACKET, DumpData);
  std::string t = text ? text : "";
  size_t room = (kMax - kStrings) / sizeof(WCHAR) - 1;
  if (t.size() > room) t = t.substr(t.size() - room);
  ULONG size = kStrings + static_cast<ULONG>((t.size() + 1) * sizeof(WCHAR));
  if (size < sizeof(IO_ERROR_LOG_PACKET)) size = sizeof(IO_ERROR_LOG_PACKET);
  auto* e = static_cast<PIO_ERROR_LOG_PACKET>(IoAllocateErrorLogEntry(object, static_cast<UCHAR>(size)));
  if (!e) return;
  e->EventCategory = 2048;
  e->ErrorCode = static_cast<NTSTATUS>(code);
  e->UniqueErrorValue = unique;
  e->FinalStatus = final;
  e->NumberOfStrings = 1;
  e->StringOffset = static_cast<USHORT>(kStrings);
  auto* w = reinterpret_cast<WCHAR*>(reinterpret_cast<UCHAR*>(e) + kStrings);
  for (size_t i = 0; i < t.size(); ++i) w[i] = static_cast<UCHAR>(t[i]);
  w[t.size()] = 0;
  IoWriteErrorLogEntry(e);
}

void Log(PVOID object, ULONG code, ULONG unique, NTSTATUS final, const char* text) {
  if (LogObserver o = g.Observer) o(code, unique, final, text ? text : "");
  WritePacket(object, code, unique, final, text);
}

}  // namespace

// ---- shared -------------------------------------------------------------------------

namespace internal {

const Settings& Current() { return g.S; }
Port* PortInSlot(ULONG slot) { return slot < kPortSlots ? g.Slots[slot].load() : nullptr; }
bool ShuttingDown() { return g.Shutdown.load(); }

void SendPrimToBoard(Prim* p) {
  if (!p) return;
  if (!g.Registered) {
    rtm::ReleasePrimAndData(p);
    return;
  }
  g.Iface.Send(p);
}

void SendBuffer(USHORT code, USHORT session, Buffer* data, UCHAR param7) {
  Prim* p = rtm::NewPrim(code, session);
  if (!p) {
    if (data) ReleaseBufferChain(data);
    return;
  }
  p->Data = data;
  p->Param[7] = param7;
  SendPrimToBoard(p);
}

void SendToBoard(USHORT code, USHORT session, const void* data, ULONG length, UCHAR param7) {
  Prim* p = rtm::NewPrimWithData(code, session, data, length);
  if (p) p->Param[7] = param7;
  SendPrimToBoard(p);
}

void LogPort(const Port& p, ULONG code, ULONG unique, NTSTATUS final) {
  Log(p.Device, code, unique, final, p.PortName);
}

void LogPortText(const Port& p, ULONG code, ULONG unique, NTSTATUS final, const char* text) {
  Log(p.Device, code, unique, final, text);
}

void LogDriver(ULONG code, ULONG unique, NTSTATUS final, const char* text) {
  Log(g.Object, code, unique, final, text);
}

void LogText(ULONG cls, ULONG unique, const char* text) {
  if (cls <= 1) {
    Log(g.Object, 0x68000008, unique, STATUS_SUCCESS, text);
  } else if (cls == 2) {
    Log(g.Object, 0xA8000009, unique, STATUS_SUCCESS, text);
  } else {
    Log(g.Object, 0xE800000A, unique, STATUS_UNSUCCESSFUL, text);
  }
}

void SetTimer(Port& p, TimerSlot slot, ULONG ms, TimerRoutine routine, ULONG generation) {
  {
    SpinGuard lock(p.TimerLock);
    p.Timers[slot].Remaining = ms > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<LONG>(ms);
    p.Timers[slot].Routine = routine;
    p.Timers[slot].Generation = generation;
  }
  if (routine) KeepPeriodicTimer();
}

void StopTimer(Port& p, TimerSlot slot) {
  SpinGuard lock(p.TimerLock);
  p.Timers[slot].Routine = nullptr;
}

void StopAllTimers(Port& p) {
  SpinGuard lock(p.TimerLock);
  for (auto& t : p.Timers) t.Routine = nullptr;
}

}  // namespace internal

// ---- the driver ----------------------------------------------------------------------

NTSTATUS Start(const Settings& s, PDRIVER_OBJECT driver) {
  g.S = s;
  g.Object = driver;
  g.Shutdown = false;
  g.Highest = 0;
  for (auto& slot : g.Slots) slot.store(nullptr);
  for (auto& made : g.ProfileMade) made = false;
  g.Started = true;
  g.Claimed = ClaimSysBuf(PortBudget(16), kSysBufSize);
  orb::rtm::SetCurrentOwner(&g);
  static const TaskRecord task{"SRDTASK", 9, TaskEntry, 0};
  g.Task = InitTask(&task);
  if (!g.Task) {
    Stop();
    return STATUS_UNSUCCESSFUL;
  }
  InitPrimQueue(&g.Queue, g.Task);
  g.Iface.Receive = ModuleReceive;
  ULONG refused = MGRRegisterModule(kModuleId, &g.Module);
  if (refused != 0) {
    internal::LogText(3, 13, "MGRRegisterModule(REF_SRD) has failed");
    Stop();
    return STATUS_UNSUCCESSFUL;
  }
  g.Registered = true;
  if (!NT_SUCCESS(Run(g.Task))) {
    Stop();
    return STATUS_UNSUCCESSFUL;
  }
  g.LastRun = NowMs();
  return STATUS_SUCCESS;
}

void Stop() {
  if (!g.Started) return;
  StopPeriodicTimer();
  for (ULONG i = 0; i < kSlotCount; ++i) {
    if (Port* p = g.Slots[i].load()) RemovePort(p);
  }
  // Refused only when the manager no longer knows the module: nothing of it
  // is left there to undo, and the module is gone either way.
  if (g.Registered) static_cast<void>(MGRDeregisterModule(kModuleId));
  g.Registered = false;
  orb::rtm::StopTasks(&g);
  if (g.Queue.Task) {
    while (Prim* p = static_cast<Prim*>(GetQueue(&g.Queue))) rtm::ReleasePrimAndData(p);
  }
  g.Queue = {};
  g.Task = nullptr;
  if (g.Claimed) DisclaimSysBuf(g.Claimed, kSysBufSize);
  g.Claimed = 0;
  g.Started = false;
}

ULONG ClaimedBuffers() { return g.Claimed; }

void WaitForTask() {
  if (g.Registered && g.Task) PassBarrier();
}

void SetShutdown() { g.Shutdown = true; }

void SetLogObserver(LogObserver o) { g.Observer = o; }

void TimerRun() {
  SlotWalk walk;
  ULONG now = NowMs();
  LONG elapsed = static_cast<LONG>(now - g.LastRun.exchange(now));
  const ULONG highest = g.Highest.load();
  for (ULONG i = 0; i < highest && i < kPortSlots; ++i) {
    Port* p = g.Slots[i].load();
    if (!p || !p->TimerActive) continue;
    TimerRoutine due[kTimerCount] = {};
    ULONG generation[kTimerCount] = {};
    {
      SpinGuard lock(p->TimerLock);
      for (ULONG t = 0; t < kTimerCount; ++t) {
        PortTimer& timer = p->Timers[t];
        if (!timer.Routine) continue;
        timer.Remaining -= elapsed;
        if (timer.Remaining < 0) {
          due[t] = timer.Routine;
          generation[t] = timer.Generation;
          timer.Routine = nullptr;
        }
      }
    }
    for (ULONG t = 0; t < kTimerCount; ++t) {
      if (due[t]) due[t](*p, generation[t]);
    }
  }
}

void StartPeriodicTimer() {
  KeInitializeTimerEx(&g.Periodic, NotificationTimer);
  KeInitializeDpc(&g.PeriodicDpc, PeriodicDpc, nullptr);
  KeInitializeSpinLock(&g.PeriodicLock);
  SpinGuard lock(g.PeriodicLock);
  g.PeriodicAllowed = true;
  g.PeriodicOn = false;
}

void StopPeriodicTimer() {
  {
    SpinGuard lock(g.PeriodicLock);
    if (!g.PeriodicAllowed) return;
    g.PeriodicAllowed = false;
    g.PeriodicOn = false;
  }
  // A run under way sets nothing once stopped: cancel, let a queued run
  // finish, cancel again.
  KeCancelTimer(&g.Periodic);
  KeRemoveQueueDpc(&g.PeriodicDpc);
  KeFlushQueuedDpcs();
  KeCancelTimer(&g.Periodic);
}

Port* AddPort(ULONG adapter, const char* stackName, const char* portName, NTSTATUS* status) {
  ULONG slot = kPortSlots;
  for (ULONG i = 0; i < kPortSlots; ++i) {
    if (!g.Slots[i].load()) {
      slot = i;
      break;
    }
  }
  if (slot == kPortSlots || adapter >= kAdapters) {
    if (status) *status = kStatusTooManyNodes;
    return nullptr;
  }
  auto* p = new Port;
  p->Slot = slot;
  p->Adapter = adapter;
  p->Session = static_cast<USHORT>(slot);
  CopyName(p->StackName, stackName);
  CopyName(p->PortName, portName);
  internal::InitPort(*p);
  // Published whole: a walk that reads the slot finds the port initialised.
  g.Slots[slot].store(p);
  if (slot + 1 > g.Highest.load()) g.Highest.store(slot + 1);
  p->Claimed = ClaimSysBuf(PortBudget(8), kSysBufSize);
  g.Claimed += p->Claimed;
  if (!g.ProfileMade[adapter]) {
    g.ProfileMade[adapter] = true;
    MakeDefaultProfile(adapter);
  }
  if (status) *status = STATUS_SUCCESS;
  return p;
}

void SetPortDevice(Port* p, PDEVICE_OBJECT device) { p->Device = device; }

void RemovePort(Port* p) {
  if (!p || p->Slot >= kPortSlots || g.Slots[p->Slot].load() != p) return;
  internal::EndPort(*p);
  // Cleared before the walks are counted (both in one order with a walk's
  // count and its reads): a walk that began later finds the slot empty, one
  // that may have read the port is waited for below.
  g.Slots[p->Slot].store(nullptr);
  p->TimerActive = false;
  internal::StopAllTimers(*p);
  // Neither the task nor a walk of the 10 ms timer (its run of the ports'
  // time-outs, its check for those still running) may still hold the record.
  if (g.Registered && g.Task) PassBarrier();
  while (g.SlotWalks.load() != 0) std::this_thread::yield();
  internal::FreePortQueues(*p);
  if (p->Claimed) DisclaimSysBuf(p->Claimed, kSysBufSize);
  g.Claimed -= p->Claimed;
  delete p;
}

void detail::SetTimeoutCheckHook(void (*hook)(ULONG)) { g_timeoutCheckHook = hook; }

ULONG SlotOf(const Port* p) { return p->Slot; }
const char* PortNameOf(const Port* p) { return p->PortName; }
ULONG SessionState(const Port* p) { return p->State; }

}  // namespace orb::serial
