// Throughput of the runtime's primitive exchange and its allocators, each
// beside the plain standard-library way of doing the same in the same run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "runtime/runtime.h"

namespace {

constexpr int kBatch = 64;

// ---- task to task through SendPrim / WaitPrim -------------------------------------

PrimQueue g_queue;
std::atomic<long> g_consumed{0};

void ConsumerTask() {
  for (;;) {
    Prim* p = WaitPrim(&g_queue);
    ReleasePrim(p);
    g_consumed.fetch_add(1, std::memory_order_release);
  }
}

void BM_SendWaitPrim(benchmark::State& state) {
  long sent = g_consumed.load();
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      Prim* p = AllocPrim();
      p->Code = static_cast<USHORT>(i);
      SendPrim(&g_queue, p);
    }
    sent += kBatch;
    while (g_consumed.load(std::memory_order_acquire) < sent) {
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// ---- the same through a mutex and a condition variable -------------------------------

struct Message {
  USHORT code;
  USHORT session;
  UCHAR param[8];
};

struct PlainQueue {
  std::mutex m;
  std::condition_variable cv;
  std::deque<Message*> items;
  bool stop = false;
};

void BM_MutexCondvarQueue(benchmark::State& state) {
  PlainQueue q;
  std::atomic<long> consumed{0};
  std::thread consumer([&] {
    std::unique_lock<std::mutex> lk(q.m);
    for (;;) {
      q.cv.wait(lk, [&] { return !q.items.empty() || q.stop; });
      if (q.items.empty()) return;
      Message* msg = q.items.front();
      q.items.pop_front();
      lk.unlock();
      delete msg;
      consumed.fetch_add(1, std::memory_order_release);
      lk.lock();
    }
  });
  long sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      auto* msg = new Message{static_cast<USHORT>(i), 0, {}};
      {
        std::lock_guard<std::mutex> lk(q.m);
        q.items.push_back(msg);
      }
      q.cv.notify_one();
    }
    sent += kBatch;
    while (consumed.load(std::memory_order_acquire) < sent) {
    }
  }
  {
    std::lock_guard<std::mutex> lk(q.m);
    q.stop = true;
  }
  q.cv.notify_one();
  consumer.join();
  state.SetItemsProcessed(state.iterations() * kBatch);
}

// ---- allocation pairs ------------------------------------------------------------------

void BM_AllocReleasePrim(benchmark::State& state) {
  for (auto _ : state) {
    Prim* p = AllocPrim();
    benchmark::DoNotOptimize(p);
    ReleasePrim(p);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_NewDeletePrimSized(benchmark::State& state) {
  for (auto _ : state) {
    auto* p = new Prim;
    benchmark::DoNotOptimize(p);
    delete p;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_CreateReleaseBuffer(benchmark::State& state) {
  for (auto _ : state) {
    Buffer* b = CreateBuffer(256);
    benchmark::DoNotOptimize(b);
    ReleaseBufferChain(b);
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_NewDeleteBuffer(benchmark::State& state) {
  for (auto _ : state) {
    auto* b = new Buffer{};
    b->DataPtr = new UCHAR[256];
    benchmark::DoNotOptimize(b);
    delete[] b->DataPtr;
    delete b;
  }
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK(BM_SendWaitPrim)->UseRealTime();
BENCHMARK(BM_MutexCondvarQueue)->UseRealTime();
BENCHMARK(BM_AllocReleasePrim);
BENCHMARK(BM_NewDeletePrimSized);
BENCHMARK(BM_CreateReleaseBuffer);
BENCHMARK(BM_NewDeleteBuffer);

// Keeps each benchmark's rate so that the ratios can be printed at the end.
class RateReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) rates[r.benchmark_name()] = it->second.value;
    }
  }
  std::map<std::string, double> rates;
};

double Rate(const RateReporter& r, const std::string& prefix) {
  for (const auto& [name, rate] : r.rates) {
    if (name.rfind(prefix, 0) == 0) return rate;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  orb::rtm::Startup(nullptr);
  ClaimSysBuf(1024, sizeof(Buffer));
  ClaimSysBuf(1024, sizeof(Prim));
  ClaimSysBuf(64, 256);
  TaskRecord consumer{"BENCHTK", 5, ConsumerTask, 0};
  TaskSlot* slot = InitTask(&consumer);
  InitPrimQueue(&g_queue, slot);
  if (!slot || !NT_SUCCESS(Run(slot))) return 1;

  benchmark::Initialize(&argc, argv);
  RateReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  struct Pair {
    const char* what;
    const char* runtime;
    const char* plain;
  } pairs[] = {
      {"SendPrim/WaitPrim vs mutex+condvar queue", "BM_SendWaitPrim", "BM_MutexCondvarQueue"},
      {"AllocPrim+ReleasePrim vs new/delete", "BM_AllocReleasePrim", "BM_NewDeletePrimSized"},
      {"CreateBuffer+ReleaseBufferChain vs new/delete", "BM_CreateReleaseBuffer", "BM_NewDeleteBuffer"},
  };
  std::printf("\nRatios (runtime items/s over plain items/s; above 1 means the runtime is faster):\n");
  for (const auto& p : pairs) {
    double a = Rate(reporter, p.runtime);
    double b = Rate(reporter, p.plain);
    if (a > 0 && b > 0) std::printf("  %-48s %.2f\n", p.what, a / b);
  }
  std::fflush(stdout);
  // The consumer task runs until the process ends.
  std::_Exit(0);
}
