// The monitor shell against a host API played in the test: command line,
// exit codes, the scripted open with its main window, a board reset with
// Retry and Cancel; the frame's notifications, watchdog and tray icon; the
// adapter list of the selection dialog.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/fake_hostapi.h"
#include "monitor/frame.h"
#include "monitor/monitor.h"
#include "monitor/resource.h"
#include "testsupport/program_thread.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "ui/driver.h"
#include "ui/render.h"
#include "win32/clock.h"
#include "win32/module.h"
#include "win32/process.h"
#include "win32/version.h"

// The test program's version record; its strings carry % signs, which are
// shown as they stand.
ORB_VERSION_RECORD(
    "FileVersionNumbers=3.7.0.1200\n"
    "FileVersion=3.7.0.1200\n"
    "OriginalFileName=MONTEST%s.EXE\n"
    "FileDescription=Monitor shell test 100%n\n"
    "LegalCopyright=Copyright \xA9 Corvane %d\n");

namespace {

using orb::test::Eventually;

// Message boxes: recorded, answered from a script (IDOK when it is empty).
struct Boxes {
  std::mutex m;
  std::vector<std::string> texts;
  std::deque<int> answers;
  static int Proc(HWND, const char* text, const char*, UINT) {
    Boxes& b = Get();
    std::lock_guard<std::mutex> g(b.m);
    b.texts.push_back(text);
    if (b.answers.empty()) return IDOK;
    int a = b.answers.front();
    b.answers.pop_front();
    return a;
  }
  static Boxes& Get() {
    static Boxes b;
    return b;
  }
  std::vector<std::string> Texts() {
    std::lock_guard<std::mutex> g(m);
    return texts;
  }
  void Reset() {
    std::lock_guard<std::mutex> g(m);
    texts.clear();
    answers.clear();
  }
};

bool g_sysMenuItems = false;  // the frame adds the kit's items to its system menu

class TestFrame : public MonitorFrame {
 public:
  TestFrame() : MonitorFrame("Monitor test", nullptr) {}
  void OnCreate() override {
    MonitorFrame::OnCreate();
    if (!g_sysMenuItems) return;
    AddSysMenuItem(IDS_MON_ALWAYS_VISIBLE, IDM_ALWAYS_VISIBLE);
    AddSysMenuItem(IDS_MON_USE_TOOLTIPS, IDM_USE_TOOLTIPS);
    AddSysMenuSeparator();
    AddSysMenuItem(IDS_MON_HELP, IDM_HELP);
  }
  // WM_APP opens the system menu (on the frame's thread, as a click on the
  // window's icon would).
  LRESULT DefaultProc(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == WM_APP) {
      TrackPopupMenu(GetSystemMenu(hwnd_, FALSE), TPM_LEFTALIGN | TPM_TOPALIGN, 10, 10, 0, hwnd_, nullptr);
      return 0;
    }
    return MonitorFrame::DefaultProc(msg, wp, lp);
  }
  int OnHelp(HELPINFO* info) override {
    std::lock_guard<std::mutex> g(helpLock);
    help.push_back(*info);
    return 1;
  }
  std::vector<HELPINFO> Help() {
    std::lock_guard<std::mutex> g(helpLock);
    return help;
  }
  std::mutex helpLock;
  std::vector<HELPINFO> help;
  void OnAdapterOpened() override {
    ++opened;
    MonitorFrame::OnAdapterOpened();
  }
  void OnAdapterClosed() override {
    ++closed;
    MonitorFrame::OnAdapterClosed();
  }
  LRESULT OnAdapterNotify(WPARAM wp, LPARAM) override {
    others.push_back(static_cast<WORD>(wp));
    return 0;
  }
  std::atomic<int> opened{0}, closed{0};
  std::vector<WORD> others;
};

// Started again as a child with ORB_MONITOR_FRAME_CHILD naming a file, this
// program makes a frame, writes its window rectangle there ("x y width
// height") and ends, before the tests' main runs.
constexpr const char* kFrameChildVariable = "ORB_MONITOR_FRAME_CHILD";

std::string FrameRectangle() {
  InitCommonControls();
  WNDCLASSA known{};
  if (!GetClassInfoA(GetModuleInstance(), "MonitorFrame", &known) && !RegisterMainClass("MonitorFrame", 0, nullptr))
    return "no class";
  TestFrame frame;
  if (frame.Create(nullptr) != 1) return "no window";
  RECT r{};
  GetWindowRect(frame.Handle(), &r);
  return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + " " +
         std::to_string(r.bottom - r.top);
}

const int g_frameChild = [] {
  const char* out = std::getenv(kFrameChildVariable);
  if (!out) return 0;
  std::ofstream(out) << FrameRectangle();
  _exit(0);
}();

std::atomic<TestFrame*> g_frame{nullptr};
bool g_factoryFails = false;
int g_settingsIndex = -1;  // an index the program's settings give
const char* g_prefix = "MonTest";

class TestApp : public MonitorApp {
 public:
  const char* AppName() override { return "MonitorShellTest"; }
  const char* ResourcePrefix() override { return g_prefix; }
  WORD IconId() override { return 100; }
  int AcceptAdapter(int type) override { return type != -1; }
  UiWindow* CreateMainWindow() override {
    auto* f = new TestFrame;
    g_frame = f;
    return f;
  }
  int RemoveSettings() override {
    ++removed;
    return 1;
  }
  void Force(int state) { state_ = state; }
  int removed = 0;
};

}  // namespace

MonitorApp* CreateMonitorApp() {
  if (g_factoryFails) return nullptr;
  auto* app = new TestApp;
  if (g_settingsIndex >= 0) {
    app->adapterIndex = static_cast<WORD>(g_settingsIndex);
    app->appFlags |= MAF_INDEX_FROM_SETTINGS;
  }
  return app;
}

namespace {

// A board per adapter index: type (0: none there).
class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Boxes::Get().Reset();
    SetMessageBoxProc(Boxes::Proc);
    g_frame = nullptr;
    g_factoryFails = false;
    g_settingsIndex = -1;
    g_prefix = "MonTest";
    g_sysMenuItems = false;
    fake.respond = [this](FakeHostApi& f, const FakePrim& p) { Answer(f, p); };
  }
  void TearDown() override { SetMessageBoxProc(nullptr); }
  void Answer(FakeHostApi& f, const FakePrim& p) {
    std::lock_guard<std::mutex> g(m);
    if (p.code == MGR_OPEN_USER) adapterOf[p.session] = p.data.size() == 4 ? p.data[3] : 0;
    DWORD type = types[adapterOf[p.session]];
    FakePrim a = Prim(0, p.session);
    std::memcpy(a.param, p.param, 8);
    switch (p.code) {
      case MGR_OPEN_USER:
        if (!type) {
          a.code = MGR_USER_ERR;
          const BYTE refused[8] = {0x7F, 0x01, 0, 22, 0, 0, 0, 0};
          std::memcpy(a.param, refused, 8);
        } else {
          a.code = MGR_USER_OPENED;
        }
        break;
      case MGR_CLOSE_USER: a.code = MGR_USER_CLOSED; break;
      case SVR_OPEN_USER: a.code = SVR_USER_OPENED; break;
      case SVR_CLOSE_USER: a.code = SVR_USER_CLOSED; break;
      case SVR_GET_VAR: {
        a.code = SVR_VAR_IS;
        DWORD v = p.param[1] == 1 ? type : 0x1000 + adapterOf[p.session];
        a.data = {BYTE(v >> 24), BYTE(v >> 16), BYTE(v >> 8), BYTE(v)};
        break;
      }
      default: return;
    }
    ++answered;
    f.Deliver(a);
  }
  int RunMain(const char* commandLine) {
    std::string line = commandLine;
    return MonitorMain(nullptr, nullptr, line.data(), SW_SHOWNORMAL);
  }
  int OpensOf(WORD session) {
    int n = 0;
    for (const FakePrim& p : fake.Sent())
      if (p.code == MGR_OPEN_USER && p.session == session) ++n;
    return n;
  }

  FakeHostApi fake;
  std::mutex m;
  DWORD types[8] = {0x9003, 0, 0, 0, 0, 0, 0, 0};
  std::map<WORD, int> adapterOf;
  std::atomic<int> answered{0};
};

TEST(MonitorCommandLineTest, SwitchesAndTheAdapterIndex) {
  struct Case {
    const char* line;
    int result;
    WORD index;
    bool fromLine;
    int removed;
  };
  const Case cases[] = {
      {"12 3", 1, 3, true, 0}, {"x5y 6", 1, 5, true, 0}, {"/u", 0, 0, false, 1}, {"-U 3", 0, 0, false, 1},
      {"-x 2", 1, 2, true, 0}, {"", 1, 0, false, 0},     {"99", 1, 0, false, 0},
  };
  for (const Case& c : cases) {
    TestApp app;
    EXPECT_EQ(c.result, app.ParseCommandLine(c.line)) << c.line;
    EXPECT_EQ(c.index, app.adapterIndex) << c.line;
    EXPECT_EQ(c.fromLine, (app.appFlags & MAF_INDEX_FROM_COMMAND_LINE) != 0) << c.line;
    EXPECT_EQ(c.removed, app.removed) << c.line;
  }
}

// The version strings are shown as they stand, % signs and all.
TEST(MonitorCommandLineTest, TheVersionBoxShowsTheVersionResourceAsItStands) {
  Boxes::Get().Reset();
  SetMessageBoxProc(Boxes::Proc);
  g_monitorMajor = 3;
  g_monitorMinor = 7;
  TestApp app;
  EXPECT_EQ(0, app.ParseCommandLine("-?"));
  SetMessageBoxProc(nullptr);
  std::vector<std::string> texts = Boxes::Get().Texts();
  ASSERT_EQ(1u, texts.size());
  EXPECT_EQ("MONTEST%s.EXE\nv3.07.1200\nMonitor shell test 100%n\n\xA9 Copyright \xA9 Corvane %d", texts[0]);
}

TEST_F(ShellTest, ExitCodesOfAFailedStart) {
  g_factoryFails = true;
  EXPECT_EQ(-1, RunMain(""));
  g_factoryFails = false;
  EXPECT_EQ(0, RunMain("/u")) << "the settings removed: nothing opened";
  EXPECT_EQ(0, fake.opens);
  g_prefix = "NoSuchLibrary";
  EXPECT_EQ(-2, RunMain(""));
  g_prefix = "MonTest";
  fake.failOpen = true;
  EXPECT_EQ(-3, RunMain(""));
  std::vector<std::string> texts = Boxes::Get().Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(0u, texts.back().find("Cannot open adapter driver")) << texts.back();
  // The host API opens, but the event of its receives cannot be made.
  fake.failOpen = false;
  SetReceiveEventMaker([]() -> HANDLE { return nullptr; });
  int result = RunMain("");
  SetReceiveEventMaker(nullptr);
  EXPECT_EQ(-4, result);
  texts = Boxes::Get().Texts();
  ASSERT_FALSE(texts.empty());
  EXPECT_EQ(0u, texts.back().find("Cannot create the event used to communicate with the adapter")) << texts.back();
  EXPECT_EQ(0, OpensOf(0)) << "no user was opened";
}

TEST_F(ShellTest, NoMatchingAdapterIsAWarningAndExitCodeZero) {
  types[0] = 0;
  EXPECT_EQ(0, RunMain(""));
  std::vector<std::string> texts = Boxes::Get().Texts();
  ASSERT_EQ(1u, texts.size());
  EXPECT_EQ("No adapter matching this application is installed in this machine.", texts[0]);
  EXPECT_EQ(0, OpensOf(0)) << "the program's user is never opened";
}

TEST_F(ShellTest, OpenShowsTheWindowAndClosingItEndsTheProgram) {
  types[2] = 0x9013;  // two adapters, the index from the command line
  ProgramThread program([&] { return RunMain("2"); });
  ASSERT_TRUE(Eventually([&] { return g_frame && g_frame.load()->opened == 1; }));
  TestFrame* frame = g_frame;
  EXPECT_TRUE(frame->AdapterOpen());
  ASSERT_TRUE(frame->HasWindow());
  char title[64] = "";
  GetWindowTextA(frame->Handle(), title, sizeof title);
  EXPECT_STREQ("Monitor test", title);
  PostMessageA(frame->Handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(0, program.Join());
  // The program's user opened adapter 2 and closed it again.
  std::vector<WORD> codes;
  for (const FakePrim& p : fake.Sent())
    if (p.session == 0) codes.push_back(p.code);
  EXPECT_EQ((std::vector<WORD>{MGR_OPEN_USER, SVR_OPEN_USER, SVR_CLOSE_USER, MGR_CLOSE_USER}), codes);
  EXPECT_TRUE(Boxes::Get().Texts().empty());
}

TEST_F(ShellTest, ABoardResetAsksAndRetryReopensTheSameAdapter) {
  Boxes::Get().answers = {IDRETRY};
  ProgramThread program([&] { return RunMain(""); });
  ASSERT_TRUE(Eventually([&] { return g_frame && g_frame.load()->opened == 1; }));
  TestFrame* frame = g_frame;
  fake.Deliver(Prim(MGR_USER_CLOSED, 0, {}, {0, 0, 0xFF, 0xFF, 0, 7}));
  ASSERT_TRUE(Eventually([&] { return frame->opened == 2; })) << "open again";
  EXPECT_EQ(1, frame->closed.load());
  std::vector<std::string> texts = Boxes::Get().Texts();
  ASSERT_EQ(1u, texts.size());
  EXPECT_EQ(
      "Adapter #0 has reset. Press 'Retry' when you want to restart application 'MonitorShellTest' ('Cancel' will "
      "close the application).",
      texts[0]);
  EXPECT_EQ(2, OpensOf(0));
  PostMessageA(frame->Handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(0, program.Join());
}

TEST_F(ShellTest, ABoardResetWithCancelClosesTheProgram) {
  Boxes::Get().answers = {IDCANCEL};
  ProgramThread program([&] { return RunMain(""); });
  ASSERT_TRUE(Eventually([&] { return g_frame && g_frame.load()->opened == 1; }));
  fake.Deliver(Prim(MGR_USER_CLOSED, 0));
  EXPECT_EQ(0, program.Join());
  EXPECT_EQ(1, OpensOf(0));
  EXPECT_EQ(1u, Boxes::Get().Texts().size());
}

TEST_F(ShellTest, ARefusedOpenIsShownAndEndsTheProgram) {
  // Adapter 0 answers the probe, then refuses the program's open.
  types[0] = 0x9003;
  fake.respond = [this](FakeHostApi& f, const FakePrim& p) {
    if (p.code == MGR_OPEN_USER && p.session == 0) {
      f.Deliver(Prim(MGR_USER_ERR, 0, {}, {0x7F, 0x01, 0, 22, 0, 0}));
      return;
    }
    Answer(f, p);
  };
  ProgramThread program([&] { return RunMain(""); });
  EXPECT_EQ(0, program.Join());
  std::vector<std::string> texts = Boxes::Get().Texts();
  ASSERT_EQ(1u, texts.size());
  EXPECT_EQ("Failed to dialog with the adapter. Adapter #0 inactive", texts[0]);
  EXPECT_EQ(nullptr, g_frame.load()) << "no window was made";
}

TEST_F(ShellTest, NoAnswerToTheOpenAsksToRetryOrCancel) {
  std::atomic<bool> programOpened{false};
  fake.respond = [&](FakeHostApi& f, const FakePrim& p) {
    if (p.code == MGR_OPEN_USER && p.session == 0) {
      programOpened = true;  // the board stays silent to the program
      return;
    }
    Answer(f, p);
  };
  Boxes::Get().answers = {IDRETRY, IDCANCEL};
  orb::clk::UseVirtual();
  ProgramThread program([&] { return RunMain(""); });
  ASSERT_TRUE(Eventually([&] { return programOpened.load(); }));
  // Other threads of the program may wait with a time-out too, so the time
  // goes on in small steps until the program has asked twice (Retry, then
  // Cancel), rather than in one step that might come before its wait.
  ASSERT_TRUE(Eventually([&] {
    if (Boxes::Get().Texts().size() >= 2) return true;
    orb::clk::Advance(50);
    return false;
  }));
  EXPECT_EQ(0, program.Join());
  orb::clk::UseReal();
  std::vector<std::string> texts = Boxes::Get().Texts();
  ASSERT_EQ(2u, texts.size());
  EXPECT_EQ(
      "No response from the adapter after 500 ms. Press 'Retry' to retry waiting for a response ('Cancel' will "
      "close the application).",
      texts[0]);
}

TEST_F(ShellTest, ARefusedSupervisionIsShownAndTheUserClosed) {
  fake.respond = [this](FakeHostApi& f, const FakePrim& p) {
    if (p.code == SVR_OPEN_USER && p.session == 0) {
      f.Deliver(Prim(SVR_USER_OPENED | ERR_BIT, 0, {0xFF, 0xE7}));
      return;
    }
    Answer(f, p);
  };
  EXPECT_EQ(0, RunMain(""));
  std::vector<std::string> texts = Boxes::Get().Texts();
  ASSERT_EQ(1u, texts.size());
  EXPECT_EQ("Failed to dialog with the adapter. Review your installation (cause 7e81000ah, arg=ffe7h)", texts[0]);
  std::vector<WORD> codes;
  for (const FakePrim& p : fake.Sent())
    if (p.session == 0) codes.push_back(p.code);
  EXPECT_EQ((std::vector<WORD>{MGR_OPEN_USER, SVR_OPEN_USER, MGR_CLOSE_USER}), codes);
  EXPECT_EQ(nullptr, g_frame.load());
}

namespace drv = orb::ui::driver;

int ListViewSelection(HWND list) {
  return static_cast<int>(SendMessageA(list, LVM_GETNEXTITEM, static_cast<WPARAM>(-1), LVNI_SELECTED));
}
bool DoubleClickListViewItem(HWND list, int item) {
  RECT r{};
  r.left = LVIR_BOUNDS;
  if (!SendMessageA(list, LVM_GETITEMRECT, item, reinterpret_cast<LPARAM>(&r))) return false;
  return drv::DoubleClickAt(list, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

TEST_F(ShellTest, TwoAdaptersAreChosenInTheSelectionDialog) {
  types[2] = 0x9013;
  // Cancel: the program ends without opening its user.
  ProgramThread program([&] { return RunMain(""); });
  HWND dialog = drv::WaitForWindow({-1, "", "Select Corvane Adapter"}, 60000);
  ASSERT_NE(nullptr, dialog);
  HWND list = drv::FindById(dialog, IDC_MON_ADAPTER_LIST);
  ASSERT_NE(nullptr, list);
  EXPECT_TRUE(drv::Settle(dialog));
  EXPECT_EQ((std::vector<std::string>{"K510-4P-BRI-ST", "K510-2P-PRI"}), drv::ListItems(list));
  EXPECT_EQ(0, ListViewSelection(list)) << "adapter 0 preselected";
  ASSERT_TRUE(drv::Click(drv::FindByText(dialog, "Cancel")));
  EXPECT_EQ(0, program.Join());
  EXPECT_EQ(0, OpensOf(0));

  // A double click on adapter 2 chooses it.
  ProgramThread again([&] { return RunMain(""); });
  dialog = drv::WaitForWindow({-1, "", "Select Corvane Adapter"}, 60000);
  ASSERT_NE(nullptr, dialog);
  EXPECT_TRUE(drv::Settle(dialog));
  ASSERT_TRUE(DoubleClickListViewItem(drv::FindById(dialog, IDC_MON_ADAPTER_LIST), 1));
  ASSERT_TRUE(Eventually([&] { return g_frame && g_frame.load()->opened == 1; }));
  EXPECT_EQ(2, GetMonitorApp()->adapterIndex);
  EXPECT_NE(0, GetMonitorApp()->appFlags & MAF_INDEX_SELECTED);
  PostMessageA(g_frame.load()->Handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(0, again.Join());
}

TEST_F(ShellTest, TheSystemMenuSwitchesToAnotherAdapter) {
  types[2] = 0x9013;
  ProgramThread program([&] { return RunMain("0"); });
  ASSERT_TRUE(Eventually([&] { return g_frame && g_frame.load()->opened == 1; }));
  TestFrame* frame = g_frame;
  PostMessageA(frame->Handle(), WM_SYSCOMMAND, IDM_SELECT_ADAPTER, 0);
  HWND dialog = drv::WaitForWindow({-1, "", "Select Corvane Adapter"}, 60000);
  ASSERT_NE(nullptr, dialog);
  EXPECT_TRUE(drv::Settle(dialog));
  ASSERT_TRUE(DoubleClickListViewItem(drv::FindById(dialog, IDC_MON_ADAPTER_LIST), 1));
  // The supervision closes, the user closes, and the other adapter opens.
  ASSERT_TRUE(Eventually([&] { return frame->opened == 2; }))
      << "boxes: " << ::testing::PrintToString(Boxes::Get().Texts());
  EXPECT_EQ(1, frame->closed.load());
  EXPECT_EQ(2, GetMonitorApp()->adapterIndex);
  std::vector<std::pair<WORD, int>> opens;
  for (const FakePrim& p : fake.Sent())
    if (p.session == 0 && p.code == MGR_OPEN_USER) opens.push_back({p.code, p.data.size() == 4 ? p.data[3] : 0});
  EXPECT_EQ((std::vector<std::pair<WORD, int>>{{MGR_OPEN_USER, 0}, {MGR_OPEN_USER, 2}}), opens);
  EXPECT_TRUE(Boxes::Get().Texts().empty()) << "no reset box: the close was asked";
  PostMessageA(frame->Handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(0, program.Join());
}

// The system menu as the user opens it: its items show the frame's state,
// and Help asks the frame with the focused window.
TEST_F(ShellTest, TheSystemMenuShowsTheFramesStateAndAsksForHelp) {
  g_sysMenuItems = true;
  ProgramThread program([&] { return RunMain(""); });
  ASSERT_TRUE(Eventually([&] { return g_frame && g_frame.load()->opened == 1; }));
  TestFrame* frame = g_frame;
  HWND main = frame->Handle();
  HMENU menu = GetSystemMenu(main, FALSE);
  ASSERT_NE(nullptr, menu);
  auto open = [&] {
    PostMessageA(main, WM_APP, 0, 0);
    return drv::WaitForWindow({-1, "#32768", ""}, 60000);
  };
  auto checked = [&](UINT item) { return (GetMenuState(menu, item, MF_BYCOMMAND) & MF_CHECKED) != 0; };
  HWND popup = open();
  ASSERT_NE(nullptr, popup);
  EXPECT_FALSE(checked(IDM_ALWAYS_VISIBLE));
  EXPECT_TRUE(checked(IDM_USE_TOOLTIPS)) << "tooltips are active at start";
  EXPECT_EQ(0u, GetMenuState(menu, SC_MINIMIZE, MF_BYCOMMAND) & MF_GRAYED) << "the window is visible";
  drv::Key('A');
  ASSERT_TRUE(drv::WaitGone(popup, 60000));
  ASSERT_TRUE(Eventually([&] { return frame->AlwaysVisible(); }));

  popup = open();
  ASSERT_NE(nullptr, popup);
  EXPECT_TRUE(checked(IDM_ALWAYS_VISIBLE));
  drv::Key('U');
  ASSERT_TRUE(drv::WaitGone(popup, 60000));
  ASSERT_TRUE(Eventually([&] { return !frame->ToolTipsActive(); }));

  popup = open();
  ASSERT_NE(nullptr, popup);
  EXPECT_FALSE(checked(IDM_USE_TOOLTIPS));
  EXPECT_TRUE(checked(IDM_ALWAYS_VISIBLE));
  drv::Key('H');
  ASSERT_TRUE(Eventually([&] { return frame->Help().size() == 1; }));
  HELPINFO help = frame->Help()[0];
  EXPECT_EQ(sizeof(HELPINFO), help.cbSize);
  EXPECT_EQ(HELPINFO_WINDOW, help.iContextType);
  EXPECT_EQ(main, help.hItemHandle);
  EXPECT_EQ(GetDlgCtrlID(main), help.iCtrlId);
  // The position the command carries is the mouse position of the request.
  PostMessageA(main, WM_SYSCOMMAND, IDM_HELP, MAKELPARAM(31, 47));
  ASSERT_TRUE(Eventually([&] { return frame->Help().size() == 2; }));
  help = frame->Help()[1];
  EXPECT_EQ(31, help.MousePos.x);
  EXPECT_EQ(47, help.MousePos.y);
  PostMessageA(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(0, program.Join());
}

TEST_F(ShellTest, AnIndexFromTheSettingsThatTheProgramRefusesFallsBackToTheSearch) {
  g_settingsIndex = 5;  // no board there: type -1, not accepted
  ProgramThread program([&] { return RunMain(""); });
  ASSERT_TRUE(Eventually([&] { return g_frame && g_frame.load()->opened == 1; }));
  EXPECT_EQ(0, GetMonitorApp()->adapterIndex) << "the one candidate";
  PostMessageA(g_frame.load()->Handle(), WM_CLOSE, 0, 0);
  EXPECT_EQ(0, program.Join());
}

TEST_F(ShellTest, TheAboutDialogShowsTheVersionAndTheAdapter) {
  g_monitorMajor = 3;
  g_monitorMinor = 7;
  ProgramThread program([&] { return RunMain(""); });
  ASSERT_TRUE(Eventually([&] { return g_frame && g_frame.load()->opened == 1; }));
  HWND main = g_frame.load()->Handle();
  PostMessageA(main, WM_SYSCOMMAND, IDM_ABOUT, 0);
  HWND about = drv::WaitForDialog(main, 60000);
  ASSERT_NE(nullptr, about);
  EXPECT_EQ("About Monitor test", drv::Text(about));
  EXPECT_EQ("MONTEST%s.EXE", drv::Text(drv::FindById(about, IDC_MON_ABOUT_FILE)));
  EXPECT_EQ("v3.07.1200", drv::Text(drv::FindById(about, IDC_MON_ABOUT_VERSION)));
  EXPECT_EQ("Monitor shell test 100%n", drv::Text(drv::FindById(about, IDC_MON_ABOUT_DESCRIPTION)));
  EXPECT_EQ("Corvane %d", drv::Text(drv::FindById(about, IDC_MON_ABOUT_COPYRIGHT)));
  EXPECT_EQ("K510-4P-BRI-ST", drv::Text(drv::FindById(about, IDC_MON_ABOUT_ADAPTER_NAME)));
  EXPECT_EQ("00009003h", drv::Text(drv::FindById(about, IDC_MON_ABOUT_ADAPTER_TYPE)));
  // The frame's icons (WM_GETICON): the program's icon, large in the about
  // box, small for the caption.
  auto iconPicture = [](HICON icon, orb::ui::Image* picture) {
    ICONINFO info{};
    return icon && GetIconInfo(icon, &info) && orb::ui::CaptureBitmap(info.hbmColor, picture);
  };
  orb::ui::Image large, small;
  ASSERT_TRUE(iconPicture(
      reinterpret_cast<HICON>(SendMessageA(drv::FindById(about, IDC_MON_ABOUT_ICON), STM_GETICON, 0, 0)), &large));
  EXPECT_EQ(32, large.width);
  EXPECT_EQ(0x0040C0u, large.at(16, 16));
  ASSERT_TRUE(iconPicture(reinterpret_cast<HICON>(SendMessageA(main, WM_GETICON, 0 /* ICON_SMALL */, 0)), &small));
  EXPECT_EQ(16, small.width);
  EXPECT_EQ(0xC02000u, small.at(8, 8));
  ASSERT_TRUE(drv::Click(drv::FindByText(about, "OK")));
  ASSERT_TRUE(drv::WaitGone(about, 60000));
  PostMessageA(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(0, program.Join());
}

// ---- the frame on its own ------------------------------------------------------------

class FrameTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Boxes::Get().Reset();
    SetMessageBoxProc(Boxes::Proc);
    ASSERT_NE(nullptr, LoadResourceLibrary("MonTest"));
    SetMonitorApp(&app);
    WNDCLASSA known{};
    if (!GetClassInfoA(GetModuleInstance(), app.AppName(), &known)) {
      ASSERT_NE(0, RegisterMainClass(app.AppName(), 0, nullptr));
    }
    frame = new TestFrame;
    ASSERT_EQ(1, frame->Create(nullptr));
  }
  void TearDown() override {
    delete frame;
    SetMonitorApp(nullptr);
    SetMessageBoxProc(nullptr);
    orb::clk::UseReal();
  }
  LRESULT Notify(WORD code) { return SendMessageA(frame->Handle(), WM_ADAPTER_NOTIFY, MAKEWPARAM(code, 0), 0); }

  FakeHostApi fake;
  TestApp app;
  TestFrame* frame = nullptr;
};

TEST_F(FrameTest, AdapterNotificationsOpenAndCloseOnce) {
  Notify(1);
  Notify(1);
  EXPECT_EQ(1, frame->opened.load());
  EXPECT_TRUE(frame->AdapterOpen());
  Notify(129);
  EXPECT_EQ((std::vector<WORD>{129}), frame->others) << "a program's own code";
  Notify(2);
  Notify(2);
  EXPECT_EQ(1, frame->closed.load());
  EXPECT_FALSE(frame->AdapterOpen());
}

TEST_F(FrameTest, TheWatchdogAsksOncePerStallAndRetryGoesOn) {
  orb::clk::UseVirtual();
  ASSERT_EQ(1, OpenHostApi());
  ASSERT_EQ(1, app.OpenUser(0, 0));  // three requests nobody answers
  ASSERT_EQ(1, app.SendPrim(MGR_CLOSE_USER));
  ASSERT_EQ(1, app.SendPrim(MGR_CLOSE_USER));
  ASSERT_EQ(3, app.Pending());
  ASSERT_EQ(1, frame->StartTimer(100));
  EXPECT_EQ(0, frame->CheckPending()) << "first seen";
  orb::clk::Advance(5001);
  Boxes::Get().answers = {IDRETRY, IDCANCEL};
  EXPECT_EQ(1, frame->CheckPending());
  std::vector<std::string> texts = Boxes::Get().Texts();
  ASSERT_EQ(1u, texts.size());
  EXPECT_EQ(
      "No response after 5001 ms. to 3 pending request(s). Press Retry to continue sending request or Cancel to "
      "abort.",
      texts[0]);
  EXPECT_EQ(100u, frame->TimerPeriod()) << "restarted with its period";

  // A lower count starts the time again.
  EXPECT_EQ(0, frame->CheckPending());
  orb::clk::Advance(3000);
  PrimitiveRecord answer(SVR_VAR_IS, 0, nullptr, nullptr, 0, 0);
  DeliverPrimitive(&answer);
  EXPECT_EQ(0, frame->CheckPending()) << "3 -> 2";
  orb::clk::Advance(3000);
  EXPECT_EQ(0, frame->CheckPending()) << "only 3000 ms since the count fell";
  EXPECT_EQ(1u, Boxes::Get().Texts().size());
  orb::clk::Advance(2001);
  EXPECT_EQ(0, frame->CheckPending()) << "cancelled";
  EXPECT_TRUE(frame->GaveUp());
  EXPECT_EQ(0u, frame->TimerPeriod());
  EXPECT_EQ(2u, Boxes::Get().Texts().size());
  app.Force(GT4User::kClosed);
}

TEST_F(FrameTest, WithATrayIconMinimisingHidesAndADoubleClickRestores) {
  delete frame;
  frame = new TestFrame;
  frame->SetTrayIcon(LoadIconA(nullptr, IDI_APPLICATION));
  frame->SetTrayTip("Monitor test on adapter 0");
  ASSERT_EQ(1, frame->Create(nullptr));
  ShowWindow(frame->Handle(), SW_SHOW);
  ASSERT_TRUE(frame->TrayAdded());
  SendMessageA(frame->Handle(), WM_SIZE, SIZE_MINIMIZED, 0);
  EXPECT_FALSE(IsWindowVisible(frame->Handle()));
  SendMessageA(frame->Handle(), WM_TRAY_NOTIFY, 0, WM_LBUTTONDBLCLK);
  EXPECT_TRUE(IsWindowVisible(frame->Handle()));
}

TEST_F(FrameTest, TooltipsForTheChildrenEscapeClosesAndCancelMinimises) {
  delete frame;
  frame = new TestFrame;
  ASSERT_EQ(1, frame->Create(nullptr));
  HWND h = frame->Handle();
  CreateWindowExA(0, "static", "Line", WS_CHILD | WS_VISIBLE, 5, 5, 40, 12, h, reinterpret_cast<HMENU>(301), nullptr, nullptr);
  CreateWindowExA(0, "button", "Alarm", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 5, 20, 60, 30, h,
                  reinterpret_cast<HMENU>(302), nullptr, nullptr);
  CreateWindowExA(0, "edit", "", WS_CHILD | WS_VISIBLE, 5, 60, 60, 12, h, reinterpret_cast<HMENU>(303), nullptr, nullptr);
  ASSERT_EQ(1, frame->InstallToolTipHook());
  EXPECT_EQ(3, SendMessageA(frame->ToolTip()->Handle(), TTM_GETTOOLCOUNT, 0, 0));
  // The check box is a tool by the top 16 pixels of its rectangle.
  TOOLINFOA ti{};
  ti.cbSize = sizeof ti;
  ti.hwnd = h;
  ti.uId = 302;
  ASSERT_TRUE(SendMessageA(frame->ToolTip()->Handle(), TTM_GETTOOLINFOA, 0, reinterpret_cast<LPARAM>(&ti)));
  EXPECT_EQ(16, ti.rect.bottom - ti.rect.top);

  ShowWindow(h, SW_SHOW);
  SendMessageA(h, WM_COMMAND, IDCANCEL, 0);
  EXPECT_TRUE(IsIconic(h)) << "Cancel minimises";
  SendMessageA(h, WM_KEYDOWN, VK_ESCAPE, 0);
  MSG m;
  while (PeekMessageA(&m, h, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
  EXPECT_FALSE(IsWindow(h)) << "Escape closes";
  frame = nullptr;
}

TEST_F(FrameTest, TheSystemMenuTogglesAlwaysVisibleAndTooltips) {
  EXPECT_FALSE(frame->AlwaysVisible());
  SendMessageA(frame->Handle(), WM_SYSCOMMAND, IDM_ALWAYS_VISIBLE, 0);
  EXPECT_TRUE(frame->AlwaysVisible());
  EXPECT_NE(0, GetWindowLongA(frame->Handle(), GWL_EXSTYLE) & WS_EX_TOPMOST);
  ASSERT_NE(nullptr, frame->ToolTip());
  ASSERT_TRUE(frame->ToolTip()->HasWindow());
  EXPECT_TRUE(frame->ToolTipsActive());
  SendMessageA(frame->Handle(), WM_SYSCOMMAND, IDM_USE_TOOLTIPS, 0);
  EXPECT_FALSE(frame->ToolTipsActive());
}

TEST_F(FrameTest, TheSelectionDialogListsTheSelectableAdapters) {
  CardTable()[0].SetType(0x9003, 0);
  CardTable()[0].Serial = 4660;
  CardTable()[1].SetType(-1, 0);
  CardTable()[1].ProbeStatus = PROBE_USER_REFUSED;  // not listed
  CardTable()[2].SetType(0x9013, 0);
  CardTable()[3].SetType(-1, 0);  // answered, type unknown
  for (int i = 4; i < 8; ++i) CardTable()[i].ProbeStatus = PROBE_NOT_PROBED;  // not listed
  WORD selection = 2;
  AdapterDialog dialog(frame->Handle(), &selection, -1);
  ASSERT_EQ(1, dialog.Create(frame->Handle()));
  ASSERT_NE(nullptr, dialog.List());
  HWND list = dialog.List()->Handle();
  ASSERT_EQ(3, ListView_GetItemCount(list));
  struct Row {
    int adapter, image;
    bool selected;
    const char *index, *device, *serial;
  };
  const Row rows[3] = {{0, 0, false, "#0", "0x00009003", "4660"},
                       {2, 2, true, "#2", "0x00009013", ""},
                       {3, 1, false, "#3", "", ""}};
  for (int i = 0; i < 3; ++i) {
    LVITEMA it{};
    it.mask = LVIF_PARAM | LVIF_IMAGE | LVIF_STATE;
    it.iItem = i;
    it.stateMask = LVIS_SELECTED;
    ASSERT_TRUE(SendMessageA(list, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it)));
    EXPECT_EQ(rows[i].adapter, it.lParam) << i;
    EXPECT_EQ(rows[i].image, it.iImage) << i;
    EXPECT_EQ(rows[i].selected, (it.state & LVIS_SELECTED) != 0) << i;
    const char* want[3] = {rows[i].index, rows[i].device, rows[i].serial};
    for (int sub = 1; sub <= 3; ++sub) EXPECT_EQ(want[sub - 1], drv::ListViewText(list, i, sub)) << i << "/" << sub;
  }
  // Each row shows its image, drawn through the mask colour: an adapter
  // (green board), the adapter in use (its red marker, below), one of
  // unknown type (grey board with a blue question mark).
  ShowWindow(dialog.Handle(), SW_SHOW);
  orb::ui::Image picture;
  auto capture = [&] {
    UpdateWindow(dialog.Handle());
    return orb::ui::CaptureWindow(list, &picture);
  };
  ASSERT_TRUE(capture());
  RECT window{};
  GetWindowRect(list, &window);
  POINT origin{0, 0};
  ClientToScreen(list, &origin);
  auto pixel = [&](int row, int x, int y) {
    RECT icon{};
    icon.left = LVIR_ICON;
    SendMessageA(list, LVM_GETITEMRECT, row, reinterpret_cast<LPARAM>(&icon));
    return picture.at(origin.x - window.left + icon.left + x, origin.y - window.top + icon.top + y);
  };
  EXPECT_EQ(0x008000u, pixel(0, 3, 9)) << "row 0: an adapter";
  EXPECT_EQ(0x909090u, pixel(2, 3, 9)) << "row 2: type unknown";
  EXPECT_EQ(0x0000C0u, pixel(2, 7, 11));
  for (int row = 0; row < 3; ++row) EXPECT_NE(0xFF00FFu, pixel(row, 0, 0)) << "the mask colour is not drawn";
  EXPECT_EQ(pixel(0, 15, 0), pixel(0, 0, 0)) << "where the mask is, the list's background";

  // Another choice is written back when the dialog validates.
  LVITEMA state{};
  state.stateMask = LVIS_SELECTED;
  state.state = 0;
  SendMessageA(list, LVM_SETITEMSTATE, 1, reinterpret_cast<LPARAM>(&state));
  state.state = LVIS_SELECTED;
  SendMessageA(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&state));
  EXPECT_EQ(1, dialog.Validate());
  EXPECT_EQ(0, selection);
  ASSERT_TRUE(capture());  // a selected row's image is blended with the highlight: row 1 no longer is
  EXPECT_EQ(0xD00000u, pixel(1, 12, 2)) << "row 1: the adapter in use";
  EXPECT_EQ(0x008000u, pixel(1, 3, 9));
}

// The frame takes its position and size from the startup record when the
// program was started with them, else the window system's defaults: the
// default size, and the next place of the machine's cascade (a window given
// its place takes none).
TEST(FramePlacementTest, PositionAndSizeFromTheStartupInfo) {
  orb::test::TempMachineRoot root;  // a cascade of its own
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  orb::win32::RegisterModuleFile("MONFRAMECHILD.EXE", std::string(self, static_cast<size_t>(n)));
  char pattern[] = "/tmp/monitor-frame-XXXXXX";
  int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  close(fd);
  setenv(kFrameChildVariable, pattern, 1);
  auto run = [&](STARTUPINFOA* si) {
    char line[] = "monframechild.exe";
    PROCESS_INFORMATION pi{};
    EXPECT_TRUE(CreateProcessA(nullptr, line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, si, &pi));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(pi.hProcess, 60000));
    CloseHandle(pi.hProcess);
    CloseHandle(pi.hThread);
    std::ifstream in(pattern);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  STARTUPINFOA si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USEPOSITION | STARTF_USESIZE;
  si.dwX = 130;
  si.dwY = 70;
  si.dwXSize = 260;
  si.dwYSize = 150;
  EXPECT_EQ("130 70 260 150", run(&si));
  const std::string defaults = run(nullptr);  // the window system's first place and size
  std::istringstream d(defaults);
  int x = -1, y = -1, width = -1, height = -1;
  d >> x >> y >> width >> height;
  ASSERT_GT(width, 0) << defaults;
  EXPECT_NE("130 70", std::to_string(x) + " " + std::to_string(y));
  EXPECT_NE("260 150", std::to_string(width) + " " + std::to_string(height));
  si.dwFlags = STARTF_USEPOSITION;
  EXPECT_EQ("130 70 " + std::to_string(width) + " " + std::to_string(height), run(&si)) << "the default size";
  si.dwFlags = STARTF_USESIZE;
  const int step = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME);
  EXPECT_EQ(std::to_string(x + step) + " " + std::to_string(y + step) + " 260 150", run(&si)) << "the default position";
  unsetenv(kFrameChildVariable);
  std::remove(pattern);
}

}  // namespace
