// DIALPLAN.DLL exports what its callers call, and nothing else.
#include <gtest/gtest.h>

#include "testsupport/exports.h"

namespace {

TEST(DialPlanExports, TheLibraryExportsItsListAndItsListIsItsCallersCalls) {
  const std::set<std::string> calls = {
      // The Call Setup, run by ORBSET's main window and the RAS and COM-port
      // pages, and the library's version.
      "DialPlanRun", "DialPlanGetVersion",
      // The library's own call beside them: the call manager's listening
      // stack, which the adapter setup asks for once a card is configured
      // (ORBSET looks it up by name and reports its absence).
      "CSInstallCallManager"};
  EXPECT_EQ(orb::test::ExportFaults(ORB_DIALPLAN_MODULE, ORB_DIALPLAN_EXPORTS, calls), "");
}

}  // namespace
