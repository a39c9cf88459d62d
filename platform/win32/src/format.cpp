#include "win32/format.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace orb::win32 {
namespace {

// Appends to a string, dropping what goes beyond `cap` characters.
struct Sink {
  std::string& out;
  std::size_t cap;
  void Put(char c) {
    if (out.size() < cap) out.push_back(c);
  }
  void Put(std::string_view s) {
    for (char c : s) Put(c);
  }
  void Pad(char c, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) Put(c);
  }
};

enum class Size { Default, Short, Long, Wide64 };

struct Spec {
  bool left = false;
  bool zero = false;
  bool alt = false;
  int width = 0;
  int precision = -1;
  Size size = Size::Default;
  char type = 0;
};

// Reads a conversion after its '%'. Returns the position after it.
const char* ParseSpec(const char* p, Spec& s) {
  for (;; ++p) {
    if (*p == '-') {
      s.left = true;
    } else if (*p == '0') {
      s.zero = true;
    } else if (*p == '#') {
      s.alt = true;
    } else {
      break;
    }
  }
  // Widths and precisions are held to the field bound as they are read, so
  // that no number of digits overflows them.
  auto number = [&p](int& value) {
    constexpr int kMax = static_cast<int>(kMaxFieldWidth);
    while (*p >= '0' && *p <= '9') value = std::min(value * 10 + (*p++ - '0'), kMax);
  };
  number(s.width);
  if (*p == '.') {
    ++p;
    s.precision = 0;
    number(s.precision);
  }
  if (*p == 'h') {
    s.size = Size::Short;
    ++p;
  } else if (*p == 'l') {
    s.size = Size::Long;
    ++p;
    if (*p == 'l') {
      s.size = Size::Wide64;
      ++p;
    }
  } else if (p[0] == 'I' && p[1] == '6' && p[2] == '4') {
    s.size = Size::Wide64;
    p += 3;
  }
  s.type = *p;
  return *p ? p + 1 : p;
}

void PutPadded(Sink& sink, const Spec& s, std::string_view body) {
  std::size_t pad = s.width > 0 && static_cast<std::size_t>(s.width) > body.size() ? s.width - body.size() : 0;
  if (!s.left) sink.Pad(' ', pad);
  sink.Put(body);
  if (s.left) sink.Pad(' ', pad);
}

void PutInteger(Sink& sink, const Spec& s, std::uint64_t magnitude, bool negative) {
  const bool hex = s.type == 'x' || s.type == 'X' || s.type == 'p';
  const char* digitsOf = s.type == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
  char buf[32];
  int n = 0;
  std::uint64_t v = magnitude;
  do {
    buf[n++] = digitsOf[hex ? v % 16 : v % 10];
    v = hex ? v / 16 : v / 10;
  } while (v != 0);
  std::string digits;
  if (!(s.precision == 0 && magnitude == 0)) {
    for (int i = n; i < s.precision; ++i) digits.push_back('0');
    while (n > 0) digits.push_back(buf[--n]);
  }
  std::string prefix;
  if (negative) prefix = "-";
  if (s.alt && (s.type == 'x' || s.type == 'X') && magnitude != 0) prefix = s.type == 'x' ? "0x" : "0X";
  const std::size_t len = prefix.size() + digits.size();
  if (!s.left && s.zero && s.precision < 0 && s.width > 0 && static_cast<std::size_t>(s.width) > len) {
    sink.Put(prefix);
    sink.Pad('0', s.width - len);
    sink.Put(digits);
    return;
  }
  PutPadded(sink, s, prefix + digits);
}

void AppendUtf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

std::string WideToUtf8(const char16_t* w, int maxUnits) {
  std::string out;
  for (int i = 0; w[i] && (maxUnits < 0 || i < maxUnits); ++i) {
    std::uint32_t cp = w[i];
    if (cp >= 0xD800 && cp < 0xDC00 && w[i + 1] >= 0xDC00 && w[i + 1] < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (w[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp < 0xE000) {
      cp = 0xFFFD;
    }
    AppendUtf8(out, cp);
  }
  return out;
}

void FormatInto(std::string& out, std::size_t cap, const char* format, va_list args) {
  Sink sink{out, cap};
  if (!format) return;
  for (const char* p = format; *p;) {
    if (*p != '%') {
      sink.Put(*p++);
      continue;
    }
    Spec s;
    const char* next = ParseSpec(p + 1, s);
    switch (s.type) {
      case '%':
        sink.Put('%');
        break;
      case 'c':
      case 'C': {
        const bool wide = s.type == 'C' ? s.size != Size::Short : s.size == Size::Long;
        int c = va_arg(args, int);
        std::string body;
        if (wide) {
          AppendUtf8(body, static_cast<char16_t>(c));
        } else {
          body.push_back(static_cast<char>(c));
        }
        PutPadded(sink, s, body);
        break;
      }
      case 's':
      case 'S': {
        const bool wide = s.type == 'S' ? s.size != Size::Short : s.size == Size::Long;
        std::string body;
        if (wide) {
          const auto* w = va_arg(args, const char16_t*);
          body = w ? WideToUtf8(w, s.precision) : std::string("(null)");
        } else {
          const char* c = va_arg(args, const char*);
          if (!c) c = "(null)";
          std::size_t len = s.precision >= 0 ? strnlen(c, s.precision) : std::strlen(c);
          body.assign(c, len);
        }
        PutPadded(sink, s, body);
        break;
      }
      case 'd':
      case 'i': {
        std::int64_t v;
        if (s.size == Size::Wide64) {
          v = va_arg(args, long long);
        } else if (s.size == Size::Short) {
          v = static_cast<short>(va_arg(args, int));
        } else {
          v = va_arg(args, int);
        }
        PutInteger(sink, s, v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v), v < 0);
        break;
      }
      case 'u':
      case 'x':
      case 'X': {
        std::uint64_t v;
        if (s.size == Size::Wide64) {
          v = va_arg(args, unsigned long long);
        } else if (s.size == Size::Short) {
          v = static_cast<unsigned short>(va_arg(args, unsigned int));
        } else {
          v = va_arg(args, unsigned int);
        }
        PutInteger(sink, s, v, false);
        break;
      }
      case 'p': {
        s.precision = static_cast<int>(2 * sizeof(void*));
        PutInteger(sink, s, reinterpret_cast<std::uintptr_t>(va_arg(args, void*)), false);
        break;
      }
      case 0:
        break;
      default:
        sink.Put(s.type);
        break;
    }
    p = next;
  }
}

}  // namespace

int FormatToV(char* out, std::size_t size, const char* format, va_list args) {
  if (!out || size == 0) return 0;
  std::string s;
  FormatInto(s, size - 1, format, args);
  std::memcpy(out, s.data(), s.size());
  out[s.size()] = 0;
  return static_cast<int>(s.size());
}

int FormatTo(char* out, std::size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = FormatToV(out, size, format, args);
  va_end(args);
  return n;
}

std::string FormatV(const char* format, va_list args) {
  std::string s;
  FormatInto(s, std::string::npos, format, args);
  return s;
}

std::string Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = FormatV(format, args);
  va_end(args);
  return s;
}

}  // namespace orb::win32

extern "C" int wvsprintfA(LPSTR out, LPCSTR format, va_list args) {
  return orb::win32::FormatToV(out, orb::win32::kWsprintfMaxChars + 1, format, args);
}

extern "C" int wsprintfA(LPSTR out, LPCSTR format, ...) {
  va_list args;
  va_start(args, format);
  int n = wvsprintfA(out, format, args);
  va_end(args);
  return n;
}
