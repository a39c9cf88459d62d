// Shared by the decoder benchmarks: one frame decoded the way the analyzer's
// formatter decodes it, and the decode tool beside tshark.
#pragma once

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "decode/dispatch.h"
#include "decode/testing/corpus.h"
#include "bench_rounds.h"

namespace orb::bench {

// Decodes one frame (record, header line, dispatcher, exact line table,
// free) and returns its line count.
inline WORD DecodeOne(const CorpusFrame& frame, const char* header) {
  alignas(8) static BYTE channel[64];
  auto* record = new DisplayRecord{};
  record->storedLength = static_cast<WORD>(frame.bytes.size());
  record->channel = reinterpret_cast<ChannelRecord*>(channel);
  BeginDisplayRecord(record);
  PutString(header);
  PutDecimal(record->storedLength);
  PutChar(' ');
  DecodeInput input;
  input.data = frame.bytes.data();
  input.storedLength = record->storedLength;
  input.protocolCode = frame.code;
  DecodeFrame(record, input, record->storedLength);
  FinishDisplayRecord(record);
  WORD lines = record->lineCount;
  FreeDisplayRecord(record);
  return lines;
}

// The decode tool (orb_decodehex, a process of its own as tshark is)
// beside tshark on the same frames, compared on the margin: each is timed
// on the corpus repeated 10n times and n times, in rounds taken in turns,
// and the ratio of the differences (tshark's over ours) is printed, its
// median over the rounds. What each pays once (tshark's start-up of seconds)
// is not counted. Plain tshark (a summary line per frame) and tshark -V
// (every field) each; each ratio by the wall clock and by the processes'
// CPU time, which the machine's other work does not sway.
inline void BesideTshark(benchmark::State& state, const char* name, DWORD linkType, const char* options,
                         const std::vector<CorpusFrame>& corpus, const std::vector<CorpusFrame>& forTshark,
                         const char* header) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) {
    state.SkipWithError("tshark is not installed");
    return;
  }
  const std::filesystem::path dir = std::filesystem::temp_directory_path();
  const std::string stem = "orb_decode_bench_" + std::to_string(getpid()) + "_" + name;
  auto repeated = [](const std::vector<CorpusFrame>& frames, size_t times) {
    std::vector<CorpusFrame> out;
    for (size_t r = 0; r < times; ++r) out.insert(out.end(), frames.begin(), frames.end());
    return out;
  };
  // The tool reads "<code> <hex bytes>" lines.
  auto writeHex = [&](const std::string& path, size_t times) {
    std::FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    for (size_t r = 0; r < times; ++r)
      for (const CorpusFrame& frame : corpus) {
        std::fprintf(f, "%u", static_cast<unsigned>(frame.code));
        for (BYTE b : frame.bytes) std::fprintf(f, " %02X", b);
        std::fputc('\n', f);
      }
    return std::fclose(f) == 0;
  };
  auto run = [](const std::string& command) { return [command] { return std::system(command.c_str()) == 0; }; };
  auto tshark = [&](const std::string& path, const char* detail) {
    return run(std::string("tshark -n ") + options + " -r '" + path + "'" + detail + " > /dev/null 2>&1");
  };
  // ORB_DECODEHEX names another build of the tool to compare.
  const char* tool = std::getenv("ORB_DECODEHEX") ? std::getenv("ORB_DECODEHEX") : ORB_DECODEHEX;
  // The tool takes a tenth of tshark's time or less: it runs kOurRuns times
  // on each file, so that its margin too stands above the spread of a
  // process's start.
  constexpr int kOurRuns = 5;
  auto ours = [&](const std::string& path) {
    std::string command = std::string("'") + tool + "' -h '" + header + "' '" + path + "' > /dev/null 2>&1";
    std::string runs = command;
    for (int i = 1; i < kOurRuns; ++i) runs += " && " + command;
    return run(runs);
  };
  // One comparison: the files of n and 10n repeats of the corpus written,
  // the rounds taken, the files removed. A round's margin swings with the
  // start-ups around it (tshark's varies by tenths of a second under load,
  // a process start here by tens of milliseconds): the plain comparison,
  // whose margin is the smaller, takes more rounds for a steady median.
  constexpr int kPlainRounds = 9, kFullRounds = 5;
  std::vector<std::string> files;
  auto compare = [&](const char* detail, size_t once, int rounds, MarginRatios* r) {
    const std::string base = (dir / (stem + "_" + std::to_string(once))).string();
    const std::string pcap1 = base + "_1.pcap", pcap10 = base + "_10.pcap";
    const std::string hex1 = base + "_1.hex", hex10 = base + "_10.hex";
    files.insert(files.end(), {pcap1, pcap10, hex1, hex10});
    if (!WritePcap(pcap1, linkType, repeated(forTshark, once)) ||
        !WritePcap(pcap10, linkType, repeated(forTshark, 10 * once)) || !writeHex(hex1, once) ||
        !writeHex(hex10, 10 * once))
      return false;
    *r = TakeTurnsOnMargin(rounds, tshark(pcap10, detail), tshark(pcap1, detail), ours(hex10), ours(hex1));
    for (Ratios* ratios : {&r->wall, &r->cpu})
      for (double& x : ratios->sorted) x *= kOurRuns;
    return r->wall.Ok();
  };
  // The smaller file holds about as many frames whatever the corpus, so that
  // tshark's margin (about 3 us a frame plain) stands well above the spread
  // of its start-up (a second or two, varying by tenths under load) for
  // every protocol. tshark -V takes ten times as long a frame: fewer frames
  // for it.
  constexpr size_t kPlainFrames = 60000, kFullFrames = 6000;
  const size_t plainOnce = (kPlainFrames + corpus.size() - 1) / corpus.size();
  const size_t fullOnce = (kFullFrames + corpus.size() - 1) / corpus.size();
  MarginRatios plain, full;
  bool ok = true;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    ok = compare("", plainOnce, kPlainRounds, &plain) && compare(" -V", fullOnce, kFullRounds, &full);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  for (const std::string& path : files) std::filesystem::remove(path);
  if (!ok) {
    state.SkipWithError("the frame files were not written, or tshark or the decode tool failed");
    return;
  }
  state.counters["over_tshark"] = plain.wall.Median();
  state.counters["over_tshark_V"] = full.wall.Median();
  state.counters["over_tshark_cpu"] = plain.cpu.Median();
  state.counters["over_tshark_V_cpu"] = full.cpu.Median();
  state.SetLabel(name);
  auto line = [&](const char* against, size_t once, const MarginRatios& r) {
    std::printf("%s: on the margin (%zu frames more), %zu rounds taken in turns: the decode tool is %.2f times as fast "
                "as %s (median; %.2f-%.2f); by CPU time %.2f (%.2f-%.2f)\n",
                name, corpus.size() * 9 * once, r.wall.sorted.size(), r.wall.Median(), against, r.wall.Low(),
                r.wall.High(), r.cpu.Median(), r.cpu.Low(), r.cpu.High());
  };
  line("tshark", plainOnce, plain);
  line("tshark -V", fullOnce, full);
}

}  // namespace orb::bench
