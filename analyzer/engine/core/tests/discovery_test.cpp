#include "capture/discovery.h"

#include <gtest/gtest.h>

#include "decode/atm_table.h"
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "enginetypes/engine_codes.h"
#include "enginetypes/engine_error.h"
#include "enginetypes/engine_link.h"
#include "engine/frame_pool.h"
#include "model/config_store.h"
#include "scripted_host_api.h"
#include "testsupport/eventually.h"

namespace orb::analyzer {
namespace {

using test::Bytes;
using test::ScriptedHostApi;
using test::SentPrim;
using orb::test::Eventually;

// Records what discovery and the receive thread post to the engine.
class Requests : public EngineHooks {
 public:
  Requests() { previous_ = SetEngineHooks(this); }
  ~Requests() override { SetEngineHooks(previous_); }
  BOOL PostEvent(WORD, DWORD, ULONG_PTR, DWORD, DWORD) override { return 1; }
  BOOL PostRequest(WORD code, DWORD a, ULONG_PTR b) override {
    std::lock_guard<std::mutex> g(lock_);
    all_.push_back({code, a, static_cast<DWORD>(b)});
    if (code == REQ_DISCOVERY_DONE) ++done_;
    if (code == REQ_ACCESS_ERROR) errors_.push_back({a, static_cast<DWORD>(b)});
    return 1;
  }
  void NeutraliseDisplayEvents() override {}
  int Done() {
    std::lock_guard<std::mutex> g(lock_);
    return done_;
  }
  std::vector<std::pair<DWORD, DWORD>> Errors() {
    std::lock_guard<std::mutex> g(lock_);
    return errors_;
  }
  // Every request of a code, as (a, b).
  std::vector<std::pair<DWORD, DWORD>> Of(WORD code) {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<std::pair<DWORD, DWORD>> out;
    for (const auto& r : all_) {
      if (r.code == code) out.push_back({r.a, r.b});
    }
    return out;
  }

 private:
  EngineHooks* previous_ = nullptr;
  std::mutex lock_;
  int done_ = 0;
  std::vector<std::pair<DWORD, DWORD>> errors_;
  struct Posted {
    WORD code;
    DWORD a, b;
  };
  std::vector<Posted> all_;
};

// What a board answers: variable answers by address (refused when not
// listed, or listed without data), its port map, and whether the adapter
// exists at all.
struct Profile {
  const char* name;
  std::map<Bytes, Bytes> vars;  // address (up to 8 bytes) -> data; empty data: refused
  Bytes portMap;                // empty: refused
  bool absent = false;
  DWORD configuredType = kNoBoardType;
  const char* golden;           // the configuration, or the error
};

Bytes Addr8(const Bytes& a) {
  Bytes b(8, 0);
  std::copy(a.begin(), a.end(), b.begin());
  return b;
}

// The profile's board: users open and close, and the queries are answered.
ScriptedHostApi::Answerer BoardOf(const Profile& p) {
  return [&p](ScriptedHostApi& api, const SentPrim& s) {
    if (s.code == MGR_OPEN_USER && p.absent) {
      api.Deliver(MGR_USER_ERR, {0x7F, 0x01, 0x00, 0x15}, s.data);  // an invalid adapter
      return;
    }
    ScriptedHostApi::UsersAnswer(api, s);
    if (s.code == SVR_GET_VAR) {
      for (const auto& [address, data] : p.vars) {
        if (Addr8(address) == s.param) {
          api.Deliver(data.empty() ? SVR_GET_VAR_REFUSED : SVR_VAR_IS, s.param, data);
          return;
        }
      }
      api.Deliver(SVR_GET_VAR_REFUSED, s.param, {0, 0, 0, 0});
    } else if (s.code == SVR_PARAMETERS) {
      EXPECT_EQ(s.param[0], 0x10);
      EXPECT_EQ(s.data, (Bytes{0x14, 0x02, 0x00, 0x40}));
      api.Deliver(p.portMap.empty() ? SVR_PARAMETERS_REFUSED : SVR_PARAMETERS, {}, p.portMap);
    }
  };
}

// The configuration as a text: header, then per line its fields and its
// channels (kind, board number, rate).
std::string Describe(const BoardConfig* c) {
  if (!c) return "none";
  char buf[160];
  std::snprintf(buf, sizeof buf, "type %04X board %u features %04X\n", c->boardType, c->boardNumber,
                c->features);
  std::string out = buf;
  for (BYTE i = 0; i < c->lineCount; ++i) {
    const LineRecord* l = &Lines(c)[i];
    std::snprintf(buf, sizeof buf, "%02X port %u if %u flags %X", l->type, l->port, l->interfaceCode, l->flags);
    out += buf;
    if (l->Kind() == kKindT1E1) {
      std::snprintf(buf, sizeof buf, " alarms %X", AlarmFlags(l));
      out += buf;
    }
    if (l->Class() == kClassModem) {
      std::snprintf(buf, sizeof buf, " dci %u", l->modemFlags);
      out += buf;
    }
    out += " |";
    int count = l->channelCount > kMaxChannels ? kMaxChannels : l->channelCount;
    if (count > 4) {
      std::snprintf(buf, sizeof buf, l->Class() == kClassModem ? " %d modems" : " %d channels", count);
      out += buf;
    } else {
      for (int k = 0; k < count; ++k) {
        const ChannelRecord& ch = l->channels[k];
        std::snprintf(buf, sizeof buf, " %u:%u:%u", ch.kind, ch.channelId, ch.rate);
        out += buf;
      }
    }
    out += "\n";
  }
  return out;
}

const Bytes kPortMap4Bri = {0x21, 1, 4,  // four ports
                            0x22, 6, 0, 0, 0x00, 0, 0, 0, 0x22, 6, 1, 0, 0x00, 0, 0, 0,
                            0x22, 6, 2, 0, 0x00, 0, 0, 0, 0x22, 6, 3, 0, 0x00, 0, 0, 0};
const Bytes kPortMap4S0Te = {0x21, 1, 4, 0x22, 6, 0, 2, 0x40, 0, 0, 0, 0x22, 6, 1, 2, 0x40, 0, 0, 0,
                             0x22, 6, 2, 2, 0x40, 0, 0, 0, 0x22, 6, 3, 2, 0x40, 0, 0, 0};
// Two T1/E1 ports: a T1 (24 timeslots) and an E1 followed by a '#' record.
const Bytes kPortMap2Pri = {0x21, 1, 2, 0x22, 6, 0, 0, 0x30, 0x40, 0, 0,
                            0x22, 6, 1, 1, 0x30, 0x00, 1, 0, 0x23, 1, 0};

const Profile kProfiles[] = {
    {"K510 basic rate, four lines (0x9003)",
     {{{0x7F, 1}, {0, 0, 0x90, 0x03}}},
     kPortMap4Bri, false, kNoBoardType,
     "type 9003 board 0 features 0121\n"
     "81 port 1 if 1 flags 100 | 1:1:16 2:1:64 2:2:64\n"
     "81 port 2 if 1 flags 100 | 1:1:16 2:1:64 2:2:64\n"
     "81 port 3 if 1 flags 100 | 1:1:16 2:1:64 2:2:64\n"
     "81 port 4 if 1 flags 100 | 1:1:16 2:1:64 2:2:64\n"},
    {"K510 primary rate, two channelised E1 lines (0x9013)",
     {{{0x7F, 1}, {0, 0, 0x90, 0x13}},
      {{0x23, 4, 3, 2, 1, 2, 1}, {0x00, 0x05}},
      {{0x23, 4, 2, 2, 1, 3, 1}, {1}},
      {{0x23, 4, 3, 2, 1, 2, 2}, {0x00, 0x05}},
      {{0x23, 4, 2, 2, 1, 3, 2}, {1}},
      {{0x23, 4, 2, 1}, {0, 0, 0, 2}},
      {{0x23, 4, 2, 3}, {0, 0, 0, 4}},
      {{0x23, 4, 2, 4, 1, 2, 1, 1}, {0x00, 0x00, 0xFF, 0xFF}},
      {{0x23, 4, 2, 4, 1, 2, 1, 2}, {0x7F, 0xFF, 0x00, 0x00}},
      {{0x23, 4, 2, 4, 1, 2, 2, 1}, {0xFF, 0xFF, 0xFF, 0xFE}},
      {{0x23, 4, 2, 4, 1, 2, 2, 2}, {0, 0, 0, 0}},
      {{0x23, 4, 2, 4, 1, 3, 1, 1}, {2}},
      {{0x23, 4, 2, 4, 1, 3, 1, 2}, {1}},
      {{0x23, 4, 2, 4, 1, 3, 2, 1}, {2}}},
     {}, false, kNoBoardType,
     "type 9013 board 0 features 0811\n"
     "33 port 1 if 5 flags 100 alarms 2 | 7:1:1024 7:2:840\n"
     "33 port 2 if 5 flags 100 alarms 2 | 7:1:1984\n"},
    {"K511 primary rate with modems, T1/E1 by port map (0x9033)",
     {{{0x7F, 1}, {0, 0, 0x90, 0x33}},
      {{0x23, 4, 3, 2, 1, 2, 1}, {0x00, 0x01}},
      {{0x23, 4, 2, 1}, {0, 0, 0, 0}},
      {{0x22, 9, 6, 4}, {0x00, 8}},
      {{0x22, 9, 6, 12, 1, 2, 1}, {1}}},
     kPortMap2Pri, false, kNoBoardType,
     "type 9033 board 0 features 0B11\n"
     "83 port 1 if 1 flags 100 alarms 0 | 24 channels\n"
     "83 port 2 if 2 flags 100 alarms 2 | 31 channels\n"
     "20 port 0 if 0 flags 100 dci 1 | 8 modems\n"},
    {"K510 basic rate with modems, modems refused (0x9022)",
     {{{0x7F, 1}, {0, 0, 0x90, 0x22}}},
     kPortMap4S0Te, false, kNoBoardType,
     "type 9022 board 0 features 0321\n"
     "82 port 1 if 3 flags 100 | 1:1:16 2:1:64 2:2:64\n"
     "82 port 2 if 3 flags 100 | 1:1:16 2:1:64 2:2:64\n"
     "82 port 3 if 3 flags 100 | 1:1:16 2:1:64 2:2:64\n"
     "82 port 4 if 3 flags 100 | 1:1:16 2:1:64 2:2:64\n"
     "20 port 0 if 0 flags 100 dci 0 | 60 modems\n"},
    {"K410 single SR line (0x9008)",
     {{{0x7F, 1}, {0, 0, 0x90, 0x08}}, {{0x19, 2, 14, 1}, {0, 1}}},
     {}, false, kNoBoardType,
     "type 9008 board 0 features 0041\n"
     "44 port 1 if 3 flags 100 | 3:1:0\n"},
    {"unknown board type", {{{0x7F, 1}, {0, 0, 0x47, 0x11}}}, {}, false, kNoBoardType, "error 1 47110001 4711"},
    {"absent adapter", {}, {}, true, kNoBoardType, "error 39 7F010027 15"},
    {"inactive adapter, no configured type", {}, {}, false, kNoBoardType, "error 25 19 0"},
    {"inactive adapter, configured as 0x9003", {}, {}, false, 0x9003,
     "type 9003 board 0 features 0121\n"
     "81 port 1 if 3 flags 100 | 1:1:16 2:1:64 2:2:64\n"
     "81 port 2 if 3 flags 100 | 1:1:16 2:1:64 2:2:64\n"
     "81 port 3 if 3 flags 100 | 1:1:16 2:1:64 2:2:64\n"
     "81 port 4 if 3 flags 100 | 1:1:16 2:1:64 2:2:64\n"},
};

class DiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(CreateFramePool(64 * 1024));
    UseLineDiscovery();
  }
  void TearDown() override {
    SetReceiveHandlers(ReceiveHandlers{});
    ResetDiscoverySteps();
    ResetBoardConfigStore();
    SetReceiveBoardType(kNoBoardType);
    FreeFramePool();
  }
  static void EndThread(Requests& r) {
    EXPECT_FALSE(StopReceiveThread());
    ASSERT_TRUE(Eventually([] { return !(GetReceiveFlags() & kRecvLoopRuns); }));
    EXPECT_TRUE(StopReceiveThread());
    (void)r;
  }
};

// Each card profile's answers build its configuration, or stop with the
// error that tells why none can be built.
TEST_F(DiscoveryTest, CardProfilesGiveTheirConfigurations) {
  for (const Profile& p : kProfiles) {
    SCOPED_TRACE(p.name);
    Requests requests;
    ScriptedHostApi board;
    board.SetAnswerer(BoardOf(p));
    ResetBoardConfigStore();
    ASSERT_TRUE(SetReceiveBoardType(p.configuredType));
    ASSERT_TRUE(StartReceiveThread(kStartOpenManager | kStartOpenServer));
    ASSERT_TRUE(Eventually([&] { return requests.Done() > 0 || !requests.Errors().empty(); }));
    std::string got;
    if (requests.Done()) {
      EXPECT_TRUE(requests.Errors().empty());
      got = Describe(GetLiveBoardConfig());
    } else {
      auto [a, b] = requests.Errors()[0];
      char buf[64];
      std::snprintf(buf, sizeof buf, "error %u %X %X", EngineErrorNumber(a), a, b);
      got = buf;
      EXPECT_EQ(GetLiveBoardConfig(), nullptr);
    }
    EXPECT_EQ(got, p.golden);
    EndThread(requests);
    EXPECT_EQ(requests.Done(), got.rfind("error", 0) == 0 ? 0 : 1);
  }
}

// The default lines of the board types, with and without a configured type.
TEST_F(DiscoveryTest, DefaultLinesByBoardType) {
  ASSERT_TRUE(CreateDefaultLines(0x9033, 1));
  EXPECT_EQ(Describe(DiscoveryConfig()),
            "type 9033 board 1 features 0211\n"
            "03 port 0 if 0 flags 0 alarms 0 |\n"
            "03 port 0 if 0 flags 0 alarms 0 |\n"
            "20 port 0 if 0 flags 0 dci 0 | 60 modems\n");
  ASSERT_TRUE(SetReceiveBoardType(0x9033));
  ASSERT_TRUE(CreateDefaultLines(0x9033, 1));
  // With a configured type the modem line needs no discovery; T1/E1 lines always do.
  EXPECT_EQ(+Lines(DiscoveryConfig())[2].flags, 0x100u);
  EXPECT_EQ(+Lines(DiscoveryConfig())[0].flags, 0u);
  ASSERT_TRUE(CreateDefaultLines(0x9052, 0));
  EXPECT_EQ(+DiscoveryConfig()->features, DWORD{kFeatureBoard9052 | kFeatureT1E1});
  EXPECT_FALSE(CreateDefaultLines(0x1234, 0));
  EXPECT_EQ(GetEngineError(), EngineError(kErrNoDefaultLines, 0x1234));
  EXPECT_EQ(DiscoveryConfig(), nullptr);
}

// Bad port maps are refused with error 11 and the check that failed.
TEST_F(DiscoveryTest, BadPortMapsAreRefused) {
  struct Case {
    Bytes map;
    DWORD error;
  };
  const Case cases[] = {
      {{0x22, 1, 4}, EngineError(kErrBadPortMap, 0x22 * 256 + 1)},
      {{0x21, 1, 5}, EngineError(kErrBadPortMap, 5 * 256 + 2)},
      {{0x21, 1, 2, 0x22, 6, 2, 0, 0, 0, 0, 0}, EngineError(kErrBadPortMap, 2 * 256 + 3)},
      {{0x21, 1, 2, 0x22, 6, 0, 0, 0, 0, 0, 0, 0x22, 6, 1, 0, 0, 0, 0, 0, 0x22}, 0},  // cut record: list ends
      {{}, EngineError(kErrBadArgument, 1)},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(CreateDefaultLines(0x9000, 0));
    SetEngineError(0);
    EXPECT_EQ(OnPortMap(c.map.empty() ? nullptr : c.map.data(), static_cast<WORD>(c.map.size())), c.error == 0);
    EXPECT_EQ(GetEngineError(), c.error);
  }
  ResetDiscoverySteps();
  EXPECT_FALSE(OnPortMap(kPortMap4Bri.data(), static_cast<WORD>(kPortMap4Bri.size())));
  EXPECT_EQ(GetEngineError(), DWORD{kErrNoBoardConfig});
}

// A K510 primary rate card (0x9013) whose first T1/E1 line carries ATM and
// whose second is a channelised E1; three of the 128 connections are up.
struct AtmCard {
  struct Up {
    BYTE connection;
    BYTE port;
    WORD vpi;
    DWORD vci;
  };
  std::vector<Up> up = {{1, 1, 0, 32}, {2, 1, 1, 100}, {128, 1, 8, 65535}};
  Profile profile{"K510 primary rate, one ATM line (0x9013)",
                  {{{0x7F, 1}, {0, 0, 0x90, 0x13}},
                   {{0x24, 4, 3, 1}, {0x00, 0x05}},  // ATM port 1: connections, interface 5
                   {{0x24, 4, 3, 2}, {}},            // no ATM port 2
                   {{0x23, 4, 3, 2, 1, 2, 1}, {0x00, 0x05}},
                   {{0x23, 4, 2, 2, 1, 3, 1}, {1}},
                   {{0x23, 4, 2, 1}, {0, 0, 0, 1}},
                   {{0x23, 4, 2, 3}, {0, 0, 0, 1}},
                   {{0x23, 4, 2, 4, 1, 2, 1, 1}, {0xFF, 0xFF, 0xFF, 0xFE}},
                   {{0x23, 4, 2, 4, 1, 3, 1, 1}, {2}}},
                  {}, false, kNoBoardType, ""};

  static Bytes Connection(BYTE sub, BYTE c) {
    BYTE a[8];
    AtmObjectAddress(5, sub, c, a);
    return Bytes(a, a + 8);
  }
  const Up* Find(BYTE c) const {
    for (const Up& u : up) {
      if (u.connection == c) return &u;
    }
    return nullptr;
  }
  // The card: the profile's answers, every connection's state signal
  // switched on, and each connection's state, port, VPI and VCI.
  ScriptedHostApi::Answerer Board() {
    auto base = BoardOf(profile);
    return [this, base](ScriptedHostApi& api, const SentPrim& s) {
      if (s.param.size() < 4 || s.param[0] != 0x24 || s.param[1] != 5) {
        base(api, s);
        return;
      }
      WORD c = s.param[3] < 0x80 ? s.param[3] : static_cast<WORD>((s.param[3] & 0x3F) * 128 + (s.param[4] & 0x7F));
      const Up* u = c <= 255 ? Find(static_cast<BYTE>(c)) : nullptr;
      if (s.code == SVR_SIGNAL_ON) {
        api.Deliver(SVR_SIGNAL_STAT_ON, s.param, {});
      } else if (s.code == SVR_SIGNAL_OFF) {
        api.Deliver(SVR_SIGNAL_STAT_OFF, s.param, {});
      } else if (s.code == SVR_GET_VAR) {
        switch (s.param[2]) {
          case 3: api.Deliver(SVR_VAR_IS, s.param, {0, BYTE{u != nullptr}}); break;
          case 4: api.Deliver(SVR_VAR_IS, s.param, {u ? u->port : BYTE{0}}); break;
          case 5: api.Deliver(SVR_VAR_IS, s.param, {BYTE(u ? u->vpi >> 8 : 0), BYTE(u ? u->vpi : 0)}); break;
          case 6: {
            DWORD v = u ? u->vci : 0;
            api.Deliver(SVR_VAR_IS, s.param, {BYTE(v >> 24), BYTE(v >> 16), BYTE(v >> 8), BYTE(v)});
            break;
          }
          default: api.Deliver(SVR_GET_VAR_REFUSED, s.param, {0, 0});
        }
      }
    };
  }
};

// The connections of the table that are known, one per line.
std::string DescribeAtmTable() {
  std::string out;
  char buf[96];
  for (int i = 0; i < ATM_CONNECTIONS; ++i) {
    AtmConnection e = EngineAtmTable().Entry(i);
    if (!(e.state & ATM_UP)) continue;
    std::snprintf(buf, sizeof buf, "%d state %08X port %u vpi %u vci %u\n", i + 1, e.state, e.port, e.vpi, e.vci);
    out += buf;
  }
  return out;
}

// The ATM line is found before the channelised one, the step walks all 128
// connections (state signal on, then its state; port, VPI and VCI of those
// that are up), and a connection that comes up afterwards is learned and
// handed to the engine for capture.
TEST_F(DiscoveryTest, AtmLineAndConnections) {
  AtmCard card;
  Requests requests;
  ScriptedHostApi board;
  board.SetAnswerer(card.Board());
  ASSERT_TRUE(StartReceiveThread(kStartOpenManager | kStartOpenServer));
  ASSERT_TRUE(Eventually([&] { return requests.Done() > 0 || !requests.Errors().empty(); }));
  EXPECT_TRUE(requests.Errors().empty());
  EXPECT_EQ(Describe(GetLiveBoardConfig()),
            "type 9013 board 0 features 0C11\n"
            "13 port 1 if 5 flags 100 alarms 0 | 6:1:1984\n"
            "33 port 1 if 5 flags 100 alarms 2 | 7:1:1984\n");
  const DWORD kComplete = ATM_ACTIVE | ATM_UP | ATM_PORT_KNOWN | ATM_VPI_KNOWN | ATM_VCI_KNOWN |
                          ATM_SIGNAL_REQUESTED | ATM_STATE_QUERIED;
  char golden[256];
  std::snprintf(golden, sizeof golden,
                "1 state %08X port 1 vpi 0 vci 32\n2 state %08X port 1 vpi 1 vci 100\n"
                "128 state %08X port 1 vpi 8 vci 65535\n",
                kComplete, kComplete, kComplete);
  EXPECT_EQ(DescribeAtmTable(), golden);
  EXPECT_EQ(EngineAtmTable().CountAtmConnections(), 128);
  EXPECT_EQ(EngineAtmTable().StepFlags() & (ATM_STEP_HAS_ATM | ATM_STEP_NO_MORE_PORTS | ATM_STEP_DONE),
            DWORD{ATM_STEP_HAS_ATM | ATM_STEP_NO_MORE_PORTS | ATM_STEP_DONE});
  // Every state signal was asked for once, in mode 2, before the states.
  EXPECT_EQ(requests.Of(REQ_ATM_REQUESTS_SENT), (std::vector<std::pair<DWORD, DWORD>>{{0, 128}}));
  int signals = 0;
  for (const SentPrim& s : board.Sent()) {
    if (s.code == SVR_SIGNAL_ON && s.param[0] == 0x24) {
      ++signals;
      EXPECT_EQ(s.data, (Bytes{0, 3, 2}));
    }
  }
  EXPECT_EQ(signals, 128);
  EXPECT_TRUE(requests.Of(REQ_PACKET_VC_ON).empty());

  // Connection 3 comes up: its state signal is no frame; port, VPI and VCI
  // are asked for and the engine is told.
  card.up.push_back({3, 1, 2, 48});
  PoolStatistics before{};
  GetPoolStatistics(&before);
  board.Deliver(SVR_SIGNAL, AtmCard::Connection(3, 3), {0, 1});
  ASSERT_TRUE(Eventually([&] { return !requests.Of(REQ_PACKET_VC_ON).empty(); }));
  EXPECT_EQ(requests.Of(REQ_PACKET_VC_ON), (std::vector<std::pair<DWORD, DWORD>>{{0, 1 | 3u << 16}}));
  AtmConnection e = EngineAtmTable().Entry(2);
  EXPECT_EQ(e.state, kComplete);
  EXPECT_EQ(e.vci, 48u);
  PoolStatistics after{};
  GetPoolStatistics(&after);
  EXPECT_EQ(after.framesStored, before.framesStored);
  EndThread(requests);
}

}  // namespace
}  // namespace orb::analyzer
