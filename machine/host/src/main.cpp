// orb-kernel-host: plays the emulated machine's kernel until SIGINT or SIGTERM.
//
//   orb-kernel-host [--default-machine] [--call-manager]
//
// SIGHUP restarts the machine in place: the drivers and boards stop, the file
// operations left for the next start are carried out, and everything starts
// again (the setup's "restart Windows" asks for this). While it runs, the
// host names itself in <root>/kernel-host.pid.
// --default-machine writes the default three-board machine first when the
// machine root has no card keys. What the host does is printed on stdout,
// and later changes of the boards (an adapter going up or down, child
// devices appearing) as they happen.
// --call-manager starts the call manager service CvnTrunk once the machine
// runs (and after each restart) when a card with digital modems is
// installed, after giving it what its installation gives where that is
// missing (callmanager.h).
#include <fcntl.h>
#include <signal.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "callmanager.h"
#include "host/host.h"
#include "kernel/iomgr.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it; neither is used here
#include "win32/device.h"
#include "win32/machine.h"
#include "win32/machine_paths.h"
#include "win32/module.h"
#include "win32/usage.h"

namespace {

void ReportChanges(const std::vector<orb::host::BoardInfo>& before, const std::vector<orb::host::BoardInfo>& now) {
  for (const auto& b : now) {
    const orb::host::BoardInfo* was = nullptr;
    for (const auto& a : before)
      if (a.slot == b.slot) was = &a;
    if (was == nullptr || b.card == orb::host::kNoCard) continue;  // plugging and installing say so themselves
    const auto& a = *was;
    if (a.open != b.open)
      std::printf("kernel host: adapter %u is %s\n", static_cast<unsigned>(b.card), b.open ? "up" : "down");
    if (a.children != b.children)
      std::printf("kernel host: adapter %u: child devices %s\n", static_cast<unsigned>(b.card),
                  b.children.empty() ? "none" : orb::host::ChildList(b).c_str());
  }
  std::fflush(stdout);
}

// Tells the boards' changes as they happen: it looks again each time the
// device tree changes (an adapter going up or down wakes its watchers too),
// and sleeps in between.
class ChangeReporter {
 public:
  ChangeReporter()
      : thread_([this] {
          std::vector<orb::host::BoardInfo> boards = orb::host::Boards();
          for (;;) {
            // The count is read before the stop is looked at: a stop after it moves it.
            const std::uint64_t seen = orb::kernel::DeviceTreeChanges();
            if (stopping_) break;
            std::vector<orb::host::BoardInfo> now = orb::host::Boards();
            ReportChanges(boards, now);
            boards = std::move(now);
            orb::kernel::WaitForDeviceTreeChange(seen);
          }
        }) {}
  ~ChangeReporter() {
    stopping_ = true;
    orb::kernel::WakeDeviceTreeWatchers();
    thread_.join();
  }

 private:
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

// Names this process in the pid file before anything is served, so that a
// program that reaches the host finds the file whole: written under a
// passing name (never through a link planted there), then renamed into place.
bool WritePidFile(const std::string& path) {
  const std::string passing = path + ".new";
  const int fd = orb::machine::OpenRootFile("kernel-host.pid.new", O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0) return false;
  char text[32];
  const int len = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(getpid()));
  bool ok = ::write(fd, text, static_cast<size_t>(len)) == len;
  ok = ::close(fd) == 0 && ok;
  if (!ok || std::rename(passing.c_str(), path.c_str()) != 0) {
    std::remove(passing.c_str());
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  orb::host::Options options;
  options.report = stdout;
  bool callManager = false;
  constexpr const char* kUsage =
      "usage: orb-kernel-host [--default-machine] [--call-manager]\n"
      "  runs the machine on its root (ORB_MACHINE_ROOT) until stopped; --default-machine: a root without\n"
      "  cards first gets the default machine's three boards; --call-manager: starts the call manager CvnTrunk\n";
  if (int status = orb::win32::CheckOptions(argc, argv, kUsage, {"--default-machine", "--call-manager"});
      status >= 0)
    return status;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--default-machine") == 0) {
      options.defaultMachine = true;
    } else if (std::strcmp(argv[i], "--call-manager") == 0) {
      callManager = true;
    } else {
      return orb::win32::RefuseUsage(kUsage);
    }
  }
  // The machine's CVNTRUNK.EXE is the call manager program built beside this one.
  const char* trunkProgram = ORB_CVNTRUNK_PROGRAM;
  if (callManager && trunkProgram[0] != 0) orb::win32::RegisterModuleFile("CVNTRUNK.EXE", trunkProgram);
  // The signals are taken here, by this thread alone.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  signal(SIGPIPE, SIG_IGN);

  std::printf("kernel host: machine %s\n", orb::machine::Root().c_str());
  std::fflush(stdout);
  // One host serves a root: a second one leaves it, its socket and its pid
  // file to the first before it touches anything.
  std::string held;
  if (!orb::machine::LockRoot(&held)) {
    std::printf("kernel host: %s: this one does not start\n", held.c_str());
    return 1;
  }
  const std::string pidPath = orb::win32::KernelHostPidPath();
  if (!orb::machine::EnsureLayout()) {  // a fresh root is laid out first
    std::printf("kernel host: the machine root cannot be used: %s\n", orb::machine::LayoutError().c_str());
    return 1;
  }
  if (!WritePidFile(pidPath)) std::printf("kernel host: cannot write %s: %s\n", pidPath.c_str(), std::strerror(errno));
  if (!orb::host::Start(options)) {
    std::remove(pidPath.c_str());
    return 1;
  }
  if (callManager) orb::host::StartCallManager(trunkProgram, stdout);
  std::printf("kernel host: running (stop with Ctrl-C)\n");
  std::fflush(stdout);
  auto reporter = std::make_unique<ChangeReporter>();
  int code = 0;
  for (;;) {
    int sig = 0;
    if (sigwait(&stop, &sig) != 0) continue;
    if (sig == SIGHUP) {
      std::printf("kernel host: restarting the machine\n");
      std::fflush(stdout);
      reporter.reset();
      orb::host::Stop();
      if (!orb::host::Start(options)) {
        code = 1;
        break;
      }
      if (callManager) orb::host::StartCallManager(trunkProgram, stdout);
      std::printf("kernel host: running again\n");
      std::fflush(stdout);
      reporter = std::make_unique<ChangeReporter>();
      continue;
    }
    break;
  }
  reporter.reset();
  orb::host::Stop();
  std::remove(pidPath.c_str());
  std::printf("kernel host: stopped\n");
  return code;
}
