// GT4Scope on an X server (Xvfb): started on a replayed log file, its main
// window with the frame display compared with the kept picture.
//
// After a deliberate change of the look, run the test with
// ORB_KEEP_PICTURES=1 to write the new picture over the kept one, and look
// at it before committing it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "app/analyzer_window.h"
#include "capture/engine.h"
#include "analyzertest/engine_fixture.h"
#include "logfile/log_file.h"
#include "testsupport/program_thread.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "ui/display.h"
#include "ui/render.h"
#include "win32/machine_paths.h"
#include "win32/version.h"

// Xlib's macros come last so that they reach nothing above.
#include "testsupport/xvfb.h"

ORB_VERSION_RECORD("FileVersionNumbers=6.24.0.0\n" "FileVersion=6.24\n");

namespace orb::analyzer {
namespace {

using orb::test::Eventually;

// Three frames of a D channel with fixed times: a SETUP sent, a CONNECT
// received, a RELEASE COMPLETE sent.
void WriteCapture(const char* path) {
  BoardConfig* board = test::BuildBoard({{0x81, 1, 3}});
  board->boardType = 0x9003;
  Lines(board)[0].channels[0].protocol = 1;
  SetLiveBoardConfig(MakeBoardConfigRef(board));
  SelectBoardConfig(1);
  TraceList list;
  InitTraceList(&list);
  const std::vector<std::vector<BYTE>> frames = {
      {0x00, 0x01, 0x00, 0x00, 0x08, 0x01, 0x01, 0x05, 0x04, 0x03, 0x80, 0x90, 0xA2},
      {0x02, 0x01, 0x00, 0x02, 0x08, 0x01, 0x81, 0x07},
      {0x00, 0x01, 0x02, 0x02, 0x08, 0x01, 0x01, 0x5A, 0x08, 0x02, 0x80, 0x90}};
  for (size_t i = 0; i < frames.size(); ++i) {
    TraceRecord* r = test::MakeFrame(test::Addr({0x10, 1, 1, BYTE(i == 1 ? 1 : 2)}),
                                     static_cast<WORD>(frames[i].size()));
    std::copy(frames[i].begin(), frames[i].end(), TraceData(r));
    r->frame.time = TraceTime{12, 34, 56, static_cast<WORD>(i * 125)};
    AppendTraceRecord(&list, r);
  }
  ASSERT_TRUE(logfile::SaveLogFile(path, list.head));
  FreeTraceRecords(&list);
  ResetBoardConfigStore();
}

int NoBox(HWND, const char* text, const char*, UINT) {
  ADD_FAILURE() << text;
  return IDOK;
}

TEST(GT4ScopeOnXvfb, AReplayedLogInTheMainWindow) {
  orbtest::Xvfb server;
  if (!server.installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(server.ok());
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(machine::EnsureLayout());
  // The computer the log names is shown at the tree's root: the same on
  // every machine the test runs on.
  setenv("ORB_COMPUTER_NAME", "LAB-PC", 1);
  ASSERT_TRUE(orb::ui::display::Start(server.name()));
  SetMessageBoxProc(&NoBox);
  SetEngineBoard(0);
  WriteCapture("C:\\call.olf");
  {
    // A window of a fixed size, so that the picture is the same every time.
    RegKey k(HKEY_LOCAL_MACHINE, "Software\\Corvane\\OrbScope\\6.00\\Card0", KEY_ALL_ACCESS);
    for (auto [name, value] : {std::pair{"x", 20u}, {"y", 20u}, {"width", 640u}, {"height", 300u}})
      k.WriteDword(value, name);
  }
  ProgramThread program([] { return AnalyzerMain(nullptr, "0 C:\\call.olf", SW_SHOWNORMAL); });
  HWND main = nullptr;
  AnalyzerWindow* w = nullptr;
  ASSERT_TRUE(Eventually([&] {
    main = FindWindowA(kAnalyzerClass, nullptr);
    if (!main || orb::ui::display::XWindowOf(main) == 0) return false;
    w = static_cast<AnalyzerWindow*>(UiWindow::FromHandle(main));
    return w && w->RecordsShown() == 3 && (w->FlagsA() & kAFileMode);
  }));
  char title[128] = "";
  GetWindowTextA(main, title, sizeof title);
  EXPECT_STREQ(title, "OrbScope - C:\\call.olf");
  SendMessageA(main, WM_NULL, 0, 0);  // what was queued is handled and painted

  orb::ui::Image got;
  ASSERT_TRUE(orb::ui::CaptureWindow(main, &got));
  std::string kept = std::string(ORB_TEST_PICTURES) + "/main_window.png";
  if (std::getenv("ORB_KEEP_PICTURES")) {
    ASSERT_TRUE(orb::ui::WritePng(got, kept));
  } else {
    orb::ui::Image want;
    ASSERT_TRUE(orb::ui::ReadPng(kept, &want)) << "no kept picture " << kept;
    bool same = want.width == got.width && want.height == got.height && want.pixels == got.pixels;
    if (!same) orb::ui::WritePng(got, std::string(ORB_TEST_DRAWN) + "/main_window.drawn.png");
    EXPECT_TRUE(same) << "the window differs from " << kept << "; drawn: " << ORB_TEST_DRAWN << "/main_window.drawn.png";
  }
  PostMessageA(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(program.Join(), 0);
  SetEngineBoard(1);
  SetMessageBoxProc(nullptr);
  orb::ui::display::Stop();
  unsetenv("ORB_COMPUTER_NAME");
}

}  // namespace
}  // namespace orb::analyzer
