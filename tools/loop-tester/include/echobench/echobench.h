// ECHOBENCH, the ISDN loop tester: on one port of one adapter it opens two
// users of the host API, lets channel 1 call the number typed by the user and
// channel 0 answer, sends "ABCDEFGH" on channel 0 until it has arrived on
// channel 1 as often as asked, and reports the result.
//
// The engine is the two-channel state machine below; the host-API layer
// (one client at a time, its receive thread, the send operations, the
// profile record and the texts) is beside it. The window reaches the engine
// through `EchoBenchEngine`; the engine reaches the window only through the
// operations of `EchoBenchUi`.
#pragma once

#include <cstdint>

#include "gt4api/gt4api.h"
#include "prim/prim.h"
#include "runtime/primcodes.h"
#include "win32/types.h"

// Channel states.
enum : int32_t {
  CH_IDLE = 0,
  CH_OPENING = 1,
  CH_PROFILE_ADDED = 2,
  CH_STACK_ADDED = 3,
  CH_STACK_OPENED = 4,
  CH_STACK_ACTIVE = 5,
  CH_TRAFFIC_ON = 6,
  CH_CONNECTED = 7,
  CH_FRAME_SENT = 8,
  CH_ABORTING = 9,
  CH_UNLINKED = 10,
  CH_STACK_CLOSED = 11,
  CH_USER_CLOSED = 12,
  CH_PROBE_OPENING = 13,
  CH_PROBE_OPENED = 14,
  CH_PROBE_FAILED = 15,
  CH_PROBE_ASKED = 16,
  CH_PROBE_CLOSING = 17,
};

// Results of a test.
enum : int32_t {
  RESULT_PASSED = 3,
  RESULT_NO_PATTERN = -1000,
  RESULT_BAD_PATTERN = -1001,
  RESULT_ABORTED = -1003,
  RESULT_DISCONNECTED = -1004,
  RESULT_SETUP_TIMEOUT = -1005,
  RESULT_NO_API = -1006,
};

// Engine events without a primitive.
enum : int { ENGINE_START = 1, ENGINE_STOP = 2, ENGINE_TICK = 3 };

// Picture areas to repaint.
enum : int { PICT_ADAPTER = 1, PICT_UPPER = 2, PICT_CENTRE = 4, PICT_LOWER = 8 };

// Text ids the engine hands to the Test button.
enum : int { IDS_TEST = 3, IDS_STOP = 4 };

inline constexpr int kEchoAdapters = 8;
inline constexpr int kEchoPorts = 4;
inline constexpr char kEchoPattern[] = "ABCDEFGH";

// One port as the adapter describes it.
struct PortInfo {
  int32_t present;
  int32_t kind;     // high nibble of the item's value byte 2; -1 before a probe
  int32_t status;   // 0 undefined, 1 inactive, 2 active, 3 suspended
  int32_t line;     // the line description byte
  int32_t variant;  // signalling variant; -1 before a probe
};

struct EchoBenchContext;

// What the engine asks of the window. Every operation may be left null.
struct EchoBenchUi {
  // showAsResult: 0 the event list only, 1 the list and the result box, 2
  // the result box only.
  void (*logEvent)(EchoBenchContext* c, int showAsResult, const char* text);
  // textId 0 keeps the button's text; enabled also (un)greys the Test item.
  void (*setTestButton)(EchoBenchContext* c, int textId, BOOL enabled);
  void (*repaintPicture)(EchoBenchContext* c, int bits);
  void (*refreshPortList)(EchoBenchContext* c);
  void (*addSeparatorLine)(EchoBenchContext* c);
  // The item data of the port list's selection (negative: none).
  int (*selectedPort)(EchoBenchContext* c);
  // The number box's text (at most `room` - 1 characters); the window puts
  // it into the box's history.
  void (*takeNumber)(EchoBenchContext* c, char* out, int room);
  // Posts the retry message to the window.
  void (*postRetry)(EchoBenchContext* c);
};

struct EchoBenchContext {
  GT4_HANDLE client;
  int32_t userOpen[2];
  int32_t state[2];
  int32_t framesSent, framesReceived;
  int32_t framesToSend;
  int32_t retryMode;
  int32_t result;
  HANDLE lock;
  HANDLE probeEvent;
  DWORD lastReceive, testStart, lastSend, probeStart;
  int32_t currentAdapter, currentPort;
  int32_t forcedAdapterGiven, forcedAdapter;
  int32_t savedAdapter;
  int32_t portCount[kEchoAdapters];
  PortInfo portInfo[kEchoAdapters][kEchoPorts];
  WORD useSubAddress;
  char subAddress[18];
  int32_t animating;
  DWORD animationStart;
  // MGR_CLOSE_STACK already sent on the channel during this test.
  int32_t stackCloseSent[2];
  // Engine calls that waited more than a second for the lock (they are
  // handled all the same once they get it).
  volatile LONG lateLockWaits;
  int32_t probingAdapter;  // the adapter whose answer fills the port table
  const EchoBenchUi* ui;
  void* window;  // the window's own data
};

// Fresh context with the defaults (8 frames, sub-address "P10"), its lock
// and probe event created; EchoBenchFree closes them.
void EchoBenchInit(EchoBenchContext* c, const EchoBenchUi* ui);
void EchoBenchFree(EchoBenchContext* c);

// ---- engine ----------------------------------------------------------------------------------
void EchoBenchEngine(EchoBenchContext* c, const GT4_PRIM_DESC* prim, int kind);
SHORT EchoBenchStart(EchoBenchContext* c);
int32_t RefreshAdapters(EchoBenchContext* c, int choose);
int32_t ProbeAdapter(EchoBenchContext* c, int adapter);
// The Test command: starts a test on the current adapter when both channels
// are idle, stops the running one when it is past set-up. 0, or
// -MGR_ERR_INVALID_ADAPTER when the current adapter is absent (nothing is
// sent then), or -1 when the host API is absent.
int32_t EchoBenchTestCommand(EchoBenchContext* c);
BOOL AdapterPresent(const EchoBenchContext* c, int adapter);

// ---- rules of the command line and the parameters dialog ------------------------------------
// Reads the switch "/c:N" (or "\C:N") behind the program name.
void EchoBenchParseCmdLine(EchoBenchContext* c, const char* cmdLine);
// The iterations text of the parameters dialog: digits only and above 0,
// capped at 32000; anything else keeps `previous`.
int32_t ParseIterations(const char* text, int32_t previous);
enum { SUBADDR_REFUSED = 0, SUBADDR_UNUSUAL = 1, SUBADDR_OK = 2 };
// A sub-address is at least two characters, digits from the second on;
// SUBADDR_UNUSUAL when its first character is not 'P'.
int CheckSubAddressText(const char* text);

// ---- host-API layer --------------------------------------------------------------------------
// The host-API calls of the layer; tests put their own in place.
struct TesterHostApi {
  DWORD (*getVersion)();
  GT4_HANDLE (*openClient)(DWORD mode, DWORD r1, DWORD r2);
  BOOL (*closeClient)(GT4_HANDLE client);
  BOOL (*sendPrim)(GT4_HANDLE client, GT4_PRIM_DESC* desc, DWORD size);
  BOOL (*getPrim)(GT4_HANDLE client, GT4_PRIM_DESC* desc, DWORD size, LPOVERLAPPED ov);
  BOOL (*overlappedResult)(HANDLE device, LPOVERLAPPED ov, LPDWORD got, BOOL wait);
};
// Null restores GT4API.
void SetTesterHostApi(const TesterHostApi* api);
DWORD TesterGetVersion();

GT4_HANDLE OpenTesterClient(EchoBenchContext* c, void* window);
// Stops the receive thread, waits for it to end, then closes the client.
LONG CloseTesterClient(GT4_HANDLE client);
// True while a receive thread of the layer runs.
BOOL TesterReceiveThreadRunning();

LONG SendTesterPrim(GT4_HANDLE client, const GT4_PRIM_HDR* header, const BYTE* data);
LONG SendOpenUser(EchoBenchContext* c, int channel, int adapter);
LONG SendCloseUser(EchoBenchContext* c, int channel);
LONG SendAddProfile(EchoBenchContext* c, int channel, const BYTE* record, int length);
LONG SendDeleteName(EchoBenchContext* c, int channel, const char* name);
LONG SendOpenStack(EchoBenchContext* c, int channel, const char* name);
LONG SendAddProfileStack(EchoBenchContext* c, int channel, const char* definition);
LONG SendLinkStack(EchoBenchContext* c, int channel, WORD value);
LONG SendUnlinkStack(EchoBenchContext* c, int channel);
LONG SendCloseStack(EchoBenchContext* c, int channel);
LONG SendData(EchoBenchContext* c, int channel, const BYTE* data, int length);
LONG SendDataAck(EchoBenchContext* c, int channel);

// The layer's send buffer (2048 bytes).
BYTE* TesterSendBuffer();
int BuildLoopProfile(BYTE* buffer, const char* name, int direction, int port, int variant, const char* number,
                     const char* subAddress);
// 1 with the text when the reason of a MGR_STACK_UNLINKED has one.
int DisconnectText(const BYTE param[8], char* text, int room);
void CauseText(int cause, char* text, int room);
void PortText(int what, int value, char* text, int room);
