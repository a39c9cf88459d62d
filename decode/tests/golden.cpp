#include "golden.h"

#include <memory>
#include <sstream>

std::string B(size_t n) { return std::string(n, ' '); }

std::string DumpRow(const std::string& lead, const std::string& hex, const std::string& chars, char separator) {
  size_t count = (hex.size() + 1) / 3;
  return lead + hex + " " + B(49 - 3 * count) + separator + " " + chars;
}

std::string Row(int start, const std::string& hex, const std::string& chars) {
  std::istringstream in(hex);
  std::string byte, bytes;
  while (in >> byte) bytes += (bytes.empty() ? "" : " ") + byte;
  return DumpRow(B(static_cast<size_t>(start)), bytes, chars);
}

void ExpectGolden(const std::vector<GoldenFrame>& cases) {
  for (const GoldenFrame& c : cases) {
    auto lines = Decode(c.code, c.hex, {.flags = c.flags});
    EXPECT_EQ(lines, c.lines) << c.name << "\n" << Joined(lines);
  }
}

void ExpectPrefixesStayInside(const std::vector<GoldenFrame>& cases, const std::string& title,
                              const std::string& header) {
  const std::string start = header + title;
  for (const GoldenFrame& c : cases) {
    std::vector<BYTE> frame = Hex(c.hex);
    for (size_t n = 0; n <= frame.size(); ++n) {
      std::unique_ptr<BYTE[]> exact(new BYTE[n ? n : 1]);
      std::copy(frame.begin(), frame.begin() + static_cast<long>(n), exact.get());
      auto lines =
          DecodeFrameToText(c.code, exact.get(), static_cast<WORD>(n), {.header = header.c_str(), .flags = c.flags});
      ASSERT_FALSE(lines.empty()) << c.name << " prefix " << n;
      EXPECT_EQ(lines[0].substr(0, start.size()), start) << c.name << " prefix " << n << "\n" << Joined(lines);
      for (const std::string& line : lines) EXPECT_LE(line.size(), 1023u);
    }
  }
}

void CheckGolden(const std::vector<GoldenFrame>& cases) {
  ExpectGolden(cases);
  ExpectPrefixesStayInside(cases, "", "Hdr ");
}
