// Shared by the decoder benchmarks: one frame decoded the way the analyzer's
// formatter decodes it, and the rate of doing so over a corpus.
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

// Frames decoded per second over the corpus taken repeat times.
inline double FramesPerSecond(const std::vector<CorpusFrame>& frames, size_t repeat, const char* header) {
  auto start = std::chrono::steady_clock::now();
  size_t lines = 0;
  for (size_t r = 0; r < repeat; ++r)
    for (const CorpusFrame& frame : frames) lines += DecodeOne(frame, header);
  benchmark::DoNotOptimize(lines);
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return static_cast<double>(frames.size() * repeat) / seconds;
}

// Times tshark -V over the frames (the corpus repeated, each in the form
// tshark reads) once, measures our rate over the same corpus right after it,
// and reports both and their ratio.
inline void BesideTshark(benchmark::State& state, const char* name, DWORD linkType, const char* options,
                         const std::vector<CorpusFrame>& corpus, const std::vector<CorpusFrame>& frames,
                         size_t repeat, const char* header) {
  if (std::system("command -v tshark >/dev/null 2>&1") != 0) {
    state.SkipWithError("tshark is not installed");
    return;
  }
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("orb_decode_bench_" + std::to_string(getpid()) + "_" + name + ".pcap"))
                               .string();
  if (!WritePcap(path, linkType, frames)) {
    state.SkipWithError("cannot write the capture file");
    return;
  }
  const std::string command = std::string("tshark -n ") + options + " -r '" + path + "' -V > /dev/null 2>&1";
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
    ourRate = FramesPerSecond(corpus, repeat, header);
  }
  std::filesystem::remove(path);
  state.counters["tshark_frames_per_s"] = tsharkRate;
  state.counters["ours_frames_per_s"] = ourRate;
  state.counters["ratio"] = tsharkRate > 0 ? ourRate / tsharkRate : 0;
  state.SetLabel(name);
  std::printf("%s: %zu frames, ours %.0f frames/s, tshark -V %.0f frames/s, ratio %.1f\n", name, frames.size(),
              ourRate, tsharkRate, tsharkRate > 0 ? ourRate / tsharkRate : 0.0);
}

}  // namespace orb::bench
