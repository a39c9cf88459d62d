// The call manager on the machine the kernel host program runs. The
// product's installer would leave it so: CVNTRUNK.EXE in the install
// directory, the service CvnTrunk (own process, demand start: the setup and
// this step start it), the Parameters key naming its listening stack, and
// that stack with its profiles in the store of every card it serves (the
// Call Setup's own installation routine writes the last two). Each of them is
// given only where it is missing, so a machine whose call manager was set
// up otherwise (or edited since) keeps what it has.
#include "callmanager.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "callsetup/callmgr.h"
#include "callsetup/dialplan.h"
#include "setuplib/svc.h"
#include "win32/clock.h"
#include "win32/file.h"
#include "win32/machine_paths.h"

namespace orb::host {
namespace {

constexpr const char* kService = "CvnTrunk";
// How long the boards may take to be configured by the host-API driver.
constexpr std::uint32_t kConfiguredMs = 60000;

void Say(std::FILE* report, const std::string& text) {
  if (report == nullptr) return;
  std::fprintf(report, "kernel host: call manager: %s\n", text.c_str());
  std::fflush(report);
}

// The adapters as the setup reads them, once every adapter of the host is
// up and configured (state 2), or as they stand when the wait ran out.
struct Adapters {
  CS_ADAPTERS a{};
  bool loaded = false;
  ~Adapters() {
    if (loaded) CSFreeAdapters(&a);
  }
  bool Load() {
    if (loaded) CSFreeAdapters(&a);
    loaded = CSLoadAdapters(nullptr, &a) != FALSE;
    return loaded;
  }
};

// The adapters of the host not configured yet, as text ("" when none).
std::string Unconfigured(const CS_ADAPTERS& a) {
  std::string out;
  for (const BoardInfo& b : Boards()) {
    if (b.card == kNoCard || !b.added || b.card >= CFG_SLOTS) continue;
    if (b.open && a.Config.Cards[b.card].State == 2) continue;
    out += (out.empty() ? "" : ", ") + std::to_string(b.card);
  }
  return out;
}

// The program's file in the install directory, as an installation leaves
// it: a copy of the program the machine runs for it. Not executable on the
// host, so the service manager runs the built program it stands for.
bool PlaceProgram(const std::string& windowsPath, const char* program) {
  if (GetFileAttributesA(windowsPath.c_str()) != INVALID_FILE_ATTRIBUTES) return true;
  std::ifstream in(program, std::ios::binary);
  if (!in) return false;
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  HANDLE out = CreateFileA(windowsPath.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (out == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = WriteFile(out, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  CloseHandle(out);
  if (!ok) DeleteFileA(windowsPath.c_str());
  return ok;
}

}  // namespace

bool StartCallManager(const char* program, std::FILE* report) {
  auto adapters = std::make_unique<Adapters>();
  const std::uint64_t deadline = orb::clk::DeadlineAfter(kConfiguredMs);
  std::string waiting;
  for (;;) {
    waiting = adapters->Load() ? Unconfigured(adapters->a) : "(the adapters cannot be read)";
    if (waiting.empty() || orb::clk::Now() >= deadline) break;
    orb::clk::SleepFor(200);
  }
  if (!waiting.empty()) {
    Say(report, "not started: adapters not configured within " + std::to_string(kConfiguredMs / 1000) +
                    " s: " + waiting);
    return false;
  }
  std::string modems;
  for (DWORD n = 0; n < CFG_SLOTS; ++n) {
    if (adapters->a.Config.Cards[n].State == 2 && adapters->a.HRes[n].DigitalModems != 0)
      modems += (modems.empty() ? "" : ", ") + std::to_string(n);
  }
  if (modems.empty()) {
    Say(report, "not started: no card with digital modems");
    return true;
  }

  BOOL running = FALSE;
  if (!SVCExists(kService, &running)) {
    const std::string image = std::string(orb::machine::kInstallDirectory) + "\\CVNTRUNK.EXE";
    if (program == nullptr || program[0] == 0 || ::access(program, X_OK) != 0) {
      Say(report, "not installed: the program CVNTRUNK is not built");
      return false;
    }
    if (!PlaceProgram(image, program)) {
      Say(report, "not installed: " + image + " cannot be written (error " + std::to_string(GetLastError()) + ")");
      return false;
    }
    if (!SVCCreate(kService, ("\"" + image + "\"").c_str(), kService, SERVICE_WIN32_OWN_PROCESS,
                   SERVICE_DEMAND_START)) {
      Say(report, "the service " + std::string(kService) + " cannot be created (error " +
                      std::to_string(GetLastError()) + ")");
      return false;
    }
    Say(report, "service " + std::string(kService) + " installed, program " + image);
  }
  // The listening stack on the cards it serves and the Parameters key that
  // names it; what is there already stays.
  if (!CSInstallCallManager()) {
    Say(report, "its listening stack " CS_TRUNK_STACK " is not on every card it serves (error " +
                    std::to_string(GetLastError()) + ")");
  }
  if (running) {
    Say(report, std::string(kService) + " runs");
    return true;
  }
  if (!SVCStart(kService)) {
    Say(report, std::string(kService) + " did not start (error " + std::to_string(GetLastError()) + ")");
    return false;
  }
  Say(report, std::string(kService) + " started (digital modems on card " + modems + ")");
  return true;
}

}  // namespace orb::host
