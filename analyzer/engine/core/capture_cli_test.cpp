#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine/capture_cli.h"
#include "engine/trace_list.h"
#include "engine_fixture.h"
#include "logfile/log_file.h"
#include "model/config_store.h"
#include "testsupport/machine_root.h"
#include "win32/machine_paths.h"

namespace orb::analyzer {
namespace {

struct CommandRun {
  int code;
  std::string out, err;
};

CommandRun Capture(std::vector<std::string> args) {
  args.insert(args.begin(), "orb-capture");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  CommandRun r{RunCaptureCommand(static_cast<int>(argv.size()), argv.data(), out, err), {}, {}};
  for (auto [f, s] : {std::pair{out, &r.out}, std::pair{err, &r.err}}) {
    std::rewind(f);
    int ch;
    while ((ch = std::fgetc(f)) != EOF) s->push_back(static_cast<char>(ch));
    std::fclose(f);
  }
  return r;
}

// A capture of an HDLC port whose D channel is decoded as LAP-D: a SETUP
// sent, a CONNECT received, and an engine error between them.
void WriteCapture(const char* path) {
  BoardConfig* board = test::BuildBoard({{0x81, 1, 3}});
  Lines(board)[0].channels[0].protocol = 1;
  SetLiveBoardConfig(MakeBoardConfigRef(board));
  SelectBoardConfig(1);
  TraceList list;
  InitTraceList(&list);
  const std::vector<BYTE> setup = {0x00, 0x01, 0x00, 0x00, 0x08, 0x01, 0x01, 0x05, 0x04, 0x03, 0x80, 0x90, 0xA2};
  const std::vector<BYTE> connect = {0x02, 0x01, 0x00, 0x02, 0x08, 0x01, 0x81, 0x07};
  for (const auto* bytes : {&setup, &connect}) {
    TraceRecord* r = test::MakeFrame(test::Addr({0x10, 1, 1, BYTE(bytes == &setup ? 2 : 1)}),
                                     static_cast<WORD>(bytes->size()));
    std::copy(bytes->begin(), bytes->end(), TraceData(r));
    AppendTraceRecord(&list, r);
    if (bytes == &setup) AppendTraceRecord(&list, test::MakeEvent(EVT_ERROR, 0x0003000D, 900));
  }
  ASSERT_TRUE(logfile::SaveLogFile(path, &list));
  FreeTraceRecords(&list);
  ResetBoardConfigStore();
}

// A replayed capture prints its records; saved again and replayed, it
// prints the same.
TEST(CaptureCommand, ReplaysSavesAndReplaysTheSameText) {
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(machine::EnsureLayout());
  WriteCapture("C:\\one.olf");
  CommandRun first = Capture({"--replay", "C:\\one.olf", "--save", "C:\\two.olf"});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_NE(first.out.find("f:0 SETUP"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("f:1 CNX"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("engine error 13 (0003000D), detail 900"), std::string::npos) << first.out;
  EXPECT_LT(first.out.find("f:0 SETUP"), first.out.find("engine error 13"));
  EXPECT_LT(first.out.find("engine error 13"), first.out.find("f:1 CNX"));
  CommandRun second = Capture({"--replay", "C:\\two.olf"});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out, first.out);
}

TEST(CaptureCommand, FailuresAndBadCommandLines) {
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(machine::EnsureLayout());
  CommandRun missing = Capture({"--replay", "C:\\missing.olf"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("replaying C:\\missing.olf failed: engine error 35"), std::string::npos)
      << missing.err;
  WriteCapture("C:\\one.olf");
  CommandRun unsaved = Capture({"--replay", "C:\\one.olf", "--save", "C:\\no\\where.olf"});
  EXPECT_EQ(unsaved.code, 1);
  EXPECT_NE(unsaved.err.find("saving C:\\no\\where.olf failed: engine error 35"), std::string::npos)
      << unsaved.err;
  for (std::vector<std::string> bad : {std::vector<std::string>{}, {"--replay"}, {"--save", "C:\\x.olf"},
                                       {"--replay", "C:\\one.olf", "--frob"}}) {
    CommandRun r = Capture(bad);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("usage: orb-capture"), std::string::npos);
  }
}

}  // namespace
}  // namespace orb::analyzer
