// Cvnserial, the COM-port driver: a module of ORBCORE (id 0x48, "CVNPORT")
// that gives each digital-modem port of a board a serial port. An open port
// is one user session on the board carrying the port's stack; the bytes an
// application reads and writes travel as data primitives over it, and the
// serial control requests are emulated on the port record.
//
// The request handlers work on requests as the device layer hands them over
// (buffered: one system buffer per request) and complete pending ones later
// through the request's Complete routine, once.
#pragma once

#include "kernel/ntddk.h"

namespace orb::serial {

// The global settings (the service's Parameters\Global values).
struct Settings {
  ULONG PortMaxTxQueue = 32768;
  ULONG PortMaxRxQueue = 32768;
  ULONG TxAssemblySize = 0;
  ULONG TxAssemblyIntervalTimeout = 0;
  ULONG ReadIntervalTimeout = 20;
  ULONG ReadTotalTimeoutMultiplier = 1;
  ULONG ReadTotalTimeoutConstant = 2;
  ULONG WriteTotalTimeoutMultiplier = 1;
  ULONG WriteTotalTimeoutConstant = 2;
  ULONG LogLevel = 0;
};

inline constexpr UCHAR kModuleId = 0x48;
// Ports take the sessions 0..247; 248 + n is adapter n's own session for its
// default profile, which no port can have.
inline constexpr ULONG kPortSlots = 248;
inline constexpr USHORT kProfileSessionBase = 248;
inline constexpr ULONG kAdapters = 8;
inline constexpr ULONG kSysBufSize = 2048;

// Driver and port status values beyond the kernel's own.
inline constexpr NTSTATUS kStatusCancelled = static_cast<NTSTATUS>(0xC0000120);
inline constexpr NTSTATUS kStatusNotADirectory = static_cast<NTSTATUS>(0xC0000103);
inline constexpr NTSTATUS kStatusBufferTooSmall = static_cast<NTSTATUS>(0xC0000023);
inline constexpr NTSTATUS kStatusDisconnected = static_cast<NTSTATUS>(0xC0000037);
inline constexpr NTSTATUS kStatusTooManyNodes = static_cast<NTSTATUS>(0xC0000182);
inline constexpr NTSTATUS kStatusDeletePending = static_cast<NTSTATUS>(0xC0000056);

// A request of the device layer.
struct Request {
  ULONG Length = 0;         // read and write: bytes wanted; control: output size
  PUCHAR Buffer = nullptr;  // the system buffer
  void (*Complete)(Request* R, NTSTATUS Status, ULONG Information) = nullptr;
  PVOID Context = nullptr;
};

struct Port;

// ---- the driver --------------------------------------------------------------------
// Starts the runtime module: claims the system buffers, makes "SRDTASK" with
// its queue, registers module 0x48 and runs the task. STATUS_SUCCESS, or
// STATUS_UNSUCCESSFUL with nothing kept.
NTSTATUS Start(const Settings& S, PDRIVER_OBJECT Driver);
// Stops the module again: buffers given back, module deregistered, task ended.
void Stop();
// System buffers of 2048 bytes the driver holds.
ULONG ClaimedBuffers();
// The system's shutdown: opens are refused from now on, reads and writes end
// at once.
void SetShutdown();
// Returns once SRDTASK has handled every primitive queued to it so far.
void WaitForTask();
// One run of the driver's 10 ms timer (the periodic kernel timer's deferred
// call): every running port timer counts down the time since the last run.
void TimerRun();
// Starts and stops the periodic kernel timer that calls TimerRun.
void StartPeriodicTimer();
void StopPeriodicTimer();

// A port for a child device: the lowest free slot, the names cut to 15
// characters. On the first port of an adapter the default profile and stack
// are stored on it. Null (with *Status) when no slot is free.
Port* AddPort(ULONG Adapter, const char* StackName, const char* PortName, NTSTATUS* Status);
// The device object for the port's event-log entries.
void SetPortDevice(Port* P, PDEVICE_OBJECT Device);
// The removal of the port's device begins: from now on the port's requests
// are refused with Status (STATUS_DELETE_PENDING, or STATUS_NO_SUCH_DEVICE
// once the device was surprise-removed), and a writer waiting for its turn
// stops waiting.
void RefuseRequests(Port* P, NTSTATUS Status);
// Every request still pending ends with that status (STATUS_DELETE_PENDING
// when none was set), the session is closed on the board (an open still
// running is undone), and the port is freed once neither the task nor the
// timer holds it.
void RemovePort(Port* P);
ULONG SlotOf(const Port* P);
const char* PortNameOf(const Port* P);

namespace detail {
// Run by the 10 ms timer's check for time-outs still running once it has
// read a port from its slot, before it locks the port (tests hold it there).
void SetTimeoutCheckHook(void (*Hook)(ULONG Slot));
}  // namespace detail

// Event-log entries as the driver writes them (the device layer passes them on
// to the error log): message code, unique value, final status, insertion text.
using LogObserver = void (*)(ULONG Code, ULONG Unique, NTSTATUS Final, const char* Text);
void SetLogObserver(LogObserver Observer);

// ---- port requests ---------------------------------------------------------------------
// STATUS_PENDING: the request completes when the open sequence ends.
NTSTATUS Create(Port* P, Request* R, bool AsDirectory);
NTSTATUS Close(Port* P);
NTSTATUS Cleanup(Port* P);
NTSTATUS Flush(Port* P);
// *Information gets what a request completed at once transferred.
NTSTATUS Read(Port* P, Request* R, ULONG* Information);
NTSTATUS Write(Port* P, Request* R, ULONG* Information, bool Passive = true);
// A pending read, write, wait or open of the port is completed with
// STATUS_CANCELLED; false when it no longer pends.
bool CancelRequest(Port* P, Request* R);
// A serial control request (buffered): InLength bytes in R->Buffer, room for
// R->Length bytes out.
NTSTATUS DeviceControl(Port* P, ULONG Code, Request* R, ULONG InLength, ULONG* Information);
// System hibernation: an open port is suspended.
void Suspend(Port* P);

// Inspection.
ULONG SessionState(const Port* P);

}  // namespace orb::serial
