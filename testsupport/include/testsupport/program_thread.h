// A monitor program run by a test on a thread of its own. A test that fails
// before the program has ended (an assertion returns early) ends it the way
// a user would: it cancels the program's dialogs and closes its windows
// until the program returns, bounded in time. A program that still would
// not end is left running, detached, so that the test reports its failure
// instead of aborting the test process.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "testsupport/eventually.h"
#include "ui/windows.h"

class ProgramThread {
 public:
  explicit ProgramThread(std::function<int()> run) : state_(std::make_shared<State>()) {
    std::shared_ptr<State> state = state_;
    thread_ = std::thread([state, run = std::move(run)] {
      state->result = run();
      state->done = true;
    });
  }
  ~ProgramThread() { Stop(); }
  ProgramThread(const ProgramThread&) = delete;
  ProgramThread& operator=(const ProgramThread&) = delete;

  // Waits for the program's end (bounded); its exit code. A program that
  // does not end is a failure, and is then ended as by Stop.
  int Join() {
    if (!thread_.joinable()) return state_->result;
    if (!orb::test::Eventually([&] { return state_->done.load(); })) {
      ADD_FAILURE() << "the program did not end";
      Stop();
      return state_->result;
    }
    thread_.join();
    return state_->result;
  }
  bool Ended() const { return state_->done; }

  // Ends a program that is still running: Cancel to its dialogs, a close
  // to its other windows, again until it returns.
  void Stop() {
    if (!thread_.joinable()) return;
    for (int round = 0; round < 60 && !state_->done; ++round) {
      EnumWindows(CloseOne, 0);
      orb::test::Eventually([&] { return state_->done.load(); }, std::chrono::seconds(1));
    }
    if (state_->done) {
      thread_.join();
    } else {
      ADD_FAILURE() << "the program would not end: left running";
      thread_.detach();
    }
  }

 private:
  struct State {
    std::atomic<bool> done{false};
    std::atomic<int> result{99};
  };
  static BOOL CALLBACK CloseOne(HWND window, LPARAM) {
    if (!IsWindowVisible(window)) return TRUE;
    char cls[32] = "";
    GetClassNameA(window, cls, sizeof cls);
    if (std::strcmp(cls, "#32770") == 0) {
      PostMessageA(window, WM_COMMAND, IDCANCEL, 0);
    } else {
      PostMessageA(window, WM_CLOSE, 0, 0);
    }
    return TRUE;
  }

  std::shared_ptr<State> state_;
  std::thread thread_;
};
