// Port I/O over a board session: the open sequence, reads and writes on the
// virtual clock, flow control, signals and wait events.
#include <thread>

#include "support.h"

namespace serialtest {
namespace {

constexpr NTSTATUS kFailed = STATUS_UNSUCCESSFUL;
constexpr NTSTATUS kCancelled = static_cast<NTSTATUS>(0xC0000120);
constexpr NTSTATUS kDisconnectedStatus = static_cast<NTSTATUS>(0xC0000037);

Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s) + 1); }

TEST_F(SerialThreads, OpenSequenceThenSecondOpenRefused) {
  Begin();
  GoodBoard();
  Port* p = Add(0);
  board_.Clear();
  Req open;
  ASSERT_EQ(Create(p, &open.r, false), STATUS_PENDING);
  ASSERT_TRUE(Eventually([&] { return open.IsDone(); }));
  EXPECT_EQ(open.Status(), STATUS_SUCCESS);
  EXPECT_EQ(SessionState(p), 4u);
  ASSERT_TRUE(Eventually([&] { return board_.Count(0, DM_RS232_DCE_REQ) == 1; }));
  std::vector<Placed> s = board_.On(0);
  ASSERT_EQ(s.size(), 5u);
  EXPECT_EQ(s[0].Code, MGR_OPEN_USER);
  EXPECT_EQ(s[0].Data, (Bytes{0xFF, 0xFF, 0, 0}));
  EXPECT_EQ(s[1].Code, MGR_QUERY_NAME);
  EXPECT_EQ(s[1].Data, Text("SDM___SERD_DFLT"));
  EXPECT_EQ(s[2].Code, MGR_OPEN_STACK);
  EXPECT_EQ(s[2].Data, Text("SDM___SERD_DFLT"));
  EXPECT_EQ(s[3].Code, MGR_LINK_STACK);
  EXPECT_EQ(s[3].Data, (Bytes{0, 2}));
  EXPECT_EQ(s[4].Code, DM_RS232_DCE_REQ);
  EXPECT_EQ(s[4].Data, (Bytes{0x14, 0x01, 0x0F}));

  Req again;
  EXPECT_EQ(Create(p, &again.r, false), kFailed);
  EXPECT_TRUE(LoggedText(0xE800000A, "Attempt to open a non closed port!"));
  EXPECT_EQ(Create(p, &again.r, true), kFailed);  // the later check's result
  EXPECT_FALSE(again.IsDone());
}

TEST_F(SerialThreads, OpenByStackDefinitionQueriesItsLastName) {
  Begin();
  Port* p = Add(0, "SMYSTACK");
  board_.SetResponder([](const Placed& s) {
    if (s.Session >= kProfileSessionBase) return;
    if (s.Code == MGR_OPEN_USER) FromBoard(0, MGR_USER_OPENED, s.Session);
    if (s.Code == MGR_QUERY_NAME && s.Data == Text("SMYSTACK")) {
      FromBoard(0, MGR_PROFILE_STACK_NAME, s.Session, Text("SMYSTACK=PISDN_CFGC_0001+PDM___CFGC_0002"));
    } else if (s.Code == MGR_QUERY_NAME) {
      FromBoard(0, MGR_PROFILE_NAME, s.Session, ProfileRecord({21, 1, 4, 22, 1, 6}));
    }
  });
  Req open;
  ASSERT_EQ(Create(p, &open.r, false), STATUS_PENDING);
  ASSERT_TRUE(Eventually([&] { return board_.Count(0, MGR_LINK_STACK) == 1; }));
  std::vector<Placed> q;
  for (auto& s : board_.On(0)) {
    if (s.Code == MGR_QUERY_NAME) q.push_back(s);
  }
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[1].Data, Text("PDM___CFGC_0002"));
  FromBoard(0, MGR_STACK_TRAFFIC_ON, 0);
  ASSERT_TRUE(Eventually([&] { return open.IsDone(); }));
  EXPECT_EQ(open.Status(), STATUS_SUCCESS);
}

// The profile's settings a COM port needs: each mismatch reported.
TEST_F(SerialThreads, ProfileCheckReportsQuestionableSettings) {
  Begin();
  GoodBoard({7, 1, 0, 9, 1, 1, 11, 1, 5, 39, 1, 2});
  Port* p = Add(0);
  Req open;
  ASSERT_EQ(Create(p, &open.r, false), STATUS_PENDING);
  ASSERT_TRUE(Eventually([&] { return open.IsDone(); }));
  EXPECT_EQ(open.Status(), STATUS_SUCCESS);
  EXPECT_TRUE(LoggedText(0xA8000010, "PDM___SERD_DFLT (COM3): DM_SESSION_TYPE=CC"));
  EXPECT_TRUE(LoggedText(0xA8000010, "PDM___SERD_DFLT (COM3): DM_RS232_EMUL=05"));
  EXPECT_TRUE(LoggedText(0xA8000010, "PDM___SERD_DFLT (COM3): DM_DATA_FLOW_CTRL=RR_RNR"));
  size_t reports = 0;
  for (auto& e : Logged()) reports += e.Code == 0xA8000010;
  EXPECT_EQ(reports, 3u);
}

// The open refused or unanswered at each step: it fails within its bounds,
// and what the board had opened is closed again.
struct OpenFault {
  const char* name;
  std::function<void(const Placed&)> board;
  ULONG runMs;
  std::vector<USHORT> undo;  // the tail of what went out
};

TEST_F(SerialThreads, OpenFailsAtEachStepAndIsUndone) {
  auto answerUser = [](const Placed& s) {
    if (s.Session < kProfileSessionBase && s.Code == MGR_OPEN_USER) FromBoard(0, MGR_USER_OPENED, s.Session);
  };
  // The user and the profile answered; the stack's link answered with these.
  auto stackAnswers = [answerUser](std::vector<USHORT> answers) {
    return [answerUser, answers](const Placed& s) {
      answerUser(s);
      if (s.Session >= kProfileSessionBase) return;
      if (s.Code == MGR_QUERY_NAME) FromBoard(0, MGR_PROFILE_NAME, s.Session, ProfileRecord({}));
      if (s.Code != MGR_LINK_STACK) return;
      for (USHORT a : answers) FromBoard(0, a, s.Session);
    };
  };
  const std::vector<USHORT> stackUndone = {MGR_LINK_STACK, MGR_UNLINK_STACK, MGR_CLOSE_STACK, MGR_CLOSE_USER};
  std::vector<OpenFault> cases = {
      {"user never answered", [](const Placed&) {}, 1010, {MGR_CLOSE_USER}},
      {"user refused every time",
       [](const Placed& s) {
         if (s.Session < kProfileSessionBase && s.Code == MGR_OPEN_USER) Refuse(0, s.Session, MGR_OPEN_USER);
       },
       25000, {MGR_OPEN_USER}},
      {"name never answered", answerUser, 1010, {MGR_QUERY_NAME, MGR_CLOSE_USER}},
      {"name refused every time",
       [answerUser](const Placed& s) {
         answerUser(s);
         if (s.Session < kProfileSessionBase && s.Code == MGR_QUERY_NAME) Refuse(0, s.Session, MGR_QUERY_NAME);
       },
       25000, {MGR_QUERY_NAME, MGR_CLOSE_USER}},
      {"stack closed", stackAnswers({MGR_STACK_CLOSED}), 0, stackUndone},
      {"stack silent", stackAnswers({}), 10010, stackUndone},
      {"active but no traffic", stackAnswers({MGR_STACK_ACTIVE}), 20010, stackUndone},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Begin();
    Port* p = Add(0);
    board_.Clear();
    board_.SetResponder(c.board);
    Req open;
    ASSERT_EQ(Create(p, &open.r, false), STATUS_PENDING);
    WaitForTask();
    // In steps: the board's answers come through the task between timer runs.
    // (With room for the steps the board's answers take to come through.)
    for (ULONG t = 0; t < c.runMs + 200 && !open.IsDone(); t += 10) {
      Run(10);
      WaitForTask();
    }
    ASSERT_TRUE(Eventually([&] { return open.IsDone(); }));
    EXPECT_EQ(open.Status(), kFailed);
    EXPECT_EQ(SessionState(p), 0u);
    WaitForTask();
    std::vector<USHORT> codes = board_.Codes(0);
    ASSERT_GE(codes.size(), c.undo.size());
    EXPECT_EQ(std::vector<USHORT>(codes.end() - static_cast<long>(c.undo.size()), codes.end()), c.undo);
    bool logged = false;
    for (auto& e : Logged()) logged |= e.Code == 0xE8000004 && e.Text == "COM3";
    EXPECT_TRUE(logged);
    // Nothing more goes out: the retries are bounded.
    size_t sent = board_.Ring().size();
    Run(3000);
    WaitForTask();
    EXPECT_EQ(board_.Ring().size(), sent);
    End();
  }
}

TEST_F(SerialThreads, StackNotAvailableAfterNineteenAttempts) {
  Begin();
  Port* p = Add(0, "SNOSUCH");
  board_.SetResponder([](const Placed& s) {
    if (s.Session >= kProfileSessionBase) return;
    if (s.Code == MGR_OPEN_USER) FromBoard(0, MGR_USER_OPENED, s.Session);
    if (s.Code == MGR_QUERY_NAME) Refuse(0, s.Session, MGR_QUERY_NAME);
  });
  Req open;
  ASSERT_EQ(Create(p, &open.r, false), STATUS_PENDING);
  for (int i = 0; i < 30 && !open.IsDone(); ++i) {
    // Twice: a refusal the task's own query drew comes after the first.
    WaitForTask();
    WaitForTask();
    Run(1010);
  }
  ASSERT_TRUE(Eventually([&] { return open.IsDone(); }));
  EXPECT_EQ(board_.Count(0, MGR_QUERY_NAME), 19u);
  EXPECT_TRUE(LoggedText(0xE800000A, "The stack SNOSUCH is not available"));
}

TEST_F(SerialThreads, CloseSendsTheThreeRequestsAndClosedPortFails) {
  Begin();
  Port* p = OpenPort();
  EXPECT_EQ(Close(p), STATUS_SUCCESS);
  EXPECT_EQ(board_.Codes(0), (std::vector<USHORT>{MGR_UNLINK_STACK, MGR_CLOSE_STACK, MGR_CLOSE_USER}));
  EXPECT_EQ(Close(p), kFailed);
  bool logged = false;
  for (auto& e : Logged()) logged |= e.Code == 0xE800000D;
  EXPECT_TRUE(logged);
  // And it opens again.
  Req open;
  ASSERT_EQ(Create(p, &open.r, false), STATUS_PENDING);
  ASSERT_TRUE(Eventually([&] { return open.IsDone(); }));
  EXPECT_EQ(open.Status(), STATUS_SUCCESS);
}

TEST_F(SerialThreads, CancelledOpenIsUndoneAndThePortOpensAgain) {
  Begin();
  Port* p = Add(0);
  // The board opens the user and closes it when asked; nothing more.
  board_.SetResponder([](const Placed& s) {
    if (s.Session < kProfileSessionBase && s.Code == MGR_OPEN_USER) FromBoard(0, MGR_USER_OPENED, s.Session);
    if (s.Session < kProfileSessionBase && s.Code == MGR_CLOSE_USER) FromBoard(0, MGR_USER_CLOSED, s.Session);
  });
  Req open;
  ASSERT_EQ(Create(p, &open.r, false), STATUS_PENDING);
  ASSERT_TRUE(Eventually([&] { return board_.Count(0, MGR_QUERY_NAME) == 1; }));
  EXPECT_EQ(Cleanup(p), STATUS_SUCCESS);
  EXPECT_EQ(SessionState(p), 0u);
  // The task may still be sending the query: the undo, and the open's end,
  // then come from it.
  ASSERT_TRUE(Eventually([&] { return open.IsDone(); }));
  EXPECT_EQ(open.Status(), kCancelled);
  WaitForTask();
  EXPECT_EQ(board_.Codes(0).back(), MGR_CLOSE_USER);
  // The board's session was closed, so a new open is not refused as "user opened".
  GoodBoard();
  Req again;
  ASSERT_EQ(Create(p, &again.r, false), STATUS_PENDING);
  ASSERT_TRUE(Eventually([&] { return again.IsDone(); }));
  EXPECT_EQ(again.Status(), STATUS_SUCCESS);
}

// ---- reads ----------------------------------------------------------------------------

TEST_F(SerialThreads, ReadsUnderEachTimeoutSetting) {
  Begin();
  Port* p = OpenPort();
  ULONG info = 99;
  {  // MAXDWORD, 0, 0: at once, also with nothing.
    SetTimeouts(p, 0xFFFFFFFF, 0, 0);
    Req r(10);
    EXPECT_EQ(Read(p, &r.r, &info), STATUS_SUCCESS);
    EXPECT_EQ(info, 0u);
    Data(p, {1, 2, 3});
    EXPECT_EQ(Read(p, &r.r, &info), STATUS_SUCCESS);
    EXPECT_EQ(info, 3u);
    EXPECT_EQ(Bytes(r.buf.begin(), r.buf.begin() + 3), (Bytes{1, 2, 3}));
  }
  {  // MAXDWORD, 10, 100: at once when bytes are there, else waits for the first.
    SetTimeouts(p, 0xFFFFFFFF, 10, 100);
    Req r(10);
    ASSERT_EQ(Read(p, &r.r, &info), STATUS_PENDING);
    Run(150);
    EXPECT_FALSE(r.IsDone());
    Run(60);  // 100 + 10 x 10 ms
    ASSERT_TRUE(r.IsDone());
    EXPECT_EQ(r.Status(), STATUS_TIMEOUT);
    EXPECT_EQ(r.Info(), 0u);
  }
  {  // The defaults 20, 1, 2: the total time-out of 2 + 10 ms.
    SetTimeouts(p, 20, 1, 2);
    Req r(10);
    ASSERT_EQ(Read(p, &r.r, &info), STATUS_PENDING);
    Run(10);
    EXPECT_FALSE(r.IsDone());
    Run(10);
    ASSERT_TRUE(r.IsDone());
    EXPECT_EQ(r.Status(), STATUS_TIMEOUT);
  }
  {  // Interval only: three bytes, then 20 ms of silence end the read.
    SetTimeouts(p, 20, 0, 0);
    Req r(10);
    ASSERT_EQ(Read(p, &r.r, &info), STATUS_PENDING);
    Run(500);
    EXPECT_FALSE(r.IsDone());
    Data(p, {7, 8, 9});
    Run(20);
    EXPECT_FALSE(r.IsDone());
    Run(10);
    ASSERT_TRUE(r.IsDone());
    EXPECT_EQ(r.Status(), STATUS_TIMEOUT);
    EXPECT_EQ(r.Got(), (Bytes{7, 8, 9}));
  }
  {  // All zero: no time-out at all; the read waits until it is full.
    SetTimeouts(p, 0, 0, 0);
    Req r(4);
    ASSERT_EQ(Read(p, &r.r, &info), STATUS_PENDING);
    Run(120000);
    EXPECT_FALSE(r.IsDone());
    Data(p, {1, 2});
    EXPECT_FALSE(r.IsDone());
    Data(p, {3, 4, 5});
    ASSERT_TRUE(r.IsDone());
    EXPECT_EQ(r.Status(), STATUS_SUCCESS);
    EXPECT_EQ(r.Got(), (Bytes{1, 2, 3, 4}));
    SetTimeouts(p, 0xFFFFFFFF, 0, 0);
    Req rest(4);
    EXPECT_EQ(Read(p, &rest.r, &info), STATUS_SUCCESS);
    EXPECT_EQ(info, 1u);
    EXPECT_EQ(rest.buf[0], 5);
  }
}

}  // namespace
}  // namespace serialtest

namespace serialtest {
namespace {

std::vector<Placed> DataReqs(ScriptedBoard& b, USHORT s) {
  std::vector<Placed> out;
  for (auto& p : b.On(s)) {
    if (p.Code == STD_DATA_REQ) out.push_back(p);
  }
  return out;
}

// ---- writes -------------------------------------------------------------------------

TEST_F(SerialThreads, WritesArePacedByTheBaudRate) {
  Begin();
  Port* p = OpenPort();
  ULONG info = 0;
  Bytes small(100, 0x41);
  Req w1(100, small);
  EXPECT_EQ(Write(p, &w1.r, &info), STATUS_SUCCESS);
  EXPECT_EQ(info, 100u);
  Bytes big(2048);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<UCHAR>(i * 7);
  Req w2(2048, big);
  ASSERT_EQ(Write(p, &w2.r, &info), STATUS_PENDING);
  // 2048 x 9000 / 56000 = 329 ms, less 16.
  Run(310);
  EXPECT_FALSE(w2.IsDone());
  Run(10);
  ASSERT_TRUE(w2.IsDone());
  EXPECT_EQ(w2.Status(), STATUS_SUCCESS);
  EXPECT_EQ(w2.Info(), 2048u);
  std::vector<Placed> sent = DataReqs(board_, 0);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].Data, small);
  EXPECT_EQ(sent[1].Data, big);
}

TEST_F(SerialThreads, WindowHoldsTheNinthFrameUntilConfirmed) {
  Begin();
  Port* p = OpenPort();
  Signals(p, 0x01);  // CTS on
  ULONG info = 0;
  for (int i = 0; i < 9; ++i) {
    Req w(10, Bytes(10, static_cast<UCHAR>(i)));
    ASSERT_EQ(Write(p, &w.r, &info), STATUS_SUCCESS);
  }
  EXPECT_EQ(DataReqs(board_, 0).size(), 8u);
  Run(100);
  EXPECT_EQ(DataReqs(board_, 0).size(), 8u);
  FromBoard(0, STD_DATA_CONF, 0, {}, 1);
  ASSERT_TRUE(Eventually([&] { return DataReqs(board_, 0).size() == 9u; }));
  EXPECT_EQ(DataReqs(board_, 0)[8].Data, Bytes(10, 8));
  // A received frame's count confirms as well.
  Req w(10, Bytes(10, 9));
  ASSERT_EQ(Write(p, &w.r, &info), STATUS_SUCCESS);
  EXPECT_EQ(DataReqs(board_, 0).size(), 9u);
  Data(p, {1}, 2);
  ASSERT_TRUE(Eventually([&] { return DataReqs(board_, 0).size() == 10u; }));
}

// One write larger than the transmit queue: the part beyond the queue's room
// waits for room as frames leave. It completes with every byte once the board
// takes them, or at its time-out with the bytes queued so far: those, and no
// others, reach the board.
TEST_F(SerialThreads, WriteLargerThanTheQueueWaitsForRoomAndReportsWhatItQueued) {
  struct Case {
    const char* name;
    bool confirming;    // the board confirms each frame at once
    NTSTATUS status;
  };
  for (const Case& c : {Case{"board takes the frames", true, STATUS_SUCCESS},
                        Case{"board stops after its window", false, STATUS_TIMEOUT}}) {
    SCOPED_TRACE(c.name);
    Settings s;
    s.PortMaxTxQueue = 4096;
    Begin(s);
    Port* p = OpenPort();
    Signals(p, 0x01);
    SetTimeouts(p, 0xFFFFFFFF, 0, 0, 0, 500);
    if (c.confirming) {
      board_.SetResponder([](const Placed& s) {
        if (s.Code == STD_DATA_REQ) FromBoard(0, STD_DATA_CONF, s.Session, {}, 1);
      });
    }
    Bytes big(40000);
    for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<UCHAR>(i * 7 + i / 256);
    Req w(40000, big);
    ULONG info = 0;
    ASSERT_EQ(Write(p, &w.r, &info), STATUS_PENDING);
    for (int i = 0; i < 800 && !w.IsDone(); ++i) {
      Run(10);
      WaitForTask();
    }
    ASSERT_TRUE(w.IsDone());
    EXPECT_EQ(w.Status(), c.status);
    const ULONG reported = w.Info();
    if (c.confirming) {
      EXPECT_EQ(reported, 40000u);
    } else {
      EXPECT_LT(reported, 40000u);
      // The board takes the rest of what was queued.
      board_.SetResponder([](const Placed& s) {
        if (s.Code == STD_DATA_REQ) FromBoard(0, STD_DATA_CONF, s.Session, {}, 1);
      });
      FromBoard(0, STD_DATA_CONF, 0, {}, 8);
    }
    for (int i = 0; i < 100; ++i) {
      Run(10);
      WaitForTask();
    }
    Bytes sent;
    for (const Placed& f : DataReqs(board_, 0)) sent.insert(sent.end(), f.Data.begin(), f.Data.end());
    EXPECT_EQ(sent.size(), reported);
    EXPECT_TRUE(sent == Bytes(big.begin(), big.begin() + std::min<size_t>(reported, sent.size())));
    End();
  }
}

TEST_F(SerialThreads, HeldWriteWaitsAndTimesOut) {
  Begin();
  Port* p = OpenPort();
  Signals(p, 0x01);
  SetTimeouts(p, 0, 0, 0, 10, 100);
  Signals(p, 0x00);  // CTS off: held
  ULONG info = 0;
  Req w(10, Bytes(10, 1));
  ASSERT_EQ(Write(p, &w.r, &info), STATUS_PENDING);
  Run(200);  // 10 x 10 + 100 ms
  EXPECT_FALSE(w.IsDone());
  Run(10);
  ASSERT_TRUE(w.IsDone());
  EXPECT_EQ(w.Status(), STATUS_TIMEOUT);
  EXPECT_EQ(w.Info(), 0u);
  Req w2(10, Bytes(10, 2));
  ASSERT_EQ(Write(p, &w2.r, &info), STATUS_PENDING);
  Signals(p, 0x01);  // CTS back: sent and completed
  ASSERT_TRUE(w2.IsDone());
  EXPECT_EQ(w2.Status(), STATUS_SUCCESS);
  EXPECT_EQ(w2.Info(), 10u);
  ASSERT_EQ(DataReqs(board_, 0).size(), 1u);
  EXPECT_EQ(DataReqs(board_, 0)[0].Data, Bytes(10, 2));
}

// With no assembly the "sent" event fires once the transmit queue is empty.
TEST_F(SerialThreads, TransmitEmptyEventWithoutAssembly) {
  Begin();
  Port* p = OpenPort();
  ASSERT_EQ(Ioctl(p, 0x1B0044, U32(0x0004), 0), STATUS_SUCCESS);
  Req wait(4);
  ULONG info = 0;
  ASSERT_EQ(DeviceControl(p, 0x1B0048, &wait.r, 0, &info), STATUS_PENDING);
  Req w(10, Bytes(10, 1));
  ASSERT_EQ(Write(p, &w.r, &info), STATUS_SUCCESS);
  ASSERT_TRUE(wait.IsDone());
  EXPECT_EQ(wait.Got(), U32(0x0004));
}

TEST_F(SerialThreads, AssemblyCollectsSmallWritesUntilItsIntervalOrThreshold) {
  Settings s;
  s.TxAssemblySize = 100;
  s.TxAssemblyIntervalTimeout = 50;
  Begin(s);
  Port* p = OpenPort();
  ULONG info = 0;
  Req a(10, Bytes(10, 1));
  ASSERT_EQ(Write(p, &a.r, &info), STATUS_SUCCESS);
  Req b(10, Bytes(10, 2));
  ASSERT_EQ(Write(p, &b.r, &info), STATUS_SUCCESS);
  EXPECT_TRUE(DataReqs(board_, 0).empty());
  Run(60);
  ASSERT_EQ(DataReqs(board_, 0).size(), 1u);
  Bytes both(10, 1);
  both.insert(both.end(), 10, 2);
  EXPECT_EQ(DataReqs(board_, 0)[0].Data, both);
  // Past the threshold the buffer goes at once.
  Req c(95, Bytes(95, 3));
  ASSERT_EQ(Write(p, &c.r, &info), STATUS_SUCCESS);
  Req d(10, Bytes(10, 4));
  ASSERT_EQ(Write(p, &d.r, &info), STATUS_SUCCESS);
  ASSERT_EQ(DataReqs(board_, 0).size(), 2u);
  EXPECT_EQ(DataReqs(board_, 0)[1].Data.size(), 105u);
}

// ---- receive ---------------------------------------------------------------------------

TEST_F(SerialThreads, FramesAcknowledgedPastTheThreshold) {
  Begin();
  Port* p = OpenPort();
  for (UCHAR i = 0; i < 4; ++i) Data(p, {i});
  EXPECT_EQ(board_.Count(0, STD_DATA_ACK), 0u);
  Data(p, {4});
  ASSERT_EQ(board_.Count(0, STD_DATA_ACK), 1u);
  EXPECT_EQ(board_.On(0).back().Param[7], 5);
  // The bytes arrive in order.
  SetTimeouts(p, 0xFFFFFFFF, 0, 0);
  Req r(16);
  ULONG info = 0;
  ASSERT_EQ(Read(p, &r.r, &info), STATUS_SUCCESS);
  EXPECT_EQ(Bytes(r.buf.begin(), r.buf.begin() + info), (Bytes{0, 1, 2, 3, 4}));
}

TEST_F(SerialThreads, FullReceiveQueueHoldsAcknowledgementsAndCountsOverruns) {
  Begin();
  Port* p = OpenPort();
  ASSERT_EQ(Ioctl(p, 0x1B0008, [] {
    Bytes in = U32(100);
    Bytes out = U32(1000);
    in.insert(in.end(), out.begin(), out.end());
    return in;
  }(), 0), STATUS_SUCCESS);
  Data(p, Bytes(100, 7));  // the queue is full: acknowledgements are held
  // The board may still send what its window of 8 unacknowledged frames
  // allows: those frames are kept (dropping them would lose data the board
  // was entitled to send); a frame past the window is dropped and counted.
  for (UCHAR i = 0; i < 7; ++i) Data(p, Bytes(10, i));
  Bytes stats;
  ASSERT_EQ(Ioctl(p, 0x1B008C, {}, 24, &stats), STATUS_SUCCESS);
  EXPECT_EQ(stats[16], 0);  // buffer overruns
  Data(p, Bytes(10, 99));  // the ninth unacknowledged frame
  ASSERT_EQ(Ioctl(p, 0x1B008C, {}, 24, &stats), STATUS_SUCCESS);
  EXPECT_EQ(stats[16], 1);
  EXPECT_EQ(board_.Count(0, STD_DATA_ACK), 0u);  // held
  SetTimeouts(p, 0xFFFFFFFF, 0, 0);
  Req r(200);
  ULONG info = 0;
  ASSERT_EQ(Read(p, &r.r, &info), STATUS_SUCCESS);
  ASSERT_EQ(info, 170u);
  Bytes expected(100, 7);
  for (UCHAR i = 0; i < 7; ++i) expected.insert(expected.end(), 10, i);
  EXPECT_EQ(Bytes(r.buf.begin(), r.buf.begin() + info), expected);
  // Reading made room: the held acknowledgement goes out with the count.
  ASSERT_EQ(board_.Count(0, STD_DATA_ACK), 1u);
  EXPECT_EQ(board_.On(0).back().Param[7], 9);
}

TEST_F(SerialThreads, ParityAndWordLengthOnReceiveWhileCarrierIsOn) {
  Begin();
  Port* p = OpenPort();
  ASSERT_EQ(Ioctl(p, 0x1B000C, {0, 2, 7}, 0), STATUS_SUCCESS);  // 7E1
  SetTimeouts(p, 0xFFFFFFFF, 0, 0);
  ULONG info = 0;
  Data(p, {0xC1, 0x41});
  Req off(8);
  ASSERT_EQ(Read(p, &off.r, &info), STATUS_SUCCESS);
  EXPECT_EQ(Bytes(off.buf.begin(), off.buf.begin() + info), (Bytes{0xC1, 0x41}));
  Signals(p, 0x08);  // DCD on
  Data(p, {0xC1, 0x41});
  Req on(8);
  ASSERT_EQ(Read(p, &on.r, &info), STATUS_SUCCESS);
  EXPECT_EQ(Bytes(on.buf.begin(), on.buf.begin() + info), (Bytes{0x41}));
}

TEST_F(SerialThreads, EscapeCharacterInsertsStatusAndEscapesItself) {
  Begin();
  Port* p = OpenPort();
  ASSERT_EQ(Ioctl(p, 0x1B007C, {0xFF}, 0), STATUS_SUCCESS);
  SetTimeouts(p, 0xFFFFFFFF, 0, 0);
  Data(p, {0xFF});
  Signals(p, 0x08);
  ULONG info = 0;
  Req r(16);
  ASSERT_EQ(Read(p, &r.r, &info), STATUS_SUCCESS);
  EXPECT_EQ(Bytes(r.buf.begin(), r.buf.begin() + info), (Bytes{0xFF, 0x00, 0xFF, 0xFF, 3, 0x88}));
}

// ---- signals, waits, purge, cleanup ------------------------------------------------------------

TEST_F(SerialThreads, WaitCompletedFromTheTaskByACarrierChange) {
  Begin();
  Port* p = OpenPort();
  ASSERT_EQ(Ioctl(p, 0x1B0044, U32(0x0020), 0), STATUS_SUCCESS);
  Req wait(4);
  ULONG info = 0;
  ASSERT_EQ(DeviceControl(p, 0x1B0048, &wait.r, 0, &info), STATUS_PENDING);
  EXPECT_EQ(board_.Codes(0), (std::vector<USHORT>{DM_RS232_DCE_REQ}));
  Signals(p, 0x01);  // CTS only: not waited for
  EXPECT_FALSE(wait.IsDone());
  FromBoard(0, DM_RS232_DCE_IND, 0, {0x14, 0x01, 0x09});
  ASSERT_TRUE(Eventually([&] { return wait.IsDone(); }));
  EXPECT_EQ(wait.Status(), STATUS_SUCCESS);
  EXPECT_EQ(wait.Got(), U32(0x0020));
  Bytes ms;
  ASSERT_EQ(Ioctl(p, 0x1B0068, {}, 4, &ms), STATUS_SUCCESS);
  EXPECT_EQ(ms, U32(0x90 | 0x08));
  // A mask of 0 ends a pending wait as cancelled, with no events.
  Req again(4);
  ASSERT_EQ(DeviceControl(p, 0x1B0048, &again.r, 0, &info), STATUS_PENDING);
  ASSERT_EQ(Ioctl(p, 0x1B0044, U32(0), 0), STATUS_SUCCESS);
  ASSERT_TRUE(again.IsDone());
  EXPECT_EQ(again.Status(), kCancelled);
  EXPECT_EQ(again.Info(), 4u);
  EXPECT_EQ(again.Got(), U32(0));
}

TEST_F(SerialThreads, BoardAskForSignalsAnsweredWithTheImage) {
  Begin();
  Port* p = OpenPort();
  ASSERT_EQ(Ioctl(p, 0x1B0024, {}, 0), STATUS_SUCCESS);  // DTR on
  FromBoard(0, DM_RS232_DTE_ASK, 0);
  WaitForTask();
  std::vector<Placed> sig;
  for (auto& s : board_.On(0)) {
    if (s.Code == DM_RS232_DTE_SIG) sig.push_back(s);
  }
  ASSERT_EQ(sig.size(), 2u);
  EXPECT_EQ(sig[1].Data, (Bytes{0x13, 0x01, 0x01}));
}

TEST_F(SerialThreads, PurgeWithRequestsPending) {
  Begin();
  Port* p = OpenPort();
  Data(p, Bytes(30, 1));
  Bytes st;
  ASSERT_EQ(Ioctl(p, 0x1B006C, {}, 20, &st), STATUS_SUCCESS);
  EXPECT_EQ(st[8], 30);
  ASSERT_EQ(Ioctl(p, 0x1B004C, U32(0x08), 0), STATUS_SUCCESS);
  ASSERT_EQ(Ioctl(p, 0x1B006C, {}, 20, &st), STATUS_SUCCESS);
  EXPECT_EQ(st[8], 0);
  SetTimeouts(p, 0, 0, 0);
  Req r(10);
  ULONG info = 0;
  ASSERT_EQ(Read(p, &r.r, &info), STATUS_PENDING);
  Data(p, {5, 6});
  ASSERT_EQ(Ioctl(p, 0x1B004C, U32(0x02), 0), STATUS_SUCCESS);
  ASSERT_TRUE(r.IsDone());
  EXPECT_EQ(r.Status(), kCancelled);
  EXPECT_EQ(r.Got(), (Bytes{5, 6}));
  EXPECT_EQ(Ioctl(p, 0x1B004C, U32(0), 0), static_cast<NTSTATUS>(0xC000000D));
  EXPECT_EQ(Ioctl(p, 0x1B004C, U32(16), 0), static_cast<NTSTATUS>(0xC000000D));
  EXPECT_EQ(Ioctl(p, 0x1B004C, {1}, 0), static_cast<NTSTATUS>(0xC000000D));
}

TEST_F(SerialThreads, CleanupAndCancelEndPendingRequests) {
  Begin();
  Port* p = OpenPort();
  SetTimeouts(p, 0, 0, 0);
  ULONG info = 0;
  Req r(10);
  ASSERT_EQ(Read(p, &r.r, &info), STATUS_PENDING);
  EXPECT_TRUE(CancelRequest(p, &r.r));
  EXPECT_EQ(r.Status(), kCancelled);
  EXPECT_FALSE(CancelRequest(p, &r.r));
  ASSERT_EQ(Ioctl(p, 0x1B0044, U32(0x0001), 0), STATUS_SUCCESS);
  Req wait(4);
  ASSERT_EQ(DeviceControl(p, 0x1B0048, &wait.r, 0, &info), STATUS_PENDING);
  Req r2(10);
  ASSERT_EQ(Read(p, &r2.r, &info), STATUS_PENDING);
  EXPECT_EQ(Cleanup(p), STATUS_SUCCESS);
  EXPECT_EQ(wait.Status(), kCancelled);
  EXPECT_EQ(r2.Status(), kCancelled);
  EXPECT_EQ(wait.Completions() + r2.Completions() + r.Completions(), 3);
  EXPECT_EQ(Close(p), STATUS_SUCCESS);
}

TEST_F(SerialThreads, BoardClosingTheSessionDisconnectsThePort) {
  Begin();
  Port* p = OpenPort();
  SetTimeouts(p, 0, 0, 0);
  ULONG info = 0;
  Req r(10);
  ASSERT_EQ(Read(p, &r.r, &info), STATUS_PENDING);
  Data(p, {1, 2});
  FromBoard(0, MGR_USER_CLOSED, 0);
  ASSERT_TRUE(Eventually([&] { return r.IsDone(); }));
  EXPECT_EQ(r.Status(), kDisconnectedStatus);
  EXPECT_EQ(r.Got(), (Bytes{1, 2}));
  Req r2(10);
  EXPECT_EQ(Read(p, &r2.r, &info), kDisconnectedStatus);
  Req w(10, Bytes(10, 0));
  EXPECT_EQ(Write(p, &w.r, &info), kDisconnectedStatus);
  EXPECT_EQ(Close(p), STATUS_SUCCESS);
  EXPECT_EQ(SessionState(p), 0u);
  // The board's session is gone: the port opens anew.
  Req open;
  ASSERT_EQ(Create(p, &open.r, false), STATUS_PENDING);
  ASSERT_TRUE(Eventually([&] { return open.IsDone(); }));
  EXPECT_EQ(open.Status(), STATUS_SUCCESS);
}

TEST_F(SerialThreads, HibernationSuspendsAndTheConfiguredAdapterReopens) {
  Settings s;
  s.LogLevel = 1;
  Begin(s);
  Port* p = OpenPort(0);
  Port* other = OpenPort(1, "COM4");
  Signals(p, 0x09);
  ASSERT_EQ(Ioctl(p, 0x1B0044, U32(0x0028), 0), STATUS_SUCCESS);
  Req wait(4);
  ULONG info = 0;
  ASSERT_EQ(DeviceControl(p, 0x1B0048, &wait.r, 0, &info), STATUS_PENDING);
  Suspend(p);
  Suspend(other);
  EXPECT_EQ(SessionState(p), 7u);
  ASSERT_TRUE(wait.IsDone());
  EXPECT_EQ(wait.Got(), U32(0x0028));  // CTS and DCD dropped
  Bytes ms;
  ASSERT_EQ(Ioctl(p, 0x1B0068, {}, 4, &ms), STATUS_SUCCESS);
  EXPECT_EQ(ms, U32(0x09));
  // The boards went down and came up again.
  for (ULONG a : {0u, 1u}) {
    orb::mgr::DropAdapter(a);
    orb::mgr::AdapterOpened(a);
  }
  WaitForTask();
  EXPECT_EQ(SessionState(p), 7u);
  board_.Clear();
  // Adapter 1 configured again: only its port reopens.
  Configured(1);
  WaitForTask();
  EXPECT_EQ(SessionState(p), 7u);
  ASSERT_TRUE(Eventually([&] { return SessionState(other) == 4u; }));
  Configured(0);
  ASSERT_TRUE(Eventually([&] { return SessionState(p) == 4u; }));
  WaitForTask();  // the task writes the log line after the state
  EXPECT_TRUE(LoggedText(0x68000008, "Port COM3 waked from hibernation"));
  EXPECT_EQ(board_.Count(0, DM_RS232_DCE_REQ), 1u);
}

// A port closed while suspended for hibernation, or while it reopens after
// it: the close succeeds, what the session has on the board is closed, and
// the port stays closed when the adapter is configured again (and opens anew).
TEST_F(SerialThreads, PortClosedWhileSuspendedStaysClosed) {
  for (bool reopening : {false, true}) {
    SCOPED_TRACE(reopening ? "closed while reopening" : "closed while suspended");
    Begin();
    Port* p = OpenPort(0);
    Suspend(p);
    ASSERT_EQ(SessionState(p), 7u);
    orb::mgr::DropAdapter(0);
    orb::mgr::AdapterOpened(0);
    if (reopening) {
      // The board opens the user, and the stack only later.
      board_.SetResponder([](const Placed& s) {
        if (s.Session >= kProfileSessionBase) return;
        if (s.Code == MGR_OPEN_USER) FromBoard(0, MGR_USER_OPENED, s.Session);
        if (s.Code == MGR_CLOSE_USER) FromBoard(0, MGR_USER_CLOSED, s.Session);
      });
      Configured(0);
      ASSERT_TRUE(Eventually([&] { return board_.Count(0, MGR_LINK_STACK) == 1u; }));
      WaitForTask();
      ASSERT_EQ(SessionState(p), 8u);
    }
    board_.Clear();
    EXPECT_EQ(Close(p), STATUS_SUCCESS);
    EXPECT_EQ(SessionState(p), 0u);
    // Suspended, the session went with the adapter (the manager refuses the
    // requests); reopening, the board has it again and closes it.
    if (reopening) {
      EXPECT_EQ(board_.Codes(0), (std::vector<USHORT>{MGR_UNLINK_STACK, MGR_CLOSE_STACK, MGR_CLOSE_USER}));
      FromBoard(0, MGR_STACK_TRAFFIC_ON, 0);  // the stack's late answer
    }
    Configured(0);
    WaitForTask();
    Run(2000);
    WaitForTask();
    EXPECT_EQ(SessionState(p), 0u);
    EXPECT_EQ(board_.Count(0, MGR_OPEN_USER), 0u);
    GoodBoard();
    Req open;
    ASSERT_EQ(Create(p, &open.r, false), STATUS_PENDING);
    ASSERT_TRUE(Eventually([&] { return open.IsDone(); }));
    EXPECT_EQ(open.Status(), STATUS_SUCCESS);
    End();
  }
}

// A reopen the board keeps refusing is tried a bounded number of times, a
// second apart, and then the port counts as disconnected.
TEST_F(SerialThreads, RefusedReopenIsBounded) {
  Begin();
  Port* p = OpenPort(0);
  Suspend(p);
  orb::mgr::DropAdapter(0);
  orb::mgr::AdapterOpened(0);
  board_.SetResponder([](const Placed& s) {
    if (s.Session >= kProfileSessionBase) return;
    if (s.Code == MGR_OPEN_USER) FromBoard(0, MGR_USER_OPENED, s.Session);
    if (s.Code == MGR_OPEN_STACK) Refuse(0, s.Session, MGR_OPEN_STACK);
    if (s.Code == MGR_LINK_STACK) Refuse(0, s.Session, MGR_LINK_STACK);
  });
  Configured(0);
  ASSERT_TRUE(Eventually([&] { return board_.Count(0, MGR_LINK_STACK) == 1u; }));
  WaitForTask();
  EXPECT_EQ(board_.Count(0, MGR_OPEN_STACK), 1u);
  for (int i = 0; i < 40 && SessionState(p) != 6u; ++i) {
    Run(1010);
    WaitForTask();
  }
  EXPECT_EQ(SessionState(p), 6u);
  size_t stacks = board_.Count(0, MGR_OPEN_STACK);
  EXPECT_LE(stacks, 19u);
  Run(5000);
  WaitForTask();
  EXPECT_EQ(board_.Count(0, MGR_OPEN_STACK), stacks);
}

TEST_F(SerialThreads, AfterShutdownTransfersEndAtOnce) {
  Begin();
  Port* p = OpenPort();
  SetTimeouts(p, 0, 0, 0);
  SetShutdown();
  ULONG info = 9;
  Req r(10);
  EXPECT_EQ(Read(p, &r.r, &info), STATUS_SUCCESS);
  EXPECT_EQ(info, 0u);
  Req w(10, Bytes(10, 1));
  EXPECT_EQ(Write(p, &w.r, &info), STATUS_SUCCESS);
  EXPECT_EQ(info, 0u);
  EXPECT_EQ(board_.Count(0, STD_DATA_REQ), 0u);
  ASSERT_EQ(Ioctl(p, 0x1B0044, U32(0x0001), 0), STATUS_SUCCESS);
  Req wait(4);
  EXPECT_EQ(DeviceControl(p, 0x1B0048, &wait.r, 0, &info), STATUS_UNSUCCESSFUL);
  // Nothing is sent to the board any more, not even the close.
  board_.Clear();
  EXPECT_EQ(Close(p), STATUS_SUCCESS);
  EXPECT_TRUE(board_.Ring().empty());
}

}  // namespace
}  // namespace serialtest
