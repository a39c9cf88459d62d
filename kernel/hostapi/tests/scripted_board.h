// A scripted stand-in for the adapter code, shared by the driver's tests.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "manager/manager.h"
#include "runtime/primcodes.h"
#include "runtime/prims.h"

namespace gt4test {

using Bytes = std::vector<UCHAR>;

// What the board got in its ring.
struct Placed {
  ULONG adapter;
  USHORT code;
  USHORT session;
  Bytes param;
  std::vector<ULONG> lengths;  // of every buffer of the chain
  Bytes data;
  std::thread::id thread;  // that placed it
};

// The adapter code, scripted: adapters 0 and 1 (or as many as Boards says)
// are open and serve the host-API module; what is placed in a ring is
// recorded and freed, and waiters are told.
// A board that answers at once is played by OnPlace: it runs on the thread
// that placed the primitive, before the primitive is recorded and before
// that thread goes on.
class ScriptedBoard : public orb::mgr::BoardSide {
 public:
  bool IsOpen(ULONG adapter) override { return adapter < boards_; }
  LONG ModuleIndex(ULONG adapter, UCHAR id) override { return adapter < boards_ && id == REF_GT4 ? 0 : -1; }
  // The boards installed, adapters 0 to n - 1 (set before they are opened).
  void Boards(ULONG n) { boards_ = n; }
  void PlaceInRing(ULONG adapter, UCHAR, Prim* p) override {
    Placed s{adapter, p->Code, p->Session, Bytes(p->Param, p->Param + 8), {}, {}, std::this_thread::get_id()};
    for (Buffer* b = p->Data; b; b = b->Next) {
      s.lengths.push_back(b->Length);
      s.data.insert(s.data.end(), b->DataPtr, b->DataPtr + b->Length);
    }
    orb::rtm::ReleasePrimAndData(p);
    std::function<void(const Placed&)> answer;
    {
      std::lock_guard lock(m_);
      answer = onPlace_;
    }
    if (answer) answer(s);
    std::lock_guard lock(m_);
    ring_.push_back(s);
    cv_.notify_all();
  }
  void OnPlace(std::function<void(const Placed&)> answer) {
    std::lock_guard lock(m_);
    onPlace_ = std::move(answer);
  }
  void ResetAdapter(ULONG) override {}
  void ReenumerateChildren(ULONG) override {}

  // Waits until the ring holds n entries and returns them. A ring that
  // stays short fails the test and is padded with empty entries, so the
  // caller's indexing stays safe while the failure is reported.
  std::vector<Placed> WaitFor(size_t n) {
    std::unique_lock lock(m_);
    if (!cv_.wait_for(lock, std::chrono::seconds(60), [&] { return ring_.size() >= n; })) {
      ADD_FAILURE() << "the ring holds " << ring_.size() << " entries after 60 s, " << n << " expected";
      std::vector<Placed> padded = ring_;
      padded.resize(n);
      return padded;
    }
    return ring_;
  }
  // What the ring holds now.
  std::vector<Placed> Ring() {
    std::lock_guard lock(m_);
    return ring_;
  }
  void Clear() {
    std::lock_guard lock(m_);
    ring_.clear();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Placed> ring_;
  std::function<void(const Placed&)> onPlace_;
  std::atomic<ULONG> boards_{2};
};

}  // namespace gt4test
