// The line tester's dialogs driven as a user would, the program running on
// a thread of the test against a T1/E1 board played in the test: the test
// dialog and the option dialog it opens show the port's state, write the
// port variables of the choice on OK (and nothing on Cancel), and open their
// help topics from the Help button and F1; each choice of the test dialog
// clears the others, so that OK applies the one the user took. The window's
// system menu opens the adapter's choice, the About box and the help.
#include <gtest/gtest.h>

#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "testsupport/fake_t1e1.h"
#include "testsupport/help_box.h"
#include "portprobe/portprobe.h"
#include "testsupport/program_thread.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "ui/driver.h"
#include "win32/clock.h"
#include "win32/module.h"

namespace {

namespace drv = orb::ui::driver;
using orb::test::Eventually;

std::string TextOf(HWND h) {
  char text[300] = "";
  if (h) GetWindowTextA(h, text, sizeof text);
  return text;
}

// The port variables written (variable, value) for port 1, in order.
std::vector<std::pair<int, int>> Writes(FakeHostApi& fake) {
  std::vector<std::pair<int, int>> out;
  for (const FakePrim& p : fake.Sent())
    if (p.code == SVR_SET_VAR && p.param[2] == 6 && p.param[5] == 1 && p.data.size() == 2)
      out.emplace_back(p.param[4], p.data[0] << 8 | p.data[1]);
  return out;
}

// The program's main window once both its panels are made and the first
// poll has read port 0's clock source (local timing, 2); null when it does
// not come.
ProbeFrame* ReadFrame() {
  ProbeFrame* f = nullptr;
  const bool up = Eventually([&] {
    MonitorApp* app = GetMonitorApp();
    f = app ? static_cast<ProbeFrame*>(app->mainWindow) : nullptr;
    return f && f->HasWindow() && f->PanelCount() == 2 && f->Panel(0)->values.option == 2;
  });
  return up ? f : nullptr;
}

// A board whose ports both run normally, transmitting on the local clock.
void AnswerWithPortsInNormalOperation(FakeHostApi& f, const FakePrim& p) {
  AnswerLikeAT1E1Board(f, p, [](BYTE group, BYTE variable, BYTE) {
    if (group == 6 && (variable == 9 || variable == 7)) return 1;
    if (group == 6 && variable == 12) return 2;
    return -1;
  });
}

// The Help button and F1 on a control of the dialog both open the topic.
void ExpectTopic(HWND dialog, HWND control, ULONG_PTR topic) {
  orb::ui::HelpRequest r =
      ExpectHelp([&] { drv::Click(drv::FindById(dialog, IDC_PORTPROBE_HELP)); }, HELP_CONTEXT, topic);
  EXPECT_EQ("PortPenu.hlp>win95", r.file);
  ExpectHelp(
      [&] {
        SetFocus(control);
        drv::Settle(dialog);
        EXPECT_TRUE(Eventually([&] { return drv::Focus() == control; }));
        drv::Key(VK_F1);
      },
      HELP_CONTEXT, topic);
}

TEST(PortProbeDialogs, TheOptionAndTestDialogsWriteTheirChoicesAndOpenTheirHelp) {
  orb::test::TempMachineRoot root;
  orb::win32::RegisterModuleFile("PortPenu.dll", ORB_PORTP_RES);
  FakeHostApi fake;
  fake.respond = AnswerWithPortsInNormalOperation;
  std::string line;
  ProgramThread program([&] { return MonitorMain(GetModuleHandleA(nullptr), nullptr, line.data(), SW_SHOWNORMAL); });
  ProbeFrame* f = ReadFrame();
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(Eventually([&] { return TextOf(f->Panel(0)->Item(3)) == "Port #0 in normal operation"; }));
  HWND main = f->Handle();

  // The test dialog of port 0: normal operation.
  ASSERT_TRUE(drv::Click(f->Panel(0)->Item(4)));
  HWND test = drv::WaitForDialog(main);
  ASSERT_NE(test, nullptr);
  EXPECT_EQ("Test of port #0", drv::Text(test));
  EXPECT_EQ(BST_CHECKED, drv::CheckState(drv::FindById(test, IDC_NORMAL)));
  ExpectTopic(test, drv::FindById(test, IDC_NORMAL), 106);

  // Its option dialog: line loopback (the port is not looped) and local
  // timing (the port's clock source); Cancel writes nothing.
  auto openOptions = [&] {
    EXPECT_TRUE(drv::Click(drv::FindById(test, IDC_OPTIONS)));
    return drv::WaitForDialog(test);
  };
  HWND options = openOptions();
  ASSERT_NE(options, nullptr);
  EXPECT_EQ("Options of port #0", drv::Text(options));
  EXPECT_EQ(BST_CHECKED, drv::CheckState(drv::FindById(options, IDC_LINE_LOOPBACK)));
  EXPECT_EQ(BST_UNCHECKED, drv::CheckState(drv::FindById(options, IDC_PAYLOAD_LOOPBACK)));
  EXPECT_EQ(BST_CHECKED, drv::CheckState(drv::FindById(options, IDC_LOCAL_TIMING)));
  EXPECT_EQ(BST_UNCHECKED, drv::CheckState(drv::FindById(options, IDC_LOOP_TIMING)));
  ExpectTopic(options, drv::FindById(options, IDC_LOCAL_TIMING), 102);
  fake.ClearSent();
  ASSERT_TRUE(drv::Click(drv::FindById(options, IDC_PAYLOAD_LOOPBACK)));
  ASSERT_TRUE(drv::Click(drv::FindById(options, IDC_LOOP_TIMING)));
  ASSERT_TRUE(drv::Click(drv::FindById(options, IDCANCEL)));
  ASSERT_TRUE(drv::WaitGone(options));
  EXPECT_TRUE(Writes(fake).empty());
  EXPECT_EQ(3, f->Panel(0)->values.loopKind);

  // Payload loopback and loop timing, taken: the clock is written at once.
  options = openOptions();
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(BST_CHECKED, drv::CheckState(drv::FindById(options, IDC_LINE_LOOPBACK))) << "the cancelled choice is gone";
  ASSERT_TRUE(drv::Click(drv::FindById(options, IDC_PAYLOAD_LOOPBACK)));
  ASSERT_TRUE(drv::Click(drv::FindById(options, IDC_LOOP_TIMING)));
  ASSERT_TRUE(drv::Click(drv::FindById(options, IDOK)));
  ASSERT_TRUE(drv::WaitGone(options));
  ASSERT_TRUE(Eventually([&] { return !Writes(fake).empty(); }));
  EXPECT_EQ((std::vector<std::pair<int, int>>{{12, 1}}), Writes(fake)) << "loop timing";
  EXPECT_EQ(2, f->Panel(0)->values.loopKind);
  options = openOptions();
  ASSERT_NE(options, nullptr);
  EXPECT_EQ(BST_CHECKED, drv::CheckState(drv::FindById(options, IDC_PAYLOAD_LOOPBACK))) << "payload loopback kept";
  ASSERT_TRUE(drv::Click(drv::FindById(options, IDCANCEL)));
  ASSERT_TRUE(drv::WaitGone(options));

  // Loop the line back: the payload loopback chosen, then no test code.
  fake.ClearSent();
  ASSERT_TRUE(drv::Click(drv::FindById(test, IDC_LOOP_BACK)));
  ASSERT_TRUE(drv::Click(drv::FindById(test, IDOK)));
  ASSERT_TRUE(drv::WaitGone(test));
  ASSERT_TRUE(Eventually([&] { return Writes(fake).size() == 2; }));
  EXPECT_EQ((std::vector<std::pair<int, int>>{{9, 2}, {7, 1}}), Writes(fake));

  PostMessageA(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(0, program.Join());
}

// The three choices of the test dialog, as the port shows them: the
// loopback configuration (variable 9) and the send code (variable 7).
struct PortState {
  int loop, code;
  bool operator==(const PortState&) const = default;
  friend void PrintTo(const PortState& s, std::ostream* os) { *os << "{loop " << s.loop << ", code " << s.code << "}"; }
};
struct Choice {
  const char* name;
  int radio;
  PortState state;
};
const Choice kChoices[] = {
    {"loop the line back", IDC_LOOP_BACK, {3, 1}},
    {"send the test pattern", IDC_SEND_PATTERN, {1, 5}},
    {"normal operation", IDC_NORMAL, {1, 1}},
};

TEST(PortProbeDialogs, EachChoiceOfTheTestDialogClearsTheOthersAndOkAppliesIt) {
  orb::test::TempMachineRoot root;
  orb::win32::RegisterModuleFile("PortPenu.dll", ORB_PORTP_RES);
  orb::clk::UseVirtual();
  // Port 1 of the board keeps what is written to it and answers its reads
  // from that; port 2 runs normally.
  std::mutex m;
  PortState port{1, 1};
  auto board = [&] {
    std::lock_guard<std::mutex> g(m);
    return port;
  };
  FakeHostApi fake;
  fake.respond = [&](FakeHostApi& f, const FakePrim& p) {
    if (p.code == SVR_SET_VAR && p.param[0] == 16 && p.param[2] == 6 && p.param[5] == 1 && p.data.size() == 2) {
      std::lock_guard<std::mutex> g(m);
      int value = p.data[0] << 8 | p.data[1];
      if (p.param[4] == 9) port.loop = value;
      if (p.param[4] == 7) port.code = value;
    }
    AnswerLikeAT1E1Board(f, p, [&](BYTE group, BYTE variable, BYTE number) {
      PortState s = number == 1 ? board() : PortState{1, 1};
      if (group == 6 && variable == 9) return s.loop;
      if (group == 6 && variable == 7) return s.code;
      if (group == 6 && variable == 12) return 2;
      if (group == 6 && variable == 10) return 0;
      return -1;
    });
  };
  std::string line;
  ProgramThread program([&] { return MonitorMain(GetModuleHandleA(nullptr), nullptr, line.data(), SW_SHOWNORMAL); });
  ProbeFrame* f = ReadFrame();
  ASSERT_NE(f, nullptr);
  HWND main = f->Handle();
  PortPanel* panel = f->Panel(0);
  auto shown = [&] {
    panel->Lock();
    PortState s{panel->values.loopState, panel->values.testMode};
    panel->Unlock();
    return s;
  };
  // One second of the tester's poll, once every read before is answered:
  // the panel then shows what the board holds.
  auto poll = [&] {
    ASSERT_TRUE(Eventually([&] {
      MonitorApp* app = GetMonitorApp();
      app->Lock();
      bool idle = app->Pending() == 0;
      app->Unlock();
      return idle;
    }));
    orb::clk::Advance(1000);
    ASSERT_TRUE(Eventually([&] { return shown() == board(); }));
  };

  for (const Choice& from : kChoices) {
    for (const Choice& to : kChoices) {
      SCOPED_TRACE(std::string("from ") + from.name + " to " + to.name);
      {
        std::lock_guard<std::mutex> g(m);
        port = from.state;
      }
      poll();
      ASSERT_TRUE(drv::Click(panel->Item(4)));
      HWND test = drv::WaitForDialog(main);
      ASSERT_NE(test, nullptr);
      for (const Choice& c : kChoices)
        EXPECT_EQ(&c == &from ? BST_CHECKED : BST_UNCHECKED, drv::CheckState(drv::FindById(test, c.radio)))
            << c.name << " as the dialog opens";
      ASSERT_TRUE(drv::Click(drv::FindById(test, to.radio)));
      for (const Choice& c : kChoices)
        EXPECT_EQ(&c == &to ? BST_CHECKED : BST_UNCHECKED, drv::CheckState(drv::FindById(test, c.radio)))
            << c.name << " once the user chose";
      fake.ClearSent();
      ASSERT_TRUE(drv::Click(drv::FindById(test, IDOK)));
      ASSERT_TRUE(drv::WaitGone(test));
      ASSERT_TRUE(Eventually([&] { return Writes(fake).size() == 2; }));
      EXPECT_EQ((std::vector<std::pair<int, int>>{{9, to.state.loop}, {7, to.state.code}}), Writes(fake));
      EXPECT_EQ(to.state, board());
    }
  }

  // Back to normal operation, so that closing asks nothing.
  {
    std::lock_guard<std::mutex> g(m);
    port = {1, 1};
  }
  poll();
  PostMessageA(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(0, program.Join());
}

// The commands the program adds to its window's system menu, reached as its
// user reaches them (Alt+Space): the adapter's choice, the About box and
// the help.
TEST(PortProbeDialogs, ItsSystemMenuOpensTheAdaptersChoiceAboutAndHelp) {
  orb::test::TempMachineRoot root;
  orb::win32::RegisterModuleFile("PortPenu.dll", ORB_PORTP_RES);
  FakeHostApi fake;
  fake.respond = AnswerWithPortsInNormalOperation;
  std::string line;
  ProgramThread program([&] { return MonitorMain(GetModuleHandleA(nullptr), nullptr, line.data(), SW_SHOWNORMAL); });
  ProbeFrame* f = ReadFrame();
  ASSERT_NE(f, nullptr);
  HWND main = f->Handle();
  auto openMenu = [&] {
    drv::Key(VK_SPACE, false, false, true);
    return drv::WaitForPopupMenu();
  };
  HWND popup = openMenu();
  ASSERT_NE(popup, nullptr) << "Alt+Space opened no menu";
  EXPECT_EQ(drv::MenuItems(popup), (std::vector<std::string>{"Restore", "Move", "Minimize", "", "Select adapter...",
                                                             "About...", "Help", "", "Close"}));
  ASSERT_TRUE(drv::ChooseMenuItem(popup, "Select adapter..."));
  HWND dialog = drv::WaitForDialog(main);
  ASSERT_NE(dialog, nullptr) << "no adapter's choice";
  EXPECT_EQ("Select Corvane Adapter", drv::Text(dialog));
  ASSERT_TRUE(drv::Click(drv::FindById(dialog, IDCANCEL)));
  ASSERT_TRUE(drv::WaitGone(dialog));

  popup = openMenu();
  ASSERT_NE(popup, nullptr);
  ASSERT_TRUE(drv::ChooseMenuItem(popup, "About..."));
  dialog = drv::WaitForDialog(main);
  ASSERT_NE(dialog, nullptr) << "no About box";
  EXPECT_EQ("About " + drv::Text(main), drv::Text(dialog));
  ASSERT_TRUE(drv::Click(drv::FindById(dialog, IDOK)));
  ASSERT_TRUE(drv::WaitGone(dialog));

  popup = openMenu();
  ASSERT_NE(popup, nullptr);
  orb::ui::HelpRequest r = ExpectHelp([&] { drv::ChooseMenuItem(popup, "Help"); }, HELP_CONTEXT, 101);
  EXPECT_EQ("PortPenu.hlp>win95", r.file);
  PostMessageA(main, WM_CLOSE, 0, 0);
  EXPECT_EQ(0, program.Join());
}

}  // namespace
