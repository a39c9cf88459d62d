// The writer, the 10 ms timer and SRDTASK on their own threads, racing on one
// port: what leaves for the board leaves once and in order, and an open ended
// by whichever thread never strands the port.
#include <algorithm>
#include <functional>
#include <future>
#include <thread>

#include "support.h"

namespace serialtest {
namespace {

constexpr NTSTATUS kCancelled = static_cast<NTSTATUS>(0xC0000120);

// The bytes of the session's data frames, in the order the board got them.
Bytes Transmitted(ScriptedBoard& b, USHORT session) {
  Bytes out;
  for (const Placed& p : b.On(session)) {
    if (p.Code == STD_DATA_REQ) out.insert(out.end(), p.Data.begin(), p.Data.end());
  }
  return out;
}

// A board that opens every port and confirms every data frame at once.
void ConfirmingBoard(ScriptedBoard& board) {
  board.SetResponder([](const Placed& p) {
    if (p.Session >= kProfileSessionBase) {
      if (p.Code == MGR_OPEN_USER) FromBoard(p.Adapter, MGR_USER_OPENED, p.Session);
      return;
    }
    if (p.Code == MGR_OPEN_USER) FromBoard(p.Adapter, MGR_USER_OPENED, p.Session);
    if (p.Code == MGR_CLOSE_USER) FromBoard(p.Adapter, MGR_USER_CLOSED, p.Session);
    if (p.Code == MGR_QUERY_NAME) FromBoard(p.Adapter, MGR_PROFILE_NAME, p.Session, ProfileRecord({21, 1, 8}));
    if (p.Code == MGR_LINK_STACK) {
      FromBoard(p.Adapter, MGR_STACK_ACTIVE, p.Session);
      FromBoard(p.Adapter, MGR_STACK_TRAFFIC_ON, p.Session);
    }
    if (p.Code == STD_DATA_REQ) FromBoard(p.Adapter, STD_DATA_CONF, p.Session, {}, 1);
  });
}

// Writes of three numbered bytes each, from a writer thread of its own,
// while the timer runs freely; the board gets every byte once, in order.
void WriteNumbered(ScriptedBoard& board, Port* p, ULONG writes) {
  Bytes expected;
  std::thread writer([&] {
    for (ULONG i = 0; i < writes; ++i) {
      Bytes three{UCHAR(i >> 8), UCHAR(i), 0x5A};
      expected.insert(expected.end(), three.begin(), three.end());
      Req w(3, three);
      ULONG info = 0;
      NTSTATUS st = Write(p, &w.r, &info);
      if (st == STATUS_PENDING) {
        ASSERT_TRUE(Eventually([&] { return w.IsDone(); }));
        info = w.Info();
        st = w.Status();
      }
      ASSERT_EQ(st, STATUS_SUCCESS);
      ASSERT_EQ(info, 3u);
    }
  });
  writer.join();
  ASSERT_TRUE(Eventually([&] { return Transmitted(board, 0).size() >= expected.size(); }));
  Bytes got = Transmitted(board, 0);
  ASSERT_EQ(got.size(), expected.size()) << "bytes sent twice";
  for (size_t at = 0; at < got.size(); at += 3) {
    ASSERT_EQ(Bytes(got.begin() + at, got.begin() + at + 3), Bytes(expected.begin() + at, expected.begin() + at + 3))
        << "write " << at / 3 << " of " << writes;
  }
}

// ---- transmit -------------------------------------------------------------------------------

// A frame being placed in the ring (the ring has no free slot for it yet)
// while another thread drains the queue (here a flush): the second frame
// still follows the first.
TEST_F(SerialThreads, FramesLeaveInQueueOrderWhenDrainsOverlap) {
  Begin();
  Port* p = OpenPort();
  Signals(p, 0x01);
  std::promise<void> arrived, go;
  std::shared_future<void> release = go.get_future().share();
  std::atomic<int> frames{0};
  board_.SetArriving([&](const Placed& s) {
    if (s.Code != STD_DATA_REQ || frames++ != 0) return;
    arrived.set_value();
    release.wait();
  });
  Bytes both(2048, 'A');
  both.insert(both.end(), 2048, 'B');
  Req w(4096, both);
  NTSTATUS st = 0;
  std::thread writer([&] {
    ULONG info = 0;
    st = Write(p, &w.r, &info);
  });
  arrived.get_future().wait();  // the writer is placing the first frame
  std::atomic<bool> flushed{false};
  std::thread flusher([&] {
    EXPECT_EQ(Flush(p), STATUS_SUCCESS);
    flushed = true;
  });
  // The flush may not get past the frame being placed: given a moment, the
  // writer is let go whether it did or not.
  for (int i = 0; i < 100 && !flushed; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  go.set_value();
  writer.join();
  flusher.join();
  EXPECT_EQ(st, STATUS_PENDING);  // paced: 4096 x 9000 / 56000 - 16 ms
  ASSERT_TRUE(Eventually([&] { return Transmitted(board_, 0).size() == 4096u; }));
  EXPECT_EQ(Transmitted(board_, 0), both);
  Run(650);
  ASSERT_TRUE(w.IsDone());
  EXPECT_EQ(w.Info(), 4096u);
}

// Writes of three numbered bytes from a writer thread while the timer runs
// freely: sent directly, and gathered in the assembly buffer (whose timer
// sends it too). The queue holds a hundred frames at most, so that the writer
// waits for room as well.
TEST_F(SerialThreads, NumberedWritesArriveOnceAndInOrderWhileTheTimerRuns) {
  for (ULONG assembly : {0u, 64u}) {
    SCOPED_TRACE(assembly ? "assembled" : "direct");
    Settings s;
    s.PortMaxTxQueue = 300;
    s.TxAssemblySize = assembly;
    s.TxAssemblyIntervalTimeout = 10;
    Begin(s);
    ConfirmingBoard(board_);
    Port* p = Add(0);
    Req open;
    ASSERT_EQ(Create(p, &open.r, false), STATUS_PENDING);
    ASSERT_TRUE(Eventually([&] { return open.IsDone(); }));
    ASSERT_EQ(open.Status(), STATUS_SUCCESS);
    Signals(p, 0x01);
    // A write held for the window waits until the board confirms (the clock
    // runs fast while the timer runs freely).
    SetTimeouts(p, 0xFFFFFFFF, 0, 0, 0, 0x7FFFFFFF);
    board_.Clear();
    timer_.RunFreely(true);
    WriteNumbered(board_, p, 10000);
    End();
  }
}

// ---- open -------------------------------------------------------------------------------------

// The open cancelled while the task is between the board's answer and its
// next step (here: while it reports the profile): the task does not take the
// port back to opening, and the port opens again.
TEST_F(SerialThreads, OpenCancelledWhileTheTaskStepsLeavesThePortClosed) {
  Begin();
  GoodBoard({7, 1, 0});  // a questionable session type: reported on the way
  Port* p = Add(0);
  Req open;
  g_logHook = [&](const LogEntry& e) {
    if (e.Code != 0xA8000010) return;
    std::thread cleanup([&] { EXPECT_EQ(Cleanup(p), STATUS_SUCCESS); });
    cleanup.join();
  };
  ASSERT_EQ(Create(p, &open.r, false), STATUS_PENDING);
  ASSERT_TRUE(Eventually([&] { return open.IsDone(); }));
  EXPECT_EQ(open.Status(), kCancelled);
  WaitForTask();
  g_logHook = nullptr;
  EXPECT_EQ(SessionState(p), 0u);
  // Nothing of the stack follows the undo.
  std::vector<USHORT> codes = board_.Codes(0);
  ASSERT_FALSE(codes.empty());
  EXPECT_EQ(codes.back(), MGR_CLOSE_USER);
  EXPECT_EQ(board_.Count(0, MGR_OPEN_STACK), 0u);
  Run(20000);  // no supervision left to end anything
  WaitForTask();
  Req again;
  ASSERT_EQ(Create(p, &again.r, false), STATUS_PENDING);
  ASSERT_TRUE(Eventually([&] { return again.IsDone(); }));
  EXPECT_EQ(again.Status(), STATUS_SUCCESS);
}

// Opens ended by cleanup at once, while the timer runs freely (its
// supervision may end them first): every open completes once, and the port
// is never left unable to open.
TEST_F(SerialThreads, OpensCleanedUpAtOnceNeverStrandThePort) {
  Begin();
  GoodBoard();
  Port* p = Add(0);
  timer_.RunFreely(true);
  for (int round = 0; round < 3000; ++round) {
    Req open;
    NTSTATUS st = Create(p, &open.r, false);
    ASSERT_EQ(st, STATUS_PENDING) << "round " << round << ": state " << SessionState(p);
    if (round % 3 != 0) std::this_thread::yield();
    ASSERT_EQ(Cleanup(p), STATUS_SUCCESS);
    ASSERT_TRUE(Eventually([&] { return open.IsDone(); }));
    if (open.Status() == STATUS_SUCCESS) {
      ASSERT_EQ(Close(p), STATUS_SUCCESS);
    }
    ASSERT_EQ(open.Completions(), 1);
  }
  timer_.RunFreely(false);
  WaitForTask();
  EXPECT_EQ(SessionState(p), 0u);
  Req last;
  ASSERT_EQ(Create(p, &last.r, false), STATUS_PENDING);
  ASSERT_TRUE(Eventually([&] { return last.IsDone(); }));
  EXPECT_EQ(last.Status(), STATUS_SUCCESS);
}

// An open ended (by cleanup, by a cancel, by its supervision) while the port
// is opened again from another thread at that moment: the ended open's
// session is closed on the board before the next open's MGR_OPEN_USER goes
// out, and the close touches nothing of the next open, which opens.
TEST_F(SerialThreads, AnEndedOpensCloseLeavesBeforeTheNextOpen) {
  struct Ender {
    const char* Name;
    std::function<void(Port*, Req&)> End;
  };
  const Ender enders[] = {
      {"cleanup", [](Port* p, Req&) { EXPECT_EQ(Cleanup(p), STATUS_SUCCESS); }},
      {"cancel", [](Port* p, Req& open) { EXPECT_TRUE(CancelRequest(p, &open.r)); }},
      {"supervision", [this](Port*, Req&) { Run(1010); }},
  };
  for (const Ender& ender : enders) {
    SCOPED_TRACE(ender.Name);
    Begin();
    board_.Clear();
    Port* p = Add(0);  // the first open's MGR_OPEN_USER stays unanswered
    Req first, second;
    std::atomic<bool> reopened{false};
    std::thread opener;
    // The driver stops before the requests it may still hold go, whatever
    // failed.
    struct AtExit {
      std::function<void()> Run;
      ~AtExit() { Run(); }
    } stopping{[&] {
      if (opener.joinable()) opener.join();
      End();
    }};
    ASSERT_EQ(Create(p, &first.r, false), STATUS_PENDING);
    GoodBoard();
    // Once the ended open is logged, the port is opened again from a thread
    // of its own; the ender is let go when that open returned, or after a
    // moment when it waits.
    g_logHook = [&](const LogEntry& e) {
      if (e.Code != 0xE8000004 || opener.joinable()) return;
      opener = std::thread([&] {
        EXPECT_EQ(Create(p, &second.r, false), STATUS_PENDING);
        reopened = true;
      });
      for (int i = 0; i < 100 && !reopened; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    ender.End(p, first);
    ASSERT_TRUE(Eventually([&] { return first.IsDone(); }));
    ASSERT_TRUE(opener.joinable());
    opener.join();
    g_logHook = nullptr;
    // The ender sent the close before it returned.
    WaitForTask();
    std::vector<USHORT> codes = board_.Codes(0);
    const auto close = std::find(codes.begin(), codes.end(), MGR_CLOSE_USER);
    ASSERT_NE(close, codes.end()) << "the ended open's session was not closed";
    ASSERT_EQ(std::count(codes.begin(), close, MGR_OPEN_USER), 1) << "the next open went out before the close";
    ASSERT_TRUE(Eventually([&] { return second.IsDone(); }));
    EXPECT_EQ(second.Status(), STATUS_SUCCESS);
    EXPECT_EQ(SessionState(p), 4u);
    EXPECT_EQ(board_.Count(0, MGR_CLOSE_USER), 1u);
  }
}

// A request whose completion runs a step of the test on the completing
// thread.
struct Hooked {
  explicit Hooked(ULONG length) : req(length) {
    req.r.Complete = [](Request* r, NTSTATUS st, ULONG info) {
      auto* h = static_cast<Hooked*>(r->Context);
      if (h->then) h->then();
      Req::Done(r, st, info);
    };
    req.r.Context = this;
  }
  Req req;
  std::function<void()> then;
};

// The board never answers the port's open. Its supervision falls due in the
// same run of the 10 ms timer as the total time-out of a read on the port,
// whose routine comes first: the read's completion (on the timer's thread,
// between the run taking the supervision's routine and calling it) cancels
// the open and opens the port again at once, from a thread of its own. The
// routine due was the first open's: it ends no other, and the second open is
// supervised for a second of its own.
TEST_F(SerialThreads, AFirstOpensSupervisionEndsNoLaterOpen) {
  Begin();
  Port* p = Add(0);  // only the profile sessions are answered
  Req first, second;
  ASSERT_EQ(Create(p, &first.r, false), STATUS_PENDING);
  SetTimeouts(p, 0, 0, 1000);
  Hooked read(8);
  read.then = [&] {
    std::thread other([&] {
      EXPECT_EQ(Cleanup(p), STATUS_SUCCESS);
      EXPECT_EQ(Create(p, &second.r, false), STATUS_PENDING);
    });
    other.join();
  };
  ULONG info = 0;
  ASSERT_EQ(Read(p, &read.req.r, &info), STATUS_PENDING);
  Run(1010);
  ASSERT_TRUE(read.req.IsDone());
  EXPECT_EQ(first.Status(), kCancelled);
  EXPECT_FALSE(second.IsDone()) << "ended with " << std::hex << second.Status();
  Run(990);
  EXPECT_FALSE(second.IsDone());
  Run(20);
  ASSERT_TRUE(second.IsDone());
  EXPECT_EQ(second.Status(), STATUS_UNSUCCESSFUL);
  EXPECT_EQ(second.Completions(), 1);
}

}  // namespace
}  // namespace serialtest
