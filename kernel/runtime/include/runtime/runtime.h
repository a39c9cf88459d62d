// The message-passing runtime that every kernel driver links against:
// queues, pools, primitives, data buffers, system buffers, tasks, timers, the
// global lock and the diagnostics. The operations are exported by name from
// ORBCORE.
#pragma once

#include <cstddef>

#include "kernel/ntddk.h"

extern "C" {

// ---- queues and pools ---------------------------------------------------------
// Every record that can be queued begins with two link words (next, previous).
// A queue is a sentinel of two words (first, last) pointing to itself when empty.
struct QueueHead {
  PVOID First;
  PVOID Last;
};

PVOID InitQueue(PVOID Queue);
void PutQueue(PVOID Queue, PVOID Element);
PVOID GetQueue(PVOID Queue);
void ExtractQueue(PVOID Element);
PVOID ReadFirstQueue(PVOID Queue);
PVOID ReadNextQueue(PVOID Queue, PVOID Element);
PVOID ReadPrevQueue(PVOID Queue, PVOID Element);

// A pool is one word: the first free element, whose first word links the next.
void InitPool(PVOID Pool);
void PutPool(PVOID Pool, PVOID Element);
PVOID GetPool(PVOID Pool);

// ---- primitives and buffers --------------------------------------------------------
struct Buffer;
struct TaskSlot;

struct Prim {
  Prim* Next;
  Prim* Prev;
  PVOID SysBuf;    // the system buffer that holds this record
  USHORT Code;     // host order
  USHORT Session;  // 0xFFFF: adapter or manager level
  Buffer* Data;    // first descriptor of the data chain, or null
  UCHAR Param[8];  // as they travel (board byte order)
};

enum BufferKind : UCHAR { kBufferDuplicate = 0, kBufferOwnsData = 1, kBufferCallerMemory = 2 };

struct Buffer {
  Buffer* Next;
  PVOID OwnSysBuf;   // the system buffer holding this descriptor
  PVOID DataOwner;   // kind 1: data system buffer; kind 0: parent descriptor; kind 2: null
  ULONG Length;
  PUCHAR DataPtr;
  ULONG ChainTotal;  // whole message, in the first descriptor
  ULONG_PTR UserLink;  // the module drivers' own message lists; never touched here
  UCHAR Kind;
  UCHAR ShareCount;
};

// Primitive queue: sentinel, owning task, state (0 running, 2 the owner sleeps
// in WaitPrim, 1 a wake-up was posted since).
struct PrimQueue {
  PVOID First;
  PVOID Last;
  TaskSlot* Task;
  UCHAR State;
};

void InitPrimQueue(PrimQueue* Queue, TaskSlot* Task);
Prim* AllocPrim();
void ReleasePrim(Prim* P);
void SendPrim(PrimQueue* Queue, Prim* P);
Prim* WaitPrim(PrimQueue* Queue);

Buffer* CreateBuffer(ULONG Length);
Buffer* DefineBuffer(PVOID Data, ULONG Length);
void ShareBuffer(Buffer* B);
Buffer* DupBuffer(Buffer* B);
void ReleaseBuffer(Buffer* B);
void ShareBufferChain(Buffer* First);
Buffer* DupBufferChain(Buffer* First);
void ReleaseBufferChain(Buffer* First);
Buffer* LineariseBufferChain(Buffer* First, ULONG Count);

// ---- system buffers ---------------------------------------------------------------
struct SysBuf {
  SysBuf* Next;
  SysBuf* Prev;
  ULONG Class;
  ULONG Mark;        // "USED" or "FREE" in memory order
  PVOID Callers[4];  // who last claimed or took the block
  // the class's data follows, then the guard word 0xDEADBEEF
};

ULONG ClaimSysBuf(ULONG Count, ULONG Size);
ULONG DisclaimSysBuf(ULONG Count, ULONG Size);
PVOID GetSysBuf(PVOID* Data, ULONG Size);
void FreeSysBuf(PVOID Handle);
ULONG MaxSysBufSize();

// ---- lock, region, tasks -------------------------------------------------------------
ULONG Lock();
ULONG UnLock();
void Entrer_Region();
void Sortir_Region();
void SuspendScheedule();
void ResumeScheedule();

using TaskEntry = void (*)();

struct TaskRecord {
  CHAR Name[8];  // seven characters, blank padded, NUL
  ULONG Priority;  // added to 16
  TaskEntry Entry;
  ULONG Spare;
};

struct TaskSlot {
  PVOID Owner;  // the driver attached when the slot was taken
  HANDLE Thread;
  ULONG Priority;
  TaskEntry Entry;
  // 0 free, 1 created or stop requested, 2 running. Set by the stop on
  // another thread than the task's, which reads it as it sleeps: read and
  // written atomically (TaskState, and inside the runtime).
  USHORT State;
  KEVENT StartStop;  // notification
  KEVENT Wake;       // synchronization
  KDPC WakeDpc;
};

TaskSlot* InitTask(const TaskRecord* Record);
[[nodiscard]] NTSTATUS Run(TaskSlot* Task);
// Sleep and SetTimer share their names with Win32 functions that the
// machine's user programs call. A process that holds ORBCORE beside the
// user-mode libraries (the kernel host with its services, the tests) has one
// flat symbol space, so these two are exported under names of their own.
void Sleep(TaskSlot* Task) __asm__("RtmSleep");
void Wakeup(TaskSlot* Task);

// ---- timers ----------------------------------------------------------------------------
struct Timer {
  Timer* Next;
  Timer* Prev;
  PVOID Spare;     // lines up with Prim::SysBuf
  USHORT Code;     // set by the owner; WaitPrim hands the timer back with it
  USHORT Session;
  PrimQueue* Target;
  LONG Delta;      // ms after the preceding armed timer
};

void InitTimer(Timer* T, PrimQueue* Target);
void SetTimer(Timer* T, ULONG Milliseconds) __asm__("RtmSetTimer");
void ClearTimer(Timer* T);
ULONG BootTime();
void TickTimer();

// ---- diagnostics ---------------------------------------------------------------------
void Trace(PCSTR Text);
void TraceHexa(ULONG Value);
void TraceValue(LONG Value);
void Print(PCSTR Text);
void FatalError();

}  // extern "C"

static_assert(offsetof(Timer, Code) == offsetof(Prim, Code));
static_assert(offsetof(Timer, Session) == offsetof(Prim, Session));
static_assert(offsetof(Timer, Spare) == offsetof(Prim, SysBuf));

// ---- administration by ORBCORE's own driver code (and tests) ---------------------
namespace orb::rtm {

inline constexpr ULONG kClassCount = 6;
inline constexpr ULONG kClassSizes[kClassCount] = {64, 256, 528, 1040, 2064, 4016};
inline constexpr ULONG kTaskSlots = 64;
inline constexpr ULONG kTickMs = 20;
inline constexpr ULONG kLockLevel = 29;
inline constexpr ULONG kPrintMessage = 0xA8000001u;
inline constexpr ULONG kGuardWord = 0xDEADBEEFu;

// Counters of one size class; the six in class order form the statistics block.
struct SysBufStats {
  ULONG DataSize;
  ULONG InUse;
  ULONG Free;
  ULONG Total;
  ULONG PeakInUse;
  ULONG PeakTotal;
  ULONG Failures;
  ULONG Spare;
};
static_assert(sizeof(SysBufStats) == 32);

// Sets up the lock, region, task slots, timer list, clock and the empty
// size classes. The driver object is the one entries of Print are logged for.
void Startup(PDRIVER_OBJECT OrbCore);
// The claims made when ORBCORE starts.
void ClaimStartupBuffers();
// Gives every free system buffer back (blocks in use stay allocated).
void Shutdown();

// The 20 ms tick, counted on the machine's clock: while a timer is armed, a
// one-shot kernel timer is set for the tick that expires the first one; the
// ticks in between are counted as the timers or the clock are looked at.
void StartTick();
void StopTick();

// Tasks taken from now on belong to this driver.
void SetCurrentOwner(PVOID Driver);
// Stops every running task of the driver; returns when their threads ended.
void StopTasks(PVOID Driver);
// The task's state as the stop and the task's thread leave it.
USHORT TaskState(TaskSlot* Task);

void ReadSysBufStats(SysBufStats Out[kClassCount]);

// A primitive as AllocPrim gives it. When no system buffer is left: null,
// nothing printed, and the deferred call is queued once the next system
// buffer is freed or claimed (a primitive can be had again then), once for each time
// it was asked for this way.
Prim* AllocPrimOrNotify(PKDPC WhenFreed);
// Takes back the deferred call: off the list of those waiting for a freed
// buffer, out of the DPC queue, and a run of it under way waited for. Once it
// returns the call is not run again unless asked for anew, and its object may
// be freed. Not from a deferred call (it waits for the DPC thread).
void ForgetNotify(PKDPC WhenFreed);
ULONG LockContention();
// Entries into the region that found it taken and waited.
ULONG RegionContention();

// Prints text followed by the status as eight upper-case hexadecimal digits.
void PrintStatus(PCSTR Text, ULONG Status);
// An event-log entry without text, or with the adapter number as its one
// insertion string ("0".."7", "XX" for any other number).
void LogEvent(ULONG MessageCode);
void LogAdapterEvent(ULONG MessageCode, LONG Adapter);

// Milliseconds from an earlier BootTime() reading to now; right across the
// wrap of the 32-bit clock.
inline ULONG TicksSince(ULONG Earlier) { return BootTime() - Earlier; }

// Test support: moves the runtime clock (to check the wrap).
void SetBootTime(ULONG Milliseconds);

}  // namespace orb::rtm
