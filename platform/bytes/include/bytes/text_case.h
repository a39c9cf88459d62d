// The case of text in ASCII: only the letters 'a' to 'z' and 'A' to 'Z'
// change; every other byte (a code page's letters above 0x7F too) stays as it
// is, whatever the locale. For names that are matched without regard to case
// (keys, services, devices, files, keywords).
#pragma once

#include <string>
#include <string_view>

namespace orb::bytes {

constexpr char Upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
constexpr char Lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Upper(c);
  return out;
}
inline std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = Lower(c);
  return out;
}

}  // namespace orb::bytes
