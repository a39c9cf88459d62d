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

// Through the shell: a case feeds the tool a here-document or a pipe.
ToolRun RunShell(const std::string& command,
                 orb::test::ProgramOptions::Errors errors = orb::test::ProgramOptions::Errors::kDiscarded) {
  ToolRun run;
  run.status = orb::test::RunProgram({"/bin/sh", "-c", command}, &run.output, {.errors = errors});
  return run;
}
ToolRun RunTool(const std::string& arguments) { return RunShell(std::string(ORB_DECODEHEX) + " " + arguments); }

// The lines the tool prints for one frame.
std::string FrameText(BYTE code, const std::vector<BYTE>& bytes) {
  std::string text;
  for (const std::string& line : DecodeFrameToText(code, bytes.data(), static_cast<WORD>(bytes.size())))
    text += line + "\n";
  return text + "\n";
}

}  // namespace

// The tool reads its lines in place, without making records: each corpus,
// with each option, gives what the finished records give.
TEST(DecodeHex, PrintsTheLinesOfEveryCorpusFrame) {
  struct Option {
    const char* argument;
    BYTE characterSet;
    WORD flags;
  };
  const Option kOptions[] = {{"", 0, 0}, {"-e", 1, 0}, {"-a", 0, DR_FLAG_ASYNC}};
  for (const char* corpus : {"lapd.hex", "ppp.hex", "lapb.hex", "frame_relay.hex", "sdlc.hex", "qllc.hex", "atm.hex"}) {
    const std::string path = std::string(ORB_DECODE_CORPUS) + "/" + corpus;
    std::vector<CorpusFrame> frames = LoadCorpus(path);
    ASSERT_FALSE(frames.empty()) << corpus;
    for (const Option& option : kOptions) {
      std::string expected;
      DecodeTextOptions options;
      options.header = "Hdr ";
      options.characterSet = option.characterSet;
      options.flags = option.flags;
      for (const CorpusFrame& frame : frames) {
        for (const std::string& line :
             DecodeFrameToText(frame.code, frame.bytes.data(), static_cast<WORD>(frame.bytes.size()), options))
          expected += line + "\n";
        expected += "\n";
      }
      ToolRun run = RunTool(std::string(option.argument) + " -h 'Hdr ' '" + path + "'");
      EXPECT_EQ(run.status, 0) << corpus << " " << option.argument;
      EXPECT_EQ(run.output, expected) << corpus << " " << option.argument;
    }
  }
}

TEST(DecodeHex, EbcdicOptionAndBadLines) {
  ToolRun run = RunTool("-e /dev/stdin <<'EOF'\n0 C1 C2\n# comment\n\n0 C1 C\nx 00\n300 00\nEOF");
  EXPECT_NE(run.status, 0);  // the three bad lines are reported
  EXPECT_EQ(run.output, "- RAW DATA\n  C1 C2 " + std::string(43, ' ') + "# AB\n\n");
}

// A complaint stands in its place among the frames when errors go with the
// output.
TEST(DecodeHex, ComplaintsInPlace) {
  ToolRun run = RunShell(std::string(ORB_DECODEHEX) + " <<'EOF'\n0 C1 C2\nx 00\n0 C1\nEOF",
                         orb::test::ProgramOptions::Errors::kWithOutput);
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.output, FrameText(0, {0xC1, 0xC2}) + "decodehex: line 2: no protocol code\n" + FrameText(0, {0xC1}));
}

// A '#' ends a line's text where a code or a byte could begin; inside a
// byte it is a bad digit, and a code cut short by it is no code.
TEST(DecodeHex, CommentsEndTheLine) {
  ToolRun run = RunShell(std::string(ORB_DECODEHEX) +
                             " <<'EOF'\n  # only a comment\n0 C1 C2 # after the bytes\n0 C1#C2\n0# no bytes\n"
                             "0 C#1\n+# no code\n0 C1:#\nEOF",
                         orb::test::ProgramOptions::Errors::kWithOutput);
  EXPECT_NE(run.status, 0);
  EXPECT_EQ(run.output, FrameText(0, {0xC1, 0xC2}) + FrameText(0, {0xC1}) + FrameText(0, {}) +
                            "decodehex: line 5: bad hex bytes\n" + "decodehex: line 6: no protocol code\n" +
                            FrameText(0, {0xC1}));
}

// From a pipe: a line longer than any one read, and a last line without its
// newline.
TEST(DecodeHex, LongLinesAndALastLineWithoutNewline) {
  ToolRun run = RunShell("{ printf '0'; yes ' 5A' | head -n 30000 | tr -d '\\n'; printf '\\n0 C1'; } | " +
                         std::string(ORB_DECODEHEX));
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.output, FrameText(0, std::vector<BYTE>(30000, 0x5A)) + FrameText(0, {0xC1}));
}
