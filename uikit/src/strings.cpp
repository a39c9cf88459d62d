#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "uikit/util.h"
#include "win32/format.h"

char* DupString(const char* text, int length) {
  if (!text) return nullptr;
  size_t n = length < 0 ? std::strlen(text) : strnlen(text, static_cast<size_t>(length));
  char* copy = static_cast<char*>(std::malloc(n + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text, n);
  copy[n] = '\0';
  return copy;
}

void CopyBounded(const char* source, int length, char* target, int size) {
  if (!target || size <= 0) return;
  size_t n = 0;
  if (source) {
    size_t limit = static_cast<size_t>(size - 1);
    if (length >= 0 && static_cast<size_t>(length) < limit) limit = static_cast<size_t>(length);
    n = strnlen(source, limit);
  }
  std::memcpy(target, source ? source : "", n);
  target[n] = '\0';
}

int CopyUntil(const char* text, char* target, int max) {
  int n = 0;
  if (!text || !target) return 0;
  while (n < max && text[n]) {
    target[n] = text[n];
    ++n;
  }
  return n;
}

int CountChar(const void* block, int byte, int length) {
  const BYTE* p = static_cast<const BYTE*>(block);
  int count = 0;
  for (int i = 0; i < length; ++i)
    if (p[i] == static_cast<BYTE>(byte)) ++count;
  return count;
}

namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int Unescape(const char* text, char* target, int max) {
  if (!text) {
    if (target && max > 0) *target = '\0';
    return 0;
  }
  int n = 0;
  auto put = [&](char c) {
    if (n >= max) return false;
    target[n++] = c;
    return true;
  };
  const char* p = text;
  while (*p && n < max) {
    if (*p != '\\') {
      put(*p++);
      continue;
    }
    char c = p[1];
    switch (c) {
      case '\\': put('\\'); p += 2; continue;
      case 'a': put(7); p += 2; continue;
      case 'b': put(8); p += 2; continue;
      case 'f': put(12); p += 2; continue;
      case 'n': put(10); p += 2; continue;
      case 'r': put(13); p += 2; continue;
      case 't': put(9); p += 2; continue;
      case 'v': put(11); p += 2; continue;
      case 'x':
      case 'X': {
        // Two hexadecimal digits give a byte; otherwise the digit read so
        // far and the first other character are dropped.
        p += 2;
        int hi = HexValue(*p);
        if (hi < 0) {
          if (*p) ++p;
          continue;
        }
        ++p;
        int lo = HexValue(*p);
        if (lo < 0) {
          if (*p) ++p;
          continue;
        }
        ++p;
        put(static_cast<char>(hi * 16 + lo));
        continue;
      }
      default:
        if (c >= '0' && c <= '9') {
          put(static_cast<char>(c - '0'));
          p += 2;
          continue;
        }
        put('\\');  // any other character keeps its backslash
        ++p;
        if (c && put(c)) ++p;
        continue;
    }
  }
  return n;
}

int Escape(char* target, int size, const BYTE* source, int length) {
  if (!target || size <= 0) return 0;
  int n = 0;
  for (int i = 0; i < length; ++i) {
    char item[5];
    int itemLength;
    BYTE b = source[i];
    if (b >= 0x20 && b <= 0x7E) {
      item[0] = static_cast<char>(b);
      itemLength = 1;
    } else if (b <= 9) {
      item[0] = '\\';
      item[1] = static_cast<char>('0' + b);
      itemLength = 2;
    } else {
      std::snprintf(item, sizeof item, "\\x%02x", b);
      itemLength = 4;
    }
    if (n + itemLength + 1 > size) break;
    std::memcpy(target + n, item, static_cast<size_t>(itemLength));
    n += itemLength;
  }
  target[n] = '\0';
  return n;
}

void SplitSeconds(DWORD* seconds, DWORD* minutes, DWORD* hours) {
  if (minutes) *minutes = 0;
  if (hours) *hours = 0;
  if (*seconds >= 60 && minutes) {
    *minutes = *seconds / 60;
    *seconds %= 60;
    if (*minutes >= 60 && hours) {
      *hours = *minutes / 60;
      *minutes %= 60;
    }
  }
}

int WrapText(char* text, int capacity, int width, int length) {
  if (!text) return 0;
  int len = length < 0 ? static_cast<int>(std::strlen(text)) : length;
  if (width <= 0) return len;
  int pos = 0;  // start of the current line
  while (len - pos > width) {
    const char* end = static_cast<const char*>(std::memchr(text + pos, '\n', static_cast<size_t>(width) + 1));
    if (end) {
      pos = static_cast<int>(end - text) + 1;
      continue;
    }
    int blank = -1;
    for (int i = pos + width; i >= pos; --i)
      if (text[i] == ' ') {
        blank = i;
        break;
      }
    if (blank >= 0) {
      text[blank] = '\n';
      pos = blank + 1;
      continue;
    }
    if (len + 1 >= capacity - 1) break;  // no room to insert a line end
    int at = pos + width;
    std::memmove(text + at + 1, text + at, static_cast<size_t>(len - at));
    text[at] = '\n';
    ++len;
    text[len] = '\0';
    pos = at + 1;
  }
  return len;
}

int GetSystemErrorText(DWORD code, char* target, int size) {
  if (!target || size <= 0) return 0;
  // The system's text is taken as it stands: its inserts are never expanded.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code,
                           MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT), target, static_cast<DWORD>(size), nullptr);
  if (n == 0) *target = '\0';
  return static_cast<int>(n);
}
