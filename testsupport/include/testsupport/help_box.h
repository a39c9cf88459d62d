// WinHelp has no viewer in this system: it tells the user so in a box. The
// tools' tests make a request through the test driver, answer that box and
// look at the request it was.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "ui/driver.h"
#include "ui/input.h"

// Runs `act` (a click, a key), which must ask WinHelp once, and expects the
// command and data of that request; the request.
inline orb::ui::HelpRequest ExpectHelp(const std::function<void()>& act, UINT command, ULONG_PTR data) {
  namespace drv = orb::ui::driver;
  int before = orb::ui::HelpRequestCount();
  act();
  HWND box = drv::WaitForWindow({-1, "", "Help"});
  EXPECT_NE(box, nullptr) << "no help box";
  if (box) {
    drv::AnswerMessageBox(box, "OK");
    drv::WaitGone(box);
  }
  EXPECT_EQ(before + 1, orb::ui::HelpRequestCount());
  orb::ui::HelpRequest r = orb::ui::LastHelpRequest();
  EXPECT_EQ(command, r.command);
  EXPECT_EQ(data, r.data);
  return r;
}
