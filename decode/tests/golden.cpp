#include "golden.h"

#include <sstream>

void CheckGolden(const std::vector<GoldenCase>& cases) {
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto lines = Decode(c.code, c.hex);
    EXPECT_EQ(lines, c.lines) << Joined(lines);
    CheckEveryPrefix(c.code, Hex(c.hex));
  }
}

void CheckEveryPrefix(BYTE code, const std::vector<BYTE>& frame) {
  for (size_t n = 0; n <= frame.size(); ++n) {
    std::vector<BYTE> prefix(frame.begin(), frame.begin() + static_cast<long>(n));
    prefix.shrink_to_fit();
    DecodeTextOptions options;
    options.header = "Hdr ";
    auto lines = DecodeFrameToText(code, prefix.empty() ? nullptr : prefix.data(), static_cast<WORD>(n), options);
    // The decoder always ends the header line, whatever the frame.
    ASSERT_FALSE(lines.empty()) << "prefix of " << n << " bytes";
    ASSERT_EQ(lines[0].rfind("Hdr ", 0), 0u) << lines[0];
    for (const std::string& line : lines) ASSERT_LE(line.size(), 1023u);
  }
}

std::string Row(int start, const std::string& hex, const std::string& chars) {
  std::istringstream in(hex);
  std::string byte, text(static_cast<size_t>(start), ' ');
  int count = 0;
  while (in >> byte) {
    text += byte + " ";
    ++count;
  }
  text += std::string(static_cast<size_t>(49 - 3 * count), ' ') + "@ " + chars;
  return text;
}
