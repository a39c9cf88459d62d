#include <atomic>
#include <thread>

#include "internal.h"

namespace {
// Asked for on every lock and every request: the kernel library is loaded
// with the process that runs it (never opened later), so its per-thread
// values sit in the process's own thread block, reached without a call
// into the dynamic loader each time.
[[gnu::tls_model("initial-exec")]] thread_local KIRQL t_irql = PASSIVE_LEVEL;

void Spin(PKSPIN_LOCK lock) {
  std::atomic_ref<ULONG_PTR> word(*lock);
  for (int tries = 0; word.exchange(1, std::memory_order_acquire) != 0; ++tries) {
    while (word.load(std::memory_order_relaxed) != 0) {
      if (++tries > 64) std::this_thread::yield();
    }
  }
}
}  // namespace

namespace orb::kernel::detail {
void SetCurrentIrql(KIRQL irql) { t_irql = irql; }
}  // namespace orb::kernel::detail

KIRQL KeGetCurrentIrql() { return t_irql; }

void KeRaiseIrql(KIRQL NewIrql, PKIRQL OldIrql) {
  *OldIrql = t_irql;
  if (NewIrql > t_irql) t_irql = NewIrql;
}

void KeLowerIrql(KIRQL NewIrql) {
  if (NewIrql < t_irql) t_irql = NewIrql;
}

KIRQL KeRaiseIrqlToDpcLevel() {
  KIRQL old;
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  return old;
}

void KeInitializeSpinLock(PKSPIN_LOCK SpinLock) { *SpinLock = 0; }

void KeAcquireSpinLock(PKSPIN_LOCK SpinLock, PKIRQL OldIrql) {
  KeRaiseIrql(DISPATCH_LEVEL, OldIrql);
  Spin(SpinLock);
}

void KeReleaseSpinLock(PKSPIN_LOCK SpinLock, KIRQL NewIrql) {
  std::atomic_ref<ULONG_PTR>(*SpinLock).store(0, std::memory_order_release);
  KeLowerIrql(NewIrql);
}

void KeAcquireSpinLockAtDpcLevel(PKSPIN_LOCK SpinLock) { Spin(SpinLock); }

void KeReleaseSpinLockFromDpcLevel(PKSPIN_LOCK SpinLock) {
  std::atomic_ref<ULONG_PTR>(*SpinLock).store(0, std::memory_order_release);
}
