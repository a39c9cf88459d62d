#include "win32/usage.h"

#include <cstdio>
#include <cstring>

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

}  // namespace orb::win32
