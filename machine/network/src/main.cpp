// orb-network: the far end of the machine's lines, for a person at a
// terminal. It speaks to the running kernel host of the machine root.
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "network/peer.h"
#include "win32/clock.h"
#include "win32/usage.h"

namespace {

constexpr const char* kUsage =
    "usage: orb-network COMMAND...      runs one command on the running machine (the commands below)\n"
    "       orb-network run FILE        runs a script: one command a line, # comments,\n"
    "                                   \"sleep MS\" waits; stops at the first refused command\n"
    "       orb-network watch           prints what happens, as it happens (Ctrl-C ends)\n"
    "       orb-network help            this text (also --help); needs no running machine\n";

void Usage() { std::fputs(kUsage, stderr); }

// The usage and every command, a line each, without the machine.
int Help() {
  std::fputs(kUsage, stdout);
  std::puts("\nThe far end of the machine's lines; CARD is a card's slot, PORT a port from 0:");
  for (const std::string& l : orb::network::HelpLines()) std::printf("  %s\n", l.c_str());
  return 0;
}

int Run(orb::network::Peer& peer, const std::string& line, bool echo) {
  std::vector<std::string> answer;
  if (echo) std::printf("> %s\n", line.c_str());
  bool ok = peer.Command(line, &answer);
  for (const std::string& l : answer) std::printf(ok ? "%s%s\n" : "%serror: %s\n", echo ? "  " : "", l.c_str());
  std::fflush(stdout);
  return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    Usage();
    return 2;
  }
  if (argc == 2 && (std::string(argv[1]) == "help" || std::string(argv[1]) == "--help")) return Help();
  if (int status = orb::win32::CheckOptions(argc, argv, kUsage); status >= 0) return status;
  std::string error;
  auto peer = orb::network::Peer::Connect(&error);
  if (!peer) {
    std::fprintf(stderr, "orb-network: %s\n", error.c_str());
    return 2;
  }
  std::string first = argv[1];
  if (first == "run") {
    if (argc != 3) {
      Usage();
      return 2;
    }
    std::ifstream in(argv[2]);
    if (!in) {
      std::fprintf(stderr, "orb-network: cannot read %s\n", argv[2]);
      return 2;
    }
    int number = 0;
    for (std::string line; std::getline(in, line);) {
      ++number;
      size_t at = line.find_first_not_of(" \t\r");
      if (at == std::string::npos || line[at] == '#') continue;
      line = line.substr(at);
      while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
      if (line.rfind("sleep ", 0) == 0) {
        char* end = nullptr;
        unsigned long ms = std::strtoul(line.c_str() + 6, &end, 10);
        if (!end || *end || ms > 600000) {
          std::fprintf(stderr, "orb-network: %s line %d: sleep MS (at most 600000)\n", argv[2], number);
          return 1;
        }
        std::printf("> %s\n", line.c_str());
        orb::clk::SleepFor(ms);
        continue;
      }
      if (Run(*peer, line, true) != 0) {
        std::fprintf(stderr, "orb-network: %s line %d refused\n", argv[2], number);
        return 1;
      }
    }
    return 0;
  }
  if (first == "watch" && argc == 2) {
    for (;;) {
      if (Run(*peer, "events", false) != 0) return 1;
      orb::clk::SleepFor(200);
    }
  }
  std::string line = first;
  for (int i = 2; i < argc; ++i) line += std::string(" ") + argv[i];
  return Run(*peer, line, false);
}
