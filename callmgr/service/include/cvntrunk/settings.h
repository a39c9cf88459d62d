// The call manager's settings, read from
// HKLM\System\CurrentControlSet\Services\CvnTrunk\Parameters.
#pragma once

#include "cvntrunk/callsetup.h"
#include "win32/types.h"

namespace cvntrunk {

inline constexpr const char* kParametersKey = "System\\CurrentControlSet\\Services\\CvnTrunk\\Parameters";

struct ServiceSettings {
  char filteringStack[16] = {};  // empty: the listening stack keeps its default name
  BYTE maxListen = 8;
  WORD monCnctTimer = 30;
  BYTE sendAlert = 1;
  BearerSet incoming;  // IBC_*
  BearerSet outgoing;  // OBC_*
};
ServiceSettings& Settings();

// Reads every value (the trace values into the trace settings); a value of
// the wrong type, or a FilteringStack or DebugFileName too long for its
// field, fails the read with a report naming it. Absent values (the key
// itself absent included) take their defaults; a byte string longer than
// 16 bytes counts as absent.
BOOL bGetSrvCfg();
// The four trace values only (service mode, before the dispatcher starts);
// a failure also sets LogLevel 2 so that its report reaches the event log.
BOOL bGetLogDbgCfg();

}  // namespace cvntrunk
