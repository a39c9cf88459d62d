// The client against a host API played in the test: what users send, the
// state of a user by each code it receives, reassembly of parts, the
// synchronous and the threaded receive, the trace and the stop of the
// receiver thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "testsupport/fake_hostapi.h"
#include "gt4client/cards.h"
#include "gt4client/client.h"
#include "testsupport/eventually.h"
#include "win32/clock.h"

namespace {

using orb::test::Eventually;

// A user that records what reaches it and can be put in any state.
class TestUser : public GT4User {
 public:
  explicit TestUser(WORD slot, bool base = false) : GT4User(slot), base_(base) {}
  int OnPrim(PrimitiveRecord* r) override {
    errors.push_back(GetClientError());
    codes.push_back(r->Code);
    data.emplace_back(r->Data, r->Data + r->DataLength);
    return base_ ? GT4User::OnPrim(r) : 1;
  }
  void Force(int state) { state_ = state; }
  std::vector<WORD> codes;
  std::vector<std::vector<BYTE>> data;
  std::vector<DWORD> errors;  // the client error on the delivering thread

 private:
  bool base_;
};

bool DrainUntil(const std::function<bool()>& done) {
  return Eventually([&] {
    DrainReceived();
    return done();
  });
}

class ClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(1, OpenHostApi()); }
  FakeHostApi fake;
};

class SyncClientTest : public ClientTest {
 protected:
  void SetUp() override {
    ClientTest::SetUp();
    ASSERT_EQ(1, SetSynchronous(0));
  }
};

TEST_F(ClientTest, OpeningStartsTheReceiverThread) {
  EXPECT_EQ(CF_OPEN | CF_RECEIVE_EVENT | CF_RECEIVER_THREAD, GetClientFlags());
  EXPECT_TRUE(Eventually([&] { return fake.ReceivePending(); })) << "the thread waits in the driver";
  EXPECT_EQ(1, OpenHostApi()) << "once per process";
  EXPECT_EQ(1, fake.opens);
  EXPECT_EQ(1, SetSynchronous(0));
  EXPECT_EQ(500u, GetSynchronousWait()) << "0 means 500 ms";
  EXPECT_EQ(1, SetSynchronous(1200));
  EXPECT_EQ(1200u, GetSynchronousWait());
  EXPECT_EQ(0u, GetClientFlags() & CF_RECEIVER_THREAD);
}

TEST(ClientOpenTest, FailuresAreTheClientErrors) {
  FakeHostApi fake;
  fake.failOpen = true;
  EXPECT_EQ(0, OpenHostApi());
  EXPECT_EQ(DWORD{CE_OPEN_CLIENT}, GetClientError());
  TestUser u(0);
  EXPECT_EQ(0, u.SendPrim(SVR_DATA_ACK));
  EXPECT_EQ(DWORD{CE_CLIENT_CLOSED}, GetClientError());
  fake.failOpen = false;
  ASSERT_EQ(1, OpenHostApi());
  EXPECT_EQ(0, u.OpenUser(8, 0));
  EXPECT_EQ(DWORD{CE_BAD_ADAPTER}, GetClientError());
  fake.failSend = true;
  EXPECT_EQ(0, u.OpenUser(2, 0));
  EXPECT_EQ(DWORD{MGR_OPEN_USER} << 16 | CE_SEND, GetClientError());
  EXPECT_EQ(GT4User::kClosed, u.State()) << "a failed send leaves the state";
  EXPECT_EQ(0, u.Pending()) << "... and the pending count";
}

// What each request carries.
TEST_F(ClientTest, SendEncodings) {
  TestUser u(3);
  ObjectAddress object(0x23, 3, 6, 1, 2, 1, 0, 0);
  BYTE value[2] = {0x12, 0x34};
  BYTE items[4] = {0x14, 0x02, 0x00, 0x40};
  ASSERT_EQ(1, u.SendPrim(MGR_OPEN_USER, 0));
  ASSERT_EQ(1, u.SendPrim(MGR_OPEN_USER, 5));
  ASSERT_EQ(1, u.SendPrim(SVR_SIGNAL_ON, &object, 0x0A, 0x03));
  ASSERT_EQ(1, u.SendPrim(SVR_SET_VAR, &object, value, 2));
  ASSERT_EQ(1, u.SendPrim(SVR_PARAMETERS, 0x10, items, 4));
  ASSERT_EQ(1, u.SendPrim(SVR_GET_VAR, &object));
  ASSERT_EQ(1, u.SendPrim(SVR_SIGNAL_OFF, &object));
  ASSERT_EQ(1, u.SendPrim(MGR_CLOSE_USER));
  struct Want {
    WORD code;
    std::vector<BYTE> param, data;
  };
  const std::vector<BYTE> obj(object.b, object.b + 8), none(8, 0);
  const Want want[] = {
      {MGR_OPEN_USER, none, {}},
      {MGR_OPEN_USER, none, {0xFF, 0xFF, 0x00, 0x05}},
      {SVR_SIGNAL_ON, obj, {0x03, 0x03, 0x0A}},
      {SVR_SET_VAR, obj, {0x12, 0x34}},
      {SVR_PARAMETERS, {0x10, 0, 0, 0, 0, 0, 0, 0}, {0x14, 0x02, 0x00, 0x40}},
      {SVR_GET_VAR, obj, {}},
      {SVR_SIGNAL_OFF, obj, {}},
      {MGR_CLOSE_USER, none, {}},
  };
  std::vector<FakePrim> sent = fake.Sent();
  ASSERT_EQ(std::size(want), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    EXPECT_EQ(want[i].code, sent[i].code) << i;
    EXPECT_EQ(3, sent[i].session) << "the user slot: " << i;
    EXPECT_EQ(want[i].param, std::vector<BYTE>(sent[i].param, sent[i].param + 8)) << i;
    EXPECT_EQ(want[i].data, sent[i].data) << i;
  }
}

TEST_F(ClientTest, EverySentPrimitiveButTheDataAckIsPendingUntilAnAnswerComes) {
  TestUser u(1);
  ASSERT_EQ(1, u.OpenUser(0, 0));
  EXPECT_EQ(1, u.Pending());
  u.Force(GT4User::kSupervisionOpen);
  ASSERT_EQ(1, u.DataAck());
  EXPECT_EQ(1, u.Pending()) << "the data acknowledgement is not answered";
  ObjectAddress type(127, 1, 0, 0, 0, 0, 0, 0);
  EXPECT_EQ(0, u.GetVar(&type, nullptr, 0));
  EXPECT_EQ(DWORD{CE_NONE}, GetClientError()) << "sent: the answer comes later";
  EXPECT_EQ(2, u.Pending());
  for (int i = 0; i < 3; ++i) fake.Deliver(Prim(SVR_VAR_IS, 1, {0, 0, 0x90, 0x03}));
  ASSERT_TRUE(DrainUntil([&] { return u.codes.size() == 3; }));
  EXPECT_EQ(0, u.Pending()) << "never below 0";
}

// The state of a user by each code that reaches it.
TEST_F(ClientTest, StateByCode) {
  struct Case {
    int from;
    WORD code;
    std::vector<BYTE> object;
    int to;
    bool registered;
  };
  const Case cases[] = {
      {GT4User::kOpen, MGR_USER_CLOSED, {}, GT4User::kClosedByBoard, false},
      {GT4User::kSupervisionOpen, MGR_USER_CLOSED, {}, GT4User::kClosedByBoard, false},
      {GT4User::kCloseSent, MGR_USER_CLOSED, {}, GT4User::kClosed, false},
      {GT4User::kOpenSent, MGR_USER_OPENED, {}, GT4User::kOpen, true},
      {GT4User::kOpenSent, MGR_USER_ERR, {0x7F, 0x01, 0, 22, 0, 7}, GT4User::kClosed, true},
      {GT4User::kCloseSent, MGR_USER_ERR, {0x7F, 0x00, 0, 17, 0, 0}, GT4User::kOpen, true},
      {GT4User::kSupervisionOpen, MGR_USER_ERR, {0x7E, 0x10, 0, 17, 0, 0}, GT4User::kSupervisionOpen, true},
      {GT4User::kSupervisionOpenSent, SVR_USER_OPENED, {}, GT4User::kSupervisionOpen, true},
      {GT4User::kSupervisionOpenSent, SVR_USER_OPENED | ERR_BIT, {}, GT4User::kSupervisionClosed, true},
      {GT4User::kSupervisionCloseSent, SVR_USER_CLOSED, {}, GT4User::kSupervisionClosed, true},
      {GT4User::kSupervisionCloseSent, SVR_USER_CLOSED | ERR_BIT, {}, GT4User::kSupervisionOpen, true},
      {GT4User::kSupervisionOpen, SVR_VAR_IS, {127, 1}, GT4User::kSupervisionOpen, true},
  };
  for (const Case& c : cases) {
    TestUser u(2);
    ASSERT_EQ(1, u.OpenUser(4, 0));  // registered in slot 2
    u.Force(c.from);
    CardTable()[4].Cause = 99;
    PrimitiveRecord r(c.code, 2, nullptr, nullptr, 0, 0);
    if (!c.object.empty()) std::memcpy(r.Object, c.object.data(), c.object.size());
    EXPECT_EQ(1, DeliverPrimitive(&r));
    EXPECT_EQ(c.to, u.State()) << std::hex << c.code << " from " << c.from;
    EXPECT_EQ(c.registered, UserInSlot(2) == &u) << std::hex << c.code;
    EXPECT_EQ(0, u.Pending()) << "the open request was answered";
    ASSERT_EQ(1u, u.codes.size()) << "delivered once";
    if (c.code == MGR_USER_OPENED) {
      EXPECT_EQ(0, CardTable()[4].Cause);
    }
    if (c.code == MGR_USER_ERR && c.object[1] == 0x01) {
      EXPECT_EQ(22, CardTable()[4].Cause);
      EXPECT_EQ(7, CardTable()[4].Diagnostic);
    }
    u.Force(GT4User::kClosed);  // the destructor sends nothing
  }
}

TEST_F(ClientTest, APrimitiveForNoRegisteredUserIsDropped) {
  TestUser u(0);
  ASSERT_EQ(1, u.OpenUser(0, 0));
  for (WORD session : {WORD{9}, WORD{5}, WORD{0xFFFF}}) {
    PrimitiveRecord r(MGR_USER_OPENED, session, nullptr, nullptr, 0, 0);
    EXPECT_EQ(1, DeliverPrimitive(&r));
  }
  EXPECT_TRUE(u.codes.empty());
  EXPECT_EQ(GT4User::kOpenSent, u.State());
  EXPECT_EQ(1, u.Pending());
}

TEST_F(ClientTest, OpenAndCloseThroughTheReceiverThread) {
  fake.respond = AnswerLikeABoard;
  TestUser u(1, true);
  ASSERT_EQ(1, u.OpenUser(2, 1));
  EXPECT_EQ(GT4User::kOpenSent, u.State()) << "the answer comes through OnPrim";
  ASSERT_TRUE(DrainUntil([&] { return u.State() == GT4User::kSupervisionOpen; }))
      << "the supervision opens by itself";
  EXPECT_EQ(1, u.OpenUser(2, 1)) << "open already";
  EXPECT_EQ((std::vector<WORD>{MGR_OPEN_USER, SVR_OPEN_USER}), fake.SentCodes());

  fake.ClearSent();
  fake.respond = nullptr;
  ASSERT_EQ(1, u.CloseUser());
  EXPECT_EQ((std::vector<WORD>{SVR_CLOSE_USER}), fake.SentCodes()) << "the manager close waits for the answer";
  fake.respond = AnswerLikeABoard;
  fake.Deliver(Prim(SVR_USER_CLOSED, 1));
  ASSERT_TRUE(DrainUntil([&] { return u.State() == GT4User::kClosed; }));
  EXPECT_EQ((std::vector<WORD>{SVR_CLOSE_USER, MGR_CLOSE_USER}), fake.SentCodes());
  EXPECT_EQ(nullptr, UserInSlot(1));
  fake.ClearSent();
  EXPECT_EQ(1, u.CloseUser());
  EXPECT_TRUE(fake.Sent().empty()) << "closed: nothing is sent";
}

// A board may answer before the send returns, and the answer may be
// delivered on another thread than the one that sent (a window closing the
// supervision while the main thread delivers): the state a request leads to
// is already set when the request goes out, and a failed send restores it.
TEST_F(ClientTest, ARequestsStateIsSetBeforeItGoesOut) {
  TestUser u(1);
  std::vector<std::pair<WORD, int>> seen;
  fake.respond = [&](FakeHostApi&, const FakePrim& p) { seen.push_back({p.code, u.State()}); };
  ASSERT_EQ(1, u.OpenUser(2, 0));
  u.Force(GT4User::kOpen);
  ASSERT_EQ(1, u.OpenSupervision());
  u.Force(GT4User::kSupervisionOpen);
  ASSERT_EQ(1, u.CloseSupervision());
  u.Force(GT4User::kSupervisionClosed);
  ASSERT_EQ(1, u.CloseUser());
  EXPECT_EQ((std::vector<std::pair<WORD, int>>{{MGR_OPEN_USER, GT4User::kOpenSent},
                                               {SVR_OPEN_USER, GT4User::kSupervisionOpenSent},
                                               {SVR_CLOSE_USER, GT4User::kSupervisionCloseSent},
                                               {MGR_CLOSE_USER, GT4User::kCloseSent}}),
            seen);
  fake.respond = nullptr;
  fake.failSend = true;
  u.Force(GT4User::kSupervisionOpen);
  EXPECT_EQ(0, u.CloseSupervision());
  EXPECT_EQ(GT4User::kSupervisionOpen, u.State());
  u.Force(GT4User::kOpen);
  EXPECT_EQ(0, u.OpenSupervision());
  EXPECT_EQ(GT4User::kOpen, u.State());
  u.Force(GT4User::kClosed);
}

TEST_F(ClientTest, TheUserAndTheQueueOfEachAnswer) {
  TestUser u(0);
  ASSERT_EQ(1, u.OpenUser(0, 0));
  // Queue 1 first, then an open answer: the open answer is delivered first.
  fake.Deliver(Prim(SVR_VAR_IS, 0, {1}));
  fake.Deliver(Prim(MGR_USER_OPENED, 0));
  ASSERT_TRUE(Eventually([&] { return ClientQueues().Count(0) + ClientQueues().Count(1) == 2; }));
  DrainReceived();
  EXPECT_EQ((std::vector<WORD>{MGR_USER_OPENED, SVR_VAR_IS}), u.codes);
}

TEST_F(SyncClientTest, ThreePartsReachTheirUserOnceAndTheNextStartsAtTheBufferStart) {
  fake.respond = AnswerLikeABoard;
  TestUser u(4);
  ASSERT_EQ(1, u.OpenUser(0, 0));
  std::vector<BYTE> a(100, 0xA1), b(200, 0xB2), c(50, 0xC3);
  fake.Deliver(Prim(0x0004, 4, a, {}, 1));
  fake.Deliver(Prim(0x0004, 4, b, {}, 2));
  fake.Deliver(Prim(0x0004, 4, c));
  u.codes.clear();
  u.data.clear();
  ASSERT_EQ(1, WaitClientPrim(500));
  std::vector<BYTE> whole = a;
  whole.insert(whole.end(), b.begin(), b.end());
  whole.insert(whole.end(), c.begin(), c.end());
  ASSERT_EQ(1u, u.codes.size());
  EXPECT_EQ(whole, u.data[0]);
  fake.Deliver(Prim(0x0004, 4, {1, 2, 3}));
  ASSERT_EQ(1, WaitClientPrim(500));
  EXPECT_EQ((std::vector<BYTE>{1, 2, 3}), u.data[1]);
}

TEST_F(SyncClientTest, APartLongerThanTheSpaceLeftIsRefusedAndTheFilledSpaceStays) {
  fake.respond = AnswerLikeABoard;
  TestUser u(4);
  ASSERT_EQ(1, u.OpenUser(0, 0));
  std::vector<BYTE> first(16000);
  for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<BYTE>(i * 7);
  fake.Deliver(Prim(0x0004, 4, first, {}, 1));
  fake.Deliver(Prim(0x0004, 4, std::vector<BYTE>(1000, 0xEE), {}, 1));
  u.codes.clear();
  u.data.clear();
  EXPECT_EQ(0, WaitClientPrim(500));
  EXPECT_EQ(1000u << 16 | CE_PART_TOO_LONG, GetClientError());
  EXPECT_TRUE(u.codes.empty());
  fake.Deliver(Prim(0x0004, 4, std::vector<BYTE>(10, 0x55)));
  ASSERT_EQ(1, WaitClientPrim(500));
  ASSERT_EQ(1u, u.data.size());
  ASSERT_EQ(16010u, u.data[0].size()) << "the first part and the last";
  EXPECT_TRUE(std::equal(first.begin(), first.end(), u.data[0].begin()));
  EXPECT_EQ(0x55, u.data[0][16009]);
}

// A primitive whose parts fill the whole buffer leaves no room for the
// next receive, which the driver refuses: the rest is received and cut
// away, the primitive comes with what the buffer held, and the cut is the
// client error of that primitive; the next primitive starts afresh.
std::vector<FakePrim> LongerThanTheBuffer(std::vector<BYTE>* kept) {
  std::vector<BYTE> a(10000), b(6384), c(3000, 0xCC), d(500, 0xDD);
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<BYTE>(i * 3);
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<BYTE>(i * 5 + 1);
  *kept = a;
  kept->insert(kept->end(), b.begin(), b.end());
  return {Prim(0x0004, 4, a, {}, 1), Prim(0x0004, 4, b, {}, 2), Prim(0x0004, 4, c, {}, 1), Prim(0x0004, 4, d)};
}

TEST_F(SyncClientTest, APrimitiveLongerThanTheBufferIsCutAndTheCutIsItsError) {
  fake.respond = AnswerLikeABoard;
  TestUser u(4);
  ASSERT_EQ(1, u.OpenUser(0, 0));
  std::vector<BYTE> kept;
  for (const FakePrim& p : LongerThanTheBuffer(&kept)) fake.Deliver(p);
  u.codes.clear();
  u.data.clear();
  u.errors.clear();
  ASSERT_EQ(1, WaitClientPrim(500)) << GetClientError();
  EXPECT_EQ(3500u << 16 | CE_PART_TOO_LONG, GetClientError());
  ASSERT_EQ(1u, u.data.size());
  EXPECT_EQ(kept, u.data[0]);
  EXPECT_EQ(3500u << 16 | CE_PART_TOO_LONG, u.errors[0]) << "known to the user as it is delivered";
  fake.Deliver(Prim(0x0004, 4, {1, 2, 3}));
  ASSERT_EQ(1, WaitClientPrim(500)) << GetClientError();
  EXPECT_EQ(DWORD{CE_NONE}, GetClientError());
  ASSERT_EQ(2u, u.data.size());
  EXPECT_EQ((std::vector<BYTE>{1, 2, 3}), u.data[1]);
}

TEST_F(ClientTest, TheReceiverThreadLivesThroughAPrimitiveLongerThanTheBuffer) {
  TestUser u(4);
  ASSERT_EQ(1, u.OpenUser(0, 0));
  std::vector<BYTE> kept;
  for (const FakePrim& p : LongerThanTheBuffer(&kept)) fake.Deliver(p);
  fake.Deliver(Prim(SVR_VAR_IS, 4, {7}));
  ASSERT_TRUE(DrainUntil([&] { return u.codes.size() == 2; })) << "the receiver thread ended";
  EXPECT_EQ(kept, u.data[0]);
  EXPECT_EQ((std::vector<BYTE>{7}), u.data[1]);
  EXPECT_TRUE(Eventually([&] { return fake.ReceivePending(); })) << "and waits for the next";
  u.Force(GT4User::kClosed);
}

TEST_F(SyncClientTest, RequestsWaitForTheirAnswers) {
  fake.respond = [](FakeHostApi& f, const FakePrim& p) {
    if (p.code == SVR_SIGNAL_OFF) return f.Deliver(Prim(SVR_SIGNAL_OFF | ERR_BIT, p.session, {0xFF, 0xEC}));
    AnswerLikeABoard(f, p);
  };
  TestUser u(2, true);
  ASSERT_EQ(1, u.OpenUser(1, 1)) << GetClientError();
  EXPECT_EQ(GT4User::kSupervisionOpen, u.State()) << "the supervision is opened in the same call";
  EXPECT_EQ((std::vector<WORD>{MGR_OPEN_USER, SVR_OPEN_USER}), fake.SentCodes());

  ObjectAddress type(127, 1, 0, 0, 0, 0, 0, 0);
  BYTE answer[8] = {};
  EXPECT_EQ(4, u.GetVar(&type, answer, sizeof answer));
  EXPECT_EQ(0x90, answer[2]);
  DWORD value = 0;
  EXPECT_EQ(1, u.GetVar32(&type, &value));
  EXPECT_EQ(0x9003u, value);
  EXPECT_EQ(0, u.GetVar(&type, answer, 2));
  EXPECT_EQ(4u << 16 | CE_ANSWER_TOO_LONG, GetClientError());
  EXPECT_EQ(0, u.GetVar(&type, nullptr, 0));
  EXPECT_EQ(1u << 16 | CE_NO_ANSWER_BUFFER, GetClientError());
  EXPECT_EQ(1, u.SetVar32(&type, 7));
  EXPECT_EQ(1, u.SetVar16(&type, 7));
  EXPECT_EQ(1, u.SignalOn(&type, 1, 3));
  EXPECT_EQ(0, u.SignalOff(&type)) << "refused";
  EXPECT_EQ(DWORD{SVR_SIGNAL_OFF | ERR_BIT} << 16 | CE_UNEXPECTED, GetClientError());

  fake.ClearSent();
  ASSERT_EQ(1, u.CloseUser());
  EXPECT_EQ(GT4User::kClosed, u.State());
  EXPECT_EQ((std::vector<WORD>{SVR_CLOSE_USER, MGR_CLOSE_USER}), fake.SentCodes());
  EXPECT_EQ(0, u.GetVar(&type, answer, 4));
  EXPECT_EQ(2u << 16 | CE_NO_SUPERVISION, GetClientError());
  EXPECT_EQ(0, u.OpenSupervision());
  EXPECT_EQ(2u << 16 | CE_NOT_OPEN_ON_MANAGER, GetClientError());
}

// A synchronous wait that times out leaves its receive waiting in the
// driver, which refuses a second one: the next wait goes on with that
// receive, so the late answer reaches its user and the next request its own.
TEST_F(SyncClientTest, ATimedOutWaitLeavesItsReceiveToTheNextWait) {
  fake.respond = AnswerLikeABoard;
  TestUser u(2, true);
  ASSERT_EQ(1, u.OpenUser(1, 1)) << GetClientError();
  fake.respond = nullptr;  // the variable's answer comes late
  ObjectAddress type(127, 1, 0, 0, 0, 0, 0, 0);
  BYTE answer[8] = {};
  orb::clk::UseVirtual();
  std::thread clock([] {
    orb::clk::AwaitTimedWaiters(1);
    orb::clk::Advance(500);
  });
  EXPECT_EQ(0, u.GetVar(&type, answer, sizeof answer));
  clock.join();
  EXPECT_EQ(DWORD{CE_TIMEOUT}, GetClientError());

  FakePrim late = Prim(SVR_VAR_IS, 2, {0x00, 0x00, 0x90, 0x03});
  std::memcpy(late.param, type.b, 8);
  std::atomic<bool> waited{false};
  std::thread board([&] {
    while (!waited && orb::clk::TimedWaiters() < 1) std::this_thread::yield();
    fake.Deliver(late);
  });
  u.codes.clear();
  const int got = WaitClientPrim(500);
  waited = true;
  board.join();
  orb::clk::UseReal();
  ASSERT_EQ(1, got) << "client error " << GetClientError();
  EXPECT_EQ((std::vector<WORD>{SVR_VAR_IS}), u.codes);
  EXPECT_EQ(0, fake.RefusedReceives());

  fake.respond = AnswerLikeABoard;
  EXPECT_EQ(4, u.GetVar(&type, answer, sizeof answer)) << GetClientError();
  EXPECT_EQ(0x90, answer[2]);
}

TEST_F(SyncClientTest, AnOtherAnswerThanTheOneAwaitedIsAnError) {
  fake.respond = [](FakeHostApi& f, const FakePrim& p) {
    if (p.code == MGR_OPEN_USER) f.Deliver(Prim(MGR_USER_ERR, p.session, {}, {0x7F, 0x01, 0, 21, 0, 0}));
  };
  TestUser u(0);
  EXPECT_EQ(0, u.OpenUser(6, 0));
  EXPECT_EQ(DWORD{MGR_USER_ERR} << 16 | CE_UNEXPECTED, GetClientError());
  EXPECT_EQ(GT4User::kClosed, u.State());
  EXPECT_EQ(21, CardTable()[6].Cause);
}

// A receive left in the driver by the stopped receiver thread would die
// with the thread on Windows: the stop cancels it.
TEST_F(ClientTest, StoppingTheReceiverThreadCancelsItsReceive) {
  ASSERT_TRUE(Eventually([&] { return fake.ReceivePending(); }));
  ASSERT_EQ(1, SetSynchronous(0));
  EXPECT_EQ(1, fake.Cancels());
  EXPECT_FALSE(fake.ReceivePending());
  fake.respond = AnswerLikeABoard;
  TestUser u(0);
  ASSERT_EQ(1, u.OpenUser(3, 0)) << "a new receive takes the answer: " << GetClientError();
  EXPECT_EQ(GT4User::kOpen, u.State());
}

TEST_F(ClientTest, APrimitiveThatArrivedBeforeTheCancelIsKept) {
  ASSERT_TRUE(Eventually([&] { return fake.ReceivePending(); }));
  TestUser u(5);
  ASSERT_EQ(1, u.OpenUser(0, 0));
  fake.answerOnCancel = Prim(SVR_VAR_IS, 5, {4, 5});
  ASSERT_EQ(1, SetSynchronous(0));
  EXPECT_EQ(0u, ClientQueues().Count(1));
  ASSERT_EQ(1, WaitClientPrim(500));
  ASSERT_EQ((std::vector<WORD>{SVR_VAR_IS}), u.codes);
  EXPECT_EQ((std::vector<BYTE>{4, 5}), u.data[0]);
  u.Force(GT4User::kClosed);
}

TEST_F(ClientTest, TheClientErrorIsPerThreadOnceTheReceiverThreadRuns) {
  SetClientError(CE_TIMEOUT);
  DWORD seen = 1;
  std::thread([&] { seen = GetClientError(); }).join();
  EXPECT_EQ(0u, seen);
  SetLastError(1234);
  SetClientError(CE_GET);
  EXPECT_EQ(DWORD{CE_GET}, GetClientError());
  EXPECT_EQ(1234u, GetLastError()) << "the last error stays";
}

TEST_F(ClientTest, TheTraceCopiesAtMostTheLimit) {
  HWND w = CreateWindowExA(0, "STATIC", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, w);
  ASSERT_EQ(1, SetTraceWindow(w, WM_APP + 7));
  WORD limit = 16;
  SetTraceLimit(&limit);
  TestUser u(6);
  std::vector<BYTE> data(100, 0x42);
  ASSERT_EQ(1, u.SendPrim(SVR_PARAMETERS, 0x10, data.data(), 100));
  ClearTraceWindow();
  MSG m{};
  ASSERT_TRUE(PeekMessageA(&m, w, WM_APP + 7, WM_APP + 7, PM_REMOVE));
  auto* t = reinterpret_cast<PrimitiveTraceRecord*>(m.lParam);
  EXPECT_EQ(49u, m.wParam);
  EXPECT_EQ(49u, DWORD(t->TotalLength));
  EXPECT_EQ(1u, DWORD(t->Direction));
  EXPECT_EQ(GetCurrentThreadId(), DWORD(t->ThreadId));
  EXPECT_EQ(SVR_PARAMETERS, WORD(t->Code));
  EXPECT_EQ(6, WORD(t->Session));
  EXPECT_EQ(100, WORD(t->DataLength));
  EXPECT_EQ(16, WORD(t->Copied));
  EXPECT_EQ(0x42, reinterpret_cast<BYTE*>(t)[48]);
  std::free(t);
  EXPECT_FALSE(PeekMessageA(&m, w, WM_APP + 7, WM_APP + 7, PM_REMOVE)) << "no trace once cleared";
  DestroyWindow(w);
}

}  // namespace
