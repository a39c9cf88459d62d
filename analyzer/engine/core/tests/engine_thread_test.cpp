#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "decode/display.h"
#include "capture/engine.h"
#include "enginetypes/engine_error.h"
#include "engine/frame_pool.h"
#include "engine/ui_requests.h"
#include "capture/receive.h"
#include "logfile/host_info.h"
#include "model/config_store.h"
#include "scripted_host_api.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "win32/clock.h"
#include "win32/machine_paths.h"
#include "win32/thread.h"

namespace orb::analyzer {
namespace {

std::atomic<int> gAnnounced{0};
BOOL Announce(void* window, WORD, MultiQueue*) {
  EXPECT_EQ(window, reinterpret_cast<void*>(0x55));
  ++gAnnounced;
  return 1;
}

// Takes events until one with the code comes (display records freed); the
// codes taken on the way.
std::vector<WORD> TakeUntil(WORD code) {
  std::vector<WORD> taken;
  EXPECT_TRUE(orb::test::Eventually([&] {
    EngineItem e;
    while (TakeEngineEvent(&e)) {
      if (e.code == EVT_DISPLAY_RECORD) FreeDisplayRecord(reinterpret_cast<DisplayRecord*>(e.b));
      taken.push_back(e.code);
      if (e.code == code) return true;
    }
    return false;
  }));
  return taken;
}

TEST(EngineThread, StartsServesRequestsAndStops) {
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(machine::EnsureLayout());
  test::ScriptedHostApi board;
  board.SetAnswerer(&test::ScriptedHostApi::SrBoardAnswer);
  ASSERT_TRUE(SetPoolSize(100));
  EXPECT_EQ(GetPoolSize(), 2048u);
  gAnnounced = 0;
  EngineCore* core = StartEngine(&Announce, reinterpret_cast<void*>(0x55), 0);
  ASSERT_NE(core, nullptr);
  EXPECT_EQ(GetEngine(), core);
  // Settings and a second engine are refused while it runs.
  EXPECT_FALSE(SetPoolSize(4096));
  EXPECT_FALSE(EnableEngineStatistics());
  EXPECT_EQ(StartEngine(nullptr, nullptr, 0), nullptr);
  EXPECT_EQ(GetEngineError(), DWORD{kErrEngineThreadStart});

  std::vector<WORD> start = TakeUntil(EVT_HOST_INFO_SELECTED);
  EXPECT_EQ(start, (std::vector<WORD>{EVT_ENGINE_STARTED, EVT_ENGINE_READY, EVT_HOST_INFO_SELECTED}));
  EXPECT_NE(logfile::GetHostInfo(), nullptr);
  PoolStatistics st{};
  GetPoolStatistics(&st);
  EXPECT_EQ(st.size, 2048u);
  // The receive thread has opened its users on the scripted board, and line
  // discovery has found its SR line.
  EXPECT_EQ(TakeUntil(EVT_CONFIG_SELECTED), (std::vector<WORD>{EVT_SERVER_USER_OPENED, EVT_CONFIG_SELECTED}));
  ASSERT_NE(GetSelectedBoardConfig(), nullptr);
  EXPECT_EQ(+GetSelectedBoardConfig()->boardType, 0x9008u);
  EXPECT_EQ(Lines(GetSelectedBoardConfig())[0].port, 1);

  ASSERT_TRUE(RequestEcho());
  EXPECT_EQ(TakeUntil(EVT_ECHO), std::vector<WORD>{EVT_ECHO});
  EXPECT_EQ(CallEngine(REQ_MAX_FRAME_SIZE, 0, 0), 4608u);
  EXPECT_EQ(CallEngine(REQ_BUFFER_MODE_OF, 0, 0), 3u);
  EXPECT_EQ(gAnnounced.load(), 6);

  // With no watch on the stop closes the receive thread's users, which ends
  // the loop; the last event releases the engine, which then frees what it
  // owns. The stop raises the engine thread to the highest normal priority.
  EXPECT_EQ(GetEngineThreadPriority(), THREAD_PRIORITY_NORMAL);
  ASSERT_TRUE(StopEngine());
  EXPECT_EQ(GetEngineThreadPriority(), THREAD_PRIORITY_HIGHEST);
  EXPECT_EQ(TakeUntil(EVT_ENGINE_STOPPED).back(), EVT_ENGINE_STOPPED);
  EngineItem e;
  EXPECT_FALSE(TakeEngineEvent(&e));
  EXPECT_TRUE(WaitEngineEnd());
  EXPECT_EQ(GetEngine(), nullptr);
  EXPECT_EQ(GetEngineThreadPriority(), THREAD_PRIORITY_ERROR_RETURN);
  EXPECT_FALSE(WaitEngineEnd());
  GetPoolStatistics(&st);
  EXPECT_EQ(st.size, 0u);
  EXPECT_EQ(logfile::GetHostInfo(), nullptr);
  EXPECT_EQ(GetReceiveFlags(), 0u);
  EXPECT_FALSE(board.ClientOpen());

  // A new engine can start once the old one is gone, without a window.
  ASSERT_TRUE(SetPoolSize(kDefaultPoolSize));
  ASSERT_NE(StartEngine(nullptr, nullptr, 1), nullptr);
  TakeUntil(EVT_ENGINE_READY);
  ASSERT_TRUE(StopEngine());
  TakeUntil(EVT_ENGINE_STOPPED);
  EXPECT_TRUE(WaitEngineEnd());
}

// With statistics on, the time the engine thread waits for requests is
// counted, on the machine's clock.
TEST(EngineThread, StatisticsCountTheTimeSpentWaiting) {
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(machine::EnsureLayout());
  test::ScriptedHostApi board;
  board.SetAnswerer(&test::ScriptedHostApi::UsersAnswer);
  clk::UseVirtual();
  ASSERT_TRUE(EnableEngineStatistics());
  EngineCore* core = StartEngine(nullptr, nullptr, 0);
  ASSERT_NE(core, nullptr);
  // Once the users are open the receive thread posts nothing more (the
  // adapter type is never answered, and virtual time stays short of its
  // time-out).
  TakeUntil(EVT_SERVER_USER_OPENED);
  ASSERT_TRUE(orb::test::Eventually([&] { return (core->Flags() & EngineCore::kFlagWaiting) != 0; }));
  core->TakeWaitedMs();
  clk::Advance(100);
  // A read while the engine waits counts the wait so far.
  EXPECT_EQ(core->TakeWaitedMs(), 100u);
  clk::Advance(250);
  ASSERT_TRUE(RequestEcho());
  TakeUntil(EVT_ECHO);
  EXPECT_EQ(core->TakeWaitedMs(), 250u);
  EXPECT_EQ(core->TakeWaitedMs(), 0u);
  EXPECT_EQ(GetMaxFrameSize(), 4608u);
  EXPECT_EQ(GetStoredSize(1), 0u);
  PauseStoring(1);
  EXPECT_TRUE(core->StoringPaused());
  ASSERT_TRUE(StopEngine());
  TakeUntil(EVT_ENGINE_STOPPED);
  EXPECT_TRUE(WaitEngineEnd());
  DisableEngineStatistics();
  clk::UseReal();
}

// The engine starts its receive thread on its adapter, which opens both
// users; captured frames become trace records; the stop closes the server
// user, then the manager user, and the engine ends once the receive thread
// has. A stop right after the engine is ready reaches the receive thread too.
TEST(EngineThread, CapturesThroughItsReceiveThreadAndClosesItsUsersAtTheStop) {
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(machine::EnsureLayout());
  test::ScriptedHostApi board;
  board.SetAnswerer(&test::ScriptedHostApi::UsersAnswer);
  ASSERT_NE(StartEngine(nullptr, nullptr, 2), nullptr);
  TakeUntil(EVT_SERVER_USER_OPENED);
  std::vector<test::SentPrim> sent = board.Sent();
  ASSERT_GE(sent.size(), 1u);
  EXPECT_EQ(sent[0].data, (test::Bytes{0xFF, 0xFF, 0, 2}));
  ASSERT_TRUE(orb::test::Eventually([&] { return board.CountSent(SVR_GET_VAR) == 1; }));

  board.Deliver(SVR_SIGNAL, {0x10, 0x01, 0x01}, {0x02, 0x01, 0x7F});
  ASSERT_TRUE(orb::test::Eventually([&] { return board.CountSent(SVR_DATA_ACK) == 1; }));
  PoolStatistics st{};
  ASSERT_TRUE(orb::test::Eventually([&] {
    GetPoolStatistics(&st);
    return st.framesStored == 1 && st.buffersInUse == 0;  // stored, and given back by the engine
  }));

  ASSERT_TRUE(StopEngine());
  std::vector<WORD> last = TakeUntil(EVT_ENGINE_STOPPED);
  EXPECT_EQ(last.back(), EVT_ENGINE_STOPPED);
  EXPECT_TRUE(WaitEngineEnd());
  std::vector<WORD> codes = board.SentCodes();
  ASSERT_GE(codes.size(), 2u);
  EXPECT_EQ(std::vector<WORD>(codes.end() - 2, codes.end()), (std::vector<WORD>{SVR_CLOSE_USER, MGR_CLOSE_USER}));
  EXPECT_FALSE(board.ClientOpen());

  ASSERT_NE(StartEngine(nullptr, nullptr, 0), nullptr);
  TakeUntil(EVT_ENGINE_READY);
  ASSERT_TRUE(StopEngine());
  TakeUntil(EVT_ENGINE_STOPPED);
  EXPECT_TRUE(WaitEngineEnd());
  EXPECT_EQ(GetReceiveFlags(), 0u);
}

// An adapter switch closes the users and opens them on the new adapter,
// and discovery runs there again; a manager user that the board closed is
// reported, and a rediscovery that reopens it tells the window.
TEST(EngineThread, SwitchesAdapterAndReopensAUserTheBoardClosed) {
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(machine::EnsureLayout());
  test::ScriptedHostApi board;
  board.SetAnswerer(&test::ScriptedHostApi::SrBoardAnswer);
  ASSERT_NE(StartEngine(nullptr, nullptr, 1), nullptr);
  TakeUntil(EVT_CONFIG_SELECTED);

  ASSERT_TRUE(RequestAdapter(3, 0xFFFFFFFF));
  std::vector<WORD> taken = TakeUntil(EVT_ADAPTER_SWITCHED);
  EXPECT_EQ(taken.back(), EVT_ADAPTER_SWITCHED);
  TakeUntil(EVT_CONFIG_SELECTED);  // discovered again on the new adapter
  std::vector<test::Bytes> opens;
  for (const test::SentPrim& s : board.Sent()) {
    if (s.code == MGR_OPEN_USER) opens.push_back(s.data);
  }
  EXPECT_EQ(opens, (std::vector<test::Bytes>{{0xFF, 0xFF, 0, 1}, {0xFF, 0xFF, 0, 3}}));
  EXPECT_EQ(GetReceiveFlags() & 0xFFFF, 3u);
  ASSERT_NE(GetSelectedBoardConfig(), nullptr);
  EXPECT_EQ(GetSelectedBoardConfig()->boardNumber, 3);

  // The board closes the manager user on its own.
  board.Deliver(MGR_USER_CLOSED);
  EXPECT_EQ(TakeUntil(EVT_USER_CLOSED_BY_BOARD).back(), EVT_USER_CLOSED_BY_BOARD);
  ASSERT_TRUE(RequestRediscover(1));
  EXPECT_EQ(TakeUntil(EVT_REOPENED).back(), EVT_REOPENED);
  TakeUntil(EVT_CONFIG_SELECTED);

  ASSERT_TRUE(StopEngine());
  TakeUntil(EVT_ENGINE_STOPPED);
  EXPECT_TRUE(WaitEngineEnd());
}

// The host API goes away under a running capture (the client's receive
// fails, as when the kernel host restarts): the engine says so, tries a
// client again every second until one opens, opens its users on the same
// adapter, discovers the lines again and switches the lost session's capture
// on again. A stop while it waits for the host API ends the engine.
TEST(EngineThread, ALostSessionIsOpenedAgainWithItsCaptureOnceTheHostIsBack) {
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(machine::EnsureLayout());
  test::ScriptedHostApi board;
  board.SetAnswerer([](test::ScriptedHostApi& api, const test::SentPrim& s) {
    test::ScriptedHostApi::SrBoardAnswer(api, s);
    if (s.code == SVR_SIGNAL_ON) api.Deliver(SVR_SIGNAL_STAT_ON, s.param, {});
    if (s.code == SVR_SIGNAL_OFF) api.Deliver(SVR_SIGNAL_STAT_OFF, s.param, {});
  });
  auto signalsOn = [&] {
    std::vector<test::Bytes> on;
    for (const test::SentPrim& s : board.Sent())
      if (s.code == SVR_SIGNAL_ON) on.push_back(s.param);
    return on;
  };
  clk::UseVirtual();
  ASSERT_NE(StartEngine(nullptr, nullptr, 2), nullptr);
  TakeUntil(EVT_CONFIG_SELECTED);
  const DWORD channel = 3 | 1u << 8 | 1u << 16;  // card 2, line 1, channel 1
  ASSERT_TRUE(RequestProtocol(channel, 1));
  TakeUntil(EVT_PROTOCOL_SET);
  const std::vector<test::Bytes> switched = signalsOn();
  ASSERT_EQ(switched.size(), 2u);  // both directions
  BoardConfig* lost = GetLiveBoardConfig();

  board.LoseClient();
  EXPECT_EQ(TakeUntil(EVT_ERROR).back(), EVT_ERROR);
  // While the host API is gone, a client is asked for every second, in vain.
  const int asked = board.OpenAttempts();
  EXPECT_TRUE(orb::test::Eventually([&] {
    clk::Advance(kClientRetryMs);
    return board.OpenAttempts() >= asked + 2;
  }));
  EXPECT_EQ(board.Opens(), 1);
  board.FailOpen(false);
  EXPECT_TRUE(orb::test::Eventually([&] {
    clk::Advance(kClientRetryMs);
    return board.Opens() == 2;
  }));
  TakeUntil(EVT_CONFIG_SELECTED);
  EXPECT_EQ(GetReceiveFlags() & 0xFFFF, 2u);
  ASSERT_NE(GetLiveBoardConfig(), nullptr);
  EXPECT_NE(GetLiveBoardConfig(), lost);
  TakeUntil(EVT_PROTOCOL_SET);
  EXPECT_TRUE(orb::test::Eventually([&] { return signalsOn().size() == 4; }));
  const std::vector<test::Bytes> again = signalsOn();
  EXPECT_EQ(std::vector<test::Bytes>(again.begin() + 2, again.end()), switched);
  EXPECT_TRUE(orb::test::Eventually([] { return Lines(GetLiveBoardConfig())[0].channels[0].protocol == 1; }));

  // Lost again; the engine stops while it waits for the host API.
  board.LoseClient();
  TakeUntil(EVT_ERROR);
  ASSERT_TRUE(clk::AwaitTimedWaiters(1));  // the receive thread, waiting for the host API
  ASSERT_TRUE(StopEngine());
  TakeUntil(EVT_ENGINE_STOPPED);
  EXPECT_TRUE(WaitEngineEnd());
  EXPECT_EQ(board.Opens(), 2);
  clk::UseReal();
}

// The client opens but every receive fails at once (error 42): the engine
// says so once and opens the session again at most once a second, instead
// of opening and failing again and again with a row each time; once the
// receives work, the session and its discovery are back, and a later loss is
// said again. A stop during the pause ends the engine.
TEST(EngineThread, ASessionWhoseReceivesFailAtOnceIsOpenedAgainOnceASecondAndSaidOnce) {
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(machine::EnsureLayout());
  test::ScriptedHostApi board;
  board.SetAnswerer(&test::ScriptedHostApi::SrBoardAnswer);
  // The engine errors among the events that came, display records freed.
  auto errors = [] {
    std::vector<DWORD> found;
    EngineItem e;
    while (TakeEngineEvent(&e)) {
      if (e.code == EVT_DISPLAY_RECORD) FreeDisplayRecord(reinterpret_cast<DisplayRecord*>(e.b));
      if (e.code == EVT_ERROR) found.push_back(EngineErrorNumber(e.a));
    }
    return found;
  };
  // Until the receive thread waits out its pause (or opens more clients
  // than allowed).
  auto paused = [&](int opens) {
    EXPECT_TRUE(orb::test::Eventually([&] { return clk::TimedWaiters() >= 1 || board.Opens() > opens; }));
    return board.Opens() == opens;
  };
  clk::UseVirtual();
  ASSERT_NE(StartEngine(nullptr, nullptr, 2), nullptr);
  TakeUntil(EVT_CONFIG_SELECTED);
  ASSERT_EQ(board.Opens(), 1);

  board.FailReceives(true);
  EXPECT_EQ(TakeUntil(EVT_ERROR).back(), EVT_ERROR);
  // Reopened at once, failed at once: then one client a second.
  EXPECT_TRUE(paused(2)) << board.Opens() << " clients opened without a pause";
  for (int opens = 3; opens <= 4; ++opens) {
    clk::Advance(kClientRetryMs);
    ASSERT_TRUE(orb::test::Eventually([&] { return board.Opens() >= opens; }));
    EXPECT_TRUE(paused(opens)) << board.Opens() << " clients opened, " << opens << " expected";
  }
  EXPECT_EQ(errors(), std::vector<DWORD>{}) << "said once";

  board.FailReceives(false);
  clk::Advance(kClientRetryMs);
  TakeUntil(EVT_CONFIG_SELECTED);
  EXPECT_EQ(board.Opens(), 5);
  EXPECT_EQ(GetReceiveFlags() & 0xFFFF, 2u);

  // Lost again a second later, said again and opened again at once; the
  // engine stops during the pause that follows.
  clk::Advance(kClientRetryMs);
  board.FailReceives(true);
  ASSERT_TRUE(orb::test::Eventually([&] { return board.Opens() == 6; }));
  EXPECT_TRUE(paused(6));
  EXPECT_EQ(errors(), std::vector<DWORD>{kErrReceiveFailed});
  ASSERT_TRUE(StopEngine());
  TakeUntil(EVT_ENGINE_STOPPED);
  EXPECT_TRUE(WaitEngineEnd());
  EXPECT_EQ(board.Opens(), 6);
  clk::UseReal();
}

}  // namespace
}  // namespace orb::analyzer
