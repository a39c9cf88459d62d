#include "win32/usage.h"

#include <cstdio>
#include <cstring>

#include "win32/format.h"

namespace orb::win32 {

namespace {

const char* ProgramName(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

int ShowUsage(const char* usage) {
  std::fputs(usage, stdout);
  std::fflush(stdout);
  return 0;
}

int RefuseUsage(const char* usage) {
  std::fputs(usage, stderr);
  return kUsageError;
}

int CheckOptions(int argc, char** argv, const char* usage, std::initializer_list<const char*> known) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--help") == 0) return ShowUsage(usage);
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--", 2) != 0) continue;
    bool taken = false;
    for (const char* k : known) taken = taken || std::strcmp(argv[i], k) == 0;
    if (!taken) {
      std::fprintf(stderr, "%s: unknown option %s\n", ProgramName(argv[0]), argv[i]);
      return RefuseUsage(usage);
    }
  }
  return -1;
}

std::string ErrorText(DWORD error) {
  char text[512] = {};
  if (FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, error, 0, text, sizeof text,
                     nullptr) == 0)
    std::snprintf(text, sizeof text, "error 0x%08X", static_cast<unsigned>(error));
  std::string s = text;
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

}  // namespace orb::win32
