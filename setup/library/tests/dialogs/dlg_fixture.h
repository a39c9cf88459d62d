// Helpers of the dialog tests: a dialog run on its own thread, and message
// boxes answered from the test thread.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "setuplib/dlg.h"
#include "ui/driver.h"
#include "ui/input.h"

namespace dlgtest {

namespace drv = orb::ui::driver;

// A modal run on a thread of its own, as the setup's user-interface thread.
struct ModalRun {
  std::thread thread;
  std::atomic<INT_PTR> result{-100};
  template <class F>
  explicit ModalRun(F f) : thread([this, f] { result = f(); }) {}
  INT_PTR Join() {
    thread.join();
    return result.load();
  }
  ~ModalRun() {
    if (thread.joinable()) thread.join();
  }
};

// A message box that opens over `owner`: its caption and text, answered OK.
struct Box {
  std::string caption;
  std::string text;
  bool seen = false;
  std::string fieldShown;  // the watched field's text while the box shows
};
// With `post` the button's command is posted to the box instead of a click:
// for a box opened by the test's own thread, which does not read its queue
// again once the box is gone (a click would wait for it).
inline Box AnswerBox(HWND owner, bool post = false, HWND field = nullptr) {
  Box b;
  HWND box = drv::WaitForDialog(owner, 5000);
  if (box == nullptr) return b;
  b.seen = true;
  b.caption = drv::Text(box);
  b.text = drv::MessageBoxText(box);
  if (field != nullptr) b.fieldShown = drv::Text(field);
  if (post) {
    HWND ok = drv::FindById(box, IDOK);
    PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), reinterpret_cast<LPARAM>(ok));
  } else {
    drv::AnswerMessageBox(box, "OK");
    drv::WaitGone(box);
  }
  return b;
}

// Answers the one message box that a call on this thread opens over `owner`
// (noting what `field` shows meanwhile).
struct BoxAnswerer {
  Box box;
  std::thread thread;
  explicit BoxAnswerer(HWND owner, HWND field = nullptr)
      : thread([this, owner, field] { box = AnswerBox(owner, true, field); }) {}
  Box Join() {
    thread.join();
    return box;
  }
  ~BoxAnswerer() {
    if (thread.joinable()) thread.join();
  }
};

}  // namespace dlgtest
