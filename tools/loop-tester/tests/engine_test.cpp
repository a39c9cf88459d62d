// The loop tester's engine: a test from the opening of both users to their
// closing, its time-outs and results, the retry after a lost TEI, the lock
// and the adapter probe.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "fake_board.h"
#include "testsupport/eventually.h"
#include "win32/clock.h"

namespace {

struct Recorder {
  std::mutex m;
  std::vector<std::string> list;    // event list lines
  std::vector<std::string> result;  // texts shown in the result box
  int buttonText = IDS_TEST;
  int buttonEnabled = 0;
  int retries = 0;
  int separators = 0;
  int port = 1;
  std::string number = "201";
};

Recorder* Rec(EchoBenchContext* c) { return static_cast<Recorder*>(c->window); }

const EchoBenchUi kUi = {
    [](EchoBenchContext* c, int showAsResult, const char* text) {
      std::lock_guard g(Rec(c)->m);
      if (showAsResult != 2) Rec(c)->list.push_back(text);
      if (showAsResult) Rec(c)->result.push_back(text);
    },
    [](EchoBenchContext* c, int textId, BOOL enabled) {
      if (textId) Rec(c)->buttonText = textId;
      Rec(c)->buttonEnabled = enabled;
    },
    nullptr,
    nullptr,
    [](EchoBenchContext* c) { ++Rec(c)->separators; },
    [](EchoBenchContext* c) { return Rec(c)->port; },
    [](EchoBenchContext* c, char* out, int room) { std::snprintf(out, static_cast<size_t>(room), "%s", Rec(c)->number.c_str()); },
    [](EchoBenchContext* c) { ++Rec(c)->retries; },
};

std::vector<BYTE> Be(std::initializer_list<WORD> words) {
  std::vector<BYTE> out;
  for (WORD w : words) {
    out.push_back(static_cast<BYTE>(w >> 8));
    out.push_back(static_cast<BYTE>(w));
  }
  return out;
}

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    orb::clk::UseVirtual(1000);
    board.answerProbe = false;
    EchoBenchInit(&c, &kUi);
    c.window = &rec;
    c.framesToSend = 2;
    c.portInfo[0][1] = PortInfo{1, 0x20, 2, 0x00, 0};
  }
  void TearDown() override {
    EchoBenchFree(&c);
    orb::clk::UseReal();
  }
  void Feed(WORD code, WORD session, std::vector<BYTE> param = {}, std::vector<BYTE> data = {}) {
    SentPrim p = MakePrim(code, session, std::move(param), std::move(data));
    GT4_PRIM_DESC d{};
    d.Code = p.code;
    d.Session = p.session;
    std::memcpy(d.Param, p.param, 8);
    d.Length = static_cast<WORD>(p.data.size());
    d.Data = p.data.empty() ? nullptr : p.data.data();
    EchoBenchEngine(&c, &d, 0);
  }
  void Tick(DWORD ms) {
    orb::clk::Advance(ms);
    EchoBenchEngine(&c, nullptr, ENGINE_TICK);
  }
  // Start and the answers that bring both channels to CH_CONNECTED.
  void Connect() {
    EchoBenchEngine(&c, nullptr, ENGINE_START);
    ASSERT_EQ(CH_OPENING, c.state[0]);
    for (WORD ch : {0, 1}) Feed(MGR_PROFILE_ADDED, ch);
    for (WORD ch : {0, 1}) Feed(MGR_PROFILE_STACK_ADDED, ch);
    for (WORD ch : {0, 1}) Feed(MGR_STACK_OPENED, ch);
    for (WORD ch : {0, 1}) Feed(MGR_STACK_ACTIVE, ch);
    for (WORD ch : {0, 1}) Feed(MGR_STACK_TRAFFIC_ON, ch);
    ASSERT_EQ(CH_CONNECTED, c.state[0]);
    ASSERT_EQ(CH_CONNECTED, c.state[1]);
  }
  void Frame(const char* text = "ABCDEFGH") {
    Tick(501);
    ASSERT_EQ(CH_FRAME_SENT, c.state[0]);
    Feed(STD_DATA_IND, 1, {}, std::vector<BYTE>(text, text + std::strlen(text)));
  }
  // The board's answers to the tear-down the engine asked for.
  void TearDownAnswers(std::vector<BYTE> reason0 = Be({0x10, 0, 6, 16}), std::vector<BYTE> reason1 = Be({0x10, 0, 6, 16})) {
    Feed(MGR_STACK_UNLINKED, 0, reason0);
    Feed(MGR_STACK_UNLINKED, 1, reason1);
    for (WORD ch : {0, 1}) Feed(MGR_STACK_CLOSED, ch);
    for (WORD ch : {0, 1}) Feed(MGR_USER_CLOSED, ch);
  }

  FakeBoard board;
  Recorder rec;
  EchoBenchContext c;
};

TEST_F(Engine, PassingTestSendsTheWholeSequence) {
  Connect();
  auto ch0 = board.SentCodes(0), ch1 = board.SentCodes(1);
  EXPECT_EQ((std::vector<WORD>{MGR_OPEN_USER, MGR_DELETE_NAME, MGR_ADD_PROFILE, MGR_DELETE_NAME, MGR_DELETE_NAME,
                               MGR_ADD_PROFILE_STACK, MGR_OPEN_STACK, MGR_LINK_STACK}),
            ch0);
  EXPECT_EQ((std::vector<WORD>{MGR_OPEN_USER, MGR_ADD_PROFILE, MGR_DELETE_NAME, MGR_ADD_PROFILE_STACK, MGR_OPEN_STACK,
                               MGR_LINK_STACK}),
            ch1);
  // The outgoing profile calls the typed number on the selected port.
  auto sent = board.Sent();
  std::vector<BYTE> outgoing;
  for (const SentPrim& p : sent)
    if (p.code == MGR_ADD_PROFILE && p.session == 1) outgoing = p.data;
  ASSERT_EQ(36u + 4 + 2 + 6 + 3, outgoing.size());
  EXPECT_EQ((std::vector<BYTE>{0x41, 2, 1, 0xFF, 0x01, 0x06, 0x70, 0x04, 0x80, '2', '0', '1', 0x61, 1, 1}),
            std::vector<BYTE>(outgoing.begin() + 36, outgoing.end()));
  EXPECT_EQ(1, c.currentPort);
  EXPECT_EQ(IDS_STOP, rec.buttonText);

  Frame();
  Frame();
  EXPECT_EQ(2, c.framesSent);
  EXPECT_EQ(2, c.framesReceived);
  EXPECT_EQ(2, board.Count(STD_DATA_ACK, 1));
  Tick(500);  // not yet more than 500 ms
  EXPECT_EQ(CH_CONNECTED, c.state[0]);
  Tick(1);
  EXPECT_EQ(CH_ABORTING, c.state[0]);
  EXPECT_EQ(1, board.Count(MGR_UNLINK_STACK, 0));
  EXPECT_EQ(1, board.Count(MGR_UNLINK_STACK, 1));
  EXPECT_FALSE(rec.buttonEnabled);
  TearDownAnswers();
  EXPECT_EQ(CH_IDLE, c.state[0]);
  EXPECT_EQ(nullptr, c.client);
  EXPECT_EQ(IDS_TEST, rec.buttonText);
  EXPECT_TRUE(rec.buttonEnabled);
  EXPECT_EQ((std::vector<std::string>{"Call \"201\" on port 1\n",
                                      "The connection is established between the two B channels\n",
                                      "Sending data on one B channel\n", "Receiving pattern on the other B channel\n",
                                      "Test passed\n"}),
            rec.list);
  EXPECT_EQ("Test passed\n", rec.result.back());
  EXPECT_EQ(0, c.result);
}

// After an abort both stacks are unlinked; each is closed exactly once, so
// that no refused second close brings down both users.
TEST_F(Engine, EachStackIsClosedOnce) {
  Connect();
  EchoBenchEngine(&c, nullptr, ENGINE_STOP);
  Feed(MGR_STACK_UNLINKED, 0, Be({0x10, 0, 6, 16}));
  Feed(MGR_STACK_UNLINKED, 1, Be({0x10, 0, 6, 16}));
  EXPECT_EQ(1, board.Count(MGR_CLOSE_STACK, 0));
  EXPECT_EQ(1, board.Count(MGR_CLOSE_STACK, 1));
  for (WORD ch : {0, 1}) Feed(MGR_STACK_CLOSED, ch);
  for (WORD ch : {0, 1}) Feed(MGR_USER_CLOSED, ch);
  EXPECT_EQ("Test aborted\n", rec.list.back());
  EXPECT_EQ(1, board.Count(MGR_CLOSE_USER, 0));
  EXPECT_EQ(1, board.Count(MGR_CLOSE_USER, 1));
}

// A release by the network on one channel closes both stacks, once each,
// whatever answers follow.
TEST_F(Engine, NetworkReleaseClosesBothStacksOnce) {
  Connect();
  Feed(MGR_STACK_UNLINKED, 1, Be({0x10, 0, 6, 17}));
  EXPECT_EQ(1, board.Count(MGR_CLOSE_STACK, 0));
  EXPECT_EQ(1, board.Count(MGR_CLOSE_STACK, 1));
  Feed(MGR_STACK_UNLINKED, 0, Be({0x10, 0, 6, 16}));
  EXPECT_EQ(1, board.Count(MGR_CLOSE_STACK, 0));
  EXPECT_EQ(1, board.Count(MGR_CLOSE_STACK, 1));
  for (WORD ch : {0, 1}) Feed(MGR_STACK_CLOSED, ch);
  for (WORD ch : {0, 1}) Feed(MGR_USER_CLOSED, ch);
  EXPECT_EQ("User busy\n", rec.list.back());  // the reason, and no final text
  EXPECT_EQ("User busy\n", rec.result.back());
  EXPECT_EQ(0, c.result);
}

TEST_F(Engine, BadPatternThenGoodStillPasses) {
  c.framesToSend = 3;
  Connect();
  Frame("ABCDEFGX");
  EXPECT_EQ(RESULT_BAD_PATTERN, c.result);
  EXPECT_EQ("ERROR: A bad pattern has been received : trame 0\n", rec.result.back());
  Frame();
  Frame();
  Tick(501);
  TearDownAnswers();
  EXPECT_EQ("Test passed\n", rec.list.back());
}

TEST_F(Engine, TimeOuts) {
  // No pattern within 3 s.
  Connect();
  Tick(501);
  Tick(3000);
  EXPECT_EQ(CH_FRAME_SENT, c.state[0]);
  Tick(1);
  EXPECT_EQ(CH_ABORTING, c.state[0]);
  EXPECT_EQ("ERROR: The pattern does not arrive on the other end\n", rec.result.back());
  TearDownAnswers();
  EXPECT_EQ("ERROR: The pattern does not arrive on the other end\n", rec.list.back());

  // No connection within 20 s.
  rec.list.clear();
  rec.result.clear();
  EchoBenchEngine(&c, nullptr, ENGINE_START);
  Tick(20000);
  EXPECT_EQ(CH_OPENING, c.state[0]);
  Tick(1);
  EXPECT_EQ(CH_ABORTING, c.state[0]);
  TearDownAnswers();
  EXPECT_EQ("Another application answered the call\n", rec.list.back());
  EXPECT_EQ("Test failed\n", rec.result.back());
}

// A lost TEI is retried once, without a second "Call" line; the same loss
// during the retry ends the test with its text.
TEST_F(Engine, LostTeiIsRetriedOnce) {
  Connect();
  auto tei = Be({0x10, 0, 6, 0x81});
  TearDownAnswers(tei, Be({0x10, 0, 6, 16}));
  EXPECT_EQ(1, rec.retries);
  EXPECT_EQ(1, c.retryMode);
  EXPECT_EQ(0, c.result);
  size_t lines = rec.list.size();
  EXPECT_NE("TEI lost or refused\n", rec.list.back());

  c.retryMode = 2;  // what the window's retry message does
  Connect();
  EXPECT_EQ(lines + 1, rec.list.size());  // only the connection line
  TearDownAnswers(tei, Be({0x10, 0, 6, 16}));
  EXPECT_EQ(1, rec.retries);
  EXPECT_EQ(0, c.retryMode);
  EXPECT_EQ("TEI lost or refused\n", rec.list.back());
  EXPECT_EQ(IDS_TEST, rec.buttonText);
}

TEST_F(Engine, IgnoredAndRefusedPrimitives) {
  Connect();
  Feed(MGR_STACK_UNLINKED, 2, Be({0x10, 0, 6, 17}));
  EXPECT_EQ(CH_CONNECTED, c.state[0]);
  EXPECT_EQ(0, board.Count(MGR_CLOSE_STACK));
  Feed(MGR_USER_ERR, 0, Be({MGR_DELETE_NAME, MGR_ERR_UNKNOWN_NAME}));
  EXPECT_EQ(0, board.Count(MGR_CLOSE_USER));
  Feed(MGR_USER_ERR, 1, Be({MGR_LINK_STACK, 7}));
  EXPECT_EQ(1, board.Count(MGR_CLOSE_USER, 0));
  EXPECT_EQ(1, board.Count(MGR_CLOSE_USER, 1));
  for (WORD ch : {0, 1}) Feed(MGR_USER_CLOSED, ch);
  EXPECT_EQ(CH_IDLE, c.state[0]);
  EXPECT_EQ(IDS_TEST, rec.buttonText);
}

TEST_F(Engine, RefusedStartReturnsToIdle) {
  board.refuseSends = true;
  EchoBenchEngine(&c, nullptr, ENGINE_START);
  EXPECT_EQ(CH_IDLE, c.state[0]);
  EXPECT_EQ(CH_IDLE, c.state[1]);
  EXPECT_EQ(nullptr, c.client);
  EXPECT_EQ("ISDN Adapter not found !!!\n", rec.result.back());
  EXPECT_EQ(IDS_TEST, rec.buttonText);
  EXPECT_FALSE(TesterReceiveThreadRunning());
}

// An engine call that waits more than a second for the lock is still made:
// a lost MGR_USER_CLOSED would leave the test hanging.
TEST_F(Engine, LateEngineCallsAreNotDropped) {
  Connect();
  EchoBenchEngine(&c, nullptr, ENGINE_STOP);
  TearDownAnswers();  // leaves nothing behind
  EchoBenchEngine(&c, nullptr, ENGINE_START);
  c.state[0] = c.state[1] = CH_STACK_CLOSED;
  c.state[0] = CH_USER_CLOSED;
  ASSERT_EQ(WAIT_OBJECT_0, WaitForSingleObject(c.lock, 0));
  std::atomic<bool> done{false};
  std::thread late([&] {
    Feed(MGR_USER_CLOSED, 1);
    done = true;
  });
  ASSERT_TRUE(orb::clk::AwaitTimedWaiters(1));
  orb::clk::Advance(1001);
  EXPECT_TRUE(orb::test::Eventually([&] { return done.load() || c.lateLockWaits > 0; }));
  ReleaseMutex(c.lock);
  late.join();
  EXPECT_EQ(CH_IDLE, c.state[1]);
  EXPECT_EQ(nullptr, c.client);
}

// The probe reads the port map of a present adapter; an absent one is
// refused at once.
TEST(Probe, PresentAndAbsentAdapters) {
  FakeBoard board;
  board.present = {0};
  board.portItems = {{0, 2, 0x20, 0x00, 0, 0}, {1, 1, 0x20, 0x00, 0, 0}, {5, 2, 0x20, 0x00, 0, 0},
                     {3, 2, 0x30, 0x91, 0, 0}};
  EchoBenchContext c;
  EchoBenchInit(&c, nullptr);
  EXPECT_EQ(0, ProbeAdapter(&c, 0));
  EXPECT_EQ(3, c.portCount[0]);
  EXPECT_EQ(1, c.portInfo[0][0].present);
  EXPECT_EQ(2, c.portInfo[0][0].status);
  EXPECT_EQ(1, c.portInfo[0][1].status);
  EXPECT_EQ(0x20, c.portInfo[0][1].kind);
  EXPECT_EQ(0, c.portInfo[0][2].present);
  EXPECT_EQ(-1, c.portInfo[0][2].kind);
  EXPECT_EQ(0x30, c.portInfo[0][3].kind);
  EXPECT_EQ(0x91, c.portInfo[0][3].line);
  EXPECT_EQ(0, c.portInfo[0][3].variant);  // NI-1 on primary rate counts as ETSI
  EXPECT_EQ(CH_IDLE, c.state[0]);
  EXPECT_EQ(nullptr, c.client);
  EXPECT_EQ((std::vector<WORD>{MGR_OPEN_USER, SVR_OPEN_USER, SVR_PARAMETERS, SVR_CLOSE_USER, MGR_CLOSE_USER}),
            board.SentCodes());
  auto sent = board.Sent();
  EXPECT_EQ((std::vector<BYTE>{0x14, 0x02, 0x00, 0x40}), sent[2].data);
  EXPECT_EQ(16, sent[2].param[0]);

  EXPECT_EQ(-1, ProbeAdapter(&c, 1));
  EXPECT_EQ(0, c.portCount[1]);
  EXPECT_FALSE(AdapterPresent(&c, 1));
  EXPECT_EQ(0, board.openClients);

  board.version = 0;
  EXPECT_EQ(-2, ProbeAdapter(&c, 0));
  EXPECT_EQ(-1, RefreshAdapters(&c, 1));
  EXPECT_EQ(RESULT_NO_API, c.result);
  EchoBenchFree(&c);
}

TEST(Probe, RefreshChoosesTheAdapter) {
  FakeBoard board;
  board.present = {2, 4};
  Recorder rec;
  EchoBenchContext c;
  EchoBenchInit(&c, &kUi);
  c.window = &rec;
  c.savedAdapter = 4;
  EXPECT_EQ(0, RefreshAdapters(&c, 1));
  EXPECT_EQ(4, c.currentAdapter);
  EXPECT_TRUE(rec.list.empty());
  c.savedAdapter = 5;
  RefreshAdapters(&c, 1);
  EXPECT_EQ(2, c.currentAdapter);
  c.forcedAdapterGiven = 1;
  c.forcedAdapter = 6;
  RefreshAdapters(&c, 1);
  EXPECT_EQ(6, c.currentAdapter);
  EXPECT_EQ((std::vector<std::string>{"ISDN Adapter not found !!!\n", "\n"}), rec.list);
  EchoBenchFree(&c);
}

// The Test command probes the adapter under test only, and refuses one that
// is absent before opening anything on it.
TEST(Probe, TestCommandProbesTheChosenAdapterOnly) {
  FakeBoard board;
  board.present = {0};
  Recorder rec;
  EchoBenchContext c;
  EchoBenchInit(&c, &kUi);
  c.window = &rec;
  c.currentAdapter = 3;
  EXPECT_EQ(-MGR_ERR_INVALID_ADAPTER, EchoBenchTestCommand(&c));
  EXPECT_EQ(1, board.Count(MGR_OPEN_USER));
  EXPECT_EQ(CH_IDLE, c.state[0]);
  EXPECT_EQ("ISDN Adapter not found !!!\n", rec.result.back());

  board.ClearSent();
  board.answerProbe = false;  // the test's own answers are not played here
  c.currentAdapter = 0;
  board.answerProbe = true;
  c.forcedAdapterGiven = 0;
  // The probe of adapter 0 answers; the test then opens both users on it.
  board.present = {0};
  board.answerProbe = true;
  EXPECT_EQ(0, EchoBenchTestCommand(&c));
  EXPECT_EQ(CH_OPENING, c.state[0]);
  auto sent = board.Sent();
  int opens = 0;
  for (const SentPrim& p : sent)
    if (p.code == MGR_OPEN_USER) {
      ++opens;
      EXPECT_EQ((std::vector<BYTE>{0xFF, 0xFF, 0, 0}), p.data);
    }
  EXPECT_EQ(3, opens);  // the probe's, then one per channel
  EchoBenchFree(&c);
}

}  // namespace
