// The card table, the board types, the client's texts, and the adapter probe
// against a host API played in the test (one scripted board per index).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>

#include "testsupport/fake_hostapi.h"
#include "gt4client/cards.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "uikit/settings.h"
#include "win32/clock.h"

namespace {

TEST(CardEntryTest, SetTypeFillsFromTheTypeTable) {
  struct Case {
    int type;
    DWORD flags;
    const char* name;
    WORD ports;
    DWORD wantFlags;
  };
  const Case cases[] = {
      {0x9022, CARD_PRESET, "K511-4P-BRI-ST*", 4, 0x80010002},
      {0x9027, 0, "K511-4P-BRI-U", 4, 0x10002},
      {0x9003, 0, "K510-4P-BRI-ST", 4, 0x10001},
      {0x900C, 0, "K510-1P-SR-ST", 2, 0x30001},
      {0x001C, 0, "ADSL NIC", 1, 0x20008},
      {0x4242, 0x5, "Unknown adapter", 0, 0x5},
      {-1, 0, "Unknown adapter", 0, 0},
  };
  for (const Case& c : cases) {
    CardEntry e;
    e.Serial = 7;
    e.Cause = 3;
    e.ProbeStatus = PROBE_TYPE_LENGTH;
    e.SetType(c.type, c.flags);
    EXPECT_STREQ(c.name, e.Name) << std::hex << c.type;
    EXPECT_EQ(c.ports, e.Ports) << std::hex << c.type;
    EXPECT_EQ(c.wantFlags, e.Flags) << std::hex << c.type;
    EXPECT_EQ(0u, e.Serial);
    EXPECT_EQ(0, e.Cause);
    EXPECT_EQ(DWORD{PROBE_ANSWERED}, e.ProbeStatus);
  }
  EXPECT_EQ(17118u, AdapterTypeTextId(0x9023));
  EXPECT_EQ(17100u, AdapterTypeTextId(-1));
  EXPECT_EQ(17100u, AdapterTypeTextId(0x1234));
  EXPECT_EQ(2, AdapterPortCount(0x9033));
  EXPECT_EQ(0, AdapterPortCount(0x1234));
}

TEST(ClientTextsTest, NamesOfCodesStatusesAndObjects) {
  char out[64];
  struct Case {
    WORD code;
    int request;
    const char* text;
  };
  const Case names[] = {
      {0x7E91, 0, "SVR_VAR_IS|ERR_BIT"}, {0x7E42, 1, "7E42h"},          {0x7FC5, 0, "7FC5h|ERR_BIT"},
      {0x7F01, 1, "MGR_OPEN_USER"},      {0x7F01, 0, "MGR_USER_OPENED"}, {0x7F10, 0, "MGR_USER_ERR"},
      {0x0004, 1, "0004h"},              {0x0004, 0, "STD_DATA_IND"},    {0x7F0D, 1, "MGR_QUERY_NAME"},
  };
  for (const Case& c : names) {
    int n = PrimitiveName(c.code, c.request, out);
    EXPECT_STREQ(c.text, out);
    EXPECT_EQ(static_cast<int>(std::strlen(c.text)), n);
  }
  StatusName(0xFFF1, out);
  EXPECT_STREQ("FFF1h", out);
  StatusName(0xFFED, out);
  EXPECT_STREQ("ACTIVATE_ERR", out);
  StatusName(0, out);
  EXPECT_STREQ("SVR_OK", out);
  const BYTE type[8] = {127, 1, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(23, ObjectText(type, 1, out));
  EXPECT_STREQ("7F.01.00.00.00.00.00.00", out);
  const BYTE port[8] = {0x23, 3, 9, 1, 100, 1, 0, 255};
  EXPECT_EQ(20, ObjectText(port, 0, out));
  EXPECT_STREQ("35.3.9.1.100.1.0.255", out);
}

// One scripted board per adapter index.
struct Board {
  enum Kind { kPresent, kAbsent, kInactive, kSilent, kTypeShort, kSupervisionRefused, kTypeRefused } kind = kPresent;
  DWORD type = 0x9003;
  DWORD serial = 0;
};

class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.respond = [this](FakeHostApi& f, const FakePrim& p) { Answer(f, p); };
  }
  void TearDown() override {
    CloseHostApi();
    orb::clk::UseReal();
  }
  void Answer(FakeHostApi& f, const FakePrim& p) {
    if (p.code == MGR_OPEN_USER) {
      adapterOf[p.session] = p.data.size() == 4 ? p.data[3] : 0;
      sessions.push_back(p.session);
      lastOpened = adapterOf[p.session];
    }
    const Board& b = boards[adapterOf[p.session]];
    auto reply = [&](WORD code, std::vector<BYTE> data = {}, std::vector<BYTE> param = {}) {
      bool echo = param.empty();
      FakePrim a = Prim(code, p.session, std::move(data), std::move(param));
      if (echo) std::memcpy(a.param, p.param, 8);
      f.Deliver(a);
    };
    if (b.kind == Board::kSilent) return;
    switch (p.code) {
      case MGR_OPEN_USER:
        if (b.kind == Board::kAbsent) return reply(MGR_USER_ERR, {}, {0x7F, 0x01, 0, 21, 0, 3});
        if (b.kind == Board::kInactive) return reply(MGR_USER_ERR, {}, {0x7F, 0x01, 0, 22, 0, 0});
        return reply(MGR_USER_OPENED);
      case SVR_OPEN_USER:
        if (b.kind == Board::kSupervisionRefused) return reply(SVR_USER_OPENED | ERR_BIT, {0xFF, 0xE2});
        return reply(SVR_USER_OPENED);
      case SVR_GET_VAR:
        if (p.param[1] == 1 && b.kind == Board::kTypeRefused) return reply(SVR_GET_VAR | ERR_BIT, {0xFF, 0xF0});
        if (p.param[1] == 1 && b.kind == Board::kTypeShort) return reply(SVR_VAR_IS, {0x90, 0x03});
        {
          DWORD v = p.param[1] == 1 ? b.type : b.serial;
          return reply(SVR_VAR_IS, {BYTE(v >> 24), BYTE(v >> 16), BYTE(v >> 8), BYTE(v)});
        }
      case SVR_CLOSE_USER: return reply(SVR_USER_CLOSED);
      case MGR_CLOSE_USER: return reply(MGR_USER_CLOSED);
      default: return;
    }
  }

  FakeHostApi fake;
  Board boards[8];
  std::map<WORD, int> adapterOf;
  std::vector<WORD> sessions;
  std::atomic<int> lastOpened{-1};

  // Lets the probe's wait for the silent adapter time out once the probe
  // has opened it.
  // The clock goes on in steps of 500 ms until the probe has ended
  // (`Ended`): a step taken while another thread's timed wait was counted,
  // before the probe's own wait began, would otherwise leave the probe
  // waiting for good. Steps past the first change nothing: the probe stops
  // at the first adapter that does not answer.
  std::thread TimeOutAt(int adapter) {
    probeEnded = false;
    return std::thread([this, adapter] {
      orb::test::Eventually([&] { return lastOpened == adapter; });
      while (!probeEnded) {
        if (orb::clk::TimedWaiters() > 0) orb::clk::Advance(500);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
    });
  }
  void Ended(std::thread& clock) {
    probeEnded = true;
    clock.join();
  }
  std::atomic<bool> probeEnded{false};
};

TEST_F(ProbeTest, EveryIndexIsProbedInTurn) {
  boards[0] = {Board::kPresent, 0x9003, 0x12340};
  boards[1] = {Board::kAbsent};
  boards[2] = {Board::kInactive};
  boards[3] = {Board::kPresent, 0x4242, 0x77};
  boards[4] = {Board::kTypeShort, 0, 0x55};
  boards[5] = {Board::kSupervisionRefused};
  boards[6] = {Board::kTypeRefused, 0, 0x66};
  boards[7] = {Board::kPresent, 0x9033, 0x99};
  EXPECT_EQ(8, EnumAdapters(nullptr));
  EXPECT_EQ(0u, GetClientFlags() & CF_OPEN) << "the client opened for the probe is closed again";
  CardEntry* t = CardTable();
  struct Want {
    int type;
    const char* name;
    DWORD status;
    WORD cause, diagnostic;
    DWORD serial;
  };
  const Want want[8] = {
      {0x9003, "K510-4P-BRI-ST", PROBE_ANSWERED, 0, 0, 0x12340},
      {-1, "Unknown adapter", PROBE_USER_REFUSED, 21, 3, 0},
      {-1, "Unknown adapter", PROBE_USER_REFUSED, 22, 0, 0},
      {0x4242, "Unknown adapter", PROBE_ANSWERED, 0, 0, 0x77},
      {-1, "Unknown adapter", PROBE_TYPE_LENGTH, 2, 0, 0x55},
      {-1, "Unknown adapter", PROBE_SUPERVISION_REFUSED, 0xFFE2, 0, 0},
      {-1, "Unknown adapter", PROBE_TYPE_REFUSED, 0, 0, 0x66},
      {0x9033, "K511-2P-PRI", PROBE_ANSWERED, 0, 0, 0x99},
  };
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(want[i].type, t[i].Type) << i;
    EXPECT_STREQ(want[i].name, t[i].Name) << i;
    EXPECT_EQ(want[i].status, t[i].ProbeStatus) << i;
    EXPECT_EQ(want[i].cause, t[i].Cause) << i;
    EXPECT_EQ(want[i].diagnostic, t[i].Diagnostic) << i;
    EXPECT_EQ(want[i].serial, t[i].Serial) << i;
  }
  EXPECT_TRUE(t[0].Selectable());
  EXPECT_FALSE(t[1].Selectable()) << "refused by the manager";
  EXPECT_TRUE(t[5].Selectable());
  // Each index in turn on the same session, closed before the next opens.
  std::vector<WORD> opens;
  for (const FakePrim& p : fake.Sent())
    if (p.code == MGR_OPEN_USER) opens.push_back(p.data.size() == 4 ? p.data[3] : 0);
  EXPECT_EQ((std::vector<WORD>{0, 1, 2, 3, 4, 5, 6, 7}), opens);
}

TEST_F(ProbeTest, APresetIsKeptWhereTheProbeStoppedAndReplacedWhereTheBoardAnswered) {
  orb::test::TempMachineRoot root;
  SettingsKey settings("SOFTWARE\\Corvane\\ProbeTest");
  ASSERT_EQ(1, settings.Key().WriteDword(0x9022, "Card3"));
  ASSERT_EQ(1, settings.Key().WriteDword(0x9022, "Card1"));
  ASSERT_EQ(1, settings.Key().WriteBinary("\x01\x02", 2, "Card4"));  // not 4 bytes: no preset
  boards[1] = {Board::kPresent, 0x9027, 1};
  boards[3] = {Board::kSilent};
  orb::clk::UseVirtual();
  std::thread clock = TimeOutAt(3);
  WORD stopped = EnumAdapters(&settings);
  Ended(clock);
  EXPECT_EQ(3, stopped) << "no answer within 500 ms ends the probe";
  CardEntry* t = CardTable();
  EXPECT_STREQ("K511-4P-BRI-U", t[1].Name) << "a read type replaces the preset";
  EXPECT_EQ(0x10002u, t[1].Flags);
  EXPECT_STREQ("K511-4P-BRI-ST*", t[3].Name);
  EXPECT_EQ(4, t[3].Ports);
  EXPECT_EQ(0x80010002u, t[3].Flags);
  EXPECT_EQ(-1, t[4].Type);
  for (int i = 3; i < 8; ++i) {
    EXPECT_EQ(DWORD{PROBE_NOT_PROBED}, t[i].ProbeStatus) << i;
    EXPECT_FALSE(t[i].Selectable()) << "an adapter the probe never heard of is not offered: " << i;
  }
  EXPECT_TRUE(t[2].Selectable());
}

// The probe and the program's own user (slot 0) keep apart: an answer the
// silent adapter gives after the probe gave up never reaches the program.
TEST_F(ProbeTest, ALateAnswerToTheProbeDoesNotReachTheProgramsUser) {
  boards[1] = {Board::kSilent};
  orb::clk::UseVirtual();
  std::thread clock = TimeOutAt(1);
  EXPECT_EQ(1, OpenHostApi());  // no early return while the clock thread runs
  EXPECT_EQ(1, EnumAdapters(nullptr));
  Ended(clock);
  orb::clk::UseReal();
  ASSERT_FALSE(sessions.empty());
  WORD probeSession = sessions.back();

  struct AppUser : GT4User {
    AppUser() : GT4User(0) {}
    int OnPrim(PrimitiveRecord* r) override {
      codes.push_back(r->Code);
      return 1;
    }
    std::vector<WORD> codes;
  } app;
  boards[0] = {Board::kSilent};  // the program's open stays unanswered here
  ASSERT_EQ(1, app.OpenUser(0, 1));
  fake.Deliver(Prim(MGR_USER_OPENED, probeSession));
  fake.Deliver(Prim(0x0004, 0, {1}));  // something for the program afterwards
  ASSERT_TRUE(orb::test::Eventually([&] {
    DrainReceived();
    return !app.codes.empty();
  }));
  EXPECT_EQ((std::vector<WORD>{0x0004}), app.codes);
  EXPECT_EQ(GT4User::kOpenSent, app.State());
}

}  // namespace
