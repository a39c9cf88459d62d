#include "capture/engine.h"

#include <memory>

#include "engine/atm_snapshots.h"
#include "enginetypes/engine_error.h"
#include "capture/discovery.h"
#include "engine/frame_pool.h"
#include "capture/receive.h"
#include "logfile/host_info.h"
#include "logfile/log_file.h"
#include "model/config_store.h"
#include "win32/handle.h"
#include "win32/thread.h"

namespace orb::analyzer {

namespace {

struct Engine {
  std::mutex lock;  // the engine's existence and its settings
  std::unique_ptr<EngineCore> core;
  HANDLE thread = nullptr;  // the engine thread (CreateThread), for its priority and the join
  DWORD poolSize = kDefaultPoolSize;
  bool statistics = false;
  bool board = true;
};

Engine& TheEngine() {
  static Engine e;
  return e;
}

struct EngineStart {
  EngineCore* core;
  DWORD poolSize;
  WORD adapter;
  bool statistics;
  bool board;
};

void RunEngine(EngineCore* core, DWORD poolSize, WORD adapter, bool statistics, bool board) {
  SetEngineError(0);
  core->BindEngineThread();
  core->PostEvent(EVT_ENGINE_STARTED, 0, 0, 0, 0);
  if (!core->CreateRequestQueue()) {
    core->PostEvent(EVT_ERROR, GetEngineError(), 0, 0, 0);
    core->PostEvent(EVT_ENGINE_ENDED, 0, 0, 0, 0);
    core->WaitEndTaken();
    return;
  }
  SetEngineHooks(core);
  InitTraceList(core->List());
  if (!CreateFramePool(poolSize)) {
    ReportEngineError(core->List(), EVT_ERROR, GetEngineError(), 0);
  } else if (board) {
    UseLineDiscovery();
    DWORD start = adapter | kStartOpenManager | kStartOpenServer | (statistics ? DWORD{kStartAccounting} : 0);
    if (!StartReceiveThread(start)) ReportEngineError(core->List(), EVT_ERROR, GetEngineError(), GetLastError());
  }
  core->PostEvent(EVT_ENGINE_READY, 0, 0, 0, 0);
  if (logfile::BuildLocalHostInfo()) logfile::SelectHostInfo(1);

  while (!(core->Flags() & EngineCore::kFlagEnd)) {
    core->WaitForRequests();
    core->DispatchQueued();
  }
  core->DispatchQueued();  // what was still queued when the loop ended
  EndReceiveThread();
  UseAtmConnectionTable(nullptr);  // no board frames any more
  core->PostEvent((core->Flags() & EngineCore::kFlagStopping) ? EVT_ENGINE_STOPPED : EVT_ENGINE_ENDED, 0,
                  0, 0, 0);
  core->WaitEndTaken();
  logfile::CloseLogFile();
  FreeFramePool();
  FreeTraceRecords(core->List());
  SetEngineHooks(nullptr);
  ResetBoardConfigStore();
  logfile::ResetHostInfo();
}

DWORD EngineThread(LPVOID parameter) {
  std::unique_ptr<EngineStart> s(static_cast<EngineStart*>(parameter));
  RunEngine(s->core, s->poolSize, s->adapter, s->statistics, s->board);
  return 0;
}

}  // namespace

BOOL SetPoolSize(DWORD bytes) {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> g(e.lock);
  if (e.core) return 0;
  e.poolSize = bytes < kMinPoolSize ? kMinPoolSize : bytes;
  return 1;
}

DWORD GetPoolSize() {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> g(e.lock);
  return e.poolSize;
}

BOOL EnableEngineStatistics() {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> g(e.lock);
  if (e.core) return 0;
  e.statistics = true;
  return 1;
}

BOOL SetEngineBoard(BOOL use) {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> g(e.lock);
  if (e.core) return 0;
  e.board = use != 0;
  return 1;
}

void DisableEngineStatistics() {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> g(e.lock);
  e.statistics = false;
}

EngineCore* StartEngine(EventAnnouncer announcer, void* window, WORD adapter) {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> g(e.lock);
  SetEngineError(0);
  if (e.core) {
    SetEngineError(kErrEngineThreadStart);
    return nullptr;
  }
  auto core = std::make_unique<EngineCore>();
  core->SetWindow(announcer, window);
  if (e.statistics) core->EnableStatistics();
  if (!core->CreateEventQueue()) return nullptr;
  // Made suspended, so the core knows its thread before the thread runs.
  auto* start = new EngineStart{core.get(), e.poolSize, adapter, e.statistics, e.board};
  HANDLE thread = CreateThread(nullptr, 0, &EngineThread, start, CREATE_SUSPENDED, nullptr);
  if (!thread) {
    delete start;
    SetEngineError(kErrEngineThreadStart);
    return nullptr;
  }
  core->SetThreadHandle(thread);
  e.thread = thread;
  e.core = std::move(core);
  ResumeThread(thread);
  return e.core.get();
}

int GetEngineThreadPriority() {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> g(e.lock);
  return e.thread ? GetThreadPriority(e.thread) : THREAD_PRIORITY_ERROR_RETURN;
}

EngineCore* GetEngine() {
  Engine& e = TheEngine();
  std::lock_guard<std::mutex> g(e.lock);
  return e.core.get();
}

BOOL TakeEngineEvent(EngineItem* out) {
  EngineCore* core = GetEngine();
  return core ? core->TakeEvent(out) : 0;
}

DWORD CallEngine(WORD code, DWORD a, ULONG_PTR b) {
  EngineCore* core = GetEngine();
  return core ? core->Call(code, a, b) : 0;
}

DWORD GetStoredSize(DWORD sequence) { return CallEngine(REQ_RECORD_SIZE, sequence, 0); }
void PauseStoring(DWORD on) { CallEngine(REQ_PAUSE_STORING, on, 0); }
DWORD GetMaxFrameSize() { return CallEngine(REQ_MAX_FRAME_SIZE, 0, 0); }

BOOL WaitEngineEnd() {
  Engine& e = TheEngine();
  std::unique_ptr<EngineCore> core;
  HANDLE thread = nullptr;
  {
    std::lock_guard<std::mutex> g(e.lock);
    if (!e.core) return 0;
    core = std::move(e.core);
    thread = e.thread;
    e.thread = nullptr;
  }
  if (thread) {
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
  }
  return 1;
}

}  // namespace orb::analyzer
