#include <gtest/gtest.h>

#include "cvntrunklog/messages.h"
#include "testsupport/machine_root.h"
#include "win32/win32.h"

namespace {

TEST(TrunkMessages, EventsOfTheSourceShowTheTableTexts) {
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(cvntrunklog::RegisterMessages());
  ASSERT_EQ(orb::eventlog::RegisterSource(cvntrunklog::kSourceName, cvntrunklog::kLogName,
                                          "%SystemRoot%\\System32\\CVNTRUNKLOG.DLL"),
            ERROR_SUCCESS);
  struct Case {
    DWORD id;
    const char* expected;
  } cases[] = {
      {0x29000105, " CVNTRUNK LOG \r\n\r\n\r\nNormal execution.\r\n\r\n\r\nMessage : \r\nline\r\n\r\n"},
      {0xA9000104, " CVNTRUNK LOG \r\n\r\n\r\nError during execution.\r\n\r\n\r\nError : \r\nline\r\n\r\n"},
      {0xE9000100,
       " CVNTRUNK LOG \r\n\r\n\r\nThis software is a Windows NT service,it can't be run on command line.\r\n\r\n"},
      {0xE9000101, " CVNTRUNK LOG \r\n\r\n\r\nUnable to report service status.\r\n\r\n"},
      {0xE9000102, " CVNTRUNK LOG \r\n\r\n\r\nFatal Error during execution.\r\n\r\nError : \r\nline\r\n\r\n"},
      {0xE9000103,
       " CVNTRUNK LOG \r\n\r\n\r\nError during initialization phase.\r\n\r\n\r\nError : \r\nline\r\n\r\n"},
  };
  HANDLE source = RegisterEventSourceA(nullptr, "cvntrunk");
  ASSERT_NE(source, nullptr);
  for (const auto& c : cases) {
    LPCSTR strings[] = {"line"};
    ASSERT_TRUE(ReportEventA(source, 1, 0, c.id, nullptr, 1, 0, strings, nullptr));
  }
  DeregisterEventSource(source);
  auto entries = orb::eventlog::ReadAll();
  ASSERT_EQ(entries.size(), 6u);
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(entries[i].text, cases[i].expected) << std::hex << cases[i].id;
}

}  // namespace
