// Frames decoded per second for the corpus of each protocol family, the way
// the analyzer's formatter decodes them (record, header line, dispatcher,
// exact line table, free). And the decode tool orb_decodehex beside tshark
// (plain and -V) on the same frames, compared on the margin: the corpus
// repeated 10n times less the corpus repeated n times, so that tshark's
// start-up is not counted; the median of rounds taken in turns is printed,
// by the wall clock and by CPU time. The program runs pinned to one core, to
// two and unpinned. tshark gets each frame in the form its dissector reads:
// LAP-D and PPP as they are, LAPB through a user link type, Frame Relay and
// SDLC without the check sequence, ATM cells in ERF records without the HEC,
// QLLC inside a LAPB I frame and an X.25 data packet with Q set.
//
//   build/ci/bench/decode/decode_bench
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "decode/dispatch.h"
#include "decode/testing/corpus.h"
#include "frame_timing.h"
#include "bench_usage.h"

namespace {

enum class Form { kAsIs, kWithoutFcs, kErfCell, kQllcInX25 };

// Header lines as the formatter writes them before the decoder's text.
constexpr const char* kDChannelHeader = "Rcv D Channel - 10:00:00.000 - Size:";
constexpr const char* kChannelHeader = "Rcv Channel 1 - 10:00:00.000 - Size:";

struct Protocol {
  const char* name;
  const char* corpus;
  DWORD linkType;
  Form form;
  const char* options;  // tshark options
  const char* header;
};

const Protocol kProtocols[] = {
    {"lapd_q931", "lapd.hex", PCAP_LINKTYPE_LAPD, Form::kAsIs, "", kDChannelHeader},
    {"ppp", "ppp.hex", PCAP_LINKTYPE_PPP, Form::kAsIs, "", kDChannelHeader},
    {"lapb_x25", "lapb.hex", 147, Form::kAsIs,
     "-o 'uat:user_dlts:\"User 0 (DLT=147)\",\"lapb\",\"0\",\"\",\"0\",\"\"'", kChannelHeader},
    {"frame_relay", "frame_relay.hex", 107, Form::kWithoutFcs, "", kChannelHeader},
    {"sdlc", "sdlc.hex", 268, Form::kWithoutFcs, "", kChannelHeader},
    {"qllc", "qllc.hex", 147, Form::kQllcInX25,
     "-o 'uat:user_dlts:\"User 0 (DLT=147)\",\"lapb\",\"0\",\"\",\"0\",\"\"' -o x25.payload_is_qllc_sna:TRUE",
     kChannelHeader},
    {"atm_cells", "atm.hex", 197, Form::kErfCell, "", kChannelHeader},
};
constexpr int kProtocolCount = sizeof kProtocols / sizeof kProtocols[0];


const std::vector<CorpusFrame>& Frames(int index) {
  static std::vector<CorpusFrame> cache[kProtocolCount];
  std::vector<CorpusFrame>& frames = cache[index];
  if (frames.empty()) frames = LoadCorpus(std::string(ORB_DECODE_CORPUS) + "/" + kProtocols[index].corpus);
  return frames;
}

// The frame as tshark's dissector for the protocol reads it.
CorpusFrame ForTshark(const CorpusFrame& frame, Form form) {
  CorpusFrame out = frame;
  const std::vector<BYTE>& b = frame.bytes;
  switch (form) {
    case Form::kAsIs:
      break;
    case Form::kWithoutFcs:
      out.bytes.assign(b.begin(), b.end() - (b.size() >= 2 ? 2 : b.size()));
      break;
    case Form::kErfCell:
      out.bytes = ErfAtmCell(b);
      break;
    case Form::kQllcInX25:
      out.bytes = {0x01, 0x00, 0x90, 0x01, 0x00};
      out.bytes.insert(out.bytes.end(), b.begin(), b.end());
      break;
  }
  return out;
}

void BM_Decode(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  const std::vector<CorpusFrame>& frames = Frames(index);
  if (frames.empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  const char* header = kProtocols[index].header;
  size_t lines = 0;
  for (auto _ : state)
    for (const CorpusFrame& frame : frames) lines += orb::bench::DecodeOne(frame, header);
  benchmark::DoNotOptimize(lines);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * frames.size()));
  state.SetLabel(kProtocols[index].name);
}
BENCHMARK(BM_Decode)->DenseRange(0, kProtocolCount - 1);

// The decode tool beside tshark on the same frames, on the margin
// (frame_timing.h).
void BM_BesideTshark(benchmark::State& state) {
  const int index = static_cast<int>(state.range(0));
  const Protocol& protocol = kProtocols[index];
  const std::vector<CorpusFrame>& corpus = Frames(index);
  if (corpus.empty()) {
    state.SkipWithError("corpus not found");
    return;
  }
  std::vector<CorpusFrame> forTshark;
  for (const CorpusFrame& frame : corpus) forTshark.push_back(ForTshark(frame, protocol.form));
  orb::bench::BesideTshark(state, protocol.name, protocol.linkType, protocol.options, corpus, forTshark,
                           protocol.header);
}
BENCHMARK(BM_BesideTshark)
    ->DenseRange(0, kProtocolCount - 1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

constexpr orb::bench::Usage kUsage{nullptr,
                                   "Frames decoded per second for each protocol family's corpus, and the decode\n"
                                   "tool orb_decodehex beside tshark (plain and -V) on the same frames, by the\n"
                                   "wall clock and by CPU time. Goal: the decode tool 5 times as fast as plain\n"
                                   "tshark or more.\n",
                                   true};

int main(int argc, char** argv) {
  if (int end = orb::bench::TakeCommandLine(argc, argv, kUsage); end >= 0) return end;
  if (int status = 0; orb::bench::RunPinnings(argv, &status)) return status;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
