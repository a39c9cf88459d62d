// The hex-line decoding tool prints, for every corpus frame, the lines the
// decoders give, and refuses bad lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "decode/testing/corpus.h"
#include "decode/testing/decode_text.h"
#include "testsupport/program.h"

namespace {

struct ToolRun {
  int status = -1;
  std::string output;
};

// Through the shell: a case feeds the tool a here-document.
ToolRun RunTool(const std::string& arguments) {
  ToolRun run;
  run.status = orb::test::RunProgram({"/bin/sh", "-c", std::string(ORB_DECODEHEX) + " " + arguments}, &run.output,
                                     {.errors = orb::test::ProgramOptions::Errors::kDiscarded});
  return run;
}

}  // namespace

TEST(DecodeHex, PrintsTheLinesOfEveryCorpusFrame) {
  for (const char* corpus : {"lapd.hex", "ppp.hex"}) {
    const std::string path = std::string(ORB_DECODE_CORPUS) + "/" + corpus;
    std::vector<CorpusFrame> frames = LoadCorpus(path);
    ASSERT_FALSE(frames.empty()) << corpus;
    std::string expected;
    DecodeTextOptions options;
    options.header = "Hdr ";
    for (const CorpusFrame& frame : frames) {
      for (const std::string& line :
           DecodeFrameToText(frame.code, frame.bytes.data(), static_cast<WORD>(frame.bytes.size()), options))
        expected += line + "\n";
      expected += "\n";
    }
    ToolRun run = RunTool("-h 'Hdr ' '" + path + "'");
    EXPECT_EQ(run.status, 0) << corpus;
    EXPECT_EQ(run.output, expected) << corpus;
  }
}

TEST(DecodeHex, EbcdicOptionAndBadLines) {
  ToolRun run = RunTool("-e /dev/stdin <<'EOF'\n0 C1 C2\n# comment\n\n0 C1 C\nx 00\n300 00\nEOF");
  EXPECT_NE(run.status, 0);  // the three bad lines are reported
  EXPECT_EQ(run.output, "- RAW DATA\n  C1 C2 " + std::string(43, ' ') + "# AB\n\n");
}
