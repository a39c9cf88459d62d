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
// on the corpus taken 10 times and taken once, in rounds taken in turns, and
// the ratio of the differences (tshark's over ours) is printed, its median
// over the rounds. What each pays once (tshark's start-up of seconds) is
// not counted. Plain tshark (a summary line per frame) and tshark -V (every
// field) each.
inline void BesideTshark(benchmark::State& state, const char* name, DWORD linkType, const char* options,
                         const std::vector<CorpusFrame>& corpus, const std::vector<CorpusFrame>& forTshark,
                         const char* header) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) {
    state.SkipWithError("tshark is not installed");
    return;
  }
  // Repeats of the corpus: enough frames that tshark's work on the margin
  // stands well above the spread of its start-up.
  constexpr size_t kOnce = 200, kTen = 10 * kOnce;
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
  const std::string pcap1 = (dir / (stem + "_1.pcap")).string(), pcap10 = (dir / (stem + "_10.pcap")).string();
  const std::string hex1 = (dir / (stem + "_1.hex")).string(), hex10 = (dir / (stem + "_10.hex")).string();
  if (!WritePcap(pcap1, linkType, repeated(forTshark, kOnce)) ||
      !WritePcap(pcap10, linkType, repeated(forTshark, kTen)) || !writeHex(hex1, kOnce) || !writeHex(hex10, kTen)) {
    state.SkipWithError("cannot write the frame files");
    return;
  }
  auto run = [](const std::string& command) { return [command] { return std::system(command.c_str()) == 0; }; };
  auto tshark = [&](const std::string& path, const char* detail) {
    return run(std::string("tshark -n ") + options + " -r '" + path + "'" + detail + " > /dev/null 2>&1");
  };
  auto ours = [&](const std::string& path) {
    return run(std::string("'") + ORB_DECODEHEX + "' -h '" + header + "' '" + path + "' > /dev/null 2>&1");
  };
  constexpr int kRounds = 3;
  Ratios plain, full;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    plain = TakeTurnsOnMargin(kRounds, tshark(pcap10, ""), tshark(pcap1, ""), ours(hex10), ours(hex1));
    full = TakeTurnsOnMargin(kRounds, tshark(pcap10, " -V"), tshark(pcap1, " -V"), ours(hex10), ours(hex1));
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  for (const std::string& path : {pcap1, pcap10, hex1, hex10}) std::filesystem::remove(path);
  if (!plain.Ok() || !full.Ok()) {
    state.SkipWithError("tshark or the decode tool failed");
    return;
  }
  state.counters["over_tshark"] = plain.Median();
  state.counters["over_tshark_V"] = full.Median();
  state.SetLabel(name);
  std::printf("%s: on the margin (%zu frames more), %d rounds taken in turns: the decode tool is %.2f times as fast "
              "as tshark (median; %.2f-%.2f) and %.2f times as fast as tshark -V (%.2f-%.2f)\n",
              name, corpus.size() * (kTen - kOnce), kRounds, plain.Median(), plain.Low(), plain.High(), full.Median(),
              full.Low(), full.High());
}

}  // namespace orb::bench
