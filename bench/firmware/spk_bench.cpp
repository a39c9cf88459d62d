// Speed and ratio of the firmware container on a 2 MB firmware-like image, beside gzip -6
// and gunzip of the same bytes done by zlib in the same process (a gzip program would add
// its start-up to every run), and the spk0 program's own expansion (its code path: the
// container read from a file, expanded, the image written next to it) beside the library's
// call on bytes in memory. Then rounds taken in turns give each ratio of times (the
// median), run pinned to one core, to two and unpinned.
//
//   build/dev/bench/firmware/spk_bench
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench_rounds.h"
#include "firmware/spk.h"
#include "firmware/spk_host.h"
#include "bench_usage.h"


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

// The container as a file, FW.~IN in a folder of its own (removed at exit), as spk0
// expands it; "" when it could not be written.
const std::string& ContainerFile() {
  static struct Folder {
    std::string dir, file;
    Folder() {
      const char* tmp = std::getenv("TMPDIR");
      std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/spkbench-XXXXXX";
      if (!::mkdtemp(pattern.data())) return;
      dir = pattern;
      std::ofstream out(dir + "/FW.~IN", std::ios::binary);
      out.write(reinterpret_cast<const char*>(Container().data()), static_cast<std::streamsize>(Container().size()));
      if (out.good()) file = dir + "/FW.~IN";
    }
    ~Folder() {
      std::error_code ec;
      if (!dir.empty()) std::filesystem::remove_all(dir, ec);
    }
  } folder;
  return folder.file;
}

// spk0 expand -f FW.~IN, as the program does it.
bool ProgramExpand() {
  std::string output;
  return !ContainerFile().empty() && SPKHostExpand(ContainerFile(), true, &output) == 0;
}

void BM_Spk0Expand(benchmark::State& state) {
  for (auto _ : state) {
    if (!ProgramExpand()) {
      state.SkipWithError("the program's expansion failed");
      break;
    }
  }
  Report(state, Container().size());
}

// gzip -6 of the image, as the gzip program writes it (deflate, gzip wrapper, default
// memory level); false when zlib failed.
bool Gzip6(const Bytes& in, Bytes* out) {
  z_stream z{};
  if (deflateInit2(&z, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) return false;
  out->resize(deflateBound(&z, static_cast<uLong>(in.size())));
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out->data();
  z.avail_out = static_cast<uInt>(out->size());
  int rc = deflate(&z, Z_FINISH);
  out->resize(z.total_out);
  deflateEnd(&z);
  return rc == Z_STREAM_END;
}

bool Gunzip(const Bytes& in, Bytes* out) {
  z_stream z{};
  if (inflateInit2(&z, 15 + 16) != Z_OK) return false;
  out->resize(Image().size());
  z.next_in = const_cast<Bytef*>(in.data());
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = out->data();
  z.avail_out = static_cast<uInt>(out->size());
  int rc = inflate(&z, Z_FINISH);
  out->resize(z.total_out);
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

const Bytes& Gzipped() {
  static Bytes gz = [] {
    Bytes out;
    Gzip6(Image(), &out);
    return out;
  }();
  return gz;
}

void BM_Gzip6(benchmark::State& state) {
  Bytes out;
  for (auto _ : state) {
    if (!Gzip6(Image(), &out)) {
      state.SkipWithError("deflate failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, out.size());
}

void BM_Gunzip(benchmark::State& state) {
  Bytes out;
  for (auto _ : state) {
    if (!Gunzip(Gzipped(), &out) || out.size() != Image().size()) {
      state.SkipWithError("inflate failed");
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  Report(state, Gzipped().size());
}

// Rounds of the container and zlib taken in turns (bench_rounds.h).
void AlternateRounds() {
  constexpr int kRounds = 15;
  Bytes a, b;
  orb::bench::Ratios compress = orb::bench::TakeTurns(
      kRounds, [&] { return SPKCompress(Image().data(), Image().size(), "BIN", &a) == 0; },
      [&] { return Gzip6(Image(), &b); });
  orb::bench::Ratios expand = orb::bench::TakeTurns(
      kRounds, [&] { return SPKExpand(Container().data(), Container().size(), &a, nullptr) == 0; },
      [&] { return Gunzip(Gzipped(), &b); });
  orb::bench::Ratios program = orb::bench::TakeTurns(
      kRounds, ProgramExpand, [&] { return SPKExpand(Container().data(), Container().size(), &a, nullptr) == 0; });
  if (!compress.Ok() || !expand.Ok() || !program.Ok()) {
    std::printf("the container, the program's expansion or zlib failed\n");
    return;
  }
  const std::string pinning = orb::bench::PinningName();
  const char* sep = pinning.empty() ? "" : ": ";
  std::printf("%s%s%d rounds taken in turns on a %.1f MB image: compressing into a container takes %.2f times "
              "gzip -6 (median; %.2f-%.2f), expanding one %.2f times gunzip (median; %.2f-%.2f)\n",
              pinning.c_str(), sep, kRounds, Image().size() / 1e6, compress.Median(), compress.Low(), compress.High(),
              expand.Median(), expand.Low(), expand.High());
  std::printf("%s%sspk0's expansion (file to file) takes %.2f times the library's on the bytes in memory (median; "
              "%.2f-%.2f)\n",
              pinning.c_str(), sep, program.Median(), program.Low(), program.High());
}

}  // namespace

BENCHMARK(BM_SpkCompress)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SpkExpand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Spk0Expand)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gzip6)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Gunzip)->Unit(benchmark::kMillisecond);

constexpr orb::bench::Usage kUsage{nullptr,
                                   "A firmware container's coding and expansion of a 2 MB image beside zlib's\n"
                                   "gzip -6 and gunzip in the same process, and the spk0 program's expansion\n"
                                   "(file to file) beside the library's on bytes in memory. Goals: coding within\n"
                                   "2 times gzip -6; spk0's expansion within 1.2 times the library's.\n",
                                   true};

int main(int argc, char** argv) {
  if (int end = orb::bench::TakeCommandLine(argc, argv, kUsage); end >= 0) return end;
  if (int status = 0; orb::bench::RunPinnings(argv, &status)) return status;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  AlternateRounds();
  benchmark::Shutdown();
  return 0;
}
