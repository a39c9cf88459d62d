#include "cvntrunk/frame.h"

#include <atomic>
#include <cstring>
#include <thread>

#include "cvntrunk/cards.h"
#include "cvntrunk/config.h"
#include "cvntrunk/mvipswitch.h"
#include "cvntrunk/network.h"
#include "cvntrunk/resource.h"
#include "cvntrunk/pipeserver.h"
#include "cvntrunk/records.h"
#include "cvntrunk/settings.h"
#include "cvntrunk/supervision.h"
#include "cvntrunk/trace.h"
#include "cvntrunklog/messages.h"
#include "gt4api/extension.h"
#include "win32/device.h"
#include "win32/service.h"
#include "win32/win32.h"

namespace cvntrunk {
namespace {

using cvntrunklog::MSG_EXECUTION_ERROR;
using cvntrunklog::MSG_FATAL_ERROR;
using cvntrunklog::MSG_INIT_ERROR;
using cvntrunklog::MSG_NORMAL_EXECUTION;

struct Frame {
  std::atomic<DWORD> mainActive{0};
  HANDLE stopEvent = nullptr;
  HANDLE tickEvent = nullptr;
  HANDLE traceOn = nullptr;
  HANDLE traceOff = nullptr;
  HANDLE tickStop = nullptr;
  std::atomic<bool> tickActive{false};
  std::thread tickThread;
  PipeServer* pipe = nullptr;
  bool console = false;
  SERVICE_STATUS_HANDLE statusHandle = nullptr;
  SERVICE_STATUS status{SERVICE_WIN32_OWN_PROCESS, SERVICE_STOPPED, 5, 0, 0, 0, 0};
  ReceiveSlot slots[kReceiveSlots];
  BYTE gather[kGatherSize] = {};
};

Frame& F() {
  static Frame frame;
  return frame;
}

BOOL bChangeServiceStatus(DWORD state) {
  Frame& f = F();
  bTrace(TRACE_LINE, "[bChangeServiceStatus] : change from 0x%x to 0x%x\n", static_cast<unsigned>(f.status.dwCurrentState),
         static_cast<unsigned>(state));
  f.status.dwCurrentState = state;
  if (!SetServiceStatus(f.statusHandle, &f.status)) {
    bTrace(cvntrunklog::MSG_STATUS_NOT_REPORTED, "[bChangeServiceStatus] : SetServiceStatus(%d) failed %d\n",
           static_cast<int>(state), static_cast<int>(GetLastError()));
    return 0;
  }
  return 1;
}

void vServiceCtrlHandler(DWORD code) {
  Frame& f = F();
  if (code == SERVICE_CONTROL_STOP || code == SERVICE_CONTROL_SHUTDOWN) {
    f.status.dwWin32ExitCode = 0;
    f.status.dwCheckPoint = 0;
    f.status.dwWaitHint = 0;
    bChangeServiceStatus(SERVICE_STOP_PENDING);
    f.mainActive = 0;
    SetEvent(f.stopEvent);
    return;
  }
  bTrace(TRACE_LINE, "[vServiceCtrlHandler] : ServiceCtrlHandler received code %d\n", static_cast<int>(code));
  SetServiceStatus(f.statusHandle, &f.status);
}

BOOL ConsoleHandler(DWORD type) {
  Frame& f = F();
  if (type == CTRL_C_EVENT || type == CTRL_BREAK_EVENT || type == CTRL_CLOSE_EVENT || type == CTRL_SHUTDOWN_EVENT) {
    DWORD one = 1;
    if (f.mainActive.compare_exchange_strong(one, 0)) SetEvent(f.stopEvent);
  }
  return type == CTRL_C_EVENT || type == CTRL_CLOSE_EVENT;
}

// Events, tables and the trace events.
BOOL bInitVar() {
  Frame& f = F();
  f.mainActive = 1;
  f.stopEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!f.stopEvent) {
    bTrace(MSG_INIT_ERROR, "[bInitVar] : Event creation failed (%d)\n", static_cast<int>(GetLastError()));
    return 0;
  }
  ServiceClient() = nullptr;
  if (!bInitRecords()) return 0;
  f.traceOn = CreateEventA(nullptr, FALSE, FALSE, "CVNTRUNKTRON");
  f.traceOff = CreateEventA(nullptr, FALSE, FALSE, "CVNTRUNKTROFF");
  if (!f.traceOn || !f.traceOff) {
    bTrace(MSG_INIT_ERROR, "[bInitVar] : CreateEvent failed (%d)\n", static_cast<int>(GetLastError()));
    return 0;
  }
  f.tickActive = true;
  f.tickStop = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  f.tickEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!f.tickStop || !f.tickEvent) {
    bTrace(MSG_INIT_ERROR, "[bInitVar] : Event creation failed (%d)\n", static_cast<int>(GetLastError()));
    return 0;
  }
  for (ReceiveSlot& s : f.slots) s = ReceiveSlot{};
  bTrace(TRACE_LINE, "[bInitVar] = return %d\n", 1);
  return 1;
}

void vTimeoutThread() {
  Frame& f = F();
  while (f.tickActive) {
    if (WaitForSingleObject(f.tickStop, 1000) == WAIT_TIMEOUT) SetEvent(f.tickEvent);
  }
}

void Deliver(ReceiveSlot* first) {
  Dispatch& d = Handlers();
  const WORD ref = first->desc.Session;
  std::function<void(ReceiveSlot*)>* h = nullptr;
  if (ref == kAdapterEventRef) {
    h = &d.adapterEvent;
  } else if (ref >= kFirstResourceRef && ref < kFirstNetworkRef) {
    h = &d.resource;
  } else {
    h = &d.network;
  }
  if (*h) {
    (*h)(first);
  } else {
    bTrace(TRACE_LINE, "[gbHandleNetEvent] : message ignored\n");
  }
}

}  // namespace

void TraceReceived(const GT4_PRIM_DESC& d) {
  if (!bTraced(TRACE_LINE)) return;
  char name[64];
  bTrace(TRACE_LINE, "[vServiceMain] recv Prim : %s (Ref=%d Length=%d)\n", pucIndName(d.Code, name, sizeof name),
         d.Session, d.Length);
}

void DeliverReceived(ReceiveSlot* first) {
  HoldPosted() = true;
  Deliver(first);
}

void BeforeWaiting() {
  HoldPosted() = false;
  SendPosted();
}

namespace {

// The receive loop; returns when the service stops or a receive cannot be
// posted, with its Continue flag (0 after the fatal receive error).
bool vMainLoop() {
  Frame& f = F();
  HANDLE receiveEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  OVERLAPPED ov{};
  ov.hEvent = receiveEvent;
  int b = 0;
  DWORD n = 0;
  bool pending = false, dropping = false, cont = true;
  char name[64];
  auto process = [&]() {
    ReceiveSlot& s = f.slots[b];
    TraceReceived(s.desc);
    const bool more = (s.desc.Flags & 0x03) != 0;
    const DWORD length = s.desc.Length;
    if (more) {
      // A primitive of more than 8 fragments, or more data than the gather
      // buffer holds, is dropped whole.
      if (!dropping && (b + 1 >= kReceiveSlots || n + length >= kGatherSize)) {
        bTrace(MSG_EXECUTION_ERROR, "[vServiceMain] : primitive too large, dropped\n");
        dropping = true;
      }
      if (!dropping) {
        s.next = b + 1;
        n += length;
        ++b;
      }
      return;
    }
    s.next = -1;
    if (!dropping) DeliverReceived(&f.slots[0]);
    dropping = false;
    b = 0;
    n = 0;
  };
  while (f.mainActive == 1 && cont) {
    if (!pending) {
      ReceiveSlot& s = f.slots[b];
      s.desc = GT4_PRIM_DESC{};
      s.desc.Session = 0xFFFF;
      s.desc.Length = static_cast<WORD>(dropping ? kGatherSize : kGatherSize - n);
      s.desc.Data = dropping ? f.gather : f.gather + n;
      // When the library holds nothing, the receive goes to the driver and
      // what is held goes with it. What the library holds it hands out at
      // once (this thread alone receives on the client): that receive needs
      // no event, neither reset before it nor set by it.
      BOOL got = orb::gt4api::Extension::Loaded().GetHeldPrim(ServiceClient(), &s.desc, 28);
      if (!got && GetLastError() == ERROR_NO_DATA) {
        ResetEvent(receiveEvent);
        got = ReceiveWithPosted(&s.desc, &ov);
      }
      if (got) {
        process();
        continue;
      }
      if (GetLastError() == ERROR_IO_PENDING) {
        pending = true;
      } else {
        bTrace(MSG_FATAL_ERROR, "[vServiceMain] : GT4GetPrim failed (%s) => FATAL",
               pucGt4ErrName(GetLastError(), name, sizeof name));
        cont = false;
      }
    }
    HANDLE set[5] = {f.stopEvent, f.tickEvent, receiveEvent, f.traceOn, f.traceOff};
    DWORD w = WaitForMultipleObjects(5, set, FALSE, 10000);
    switch (w) {
      case WAIT_OBJECT_0:
        break;
      case WAIT_OBJECT_0 + 1:
        vMonitorCnct();
        vMonitorMVIPClock();
        break;
      case WAIT_OBJECT_0 + 2: {
        pending = false;
        DWORD got = 0;
        const BOOL ok = GetOverlappedResult(ServiceClient()->Device, &ov, &got, TRUE);
        if (!ReceiveWithPostedDone(ok != FALSE)) break;  // a request that went with it refused: posted again
        if (!ok) {
          bTrace(MSG_EXECUTION_ERROR, "[vServiceMain] : GT4GetPrim failed: return %s\n",
                 pucGt4ErrName(GetLastError(), name, sizeof name));
        } else if (got != 28) {
          bTrace(MSG_EXECUTION_ERROR, "[vServiceMain] GT4GetPrim failed (bad length %d)\n", static_cast<int>(got));
        } else {
          process();
        }
        break;
      }
      case WAIT_OBJECT_0 + 3:
        Trace().on = true;
        break;
      case WAIT_OBJECT_0 + 4:
        Trace().on = false;
        if (Trace().maxSize) vCloseTraceFile();
        break;
      case WAIT_TIMEOUT:
        bTrace(TRACE_LINE, "[vServiceMain] : WAIT_TIMEOUT\n");
        if (Trace().maxSize) vCloseTraceFile();
        break;
      default:
        break;
    }
  }
  if (pending && ServiceClient()) {
    CancelIo(ServiceClient()->Device);
    DWORD got = 0;
    ReceiveWithPostedDone(GetOverlappedResult(ServiceClient()->Device, &ov, &got, TRUE) != FALSE);
  }
  CloseHandle(receiveEvent);
  return cont;
}

void vEndService() {
  Frame& f = F();
  bChangeServiceStatus(SERVICE_STOP_PENDING);
  gbEndDlgOnNet();
  gbEndDlgOnRes();
  BeforeWaiting();
  if (ServiceClient()) {
    GT4CloseClient(ServiceClient());
    ServiceClient() = nullptr;
  }
  bTrace(TRACE_LINE, "[vEndService] : reset MVIP clock on each card\n");
  Records& t = Tables();
  if (t.clockMaster != kNone) {
    const BYTE board = t.res[t.clockMaster].adapter;
    DWORD block[4] = {16, 0, 3, 0};
    DWORD r = MvipIoctl() ? MvipIoctl()(board, MVIP95_CMD_CONFIG_BOARD_CLOCK, block) : SWDEV_ERR_FAILURE;
    if (r != 0) {
      bTrace(MSG_INIT_ERROR, "[vEndService] : MvipIoctl(CONFIG_BOARD_CLOCK) failed on Board %d (return %d)\n", board,
             static_cast<int>(r));
    }
    t.clockMaster = kNone;
  }
  vFreeMVIPDll();
  bTrace(TRACE_LINE, "[vEndService] : stop NPipe thread\n");
  if (f.pipe) {
    f.pipe->Stop();
    delete f.pipe;
    f.pipe = nullptr;
  }
  bTrace(TRACE_LINE, "[vEndService] : stop timeout thread\n");
  f.tickActive = false;
  if (f.tickStop) SetEvent(f.tickStop);
  if (f.tickThread.joinable()) f.tickThread.join();
  bChangeServiceStatus(SERVICE_STOPPED);
  bTrace(TRACE_LINE, "[vEndService] : this is the end\n");
}

}  // namespace

Dispatch& Handlers() {
  static Dispatch dispatch;
  return dispatch;
}

void vServiceMain(DWORD, LPSTR*) {
  Frame& f = F();
  bTrace(TRACE_LINE, "[vServiceMain] begin\n");
  bool started = false;
  bool cont = true;  // the main loop's Continue flag
  auto end = [&]() {
    bTrace(TRACE_LINE, "[vServiceMain] End of Service (MainActive %d - Continue %d)\n",
           static_cast<int>(f.mainActive.load()), cont ? 1 : 0);
    if (f.mainActive == 1 || !started) {
      bTrace(MSG_FATAL_ERROR, "Service abnormally stopped\n");
    } else {
      bTrace(MSG_NORMAL_EXECUTION, "Service normally stopped\n");
    }
    vEndService();
  };
  if (!f.console) {
    // A service has no console: it gives up the one it may have inherited.
    FreeConsole();
    for (DWORD stream : {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE}) CloseHandle(GetStdHandle(stream));
    f.statusHandle = RegisterServiceCtrlHandlerA(kServiceName, vServiceCtrlHandler);
    if (!f.statusHandle) {
      bTrace(MSG_INIT_ERROR, "[vServiceMain] : RegisterServiceCtrlHandler failed %d\n",
             static_cast<int>(GetLastError()));
      f.mainActive = 1;
      end();
      return;
    }
    bChangeServiceStatus(SERVICE_START_PENDING);
    GT4_HANDLE probe = GT4OpenClient(kClientMode, 0, 0);
    if (!probe) {
      // Said, rather than stopping without a word.
      char name[64];
      bTrace(MSG_INIT_ERROR, "[vServiceMain] : host API not available (%s)\n",
             pucGt4ErrName(GetLastError(), name, sizeof name));
      bChangeServiceStatus(SERVICE_RUNNING);
      bChangeServiceStatus(SERVICE_STOPPED);
      return;
    }
    GT4CloseClient(probe);
  } else if (!SetConsoleCtrlHandler(ConsoleHandler, TRUE)) {
    bTrace(MSG_INIT_ERROR, "[vServiceMain] : SetConsoleCtrlHandler failed with error %d", static_cast<int>(GetLastError()));
    end();
    return;
  }
  auto fail = [&](const char* text) {
    bTrace(MSG_INIT_ERROR, "%s", text);
    if (!f.console) bChangeServiceStatus(SERVICE_STOPPED);
    f.mainActive = 1;
    end();
  };
  if (!bInitVar()) return fail("[vServiceMain] : Variables initialization failed\n");
  f.pipe = new PipeServer;
  if (!f.pipe->Start()) return fail("[vServiceMain] : Named pipe thread initialization failed\n");
  if (!bGetSrvCfg()) return fail("[vServiceMain] : failed to get service configuration\n");
  bGetCardCfg();
  if (!bInitMVIPDll()) return fail("[vServiceMain] : MVIP dll initialization failed\n");
  if (Tables().resCount > 0 && !bInitMVIPClock()) return fail("[vServiceMain] : MVIP clock initialization failed\n");
  ServiceClient() = GT4OpenClient(kClientMode, 0, 0);
  if (!ServiceClient()) {
    char name[64];
    bTrace(MSG_INIT_ERROR, "[vServiceMain] : no available GT4 client (%s)\n",
           pucGt4ErrName(GetLastError(), name, sizeof name));
    if (!f.console) bChangeServiceStatus(SERVICE_STOPPED);
    f.mainActive = 1;
    end();
    return;
  }
  Handlers().network = [](ReceiveSlot* first) { gbHandleNetEvent(first); };
  Handlers().resource = [](ReceiveSlot* first) { gbHandleResEvent(first); };
  Handlers().adapterEvent = [](ReceiveSlot* first) { bHandlePnpEvent(first); };
  gbInitDlgOnNet();
  gbInitDlgOnRes();
  f.tickThread = std::thread(vTimeoutThread);
  if (!f.console) bChangeServiceStatus(SERVICE_RUNNING);
  bTrace(MSG_NORMAL_EXECUTION, "Service started\n");
  started = true;
  cont = vMainLoop();
  end();
}

int TrunkMain(int argc, char** argv) {
  Frame& f = F();
  Trace() = TraceSettings{};
  // The event source and the texts of its message file, as installing the
  // service leaves them, so that every report shows its text.
  cvntrunklog::RegisterMessages();
  LONG error = 0;
  if (!bMajEventLog(cvntrunklog::kSourceName, cvntrunklog::kLogName, "%SystemRoot%\\System32\\CVNTRUNKLOG.DLL", 7,
                    &error)) {
    // No log key yet: made with the source.
    orb::eventlog::RegisterSource(cvntrunklog::kSourceName, cvntrunklog::kLogName,
                                  "%SystemRoot%\\System32\\CVNTRUNKLOG.DLL");
  }
  bool console = false;
  if (!ucParseCmd(argc, argv, console)) {
    bTrace(MSG_FATAL_ERROR, "[main] : bad command line\n");
    return 0;
  }
  f.console = console;
  Trace().console = console;
  if (console) {
    vServiceMain(static_cast<DWORD>(argc), argv);
    return 0;
  }
  if (!bGetLogDbgCfg()) return 0;
  static char name[] = "CvnTrunk";
  const SERVICE_TABLE_ENTRYA table[] = {{name, vServiceMain}, {nullptr, nullptr}};
  if (!StartServiceCtrlDispatcherA(table)) {
    bTrace(cvntrunklog::MSG_NOT_ON_COMMAND_LINE, "[main] : StartServiceCtrlDispatcher failed %d\n",
           static_cast<int>(GetLastError()));
  }
  return 0;
}

}  // namespace cvntrunk
