// The hex-line decoding tool prints, for every corpus frame, the lines the
// decoders give, and refuses bad lines.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <string>
#include <string_view>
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

namespace {

// The hex parser's contract, one character at a time: a separator (blank,
// tab, colon, dash, CR) between bytes, two digits of either case for a byte,
// `stopAt` where a byte could begin ends the bytes; anything else, or a lone
// digit, refuses the text.
bool PlainHexParse(std::string_view text, int stopAt, std::vector<BYTE>* bytes) {
  bytes->clear();
  int high = -1;
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == ' ' || c == '\t' || c == ':' || c == '-' || c == '\r') {
      if (high >= 0) return false;
      continue;
    }
    if (!std::isxdigit(u)) {
      if (high < 0 && u == stopAt) break;
      return false;
    }
    const int value = std::isdigit(u) ? u - '0' : std::tolower(u) - 'a' + 10;
    if (high < 0) {
      high = value;
    } else {
      bytes->push_back(static_cast<BYTE>(high << 4 | value));
      high = -1;
    }
  }
  return high < 0;
}

std::string Escaped(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) {
      shown += c;
    } else {
      char code[8];
      std::snprintf(code, sizeof code, "\\x%02X", u);
      shown += code;
    }
  }
  return shown;
}

}  // namespace

// The parser reads the usual "XX " form several bytes a step: every text of
// 0 to 14 characters of the usual and the run-together forms, mixed case and
// every separator, with a bad character, a high byte, a '#', a separator or a
// digit in each place, is taken or refused as a plain one-character-at-a-time
// parse takes or refuses it.
TEST(DecodeHex, ParsesHexAsAPlainParseDoes) {
  const std::string_view kForms[] = {"a1 B2:c3-D4\t5e\r6F", "0aB1c2D3e4F5a6B7", "1f 2E 3d 4C 5b"};
  const char kPlaced[] = {'g', 'G', '\x80', '\xFF', '#', ' ', '-', '7', 'e', '\0'};
  std::vector<BYTE> expected;
  for (const std::string_view form : kForms) {
    for (size_t length = 0; length <= 14; ++length) {
      const std::string base(form.substr(0, length));
      std::vector<std::string> texts = {base};
      for (size_t at = 0; at < length; ++at) {
        for (const char placed : kPlaced) {
          texts.push_back(base);
          texts.back()[at] = placed;
        }
      }
      for (const std::string& text : texts) {
        for (const int stopAt : {-1, static_cast<int>('#')}) {
          // Exactly the room the callers give: a write past it is caught.
          std::vector<BYTE> out(text.size() / 2);
          size_t count = 0;
          const bool taken = ParseHexBytes(text, out.data(), &count, stopAt);
          const bool plainTaken = PlainHexParse(text, stopAt, &expected);
          ASSERT_EQ(taken, plainTaken) << '"' << Escaped(text) << "\" stop " << stopAt;
          if (taken) {
            out.resize(count);
            ASSERT_EQ(out, expected) << '"' << Escaped(text) << "\" stop " << stopAt;
          }
        }
      }
    }
  }
}
