// Shared by the decoder benchmarks: one frame decoded the way the analyzer's
// formatter decodes it, and the rate of doing so over a corpus.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <vector>

#include "decode/corpus.h"
#include "decode/dispatch.h"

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

}  // namespace orb::bench
