#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "cvntrunk/callsetup.h"
#include "cvntrunk/trace.h"
#include "win32/win32.h"

namespace {

using Bytes = std::vector<BYTE>;
using cvntrunk::BearerSet;
using cvntrunk::BearerValue;

// A SETUP: discriminator 0x08, call reference of one octet, message type 0x05, elements.
Bytes SetupMessage(const Bytes& elements) {
  Bytes m = {0x08, 0x01, 0x81, 0x05};
  m.insert(m.end(), elements.begin(), elements.end());
  return m;
}
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
Bytes Element(BYTE id, const std::string& prefix, const std::string& text) {
  Bytes e = {id, static_cast<BYTE>(prefix.size() + text.size())};
  e.insert(e.end(), prefix.begin(), prefix.end());
  e.insert(e.end(), text.begin(), text.end());
  return e;
}
BearerValue Value(const Bytes& b) {
  BearerValue v;
  v.length = static_cast<BYTE>(b.size());
  std::copy(b.begin(), b.end(), v.bytes);
  return v;
}

std::vector<std::string>* g_lines = nullptr;

struct CallSetup : ::testing::Test {
  std::vector<std::string> lines;
  void SetUp() override {
    g_lines = &lines;
    orb::win32::SetDebugOutputSink([](const std::string& t) { g_lines->push_back(t.substr(19)); });
    cvntrunk::Trace() = cvntrunk::TraceSettings{};
    cvntrunk::Trace().on = true;
    cvntrunk::Trace().logLevel = 0;
  }
  void TearDown() override {
    orb::win32::SetDebugOutputSink(nullptr);
    cvntrunk::Trace() = cvntrunk::TraceSettings{};
  }
  bool Traced(const std::string& line) const { return std::find(lines.begin(), lines.end(), line) != lines.end(); }
};

TEST_F(CallSetup, BearerCapabilityGivesTheChannelType) {
  BearerSet none;
  BearerSet alaw;
  alaw.byType[cvntrunk::CHAN_SPEECH_ALAW] = Value({0x04, 0x03, 0x80});
  BearerSet full;  // a value holding the whole element does not match its length octet
  full.byType[cvntrunk::CHAN_SPEECH_ALAW] = Value({0x04, 0x03, 0x80, 0x90, 0xA3});
  BearerSet data56;
  data56.byType[cvntrunk::CHAN_DATA_56K] = Value({0x04, 0x02});
  struct Case {
    Bytes bearer;
    const BearerSet* configured;
    BYTE type;
    const char* trace;
  } cases[] = {
      {{0x04, 0x03, 0x80, 0x90, 0xA3}, &none, 1, "[bNetRecvSubmitId] : ChanType SPEECH ULAW\n"},
      {{0x04, 0x03, 0x80, 0x90, 0xA3}, &alaw, 4, "[bNetRecvSubmitId] : CUSTOM ChanType Speech Alaw\n"},
      {{0x04, 0x03, 0x80, 0x90, 0xA3}, &full, 1, "[bNetRecvSubmitId] : ChanType SPEECH ULAW\n"},
      {{0x04, 0x02, 0x88, 0x90}, &none, 2, "[bNetRecvSubmitId] : ChanType DATA 64K\n"},
      {{0x04, 0x02, 0x88, 0x90}, &data56, 3, "[bNetRecvSubmitId] : CUSTOM ChanType Data 56K\n"},
      {{0x04, 0x04, 0x88, 0x90, 0x21, 0x8F}, &none, 2, "[bNetRecvSubmitId] : ChanType DATA 64K\n"},
      {{0x04, 0x04, 0x88, 0x11, 0x21, 0x8F}, &none, 3, "[bNetRecvSubmitId] : ChanType DATA 56K\n"},
      {{0x04, 0x02, 0x90, 0x90}, &none, 0, "[bNetRecvSubmitId] : ChanType 3KHz\n"},
      {{0x04, 0x02, 0x90, 0x91}, &none, 0xFF, "[bNetRecvSubmitId] : unknown channel type 0x2 0x90 0x91 0x0\n"},
      {{0x04, 0x02, 0xA8, 0x90}, &none, 0xFF, "[bNetRecvSubmitId] : unknown channel type 0x2 0xa8 0x90 0x0\n"},
      {{}, &none, 0xFF, nullptr},
  };
  for (const auto& c : cases) {
    lines.clear();
    Bytes m = SetupMessage(c.bearer + Element(0x70, "\x80", "100"));
    cvntrunk::SetupInfo info;
    cvntrunk::ParseSetup(m.data(), m.size(), *c.configured, info);
    EXPECT_EQ(info.channelType, c.type) << (c.trace ? c.trace : "no bearer capability");
    if (c.trace) {
      EXPECT_TRUE(Traced(c.trace)) << c.trace;
    }
  }
}

TEST_F(CallSetup, NumbersSubaddressesAndTheirLimits) {
  BearerSet none;
  Bytes elements = Bytes{0xA1} +                                  // a single-octet element
                   Element(0x6C, "\x21\x83", "0612345678") +      // type octet without bit 7: two octets first
                   Element(0x6D, "\x80", "12") + Element(0x70, "\xC1", "555") + Element(0x71, "\x80", "7") +
                   Element(0x1E, "", "\x82\x88") + Bytes{0x04, 0x02, 0x88, 0x90};
  Bytes m = SetupMessage(elements);
  cvntrunk::SetupInfo info;
  cvntrunk::ParseSetup(m.data(), m.size(), none, info);
  EXPECT_STREQ(info.remoteNumber, "0612345678");
  EXPECT_STREQ(info.callingSubaddress, "12");
  EXPECT_STREQ(info.localNumber, "555");
  EXPECT_STREQ(info.calledSubaddress, "7");
  EXPECT_EQ(info.channelType, cvntrunk::CHAN_DATA_64K);
  EXPECT_TRUE(Traced("[bNetRecvSubmitId] : calling number 0612345678\n"));
  EXPECT_TRUE(Traced("[bNetRecvSubmitId] : ignored parameter 0x1e\n"));

  // A calling number whose type octet has bit 7 set: the digits follow it.
  m = SetupMessage(Element(0x6C, "\x81", "42"));
  cvntrunk::ParseSetup(m.data(), m.size(), none, info);
  EXPECT_STREQ(info.remoteNumber, "42");

  // Longer numbers and subaddresses are cut to their fields.
  const std::string digits30(30, '9');
  m = SetupMessage(Element(0x6C, "\x81", digits30) + Element(0x70, "\x80", digits30) + Element(0x6D, "\x80", digits30) +
            Element(0x71, "\x80", digits30));
  cvntrunk::ParseSetup(m.data(), m.size(), none, info);
  EXPECT_EQ(std::string(info.remoteNumber), std::string(20, '9'));
  EXPECT_EQ(std::string(info.localNumber), std::string(20, '9'));
  EXPECT_EQ(std::string(info.callingSubaddress), std::string(8, '9'));
  EXPECT_EQ(std::string(info.calledSubaddress), std::string(8, '9'));

  // An element running past the end stops the walk; nothing beyond is read.
  m = SetupMessage(Element(0x70, "\x80", "123") + Bytes{0x6C, 0x40, 0x81, '1'});
  cvntrunk::ParseSetup(m.data(), m.size(), none, info);
  EXPECT_STREQ(info.localNumber, "123");
  EXPECT_STREQ(info.remoteNumber, "");
  // A call reference length beyond the message: nothing.
  Bytes shortMessage = {0x08, 0x0F, 0x81};
  cvntrunk::ParseSetup(shortMessage.data(), shortMessage.size(), none, info);
  EXPECT_EQ(info.channelType, cvntrunk::CHAN_UNKNOWN);
}

TEST(OutgoingProfile, NamesAndBytesBySignallingAndChannelType) {
  char name[16];
  cvntrunk::OutgoingProfileName(7, name);
  EXPECT_STREQ(name, "PISDN_TRNK_O007");
  cvntrunk::OutgoingStackName(0, name);
  EXPECT_STREQ(name, "SISDN_TRNK_O000") << "never the listening stack's SISDN_TRNK_0000";
  char definition[40];
  cvntrunk::OutgoingStackDefinition(7, definition);
  EXPECT_STREQ(definition, "SISDN_TRNK_O007=PISDN_TRNK_O007");
  // The index's last three digits, whatever its size.
  struct Digits {
    int index;
    const char* profile;
    const char* definition;
  } digits[] = {
      {42, "PISDN_TRNK_O042", "SISDN_TRNK_O042=PISDN_TRNK_O042"},
      {999, "PISDN_TRNK_O999", "SISDN_TRNK_O999=PISDN_TRNK_O999"},
      {1000, "PISDN_TRNK_O000", "SISDN_TRNK_O000=PISDN_TRNK_O000"},
      {12345, "PISDN_TRNK_O345", "SISDN_TRNK_O345=PISDN_TRNK_O345"},
      {-1, "PISDN_TRNK_O295", "SISDN_TRNK_O295=PISDN_TRNK_O295"},  // taken as unsigned: 4294967295
  };
  for (const Digits& d : digits) {
    std::memset(name, 'x', sizeof name);
    cvntrunk::OutgoingProfileName(d.index, name);
    EXPECT_STREQ(name, d.profile) << d.index;
    std::memset(definition, 'x', sizeof definition);
    cvntrunk::OutgoingStackDefinition(d.index, definition);
    EXPECT_STREQ(definition, d.definition) << d.index;
  }

  BearerSet none;
  BearerSet custom;
  custom.byType[cvntrunk::CHAN_DATA_64K] = Value({0x04, 0x03, 0x88, 0x90, 0xA2});
  const Bytes tail = {0x61, 0x01, 0x00, 0x41, 0x02, 0xFF, 0xFF, 0x42, 0x01, 0x04};
  struct Case {
    BYTE signalling;
    BYTE type;
    const BearerSet* configured;
    Bytes items;  // from byte 36
  } cases[] = {
      {0x01, 2, &none, Bytes{0x01, 9, 0x2C, 3, '5', '5', '5', 0x04, 0x02, 0x88, 0x90} + tail},
      {0x02, 0, &none, Bytes{0x01, 9, 0x2C, 3, '5', '5', '5', 0x04, 0x02, 0x90, 0x90} + tail},
      {0x11, 1, &none, Bytes{0x01, 6, 0x70, 4, 0x80, '5', '5', '5'} + tail},
      {0x04, 3, &none, Bytes{0x01, 12, 0x70, 4, 0x81, '5', '5', '5', 0x04, 0x04, 0x88, 0x90, 0x21, 0x8F} + tail},
      {0x03, 4, &none, Bytes{0x01, 11, 0x70, 4, 0x80, '5', '5', '5', 0x04, 0x03, 0x80, 0x90, 0xA3} + tail},
      {0x03, 5, &none, Bytes{0x01, 11, 0x70, 4, 0x80, '5', '5', '5', 0x04, 0x03, 0x80, 0x90, 0xA1} + tail},
      {0x01, 2, &custom, Bytes{0x01, 10, 0x2C, 3, '5', '5', '5', 0x04, 0x03, 0x88, 0x90, 0xA2} + tail},
  };
  for (const auto& c : cases) {
    BYTE record[cvntrunk::kProfileRoom];
    std::size_t n = cvntrunk::BuildOutgoingProfile(7, c.signalling, "555", c.type, *c.configured, record);
    ASSERT_EQ(n, 36 + c.items.size()) << int(c.signalling) << "/" << int(c.type);
    EXPECT_EQ(Bytes(record + 36, record + n), c.items) << int(c.signalling) << "/" << int(c.type);
    EXPECT_STREQ(reinterpret_cast<const char*>(record), "PISDN_TRNK_O007");
    EXPECT_EQ(Bytes(record + 16, record + 36),
              (Bytes{0, 0, 0, 0, 0, 0, 0x00, 0x10, 0, 2} + Bytes(10, 0)));
  }
}

}  // namespace
