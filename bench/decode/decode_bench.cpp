// Frames decoded per second for the mixed corpus of each protocol, the way the
// analyzer's formatter decodes them (record, header line, dispatcher, exact
// line table, free), beside tshark decoding the same frames in full detail
// (tshark -r FILE -V) in the same run; the ratio is printed.
//
//   build/dev/bench/decode/decode_bench
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "decode/corpus.h"
#include "decode/dispatch.h"
#include "frame_timing.h"

namespace {

struct Protocol {
  const char* name;
  const char* corpus;
  DWORD linkType;
};

const Protocol kProtocols[] = {{"lapd_q931", "lapd.hex", PCAP_LINKTYPE_LAPD}, {"ppp", "ppp.hex", PCAP_LINKTYPE_PPP}};


const std::vector<CorpusFrame>& Frames(const Protocol& protocol) {
  static std::vector<CorpusFrame> cache[2];
  std::vector<CorpusFrame>& frames = cache[&protocol - kProtocols];
  if (frames.empty()) frames = LoadCorpus(std::string(ORB_DECODE_CORPUS) + "/" + protocol.corpus);
  return frames;
}

constexpr const char* kHeader = "Rcv D Channel - 10:00:00.000 - Size:";

WORD DecodeOne(const CorpusFrame& frame) { return orb::bench::DecodeOne(frame, kHeader); }

void BM_Decode(benchmark::State& state) {
  const Protocol& protocol = kProtocols[state.range(0)];
  const std::vector<CorpusFrame>& frames = Frames(protocol);
  if (frames.empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  size_t lines = 0;
  for (auto _ : state)
    for (const CorpusFrame& frame : frames) lines += DecodeOne(frame);
  benchmark::DoNotOptimize(lines);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames.size()));
  state.SetLabel(protocol.name);
}
BENCHMARK(BM_Decode)->Arg(0)->Arg(1);

// tshark -V over the corpus repeated, timed once, with our rate on the same
// frames measured right after it.
void BM_BesideTshark(benchmark::State& state) {
  const Protocol& protocol = kProtocols[state.range(0)];
  const std::vector<CorpusFrame>& corpus = Frames(protocol);
  if (corpus.empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) {
    state.SkipWithError("tshark is not installed");
    return;
  }
  constexpr size_t kRepeat = 400;
  std::vector<CorpusFrame> frames;
  for (size_t r = 0; r < kRepeat; ++r) frames.insert(frames.end(), corpus.begin(), corpus.end());
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("orb_decode_bench_" + std::to_string(getpid()) + "_" + protocol.name + ".pcap"))
                               .string();
  if (!WritePcap(path, protocol.linkType, frames)) {
    state.SkipWithError("cannot write the capture file");
    return;
  }
  const std::string command = "tshark -n -r '" + path + "' -V > /dev/null 2>&1";
  double tsharkRate = 0, ourRate = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    int status = std::system(command.c_str());
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    state.SetIterationTime(seconds);
    if (status != 0) {
      state.SkipWithError("tshark failed");
      break;
    }
    tsharkRate = static_cast<double>(frames.size()) / seconds;
    ourRate = orb::bench::FramesPerSecond(corpus, kRepeat, kHeader);
  }
  std::filesystem::remove(path);
  state.counters["tshark_frames_per_s"] = tsharkRate;
  state.counters["ours_frames_per_s"] = ourRate;
  state.counters["ratio"] = tsharkRate > 0 ? ourRate / tsharkRate : 0;
  state.SetLabel(protocol.name);
  std::printf("%s: %zu frames, ours %.0f frames/s, tshark -V %.0f frames/s, ratio %.1f\n", protocol.name,
              frames.size(), ourRate, tsharkRate, tsharkRate > 0 ? ourRate / tsharkRate : 0.0);
}
BENCHMARK(BM_BesideTshark)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
