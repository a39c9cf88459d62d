#include "engine/discovery.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine_codes.h"
#include "engine/engine_error.h"
#include "engine/engine_link.h"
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

 private:
  EngineHooks* previous_ = nullptr;
  std::mutex lock_;
  int done_ = 0;
  std::vector<std::pair<DWORD, DWORD>> errors_;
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
      api.Deliver(MGR_USER_ERR, {}, {0x7F, 0x01, 0x00, 0x02, 0x00, 0x00});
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
    {"absent adapter", {}, {}, true, kNoBoardType, "error 39 7F010027 2"},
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

}  // namespace
}  // namespace orb::analyzer
