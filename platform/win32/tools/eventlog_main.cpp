// orb-eventlog: lists the entries of the machine's event log with their
// formatted texts, oldest first.
//
//   orb-eventlog            every entry
//   orb-eventlog -n COUNT   the last COUNT entries
//   orb-eventlog --count    only the number of entries
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "win32/eventlog.h"
#include "win32/machine.h"
#include "win32/machine_paths.h"
#include "win32/usage.h"

namespace {

void PrintText(const std::string& text) {
  std::string line;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n') {
      if (!line.empty()) std::printf("    %s\n", line.c_str());
      line.clear();
      continue;
    }
    line += c;
  }
  if (!line.empty()) std::printf("    %s\n", line.c_str());
}

constexpr const char* kUsage =
    "usage: orb-eventlog [-n COUNT | --count]\n"
    "  lists the machine's event log with each entry's text, oldest first:\n"
    "  every entry, the last COUNT entries (-n) or only their number (--count)\n";

int Usage() { return orb::win32::RefuseUsage(kUsage); }

}  // namespace

int main(int argc, char** argv) {
  long last = -1;
  bool countOnly = false;
  if (int status = orb::win32::CheckOptions(argc, argv, kUsage, {"--count"}); status >= 0) return status;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--count") == 0) {
      countOnly = true;
    } else if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc) {
      char* end = nullptr;
      last = std::strtol(argv[++i], &end, 10);
      if (!end || *end || last < 0) return Usage();
    } else {
      return Usage();
    }
  }
  std::vector<orb::eventlog::Entry> entries;
  if (!orb::eventlog::ReadAll(entries)) {
    const std::string why = orb::machine::LayoutError();
    std::fprintf(stderr, "orb-eventlog: the event log of the machine at %s cannot be read%s%s\n",
                 orb::machine::Root().c_str(), why.empty() ? "" : ": ", why.c_str());
    return 1;
  }
  if (countOnly) {
    std::printf("%zu\n", entries.size());
    return 0;
  }
  std::printf("Event log of the machine at %s: %zu entries\n", orb::machine::Root().c_str(), entries.size());
  std::size_t first = 0;
  if (last >= 0 && static_cast<std::size_t>(last) < entries.size()) first = entries.size() - static_cast<std::size_t>(last);
  for (std::size_t i = first; i < entries.size(); ++i) {
    const auto& e = entries[i];
    time_t t = static_cast<time_t>(e.timeWrittenMs / 1000);
    struct tm tm;
    char when[32] = "?";
    if (localtime_r(&t, &tm)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &tm);
    std::printf("#%lld %s %s %s %s id 0x%08X\n", static_cast<long long>(e.record), when, e.log.c_str(),
                orb::eventlog::TypeName(e.type), e.source.c_str(), static_cast<unsigned>(e.eventId));
    PrintText(e.text);
  }
  return 0;
}
