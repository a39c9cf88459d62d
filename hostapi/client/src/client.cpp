// The process-wide client, its receive path and the users on it.
#include "gt4client/client.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "bytes/bytes.h"
#include "gt4client/cards.h"
#include "gt4client/gt4calls.h"
#include "win32/device.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/thread.h"

namespace {

BOOL RealResult(HANDLE device, LPOVERLAPPED ov, LPDWORD n, BOOL wait) { return GetOverlappedResult(device, ov, n, wait); }
BOOL RealCancel(HANDLE device) { return CancelIo(device); }

const Gt4Calls kLibrary = {GT4OpenClient, GT4CloseClient, GT4SendPrim, GT4GetPrim, RealResult, RealCancel};
const Gt4Calls* g_calls = &kLibrary;

// How long a stop waits for the driver to end the receive it cancelled.
constexpr DWORD kCancelWait = 10000;

struct ClientState {
  GT4_HANDLE handle = nullptr;
  DWORD flags = 0;
  GT4User* users[kUserSlots + 1] = {};  // the programs' eight and the probe's
  GT4_PRIM_DESC desc{};
  OVERLAPPED ov{};
  BYTE buffer[kMaxPrimData];
  DWORD fill = 0;
  DWORD space = kMaxPrimData;
  // A primitive longer than the buffer: the rest of its parts are received
  // here and cut away, counted, until its last part.
  bool cutting = false;
  DWORD cut = 0;
  BYTE rest[2048];
  bool receivePending = false;  // a GT4GetPrim waits in the driver
  DWORD syncWait = 500;
  HANDLE thread = nullptr;
  HANDLE stop = nullptr;
  DWORD tls = TLS_OUT_OF_INDEXES;
  DWORD error = 0;  // until the slot exists
  WORD lastCode = 0;
  PrimitiveRecord* record = nullptr;  // the whole primitive just received
  PrimitiveRecord* part = nullptr;    // a part, for the trace
  CRITICAL_SECTION traceLock;
  HWND traceWindow = nullptr;
  UINT traceMessage = 0;
  WORD traceLimit = 0;
  ClientState() { InitializeCriticalSection(&traceLock); }
};

ClientState& G() {
  static ClientState* g = new ClientState;  // lives as long as the process
  return *g;
}

using orb::bytes::GetBe16;
using orb::bytes::GetBe32;

DWORD ReceiverMain(LPVOID) {
  while (WaitClientPrim(INFINITE)) {
  }
  return GetClientError() == CE_STOPPED ? 1 : 0;
}

bool TraceOn() {
  ClientState& g = G();
  EnterCriticalSection(&g.traceLock);
  bool on = g.traceWindow != nullptr;
  LeaveCriticalSection(&g.traceLock);
  return on;
}

int StartReceive() {
  ClientState& g = G();
  if (g.flags & CF_LEFT_RECEIVE) {
    g.flags &= ~CF_LEFT_RECEIVE;
    if (g.receivePending) {
      // The driver did not end the stopped thread's receive: wait for it.
      SetClientError(CE_PENDING);
      return 0;
    }
    // It completed after the stop: its primitive is in the descriptor.
    return DispatchReceived();
  }
  if (g.receivePending) {
    // A wait that timed out left its receive in the driver, which takes no
    // second one: this wait goes on with it, and nothing it brings is lost.
    SetClientError(CE_PENDING);
    return 0;
  }
  g.desc = GT4_PRIM_DESC{};
  g.desc.Session = GT4_NO_SESSION;
  // A full buffer leaves no room, which the driver refuses: the parts that
  // follow go to the cut-away area.
  if (g.space == 0) g.cutting = true;
  if (g.cutting) {
    g.desc.Length = sizeof g.rest;
    g.desc.Data = g.rest;
  } else {
    g.desc.Length = static_cast<WORD>(std::min<DWORD>(g.space, 0xFFFF));
    g.desc.Data = g.buffer + g.fill;
  }
  ResetEvent(g.ov.hEvent);
  if (g_calls->get(g.handle, &g.desc, sizeof g.desc, &g.ov)) return DispatchReceived();
  if (GetLastError() == ERROR_IO_PENDING) {
    g.receivePending = true;
    SetClientError(CE_PENDING);
  } else {
    SetClientError(CE_GET);
  }
  return 0;
}

}  // namespace

void SetGt4Calls(const Gt4Calls* calls) { g_calls = calls ? calls : &kLibrary; }

namespace {
HANDLE MakeReceiveEvent() { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }
HANDLE (*g_makeReceiveEvent)() = MakeReceiveEvent;
}  // namespace

void SetReceiveEventMaker(HANDLE (*make)()) { g_makeReceiveEvent = make ? make : MakeReceiveEvent; }

// ---- records -----------------------------------------------------------------------

PrimitiveRecord::PrimitiveRecord() {
  TotalLength = kMaxRecord;
  Link = 0;
  Code = Session = 0;
  std::memset(Object, 0, sizeof Object);
  DataLength = 0;
  MoreData = 0;
}

PrimitiveRecord::PrimitiveRecord(const GT4_PRIM_DESC& desc, const void* data) {
  Fill(desc.Code, desc.Session, desc.Param, data, data ? desc.Length : 0, desc.Flags);
}

PrimitiveRecord::PrimitiveRecord(WORD code, WORD session, const BYTE* object, const void* data, DWORD length,
                                 BYTE more) {
  Fill(code, session, object, data, length, more);
}

void PrimitiveRecord::Fill(WORD code, WORD session, const BYTE* object, const void* data, DWORD length, BYTE more) {
  DWORD n = data ? std::min(length, kMaxPrimData) : 0;
  Link = 0;
  Code = code;
  Session = session;
  if (object) {
    std::memcpy(Object, object, 8);
  } else {
    std::memset(Object, 0, 8);
  }
  DataLength = static_cast<WORD>(n);
  MoreData = more;
  if (n) std::memmove(Data, data, n);
  TotalLength = n + kRecordHeader;
}

// ---- client error ------------------------------------------------------------------

void SetClientError(DWORD error) {
  ClientState& g = G();
  DWORD last = GetLastError();
  if (g.tls != TLS_OUT_OF_INDEXES) {
    TlsSetValue(g.tls, reinterpret_cast<LPVOID>(static_cast<uintptr_t>(error)));
  } else {
    g.error = error;
  }
  SetLastError(last);
}

DWORD GetClientError() {
  ClientState& g = G();
  DWORD last = GetLastError();
  DWORD e = g.tls != TLS_OUT_OF_INDEXES ? static_cast<DWORD>(reinterpret_cast<uintptr_t>(TlsGetValue(g.tls))) : g.error;
  SetLastError(last);
  return e;
}

// ---- the client --------------------------------------------------------------------

EventDistributor& ClientQueues() {
  static const DWORD sizes[2] = {46, 1024};
  static EventDistributor* queues = new EventDistributor(2, sizes);
  return *queues;
}

GT4_HANDLE ClientHandle() { return G().handle; }
DWORD GetClientFlags() { return G().flags; }
void SetClientFlags(DWORD bits) { G().flags |= bits; }
void ClearClientFlags(DWORD bits) { G().flags &= ~bits; }
DWORD GetSynchronousWait() { return G().syncWait; }
WORD LastReceivedCode() { return G().lastCode; }
GT4User* UserInSlot(WORD slot) { return slot <= kUserSlots ? G().users[slot] : nullptr; }

int OpenHostApi() {
  ClientState& g = G();
  SetClientError(CE_NONE);
  if (g.handle) return 1;
  g.handle = g_calls->open(GT4_MODE_WAIT, 0, 0);
  if (!g.handle) {
    SetClientError(CE_OPEN_CLIENT);
    return 0;
  }
  g.flags |= CF_OPEN;
  if (!g.record) g.record = new PrimitiveRecord;
  if (!g.part) g.part = new PrimitiveRecord;
  HANDLE ev = g_makeReceiveEvent();
  if (!ev) {
    SetClientError(CE_CREATE_EVENT);
    return 0;
  }
  g.flags |= CF_RECEIVE_EVENT;
  g.ov = OVERLAPPED{};
  g.ov.hEvent = ev;
  std::fill(std::begin(g.users), std::end(g.users), nullptr);
  g.fill = 0;
  g.space = kMaxPrimData;
  g.cutting = false;
  g.cut = 0;
  g.receivePending = false;
  SetAnswerNotify(nullptr, 0);
  return 1;
}

int CloseHostApi() {
  ClientState& g = G();
  SetClientError(CE_NONE);
  for (GT4User* u : g.users)
    if (u) u->CloseUser();
  StopReceiverThread();
  if (g.ov.hEvent && CloseHandle(g.ov.hEvent)) {
    g.ov.hEvent = nullptr;
    g.flags &= ~CF_RECEIVE_EVENT;
  }
  if (g.handle && g_calls->close(g.handle)) {
    g.handle = nullptr;
    g.flags &= ~(CF_OPEN | CF_LEFT_RECEIVE);
    g.receivePending = false;
  }
  SetClientError(CE_NONE);
  return 1;
}

int SetAnswerNotify(HWND window, UINT message) {
  ClientQueues().SetNotifyMode(window ? 1 : 0, window, message);
  if (G().thread) return 1;
  if (!StartReceiverThread()) return 0;
  G().flags |= CF_RECEIVER_THREAD;
  return 1;
}

int SetSynchronous(DWORD milliseconds) {
  ClientState& g = G();
  if (g.thread && !StopReceiverThread()) return 0;
  g.flags &= ~CF_RECEIVER_THREAD;
  g.syncWait = milliseconds ? milliseconds : 500;
  return 1;
}

int SetDirectDelivery(int on) {
  if (on) {
    G().flags |= CF_DIRECT_DELIVERY;
  } else {
    G().flags &= ~CF_DIRECT_DELIVERY;
  }
  return 1;
}

int StartReceiverThread() {
  ClientState& g = G();
  if (!OpenHostApi()) return 0;
  if (g.thread) return 1;
  if (!g.stop) {
    g.stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!g.stop) {
      SetClientError(CE_CREATE_EVENT);
      return 0;
    }
  }
  if (g.tls == TLS_OUT_OF_INDEXES) {
    DWORD error = g.error;
    g.tls = TlsAlloc();
    if (g.tls == TLS_OUT_OF_INDEXES) {
      SetClientError(CE_TLS);
      return 0;
    }
    SetClientError(error);
  }
  // A queue set suspended by an earlier stop takes records again.
  ClientQueues().Resume();
  DWORD id = 0;
  g.thread = CreateThread(nullptr, 0, ReceiverMain, nullptr, 0, &id);
  if (!g.thread) {
    DWORD last = GetLastError();
    CloseHandle(g.stop);
    g.stop = nullptr;
    SetClientError(CE_START_THREAD);
    SetLastError(last);
    return 0;
  }
  return 1;
}

int StopReceiverThread() {
  ClientState& g = G();
  SetClientError(CE_NONE);
  if (!g.thread) return 1;
  if (!g.stop) {
    SetClientError(CE_STOP_EVENT);
    return 0;
  }
  if (!SetEvent(g.stop)) {
    SetClientError(1u << 16 | CE_STOP_EVENT);
    return 0;
  }
  ClientQueues().Suspend();
  SetThreadPriority(g.thread, THREAD_PRIORITY_HIGHEST);
  if (WaitForSingleObject(g.thread, INFINITE) != WAIT_OBJECT_0) SetClientError(CE_WAIT_FAILED);
  // The thread's receive would die with the thread on Windows: cancel it,
  // and keep a primitive that arrived before the cancel for the next
  // receive instead of losing it.
  if (g.receivePending) {
    g_calls->cancel(g.handle->Device);
    if (WaitForSingleObject(g.ov.hEvent, kCancelWait) == WAIT_OBJECT_0) {
      DWORD n = 0;
      g.receivePending = false;
      if (g_calls->result(g.handle->Device, &g.ov, &n, FALSE) && n == 28) g.flags |= CF_LEFT_RECEIVE;
      ResetEvent(g.ov.hEvent);
    } else {
      g.flags |= CF_LEFT_RECEIVE;  // still in the driver: the next receive waits for it
    }
  }
  CloseHandle(g.thread);
  g.thread = nullptr;
  CloseHandle(g.stop);
  g.stop = nullptr;
  DWORD error = GetClientError();
  TlsFree(g.tls);
  g.tls = TLS_OUT_OF_INDEXES;
  SetClientError(error);
  return 1;
}

int SuspendReceiver() {
  HANDLE t = G().thread;
  if (!t) return 1;
  return SuspendThread(t) == static_cast<DWORD>(-1) ? 0 : 1;
}

int ResumeReceiver() {
  HANDLE t = G().thread;
  if (!t) return 1;
  return ResumeThread(t) == static_cast<DWORD>(-1) ? 0 : 1;
}

int WaitClientPrim(DWORD milliseconds) {
  ClientState& g = G();
  for (;;) {
    if (StartReceive()) return 1;
    DWORD error = GetClientError();
    if (error == CE_MORE_PARTS) continue;
    if (error != CE_PENDING) return 0;
    for (;;) {
      HANDLE handles[2] = {g.ov.hEvent, g.stop};
      DWORD count = g.stop ? 2 : 1;
      DWORD w = WaitForMultipleObjects(count, handles, FALSE, milliseconds);
      if (w == WAIT_OBJECT_0) {
        DWORD n = 0;
        g.receivePending = false;
        if (!g_calls->result(g.handle->Device, &g.ov, &n, FALSE)) {
          SetClientError(1u << 16 | CE_OVERLAPPED);
          return 0;
        }
        if (n != 28) {
          SetClientError(2u << 16 | CE_OVERLAPPED);
          return 0;
        }
        ResetEvent(g.ov.hEvent);
        if (DispatchReceived()) return 1;
        if (GetClientError() != CE_MORE_PARTS) return 0;
        break;  // the next part
      }
      if (w == WAIT_OBJECT_0 + 1) {
        SetClientError(CE_STOPPED);
      } else if (w == WAIT_ABANDONED_0 || w == WAIT_ABANDONED_0 + 1) {
        SetClientError(CE_ABANDONED);
      } else if (w == WAIT_TIMEOUT) {
        SetClientError(CE_TIMEOUT);
      } else {
        SetClientError(CE_WAIT_FAILED);
      }
      return 0;
    }
  }
}

int DispatchReceived() {
  ClientState& g = G();
  DWORD length = g.desc.Length;
  if (TraceOn()) {
    DWORD room = g.cutting ? sizeof g.rest : g.space;
    g.part->Fill(g.desc.Code, g.desc.Session, g.desc.Param, g.cutting ? g.rest : g.buffer + g.fill,
                 std::min(length, room), g.desc.Flags);
    TracePrimitive(g.part, 0);
  }
  if (g.cutting) g.cut += length;
  if (g.cutting && (g.desc.Flags & 3)) {
    SetClientError(CE_MORE_PARTS);
    return 0;
  }
  if (g.desc.Flags & 3) {
    if (length > g.space) {
      SetClientError(length << 16 | CE_PART_TOO_LONG);
      return 0;
    }
    g.fill += length;
    g.space -= length;
    SetClientError(CE_MORE_PARTS);
    return 0;
  }
  DWORD total = g.cutting ? g.fill : std::min(length + g.fill, kMaxPrimData);
  // The primitive comes with what the buffer held; the bytes cut away (at
  // most 0xFFFF counted) are the client error of this primitive, and the
  // receive goes on.
  DWORD error = g.cut ? std::min<DWORD>(g.cut, 0xFFFF) << 16 | CE_PART_TOO_LONG : CE_NONE;
  g.fill = 0;
  g.space = kMaxPrimData;
  g.cutting = false;
  g.cut = 0;
  g.record->Fill(g.desc.Code, g.desc.Session, g.desc.Param, g.buffer, total, g.desc.Flags);
  g.lastCode = g.record->Code;
  SetClientError(error);
  if ((g.flags & CF_DIRECT_DELIVERY) || !(g.flags & CF_RECEIVER_THREAD)) {
    DeliverPrimitive(g.record);
    if (error != CE_NONE) SetClientError(error);
    return 1;
  }
  WORD c = g.record->Code;
  BYTE queue = c == SVR_CLOSE_USER || c == SVR_OPEN_USER || c == MGR_CLOSE_USER || c == MGR_OPEN_USER ? 0 : 1;
  if (!ClientQueues().Post(g.record, queue)) {
    SetClientError(CE_QUEUE_REFUSED);
    return 0;
  }
  SetClientError(error);
  return 1;
}

int DeliverPrimitive(PrimitiveRecord* r) {
  ClientState& g = G();
  WORD slot = r->Session;
  if (slot > kUserSlots || !g.users[slot]) return 1;
  GT4User* u = g.users[slot];
  u->Lock();
  WORD code = r->Code;
  if (code == MGR_USER_CLOSED) g.users[slot] = nullptr;
  if (u->pending_ > 0) --u->pending_;
  CardEntry* cards = CardTable();
  switch (code) {
    case 0x7E00:
    case 0x7E81: u->state_ = GT4User::kSupervisionClosed; break;
    case 0x7E01:
    case 0x7E80: u->state_ = GT4User::kSupervisionOpen; break;
    case MGR_USER_CLOSED: u->state_ = u->state_ == GT4User::kCloseSent ? GT4User::kClosed : GT4User::kClosedByBoard; break;
    case MGR_USER_OPENED:
      u->state_ = GT4User::kOpen;
      if (u->adapter_ < kUserSlots) cards[u->adapter_].Cause = cards[u->adapter_].Diagnostic = 0;
      break;
    case MGR_USER_ERR: {
      WORD refused = GetBe16(r->Object);
      if (refused == MGR_CLOSE_USER) {
        u->state_ = GT4User::kOpen;
      } else if (refused == MGR_OPEN_USER) {
        u->state_ = GT4User::kClosed;
        if (u->adapter_ < kUserSlots) {
          cards[u->adapter_].Cause = GetBe16(r->Object + 2);
          cards[u->adapter_].Diagnostic = GetBe16(r->Object + 4);
        }
      }
      break;
    }
    default: break;
  }
  u->Unlock();
  u->OnPrim(r);
  return 1;
}

int DrainReceived() {
  auto* r = new (std::nothrow) PrimitiveRecord;
  if (!r) return 1;
  for (;;) {
    r->TotalLength = kMaxRecord;
    if (!ClientQueues().Get(r)) break;
    DeliverPrimitive(r);
  }
  delete r;
  return 1;
}

// ---- trace -------------------------------------------------------------------------

int SetTraceWindow(HWND window, UINT message) {
  ClientState& g = G();
  EnterCriticalSection(&g.traceLock);
  g.traceWindow = window;
  g.traceMessage = message;
  g.traceLimit = 0;
  LeaveCriticalSection(&g.traceLock);
  return 1;
}

int ClearTraceWindow() { return SetTraceWindow(nullptr, 0); }

int SetTraceLimit(const WORD* limit) {
  ClientState& g = G();
  EnterCriticalSection(&g.traceLock);
  g.traceLimit = limit ? *limit : 0;
  LeaveCriticalSection(&g.traceLock);
  return 1;
}

void TracePrimitive(const PrimitiveRecord* r, DWORD direction) {
  ClientState& g = G();
  EnterCriticalSection(&g.traceLock);
  if (g.traceWindow) {
    DWORD copy = r->DataLength;
    if (g.traceLimit && g.traceLimit < copy) copy = g.traceLimit;
    DWORD total = 33 + copy;
    auto* t = static_cast<PrimitiveTraceRecord*>(std::malloc(total));
    if (t) {
      t->TotalLength = total;
      t->Direction = direction;
      t->ThreadId = GetCurrentThreadId();
      t->TickCount = GetTickCount();
      t->Code = r->Code;
      t->Session = r->Session;
      std::memcpy(t->Object, r->Object, 8);
      t->DataLength = r->DataLength;
      t->MoreData = r->MoreData;
      t->Copied = static_cast<WORD>(copy);
      std::memcpy(reinterpret_cast<BYTE*>(t) + 33, r->Data, copy);
      if (!PostMessageA(g.traceWindow, g.traceMessage, total, reinterpret_cast<LPARAM>(t))) std::free(t);
    }
  }
  LeaveCriticalSection(&g.traceLock);
}

// ---- users -------------------------------------------------------------------------

GT4User::GT4User(WORD slot) : slot_(slot) {
  InitializeCriticalSection(&lock_);
  event_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
}

GT4User::~GT4User() {
  CloseUser();
  // A close the receiver thread would finish in OnPrim cannot wait for this
  // object: the manager close goes at once.
  if (state_ == kSupervisionCloseSent) SendPrim(MGR_CLOSE_USER);
  ClientState& g = G();
  for (GT4User*& u : g.users)
    if (u == this) u = nullptr;
  if (event_) CloseHandle(event_);
  DeleteCriticalSection(&lock_);
}

void GT4User::Signal(DWORD value) {
  signalValue_ = value;
  SetEvent(event_);
}

DWORD GT4User::GetTimeout() {
  Lock();
  DWORD t = timeout_;
  Unlock();
  return t;
}

void GT4User::SetTimeout(DWORD ms) {
  Lock();
  timeout_ = ms;
  Unlock();
  Signal(0);
}

int GT4User::SetUserSlot(WORD slot) {
  if (state_ != kClosedByBoard && state_ != kClosed) return 0;
  slot_ = slot;
  return 1;
}

int GT4User::SendPrim(UINT code, ...) {
  va_list args;
  va_start(args, code);
  int r = SendPrimV(static_cast<WORD>(code), args);
  va_end(args);
  return r;
}

int GT4User::SendPrimV(WORD code, va_list args) {
  ClientState& g = G();
  SetClientError(CE_NONE);
  if (!g.handle) {
    SetClientError(CE_CLIENT_CLOSED);
    return 0;
  }
  GT4_PRIM_DESC d{};
  BYTE small[4] = {};
  BYTE* data = nullptr;
  DWORD length = 0;
  switch (code) {
    case SVR_GET_VAR:
    case SVR_SIGNAL_OFF: {
      const auto* o = va_arg(args, const ObjectAddress*);
      if (o) std::memcpy(d.Param, o->b, 8);
      break;
    }
    case SVR_SET_VAR: {
      const auto* o = va_arg(args, const ObjectAddress*);
      if (o) std::memcpy(d.Param, o->b, 8);
      data = static_cast<BYTE*>(const_cast<void*>(va_arg(args, const void*)));
      length = static_cast<WORD>(va_arg(args, int));
      break;
    }
    case SVR_SIGNAL_ON: {
      const auto* o = va_arg(args, const ObjectAddress*);
      if (o) std::memcpy(d.Param, o->b, 8);
      BYTE first = static_cast<BYTE>(va_arg(args, int));
      BYTE second = static_cast<BYTE>(va_arg(args, int));
      small[0] = second;
      small[1] = 3;
      small[2] = first;
      data = small;
      length = 3;
      break;
    }
    case SVR_PARAMETERS:
      d.Param[0] = static_cast<BYTE>(va_arg(args, int));
      data = static_cast<BYTE*>(const_cast<void*>(va_arg(args, const void*)));
      length = static_cast<WORD>(va_arg(args, int));
      break;
    case MGR_OPEN_USER: {
      // Without an adapter the request goes without data.
      WORD adapter = static_cast<WORD>(va_arg(args, int));
      if (adapter != 0) {
        const auto open = MgrOpenUserData(adapter);
        std::copy(open.begin(), open.end(), small);
        data = small;
        length = 4;
      }
      break;
    }
    default: break;
  }
  d.Code = code;
  d.Session = slot_;
  d.Length = static_cast<WORD>(length);
  d.Data = length ? data : nullptr;
  if (TraceOn()) {
    auto* r = new (std::nothrow) PrimitiveRecord(d, d.Data);
    if (r) {
      TracePrimitive(r, 1);
      delete r;
    }
  }
  Lock();
  BOOL ok = g_calls->send(g.handle, &d, sizeof d);
  if (!ok) {
    Unlock();
    SetClientError(static_cast<DWORD>(code) << 16 | CE_SEND);
    return 0;
  }
  if (code != SVR_DATA_ACK) {
    if (pending_++ == 0) sendTick_ = GetTickCount();
  }
  Unlock();
  return ok;
}

// The state a request leads to is set before the request goes out: the
// receiver may deliver its answer, on the thread that drains the queues,
// before the send returns (a window closing the supervision while the main
// thread delivers). The delivery takes the user's lock and so waits for the
// send; a failed send leaves the state as it was.
int GT4User::Request(int next, WORD code, WORD adapter) {
  Lock();
  int before = state_;
  state_ = next;
  int ok = code == MGR_OPEN_USER ? SendPrim(code, static_cast<int>(adapter)) : SendPrim(code);
  if (!ok) state_ = before;
  Unlock();
  return ok;
}

// One synchronous wait; 0 when it failed.
int GT4User::WaitAnswer(WORD expected) {
  if (!WaitClientPrim(G().syncWait)) return 0;
  if (LastReceivedCode() != expected) {
    SetClientError(static_cast<DWORD>(LastReceivedCode()) << 16 | CE_UNEXPECTED);
    return 0;
  }
  return 1;
}

int GT4User::OpenUser(WORD adapter, DWORD options) {
  if (state_ >= kOpen) return 1;
  if (adapter > 7) {
    SetClientError(CE_BAD_ADAPTER);
    return 0;
  }
  adapter_ = adapter;
  options_ = options;
  slowest_ = 0;
  if (slot_ <= kUserSlots) G().users[slot_] = this;
  if (!Request(kOpenSent, MGR_OPEN_USER, adapter)) return 0;
  if (G().flags & CF_RECEIVER_THREAD) return 1;
  if (!WaitClientPrim(G().syncWait)) return 0;
  // The answer's delivery may have gone on to open the supervision (the
  // default OnPrim): the state tells what came, not the last code.
  if (state_ >= kOpen && state_ != kOpenSent) return (options & 1) ? OpenSupervision() : 1;
  SetClientError(static_cast<DWORD>(LastReceivedCode()) << 16 | CE_UNEXPECTED);
  return 0;
}

int GT4User::CloseUser() {
  if (state_ <= kCloseSent) return 1;
  if (state_ == kSupervisionOpen || state_ == kSupervisionOpenSent) {
    if (!CloseSupervision()) return 0;
    if (G().flags & CF_RECEIVER_THREAD) return 1;
    if (state_ <= kCloseSent) return 1;  // closed while the supervision closed
  }
  if (!Request(kCloseSent, MGR_CLOSE_USER)) return 0;
  if (G().flags & CF_RECEIVER_THREAD) return 1;
  while (state_ > kClosed) {
    if (!WaitClientPrim(G().syncWait)) return 0;
  }
  return 1;
}

int GT4User::OpenSupervision() {
  if (state_ == kSupervisionOpen || state_ == kSupervisionOpenSent) return 1;
  if (state_ < kOpen) {
    SetClientError(static_cast<DWORD>(slot_) << 16 | CE_NOT_OPEN_ON_MANAGER);
    return 0;
  }
  if (!Request(kSupervisionOpenSent, SVR_OPEN_USER)) return 0;
  if (G().flags & CF_RECEIVER_THREAD) return 1;
  return WaitAnswer(SVR_USER_OPENED);
}

int GT4User::CloseSupervision() {
  if (state_ <= kSupervisionCloseSent) return 1;
  if (!Request(kSupervisionCloseSent, SVR_CLOSE_USER)) return 0;
  if (G().flags & CF_RECEIVER_THREAD) return 1;
  // The answer's delivery goes on to close the manager user (the default
  // OnPrim): wait until the supervision is closed, whatever came last.
  while (state_ > kSupervisionClosed) {
    if (!WaitClientPrim(G().syncWait)) return 0;
  }
  return 1;
}

WORD GT4User::GetVar(const ObjectAddress* object, void* answer, WORD capacity) {
  SetClientError(CE_NONE);
  if (state_ != kSupervisionOpen) {
    SetClientError(static_cast<DWORD>(slot_) << 16 | CE_NO_SUPERVISION);
    return 0;
  }
  bool async = (G().flags & CF_RECEIVER_THREAD) != 0;
  if (!async && !answer) {
    SetClientError(1u << 16 | CE_NO_ANSWER_BUFFER);
    return 0;
  }
  if (!SendPrim(SVR_GET_VAR, object)) return 0;
  if (async) return 0;
  if (!WaitAnswer(SVR_VAR_IS)) return 0;
  PrimitiveRecord* r = G().record;
  if (r->DataLength > capacity) {
    SetClientError(static_cast<DWORD>(r->DataLength) << 16 | CE_ANSWER_TOO_LONG);
    return 0;
  }
  std::memcpy(answer, r->Data, r->DataLength);
  return r->DataLength;
}

int GT4User::GetVar32(const ObjectAddress* object, DWORD* value) {
  if (G().flags & CF_RECEIVER_THREAD) {
    SetClientError(CE_GETVAR32_ASYNC);
    return 0;
  }
  BYTE b[4];
  if (GetVar(object, b, 4) != 4) return 0;
  *value = GetBe32(b);
  return 1;
}

int GT4User::SetVar(const ObjectAddress* object, const void* data, WORD length) {
  SetClientError(CE_NONE);
  if (state_ != kSupervisionOpen) {
    SetClientError(static_cast<DWORD>(slot_) << 16 | CE_NO_SUPERVISION);
    return 0;
  }
  if (!SendPrim(SVR_SET_VAR, object, data, static_cast<int>(length))) return 0;
  if (G().flags & CF_RECEIVER_THREAD) return 1;
  return WaitAnswer(SVR_VAR_SET);
}

int GT4User::SetVar32(const ObjectAddress* object, DWORD value) {
  BYTE b[4] = {static_cast<BYTE>(value >> 24), static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 8),
               static_cast<BYTE>(value)};
  return SetVar(object, b, 4);
}

int GT4User::SetVar16(const ObjectAddress* object, WORD value) {
  BYTE b[2] = {static_cast<BYTE>(value >> 8), static_cast<BYTE>(value)};
  return SetVar(object, b, 2);
}

int GT4User::SignalOn(const ObjectAddress* object, BYTE first, BYTE second) {
  SetClientError(CE_NONE);
  if (state_ != kSupervisionOpen) {
    SetClientError(static_cast<DWORD>(slot_) << 16 | CE_NO_SUPERVISION);
    return 0;
  }
  if (!SendPrim(SVR_SIGNAL_ON, object, static_cast<int>(first), static_cast<int>(second))) return 0;
  if (G().flags & CF_RECEIVER_THREAD) return 1;
  return WaitAnswer(SVR_SIGNAL_STAT_ON);
}

int GT4User::SignalOff(const ObjectAddress* object) {
  SetClientError(CE_NONE);
  if (state_ != kSupervisionOpen) {
    SetClientError(static_cast<DWORD>(slot_) << 16 | CE_NO_SUPERVISION);
    return 0;
  }
  if (!SendPrim(SVR_SIGNAL_OFF, object)) return 0;
  if (G().flags & CF_RECEIVER_THREAD) return 1;
  return WaitAnswer(SVR_SIGNAL_STAT_OFF);
}

int GT4User::DataAck() {
  if (state_ != kSupervisionOpen) {
    SetClientError(static_cast<DWORD>(slot_) << 16 | CE_NO_SUPERVISION);
    return 0;
  }
  return SendPrim(SVR_DATA_ACK);
}

int GT4User::OnPrim(PrimitiveRecord* r) {
  switch (r->Code) {
    case SVR_USER_CLOSED: CloseUser(); return 1;
    case SVR_VAR_IS:
    case 0x7E90:
      Lock();
      if (pending_ == 0) slowest_ = std::max<DWORD>(slowest_, GetTickCount() - sendTick_);
      Unlock();
      return 1;
    case MGR_USER_OPENED:
      if (options_ & 1) OpenSupervision();
      return 1;
    default: return 0;
  }
}
