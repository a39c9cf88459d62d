// The capture engine's core: its request queue and the event queue to the
// main window, the posting operations, the trace list it owns and the
// dispatcher of every request that does not need the board.
//
// The core is the engine's EngineHooks: the parts (trace list, formatter,
// configuration store, log file) post through it once it is installed with
// SetEngineHooks. The engine thread calls DispatchQueued after each wake;
// the user interface takes events with TakeEvent and runs the immediate
// requests with Call.
//
// Reports of queue trouble never touch the trace list from another thread:
// on the engine thread they are kept in the capture as error records; from
// the receive or user-interface thread they travel to the engine as
// REQ_OVERFLOW_REPORT (and, when even that cannot be queued, straight to the
// window as EVT_ERROR). The immediate requests read the trace list under the
// lock that the engine holds while it dispatches.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "enginetypes/engine_codes.h"
#include "enginetypes/engine_link.h"
#include "engine/multi_queue.h"
#include "engine/trace_list.h"
#include "model/board_config.h"

namespace orb::analyzer {

// Tells the main window that an event is queued (WM_ENGINE_EVENT with
// wParam = the code and lParam = the event queue): 1 when the message was
// posted.
using EventAnnouncer = BOOL (*)(void* window, WORD code, MultiQueue* events);

// The frames of the fastest card's lines: two E1 lines both ways carry
// 1,024,000 bytes a second, a frame taking at least 32 of them. The queues
// that frames pass through (frame requests, display events) hold a
// sixteenth of a second of them (2,000), while the engine thread or the
// window is held up.
constexpr DWORD kLineFramesPerSecond = 2 * 2 * 256000 / 32;
constexpr DWORD kRequestQueue0Capacity = 32;
constexpr DWORD kRequestQueue1Capacity = kLineFramesPerSecond / 16;
constexpr DWORD kEventQueueCapacity = kLineFramesPerSecond / 16;
constexpr DWORD kMaxFrameSize = 4608;
constexpr DWORD kAnnounceAttempts = 3;
constexpr DWORD kAnnounceRetryMs = 50;

class EngineCore : public EngineHooks {
 public:
  EngineCore();
  ~EngineCore() override;
  EngineCore(const EngineCore&) = delete;
  EngineCore& operator=(const EngineCore&) = delete;

  // The event queue (error 28) and the request queue (error 20), with their
  // compaction callbacks; Create makes both.
  BOOL CreateEventQueue();
  BOOL CreateRequestQueue();
  BOOL Create() { return CreateEventQueue() && CreateRequestQueue(); }
  // The window told of each event; null: events are queued silently.
  void SetWindow(EventAnnouncer announcer, void* window);
  // The thread whose reports go straight into the trace list (the engine
  // thread); DispatchQueued binds its caller.
  void BindEngineThread();

  // EngineHooks.
  BOOL PostEvent(WORD code, DWORD a, ULONG_PTR b, DWORD c, DWORD d) override;
  BOOL PostRequest(WORD code, DWORD a, ULONG_PTR b) override;
  void NeutraliseDisplayEvents() override;
  void RaiseThreadPriority() override;
  // The engine thread's handle (a thread of CreateThread), whose priority a
  // stop raises; null: none.
  void SetThreadHandle(HANDLE thread) { thread_ = thread; }

  // User-interface thread: the oldest event, 0 when none or the queue is
  // gone. EVT_ENGINE_STOPPED and EVT_ENGINE_ENDED are the last events: taking
  // one destroys the event queue and signals EndTaken.
  BOOL TakeEvent(EngineItem* out);
  bool EndTaken() const { return endTaken_; }
  // Engine thread: waits, without a time-out, until the last event was taken.
  void WaitEndTaken();

  // Engine flags.
  enum : DWORD {
    kFlagStatistics = 0x01,
    kFlagStopping = 0x02,
    kFlagEnd = 0x04,
    kFlagWaiting = 0x08,
    kFlagSwitching = 0x10,  // an adapter switch is under way
    kFlagSwitchingOff = 0x40,  // the switch-off steps run
  };
  DWORD Flags() const { return flags_; }
  // Statistics accounting (before start): the engine thread's waits for
  // requests are timed.
  void EnableStatistics() { flags_ |= kFlagStatistics; }
  // Engine thread: waits for the request queue's event, timed when
  // statistics are on.
  void WaitForRequests();
  // Milliseconds the engine thread spent waiting since the last call.
  DWORD TakeWaitedMs();
  // The immediate requests (record count, full, mode, record size, most
  // bytes of a frame, pause storing), on the calling thread; 0 for any
  // other code.
  DWORD Call(WORD code, DWORD a, ULONG_PTR b);
  // Whether captured frames are to be stored (the receive thread asks);
  // paused on request, and while a replayed log is shown.
  bool StoringPaused() const { return paused_; }

  // Engine thread: one request; the result matters only for immediate codes.
  DWORD Dispatch(WORD code, DWORD a, ULONG_PTR b);
  // Takes and dispatches every queued request, queue 0 first; the number.
  DWORD DispatchQueued();

  DWORD EventQueueLength();

  TraceList* List() { return &list_; }
  MultiQueue* Requests() { return &requests_; }
  MultiQueue* Events() { return &events_; }

 private:
  bool OnEngineThread() const;
  void WaitUntilQueued();
  void ReportOverflow(WORD event, DWORD error, DWORD count);
  DWORD Immediate(WORD code, DWORD a);
  void ForEachChannel(DWORD id, WORD answer, DWORD value, bool charset);
  // Capture switching: the per-object operations of the request walks
  // (0 only when the answer could not be posted, which ends the walk), the
  // walk itself, the board's answers and the switch-off search.
  BOOL AnswerProtocol(DWORD error, DWORD id, BYTE protocol);
  BOOL SetChannelProtocol(const BoardConfig* config, ChannelRecord* channel, BYTE protocol);
  BOOL SetWatch(const BoardConfig* config, ChannelRecord* channel, LineRecord* line, WORD code, bool on);
  void WalkObjects(WORD code, DWORD a, DWORD id);
  void OnAnswerRequest(WORD code, DWORD error, ULONG_PTR b);
  BOOL SignalOffNext();
  // ATM packet capture: the table's answers for a port and a connection
  // that came up (REQ_PACKET_ON/OFF_ANSWER, REQ_ATM_OFF_ANSWER,
  // REQ_PACKET_VC_ON).
  void OnAtmRequest(WORD code, DWORD a, ULONG_PTR b);
  BOOL SetPacketProtocol(const BoardConfig* config, ChannelRecord* channel, BYTE protocol, DWORD id);
  void PauseStoring(DWORD pause);
  void SwitchOffStep();
  void LeaveRedisplay();
  // Storing paused in the engine and in the receive thread.
  void SetPaused(bool pause);
  bool ReceiveAlive() const;
  DWORD ReceiveFlags() const;
  void OpenLog(char* path);
  void BackToLive();
  // A lost adapter session (its host-API client failed, as when the kernel
  // host restarts): the capture settings of the live configuration are
  // kept, and the receive thread starts again, waiting for the host API;
  // at most once per kClientRetryMs, so that a session whose receives fail
  // at once is not opened again and again.
  void ReopenSession(WORD adapter);
  // Once the session's discovery is done: the kept settings set again on the
  // new live configuration (protocols, watches), answered as requests are.
  void RestoreCaptureSettings();

  MultiQueue requests_;
  MultiQueue events_;
  bool requestsMade_ = false;
  std::atomic<bool> eventsMade_{false};
  std::atomic<bool> endTaken_{false};
  std::atomic<bool> paused_{false};
  std::atomic<DWORD> flags_{0};
  // The switch-off steps are done with the ATM connections (their state
  // signals are off, or the board refused to switch one off): they are not
  // asked for again until the next stop or adapter switch.
  bool atmOffDone_ = false;
  std::mutex endLock_;
  std::mutex accountingLock_;
  std::uint64_t waitStart_ = 0;
  DWORD waitedMs_ = 0;
  std::condition_variable endTakenCv_;
  bool logShown_ = false;
  // The capture settings of a lost session, by line and channel index.
  struct CaptureSetting {
    WORD code;     // REQ_SET_PROTOCOL, REQ_LINE_ALARMS, REQ_RS232_SIGNALS, REQ_DCI_WATCH
    BYTE line;     // index
    BYTE channel;  // index; unused for REQ_LINE_ALARMS
    BYTE lineType;
    BYTE value;    // the protocol code, 1 for a watch
  };
  std::vector<CaptureSetting> lostSettings_;
  // A session opened again after a failure is not back until its lines are
  // discovered: a failure before that is the same loss, said already.
  bool reopening_ = false;
  std::uint64_t nextReopen_ = 0;  // a reopening before then pauses first
  WORD switchAdapter_ = 0;
  DWORD switchType_ = 0;  // a replayed log is shown instead of the capture
  std::mutex eventsLock_;  // the event queue's existence, against TakeEvent
  std::recursive_mutex listLock_;  // the trace list, for the immediate requests
  TraceList list_{};
  EventAnnouncer announcer_ = nullptr;
  void* window_ = nullptr;
  std::thread::id engineThread_;
  std::atomic<HANDLE> thread_{nullptr};
};

}  // namespace orb::analyzer
