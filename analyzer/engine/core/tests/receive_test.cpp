#include "capture/receive.h"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "enginetypes/engine_codes.h"
#include "enginetypes/engine_error.h"
#include "enginetypes/engine_link.h"
#include "engine/frame_pool.h"
#include "scripted_host_api.h"
#include "testsupport/eventually.h"
#include "win32/clock.h"

namespace orb::analyzer {
namespace {

using test::BoardPrim;
using test::Bytes;
using test::ScriptedHostApi;
using orb::test::Eventually;

struct Req {
  WORD code;
  DWORD a;
  ULONG_PTR b;
};

// Records what the receive thread posts to the engine, from any thread.
class ThreadSafeHooks : public EngineHooks {
 public:
  ThreadSafeHooks() { previous_ = SetEngineHooks(this); }
  ~ThreadSafeHooks() override { SetEngineHooks(previous_); }
  BOOL PostEvent(WORD, DWORD, ULONG_PTR, DWORD, DWORD) override { return 1; }
  BOOL PostRequest(WORD code, DWORD a, ULONG_PTR b) override {
    std::lock_guard<std::mutex> g(lock_);
    requests_.push_back({code, a, b});
    return 1;
  }
  void NeutraliseDisplayEvents() override {}
  std::vector<Req> Requests() {
    std::lock_guard<std::mutex> g(lock_);
    return requests_;
  }
  std::vector<Req> Of(WORD code) {
    std::vector<Req> v;
    for (const Req& r : Requests()) {
      if (r.code == code) v.push_back(r);
    }
    return v;
  }
  bool Has(WORD code) { return !Of(code).empty(); }

 private:
  EngineHooks* previous_ = nullptr;
  std::mutex lock_;
  std::vector<Req> requests_;
};

class ReceiveThreadTest : public ::testing::Test {
 protected:
  // On the virtual clock: the answer time-out (500 ms after each request of
  // the thread's) passes only when a test moves the time, never because a
  // loaded machine left the test's thread waiting that long.
  void SetUp() override {
    clk::UseVirtual();
    ASSERT_TRUE(CreateFramePool(64 * 1024));
    api_.SetAnswerer(&ScriptedHostApi::UsersAnswer);
  }
  void TearDown() override {
    if (GetReceiveFlags() & kRecvLoopRuns) {
      StopReceiveThread();
      EXPECT_TRUE(Eventually([] { return !(GetReceiveFlags() & kRecvLoopRuns); }));
    }
    StopReceiveThread();
    SetStoringPaused(0);
    FreeFramePool();
    clk::UseReal();
  }
  // Starts with both users opened, as the engine does.
  void StartOpen(WORD adapter = 0) {
    ASSERT_TRUE(StartReceiveThread(adapter | kStartOpenManager | kStartOpenServer));
    ASSERT_TRUE(Eventually([&] { return hooks_.Has(REQ_SERVER_OPENED); }));
    ASSERT_TRUE(Eventually([&] { return api_.CountSent(SVR_GET_VAR) == 1; }));
  }
  // Stops and waits for the thread's end; the request that reported it.
  WORD StopAndJoin() {
    EXPECT_FALSE(StopReceiveThread());  // the thread is told; it reports its end
    EXPECT_TRUE(Eventually([&] { return hooks_.Has(REQ_RECEIVE_ENDED) || hooks_.Has(REQ_RECEIVE_FAILED); }));
    EXPECT_TRUE(Eventually([] { return !(GetReceiveFlags() & kRecvLoopRuns); }));
    EXPECT_TRUE(StopReceiveThread());
    EXPECT_EQ(GetReceiveFlags(), 0u);
    return hooks_.Has(REQ_RECEIVE_ENDED) ? REQ_RECEIVE_ENDED : REQ_RECEIVE_FAILED;
  }
  static Bytes Pattern(std::size_t n, BYTE seed) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<BYTE>(seed + i * 7);
    return b;
  }

  ThreadSafeHooks hooks_;
  ScriptedHostApi api_;
};

// The users open at start (manager, then server, then the adapter type is
// asked for) and close at the stop, server first; the thread then ends
// cleanly. The manager user names the adapter only when it is not 0.
TEST_F(ReceiveThreadTest, OpensAndClosesItsUsersInOrder) {
  struct Case {
    WORD adapter;
    Bytes openData;
  };
  for (const Case& c : {Case{0, {}}, Case{3, {0xFF, 0xFF, 0x00, 0x03}}, Case{0x0102, {0xFF, 0xFF, 0x01, 0x02}}}) {
    SCOPED_TRACE(c.adapter);
    ThreadSafeHooks hooks;
    ScriptedHostApi api;
    api.SetAnswerer(&ScriptedHostApi::UsersAnswer);
    ASSERT_TRUE(StartReceiveThread(c.adapter | kStartOpenManager | kStartOpenServer));
    ASSERT_TRUE(Eventually([&] { return api.CountSent(SVR_GET_VAR) == 1; }));
    std::vector<test::SentPrim> sent = api.Sent();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0].code, MGR_OPEN_USER);
    EXPECT_EQ(sent[0].data, c.openData);
    EXPECT_EQ(sent[0].session, 0u);
    EXPECT_EQ(sent[1].code, SVR_OPEN_USER);
    EXPECT_EQ(sent[2].param, (Bytes{0x7F, 0x01, 0, 0, 0, 0, 0, 0}));
    DWORD flags = GetReceiveFlags();
    EXPECT_EQ(flags & 0xFFFF, c.adapter);
    EXPECT_EQ(flags & (kRecvManagerOpen | kRecvServerOpen), DWORD{kRecvManagerOpen | kRecvServerOpen});
    EXPECT_TRUE(IsReceiveReady());

    EXPECT_FALSE(StopReceiveThread());
    ASSERT_TRUE(Eventually([&] { return hooks.Has(REQ_RECEIVE_ENDED); }));
    EXPECT_EQ(api.SentCodes(), (std::vector<WORD>{MGR_OPEN_USER, SVR_OPEN_USER, SVR_GET_VAR, SVR_CLOSE_USER,
                                                   MGR_CLOSE_USER}));
    std::vector<WORD> codes;
    for (const Req& r : hooks.Requests()) codes.push_back(r.code);
    EXPECT_EQ(codes, (std::vector<WORD>{REQ_RECEIVE_STARTED, REQ_MANAGER_OPENED, REQ_SERVER_OPENED,
                                        REQ_SERVER_CLOSED, REQ_MANAGER_CLOSED, REQ_RECEIVE_ENDED}));
    EXPECT_EQ(hooks.Of(REQ_MANAGER_CLOSED)[0].a, 0u);  // closed on request, not by the board
    ASSERT_TRUE(Eventually([] { return !(GetReceiveFlags() & kRecvLoopRuns); }));
    EXPECT_TRUE(StopReceiveThread());
    EXPECT_FALSE(api.ClientOpen());
  }
}

// The receive pending at the stop is cancelled by the client's close, after
// the loop has returned: what it was given must outlive the loop's frame.
TEST_F(ReceiveThreadTest, TheReceivePendingAtTheStopEndsIntoTheThreadsOwnRecord) {
  ASSERT_TRUE(StartReceiveThread(0));  // no users: the stop ends the wait at once
  ASSERT_TRUE(Eventually([] { return (GetReceiveFlags() & kRecvLoopRuns) != 0; }));
  ASSERT_TRUE(Eventually([&] { return api_.HasPendingReceive(); }));
  EXPECT_EQ(StopAndJoin(), REQ_RECEIVE_ENDED);
  EXPECT_FALSE(api_.ClientOpen());
  EXPECT_EQ(api_.EndedIntoAStack(), 0);
}

// Without an open user the stop takes effect at once; without a client the
// thread waits for the next command and then ends.
TEST_F(ReceiveThreadTest, StopsAtOnceWithoutUsersAndWithoutClient) {
  ASSERT_TRUE(StartReceiveThread(2));
  ASSERT_TRUE(Eventually([] { return (GetReceiveFlags() & kRecvLoopRuns) != 0; }));
  EXPECT_EQ(StopAndJoin(), REQ_RECEIVE_ENDED);
  EXPECT_TRUE(api_.SentCodes().empty());

  ThreadSafeHooks hooks;
  api_.FailOpen(true);
  ASSERT_TRUE(StartReceiveThread(kStartOpenManager | kStartOpenServer));
  ASSERT_TRUE(Eventually([&] { return hooks.Has(REQ_ACCESS_ERROR); }));
  EXPECT_EQ(hooks.Of(REQ_ACCESS_ERROR)[0].a, DWORD{kErrOpenClient});
  EXPECT_EQ(hooks.Of(REQ_ACCESS_ERROR)[0].b, GT4_ERR_API_NOT_FOUND);
  EXPECT_FALSE(StopReceiveThread());
  ASSERT_TRUE(Eventually([&] { return hooks.Has(REQ_RECEIVE_ENDED); }));
  ASSERT_TRUE(Eventually([] { return !(GetReceiveFlags() & kRecvLoopRuns); }));
  EXPECT_TRUE(StopReceiveThread());
  EXPECT_TRUE(api_.SentCodes().empty());
}

// A data indication in parts: parts that fit are kept one after the other;
// beyond 4608 bytes they go through the overflow buffer and only count.
TEST_F(ReceiveThreadTest, KeepsPartsUpTo4608BytesAndCountsTheRest) {
  StartOpen();
  struct Case {
    std::vector<std::size_t> parts;
    WORD stored;
    WORD length;
  };
  const Case cases[] = {
      {{100, 200}, 300, 300},
      {{4000, 4000, 1000}, 4608, 9000},
      {{4608, 1}, 4608, 4609},
      {{5000}, 4608, 5000},  // one buffer longer than the room, received in pieces
  };
  BYTE seed = 1;
  std::size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    BoardPrim p{SVR_SIGNAL, {0x10, 1, 2}, {}};
    Bytes all;
    for (std::size_t size : c.parts) {
      p.buffers.push_back(Pattern(size, seed++));
      all.insert(all.end(), p.buffers.back().begin(), p.buffers.back().end());
    }
    api_.Deliver(p);
    ++n;
    ASSERT_TRUE(Eventually([&] { return hooks_.Of(REQ_FRAME).size() == n; }));
    Req r = hooks_.Of(REQ_FRAME).back();
    EXPECT_EQ(r.a, DWORD{c.stored} << 16 | c.length);
    auto* buffer = reinterpret_cast<PoolBuffer*>(r.b);
    ASSERT_EQ(PoolStoredLength(buffer), c.stored);
    EXPECT_EQ(Bytes(PoolData(buffer), PoolData(buffer) + c.stored), Bytes(all.begin(), all.begin() + c.stored));
    EXPECT_EQ(buffer->object.bytes[0], 0x10);
    EXPECT_EQ(buffer->object.bytes[2], 2);
    ReleaseFrame(buffer);
    ASSERT_TRUE(Eventually([&] { return api_.CountSent(SVR_DATA_ACK) == n; }));
  }
}

// Every SVR_SIGNAL is acknowledged exactly once, whatever became of it; a
// loss is always counted: the pool's in REQ_FRAMES_LOST, the board's in
// REQ_BOARD_DATA_LOST (not while paused).
TEST_F(ReceiveThreadTest, AcknowledgesEveryIndicationAndCountsEveryLoss) {
  FreeFramePool();
  ASSERT_TRUE(CreateFramePool(2048));
  StartOpen();
  // A flood that the engine does not take: the pool fills, and every frame
  // is either handed over or counted as lost.
  const DWORD kFlood = 200;
  for (DWORD i = 0; i < kFlood; ++i) api_.Deliver(SVR_SIGNAL, {0x10, 1, 1}, Pattern(100, BYTE(i)));
  ASSERT_TRUE(Eventually([&] { return api_.CountSent(SVR_DATA_ACK) == kFlood; }));
  std::vector<Req> frames = hooks_.Of(REQ_FRAME);
  DWORD lost = 0;
  for (const Req& r : hooks_.Of(REQ_FRAMES_LOST)) {
    EXPECT_EQ(r.a, 100u);
    lost += static_cast<DWORD>(r.b);
  }
  EXPECT_GT(lost, 0u);
  EXPECT_EQ(frames.size() + lost, kFlood);
  for (const Req& r : frames) ReleaseFrame(reinterpret_cast<PoolBuffer*>(r.b));

  // Empty: reported, acknowledged. Paused: neither stored nor reported, but
  // acknowledged; the board's loss is reported only while storing.
  api_.Deliver(SVR_SIGNAL, {0x10, 1, 1});
  api_.Deliver(SVR_DATA_LOST, {0x10, 1, 1});
  // Taken together, the two are acknowledged after the loss is reported.
  ASSERT_TRUE(Eventually([&] { return hooks_.Has(REQ_BOARD_DATA_LOST); }));
  ASSERT_TRUE(Eventually([&] { return api_.CountSent(SVR_DATA_ACK) == kFlood + 1; }));
  ASSERT_EQ(hooks_.Of(REQ_ACCESS_ERROR).size(), 1u);
  EXPECT_EQ(hooks_.Of(REQ_ACCESS_ERROR)[0].a, DWORD{kErrEmptyIndication});
  SetStoringPaused(1);
  api_.Deliver(SVR_SIGNAL, {0x10, 1, 1}, Pattern(10, 0));
  api_.Deliver(SVR_DATA_LOST, {0x10, 1, 1});
  api_.Deliver(SVR_SIGNAL, {0x10, 1, 1}, Pattern(10, 0));
  ASSERT_TRUE(Eventually([&] { return api_.CountSent(SVR_DATA_ACK) == kFlood + 3; }));
  EXPECT_EQ(hooks_.Of(REQ_BOARD_DATA_LOST).size(), 1u);
  EXPECT_EQ(hooks_.Of(REQ_FRAME).size(), frames.size());
  SetStoringPaused(0);

  // An acknowledgement that cannot be sent stays owed and goes out with the
  // next: the board's window does not shrink.
  api_.FailSends(1);
  api_.Deliver(SVR_SIGNAL, {0x10, 1, 1}, Pattern(10, 0));
  ASSERT_TRUE(Eventually([&] { return hooks_.Of(REQ_ACCESS_ERROR).size() == 2; }));
  EXPECT_EQ(hooks_.Of(REQ_ACCESS_ERROR)[1].a, EngineError(kErrSendFailed, SVR_DATA_ACK));
  EXPECT_EQ(hooks_.Of(REQ_ACCESS_ERROR)[1].b, GT4_ERR_QUEUE_FULL);
  EXPECT_EQ(OwedDataAcks(), 1u);
  api_.Deliver(SVR_SIGNAL, {0x10, 1, 1}, Pattern(10, 0));
  ASSERT_TRUE(Eventually([&] { return api_.CountSent(SVR_DATA_ACK) == kFlood + 5; }));
  EXPECT_TRUE(Eventually([] { return OwedDataAcks() == 0; }));
  EXPECT_EQ(StopAndJoin(), REQ_RECEIVE_ENDED);
}

// Frames received together are acknowledged together: what is owed goes in
// one exchange once nothing received is left to hand out (before a receive
// that may wait), and before any other primitive the thread sends.
TEST_F(ReceiveThreadTest, FramesReceivedTogetherAreAcknowledgedTogether) {
  StartOpen();
  const std::size_t before = api_.SendExchanges().size();
  const BoardPrim frame{SVR_SIGNAL, {0x10, 1, 1}, {Pattern(20, 1)}};
  api_.DeliverTogether(std::vector<BoardPrim>(5, frame));
  ASSERT_TRUE(Eventually([&] { return api_.CountSent(SVR_DATA_ACK) == 5; }));
  std::vector<std::size_t> exchanges = api_.SendExchanges();
  EXPECT_EQ(std::vector<std::size_t>(exchanges.begin() + static_cast<std::ptrdiff_t>(before), exchanges.end()),
            std::vector<std::size_t>{5});
  ASSERT_TRUE(Eventually([&] { return hooks_.Of(REQ_FRAME).size() == 5; }));
  for (const Req& r : hooks_.Of(REQ_FRAME)) ReleaseFrame(reinterpret_cast<PoolBuffer*>(r.b));

  // The server user's close is answered with the manager user's close,
  // after the frames before it are acknowledged.
  api_.DeliverTogether({frame, frame, BoardPrim{SVR_USER_CLOSED, {}, {}}});
  ASSERT_TRUE(Eventually([&] { return api_.CountSent(MGR_CLOSE_USER) == 1; }));
  std::vector<WORD> codes = api_.SentCodes();
  ASSERT_GE(codes.size(), 3u);
  EXPECT_EQ(std::vector<WORD>(codes.end() - 3, codes.end()), (std::vector<WORD>{SVR_DATA_ACK, SVR_DATA_ACK, MGR_CLOSE_USER}));
  EXPECT_EQ(OwedDataAcks(), 0u);
  std::vector<Req> frames = hooks_.Of(REQ_FRAME);
  ASSERT_EQ(frames.size(), 7u);
  for (std::size_t i = 5; i < frames.size(); ++i) ReleaseFrame(reinterpret_cast<PoolBuffer*>(frames[i].b));
}

// A request the board does not answer within 500 ms is reported with error
// 41 and the wait goes on; while closing, the loop ends instead, so a dead
// board cannot block the stop.
TEST_F(ReceiveThreadTest, ReportsUnansweredRequestsAndStopsDespiteADeadBoard) {
  // The board opens the manager user and then falls silent.
  api_.SetAnswerer([](ScriptedHostApi& api, const test::SentPrim& s) {
    if (s.code == MGR_OPEN_USER) api.Deliver(MGR_USER_OPENED);
  });
  ASSERT_TRUE(StartReceiveThread(kStartOpenManager | kStartOpenServer));
  ASSERT_TRUE(Eventually([&] { return api_.CountSent(SVR_OPEN_USER) == 1; }));
  ASSERT_TRUE(clk::AwaitTimedWaiters(1));
  clk::Advance(499);
  ASSERT_TRUE(clk::AwaitTimedWaiters(1));
  EXPECT_FALSE(hooks_.Has(REQ_ACCESS_ERROR));
  clk::Advance(1);
  ASSERT_TRUE(Eventually([&] { return hooks_.Has(REQ_ACCESS_ERROR); }));
  EXPECT_EQ(hooks_.Of(REQ_ACCESS_ERROR)[0].a, DWORD{kErrNoAnswer});
  EXPECT_EQ(hooks_.Of(REQ_ACCESS_ERROR)[0].b, 500u);
  // The wait goes on without a time-out: a late answer is still taken.
  api_.Deliver(SVR_USER_OPENED);
  ASSERT_TRUE(Eventually([&] { return hooks_.Has(REQ_SERVER_OPENED); }));

  EXPECT_FALSE(StopReceiveThread());
  ASSERT_TRUE(Eventually([&] { return api_.CountSent(SVR_CLOSE_USER) == 1; }));
  ASSERT_TRUE(clk::AwaitTimedWaiters(1));
  clk::Advance(500);
  ASSERT_TRUE(Eventually([&] { return hooks_.Has(REQ_RECEIVE_ENDED); }));
  EXPECT_EQ(hooks_.Of(REQ_ACCESS_ERROR).size(), 2u);  // the server user and the close
  ASSERT_TRUE(Eventually([] { return !(GetReceiveFlags() & kRecvLoopRuns); }));
  EXPECT_TRUE(StopReceiveThread());
}

// The board closes the manager user on its own: reported with 43; opened
// again on the engine's command, the snapshot still shows why, so that the
// engine can tell the window it was reopened.
TEST_F(ReceiveThreadTest, ManagerUserClosedByTheBoardAndReopened) {
  StartOpen();
  api_.Deliver(MGR_USER_CLOSED);
  ASSERT_TRUE(Eventually([&] { return hooks_.Has(REQ_MANAGER_CLOSED); }));
  Req closed = hooks_.Of(REQ_MANAGER_CLOSED)[0];
  EXPECT_EQ(closed.a, DWORD{kErrUserClosedByBoard});
  EXPECT_TRUE(closed.b & kRecvClosedByBoard);
  EXPECT_FALSE(closed.b & (kRecvManagerOpen | kRecvServerOpen));
  EXPECT_EQ(hooks_.Of(REQ_SERVER_CLOSED).size(), 1u);

  ASSERT_TRUE(RequestManagerOpen());
  ASSERT_TRUE(Eventually([&] { return hooks_.Of(REQ_MANAGER_OPENED).size() == 2; }));
  Req opened = hooks_.Of(REQ_MANAGER_OPENED)[1];
  EXPECT_TRUE(opened.b & kRecvClosedByBoard);
  EXPECT_TRUE(opened.b & kRecvManagerOpen);
  ASSERT_TRUE(Eventually([&] { return hooks_.Of(REQ_SERVER_OPENED).size() == 2; }));
  EXPECT_FALSE(GetReceiveFlags() & kRecvClosedByBoard);
  EXPECT_EQ(StopAndJoin(), REQ_RECEIVE_ENDED);
}

// A reset closes the users and reports it; the reopening names the new
// adapter and is reported as a reopening. Reopening and the configured type
// are refused while the manager user is open.
TEST_F(ReceiveThreadTest, ResetsAndReopensOnAnotherAdapter) {
  StartOpen(1);
  EXPECT_FALSE(ReopenUsers(2, 0x9003));
  EXPECT_EQ(GetEngineError(), DWORD{kErrManagerUserOpen});
  EXPECT_FALSE(SetReceiveBoardType(0x9003));
  ASSERT_TRUE(ResetUsers());
  ASSERT_TRUE(Eventually([&] { return hooks_.Has(REQ_RESET_USERS); }));
  EXPECT_FALSE(hooks_.Has(REQ_MANAGER_CLOSED));
  EXPECT_TRUE(hooks_.Of(REQ_RESET_USERS)[0].b & kRecvResetAsked);

  ASSERT_TRUE(ReopenUsers(2, 0x9003));
  EXPECT_EQ(GetReceiveBoardType(), 0x9003u);
  ASSERT_TRUE(Eventually([&] { return hooks_.Has(REQ_MANAGER_REOPENED); }));
  EXPECT_EQ(hooks_.Of(REQ_MANAGER_REOPENED)[0].b & 0xFFFF, 2u);
  ASSERT_TRUE(Eventually([&] { return hooks_.Of(REQ_SERVER_OPENED).size() == 2; }));
  std::vector<test::SentPrim> sent = api_.Sent();
  std::vector<Bytes> opens;
  for (const auto& s : sent) {
    if (s.code == MGR_OPEN_USER) opens.push_back(s.data);
  }
  EXPECT_EQ(opens, (std::vector<Bytes>{{0xFF, 0xFF, 0, 1}, {0xFF, 0xFF, 0, 2}}));
  EXPECT_FALSE(GetReceiveFlags() & kRecvResetAsked);
  EXPECT_EQ(StopAndJoin(), REQ_RECEIVE_ENDED);
  EXPECT_TRUE(SetReceiveBoardType(kNoBoardType));
}

// The board's refusals and errors reach the engine as access errors.
TEST_F(ReceiveThreadTest, ReportsRefusalsAndManagerErrors) {
  StartOpen();
  api_.Deliver(SVR_OPEN_USER_REFUSED, {}, {0x12, 0x34});
  // The refusal in the parameters, the refused request's own data kept.
  api_.Deliver(MGR_USER_ERR, {0x7F, 0x01, 0x00, 0x05, 0xAB, 0xCD}, {0xFF, 0xFF, 0x00, 0x01});
  ASSERT_TRUE(Eventually([&] { return hooks_.Of(REQ_ACCESS_ERROR).size() == 2; }));
  std::vector<Req> errors = hooks_.Of(REQ_ACCESS_ERROR);
  EXPECT_EQ(errors[0].a, DWORD{kErrOpenUserRefused});
  EXPECT_EQ(errors[0].b, 0x1234u);
  EXPECT_EQ(errors[1].a, DWORD{kErrManagerUserError} + (0x7F01u << 16));
  EXPECT_EQ(errors[1].b, 0xABCD0005u);
  // A send that fails is reported with error 10 and the code.
  api_.FailSends(1);
  ObjectAddress a{{0x23, 4, 2, 1}};
  EXPECT_FALSE(SendEnginePrimitive(SVR_GET_VAR, &a));
  EXPECT_EQ(GetEngineError(), EngineError(kErrSendFailed, SVR_GET_VAR));
  ASSERT_TRUE(SendEnginePrimitive(SVR_SIGNAL_ON, &a, 1));
  ASSERT_TRUE(SendEnginePrimitive(SVR_PARAMETERS, nullptr, 0, Bytes{0x14, 2, 0, 0x40}.data(), 4, 0x10));
  {
    std::vector<test::SentPrim> sent = api_.Sent();
    ASSERT_GE(sent.size(), 2u);
    EXPECT_EQ(sent[sent.size() - 2].data, (Bytes{0, 3, 1}));
    EXPECT_EQ(sent[sent.size() - 2].param, (Bytes{0x23, 4, 2, 1, 0, 0, 0, 0}));
    EXPECT_EQ(sent.back().param[0], 0x10);
    EXPECT_EQ(sent.back().data, (Bytes{0x14, 2, 0, 0x40}));
  }
  EXPECT_EQ(StopAndJoin(), REQ_RECEIVE_ENDED);
}

}  // namespace
}  // namespace orb::analyzer
