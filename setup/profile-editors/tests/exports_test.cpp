// STKFORMS.DLL exports the profile editors, the record routines and its
// version, and nothing else.
#include <gtest/gtest.h>

#include "testsupport/exports.h"

namespace {

TEST(StkformsExports, TheLibraryExportsItsListAndItsListIsItsCallersCalls) {
  const std::set<std::string> calls = {
      // The nine protocol editors and the five port editors.
      "PRFInputISDN", "PRFInputPPP", "PRFInputX25", "PRFInputX25PKT", "PRFInputX25FRM", "PRFInputFR", "PRFInputFRCV",
      "PRFInputLS", "PRFInputDDS", "PRFInputISDNPort", "PRFInputLSPort", "PRFInputDMPort", "PRFInputATMPort",
      "PRFInputDDSPort",
      // The record routines and the library's version.
      "PRFGetTag", "PRFSetTag", "PRFGetVersion"};
  EXPECT_EQ(orb::test::ExportFaults(ORB_STKFORMS_MODULE, ORB_STKFORMS_EXPORTS, calls), "");
}

}  // namespace
