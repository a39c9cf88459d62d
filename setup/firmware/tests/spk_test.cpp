#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "firmware/lzhuf.h"
#include "firmware/spk.h"
#include "win32/error.h"

namespace {

using Bytes = std::vector<BYTE>;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

Bytes Fixture(const char* name) {
  std::ifstream in(std::string(SPK_FIXTURES) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes RandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (BYTE& x : b) x = static_cast<BYTE>(rng());
  return b;
}

// Text-like bytes: words from a small vocabulary, so that matches come from far back in
// the ring as well as near, with the odd random byte between them.
Bytes WordSoup(size_t n, unsigned seed) {
  static const char* words[] = {"ORBOS ", "@(#)", "VERSION ", "frame ", "0x1F ", "\x00\x00\x00\x01", "buffer ",
                                "session ", "K510 ", "\xFF\xFE", "primitive ", "ring "};
  std::mt19937 rng(seed);
  Bytes b;
  while (b.size() < n) {
    const char* w = words[rng() % 12];
    size_t len = (w[0] == '\0' || w[0] == '\xFF') ? (w[0] ? 2 : 4) : std::strlen(w);
    b.insert(b.end(), w, w + len);
    if (rng() % 5 == 0) b.push_back(static_cast<BYTE>(rng()));
  }
  b.resize(n);
  return b;
}

SPK_HEADER Header(const Bytes& container) {
  SPK_HEADER h{};
  EXPECT_EQ(SPKReadHeader(container.data(), container.size(), &h), 0u);
  return h;
}

Bytes Compress(const Bytes& data, const char* ext = "BIN") {
  Bytes c;
  EXPECT_EQ(SPKCompress(data.data(), data.size(), ext, &c), 0u);
  return c;
}

TEST(SpkCrc, CheckValueAndChaining) {
  Bytes check = Text("123456789");
  EXPECT_EQ(SPKCrc16(0, check.data(), check.size()), 0xBB3D);
  EXPECT_EQ(SPKCrc16(0, nullptr, 0), 0);
  WORD part = SPKCrc16(0, check.data(), 4);
  EXPECT_EQ(SPKCrc16(part, check.data() + 4, 5), 0xBB3D);
}

TEST(SpkKnownAnswers, CompressorWritesTheHandMadeContainers) {
  EXPECT_EQ(Compress({}), Fixture("empty.~IN"));
  EXPECT_EQ(Compress(Text("A")), Fixture("one.~IN"));
  EXPECT_EQ(Compress(Bytes(60, ' ')), Fixture("blanks60.~IN"));
}

TEST(SpkKnownAnswers, ExpanderReadsTheHandMadeContainers) {
  struct Case {
    const char* file;
    Bytes contents;
    const char* ext;
  } cases[] = {
      {"empty.~IN", {}, "BIN"},
      {"one.~IN", Text("A"), "BIN"},
      {"literal.~IN", Text("A"), "BIN"},
      {"blanks60.~IN", Bytes(60, ' '), "BIN"},
      {"run13.~IN", Bytes(13, 0x05), "BIN"},
      {"ramp3.~C", Bytes{0x0A, 0x0B, 0x0C}, "C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Bytes container = Fixture(c.file);
    Bytes out;
    SPK_HEADER h{};
    EXPECT_EQ(SPKExpand(container.data(), container.size(), &out, &h), 0u);
    EXPECT_EQ(out, c.contents);
    EXPECT_STREQ(h.Extension, c.ext);
  }
}

TEST(SpkRoundTrip, MethodAndContentsAcrossShapes) {
  Bytes longRuns;
  for (int i = 0; i < 200; ++i) longRuns.insert(longRuns.end(), 1000 + i * 37, static_cast<BYTE>(i * 7));
  Bytes ringWrap = WordSoup(3 * 4096 + 1234, 7);
  // The same 3000 random bytes twice, 5000 bytes apart: the repeat lies beyond the ring.
  Bytes farRepeat = RandomBytes(3000, 3);
  Bytes gap = RandomBytes(5000, 4);
  farRepeat.insert(farRepeat.end(), gap.begin(), gap.end());
  farRepeat.insert(farRepeat.end(), farRepeat.begin(), farRepeat.begin() + 3000);
  struct Case {
    const char* name;
    Bytes data;
    BYTE method;
  } cases[] = {
      {"empty", {}, SPK_METHOD_STORED},
      {"one byte", Text("x"), SPK_METHOD_STORED},
      {"100 same bytes", Bytes(100, 0xAA), SPK_METHOD_LZHUF},
      {"long runs", longRuns, SPK_METHOD_LZHUF},
      {"ring wrap", ringWrap, SPK_METHOD_LZHUF},
      {"incompressible", RandomBytes(50000, 1), SPK_METHOD_STORED},
      {"repeat beyond the ring", farRepeat, SPK_METHOD_STORED},
      {"tree rebuilds", WordSoup(400000, 9), SPK_METHOD_LZHUF},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes container = Compress(c.data);
    SPK_HEADER h = Header(container);
    EXPECT_EQ(h.Method, c.method);
    EXPECT_EQ(h.Size, c.data.size());
    EXPECT_EQ(h.Crc, SPKCrc16(0, c.data.data(), c.data.size()));
    if (c.method == SPK_METHOD_LZHUF) {
      EXPECT_LT(container.size() - SPK_HEADER_SIZE, c.data.size());
    }
    Bytes out;
    ASSERT_EQ(SPKExpand(container.data(), container.size(), &out, nullptr), 0u);
    EXPECT_EQ(out, c.data);
  }
}

TEST(SpkRoundTrip, CodedStreamStandsAloneForEveryLength) {
  // Every length up to past the look-ahead, and a few around the ring size.
  Bytes source = WordSoup(9000, 11);
  std::vector<size_t> lengths;
  for (size_t n = 1; n <= 130; ++n) lengths.push_back(n);
  for (size_t n : {4095u, 4096u, 4097u, 4156u, 8191u, 8192u, 9000u}) lengths.push_back(n);
  for (size_t n : lengths) {
    Bytes stream;
    ASSERT_EQ(LZHEncode(source.data(), n, &stream), 0u);
    Bytes out;
    ASSERT_EQ(LZHDecode(stream.data(), stream.size(), static_cast<DWORD>(n), &out), 0u) << n;
    ASSERT_TRUE(std::equal(out.begin(), out.end(), source.begin()) && out.size() == n) << n;
  }
}

// FNV-1a, 64 bits: a short name for a container's bytes.
std::uint64_t Fnv(const Bytes& b) {
  std::uint64_t h = 0xCBF29CE484222325ull;
  for (BYTE x : b) h = (h ^ x) * 0x100000001B3ull;
  return h;
}

// Bytes shaped like a board's executable: code words from a few opcodes with small
// operands, identification texts, ascending tables and zero-filled areas.
Bytes FirmwareLike(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b;
  static const char* texts[] = {"@(#)ORBOS KERNEL VERSION 4.2 ON K510 ", "primitive 0x%04X refused", "ring full"};
  while (b.size() < n) {
    switch (rng() % 6) {
      case 0:
      case 1:
      case 2:
        for (int i = 0; i < 64; ++i) {
          static const BYTE ops[] = {0x38, 0x3C, 0x7C, 0x80, 0x90, 0x48};
          std::uint32_t operand = rng() % 4 == 0 ? rng() : rng() % 64;
          b.insert(b.end(), {ops[rng() % 6], static_cast<BYTE>(rng() % 32), static_cast<BYTE>(operand >> 8),
                             static_cast<BYTE>(operand)});
        }
        break;
      case 3: {
        const char* t = texts[rng() % 3];
        b.insert(b.end(), t, t + std::strlen(t) + 1);
        break;
      }
      case 4: {
        std::uint32_t base = rng();
        for (std::uint32_t i = 0; i < 32; ++i)
          for (int k = 3; k >= 0; --k) b.push_back(static_cast<BYTE>((base + i * 16) >> (8 * k)));
        break;
      }
      default:
        b.insert(b.end(), 200 + rng() % 900, 0);
        break;
    }
  }
  b.resize(n);
  return b;
}

TEST(SpkKnownAnswers, LargerContainersKeepTheirBytes) {
  // Written by the coder as it was first released; a faster coder writes the same bytes.
  struct Case {
    const char* name;
    Bytes data;
    size_t size;
    std::uint64_t fnv;
  } cases[] = {
      {"firmware-like", FirmwareLike(300000, 1), 132260, 0x7578DF50926D36F4ull},
      {"words, tree rebuilds", WordSoup(400000, 9), 87394, 0xBB69886DAA364B84ull},
      {"words across blocks", WordSoup(3 * SPK_BLOCK + 100, 5), 10951, 0xD607215964727F81ull},
      {"runs", Bytes(70000, 0x5A), 1523, 0x512D6B788079A718ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes container = Compress(c.data);
    EXPECT_EQ(container.size(), c.size);
    EXPECT_EQ(Fnv(container), c.fnv);
    Bytes out;
    ASSERT_EQ(SPKExpand(container.data(), container.size(), &out, nullptr), 0u);
    EXPECT_TRUE(out == c.data);
  }
}

TEST(SpkRoundTrip, SizesAroundTheBlocks) {
  Bytes source = FirmwareLike(4 * SPK_BLOCK + 64, 2);
  for (size_t k = 1; k <= 4; ++k) {
    for (size_t n : {k * SPK_BLOCK - 1, k * SPK_BLOCK, k * SPK_BLOCK + 1, k * SPK_BLOCK + 59, k * SPK_BLOCK + 61}) {
      if (n > source.size()) continue;
      Bytes data(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(n));
      Bytes container = Compress(data);
      ASSERT_EQ(Header(container).Method, SPK_METHOD_LZHUF) << n;
      Bytes out;
      ASSERT_EQ(SPKExpand(container.data(), container.size(), &out, nullptr), 0u) << n;
      ASSERT_TRUE(out == data) << n;
      // Cut by one byte, the payload ends early.
      EXPECT_EQ(SPKExpand(container.data(), container.size() - 1, &out, nullptr), SPK_ERR_DAMAGED) << n;
    }
  }
}

TEST(SpkRoundTrip, ShortPeriodsCopiedFromFarIntoTheOutput) {
  // Matches that overlap the bytes they make (one to nine bytes back), past the first ring's
  // worth of output, the data cut so that the last match ends just before, at and just past
  // a word's length from the end of the output.
  for (size_t period = 1; period <= 9; ++period) {
    Bytes data = WordSoup(5000, static_cast<unsigned>(period));
    for (size_t i = 0; data.size() < 5000 + 700 + period; ++i) data.push_back(static_cast<BYTE>(0x30 + i % period));
    for (size_t cut : {0u, 1u, 7u, 8u, 9u, 61u}) {
      Bytes part(data.begin(), data.end() - static_cast<std::ptrdiff_t>(cut));
      Bytes container = Compress(part);
      ASSERT_EQ(Header(container).Method, SPK_METHOD_LZHUF);
      Bytes out;
      ASSERT_EQ(SPKExpand(container.data(), container.size(), &out, nullptr), 0u) << period << " " << cut;
      ASSERT_TRUE(out == part) << period << " " << cut;
    }
  }
}

TEST(SpkRoundTrip, ProgressIsReportedPerBlock) {
  static std::vector<DWORD> seen;
  seen.clear();
  Bytes data = WordSoup(3 * SPK_BLOCK + 100, 5);
  Bytes container;
  ASSERT_EQ(SPKCompress(data.data(), data.size(), "BIN", &container,
                        [](DWORD size, DWORD done) { seen.push_back(done); }),
            0u);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), data.size());
  for (size_t i = 1; i < seen.size(); ++i) EXPECT_GT(seen[i], seen[i - 1]);
  EXPECT_GE(seen.size(), 4u);
}

TEST(SpkUntrusted, HeaderChecks) {
  Bytes good = Fixture("blanks60.~IN");
  struct Case {
    const char* name;
    size_t offset;
    std::vector<BYTE> bytes;
    DWORD status;
  } cases[] = {
      {"wrong magic", 0, {'Z'}, SPK_ERR_NOT_CONTAINER},
      {"magic not terminated", 4, {'1'}, SPK_ERR_NOT_CONTAINER},
      {"extension with a separator", 5, {'.', '.', '/', 0}, SPK_ERR_DAMAGED},
      {"extension with a backslash", 5, {'\\', 0, 0, 0}, SPK_ERR_DAMAGED},
      {"extension with a dot", 5, {'.', 0, 0, 0}, SPK_ERR_DAMAGED},
      {"extension with a drive colon", 5, {'C', ':', 0, 0}, SPK_ERR_DAMAGED},
      {"extension not terminated", 5, {'B', 'I', 'N', 'X'}, SPK_ERR_DAMAGED},
      {"extension with a control byte", 5, {'B', '\n', 0, 0}, SPK_ERR_DAMAGED},
      {"size above the cap", 9, {0x01, 0x00, 0x00, 0x10}, SPK_ERR_DAMAGED},
      {"unknown method", 15, {3}, SPK_ERR_DAMAGED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bad = good;
    std::copy(c.bytes.begin(), c.bytes.end(), bad.begin() + c.offset);
    Bytes out;
    EXPECT_EQ(SPKExpand(bad.data(), bad.size(), &out, nullptr), c.status);
  }
  Bytes out;
  EXPECT_EQ(SPKExpand(good.data(), 22, &out, nullptr), SPK_ERR_NOT_CONTAINER);
  Bytes elf = Text("\x7F" "ELF and the rest of an image that is no container");
  EXPECT_EQ(SPKExpand(elf.data(), elf.size(), &out, nullptr), SPK_ERR_NOT_CONTAINER);
}

TEST(SpkUntrusted, TheContainerOfAnEmptyFileIsAContainer) {
  Bytes empty = Fixture("empty.~IN");
  ASSERT_EQ(empty.size(), SPK_HEADER_SIZE);
  EXPECT_TRUE(SPKIsContainerData(empty.data(), empty.size()));
  Bytes out{1, 2, 3};
  EXPECT_EQ(SPKExpand(empty.data(), empty.size(), &out, nullptr), 0u);
  EXPECT_TRUE(out.empty());
}

TEST(SpkUntrusted, PayloadThatEndsEarlyOrRunsPastTheSize) {
  Bytes blanks = Fixture("blanks60.~IN");
  Bytes out;
  // Cut inside the position code.
  Bytes cut(blanks.begin(), blanks.end() - 2);
  EXPECT_EQ(SPKExpand(cut.data(), cut.size(), &out, nullptr), SPK_ERR_DAMAGED);
  // The header says 59 bytes but the one match gives 60.
  Bytes past = blanks;
  past[9] = 59;
  EXPECT_EQ(SPKExpand(past.data(), past.size(), &out, nullptr), SPK_ERR_DAMAGED);
  // Bytes after the stream.
  Bytes trailing = blanks;
  trailing.push_back(0);
  EXPECT_EQ(SPKExpand(trailing.data(), trailing.size(), &out, nullptr), SPK_ERR_DAMAGED);
  // A stored payload shorter or longer than the size.
  Bytes one = Fixture("one.~IN");
  Bytes storedShort(one.begin(), one.end() - 1);
  EXPECT_EQ(SPKExpand(storedShort.data(), storedShort.size(), &out, nullptr), SPK_ERR_DAMAGED);
  one.push_back('B');
  EXPECT_EQ(SPKExpand(one.data(), one.size(), &out, nullptr), SPK_ERR_DAMAGED);
  // A long stream cut anywhere fails; it never reads or writes out of bounds.
  Bytes big = Compress(WordSoup(20000, 2));
  for (size_t keep = SPK_HEADER_SIZE; keep < big.size(); keep += 97) {
    Bytes part(big.begin(), big.begin() + keep);
    EXPECT_EQ(SPKExpand(part.data(), part.size(), &out, nullptr), SPK_ERR_DAMAGED) << keep;
  }
}

TEST(SpkUntrusted, CrcMismatchKeepsTheExpandedBytes) {
  Bytes container = Compress(Text("firmware image firmware image firmware image"));
  container[13] ^= 0x01;
  Bytes out;
  EXPECT_EQ(SPKExpand(container.data(), container.size(), &out, nullptr), SPK_ERR_CRC);
  EXPECT_EQ(out, Text("firmware image firmware image firmware image"));
  // A flipped payload bit decodes to other bytes and is caught by the CRC, or is damaged.
  Bytes flipped = Compress(WordSoup(5000, 8));
  flipped[SPK_HEADER_SIZE + 100] ^= 0x10;
  DWORD status = SPKExpand(flipped.data(), flipped.size(), &out, nullptr);
  EXPECT_TRUE(status == SPK_ERR_CRC || status == SPK_ERR_DAMAGED) << std::hex << status;
}

TEST(SpkUntrusted, MethodZeroIsReadAsLzhuf) {
  Bytes container = Fixture("literal.~IN");
  container[15] = 0;
  Bytes out;
  EXPECT_EQ(SPKExpand(container.data(), container.size(), &out, nullptr), 0u);
  EXPECT_EQ(out, Text("A"));
}

TEST(SpkCompress, ExtensionMustFitTheHeader) {
  Bytes data = Text("abc");
  Bytes c;
  EXPECT_EQ(SPKCompress(data.data(), data.size(), "BINX", &c), static_cast<DWORD>(ERROR_INVALID_NAME));
  EXPECT_EQ(SPKCompress(data.data(), data.size(), "a/b", &c), static_cast<DWORD>(ERROR_INVALID_NAME));
  EXPECT_EQ(SPKCompress(data.data(), data.size(), "", &c), 0u);
  EXPECT_EQ(Header(c).Extension[0], '\0');
}

TEST(SpkNames, ContainerAndExpandedNames) {
  struct Case {
    const char* source;
    const char* container;
  } cases[] = {
      {"FW.BIN", "FW.~IN"},
      {"C:\\WINNT\\System32\\Drivers\\CVNCARD0.BIN", "C:\\WINNT\\System32\\Drivers\\CVNCARD0.~IN"},
      {"FW.C", "FW.~C"},
      {"FW.CC", "FW.~CC"},
      {"FW", "FW.~"},
      {"dir.v2/FW", "dir.v2/FW.~"},
      {"dir.v2\\FW", "dir.v2\\FW.~"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source);
    std::string out;
    ASSERT_EQ(SPKContainerPath(c.source, &out), 0u);
    EXPECT_EQ(out, c.container);
    std::string ext = SPKPathExtension(c.source);
    CHAR field[4] = {};
    std::memcpy(field, ext.c_str(), ext.size());
    std::string back;
    ASSERT_EQ(SPKExpandedPath(out, field, &back), 0u);
    EXPECT_EQ(back, c.source);
  }
  std::string out;
  EXPECT_EQ(SPKContainerPath("FW.ELF4", &out), static_cast<DWORD>(ERROR_INVALID_NAME));
  // A file already named like a container would be replaced by its own container.
  EXPECT_EQ(SPKContainerPath("FW.~IN", &out), static_cast<DWORD>(ERROR_INVALID_NAME));
  const CHAR self[4] = {'~', 'I', 'N', 0};
  EXPECT_EQ(SPKExpandedPath("FW.~IN", self, &out), static_cast<DWORD>(ERROR_INVALID_NAME));
  const CHAR up[4] = {'.', '.', 0, 0};
  EXPECT_EQ(SPKExpandedPath("FW.~IN", up, &out), static_cast<DWORD>(ERROR_INVALID_NAME));
}

}  // namespace
