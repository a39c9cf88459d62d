// The seam between the capture engine's parts and its dispatcher.
//
// The trace list, the frame formatter, the configuration store and the log
// file post events to the main window, post follow-up requests to the engine
// and neutralise display events still queued for the window. They do so
// through these functions, which forward to the hooks that the running engine
// installs. Without hooks nothing is delivered and the posts return 0.
#pragma once

#include <mutex>

#include "win32/types.h"

namespace orb::analyzer {

class EngineHooks {
 public:
  virtual ~EngineHooks() = default;
  // Queues an event for the main window; 1 when queued.
  virtual BOOL PostEvent(WORD code, DWORD a, ULONG_PTR b, DWORD c, DWORD d) = 0;
  // Queues a request for the engine thread; 1 when queued.
  virtual BOOL PostRequest(WORD code, DWORD a, ULONG_PTR b) = 0;
  // Neutralises display, error and frame-not-shown events still queued for
  // the window (they become EVT_VOID; display records are freed).
  virtual void NeutraliseDisplayEvents() = 0;
  // Raises the engine thread to the highest normal priority (a stop is on
  // its way and should not wait behind the capture).
  virtual void RaiseThreadPriority() {}
};

namespace detail {
inline std::mutex gHooksLock;
inline EngineHooks* gHooks = nullptr;
}  // namespace detail

// Installs the hooks (null removes them); returns the previous ones.
inline EngineHooks* SetEngineHooks(EngineHooks* hooks) {
  std::lock_guard<std::mutex> g(detail::gHooksLock);
  EngineHooks* old = detail::gHooks;
  detail::gHooks = hooks;
  return old;
}

inline BOOL PostEngineEvent(WORD code, DWORD a, ULONG_PTR b, DWORD c = 0, DWORD d = 0) {
  EngineHooks* h;
  {
    std::lock_guard<std::mutex> g(detail::gHooksLock);
    h = detail::gHooks;
  }
  return h ? h->PostEvent(code, a, b, c, d) : 0;
}

inline BOOL PostEngineRequest(WORD code, DWORD a, ULONG_PTR b) {
  EngineHooks* h;
  {
    std::lock_guard<std::mutex> g(detail::gHooksLock);
    h = detail::gHooks;
  }
  return h ? h->PostRequest(code, a, b) : 0;
}

inline void NeutraliseQueuedDisplayEvents() {
  EngineHooks* h;
  {
    std::lock_guard<std::mutex> g(detail::gHooksLock);
    h = detail::gHooks;
  }
  if (h) h->NeutraliseDisplayEvents();
}

inline void RaiseEngineThreadPriority() {
  EngineHooks* h;
  {
    std::lock_guard<std::mutex> g(detail::gHooksLock);
    h = detail::gHooks;
  }
  if (h) h->RaiseThreadPriority();
}

}  // namespace orb::analyzer
