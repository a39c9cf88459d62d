#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "decode/display.h"
#include "capture/engine.h"
#include "capture/engine_core.h"
#include "capture/receive.h"
#include "enginetypes/engine_error.h"
#include "engine/frame_pool.h"
#include "engine/ui_requests.h"
#include "analyzertest/engine_fixture.h"
#include "testsupport/machine_root.h"
#include "win32/clock.h"
#include "win32/machine_paths.h"

namespace orb::analyzer {
namespace {

// An engine core installed as the parts' hooks, dispatching on this thread.
struct CoreTest : ::testing::Test {
  EngineCore core;
  EngineHooks* previous = nullptr;
  void SetUp() override {
    ASSERT_TRUE(core.Create());
    SetTraceListMode(core.List(), kModeCircular, 0);
    previous = SetEngineHooks(&core);
    core.BindEngineThread();
  }
  void TearDown() override {
    SetEngineHooks(previous);
    ResetBoardConfigStore();
  }
  // Every event taken, display records freed.
  std::vector<EngineItem> Events() {
    std::vector<EngineItem> v;
    EngineItem e;
    while (core.TakeEvent(&e)) {
      if (e.code == EVT_DISPLAY_RECORD) FreeDisplayRecord(reinterpret_cast<DisplayRecord*>(e.b));
      v.push_back(e);
    }
    return v;
  }
  // A live board of one line whose first channel carries protocol 1,
  // selected, with the events of setting it up taken.
  void LiveBoardOfOneLine() {
    BoardConfig* board = test::BuildBoard({{0x81, 1, 3}});
    Lines(board)[0].channels[0].protocol = 1;
    SetLiveBoardConfig(MakeBoardConfigRef(board));
    SelectBoardConfig(1);
    Events();
  }
  std::vector<WORD> EventCodes() {
    std::vector<WORD> v;
    for (const EngineItem& e : Events()) v.push_back(e.code);
    return v;
  }
  std::vector<TraceRecord*> Records() {
    std::vector<TraceRecord*> v;
    for (TraceRecord* r = core.List()->head; r; r = r->next) v.push_back(r);
    return v;
  }
};

TEST_F(CoreTest, FramesLostRequestsInARowAreMerged) {
  core.PostRequest(REQ_FRAMES_LOST, 100, 2);
  core.PostRequest(REQ_FRAMES_LOST, 50, 1);
  core.PostRequest(REQ_SERVER_OPENED, 0, 0);
  core.PostRequest(REQ_FRAMES_LOST, 7, 1);
  EXPECT_EQ(GetQueueLength(core.Requests(), 1), 3u);
  EXPECT_EQ(core.DispatchQueued(), 3u);
  std::vector<EngineItem> ev = Events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].code, EVT_ERROR);
  EXPECT_EQ(ev[0].a, EngineError(kErrFramesLost, 3));
  EXPECT_EQ(ev[0].b, 150u);
  EXPECT_EQ(ev[1].code, EVT_SERVER_USER_OPENED);
  EXPECT_EQ(ev[2].a, EngineError(kErrFramesLost, 1));
  EXPECT_EQ(ev[2].b, 7u);
  // Both reports are kept in the capture.
  ASSERT_EQ(Records().size(), 2u);
  EXPECT_EQ(+Records()[0]->event.code, +EVT_ERROR);
}

// Requests of the user interface go first; codes without a row are taken
// and ignored.
TEST_F(CoreTest, UserRequestsGoFirstAndUnknownCodesAreIgnored) {
  core.PostRequest(REQ_SERVER_OPENED, 0, 0);
  core.PostRequest(0x6203, 1, 2);
  core.PostRequest(0xA107, 1, 2);
  core.PostRequest(REQ_ECHO, 0, 0);
  core.PostRequest(REQ_ECHO_VALUE, 0, 0x1234);
  EXPECT_EQ(GetQueueLength(core.Requests(), 0), 3u);
  EXPECT_EQ(core.DispatchQueued(), 5u);
  std::vector<EngineItem> ev = Events();
  ASSERT_EQ(ev.size(), 3u);
  EXPECT_EQ(ev[0].code, EVT_ECHO);
  EXPECT_EQ(ev[0].a, 45u);
  EXPECT_EQ(ev[1].code, EVT_ECHO_VALUE);
  EXPECT_EQ(ev[1].b, 0x1234u);
  EXPECT_EQ(ev[2].code, EVT_SERVER_USER_OPENED);
}

// Per-channel requests walk the selected configuration: every channel for
// b = 0, one line or one channel, nothing for a line or channel number
// above the count.
TEST_F(CoreTest, ChannelRequestsWalkTheObjectsOfTheirId) {
  BoardConfig* board = test::BuildBoard({{0x81, 1, 3}, {0x20, 1, 2}});
  board->boardNumber = 1;
  SetLiveBoardConfig(MakeBoardConfigRef(board));
  SelectBoardConfig(1);
  Events();
  struct Case {
    WORD code;
    DWORD a, id;
    std::vector<DWORD> answered;  // channel ids
  } cases[] = {
      {REQ_WATCH_SIZE, 80, 0, {0x010102, 0x020102, 0x030102, 0x010202, 0x020202}},
      {REQ_CHARSET, 1, 0x0202, {0x010202, 0x020202}},
      {REQ_CHARSET, 0, 0x020102, {0x020102}},
      {REQ_WATCH_SIZE, 9, 0x0302, {}},    // no line 3
      {REQ_WATCH_SIZE, 9, 0x030202, {}},  // no channel 3 on line 2
      {REQ_WATCH_SIZE, 9, 0x030002, {0x030102}},  // channel 3 of every line: ends at line 2
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << k.code << " " << k.id);
    core.Dispatch(k.code, k.a, k.id);
    std::vector<DWORD> ids;
    for (const EngineItem& e : Events()) {
      EXPECT_EQ(e.code, k.code == REQ_WATCH_SIZE ? EVT_WATCH_SIZE_SET : EVT_CHARSET_SET);
      EXPECT_EQ(e.c, k.a);
      ids.push_back(static_cast<DWORD>(e.b));
    }
    EXPECT_EQ(ids, k.answered);
  }
  EXPECT_EQ(+Lines(board)[0].channels[0].watchSize, 80u);
  EXPECT_EQ(+Lines(board)[0].channels[2].watchSize, 9u);
  EXPECT_EQ(+Lines(board)[1].channels[0].charset, 1u);
  EXPECT_EQ(+Lines(board)[0].channels[1].charset, 0u);
}

TEST_F(CoreTest, ImmediateRequestsAnswerFromTheTraceList) {
  core.Dispatch(REQ_BUFFER_MODE, kModeStopWhenFull, 2);
  std::vector<EngineItem> ev = Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].code, EVT_BUFFER_MODE_SET);
  EXPECT_EQ(ev[0].a, 0u);
  EXPECT_EQ(core.Call(REQ_BUFFER_MODE_OF, 0, 0), 2u);
  EXPECT_EQ(core.Call(REQ_IS_FULL, 0, 0), 0u);
  AppendTraceRecord(core.List(), test::MakeFrame(test::Addr({0x10, 1, 1, 2}), 10));
  AppendTraceRecord(core.List(), test::MakeEvent(EVT_ERROR, 2, 0));
  EXPECT_EQ(core.Call(REQ_RECORD_COUNT, 0, 0), 2u);
  EXPECT_EQ(core.Call(REQ_IS_FULL, 0, 0), 1u);
  EXPECT_EQ(core.Call(REQ_RECORD_SIZE, 1, 0), kTraceFrameHeaderSize + 10);
  EXPECT_EQ(core.Call(REQ_RECORD_SIZE, 2, 0), kTraceEventSize);
  EXPECT_EQ(core.Call(REQ_RECORD_SIZE, 3, 0), 0u);
  EXPECT_EQ(core.Call(REQ_MAX_FRAME_SIZE, 0, 0), 4608u);
  EXPECT_EQ(core.Call(REQ_ECHO, 0, 0), 0u);
  EXPECT_TRUE(Events().empty());  // immediate requests answer nothing
  core.Dispatch(REQ_BUFFER_MODE, kModeCircular, 0);
  EXPECT_EQ(core.Call(REQ_BUFFER_MODE_OF, 0, 0), 3u);
}

// The window's last event ends the event queue: later takes find nothing
// and the display records still queued are freed.
TEST_F(CoreTest, TakingTheLastEventEndsTheEventQueue) {
  core.PostEvent(EVT_ECHO, 45, 0, 0, 0);
  core.PostEvent(EVT_ENGINE_STOPPED, 0, 0, 0, 0);
  AppendTraceRecord(core.List(), test::MakeFrame(test::Addr({0x10, 1, 1, 2}), 10));
  EngineItem e;
  ASSERT_TRUE(core.TakeEvent(&e));
  EXPECT_EQ(e.code, EVT_ECHO);
  EXPECT_FALSE(core.EndTaken());
  ASSERT_TRUE(core.TakeEvent(&e));
  EXPECT_EQ(e.code, EVT_ENGINE_STOPPED);
  EXPECT_TRUE(core.EndTaken());
  EXPECT_FALSE(core.TakeEvent(&e));
  EXPECT_FALSE(core.PostEvent(EVT_ECHO, 45, 0, 0, 0));
}

// Frame requests dropped by the receive thread's put are reported to the
// engine, which keeps the report in the capture on its own thread: the
// receive thread never touches the trace list.
TEST_F(CoreTest, OverflowOnTheReceiveThreadIsReportedThroughTheEngine) {
  ASSERT_TRUE(CreateFramePool(1024 * 1024));
  const BYTE data[8] = {};
  std::thread receive([&] {
    for (DWORD i = 0; i < kRequestQueue1Capacity + 1; ++i) {
      PoolBuffer* b = StoreFrame(ObjectAddress{{0x10, 1, 1, 2}}, data, 8);
      ASSERT_NE(b, nullptr);
      core.PostRequest(REQ_FRAME, (8u << 16) | 8u, reinterpret_cast<ULONG_PTR>(b));
    }
  });
  receive.join();
  EXPECT_EQ(GetTraceRecordCount(core.List()), 0u);
  PoolStatistics st{};
  GetPoolStatistics(&st);
  EXPECT_EQ(st.buffersInUse, 1u);  // the dropped ones came back
  core.DispatchQueued();
  std::vector<TraceRecord*> records = Records();
  ASSERT_FALSE(records.empty());
  TraceRecord* report = nullptr;
  for (TraceRecord* r : records)
    if (r->kind == kTraceEvent) report = r;
  ASSERT_NE(report, nullptr);
  EXPECT_EQ(+report->event.code, +EVT_QUEUE_OVERFLOW);
  EXPECT_EQ(+report->event.a, DWORD{kErrRequestQueueOverflow});
  EXPECT_EQ(+report->event.b, kRequestQueue1Capacity);
  Events();
  FreeFramePool();
}

// The default pool and the queues hold what the fastest card's lines carry
// (two E1 lines both ways, 1,024,000 bytes a second, a frame taking at least
// 32 of them) in a sixteenth of a second while the engine thread and then
// the window are held up: 2,000 frames, none dropped, each shown.
TEST_F(CoreTest, ThePoolAndTheQueuesHoldASixteenthOfASecondOfTheFastestCardsLines) {
  LiveBoardOfOneLine();
  ASSERT_TRUE(CreateFramePool(kDefaultPoolSize));
  constexpr DWORD kBurst = 2 * 2 * 256000 / 32 / 16;
  const BYTE data[32] = {};
  std::thread receive([&] {
    for (DWORD i = 0; i < kBurst; ++i) {
      PoolBuffer* b = StoreFrame(ObjectAddress{{0x10, 1, 1, 2}}, data, 32);
      ASSERT_NE(b, nullptr) << "frame " << i;
      core.PostRequest(REQ_FRAME, (32u << 16) | 32u, reinterpret_cast<ULONG_PTR>(b));
    }
  });
  receive.join();
  EXPECT_EQ(core.DispatchQueued(), kBurst);
  DWORD shown = 0, other = 0;
  for (const EngineItem& e : Events()) (e.code == EVT_DISPLAY_RECORD ? shown : other)++;
  EXPECT_EQ(shown, kBurst);
  EXPECT_EQ(other, 0u) << "no overflow reported";
  EXPECT_EQ(GetTraceRecordCount(core.List()), kBurst);
  FreeFramePool();
}

// A window that cannot be told is tried three times, 50 ms apart; the event
// stays queued either way.
TEST_F(CoreTest, TheWindowIsToldWithRetries) {
  static std::atomic<int> attempts{0};
  static int failures = 0;
  core.SetWindow([](void* window, WORD code, MultiQueue*) -> BOOL {
    EXPECT_EQ(window, reinterpret_cast<void*>(0x77));
    EXPECT_EQ(code, EVT_ECHO);
    return ++attempts > failures;
  }, reinterpret_cast<void*>(0x77));
  clk::UseVirtual();
  for (int fail : {0, 2, 3}) {
    SCOPED_TRACE(fail);
    failures = fail;
    attempts = 0;
    BOOL told = -1;
    std::atomic<bool> done{false};
    std::thread engine([&] {
      told = core.PostEvent(EVT_ECHO, 45, 0, 0, 0);
      done = true;
    });
    // Time moves only while the engine waits for its next attempt.
    while (!done) {
      if (clk::TimedWaiters() > 0) {
        clk::Advance(kAnnounceRetryMs);
      } else {
        std::this_thread::yield();
      }
    }
    engine.join();
    EXPECT_EQ(told, fail < 3 ? 1 : 0);
    EXPECT_EQ(attempts, fail < 3 ? fail + 1 : 3);
    EngineItem e;
    ASSERT_TRUE(core.TakeEvent(&e));
    EXPECT_EQ(e.code, EVT_ECHO);
  }
  clk::UseReal();
  core.SetWindow(nullptr, nullptr);
}

// Saving through the request layer: the path is the request's own copy,
// which the engine frees; the answer carries the engine error and, for a
// file that cannot be written, the system's error that says why.
TEST_F(CoreTest, SaveLogRequestWritesTheCapture) {
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(machine::EnsureLayout());
  AppendTraceRecord(core.List(), test::MakeFrame(test::Addr({0x10, 1, 1, 2}), 10));
  std::string path = "C:\\one.olf";
  ASSERT_TRUE(RequestSaveLog(path.c_str()));
  ASSERT_TRUE(RequestSaveLog("C:\\nowhere\\two.olf"));
  core.DispatchQueued();
  std::vector<EngineItem> ev = Events();
  ASSERT_EQ(ev.size(), 2u);
  EXPECT_EQ(ev[0].code, EVT_LOG_SAVED);
  EXPECT_EQ(ev[0].a, 0u);
  EXPECT_EQ(ev[0].b, 0u);
  EXPECT_EQ(ev[1].a, DWORD{kErrLogCannotOpen});
  EXPECT_EQ(ev[1].b, ULONG_PTR{ERROR_PATH_NOT_FOUND});
  FILE* f = std::fopen(machine::MapPath(path).host.c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
}

// A log is shown instead of the capture until the user goes back to live:
// storing stays paused meanwhile; a file that cannot be replayed leaves
// the live state with an empty list.
TEST_F(CoreTest, OpenLogAndBackToLive) {
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(machine::EnsureLayout());
  for (bool withBoard : {true, false}) {
    SCOPED_TRACE(withBoard);
    if (withBoard) {
      SetLiveBoardConfig(MakeBoardConfigRef(test::BuildBoard({{0x81, 1, 3}})));
      SelectBoardConfig(1);
    } else {
      ResetBoardConfigStore();
    }
    AppendTraceRecord(core.List(), test::MakeFrame(test::Addr({0x10, 1, 1, 2}), 10));
    AppendTraceRecord(core.List(), test::MakeFrame(test::Addr({0x10, 1, 1, 2}), 12));
    ASSERT_TRUE(RequestSaveLog("C:\\shown.olf"));
    core.DispatchQueued();
    core.Dispatch(REQ_CLEAR_TRACE, 0, 0);
    Events();

    ASSERT_TRUE(RequestOpenLog("C:\\shown.olf"));
    core.DispatchQueued();
    std::vector<EngineItem> ev = Events();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back().code, EVT_LOG_OPENED);
    EXPECT_EQ(ev.back().a, 0u);
    EXPECT_EQ(GetTraceRecordCount(core.List()), 2u);
    EXPECT_TRUE(core.StoringPaused());
    EXPECT_EQ(GetLoadedBoardConfig() != nullptr, withBoard);

    core.Dispatch(REQ_BACK_TO_LIVE, 0, 0);
    ev = Events();
    ASSERT_FALSE(ev.empty());
    EXPECT_EQ(ev.back().code, EVT_BACK_TO_LIVE);
    EXPECT_EQ(ev.back().a, 0u);
    EXPECT_FALSE(core.StoringPaused());
    EXPECT_EQ(GetTraceRecordCount(core.List()), 0u);
    EXPECT_EQ(GetLoadedBoardConfig(), nullptr);
    EXPECT_EQ(GetSelectedBoardConfig(), GetLiveBoardConfig());
  }

  // A file that is not a log: the answer carries the error, the list is
  // empty and storing goes on.
  FILE* f = std::fopen(machine::MapPath("C:\\bad.olf").host.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fputs("not a log file", f);
  std::fclose(f);
  AppendTraceRecord(core.List(), test::MakeFrame(test::Addr({0x10, 1, 1, 2}), 10));
  ASSERT_TRUE(RequestOpenLog("C:\\bad.olf"));
  core.DispatchQueued();
  std::vector<EngineItem> ev = Events();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back().code, EVT_LOG_OPENED);
  EXPECT_EQ(ev.back().a, DWORD{kErrLogBadMagic});
  EXPECT_FALSE(core.StoringPaused());
  EXPECT_EQ(GetTraceRecordCount(core.List()), 0u);
  // Nothing to leave: only the answer.
  core.Dispatch(REQ_BACK_TO_LIVE, 0, 0);
  EXPECT_EQ(EventCodes(), std::vector<WORD>{EVT_BACK_TO_LIVE});
}

// Pausing on the user interface's thread drops the display, error and
// frame-not-shown events still queued; other events stay.
TEST_F(CoreTest, PauseStoringNeutralisesQueuedDisplayEvents) {
  LiveBoardOfOneLine();
  StoreTraceRecord(core.List(), test::MakeFrame(test::Addr({0x10, 1, 1, 2}), 10), kOriginLive);
  core.PostEvent(EVT_ERROR, 5, 0, 0, 0);
  core.PostEvent(EVT_ECHO, 45, 0, 0, 0);
  std::thread ui([&] { EXPECT_EQ(core.Call(REQ_PAUSE_STORING, 1, 0), 0u); });
  ui.join();
  EXPECT_TRUE(core.StoringPaused());
  EXPECT_EQ(EventCodes(), (std::vector<WORD>{EVT_VOID, EVT_VOID, EVT_ECHO, EVT_PAUSE_SET}));
  core.Call(REQ_PAUSE_STORING, 0, 0);
  EXPECT_FALSE(core.StoringPaused());
}

// A replaced record is the engine's own copy; the caller keeps its record.
TEST_F(CoreTest, ReplaceRecordTakesACopy) {
  AppendTraceRecord(core.List(), test::MakeFrame(test::Addr({0x10, 1, 1, 2}), 4));
  TraceRecord* mine = test::MakeFrame(test::Addr({0x10, 1, 1, 3}), 6);
  mine->sequence = 1;
  core.Dispatch(REQ_REPLACE_RECORD, 0, reinterpret_cast<ULONG_PTR>(mine));
  std::vector<EngineItem> ev = Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].code, EVT_RECORD_REPLACED);
  EXPECT_EQ(ev[0].a, 0u);
  EXPECT_EQ(ev[0].b, reinterpret_cast<ULONG_PTR>(mine));
  ASSERT_EQ(Records().size(), 1u);
  EXPECT_NE(Records()[0], mine);
  EXPECT_EQ(+Records()[0]->frame.object.bytes[3], 3);
  EXPECT_EQ(+Records()[0]->frame.storedLength, 6u);
  FreeTraceRecord(mine);
}

}  // namespace
}  // namespace orb::analyzer

namespace orb::analyzer {
namespace {

// The board-side requests as the engine answers them while it has no
// receive thread: every order to that thread fails with error 48.
TEST_F(CoreTest, AdapterSwitchAndUserRequestsWithoutAReceiveThread) {
  // A switch runs the switch-off step, whose reset order fails.
  core.Dispatch(REQ_SWITCH_ADAPTER, 2, 0x9013);
  EXPECT_TRUE(core.Flags() & EngineCore::kFlagSwitching);
  EXPECT_EQ(core.DispatchQueued(), 1u);  // REQ_NEXT_WATCH_OFF
  std::vector<EngineItem> ev = Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].code, EVT_ADAPTER_SWITCHED);
  EXPECT_EQ(ev[0].a, DWORD{kErrReceiveNotRunning});
  EXPECT_FALSE(core.Flags() & EngineCore::kFlagSwitching);

  // The manager user reopened on the new adapter ends a switch.
  core.Dispatch(REQ_SWITCH_ADAPTER, 3, 0);
  core.Dispatch(REQ_MANAGER_REOPENED, 0, 0);
  ev = Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].code, EVT_ADAPTER_SWITCHED);
  EXPECT_EQ(ev[0].a, 0u);
  EXPECT_EQ(ev[0].b, 3u);
  core.DispatchQueued();
  Events();

  // An access error ends a switch, else it is kept as an error record.
  core.Dispatch(REQ_SWITCH_ADAPTER, 1, 0);
  core.Dispatch(REQ_ACCESS_ERROR, 25, 7);
  ev = Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].code, EVT_ADAPTER_SWITCHED);
  EXPECT_EQ(ev[0].a, 25u);
  EXPECT_EQ(ev[0].b, 7u);
  core.DispatchQueued();
  Events();
  core.Dispatch(REQ_ACCESS_ERROR, 25, 7);
  ev = Events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].code, EVT_ERROR);
  ASSERT_EQ(Records().size(), 1u);

  // The board closed the manager user: error 43 kept, then its event; a
  // reopen after that is announced.
  core.Dispatch(REQ_MANAGER_CLOSED, 0, 0);
  core.Dispatch(REQ_MANAGER_CLOSED, kErrUserClosedByBoard, 0x10000);
  core.Dispatch(REQ_MANAGER_OPENED, 0, 0x00010000);
  core.Dispatch(REQ_MANAGER_OPENED, 0, 0x02010000);
  EXPECT_EQ(EventCodes(), (std::vector<WORD>{EVT_ERROR, EVT_USER_CLOSED_BY_BOARD, EVT_REOPENED}));
  EXPECT_EQ(Records().size(), 2u);

  // A failed receive thread is reported; one whose receive failed (its
  // session lost) starts again, waiting for the host API.
  core.Dispatch(REQ_RECEIVE_FAILED, 42, 5);
  EXPECT_EQ(EventCodes(), std::vector<WORD>{EVT_ERROR});
  EXPECT_FALSE(core.Flags() & EngineCore::kFlagEnd);
  EXPECT_TRUE(GetReceiveFlags() & kRecvAlive);
  EXPECT_TRUE(EndReceiveThread());
}

// Rediscovery and a reset of the users drop the live configuration and the
// capture; a log that is shown keeps both.
TEST_F(CoreTest, RediscoveryAndResetDropTheLiveCapture) {
  SetLiveBoardConfig(MakeBoardConfigRef(test::BuildBoard({{0x81, 1, 3}})));
  SelectBoardConfig(1);
  AppendTraceRecord(core.List(), test::MakeFrame(test::Addr({0x10, 1, 1, 2}), 10));
  Events();
  core.Dispatch(REQ_REDISCOVER, 0, 0);
  EXPECT_EQ(GetLiveBoardConfig(), nullptr);
  EXPECT_EQ(GetSelectedBoardConfig(), nullptr);
  EXPECT_EQ(GetTraceRecordCount(core.List()), 0u);
  EXPECT_EQ(EventCodes(), (std::vector<WORD>{EVT_CONFIG_SELECTED, EVT_TRACE_CLEARED, EVT_REOPENED}));
  core.Dispatch(REQ_REDISCOVER, 1, 0);
  std::vector<EngineItem> ev = Events();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back().code, EVT_REOPENED);
  EXPECT_EQ(ev.back().a, DWORD{kErrReceiveNotRunning});

  // With a log's configuration loaded, its records stay.
  SetLoadedBoardConfig(MakeBoardConfigRef(test::BuildBoard({{0x81, 1, 3}})));
  SelectBoardConfig(0);
  AppendTraceRecord(core.List(), test::MakeFrame(test::Addr({0x10, 1, 1, 2}), 10));
  Events();
  core.Dispatch(REQ_REDISCOVER, 0, 0);
  EXPECT_EQ(GetTraceRecordCount(core.List()), 1u);
  EXPECT_NE(GetSelectedBoardConfig(), nullptr);
  EXPECT_EQ(EventCodes(), std::vector<WORD>{EVT_REOPENED});

  // A reset clears whatever is shown, even during a redisplay walk.
  core.List()->flags |= kListWalk;
  core.Dispatch(REQ_RESET_USERS, 0, 0);
  EXPECT_EQ(GetTraceRecordCount(core.List()), 0u);
  EXPECT_FALSE(core.List()->flags & kListWalk);
  ev = Events();
  ASSERT_FALSE(ev.empty());
  EXPECT_EQ(ev.back().code, EVT_ADAPTER_SWITCHED);
  EXPECT_EQ(ev.back().a, DWORD{kErrReceiveNotRunning});
}

// A stop without a receive thread ends the loop at once; the errors still
// queued for the window are dropped.
TEST_F(CoreTest, StopEndsTheLoopWithoutAReceiveThread) {
  core.PostEvent(EVT_ERROR, 5, 0, 0, 0);
  core.Dispatch(REQ_STOP_ENGINE, 0, 0);
  EXPECT_TRUE(core.Flags() & EngineCore::kFlagStopping);
  EXPECT_TRUE(core.Flags() & EngineCore::kFlagEnd);
  EXPECT_TRUE(core.StoringPaused());
  EXPECT_EQ(EventCodes(), std::vector<WORD>{EVT_VOID});
}

}  // namespace
}  // namespace orb::analyzer
