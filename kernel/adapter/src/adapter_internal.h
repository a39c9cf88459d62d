#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "adapter/adapter.h"
#include "adapter/hw.h"
#include "board/bridge.h"
#include "bytes/bytes.h"
#include "kernel/hal.h"
#include "win32/clock.h"

namespace orb::adp::detail {

using namespace orb::bridge;

inline ULONG In32(const AdapterRecord* a, ULONG reg) {
  return READ_PORT_ULONG(reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(a->Registers + reg)));
}
inline void Out32(const AdapterRecord* a, ULONG reg, ULONG v) {
  WRITE_PORT_ULONG(reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(a->Registers + reg)), v);
}
inline void Out8(const AdapterRecord* a, ULONG reg, UCHAR v) {
  WRITE_PORT_UCHAR(reinterpret_cast<PUCHAR>(static_cast<ULONG_PTR>(a->Registers + reg)), v);
}

// Board words are big-endian; single ordered accesses.
inline ULONG BoardWord(const AdapterRecord* a, ULONG at) {
  UCHAR word[4];
  for (int i = 0; i < 4; ++i) word[i] = READ_REGISTER_UCHAR(a->Memory + at + i);
  return bytes::GetBe32(word);
}
inline void PutBoardWord(AdapterRecord* a, ULONG at, ULONG v) {
  bytes::PutBe32(a->Memory + at, v);
  __atomic_thread_fence(__ATOMIC_SEQ_CST);
}
inline UCHAR SlotState(const AdapterRecord* a, ULONG at) { return READ_REGISTER_UCHAR(a->Memory + at); }
inline void SetSlotState(AdapterRecord* a, ULONG at, UCHAR v) { WRITE_REGISTER_UCHAR(a->Memory + at, v); }

// Waits on the machine's clock until pred() holds or the deadline passes.
template <class Pred>
bool WaitForBoard(std::uint64_t deadline, Pred pred) {
  if (pred()) return true;
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lk(m);
  if (orb::clk::IsVirtual()) return orb::clk::WaitUntil(cv, lk, deadline, pred);
  while (!pred()) {
    if (orb::clk::Now() >= deadline) return pred();
    cv.wait_for(lk, std::chrono::microseconds(100));
  }
  return true;
}

// Holds an adapter's serialisation (recursive) for a scope.
class SerialLock {
 public:
  explicit SerialLock(AdapterRecord* a);
  ~SerialLock();
  SerialLock(const SerialLock&) = delete;
  SerialLock& operator=(const SerialLock&) = delete;

 private:
  AdapterRecord* a_;
};

ULONG LoadElf(AdapterRecord* a);
ULONG InstallHandler(AdapterRecord* a);
void ReclaimLocked(AdapterRecord* a);
void ReleaseRings(AdapterRecord* a);
// No walk is taken up any more when a buffer is freed (the adapters closed).
void StopWalks();
void StartWatchdog();
void StopWatchdog();

}  // namespace orb::adp::detail
