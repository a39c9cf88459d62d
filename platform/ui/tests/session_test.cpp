// The program's end between two messages (ui/session.h), each case in a
// process of its own that ends: what its windows' procedures wrote on the
// standard error before the end's own words tells how far each message got.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "testsupport/eventually.h"
#include "ui/session.h"
#include "ui/windows.h"

namespace {

constexpr UINT kWork = WM_APP + 1;    // a message handled while the end is asked
constexpr UINT kAnswer = WM_APP + 2;  // sent to the other window thread, which rests
constexpr UINT kBox = WM_APP + 3;     // a message box opened while the end is asked
constexpr UINT kLeave = WM_APP + 4;   // the window destroyed while the end is asked

std::atomic<bool> g_busy{false};  // the other thread handles its message
HWND g_resting = nullptr;

void Say(const char* text) {
  std::fputs(text, stderr);
  std::fflush(stderr);
}

LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
  switch (m) {
    case kWork:
      g_busy = true;
      orb::test::Eventually([] { return orb::ui::EndingBetweenMessages(); });
      SendMessageA(g_resting, kAnswer, 0, 0);
      Say("work: done\n");
      return 0;
    case kAnswer:
      Say("rest: answered\n");
      return 0;
    case kBox:
      Say("box: open\n");
      orb::ui::EndBetweenMessages("the end", 3);
      MessageBoxA(h, "Ending", "Session", MB_OK);
      Say("box: closed\n");
      return 0;
    case kLeave:
      g_busy = true;
      orb::test::Eventually([] { return orb::ui::EndingBetweenMessages(); });
      Say("leave: going\n");
      DestroyWindow(h);
      // The thread, left without windows, never comes back to its messages.
      std::this_thread::sleep_for(std::chrono::hours(1));
      return 0;
    default:
      return DefWindowProcA(h, m, wp, lp);
  }
}

HWND MakeWindow(const char* title) {
  static bool registered = false;
  if (!registered) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "SessionWindow";
    registered = RegisterClassA(&wc) != 0;
  }
  return CreateWindowExA(0, "SessionWindow", title, WS_OVERLAPPEDWINDOW, 0, 0, 100, 80, nullptr, nullptr, nullptr,
                         nullptr);
}

void Loop() {
  MSG m;
  while (GetMessageA(&m, nullptr, 0, 0) > 0) DispatchMessageA(&m);
}

// Two threads own windows: the end is asked while one of them handles a
// message, which sends to the other (resting by then) before it is done.
void EndWhileAnotherThreadWorks() {
  g_resting = MakeWindow("rest");
  std::thread([] {
    HWND worker = MakeWindow("work");
    PostMessageA(worker, kWork, 0, 0);
    Loop();
  }).detach();
  orb::test::Eventually([] { return g_busy.load(); });
  orb::ui::EndBetweenMessages("the end", 3);
  Loop();
}

// A thread destroys its last window while the end is asked, and does not
// come back to its messages: the thread that rests is not kept waiting.
void EndAsAThreadLeavesWithItsWindow() {
  MakeWindow("rest");
  std::thread([] {
    PostMessageA(MakeWindow("leave"), kLeave, 0, 0);
    Loop();
  }).detach();
  orb::test::Eventually([] { return g_busy.load(); });
  orb::ui::EndBetweenMessages("the end", 3);
  Loop();
}

// A message box opened after the end was asked: its own loop is between
// two messages, and the program ends there.
void EndInAModalLoop() {
  PostMessageA(MakeWindow("box"), kBox, 0, 0);
  Loop();
}

TEST(EndBetweenMessages, EveryWindowThreadEndsItsMessageFirstAndAModalLoopEndsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(EndWhileAnotherThreadWorks(), ::testing::ExitedWithCode(3), "rest: answered\nwork: done\nthe end\n$");
  EXPECT_EXIT(EndAsAThreadLeavesWithItsWindow(), ::testing::ExitedWithCode(3), "leave: going\nthe end\n$");
  EXPECT_EXIT(EndInAModalLoop(), ::testing::ExitedWithCode(3), "box: open\nthe end\n$");
}

}  // namespace
