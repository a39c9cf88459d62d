// Helpers of the editor dialog tests: an editor run on a thread of its own as
// the setup's user-interface thread, its window found by caption, message
// boxes answered, and the comparison of a window with its kept picture.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "stkforms/stkforms.h"
#include "testsupport/pictures.h"
#include "ui/driver.h"
#include "ui/render.h"
#include "win32/error.h"

namespace shown {

namespace drv = orb::ui::driver;
using Bytes = std::vector<BYTE>;

// A profile of 256 bytes.
struct Profile {
  explicit Profile(Bytes init = {}, DWORD flags = 0) : buf(256, 0) {
    std::copy(init.begin(), init.end(), buf.begin());
    p = PRFPROFILE{WORD(init.size()), 256, buf.data(), 0, nullptr, flags};
  }
  Bytes bytes() const { return Bytes(buf.begin(), buf.begin() + p.used); }
  Bytes buf;
  PRFPROFILE p;
};

// Bytes as hexadecimal text, for the failure messages.
inline std::string Hex(const Bytes& b) {
  std::string out;
  char two[4];
  for (BYTE x : b) {
    std::snprintf(two, sizeof two, "%02X ", x);
    out += two;
  }
  return out;
}

// An editor run on its own thread; its result and last error once it ends.
struct EditorRun {
  std::thread thread;
  std::atomic<INT> result{-100};
  std::atomic<DWORD> error{0};
  template <class F>
  explicit EditorRun(F f) : thread([this, f] {
      SetLastError(0);
      result = f();
      error = GetLastError();
    }) {}
  INT Join() {
    thread.join();
    return result.load();
  }
  ~EditorRun() {
    if (thread.joinable()) thread.join();
  }
};

inline HWND Window(const char* caption) { return drv::WaitForWindow({-1, "", caption}, 10000); }
inline HWND Item(HWND dialog, int id) { return drv::FindById(dialog, id); }
inline void SetText(HWND dialog, int id, const std::string& text) {
  HWND c = Item(dialog, id);
  ASSERT_TRUE(c) << id;
  // Focus first (leaving another field may refresh this one), then the text.
  drv::Click(c);
  SetWindowTextA(c, "");
  drv::Type(text);
}

// The text of the message box that opens over `owner`, answered OK.
inline std::string AnswerBox(HWND owner) {
  HWND box = drv::WaitForDialog(owner, 10000);
  if (box == nullptr) return "<no box>";
  const std::string text = drv::MessageBoxText(box);
  drv::AnswerMessageBox(box, "OK");
  drv::WaitGone(box);
  return text;
}

// The window drawn as kept in the pictures folder, with nothing of it cut.
// After a deliberate change of the look, run with ORB_KEEP_PICTURES=1 and
// look at the new picture before committing it.
inline void ExpectPicture(const std::string& name, HWND window) {
  drv::Settle(window);
  orb::test::ExpectNothingCut(name, window);
  orb::test::ExpectPicture(name, window);
}

}  // namespace shown
