#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "decode/display.h"
#include "capture/analyzer_texts.h"
#include "capture/capture_cli.h"
#include "capture/engine.h"
#include "engine/object_texts.h"
#include "engine/trace_list.h"
#include "engine/ui_requests.h"
#include "analyzertest/engine_fixture.h"
#include "capture/receive.h"
#include "logfile/log_file.h"
#include "model/config_store.h"
#include "scripted_host_api.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "testsupport/program.h"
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
  ASSERT_TRUE(logfile::SaveLogFile(path, list.head));
  FreeTraceRecords(&list);
  ResetBoardConfigStore();
}

// The command with the analyzer's texts, as orb-capture runs it: the
// engine's errors are said in the analyzer's words.
class CaptureCommand : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(UseAnalyzerTexts()); }
  void TearDown() override { SetTextSources({}); }
};

// A replayed capture prints its records, an engine error as the analyzer's
// frame display shows it; saved again and replayed, it prints the same.
TEST_F(CaptureCommand, ReplaysSavesAndReplaysTheSameText) {
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(machine::EnsureLayout());
  WriteCapture("C:\\one.olf");
  CommandRun first = Capture({"--replay", "C:\\one.olf", "--save", "C:\\two.olf"});
  ASSERT_EQ(first.code, 0) << first.err;
  EXPECT_EQ(first.err, "");
  EXPECT_NE(first.out.find("f:0 SETUP"), std::string::npos) << first.out;
  EXPECT_NE(first.out.find("f:1 CNX"), std::string::npos) << first.out;
  const std::string lost = "\nError: 3 frames (900 bytes) were lost by the analyzer.\n\n";
  EXPECT_NE(first.out.find(lost), std::string::npos) << first.out;
  EXPECT_LT(first.out.find("f:0 SETUP"), first.out.find(lost));
  EXPECT_LT(first.out.find(lost), first.out.find("f:1 CNX"));
  CommandRun second = Capture({"--replay", "C:\\two.olf"});
  ASSERT_EQ(second.code, 0) << second.err;
  EXPECT_EQ(second.out, first.out);

  // The replays leave the engine as they found it: the next one captures
  // from its board and opens its users there.
  test::ScriptedHostApi board;
  board.SetAnswerer(&test::ScriptedHostApi::UsersAnswer);
  ASSERT_NE(StartEngine(nullptr, nullptr, 0), nullptr);
  EXPECT_TRUE(orb::test::Eventually([&] { return board.CountSent(MGR_OPEN_USER) == 1; }));
  ASSERT_TRUE(StopEngine());
  EXPECT_TRUE(orb::test::Eventually([] {
    EngineItem e;
    while (TakeEngineEvent(&e)) {
      if (e.code == EVT_DISPLAY_RECORD) FreeDisplayRecord(reinterpret_cast<DisplayRecord*>(e.b));
      if (e.code == EVT_ENGINE_STOPPED) return true;
    }
    return false;
  }));
  EXPECT_TRUE(WaitEngineEnd());
}

// A file that cannot be replayed or saved is said in the analyzer's words.
TEST_F(CaptureCommand, FailuresAndBadCommandLines) {
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(machine::EnsureLayout());
  CommandRun missing = Capture({"--replay", "C:\\missing.olf"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_EQ(missing.err,
            "orb-capture: replaying C:\\missing.olf failed: The system cannot find the file specified. (#00000002h)\n");
  {
    const std::string host = machine::MapPath("C:\\text.olf").host;
    std::FILE* f = std::fopen(host.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs("Not a capture, only a few words of text.\n", f);
    std::fclose(f);
  }
  CommandRun text = Capture({"--replay", "C:\\text.olf"});
  EXPECT_EQ(text.code, 1);
  EXPECT_EQ(text.err, "orb-capture: replaying C:\\text.olf failed: This is not a log file of the analyzer.\n");
  WriteCapture("C:\\one.olf");
  CommandRun unsaved = Capture({"--replay", "C:\\one.olf", "--save", "C:\\no\\where.olf"});
  EXPECT_EQ(unsaved.code, 1);
  EXPECT_EQ(unsaved.err,
            "orb-capture: saving C:\\no\\where.olf failed: The system cannot find the path specified. (#00000003h)\n");
  for (std::vector<std::string> bad : {std::vector<std::string>{}, {"--replay"}, {"--save", "C:\\x.olf"},
                                       {"--replay", "C:\\one.olf", "--frob"}}) {
    CommandRun r = Capture(bad);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("usage: orb-capture"), std::string::npos);
  }
}

// The SR card of the scripted board: its capture objects are switched on
// and off, and once both directions of the channel are on it sends a SETUP
// and receives a CONNECT.
struct SrCard {
  int calls = 1;  // SETUP and CONNECT pairs sent once capture is on
  std::vector<test::Bytes> switchedOn;
  void Answer(test::ScriptedHostApi& api, const test::SentPrim& s) {
    test::ScriptedHostApi::SrBoardAnswer(api, s);
    if (s.code == SVR_SIGNAL_OFF) api.Deliver(SVR_SIGNAL_STAT_OFF, s.param, {});
    if (s.code != SVR_SIGNAL_ON) return;
    api.Deliver(SVR_SIGNAL_STAT_ON, s.param, {});
    switchedOn.push_back(s.param);
    if (switchedOn.size() != 2) return;
    for (int i = 0; i < calls; ++i) {
      const BYTE ref = static_cast<BYTE>(1 + i % 100);
      api.Deliver(SVR_SIGNAL, switchedOn[0],
                  {0x00, 0x01, 0x00, 0x00, 0x08, 0x01, ref, 0x05, 0x04, 0x03, 0x80, 0x90, 0xA2});
      api.Deliver(SVR_SIGNAL, switchedOn[1], {0x02, 0x01, 0x00, 0x02, 0x08, 0x01, static_cast<BYTE>(0x80 | ref), 0x07});
    }
  }
};

// The records of a run's output that are frames: blocks ended by a blank
// line, each opening with the direction.
std::vector<std::string> Frames(const std::string& out) {
  std::vector<std::string> frames;
  std::size_t at = 0;
  for (std::size_t end; (end = out.find("\n\n", at)) != std::string::npos; at = end + 2)
    if (out.compare(at, 4, "Snd ") == 0 || out.compare(at, 4, "Rcv ") == 0) frames.push_back(out.substr(at, end - at));
  return frames;
}

// Live from a card: its lines and channels are listed, capture is switched
// on for the chosen channel, the card's frames are printed decoded and
// saved, and the saved file replays to the same text; the stop switches the
// capture off on the card.
TEST_F(CaptureCommand, CapturesLiveFromACard) {
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(machine::EnsureLayout());
  SrCard card;
  test::ScriptedHostApi board;
  board.SetAnswerer([&card](test::ScriptedHostApi& api, const test::SentPrim& s) { card.Answer(api, s); });
  CommandRun live = Capture({"--card", "0", "--list", "--capture", "1.1=1", "--records", "2", "--save", "C:\\live.olf"});
  ASSERT_EQ(live.code, 0) << live.err;
  EXPECT_EQ(live.err, "");
  const std::string head =
      "card 0: board type 9008, 1 lines\n"
      "line 1: SR, type 44, port 1, 1 channels\n"
      "  channel 1.1: SR channel 1, 0 kbit/s, protocol 0\n"
      "\n"
      "channel 1.1: protocol 1\n"
      "\n";
  ASSERT_EQ(live.out.substr(0, head.size()), head) << live.out;
  EXPECT_NE(live.out.find("Snd SR"), std::string::npos) << live.out;
  EXPECT_NE(live.out.find("Q931 cref:001 f:0 SETUP"), std::string::npos) << live.out;
  EXPECT_NE(live.out.find("Q931 cref:001 f:1 CNX"), std::string::npos) << live.out;
  EXPECT_LT(live.out.find("f:0 SETUP"), live.out.find("f:1 CNX")) << live.out;
  ASSERT_EQ(card.switchedOn.size(), 2u);
  int offs = 0;
  for (const test::SentPrim& s : board.Sent()) {
    if (s.code == SVR_SIGNAL_OFF) ++offs;
  }
  EXPECT_EQ(offs, 2);  // both directions, one at a time, at the stop
  CommandRun replay = Capture({"--replay", "C:\\live.olf"});
  ASSERT_EQ(replay.code, 0) << replay.err;
  EXPECT_EQ(live.out.substr(head.size()), replay.out);
}

// A saved capture holds what the run captured: every record unless told
// otherwise (more than the engine's default of 1,000), the last COUNT with
// --keep last:COUNT, the first COUNT with --keep first:COUNT; what was not
// kept is said. A replay saved again keeps every record of its file.
TEST_F(CaptureCommand, SavedCapturesKeepWhatTheCommandLineSays) {
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(machine::EnsureLayout());
  struct Case {
    std::vector<std::string> keep;
    int kept;        // frames in the saved file
    int printed;     // frames printed
    bool fromStart;  // the file holds the first frames printed, else the last
    const char* note;
  } cases[] = {
      {{}, 1200, 1200, true, nullptr},
      {{"--keep", "all"}, 1200, 1200, true, nullptr},
      {{"--keep", "last:10"}, 10, 1200, false, "C:\\keep.olf holds the last 10 of the 1200 records captured"},
      {{"--keep", "first:10"}, 10, 10, true, "kept its first 10 records"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keep.empty() ? "no --keep" : c.keep[1]);
    SrCard card;
    card.calls = 600;
    test::ScriptedHostApi board;
    board.SetAnswerer([&card](test::ScriptedHostApi& api, const test::SentPrim& s) { card.Answer(api, s); });
    std::vector<std::string> args = {"--card", "0", "--capture", "1.1=1", "--records", "1200", "--save", "C:\\keep.olf"};
    args.insert(args.end(), c.keep.begin(), c.keep.end());
    CommandRun live = Capture(args);
    ASSERT_EQ(live.code, 0) << live.err;
    const std::vector<std::string> printed = Frames(live.out);
    ASSERT_EQ(printed.size(), static_cast<std::size_t>(c.printed)) << live.err;
    if (c.note) {
      EXPECT_NE(live.err.find(c.note), std::string::npos) << live.err;
    } else {
      EXPECT_EQ(live.err, "");
    }
    CommandRun replay = Capture({"--replay", "C:\\keep.olf"});
    ASSERT_EQ(replay.code, 0) << replay.err;
    const std::vector<std::string> saved = Frames(replay.out);
    ASSERT_EQ(saved.size(), static_cast<std::size_t>(c.kept));
    const std::size_t from = c.fromStart ? 0 : printed.size() - saved.size();
    EXPECT_TRUE(std::equal(saved.begin(), saved.end(), printed.begin() + static_cast<std::ptrdiff_t>(from)));
  }

  SrCard card;
  card.calls = 600;
  test::ScriptedHostApi board;
  board.SetAnswerer([&card](test::ScriptedHostApi& api, const test::SentPrim& s) { card.Answer(api, s); });
  ASSERT_EQ(Capture({"--card", "0", "--capture", "1.1=1", "--records", "1200", "--save", "C:\\keep.olf"}).code, 0);
  CommandRun resaved = Capture({"--replay", "C:\\keep.olf", "--save", "C:\\again.olf"});
  ASSERT_EQ(resaved.code, 0) << resaved.err;
  EXPECT_EQ(Frames(resaved.out).size(), 1200u);
  CommandRun copy = Capture({"--replay", "C:\\again.olf"});
  ASSERT_EQ(copy.code, 0) << copy.err;
  EXPECT_EQ(copy.out, resaved.out);

  for (const char* bad : {"none", "last", "last:", "last:0", "first:x", "first:-3", "all:5"}) {
    CommandRun r = Capture({"--replay", "C:\\keep.olf", "--keep", bad});
    EXPECT_EQ(r.code, 2) << bad;
    EXPECT_NE(r.err.find("usage: orb-capture"), std::string::npos) << bad;
  }
}

// A card that cannot be reached (said once, in the analyzer's words), a
// line or channel it does not have, and live options that do not belong
// together.
TEST_F(CaptureCommand, LiveFailuresAndBadCommandLines) {
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(machine::EnsureLayout());
  {
    test::ScriptedHostApi board;
    board.SetAnswerer([](test::ScriptedHostApi& api, const test::SentPrim& s) {
      if (s.code == MGR_OPEN_USER) {
        // Refused as the manager refuses it: the request's own data kept,
        // the refusal in the parameters.
        api.Deliver(MGR_USER_ERR, {0x7F, 0x01, 0x00, 0x15}, s.data);
        return;
      }
      test::ScriptedHostApi::UsersAnswer(api, s);
    });
    CommandRun absent = Capture({"--card", "3", "--list"});
    EXPECT_EQ(absent.code, 1);
    EXPECT_EQ(absent.err,
              "orb-capture: card 3 cannot be captured from: Failed to dialog with the adapter. Invalid adapter.\n");
    EXPECT_EQ(absent.out, "");
  }
  {
    SrCard card;
    test::ScriptedHostApi board;
    board.SetAnswerer([&card](test::ScriptedHostApi& api, const test::SentPrim& s) { card.Answer(api, s); });
    CommandRun noLine = Capture({"--card", "0", "--capture", "2=1", "--records", "1"});
    EXPECT_EQ(noLine.code, 1);
    EXPECT_NE(noLine.err.find("card 0 has no line 2"), std::string::npos) << noLine.err;
    CommandRun noChannel = Capture({"--card", "0", "--capture", "1.2=1", "--records", "1"});
    EXPECT_EQ(noChannel.code, 1);
    EXPECT_NE(noChannel.err.find("line 1 has no channel 2"), std::string::npos) << noChannel.err;
    EXPECT_TRUE(card.switchedOn.empty());
  }
  for (std::vector<std::string> bad :
       {std::vector<std::string>{"--card", "0", "--replay", "C:\\x.olf"}, {"--replay", "C:\\x.olf", "--list"},
        {"--card", "x"}, {"--card", "0", "--capture", "1.1"}, {"--card", "0", "--capture", "0=1"},
        {"--card", "0", "--records", "0"}, {"--list"}}) {
    CommandRun r = Capture(bad);
    EXPECT_EQ(r.code, 2);
    EXPECT_NE(r.err.find("usage: orb-capture"), std::string::npos);
  }
}

// A file named by a Linux path (absolute, or relative to the current folder)
// is saved and replayed as well as one on the machine's drives; nothing of
// it stays in the machine's temporary folder.
TEST_F(CaptureCommand, LinuxPathsAsWellAsMachinePaths) {
  orb::test::TempMachineRoot root;
  orb::test::TempDir scratch;
  ASSERT_TRUE(machine::EnsureLayout());
  WriteCapture("C:\\one.olf");
  CommandRun machineReplay = Capture({"--replay", "C:\\one.olf"});
  ASSERT_EQ(machineReplay.code, 0) << machineReplay.err;

  const std::string saved = scratch.path() + "/saved.olf";
  CommandRun save = Capture({"--replay", "C:\\one.olf", "--save", saved});
  ASSERT_EQ(save.code, 0) << save.err;
  EXPECT_TRUE(std::filesystem::is_regular_file(saved));
  CommandRun linuxReplay = Capture({"--replay", saved});
  ASSERT_EQ(linuxReplay.code, 0) << linuxReplay.err;
  EXPECT_EQ(linuxReplay.out, machineReplay.out);

  // Relative to the current folder, as a shell names it.
  const std::filesystem::path was = std::filesystem::current_path();
  std::filesystem::current_path(scratch.path());
  CommandRun relative = Capture({"--replay", "saved.olf", "--save", "./again.olf"});
  std::filesystem::current_path(was);
  ASSERT_EQ(relative.code, 0) << relative.err;
  EXPECT_EQ(relative.out, machineReplay.out);
  EXPECT_TRUE(std::filesystem::is_regular_file(scratch.path() + "/again.olf"));

  CommandRun nowhere = Capture({"--replay", saved, "--save", scratch.path() + "/no/where.olf"});
  EXPECT_EQ(nowhere.code, 1);
  EXPECT_NE(nowhere.err.find("saving " + scratch.path() + "/no/where.olf failed"), std::string::npos) << nowhere.err;
  CommandRun missing = Capture({"--replay", scratch.path() + "/missing.olf"});
  EXPECT_EQ(missing.code, 1);
  EXPECT_NE(missing.err.find("replaying " + scratch.path() + "/missing.olf failed"), std::string::npos) << missing.err;
  EXPECT_TRUE(std::filesystem::is_empty(machine::MapPath(machine::kTempDirectory).host))
      << "a copy stays in the machine's temporary folder";
}

// --help lists the protocols by the analyzer's names; --capture takes a
// name as well as a code.
TEST_F(CaptureCommand, ProtocolsByName) {
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(machine::EnsureLayout());
  CommandRun help = Capture({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.err, "");
  for (const char* row : {"lapd ", "LAP-D and Q.931", "q931 ", "x25 ", "LAPB (modulo 8)", "frame-relay ", "atm-cells ",
                          "numbered from 1 as the analyzer shows them"})
    EXPECT_NE(help.out.find(row), std::string::npos) << row << " in\n" << help.out;

  SrCard card;
  test::ScriptedHostApi board;
  board.SetAnswerer([&card](test::ScriptedHostApi& api, const test::SentPrim& s) { card.Answer(api, s); });
  CommandRun named = Capture({"--card", "0", "--capture", "1.1=q931", "--records", "2"});
  ASSERT_EQ(named.code, 0) << named.err;
  EXPECT_EQ(named.out.rfind("channel 1.1: protocol 2\n", 0), 0u) << named.out;
  // A protocol it does not know is named, with a hint instead of the usage.
  for (const char* wrong : {"x26", "LAPD", "256"}) {
    CommandRun unknown = Capture({"--card", "0", "--capture", std::string("1.1=") + wrong});
    EXPECT_EQ(unknown.code, 2);
    EXPECT_EQ(unknown.err, std::string("orb-capture: unknown protocol \"") + wrong +
                               "\": a name or code that orb-capture --help lists, such as lapd, q931 or x25\n");
    EXPECT_EQ(unknown.out, "");
  }
}

// The program itself finds the analyzer's texts: a file it cannot replay is
// said in the analyzer's words.
TEST(CaptureProgram, SaysTheEngineErrorsInTheAnalyzersWords) {
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(machine::EnsureLayout());
  orb::test::Program program;
  ASSERT_TRUE(program.Start({ORB_CAPTURE_PROGRAM, "--replay", "C:\\missing.olf"}));
  ASSERT_EQ(program.Wait(), 1) << program.Err();
  EXPECT_EQ(program.Err(),
            "orb-capture: replaying C:\\missing.olf failed: The system cannot find the file specified. (#00000002h)\n");
  EXPECT_EQ(program.Out(), "");
}

}  // namespace
}  // namespace orb::analyzer
