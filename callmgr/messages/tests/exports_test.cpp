// CVNTRUNKLOG exports its entry point and nothing else: the event log reads
// only its message table.
#include <gtest/gtest.h>

#include "testsupport/exports.h"

namespace {

TEST(CvntrunklogExports, TheLibraryExportsItsListAndItsListIsItsEntryPoint) {
  EXPECT_EQ(orb::test::ExportFaults(ORB_CVNTRUNKLOG_MODULE, ORB_CVNTRUNKLOG_EXPORTS, {"DllMain"}), "");
}

}  // namespace
