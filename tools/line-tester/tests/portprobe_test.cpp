// The line tester's rules: the module probe and the routing of answers, what
// each port variable's answer shows, the writes of the test dialog's
// choices; and every id the program uses resolving in its resources.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>

#include "portprobe/portprobe.h"
#include "ui/resources.h"
#include "uikit/app.h"
#include "win32/module.h"

MonitorApp* CreateMonitorApp() { return new PortProbeApp; }

namespace {

PrimitiveRecord Answer(WORD code, ObjectAddress o, std::initializer_list<BYTE> data) {
  std::vector<BYTE> d(data);
  return PrimitiveRecord(code, 0, o.b, d.data(), static_cast<DWORD>(d.size()), 0);
}

TEST(ModuleProbe, RoutesProbeAnswersAndPortVariables) {
  const WORD refused = SVR_GET_VAR | ERR_BIT;
  struct Case {
    const char* what;
    WORD code;
    ObjectAddress object;
    std::initializer_list<BYTE> data;
    ProbeRoute::Action action;
    WORD panel;
    BYTE module;
  } cases[] = {
      {"first probe with a value", SVR_VAR_IS, FirstProbe(1), {0, 1}, ProbeRoute::kModule, 1, 36},
      {"first probe with zero", SVR_VAR_IS, FirstProbe(0), {0, 0}, ProbeRoute::kAskNext, 0, 0},
      {"first probe refused", refused, FirstProbe(0), {0xFF, 0xE2}, ProbeRoute::kAskNext, 0, 0},
      {"second probe below 4", SVR_VAR_IS, SecondProbe(1), {0, 3}, ProbeRoute::kModule, 1, 16},
      {"second probe at 4", SVR_VAR_IS, SecondProbe(1), {0, 4}, ProbeRoute::kModule, 1, 35},
      {"second probe refused", refused, SecondProbe(0), {0xFF, 0xE2}, ProbeRoute::kModule, 0, 16},
      {"probe of another shape", SVR_VAR_IS, ObjectAddress(36, 4, 2, 1, 0, 0, 0, 0), {0, 1}, ProbeRoute::kOtherShape,
       0, 0},
      {"second probe without its 2", SVR_VAR_IS, ObjectAddress(35, 4, 3, 2, 1, 3, 1, 0), {0, 9},
       ProbeRoute::kOtherShape, 0, 0},
      {"port variable of module 16", SVR_VAR_IS, PortVar(16, 6, 9, 1), {0, 1}, ProbeRoute::kPortVar, 1, 0},
      {"port variable refused", refused, PortVar(35, 7, 100, 0), {0xFF, 0xE2}, ProbeRoute::kPortVar, 0, 0},
      {"port beyond the adapter's", SVR_VAR_IS, PortVar(36, 6, 9, 2), {0, 1}, ProbeRoute::kKit, 0, 0},
      {"another module", SVR_VAR_IS, PortVar(0x22, 6, 9, 0), {0, 1}, ProbeRoute::kKit, 0, 0},
      {"a set answer", SVR_VAR_SET, PortVar(16, 6, 9, 0), {}, ProbeRoute::kKit, 0, 0},
  };
  for (const Case& c : cases) {
    PrimitiveRecord r = Answer(c.code, c.object, c.data);
    ProbeRoute route = RouteAnswer(r, 2);
    EXPECT_EQ(c.action, route.action) << c.what;
    if (c.action == ProbeRoute::kKit || c.action == ProbeRoute::kOtherShape) continue;
    EXPECT_EQ(c.panel, route.panel) << c.what;
    EXPECT_EQ(c.module, route.module) << c.what;
  }
  // The port variables and probes name the port from 1.
  EXPECT_EQ(0, std::memcmp(PortVar(16, 7, 100, 0).b, ObjectAddress(16, 3, 7, 1, 100, 1, 0, 0).b, 8));
  EXPECT_EQ(0, std::memcmp(SecondProbe(2).b, ObjectAddress(35, 4, 3, 2, 1, 2, 3, 0).b, 8));
}

TEST(ModuleProbe, AdapterFilterTakesOnlyT1E1Types) {
  for (int type : {0x9010, 0x9011, 0x9012, 0x9013, 0x9031, 0x9033, 0x9052, 0x9053, 0x9057})
    EXPECT_TRUE(IsT1E1Adapter(type)) << std::hex << type;
  for (int type : {-1, 0x9000, 0x9008, 0x9014, 0x9030, 0x9032, 0x9054, 0x9058}) EXPECT_FALSE(IsT1E1Adapter(type));
}

// One answer after another on a panel, with what each shows.
struct Step {
  BYTE group, variable;
  WORD value;
  UINT text;
  DWORD arg0, arg1;
  int boxTitle;
  WORD avi;
  BYTE readGroup, readVariable;
};

void RunSteps(const char* name, std::initializer_list<Step> steps, ProbeValues v = {}) {
  int i = 0;
  for (const Step& s : steps) {
    ProbeEffect e = ApplyProbeValue(v, s.group, s.variable, s.value, 1);
    std::string where = std::string(name) + " step " + std::to_string(i++);
    EXPECT_EQ(s.text, e.statusText) << where;
    if (s.text) {
      EXPECT_EQ(s.arg0, e.args[0]) << where;
      EXPECT_EQ(s.arg1, e.args[1]) << where;
    }
    EXPECT_EQ(s.boxTitle, e.boxTitle) << where;
    EXPECT_EQ(s.avi, e.avi) << where;
    EXPECT_EQ(s.readGroup, e.readGroup) << where;
    if (s.readGroup) {
      EXPECT_EQ(s.readVariable, e.readVariable) << where;
    }
  }
}

TEST(ProbePanel, EachAnswerShowsItsText) {
  RunSteps("normal operation",
           {{6, 9, 1, 0, 0, 0, 0, 0, 0, 0}, {6, 7, 1, IDS_PORT_NORMAL, 1, 0, -1, IDB_PORTPROBE_NORMAL, 0, 0}});
  RunSteps("loop",
           {{6, 9, 3, IDS_PORT_LOOPS_BACK, 1, 0, -1, IDB_PORTPROBE_LOOPBACK, 0, 0}, {6, 7, 1, 0, 0, 0, 0, 0, 0, 0}});
  RunSteps("test pattern without its code",
      {{6, 9, 1, 0, 0, 0, 0, 0, 0, 0},
       {6, 7, 5, 0, 0, 0, IDS_TEST_PATTERN_BOX, IDB_PORTPROBE_PATTERN, 6, 10},
       {6, 10, 1, IDS_NO_PATTERN, 0, 0, 0, 0, 0, 0}});
  RunSteps("test pattern received, then lost",
      {{6, 10, 0x0800 | 128, 0, 0, 0, 0, 0, 7, 100},
       {7, 100, 5, IDS_PATTERN_RECEIVED, 5, 5, 0, 0, 0, 0},
       {7, 100, 3, IDS_PATTERN_RECEIVED, 3, 5, 0, 0, 0, 0},
       {7, 100, 0, IDS_PATTERN_LOST, 5, 0, 0, 0, 0, 0}});
  RunSteps("a counter always 0",
           {{7, 100, 0, IDS_WAITING_FOR_PATTERN, 0, 0, 0, 0, 0, 0},
            {7, 100, 0, IDS_WAITING_FOR_PATTERN, 0, 0, 0, 0, 0, 0}});
  RunSteps("another variable", {{6, 13, 2, 0, 0, 0, 0, 0, 0, 0}, {9, 100, 2, 0, 0, 0, 0, 0, 0, 0}});
}

TEST(ProbePanel, ValuesFollowTheBoard) {
  ProbeValues v;
  ApplyProbeValue(v, 7, 100, 9, 0);
  ApplyProbeValue(v, 6, 12, 1, 0);
  ApplyProbeValue(v, 6, 9, 2, 0);
  EXPECT_EQ(9, v.counterMax);
  EXPECT_EQ(1, v.option);
  EXPECT_EQ(2, v.loopState);
  ApplyProbeValue(v, 6, 7, 1, 0);
  EXPECT_EQ(0, v.counter);
  EXPECT_EQ(0, v.counterMax) << "normal operation starts the count again";
}

TEST(ProbeTestDialog, ChoiceAndItsWritesInOrder) {
  struct Case {
    WORD loopState, testMode;
    int choice;
  } choices[] = {{1, 1, 2}, {1, 5, 1}, {2, 1, 0}, {3, 5, 0}, {4, 1, 0}};
  for (const Case& c : choices) {
    ProbeValues v;
    v.loopState = c.loopState;
    v.testMode = c.testMode;
    EXPECT_EQ(c.choice, TestChoice(v)) << c.loopState << "/" << c.testMode;
  }
  auto pairs = [](int choice, WORD kind) {
    std::vector<std::pair<int, int>> out;
    for (const VarWrite& w : TestChoiceWrites(choice, kind)) out.emplace_back(w.variable, w.value);
    return out;
  };
  using P = std::vector<std::pair<int, int>>;
  EXPECT_EQ((P{{9, 2}, {7, 1}}), pairs(0, 2)) << "payload loopback";
  EXPECT_EQ((P{{9, 3}, {7, 1}}), pairs(0, 3)) << "line loopback";
  EXPECT_EQ((P{{9, 1}, {7, 5}}), pairs(1, 3)) << "test pattern";
  EXPECT_EQ((P{{9, 1}, {7, 1}}), pairs(2, 2)) << "normal operation";
  EXPECT_TRUE(pairs(3, 3).empty());
}

TEST(ProbeResources, EveryIdResolves) {
  orb::win32::RegisterModuleFile("PortPenu.dll", ORB_PORTP_RES);
  ASSERT_NE(nullptr, LoadResourceLibrary("%s", "PortP"));
  char text[300];
  for (UINT id : std::initializer_list<UINT>{
           IDS_PORTPROBE_TITLE, IDS_TEST_BUTTON, IDS_PORT_VARIABLE_UNREADABLE, IDS_PORT_LOOPS_BACK, IDS_TEST_TITLE,
           IDS_TEST_PATTERN_BOX, IDS_PATTERN_RECEIVED, IDS_PORT_NORMAL, IDS_STOP_RUNNING_TEST, IDS_OPTIONS_TITLE,
           IDS_NO_PATTERN, IDS_PATTERN_LOST, IDS_WAITING_FOR_PATTERN, IDS_NO_T1E1_ADAPTER,
           17003u, 17010u, 17011u, 17021u, 17023u, 17032u, 65000u, 65002u, 17100u}) {
    text[0] = '\0';
    EXPECT_GT(LoadText(id, text, sizeof text), 0) << id;
  }
  FormatText(text, IDS_PATTERN_RECEIVED, 5u, 9u);
  EXPECT_STREQ("Test pattern received: 5 (highest 9)", text);
  const orb::rc::ResourceTable* table = orb::rc::TableOf(GetResourceInstance());
  ASSERT_NE(nullptr, table);
  for (WORD dialog : {IDD_PORTPROBE_TEST, IDD_PORTPROBE_OPTIONS, 14000, 14001}) {
    bool found = false;
    for (int i = 0; i < table->dialogCount; ++i) found = found || table->dialogs[i].id == dialog;
    EXPECT_TRUE(found) << dialog;
  }
  // The animations and the icon are the program's own.
  for (WORD avi : {kAviLoopback, kAviPattern, kAviNormal}) {
    BITMAP info{};
    HBITMAP b = LoadBitmapRes(avi, &info, GetModuleInstance());
    ASSERT_NE(nullptr, b) << avi;
    EXPECT_EQ(0, info.bmWidth % info.bmHeight) << "square frames side by side";
    EXPECT_GT(info.bmWidth / info.bmHeight, 1);
    DeleteObject(b);
  }
  EXPECT_NE(nullptr, LoadIconRes(IDI_PORTPROBE, 32, GetModuleInstance()));
  FreeResourceLibrary();
}

}  // namespace
