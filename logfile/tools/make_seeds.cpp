// Writes the fuzz seed corpus of the log reader: one valid file of every
// layout. Usage: orb_logfile_seeds <folder>
#include <cstdio>
#include <string>
#include <vector>

#include "log_fixtures.h"
#include "win32/usage.h"

int main(int argc, char** argv) {
  constexpr const char* kUsage =
      "usage: orb_logfile_seeds FOLDER\n"
      "  writes the log reader's fuzz seeds into FOLDER: one valid file of every layout\n";
  if (int status = orb::win32::CheckOptions(argc, argv, kUsage); status >= 0) return status;
  if (argc != 2 || argv[1][0] == '-') return orb::win32::RefuseUsage(kUsage);
  using namespace orb::logfile::fixtures;
  struct Seed {
    const char* name;
    std::vector<BYTE> bytes;
  } seeds[] = {
      {"v1_20.olf", Version1File()},   {"v3_10.olf", Version0File()},
      {"v4_0.olf", Version40File()},   {"v4_5.olf", Version41File()},
      {"v4_13.olf", Version413File()}, {"v4_15.olf", Version415File()},
      {"v4_16.olf", CurrentFile()},
  };
  for (const Seed& s : seeds) {
    std::string path = std::string(argv[1]) + "/" + s.name;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f || std::fwrite(s.bytes.data(), 1, s.bytes.size(), f) != s.bytes.size()) {
      std::perror(path.c_str());
      return 1;
    }
    std::fclose(f);
  }
  return 0;
}
