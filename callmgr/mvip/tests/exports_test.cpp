// cvntdm exports the MVIP call and its own two beside it, and nothing else.
#include <gtest/gtest.h>

#include "testsupport/exports.h"

namespace {

TEST(CvntdmExports, TheLibraryExportsItsListAndItsListIsItsCallersCalls) {
  const std::set<std::string> calls = {
      // The call manager's one way to the MVIP bus.
      "SWDEVIOCTL",
      // The library's own calls: commands that go together in one exchange,
      // and the closing of its client before it is unloaded. The call
      // manager looks both up by name and does without them when they are
      // absent.
      "SWDEVIOCTLS", "SWDEVCLOSE"};
  EXPECT_EQ(orb::test::ExportFaults(ORB_CVNTDM_MODULE, ORB_CVNTDM_EXPORTS, calls), "");
}

}  // namespace
