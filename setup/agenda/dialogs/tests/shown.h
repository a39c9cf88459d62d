// Helpers of the tests of the firmware and restart windows: the resource
// library loaded as the dialogs' module, a run of the setup's user-interface
// thread, a progress view that notes what the dialog showed at each pause,
// and the comparison of a window with its kept picture.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "agenda/fwdialogs.h"
#include "res/resource.h"
#include "testsupport/pictures.h"
#include "ui/driver.h"
#include "ui/render.h"
#include "ui/resources.h"

namespace shown {

namespace drv = orb::ui::driver;

// The setup's texts, icon and templates as the dialogs' module.
struct Resources {
  HINSTANCE before = DLGModule();
  HINSTANCE lib = orb::rc::LoadResourceModule(std::string(ORB_TEST_RESDIR) + "/AgendaResenu.dll");
  Resources() {
    if (lib) DLGSetModule(lib);
  }
  ~Resources() {
    DLGSetModule(before);
    if (lib) orb::rc::FreeResourceModule(lib);
  }
};

// A call on a thread of its own, as the setup's user-interface thread.
template <class R>
struct UiRun {
  std::thread thread;
  std::atomic<R> result{};
  template <class F>
  explicit UiRun(F f) : thread([this, f] { result = f(); }) {}
  R Join() {
    thread.join();
    return result.load();
  }
  ~UiRun() {
    if (thread.joinable()) thread.join();
  }
};

// Notes at each pause the text and the bar the dialog shows (the pause
// follows every step), instead of sleeping.
class NotingView : public PRG_DIALOG_VIEW {
 public:
  void Pause(DWORD milliseconds) override {
    std::lock_guard<std::mutex> lock(mx_);
    if (milliseconds != PRG_STEP_PAUSE) {
      shown_.push_back("<pause " + std::to_string(milliseconds) + ">");
      return;
    }
    HWND text = GetDlgItem(Window(), IDC_PROGRESS_TEXT);
    LRESULT at = SendDlgItemMessageA(Window(), IDC_PROGRESS_BAR, PBM_GETPOS, 0, 0);
    shown_.push_back(drv::Text(text) + " @" + std::to_string(at));
    if (!pictureAt.empty() && drv::Text(text) == pictureAt) orb::ui::CaptureWindow(Window(), &picture);
  }
  // The dialog as drawn at the pause after the step with this text.
  std::string pictureAt;
  orb::ui::Image picture;
  std::vector<std::string> Shown() {
    std::lock_guard<std::mutex> lock(mx_);
    return shown_;
  }

 private:
  std::mutex mx_;
  std::vector<std::string> shown_;
};

// The window drawn as kept in the pictures folder. After a deliberate change
// of the look, run with ORB_KEEP_PICTURES=1 and look at the new picture
// before committing it.
using orb::test::ExpectPicture;

}  // namespace shown
