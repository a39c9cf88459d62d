// The host-API client of the windowed programs: one process-wide client of
// the host API, the users built on it (each one user of the host API on one
// adapter, in one of eight user slots), the record in which every primitive
// travels inside the process, the receive path (a receiver thread with an
// overlapped receive, or synchronous waits), the delivery of each received
// primitive to its user, the per-thread client error and the optional
// primitive trace to a window.
//
// Operations answer int 1 for success and 0 for failure with the client
// error (GetClientError) set: (cause << 16) | code, the codes below.
#pragma once

#include <atomic>
#include <cstdarg>

#include "gt4api/gt4api.h"
#include "gt4client/distributor.h"
#include "runtime/primcodes.h"
#include "ui/windows.h"
#include "win32/sync.h"
#include "win32/types.h"

// ---- client error codes ----------------------------------------------------------
enum ClientErrorCode : DWORD {
  CE_NONE = 0,
  CE_OPEN_CLIENT = 1,
  CE_CREATE_EVENT = 2,
  CE_SEND = 3,
  CE_GET = 4,
  CE_PART_TOO_LONG = 5,
  CE_MORE_PARTS = 6,
  CE_WAIT_FAILED = 7,
  CE_TIMEOUT = 8,
  CE_ABANDONED = 9,
  CE_UNEXPECTED = 10,
  CE_PENDING = 11,
  CE_OVERLAPPED = 12,
  CE_NOT_OPEN_ON_MANAGER = 13,
  CE_NO_SUPERVISION = 14,
  CE_NO_ANSWER_BUFFER = 15,
  CE_ANSWER_TOO_LONG = 16,
  CE_START_THREAD = 17,
  CE_STOP_EVENT = 18,
  CE_STOPPED = 19,
  CE_TLS = 20,
  CE_GETVAR32_ASYNC = 21,
  CE_QUEUE_REFUSED = 22,
  CE_BAD_ADAPTER = 25,
  CE_CLIENT_CLOSED = 26,
};

// Client flags.
inline constexpr DWORD CF_OPEN = 0x01;
inline constexpr DWORD CF_RECEIVE_EVENT = 0x02;
inline constexpr DWORD CF_RECEIVER_THREAD = 0x04;
// A receive issued by a stopped receiver thread completed after the stop
// and its primitive waits in the receive descriptor (or, when the driver
// did not end it in time, it is still pending there).
inline constexpr DWORD CF_LEFT_RECEIVE = 0x10;
inline constexpr DWORD CF_DIRECT_DELIVERY = 0x20;

inline constexpr DWORD kMaxPrimData = 16384;
inline constexpr DWORD kRecordHeader = 23;
inline constexpr DWORD kMaxRecord = kMaxPrimData + kRecordHeader;
inline constexpr WORD kUserSlots = 8;
// The adapter probe's own slot, beyond the programs' eight: a late answer to
// the probe never reaches a program's user.
inline constexpr WORD kProbeSlot = 8;

// The eight parameter bytes of a primitive naming a board object.
struct ObjectAddress {
  BYTE b[8] = {};
  ObjectAddress() = default;
  ObjectAddress(BYTE b0, BYTE b1, BYTE b2, BYTE b3, BYTE b4, BYTE b5, BYTE b6, BYTE b7) : b{b0, b1, b2, b3, b4, b5, b6, b7} {}
};

#pragma pack(push, 1)
// One primitive inside the process: a 23-byte header and the data.
struct PrimitiveRecord {
  DWORD TotalLength;  // data length + 23
  DWORD Link;         // 0 in a record handed to a user (queue use)
  WORD Code;
  WORD Session;  // user slot
  BYTE Object[8];
  WORD DataLength;
  BYTE MoreData;
  BYTE Data[kMaxPrimData];

  // An empty receive buffer of maximum size.
  PrimitiveRecord();
  // What a descriptor describes, with its data block.
  PrimitiveRecord(const GT4_PRIM_DESC& desc, const void* data);
  // From values; a null object gives eight zero bytes.
  PrimitiveRecord(WORD code, WORD session, const BYTE* object, const void* data, DWORD length, BYTE more);
  // The same as the constructors, into an existing record.
  void Fill(WORD code, WORD session, const BYTE* object, const void* data, DWORD length, BYTE more);
};

// A primitive as posted to the trace window (33-byte header, then data).
struct PrimitiveTraceRecord {
  DWORD TotalLength;  // 33 + copied bytes
  DWORD Direction;    // 1 sent, 0 received
  DWORD ThreadId;
  DWORD TickCount;
  WORD Code;
  WORD Session;
  BYTE Object[8];
  WORD DataLength;
  BYTE MoreData;
  WORD Copied;
  BYTE Data[1];
};
#pragma pack(pop)
static_assert(sizeof(PrimitiveRecord) == kMaxRecord);
static_assert(offsetof(PrimitiveTraceRecord, Data) == 33);

// One user of the host API on one adapter.
class GT4User {
 public:
  // States (callers compare them).
  enum : int {
    kClosedByBoard = 0,
    kClosed = 1,
    kCloseSent = 2,
    kOpen = 3,
    kOpenSent = 4,
    kSupervisionClosed = 5,
    kSupervisionCloseSent = 6,
    kSupervisionOpen = 7,
    kSupervisionOpenSent = 8,
  };
  explicit GT4User(WORD slot);
  virtual ~GT4User();
  GT4User(const GT4User&) = delete;
  GT4User& operator=(const GT4User&) = delete;

  virtual int OnPrim(PrimitiveRecord* record);

  void Lock() { EnterCriticalSection(&lock_); }
  void Unlock() { LeaveCriticalSection(&lock_); }
  void Signal(DWORD value);
  DWORD GetTimeout();
  void SetTimeout(DWORD ms);
  int SetUserSlot(WORD slot);

  // By code: SVR_GET_VAR and SVR_SIGNAL_OFF (const ObjectAddress*);
  // SVR_SET_VAR (const ObjectAddress*, const void* data, int length);
  // SVR_SIGNAL_ON (const ObjectAddress*, int first, int second);
  // SVR_PARAMETERS (int module, const void* data, int length);
  // MGR_OPEN_USER (int adapter); any other code nothing.
  int SendPrim(UINT code, ...);  // code: a primitive code (u16)
  int OpenUser(WORD adapter, DWORD options);
  int CloseUser();
  int OpenSupervision();
  int CloseSupervision();
  WORD GetVar(const ObjectAddress* object, void* answer, WORD capacity);
  int GetVar32(const ObjectAddress* object, DWORD* value);
  int SetVar(const ObjectAddress* object, const void* data, WORD length);
  int SetVar32(const ObjectAddress* object, DWORD value);
  int SetVar16(const ObjectAddress* object, WORD value);
  int SignalOn(const ObjectAddress* object, BYTE first, BYTE second);
  int SignalOff(const ObjectAddress* object);
  int DataAck();

  int State() const { return state_; }
  WORD Adapter() const { return adapter_; }
  WORD Slot() const { return slot_; }
  DWORD Options() const { return options_; }
  WORD Pending() const { return pending_; }
  DWORD SlowestResponse() const { return slowest_; }
  DWORD OldestSendTick() const { return sendTick_; }
  HANDLE Event() const { return event_; }
  DWORD SignalValue() const { return signalValue_; }

 protected:
  friend int DeliverPrimitive(PrimitiveRecord* record);
  int SendPrimV(WORD code, va_list args);
  int WaitAnswer(WORD expected);
  int Request(int next, WORD code, WORD adapter = 0);

  WORD adapter_ = 0;
  DWORD options_ = 0;
  WORD slot_;
  std::atomic<int> state_{kClosed};  // read by any thread; changed under the lock
  WORD pending_ = 0;
  DWORD slowest_ = 0;
  DWORD sendTick_ = 0;
  DWORD timeout_ = INFINITE;
  CRITICAL_SECTION lock_;
  HANDLE event_ = nullptr;
  DWORD signalValue_ = 0;
};

// ---- process-wide client --------------------------------------------------------
int OpenHostApi();
int CloseHostApi();
int SetAnswerNotify(HWND window, UINT message);
int SetSynchronous(DWORD milliseconds);
int SetDirectDelivery(int on);
void SetClientFlags(DWORD bits);
void ClearClientFlags(DWORD bits);
DWORD GetClientFlags();
int StartReceiverThread();
int StopReceiverThread();
int SuspendReceiver();
int ResumeReceiver();
int WaitClientPrim(DWORD milliseconds);
int DispatchReceived();
int DeliverPrimitive(PrimitiveRecord* record);
int DrainReceived();
void SetClientError(DWORD error);
DWORD GetClientError();
DWORD GetSynchronousWait();
// The code of the last whole primitive received.
WORD LastReceivedCode();
GT4_HANDLE ClientHandle();
GT4User* UserInSlot(WORD slot);
// The client's queue set (queue 0 the user open and close answers, queue 1
// every other primitive).
EventDistributor& ClientQueues();

int SetTraceWindow(HWND window, UINT message);
int ClearTraceWindow();
int SetTraceLimit(const WORD* limit);
void TracePrimitive(const PrimitiveRecord* record, DWORD direction);
