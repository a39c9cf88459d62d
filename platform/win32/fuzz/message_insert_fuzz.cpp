// Feeds arbitrary message texts to the insertion of strings and to
// FormatMessage with an argument array. Every argument points at a text that
// reads as a narrow and as a wide string, so any conversion that is let
// through is safe to apply to it; the result must stay within what the text
// can ask for.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "win32/win32.h"

namespace {

// "arg" and a NUL, then wide NULs: a narrow "arg", a wide string of two units.
alignas(8) const char kArgument[8] = {'a', 'r', 'g', 0, 0, 0, 0, 0};

// Each insertion adds at most a field or a string of the table, and each
// other character of the text at most two (a %n gives CR LF).
std::size_t Limit(std::size_t textSize, std::size_t longest) {
  return textSize * (orb::win32::kMaxFieldWidth + longest + 2) + 2;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> strings = {"one", "two", std::string(300, 'x'), "", "%1!s%s!"};
  const std::string inserted = orb::win32::InsertStrings(text, strings);
  if (inserted.size() > Limit(size, 300)) std::abort();

  // FormatMessage reads a NUL-ended text.
  const std::string source(text.substr(0, text.find('\0')));
  std::vector<DWORD_PTR> arguments(99, reinterpret_cast<DWORD_PTR>(kArgument));
  char* out = nullptr;
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ARGUMENT_ARRAY |
                                     FORMAT_MESSAGE_ALLOCATE_BUFFER,
                                 source.c_str(), 0, 0, reinterpret_cast<LPSTR>(&out), 0,
                                 reinterpret_cast<va_list*>(arguments.data()));
  if (out) {
    if (n > Limit(source.size(), 2 * sizeof(void*))) std::abort();
    LocalFree(out);
  }
  return 0;
}
