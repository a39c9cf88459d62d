// GT4Scope end to end on an X server (Xvfb): the kernel host runs the
// default machine in this process, GT4Scope captures card 0 in a thread of
// it; capture of port 0's D channel is switched on from the object tree,
// the network peer calls a listener of card 0 (a second process) and clears
// the call, and the call's Q.931 exchange appears decoded in the frame
// display, in order. On card 1 with an ATM line, the ATM cells of the
// network peer's traffic, captured from the line's menu in the tree.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

// The kernel host first: its headers and the Win32 ones both name STATUS_PENDING.
#include "board/network.h"
#include "host/host.h"
#include "network/peer.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "testsupport/peer.h"
#undef STATUS_PENDING
#include "app/analyzer_window.h"
#include "analyzertest/e2e_listener.h"
#include "object_tree_marks.h"
#include "testsupport/program_thread.h"
#include "ui/commdlg.h"
#include "ui/display.h"
#include "ui/driver.h"
#include "win32/machine_paths.h"
#include "win32/handle.h"
#include "win32/version.h"

// Xlib's macros come last so that they reach nothing above.
#include "testsupport/xvfb.h"

ORB_VERSION_RECORD("FileVersionNumbers=6.24.0.0\n" "FileVersion=6.24\n");

namespace {

using orb::test::Eventually;
namespace drv = orb::ui::driver;
namespace machine = orb::machine;
constexpr const char* kRole = "ORB_GT4SCOPE_E2E_ROLE";
constexpr const char* kListening = "GT4ScopeE2eListening";

const int g_role = [] {
  if (const char* role = std::getenv(kRole))
    _exit(std::string(role) == "listener" ? orb::analyzer::e2e::Listener(kListening) : 99);
  return 0;
}();

int NoBox(HWND, const char* text, const char*, UINT) {
  ADD_FAILURE() << text;
  return IDOK;
}

// The display's rows, once the window's thread has handled what was queued.
std::string DisplayText(HWND main, orb::analyzer::AnalyzerWindow* w) {
  SendMessageA(main, WM_NULL, 0, 0);  // what was queued is handled
  std::string text;
  if (!w->Display()) return text;
  for (DisplayRecord* r = w->Display()->Head(); r; r = r->next) {
    for (WORD i = 0; i < r->lineCount; ++i) text += std::string(r->lines[i].text) + "\n";
    text += "\n";
  }
  return text;
}

// The default machine run by the kernel host in this process, its network
// peer connected and every port up; the X server GT4Scope shows on.
class GT4ScopeEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!server.installed()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(server.ok());
    ASSERT_TRUE(orb::host::WriteDefaultMachine());
    ASSERT_TRUE(orb::host::Start());
    started = true;
    std::string error;
    peer = orb::network::Peer::Connect(&error);
    ASSERT_TRUE(peer) << error;
    ASSERT_TRUE(Eventually([&] { return peer->Command("ports", &answer) && answer.size() == 8; }));
  }
  void TearDown() override {
    program.reset();  // a program a failed test left running ends first
    SetMessageBoxProc(nullptr);
    orb::ui::display::Stop();
    peer.reset();
    if (started) orb::host::Stop();
  }
  // Shows GT4Scope on the X server, started with the command line, and
  // waits until the engine has discovered the card: its configuration is
  // shown.
  void StartAnalyzer(const char* commandLine) {
    ASSERT_TRUE(orb::ui::display::Start(server.name()));
    SetMessageBoxProc(&NoBox);
    std::string line = commandLine;
    program = std::make_unique<ProgramThread>([line] { return orb::analyzer::AnalyzerMain(nullptr, line.c_str(), SW_SHOWNORMAL); });
    ASSERT_TRUE(Eventually([&] {
      main = FindWindowA(orb::analyzer::kAnalyzerClass, nullptr);
      w = main ? static_cast<orb::analyzer::AnalyzerWindow*>(UiWindow::FromHandle(main)) : nullptr;
      if (w) SendMessageA(main, WM_NULL, 0, 0);
      return w && !(w->FlagsB() & orb::analyzer::kBNoConfigYet);
    }));
  }
  // Port 0's D channel in the object tree, null when it is not there.
  const orb::analyzer::TreeItem* Port0DChannel() {
    for (const auto& item : w->Tree()->Items())
      if (item->channel && item->channel->lineIndex == 0 && item->channel->kind == orb::analyzer::kChannelD)
        return item.get();
    return nullptr;
  }
  // LAP-D on port 0's D channel, switched on from the object tree: a click
  // on the channel's mark opens its object menu, in which the user chooses
  // LAP-D and Q.931; the board watches both directions.
  void WatchPort0DChannel() {
    orb::analyzer::ObjectTree* tree = w->Tree();
    ASSERT_NE(tree, nullptr);
    const orb::analyzer::TreeItem* dChannel = Port0DChannel();
    ASSERT_NE(dChannel, nullptr);
    SendMessageA(tree->Handle(), TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(dChannel->item));
    POINT mark = orb::analyzer::test::MarkOf(tree->Handle(), dChannel->item);
    ASSERT_GE(mark.x, 0) << "no mark found";
    ASSERT_TRUE(drv::ClickAt(tree->Handle(), mark.x, mark.y));
    HWND menu = drv::WaitForPopupMenu();
    ASSERT_NE(menu, nullptr);
    ASSERT_TRUE(drv::ChooseMenuItem(menu, "LAP-D and Q.931"));
    ASSERT_TRUE(drv::WaitGone(menu));
    ASSERT_TRUE(Eventually([&] { return peer->Command("captures", &answer) && answer.size() == 2; }));
    ASSERT_TRUE(Eventually([&] {
      return drv::Settle(main) && tree->StateOf(dChannel->item) == orb::analyzer::kWatched;
    }));
  }
  // Closes GT4Scope as the user does; its exit code.
  int CloseAnalyzer() {
    PostMessageA(main, WM_CLOSE, 0, 0);
    int code = program->Join();
    program.reset();
    return code;
  }

  orbtest::Xvfb server;
  orb::test::TempMachineRoot root;
  bool started = false;
  std::unique_ptr<orb::network::Peer> peer;
  std::vector<std::string> answer;
  std::unique_ptr<ProgramThread> program;
  HWND main = nullptr;
  orb::analyzer::AnalyzerWindow* w = nullptr;
};

TEST_F(GT4ScopeEndToEnd, ACallsQ931ExchangeAppearsDecodedInTheFrameDisplay) {
  HANDLE listening = CreateEventA(nullptr, TRUE, FALSE, kListening);
  pid_t listener = orb::test::StartSelfAsPeer(kRole, "listener");
  ASSERT_GT(listener, 0);
  ASSERT_EQ(WaitForSingleObject(listening, 60000), WAIT_OBJECT_0);
  {
    ASSERT_NO_FATAL_FAILURE(StartAnalyzer("0"));
    char title[128] = "";
    GetWindowTextA(main, title, sizeof title);
    EXPECT_STREQ(title, "OrbScope - K510-4P-BRI-ST (adapter #0)");

    ASSERT_NO_FATAL_FAILURE(WatchPort0DChannel());
    ASSERT_TRUE(peer->Command("window 16", &answer)) << answer.at(0);
    ASSERT_TRUE(peer->Command("call 0 0 200 from 5551234", &answer)) << answer.at(0);
    std::string id = answer[0].substr(5, answer[0].find(' ', 5) - 5);
    ASSERT_TRUE(peer->Command("wait call " + id + ": connected within 60000", &answer)) << answer.back();
    ASSERT_TRUE(peer->Command("clear " + id + " 16", &answer)) << answer.at(0);
    std::string text;
    ASSERT_TRUE(Eventually([&] {
      text = DisplayText(main, w);
      return text.find("RELEASE CPLTE") != std::string::npos;
    })) << text;
    std::vector<std::string> got;
    static const std::regex q931("(Snd|Rcv) D Channel port #0[^\\n]*\\n(?:[^\\n]+\\n)*?[^\\n]*Q931 cref:\\d+ f:\\d ([^\\n]+)");
    for (std::sregex_iterator m(text.begin(), text.end(), q931), end; m != end; ++m)
      got.push_back((*m)[1].str() + " " + (*m)[2].str());
    EXPECT_EQ(got, (std::vector<std::string>{"Rcv SETUP", "Snd CALL PROC", "Snd ALERTING", "Snd CNX", "Rcv CNX ACK",
                                             "Rcv DCNX", "Snd RELEASE", "Rcv RELEASE CPLTE"}))
        << text;
    // Saved to a log file through the save dialog, then dropped on the
    // window: the replayed capture shows the same exchange.
    namespace cd = orb::ui::commdlg;
    PostMessageA(main, WM_COMMAND, 8004, 0);
    HWND save = drv::WaitForDialog(main);
    ASSERT_NE(save, nullptr);
    SetWindowTextA(drv::FindById(save, cd::kFileName), "");
    ASSERT_TRUE(drv::FocusAndType(drv::FindById(save, cd::kFileName), "C:\\call.olf"));
    drv::Click(drv::FindById(save, IDOK));
    ASSERT_TRUE(drv::WaitGone(save));
    ASSERT_TRUE(Eventually([&] {
      SendMessageA(main, WM_NULL, 0, 0);
      return machine::MapPath("C:\\call.olf") && access(machine::MapPath("C:\\call.olf").host.c_str(), R_OK) == 0;
    }));
    ASSERT_TRUE(drv::DropFiles(drv::FindById(main, 101), {"C:\\call.olf"}));
    ASSERT_TRUE(Eventually([&] {
      SendMessageA(main, WM_NULL, 0, 0);
      return (w->FlagsA() & orb::analyzer::kAFileMode) && DisplayText(main, w).find("RELEASE CPLTE") != std::string::npos;
    }));
    EXPECT_EQ(drv::Text(main), "OrbScope - C:\\call.olf");
    std::vector<std::string> replayed;
    std::string again = DisplayText(main, w);
    for (std::sregex_iterator m(again.begin(), again.end(), q931), end; m != end; ++m)
      replayed.push_back((*m)[1].str() + " " + (*m)[2].str());
    EXPECT_EQ(replayed, got) << again;
    EXPECT_EQ(CloseAnalyzer(), 0);
  }
  int status = 0;
  EXPECT_TRUE(Eventually([&] { return waitpid(listener, &status, WNOHANG) == listener; }));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  CloseHandle(listening);
}

// The machine restarts in place under a running capture (the kernel host
// stops and starts again): GT4Scope tells that it lost the adapter, opens
// its session again once the host is back, shows the card again with port
// 0's D channel watched as before, and the line's next set-up appears.
TEST_F(GT4ScopeEndToEnd, TheCaptureGoesOnWhenTheMachineRestarts) {
  ASSERT_NO_FATAL_FAILURE(StartAnalyzer("0"));
  ASSERT_NO_FATAL_FAILURE(WatchPort0DChannel());
  // The lost configuration stays alive while the display holds its records.
  const orb::analyzer::ChannelRecord* before = Port0DChannel()->channel;

  peer.reset();
  orb::host::Stop();
  ASSERT_TRUE(orb::host::Start());
  std::string error;
  peer = orb::network::Peer::Connect(&error);
  ASSERT_TRUE(peer) << error;
  ASSERT_TRUE(Eventually([&] { return peer->Command("ports", &answer) && answer.size() == 8; }));

  // The board watches the channel both ways again, and the tree shows it.
  ASSERT_TRUE(Eventually([&] { return peer->Command("captures", &answer) && answer.size() == 2; }));
  ASSERT_TRUE(Eventually([&] {
    if (!drv::Settle(main)) return false;
    const orb::analyzer::TreeItem* dChannel = Port0DChannel();
    return dChannel && dChannel->channel != before && w->Tree()->StateOf(dChannel->item) == orb::analyzer::kWatched;
  }));
  std::string text = DisplayText(main, w);
  EXPECT_NE(text.find("Failed to dialog with the adapter"), std::string::npos) << text;
  const size_t set = text.rfind("pf:1 UA");
  ASSERT_TRUE(peer->Command("cable 0 0 pull", &answer)) << answer.at(0);
  ASSERT_TRUE(peer->Command("cable 0 0 plug", &answer)) << answer.at(0);
  ASSERT_TRUE(Eventually([&] {
    text = DisplayText(main, w);
    const size_t at = text.rfind("pf:1 UA");
    return at != std::string::npos && (set == std::string::npos || at > set);
  })) << text;
  EXPECT_EQ(CloseAnalyzer(), 0);
}

// Card 1's second E1 port given to the ATM module: GT4Scope on card 1 shows
// the ATM line in its tree; the line's mark opens the ATM menu, whose ATM
// cells the board then watches both ways, and the cells of the network
// peer's AAL5 traffic reach the frame display.
TEST_F(GT4ScopeEndToEnd, AnAtmLinesCellsAreCapturedFromItsMenuInTheTree) {
  ASSERT_TRUE(peer->Command("lines 1 isdn atm", &answer)) << answer.at(0);
  // The boards keep their line profile over the machine's end: card 1's
  // ports are all ISDN again for whatever runs next, however this ends.
  struct IsdnAgain {
    ~IsdnAgain() {
      std::string ignored;
      orb::board::net::SetLineUses(1, {}, &ignored);
    }
  } isdnAgain;
  ASSERT_NO_FATAL_FAILURE(StartAnalyzer("1"));
  orb::analyzer::ObjectTree* tree = w->Tree();
  ASSERT_NE(tree, nullptr);
  const orb::analyzer::TreeItem* atm = nullptr;
  for (const auto& item : tree->Items())
    if (item->kind == orb::analyzer::TreeItem::kLine && item->line->Class() == orb::analyzer::kClassAtm) atm = item.get();
  ASSERT_NE(atm, nullptr) << "no ATM line in the tree";
  SendMessageA(tree->Handle(), TVM_ENSUREVISIBLE, 0, reinterpret_cast<LPARAM>(atm->item));
  POINT mark = orb::analyzer::test::MarkOf(tree->Handle(), atm->item);
  ASSERT_GE(mark.x, 0) << "no mark found";
  ASSERT_TRUE(drv::ClickAt(tree->Handle(), mark.x, mark.y));
  HWND menu = drv::WaitForPopupMenu();
  ASSERT_NE(menu, nullptr);
  std::vector<std::string> items = drv::MenuItems(menu);
  EXPECT_NE(std::find(items.begin(), items.end(), "ATM packets"), items.end());
  EXPECT_NE(std::find(items.begin(), items.end(), "DS1 alarms"), items.end()) << "an E1 line";
  ASSERT_TRUE(drv::ChooseMenuItem(menu, "ATM cells"));
  ASSERT_TRUE(drv::WaitGone(menu));
  ASSERT_TRUE(Eventually([&] {
    return drv::Settle(main) && tree->StateOf(atm->item) == orb::analyzer::kWatched;
  }));
  // The line's cells, sent and received (ATM port 1).
  std::string watches;
  ASSERT_TRUE(Eventually([&] {
    watches.clear();
    peer->Command("captures", &answer);
    for (const std::string& a : answer) watches += a + "\n";
    return watches.find(": 24 04 01 01 ") != std::string::npos && watches.find(": 24 04 02 01 ") != std::string::npos;
  })) << watches;
  ASSERT_TRUE(peer->Command("generate 1 atm 1 atm 20", &answer)) << answer.at(0);
  std::string text;
  ASSERT_TRUE(Eventually([&] {
    text = DisplayText(main, w);
    return text.find("Snd ATM Cell") != std::string::npos && text.find("Rcv ATM Cell") != std::string::npos;
  })) << watches << text;
  // The cells of the first connection up (VPI 0, VCI 32), decoded.
  EXPECT_NE(text.find("VPI:0 VCI:32"), std::string::npos) << text;
  ASSERT_TRUE(peer->Command("generate 1 atm 1 stop", &answer)) << answer.at(0);
  EXPECT_EQ(CloseAnalyzer(), 0);
}

}  // namespace
