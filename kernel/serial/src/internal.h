// The port record and what the driver's parts share.
#pragma once

#include <atomic>
#include <deque>

#include "kernel/ntddk.h"
#include "runtime/runtime.h"
#include "serial/cvnserial.h"

namespace orb::serial {

// ---- records of the serial interface (exact layouts) --------------------------------
struct SerialTimeouts {
  ULONG ReadInterval;
  ULONG ReadMultiplier;
  ULONG ReadConstant;
  ULONG WriteMultiplier;
  ULONG WriteConstant;
};
static_assert(sizeof(SerialTimeouts) == 20);

struct SerialHandflow {
  ULONG ControlHandShake;
  ULONG FlowReplace;
  LONG XonLimit;
  LONG XoffLimit;
};
static_assert(sizeof(SerialHandflow) == 16);

struct SerialLineControl {
  UCHAR StopBits;
  UCHAR Parity;
  UCHAR WordLength;
};
static_assert(sizeof(SerialLineControl) == 3);

struct SerialChars {
  UCHAR EofChar;
  UCHAR ErrorChar;
  UCHAR BreakChar;
  UCHAR EventChar;
  UCHAR XonChar;
  UCHAR XoffChar;
};
static_assert(sizeof(SerialChars) == 6);

struct SerialCommProp {
  USHORT PacketLength;
  USHORT PacketVersion;
  ULONG ServiceMask;
  ULONG Reserved1;
  ULONG MaxTxQueue;
  ULONG MaxRxQueue;
  ULONG MaxBaud;
  ULONG ProvSubType;
  ULONG ProvCapabilities;
  ULONG SettableParams;
  ULONG SettableBaud;
  USHORT SettableData;
  USHORT SettableStopParity;
  ULONG CurrentTxQueue;
  ULONG CurrentRxQueue;
  ULONG ProvSpec1;
  ULONG ProvSpec2;
  USHORT ProvChar[2];
};
static_assert(sizeof(SerialCommProp) == 64);

struct SerialStats {
  ULONG ReceivedCount;
  ULONG TransmittedCount;
  ULONG FrameErrorCount;
  ULONG SerialOverrunErrorCount;
  ULONG BufferOverrunErrorCount;
  ULONG ParityErrorCount;
};
static_assert(sizeof(SerialStats) == 24);

// ---- the port record ---------------------------------------------------------------------
enum TimerSlot : ULONG {
  kTimerReadInterval = 0,
  kTimerReadTotal,
  kTimerWritePacing,
  kTimerAssembly,
  kTimerHeldWrite,
  kTimerTxDrain,
  kTimerSupervision,
  kTimerCount
};

// Called with the open the timer was set for (its Generation).
using TimerRoutine = void (*)(Port& P, ULONG Generation);

struct PortTimer {
  LONG Remaining;
  TimerRoutine Routine;  // null: idle
  ULONG Generation;
};

enum SessionStates : ULONG {
  kClosed = 0,
  kOpeningUser = 1,
  kLookingUp = 2,
  kOpeningStack = 3,
  kOpen = 4,
  kTrafficOff = 5,
  kDisconnected = 6,
  kSuspended = 7,
  kReopening = 8,
};

// DCE image bits and the modem status image of the serial interface.
inline constexpr UCHAR kDceCts = 0x01, kDceDsr = 0x02, kDceRi = 0x04, kDceDcd = 0x08;
inline constexpr ULONG kMsCts = 0x10, kMsDsr = 0x20, kMsRi = 0x40, kMsDcd = 0x80;
// Hold reasons and the flow-off state.
inline constexpr ULONG kHoldXoffReceived = 0x08, kHoldBreakOn = 0x10;
inline constexpr ULONG kFlowXoffSent = 0x02;
// Flow replace bits.
inline constexpr ULONG kAutoTransmit = 0x01, kAutoReceive = 0x02, kErrorChar = 0x04, kNullStripping = 0x08;
inline constexpr ULONG kRtsMask = 0xC0;
// Wait events.
inline constexpr ULONG kEvRxChar = 0x0001, kEvRxFlag = 0x0002, kEvTxEmpty = 0x0004, kEvCts = 0x0008,
                       kEvDsr = 0x0010, kEvRlsd = 0x0020, kEvErr = 0x0080, kEvRing = 0x0100,
                       kEvRx80Full = 0x0400;

inline constexpr ULONG kAssemblySize = 2048;
inline constexpr ULONG kPieceSize = 2048;

struct Port {
  ULONG Slot = 0;
  ULONG Adapter = 0;
  USHORT Session = 0;
  char StackName[16] = {};
  char PortName[16] = {};
  PDEVICE_OBJECT Device = nullptr;
  ULONG PnpState = 0;
  ULONG PowerState = 1;
  ULONG Claimed = 0;  // system buffers claimed for the port

  KSPIN_LOCK Lock = 0;
  KSPIN_LOCK TimerLock = 0;
  KSPIN_LOCK TxLock = 0;  // held while a frame is taken off the queue and sent
  std::atomic<bool> TimerActive{false};
  PortTimer Timers[kTimerCount] = {};

  // Session (the state changes under the port lock).
  std::atomic<ULONG> State{kClosed};
  ULONG Retries = 0;
  USHORT LastCode = 0;
  bool UserOpenSent = false;  // MGR_OPEN_USER out and not refused
  bool StackSent = false;     // MGR_OPEN_STACK and MGR_LINK_STACK out
  Request* PendingOpen = nullptr;
  // Each open of the port is numbered (never 0). Its supervision is set with
  // that number, and a routine of the supervision acts only while it is still
  // the port's: a routine the timer took for an open that was cancelled
  // meanwhile does nothing to the open that followed.
  ULONG OpenGeneration = 0;
  ULONG Senders = 0;          // threads sending the session's requests now
  bool CloseOwed = false;     // the last of them sends the closing requests
  Request* OwedOpen = nullptr;  // and then completes this open
  NTSTATUS OwedStatus = 0;
  ULONG ClosesUnanswered = 0;   // MGR_CLOSE_USER sent, its answer not yet in
  bool OpenDeferred = false;    // the open's MGR_OPEN_USER waits for that answer
  std::atomic<NTSTATUS> Refusal{STATUS_SUCCESS};  // the device is being removed: requests get this

  // Signals and flow.
  UCHAR DtrRts = 0;
  UCHAR Dce = 0;
  ULONG ModemStatus = 0;
  ULONG HoldReasons = 0;
  ULONG FlowOff = 0;
  UCHAR EscapeChar = 0;
  ULONG WaitMask = 0;
  Request* PendingWait = nullptr;

  // Receive.
  ULONG RxBufferSize = 0;
  std::deque<Buffer*> RxList;
  ULONG RxOffset = 0;
  ULONG RxQueued = 0;
  Request* PendingRead = nullptr;
  ULONG ReadCopied = 0;
  bool ReadIntervalActive = false;
  bool ReadTotalActive = false;
  bool AckHeld = false;
  ULONG FramesSinceAck = 0;
  ULONG AckThreshold = 4;

  // Transmit.
  ULONG TxWindow = 8;
  ULONG Unconfirmed = 0;
  bool TxHeld = false;
  std::deque<Buffer*> TxQueue;
  ULONG TxQueued = 0;
  ULONG AsmThreshold = 0;
  ULONG AsmInterval = 0;
  UCHAR* AsmBuffer = nullptr;
  ULONG AsmFill = 0;
  Request* PendingWrite = nullptr;
  bool WriteSent = false;  // the pending write's bytes went out already (pacing only)
  ULONG WriteTaken = 0;    // else the bytes of it the queue took so far
  KEVENT WriteEvent{};

  // Serial settings.
  SerialTimeouts Timeouts{};
  SerialHandflow Handflow{};
  ULONG BaudRate = 56000;
  SerialLineControl LineControl{0, 0, 8};
  SerialChars Chars{0, 0, 0, 0, 0x11, 0x13};
  SerialCommProp Props{};
  SerialStats Perf{};
};

// ---- shared by the parts --------------------------------------------------------------
namespace internal {

const Settings& Current();
bool ShuttingDown();

// Sends a primitive on the session through the manager; not sent when no
// primitive or buffer can be had.
void SendToBoard(USHORT Code, USHORT Session, const void* Data, ULONG Length, UCHAR Param7 = 0);
void SendBuffer(USHORT Code, USHORT Session, Buffer* Data, UCHAR Param7);
// Sends the primitive while the driver is registered with the manager, frees
// it otherwise; a null primitive (none could be made) is nothing to send.
void SendPrimToBoard(Prim* P);

// Event-log entries: port-level ones (Port non-null) for its device object.
void LogPort(const Port& P, ULONG Code, ULONG Unique, NTSTATUS Final);
void LogText(ULONG Class, ULONG Unique, const char* Text);
void LogPortText(const Port& P, ULONG Code, ULONG Unique, NTSTATUS Final, const char* Text);

void LogDriver(ULONG Code, ULONG Unique, NTSTATUS Final, const char* Text);

// Generation: what the routine is called with (the supervision's open).
void SetTimer(Port& P, TimerSlot Slot, ULONG Ms, TimerRoutine Routine, ULONG Generation = 0);
void StopTimer(Port& P, TimerSlot Slot);
void StopAllTimers(Port& P);

// The port in a slot, or null.
Port* PortInSlot(ULONG Slot);

// A request completed (none: nothing to do).
inline void Complete(Request* R, NTSTATUS S, ULONG Info) {
  if (R && R->Complete) R->Complete(R, S, Info);
}
// The next writer waiting for the port is let go.
inline void SignalWriter(Port& P) { KeSetEvent(&P.WriteEvent, 0, FALSE); }

// The port (port.cpp).
void InitPort(Port& P);
// The receive list, the transmit queue and the assembly buffer emptied.
void ReleaseQueues(Port& P);
// The same, and the assembly buffer freed: the port is going.
void FreePortQueues(Port& P);
// The pending wait, read and write end with the status.
void EndRequests(Port& P, NTSTATUS Status);
// The port's removal: what pends ends with its refusal, the session closes.
void EndPort(Port& P);
void OnPrimitive(Port& P, Prim* Pr);
void RaiseEvents(Port& P, ULONG Events);
void SendDteSignals(Port& P);
void Purge(Port& P, ULONG Mask);
void TakeWait(Port& P, Request** Out);

// The session on the board (session.cpp).
inline constexpr ULONG kSupervisionMs = 1000;
// Whichever open the port has (a step taken for the session as it is now).
inline constexpr ULONG kAnyOpen = 0;
// Ends the session of an open (or suspended, or reopening) port: the port is
// closed at once and its session closed on the board. False when it has none.
bool EndSession(Port& P);
void ReopenAdapter(ULONG Adapter);
void OnManager(Port& P, Prim* Pr);
void SendOpenUser(Port& P);
void EndSending(Port& P);
void EndOpen(Port& P, NTSTATUS Status, ULONG Generation = kAnyOpen);
void Supervise(Port& P, ULONG Ms, TimerRoutine Routine);
void OpenExpired(Port& P, ULONG Generation);

// The receive side (receive.cpp).
void ServeRead(Port& P);
void FlowOn(Port& P);
void Receive(Port& P, Buffer* Data, UCHAR Param7, bool FromBoard);
void OnDce(Port& P, const Buffer* Data);
void InsertStatus(Port& P);
ULONG CopyOut(Port& P, PUCHAR Out, ULONG Max, bool* MayFlow);
void ReadTimedOut(Port& P, ULONG Generation);

// The transmit side (transmit.cpp).
void ResumeTransmission(Port& P);
void HoldTransmission(Port& P);
void SendImmediate(Port& P, UCHAR C);
void Drain(Port& P);
void QueueForTransmit(Port& P, const UCHAR* Bytes, ULONG N);
void FillPendingWrite(Port& P);
void SendAssembled(Port& P);
ULONG SendThroughAssembly(Port& P, const UCHAR* Bytes, ULONG N);
ULONG WriteWaitMs(const Port& P, ULONG N);
void SignalAndComplete(Port& P, Request* R, NTSTATUS S, ULONG Info);
void PacingDone(Port& P, ULONG Generation);
void HeldWriteExpired(Port& P, ULONG Generation);

// Spin lock held for a scope.
class SpinGuard {
 public:
  explicit SpinGuard(KSPIN_LOCK& L) : l_(L) { KeAcquireSpinLock(&l_, &old_); }
  ~SpinGuard() { KeReleaseSpinLock(&l_, old_); }
  SpinGuard(const SpinGuard&) = delete;
  SpinGuard& operator=(const SpinGuard&) = delete;

 private:
  KSPIN_LOCK& l_;
  KIRQL old_ = 0;
};

}  // namespace internal
}  // namespace orb::serial
