// The loop tester's engine: the two channels of a test from the opening of
// their users to their closing, the time-outs, the results and the one retry
// after a lost TEI, and the probe of an adapter's ports.
#include <cstdio>
#include <cstring>

#include "bytes/bytes.h"
#include "echobench/echobench.h"
#include "engine_internal.h"
#include "win32/error.h"
#include "win32/handle.h"
#include "win32/sync.h"
#include "win32/thread.h"

namespace {

const char* const kProfile[2] = {"PISDN_LOOP_IN__", "PISDN_LOOP_OUT_"};
const char* const kStack[2] = {"SISDN_LOOP_IN__", "SISDN_LOOP_OUT_"};
const char* const kStackDefinition[2] = {"SISDN_LOOP_IN__=PISDN_LOOP_IN__", "SISDN_LOOP_OUT_=PISDN_LOOP_OUT_"};
constexpr char kNotFound[] = "ISDN Adapter not found !!!\n";

constexpr DWORD kLockWaitMs = 1000;
constexpr DWORD kSetupMs = 20000;
constexpr DWORD kFramePauseMs = 500;
constexpr DWORD kPatternMs = 3000;
constexpr DWORD kProbeMs = 2000;

using orb::bytes::GetBe16;

void Log(EchoBenchContext* c, int showAsResult, const char* text) {
  if (c->ui && c->ui->logEvent) c->ui->logEvent(c, showAsResult, text);
}
void Button(EchoBenchContext* c, int textId, BOOL enabled) {
  if (c->ui && c->ui->setTestButton) c->ui->setTestButton(c, textId, enabled);
}
void Repaint(EchoBenchContext* c, int bits) {
  if (c->ui && c->ui->repaintPicture) c->ui->repaintPicture(c, bits);
}

// Takes the lock however long another thread holds it: an engine call is
// never dropped (a lost MGR_USER_CLOSED would stall the test for good). A
// wait of more than a second is counted. With `stop`, the receive thread's
// stop event, the wait also ends when the client is being closed: false.
bool Enter(EchoBenchContext* c, HANDLE stop) {
  for (;;) {
    DWORD w;
    if (stop) {
      HANDLE both[2] = {c->lock, stop};
      w = WaitForMultipleObjects(2, both, FALSE, kLockWaitMs);
      if (w == WAIT_OBJECT_0 + 1) return false;
    } else {
      w = WaitForSingleObject(c->lock, kLockWaitMs);
    }
    if (w == WAIT_OBJECT_0 || w == WAIT_ABANDONED) return true;
    if (w != WAIT_TIMEOUT) return false;
    InterlockedIncrement(&c->lateLockWaits);
  }
}

void Leave(EchoBenchContext* c) { ReleaseMutex(c->lock); }

void Abort(EchoBenchContext* c) {
  c->state[0] = c->state[1] = CH_ABORTING;
  c->animating = 0;
  SendUnlinkStack(c, 0);
  SendUnlinkStack(c, 1);
  Button(c, 0, FALSE);
  Repaint(c, PICT_UPPER | PICT_CENTRE | PICT_LOWER);
}

// MGR_CLOSE_STACK goes to a channel once per test: a second one is refused
// by the board, and that refusal would close both users under the test.
void CloseStackOnce(EchoBenchContext* c, int channel) {
  if (c->stackCloseSent[channel]) return;
  c->stackCloseSent[channel] = 1;
  SendCloseStack(c, channel);
}

void EndOfProbeAnswer(EchoBenchContext* c) {
  c->state[0] = CH_PROBE_CLOSING;
  GT4_PRIM_HDR h;
  PRIMHdrInit(&h, SVR_CLOSE_USER, 0);
  SendTesterPrim(c->client, &h, nullptr);
  SendCloseUser(c, 0);
}

void PortMap(EchoBenchContext* c, const GT4_PRIM_DESC* p) {
  int adapter = c->probingAdapter;
  if (adapter < 0 || adapter >= kEchoAdapters || !p->Data) return;
  const BYTE* d = p->Data;
  int length = p->Length;
  int at = 0;
  while (at + 1 < length) {
    BYTE tag = d[at];
    int n = d[at + 1];
    const BYTE* v = d + at + 2;
    if (at + 2 + n > length) break;  // an item that overruns the data ends the walk
    if (tag == 0x22 && n >= 4 && v[0] < kEchoPorts) {
      PortInfo& port = c->portInfo[adapter][v[0]];
      port.present = 1;
      port.status = v[1] & 0x03;
      port.kind = v[2] & 0xF0;
      port.line = v[3];
      port.variant = v[3] & 0x0F;
      if (port.kind == 0x30 && (port.variant == 1 || port.variant == 2)) port.variant = 0;
    }
    at += 2 + n;
  }
}

void FinalText(EchoBenchContext* c) {
  switch (c->result) {
    case RESULT_PASSED: Log(c, 1, "Test passed\n"); break;
    case RESULT_ABORTED: Log(c, 1, "Test aborted\n"); break;
    case RESULT_SETUP_TIMEOUT:
      Log(c, 0, "Another application answered the call\n");
      Log(c, 2, "Test failed\n");  // result box only
      break;
    default: break;
  }
  c->result = 0;
}

void UserClosed(EchoBenchContext* c, int ch) {
  if (c->state[0] == CH_PROBE_CLOSING) {
    SetEvent(c->probeEvent);
    return;
  }
  c->state[ch] = CH_USER_CLOSED;
  if (c->state[0] != CH_USER_CLOSED || c->state[1] != CH_USER_CLOSED) return;
  CloseTesterClient(c->client);
  c->client = nullptr;
  c->state[0] = c->state[1] = CH_IDLE;
  c->animating = 0;
  if (c->retryMode == 2) c->retryMode = 0;
  if (c->retryMode == 1) {
    c->result = 0;
    if (c->ui && c->ui->postRetry) c->ui->postRetry(c);
    return;
  }
  Button(c, IDS_TEST, TRUE);
  Repaint(c, PICT_UPPER | PICT_CENTRE | PICT_LOWER);
  FinalText(c);
}

void StackUnlinked(EchoBenchContext* c, int ch, const BYTE* param) {
  if (GetBe16(param) == 0x0010 && GetBe16(param + 4) == 6 && GetBe16(param + 6) == 0x81 && c->retryMode == 0) c->retryMode = 1;
  int other = 1 - ch;
  bool otherAborting = c->state[other] == CH_ABORTING;
  c->state[ch] = CH_UNLINKED;
  char text[128];
  if (DisconnectText(param, text, sizeof text)) {
    if (c->retryMode != 1) Log(c, 1, text);
    c->result = RESULT_DISCONNECTED;
  }
  CloseStackOnce(c, ch);
  if (!otherAborting) CloseStackOnce(c, other);
}

void Primitive(EchoBenchContext* c, const GT4_PRIM_DESC* p) {
  if (p->Session > 1) return;
  int ch = p->Session;
  if ((p->Code & 0xFF) == 0x10) {
    WORD refused = GetBe16(p->Param);
    WORD error = GetBe16(p->Param + 2);
    if (c->state[ch] == CH_PROBE_OPENING && refused == MGR_OPEN_USER) {
      c->state[ch] = CH_PROBE_FAILED;
      SetEvent(c->probeEvent);
    } else if (error != MGR_ERR_UNKNOWN_NAME) {
      SendCloseUser(c, 0);
      SendCloseUser(c, 1);
    }
  }
  switch (p->Code) {
    case MGR_USER_OPENED:
      if (c->state[ch] == CH_PROBE_OPENING) {
        c->state[ch] = CH_PROBE_OPENED;
        SetEvent(c->probeEvent);
      }
      break;
    case MGR_PROFILE_ADDED:
      c->state[ch] = CH_PROFILE_ADDED;
      SendDeleteName(c, ch, kStack[ch]);
      SendAddProfileStack(c, ch, kStackDefinition[ch]);
      break;
    case MGR_PROFILE_STACK_ADDED:
      if (c->state[ch] != CH_PROFILE_ADDED) break;
      c->state[ch] = CH_STACK_ADDED;
      SendOpenStack(c, ch, kStack[ch]);
      break;
    case MGR_STACK_OPENED:
      if (c->state[ch] != CH_STACK_ADDED) break;
      c->state[ch] = CH_STACK_OPENED;
      if (c->state[0] == CH_STACK_OPENED && c->state[1] == CH_STACK_OPENED) {
        SendLinkStack(c, 0, 1);
        SendLinkStack(c, 1, 2);
      }
      break;
    case MGR_STACK_ACTIVE:
      c->state[ch] = CH_STACK_ACTIVE;
      break;
    case MGR_STACK_TRAFFIC_ON:
      c->state[ch] = CH_TRAFFIC_ON;
      if (c->state[0] == CH_TRAFFIC_ON && c->state[1] == CH_TRAFFIC_ON) {
        c->state[0] = c->state[1] = CH_CONNECTED;
        c->lastReceive = GetTickCount();
        Log(c, 0, "The connection is established between the two B channels\n");
        Button(c, IDS_STOP, TRUE);
        Repaint(c, PICT_UPPER | PICT_LOWER);
      }
      break;
    case STD_DATA_IND: {
      c->state[0] = c->state[1] = CH_CONNECTED;
      c->lastReceive = GetTickCount();
      SendDataAck(c, ch);
      size_t n = p->Data ? p->Length : 0;
      bool same = n == 8 && std::memcmp(p->Data, kEchoPattern, 8) == 0;
      if (same) {
        if (++c->framesReceived == 1) Log(c, 0, "Receiving pattern on the other B channel\n");
      } else {
        c->result = RESULT_BAD_PATTERN;
        char text[96];
        std::snprintf(text, sizeof text, "ERROR: A bad pattern has been received : trame %d\n", c->framesReceived);
        Log(c, 1, text);
      }
      break;
    }
    case MGR_STACK_UNLINKED:
      StackUnlinked(c, ch, p->Param);
      break;
    case MGR_STACK_CLOSED:
      c->state[ch] = CH_STACK_CLOSED;
      SendDeleteName(c, ch, kProfile[ch]);
      SendDeleteName(c, ch, kStack[ch]);
      SendCloseUser(c, ch);
      break;
    case MGR_USER_CLOSED:
      UserClosed(c, ch);
      break;
    case SVR_PARAMETERS:
      if (ch != 0 || c->state[0] != CH_PROBE_ASKED) break;
      PortMap(c, p);
      EndOfProbeAnswer(c);
      break;
    default:
      break;
  }
}

void Start(EchoBenchContext* c) {
  if (c->state[0] != CH_IDLE || c->state[1] != CH_IDLE) return;
  Button(c, IDS_STOP, TRUE);
  c->state[0] = c->state[1] = CH_OPENING;
  c->framesSent = c->framesReceived = 0;
  c->stackCloseSent[0] = c->stackCloseSent[1] = 0;
  c->testStart = GetTickCount();
  if (EchoBenchStart(c) != 0) {
    Button(c, IDS_TEST, TRUE);
    SendUnlinkStack(c, 0);
    SendUnlinkStack(c, 1);
    c->state[0] = c->state[1] = CH_IDLE;
  }
  Repaint(c, PICT_UPPER | PICT_CENTRE);
}

void Tick(EchoBenchContext* c) {
  DWORD now = GetTickCount();
  switch (c->state[0]) {
    case CH_OPENING: case CH_PROFILE_ADDED: case CH_STACK_ADDED: case CH_STACK_OPENED: case CH_STACK_ACTIVE:
      if (now - c->testStart > kSetupMs) {
        c->result = RESULT_SETUP_TIMEOUT;
        Abort(c);
      }
      break;
    case CH_CONNECTED:
      if (now - c->lastReceive <= kFramePauseMs) break;
      if (c->framesSent >= c->framesToSend) {
        c->result = RESULT_PASSED;
        Abort(c);
        break;
      }
      c->state[0] = c->state[1] = CH_FRAME_SENT;
      SendData(c, 0, reinterpret_cast<const BYTE*>(kEchoPattern), 8);
      ++c->framesSent;
      c->lastSend = now;
      if (!c->animating) {
        c->animating = 1;
        c->animationStart = c->lastSend;
      }
      if (c->framesReceived == 0) Log(c, 0, "Sending data on one B channel\n");
      break;
    case CH_FRAME_SENT:
      if (now - c->lastSend > kPatternMs) {
        c->result = RESULT_NO_PATTERN;
        Log(c, 1, "ERROR: The pattern does not arrive on the other end\n");
        Abort(c);
      }
      break;
    case CH_PROBE_ASKED:
      if (now - c->probeStart > kProbeMs) EndOfProbeAnswer(c);
      break;
    default:
      break;
  }
}

void Handle(EchoBenchContext* c, const GT4_PRIM_DESC* prim, int kind) {
  if (prim) return Primitive(c, prim);
  switch (kind) {
    case ENGINE_START: return Start(c);
    case ENGINE_STOP:
      c->result = RESULT_ABORTED;
      return Abort(c);
    case ENGINE_TICK: return Tick(c);
    default: return;
  }
}

}  // namespace

void EchoBenchInit(EchoBenchContext* c, const EchoBenchUi* ui) {
  std::memset(c, 0, sizeof *c);
  c->framesToSend = 8;
  std::strcpy(c->subAddress, "P10");
  c->lock = CreateMutexA(nullptr, FALSE, nullptr);
  c->probeEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  c->probingAdapter = -1;
  for (auto& adapter : c->portInfo)
    for (PortInfo& p : adapter) p = PortInfo{0, -1, 0, 0, -1};
  c->ui = ui;
}

void EchoBenchFree(EchoBenchContext* c) {
  if (c->client) {
    CloseTesterClient(c->client);
    c->client = nullptr;
  }
  JoinRetiredTesterThread();
  if (c->lock) CloseHandle(c->lock);
  if (c->probeEvent) CloseHandle(c->probeEvent);
  c->lock = c->probeEvent = nullptr;
}

void EchoBenchEngine(EchoBenchContext* c, const GT4_PRIM_DESC* prim, int kind) {
  if (!Enter(c, nullptr)) return;
  Handle(c, prim, kind);
  Leave(c);
}

void EngineDeliver(EchoBenchContext* c, const GT4_PRIM_DESC* prim, HANDLE stop) {
  if (!Enter(c, stop)) return;
  Handle(c, prim, 0);
  Leave(c);
}

SHORT EchoBenchStart(EchoBenchContext* c) {
  int port = c->ui && c->ui->selectedPort ? c->ui->selectedPort(c) : c->currentPort;
  c->currentPort = port < 0 ? 0 : port;
  char number[18] = "";
  if (c->ui && c->ui->takeNumber) c->ui->takeNumber(c, number, sizeof number);
  const char* sub = c->useSubAddress ? c->subAddress : "";
  if (c->retryMode != 2) {
    if (c->ui && c->ui->addSeparatorLine) c->ui->addSeparatorLine(c);
    char line[96];
    std::snprintf(line, sizeof line, "Call \"%s%s%s\" on port %d\n", number, *sub ? " " : "", sub, c->currentPort);
    Log(c, 1, line);
  }
  c->client = OpenTesterClient(c, c->window);
  LONG r = SendOpenUser(c, 0, c->currentAdapter);
  if (r != 0) {
    Log(c, 1, kNotFound);
    CloseTesterClient(c->client);
    c->client = nullptr;
    return static_cast<SHORT>(r);
  }
  r = SendOpenUser(c, 1, c->currentAdapter);
  if (r != 0) {
    Log(c, 1, kNotFound);
    SendCloseUser(c, 0);
    CloseTesterClient(c->client);
    c->client = nullptr;
    return static_cast<SHORT>(r);
  }
  int variant = c->portInfo[c->currentAdapter & 7][c->currentPort & 3].variant;
  BYTE record[256];
  int n = BuildLoopProfile(record, kProfile[0], 1, c->currentPort, variant, "", sub);
  SendDeleteName(c, 0, kProfile[0]);
  r = SendAddProfile(c, 0, record, n);
  if (r == 0) {
    n = BuildLoopProfile(record, kProfile[1], 2, c->currentPort, variant, number, sub);
    SendDeleteName(c, 0, kProfile[1]);
    r = SendAddProfile(c, 1, record, n);
  }
  if (r != 0) {
    Log(c, 1, kNotFound);
    return static_cast<SHORT>(r);
  }
  return 0;
}

BOOL AdapterPresent(const EchoBenchContext* c, int adapter) {
  return adapter >= 0 && adapter < kEchoAdapters && c->portInfo[adapter][0].present;
}

int32_t ProbeAdapter(EchoBenchContext* c, int adapter) {
  if (adapter < 0 || adapter >= kEchoAdapters) return -1;
  for (PortInfo& p : c->portInfo[adapter]) p = PortInfo{0, -1, 0, 0, -1};
  c->portCount[adapter] = 0;
  if (c->state[0] != CH_IDLE) return -1;
  if (TesterGetVersion() == 0) return -2;
  int saved = c->currentAdapter;
  c->currentAdapter = adapter;
  int32_t result = 0;
  GT4_HANDLE client = OpenTesterClient(c, c->window);
  auto finish = [&](int32_t r) {
    // Under the lock: a late answer waits for it, and the receive thread,
    // stopped by the close, gives up the wait with its primitive.
    Enter(c, nullptr);
    CloseTesterClient(client);
    c->client = nullptr;
    c->state[0] = CH_IDLE;
    c->probingAdapter = -1;
    c->currentAdapter = saved;
    Leave(c);
    return r;
  };
  Enter(c, nullptr);
  c->client = client;
  c->probingAdapter = adapter;
  ResetEvent(c->probeEvent);
  c->state[0] = CH_PROBE_OPENING;
  LONG r = SendOpenUser(c, 0, adapter);
  Leave(c);
  if (r != 0) return finish(r);
  if (WaitForSingleObject(c->probeEvent, kProbeMs) != WAIT_OBJECT_0) {
    Enter(c, nullptr);
    if (c->state[0] == CH_PROBE_OPENING) c->state[0] = CH_PROBE_FAILED;
    Leave(c);
  }
  if (c->state[0] != CH_PROBE_OPENED) return finish(-1);
  Enter(c, nullptr);
  c->probeStart = GetTickCount();
  c->state[0] = CH_PROBE_ASKED;
  GT4_PRIM_HDR h;
  PRIMHdrInit(&h, SVR_OPEN_USER, 0);
  SendTesterPrim(client, &h, nullptr);
  BYTE* address = PRIMHdrInit(&h, SVR_PARAMETERS, 0);
  address[0] = 16;
  static const BYTE kAsk[4] = {0x14, 0x02, 0x00, 0x40};
  h.Length = sizeof kAsk;
  SendTesterPrim(client, &h, kAsk);
  ResetEvent(c->probeEvent);
  Leave(c);
  if (WaitForSingleObject(c->probeEvent, kProbeMs) != WAIT_OBJECT_0) result = -3;
  int count = 0;
  for (const PortInfo& p : c->portInfo[adapter]) count += p.present ? 1 : 0;
  c->portCount[adapter] = count;
  return finish(result);
}

int32_t RefreshAdapters(EchoBenchContext* c, int choose) {
  if (TesterGetVersion() == 0) {
    c->result = RESULT_NO_API;
    return -1;
  }
  for (int a = 0; a < kEchoAdapters; ++a) ProbeAdapter(c, a);
  if (!choose) return 0;
  int chosen = 0;
  if (c->forcedAdapterGiven) {
    chosen = c->forcedAdapter;
  } else if (AdapterPresent(c, c->savedAdapter)) {
    chosen = c->savedAdapter;
  } else {
    for (int a = 0; a < kEchoAdapters; ++a)
      if (AdapterPresent(c, a)) {
        chosen = a;
        break;
      }
  }
  c->currentAdapter = chosen;
  if (!AdapterPresent(c, chosen)) {
    Log(c, 1, kNotFound);
    Log(c, 1, "\n");
  }
  if (c->ui && c->ui->refreshPortList) c->ui->refreshPortList(c);
  return 0;
}

int32_t EchoBenchTestCommand(EchoBenchContext* c) {
  int s = c->state[0];
  if (s == CH_IDLE) {
    // Only the adapter under test is probed; one found absent is refused
    // before anything is sent to it.
    if (TesterGetVersion() == 0) {
      c->result = RESULT_NO_API;
      return -1;
    }
    ProbeAdapter(c, c->currentAdapter);
    if (!AdapterPresent(c, c->currentAdapter)) {
      Log(c, 1, kNotFound);
      return -MGR_ERR_INVALID_ADAPTER;
    }
    EchoBenchEngine(c, nullptr, ENGINE_START);
  } else if (s >= CH_STACK_OPENED && s <= CH_FRAME_SENT) {
    EchoBenchEngine(c, nullptr, ENGINE_STOP);
  }
  return 0;
}
