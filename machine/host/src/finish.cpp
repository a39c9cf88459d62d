// Board installations finished at the machine's start. A board whose
// instance key has CONFIGFLAG_FINISH_INSTALL in its ConfigFlags (the default
// machine's boards, whose card keys, device keys and firmware are written
// before the machine first runs) still lacks what its co-installer's
// configuration of the card writes once the card's services run: its port
// parameter profiles in the board store, loaded into the running board. The
// host gives it that here, with the setup's own configuration step
// (CFGConfigureCardPorts, then the load of everything stored), once the
// host-API driver has configured the board and before the boards' child
// devices are installed; the flag is then cleared. A board that does not run
// at this start keeps the flag until a start where it does.
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "host_internal.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "agenda/agenda.h"
#include "agenda/configure.h"
#include "agenda/store.h"
#include "gt4api/gt4api.h"
#include "runtime/primcodes.h"
#include "win32/clock.h"
#include "win32/device.h"
#include "win32/error.h"
#include "win32/machine_paths.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"
#include "win32/setupapi.h"
#include "win32/sync.h"

namespace orb::host::detail {
namespace {

// How long the host-API driver may take to configure the boards.
constexpr std::uint32_t kConfiguredMs = 30000;

std::string InstanceKey(const std::string& instancePath) {
  return "System\\CurrentControlSet\\Enum\\" + instancePath;
}

bool InstallationUnfinished(const std::string& instancePath) {
  orb::registry::ScopedKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, InstanceKey(instancePath)) != ERROR_SUCCESS) return false;
  DWORD flags = 0;
  return orb::registry::QueryDword(key.get(), "ConfigFlags", &flags) == ERROR_SUCCESS &&
         (flags & CONFIGFLAG_FINISH_INSTALL) != 0;
}

bool MarkInstallationFinished(const std::string& instancePath) {
  orb::registry::ScopedKey key;
  if (key.Open(HKEY_LOCAL_MACHINE, InstanceKey(instancePath), KEY_ALL_ACCESS) != ERROR_SUCCESS) return false;
  DWORD flags = 0;
  orb::registry::QueryDword(key.get(), "ConfigFlags", &flags);
  flags &= ~CONFIGFLAG_FINISH_INSTALL;
  return RegSetValueExA(key.get(), "ConfigFlags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flags),
                        sizeof flags) == ERROR_SUCCESS;
}

// The cards of `cards` that the host-API driver has announced configured
// (its adapter events; a client registering for them is told each adapter's
// state first), waited for up to kConfiguredMs on the machine's clock.
std::set<ULONG> Configured(const std::set<ULONG>& cards) {
  std::set<ULONG> configured;
  GT4_HANDLE events = GT4OpenClient(GT4_MODE_WAIT | GT4_MODE_ADAPTER_EVENTS, 0, 0);
  if (events == nullptr) return configured;
  HANDLE signal = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  const std::uint64_t deadline = orb::clk::DeadlineAfter(kConfiguredMs);
  BYTE room[256];
  while (signal != nullptr && configured.size() < cards.size()) {
    GT4_PRIM_DESC d{};
    d.Session = GT4_NO_SESSION;
    d.Length = sizeof room;
    d.Data = room;
    OVERLAPPED ov{};
    ov.hEvent = signal;
    ResetEvent(signal);
    if (!GT4GetPrim(events, &d, sizeof d, &ov)) {
      if (GetLastError() != ERROR_IO_PENDING) break;
      const std::uint64_t now = orb::clk::Now();
      const DWORD left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
      DWORD got = 0;
      if (WaitForSingleObject(signal, left) != WAIT_OBJECT_0) {
        CancelIo(events->Device);
        GetOverlappedResult(events->Device, &ov, &got, TRUE);
        break;
      }
      if (!GetOverlappedResult(events->Device, &ov, &got, TRUE)) break;
    }
    if (d.Length >= 4 && room[0] == 0 && room[1] >= 2 && room[2] == 0 && cards.count(room[3]) != 0) {
      if (d.Code == MGR_ADAPTER_CONFIGURED)
        configured.insert(room[3]);
      else
        configured.erase(room[3]);
    }
  }
  if (signal != nullptr) CloseHandle(signal);
  GT4CloseClient(events);
  return configured;
}

// The card's configuration as its installation gives it, on the running
// board: the port profiles, then everything stored loaded into the board.
bool ConfigureCard(CFG_STORE* store, ULONG card, const std::string& instancePath, std::string* why) {
  CARD_SLOT* slot = &store->Slots[card];
  if (slot->Card.State != 2 || slot->TypeIndex == 0) {
    *why = "its card key names no card type the setup knows";
    return false;
  }
  slot->Card.Running = CFGControlDevice(card, CFG_CHECK_ADAPTER, nullptr) ? 1 : 0;
  const CFG_CONFIGURE context{nullptr, instancePath.c_str(), card, 0, 0};
  if (!CFGConfigureCardPorts(&context, slot)) {
    *why = "the host-API driver cannot be reached (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  if (slot->Card.Running && !AGDLoadAll(nullptr, card)) {
    *why = "its stored objects did not all load into the board";
    return false;
  }
  return true;
}

}  // namespace

void FinishBoardInstallations() {
  std::map<ULONG, std::string> unfinished;  // card -> instance path
  for (const BoardInfo& b : Boards()) {
    if (b.card == kNoCard || b.card >= CFG_SLOTS || !InstallationUnfinished(b.instancePath)) continue;
    if (!b.open) {
      Say("adapter %u: its installation is finished at a start where it runs\n", static_cast<unsigned>(b.card));
      continue;
    }
    unfinished[b.card] = b.instancePath;
  }
  if (unfinished.empty()) return;
  std::set<ULONG> cards;
  for (const auto& [card, path] : unfinished) cards.insert(card);
  const std::set<ULONG> configured = Configured(cards);
  auto store = std::make_unique<CFG_STORE>();
  CFGLoadStore(store.get(), orb::machine::kInstallDirectory);
  for (const auto& [card, path] : unfinished) {
    std::string why = "the host-API driver did not configure it";
    if (configured.count(card) != 0 && ConfigureCard(store.get(), card, path, &why) && MarkInstallationFinished(path))
      Say("adapter %u: installation finished: its port profiles written into its board store and loaded\n",
          static_cast<unsigned>(card));
    else
      Say("adapter %u: installation not finished (%s): tried again at the next start\n",
          static_cast<unsigned>(card), why.c_str());
  }
  CFGFreeStore(store.get());
}

}  // namespace orb::host::detail
