#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "testsupport/eventually.h"
#include "win32/win32.h"

namespace {

std::atomic<int> g_firstSeen{-1};
std::atomic<int> g_secondSeen{-1};
std::atomic<int> g_calls{0};
std::atomic<bool> g_secondTakes{true};

BOOL First(DWORD type) {
  g_firstSeen = static_cast<int>(type);
  ++g_calls;
  return TRUE;
}
BOOL Second(DWORD type) {
  g_secondSeen = static_cast<int>(type);
  ++g_calls;
  return g_secondTakes ? TRUE : FALSE;
}

TEST(ConsoleControl, EventsReachTheHandlersLastRegisteredFirst) {
  ASSERT_TRUE(SetConsoleCtrlHandler(First, TRUE));
  ASSERT_TRUE(SetConsoleCtrlHandler(Second, TRUE));
  // Each control type the service's console mode handles, from its signal.
  for (DWORD type : {CTRL_C_EVENT, CTRL_BREAK_EVENT, CTRL_CLOSE_EVENT, CTRL_SHUTDOWN_EVENT}) {
    g_firstSeen = -1;
    g_secondSeen = -1;
    g_secondTakes = true;
    ASSERT_TRUE(GenerateConsoleCtrlEvent(type, 0));
    EXPECT_TRUE(orb::test::Eventually([&] { return g_secondSeen == static_cast<int>(type); })) << type;
    EXPECT_EQ(g_firstSeen, -1) << "the last handler took it: " << type;
  }
  // A handler that declines passes the event on.
  g_secondTakes = false;
  g_firstSeen = -1;
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_SHUTDOWN_EVENT, 0));
  EXPECT_TRUE(orb::test::Eventually([] { return g_firstSeen == static_cast<int>(CTRL_SHUTDOWN_EVENT); }));

  // Removed handlers are not called; Ctrl-C can be ignored as a whole.
  ASSERT_TRUE(SetConsoleCtrlHandler(Second, FALSE));
  EXPECT_FALSE(SetConsoleCtrlHandler(Second, FALSE));
  ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, TRUE));
  g_calls = 0;
  g_firstSeen = -1;
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 0));
  ASSERT_TRUE(GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, 0));
  EXPECT_TRUE(orb::test::Eventually([] { return g_firstSeen == static_cast<int>(CTRL_BREAK_EVENT); }));
  EXPECT_EQ(g_calls, 1) << "Ctrl-C ignored, events are taken in order";
  ASSERT_TRUE(SetConsoleCtrlHandler(nullptr, FALSE));
  EXPECT_FALSE(GenerateConsoleCtrlEvent(CTRL_C_EVENT, 7));
  EXPECT_FALSE(GenerateConsoleCtrlEvent(3, 0));
}

std::vector<std::string>* g_debugLines = nullptr;

TEST(DebugOutput, GoesToTheInstalledSink) {
  std::vector<std::string> lines;
  g_debugLines = &lines;
  orb::win32::SetDebugOutputSink([](const std::string& t) { g_debugLines->push_back(t); });
  OutputDebugStringA("TRNK 10:00:00(001):[vServiceMain] begin\n");
  OutputDebugStringA(nullptr);
  orb::win32::SetDebugOutputSink(nullptr);
  OutputDebugStringA("not kept\n");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "TRNK 10:00:00(001):[vServiceMain] begin\n");
}

}  // namespace
