// The tester's host-API layer: the profile record, the texts of disconnect
// reasons and ports, the send operations and the life of the receive thread.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fake_board.h"
#include "testsupport/eventually.h"

namespace {

std::vector<BYTE> Profile(const char* name, int direction, int port, int variant, const char* number,
                          const char* sub) {
  BYTE b[256];
  int n = BuildLoopProfile(b, name, direction, port, variant, number, sub);
  return std::vector<BYTE>(b, b + n);
}

std::vector<BYTE> Items(const std::vector<BYTE>& record) { return std::vector<BYTE>(record.begin() + 36, record.end()); }

TEST(LoopProfile, HeaderHoldsNameModuleAndDirection) {
  auto r = Profile("PISDN_LOOP_OUT_", 2, 3, 0, "", "");
  ASSERT_EQ(43u, r.size());  // 36 + port item + closing item
  EXPECT_EQ(std::string("PISDN_LOOP_OUT_"), std::string(reinterpret_cast<const char*>(r.data())));
  EXPECT_EQ(0, r[15]);
  for (int i = 16; i < 22; ++i) EXPECT_EQ(0, r[i]) << i;
  EXPECT_EQ(0x00, r[22]);
  EXPECT_EQ(0x10, r[23]);
  EXPECT_EQ(0x00, r[24]);
  EXPECT_EQ(0x02, r[25]);
  for (int i = 26; i < 36; ++i) EXPECT_EQ(0, r[i]) << i;
  EXPECT_EQ((std::vector<BYTE>{0x41, 2, 3, 0xFF, 0x61, 1, 1}), Items(r));
}

TEST(LoopProfile, ItemsByVariantAndDirection) {
  struct Row {
    int direction, variant;
    const char *number, *sub;
    std::vector<BYTE> items;
  } rows[] = {
      {2, 0, "1234", "", {0x41, 2, 0, 0xFF, 0x01, 0x07, 0x70, 0x05, 0x80, '1', '2', '3', '4', 0x61, 1, 1}},
      {2, 4, "1234", "", {0x41, 2, 0, 0xFF, 0x01, 0x07, 0x70, 0x05, 0x81, '1', '2', '3', '4', 0x61, 1, 1}},
      {2, 1, "1234", "", {0x41, 2, 0, 0xFF, 0x01, 0x06, 0x2C, 0x04, '1', '2', '3', '4', 0x61, 1, 1}},
      {2, 2, "12", "", {0x41, 2, 0, 0xFF, 0x01, 0x04, 0x2C, 0x02, '1', '2', 0x61, 1, 1}},
      {1, 0, "", "P10", {0x41, 2, 0, 0xFF, 0x21, 0x06, 0x71, 0x04, 0x80, 'P', '1', '0', 0x61, 1, 1}},
      {2, 0, "", "P10", {0x41, 2, 0, 0xFF, 0x01, 0x06, 0x71, 0x04, 0x80, 'P', '1', '0', 0x61, 1, 1}},
      {2, 0, "7", "P1",
       {0x41, 2, 0, 0xFF, 0x01, 0x04, 0x70, 0x02, 0x80, '7', 0x01, 0x05, 0x71, 0x03, 0x80, 'P', '1', 0x61, 1, 1}},
  };
  for (const Row& row : rows) {
    auto r = Profile("P", row.direction, 0, row.variant, row.number, row.sub);
    EXPECT_EQ(row.items, Items(r)) << row.direction << " " << row.variant << " " << row.number << " " << row.sub;
  }
}

TEST(DisconnectTexts, ByModuleClassAndReason) {
  struct Row {
    std::vector<BYTE> param;
    int produced;
    const char* text;
  } rows[] = {
      {{0x00, 0x10, 0, 0, 0, 6, 0, 16}, 0, ""},
      {{0x00, 0x10, 0, 0, 0, 6, 0, 17}, 1, "User busy\n"},
      {{0x00, 0x10, 0, 0, 0, 6, 0, 0x81}, 1, "TEI lost or refused\n"},
      {{0x00, 0x10, 0, 0, 0, 6, 0, 133}, 1, "Physical level activation problem\n"},
      {{0x00, 0x10, 0, 0, 0, 6, 0, 4}, 0, ""},  // a cause without a text
      {{0x00, 0x10, 0, 0, 0, 2, 0, 17}, 1, "Connection failed\n"},
      {{0x00, 0x10, 0, 0, 0, 0, 0, 16}, 1, "Connection failed\n"},  // any class but a clearing cause
      {{0x00, 0x11, 0, 0, 0, 6, 0, 17}, 0, ""},
      {{0x00, 0x22, 0, 0, 0, 3, 0, 0}, 0, ""},
  };
  for (const Row& row : rows) {
    char text[128] = "x";
    EXPECT_EQ(row.produced, DisconnectText(row.param.data(), text, sizeof text)) << row.text;
    EXPECT_STREQ(row.text, text);
  }
}

TEST(CauseTexts, ListedAndUnlisted) {
  struct Row {
    int cause;
    const char* text;
  } rows[] = {{1, "Unallocated call number"},
              {21, "Call rejected"},
              {70, "Only restricted digital information bearer capability is available"},
              {130, "LAPD broken(DISC or SABM reception)"},
              {131, "No network response (max counter value N200 reached)"},
              {132, "Physical level activation problem"},
              {134, "SPID configuration problem"},
              {0, ""},
              {135, ""},
              {-1, ""}};
  for (const Row& row : rows) {
    char text[96] = "x";
    CauseText(row.cause, text, sizeof text);
    EXPECT_STREQ(row.text, text) << row.cause;
  }
  char small[8];
  CauseText(7, small, sizeof small);
  EXPECT_STREQ("Call aw", small);  // cut to the room, never past it
}

TEST(PortTexts, TypeStateAndLine) {
  struct Row {
    int what, value;
    const char* text;
  } rows[] = {
      {1, 0x00, "Orbcard 96"},       {1, 0x60, "Orbcard 96"},        {1, 0x20, "K51x-%dP-BRI-ST"},
      {1, 0x30, "K51x-%dP-PRI"},     {1, 0x50, "Parallel"},          {1, 0x70, "Orbcard ISDN"},
      {1, 0x80, "K51x-%dP-BRI-U"},   {1, 0x90, ""},                  {4, 0, "Undefined"},
      {4, 2, "Active"},              {4, 3, "Suspended"},            {4, 7, "?"},
      {5, 0x00, "BRI ETSI"},         {5, 0x90, "PRI E1 ETSI CRC4 Network side"},
      {5, 0x51, "PRI T1 NI-1 CRC4"}, {5, 0x71, "PRI T1 NI-1"},      {5, 0x10, "PRI E1 ETSI CRC4"},  {5, 0x32, "PRI E1 AT&T 5ESS Custom"},
      {5, 0x05, "BRI"},              {5, 0x81, "BRI NI-1 Network side"},
  };
  for (const Row& row : rows) {
    char text[64] = "x";
    PortText(row.what, row.value, text, sizeof text);
    EXPECT_STREQ(row.text, text) << row.what << " " << row.value;
  }
}

TEST(TesterSends, PrimitivesCarryTheirData) {
  FakeBoard board;
  board.answerProbe = false;
  EchoBenchContext c;
  EchoBenchInit(&c, nullptr);
  c.client = OpenTesterClient(&c, nullptr);
  ASSERT_NE(nullptr, c.client);
  EXPECT_EQ(0, SendOpenUser(&c, 1, 5));
  EXPECT_EQ(1, c.userOpen[1]);
  EXPECT_EQ(0, SendDeleteName(&c, 0, "SISDN_LOOP_IN__"));
  EXPECT_EQ(0, SendLinkStack(&c, 1, 2));
  BYTE pattern[8] = {'A', 'B', 'C', 'D', 'E', 'F', 'G', 'H'};
  EXPECT_EQ(0, SendData(&c, 0, pattern, 8));
  EXPECT_EQ(0, SendCloseUser(&c, 1));
  EXPECT_EQ(0, c.userOpen[1]);
  EXPECT_EQ(0, SendDataAck(&c, 1));
  auto sent = board.Sent();
  ASSERT_EQ(6u, sent.size());
  EXPECT_EQ(STD_DATA_ACK, sent[5].code);
  EXPECT_EQ(1, sent[5].param[7]);  // one indication acknowledged
  EXPECT_TRUE(sent[5].data.empty());
  EXPECT_EQ(MGR_OPEN_USER, sent[0].code);
  EXPECT_EQ(1, sent[0].session);
  EXPECT_EQ((std::vector<BYTE>{0xFF, 0xFF, 0, 5}), sent[0].data);
  EXPECT_EQ(MGR_DELETE_NAME, sent[1].code);
  EXPECT_EQ(std::string("SISDN_LOOP_IN__") + '\0', std::string(sent[1].data.begin(), sent[1].data.end()));
  EXPECT_EQ(MGR_LINK_STACK, sent[2].code);
  EXPECT_EQ((std::vector<BYTE>{0, 2}), sent[2].data);
  EXPECT_EQ(STD_DATA_REQ, sent[3].code);
  EXPECT_EQ(std::vector<BYTE>(pattern, pattern + 8), sent[3].data);
  EXPECT_EQ(MGR_CLOSE_USER, sent[4].code);
  EXPECT_TRUE(sent[4].data.empty());

  board.refuseSends = true;
  EXPECT_EQ(-0x1234, SendOpenUser(&c, 0, 0));
  EXPECT_EQ(0, c.userOpen[0]);
  EchoBenchFree(&c);
}

// A closed client's receive thread has ended when the close returns: the next
// client never shares its receive buffer with a thread still running.
TEST(TesterClient, CloseWaitsForTheReceiveThread) {
  FakeBoard board;
  EchoBenchContext c;
  EchoBenchInit(&c, nullptr);
  for (int round = 0; round < 3; ++round) {
    GT4_HANDLE client = OpenTesterClient(&c, nullptr);
    ASSERT_NE(nullptr, client);
    EXPECT_TRUE(TesterReceiveThreadRunning());
    CloseTesterClient(client);
    EXPECT_FALSE(TesterReceiveThreadRunning()) << round;
    EXPECT_EQ(0, board.openClients);
  }
  EchoBenchFree(&c);
}

// A receive still pending when the client closes is ended by the close,
// after the receive thread has gone: what it writes must not land on that
// thread's stack, which the next thread may be using.
TEST(TesterClient, APendingReceiveEndsIntoMemoryTheLayerStillOwns) {
  FakeBoard board;
  board.answerProbe = false;
  EchoBenchContext c;
  EchoBenchInit(&c, nullptr);
  for (int round = 0; round < 2; ++round) {
    GT4_HANDLE client = OpenTesterClient(&c, nullptr);
    ASSERT_NE(nullptr, client);
    ASSERT_TRUE(orb::test::Eventually([&] { return board.HasPendingReceive(); }));
    CloseTesterClient(client);
  }
  EXPECT_EQ(0, board.completedIntoAStack);
  EchoBenchFree(&c);
}

// Primitives reach the engine through the receive thread.
TEST(TesterClient, ReceiveThreadDeliversToTheEngine) {
  FakeBoard board;
  board.answerProbe = false;
  EchoBenchContext c;
  EchoBenchInit(&c, nullptr);
  c.client = OpenTesterClient(&c, nullptr);
  c.state[0] = CH_STACK_ADDED;
  board.Deliver(MakePrim(MGR_STACK_OPENED, 0));
  EXPECT_TRUE(orb::test::Eventually([&] {
    WaitForSingleObject(c.lock, INFINITE);
    int s = c.state[0];
    ReleaseMutex(c.lock);
    return s == CH_STACK_OPENED;
  }));
  EchoBenchFree(&c);
  EXPECT_FALSE(TesterReceiveThreadRunning());
}

}  // namespace
