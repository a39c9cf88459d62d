#include "testsupport/installed_machine.h"

#include <sstream>

#include "testsupport/eventually.h"

namespace orb::test {

bool StartDefaultMachineHost(Program& host, const std::string& hostProgram) {
  if (!host.Start({hostProgram, "--default-machine"})) return false;
  const auto running = [&] { return host.Out().find("kernel host: running") != std::string::npos; };
  Eventually([&] { return running() || host.Ended(); }, std::chrono::seconds(120));
  return running() && !host.Ended();
}

bool InstalledMachine::Start(const std::string& hostProgram, const std::string& output) {
  ProgramOptions options;
  options.outputFile = output;
  if (!host_.Start({hostProgram, "--default-machine", "--call-manager"}, options)) return false;
  return Eventually(
      [&] {
        std::istringstream lines(host_.Out());
        size_t ended = 0;
        bool started = false;
        for (std::string line; std::getline(lines, line);) {
          started = started || line.find("kernel host: call manager: CvnTrunk started") != std::string::npos;
          if (line.rfind("kernel host: adapter ", 0) == 0 &&
              (line.find(" started with ") != std::string::npos || line.find(" not installed ") != std::string::npos))
            ++ended;
        }
        return started && ended == 11;
      },
      std::chrono::seconds(180));
}

}  // namespace orb::test
