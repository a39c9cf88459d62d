#include "stkforms/frame_relay.h"

#include "profile.h"

#include <gtest/gtest.h>

namespace {

using prftest::Bytes;
using prftest::Profile;
using namespace stkforms;

TEST(FrameRelayCircuit, ReadAutomaticDlciAndTrafficFromTheProfile) {
  Profile p;
  FrCircuit c;
  ASSERT_FALSE(FrCircuitRead(&p.p, c));
  EXPECT_TRUE(c.autoDlci);
  EXPECT_EQ(c.dlci, 16);
  EXPECT_FALSE(c.traffic);
  ASSERT_FALSE(FrCircuitCheck(c, ""));
  ASSERT_EQ(CommitEdit(&p.p, [&](PRFPROFILE* w) { return FrCircuitWrite(w, c); }), 0u);
  EXPECT_EQ(p.bytes(), (Bytes{0, 1, 0, 1, 4, 0, 0, 0, 0, 32, 4, 0, 0, 0, 0, 33, 4, 0, 0, 0, 0,
                              34, 4, 0, 0, 0, 0, 35, 4, 0, 0, 0, 0, 36, 4, 0, 0, 0, 0, 37, 4, 0, 0, 0, 0}));

  Profile q({1, 4, 0, 0, 0, 100, 33, 4, 0, 0, 0xFA, 0x00, 35, 4, 0, 0, 0x1F, 0x40, 37, 4, 0, 0, 0x0F, 0xA0});
  ASSERT_FALSE(FrCircuitRead(&q.p, c));
  EXPECT_FALSE(c.autoDlci);
  EXPECT_EQ(c.dlci, 100);
  EXPECT_TRUE(c.traffic);
  // CIR 64000, Bc 8000, Be 4000 in mode 0.
  EXPECT_EQ(c.eir, 64000u * (8000 + 4000) / 8000);
  EXPECT_EQ(c.t, 1000u);
  for (const Bytes& bad : {Bytes{0, 2, 0, 0}, Bytes{1, 2, 0, 16}, Bytes{37, 1, 0}}) {
    Profile r(bad);
    EXPECT_EQ(FrCircuitRead(&r.p, c).message, PRF_MSG_BAD_LENGTH);
  }
}

TEST(FrameRelayCircuit, TrafficComputation) {
  FrCircuit c;
  c.traffic = true;
  FrCircuitCompute(c);  // defaults
  EXPECT_EQ(c.cir, 16000u);
  EXPECT_EQ(c.bc, 2000u);
  EXPECT_EQ(c.eir, 64000u);
  EXPECT_EQ(c.t, 1000u);
  // Mode 1 with EIR equal to CIR: no excess burst.
  c.mode = 1;
  c.eir = 16000;
  FrCircuitCompute(c);
  EXPECT_EQ(c.be, 0u);
  EXPECT_EQ(c.bc, c.t * 16000 / 8000);
  // T kept within its bounds, so Bc and Be stay within 256-256000 bytes.
  c.eir = 1024000;
  c.t = 1;
  FrCircuitCompute(c);
  DWORD low = 0, high = 0;
  FrCircuitTBounds(c, low, high);
  EXPECT_EQ(c.t, low);
  EXPECT_GE(c.bc, 256u);
  EXPECT_GE(c.be, 256u);
  EXPECT_LE(c.be, 256000u);
  // Changing the EIR fits the CIR under it.
  c.eir = 8000;
  FrCircuitCompute(c, true);
  EXPECT_EQ(c.cir, 8000u);
  // Traffic control off clears every value.
  c.traffic = false;
  FrCircuitCompute(c);
  EXPECT_EQ(c.cir + c.eir + c.bc + c.be + c.t, 0u);
}

TEST(FrameRelayCircuit, DlciRangeOnOk) {
  FrCircuit c;
  EXPECT_FALSE(FrCircuitCheck(c, "600"));
  EXPECT_EQ(c.dlci, 600);
  const Refusal r = FrCircuitCheck(c, "992");
  EXPECT_EQ(r.message, 15055u);
  EXPECT_EQ(c.dlci, 991);
  EXPECT_EQ(FrCircuitCheck(c, "15").message, 15055u);
  EXPECT_EQ(c.dlci, 16);
}

// Each field's range as it is typed in and when it loses the focus.
TEST(FrameRelayCircuit, TypingRanges) {
  struct Case {
    int mode;
    int control;
    const char* text;
    bool leaving;
    DWORD message, low, high, shown;
  };
  const Case cases[] = {
      {0, FR_CIRCUIT_CIR, "64000", false, 0, 0, 0, 0},
      {0, FR_CIRCUIT_CIR, "12", false, 0, 0, 0, 0},  // on the way to a larger number
      {0, FR_CIRCUIT_CIR, "12", true, 15056, 1200, 1024000, 1200},
      {0, FR_CIRCUIT_CIR, "2000000", false, 15056, 1200, 1024000, 1024000},
      {0, FR_CIRCUIT_CIR, "", true, 15056, 1200, 1024000, 1200},
      {1, FR_CIRCUIT_EIR, "1025024001", false, 15057, 1200, 1025024000, 1025024000},
      {1, FR_CIRCUIT_EIR, "100", true, 15057, 1200, 1025024000, 1200},
      {0, FR_CIRCUIT_BC, "255", true, 15058, 256, 256000, 256},
      {0, FR_CIRCUIT_BC, "256001", false, 15058, 256, 256000, 256000},
      {0, FR_CIRCUIT_BE, "0", true, 0, 0, 0, 0},
      {0, FR_CIRCUIT_BE, "100", true, 15059, 256, 256000, 256},
      {0, FR_CIRCUIT_BE, "100", false, 0, 0, 0, 0},
      {0, FR_CIRCUIT_DLCI_FIELD, "600", true, 15055, 16, 527, 527},
      {0, FR_CIRCUIT_DLCI_FIELD, "600", false, 0, 0, 0, 0},
      {0, FR_CIRCUIT_DLCI_FIELD, "9", true, 15055, 16, 527, 16},
  };
  for (const Case& k : cases) {
    FrCircuit c;
    c.traffic = true;
    c.mode = k.mode;
    FrCircuitCompute(c);
    const FrTyped t = FrCircuitTyped(c, k.control, k.text, k.leaving);
    SCOPED_TRACE(std::to_string(k.control) + " \"" + k.text + (k.leaving ? "\" leaving" : "\" typing"));
    EXPECT_EQ(t.message, k.message);
    EXPECT_EQ(t.low, k.low);
    EXPECT_EQ(t.high, k.high);
    EXPECT_EQ(t.shown, k.shown);
  }
  // Accepted values become the circuit's and the traffic follows.
  FrCircuit c;
  c.traffic = true;
  FrCircuitCompute(c);
  EXPECT_EQ(FrCircuitTyped(c, FR_CIRCUIT_CIR, "64000", true).message, 0u);
  EXPECT_EQ(FrCircuitTyped(c, FR_CIRCUIT_BC, "8000", true).message, 0u);
  EXPECT_EQ(c.cir, 64000u);
  EXPECT_EQ(c.t, 1000u);
  EXPECT_EQ(c.eir, 64000u * (8000 + 6000) / 8000);
  EXPECT_EQ(FrCircuitTyped(c, FR_CIRCUIT_CIR, "12", true).message, 15056u);
  EXPECT_EQ(c.cir, 1200u);
  // T in mode 1: out of its bounds it gets the nearer one, the bursts follow.
  c.mode = 1;
  c.cir = 16000;
  c.eir = 64000;
  FrCircuitCompute(c);
  DWORD low = 0, high = 0;
  FrCircuitTBounds(c, low, high);
  const FrTyped t = FrCircuitTyped(c, FR_CIRCUIT_T, std::to_string(high + 1), false);
  EXPECT_EQ(t.message, 15060u);
  EXPECT_EQ(t.low, low);
  EXPECT_EQ(t.high, high);
  EXPECT_EQ(c.t, high);
  EXPECT_EQ(c.bc, (high * 16000ull + 4000) / 8000);
  EXPECT_EQ(FrCircuitTyped(c, FR_CIRCUIT_T, "500", true).message, 0u);
  EXPECT_EQ(c.t, 500u);
  EXPECT_EQ(c.bc, 1000u);
  EXPECT_EQ(c.be, 3000u);
}

} // namespace
