// A capture file as the analyzer saves it, for the tests that open one.
// Header only: a test that includes it links the log file library
// (orb_logfile) besides the analyzer's test support.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "analyzertest/engine_fixture.h"
#include "logfile/log_file.h"

namespace orb::analyzer::test {

// A capture of an HDLC port: a SETUP sent and a CONNECT received, as many
// times as `calls` says; the board's other lines are those of the log's
// configuration. False when the file cannot be written.
inline bool WriteCallCapture(const char* path, std::initializer_list<LineSpec> lines = {{0x81, 1, 3}}, int calls = 1) {
  BoardConfig* board = BuildBoard(lines);
  for (BYTE i = 0; i < board->lineCount; ++i)
    if (Lines(board)[i].Class() == kClassModem) Lines(board)[i].modemFlags = 1;  // the modems' DCI
  Lines(board)[0].channels[0].protocol = 1;
  SetLiveBoardConfig(MakeBoardConfigRef(board));
  SelectBoardConfig(1);
  TraceList list;
  InitTraceList(&list);
  SetTraceListMode(&list, kModeNoLimit, 0);  // every record kept
  const std::vector<BYTE> setup = {0x00, 0x01, 0x00, 0x00, 0x08, 0x01, 0x01, 0x05, 0x04, 0x03, 0x80, 0x90, 0xA2};
  const std::vector<BYTE> connect = {0x02, 0x01, 0x00, 0x02, 0x08, 0x01, 0x81, 0x07};
  for (int call = 0; call < calls; ++call)
    for (const auto* bytes : {&setup, &connect}) {
      TraceRecord* r = MakeFrame(Addr({0x10, 1, 1, BYTE(bytes == &setup ? 2 : 1)}), static_cast<WORD>(bytes->size()));
      std::copy(bytes->begin(), bytes->end(), TraceData(r));
      AppendTraceRecord(&list, r);
    }
  const bool saved = logfile::SaveLogFile(path, list.head);
  FreeTraceRecords(&list);
  ResetBoardConfigStore();
  return saved;
}

}  // namespace orb::analyzer::test
