// A fresh runtime on a fresh machine for each test.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "kernel/ntddk.h"
#include "runtime/runtime.h"
#include "testsupport/machine_root.h"
#include "win32/clock.h"
#include "testsupport/eventually.h"

namespace orb::rtm::test {

class RuntimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orb::clk::UseVirtual(0);
    Startup(nullptr);
    SetCurrentOwner(&owner_);
  }
  void TearDown() override {
    StopTasks(&owner_);
    KeFlushQueuedDpcs();
    Shutdown();
    orb::clk::UseReal();
  }

  // Entries the runtime printed with the text, so far.
  static int Printed(const std::string& text) {
    int n = 0;
    for (const auto& e : orb::kernel::ReadEventLog()) {
      if (e.eventId == kPrintMessage && e.strings.size() == 2 && e.strings[1] == text) ++n;
    }
    return n;
  }
  static int Fatals() { return Printed("Fatal Error !"); }

  static SysBufStats Stats(ULONG cls) {
    SysBufStats all[kClassCount];
    ReadSysBufStats(all);
    return all[cls];
  }

  orb::test::TempMachineRoot root_;
  int owner_ = 0;
};

using orb::test::Eventually;

}  // namespace orb::rtm::test
