// What the driver tests share.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "hostapi/orbgt4.h"
#include "manager/manager.h"
#include "testsupport/eventually.h"

namespace orb::gt4::test {

using orb::test::Eventually;

// Stops the driver, the manager and the runtime; no primitive or data
// descriptor may be left in use.
inline void StopAll() {
  Stop();
  orb::mgr::Terminate();
  orb::rtm::SysBufStats stats[orb::rtm::kClassCount];
  orb::rtm::ReadSysBufStats(stats);
  EXPECT_EQ(stats[0].InUse, 0u) << "primitives or descriptors left over";
  EXPECT_EQ(stats[3].InUse, 0u) << "record buffers left over";
  orb::rtm::Shutdown();
}

}  // namespace orb::gt4::test
