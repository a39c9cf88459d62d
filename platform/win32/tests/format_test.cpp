#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "win32/win32.h"

namespace {

struct Case {
  const char* format;
  std::string expected;
  std::string actual;
};

template <class... Args>
std::string W(const char* format, Args... args) {
  char buf[1100];
  std::memset(buf, 'Z', sizeof buf);
  int n = wsprintf(buf, format, args...);
  EXPECT_EQ(static_cast<std::size_t>(n), std::strlen(buf)) << format;
  return std::string(buf);
}

TEST(Wsprintf, Conversions) {
  const char16_t wide[] = u"w\u00e9de";
  const Case cases[] = {
      {"%d", "-42", W("%d", -42)},
      {"%i", "17", W("%i", 17)},
      {"%u", "4294967295", W("%u", -1)},
      {"%x", "ffffffff", W("%x", -1)},
      {"%X", "ABCDEF", W("%X", 0xABCDEF)},
      {"%02X", "0A", W("%02X", 10)},
      {"%02X wide", "1FF", W("%02X", 0x1FF)},
      {"%04x", "00be", W("%04x", 0xBE)},
      {"%08lX", "0000ABCD", W("%08lX", DWORD{0xABCD})},
      {"%lu", "4000000000", W("%lu", DWORD{4000000000u})},
      {"%ld", "-7", W("%ld", LONG{-7})},
      {"%lx", "deadbeef", W("%lx", DWORD{0xDEADBEEF})},
      {"%03d", "007", W("%03d", 7)},
      {"%05d negative", "-0042", W("%05d", -42)},
      {"%-5d|", "42   |", W("%-5d|", 42)},
      {"%-05d| ('-' wins)", "42   |", W("%-05d|", 42)},
      {"%5d", "   42", W("%5d", 42)},
      {"%-10lu|", "123       |", W("%-10lu|", DWORD{123})},
      {"%1.1d", "1", W("%1.1d", 1)},
      {"%.3d", "005", W("%.3d", 5)},
      {"%#x", "0x1f", W("%#x", 31)},
      {"%#X", "0X1F", W("%#X", 31)},
      {"%hd", "-1", W("%hd", 0xFFFF)},
      {"%hu", "65535", W("%hu", -1)},
      {"%I64u", "18446744073709551615", W("%I64u", ~0ull)},
      {"%I64d", "-5000000000", W("%I64d", -5000000000ll)},
      {"%I64X", "123456789A", W("%I64X", 0x123456789Aull)},
      {"%s", "text", W("%s", "text")},
      {"%hs", "text", W("%hs", "text")},
      {"%s null", "(null)", W("%s", static_cast<const char*>(nullptr))},
      {"%-6s|", "ab    |", W("%-6s|", "ab")},
      {"%6s", "    ab", W("%6s", "ab")},
      {"%.2s", "ab", W("%.2s", "abcdef")},
      {"%ls", "w\xC3\xA9" "de", W("%ls", wide)},
      {"%S", "w\xC3\xA9" "de", W("%S", wide)},
      {"%c", "A", W("%c", 'A')},
      {"%3c", "  A", W("%3c", 'A')},
      {"%%", "100%", W("100%%")},
      {"mixed", "TRNK vServiceMain(012): [vServiceMain] begin",
       W("TRNK %s(%03d): [%s] begin", "vServiceMain", 12, "vServiceMain")},
      {"%f is not a conversion", "f", W("%f", 1)},
      {"%p", std::string(2 * sizeof(void*) - 2, '0') + "AB", W("%p", reinterpret_cast<void*>(0xAB))},
      {"trailing %", "x", W("x%")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, c.expected) << c.format;
}

TEST(Wsprintf, StopsAt1023Characters) {
  std::string big(2000, 'a');
  char buf[1100];
  std::memset(buf, 'Z', sizeof buf);
  EXPECT_EQ(wsprintf(buf, "%s%s", big.c_str(), "tail"), 1023);
  EXPECT_EQ(std::strlen(buf), 1023u);
  EXPECT_EQ(buf[1024], 'Z') << "nothing written past the NUL";
}

TEST(Format, BoundedAndUnboundedForms) {
  char small[6];
  EXPECT_EQ(orb::win32::FormatTo(small, sizeof small, "%d-%s", 12345, "tail"), 5);
  EXPECT_STREQ(small, "12345");
  EXPECT_EQ(orb::win32::Format("%s", std::string(3000, 'b').c_str()).size(), 3000u);
}

TEST(InsertStrings, InsertsAndEscapes) {
  struct InsertCase {
    const char* text;
    std::vector<std::string> strings;
    std::string expected;
  };
  const InsertCase cases[] = {
      {"The Device %1 has been successfully created.%nIts symbolic link name is %2.",
       {"\\Device\\OrbGT4", "\\DosDevices\\GT4"},
       "The Device \\Device\\OrbGT4 has been successfully created.\r\nIts symbolic link name is \\DosDevices\\GT4."},
      {"%2 before %1", {"one", "two"}, "two before one"},
      {"%10 is ten", {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j"}, "j is ten"},
      {"missing %3 stays", {"a"}, "missing %3 stays"},
      {"100%% sure%. %!", {}, "100% sure. !"},
      {"cut here%0 never shown", {}, "cut here"},
      {"tab%tcr%r", {}, "tab\tcr\r"},
      {"[%1!-5s!]", {"ab"}, "[ab   ]"},
      {"text line\r\n", {}, "text line\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(orb::win32::InsertStrings(c.text, c.strings), c.expected) << c.text;
}

// A message text comes from a stored table that anyone may have written: an
// insertion's conversion is used only when it inserts exactly that one string
// with a sensible width, and otherwise stays in the text as written.
TEST(InsertStrings, HostileConversionsStayAsText) {
  struct HostileCase {
    const char* text;
    std::string expected;
  };
  const HostileCase cases[] = {
      {"%1!s%s%s%s%s%s!", "%1!s%s%s%s%s%s!"},
      {"%1!s%n!", "%1!s%n!"},
      {"%1!x%s!", "%1!x%s!"},
      {"%1!*s!", "%1!*s!"},
      {"%1!.*s!", "%1!.*s!"},
      {"%1!%!", "%1!%!"},
      {"%1!!", "%1!!"},
      {"%1!n!", "%1!n!"},
      {"%1!f!", "%1!f!"},
      {"%1!s !", "%1!s !"},
      {"%1!999999999s!", "%1!999999999s!"},
      {"%1!2147483648s!", "%1!2147483648s!"},
      {"%1!99999999999999999999s!", "%1!99999999999999999999s!"},
      {"%1!.2147483648s!", "%1!.2147483648s!"},
      {"%1!-4294967296s!", "%1!-4294967296s!"},
      {"[%1!8s!]", "[    text]"},
      {"[%1!-6.2s!]", "[te    ]"},
      {"[%1!ls!]", "[text]"},
      {"[%1!S!]", "[text]"},
      {"[%1!hs!]", "[text]"},
      {"[%1!d!]", "[text]"},
      {"[%1!04X!]", "[text]"},
      {"[%1!I64u!]", "[text]"},
  };
  for (const auto& c : cases) EXPECT_EQ(orb::win32::InsertStrings(c.text, {"text"}), c.expected) << c.text;
}

// The same conversions through FormatMessage with arguments: refused ones
// stay as text and consume nothing, so the arguments that follow keep their
// places.
TEST(MessageTexts, HostileConversionsWithArguments) {
  struct ArgCase {
    const char* text;
    std::string expected;
  };
  const ArgCase cases[] = {
      {"%1!s%s%s%s! %2!d!", "%1!s%s%s%s! 7"},
      {"%1!x%p%s! %2!d!", "%1!x%p%s! 7"},
      {"%1!999999999s! %2!d!", "%1!999999999s! 7"},
      {"%1!2147483648d! %2!d!", "%1!2147483648d! 7"},
      {"%1!*d! %2!d!", "%1!*d! 7"},
      {"[%1!6s!] %2!03d!", "[  disk] 007"},
  };
  for (const auto& c : cases) {
    char buf[256];
    DWORD_PTR array[] = {reinterpret_cast<DWORD_PTR>("disk"), 7};
    DWORD n = FormatMessage(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY, c.text, 0, 0, buf, sizeof buf,
                            reinterpret_cast<va_list*>(array));
    EXPECT_EQ(std::string(buf, n), c.expected) << c.text;
  }
}

// Widths and precisions far beyond any text neither overflow nor allocate
// what they name: they are held to the field bound.
TEST(Format, HugeWidthsAreBounded) {
  EXPECT_EQ(orb::win32::Format("%999999999d", 1).size(), orb::win32::kMaxFieldWidth);
  EXPECT_EQ(orb::win32::Format("%2147483648s", "x").size(), orb::win32::kMaxFieldWidth);
  EXPECT_EQ(orb::win32::Format("%.99999999999999999999d", 1).size(), orb::win32::kMaxFieldWidth);
  EXPECT_EQ(orb::win32::Format("%.2147483649s", "abc"), "abc");
}

TEST(MessageTexts, SystemTexts) {
  struct TextCase {
    DWORD code;
    const char* text;
  };
  const TextCase cases[] = {
      {ERROR_SUCCESS, "The operation completed successfully.\r\n"},
      {ERROR_FILE_NOT_FOUND, "The system cannot find the file specified.\r\n"},
      {ERROR_ACCESS_DENIED, "Access is denied.\r\n"},
      {ERROR_INVALID_PARAMETER, "The parameter is incorrect.\r\n"},
      {ERROR_CANCELLED, "The operation was canceled by the user.\r\n"},
      {ERROR_SERVICE_DOES_NOT_EXIST, "The specified service does not exist as an installed service.\r\n"},
  };
  char buf[256];
  for (const auto& c : cases) {
    DWORD n = FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, c.code,
                            MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), buf, sizeof buf, nullptr);
    EXPECT_EQ(n, std::strlen(c.text)) << c.code;
    EXPECT_STREQ(buf, c.text) << c.code;
  }
  SetLastError(0);
  EXPECT_EQ(FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0x20000001, 0, buf, sizeof buf, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);

  // Too small a buffer.
  SetLastError(0);
  EXPECT_EQ(FormatMessage(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_FILE_NOT_FOUND, 0, buf, 10, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  // Allocated text, and the maximum width that turns line ends into blanks.
  char* text = nullptr;
  DWORD n = FormatMessage(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_MAX_WIDTH_MASK,
                          nullptr, ERROR_ACCESS_DENIED, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(n, 18u);
  EXPECT_STREQ(text, "Access is denied. ");
  EXPECT_EQ(LocalFree(text), nullptr);
}

TEST(MessageTexts, FromStringWithArguments) {
  char buf[256];
  DWORD_PTR array[] = {reinterpret_cast<DWORD_PTR>("disk"), 42, 0x1F};
  DWORD n = FormatMessage(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY,
                          "%1 has %2!d! errors (%3!04X!)%n", 0, 0, buf, sizeof buf,
                          reinterpret_cast<va_list*>(array));
  EXPECT_STREQ(buf, "disk has 42 errors (001F)\r\n");
  EXPECT_EQ(n, std::strlen(buf));

  auto viaList = [&](const char* format, ...) {
    va_list args;
    va_start(args, format);
    DWORD r = FormatMessage(FORMAT_MESSAGE_FROM_STRING, format, 0, 0, buf, sizeof buf, &args);
    va_end(args);
    return r;
  };
  viaList("%1: %2!u!", "count", 7u);
  EXPECT_STREQ(buf, "count: 7");

  FormatMessage(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_IGNORE_INSERTS, "keep %1 as is%n", 0, 0, buf, sizeof buf,
                nullptr);
  EXPECT_STREQ(buf, "keep %1 as is\r\n");
}

}  // namespace
