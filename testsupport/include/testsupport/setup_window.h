// The adapter setup's window "WAN Setup" open in the test's process, as the
// machine's control panel runs ORBSET.CPL (the library files of this build),
// on a thread of its own with its windows in memory. Header only: a test
// that uses it links the setup library (SYSRunApplet) and the window system.
#pragma once

#include <atomic>
#include <thread>

#include "setuplib/sys.h"
#include "testsupport/eventually.h"
#include "ui/driver.h"
#include "ui/user.h"
#include "win32/module.h"

namespace orb::test {

class SetupWindow {
 public:
  SetupWindow(const char* orbsetFile, const char* dialplanFile) {
    orb::win32::RegisterModuleFile("ORBSET.CPL", orbsetFile);
    orb::win32::RegisterModuleFile("DIALPLAN.DLL", dialplanFile);
    thread_ = std::thread([this] {
      SYSRunApplet(nullptr, "ORBSET.CPL", 0);
      ended_ = true;
    });
  }
  // A failure half-way leaves windows open: each is cancelled until the
  // setup has ended.
  ~SetupWindow() {
    Eventually([&] {
      if (!ended_)
        EnumWindows(
            [](HWND w, LPARAM) -> BOOL {
              if (IsWindowVisible(w)) PostMessageA(w, WM_COMMAND, IDCANCEL, 0);
              return TRUE;
            },
            0);
      return ended_.load();
    });
    thread_.join();
  }
  SetupWindow(const SetupWindow&) = delete;
  SetupWindow& operator=(const SetupWindow&) = delete;

  // The main window, waited for (null when it did not show).
  HWND Window() { return orb::ui::driver::WaitForWindow({-1, "", "WAN Setup"}, 20000); }
  // Cancel on the main window; whether the setup then ended.
  bool Close() {
    HWND window = Window();
    if (window != nullptr) orb::ui::driver::Click(orb::ui::driver::FindById(window, IDCANCEL));
    return Eventually([&] { return ended_.load(); });
  }

 private:
  std::atomic<bool> ended_{false};
  std::thread thread_;
};

}  // namespace orb::test
