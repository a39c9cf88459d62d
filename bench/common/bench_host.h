#pragma once
// The kernel host's part of a benchmark program that starts itself again as
// the machine's kernel host: the machine brought up and installed, then the
// program's ready event set.
#include <unistd.h>

#include "host/host.h"
#include "testsupport/eventually.h"
#include "win32/sync.h"

namespace orb::bench {

// The default machine written and the kernel host started.
inline bool StartDefaultMachine() { return orb::host::WriteDefaultMachine() && orb::host::Start(); }

// Until the boards' child devices are installed: their installation writes
// the machine's registry for a few seconds after the host starts, which no
// round is to run beside. False when they are not within 60 s.
inline bool AwaitChildInstallations() { return orb::test::Eventually(orb::host::ChildInstallationsEnded); }

// The kernel host's part of the program: `start` brings the machine up and
// the boards' child devices are installed (exit code 10 when either fails),
// the benchmark's `readyEvent` is set (11 when it cannot be opened), and the
// host serves until it is killed.
inline int RunHost(const char* readyEvent, bool (*start)() = StartDefaultMachine) {
  if (!start() || !AwaitChildInstallations()) return 10;
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, readyEvent);
  if (!ready) return 11;
  SetEvent(ready);
  for (;;) pause();
}

}  // namespace orb::bench
