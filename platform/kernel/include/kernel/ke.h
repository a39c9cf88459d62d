// The kernel's execution model: interrupt levels, spin locks, dispatcher
// objects (events, threads, timers) with waits, system threads, fast mutexes,
// deferred procedure calls and interrupt objects.
//
// Every thread carries its own interrupt level. Interrupt service routines run
// on a thread of their own at the interrupt's level; deferred procedure calls
// run one at a time on one thread at dispatch level. Timers and time-outs run
// on the machine's one clock (orb::clk), so tests may drive them virtually.
#pragma once

#include <cstdint>

#include "kernel/ntdef.h"

// ---- interrupt levels ----------------------------------------------------
#define PASSIVE_LEVEL 0
#define LOW_LEVEL 0
#define APC_LEVEL 1
#define DISPATCH_LEVEL 2
#define PROFILE_LEVEL 27
#define CLOCK_LEVEL 28
#define IPI_LEVEL 29
#define POWER_LEVEL 30
#define HIGH_LEVEL 31

KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql);
void KeLowerIrql(KIRQL NewIrql);
KIRQL KeRaiseIrqlToDpcLevel();

// ---- spin locks ----------------------------------------------------------
using KSPIN_LOCK = ULONG_PTR;
using PKSPIN_LOCK = KSPIN_LOCK*;

void KeInitializeSpinLock(PKSPIN_LOCK SpinLock);
void KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql);
void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql);
void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock);
void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock);

// ---- dispatcher objects and waits -----------------------------------------
struct DISPATCHER_HEADER {
  UCHAR Type;
  UCHAR Spare[3];
  LONG SignalState;
  PVOID WaitListHead;  // the threads waiting on the object (kernel's own)
};

enum EVENT_TYPE { NotificationEvent = 0, SynchronizationEvent = 1 };
enum WAIT_TYPE { WaitAll = 0, WaitAny = 1 };

struct KEVENT {
  DISPATCHER_HEADER Header;
};
using PKEVENT = KEVENT*;

void KeInitializeEvent(PKEVENT Event, EVENT_TYPE Type, BOOLEAN State);
LONG KeSetEvent(PKEVENT Event, KPRIORITY Increment, BOOLEAN Wait);
LONG KeResetEvent(PKEVENT Event);
void KeClearEvent(PKEVENT Event);
LONG KeReadStateEvent(PKEVENT Event);

// Timeout in 100 ns units: negative relative, positive absolute system time,
// null forever. Returns STATUS_SUCCESS (STATUS_WAIT_0 + index for WaitAny) or
// STATUS_TIMEOUT.
NTSTATUS KeWaitForSingleObject(PVOID Object, KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                               BOOLEAN Alertable, PLARGE_INTEGER Timeout);
NTSTATUS KeWaitForMultipleObjects(ULONG Count, PVOID Object[], WAIT_TYPE WaitType,
                                  KWAIT_REASON WaitReason, KPROCESSOR_MODE WaitMode,
                                  BOOLEAN Alertable, PLARGE_INTEGER Timeout, PVOID WaitBlockArray);
NTSTATUS KeDelayExecutionThread(KPROCESSOR_MODE WaitMode, BOOLEAN Alertable, PLARGE_INTEGER Interval);

// System time in 100 ns units since 1601 (moves with the machine's clock).
void KeQuerySystemTime(PLARGE_INTEGER CurrentTime);

// ---- threads ------------------------------------------------------------
struct KTHREAD;
using PKTHREAD = KTHREAD*;
using PETHREAD = KTHREAD*;
using PKSTART_ROUTINE = void (*)(PVOID StartContext);

#define THREAD_ALL_ACCESS 0x001F03FFu
#define LOW_REALTIME_PRIORITY 16

NTSTATUS PsCreateSystemThread(PHANDLE ThreadHandle, ULONG DesiredAccess, PVOID ObjectAttributes,
                              HANDLE ProcessHandle, PVOID ClientId, PKSTART_ROUTINE StartRoutine,
                              PVOID StartContext);
// Ends the calling system thread; does not return.
[[noreturn]] NTSTATUS PsTerminateSystemThread(NTSTATUS ExitStatus);

PKTHREAD KeGetCurrentThread();
PETHREAD PsGetCurrentThread();
KPRIORITY KeSetPriorityThread(PKTHREAD Thread, KPRIORITY Priority);
KPRIORITY KeQueryPriorityThread(PKTHREAD Thread);

// A thread handle refers to the thread object; the object is signalled when
// the thread ends.
NTSTATUS ObReferenceObjectByHandle(HANDLE Handle, ACCESS_MASK DesiredAccess, PVOID ObjectType,
                                   KPROCESSOR_MODE AccessMode, PVOID* Object, PVOID HandleInformation);
void ObDereferenceObject(PVOID Object);
NTSTATUS ZwClose(HANDLE Handle);

// ---- fast mutexes ---------------------------------------------------------
struct FAST_MUTEX {
  LONG Count;
  PKTHREAD Owner;
  ULONG Contention;
  KEVENT Event;
  ULONG OldIrql;
};
using PFAST_MUTEX = FAST_MUTEX*;

void ExInitializeFastMutex(PFAST_MUTEX FastMutex);
void ExAcquireFastMutex(PFAST_MUTEX FastMutex);
BOOLEAN ExTryToAcquireFastMutex(PFAST_MUTEX FastMutex);
void ExReleaseFastMutex(PFAST_MUTEX FastMutex);

// ---- deferred procedure calls ------------------------------------------------
struct KDPC;
using PKDPC = KDPC*;
using PKDEFERRED_ROUTINE = void (*)(PKDPC Dpc, PVOID DeferredContext, PVOID SystemArgument1,
                                    PVOID SystemArgument2);

struct KDPC {
  UCHAR Type;
  UCHAR Importance;
  UCHAR Inserted;
  UCHAR Spare;
  KDPC* Next;  // link in the queue while inserted
  PKDEFERRED_ROUTINE DeferredRoutine;
  PVOID DeferredContext;
  PVOID SystemArgument1;
  PVOID SystemArgument2;
};

void KeInitializeDpc(PKDPC Dpc, PKDEFERRED_ROUTINE DeferredRoutine, PVOID DeferredContext);
// FALSE when the call is already queued.
BOOLEAN KeInsertQueueDpc(PKDPC Dpc, PVOID SystemArgument1, PVOID SystemArgument2);
BOOLEAN KeRemoveQueueDpc(PKDPC Dpc);
// Returns once every call queued so far has run.
void KeFlushQueuedDpcs();

// ---- timers -----------------------------------------------------------------
enum TIMER_TYPE { NotificationTimer = 0, SynchronizationTimer = 1 };

struct KTIMER {
  DISPATCHER_HEADER Header;
  ULONGLONG DueTime;  // on the machine's clock, milliseconds
  LONG Period;        // milliseconds, 0 for a one-shot timer
  PKDPC Dpc;
  UCHAR Inserted;
  UCHAR Spare[7];
  KTIMER* Next;  // link among the armed timers
  KTIMER* Prev;
};
using PKTIMER = KTIMER*;

void KeInitializeTimer(PKTIMER Timer);
void KeInitializeTimerEx(PKTIMER Timer, TIMER_TYPE Type);
// DueTime in 100 ns units: negative relative, positive absolute. TRUE when the
// timer was armed already.
BOOLEAN KeSetTimer(PKTIMER Timer, LARGE_INTEGER DueTime, PKDPC Dpc);
BOOLEAN KeSetTimerEx(PKTIMER Timer, LARGE_INTEGER DueTime, LONG Period, PKDPC Dpc);
BOOLEAN KeCancelTimer(PKTIMER Timer);
BOOLEAN KeReadStateTimer(PKTIMER Timer);

// ---- interrupts --------------------------------------------------------------
struct KINTERRUPT;
using PKINTERRUPT = KINTERRUPT*;
using PKSERVICE_ROUTINE = BOOLEAN (*)(PKINTERRUPT Interrupt, PVOID ServiceContext);
using PKSYNCHRONIZE_ROUTINE = BOOLEAN (*)(PVOID SynchronizeContext);
enum KINTERRUPT_MODE { LevelSensitive = 0, Latched = 1 };

// Connects the routine to the vector; it then runs on the interrupt's own
// thread at SynchronizeIrql, holding the interrupt's spin lock, each time the
// device signals the vector.
NTSTATUS IoConnectInterrupt(PKINTERRUPT* InterruptObject, PKSERVICE_ROUTINE ServiceRoutine,
                            PVOID ServiceContext, PKSPIN_LOCK SpinLock, ULONG Vector, KIRQL Irql,
                            KIRQL SynchronizeIrql, KINTERRUPT_MODE InterruptMode, BOOLEAN ShareVector,
                            KAFFINITY ProcessorEnableMask, BOOLEAN FloatingSave);
void IoDisconnectInterrupt(PKINTERRUPT InterruptObject);
BOOLEAN KeSynchronizeExecution(PKINTERRUPT Interrupt, PKSYNCHRONIZE_ROUTINE SynchronizeRoutine,
                               PVOID SynchronizeContext);

namespace orb::kernel {

// A device raises its interrupt line: every routine connected to the vector
// is run once more on its interrupt thread.
void SignalInterrupt(ULONG Vector);
// The same, raised by a device while the calling thread, a processor of the
// host, works for it (it rang the device): at passive level the thread takes
// the interrupt itself, unless another thread serves the object now: the
// routine at the interrupt's level with its lock, then the deferred calls it
// queued, at dispatch level, before the call returns. At any other level, as
// SignalInterrupt.
void TakeInterrupt(ULONG Vector);
// Work at passive level that an interrupt's routine, or a deferred call run
// after it, leaves to the thread that took the interrupt: run on that thread,
// in the order given, once the routine and the deferred calls are done,
// before the thread goes back to its work (or its interrupt thread to sleep).
// False on a thread that is not taking an interrupt now (the DPC thread, a
// timer's, a routine synchronised with KeSynchronizeExecution): the caller
// then hands the work to a thread of its own.
bool RunAfterInterrupt(void (*Routine)(PVOID Context), PVOID Context);
// Returns once no thread runs work that an interrupt left (RunAfterInterrupt)
// any more: a driver that stops, once it hands out no more such work, waits
// here before its code goes.
void WaitForInterruptWork();

// The runs of an interrupt object's routine so far: those that answered TRUE
// (the interrupt was its device's) and those that answered FALSE (another
// device on a shared line raised it); idle when no run is under way or due.
// Of those, taken: the interrupts a thread that raised them took itself
// (TakeInterrupt) rather than leaving them to the interrupt's own thread.
struct InterruptCounts {
  ULONG claimed = 0;
  ULONG unclaimed = 0;
  ULONG taken = 0;
  bool idle = true;
};
InterruptCounts CountsOf(PKINTERRUPT Interrupt);
// The same, added up over the objects connected to the vector.
InterruptCounts CountsOfVector(ULONG Vector);

// Expires the timers due on the clock now, in the caller, and waits until the
// deferred calls they queued have run. Lets tests step virtual time exactly.
void RunDueTimers();

// When the earliest kernel timer set now is due, on the clock (Now());
// kForever when none is set. A machine at rest sets none.
std::uint64_t NextTimerDue();

// The next PsCreateSystemThread fails with this status (tests of failure paths).
void FailNextThreadCreation(NTSTATUS Status);

}  // namespace orb::kernel
