#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runtime/kstring.h"
#include "runtime/primnames.h"

namespace {

using namespace orb::kstr;

TEST(KernelStrings, BoundedCopyAndAppend) {
  char d[16];
  std::memset(d, '#', sizeof d);
  StrNCpy(d, "ABCDEF", 3);
  EXPECT_EQ(std::string(d, 4), std::string("ABC\0", 4));
  std::memset(d, '#', sizeof d);
  StrNCpy(d, "AB", 5);
  EXPECT_STREQ(d, "AB");
  EXPECT_EQ(d[3], '#');  // stops after the copied NUL

  struct Case {
    const char* dest;
    const char* src;
    ULONG n;
    const char* result;
  } cases[] = {
      {"ABC", "DEFGH", 5, "ABCDE"},
      {"ABC", "D", 5, "ABCD"},
      {"ABC", "DEF", 3, "ABC"},
      {"ABCDEFG", "XY", 3, "ABCDEFG"},  // already longer than the bound
      {"", "XYZ", 2, "XY"},
  };
  for (const auto& c : cases) {
    char buf[32];
    std::memset(buf, '#', sizeof buf);
    std::strcpy(buf, c.dest);
    StrNCat(buf, c.src, c.n);
    EXPECT_STREQ(buf, c.result) << c.dest << "+" << c.src << "/" << c.n;
    EXPECT_EQ(buf[std::strlen(c.result) + 1], '#');
  }
  char full[16] = "AB";
  EXPECT_STREQ(StrCat(full, "CD"), "ABCD");
  EXPECT_STREQ(StrCpy(full, "xyz"), "xyz");
}

TEST(KernelStrings, Comparisons) {
  struct Case {
    const char* a;
    const char* b;
    LONG cmp;
  } cases[] = {
      {"abc", "abc", 0}, {"abc", "abd", -1}, {"abd", "abc", 1},
      {"ab", "abc", -1}, {"abc", "ab", 1},   {"a\x80", "a", 1},  // shorter is smaller even against a negative byte
      {"a\x80", "a\x7f", -1},                                      // signed bytes
  };
  for (const auto& c : cases) EXPECT_EQ(StrCmp(c.a, c.b), c.cmp) << c.a << " " << c.b;
  EXPECT_EQ(StrNCmp("abcX", "abcY", 3), 0);
  EXPECT_EQ(StrNCmp("abcX", "abcY", 4), -1);
  EXPECT_EQ(MemCmp("a\0b", "a\0c", 3), -1);  // goes on past equal NULs
  EXPECT_EQ(MemCmp("a\0c", "a\0c", 3), 0);
  EXPECT_EQ(MemCmp("\x90", "\x10", 1), -1);
}

TEST(KernelStrings, SearchLengthAndReverse) {
  const char* s = "hello world";
  EXPECT_EQ(StrLen(s), 11u);
  EXPECT_EQ(StrChr(s, 'o'), s + 4);
  EXPECT_EQ(StrChr(s, 0), s + 11);
  EXPECT_EQ(StrChr(s, 'z'), nullptr);
  EXPECT_EQ(StrStr(s, "wor"), s + 6);
  EXPECT_EQ(StrStr(s, "worlds"), nullptr);
  char r[] = "abcd";
  EXPECT_STREQ(StrRev(r), "dcba");
  char m[9];
  MemSet(m, 0x141, 9);
  EXPECT_EQ(std::string(m, 9), "AAAAAAAAA");
  MemCpy(m, "xyz", 3);
  EXPECT_EQ(std::string(m, 4), "xyzA");
}

TEST(KernelStrings, Numbers) {
  struct Case {
    LONG value;
    const char* text;
  } cases[] = {{0, "0"}, {-120, "-120"}, {65535, "65535"}, {-2147483647 - 1, "-2147483648"}};
  for (const auto& c : cases) {
    char buf[16];
    EXPECT_STREQ(IToA(c.value, buf), c.text);
  }
  struct Parse {
    const char* text;
    LONG value;
  } parses[] = {{"12a", 12}, {"-5", 0}, {" 7", 0}, {"", 0}, {"0042", 42}};
  for (const auto& p : parses) EXPECT_EQ(AToI(p.text), p.value) << p.text;
}

TEST(KernelStrings, CharacterClasses) {
  struct Case {
    LONG c;
    bool digit, ascii, xdigit, alpha, alnum, lower, upper;
  } cases[] = {
      {'5', 1, 1, 1, 0, 1, 0, 0}, {'f', 0, 1, 1, 1, 1, 1, 0}, {'G', 0, 1, 0, 1, 1, 0, 1},
      {'_', 0, 1, 0, 0, 0, 0, 0}, {200, 0, 0, 0, 0, 0, 0, 0}, {-3, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsDigit(c.c), c.digit) << c.c;
    EXPECT_EQ(IsAscii(c.c), c.ascii) << c.c;
    EXPECT_EQ(IsXDigit(c.c), c.xdigit) << c.c;
    EXPECT_EQ(IsAlpha(c.c), c.alpha) << c.c;
    EXPECT_EQ(IsAlnum(c.c), c.alnum) << c.c;
    EXPECT_EQ(IsLower(c.c), c.lower) << c.c;
    EXPECT_EQ(IsUpper(c.c), c.upper) << c.c;
  }
  EXPECT_EQ(ToLower('Q'), 'q');
  EXPECT_EQ(ToUpper('q'), 'Q');
  EXPECT_EQ(ToUpper('1'), '1');
}

TEST(PrimitiveNames, ByDirectionTableAndErrorBit) {
  using orb::prim::PrimName;
  struct Case {
    USHORT code;
    int direction;
    orb::prim::NameTable table;
    const char* name;
  } cases[] = {
      {0x7F01, 0, orb::prim::kTraceNames, "MGR_OPEN_USER"},
      {0x7F01, 1, orb::prim::kTraceNames, "MGR_USER_OPENED"},
      {0x7F01, 0, orb::prim::kComPortNames, "OPEN_USER"},
      {0x7F01, 1, orb::prim::kComPortNames, "USER_OPENED"},
      {0x7F00, 1, orb::prim::kComPortNames, "MGR_USER_CLOSED"},
      {0x7F10, 1, orb::prim::kComPortNames, "USER_ERR"},
      {0x7F21, 1, orb::prim::kComPortNames, "ADAPTER_ACTIVE"},
      {0x7E15, 1, orb::prim::kTraceNames, "SVR_SIGNAL_STAT_ON"},
      {0x7E15, 1, orb::prim::kComPortNames, "SVR_SIGNAL_ON"},
      {0x0000, 0, orb::prim::kTraceNames, "STD_DATA_REQ"},
      {0x0000, 0, orb::prim::kComPortNames, "DATA_REQ"},
      {0x7F0A, 0, orb::prim::kTraceNames, "MGR_ADD_PROFILE_STACK"},
      {0x7F0A, 1, orb::prim::kTraceNames, "MGR_PROFILE_ADDED"},
      {0x7E90, 1, orb::prim::kTraceNames, "SVR_GET_VAR|ERR_BIT"},
      // A refused request is named by the request in either direction, even
      // where its code has an indication name of its own.
      {0x7E81, 1, orb::prim::kTraceNames, "SVR_OPEN_USER|ERR_BIT"},
      {0x7E81, 0, orb::prim::kTraceNames, "SVR_OPEN_USER|ERR_BIT"},
      {0x7E80, 1, orb::prim::kTraceNames, "SVR_CLOSE_USER|ERR_BIT"},
      {0x7E98, 1, orb::prim::kTraceNames, "SVR_SIGNAL|ERR_BIT"},
      {0x7E91, 1, orb::prim::kTraceNames, "SVR_VAR_IS|ERR_BIT"},
      {0x7E91, 0, orb::prim::kTraceNames, "7E91h|ERR_BIT"},
      {0x1234, 1, orb::prim::kTraceNames, "1234h"},
      {0x12B4, 1, orb::prim::kTraceNames, "12B4h|ERR_BIT"},
      {0x7E05, 1, orb::prim::kTraceNames, "7E05h"},
      {0x2220, 1, orb::prim::kTraceNames, "DM_RS232_DTE_SIG"},
  };
  for (const auto& c : cases) {
    char out[48];
    EXPECT_STREQ(PrimName(c.code, c.direction, out, sizeof out, c.table), c.name) << std::hex << c.code;
  }
}

// The names the tables print are the listed codes' names, at their values.
TEST(PrimitiveNames, EveryPrintedNameIsTheListedCode) {
  struct Code {
    const char* name;
    USHORT value;
  };
#define CODE(name, value) {#name, value},
  const Code listed[] = {ORB_PRIM_CODES(CODE)};
#undef CODE
  for (const auto& n : orb::prim::kCodeNames) {
    for (const char* name : {n.request, n.indication}) {
      if (!name) continue;
      const Code* found = nullptr;
      for (const Code& c : listed)
        if (std::string(c.name) == name) found = &c;
      ASSERT_NE(found, nullptr) << name;
      EXPECT_EQ(found->value, n.code) << name;
    }
  }
}

TEST(PrimitiveNames, ResultCodesAndObjectAddresses) {
  EXPECT_STREQ(orb::prim::MgrErrName(22), "MGR_ERR_ADAPTER_INACT");
  EXPECT_STREQ(orb::prim::MgrErrName(0), "MGR_ERR_UNKNOWN_PRIMID");
  EXPECT_STREQ(orb::prim::MgrErrName(23), "");
  EXPECT_STREQ(orb::prim::DiscReasonName(7), "MGR_DISC_ADAPTER_INACT");
  EXPECT_STREQ(orb::prim::DiscReasonName(8), "");
  char out[40];
  EXPECT_STREQ(orb::prim::SvrResultName(0, out, sizeof out), "SVR_OK");
  EXPECT_STREQ(orb::prim::SvrResultName(-16, out, sizeof out), "UNKNOWN_OBJECT");
  EXPECT_STREQ(orb::prim::SvrResultName(-33, out, sizeof out), "SVR_UNAVAILABLE_ERR");
  EXPECT_STREQ(orb::prim::SvrResultName(-34, out, sizeof out), "FFDEh");
  EXPECT_STREQ(orb::prim::SvrResultName(5, out, sizeof out), "0005h");
  const UCHAR addr[8] = {127, 2, 0, 0, 0, 0, 0, 255};
  EXPECT_STREQ(orb::prim::ObjectAddressText(addr, false, out, sizeof out), "127.2.0.0.0.0.0.255");
  EXPECT_STREQ(orb::prim::ObjectAddressText(addr, true, out, sizeof out), "7F.02.00.00.00.00.00.FF");
}

}  // namespace
