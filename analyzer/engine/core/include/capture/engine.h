// The capture engine's thread and the calls the user interface makes to it.
//
// StartEngine makes the event queue on the caller's thread and starts the
// engine thread, which makes the request queue, the trace list and the
// frame pool, announces itself (EVT_ENGINE_STARTED, EVT_ENGINE_READY), selects
// the local computer's host record and then carries out requests until its
// loop ends. Its last event (EVT_ENGINE_STOPPED after a stop request,
// EVT_ENGINE_ENDED otherwise) is handed over with TakeEngineEvent; only then
// does the thread free what it owns and end, and WaitEngineEnd joins it.
//
// Once the frame pool is made the engine thread starts the receive thread on
// its adapter, which opens the manager and then the server user; at its end
// the engine waits for the receive thread.
#pragma once

#include "capture/engine_core.h"
#include "engine/frame_pool.h"

namespace orb::analyzer {

// The pool holds what the request queue holds of the fastest card's lines:
// 2,000 frames of 32 bytes, each with its buffer's header (130,000 bytes).
constexpr DWORD kDefaultPoolSize = kRequestQueue1Capacity * (32 + kPoolBufferHeader);

// Before start only (0 while an engine exists). The pool is at least 2048 bytes.
BOOL SetPoolSize(DWORD bytes);
DWORD GetPoolSize();
// Times the engine thread's waits for requests (EngineCore::TakeWaitedMs).
BOOL EnableEngineStatistics();
// For the next start (tests).
void DisableEngineStatistics();
// Whether the engine captures from the board through a receive thread on its
// adapter (the default); an engine that only replays log files goes without.
// Before start only.
BOOL SetEngineBoard(BOOL use);

// Null with engine error 28 (event queue) or 29 (thread) when no engine
// could be started, or while one exists.
EngineCore* StartEngine(EventAnnouncer announcer, void* window, WORD adapter);
// The engine thread's priority (THREAD_PRIORITY_ERROR_RETURN without an
// engine); StopEngine raises it to THREAD_PRIORITY_HIGHEST.
int GetEngineThreadPriority();
// The running engine, or null.
EngineCore* GetEngine();
// The user interface's calls.
BOOL TakeEngineEvent(EngineItem* out);
DWORD CallEngine(WORD code, DWORD a, ULONG_PTR b);
// The immediate requests of the request layer.
DWORD GetStoredSize(DWORD sequence);  // of the first record at or above it; 0: none
void PauseStoring(DWORD on);
DWORD GetMaxFrameSize();
// Joins the engine thread once its last event was taken and forgets the
// engine; 0 when there is none.
BOOL WaitEngineEnd();

}  // namespace orb::analyzer
