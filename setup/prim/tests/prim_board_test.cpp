// The primitive layer against the kernel host run in this process: its
// simulated boards answer as the firmware would, ORBGT4 serves the clients.
#include <gtest/gtest.h>

#include <cstring>

#include "host/host.h"
#include "testsupport/machine_root.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "prim/prim.h"
#include "win32/error.h"

namespace {

constexpr DWORD kSerialOfCard0 = 0x00012340;  // as the default machine gives its boards
const BYTE kSerialAddress[8] = {127, 2, 0, 0, 0, 0, 0, 0};

// Receives until a receive fails; its result.
LONG Drain(GT4_HANDLE c) {
  GT4_PRIM_DESC d{};
  LONG r = 0;
  for (int i = 0; i < 10 && r == 0; ++i) r = PRIMReceive(c, &d);
  return r;
}

class PrimBoard : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(orb::host::WriteDefaultMachine());
    ASSERT_TRUE(orb::host::Start());
  }
  void TearDown() override { orb::host::Stop(); }
  orb::test::TempMachineRoot root;
};

TEST_F(PrimBoard, SerialNumbersOfTheBoards) {
  for (DWORD card = 0; card < 3; ++card) {
    DWORD serial = 0;
    ASSERT_TRUE(PRIMReadSerialNumber(card, &serial)) << card;
    EXPECT_EQ(serial, kSerialOfCard0 + card);
  }
  DWORD serial = 0xEEEE;
  EXPECT_FALSE(PRIMReadSerialNumber(5, &serial)) << "no board 5";
  EXPECT_EQ(serial, 0xEEEEu);
}

TEST_F(PrimBoard, ASendWithoutLengthPassesNoData) {
  GT4_HANDLE c = PRIMOpenSession();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(PRIMSendOpenUser(c, 1, 0), 0);
  GT4_PRIM_DESC d{};
  ASSERT_EQ(PRIMReceive(c, &d), 0);
  EXPECT_EQ(d.Code, MGR_OPEN_USER);
  // A data pointer with a zero length: the send must not hand the pointer on
  // (the driver refuses a pointer without length).
  GT4_PRIM_HDR h;
  PRIMHdrInit(&h, MGR_CLOSE_USER, 1);
  BYTE junk[4] = {1, 2, 3, 4};
  EXPECT_EQ(PRIMSend(c, &h, junk), 0);
  PRIMCloseSession(c);
}

TEST_F(PrimBoard, ARefusedSendGivesTheNegatedError) {
  GT4_HANDLE c = PRIMOpenSession();
  ASSERT_NE(c, nullptr);
  GT4_PRIM_HDR h;
  PRIMHdrDataReq(&h, 9, 0);  // session 9 was never opened
  LONG r = PRIMSend(c, &h, nullptr);
  EXPECT_EQ(r, -static_cast<LONG>(GT4_ERR_BAD_MGR_REF & 0xFFFF));
  PRIMCloseSession(c);
}

// A receive that timed out must not swallow the answer to the next request:
// the time-out withdraws the receive, and the next exchange gets its own.
TEST_F(PrimBoard, ATimedOutReceiveDoesNotTakeTheNextAnswer) {
  GT4_HANDLE c = PRIMOpenSession();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(PRIMSendOpenUser(c, 1, 0), 0);
  GT4_PRIM_DESC d{};
  ASSERT_EQ(PRIMReceive(c, &d), 0);
  ASSERT_EQ(d.Code, MGR_OPEN_USER);

  // Whatever else the board had to say (an adapter event) goes first; then
  // a receive waits in vain.
  EXPECT_EQ(Drain(c), static_cast<LONG>(GT4_ERR_SIGNAL_FAILURE));
  BYTE serial[4] = {};
  ASSERT_EQ(PRIMGetVariable(c, 1, kSerialAddress, sizeof serial, serial), 0);
  EXPECT_EQ(serial[2], 0x23);
  EXPECT_EQ(serial[3], 0x40);
  // And again, twice in a row (after the answer to the closing of the server user).
  EXPECT_EQ(Drain(c), static_cast<LONG>(GT4_ERR_SIGNAL_FAILURE));
  EXPECT_EQ(PRIMReceive(c, &d), static_cast<LONG>(GT4_ERR_SIGNAL_FAILURE));
  std::memset(serial, 0, sizeof serial);
  ASSERT_EQ(PRIMGetVariable(c, 1, kSerialAddress, 2, serial), 0);
  EXPECT_EQ(serial[0], 0x00);
  EXPECT_EQ(serial[1], 0x01);
  EXPECT_EQ(serial[2], 0x00) << "at most the maximum length is copied";
  PRIMSendCloseUser(c, 1);
  PRIMCloseSession(c);
}

TEST_F(PrimBoard, AVariableTheBoardRefusesIsAnInvalidParameter) {
  GT4_HANDLE c = PRIMOpenSession();
  ASSERT_NE(c, nullptr);
  ASSERT_EQ(PRIMSendOpenUser(c, 1, 0), 0);
  const BYTE unknown[8] = {99, 99, 0, 0, 0, 0, 0, 0};
  BYTE buffer[8];
  EXPECT_EQ(PRIMGetVariable(c, 1, unknown, sizeof buffer, buffer), static_cast<LONG>(GT4_ERR_INVALID_PARAM));
  PRIMSendCloseUser(c, 1);
  PRIMCloseSession(c);
}

}  // namespace
