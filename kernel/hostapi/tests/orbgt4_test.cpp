#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "support.h"
#include "bytes/bytes.h"
#include "hostapi/orbgt4.h"
#include "kernel/ke.h"
#include "manager/manager.h"
#include "runtime/primcodes.h"
#include "testsupport/loader_lock.h"
#include "testsupport/machine_root.h"
#include "win32/clock.h"
#include "scripted_board.h"

namespace {

using namespace orb::gt4;
using namespace gt4test;

constexpr NTSTATUS kCancelled = static_cast<NTSTATUS>(0xC0000120);

// A receive request the device layer would keep while it waits.
struct Waiter {
  Waiter(USHORT room = 256) : data(room) {
    rec.Session = kNoSession;
    rec.Length = room;
    rec.Data = data.data();
    req.Record = &rec;
    req.Complete = &Waiter::Done;
    req.Context = this;
  }
  static void Done(Request* r, NTSTATUS st, ULONG info) {
    auto* w = static_cast<Waiter*>(r->Context);
    std::lock_guard lock(w->m);
    w->done = true;
    w->by = std::this_thread::get_id();
    w->status = st;
    w->info = info;
    w->cv.notify_all();
  }
  void Wait() {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  }
  Bytes Got() const { return Bytes(data.begin(), data.begin() + rec.Length); }
  // The request that completes.
  Request& Waits() { return req; }

  GT4_PRIM_DESC rec{};
  Bytes data;
  Request req{};
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread::id by;  // the thread that completed it
  NTSTATUS status = 0;
  ULONG info = 0;
};

// A receive whose completion keeps the thread that completes it (the task)
// until it is let go (LetGo, or a release of the test's own).
template <class W>
struct Held : W {
  template <class... Args>
  explicit Held(Args... args) : W(args...) {
    this->Waits().Complete = &Held::Complete;
    release = letGo.get_future().share();
  }
  void LetGo() { letGo.set_value(); }
  static void Complete(Request* r, NTSTATUS st, ULONG info) {
    auto* w = static_cast<Held*>(static_cast<Waiter*>(r->Context));
    w->entered.set_value();
    w->release.wait();
    W::Done(r, st, info);
  }
  std::promise<void> entered;
  std::promise<void> letGo;
  std::shared_future<void> release;
};

using HeldWaiter = Held<Waiter>;

// A step that must end: one still running after a long while is a deadlock,
// whose threads can no longer be ended, so the program stops there.
template <class T>
T MustEnd(std::future<T>& step, const char* what) {
  if (step.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    std::fprintf(stderr, "%s has not ended after 30 s: deadlocked\n", what);
    std::abort();
  }
  return step.get();
}

using orb::gt4::test::Eventually;
using orb::gt4::test::StopAll;

// The driver's one seam, set by the tests: what runs when the driver
// reaches each moment (nothing where none is set).
namespace steps {
std::atomic<void (*)()> g_at[5] = {};
void Dispatch(seam::Moment m) {
  if (void (*step)() = g_at[static_cast<int>(m)].load()) step();
}
// Runs `step` when the driver reaches `m`; null runs nothing there again.
void At(seam::Moment m, void (*step)()) {
  g_at[static_cast<int>(m)] = step;
  seam::SetSeam(Dispatch);
}
}  // namespace steps

USHORT StatusWord(const StatusRecord& s, int at) { return static_cast<USHORT>(s.Bytes[at] | s.Bytes[at + 1] << 8); }

class Gt4Test : public ::testing::Test {
 protected:
  void SetUp() override { Begin(Params{}); }
  void TearDown() override { End(); }

  // Starts the driver on `boards` boards, adapter 1 ending in state
  // `configured`, every other one configured.
  void Begin(Params p, ULONG configured = 2, ULONG boards = 2) {
    orb::rtm::Startup(nullptr);
    ClaimSysBuf(512, sizeof(Buffer));
    ClaimSysBuf(256, sizeof(Prim));
    ClaimSysBuf(8, 1040);  // board data larger than the host-API buffers
    board_.Boards(boards);
    orb::mgr::Initialise(&board_);
    for (ULONG a = 0; a < boards; ++a) orb::mgr::AdapterOpened(a);
    ASSERT_EQ(Start(p), GT4_OK);
    // The boards were announced inside the registration; without a store they
    // are configured at once.
    ASSERT_TRUE(Eventually([&] {
      for (ULONG a = 0; a < boards; ++a) {
        if (AdapterState(a) != (a == 1 ? configured : 2)) return false;
      }
      return true;
    }));
    board_.Clear();
    started_ = true;
  }
  void End() {
    if (!started_) return;
    StopAll();
    started_ = false;
  }

  Handle Client(ULONG mode = kModeWait, ULONG process = 0) {
    Handle h;
    h.Process = process;
    GT4_CLIENT_REC rec{0, 0xFFFFFFFF, mode};
    EXPECT_EQ(RegisterClient(h, rec), GT4_OK);
    return h;
  }
  ULONG Send(Handle& h, USHORT code, USHORT session, Bytes data = {}, UCHAR flags = 0) {
    GT4_PRIM_DESC rec{};
    rec.Code = code;
    rec.Session = session;
    rec.Param[7] = 0x77;
    rec.Length = static_cast<USHORT>(data.size());
    rec.Data = data.empty() ? nullptr : data.data();
    rec.Flags = flags;
    return SendClientPrim(h, rec);
  }
  // The board sends a primitive to the host-API module.
  void FromBoard(ULONG adapter, USHORT code, USHORT session, Bytes data = {}, Bytes param = Bytes(8, 0)) {
    Prim* p = AllocPrim();
    p->Code = code;
    p->Session = session;
    std::memcpy(p->Param, param.data(), 8);
    p->Data = nullptr;
    if (!data.empty()) {
      p->Data = CreateBuffer(static_cast<ULONG>(data.size()));
      std::memcpy(p->Data->DataPtr, data.data(), data.size());
    }
    orb::mgr::DeliverFromBoard(adapter, REF_GT4, p);
  }
  // Opens a client session on adapter 1 and answers it from the board; the
  // driver session number the board saw is returned.
  USHORT Open(Handle& h, USHORT session) {
    board_.Clear();
    EXPECT_EQ(Send(h, MGR_OPEN_USER, session, {0xFF, 0xFF, 0, 1}), GT4_OK);
    USHORT driver = board_.WaitFor(1)[0].session;
    FromBoard(1, MGR_USER_OPENED, driver);
    Waiter w;
    if (RecvPrim(h, w.req) == GT4_PENDING) w.Wait();
    EXPECT_EQ(w.rec.Code, MGR_USER_OPENED);
    EXPECT_EQ(w.rec.Session, session);
    board_.Clear();
    return driver;
  }
  // The task held up completing a receive of the client's: the board's
  // primitive for the session goes to the task, which stays in the
  // completion until held's release is set.
  void HoldTheTask(Handle& h, USHORT driver, HeldWaiter& held) {
    ASSERT_EQ(RecvPrim(h, held.req), GT4_PENDING);
    FromBoard(1, STD_DATA_IND, driver, {0x0B});
    held.entered.get_future().wait();
  }
  ULONG Unread(Handle& h) {
    StatusRecord s{};
    EXPECT_EQ(GetStatus(h, s), GT4_OK);
    return StatusWord(s, 28);
  }

  orb::test::TempMachineRoot root_;
  ScriptedBoard board_;
  bool started_ = false;
};

TEST_F(Gt4Test, RegistrationAndRequestsWithoutAClient) {
  Handle h = Client();
  GT4_CLIENT_REC again{0, 0, kModeWait};
  EXPECT_EQ(RegisterClient(h, again), GT4_ERR_BAD_CLIENT);
  EXPECT_EQ(again.Status, GT4_ERR_BAD_CLIENT);

  Handle none;
  GT4_PRIM_DESC rec{};
  EXPECT_EQ(SendClientPrim(none, rec), GT4_ERR_MISSING_CLIENT);
  EXPECT_EQ(rec.Status, GT4_ERR_MISSING_CLIENT);
  Waiter w;
  EXPECT_EQ(RecvPrim(none, w.req), GT4_ERR_MISSING_CLIENT);
  ULONG cancelStatus = 0;
  EXPECT_EQ(Cancel(none, cancelStatus), GT4_ERR_MISSING_CLIENT);
  StatusRecord st{};
  EXPECT_EQ(GetStatus(none, st), GT4_ERR_MISSING_CLIENT);

  EXPECT_EQ(GetStatus(h, st), GT4_OK);
  EXPECT_EQ(st.Bytes[8] | st.Bytes[9] << 8 | st.Bytes[10] << 16, 0x020022);
  EXPECT_EQ(StatusWord(st, 16), 32);   // MaxClients
  EXPECT_EQ(StatusWord(st, 18), 256);  // MaxSessions
  EXPECT_EQ(StatusWord(st, 20), 512);  // MaxBuffers
  EXPECT_EQ(StatusWord(st, 22), 512);  // MaxBufferLength
  EXPECT_EQ(StatusWord(st, 24), 1);    // active clients
  CloseHandle(h);
}

TEST(Gt4Params, OutOfRangeValuesTakeTheDefaults) {
  struct Case {
    const char* name;
    Params in;
    Params want;
  } cases[] = {
      {"defaults", {1, 32, 256, 0, 512}, {1, 32, 256, 512, 512}},
      {"counts out of range", {1, 0, 513, 10, 100}, {1, 32, 256, 512, 512}},
      {"accepted", {0, 4, 16, 128, 1024}, {0, 4, 16, 128, 1024}},
      {"buffers above the largest system buffer", {1, 4, 16, 16, 8192}, {1, 4, 16, 16, 512}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orb::test::TempMachineRoot root;
    orb::rtm::Startup(nullptr);
    ScriptedBoard board;
    orb::mgr::Initialise(&board);
    ASSERT_EQ(Start(c.in), GT4_OK);
    Params got = EffectiveParams();
    EXPECT_EQ(got.AutoLoad, c.want.AutoLoad);
    EXPECT_EQ(got.MaxClients, c.want.MaxClients);
    EXPECT_EQ(got.MaxSessions, c.want.MaxSessions);
    EXPECT_EQ(got.MaxBuffers, c.want.MaxBuffers);
    EXPECT_EQ(got.MaxBufferLength, c.want.MaxBufferLength);
    Stop();
    orb::mgr::Terminate();
    orb::rtm::Shutdown();
  }
}

TEST_F(Gt4Test, NoFreeClientRecord) {
  End();
  Begin(Params{1, 2, 16, 0, 512});
  Handle a = Client(), b = Client();
  Handle c;
  GT4_CLIENT_REC rec{0, 0, kModeWait};
  EXPECT_EQ(RegisterClient(c, rec), GT4_ERR_TOO_MANY);
  CloseHandle(a);
  ASSERT_TRUE(Eventually([&] { return RegisterClient(c, rec) == GT4_OK; }));
  CloseHandle(b);
  CloseHandle(c);
}

TEST_F(Gt4Test, SendRefusals) {
  Handle h = Client();
  Bytes one{1};
  GT4_PRIM_DESC rec{};
  rec.Code = STD_DATA_REQ;
  rec.Data = one.data();  // pointer without length
  EXPECT_EQ(SendClientPrim(h, rec), GT4_ERR_REQUEST);
  rec.Data = nullptr;
  rec.Length = 1;  // length without pointer
  EXPECT_EQ(SendClientPrim(h, rec), GT4_ERR_REQUEST);
  EXPECT_EQ(Send(h, STD_DATA_REQ, 256), GT4_ERR_BAD_MGR_REF) << "session beyond MaxSessions";
  EXPECT_EQ(Send(h, STD_DATA_REQ, 4, {1}), GT4_ERR_BAD_MGR_REF) << "session never opened";
  EXPECT_EQ(Send(h, MGR_CLOSE_USER, 4), GT4_ERR_BAD_MGR_REF);
  EXPECT_EQ(Send(h, MGR_OPEN_USER, 4, {0, 9, 0, 1}), GT4_ERR_BAD_MGR_CTRL_REF) << "control session not open";
  CloseHandle(h);
  EXPECT_TRUE(board_.WaitFor(0).empty());
}

TEST_F(Gt4Test, AClientThatReadsTooSlowlyMaySendNoMore) {
  // Sends stop once the unread primitives reach half of MaxBuffers and ten
  // per open session, whichever is more.
  struct Case {
    ULONG maxBuffers;
    ULONG limit;  // with one session open
  } cases[] = {{16, 10}, {32, 16}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.maxBuffers);
    End();
    Begin(Params{1, 4, 16, c.maxBuffers, 512});
    Handle h = Client();
    USHORT driver = Open(h, 1);
    for (ULONG i = 0; i + 1 < c.limit; ++i) FromBoard(1, STD_DATA_IND, driver, {static_cast<UCHAR>(i)});
    ASSERT_TRUE(Eventually([&] { return Unread(h) == c.limit - 1; }));
    EXPECT_EQ(Send(h, STD_DATA_REQ, 1, {1}), GT4_OK);
    FromBoard(1, STD_DATA_IND, driver, {0xFF});
    ASSERT_TRUE(Eventually([&] { return Unread(h) == c.limit; }));
    EXPECT_EQ(Send(h, STD_DATA_REQ, 1, {1}), GT4_ERR_QUEUE_FULL);
    Waiter w;
    ASSERT_EQ(RecvPrim(h, w.req), GT4_OK);
    EXPECT_EQ(Send(h, STD_DATA_REQ, 1, {1}), GT4_OK) << "one read makes room again";
    CloseHandle(h);
  }
}

TEST_F(Gt4Test, OpenDataAndBoardCloseFollowTheSessionStates) {
  Handle h = Client();
  board_.Clear();
  ASSERT_EQ(Send(h, MGR_OPEN_USER, 3, {0xFF, 0xFF, 0, 1}), GT4_OK);
  Placed open = board_.WaitFor(1)[0];
  EXPECT_EQ(open.adapter, 1u);
  EXPECT_EQ(open.code, MGR_OPEN_USER);
  EXPECT_EQ(open.data, (Bytes{0xFF, 0xFF, 0, 1}));
  EXPECT_EQ(open.param[7], 0x77);
  EXPECT_EQ(Send(h, MGR_OPEN_USER, 3, {0xFF, 0xFF, 0, 1}), GT4_ERR_BAD_MGR_REF) << "already opening";
  EXPECT_EQ(Send(h, MGR_OPEN_USER, 3, {0, 9, 0, 1}), GT4_ERR_BAD_MGR_REF) << "in use, whatever its control session";
  USHORT driver = open.session;

  FromBoard(1, MGR_USER_OPENED, driver);
  Waiter opened;
  if (RecvPrim(h, opened.req) == GT4_PENDING) opened.Wait();
  EXPECT_EQ(opened.rec.Code, MGR_USER_OPENED);
  EXPECT_EQ(opened.rec.Session, 3);
  board_.Clear();

  // 1000 bytes leave as a chain of buffers of at most MaxBufferLength.
  Bytes data(1000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<UCHAR>(i * 7);
  ASSERT_EQ(Send(h, STD_DATA_REQ, 3, data), GT4_OK);
  Placed sent = board_.WaitFor(1)[0];
  EXPECT_EQ(sent.session, driver);
  EXPECT_EQ(sent.lengths, (std::vector<ULONG>{512, 488}));
  EXPECT_EQ(sent.data, data);
  board_.Clear();

  // A primitive in two pieces reaches the board as one.
  ASSERT_EQ(Send(h, STD_DATA_REQ, 3, {1, 2, 3}, 0x01), GT4_OK);
  ASSERT_EQ(Send(h, STD_DATA_REQ, 3, {4, 5}, 0x00), GT4_OK);
  Placed joined = board_.WaitFor(1)[0];
  EXPECT_EQ(joined.data, (Bytes{1, 2, 3, 4, 5}));
  EXPECT_EQ(joined.lengths, (std::vector<ULONG>{3, 2}));
  board_.Clear();

  // The board closes the user; once read, the number can be opened again.
  FromBoard(1, MGR_USER_CLOSED, driver);
  Waiter closed;
  if (RecvPrim(h, closed.req) == GT4_PENDING) closed.Wait();
  EXPECT_EQ(closed.rec.Code, MGR_USER_CLOSED);
  EXPECT_EQ(closed.rec.Session, 3);
  EXPECT_EQ(Send(h, STD_DATA_REQ, 3, {1}), GT4_ERR_BAD_MGR_REF);
  EXPECT_EQ(Send(h, MGR_OPEN_USER, 3, {0xFF, 0xFF, 0, 0}), GT4_OK);
  USHORT reopened = board_.WaitFor(1)[0].session;
  EXPECT_EQ(board_.WaitFor(1)[0].adapter, 0u);
  // The board has opened it when the client goes: the session is closed on the board.
  FromBoard(0, MGR_USER_OPENED, reopened);
  ASSERT_TRUE(Eventually([&] { return Unread(h) == 1; }));
  CloseHandle(h);
  auto ring = board_.WaitFor(2);
  EXPECT_EQ(ring[1].code, MGR_CLOSE_USER);
  EXPECT_EQ(ring[1].session, reopened);
}

TEST_F(Gt4Test, OpenNamingAControlSessionCarriesItsDriverNumber) {
  Handle h = Client();
  Open(h, 0);  // takes driver session 0
  Handle other = Client();
  USHORT control = Open(other, 9);
  ASSERT_EQ(Send(other, MGR_OPEN_USER, 10, {0, 9, 0, 1}), GT4_OK);
  Placed open = board_.WaitFor(1)[0];
  EXPECT_EQ(open.data, (Bytes{static_cast<UCHAR>(control >> 8), static_cast<UCHAR>(control), 0, 1}));
  EXPECT_NE(control, 9);
  CloseHandle(h);
  CloseHandle(other);
}

TEST_F(Gt4Test, ALongPrimitiveIsReadInPiecesAndAcknowledged) {
  Handle h = Client(kModeWait | 1);  // options 1: automatic STD_DATA_ACK
  USHORT driver = Open(h, 5);
  Bytes data(600);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<UCHAR>(i);
  FromBoard(1, STD_DATA_IND, driver, data, {1, 2, 3, 4, 5, 6, 7, 8});
  ASSERT_TRUE(Eventually([&] { return Unread(h) == 1; }));

  struct Piece {
    UCHAR flags;
    USHORT length;
    ULONG unreadAfter;
  } pieces[] = {{2, 256, 1}, {2, 256, 1}, {0, 88, 0}};
  Bytes got;
  for (const auto& p : pieces) {
    Waiter w(256);
    ASSERT_EQ(RecvPrim(h, w.req), GT4_OK);
    EXPECT_EQ(w.rec.Code, STD_DATA_IND);
    EXPECT_EQ(w.rec.Session, 5);
    EXPECT_EQ(Bytes(w.rec.Param, w.rec.Param + 8), (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(w.rec.Flags, p.flags);
    EXPECT_EQ(w.rec.Length, p.length);
    EXPECT_EQ(Unread(h), p.unreadAfter);
    Bytes part = w.Got();
    got.insert(got.end(), part.begin(), part.end());
  }
  EXPECT_EQ(got, data);
  auto ring = board_.WaitFor(1);
  ASSERT_EQ(ring.size(), 1u);
  EXPECT_EQ(ring[0].code, STD_DATA_ACK);
  EXPECT_EQ(ring[0].session, driver);
  CloseHandle(h);
}

// A batch receive as the library makes it and the device layer keeps it: an
// exchange without sends whose receive asks for the room of the caller's
// piece (rec.Session and, in rec.Param, the batch answers taken in, as the
// caller gives them), with an area for the batch. Answered, rec holds the
// status and, as its length, the part of the area used.
struct BatchWaiter : Waiter {
  BatchWaiter(USHORT room, USHORT area) : Waiter(area), room(room) {
    x.Receive.Complete = &BatchWaiter::Done;
    x.Receive.Context = static_cast<Waiter*>(this);
  }
  ULONG Receive(Handle& h) {
    x.Rec = orb::gt4wire::ExchangeRecord{};
    x.Rec.Then = orb::gt4wire::kThenReceive;
    x.Rec.Room = room;
    x.Rec.Session = rec.Session;
    x.Rec.Answers = orb::bytes::GetLe32(rec.Param);
    x.Rec.PieceArea = static_cast<ULONG>(data.size());
    x.Pieces = data.data();
    const ULONG status = Exchange(h, x);
    if (status != GT4_PENDING) Copy();
    return status;
  }
  // What is queued, as an exchange without sends takes it.
  ULONG Take(Handle& h) {
    x.Rec = orb::gt4wire::ExchangeRecord{};
    x.Rec.Then = orb::gt4wire::kThenTake;
    x.Rec.PieceArea = static_cast<ULONG>(data.size());
    x.Pieces = data.data();
    const ULONG status = Exchange(h, x);
    Copy();
    return status;
  }
  static void Done(Request* r, NTSTATUS st, ULONG info) {
    auto* w = static_cast<BatchWaiter*>(static_cast<Waiter*>(r->Context));
    Answered(w->x);
    w->Copy();
    Waiter::Done(r, st, info);
  }
  Request& Waits() { return x.Receive; }
  void Copy() {
    rec.Status = x.Rec.Status;
    rec.Length = static_cast<USHORT>(x.Rec.PieceArea);
  }
  ExchangeRequest x;
  USHORT room;
  // The entries of the answer.
  struct Entry {
    USHORT code, session;
    UCHAR flags;
    Bytes data;
  };
  std::vector<Entry> Entries() {
    std::vector<Entry> out;
    GT4_PRIM_DESC d{};
    for (DWORD at = 0, next = 0; at < rec.Length; at = next) {
      if (!orb::gt4wire::BatchEntry(data.data(), rec.Length, at, d, &next)) {
        ADD_FAILURE() << "a broken entry at " << at;
        break;
      }
      out.push_back({d.Code, d.Session, d.Flags, d.Data ? Bytes(d.Data, d.Data + d.Length) : Bytes{}});
    }
    return out;
  }
};

TEST_F(Gt4Test, ABatchReceiveBringsWhatIsQueuedEachReadAsAlone) {
  Handle h = Client(kModeWait | 1);  // options 1: each STD_DATA_IND read is acknowledged
  USHORT driver = Open(h, 5);
  Bytes long600(600);
  for (size_t i = 0; i < long600.size(); ++i) long600[i] = static_cast<UCHAR>(i);
  FromBoard(1, STD_DATA_IND, driver, {1, 2, 3});
  FromBoard(1, STD_DATA_IND, driver, long600);
  FromBoard(1, SVR_VAR_IS, driver, {});
  FromBoard(1, STD_DATA_IND, driver, {4});
  ASSERT_TRUE(Eventually([&] { return Unread(h) == 4; }));

  // The first piece as a receive of that room gives it, then each buffer's
  // rest whole.
  BatchWaiter first(2, 4096);
  ASSERT_EQ(first.Receive(h), GT4_OK);
  auto got = first.Entries();
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(got[0].data, (Bytes{1, 2}));
  EXPECT_EQ(got[0].flags, kFlagBufferContinues);
  EXPECT_EQ(got[1].data, (Bytes{3}));
  EXPECT_EQ(got[1].flags, 0);
  EXPECT_EQ(got[2].data, long600);
  EXPECT_EQ(got[2].flags, 0);
  EXPECT_EQ(got[3].code, SVR_VAR_IS);
  EXPECT_TRUE(got[3].data.empty());
  EXPECT_EQ(got[4].data, (Bytes{4}));
  for (const auto& e : got) EXPECT_EQ(e.session, 5);
  // Each was read: counted off, released, and acknowledged once.
  EXPECT_EQ(Unread(h), 0u);
  auto acks = board_.WaitFor(3);
  ASSERT_EQ(acks.size(), 3u);
  for (const auto& a : acks) {
    EXPECT_EQ(a.code, STD_DATA_ACK);
    EXPECT_EQ(a.session, driver);
  }

  // The board's close comes in a batch of its own, behind what came before.
  FromBoard(1, SVR_VAR_IS, driver, {6});
  FromBoard(1, MGR_USER_CLOSED, driver);
  ASSERT_TRUE(Eventually([&] { return Unread(h) == 2; }));
  BatchWaiter before(256, 4096);
  ASSERT_EQ(before.Receive(h), GT4_OK);
  got = before.Entries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, (Bytes{6}));
  // The session is still open until its close is read.
  EXPECT_EQ(Send(h, MGR_OPEN_USER, 5, {0xFF, 0xFF, 0, 1}), GT4_ERR_BAD_MGR_REF);

  BatchWaiter closing(256, 4096);
  ASSERT_EQ(closing.Receive(h), GT4_OK);
  got = closing.Entries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].code, MGR_USER_CLOSED);
  EXPECT_EQ(got[0].session, 5);
  EXPECT_EQ(Unread(h), 0u);
  board_.Clear();
  EXPECT_EQ(Send(h, MGR_OPEN_USER, 5, {0xFF, 0xFF, 0, 1}), GT4_OK) << "read, the close ended the session";
  CloseHandle(h);
}

TEST_F(Gt4Test, ABatchStopsAtWhatItsAreaCannotHoldWhole) {
  Handle h = Client();
  USHORT driver = Open(h, 1);
  FromBoard(1, STD_DATA_IND, driver, Bytes(100, 1));
  FromBoard(1, STD_DATA_IND, driver, Bytes(100, 2));
  ASSERT_TRUE(Eventually([&] { return Unread(h) == 2; }));
  // Room for the first whole, not for the second.
  BatchWaiter small(100, 2 * 28 + 150);
  ASSERT_EQ(small.Receive(h), GT4_OK);
  auto got = small.Entries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, Bytes(100, 1));
  EXPECT_EQ(Unread(h), 1u);
  // A piece larger than the room is cut as a receive cuts it, the rest of
  // its buffer following in the same batch.
  BatchWaiter cut(30, 1024);
  ASSERT_EQ(cut.Receive(h), GT4_OK);
  got = cut.Entries();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].data, Bytes(30, 2));
  EXPECT_EQ(got[0].flags, kFlagBufferContinues);
  EXPECT_EQ(got[1].data, Bytes(70, 2));
  EXPECT_EQ(got[1].flags, 0);
  // Refused as a receive is, and an area that cannot hold the caller's piece.
  struct Refusal {
    USHORT room, area;
    USHORT session;
    ULONG want;
  } refusals[] = {{0, 512, kNoSession, GT4_ERR_REQUEST},
                  {256, 256 + 27, kNoSession, GT4_ERR_REQUEST},
                  {256, 512, 1, GT4_ERR_BAD_MGR_REF}};
  for (const auto& r : refusals) {
    BatchWaiter w(r.room, r.area);
    w.rec.Session = r.session;
    EXPECT_EQ(w.Receive(h), r.want);
    EXPECT_EQ(w.rec.Status, r.want);
  }
  // A plain receive without room or without data is refused alike.
  Waiter noRoom(256), noData(256);
  noRoom.rec.Length = 0;
  noData.rec.Data = nullptr;
  for (Waiter* w : {&noRoom, &noData}) {
    EXPECT_EQ(RecvPrim(h, w->req), GT4_ERR_REQUEST);
    EXPECT_EQ(w->rec.Status, GT4_ERR_REQUEST);
  }
  CloseHandle(h);
}

TEST_F(Gt4Test, AWaitingBatchReceiveIsAnsweredFromTheTask) {
  Handle h = Client();
  USHORT driver = Open(h, 2);
  BatchWaiter waiting(256, 4096);
  ASSERT_EQ(waiting.Receive(h), GT4_PENDING);
  Waiter second;
  EXPECT_EQ(RecvPrim(h, second.req), GT4_ERR_MISSING_PRIM) << "one receive waits at a time";
  std::thread boardSide([&] { FromBoard(1, STD_DATA_IND, driver, {9, 8, 7}); });
  waiting.Wait();
  boardSide.join();
  EXPECT_EQ(waiting.status, STATUS_SUCCESS);
  EXPECT_EQ(waiting.rec.Status, GT4_OK);
  auto got = waiting.Entries();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, (Bytes{9, 8, 7}));
  EXPECT_EQ(Unread(h), 0u);
  // A library that has not taken in every batch answered is not kept
  // waiting: the answer on its way may hold what it asks for.
  BatchWaiter behind(256, 4096);
  EXPECT_EQ(behind.Receive(h), orb::gt4wire::kBatchBehind);
  // Closing the client ends a waiting batch as it ends a receive.
  BatchWaiter ended(256, 4096);
  orb::bytes::PutLe32(ended.rec.Param, 1);  // the one batch answered
  ASSERT_EQ(ended.Receive(h), GT4_PENDING);
  CloseHandle(h);
  ended.Wait();
  EXPECT_EQ(ended.rec.Status, GT4_ERR_USER_INIT);
}

// What a send's answer takes: the entries of the area it filled.
std::vector<BatchWaiter::Entry> Taken(Handle& h, ULONG size = 4096) {
  BatchWaiter area(0, static_cast<USHORT>(size));
  EXPECT_EQ(area.Take(h), GT4_OK);
  return area.Entries();
}

TEST_F(Gt4Test, ASendTakesWhatIsQueuedThatNoReceiveTakesFirst) {
  Handle h = Client();
  USHORT driver = Open(h, 3);
  FromBoard(1, SVR_VAR_IS, driver, {1});
  FromBoard(1, STD_DATA_IND, driver, Bytes(600, 2));
  FromBoard(1, MGR_USER_CLOSED, driver);
  ASSERT_TRUE(Eventually([&] { return Unread(h) == 3; }));
  // In order, each read as a receive reads it, up to the board's close of
  // the session: that is read by the call that fetches it.
  auto got = Taken(h);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].code, SVR_VAR_IS);
  EXPECT_EQ(got[0].data, (Bytes{1}));
  EXPECT_EQ(got[1].code, STD_DATA_IND);
  EXPECT_EQ(got[1].data, Bytes(600, 2));
  for (const auto& e : got) EXPECT_EQ(e.session, 3);
  EXPECT_EQ(Unread(h), 1u);
  EXPECT_TRUE(Taken(h).empty());
  EXPECT_EQ(Send(h, MGR_OPEN_USER, 3, {0xFF, 0xFF, 0, 1}), GT4_ERR_BAD_MGR_REF) << "the session is not closed yet";
  // A batch answer with pieces: the library asks with one more answer counted.
  BatchWaiter closing(256, 4096);
  orb::bytes::PutLe32(closing.rec.Param, 1);
  ASSERT_EQ(closing.Receive(h), GT4_OK);
  ASSERT_EQ(closing.Entries().size(), 1u);
  EXPECT_EQ(closing.Entries()[0].code, MGR_USER_CLOSED);
  EXPECT_EQ(Unread(h), 0u);
  // Only as much as the area holds whole.
  driver = Open(h, 3);
  FromBoard(1, SVR_VAR_IS, driver, {3});
  ASSERT_TRUE(Eventually([&] { return Unread(h) == 1; }));
  EXPECT_TRUE(Taken(h, 28).empty());
  EXPECT_EQ(Taken(h).size(), 1u);
  EXPECT_EQ(Unread(h), 0u);

  // A receive being answered on the task's thread goes first: while its
  // answer is on its way, a send takes nothing that would overtake it.
  Held<BatchWaiter> waiting(4, 28 + 4 + 28 + 10);  // the first piece; the rest of its buffer does not fit
  orb::bytes::PutLe32(waiting.rec.Param, 3);
  std::promise<void> release;
  waiting.release = release.get_future().share();
  ASSERT_EQ(waiting.Receive(h), GT4_PENDING);
  std::thread boardSide([&] { FromBoard(1, STD_DATA_IND, driver, Bytes(100, 5)); });
  waiting.entered.get_future().wait();
  EXPECT_EQ(Unread(h), 1u) << "the rest of the buffer is queued";
  EXPECT_TRUE(Taken(h).empty());
  release.set_value();
  waiting.Wait();
  boardSide.join();
  ASSERT_EQ(waiting.Entries().size(), 1u);
  EXPECT_EQ(waiting.Entries()[0].data, Bytes(4, 5));
  // The receive counts as being answered until its completion has returned
  // on the task's thread, a little after the waiter learns of it.
  ASSERT_TRUE(Eventually([&] { return !(got = Taken(h)).empty(); }));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].data, Bytes(96, 5));
  EXPECT_EQ(Unread(h), 0u);
  CloseHandle(h);
}

// A client with session 1 open and session 2 opening (its open sent, not
// answered), and primitives the board sends them.
struct OpenAndOpening {
  Handle h;
  USHORT open = 0, opening = 0;  // their driver numbers
};
struct Arrival {
  USHORT code;
  USHORT session;  // the client session: 1 or 2
  USHORT refused = 0;  // MGR_USER_ERR: the request refused
};

// What a batch entry or a request names: a code on a client session.
using CodeOn = std::pair<USHORT, USHORT>;

std::vector<CodeOn> CodesOf(const std::vector<BatchWaiter::Entry>& entries) {
  std::vector<CodeOn> out;
  for (const auto& e : entries) out.emplace_back(e.code, e.session);
  return out;
}

class Gt4SessionBatches : public Gt4Test {
 protected:
  OpenAndOpening Prepare(const std::vector<Arrival>& arrivals) {
    OpenAndOpening c;
    c.h = Client();
    c.open = Open(c.h, 1);
    EXPECT_EQ(Send(c.h, MGR_OPEN_USER, 2, {0xFF, 0xFF, 0, 1}), GT4_OK);
    c.opening = board_.WaitFor(1)[0].session;
    board_.Clear();
    for (const Arrival& a : arrivals) {
      Bytes param(8, 0);
      param[0] = static_cast<UCHAR>(a.refused >> 8);
      param[1] = static_cast<UCHAR>(a.refused);
      FromBoard(1, a.code, a.session == 1 ? c.open : c.opening, a.code == STD_DATA_IND ? Bytes{7} : Bytes{}, param);
    }
    EXPECT_TRUE(Eventually([&] { return Unread(c.h) == arrivals.size(); }));
    return c;
  }
  // Ends the client once the board has had the closes of its sessions.
  void Finish(OpenAndOpening& c) {
    CloseHandle(c.h);
    WaitForAdapterEvents();
    board_.Clear();
  }
  USHORT Sessions(Handle& h) {
    StatusRecord s{};
    EXPECT_EQ(GetStatus(h, s), GT4_OK);
    return StatusWord(s, orb::gt4wire::kStatusClientSessions);
  }
  // A batch receive as the library makes it, `answers` batch answers taken in.
  std::vector<CodeOn> Batch(Handle& h, ULONG answers, USHORT room = 256) {
    BatchWaiter w(room, 4096);
    orb::bytes::PutLe32(w.rec.Param, answers);
    const ULONG status = w.Receive(h);
    EXPECT_EQ(status, GT4_OK) << "nothing queued";
    if (status == GT4_PENDING) CancelRequest(h, w.Waits());
    return status == GT4_OK ? CodesOf(w.Entries()) : std::vector<CodeOn>{};
  }
  // A receive of the next piece into a room of `room` bytes; its flags in `flags`.
  CodeOn Receive(Handle& h, USHORT room = 256, UCHAR* flags = nullptr) {
    Waiter w(room);
    const ULONG status = RecvPrim(h, w.req);
    EXPECT_EQ(status, GT4_OK) << "nothing queued";
    if (status == GT4_PENDING) CancelRequest(h, w.req);
    if (flags) *flags = w.rec.Flags;
    return {w.rec.Code, w.rec.Session};
  }
};

// An answered open travels anywhere in a batch; a session's end only as a
// batch receive's first entry, which the library hands out on the call that
// fetched it, with what follows it behind; a send's answer stops before it.
// After each batch, the sessions the client holds in the driver.
TEST_F(Gt4SessionBatches, WhereAPrimitiveThatChangesItsSessionTravels) {
  const USHORT kData = STD_DATA_IND, kOpened = MGR_USER_OPENED, kClosed = MGR_USER_CLOSED, kErr = MGR_USER_ERR;
  struct Case {
    const char* name;
    std::vector<Arrival> arrivals;
    std::vector<std::vector<CodeOn>> batches;
    std::vector<USHORT> sessionsAfter;  // after each batch
    std::vector<CodeOn> sendTakes;  // what a send's answer takes of the same queue
  } cases[] = {
      {"an answered open behind data",
       {{kData, 1}, {kOpened, 2}, {kData, 2}},
       {{{kData, 1}, {kOpened, 2}, {kData, 2}}},
       {2},
       {{kData, 1}, {kOpened, 2}, {kData, 2}}},
      {"an answered open first", {{kOpened, 2}, {kData, 1}}, {{{kOpened, 2}, {kData, 1}}}, {2},
       {{kOpened, 2}, {kData, 1}}},
      {"a close behind data",
       {{kData, 1}, {kClosed, 1}, {kData, 2}},
       {{{kData, 1}}, {{kClosed, 1}, {kData, 2}}},
       {2, 1},
       {{kData, 1}}},
      {"two closes", {{kClosed, 1}, {kClosed, 2}}, {{{kClosed, 1}}, {{kClosed, 2}}}, {1, 0}, {}},
      {"a close, then an answered open",
       {{kClosed, 1}, {kOpened, 2}, {kData, 2}},
       {{{kClosed, 1}, {kOpened, 2}, {kData, 2}}},
       {1},
       {}},
      {"a refused open behind data",
       {{kData, 1}, {kErr, 2, MGR_OPEN_USER}, {kData, 1}},
       {{{kData, 1}}, {{kErr, 2}, {kData, 1}}},
       {2, 1},
       {{kData, 1}}},
      {"an error that ends no session",
       {{kErr, 1, STD_DATA_REQ}, {kData, 1}, {kErr, 2, SVR_GET_VAR}},
       {{{kErr, 1}, {kData, 1}, {kErr, 2}}},
       {2},
       {{kErr, 1}, {kData, 1}, {kErr, 2}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    OpenAndOpening c = Prepare(k.arrivals);
    for (size_t i = 0; i < k.batches.size(); ++i) {
      EXPECT_EQ(Batch(c.h, static_cast<ULONG>(i)), k.batches[i]) << "batch " << i;
      EXPECT_EQ(Sessions(c.h), k.sessionsAfter[i]) << "after batch " << i;
    }
    EXPECT_EQ(Unread(c.h), 0u);
    Finish(c);

    c = Prepare(k.arrivals);
    EXPECT_EQ(CodesOf(Taken(c.h)), k.sendTakes);
    EXPECT_EQ(Sessions(c.h), 2) << "a send's answer ends no session";
    Finish(c);
  }
}

// A request made after the driver packed a primitive that changes its
// session into a batch, with what follows it, gets what it got before there
// were batches, when each primitive was read by a receive of its own. An
// answered open leaves the answer as it was while unread, and as in a send's
// answer; a session's end is handed out by the call that fetched the batch.
TEST_F(Gt4SessionBatches, ARequestBehindAPackedOpenOrEndGetsWhatItGotBefore) {
  enum Way { kUnread, kReceives, kBatch, kSendsAnswer };
  struct Situation {
    const char* name;
    Arrival changing;  // queued first, data of the other session behind it
    bool ends;  // the session ends as it is read: a send's answer stops before it
    std::vector<std::pair<USHORT, ULONG>> requests;  // a request on its session and what it gets
  } situations[] = {
      {"an answered open",
       {MGR_USER_OPENED, 2},
       false,
       {{STD_DATA_REQ, GT4_OK}, {MGR_OPEN_USER, GT4_ERR_BAD_MGR_REF}, {MGR_CLOSE_USER, GT4_OK}}},
      {"the board's close",
       {MGR_USER_CLOSED, 1},
       true,
       {{STD_DATA_REQ, GT4_ERR_BAD_MGR_REF}, {MGR_OPEN_USER, GT4_OK}, {MGR_CLOSE_USER, GT4_ERR_BAD_MGR_REF}}},
      {"a refused open",
       {MGR_USER_ERR, 2, MGR_OPEN_USER},
       true,
       {{STD_DATA_REQ, GT4_ERR_BAD_MGR_REF}, {MGR_OPEN_USER, GT4_OK}, {MGR_CLOSE_USER, GT4_ERR_BAD_MGR_REF}}},
  };
  for (const Situation& s : situations) {
    const Arrival data{STD_DATA_IND, static_cast<USHORT>(s.changing.session == 1 ? 2 : 1)};
    const std::vector<CodeOn> both{{s.changing.code, s.changing.session}, {data.code, data.session}};
    for (const auto& [code, want] : s.requests) {
      for (Way way : {kUnread, kReceives, kBatch, kSendsAnswer}) {
        if (s.ends && (way == kUnread || way == kSendsAnswer)) continue;
        SCOPED_TRACE(std::string(s.name) + ", way " + std::to_string(way) + ", request " + std::to_string(code));
        OpenAndOpening c = Prepare({s.changing, data});
        if (way == kReceives) {
          EXPECT_EQ(Receive(c.h), both[0]);
          EXPECT_EQ(Receive(c.h), both[1]);
        }
        if (way == kBatch) {
          EXPECT_EQ(Batch(c.h, 0), both) << "packed with what follows";
        }
        if (way == kSendsAnswer) {
          EXPECT_EQ(CodesOf(Taken(c.h)), both);
        }
        Bytes body = code == MGR_OPEN_USER ? Bytes{0xFF, 0xFF, 0, 1} : Bytes{};
        EXPECT_EQ(Send(c.h, code, s.changing.session, body), want);
        Finish(c);
      }
    }
  }
}

// A close sent while the board's answer to the open waits unread: reading
// that answer afterwards, by a receive, in the close's own answer or in a
// batch, leaves the session closing. Nothing more goes on it, and the board's
// answer to the close ends it once read, with no second close to the board.
TEST_F(Gt4SessionBatches, ACloseSentBeforeItsOpenIsReadStaysClosing) {
  enum Way { kReceive, kSendsAnswer, kBatch };
  const CodeOn opened{MGR_USER_OPENED, 2};
  for (Way way : {kReceive, kSendsAnswer, kBatch}) {
    const auto takeOpened = [&](OpenAndOpening& c) {
      if (way == kReceive) {
        EXPECT_EQ(Receive(c.h), opened);
      }
      if (way == kSendsAnswer) {
        EXPECT_EQ(CodesOf(Taken(c.h)), std::vector<CodeOn>{opened});
      }
      if (way == kBatch) {
        EXPECT_EQ(Batch(c.h, 0), std::vector<CodeOn>{opened});
      }
    };
    // Close, then data; close, then close.
    for (USHORT next : {STD_DATA_REQ, MGR_CLOSE_USER}) {
      SCOPED_TRACE("way " + std::to_string(way) + ", then " + std::to_string(next));
      OpenAndOpening c = Prepare({{MGR_USER_OPENED, 2}});
      EXPECT_EQ(Send(c.h, MGR_CLOSE_USER, 2), GT4_OK);
      takeOpened(c);
      EXPECT_EQ(Send(c.h, next, 2), GT4_ERR_BAD_MGR_REF);
      EXPECT_EQ(Sessions(c.h), 2);
      Finish(c);
    }
    // The board closes it, or refuses the close, before the open is read.
    for (const Arrival& answer : {Arrival{MGR_USER_CLOSED, 2}, Arrival{MGR_USER_ERR, 2, MGR_CLOSE_USER}}) {
      SCOPED_TRACE("way " + std::to_string(way) + ", answered " + std::to_string(answer.code));
      OpenAndOpening c = Prepare({{MGR_USER_OPENED, 2}});
      EXPECT_EQ(Send(c.h, MGR_CLOSE_USER, 2), GT4_OK);
      EXPECT_EQ(board_.WaitFor(1)[0].code, MGR_CLOSE_USER);
      board_.Clear();
      Bytes param(8, 0);
      orb::bytes::PutBe16(param.data(), answer.refused);
      FromBoard(1, answer.code, c.opening, {}, param);
      ASSERT_TRUE(Eventually([&] { return Unread(c.h) == 2; }));
      takeOpened(c);
      EXPECT_EQ(Send(c.h, STD_DATA_REQ, 2), GT4_ERR_BAD_MGR_REF);
      EXPECT_EQ(Receive(c.h), (CodeOn{answer.code, 2}));
      EXPECT_EQ(Sessions(c.h), 1) << "the answer to the close ends the session";
      // What the board sees next is what the client sends next.
      EXPECT_EQ(Send(c.h, STD_DATA_REQ, 1), GT4_OK);
      EXPECT_EQ(board_.WaitFor(1)[0].code, STD_DATA_REQ) << "no second close";
      // A refused close leaves the user open on the board until it closes it.
      if (answer.code == MGR_USER_ERR) FromBoard(1, MGR_USER_CLOSED, c.opening);
      Finish(c);
    }
  }
}

// A refused close whose data is read in pieces ends its session once its
// last piece is read; until then the rest comes only first in a batch, and
// not in a send's answer.
TEST_F(Gt4SessionBatches, ARefusedCloseReadInPiecesEndsItsSession) {
  enum Way { kReceives, kBatches, kSendsAnswer };
  const CodeOn refusal{MGR_USER_ERR, 1}, data{STD_DATA_IND, 2};
  for (Way way : {kReceives, kBatches, kSendsAnswer}) {
    SCOPED_TRACE("way " + std::to_string(way));
    OpenAndOpening c = Prepare({});
    EXPECT_EQ(Send(c.h, MGR_CLOSE_USER, 1), GT4_OK);
    Bytes param(8, 0);
    orb::bytes::PutBe16(param.data(), MGR_CLOSE_USER);
    FromBoard(1, MGR_USER_ERR, c.open, {1, 2, 3, 4}, param);  // the request's data kept
    FromBoard(1, STD_DATA_IND, c.opening, {7});
    ASSERT_TRUE(Eventually([&] { return Unread(c.h) == 2; }));
    if (way == kBatches) {
      EXPECT_EQ(Batch(c.h, 0, 1), std::vector<CodeOn>{refusal}) << "its first piece alone";
      EXPECT_EQ(Sessions(c.h), 2);
      EXPECT_EQ(Batch(c.h, 1), (std::vector<CodeOn>{refusal, data})) << "its rest first";
    } else {
      UCHAR flags = 0;
      EXPECT_EQ(Receive(c.h, 1, &flags), refusal);
      EXPECT_NE(flags, 0) << "more to come";
      EXPECT_EQ(Sessions(c.h), 2);
      if (way == kSendsAnswer) {
        EXPECT_TRUE(Taken(c.h).empty()) << "the rest of a session's end comes only first";
      }
      for (int piece = 1; piece < 4; ++piece) EXPECT_EQ(Receive(c.h, 1, &flags), refusal);
      EXPECT_EQ(flags, 0);
      EXPECT_EQ(Receive(c.h), data);
    }
    EXPECT_EQ(Sessions(c.h), 1) << "the refused close ended the session";
    EXPECT_EQ(Unread(c.h), 0u);
    // The user stays open on the board until it closes it.
    FromBoard(1, MGR_USER_CLOSED, c.open);
    Finish(c);
  }
}

TEST_F(Gt4Test, AReceiveWaitsUntilAPrimitiveArrives) {
  Handle h = Client();
  USHORT driver = Open(h, 2);
  Waiter first, second;
  ASSERT_EQ(RecvPrim(h, first.req), GT4_PENDING);
  EXPECT_EQ(RecvPrim(h, second.req), GT4_ERR_MISSING_PRIM);
  EXPECT_FALSE(first.done);
  FromBoard(1, STD_DATA_IND, driver, {9, 8, 7});
  first.Wait();
  EXPECT_EQ(first.status, STATUS_SUCCESS);
  EXPECT_EQ(first.info, 28u);
  EXPECT_EQ(first.rec.Status, GT4_OK);
  EXPECT_EQ(first.rec.Session, 2);
  EXPECT_EQ(first.Got(), (Bytes{9, 8, 7}));
  EXPECT_EQ(Unread(h), 0u);
  board_.Clear();  // no acknowledgement without options 1

  // With nothing queued, only poll and event-queue clients are refused; any
  // other kind waits.
  struct Kind {
    ULONG mode;
    ULONG want;
  } kinds[] = {{kModePoll, GT4_ERR_MISSING_PRIM},
               {kModeEventQueue, GT4_ERR_MISSING_PRIM},
               {kModePoll | kModeWait, GT4_ERR_MISSING_PRIM},
               {kModeWait | 1, GT4_PENDING},
               {0x0000000F, GT4_PENDING}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.mode);
    Handle other = Client(k.mode);
    Waiter p;
    ULONG got = RecvPrim(other, p.req);
    EXPECT_EQ(got, k.want);
    CloseHandle(other);
    if (got == GT4_PENDING) {
      p.Wait();
      EXPECT_EQ(p.rec.Status, GT4_ERR_USER_INIT);
    }
  }
  Waiter badSession;
  badSession.rec.Session = 2;
  EXPECT_EQ(RecvPrim(h, badSession.req), GT4_ERR_BAD_MGR_REF);
  CloseHandle(h);
  EXPECT_EQ(board_.WaitFor(1)[0].code, MGR_CLOSE_USER);
}

TEST_F(Gt4Test, CancelAndCloseEndAWaitingReceive) {
  Handle h = Client();
  Waiter cancelled;
  ASSERT_EQ(RecvPrim(h, cancelled.req), GT4_PENDING);
  ULONG status = 1;
  EXPECT_EQ(Cancel(h, status), GT4_OK);
  EXPECT_EQ(status, GT4_OK);
  ASSERT_TRUE(cancelled.done);
  EXPECT_EQ(cancelled.status, kCancelled);

  USHORT a = Open(h, 1);
  USHORT b = Open(h, 7);
  Waiter waiting;
  ASSERT_EQ(RecvPrim(h, waiting.req), GT4_PENDING);
  CloseHandle(h);
  waiting.Wait();
  EXPECT_EQ(waiting.rec.Status, GT4_ERR_USER_INIT);
  auto ring = board_.WaitFor(2);
  std::set<USHORT> closed;
  for (const auto& p : ring) {
    EXPECT_EQ(p.code, MGR_CLOSE_USER);
    closed.insert(p.session);
  }
  EXPECT_EQ(closed, (std::set<USHORT>{a, b}));
}

// ---- a board that answers at once -----------------------------------------------------
//
// The caller's thread takes its primitive to the board itself, and what the
// board answers there reaches the client before the send returns, so that a
// round trip wakes no task. What the task already holds goes first either way.

TEST_F(Gt4Test, ABoardThatAnswersAtOnceIsAnsweredOnTheSendersThread) {
  Handle h = Client();
  USHORT driver = Open(h, 3);
  WaitForAdapterEvents();  // the task holds nothing
  board_.OnPlace([&](const Placed& p) {
    if (p.code == SVR_GET_VAR) FromBoard(1, SVR_VAR_IS, driver, {4, 3, 2, 1});
  });
  const auto self = std::this_thread::get_id();
  // Nothing waits: the answer is queued when the send returns.
  ASSERT_EQ(Send(h, SVR_GET_VAR, 3), GT4_OK);
  EXPECT_EQ(board_.WaitFor(1)[0].thread, self) << "placed by the task";
  Waiter next;
  ASSERT_EQ(RecvPrim(h, next.req), GT4_OK) << "the answer did not come with the send";
  EXPECT_EQ(next.rec.Code, SVR_VAR_IS);
  EXPECT_EQ(next.rec.Session, 3);
  EXPECT_EQ(next.Got(), (Bytes{4, 3, 2, 1}));
  // A receive waits: it is answered on the sender's thread before the send returns.
  Waiter waiting;
  ASSERT_EQ(RecvPrim(h, waiting.req), GT4_PENDING);
  ASSERT_EQ(Send(h, SVR_GET_VAR, 3), GT4_OK);
  {
    std::lock_guard lock(waiting.m);
    ASSERT_TRUE(waiting.done) << "the waiting receive was not answered with the send";
    EXPECT_EQ(waiting.by, self);
  }
  EXPECT_EQ(waiting.rec.Code, SVR_VAR_IS);
  EXPECT_EQ(Unread(h), 0u);
  board_.OnPlace(nullptr);
  CloseHandle(h);
}

TEST_F(Gt4Test, WhatTheTaskHoldsGoesBeforeWhatTheSenderTakesToTheBoard) {
  // Towards the board: an acknowledgement the task is placing while the
  // client sends.
  Handle h = Client(kModeWait | 1);  // options 1: each STD_DATA_IND read is acknowledged
  USHORT driver = Open(h, 5);
  std::promise<void> placing, release;
  std::shared_future<void> released = release.get_future().share();
  board_.OnPlace([&](const Placed& p) {
    if (p.code != STD_DATA_ACK) return;
    placing.set_value();
    released.wait();
  });
  FromBoard(1, STD_DATA_IND, driver, {1});
  ASSERT_TRUE(Eventually([&] { return Unread(h) == 1; }));
  Waiter read;
  ASSERT_EQ(RecvPrim(h, read.req), GT4_OK);
  placing.get_future().wait();
  ASSERT_EQ(Send(h, STD_DATA_REQ, 5, {2}), GT4_OK);
  release.set_value();
  auto ring = board_.WaitFor(2);
  EXPECT_EQ(ring[0].code, STD_DATA_ACK);
  EXPECT_EQ(ring[1].code, STD_DATA_REQ);
  board_.OnPlace(nullptr);

  // From the board: what reached the task before the sender's answer is read
  // first, while the task is held up completing another client's receive.
  Handle other = Client();
  USHORT otherDriver = Open(other, 2);
  HeldWaiter held;
  HoldTheTask(other, otherDriver, held);
  FromBoard(1, STD_DATA_IND, driver, {0x0A});
  board_.OnPlace([&](const Placed& p) {
    if (p.code == SVR_GET_VAR) FromBoard(1, SVR_VAR_IS, driver, {});
  });
  ASSERT_EQ(Send(h, SVR_GET_VAR, 5), GT4_OK);
  held.LetGo();
  held.Wait();
  for (USHORT code : {STD_DATA_IND, SVR_VAR_IS}) {
    Waiter w;
    if (RecvPrim(h, w.req) == GT4_PENDING) w.Wait();
    EXPECT_EQ(w.rec.Code, code);
  }
  board_.OnPlace(nullptr);
  CloseHandle(other);
  CloseHandle(h);
}

TEST_F(Gt4Test, AnswersAtOnceAndTheBoardsOwnPrimitivesEachKeepTheirOrder) {
  // The caller's thread sends, the board answers each at once; the board's
  // own thread sends primitives of its own on the same session meanwhile,
  // and a reader on a third thread takes everything.
  Handle h = Client();
  USHORT driver = Open(h, 6);
  WaitForAdapterEvents();
  constexpr int kEach = 60;
  std::atomic<int> answered{0};
  board_.OnPlace([&](const Placed& p) {
    if (p.code == SVR_GET_VAR) FromBoard(1, SVR_VAR_IS, driver, {static_cast<UCHAR>(answered.fetch_add(1))});
  });
  std::thread boardSide([&] {
    for (int i = 0; i < kEach; ++i) FromBoard(1, STD_DATA_IND, driver, {static_cast<UCHAR>(i)});
  });
  std::vector<UCHAR> answers, own;
  std::thread reader([&] {
    while (answers.size() + own.size() < 2 * kEach) {
      Waiter w;
      if (RecvPrim(h, w.req) == GT4_PENDING) {
        std::unique_lock lock(w.m);
        if (!w.cv.wait_for(lock, std::chrono::seconds(60), [&] { return w.done; })) {
          lock.unlock();
          ADD_FAILURE() << "nothing more came after " << answers.size() << " answers and " << own.size() << " others";
          ULONG status = 0;
          Cancel(h, status);
          w.Wait();
          return;
        }
      }
      ASSERT_EQ(w.rec.Length, 1u);
      (w.rec.Code == SVR_VAR_IS ? answers : own).push_back(w.data[0]);
    }
  });
  for (int i = 0; i < kEach; ++i) EXPECT_EQ(Send(h, SVR_GET_VAR, 6), GT4_OK);
  boardSide.join();
  reader.join();
  std::vector<UCHAR> inOrder(kEach);
  for (int i = 0; i < kEach; ++i) inOrder[i] = static_cast<UCHAR>(i);
  EXPECT_EQ(answers, inOrder);
  EXPECT_EQ(own, inOrder);
  board_.OnPlace(nullptr);
  CloseHandle(h);
}

// What an interrupt brings from the board is routed by the thread that took
// the interrupt once it is back at passive level, so that it wakes no task:
// the thread that raised it, or the interrupt's own thread. While the task
// holds something, it goes through the task, after that.
struct InterruptDelivery {
  std::function<void()> deliver;
  std::atomic<std::thread::id> by;
};

BOOLEAN DeliveringIsr(PKINTERRUPT, PVOID context) {
  auto* d = static_cast<InterruptDelivery*>(context);
  d->by = std::this_thread::get_id();
  d->deliver();
  return TRUE;
}

TEST_F(Gt4Test, WhatAnInterruptBringsIsRoutedByTheThreadThatTookIt) {
  Handle h = Client();
  USHORT driver = Open(h, 4);
  WaitForAdapterEvents();  // the task holds nothing
  std::atomic<UCHAR> next{1};
  InterruptDelivery d;
  d.deliver = [&] { FromBoard(1, STD_DATA_IND, driver, {next.load()}); };
  PKINTERRUPT in = nullptr;
  ASSERT_EQ(IoConnectInterrupt(&in, DeliveringIsr, &d, nullptr, 90, 9, 9, LevelSensitive, FALSE, 1, FALSE),
            STATUS_SUCCESS);
  const auto self = std::this_thread::get_id();
  Waiter taken;
  ASSERT_EQ(RecvPrim(h, taken.req), GT4_PENDING);
  orb::kernel::TakeInterrupt(90);
  {
    std::lock_guard lock(taken.m);
    ASSERT_TRUE(taken.done) << "the waiting receive was not answered as the interrupt was taken";
    EXPECT_EQ(taken.by, self);
  }
  EXPECT_EQ(taken.Got(), Bytes{1});
  next = 2;
  Waiter signalled;
  ASSERT_EQ(RecvPrim(h, signalled.req), GT4_PENDING);
  orb::kernel::SignalInterrupt(90);
  signalled.Wait();
  EXPECT_NE(signalled.by, self);
  EXPECT_EQ(signalled.by, d.by.load()) << "answered by the task, not the interrupt's thread";
  EXPECT_EQ(signalled.Got(), Bytes{2});

  Handle other = Client();
  USHORT otherDriver = Open(other, 2);
  HeldWaiter held;
  HoldTheTask(other, otherDriver, held);
  FromBoard(1, STD_DATA_IND, driver, {0x0A});
  next = 3;
  orb::kernel::TakeInterrupt(90);
  held.LetGo();
  held.Wait();
  for (UCHAR b : {UCHAR{0x0A}, UCHAR{3}}) {
    Waiter w;
    if (RecvPrim(h, w.req) == GT4_PENDING) w.Wait();
    EXPECT_EQ(w.Got(), Bytes{b});
  }
  IoDisconnectInterrupt(in);
  CloseHandle(other);
  CloseHandle(h);
}

TEST_F(Gt4Test, WhatTheBoardGaveOneCallersThreadIsReadBeforeWhatItGaveAnotherLater) {
  // The board gives a primitive for a's session on a's sending thread, then
  // another for the same session on the thread of b's send, which comes
  // while a's is still with the board: a reads them in that order.
  Handle a = Client();
  USHORT da = Open(a, 1);
  Handle b = Client();
  USHORT db = Open(b, 2);
  WaitForAdapterEvents();
  board_.OnPlace([&](const Placed& p) {
    if (p.code != SVR_GET_VAR) return;
    if (p.session == da) {
      FromBoard(1, STD_DATA_IND, da, {1});
      std::thread other([&] { EXPECT_EQ(Send(b, SVR_GET_VAR, 2), GT4_OK); });
      other.join();
    } else if (p.session == db) {
      FromBoard(1, STD_DATA_IND, da, {2});
    }
  });
  ASSERT_EQ(Send(a, SVR_GET_VAR, 1), GT4_OK);
  for (UCHAR want : {1, 2}) {
    Waiter w;
    if (RecvPrim(a, w.req) == GT4_PENDING) w.Wait();
    EXPECT_EQ(w.Got(), Bytes{want});
  }
  board_.OnPlace(nullptr);
  CloseHandle(b);
  CloseHandle(a);
}

TEST_F(Gt4Test, ACancelOrACloseWhileTheBoardAnswersAtOnce) {
  // A cancel while the send is with the board: the waiting receive ends
  // cancelled, the answer waits for the next receive.
  Handle h = Client();
  USHORT driver = Open(h, 4);
  WaitForAdapterEvents();  // the task holds nothing
  Waiter waiting;
  ASSERT_EQ(RecvPrim(h, waiting.req), GT4_PENDING);
  board_.OnPlace([&](const Placed& p) {
    if (p.code != SVR_GET_VAR) return;
    ULONG status = 0;
    EXPECT_EQ(Cancel(h, status), GT4_OK);
    FromBoard(1, SVR_VAR_IS, driver, {});
  });
  ASSERT_EQ(Send(h, SVR_GET_VAR, 4), GT4_OK);
  waiting.Wait();
  EXPECT_EQ(waiting.status, kCancelled);
  Waiter next;
  if (RecvPrim(h, next.req) == GT4_PENDING) next.Wait();
  EXPECT_EQ(next.rec.Code, SVR_VAR_IS);

  // A close while the send is with the board: the answer finds no client,
  // the session is closed on the board once and nothing is left held.
  board_.Clear();
  board_.OnPlace([&](const Placed& p) {
    if (p.code != SVR_GET_VAR) return;
    CloseHandle(h);
    FromBoard(1, SVR_VAR_IS, driver, {});
  });
  Handle sender = h;  // the request's own copy, as the device layer keeps it
  GT4_PRIM_DESC rec{};
  rec.Code = SVR_GET_VAR;
  rec.Session = 4;
  ASSERT_EQ(SendClientPrim(sender, rec), GT4_OK);
  WaitForAdapterEvents();  // the close and the answer have been through the task
  auto ring = board_.WaitFor(2);
  EXPECT_EQ(ring.size(), 2u);
  EXPECT_EQ(ring[0].code, SVR_GET_VAR);
  EXPECT_EQ(ring[1].code, MGR_CLOSE_USER);
  EXPECT_EQ(ring[1].session, driver);
  board_.OnPlace(nullptr);
}

// A receive's completion that closes another client, reached as the
// sender's thread routes the board's answers after its send: the task waits
// for that thread, so the close cannot wait for the task.
struct ClosingWaiter : Waiter {
  explicit ClosingWaiter(Handle& c) : closing(c) { req.Complete = &ClosingWaiter::Complete; }
  static void Complete(Request* r, NTSTATUS st, ULONG info) {
    auto* w = static_cast<ClosingWaiter*>(static_cast<Waiter*>(r->Context));
    CloseHandle(w->closing);
    Done(r, st, info);
  }
  Handle& closing;
};

TEST_F(Gt4Test, ACloseFromACompletionOfTheSendersAnswersReturns) {
  Handle h = Client();
  USHORT driver = Open(h, 3);
  Handle closing = Client();
  WaitForAdapterEvents();  // the task holds nothing
  board_.OnPlace([&](const Placed& p) {
    if (p.code == SVR_GET_VAR) FromBoard(1, SVR_VAR_IS, driver, {});
  });
  ClosingWaiter waiting(closing);
  ASSERT_EQ(RecvPrim(h, waiting.req), GT4_PENDING);
  auto sent = std::async(std::launch::async, [&] {
    const ULONG st = Send(h, SVR_GET_VAR, 3);
    return std::make_pair(st, std::this_thread::get_id());
  });
  const auto [status, sender] = MustEnd(sent, "the send whose answer's completion closes a client");
  EXPECT_EQ(status, GT4_OK);
  waiting.Wait();
  EXPECT_EQ(waiting.by, sender) << "not completed on the sender's thread";
  EXPECT_EQ(waiting.rec.Code, SVR_VAR_IS);
  WaitForAdapterEvents();
  StatusRecord s{};
  ASSERT_EQ(GetStatus(h, s), GT4_OK);
  EXPECT_EQ(StatusWord(s, 24), 1) << "the closed client is still active";
  board_.OnPlace(nullptr);
  CloseHandle(h);
}

// A close returns once its client is ended: whoever looks next finds its
// record and its sessions free, also when the task was busy with another
// client as the close came.
TEST_F(Gt4Test, AClientIsEndedWhenItsCloseReturns) {
  Handle watcher = Client();
  Handle closing = Client();
  Open(closing, 2);
  Handle other = Client();
  USHORT otherDriver = Open(other, 3);
  auto counts = [&] {
    StatusRecord s{};
    EXPECT_EQ(GetStatus(watcher, s), GT4_OK);
    return std::pair<USHORT, USHORT>(StatusWord(s, 24), StatusWord(s, 26));  // clients, sessions in use
  };
  const auto before = counts();
  ASSERT_EQ(before, (std::pair<USHORT, USHORT>(3, 2)));
  HeldWaiter held;
  HoldTheTask(other, otherDriver, held);
  std::pair<USHORT, USHORT> seen;
  auto closed = std::async(std::launch::async, [&] {
    CloseHandle(closing);
    seen = counts();
  });
  // What the close returns to is the same whenever the task is let go.
  closed.wait_for(std::chrono::milliseconds(200));
  held.LetGo();
  closed.get();
  held.Wait();
  EXPECT_EQ(seen, (std::pair<USHORT, USHORT>(2, 1))) << "the client and its session are ended when the close returns";
  CloseHandle(other);
  CloseHandle(watcher);
}

// A close at passive level while the task holds nothing ends the client on
// the closing thread (its waiting receive answered there), without waking
// the task. (While the task holds something, the close goes after it:
// AClientIsEndedWhenItsCloseReturns.)
TEST_F(Gt4Test, AClosingThreadEndsItsClientItselfWhileTheTaskHoldsNothing) {
  Handle h = Client();
  WaitForAdapterEvents();
  Waiter waiting;
  ASSERT_EQ(RecvPrim(h, waiting.req), GT4_PENDING);
  CloseHandle(h);
  {
    std::lock_guard lock(waiting.m);
    ASSERT_TRUE(waiting.done);
    EXPECT_EQ(waiting.by, std::this_thread::get_id()) << "ended by the task";
  }
  EXPECT_EQ(waiting.rec.Status, GT4_ERR_USER_INIT);
}

TEST_F(Gt4Test, BoardAnswersForSessionsWithoutAClient) {
  Handle h = Client();
  ASSERT_EQ(Send(h, MGR_OPEN_USER, 1, {0xFF, 0xFF, 0, 1}), GT4_OK);
  USHORT driver = board_.WaitFor(1)[0].session;
  CloseHandle(h);
  WaitForAdapterEvents();  // the client is closed
  board_.Clear();
  // The board opened it anyway: the user is closed.
  FromBoard(1, MGR_USER_OPENED, driver);
  auto ring = board_.WaitFor(1);
  EXPECT_EQ(ring[0].code, MGR_CLOSE_USER);
  EXPECT_EQ(ring[0].session, driver);

  // Until the board confirms the close the number is not given out again.
  Handle next = Client();
  board_.Clear();
  ASSERT_EQ(Send(next, MGR_OPEN_USER, 1, {0xFF, 0xFF, 0, 1}), GT4_OK);
  EXPECT_NE(board_.WaitFor(1)[0].session, driver);
  FromBoard(1, MGR_USER_CLOSED, driver);
  board_.Clear();
  ASSERT_TRUE(Eventually([&] {
    static USHORT s = 2;
    if (Send(next, MGR_OPEN_USER, s, {0xFF, 0xFF, 0, 1}) != GT4_OK) return false;
    ++s;
    auto r = board_.WaitFor(1);
    board_.Clear();
    return r[0].session == driver;
  }));
  CloseHandle(next);
}

// Sessions whose client went before the board answered their open.

size_t ClosesOf(const std::vector<Placed>& ring, USHORT session) {
  size_t n = 0;
  for (const auto& p : ring) n += p.code == MGR_CLOSE_USER && p.session == session;
  return n;
}

TEST_F(Gt4Test, ARecordWhoseOpenIsRefusedAfterItsClientWentIsFreed) {
  End();
  Begin(Params{1, 4, 1, 0, 512});  // one session record
  Handle a = Client();
  board_.Clear();
  ASSERT_EQ(Send(a, MGR_OPEN_USER, 0, {0xFF, 0xFF, 0, 1}), GT4_OK);
  USHORT driver = board_.WaitFor(1)[0].session;
  CloseHandle(a);
  WaitForAdapterEvents();  // the client is closed
  // The board refuses the open; whatever it answers after that finds the
  // session unmapped and is dropped on the way.
  FromBoard(1, MGR_USER_ERR, driver, {}, {0x7F, 0x01, 0, MGR_ERR_ADAPTER_INACT, 0, 0, 0, 0});
  FromBoard(1, MGR_USER_CLOSED, driver);
  WaitForAdapterEvents();
  Handle b = Client();
  EXPECT_EQ(Send(b, MGR_OPEN_USER, 0, {0xFF, 0xFF, 0, 1}), GT4_OK) << "the record was never freed";
  CloseHandle(b);
}

TEST_F(Gt4Test, ASessionLeftBeforeTheBoardOpenedItIsClosedOnce) {
  Handle a = Client();
  board_.Clear();
  ASSERT_EQ(Send(a, MGR_OPEN_USER, 1, {0xFF, 0xFF, 0, 1}), GT4_OK);
  USHORT driver = board_.WaitFor(1)[0].session;
  CloseHandle(a);
  WaitForAdapterEvents();
  FromBoard(1, MGR_USER_OPENED, driver);  // the board opened it all the same
  ASSERT_TRUE(Eventually([&] { return ClosesOf(board_.Ring(), driver) >= 1; }));
  FromBoard(1, MGR_USER_CLOSED, driver);
  WaitForAdapterEvents();
  EXPECT_EQ(ClosesOf(board_.Ring(), driver), 1u) << "a second close would be answered to the next owner";
  Handle b = Client();
  StatusRecord st{};
  ASSERT_EQ(GetStatus(b, st), GT4_OK);
  EXPECT_EQ(StatusWord(st, 26), 0) << "the record is free once the close is answered";
  CloseHandle(b);
}

TEST_F(Gt4Test, AnOpenAnsweredButUnreadWhenTheClientGoesIsClosedOrFreed) {
  struct Case {
    const char* what;
    USHORT answer;
    size_t closes;
  } cases[] = {{"opened", MGR_USER_OPENED, 1}, {"refused", MGR_USER_ERR, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Handle a = Client();
    board_.Clear();
    ASSERT_EQ(Send(a, MGR_OPEN_USER, 1, {0xFF, 0xFF, 0, 1}), GT4_OK);
    USHORT driver = board_.WaitFor(1)[0].session;
    FromBoard(1, c.answer, driver, {}, {0x7F, 0x01, 0, MGR_ERR_ADAPTER_INACT, 0, 0, 0, 0});
    ASSERT_TRUE(Eventually([&] { return Unread(a) == 1; }));
    CloseHandle(a);  // the answer is thrown away unread
    WaitForAdapterEvents();
    EXPECT_EQ(ClosesOf(board_.Ring(), driver), c.closes);
    if (c.closes) FromBoard(1, MGR_USER_CLOSED, driver);
    WaitForAdapterEvents();
    Handle b = Client();
    StatusRecord st{};
    ASSERT_EQ(GetStatus(b, st), GT4_OK);
    EXPECT_EQ(StatusWord(st, 26), 0) << "nothing is due from the board any more";
    CloseHandle(b);
    WaitForAdapterEvents();
  }
}

// A client process other than the kernel host's own takes at most half of
// the session records of a table too small for the largest plan, whether it
// opens users or holds sessions for per-session receives; the other
// processes keep theirs.
TEST_F(Gt4Test, AProcessTakesAtMostHalfOfTheSessionRecords) {
  End();
  Begin(Params{1, 8, 16, 0, 512});
  Handle holding = Client(kModeWait | kModePerSession, 4100);
  Handle opening = Client(kModeWait, 4100);
  std::vector<std::unique_ptr<Waiter>> held;
  for (USHORT session = 0; session < 6; ++session) {
    held.push_back(std::make_unique<Waiter>());
    held.back()->rec.Session = session;
    ASSERT_EQ(RecvPrim(holding, held.back()->req), GT4_PENDING) << session;
  }
  Open(opening, 0);
  Open(opening, 1);
  Waiter past;
  past.rec.Session = 6;
  EXPECT_EQ(RecvPrim(holding, past.req), GT4_ERR_MISSING_REF);
  EXPECT_EQ(Send(opening, MGR_OPEN_USER, 2, {0xFF, 0xFF, 0, 1}), GT4_ERR_MISSING_REF);
  Handle other = Client(kModeWait, 4200);
  Open(other, 0);
  Handle own = Client();
  Open(own, 0);
  // A record the process gives back is its to take again.
  ULONG cancelled = 0;
  ASSERT_EQ(Cancel(holding, cancelled), GT4_OK);
  for (auto& w : held) w->Wait();
  Open(opening, 2);
  CloseHandle(holding);
  CloseHandle(opening);
  CloseHandle(other);
  CloseHandle(own);
}

// A process holds what the call manager plans on the boards installed
// whenever the table of session records can hold it: its 120 call
// sessions, a session with each resource card and each network card (every
// board counted as both), and in the same process the MVIP library's
// session with each board. Past that it is refused, and another process
// is served from what is left.
TEST_F(Gt4Test, AProcessHoldsTheCallManagersPlanForTheBoardsInstalled) {
  struct Case {
    const char* name;
    ULONG maxSessions;
    ULONG boards;
  } cases[] = {
      {"the default table on four boards", Params{}.MaxSessions, 4},
      {"a table of 150 on four boards", 150, 4},
      {"one record beside the plan on four boards", 133, 4},
      {"a table of 128 on two boards", 128, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    End();
    Params p;
    p.MaxSessions = c.maxSessions;
    Begin(p, 2, c.boards);
    Handle service = Client(kModeWait, 4100);
    Handle mvip = Client(kModeWait, 4100);
    // Each open answered by the board before the next.
    auto open = [&](Handle& h, USHORT s) {
      board_.Clear();
      if (Send(h, MGR_OPEN_USER, s, {0xFF, 0xFF, 0, 1}) != GT4_OK) return false;
      FromBoard(1, MGR_USER_OPENED, board_.WaitFor(1)[0].session);
      Waiter w;
      if (RecvPrim(h, w.req) == GT4_PENDING) w.Wait();
      return w.rec.Code == MGR_USER_OPENED && w.rec.Session == s;
    };
    USHORT session = 0;
    for (; session < 120 + 2 * c.boards; ++session)
      ASSERT_TRUE(open(service, session)) << "call manager's session " << session;
    for (USHORT board = 0; board < c.boards; ++board) ASSERT_TRUE(open(mvip, board)) << "MVIP library's board " << board;
    EXPECT_EQ(Send(service, MGR_OPEN_USER, session, {0xFF, 0xFF, 0, 1}), GT4_ERR_MISSING_REF)
        << "the process holds more than its share";
    // What is left, up to two records, serves another process.
    const ULONG left = c.maxSessions - (120 + 3 * c.boards);
    Handle other = Client(kModeWait, 4200);
    for (USHORT s = 0; s < std::min<ULONG>(left, 2); ++s) EXPECT_TRUE(open(other, s)) << "another process's session " << s;
    CloseHandle(other);
    CloseHandle(mvip);
    CloseHandle(service);
  }
}

namespace admitted {
// An open let through the shares lingers a little before it goes on, so
// that the opens racing it reach their checks meanwhile.
void Linger() { std::this_thread::sleep_for(std::chrono::milliseconds(5)); }
}  // namespace admitted

// Opens racing each other, each on its own thread and of its own client,
// one short of a share: exactly one of them is let through, the others are
// refused, whether the share is the adapter's (answers it may owe at once)
// or the process's (records it may hold). Each open lingers once let
// through, to give the others every chance to slip past the share.
TEST_F(Gt4Test, OpensRacingEachOtherTakeNoMoreThanTheShares) {
  struct Case {
    const char* name;
    ULONG process;   // of every client; 0 (the kernel host's) has no share of its own
    USHORT adapter;  // of every open
    USHORT before;   // opens made before the race, one short of the share
    bool answered;   // by the board, so that they owe no answer
  } cases[] = {
      {"the adapter's share", 0, 0, 3, false},    // 16 records: an adapter may owe 4 answers
      {"the process's share", 4100, 1, 7, true},  // 16 records: a process may hold 8
  };
  constexpr int kRounds = 20;
  constexpr int kRacing = 4;
  for (const Case& c : cases) {
    for (int round = 0; round < kRounds; ++round) {
      SCOPED_TRACE(std::string(c.name) + ", round " + std::to_string(round));
      End();
      // A machine that has been running for an hour.
      orb::clk::UseVirtual(3600 * 1000);
      struct RealClockAfter {
        ~RealClockAfter() { orb::clk::UseReal(); }
      } realClockAfter;
      Begin(Params{1, 8, 16, 0, 512});
      Handle first = Client(kModeWait, c.process);
      for (USHORT s = 0; s < c.before; ++s) {
        if (c.answered) {
          Open(first, s);
        } else {
          ASSERT_EQ(Send(first, MGR_OPEN_USER, s, {0xFF, 0xFF, 0, static_cast<UCHAR>(c.adapter)}), GT4_OK);
        }
      }
      std::vector<Handle> racing;
      for (int i = 0; i < kRacing; ++i) racing.push_back(Client(kModeWait, c.process));
      std::promise<void> go;
      std::shared_future<void> gate = go.get_future().share();
      std::vector<std::future<ULONG>> opens;
      for (Handle& h : racing) {
        opens.push_back(std::async(std::launch::async, [&, gate] {
          gate.wait();
          return Send(h, MGR_OPEN_USER, 0, {0xFF, 0xFF, 0, static_cast<UCHAR>(c.adapter)});
        }));
      }
      steps::At(seam::Moment::kOpenAdmitted, admitted::Linger);
      go.set_value();
      int through = 0;
      for (auto& open : opens) {
        const ULONG status = MustEnd(open, "an open racing the others");
        if (status == GT4_OK) {
          ++through;
        } else {
          EXPECT_EQ(status, GT4_ERR_MISSING_REF);
        }
      }
      steps::At(seam::Moment::kOpenAdmitted, nullptr);
      EXPECT_EQ(through, 1) << "opens let through past the share";
      End();
    }
  }
}

// Clients open and close a session again and again, each on its own
// thread, while the board answers from another (its answers delivered by
// the task) and a third client reads the driver's status throughout: what
// the status says holds at every moment (at most a record per opening
// client, nothing more unread than that), and every answer reaches its
// session.
TEST_F(Gt4Test, TheStatusAndTheSharesAreReadWhileTheTaskDeliversTheBoardsAnswers) {
  constexpr int kOpening = 2;
  constexpr int kCycles = 150;
  std::vector<Handle> opening;
  for (int i = 0; i < kOpening; ++i) opening.push_back(Client());
  Handle looking = Client();
  std::atomic<bool> done{false};
  auto board = std::async(std::launch::async, [&] {
    for (size_t n = 1; n <= size_t{kOpening} * kCycles * 2; ++n) {
      const Placed p = board_.WaitFor(n)[n - 1];
      if (p.code == MGR_OPEN_USER) FromBoard(1, MGR_USER_OPENED, p.session);
      if (p.code == MGR_CLOSE_USER) FromBoard(1, MGR_USER_CLOSED, p.session);
    }
  });
  auto status = std::async(std::launch::async, [&] {
    int looks = 0;
    while (!done) {
      StatusRecord st{};
      EXPECT_EQ(GetStatus(looking, st), GT4_OK);
      EXPECT_EQ(StatusWord(st, 24), kOpening + 1) << "active clients";
      EXPECT_LE(StatusWord(st, 26), kOpening) << "session records in use";
      EXPECT_LE(orb::bytes::GetLe32(st.Bytes + 30), ULONG{kOpening}) << "unread of every client";
      EXPECT_EQ(StatusWord(st, 28), 0) << "unread of the client that only looks";
      ++looks;
    }
    return looks;
  });
  auto cycle = [&](Handle& h) {
    auto answer = [&]() {
      Waiter w;
      if (RecvPrim(h, w.req) == GT4_PENDING) w.Wait();
      return std::make_pair(w.rec.Code, w.rec.Session);
    };
    for (int i = 0; i < kCycles; ++i) {
      EXPECT_EQ(Send(h, MGR_OPEN_USER, 3, {0xFF, 0xFF, 0, 1}), GT4_OK);
      EXPECT_EQ(answer(), std::make_pair(USHORT{MGR_USER_OPENED}, USHORT{3}));
      EXPECT_EQ(Send(h, MGR_CLOSE_USER, 3), GT4_OK);
      EXPECT_EQ(answer(), std::make_pair(USHORT{MGR_USER_CLOSED}, USHORT{3}));
    }
  };
  std::vector<std::future<void>> cycles;
  for (Handle& h : opening) cycles.push_back(std::async(std::launch::async, [&] { cycle(h); }));
  for (auto& c : cycles) MustEnd(c, "a client opening and closing");
  MustEnd(board, "the board answering");
  done = true;
  EXPECT_GT(MustEnd(status, "the status read"), 0);
  StatusRecord st{};
  ASSERT_EQ(GetStatus(looking, st), GT4_OK);
  EXPECT_EQ(StatusWord(st, 26), 0) << "session records left in use";
  for (Handle& h : opening) CloseHandle(h);
  CloseHandle(looking);
}

// A board that never answers: the clients that open on it and leave give
// their records back at once. The numbers whose answers it owes stay out of
// use, no more than a quarter of the records' worth for one adapter (an open
// past that is refused), so that a client on another adapter is served
// throughout. An answer that comes after all frees its number.
TEST_F(Gt4Test, ASilentAdapterKeepsNoRecordOfTheClientsThatLeft) {
  End();
  Begin(Params{1, 8, 16, 0, 512});  // 16 records: an adapter may owe 4 answers
  std::vector<USHORT> owed;
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    Handle leaving = Client();
    board_.Clear();
    ULONG opened = Send(leaving, MGR_OPEN_USER, 1, {0xFF, 0xFF, 0, 0});
    if (opened == GT4_OK) {
      owed.push_back(board_.WaitFor(1)[0].session);
    } else {
      EXPECT_EQ(opened, GT4_ERR_MISSING_REF);
    }
    CloseHandle(leaving);
    Handle served = Client();
    board_.Clear();
    ASSERT_EQ(Send(served, MGR_OPEN_USER, 1, {0xFF, 0xFF, 0, 1}), GT4_OK) << "a client of adapter 1 was refused";
    Placed open = board_.WaitFor(1)[0];
    EXPECT_EQ(open.adapter, 1u);
    FromBoard(1, MGR_USER_OPENED, open.session);
    Waiter w;
    if (RecvPrim(served, w.req) == GT4_PENDING) w.Wait();
    EXPECT_EQ(w.rec.Code, MGR_USER_OPENED);
    CloseHandle(served);
    ASSERT_TRUE(Eventually([&] { return ClosesOf(board_.Ring(), open.session) == 1; }));
    FromBoard(1, MGR_USER_CLOSED, open.session);
    WaitForAdapterEvents();
  }
  ASSERT_EQ(owed.size(), 4u);
  Handle h = Client();
  StatusRecord st{};
  ASSERT_EQ(GetStatus(h, st), GT4_OK);
  EXPECT_EQ(StatusWord(st, 26), 0) << "records still held for clients that left";
  EXPECT_EQ(Send(h, MGR_OPEN_USER, 1, {0xFF, 0xFF, 0, 0}), GT4_ERR_MISSING_REF);

  // The board answers two opens late: the user it opened is closed, once;
  // both numbers are free again, and so is room for two opens.
  board_.Clear();
  FromBoard(0, MGR_USER_OPENED, owed[0]);
  ASSERT_TRUE(Eventually([&] { return ClosesOf(board_.Ring(), owed[0]) == 1; }));
  FromBoard(0, MGR_USER_CLOSED, owed[0]);
  FromBoard(0, MGR_USER_ERR, owed[1], {}, {0x7F, 0x01, 0, MGR_ERR_ADAPTER_INACT, 0, 0, 0, 0});
  WaitForAdapterEvents();
  board_.Clear();
  std::set<USHORT> numbers;
  for (USHORT session = 1; session <= 2; ++session) {
    ASSERT_EQ(Send(h, MGR_OPEN_USER, session, {0xFF, 0xFF, 0, 0}), GT4_OK) << session;
    numbers.insert(board_.WaitFor(session)[session - 1].session);
  }
  EXPECT_EQ(numbers.count(owed[2]) + numbers.count(owed[3]), 0u) << "a number still owed was given out";
  EXPECT_EQ(Send(h, MGR_OPEN_USER, 3, {0xFF, 0xFF, 0, 0}), GT4_ERR_MISSING_REF);
  EXPECT_EQ(ClosesOf(board_.Ring(), owed[0]), 0u);
  CloseHandle(h);
}

// The board's answer to an open or a close is supervised: past the time-out
// it is given up. It no longer counts against the adapter's share, and a
// number whose record was given back is closed on the board once and
// forgotten by the manager, so that whatever the board still sends for it
// is dropped and the number serves again; a client that still waits keeps
// its own record. A number given up rests while others are free.
TEST_F(Gt4Test, AnAnswerTheBoardNeverGivesIsGivenUpAfterTheSupervisionTime) {
  End();
  orb::clk::UseVirtual();
  struct RealClockAfter {
    ~RealClockAfter() { orb::clk::UseReal(); }
  } realClockAfter;
  Begin(Params{1, 8, 16, 0, 512});  // 16 records: an adapter may owe 4 answers
  std::vector<USHORT> left;         // numbers of the clients that went
  for (int i = 0; i < 3; ++i) {
    Handle leaving = Client();
    board_.Clear();
    ASSERT_EQ(Send(leaving, MGR_OPEN_USER, 1, {0xFF, 0xFF, 0, 0}), GT4_OK);
    left.push_back(board_.WaitFor(1)[0].session);
    CloseHandle(leaving);
  }
  Handle waiting = Client();
  board_.Clear();
  ASSERT_EQ(Send(waiting, MGR_OPEN_USER, 1, {0xFF, 0xFF, 0, 0}), GT4_OK);
  const USHORT kept = board_.WaitFor(1)[0].session;
  board_.Clear();
  Handle h = Client();
  EXPECT_EQ(Send(h, MGR_OPEN_USER, 1, {0xFF, 0xFF, 0, 0}), GT4_ERR_MISSING_REF) << "the share is used up";
  orb::clk::Advance(kAnswerSupervisionMs - 1);
  EXPECT_EQ(Send(h, MGR_OPEN_USER, 1, {0xFF, 0xFF, 0, 0}), GT4_ERR_MISSING_REF) << "given up before its time";
  EXPECT_TRUE(board_.Ring().empty());

  orb::clk::Advance(1);
  board_.Clear();
  std::set<USHORT> numbers;
  for (USHORT session = 1; session <= 4; ++session) {
    ASSERT_EQ(Send(h, MGR_OPEN_USER, session, {0xFF, 0xFF, 0, 0}), GT4_OK) << "open " << session << " refused";
  }
  WaitForAdapterEvents();
  std::vector<Placed> ring = board_.Ring();
  for (const auto& p : ring) {
    if (p.code == MGR_OPEN_USER) numbers.insert(p.session);
  }
  ASSERT_EQ(numbers.size(), 4u);
  for (USHORT n : left) {
    SCOPED_TRACE(n);
    EXPECT_EQ(ClosesOf(ring, n), 1u) << "what the board opens late is closed";
    EXPECT_EQ(orb::mgr::SessionAdapter(REF_GT4, n), orb::mgr::kUnmapped) << "the manager still holds it";
    EXPECT_EQ(numbers.count(n), 0u) << "a number given up was handed out while others were free";
  }
  EXPECT_EQ(ClosesOf(ring, kept), 0u) << "the waiting client's session was touched";
  EXPECT_EQ(orb::mgr::SessionAdapter(REF_GT4, kept), 0);

  // The board answers late: dropped, nothing more goes out for it, and no
  // client hears of it.
  board_.Clear();
  FromBoard(0, MGR_USER_OPENED, left[0]);
  FromBoard(0, MGR_USER_CLOSED, left[0]);
  FromBoard(0, MGR_USER_ERR, left[1], {}, {0x7F, 0x01, 0, MGR_ERR_ADAPTER_INACT, 0, 0, 0, 0});
  WaitForAdapterEvents();
  EXPECT_TRUE(board_.Ring().empty());
  EXPECT_EQ(Unread(h), 0u);
  EXPECT_EQ(Unread(waiting), 0u);

  // The waiting client's own answer still reaches it.
  FromBoard(0, MGR_USER_OPENED, kept);
  Waiter w;
  if (RecvPrim(waiting, w.req) == GT4_PENDING) w.Wait();
  EXPECT_EQ(w.rec.Code, MGR_USER_OPENED);
  EXPECT_EQ(w.rec.Session, 1);
  CloseHandle(waiting);
  CloseHandle(h);
}

TEST_F(Gt4Test, AClosingSessionKeepsItsNumberUntilTheBoardAnswers) {
  Handle a = Client();
  USHORT driver = Open(a, 1);
  ASSERT_EQ(Send(a, MGR_CLOSE_USER, 1), GT4_OK);
  EXPECT_EQ(board_.WaitFor(1)[0].code, MGR_CLOSE_USER);
  CloseHandle(a);  // before the board answers the close
  Handle b = Client();
  StatusRecord st{};
  ASSERT_TRUE(Eventually([&] { return GetStatus(b, st) == GT4_OK && StatusWord(st, 24) == 1; }));
  board_.Clear();
  ASSERT_EQ(Send(b, MGR_OPEN_USER, 1, {0xFF, 0xFF, 0, 1}), GT4_OK);
  ASSERT_TRUE(Eventually([&] { return !board_.Ring().empty(); })) << "the open never reached the board";
  USHORT other = board_.Ring()[0].session;
  EXPECT_NE(other, driver);

  // The late answer to the old close is not the new owner's.
  FromBoard(1, MGR_USER_CLOSED, driver);
  FromBoard(1, MGR_USER_OPENED, other);
  Waiter opened;
  if (RecvPrim(b, opened.req) == GT4_PENDING) opened.Wait();
  EXPECT_EQ(opened.rec.Code, MGR_USER_OPENED);
  EXPECT_EQ(opened.rec.Session, 1);
  EXPECT_EQ(Unread(b), 0u);

  // A close the board refuses ends the session and frees its record at once.
  board_.Clear();
  ASSERT_EQ(Send(b, MGR_CLOSE_USER, 1), GT4_OK);
  board_.WaitFor(1);
  FromBoard(1, MGR_USER_ERR, other, {}, {0x7F, 0x00, 0, MGR_ERR_INVALID_SESSION, 0, 0, 0, 0});
  Waiter refused;
  if (RecvPrim(b, refused.req) == GT4_PENDING) refused.Wait();
  EXPECT_EQ(refused.rec.Code, MGR_USER_ERR);
  ASSERT_EQ(GetStatus(b, st), GT4_OK);
  EXPECT_EQ(StatusWord(st, 14), 0);  // the client's open sessions
  EXPECT_EQ(StatusWord(st, 26), 0);  // records in use, the old one included
  CloseHandle(b);
}

TEST_F(Gt4Test, AdapterEventsReachTheClientsThatAskForThem) {
  Handle events = Client(kModeWait | kModeAdapterEvents);
  std::set<USHORT> adapters;
  for (int i = 0; i < 2; ++i) {
    Waiter w;
    ASSERT_EQ(RecvPrim(events, w.req), GT4_OK);
    EXPECT_EQ(w.rec.Code, MGR_ADAPTER_CONFIGURED);
    EXPECT_EQ(w.rec.Session, kNoSession);
    ASSERT_EQ(w.rec.Length, 4);
    EXPECT_EQ(w.data[0], 0);
    EXPECT_EQ(w.data[1], 2);
    adapters.insert(static_cast<USHORT>(w.data[2] << 8 | w.data[3]));
  }
  EXPECT_EQ(adapters, (std::set<USHORT>{0, 1}));
  Handle plain = Client(kModePoll);

  // Adapter 1 goes down: the event client learns it, the state follows.
  orb::mgr::DropAdapter(1);
  Waiter inact;
  if (RecvPrim(events, inact.req) == GT4_PENDING) inact.Wait();
  EXPECT_EQ(inact.rec.Code, MGR_ADAPTER_INACT);
  EXPECT_TRUE(Eventually([] { return AdapterState(1) == 0; }));
  Waiter none;
  EXPECT_EQ(RecvPrim(plain, none.req), GT4_ERR_MISSING_PRIM);
  CloseHandle(events);
  CloseHandle(plain);
}

TEST_F(Gt4Test, AFailedAutoLoadLeavesTheAdapterActive) {
  End();
  SetAutoLoader([](ULONG adapter) { return adapter == 1 ? GT4_ERR_BAD_ADAPTER : GT4_OK; });
  Begin(Params{}, 1);
  EXPECT_FALSE(orb::mgr::HasConfiguration(1));
  EXPECT_TRUE(orb::mgr::HasConfiguration(0));
  SetAutoLoader(nullptr);
}

// Adapter 1's auto-load is held while adapter 0, already configured, waits
// behind it on the driver's plug-and-play task: a client that registers then
// still learns that adapter 0 is configured.
struct HeldLoad {
  static std::mutex m;
  static std::condition_variable cv;
  static bool released;
  static ULONG Load(ULONG adapter) {
    if (adapter == 1) {
      std::unique_lock lock(m);
      cv.wait(lock, [] { return released; });
    }
    return GT4_OK;
  }
  static void Release() {
    std::lock_guard lock(m);
    released = true;
    cv.notify_all();
  }
};
std::mutex HeldLoad::m;
std::condition_variable HeldLoad::cv;
bool HeldLoad::released = false;

TEST_F(Gt4Test, AClientRegisteringWhileALoadRunsLearnsEveryAdapterState) {
  End();
  HeldLoad::released = false;
  struct ReleaseAtEnd {
    ~ReleaseAtEnd() { HeldLoad::Release(); }
  } releaseAtEnd;  // the driver cannot stop while a load is held
  SetAutoLoader(HeldLoad::Load);
  Begin(Params{}, 1);  // adapter 0 configured, adapter 1 still loading
  Handle events = Client(kModeWait | kModeAdapterEvents);
  std::map<USHORT, USHORT> told;  // adapter -> last event
  auto take = [&] {
    Waiter w;
    if (RecvPrim(events, w.req) == GT4_PENDING) w.Wait();
    ASSERT_EQ(w.rec.Length, 4);
    told[static_cast<USHORT>(w.data[2] << 8 | w.data[3])] = w.rec.Code;
  };
  take();
  take();
  EXPECT_EQ(told, (std::map<USHORT, USHORT>{{0, MGR_ADAPTER_CONFIGURED}, {1, MGR_ADAPTER_ACTIVE}}));
  HeldLoad::Release();
  take();
  EXPECT_EQ(told[1], MGR_ADAPTER_CONFIGURED);
  CloseHandle(events);
  SetAutoLoader(nullptr);
}

// An automatic load that opens a client of its own and closes it while
// another thread waits for the adapter events (and so for this very load):
// the close waits for its own client alone, not behind that wait.
struct ClosingLoad {
  static std::atomic<bool> armed;
  static std::promise<void> loading;
  static std::shared_future<void> go;
  static ULONG registered;
  static ULONG Load(ULONG adapter) {
    if (adapter != 1 || !armed.exchange(false)) return GT4_OK;
    Handle h;
    GT4_CLIENT_REC rec{0, 0xFFFFFFFF, kModeWait};
    registered = RegisterClient(h, rec);
    loading.set_value();
    go.wait();
    CloseHandle(h);
    return GT4_OK;
  }
};
std::atomic<bool> ClosingLoad::armed{false};
std::promise<void> ClosingLoad::loading;
std::shared_future<void> ClosingLoad::go;
ULONG ClosingLoad::registered = 0;

TEST_F(Gt4Test, ALoadClosesItsClientWhileAnotherThreadWaitsForTheAdapterEvents) {
  End();
  SetAutoLoader(ClosingLoad::Load);
  Begin(Params{});
  Handle watcher = Client();
  ClosingLoad::loading = std::promise<void>();
  std::promise<void> go;
  ClosingLoad::go = go.get_future().share();
  ClosingLoad::armed = true;
  orb::mgr::DropAdapter(1);
  orb::mgr::AdapterOpened(1);
  ClosingLoad::loading.get_future().wait();
  if (ClosingLoad::registered != GT4_OK) {
    go.set_value();
    FAIL() << "the load's client was refused: " << ClosingLoad::registered;
  }
  auto waited = std::async(std::launch::async, [] { WaitForAdapterEvents(); });
  // The other thread waits behind the load, whenever the load closes.
  waited.wait_for(std::chrono::milliseconds(200));
  go.set_value();
  MustEnd(waited, "the wait for the adapter events behind a load that closes a client");
  EXPECT_EQ(AdapterState(1), 2u) << "the load ran to its end";
  StatusRecord s{};
  ASSERT_EQ(GetStatus(watcher, s), GT4_OK);
  EXPECT_EQ(StatusWord(s, 24), 1) << "the load's client is still active";
  CloseHandle(watcher);
  SetAutoLoader(nullptr);
}

TEST(Gt4Wire, PrimDescKeepsItsFixedLayout) {
  Bytes data{1, 2};
  GT4_PRIM_DESC rec{0x11223344, 0x20000001, 0x7F01, 0x0102, {1, 2, 3, 4, 5, 6, 7, 8}, 600, 2, 0, data.data()};
  UCHAR wire[kPrimDescSize];
  PackPrimDesc(rec, wire);
  const UCHAR want[kPrimDescSize] = {0x44, 0x33, 0x22, 0x11, 0x01, 0x00, 0x00, 0x20, 0x01, 0x7F,
                                         0x02, 0x01, 1,    2,    3,    4,    5,    6,    7,    8,
                                         0x58, 0x02, 2,    0,    1,    0,    0,    0};
  EXPECT_EQ(Bytes(wire, wire + 28), Bytes(want, want + 28));
  GT4_PRIM_DESC back{};
  UnpackPrimDesc(wire, back, data.data());
  EXPECT_EQ(back.Code, 0x7F01);
  EXPECT_EQ(back.Session, 0x0102);
  EXPECT_EQ(back.Length, 600);
  EXPECT_EQ(back.Flags, 2);
  EXPECT_EQ(back.Data, data.data());
  wire[24] = 0;
  UnpackPrimDesc(wire, back, data.data());
  EXPECT_EQ(back.Data, nullptr);
}

// ---- event-queue and per-session clients; stopping -------------------------------------

// An event request the device layer would keep while it waits.
struct EventWaiter : Waiter {
  EventWaiter() {
    req.Record = nullptr;
    req.Event = &event;
  }
  GT4_EVENT_REC event{0, 0xFFFFFFFF, 0xEEEE, 0, 0xEEEEEEEE};
};

// A receive naming a session (per-session clients).
struct SessionWaiter : Waiter {
  explicit SessionWaiter(USHORT session) { rec.Session = session; }
};

TEST_F(Gt4Test, AnEventQueueClientLearnsOfEachPrimitiveThenReadsIt) {
  Handle h = Client(kModeEventQueue);
  ASSERT_EQ(Send(h, MGR_OPEN_USER, 3, {0xFF, 0xFF, 0, 1}), GT4_OK);
  USHORT driver = board_.WaitFor(1)[0].session;

  EventWaiter ev;
  ASSERT_EQ(GetEvent(h, ev.req), GT4_PENDING);
  EventWaiter second;
  EXPECT_EQ(GetEvent(h, second.req), GT4_ERR_MISSING_PRIM);
  Waiter early;
  EXPECT_EQ(RecvPrim(h, early.req), GT4_ERR_MISSING_PRIM) << "nothing moved to the receive queue yet";
  FromBoard(1, MGR_USER_OPENED, driver);
  ev.Wait();
  EXPECT_EQ(ev.info, 16u);
  EXPECT_EQ(ev.event.Status, GT4_OK);
  EXPECT_EQ(ev.event.Session, 3);
  EXPECT_EQ(ev.event.Length, 0u);
  Waiter opened;
  ASSERT_EQ(RecvPrim(h, opened.req), GT4_OK);
  EXPECT_EQ(opened.rec.Code, MGR_USER_OPENED);
  EXPECT_EQ(opened.rec.Session, 3);

  // Data already queued: the event request answers at once with its length.
  FromBoard(1, STD_DATA_IND, driver, Bytes(600, 0x5A));
  ASSERT_TRUE(Eventually([&] { return Unread(h) == 1; }));
  EventWaiter data;
  ASSERT_EQ(GetEvent(h, data.req), GT4_OK);
  EXPECT_EQ(data.event.Session, 3);
  EXPECT_EQ(data.event.Length, 600u);
  EXPECT_TRUE(Taken(h).empty()) << "a send's answer brings an event-queue client nothing";
  Waiter read(1024);
  ASSERT_EQ(RecvPrim(h, read.req), GT4_OK);
  EXPECT_EQ(read.Got(), Bytes(600, 0x5A));
  EXPECT_EQ(Unread(h), 0u);

  // An offered call comes in parts: its length is that of its first three
  // buffers, whatever the chain says.
  Prim* offer = AllocPrim();
  offer->Code = MGR_SUBMIT_IDENT;
  offer->Session = driver;
  std::memset(offer->Param, 0, sizeof offer->Param);
  Buffer** link = &offer->Data;
  for (ULONG len : {10u, 20u, 30u, 40u}) {
    *link = CreateBuffer(len);
    ASSERT_NE(*link, nullptr);
    std::memset((*link)->DataPtr, static_cast<int>(len), len);
    (*link)->Next = nullptr;
    link = &(*link)->Next;
  }
  offer->Data->ChainTotal = 100;
  orb::mgr::DeliverFromBoard(1, REF_GT4, offer);
  ASSERT_TRUE(Eventually([&] { return Unread(h) == 1; }));
  EventWaiter offered;
  ASSERT_EQ(GetEvent(h, offered.req), GT4_OK);
  EXPECT_EQ(offered.event.Length, 60u);
  std::vector<UCHAR> flags;
  for (int i = 0; i < 4; ++i) {
    Waiter part(64);
    ASSERT_EQ(RecvPrim(h, part.req), GT4_OK);
    EXPECT_EQ(part.rec.Code, MGR_SUBMIT_IDENT);
    flags.push_back(part.rec.Flags);
  }
  EXPECT_EQ(flags, (std::vector<UCHAR>{1, 1, 1, 0}));
  EXPECT_EQ(Unread(h), 0u);

  // A wait-mode client has no event queue.
  Handle plain = Client();
  EventWaiter none;
  EXPECT_EQ(GetEvent(plain, none.req), GT4_ERR_MISSING_PRIM);

  // A waiting event request is cancelled, or ended by the close.
  EventWaiter cancelled;
  ASSERT_EQ(GetEvent(h, cancelled.req), GT4_PENDING);
  ULONG st = 0;
  EXPECT_EQ(Cancel(h, st), GT4_OK);
  cancelled.Wait();
  EXPECT_EQ(cancelled.status, kCancelled);
  EventWaiter closed;
  ASSERT_EQ(GetEvent(h, closed.req), GT4_PENDING);
  CloseHandle(h);
  closed.Wait();
  EXPECT_EQ(closed.event.Status, GT4_ERR_USER_INIT);
  EXPECT_EQ(closed.info, 16u);
  CloseHandle(plain);
}

TEST_F(Gt4Test, APerSessionClientReadsEachSessionOnItsOwn) {
  Handle h = Client(kModeWait | kModePerSession | kModeAdapterEvents);
  StatusRecord st{};
  // A receive before the open holds the session for it.
  SessionWaiter first(5);
  ASSERT_EQ(RecvPrim(h, first.req), GT4_PENDING) << "adapter events are not for per-session clients";
  SessionWaiter again(5);
  EXPECT_EQ(RecvPrim(h, again.req), GT4_ERR_MISSING_PRIM);
  SessionWaiter outOfRange(kNoSession);
  EXPECT_EQ(RecvPrim(h, outOfRange.req), GT4_ERR_BAD_MGR_REF);
  ASSERT_EQ(GetStatus(h, st), GT4_OK);
  EXPECT_EQ(StatusWord(st, 14), 1) << "the held session counts as open";

  board_.Clear();
  ASSERT_EQ(Send(h, MGR_OPEN_USER, 5, {0xFF, 0xFF, 0, 1}), GT4_OK);
  USHORT d5 = board_.WaitFor(1)[0].session;
  FromBoard(1, MGR_USER_OPENED, d5);
  first.Wait();
  EXPECT_EQ(first.rec.Code, MGR_USER_OPENED);
  EXPECT_EQ(first.rec.Session, 5);

  board_.Clear();
  ASSERT_EQ(Send(h, MGR_OPEN_USER, 6, {0xFF, 0xFF, 0, 1}), GT4_OK);
  USHORT d6 = board_.WaitFor(1)[0].session;
  FromBoard(1, MGR_USER_OPENED, d6);
  FromBoard(1, STD_DATA_IND, d6, {1, 2, 3});
  ASSERT_TRUE(Eventually([&] { return Unread(h) == 2; }));
  SessionWaiter on5(5);
  EXPECT_EQ(RecvPrim(h, on5.req), GT4_PENDING) << "session 6's primitives are not session 5's";
  SessionWaiter on6(6);
  ASSERT_EQ(RecvPrim(h, on6.req), GT4_OK);
  EXPECT_EQ(on6.rec.Code, MGR_USER_OPENED);
  SessionWaiter data6(6);
  ASSERT_EQ(RecvPrim(h, data6.req), GT4_OK);
  EXPECT_EQ(data6.Got(), (Bytes{1, 2, 3}));

  // The board closes session 5: its waiting receive gets the close, the
  // number is free again.
  UCHAR reason[8] = {0, 0, 0, 0, 0, 7, 0, 0};
  FromBoard(1, MGR_USER_CLOSED, d5, {}, Bytes(reason, reason + 8));
  on5.Wait();
  EXPECT_EQ(on5.rec.Code, MGR_USER_CLOSED);
  ASSERT_TRUE(Eventually([&] { return GetStatus(h, st) == GT4_OK && StatusWord(st, 14) == 1; }));
  board_.Clear();
  EXPECT_EQ(Send(h, MGR_OPEN_USER, 5, {0xFF, 0xFF, 0, 1}), GT4_OK);

  // Cancel ends every waiting receive and frees a session held only for one.
  SessionWaiter held(7), open6(6);
  ASSERT_EQ(RecvPrim(h, held.req), GT4_PENDING);
  ASSERT_EQ(RecvPrim(h, open6.req), GT4_PENDING);
  ASSERT_EQ(GetStatus(h, st), GT4_OK);
  EXPECT_EQ(StatusWord(st, 14), 3);
  ULONG cancelStatus = 0;
  ASSERT_EQ(Cancel(h, cancelStatus), GT4_OK);
  held.Wait();
  open6.Wait();
  EXPECT_EQ(held.status, kCancelled);
  EXPECT_EQ(open6.status, kCancelled);
  ASSERT_EQ(GetStatus(h, st), GT4_OK);
  EXPECT_EQ(StatusWord(st, 14), 2);

  // Closing the client ends a session's waiting receive with the session.
  SessionWaiter last(6);
  ASSERT_EQ(RecvPrim(h, last.req), GT4_PENDING);
  CloseHandle(h);
  last.Wait();
  EXPECT_EQ(last.rec.Status, GT4_ERR_SESSION_CLOSED);
}

// An open whose last piece never came was never sent: its client's close
// leaves the board owing nothing for it, so that such opens, however many,
// leave the adapter its share of the session numbers (a quarter of the
// records) and the stop closes nothing the board never saw opened.
TEST_F(Gt4Test, AnOpenLeftInPiecesByItsClientOwesTheBoardNothing) {
  for (int i = 0; i < 80; ++i) {
    Handle h = Client();
    ASSERT_EQ(Send(h, MGR_OPEN_USER, 1, {0xFF, 0xFF, 0, 1}, 0x01), GT4_OK);
    CloseHandle(h);
  }
  WaitForAdapterEvents();
  EXPECT_TRUE(board_.Ring().empty());
  Handle h = Client();
  EXPECT_EQ(Send(h, MGR_OPEN_USER, 1, {0xFF, 0xFF, 0, 1}), GT4_OK) << "the adapter's share is used up";
  const USHORT opened = board_.WaitFor(1)[0].session;
  CloseHandle(h);
  End();
  for (auto& placed : board_.Ring()) EXPECT_EQ(placed.session, opened) << "code " << placed.code;
}

TEST_F(Gt4Test, StoppingClosesTheOpenSessionsOnTheBoard) {
  Handle a = Client(), b = Client(), c = Client();
  USHORT da = Open(a, 1), db = Open(b, 2);
  // An open the board has not answered yet, of a client gone already: no one
  // will be there to close what the board opens.
  ASSERT_EQ(Send(c, MGR_OPEN_USER, 3, {0xFF, 0xFF, 0, 1}), GT4_OK);
  USHORT dc = board_.WaitFor(1)[0].session;
  CloseHandle(c);
  WaitForAdapterEvents();
  End();
  std::set<USHORT> closed;
  for (auto& placed : board_.WaitFor(0)) {
    if (placed.code == MGR_CLOSE_USER) closed.insert(placed.session);
  }
  EXPECT_EQ(closed, (std::set<USHORT>{da, db, dc}));
}


namespace drained {
Handle* g_closing = nullptr;
bool g_fromDpc = false;
KDPC g_dpc;
std::promise<void>* g_dpcDone = nullptr;

void CloseFromDpc(PKDPC, PVOID, PVOID, PVOID) {
  CloseHandle(*g_closing);
  g_dpcDone->set_value();
}

// The handle's close reaches the driver from another thread (a process's
// connection, or a deferred call) while the stop waits for it here.
void CloseThere() {
  std::promise<void> done;
  std::future<void> step = done.get_future();
  std::thread closer;
  if (g_fromDpc) {
    g_dpcDone = &done;
    KeInitializeDpc(&g_dpc, CloseFromDpc, nullptr);
    KeInsertQueueDpc(&g_dpc, nullptr, nullptr);
  } else {
    closer = std::thread([&] {
      CloseHandle(*g_closing);
      done.set_value();
    });
  }
  MustEnd(step, "a close made after the stop drained the queues");
  if (closer.joinable()) closer.join();
}
}  // namespace drained

// A close that passed the device's check just as the driver was unloaded
// reaches it once the stop has ended the tasks and drained their queues:
// it returns, queues nothing that no task will take, and the client's
// session is closed on the board once, by the stop.
TEST_F(Gt4Test, ACloseAfterTheStopDrainedTheQueuesLeavesNothingBehind) {
  for (bool fromDpc : {false, true}) {
    SCOPED_TRACE(fromDpc ? "from a deferred call" : "from a thread that may wait");
    End();
    Begin(Params{});
    Handle a = Client();
    USHORT da = Open(a, 1);
    drained::g_closing = &a;
    drained::g_fromDpc = fromDpc;
    steps::At(seam::Moment::kStopDrained, drained::CloseThere);
    End();  // checks that no primitive is left over
    steps::At(seam::Moment::kStopDrained, nullptr);
    ULONG closes = 0;
    for (auto& placed : board_.Ring()) closes += placed.code == MGR_CLOSE_USER && placed.session == da;
    EXPECT_EQ(closes, 1u);
    board_.Clear();
  }
}

// The requests a handle may make while the driver stops, on the handle's
// client as the stop leaves it.
enum class Racer { kReceive, kBatchReceive, kSessionReceive, kEvent, kSendOpen };

// The client's open of a session on adapter 1, from any thread.
ULONG SendOpen(Handle& h, USHORT session) {
  Bytes open{0xFF, 0xFF, 0, 1};
  GT4_PRIM_DESC rec{};
  rec.Code = MGR_OPEN_USER;
  rec.Session = session;
  rec.Length = static_cast<USHORT>(open.size());
  rec.Data = open.data();
  return SendClientPrim(h, rec);
}

struct RacingRequest {
  explicit RacingRequest(Racer k) : kind(k), session(2), batch(256, 4096) {}
  // Made on the calling thread; GT4_PENDING when the request waits.
  ULONG Make(Handle& h) {
    switch (kind) {
      case Racer::kReceive: return RecvPrim(h, plain.req);
      case Racer::kBatchReceive: return batch.Receive(h);
      case Racer::kSessionReceive: return RecvPrim(h, session.req);
      case Racer::kEvent: return GetEvent(h, event.req);
      case Racer::kSendOpen: return SendOpen(h, 4);
    }
    return GT4_OK;
  }
  bool Completed() {
    Waiter& w = kind == Racer::kReceive ? plain
                : kind == Racer::kBatchReceive ? static_cast<Waiter&>(batch)
                : kind == Racer::kSessionReceive ? static_cast<Waiter&>(session)
                                                 : static_cast<Waiter&>(event);
    std::lock_guard lock(w.m);
    return w.done;
  }
  Racer kind;
  Waiter plain;
  SessionWaiter session;
  BatchWaiter batch;
  EventWaiter event;
};

// A request that found its client open reaches the client's lock while the
// stop holds it, closing the client: it is refused once the client is
// closed, or it waited and the close completed it. Never a request left
// waiting on a client no one closes again, nor a user opened on the board
// for it. The stop is held inside the close, in the completion of the
// client's waiting request, until the request's thread sleeps on the lock.
TEST_F(Gt4Test, ARequestReachingItsClientAsTheStopClosesItIsNotLeftBehind) {
  struct Case {
    const char* name;
    ULONG mode;
    Racer racer;
  } cases[] = {
      {"receive", kModeWait, Racer::kReceive},
      {"batch receive", kModeWait, Racer::kBatchReceive},
      {"receive on a session", kModeWait | kModePerSession, Racer::kSessionReceive},
      {"event request", kModeEventQueue, Racer::kEvent},
      {"send of an open", kModeWait, Racer::kSendOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    End();
    Begin(Params{});
    Handle h = Client(c.mode);
    // The client's waiting request, completed by the stop under the client's lock.
    Held<SessionWaiter> heldSession(1);
    Held<EventWaiter> heldEvent;
    HeldWaiter heldPlain;
    Waiter& held = c.racer == Racer::kSessionReceive ? static_cast<Waiter&>(heldSession)
                   : c.racer == Racer::kEvent        ? static_cast<Waiter&>(heldEvent)
                                                     : static_cast<Waiter&>(heldPlain);
    std::promise<void> let;
    std::future<void> entered;
    if (c.racer == Racer::kSessionReceive) {
      heldSession.release = let.get_future().share();
      entered = heldSession.entered.get_future();
    } else if (c.racer == Racer::kEvent) {
      heldEvent.release = let.get_future().share();
      entered = heldEvent.entered.get_future();
    } else {
      heldPlain.release = let.get_future().share();
      entered = heldPlain.entered.get_future();
    }
    ASSERT_EQ(c.racer == Racer::kEvent ? GetEvent(h, held.req) : RecvPrim(h, held.req), GT4_PENDING);

    std::future<void> stopped = std::async(std::launch::async, [&] { End(); });
    MustEnd(entered, "the stop reaching the client's waiting request");
    board_.Clear();

    RacingRequest racing(c.racer);
    std::atomic<pid_t> tid{0};
    std::future<ULONG> made = std::async(std::launch::async, [&] {
      tid = static_cast<pid_t>(gettid());
      return racing.Make(h);
    });
    // Asleep on the client's lock (or answered already, when it found the
    // client closed).
    ASSERT_TRUE(Eventually([&] {
      return made.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
             (tid != 0 && orb::test::ThreadState(tid) == 'S');
    }));
    let.set_value();
    const ULONG status = MustEnd(made, "the request made as the stop closed its client");
    MustEnd(stopped, "the stop");
    held.Wait();
    if (c.racer == Racer::kSendOpen) {
      EXPECT_EQ(status, GT4_ERR_MISSING_CLIENT);
      for (auto& placed : board_.Ring()) EXPECT_NE(placed.code, MGR_OPEN_USER) << "an open for a closed client";
    } else {
      EXPECT_TRUE(status == GT4_ERR_MISSING_CLIENT || (status == GT4_PENDING && racing.Completed()))
          << std::hex << status;
      EXPECT_NE(status, GT4_PENDING) << "the client was closed before the request had its lock";
    }
    board_.Clear();
  }
}

namespace stopping {
Handle* g_closed = nullptr;
std::vector<ULONG>* g_statuses = nullptr;
bool* g_anyWaiting = nullptr;

// On a thread of their own, as a process's connection makes them, once the
// stop has closed every client: the handle's client, closed by the stop,
// and a new handle's registration with a receive and a send on it.
void RequestsThere() {
  std::thread requests([] {
    Waiter closedReceive;
    g_statuses->push_back(RecvPrim(*g_closed, closedReceive.req));
    g_statuses->push_back(SendOpen(*g_closed, 1));
    Handle fresh;
    GT4_CLIENT_REC rec{0, 0, kModeWait};
    g_statuses->push_back(RegisterClient(fresh, rec));
    Waiter freshReceive;
    const ULONG received = RecvPrim(fresh, freshReceive.req);
    *g_anyWaiting = received == GT4_PENDING;
    g_statuses->push_back(received == GT4_PENDING ? GT4_PENDING : freshReceive.rec.Status);
    g_statuses->push_back(SendOpen(fresh, 1));
    CloseHandle(fresh);
  });
  requests.join();
}
}  // namespace stopping

// Requests that reach the driver once its stop has drained the tasks'
// queues are refused: the stop closed the handle's client, and a client
// registered now would be closed by no one (its receive waiting for good,
// its send queued for a task that has ended).
TEST_F(Gt4Test, RequestsAfterTheStopClosedTheClientsAreRefused) {
  Handle h = Client();
  Open(h, 1);
  std::vector<ULONG> statuses;
  bool anyWaiting = false;
  stopping::g_closed = &h;
  stopping::g_statuses = &statuses;
  stopping::g_anyWaiting = &anyWaiting;
  steps::At(seam::Moment::kStopDrained, stopping::RequestsThere);
  End();  // checks that no primitive is left over
  steps::At(seam::Moment::kStopDrained, nullptr);
  EXPECT_EQ(statuses, (std::vector<ULONG>{GT4_ERR_MISSING_CLIENT, GT4_ERR_MISSING_CLIENT, GT4_ERR_TOO_MANY,
                                          GT4_ERR_MISSING_CLIENT, GT4_ERR_MISSING_CLIENT}));
  EXPECT_FALSE(anyWaiting);
}

namespace sendchecked {
std::function<void()>* g_there = nullptr;
void There() {
  if (g_there) (*g_there)();
}
}  // namespace sendchecked

// A send whose client and session were checked as the stop closes the
// client builds its piece on the session it checked, before the close frees
// it: never on a record the close gave back, where a piece would be left for
// good or, once another client's open has taken the record, go out on that
// client's session. The send, on its own thread, is held after its check
// until the stop, on another, is inside the client's close (held in the
// completion of the client's waiting receive) or asleep on the client's lock.
TEST_F(Gt4Test, ASendCheckedAsTheStopClosesItsClientBuildsOnItsOwnSession) {
  struct Case {
    const char* name;
    UCHAR flags;
    bool otherOpens;  // another client opens a session while the send is held
  } cases[] = {
      {"a first piece", 0x01, false},
      {"a whole primitive, another client opening", 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    End();
    Begin(Params{});
    Handle h = Client();
    Handle other = Client();
    const USHORT driver = Open(h, 1);
    HeldWaiter held;
    std::future<void> entered = held.entered.get_future();
    ASSERT_EQ(RecvPrim(h, held.req), GT4_PENDING);

    std::future<void> stopped;
    std::atomic<pid_t> stopTid{0};
    std::function<void()> there = [&] {
      sendchecked::g_there = nullptr;  // the other client's open passes by
      stopped = std::async(std::launch::async, [&] {
        stopTid = static_cast<pid_t>(gettid());
        End();
      });
      EXPECT_TRUE(Eventually([&] {
        return entered.wait_for(std::chrono::seconds(0)) == std::future_status::ready ||
               (stopTid != 0 && orb::test::ThreadState(stopTid) == 'S');
      }));
      if (c.otherOpens) {
        EXPECT_EQ(Send(other, MGR_OPEN_USER, 1, {0xFF, 0xFF, 0, 1}), GT4_OK);
      }
    };
    sendchecked::g_there = &there;
    steps::At(seam::Moment::kSendChecked, sendchecked::There);
    std::future<ULONG> sent =
        std::async(std::launch::async, [&] { return Send(h, STD_DATA_REQ, 1, {0x5A}, c.flags); });
    const ULONG status = MustEnd(sent, "the send held after its check");
    steps::At(seam::Moment::kSendChecked, nullptr);
    held.LetGo();
    MustEnd(stopped, "the stop");  // no primitive or buffer may be left over
    held.Wait();
    EXPECT_EQ(status, GT4_OK) << "the send was checked before the close";
    ULONG data = 0;
    for (auto& placed : board_.Ring()) {
      if (placed.code != STD_DATA_REQ) continue;
      ++data;
      EXPECT_EQ(placed.session, driver) << "the client's data on another session";
    }
    EXPECT_EQ(data, c.flags == 0 ? 1u : 0u);
  }
}

namespace sendbuilt {
std::function<void()>* g_there = nullptr;
std::promise<void>* g_held = nullptr;
std::shared_future<void>* g_sendReturned = nullptr;
void There() {
  if (g_there) (*g_there)();
}
// The stop, held where the case places it until the send has returned.
void Held() {
  g_held->set_value();
  g_sendReturned->wait();
}
}  // namespace sendbuilt

// A send whose primitive was built while its client was open, and that goes
// on only once the stop is under way, gives its primitive back and is
// refused as on a closed client: never queued for a task that has ended
// (where nothing would give it back), nor handed to a manager that no longer
// knows the driver (which drops it, the send reporting success). The send,
// on its own thread, is held once its primitive is built until the stop, on
// another, has reached the case's point; the stop is held there until the
// send returns.
TEST_F(Gt4Test, ASendThatGoesOnOnceTheStopIsUnderWayGivesItsPrimitiveBack) {
  struct Case {
    const char* name;
    USHORT code;
    USHORT session;
    Bytes data;
  } sends[] = {
      {"data on an open session", STD_DATA_REQ, 1, {0x5A}},
      {"the open of a session", MGR_OPEN_USER, 2, {0xFF, 0xFF, 0, 1}},
  };
  struct Point {
    const char* name;
    seam::Moment moment;
  } points[] = {
      {"the module deregistered", seam::Moment::kStopDeregistered},
      {"the tasks ended and their queues drained", seam::Moment::kStopDrained},
  };
  for (const Point& at : points) {
    for (const Case& c : sends) {
      SCOPED_TRACE(std::string(c.name) + ", the stop held with " + at.name);
      End();
      Begin(Params{});
      Handle h = Client();
      Open(h, 1);
      std::promise<void> held, sendReturned;
      std::shared_future<void> returned = sendReturned.get_future().share();
      std::future<void> heldReached = held.get_future();
      sendbuilt::g_held = &held;
      sendbuilt::g_sendReturned = &returned;
      std::future<void> stopped;
      std::function<void()> there = [&] {
        stopped = std::async(std::launch::async, [&] { End(); });
        MustEnd(heldReached, "the stop reaching its point");
      };
      sendbuilt::g_there = &there;
      steps::At(at.moment, sendbuilt::Held);
      steps::At(seam::Moment::kSendBuilt, sendbuilt::There);
      std::future<ULONG> sent = std::async(std::launch::async, [&] { return Send(h, c.code, c.session, c.data); });
      const ULONG status = MustEnd(sent, "the send held once built");
      sendReturned.set_value();
      MustEnd(stopped, "the stop");  // no primitive or buffer may be left over
      steps::At(seam::Moment::kSendBuilt, nullptr);
      steps::At(at.moment, nullptr);
      sendbuilt::g_there = nullptr;
      EXPECT_EQ(status, GT4_ERR_MISSING_CLIENT);
    }
  }
}

}  // namespace
