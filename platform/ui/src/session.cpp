// A windowed program of the machine closes with it, between two messages.
#include <string>

#include "ui/session.h"
#include "win32/device.h"

namespace orb::ui {
namespace {

// The words that name the program closing with its machine.
std::string& ClosingWho() {
  static std::string who;
  return who;
}

void CloseAsTheMachineEnded(long pid) {
  EndBetweenMessages(ClosingWho() + ": the machine has stopped (its kernel host, process " + std::to_string(pid) +
                         ", ended): closing",
                     1);
}

}  // namespace

bool CloseWithMachine(const std::string& who) {
  ClosingWho() = who;
  return orb::win32::WatchKernelHost(CloseAsTheMachineEnded);
}

}  // namespace orb::ui
