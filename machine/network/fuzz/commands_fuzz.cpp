// The network peer's commands as anyone may type them (or send them over
// <root>/sockets/network): each line of the input is one command, run in
// the process of three plugged boards (a basic-rate, a primary-rate and a
// modem card). A command either does what it says or is refused with its
// reason. A wait gives up at once (the input's
// own bound is kept as part of its text), so that the run does not sleep.
#include <stdlib.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "board/board.h"
#include "board/network.h"
#include "network/peer.h"

namespace net = orb::board::net;

namespace {

void Fail(const char* what, const std::string& line) {
  std::fprintf(stderr, "network commands: %s: %s\n", what, line.c_str());
  std::abort();
}

// What the commands of one input may have changed goes back as it was.
void Reset() {
  net::SetAnswerRule({});
  net::SetEcho(true);
  net::SetCaptureWindow(8);
  net::TakeEvents();
  for (ULONG slot = 0; slot < orb::board::BoardCount(); ++slot) orb::board::SetFaults(slot, {});
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/orbfuzz-XXXXXX";
  if (::mkdtemp(folder) == nullptr) Fail("no folder for the machine root", folder);
  ::setenv("ORB_MACHINE_ROOT", (std::string(folder) + "/machine").c_str(), 1);
  for (ULONG device : {0x9003u, 0x9013u, 0x9033u}) {
    orb::board::BoardConfig config;
    config.deviceId = device;
    orb::board::Plug(config);
  }
  std::atexit(orb::board::UnplugAll);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start <= input.size()) {
    std::size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    std::string line = input.substr(start, end - start);
    start = end + 1;
    // The command is the line's first word, after any white space.
    const std::size_t first = line.find_first_not_of(" \t\n\v\f\r");
    if (first != std::string::npos && line.compare(first, 4, "wait") == 0 &&
        (first + 4 == line.size() || std::isspace(static_cast<unsigned char>(line[first + 4]))))
      line += " within 0";
    std::vector<std::string> answer;
    if (!orb::network::Execute(line, &answer) && answer.empty()) Fail("a command refused without its reason", line);
  }
  Reset();
  return 0;
}
