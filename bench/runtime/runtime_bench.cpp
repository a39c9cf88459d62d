// Throughput of the runtime's primitive exchange and its allocators, each
// beside the plain standard-library way of doing the same in the same run.
// The ratios printed last are medians of rounds of both kinds taken in
// turns (bench_rounds.h); the program runs pinned to one core, to two and
// unpinned.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/runtime.h"
#include "bench_rounds.h"
#include "bench_usage.h"

namespace {

constexpr int kBatch = 64;

// ---- task to task through SendPrim / WaitPrim -------------------------------------

PrimQueue g_queue;
std::atomic<long> g_consumed{0};
long g_sent = 0;

void ConsumerTask() {
  for (;;) {
    Prim* p = WaitPrim(&g_queue);
    ReleasePrim(p);
    g_consumed.fetch_add(1, std::memory_order_release);
  }
}

// A batch sent to the consumer task, and waited for until it took them all.
bool SendWaitBatch() {
  for (int i = 0; i < kBatch; ++i) {
    Prim* p = AllocPrim();
    if (!p) return false;
    p->Code = static_cast<USHORT>(i);
    SendPrim(&g_queue, p);
  }
  g_sent += kBatch;
  while (g_consumed.load(std::memory_order_acquire) < g_sent) {
  }
  return true;
}

void BM_SendWaitPrim(benchmark::State& state) {
  for (auto _ : state)
    if (!SendWaitBatch()) return state.SkipWithError("no primitive");
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// ---- the same through a mutex and a condition variable -------------------------------

struct Message {
  USHORT code;
  USHORT session;
  UCHAR param[8];
};

// A queue with its consumer thread, for as long as it lives.
class PlainQueue {
 public:
  PlainQueue()
      : consumer_([this] {
          std::unique_lock<std::mutex> lk(m_);
          for (;;) {
            cv_.wait(lk, [&] { return !items_.empty() || stop_; });
            if (items_.empty()) return;
            Message* msg = items_.front();
            items_.pop_front();
            lk.unlock();
            delete msg;
            consumed_.fetch_add(1, std::memory_order_release);
            lk.lock();
          }
        }) {}
  ~PlainQueue() {
    {
      std::lock_guard<std::mutex> lk(m_);
      stop_ = true;
    }
    cv_.notify_one();
    consumer_.join();
  }
  // The same batch as SendWaitBatch.
  bool Batch() {
    for (int i = 0; i < kBatch; ++i) {
      auto* msg = new Message{static_cast<USHORT>(i), 0, {}};
      {
        std::lock_guard<std::mutex> lk(m_);
        items_.push_back(msg);
      }
      cv_.notify_one();
    }
    sent_ += kBatch;
    while (consumed_.load(std::memory_order_acquire) < sent_) {
    }
    return true;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Message*> items_;
  bool stop_ = false;
  std::atomic<long> consumed_{0};
  long sent_ = 0;
  std::thread consumer_;  // last: it starts once the rest is made
};

void BM_MutexCondvarQueue(benchmark::State& state) {
  PlainQueue q;
  for (auto _ : state) q.Batch();
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// ---- allocation pairs ------------------------------------------------------------------

bool AllocReleasePrim() {
  Prim* p = AllocPrim();
  benchmark::DoNotOptimize(p);
  if (!p) return false;
  ReleasePrim(p);
  return true;
}

bool NewDeletePrim() {
  auto* p = new Prim;
  benchmark::DoNotOptimize(p);
  delete p;
  return true;
}

bool CreateReleaseBuffer() {
  Buffer* b = CreateBuffer(256);
  benchmark::DoNotOptimize(b);
  if (!b) return false;
  ReleaseBufferChain(b);
  return true;
}

bool NewDeleteBuffer() {
  auto* b = new Buffer{};
  b->DataPtr = new UCHAR[256];
  benchmark::DoNotOptimize(b);
  delete[] b->DataPtr;
  delete b;
  return true;
}

// One benchmark per operation, each a rate of its own.
template <bool (*Op)()>
void BM_Each(benchmark::State& state) {
  for (auto _ : state)
    if (!Op()) return state.SkipWithError("the operation failed");
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SendWaitPrim)->UseRealTime();
BENCHMARK(BM_MutexCondvarQueue)->UseRealTime();
BENCHMARK_TEMPLATE(BM_Each, AllocReleasePrim)->Name("BM_AllocReleasePrim");
BENCHMARK_TEMPLATE(BM_Each, NewDeletePrim)->Name("BM_NewDeletePrimSized");
BENCHMARK_TEMPLATE(BM_Each, CreateReleaseBuffer)->Name("BM_CreateReleaseBuffer");
BENCHMARK_TEMPLATE(BM_Each, NewDeleteBuffer)->Name("BM_NewDeleteBuffer");

// The runtime's way over the plain one, in rounds taken in turns.
void PrintRatios() {
  constexpr int kRounds = 9, kBatches = 200, kPairs = 200000;
  PlainQueue plain;
  orb::bench::PrintRatio("SendPrim/WaitPrim batches per second over a mutex and condition variable queue's",
                         orb::bench::RateRatios(kRounds, kBatches, SendWaitBatch, kBatches, [&] { return plain.Batch(); }));
  orb::bench::PrintRatio("AllocPrim+ReleasePrim per second over new/delete",
                         orb::bench::RateRatios(kRounds, kPairs, AllocReleasePrim, kPairs, NewDeletePrim));
  orb::bench::PrintRatio("CreateBuffer+ReleaseBufferChain per second over new/delete",
                         orb::bench::RateRatios(kRounds, kPairs, CreateReleaseBuffer, kPairs, NewDeleteBuffer));
}

}  // namespace

constexpr orb::bench::Usage kUsage{nullptr,
                                   "The runtime's primitive exchange (task to task) and its allocators, each\n"
                                   "beside the plain standard-library way of doing the same; it prints the\n"
                                   "ratios.\n",
                                   true};

int main(int argc, char** argv) {
  if (int end = orb::bench::TakeCommandLine(argc, argv, kUsage); end >= 0) return end;
  if (int status = 0; orb::bench::RunPinnings(argv, &status)) return status;
  orb::rtm::Startup(nullptr);
  ClaimSysBuf(1024, sizeof(Buffer));
  ClaimSysBuf(1024, sizeof(Prim));
  ClaimSysBuf(64, 256);
  TaskRecord consumer{"BENCHTK", 5, ConsumerTask, 0};
  TaskSlot* slot = InitTask(&consumer);
  InitPrimQueue(&g_queue, slot);
  if (!slot || !NT_SUCCESS(Run(slot))) return 1;

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  PrintRatios();
  std::fflush(stdout);
  // The consumer task runs until the process ends.
  std::_Exit(0);
}
