#include "capture/receive.h"

#include <cstring>
#include <vector>

#include "bytes/bytes.h"
#include "enginetypes/engine_codes.h"
#include "enginetypes/engine_error.h"
#include "enginetypes/engine_link.h"
#include "engine/frame_pool.h"
#include "gt4api/extension.h"
#include "win32/clock.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/handle.h"
#include "win32/sync.h"

namespace orb::analyzer {

namespace {

// The library's own calls as the loaded library has them, else made of its
// numbered calls (gt4api/extension.h).
BOOL LibrarySendPrims(GT4_HANDLE client, GT4_PRIM_DESC* descs, DWORD count, DWORD size, DWORD* sent) {
  return orb::gt4api::Extension::Loaded().SendPrims(client, descs, count, size, sent);
}
DWORD LibraryHeldPieces(GT4_HANDLE client) { return orb::gt4api::Extension::Loaded().HeldPieces(client); }

const HostApi kLibraryApi{&GT4OpenClient, &GT4CloseClient, &GT4SendPrim, &GT4GetPrim, &LibrarySendPrims,
                          &LibraryHeldPieces};

using orb::bytes::GetBe16;

struct Receive {
  std::mutex lock;  // flags, command, time-out, configured type, the thread
  DWORD flags = 0;
  DWORD startWord = 0;
  DWORD command = kCmdReloadTimeout;
  DWORD timeout = INFINITE;
  DWORD configuredType = kNoBoardType;
  HANDLE wake = nullptr;
  HANDLE overlappedEvent = nullptr;
  std::atomic<GT4_HANDLE> client{nullptr};
  std::thread thread;
  bool loopEnded = false;  // the thread is past its loop (under the lock)
  std::atomic<const HostApi*> api{&kLibraryApi};
  ReceiveHandlers handlers{};
  std::atomic<DWORD> owedAcks{0};
  std::vector<GT4_PRIM_DESC> acks;  // the receive thread's, for sending them
  // Wait accounting.
  std::mutex accountingLock;
  bool accounting = false;
  bool waiting = false;
  std::uint64_t waitStart = 0;
  DWORD waitedMs = 0;
  BYTE buffer[kReceiveBufferSize];
  BYTE overflow[kOverflowBufferSize];
  // The receive in progress. A receive still pending when the loop ends is
  // cancelled by the client's close, which writes into both: they live
  // here, not in the loop's frame.
  GT4_PRIM_DESC desc{};
  OVERLAPPED overlapped{};
};

Receive& R() {
  static Receive r;
  return r;
}

const HostApi& Api() { return *R().api.load(); }

void SetFlags(DWORD set, DWORD clear = 0) {
  Receive& r = R();
  std::lock_guard<std::mutex> g(r.lock);
  r.flags = (r.flags | set) & ~clear;
}

DWORD Flags() {
  Receive& r = R();
  std::lock_guard<std::mutex> g(r.lock);
  return r.flags;
}

thread_local bool tOnReceiveThread = false;
bool OnReceiveThread() { return tOnReceiveThread; }

// Delivers a command to the receive thread.
BOOL Command(DWORD command) {
  Receive& r = R();
  std::lock_guard<std::mutex> g(r.lock);
  if (!r.wake) {
    SetEngineError(kErrReceiveNotRunning);
    return 0;
  }
  r.command = command;
  if (!SetEvent(r.wake)) {
    SetEngineError(kErrWakeReceive);
    return 0;
  }
  return 1;
}

// The data path: stores the frame and hands it to the engine, or counts it
// as lost when the pool has no room.
void StoreData(const ObjectAddress& address, const BYTE* data, WORD length) {
  if (length == 0) {
    PostEngineRequest(REQ_ACCESS_ERROR, kErrEmptyIndication, 0);
    return;
  }
  WORD stored = length > kReceiveBufferSize ? WORD{kReceiveBufferSize} : length;
  PoolBuffer* buffer = StoreFrame(address, data, stored);
  if (buffer) {
    PostEngineRequest(REQ_FRAME, DWORD{stored} << 16 | length, reinterpret_cast<ULONG_PTR>(buffer));
  } else {
    PostEngineRequest(REQ_FRAMES_LOST, length, 1);
  }
}

// A send of the engine's that the host API refused: reported with the code.
void SendFailed(WORD code) {
  DWORD system = GetLastError();
  SetEngineError(EngineError(kErrSendFailed, code));
  PostEngineRequest(REQ_ACCESS_ERROR, GetEngineError(), system);
  SetLastError(system);
}

// A send of the engine's went: the answer time-out follows it.
void Sent(WORD code) {
  Receive& r = R();
  std::lock_guard<std::mutex> g(r.lock);
  r.timeout = code == SVR_DATA_ACK ? INFINITE : kAnswerTimeoutMs;
  // The waiting receive restarts with the new time-out. A command that the
  // thread has not taken yet stays: it is carried out first, and the
  // time-out is read before every wait anyway.
  if (!OnReceiveThread() && r.wake) SetEvent(r.wake);
}

// The acknowledgements still owed (receive thread), together in one
// exchange; one refused keeps it and those after it owed, and is reported
// as a failed send.
void SendOwedAcks() {
  Receive& r = R();
  const DWORD owed = r.owedAcks.load();
  if (owed == 0) return;
  r.acks.assign(owed, GT4_PRIM_DESC{});
  for (GT4_PRIM_DESC& d : r.acks) d.Code = SVR_DATA_ACK;
  DWORD sent = 0;
  const BOOL all = Api().sendPrims(r.client.load(), r.acks.data(), owed, sizeof(GT4_PRIM_DESC), &sent);
  r.owedAcks -= sent;
  if (!all) SendFailed(SVR_DATA_ACK);
  // Those that went before a refusal went all the same.
  if (sent > 0) Sent(SVR_DATA_ACK);
}

void Handle(WORD code, const ObjectAddress& address, const BYTE* data, WORD length) {
  Receive& r = R();
  {
    std::lock_guard<std::mutex> g(r.lock);
    r.timeout = INFINITE;
  }
  const ReceiveHandlers& h = r.handlers;
  BYTE cls = address.bytes[0];
  switch (code) {
    case SVR_USER_CLOSED:
      SetFlags(0, kRecvServerOpen);
      PostEngineRequest(REQ_SERVER_CLOSED, 0, 0);
      SendEnginePrimitive(MGR_CLOSE_USER);
      break;
    case SVR_USER_OPENED: {
      SetFlags(kRecvServerOpen);
      PostEngineRequest(REQ_SERVER_OPENED, 0, Flags());
      ObjectAddress adapterType{{0x7F, 0x01, 0, 0, 0, 0, 0, 0}};
      SendEnginePrimitive(SVR_GET_VAR, &adapterType);
      break;
    }
    case SVR_VAR_IS:
    case SVR_GET_VAR_REFUSED:
      if ((cls == 0x19 || cls == 0x22 || cls == 0x23 || cls == 0x24 || cls == 0x7F) && h.varAnswer) {
        h.varAnswer(address, data, length, code == SVR_VAR_IS ? 1 : 0);
      }
      break;
    case SVR_SIGNAL_STAT_ON:
    case SVR_SIGNAL_STAT_OFF:
    case SVR_SIGNAL_ON_REFUSED:
    case SVR_SIGNAL_OFF_REFUSED:
      if (h.signalAnswer) h.signalAnswer(code, address, data, length);
      break;
    case SVR_SIGNAL:
      ++r.owedAcks;
      if (!(cls == 0x24 && h.atmSignal && h.atmSignal(address, data, length)) && !(Flags() & kRecvPaused)) {
        StoreData(address, data, length);
      }
      break;  // acknowledged with the others received with it
    case SVR_DATA_LOST:
      if (!(Flags() & kRecvPaused)) PostEngineRequest(REQ_BOARD_DATA_LOST, 0, 0);
      break;
    case SVR_PARAMETERS:
    case SVR_PARAMETERS_REFUSED:
      SetEngineError(0);
      if (h.portMap && !h.portMap(code == SVR_PARAMETERS ? data : nullptr, code == SVR_PARAMETERS ? length : 0)) PostEngineRequest(REQ_ACCESS_ERROR, GetEngineError(), 0);
      break;
    case SVR_OPEN_USER_REFUSED:
      PostEngineRequest(REQ_ACCESS_ERROR, kErrOpenUserRefused, length >= 2 ? GetBe16(data) : 0);
      break;
    case MGR_USER_CLOSED: {
      DWORD flags;
      bool serverWasOpen;
      bool byBoard = false;
      {
        std::lock_guard<std::mutex> g(r.lock);
        serverWasOpen = r.flags & kRecvServerOpen;
        r.flags &= ~DWORD{kRecvServerOpen | kRecvManagerOpen};
        if (r.flags & kRecvClosing) {
          r.flags |= kRecvStopNow;
        } else if (!(r.flags & kRecvResetAsked)) {
          r.flags |= kRecvClosedByBoard;
          byBoard = true;
        }
        flags = r.flags;
      }
      if (h.resetDiscovery) h.resetDiscovery();
      if (serverWasOpen) PostEngineRequest(REQ_SERVER_CLOSED, 0, flags);
      if (flags & kRecvResetAsked) {
        PostEngineRequest(REQ_RESET_USERS, 0, flags);
      } else {
        PostEngineRequest(REQ_MANAGER_CLOSED, byBoard ? DWORD{kErrUserClosedByBoard} : 0, flags);
      }
      break;
    }
    case MGR_USER_OPENED: {
      DWORD snapshot;
      {
        // The snapshot keeps the reset and closed-by-board bits that the
        // opening clears: the engine learns from them why the user opened.
        std::lock_guard<std::mutex> g(r.lock);
        r.flags |= kRecvManagerOpen;
        snapshot = r.flags;
        r.flags &= ~DWORD{kRecvResetAsked | kRecvClosedByBoard};
      }
      if (h.resetDiscovery) h.resetDiscovery();
      PostEngineRequest((snapshot & kRecvResetAsked) ? REQ_MANAGER_REOPENED : REQ_MANAGER_OPENED, 0, snapshot);
      if (r.startWord & kStartOpenServer) SendEnginePrimitive(SVR_OPEN_USER);
      break;
    }
    case MGR_USER_ERR: {
      // The refusal is in the parameters (the refused code, the cause, a
      // diagnostic); the data is the refused request's own.
      const BYTE* p = address.bytes;
      PostEngineRequest(REQ_ACCESS_ERROR, kErrManagerUserError + (DWORD{GetBe16(p)} << 16),
                        DWORD{GetBe16(p + 4)} << 16 | GetBe16(p + 2));
      break;
    }
    default:
      break;
  }
}

// Carries out a command of the wake event.
void OnCommand(DWORD command) {
  Receive& r = R();
  DWORD flags = Flags();
  switch (command) {
    case kCmdStop: {
      SetFlags(kRecvClosing);
      BOOL sent = 0;
      if (flags & kRecvServerOpen) {
        sent = SendEnginePrimitive(SVR_CLOSE_USER);
      } else if (flags & kRecvManagerOpen) {
        sent = SendEnginePrimitive(MGR_CLOSE_USER);
      }
      if (!sent) SetFlags(kRecvStopNow);
      break;
    }
    case kCmdOpenManager: SendEnginePrimitive(MGR_OPEN_USER); break;
    case kCmdResetUsers:
      SetFlags(kRecvResetAsked);
      if (flags & kRecvServerOpen) {
        SendEnginePrimitive(SVR_CLOSE_USER);
      } else if (flags & kRecvManagerOpen) {
        SendEnginePrimitive(MGR_CLOSE_USER);
      } else if (!(flags & kRecvClosedByBoard)) {
        PostEngineRequest(REQ_RESET_USERS, 0, Flags());
      }
      break;
    case kCmdOpenNextUser:
      if (!(flags & kRecvManagerOpen)) {
        SendEnginePrimitive(MGR_OPEN_USER);
      } else if (!(flags & kRecvServerOpen)) {
        SendEnginePrimitive(SVR_OPEN_USER);
      }
      break;
    default: break;  // reload the time-out: read before the next wait
  }
  (void)r;
}

DWORD AccountedWait(DWORD count, const HANDLE* handles, DWORD timeout) {
  Receive& r = R();
  if (!r.accounting) return WaitForMultipleObjects(count, handles, FALSE, timeout);
  {
    std::lock_guard<std::mutex> g(r.accountingLock);
    r.waiting = true;
    r.waitStart = clk::Now();
  }
  DWORD w = WaitForMultipleObjects(count, handles, FALSE, timeout);
  std::lock_guard<std::mutex> g(r.accountingLock);
  r.waiting = false;
  r.waitedMs += static_cast<DWORD>(clk::Now() - r.waitStart);
  return w;
}

bool MustEnd() { return Flags() & (kRecvStopNow | kRecvErrorEnd); }

void Fail(DWORD detail) {
  SetEngineError(EngineError(kErrReceiveFailed, detail));
  SetFlags(kRecvErrorEnd);
}

// The command the wake event brings, taken (the wake reset with it).
DWORD TakeCommand() {
  Receive& r = R();
  std::lock_guard<std::mutex> g(r.lock);
  ResetEvent(r.wake);
  DWORD command = r.command;
  r.command = kCmdReloadTimeout;  // taken
  return command;
}

// Waits until the pending part has arrived (true) or the loop must end.
bool WaitForPart(OVERLAPPED* overlapped) {
  Receive& r = R();
  while (!MustEnd()) {
    DWORD timeout;
    {
      std::lock_guard<std::mutex> g(r.lock);
      timeout = r.timeout;
    }
    HANDLE handles[2] = {r.wake, r.overlappedEvent};
    DWORD w = AccountedWait(2, handles, timeout);
    if (w == WAIT_OBJECT_0) {
      OnCommand(TakeCommand());
    } else if (w == WAIT_OBJECT_0 + 1) {
      DWORD got = 0;
      if (!GetOverlappedResult(r.client.load()->Device, overlapped, &got, FALSE)) {
        Fail(2);
      } else if (got != kPrimDescWireSize) {
        Fail(3);
      } else {
        ResetEvent(r.overlappedEvent);
        return true;
      }
    } else if (w == WAIT_TIMEOUT) {
      PostEngineRequest(REQ_ACCESS_ERROR, kErrNoAnswer, timeout);
      std::lock_guard<std::mutex> g(r.lock);
      if (r.flags & kRecvClosing) {
        r.flags |= kRecvStopNow;
      } else {
        r.timeout = INFINITE;
      }
    } else {
      DWORD system = GetLastError();
      Fail(4);
      SetLastError(system);
    }
  }
  return false;
}

void ReceiveLoop() {
  Receive& r = R();
  while (!MustEnd()) {
    // What the board waits for goes before a receive that may wait; while
    // received pieces are still to be handed out, it waits for them too.
    if (Api().heldPieces(r.client.load()) == 0) SendOwedAcks();
    BYTE* fill = r.buffer;
    DWORD room = kReceiveBufferSize;
    DWORD total = 0;
    bool overflow = false;
    GT4_PRIM_DESC& desc = r.desc;
    for (;;) {
      desc = GT4_PRIM_DESC{};
      desc.Session = GT4_NO_SESSION;
      desc.Length = static_cast<WORD>(overflow ? kOverflowBufferSize : room);
      desc.Data = overflow ? r.overflow : fill;
      OVERLAPPED& overlapped = r.overlapped;
      overlapped = OVERLAPPED{};
      overlapped.hEvent = r.overlappedEvent;
      ResetEvent(r.overlappedEvent);
      if (!Api().getPrim(r.client.load(), &desc, sizeof desc, &overlapped)) {
        if (GetLastError() != ERROR_IO_PENDING) {
          Fail(1);
          return;
        }
        if (!WaitForPart(&overlapped)) return;
      }
      WORD length = desc.Length;
      total += length;
      if (!(desc.Flags & (GT4_FLAG_MORE_BUFFERS | GT4_FLAG_BUFFER_CONTINUES))) break;
      if (!overflow) {
        if (room < length) {
          overflow = true;
        } else {
          fill += length;
          room -= length;
          if (room == 0) overflow = true;
        }
      }
    }
    ObjectAddress address;
    std::memcpy(address.bytes, desc.Param, 8);
    Handle(desc.Code, address, r.buffer, static_cast<WORD>(total));
  }
}

// Opens the client after kClientRetryMs, and again every kClientRetryMs
// while the host API is gone:
// true once it is open, false when a stop came first (or the wait failed,
// which ends the thread with the error flag).
bool WaitForClient() {
  Receive& r = R();
  for (;;) {
    DWORD w = WaitForSingleObject(r.wake, kClientRetryMs);
    if (w == WAIT_OBJECT_0) {
      // The other commands concern users, which open once the client does.
      if (TakeCommand() == kCmdStop) return false;
    } else if (w != WAIT_TIMEOUT) {
      Fail(4);
      return false;
    } else if ((r.client = Api().openClient(GT4_MODE_WAIT, 0, 0)) != nullptr) {
      return true;
    }
  }
}

void ReceiveThreadMain() {
  Receive& r = R();
  tOnReceiveThread = true;
  SetEngineError(0);
  SetFlags(kRecvAlive);
  PostEngineRequest(REQ_RECEIVE_STARTED, 0, 0);
  const bool pause = r.startWord & kStartAfterPause;
  r.client = pause ? nullptr : Api().openClient(GT4_MODE_WAIT, 0, 0);
  // Stopped (or failed) while it paused or waited for the host to come
  // back: it ends.
  const bool gaveUp = !r.client && (pause || (r.startWord & kStartWaitForHost)) && !WaitForClient();
  if (r.client) {
    SetFlags(kRecvClientOpen);
    r.overlappedEvent = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    if (!r.overlappedEvent) {
      PostEngineRequest(REQ_ACCESS_ERROR, kErrMakeEvent, GetLastError());
    } else {
      SetFlags(kRecvCanReceive);
      if (r.startWord & kStartOpenManager) SendEnginePrimitive(MGR_OPEN_USER);
    }
  } else if (!gaveUp) {
    PostEngineRequest(REQ_ACCESS_ERROR, kErrOpenClient, GetLastError());
  }
  SetFlags(kRecvLoopRuns);
  if (r.overlappedEvent) {
    ReceiveLoop();
  } else if (!gaveUp && WaitForSingleObject(r.wake, INFINITE) != WAIT_OBJECT_0) {
    SetFlags(kRecvErrorEnd);
  }
  DWORD system = GetLastError();
  {
    std::lock_guard<std::mutex> g(r.lock);
    r.flags &= ~DWORD{kRecvLoopRuns};
    r.loopEnded = true;
  }
  SetFlags(0, kRecvCanReceive);
  if (r.client.load() && Api().closeClient(r.client.load())) {
    SetFlags(0, kRecvClientOpen);
    r.client = nullptr;
  }
  // After the close, which ends a receive still pending and sets its event.
  if (r.overlappedEvent) CloseHandle(r.overlappedEvent);
  r.overlappedEvent = nullptr;
  r.owedAcks = 0;  // the users are gone, and the board's window with them
  PostEngineRequest((Flags() & kRecvErrorEnd) ? REQ_RECEIVE_FAILED : REQ_RECEIVE_ENDED, GetEngineError(),
                    system);
  SetFlags(0, kRecvAlive);
}

}  // namespace

const HostApi* UseHostApi(const HostApi* api) {
  return R().api.exchange(api ? api : &kLibraryApi);
}

void SetReceiveHandlers(const ReceiveHandlers& handlers) { R().handlers = handlers; }

BOOL StartReceiveThread(DWORD startWord) {
  Receive& r = R();
  SetEngineError(0);
  std::lock_guard<std::mutex> g(r.lock);
  if (!r.wake) {
    r.wake = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    if (!r.wake) {
      SetEngineError(kErrMakeEvent);
      return 0;
    }
  }
  if (r.thread.joinable()) return 1;
  r.startWord = startWord;
  // Alive from here on, so that a stop right after the start reaches the
  // thread instead of waiting for a thread that waits for a command.
  r.flags = (startWord & 0xFFFF) | kRecvAlive;
  r.loopEnded = false;
  r.command = kCmdReloadTimeout;
  r.timeout = INFINITE;
  r.owedAcks = 0;
  r.accounting = (startWord & kStartAccounting) != 0;
  r.waitedMs = 0;
  try {
    r.thread = std::thread(&ReceiveThreadMain);
  } catch (...) {
    CloseHandle(r.wake);
    r.wake = nullptr;
    SetEngineError(kErrReceiveThreadStart);
    return 0;
  }
  return 1;
}

namespace {

// Waits for the thread to end and forgets it.
BOOL JoinReceiveThread() {
  Receive& r = R();
  std::thread thread;
  {
    std::lock_guard<std::mutex> g(r.lock);
    thread = std::move(r.thread);
  }
  if (thread.joinable()) thread.join();
  std::lock_guard<std::mutex> g(r.lock);
  r.flags = 0;
  if (r.wake) CloseHandle(r.wake);
  r.wake = nullptr;
  return 1;
}

}  // namespace

BOOL StopReceiveThread() {
  Receive& r = R();
  bool running;
  {
    std::lock_guard<std::mutex> g(r.lock);
    running = r.thread.joinable() && !r.loopEnded;
  }
  if (!running) return JoinReceiveThread();
  // The thread is told (error 47 when it cannot be); it reports its end.
  if (Command(kCmdStop)) SetEngineError(0);
  return 0;
}

BOOL EndReceiveThread() {
  if (StopReceiveThread()) return 1;
  return JoinReceiveThread();
}

BOOL RequestManagerOpen() { return Command(kCmdOpenManager); }

BOOL ReopenUsers(WORD adapter, DWORD configuredType) {
  Receive& r = R();
  {
    std::lock_guard<std::mutex> g(r.lock);
    if (r.flags & kRecvManagerOpen) {
      SetEngineError(kErrManagerUserOpen);
      return 0;
    }
    r.flags = (r.flags & 0xFFFF0000) | adapter;
    r.configuredType = configuredType;
  }
  return Command(kCmdOpenNextUser);
}

BOOL ResetUsers() { return Command(kCmdResetUsers); }

BOOL SetReceiveBoardType(DWORD type) {
  Receive& r = R();
  std::lock_guard<std::mutex> g(r.lock);
  if (r.flags & kRecvManagerOpen) {
    SetEngineError(kErrManagerUserOpen);
    return 0;
  }
  r.configuredType = type;
  return 1;
}

DWORD GetReceiveBoardType() {
  Receive& r = R();
  std::lock_guard<std::mutex> g(r.lock);
  return r.configuredType;
}

void SetStoringPaused(BOOL pause) {
  if (pause) {
    SetFlags(kRecvPaused);
  } else {
    SetFlags(0, kRecvPaused);
  }
}

DWORD GetReceiveFlags() { return Flags(); }

BOOL IsReceiveReady() {
  DWORD f = Flags();
  return (f & kRecvAlive) && (f & kRecvClientOpen);
}

DWORD TakeReceiveWaitedMs() {
  Receive& r = R();
  std::lock_guard<std::mutex> g(r.accountingLock);
  DWORD ms = r.waitedMs;
  if (r.waiting) {
    std::uint64_t now = clk::Now();
    ms += static_cast<DWORD>(now - r.waitStart);
    r.waitStart = now;
  }
  r.waitedMs = 0;
  return ms;
}

DWORD OwedDataAcks() { return R().owedAcks.load(); }

BOOL SendEnginePrimitive(WORD code, const ObjectAddress* address, BYTE mode, const BYTE* data, WORD length,
                         BYTE firstByte) {
  Receive& r = R();
  GT4_PRIM_DESC desc{};
  desc.Code = code;
  desc.Session = 0;
  BYTE bytes[4] = {};
  switch (code) {
    case SVR_DATA_ACK: break;
    case SVR_GET_VAR:
    case SVR_SIGNAL_OFF:
      if (address) std::memcpy(desc.Param, address->bytes, 8);
      break;
    case SVR_SIGNAL_ON:
      if (address) std::memcpy(desc.Param, address->bytes, 8);
      bytes[1] = 0x03;
      bytes[2] = mode;
      desc.Data = bytes;
      desc.Length = 3;
      break;
    case SVR_PARAMETERS:
      desc.Param[0] = firstByte;
      desc.Data = const_cast<BYTE*>(data);
      desc.Length = length;
      break;
    case MGR_OPEN_USER: {
      WORD adapter = static_cast<WORD>(GetReceiveFlags() & 0xFFFF);
      if (adapter) {
        bytes[0] = bytes[1] = 0xFF;
        orb::bytes::PutBe16(bytes + 2, adapter);
        desc.Data = bytes;
        desc.Length = 4;
      }
      break;
    }
    default: break;
  }
  // The frames received before this answer are acknowledged before it.
  if (code != SVR_DATA_ACK && OnReceiveThread()) SendOwedAcks();
  if (!Api().sendPrim(r.client.load(), &desc, sizeof desc)) {
    SendFailed(code);
    return 0;
  }
  Sent(code);
  return 1;
}

BOOL StoreReceivedData(const ObjectAddress& address, const BYTE* data, WORD length) {
  if (Flags() & kRecvPaused) return 0;
  StoreData(address, data, length);
  return 1;
}

}  // namespace orb::analyzer
