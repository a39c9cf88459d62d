// orb-root-info: creates the machine root's layout when it is missing and
// says what the root holds (its folders, the registry's key count and the
// number of event log entries).
#include <cstdio>
#include <vector>

#include "win32/eventlog.h"
#include "win32/machine.h"
#include "win32/machine_paths.h"
#include "win32/registry.h"
#include "win32/usage.h"

int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "usage: orb-root-info\n"
      "  lays out the machine root (ORB_MACHINE_ROOT) when it is missing and says what it holds\n";
  if (int status = orb::win32::CheckOptions(argc, argv, kUsage); status >= 0) return status;
  if (argc > 1) return orb::win32::RefuseUsage(kUsage);
  std::string root = orb::machine::Root();
  if (!orb::machine::EnsureLayout()) {
    std::fprintf(stderr, "orb-root-info: cannot lay out the machine root %s: %s\n", root.c_str(),
                 orb::machine::LayoutError().c_str());
    return 1;
  }
  std::printf("Machine root:        %s\n", root.c_str());
  std::printf("Drive C:             %s/c\n", orb::machine::DrivesDirectory().c_str());
  std::printf("Windows directory:   %s\n", orb::machine::kWindowsDirectory);
  std::printf("System directory:    %s\n", orb::machine::kSystemDirectory);
  std::printf("Install directory:   %s\n", orb::machine::kInstallDirectory);
  std::printf("Registry:            %s\n", orb::machine::RegistryDatabasePath().c_str());
  long long keys = orb::registry::CountKeys();
  if (keys < 0) {
    std::fprintf(stderr, "orb-root-info: the registry cannot be read\n");
    return 1;
  }
  std::printf("Registry keys:       %lld\n", keys);
  std::printf("Event log:           %s\n", orb::machine::EventLogDatabasePath().c_str());
  std::vector<orb::eventlog::Entry> entries;
  if (!orb::eventlog::ReadAll(entries)) {
    std::fprintf(stderr, "orb-root-info: the event log cannot be read\n");
    return 1;
  }
  std::printf("Event log entries:   %zu\n", entries.size());
  return 0;
}
