// Frames decoded per second for the mixed corpus of each protocol, the way the
// analyzer's formatter decodes them (record, header line, dispatcher, exact
// line table, free), beside tshark decoding the same frames in full detail
// (tshark -r FILE -V) in the same run; the ratio is printed.
//
//   build/dev/bench/decode/decode_bench
#include <benchmark/benchmark.h>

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
  constexpr size_t kRepeat = 400;
  std::vector<CorpusFrame> frames;
  for (size_t r = 0; r < kRepeat; ++r) frames.insert(frames.end(), corpus.begin(), corpus.end());
  orb::bench::BesideTshark(state, protocol.name, protocol.linkType, "", corpus, frames, kRepeat, kHeader);
}
BENCHMARK(BM_BesideTshark)->Arg(0)->Arg(1)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
