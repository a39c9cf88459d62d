#pragma once
// A deferred call that holds the DPC thread until the test opens it: what
// is queued behind it waits, so a test can act while a call is queued but
// not yet run.
#include <condition_variable>
#include <mutex>

#include "kernel/ntddk.h"

namespace orb::test {

struct DpcGate {
  std::mutex m;
  std::condition_variable cv;
  bool entered = false, open = false;
  KDPC dpc;

  static void Hold(PKDPC, PVOID context, PVOID, PVOID) {
    auto* g = static_cast<DpcGate*>(context);
    std::unique_lock<std::mutex> lk(g->m);
    g->entered = true;
    g->cv.notify_all();
    g->cv.wait(lk, [g] { return g->open; });
  }
  // Returns once the DPC thread is held.
  void Close() {
    KeInitializeDpc(&dpc, Hold, this);
    KeInsertQueueDpc(&dpc, nullptr, nullptr);
    std::unique_lock<std::mutex> lk(m);
    cv.wait(lk, [this] { return entered; });
  }
  void Open() {
    std::lock_guard<std::mutex> lk(m);
    open = true;
    cv.notify_all();
  }
};

}  // namespace orb::test
