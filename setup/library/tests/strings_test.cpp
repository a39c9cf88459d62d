#include "setuplib/lists.h"
#include "setuplib/strings.h"

#include "win32/error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

TEST(Text, TrimEndingsAndSearch) {
  char a[32] = "  ab c  ";
  EXPECT_STREQ(STRTrimRight(a), "  ab c");
  EXPECT_STREQ(STRTrimLeft(a), "ab c");
  struct { const char* in; BOOL changed; const char* out; } crlf[] = {
      {"ab", TRUE, "ab\r\n"}, {"ab\r", TRUE, "ab\r\n"}, {"ab\n", TRUE, "ab\r\n"}, {"ab\r\n", FALSE, "ab\r\n"}, {"", FALSE, ""}};
  for (const auto& c : crlf) {
    char buf[16];
    std::strcpy(buf, c.in);
    EXPECT_EQ(STREndWithCrLf(buf), c.changed) << c.in;
    EXPECT_STREQ(buf, c.out);
  }
  const char* t = "Hello World";
  EXPECT_EQ(STRFindNoCase(t, "WORLD"), t + 6);
  EXPECT_EQ(STRFindNoCase(t, ""), t);
  EXPECT_EQ(STRFindNoCase(t, "worlds"), nullptr);
  EXPECT_EQ(STRFindNoCase("", ""), nullptr);
  EXPECT_EQ(STRFindNoCase(nullptr, "a"), nullptr);
  EXPECT_EQ(STRIndexToDigit(0), '1');
  EXPECT_EQ(STRIndexToDigit(8), '9');
  EXPECT_EQ(STRIndexToDigit(9), 'A');
  EXPECT_EQ(STRIndexToDigit(34), 'Z');
  for (DWORD i = 0; i <= 34; ++i) EXPECT_EQ(STRDigitToIndex(STRIndexToDigit(i)), int(i));
  EXPECT_EQ(STRDigitToIndex('0'), -1);
  const char* pairs[] = {"a", "x1", "b", "x*", "c", "xyz", "", ""};
  EXPECT_STREQ(STRPairListValue(0, pairs), "1");
  EXPECT_EQ(STRPairListValue(1, pairs), nullptr);
  EXPECT_STREQ(STRPairListValue(2, pairs), "yz");
  EXPECT_EQ(STRPairListValue(3, pairs), nullptr);
}

TEST(Text, Fields) {
  struct { const char* line; DWORD n; BOOL drop; BOOL ok; const char* field; size_t start; } cases[] = {
      {"a, \"b,c\" ,d", 1, TRUE, TRUE, "b,c", 3},
      {"a, \"b,c\" ,d", 1, FALSE, TRUE, "\"b,c\"", 3},
      {"a, \"b,c\" ,d", 2, TRUE, TRUE, "d", 10},
      {"a, \"b,c\" ,d", 3, TRUE, FALSE, "", 0},
      {"a,,b", 1, FALSE, TRUE, "", 2},
      {"  x  ", 0, FALSE, TRUE, "x", 2},
  };
  for (const auto& c : cases) {
    char out[32] = "junk";
    const char* start = nullptr;
    EXPECT_EQ(STRGetField(c.line, c.n, out, sizeof out, ',', c.drop, &start), c.ok) << c.line << " " << c.n;
    EXPECT_STREQ(out, c.field) << c.line << " " << c.n;
    if (c.ok) {
      EXPECT_EQ(start - c.line, long(c.start)) << c.line << " " << c.n;
    }
  }
  char small[3];
  EXPECT_FALSE(STRGetField("abcdef", 0, small, sizeof small, ',', FALSE, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST(Text, CharacterClasses) {
  enum Kind { Dec, Hex, Ident, IdentDigits, IdentPunct, File, Path };
  struct { Kind kind; const char* in; BOOL strip; BOOL ok; const char* out; DWORD pos; } cases[] = {
      {Dec, "123", FALSE, TRUE, "123", 3},       {Dec, "12a3", FALSE, FALSE, "12a3", 2},
      {Dec, "1a2b3", TRUE, FALSE, "123", 1},     {Hex, "1aF", FALSE, TRUE, "1aF", 3},
      {Dec, "", FALSE, TRUE, "", 0},             {Ident, "ab_1", FALSE, FALSE, "ab_1", 3},
      {IdentDigits, "ab_1", FALSE, TRUE, "ab_1", 4}, {IdentPunct, "a b!0A", FALSE, TRUE, "a b!0A", 6},
      {IdentPunct, "a\"b", TRUE, FALSE, "ab", 1}, {File, "a~b{c}.txt", FALSE, TRUE, "a~b{c}.txt", 10},
      {File, "a b", TRUE, FALSE, "ab", 1},       {Path, "C:\\x", TRUE, FALSE, "Cx", 1},
      {Path, "a b.c", FALSE, TRUE, "a b.c", 5},
  };
  for (const auto& c : cases) {
    char buf[32];
    std::strcpy(buf, c.in);
    DWORD pos = 99;
    BOOL ok = FALSE;
    switch (c.kind) {
      case Dec: ok = STRCheckDigits(buf, FALSE, 0, c.strip, &pos); break;
      case Hex: ok = STRCheckDigits(buf, TRUE, 0, c.strip, &pos); break;
      case Ident: ok = STRCheckIdent(buf, FALSE, FALSE, c.strip, &pos); break;
      case IdentDigits: ok = STRCheckIdent(buf, TRUE, FALSE, c.strip, &pos); break;
      case IdentPunct: ok = STRCheckIdent(buf, FALSE, TRUE, c.strip, &pos); break;
      case File: ok = STRCheckFileName(buf, c.strip, &pos); break;
      case Path: ok = STRCheckPathChars(buf, c.strip, &pos); break;
    }
    EXPECT_EQ(ok, c.ok) << c.in;
    EXPECT_STREQ(buf, c.out) << c.in;
    EXPECT_EQ(pos, c.pos) << c.in;
  }
  char withExtra[] = "12.5";
  EXPECT_TRUE(STRCheckDigits(withExtra, FALSE, '.', FALSE, nullptr));
}

TEST(Text, HexForms) {
  char k[] = "a-b:c1zz9";
  STRKeepHexDigits(k, 4);
  EXPECT_STREQ(k, "ABC1ZZ9");  // three digits passed, the rest left but upper-cased
  BYTE b[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(STRHexToBytes(b, 3, "1aG0f"), 5u);
  EXPECT_EQ(b[0], 0x1A);
  EXPECT_EQ(b[1], 0x00);
  EXPECT_EQ(b[2], 0xF0);
  EXPECT_EQ(b[3], 0xEE);
  char hex[16];
  const BYTE src[] = {0x00, 0xAB, 0x7F};
  EXPECT_EQ(STRBytesToHex(hex, sizeof hex, src, 3), 6u);
  EXPECT_STREQ(hex, "00AB7F");
  EXPECT_EQ(STRBytesToHex(hex, sizeof hex, src, 0), 0u);
  EXPECT_STREQ(hex, "");
  EXPECT_EQ(STRBytesToHex(hex, 6, src, 3), 0u);
  char g[16] = "00AB7F1";
  EXPECT_TRUE(STRGroupPairs(g, sizeof g));
  EXPECT_STREQ(g, "00-AB-7F-1");
  char g2[8] = "00AB7F";
  EXPECT_FALSE(STRGroupPairs(g2, sizeof g2));
  EXPECT_STREQ(g2, "00AB7F");
  struct { const char* in; BYTE v; const char* after; } h[] = {{"0xff", 0xFF, "0xFF"}, {"0x7", 7, "0x7"}, {"0x", 0, "0x"}, {"0xa1b", 0xA1, "0xA1b"}};
  for (const auto& c : h) {
    char buf[8];
    std::strcpy(buf, c.in);
    EXPECT_EQ(STRHexToByte(buf), c.v) << c.in;
    EXPECT_STREQ(buf, c.after);
  }
}

TEST(Text, ByteListParser) {
  struct { const char* text; DWORD max; DWORD result; Bytes bytes; } cases[] = {
      {"", 16, 0, {}},
      {"0x33, 255,\"ASCII\",0x00", 16, 0, {0x33, 0xFF, 'A', 'S', 'C', 'I', 'I', 0}},
      {"\"\"", 16, 0, {}},
      {"\"ab\"1", 16, ERROR_INVALID_DATA, {}},
      {"256", 16, ERROR_INVALID_DATA, {}},
      {"0x123", 16, ERROR_INVALID_DATA, {}},
      {"1,2,3", 2, ERROR_BAD_LENGTH, {}},
      {"99999999999999999999", 16, ERROR_INVALID_DATA, {}},
      {"\"abc", 16, ERROR_INVALID_DATA, {}},
      {"1 2\t3", 16, 0, {1, 2, 3}},
      {"0X0a,0", 16, 0, {10, 0}},
      {"1x", 16, ERROR_INVALID_DATA, {}},
      {"a", 16, ERROR_INVALID_DATA, {}},
      {"12;", 16, ERROR_INVALID_DATA, {}},
  };
  for (const auto& c : cases) {
    BYTE list[32] = {};
    std::string text = c.text;
    EXPECT_EQ(STRParseByteList(list, text.c_str(), c.max), c.result) << c.text;
    EXPECT_EQ(text, c.text);
    if (c.result == 0) {
      EXPECT_EQ(Bytes(list + 1, list + 1 + list[0]), c.bytes) << c.text;
    }
  }
}

// The count byte holds at most 255: a larger maximum cannot let a 256th
// byte in (its count would wrap to 0 and the bytes be lost).
TEST(Text, ByteListNeverOutgrowsItsCountByte) {
  for (int items : {255, 256}) {
    std::string text;
    for (int i = 0; i < items; ++i) text += i ? ",7" : "7";
    std::vector<BYTE> list(300, 0xEE);
    const DWORD result = STRParseByteList(list.data(), text.c_str(), 400);
    if (items == 255) {
      EXPECT_EQ(result, 0u);
      EXPECT_EQ(list[0], 255);
      EXPECT_EQ(list[255], 7);
    } else {
      EXPECT_EQ(result, ERROR_BAD_LENGTH);
    }
    EXPECT_EQ(list[256], 0xEE) << items;  // nothing written past the 255th byte
  }
}

TEST(Text, ByteListTextFormRoundTrips) {
  const BYTE sample[] = {4, 0x01, 'A', 'B', 0x00};
  char text[64];
  ASSERT_TRUE(STRBytesToText(text, sizeof text, sample));
  EXPECT_STREQ(text, "0x01,\"AB\",0x00");
  const BYTE empty[] = {0};
  ASSERT_TRUE(STRBytesToText(text, sizeof text, empty));
  EXPECT_STREQ(text, "");
  EXPECT_FALSE(STRBytesToText(text, 8, sample));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  std::mt19937 rng(7);
  for (int round = 0; round < 500; ++round) {
    BYTE list[256];
    list[0] = BYTE(rng() % 256);
    for (int i = 1; i <= list[0]; ++i) list[i] = BYTE(rng() % 3 == 0 ? 'a' + rng() % 26 : rng() % 256);
    std::vector<char> out(2048);
    ASSERT_TRUE(STRBytesToText(out.data(), out.size(), list));
    BYTE back[256] = {};
    ASSERT_EQ(STRParseByteList(back, out.data(), 255), 0u) << out.data();
    ASSERT_EQ(Bytes(back, back + 1 + back[0]), Bytes(list, list + 1 + list[0])) << out.data();
  }
}

TEST(Text, DottedAddresses) {
  struct { const char* text; BOOL allowZero; BOOL ok; DWORD value; } cases[] = {
      {"1.2.3.4", FALSE, TRUE, 0x04030201}, {"0.1.2.3", FALSE, FALSE, 0},   {"1.2.3.0", FALSE, FALSE, 0},
      {"1.0.0.1", FALSE, TRUE, 0x01000001}, {"0.0.0.0", TRUE, TRUE, 0},     {"1.2.3", TRUE, FALSE, 0},
      {"1.2.3.256", TRUE, FALSE, 0},        {"1.2.3.4.5", TRUE, TRUE, 0x04030201}, {"\"1\".2.3.4", TRUE, TRUE, 0x04030201},
      {"1.x.3.4", TRUE, FALSE, 0},          {"1..3.4", TRUE, FALSE, 0},
  };
  for (const auto& c : cases) {
    DWORD v = 0xDEAD;
    EXPECT_EQ(STRParseDottedAddress(&v, c.text, c.allowZero), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  char out[16];
  STRFormatDottedAddress(out, 0x04030201, FALSE);
  EXPECT_STREQ(out, "1.2.3.4");
  STRFormatDottedAddress(out, 0, FALSE);
  EXPECT_STREQ(out, "");
  STRFormatDottedAddress(out, 0, TRUE);
  EXPECT_STREQ(out, "0.0.0.0");
  STRFormatDottedAddress(out, 0xFFFFFFFF, TRUE);
  EXPECT_STREQ(out, "255.255.255.255");
}

TEST(Text, Dates) {
  struct { const char* text; const char* format; BOOL ok; WORD y, m, d; } cases[] = {
      {"2/29/2100", "M/d/yyyy", TRUE, 2100, 2, 29}, {"2/29/2001", "M/d/yyyy", FALSE, 0, 0, 0},
      {"1/1/1850", "M/d/yyyy", FALSE, 0, 0, 0},      {" 12/31/99 ", "M/d/yyyy", TRUE, 1999, 12, 31},
      {"1/2/70", "M/d/yyyy", TRUE, 2070, 1, 2},      {"1/2/71", "M/d/yyyy", TRUE, 1971, 1, 2},
      {"31/12/2000", "dd/MM/yyyy", TRUE, 2000, 12, 31}, {"4/31/2000", "M/d/yyyy", FALSE, 0, 0, 0},
      {"13/1/2000", "M/d/yyyy", FALSE, 0, 0, 0},     {"1/1", "M/d/yyyy", FALSE, 0, 0, 0},
      {"1-1-2000", "M/d/yyyy", FALSE, 0, 0, 0},      {"", "M/d/yyyy", TRUE, 0, 0, 0},
      {"1/1/2000/5", "M/d/yyyy", FALSE, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SYSTEMTIME st{};
    st.wDayOfWeek = 9;
    EXPECT_EQ(STRParseDateEx(c.text, '/', c.format, nullptr, &st), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(st.wYear, c.y) << c.text;
      EXPECT_EQ(st.wMonth, c.m) << c.text;
      EXPECT_EQ(st.wDay, c.d) << c.text;
      EXPECT_EQ(st.wDayOfWeek, 0) << c.text;
    }
  }
  char fmt[32];
  SYSTEMTIME st{};
  EXPECT_TRUE(STRParseDate("3/4/2005", fmt, &st));
  EXPECT_STREQ(fmt, "m/d/yyyy");
  EXPECT_EQ(st.wMonth, 3);
  EXPECT_EQ(st.wDay, 4);
}

TEST(Text, Times) {
  struct { const char* text; BOOL duration; BOOL ok; WORD h, m, s; } cases[] = {
      {"12:34:56", FALSE, TRUE, 12, 34, 56}, {"12:34", FALSE, TRUE, 12, 34, 0}, {"24:00", FALSE, FALSE, 0, 0, 0},
      {"1:60", FALSE, FALSE, 0, 0, 0},       {"1:2:60", FALSE, FALSE, 0, 0, 0}, {"12", FALSE, FALSE, 0, 0, 0},
      {"90", TRUE, TRUE, 0, 1, 30},          {"3700", TRUE, TRUE, 1, 1, 40},    {"1:2", TRUE, TRUE, 1, 2, 0},
      {"0:59:61", TRUE, TRUE, 1, 0, 1},      {"1:x", TRUE, FALSE, 0, 0, 0},     {"30:70", TRUE, TRUE, 31, 10, 0},
  };
  for (const auto& c : cases) {
    SYSTEMTIME st{};
    EXPECT_EQ(STRParseTime(c.text, nullptr, &st, c.duration), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(st.wHour, c.h) << c.text;
      EXPECT_EQ(st.wMinute, c.m) << c.text;
      EXPECT_EQ(st.wSecond, c.s) << c.text;
      EXPECT_EQ(st.wMilliseconds, 1) << c.text;
    }
  }
  SYSTEMTIME st{};
  st.wMilliseconds = 7;
  EXPECT_TRUE(STRParseTime("  ", nullptr, &st, FALSE));
  EXPECT_EQ(st.wMilliseconds, 0);
  // Seconds without minutes: format "s.m.H" puts seconds first.
  EXPECT_FALSE(STRParseTimeEx("5", '.', "s.m.H", nullptr, &st, TRUE));
}

std::vector<std::string> Entries(const char* list, DWORD len) {
  std::vector<std::string> out;
  for (DWORD p = 0; p + 1 < len && list[p]; p += DWORD(std::strlen(list + p)) + 1) out.push_back(list + p);
  return out;
}

TEST(Lists, DoubleNulLists) {
  char list[32] = {};
  DWORD len = 0;
  EXPECT_TRUE(STRMultiAdd(list, sizeof list, "Alpha", &len, TRUE));
  EXPECT_TRUE(STRMultiAdd(list, sizeof list, "Beta", &len, TRUE));
  EXPECT_FALSE(STRMultiAdd(list, sizeof list, "ALPHA", &len, TRUE));
  EXPECT_TRUE(STRMultiAdd(list, sizeof list, "ALPHA", &len, FALSE));
  EXPECT_EQ(len, 6u + 5u + 6u + 1u);
  EXPECT_EQ(Entries(list, len), (std::vector<std::string>{"Alpha", "Beta", "ALPHA"}));
  EXPECT_FALSE(STRMultiAdd(list, sizeof list, "a-much-too-long-name", &len, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_TRUE(STRMultiRemove(list, "alpha", &len));
  EXPECT_EQ(Entries(list, len), (std::vector<std::string>{"Beta", "ALPHA"}));
  EXPECT_FALSE(STRMultiRemove(list, "gamma", &len));
  char text[16] = "lph";
  int index = -1;
  EXPECT_TRUE(STRMultiGet(list, &index, text, sizeof text, &len));
  EXPECT_EQ(index, 1);
  EXPECT_STREQ(text, "ALPHA");
  EXPECT_EQ(Entries(list, len), (std::vector<std::string>{"Beta"}));
  index = 0;
  EXPECT_TRUE(STRMultiGet(list, &index, text, sizeof text, &len));
  EXPECT_STREQ(text, "Beta");
  EXPECT_EQ(len, 1u);
  index = 0;
  EXPECT_FALSE(STRMultiGet(list, &index, text, sizeof text, &len));
  EXPECT_FALSE(STRMultiRemove(list, "Beta", &len));
}

struct Rec {
  LST_LINK link;
  int value;
};

TEST(Lists, LinkedRecords) {
  LST_LINK* head = nullptr;
  std::vector<Rec*> recs;
  for (int i = 0; i < 4; ++i) {
    auto* r = static_cast<Rec*>(LSTAppend(&head, sizeof(Rec)));
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->value, 0);
    r->value = i;
    recs.push_back(r);
  }
  EXPECT_EQ(LSTCount(head), 4u);
  EXPECT_TRUE(LSTRemove(&head, recs[0]));
  EXPECT_TRUE(LSTRemove(&head, recs[2]));
  Rec outside{};
  EXPECT_FALSE(LSTRemove(&head, &outside));
  EXPECT_EQ(LSTCount(head), 2u);
  LST_LINK* copy = nullptr;
  ASSERT_TRUE(LSTCopy(&copy, head, sizeof(Rec)));
  ASSERT_TRUE(LSTCopy(&copy, head, sizeof(Rec)));
  std::vector<int> values;
  for (LST_LINK* l = copy; l; l = l->next) {
    values.push_back(reinterpret_cast<Rec*>(l)->value);
    if (l->next) {
      EXPECT_EQ(l->next->prev, l);
    }
  }
  EXPECT_EQ(values, (std::vector<int>{1, 3, 1, 3}));
  EXPECT_EQ(copy->prev, nullptr);
  LSTFreeAll(&copy);
  EXPECT_EQ(copy, nullptr);
  LSTFreeAll(&head);
  EXPECT_EQ(LSTCount(head), 0u);
  EXPECT_EQ(LSTAppend(&head, sizeof(LST_LINK) - 1), nullptr);
}

TEST(Text, ArgumentsAndQuotes) {
  struct { const char* line; DWORD n; BOOL ok; const char* arg; } cases[] = {
      {"prog \"a b\"\tc", 1, TRUE, "\"a b\""}, {"prog \"a b\"\tc", 2, TRUE, "c"}, {"prog \"a b\"\tc", 3, FALSE, ""},
      {"  prog", 0, TRUE, "prog"},            {"", 0, FALSE, ""},
  };
  for (const auto& c : cases) {
    char out[16] = "junk";
    EXPECT_EQ(STRGetArg(c.line, c.n, out, sizeof out), c.ok) << c.line;
    EXPECT_STREQ(out, c.arg) << c.line;
  }
  char q[16] = "a b";
  EXPECT_TRUE(STRQuoteIfBlank(q, sizeof q));
  EXPECT_STREQ(q, "\"a b\"");
  EXPECT_TRUE(STRQuoteIfBlank(q, sizeof q));
  EXPECT_STREQ(q, "\"a b\"");
  char tight[6] = "a b c";
  EXPECT_FALSE(STRQuoteIfBlank(tight, sizeof tight));
  EXPECT_STREQ(tight, "a b c");
  STRRemoveQuotes(q);
  EXPECT_STREQ(q, "a b");
}

}  // namespace
