#pragma once
// Waiting in tests for a state other threads or processes bring about on
// their own, without the clock: polled, bounded in real time so that a state
// never reached fails the test instead of hanging it. The bound is generous
// because a loaded machine may be slow to get there.
#include <chrono>
#include <thread>

namespace orb::test {

template <class Pred>
bool Eventually(Pred pred, std::chrono::seconds limit = std::chrono::seconds(60)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (int tries = 0; !pred(); ++tries) {
    if (std::chrono::steady_clock::now() > until) return pred();
    if (tries < 1000) {
      std::this_thread::yield();
    } else {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  return true;
}

}  // namespace orb::test
