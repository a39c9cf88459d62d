// The rules of the tester's command line and of its parameters dialog.
#include <cctype>
#include <cstring>

#include "echobench/echobench.h"

void EchoBenchParseCmdLine(EchoBenchContext* c, const char* cmdLine) {
  c->forcedAdapterGiven = 0;
  c->forcedAdapter = 0;
  if (!cmdLine) return;
  const char* p = cmdLine;
  if (*p == '"') {
    const char* close = std::strchr(p + 1, '"');
    p = close ? close + 1 : p + std::strlen(p);
  } else {
    while (*p && *p != ' ') ++p;
  }
  while (*p == ' ') ++p;
  if ((p[0] == '/' || p[0] == '\\') && (p[1] == 'c' || p[1] == 'C') && p[2] == ':') {
    c->forcedAdapterGiven = 1;
    long n = 0;
    const char* d = p + 3;
    bool digits = false;
    while (std::isdigit(static_cast<unsigned char>(*d)) && n < 1000) {
      n = n * 10 + (*d++ - '0');
      digits = true;
    }
    c->forcedAdapter = digits && n >= 0 && n < kEchoAdapters ? static_cast<int32_t>(n) : 0;
  }
}

int32_t ParseIterations(const char* text, int32_t previous) {
  if (!text || !*text) return previous;
  // The dialog reads at most nine characters of the box.
  long value = 0;
  for (const char* p = text; *p && p < text + 9; ++p) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return previous;
    value = value * 10 + (*p - '0');
  }
  if (value <= 0) return previous;
  return value > 32000 ? 32000 : static_cast<int32_t>(value);
}

int CheckSubAddressText(const char* text) {
  if (!text || std::strlen(text) < 2) return SUBADDR_REFUSED;
  for (const char* p = text + 1; *p; ++p)
    if (!std::isdigit(static_cast<unsigned char>(*p))) return SUBADDR_REFUSED;
  return text[0] == 'P' ? SUBADDR_OK : SUBADDR_UNUSUAL;
}
