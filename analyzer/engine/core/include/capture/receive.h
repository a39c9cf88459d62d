// The receive thread: the capture engine's only user of the host API.
//
// It opens one host-API client, opens the manager user and then the server
// user on the analyzer's adapter, reads every primitive the board sends with
// an overlapped GT4GetPrim and turns each into engine requests. The engine
// thread steers it through a command word and a wake event; primitives of the
// engine are sent with SendEnginePrimitive from either thread.
//
// Data acknowledgement window. The board may have at most kDataAckWindow
// SVR_SIGNAL indications of one server user outstanding without an
// SVR_DATA_ACK; what it captures beyond that it does not send but counts and
// reports with SVR_DATA_LOST. The receive thread owes exactly one
// SVR_DATA_ACK per SVR_SIGNAL, whatever became of the data (stored, counted
// as lost because the pool or the queue was full, empty, an ATM connection
// state, or storing paused), and sends it as soon as the indication is
// handled. An acknowledgement whose send fails stays owed and is sent again
// before the next primitive is read, so the board's window never shrinks for
// good and the receive thread never falls behind without the loss being
// counted on one side or the other.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>

#include "gt4api/gt4api.h"
#include "model/board_config.h"
#include "runtime/primcodes.h"
#include "win32/types.h"

namespace orb::analyzer {

constexpr DWORD kDataAckWindow = 8;
constexpr DWORD kReceiveBufferSize = 4608;
constexpr DWORD kOverflowBufferSize = 512;
constexpr DWORD kAnswerTimeoutMs = 500;
// The descriptor's size between processes (the result size of a receive).
constexpr DWORD kPrimDescWireSize = 28;

// Refused server requests the receive thread handles.
inline constexpr WORD SVR_OPEN_USER_REFUSED = SVR_OPEN_USER | ERR_BIT;
inline constexpr WORD SVR_GET_VAR_REFUSED = SVR_GET_VAR | ERR_BIT;
inline constexpr WORD SVR_SIGNAL_ON_REFUSED = SVR_SIGNAL_ON | ERR_BIT;
inline constexpr WORD SVR_SIGNAL_OFF_REFUSED = SVR_SIGNAL_OFF | ERR_BIT;
inline constexpr WORD SVR_PARAMETERS_REFUSED = SVR_PARAMETERS | ERR_BIT;

// Receive flags (the low 16 bits hold the adapter number).
enum : DWORD {
  kRecvAlive = 0x00010000,
  kRecvClientOpen = 0x00020000,
  kRecvCanReceive = 0x00040000,
  kRecvLoopRuns = 0x00080000,
  kRecvManagerOpen = 0x00100000,
  kRecvServerOpen = 0x00200000,
  kRecvClosing = 0x00400000,
  kRecvStopNow = 0x00800000,
  kRecvErrorEnd = 0x01000000,
  kRecvClosedByBoard = 0x02000000,
  kRecvPaused = 0x04000000,
  kRecvResetAsked = 0x10000000,
};

// Start word bits (the adapter in the low 16 bits).
enum : DWORD {
  kStartOpenManager = 0x80000000,
  kStartOpenServer = 0x40000000,
  kStartAccounting = 0x08000000,
  // The host API may be gone (its host restarting): a client that cannot be
  // opened is tried again every kClientRetryMs until it opens or a stop comes.
  kStartWaitForHost = 0x20000000,
  // The client is first asked for after kClientRetryMs (a stop ends the
  // wait): a session that failed at once is not opened again at once.
  kStartAfterPause = 0x10000000,
};
constexpr DWORD kClientRetryMs = 1000;

// Commands of the wake event.
enum : DWORD {
  kCmdStop = 0,
  kCmdOpenManager = 1,
  kCmdReloadTimeout = 2,
  kCmdResetUsers = 3,
  kCmdOpenNextUser = 4,
};

// No configured board type.
constexpr DWORD kNoBoardType = 0;

// The host-API calls the receive thread makes; the real library by default.
struct HostApi {
  GT4_HANDLE (*openClient)(DWORD mode, DWORD reserved1, DWORD reserved2);
  BOOL (*closeClient)(GT4_HANDLE client);
  BOOL (*sendPrim)(GT4_HANDLE client, GT4_PRIM_DESC* desc, DWORD size);
  BOOL (*getPrim)(GT4_HANDLE client, GT4_PRIM_DESC* desc, DWORD size, LPOVERLAPPED overlapped);
  // Sends made together, in order until one is refused (the library's own
  // GT4SendPrims where the library has it, gt4api/extension.h).
  BOOL (*sendPrims)(GT4_HANDLE client, GT4_PRIM_DESC* descs, DWORD count, DWORD size, DWORD* sent);
  // Pieces a receive hands out without waiting (the library's own
  // GT4HeldPieces; 0 where the library does not have it).
  DWORD (*heldPieces)(GT4_HANDLE client);
};
// Installs the calls (null: the host-API library); the previous ones.
const HostApi* UseHostApi(const HostApi* api);

// Where the answers that belong to line discovery, the ATM connection table
// and capture switching go. A null handler ignores its answers.
struct ReceiveHandlers {
  // SVR_VAR_IS (ok 1) and a refused SVR_GET_VAR (ok 0), classes 0x19, 0x22,
  // 0x23, 0x24 and 0x7F.
  void (*varAnswer)(const ObjectAddress& address, const BYTE* data, WORD length, DWORD ok);
  // SVR_SIGNAL_STAT_ON/OFF and their refusals.
  void (*signalAnswer)(WORD code, const ObjectAddress& address, const BYTE* data, WORD length);
  // SVR_PARAMETERS (the port map; a refusal comes without data); 0 rejects
  // it with the engine error set.
  BOOL (*portMap)(const BYTE* data, WORD length);
  // A class-0x24 SVR_SIGNAL; 1 when it was an ATM connection state.
  BOOL (*atmSignal)(const ObjectAddress& address, const BYTE* data, WORD length);
  // Every opening and closing of the manager user.
  void (*resetDiscovery)();
};
void SetReceiveHandlers(const ReceiveHandlers& handlers);

// Engine thread.
BOOL StartReceiveThread(DWORD startWord);
BOOL StopReceiveThread();
// The engine's end: stops the thread when its loop still runs and waits for it.
BOOL EndReceiveThread();
BOOL RequestManagerOpen();
BOOL ReopenUsers(WORD adapter, DWORD configuredType);
BOOL ResetUsers();
// Refused (error 49) while the manager user is open; 0 means none.
BOOL SetReceiveBoardType(DWORD type);
DWORD GetReceiveBoardType();
void SetStoringPaused(BOOL pause);
DWORD GetReceiveFlags();
inline DWORD MaxStoredFrameSize() { return kReceiveBufferSize; }
BOOL IsReceiveReady();
// Milliseconds the receive thread spent waiting since the last call (with
// accounting in its start word).
DWORD TakeReceiveWaitedMs();
// SVR_DATA_ACK still owed to the board (sends that failed).
DWORD OwedDataAcks();

// Any thread. address: SVR_GET_VAR, SVR_SIGNAL_ON/OFF; mode: SVR_SIGNAL_ON;
// data, length: SVR_PARAMETERS (address byte 0 = firstByte).
BOOL SendEnginePrimitive(WORD code, const ObjectAddress* address = nullptr, BYTE mode = 0,
                         const BYTE* data = nullptr, WORD length = 0, BYTE firstByte = 0);
// The receive thread's data path, for data that arrives in variable answers.
BOOL StoreReceivedData(const ObjectAddress& address, const BYTE* data, WORD length);

}  // namespace orb::analyzer
