#include "capture/engine_core.h"

#include <cstdlib>
#include <cstring>

#include "decode/display.h"
#include "enginetypes/engine_error.h"
#include "engine/frame_formatter.h"
#include "engine/frame_pool.h"
#include "capture/receive.h"
#include "logfile/host_info.h"
#include "logfile/log_file.h"
#include "model/config_store.h"
#include "win32/clock.h"
#include "win32/error.h"
#include "win32/thread.h"

namespace orb::analyzer {

namespace {

constexpr BYTE kUiQueue = 0;
constexpr BYTE kEngineQueue = 1;

bool IsUiCode(WORD code) { return code >= 0xA100 && code <= 0xA129; }

// Request queue: a full queue drops its frame requests and gives their pool
// buffers back.
DWORD DropFrameRequest(EngineItem* item, void*) {
  if (item->code != REQ_FRAME) return 0;
  DiscardFrame(reinterpret_cast<PoolBuffer*>(item->b), 0);
  return 1;
}

// Event queue: a full queue drops its display records.
DWORD DropDisplayEvent(EngineItem* item, void*) {
  if (item->code != EVT_DISPLAY_RECORD) return 0;
  FreeDisplayRecord(reinterpret_cast<DisplayRecord*>(item->b));
  return 1;
}

DWORD Neutralise(EngineItem* item, void*) {
  switch (item->code) {
    case EVT_DISPLAY_RECORD:
      FreeDisplayRecord(reinterpret_cast<DisplayRecord*>(item->b));
      item->code = EVT_VOID;
      item->b = 0;
      break;
    case EVT_ERROR:
    case EVT_FRAME_NOT_SHOWN:
      item->code = EVT_VOID;
      break;
    default:
      break;
  }
  return 1;
}

// Adds a REQ_FRAMES_LOST to the newest item of queue 1 when that is one too.
struct LostMerge {
  DWORD a;
  ULONG_PTR b;
  bool merged = false;
};
DWORD MergeFramesLost(EngineItem* item, void* context) {
  auto* m = static_cast<LostMerge*>(context);
  if (item->code == REQ_FRAMES_LOST) {
    item->a += m->a;
    item->b += m->b;
    m->merged = true;
  }
  return 0;  // only the newest item
}

// Reports raised while a report is made are not reported again.
thread_local int tReporting = 0;

}  // namespace

EngineCore::EngineCore() { InitTraceList(&list_); }

EngineCore::~EngineCore() {
  FreeTraceRecords(&list_);
  if (requestsMade_) {
    EngineItem item;
    while (TakeItem(&requests_, &item)) {
      if (item.code == REQ_FRAME) DiscardFrame(reinterpret_cast<PoolBuffer*>(item.b), 0);
      if (item.code == REQ_SAVE_LOG || item.code == REQ_OPEN_LOG) std::free(reinterpret_cast<char*>(item.b));
    }
    DestroyMultiQueue(&requests_);
  }
  std::lock_guard<std::mutex> g(eventsLock_);
  if (eventsMade_) {
    EngineItem item;
    while (TakeItem(&events_, &item)) {
      if (item.code == EVT_DISPLAY_RECORD) FreeDisplayRecord(reinterpret_cast<DisplayRecord*>(item.b));
    }
    DestroyMultiQueue(&events_);
  }
}

BOOL EngineCore::CreateEventQueue() {
  DWORD eventCapacity = kEventQueueCapacity;
  if (!CreateMultiQueue(&events_, 1, &eventCapacity)) {
    SetEngineError(kErrEventQueue);
    return 0;
  }
  SetCompaction(&events_, &DropDisplayEvent, nullptr);
  std::lock_guard<std::mutex> g(eventsLock_);
  eventsMade_ = true;
  endTaken_ = false;
  return 1;
}

BOOL EngineCore::CreateRequestQueue() {
  DWORD capacities[2] = {kRequestQueue0Capacity, kRequestQueue1Capacity};
  if (!CreateMultiQueue(&requests_, 2, capacities)) {
    SetEngineError(kErrRequestQueue);
    return 0;
  }
  SetCompaction(&requests_, &DropFrameRequest, nullptr);
  requestsMade_ = true;
  return 1;
}

void EngineCore::WaitEndTaken() {
  std::unique_lock<std::mutex> lk(endLock_);
  endTakenCv_.wait(lk, [this] { return endTaken_.load(); });
}

// The queue's event can be left set by takes that emptied the queue; such a
// wake finds nothing, and the wait goes on (so the accounting counts one
// wait, not pieces of it).
void EngineCore::WaitUntilQueued() {
  do {
    WaitMultiQueue(&requests_, INFINITE);
  } while (GetQueueLength(&requests_, kUiQueue) == 0 && GetQueueLength(&requests_, kEngineQueue) == 0);
}

void EngineCore::WaitForRequests() {
  if (!(flags_ & kFlagStatistics)) {
    WaitUntilQueued();
    return;
  }
  {
    std::lock_guard<std::mutex> g(accountingLock_);
    waitStart_ = clk::Now();  // noted before the flag shows the wait
    flags_ |= kFlagWaiting;
  }
  WaitUntilQueued();
  std::lock_guard<std::mutex> g(accountingLock_);
  flags_ &= ~DWORD{kFlagWaiting};
  waitedMs_ += static_cast<DWORD>(clk::Now() - waitStart_);
}

DWORD EngineCore::TakeWaitedMs() {
  std::lock_guard<std::mutex> g(accountingLock_);
  DWORD ms = waitedMs_;
  if (flags_ & kFlagWaiting) {
    // The wait under way counts up to now; the rest of it counts next time.
    std::uint64_t now = clk::Now();
    ms += static_cast<DWORD>(now - waitStart_);
    waitStart_ = now;
  }
  waitedMs_ = 0;
  return ms;
}

void EngineCore::SetWindow(EventAnnouncer announcer, void* window) {
  announcer_ = announcer;
  window_ = window;
}

void EngineCore::BindEngineThread() { engineThread_ = std::this_thread::get_id(); }

bool EngineCore::OnEngineThread() const { return engineThread_ == std::this_thread::get_id(); }

void EngineCore::ReportOverflow(WORD event, DWORD error, DWORD count) {
  if (tReporting) return;
  ++tReporting;
  DWORD savedError = GetEngineError();
  DWORD savedSystem = GetLastError();
  if (OnEngineThread()) {
    std::lock_guard<std::recursive_mutex> g(listLock_);
    ReportEngineError(&list_, event, error, count);
  } else if (event != EVT_QUEUE_OVERFLOW || !requestsMade_ ||
             PutItem(&requests_, kEngineQueue, EngineItem{REQ_OVERFLOW_REPORT, error, count, 0, 0}) == 0) {
    // The engine cannot be asked to keep it: the window is told at least.
    PostEvent(EVT_ERROR, error, count, 0, 0);
  }
  SetEngineError(savedError);
  SetLastError(savedSystem);
  --tReporting;
}

BOOL EngineCore::PostRequest(WORD code, DWORD a, ULONG_PTR b) {
  if (!requestsMade_) return 1;
  BYTE queue = IsUiCode(code) ? kUiQueue : kEngineQueue;
  if (code == REQ_FRAMES_LOST) {
    LostMerge m{a, b};
    WalkNewestFirst(&requests_, kEngineQueue, &MergeFramesLost, &m);
    if (m.merged) return 1;
  }
  DWORD put = PutItem(&requests_, queue, EngineItem{code, a, b, 0, 0});
  if (put == 0) {
    ReportOverflow(EVT_ERROR, kErrRequestNotQueued, code);
  } else if (put == 2) {
    DWORD lost = GetLostCount(&requests_);
    if (lost) ReportOverflow(EVT_QUEUE_OVERFLOW, kErrRequestQueueOverflow, lost);
  }
  return 1;
}

BOOL EngineCore::PostEvent(WORD code, DWORD a, ULONG_PTR b, DWORD c, DWORD d) {
  if (!eventsMade_) return 0;
  DWORD put = PutItem(&events_, 0, EngineItem{code, a, b, c, d});
  if (put == 0) return 0;
  BOOL told = 1;
  if (announcer_) {
    told = 0;
    for (DWORD attempt = 0; attempt < kAnnounceAttempts && !told; ++attempt) {
      if (attempt) clk::SleepFor(kAnnounceRetryMs);
      told = announcer_(window_, code, &events_);
    }
  }
  if (put == 2) {
    DWORD lost = GetLostCount(&events_);
    if (lost) ReportOverflow(EVT_QUEUE_OVERFLOW, kErrEventQueueOverflow, lost);
  }
  return told;
}

void EngineCore::RaiseThreadPriority() {
  if (HANDLE t = thread_.load()) SetThreadPriority(t, THREAD_PRIORITY_HIGHEST);
}

void EngineCore::NeutraliseDisplayEvents() {
  if (eventsMade_) WalkNewestFirst(&events_, 0, &Neutralise, nullptr);
}

DWORD EngineCore::EventQueueLength() {
  std::lock_guard<std::mutex> g(eventsLock_);
  return eventsMade_ ? GetQueueLength(&events_, 0) : 0;
}

BOOL EngineCore::TakeEvent(EngineItem* out) {
  std::lock_guard<std::mutex> g(eventsLock_);
  if (!eventsMade_ || !TakeItem(&events_, out)) return 0;
  if ((out->code & 0xFF) == 0x01) {
    EngineItem rest;
    while (TakeItem(&events_, &rest)) {
      if (rest.code == EVT_DISPLAY_RECORD) FreeDisplayRecord(reinterpret_cast<DisplayRecord*>(rest.b));
    }
    eventsMade_ = false;
    DestroyMultiQueue(&events_);
    std::lock_guard<std::mutex> end(endLock_);
    endTaken_ = true;
    endTakenCv_.notify_all();
  }
  return 1;
}

DWORD EngineCore::Immediate(WORD code, DWORD a) {
  std::lock_guard<std::recursive_mutex> g(listLock_);
  switch (code) {
    case REQ_RECORD_COUNT: return GetTraceRecordCount(&list_);
    case REQ_IS_FULL: return IsTraceListStopped(&list_);
    case REQ_BUFFER_MODE_OF: return GetTraceListMode(&list_);
    case REQ_RECORD_SIZE: return GetTraceRecordSize(&list_, a);
    case REQ_MAX_FRAME_SIZE: return kMaxFrameSize;
    default: return 0;
  }
}

DWORD EngineCore::Call(WORD code, DWORD a, ULONG_PTR) {
  if (code == REQ_PAUSE_STORING) {
    PauseStoring(a);
    return 0;
  }
  return Immediate(code, a);
}

void EngineCore::PauseStoring(DWORD pause) {
  SetPaused(pause != 0);
  if (pause) NeutraliseDisplayEvents();
  PostEvent(EVT_PAUSE_SET, 0, pause, 0, 0);
}

void EngineCore::SetPaused(bool pause) {
  paused_ = pause;
  SetStoringPaused(pause);
}

bool EngineCore::ReceiveAlive() const { return GetReceiveFlags() & kRecvAlive; }
DWORD EngineCore::ReceiveFlags() const { return GetReceiveFlags(); }

// One switch-off step: one SVR_SIGNAL_OFF, whose answer asks for the next
// step; once nothing is left on, the receive thread closes its users and
// ends (stop), or resets them (adapter switch).
void EngineCore::SwitchOffStep() {
  flags_ |= kFlagSwitchingOff;
  if (SignalOffNext()) return;
  flags_ &= ~DWORD{kFlagSwitchingOff};
  if (flags_ & kFlagStopping) {
    if (!ReceiveAlive()) {
      flags_ |= kFlagEnd;
    } else if (StopReceiveThread()) {
      flags_ |= kFlagEnd;  // it had ended already and is joined
    } else if (GetEngineError() == kErrWakeReceive) {
      // It cannot be told: the engine ends, and its end stops the thread.
      ReportEngineError(&list_, EVT_ERROR, kErrWakeReceive, GetLastError());
      flags_ |= kFlagEnd;
    }
  } else if (flags_ & kFlagSwitching) {
    if (!ResetUsers()) {
      flags_ &= ~DWORD{kFlagSwitching};
      PostEvent(EVT_ADAPTER_SWITCHED, GetEngineError(), GetLastError(), 0, 0);
    }
  }
}

// Ends a walk that shows the records again (the list is about to change).
void EngineCore::LeaveRedisplay() {
  list_.flags &= ~DWORD{kListWalk};
  list_.cursor = nullptr;
}

void EngineCore::OpenLog(char* path) {
  logfile::CloseLogFile();
  SetPaused(true);
  if (eventsMade_) SetCompaction(&events_, nullptr, nullptr);
  SetEngineError(0);
  TraceListSink sink(&list_);
  BOOL ok = logfile::ReplayLogFile(path, &sink);
  DWORD error = GetEngineError();
  DWORD system = GetLastError();
  if (!ok && EngineErrorNumber(error) != kErrTraceListFull) {
    // Back to what was shown before: the local computer, the live board and
    // an empty list; storing goes on.
    logfile::SelectHostInfo(1);
    SelectBoardConfig(1);
    if (!ClearTraceList(&list_, 0)) FreeTraceRecords(&list_);
    SetEngineError(error);
    PostEvent(EVT_LOG_OPENED, error, system, 0, 0);
    if (eventsMade_) SetCompaction(&events_, &DropDisplayEvent, nullptr);
    SetPaused(false);
    logShown_ = false;
  } else {
    logShown_ = true;
    PostEvent(EVT_LOG_OPENED, error, system, 0, 0);
  }
  std::free(path);
}

void EngineCore::BackToLive() {
  SetEngineError(0);
  // A log without a board configuration is left as well: storing must not
  // stay paused because the file carried none.
  if ((logShown_ || GetLoadedBoardConfig()) && ClearTraceList(&list_, 0)) {
    logShown_ = false;
    logfile::CloseLogFile();
    logfile::SelectHostInfo(1);
    SelectBoardConfig(1);
    if (eventsMade_) SetCompaction(&events_, &DropDisplayEvent, nullptr);
    SetPaused(false);
  }
  PostEvent(EVT_BACK_TO_LIVE, GetEngineError(), 0, 0, 0);
}

void EngineCore::ForEachChannel(DWORD id, WORD answer, DWORD value, bool charset) {
  BoardConfigRef config = AcquireSelectedBoardConfig();
  if (!config) return;
  BYTE line = static_cast<BYTE>(id >> 8);
  BYTE channel = static_cast<BYTE>(id >> 16);
  if (line > config->lineCount) return;
  BYTE firstLine = line ? line - 1 : 0;
  BYTE endLine = line ? line : config->lineCount;
  for (BYTE i = firstLine; i < endLine; ++i) {
    LineRecord* l = &Lines(config.get())[i];
    BYTE count = ChannelCount(l);
    if (channel > count) return;
    BYTE first = channel ? channel - 1 : 0;
    BYTE end = channel ? channel : count;
    for (BYTE j = first; j < end; ++j) {
      ChannelRecord* c = &l->channels[j];
      if (charset) {
        c->charset = static_cast<BYTE>(value);
      } else {
        c->watchSize = static_cast<WORD>(value);
      }
      PostEvent(answer, 0, MakeObjectId(config->boardNumber, c->lineIndex, c->index), value, 0);
    }
  }
}

DWORD EngineCore::Dispatch(WORD code, DWORD a, ULONG_PTR b) {
  std::lock_guard<std::recursive_mutex> g(listLock_);
  switch (code) {
    // --- user interface ---
    case REQ_ECHO: PostEvent(EVT_ECHO, 45, 0, 0, 0); break;
    case REQ_SET_PROTOCOL:
    case REQ_LINE_ALARMS:
    case REQ_RS232_SIGNALS:
    case REQ_DCI_WATCH: WalkObjects(code, a, static_cast<DWORD>(b)); break;
    case REQ_DATA_ON_ANSWER:
    case REQ_DATA_OFF_ANSWER:
    case REQ_ALARMS_ON_ANSWER:
    case REQ_ALARMS_OFF_ANSWER:
    case REQ_RS232_ON_ANSWER:
    case REQ_RS232_OFF_ANSWER:
    case REQ_DCI_ON_ANSWER:
    case REQ_DCI_OFF_ANSWER: OnAnswerRequest(code, a, b); break;
    case REQ_PACKET_ON_ANSWER:
    case REQ_PACKET_OFF_ANSWER:
    case REQ_ATM_OFF_ANSWER:
    case REQ_PACKET_VC_ON: OnAtmRequest(code, a, b); break;
    case REQ_ECHO_ALT: PostEvent(EVT_ECHO_ALT, 45, 0, 0, 0); break;
    case REQ_ECHO_VALUE: PostEvent(EVT_ECHO_VALUE, 0, b, 0, 0); break;
    case REQ_WATCH_SIZE: ForEachChannel(static_cast<DWORD>(b), EVT_WATCH_SIZE_SET, a & 0xFFFF, false); break;
    case REQ_CHARSET: ForEachChannel(static_cast<DWORD>(b), EVT_CHARSET_SET, a & 0xFF, true); break;
    case REQ_BUFFER_MODE:
      SetEngineError(0);
      SetTraceListMode(&list_, static_cast<BYTE>(a), static_cast<DWORD>(b));
      PostEvent(EVT_BUFFER_MODE_SET, GetEngineError(), a, static_cast<DWORD>(b), 0);
      break;
    case REQ_SAVE_LOG: {
      char* path = reinterpret_cast<char*>(b);
      SetEngineError(0);
      const bool saved = logfile::SaveLogFile(path, list_.head);
      // b: why it failed (the system's error, which the error's text names);
      // c: the records the file holds (for a caller that says what it kept).
      const DWORD system = saved ? 0 : GetLastError();
      PostEvent(EVT_LOG_SAVED, GetEngineError(), system, GetEngineError() ? 0 : list_.count, 0);
      std::free(path);
      break;
    }
    case REQ_OPEN_LOG: OpenLog(reinterpret_cast<char*>(b)); break;
    case REQ_BACK_TO_LIVE: BackToLive(); break;
    case REQ_PAUSE_STORING: PauseStoring(a); break;
    case REQ_CLEAR_TRACE:
      SetEngineError(0);
      if (!ClearTraceList(&list_, 1)) PostEvent(EVT_CLEAR_DONE, GetEngineError(), 0, 0, 0);
      break;
    case REQ_GET_RECORD:
      SetEngineError(0);
      CopyTraceRecord(&list_, reinterpret_cast<TraceRecord*>(b));
      PostEvent(EVT_RECORD_COPIED, GetEngineError(), b, 0, 0);
      break;
    case REQ_REPLACE_RECORD: {
      SetEngineError(0);
      const auto* given = reinterpret_cast<const TraceRecord*>(b);
      if (!given || given->size < kTraceHeaderSize) {
        SetEngineError(EngineError(kErrBadArgument, 2));
      } else {
        // A record of the list's kind, so that the list can free it.
        TraceRecord* copy = AllocTraceRecordBytes(given->size);
        if (copy) {
          std::memcpy(copy, given, given->size);
          if (!ReplaceTraceRecord(&list_, copy)) FreeTraceRecord(copy);
        }
      }
      PostEvent(EVT_RECORD_REPLACED, GetEngineError(), b, 0, 0);
      break;
    }
    case REQ_HOLD_DISPLAY:
      SetEngineError(0);
      if (!HoldDisplay(&list_, a)) PostEvent(EVT_HOLD_RELEASED, GetEngineError(), list_.flags & kListHeld, 0, 0);
      break;
    case REQ_REDISPLAY: RedisplayTraceList(&list_); break;
    case REQ_RELEASE_STEP: ReleaseStep(&list_); break;
    case REQ_REDISPLAY_STEP: RedisplayStep(&list_); break;
    case REQ_RECORD_COUNT:
    case REQ_IS_FULL:
    case REQ_BUFFER_MODE_OF:
    case REQ_RECORD_SIZE:
    case REQ_MAX_FRAME_SIZE:
      return Immediate(code, a);

    // --- receive thread, discovery, the engine ---
    case REQ_FRAME: BuildTraceRecords(&list_, reinterpret_cast<PoolBuffer*>(b), a); break;
    case REQ_FRAMES_LOST:
      ReportEngineError(&list_, EVT_ERROR, EngineError(kErrFramesLost, static_cast<DWORD>(b)), a & 0xFFFF);
      break;
    case REQ_BOARD_DATA_LOST: ReportEngineError(&list_, EVT_ERROR, kErrBoardDataLost, 0); break;
    case REQ_OVERFLOW_REPORT: ReportEngineError(&list_, EVT_QUEUE_OVERFLOW, a, static_cast<DWORD>(b)); break;
    case REQ_ATM_REQUESTS_SENT:
      // Posted by the ATM step of a discovery, while the configuration is
      // still being built: it is not live yet.
      if (b != 128) {
        ReportEngineError(&list_, EVT_ERROR, EngineError(kErrAtmNotAllActive, 128 - static_cast<DWORD>(b)), 0);
      }
      break;
    case REQ_DISCOVERY_DONE:
      if (!GetLoadedBoardConfig()) SelectBoardConfig(1);
      reopening_ = false;
      RestoreCaptureSettings();
      break;
    case REQ_SERVER_OPENED: PostEvent(EVT_SERVER_USER_OPENED, 0, 0, 0, 0); break;
    case REQ_SERVER_CLOSED:
      PostEvent(EVT_SERVER_USER_CLOSED, a, reinterpret_cast<ULONG_PTR>(GetSelectedBoardConfig()), 0, 0);
      break;
    case REQ_STOP_ENGINE:
      flags_ |= kFlagStopping;
      atmOffDone_ = false;
      SetPaused(true);
      NeutraliseDisplayEvents();
      SwitchOffStep();
      break;
    case REQ_NEXT_WATCH_OFF: SwitchOffStep(); break;
    case REQ_SWITCH_ADAPTER:
      flags_ |= kFlagSwitching;
      atmOffDone_ = false;
      switchAdapter_ = static_cast<WORD>(a);
      switchType_ = static_cast<DWORD>(b);
      PostRequest(REQ_NEXT_WATCH_OFF, 0, 0);
      break;
    case REQ_RESET_USERS:
      LeaveRedisplay();
      if (!ClearTraceList(&list_, 0)) FreeTraceRecords(&list_);
      SetLiveBoardConfig(nullptr);
      SelectBoardConfig(1);
      if (!ReopenUsers(switchAdapter_, switchType_)) {
        flags_ &= ~DWORD{kFlagSwitching};
        PostEvent(EVT_ADAPTER_SWITCHED, GetEngineError(), GetLastError(), 0, 0);
      }
      break;
    case REQ_MANAGER_REOPENED:
      flags_ &= ~DWORD{kFlagSwitching};
      PostEvent(EVT_ADAPTER_SWITCHED, 0, switchAdapter_, 0, 0);
      break;
    case REQ_MANAGER_OPENED:
      if (b & kRecvClosedByBoard) PostEvent(EVT_REOPENED, 0, 0, 0, 0);
      break;
    case REQ_MANAGER_CLOSED:
      if (a == kErrUserClosedByBoard) {
        ReportEngineError(&list_, EVT_ERROR, kErrUserClosedByBoard, static_cast<DWORD>(b));
        PostEvent(EVT_USER_CLOSED_BY_BOARD, 0, 0, 0, 0);
      }
      break;
    case REQ_ACCESS_ERROR:
      if (ReceiveFlags() & kRecvClosedByBoard) {
        PostEvent(EVT_REOPENED, a, b, 0, 0);
      } else if (flags_ & kFlagSwitching) {
        flags_ &= ~DWORD{kFlagSwitching};
        PostEvent(EVT_ADAPTER_SWITCHED, a, b, 0, 0);
      } else {
        ReportEngineError(&list_, EVT_ERROR, a, static_cast<DWORD>(b));
      }
      break;
    case REQ_RECEIVE_FAILED: {
      const WORD adapter = static_cast<WORD>(ReceiveFlags() & 0xFFFF);
      const bool lost = EngineErrorNumber(a) == kErrReceiveFailed;
      StopReceiveThread();  // its loop has ended: joins it
      if (!(lost && reopening_)) ReportEngineError(&list_, EVT_ERROR, a, static_cast<DWORD>(b));
      if (flags_ & kFlagStopping) {
        flags_ |= kFlagEnd;
      } else if (lost) {
        ReopenSession(adapter);
      }
      break;
    }
    case REQ_RECEIVE_ENDED: flags_ |= kFlagEnd; break;
    case REQ_REDISCOVER:
      SetLiveBoardConfig(nullptr);
      if (!GetLoadedBoardConfig()) {
        SelectBoardConfig(1);
        LeaveRedisplay();
        if (!ClearTraceList(&list_, 0)) FreeTraceRecords(&list_);
      }
      if (a != 1) {
        PostEvent(EVT_REOPENED, 0, 0, 0, 0);
      } else if (!RequestManagerOpen()) {
        PostEvent(EVT_REOPENED, GetEngineError(), GetLastError(), 0, 0);
      }
      break;
    case REQ_RECEIVE_STARTED:
    default:
      break;  // codes without a row are taken and ignored
  }
  return 0;
}

DWORD EngineCore::DispatchQueued() {
  BindEngineThread();
  DWORD n = 0;
  EngineItem item;
  while (requestsMade_ && TakeItem(&requests_, &item)) {
    if (item.code != EVT_VOID) Dispatch(item.code, item.a, item.b);
    ++n;
  }
  return n;
}

}  // namespace orb::analyzer
