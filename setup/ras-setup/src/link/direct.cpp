// The static library's Call Setup: DialPlanRun linked with it.
#include "callsetup/dialplan.h"
#include "link/dialplan_run.h"

const RAS_DIALPLAN_RUN kRasDialPlanRun = DialPlanRun;
