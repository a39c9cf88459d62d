// Speed and ratio of the firmware container on a 2 MB firmware-like image, beside gzip -6
// and gunzip of the same bytes in the same run. The gzip figures include starting the
// program (a few milliseconds), as the installation would pay it too.
//
//   build/dev/bench/firmware/spk_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "firmware/spk.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<BYTE>;

// An image shaped like a board executable: code words from a small set of opcodes with
// varying operands, string tables with identification texts, tables of ascending numbers
// and zero-filled areas.
const Bytes& Image() {
  static Bytes image = [] {
    const size_t size = 2u * 1024 * 1024;
    std::mt19937 rng(2026);
    Bytes b;
    b.reserve(size);
    const BYTE opcodes[] = {0x38, 0x3C, 0x7C, 0x80, 0x90, 0x48, 0x4E, 0x94, 0x41, 0x2C};
    const char* texts[] = {"@(#)ORBOS KERNEL VERSION 4.2 ON K510 FOR ORBCORE (C) CORVANE ",
                           "@(#)ISDN Q931 VERSION 3.1 ON K510-1P-PRI WITH NET5 ", "buffer overflow on session %d",
                           "primitive 0x%04X refused", "ring full", "X.25 PLP VERSION 2.0 ON K410 "};
    while (b.size() < size) {
      switch (rng() % 8) {
        case 0:
        case 1:
        case 2:
        case 3:  // code
          for (int i = 0; i < 256; ++i) {
            b.push_back(opcodes[rng() % 10]);
            b.push_back(static_cast<BYTE>(rng() % 32));
            std::uint32_t operand = rng() % 4 == 0 ? rng() : rng() % 64;
            b.push_back(static_cast<BYTE>(operand >> 8));
            b.push_back(static_cast<BYTE>(operand));
          }
          break;
        case 4:  // strings
          for (int i = 0; i < 8; ++i) {
            std::string s = texts[rng() % 6];
            b.insert(b.end(), s.begin(), s.end());
            b.push_back(0);
          }
          break;
        case 5: {  // ascending table
          std::uint32_t base = rng();
          for (std::uint32_t i = 0; i < 128; ++i) {
            std::uint32_t v = base + i * 16;
            for (int k = 3; k >= 0; --k) b.push_back(static_cast<BYTE>(v >> (8 * k)));
          }
          break;
        }
        case 6:  // zeros
          b.insert(b.end(), 512 + rng() % 2048, 0);
          break;
        default:  // packed data
          for (int i = 0; i < 300; ++i) b.push_back(static_cast<BYTE>(rng()));
          break;
      }
    }
    b.resize(size);
    return b;
  }();
  return image;
}

const Bytes& Container() {
  static Bytes c = [] {
    Bytes out;
    SPKCompress(Image().data(), Image().size(), "BIN", &out);
    return out;
  }();
  return c;
}

void Report(benchmark::State& state, size_t compressed) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(Image().size()));
  state.counters["compressed_bytes"] = static_cast<double>(compressed);
  state.counters["ratio"] = static_cast<double>(compressed) / static_cast<double>(Image().size());
}

void BM_SpkCompress(benchmark::State& state) {
  Bytes out;
  for (auto _ : state) {
    SPKCompress(Image().data(), Image().size(), "BIN", &out);
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, out.size());
}

void BM_SpkExpand(benchmark::State& state) {
  Bytes out;
  for (auto _ : state) {
    if (SPKExpand(Container().data(), Container().size(), &out, nullptr) != 0) {
      state.SkipWithError("expansion failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, Container().size());
}

struct GzipFiles {
  fs::path dir;
  fs::path raw;
  fs::path gz;
  GzipFiles() {
    dir = fs::temp_directory_path() / ("spk_bench." + std::to_string(::getpid()));
    fs::create_directories(dir);
    raw = dir / "image.bin";
    gz = dir / "image.bin.gz";
    std::ofstream(raw, std::ios::binary)
        .write(reinterpret_cast<const char*>(Image().data()), static_cast<std::streamsize>(Image().size()));
  }
  ~GzipFiles() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

const GzipFiles& Files() {
  static GzipFiles files;
  return files;
}

// Runs a shell command and measures its wall time.
bool Timed(benchmark::State& state, const std::string& cmd) {
  auto start = std::chrono::steady_clock::now();
  int rc = std::system(cmd.c_str());
  state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  if (rc != 0) state.SkipWithError(("failed: " + cmd).c_str());
  return rc == 0;
}

void BM_Gzip6(benchmark::State& state) {
  std::string cmd = "gzip -6 -c '" + Files().raw.string() + "' > '" + Files().gz.string() + "'";
  for (auto _ : state)
    if (!Timed(state, cmd)) return;
  Report(state, fs::file_size(Files().gz));
}

void BM_Gunzip(benchmark::State& state) {
  std::string prepare = "gzip -6 -c '" + Files().raw.string() + "' > '" + Files().gz.string() + "'";
  if (std::system(prepare.c_str()) != 0) {
    state.SkipWithError("gzip is not available");
    return;
  }
  std::string cmd = "gunzip -c '" + Files().gz.string() + "' > /dev/null";
  for (auto _ : state)
    if (!Timed(state, cmd)) return;
  Report(state, fs::file_size(Files().gz));
}

}  // namespace

BENCHMARK(BM_SpkCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpkExpand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gzip6)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_Gunzip)->Unit(benchmark::kMillisecond)->UseManualTime();

BENCHMARK_MAIN();
