#include "setuplib/tlv.h"

#include "win32/error.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<BYTE>;

struct List {
  explicit List(Bytes init = {}, DWORD cap = 256) : buf(cap + 16, 0xEE), used(DWORD(init.size())), cap(cap) {
    std::copy(init.begin(), init.end(), buf.begin());
  }
  Bytes bytes() const { return Bytes(buf.begin(), buf.begin() + used); }
  // Bytes past the capacity must never be touched.
  bool guardIntact() const {
    for (size_t i = cap; i < buf.size(); ++i)
      if (buf[i] != 0xEE) return false;
    return true;
  }
  Bytes buf;
  DWORD used;
  DWORD cap;
};

TEST(TagList, FindsOccurrencesAndLeavesTheLengthAloneOnEmptyInput) {
  List l({1, 1, 0xA, 2, 2, 0xB, 0xC, 1, 0, 3, 1, 0xD});
  BYTE len = 99;
  EXPECT_EQ(TLVFind(nullptr, 1, &len, 4), nullptr);
  EXPECT_EQ(TLVFind(l.buf.data(), 1, &len, 0), nullptr);
  EXPECT_EQ(len, 99);

  struct Case { BYTE tag; DWORD nth; long off; BYTE len; } cases[] = {
      {1, 0, 2, 1}, {2, 0, 5, 2}, {1, 1, 9, 0}, {3, 0, 11, 1}, {1, 2, -1, 0}, {2, 1, -1, 0}, {9, 0, -1, 0}};
  for (const auto& c : cases) {
    len = 99;
    BYTE* p = TLVFindNth(l.buf.data(), c.tag, c.nth, &len, l.used);
    EXPECT_EQ(p ? p - l.buf.data() : -1, c.off) << int(c.tag) << "#" << c.nth;
    EXPECT_EQ(len, c.len) << int(c.tag) << "#" << c.nth;
    if (c.nth == 0) {
      EXPECT_EQ(TLVFind(l.buf.data(), c.tag, &len, l.used), p);
    }
  }
}

TEST(TagList, ARecordRunningPastTheUsedLengthIsNeverRead) {
  // Second record claims 9 bytes but only 2 follow within the used length.
  List l({1, 1, 0xA, 2, 9, 0xB, 0xC, 3, 0});
  BYTE len = 0;
  EXPECT_NE(TLVFind(l.buf.data(), 1, &len, 5 + 2), nullptr);
  SetLastError(0);
  EXPECT_EQ(TLVFind(l.buf.data(), 2, &len, 7), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  EXPECT_EQ(TLVFind(l.buf.data(), 3, &len, 9), nullptr);
  // A lone tag byte at the end has no length byte.
  EXPECT_EQ(TLVFind(l.buf.data(), 5, &len, 4), nullptr);
  DWORD used = 7;
  const BYTE v[] = {1, 2};
  Bytes before(l.buf.begin(), l.buf.begin() + 7);
  EXPECT_FALSE(TLVUpdate(l.buf.data(), &used, 256, 4, 2, v, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  EXPECT_FALSE(TLVUpdateNested(l.buf.data(), &used, 256, 4, 1, 2, v, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  EXPECT_EQ(used, 7u);
  EXPECT_EQ(Bytes(l.buf.begin(), l.buf.begin() + 7), before);
  // A nested record whose inner records overrun the outer one.
  List n({7, 3, 1, 5, 0});
  EXPECT_EQ(TLVFindNested(n.buf.data(), 7, 1, &len, n.used), nullptr);
  EXPECT_FALSE(TLVUpdateNested(n.buf.data(), &n.used, n.cap, 7, 2, 1, v, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
}

TEST(TagList, UpdateCases) {
  const BYTE v1[] = {0x11}, v2[] = {0x22, 0x23}, v3[] = {0x31, 0x32, 0x33};
  struct Case {
    const char* name;
    Bytes init;
    BYTE tag;
    BYTE n;
    const BYTE* value;
    DWORD flags;
    BOOL result;
    DWORD error;  // checked when result is FALSE
    Bytes after;
  } cases[] = {
      {"insert into empty", {}, 5, 1, v1, 0, TRUE, 0, {5, 1, 0x11}},
      {"insert goes to the end", {5, 1, 9, 6, 0}, 5 + 2, 2, v2, 0, TRUE, 0, {5, 1, 9, 6, 0, 7, 2, 0x22, 0x23}},
      {"replace same length", {5, 2, 1, 2, 6, 0}, 5, 2, v2, 0, TRUE, 0, {5, 2, 0x22, 0x23, 6, 0}},
      {"same bytes again", {5, 2, 0x22, 0x23}, 5, 2, v2, 0, FALSE, 0, {5, 2, 0x22, 0x23}},
      {"equal length without value", {5, 2, 1, 2}, 5, 2, nullptr, 0, FALSE, 0, {5, 2, 1, 2}},
      {"grow in place", {5, 1, 1, 6, 0}, 5, 3, v3, 0, TRUE, 0, {5, 3, 0x31, 0x32, 0x33, 6, 0}},
      {"shrink in place", {4, 0, 5, 3, 1, 2, 3, 6, 1, 9}, 5, 1, v1, 0, TRUE, 0, {4, 0, 5, 1, 0x11, 6, 1, 9}},
      {"empty stored value is replaced", {5, 0, 6, 0}, 5, 1, v1, 0, TRUE, 0, {5, 1, 0x11, 6, 0}},
      {"delete", {4, 0, 5, 1, 1, 6, 1, 9}, 5, 0, nullptr, 0, TRUE, 0, {4, 0, 6, 1, 9}},
      {"delete first occurrence only", {5, 1, 1, 5, 1, 2}, 5, 0, v1, 0, TRUE, 0, {5, 1, 2}},
      {"delete absent", {4, 0}, 5, 0, nullptr, 0, TRUE, 0, {4, 0}},
      {"delete absent must exist", {4, 0}, 5, 0, nullptr, TLV_DELETE_MUST_EXIST, FALSE, 0xBEEF, {4, 0}},
      {"no replace", {5, 1, 1}, 5, 1, v1, TLV_NO_REPLACE, FALSE, ERROR_ALREADY_EXISTS, {5, 1, 1}},
      {"no replace inserts absent", {}, 5, 1, v1, TLV_NO_REPLACE, TRUE, 0, {5, 1, 0x11}},
      {"append twice", {5, 1, 1}, 5, 1, v1, TLV_APPEND, TRUE, 0, {5, 1, 1, 5, 1, 0x11}},
      {"append without value deletes", {5, 1, 1}, 5, 0, nullptr, TLV_APPEND, TRUE, 0, {}},
  };
  for (const auto& c : cases) {
    List l(c.init);
    SetLastError(0xBEEF);
    EXPECT_EQ(TLVUpdate(l.buf.data(), &l.used, l.cap, c.tag, c.n, c.value, c.flags), c.result) << c.name;
    if (!c.result) {
      EXPECT_EQ(GetLastError(), c.error) << c.name;
    }
    EXPECT_EQ(l.bytes(), c.after) << c.name;
  }
  DWORD used = 0;
  SetLastError(0);
  EXPECT_FALSE(TLVUpdate(nullptr, &used, 256, 1, 1, v1, 0));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

// The older form takes a mode: 1 keeps an existing record, 2 appends, and a
// deletion of an absent tag always succeeds (whatever else the mode says).
TEST(TagList, UpdateByMode) {
  const BYTE v1[] = {0x11};
  struct {
    Bytes init;
    BYTE n;
    const BYTE* value;
    DWORD mode;
    BOOL result;
    Bytes after;
  } cases[] = {
      {{5, 1, 1}, 1, v1, 0, TRUE, {5, 1, 0x11}},
      {{5, 1, 1}, 1, v1, 1, FALSE, {5, 1, 1}},
      {{5, 1, 1}, 1, v1, 2, TRUE, {5, 1, 1, 5, 1, 0x11}},
      {{5, 1, 1}, 1, v1, 3, TRUE, {5, 1, 0x11}},
      {{4, 0}, 0, nullptr, 4, TRUE, {4, 0}},
      {{4, 0, 5, 1, 1}, 0, nullptr, 0, TRUE, {4, 0}},
  };
  for (const auto& c : cases) {
    List l(c.init);
    EXPECT_EQ(TLVUpdateByMode(l.buf.data(), &l.used, l.cap, 5, c.n, c.value, c.mode), c.result) << c.mode;
    EXPECT_EQ(l.bytes(), c.after) << c.mode;
  }
}

TEST(TagList, CapacityLimits) {
  const BYTE big[255] = {};
  // Used 250 of 256: a 3-byte insert reaches 255, a 4-byte one would reach 256.
  Bytes init = {9, 248};
  init.resize(250, 0);
  {
    List l(init);
    EXPECT_TRUE(TLVUpdate(l.buf.data(), &l.used, 256, 1, 3, big, 0));
    EXPECT_EQ(l.used, 255u);
  }
  {
    List l(init);
    SetLastError(0);
    EXPECT_FALSE(TLVUpdate(l.buf.data(), &l.used, 256, 1, 4, big, 0));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(l.bytes(), init);
  }
  {
    // Growing an existing record may fill the capacity to the last byte.
    List l(init);
    EXPECT_TRUE(TLVUpdate(l.buf.data(), &l.used, 256, 9, 254, big, 0));
    EXPECT_EQ(l.used, 256u);
    EXPECT_FALSE(TLVUpdate(l.buf.data(), &l.used, 256, 9, 255, big, 0));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_TRUE(l.guardIntact());
  }
  {
    // Nested updates may reach the capacity exactly.
    List l(init);
    EXPECT_TRUE(TLVUpdateNested(l.buf.data(), &l.used, 256, 3, 4, 2, big, 0));
    EXPECT_EQ(l.used, 256u);
    EXPECT_TRUE(l.guardIntact());
  }
}

TEST(TagList, NestedCases) {
  const BYTE v1[] = {0x11}, v2[] = {0x22, 0x23};
  struct Case {
    const char* name;
    Bytes init;
    BYTE outer, inner, n;
    const BYTE* value;
    DWORD noReplace;
    BOOL result;
    Bytes after;
  } cases[] = {
      {"create outer at end", {1, 0}, 7, 3, 2, v2, 0, TRUE, {1, 0, 7, 4, 3, 2, 0x22, 0x23}},
      {"add inner as last item", {7, 3, 1, 1, 9, 8, 0}, 7, 2, 1, v1, 0, TRUE, {7, 6, 1, 1, 9, 2, 1, 0x11, 8, 0}},
      {"replace inner, outer grows", {7, 3, 1, 1, 9, 8, 0}, 7, 1, 2, v2, 0, TRUE, {7, 4, 1, 2, 0x22, 0x23, 8, 0}},
      {"replace equal bytes is TRUE", {7, 3, 1, 1, 0x11}, 7, 1, 1, v1, 0, TRUE, {7, 3, 1, 1, 0x11}},
      {"no replace", {7, 3, 1, 1, 9}, 7, 1, 1, v1, 1, FALSE, {7, 3, 1, 1, 9}},
      {"delete only inner removes outer", {7, 3, 1, 1, 9, 8, 0}, 7, 1, 0, nullptr, 0, TRUE, {8, 0}},
      {"delete one of two", {7, 6, 1, 1, 9, 2, 1, 8, 5, 0}, 7, 1, 0, nullptr, 0, TRUE, {7, 3, 2, 1, 8, 5, 0}},
      {"delete absent inner", {7, 3, 1, 1, 9}, 7, 2, 0, nullptr, 0, TRUE, {7, 3, 1, 1, 9}},
      {"delete absent outer", {5, 0}, 7, 2, 0, nullptr, 0, TRUE, {5, 0}},
  };
  for (const auto& c : cases) {
    List l(c.init);
    SetLastError(0);
    EXPECT_EQ(TLVUpdateNested(l.buf.data(), &l.used, l.cap, c.outer, c.inner, c.n, c.value, c.noReplace),
              c.result)
        << c.name;
    if (!c.result) {
      EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS) << c.name;
    }
    EXPECT_EQ(l.bytes(), c.after) << c.name;
  }
  List l({7, 4, 1, 0, 2, 0});
  BYTE len = 9;
  EXPECT_EQ(TLVFindNested(l.buf.data(), 7, 2, &len, l.used), l.buf.data() + 6);
  EXPECT_EQ(len, 0);
  len = 9;
  EXPECT_EQ(TLVFindNested(l.buf.data(), 7, 3, &len, l.used), nullptr);
  EXPECT_EQ(len, 0);
  len = 9;
  EXPECT_EQ(TLVFindNested(l.buf.data(), 8, 1, &len, l.used), nullptr);
  EXPECT_EQ(len, 0);
}

TEST(TagList, NestedRecordNeverExceeds255Bytes) {
  Bytes init = {7, 250, 1, 248};
  init.resize(252, 0);
  List l(init, 1024);
  const BYTE v[10] = {};
  SetLastError(0);
  EXPECT_FALSE(TLVUpdateNested(l.buf.data(), &l.used, l.cap, 7, 2, 4, v, 0));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_TRUE(TLVUpdateNested(l.buf.data(), &l.used, l.cap, 7, 2, 3, v, 0));
  EXPECT_EQ(l.buf[1], 255);
  EXPECT_FALSE(TLVUpdateNested(l.buf.data(), &l.used, l.cap, 7, 1, 249, v, 0));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  const BYTE big[254] = {};
  EXPECT_FALSE(TLVUpdateNested(l.buf.data(), &l.used, l.cap, 9, 1, 254, big, 0));
  EXPECT_EQ(l.used, 257u);
}

// A plain model of a tag list: records as (tag, value) pairs, inner lists of
// nested records kept apart.
struct Rec {
  BYTE tag;
  Bytes value;
};
using Model = std::vector<Rec>;

Bytes Serialize(const Model& m) {
  Bytes out;
  for (const auto& r : m) {
    out.push_back(r.tag);
    out.push_back(BYTE(r.value.size()));
    out.insert(out.end(), r.value.begin(), r.value.end());
  }
  return out;
}

Model Parse(const Bytes& b) {
  Model m;
  for (size_t p = 0; p < b.size(); p += 2 + b[p + 1]) m.push_back({b[p], Bytes(b.begin() + p + 2, b.begin() + p + 2 + b[p + 1])});
  return m;
}

size_t Size(const Model& m) { return Serialize(m).size(); }

long FindIn(const Model& m, BYTE tag) {
  for (size_t i = 0; i < m.size(); ++i)
    if (m[i].tag == tag) return long(i);
  return -1;
}

// Expected (result, error) of an update on the model, applying it when it succeeds.
// `n` is the length passed; `v` is null when no value pointer is passed.
std::pair<BOOL, DWORD> ModelUpdate(Model& m, DWORD cap, BYTE tag, size_t n, const Bytes* v, DWORD flags) {
  const bool has = v && n > 0;
  long at = (flags & TLV_APPEND) && has ? -1 : FindIn(m, tag);
  if (at >= 0) {
    if (flags & TLV_NO_REPLACE) return {FALSE, ERROR_ALREADY_EXISTS};
    if (n > 0 && m[at].value.size() == n) {
      if (!v || m[at].value == *v) return {FALSE, 0};
      m[at].value = *v;
      return {TRUE, 0};
    }
    if (Size(m) - m[at].value.size() + n > cap) return {FALSE, ERROR_INSUFFICIENT_BUFFER};
    if (has)
      m[at].value = *v;
    else
      m.erase(m.begin() + at);
    return {TRUE, 0};
  }
  if (!has) return {(flags & TLV_DELETE_MUST_EXIST) ? FALSE : TRUE, 0xBEEF};  // error untouched
  if (Size(m) + v->size() + 2 >= cap) return {FALSE, ERROR_INSUFFICIENT_BUFFER};
  m.push_back({tag, *v});
  return {TRUE, 0};
}

std::pair<BOOL, DWORD> ModelNested(Model& m, DWORD cap, BYTE outer, BYTE inner, size_t n, const Bytes* v,
                                   bool noRep) {
  const bool has = v && n > 0;
  long o = FindIn(m, outer);
  if (o < 0) {
    if (!has) return {TRUE, 0};
    if (v->size() + 2 > 255 || Size(m) + v->size() + 4 > cap) return {FALSE, ERROR_INSUFFICIENT_BUFFER};
    m.push_back({outer, Serialize({{inner, *v}})});
    return {TRUE, 0};
  }
  Model in = Parse(m[o].value);
  long i = FindIn(in, inner);
  if (i < 0) {
    if (!has) return {TRUE, 0};
    if (Size(m) + v->size() + 2 > cap || m[o].value.size() + v->size() + 2 > 255)
      return {FALSE, ERROR_INSUFFICIENT_BUFFER};
    in.push_back({inner, *v});
  } else if (has) {
    if (noRep) return {FALSE, ERROR_ALREADY_EXISTS};
    size_t grown = m[o].value.size() - in[i].value.size() + v->size();
    if (Size(m) - in[i].value.size() + v->size() > cap || grown > 255) return {FALSE, ERROR_INSUFFICIENT_BUFFER};
    in[i].value = *v;
  } else {
    in.erase(in.begin() + i);
    if (in.empty()) {
      m.erase(m.begin() + o);
      return {TRUE, 0};
    }
  }
  m[o].value = Serialize(in);
  return {TRUE, 0};
}

TEST(TagList, RandomOperationsMatchAPlainModel) {
  std::mt19937 rng(20261214);
  const DWORD caps[] = {16, 64, 256};
  for (DWORD cap : caps) {
    for (int round = 0; round < 40; ++round) {
      List l({}, cap);
      Model m;
      for (int step = 0; step < 300; ++step) {
        const int op = int(rng() % 5);
        const BYTE tag = BYTE(rng() % 4);
        const BYTE inner = BYTE(rng() % 3);
        Bytes v(rng() % 4 == 0 ? 0 : 1 + rng() % (rng() % 8 == 0 ? 200 : 4));
        for (auto& b : v) b = BYTE(rng() % 3);
        const bool nullValue = rng() % 6 == 0;
        std::string what = "cap " + std::to_string(cap) + " round " + std::to_string(round) + " step " +
                           std::to_string(step) + " op " + std::to_string(op);
        SetLastError(0xBEEF);
        if (op < 3) {
          DWORD flags = rng() % 8;
          auto want = ModelUpdate(m, cap, tag, v.size(), nullValue ? nullptr : &v, flags);
          BOOL got = TLVUpdate(l.buf.data(), &l.used, cap, tag, BYTE(v.size()), nullValue ? nullptr : v.data(), flags);
          ASSERT_EQ(got, want.first) << what;
          if (!got) {
            ASSERT_EQ(GetLastError(), want.second) << what;
          }
        } else if (op == 3) {
          // Nested updates only on outer tags that hold nested lists.
          const BYTE outerTag = BYTE(10 + tag);
          bool noRep = rng() % 4 == 0;
          auto want = ModelNested(m, cap, outerTag, inner, v.size(), nullValue ? nullptr : &v, noRep);
          BOOL got = TLVUpdateNested(l.buf.data(), &l.used, cap, outerTag, inner, BYTE(v.size()),
                                     nullValue ? nullptr : v.data(), noRep);
          ASSERT_EQ(got, want.first) << what;
          if (!got) {
            ASSERT_EQ(GetLastError(), want.second) << what;
          }
        } else {
          BYTE len = 0;
          long mi = FindIn(m, tag);
          BYTE* p = TLVFind(l.buf.data(), tag, &len, l.used);
          if (mi < 0) {
            ASSERT_EQ(p, nullptr) << what;
          } else {
            ASSERT_NE(p, nullptr) << what;
            ASSERT_EQ(Bytes(p, p + len), m[mi].value) << what;
          }
        }
        ASSERT_EQ(l.bytes(), Serialize(m)) << what;
        ASSERT_LE(l.used, cap);
        ASSERT_TRUE(l.guardIntact()) << what;
      }
    }
  }
}

TEST(StackDefinition, Tokens) {
  struct Case { const char* def; DWORD k; BOOL ok; const char* token; } cases[] = {
      {"SX=PA+PB|PC", 0, TRUE, "SX"}, {"SX=PA+PB|PC", 1, TRUE, "PA"},  {"SX=PA+PB|PC", 3, TRUE, "PC"},
      {"SX=PA+PB|PC", 4, FALSE, ""},  {" SX =PA", 0, TRUE, "SX"},      {" SX =PA", 1, TRUE, "PA"},
      {"SXPA", 0, FALSE, ""},         {"=PA", 0, FALSE, ""},           {"S=(A + B)|C", 2, TRUE, "B"},
      {"S=A\x01#B", 2, TRUE, "B"},    {"S=", 1, FALSE, ""},            {"S==+|", 1, FALSE, ""},
  };
  for (const auto& c : cases) {
    char out[16] = "junk";
    EXPECT_EQ(STRGetDefToken(c.def, c.k, out, sizeof out), c.ok) << c.def << " #" << c.k;
    EXPECT_STREQ(out, c.token) << c.def << " #" << c.k;
  }
  std::string def = "SISDN_CFGC_CM00=PISDN_CFGC_CM00|PISDN_CFGC_CM01";
  const std::string copy = def;
  char out[16];
  EXPECT_TRUE(STRGetDefToken(def.c_str(), 2, out, sizeof out));
  EXPECT_STREQ(out, "PISDN_CFGC_CM01");
  EXPECT_EQ(def, copy);
  char small[8];
  SetLastError(0);
  EXPECT_FALSE(STRGetDefToken(def.c_str(), 1, small, sizeof small));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_STREQ(small, "");
}

}  // namespace
