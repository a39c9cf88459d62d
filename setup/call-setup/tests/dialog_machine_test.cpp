// The Call Setup dialog through the window system's test driver, on the
// default machine: its rows, a COM port preselected by name and edited,
// the call-manager rows selected together and applied with the call manager
// restarted (or left stopped) under a progress, a stack that cannot be saved.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

#include "testsupport/callsetup_machine.h"
#include "testsupport/pictures.h"
#include "ui/driver.h"
#include "ui/windows.h"
#include "win32/eventlog.h"

namespace {

namespace drv = orb::ui::driver;
using cstest::CallSetupMachine;
using cstest::kPortsClass;

// DialPlanRun on a thread of its own, as the caller's user-interface thread.
struct UiRun {
  CALLSETUPINFO info{};
  std::atomic<int> result{-1};
  std::atomic<DWORD> error{0};
  std::thread thread;
  explicit UiRun(const CALLSETUPINFO& request) : info(request) {
    thread = std::thread([this] {
      result = DialPlanRun(&info);
      error = GetLastError();
    });
  }
  int Join() {
    thread.join();
    return result;
  }
  ~UiRun() {
    if (thread.joinable()) thread.join();
  }
};

// Store requests go through `ops` until Restore or the end of the scope, so
// that a test stopped early by a failed assertion leaves no store of its own
// (a local) behind for the next test.
struct StoreOpsInUse {
  const CS_STORE_OPS* before;
  explicit StoreOpsInUse(const CS_STORE_OPS* ops) : before(CSSetStoreOps(ops)) {}
  StoreOpsInUse(const StoreOpsInUse&) = delete;
  StoreOpsInUse& operator=(const StoreOpsInUse&) = delete;
  void Restore() { CSSetStoreOps(before); }
  ~StoreOpsInUse() { Restore(); }
};

CALLSETUPINFO Request(INT kind, INT card = -1, INT device = -1, INT entry = -1, const char* name = "") {
  CALLSETUPINFO info{};
  info.Size = CALLSETUPINFO_SIZE;
  info.Card = card;
  info.Kind = kind;
  info.Device = device;
  info.Entry = entry;
  std::snprintf(info.Name, sizeof info.Name, "%s", name);
  return info;
}

class CallSetupDialog : public CallSetupMachine {
 protected:
  CallSetupDialog() { keepMachineChildren = true; }
  HWND Open() { return drv::WaitForWindow({-1, "", "Call Setup"}, 20000); }
  // The page shown in the dialog's frame.
  static HWND Page(HWND dialog) {
    for (HWND c : drv::Children(dialog))
      if (GetParent(c) == dialog && drv::Visible(c) && drv::FindById(c, 1022) != nullptr) return c;
    return nullptr;
  }
  static HWND List(HWND dialog) { return drv::FindById(dialog, 1005); }
  static int Row(HWND dialog, const std::string& part) {
    const std::vector<std::string> items = drv::ListItems(List(dialog));
    for (size_t i = 0; i < items.size(); ++i)
      if (items[i].find(part) != std::string::npos) return static_cast<int>(i);
    return -1;
  }
  static void Click(HWND dialog, const std::string& part) {
    const std::vector<std::string> items = drv::ListItems(List(dialog));
    const int row = Row(dialog, part);
    ASSERT_GE(row, 0) << part;
    ASSERT_TRUE(drv::SelectListItem(List(dialog), items[static_cast<size_t>(row)]));
  }
  static std::vector<std::string> Selected(HWND dialog) {
    std::vector<std::string> texts;
    const std::vector<std::string> items = drv::ListItems(List(dialog));
    for (int i : drv::ListSelections(List(dialog))) texts.push_back(items[static_cast<size_t>(i)]);
    return texts;
  }
  static int Starts() {
    int n = 0;
    for (const auto& e : orb::eventlog::ReadAll())
      if (e.source == "cvntrunk" && e.text.find("Service started") != std::string::npos) ++n;
    return n;
  }
};

TEST_F(CallSetupDialog, AComPortPreselectedByNameIsEditedAndApplied) {
  ASSERT_TRUE(CSInstallCallManager());
  const PresentChild com3 = Present(2, "Cvnserial", "COM3"), com4 = Present(2, "Cvnserial", "COM4");
  ASSERT_FALSE(com4.instance.empty());
  const std::string com3Stack = cstest::KeyValue(cstest::ClassKey(com3.driverKey), "StackName").c_str();
  const std::string com4Stack = cstest::KeyValue(cstest::ClassKey(com4.driverKey), "StackName").c_str();
  cstest::Changes().clear();
  CSSetPropertyChangeRoutine(cstest::NoteChange);
  UiRun ui(Request(CS_KIND_COM, 2, -1, CS_BY_NAME, "com4"));
  HWND dialog = Open();
  ASSERT_TRUE(dialog);
  const std::vector<std::string> items = drv::ListItems(List(dialog));
  ASSERT_GE(items.size(), 14u);
  const std::vector<std::string> rows(items.begin(), items.begin() + 14);
  EXPECT_EQ(rows, (std::vector<std::string>{
                      "\t[0] K510-4P-BRI-ST", "\t\tISDN RAS support", "\t\t\t\t[0] BRI\t64k 56k\t",
                      "\t\t\t\t[1] BRI\t64k 56k\t", "\t\t\t\t[2] BRI\t64k 56k\t", "\t\t\t\t[3] BRI\t64k 56k\t",
                      "\t\t\tDM support\tSpeech 3Khz\t", "\t[1] K510-2P-PRI", "\t\tISDN RAS support",
                      "\t\t\t\t[0] PRI\t64k 56k\t", "\t\t\t\t[1] PRI\t64k 56k\t", "\t\t\tDM support\tSpeech 3Khz\t",
                      "\t[2] K511-2P-PRI", "\t\t\tDM support\tSpeech 3Khz\t"}));
  EXPECT_EQ(items.size(), 25u) << "the K511's modems and its eight COM ports follow";
  EXPECT_NE(Row(dialog, "\tCOM10\t"), -1);
  EXPECT_EQ(Selected(dialog), (std::vector<std::string>{"\t\t\tCOM4\tSpeech 3Khz\t"}));
  HWND page = Page(dialog);
  ASSERT_TRUE(page);
  EXPECT_TRUE(drv::Visible(drv::FindById(page, 1021))) << "the digital-modem page";
  EXPECT_EQ(drv::CheckState(drv::FindById(page, 1022)), BST_CHECKED);
  EXPECT_EQ(drv::CheckState(drv::FindById(page, 1024)), BST_UNCHECKED);
  EXPECT_FALSE(drv::Enabled(drv::FindById(dialog, 3))) << "nothing to apply yet";

  // Data 64K turns the voice types off.
  drv::Click(drv::FindById(page, 1024));
  EXPECT_EQ(drv::CheckState(drv::FindById(page, 1024)), BST_CHECKED);
  EXPECT_EQ(drv::CheckState(drv::FindById(page, 1022)), BST_UNCHECKED);
  EXPECT_EQ(drv::CheckState(drv::FindById(page, 1023)), BST_UNCHECKED);
  EXPECT_TRUE(drv::Enabled(drv::FindById(dialog, 3)));
  drv::Click(drv::FindById(dialog, 3));
  drv::Settle(dialog);
  EXPECT_FALSE(drv::Enabled(drv::FindById(dialog, 3)));
  EXPECT_EQ(Selected(dialog), (std::vector<std::string>{"\t\t\tCOM4\t64k\t"})) << "the row shows what was saved";
  EXPECT_EQ(cstest::Changes(), (std::vector<std::string>{com4.instance})) << "the port's device is told of its change";
  CSSetPropertyChangeRoutine(nullptr);

  CS_STACK s;
  ASSERT_TRUE(CSReadStack(com4Stack.c_str(), 2, &s));
  CS_DM_CELL cell;
  CSParseDmStack(&cell, &s);
  EXPECT_EQ(std::vector<DWORD>(cell.Channel, cell.Channel + 4), (std::vector<DWORD>{0, 0, 1, 0}));
  ASSERT_TRUE(CSReadStack(com3Stack.c_str(), 2, &s));
  CSParseDmStack(&cell, &s);
  EXPECT_EQ(cell.Channel[CS_CHANNEL_SPEECH], 1u) << "COM3 was not selected";

  drv::Click(drv::FindById(dialog, 1002));
  EXPECT_EQ(ui.Join(), 1) << "an Apply of this run saved";
  EXPECT_EQ(ui.error.load(), 0u);
}

// The store as it is after one of card 0's stacks was lost: asked for that
// stack, it is asked for a name it does not hold and answers as it does.
const CS_STORE_OPS* g_store = nullptr;
BOOL LoseCard0Port3Stack(GT4_HANDLE client, DWORD card, DWORD code, void* data, DWORD size, DWORD* returned) {
  if (code == CS_READ_STACK && card == 0 && std::strncmp(static_cast<char*>(data), "SISDN_CNDI_0030", 15) == 0) {
    char absent[CS_DEFINITION] = "SISDN_CNDI_00F0";
    return g_store->Request(client, card, code, absent, sizeof absent, returned);
  }
  return g_store->Request(client, card, code, data, size, returned);
}

TEST_F(CallSetupDialog, LostStacksAreToldAndRowsOfTwoKindsAreNeverSelectedTogether) {
  ASSERT_TRUE(CSInstallCallManager());
  g_store = CSStoreOps();
  CS_STORE_OPS losing = *g_store;
  losing.Request = LoseCard0Port3Stack;
  StoreOpsInUse lost(&losing);
  UiRun ui(Request(CS_KIND_NONE));
  HWND box = drv::WaitForWindow({-1, "", "Call Setup"}, 20000);
  ASSERT_TRUE(box);
  EXPECT_NE(drv::MessageBoxText(box).find("Some RAS Support configuration elements have been lost"), std::string::npos)
      << drv::MessageBoxText(box);
  drv::AnswerMessageBox(box, "OK");
  HWND dialog = Open();
  ASSERT_TRUE(dialog);
  EXPECT_NE(Row(dialog, "[3] BRI\t??????????????"), -1);
  EXPECT_TRUE(Selected(dialog).empty());
  // Each row's picture in the column before its text: the cards running on
  // the bus, the call manager stopped, the services, the ports, the lost
  // stack marked.
  drv::Settle(dialog);
  orb::test::ExpectPicture("call_setup_rows", dialog);

  // A COM port, then an ISDN RAS port added with the control key: the first kind stays.
  Click(dialog, "COM3");
  const int isdn = Row(dialog, "[1] BRI");
  SendMessageA(List(dialog), LB_SETSEL, TRUE, isdn);
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(1005, LBN_SELCHANGE), reinterpret_cast<LPARAM>(List(dialog)));
  EXPECT_EQ(Selected(dialog), (std::vector<std::string>{"\t\t\tCOM3\tSpeech 3Khz\t"}));

  // Two ISDN ports that differ: the box shows it; leaving it so changes neither.
  Click(dialog, "[0] BRI");
  HWND page = Page(dialog);
  ASSERT_TRUE(page);
  EXPECT_TRUE(drv::Enabled(drv::FindById(page, 1024)));
  EXPECT_FALSE(drv::Enabled(drv::FindById(page, 1022))) << "speech is for the call manager";
  drv::Click(drv::FindById(page, 1024));  // port 0 without 64k
  SendMessageA(List(dialog), LB_SETSEL, TRUE, Row(dialog, "[1] BRI"));
  SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(1005, LBN_SELCHANGE), reinterpret_cast<LPARAM>(List(dialog)));
  EXPECT_EQ(Selected(dialog).size(), 2u);
  EXPECT_EQ(drv::CheckState(drv::FindById(page, 1024)), BST_INDETERMINATE);
  Click(dialog, "[2] BRI");
  EXPECT_EQ(drv::ListItems(List(dialog))[static_cast<size_t>(Row(dialog, "[0] BRI"))], "\t\t\t\t[0] BRI\t56k\t");
  EXPECT_EQ(drv::ListItems(List(dialog))[static_cast<size_t>(Row(dialog, "[1] BRI"))], "\t\t\t\t[1] BRI\t64k 56k\t");

  drv::Click(drv::FindById(dialog, IDCANCEL));
  EXPECT_EQ(ui.Join(), 0) << "nothing was applied";
  lost.Restore();
  CS_STACK s;
  CS_ISDN_CELL cell;
  ASSERT_TRUE(CSReadStack("SISDN_CNDI_0000", 0, &s));
  CSParseIsdnStack(&cell, &s);
  EXPECT_EQ(cell.Bearer[0], 1u) << "Cancel keeps the store as it was";
}

// Where the list draws each field of a row, as a list box with tab stops
// lays out its text: from the list's left, each tab to the next stop past
// the text so far (the stops at the dialog's hidden markers), in the list's
// font. The fields' left edges in the dialog's client coordinates.
std::vector<int> FieldLefts(HWND dialog, const std::string& row) {
  HWND list = drv::FindById(dialog, 1005);
  std::vector<int> stops;
  for (int id : {1008, 1010, 1011, 1012, 1013, 1014, 1016}) {
    RECT r{};
    GetWindowRect(drv::FindById(dialog, id), &r);
    POINT p{r.left, r.top};
    ScreenToClient(list, &p);
    stops.push_back(p.x);
  }
  HDC dc = GetDC(list);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HGDIOBJ>(SendMessageA(list, WM_GETFONT, 0, 0)));
  std::vector<int> lefts;
  int x = 0;
  bool fieldStarts = true;
  for (char c : row) {
    if (c == '\t') {
      auto next = std::find_if(stops.begin(), stops.end(), [x](int stop) { return stop > x; });
      x = next == stops.end() ? x : *next;
      fieldStarts = true;
      continue;
    }
    if (fieldStarts) {
      POINT p{x, 0};
      MapWindowPoints(list, dialog, &p, 1);
      lefts.push_back(p.x);
      fieldStarts = false;
    }
    SIZE size{};
    GetTextExtentPoint32A(dc, &c, 1, &size);
    x += size.cx;
  }
  SelectObject(dc, old);
  ReleaseDC(list, dc);
  return lefts;
}

// The left edge of a header of the dialog, by its text.
int HeaderLeft(HWND dialog, const std::string& text) {
  for (HWND c : drv::Children(dialog)) {
    if (GetParent(c) != dialog || drv::Text(c) != text) continue;
    RECT r{};
    GetWindowRect(c, &r);
    POINT p{r.left, r.top};
    ScreenToClient(dialog, &p);
    return p.x;
  }
  ADD_FAILURE() << "no header " << text;
  return -1;
}

// Each value of a port row stands under its header: the port under Ports,
// its channel type under Channel Type, its numbers under Local Subscriber
// Numbers; on a card the call manager uses as on one it does not.
TEST_F(CallSetupDialog, EachValueStandsUnderItsHeader) {
  ASSERT_TRUE(CSInstallCallManager());
  UiRun ui(Request(CS_KIND_NONE));
  HWND dialog = Open();
  ASSERT_TRUE(dialog);
  const int ports = HeaderLeft(dialog, "Ports"), channel = HeaderLeft(dialog, "Channel\rType"),
            numbers = HeaderLeft(dialog, "Local Subscriber\rNumbers");
  ASSERT_LT(ports, channel);
  ASSERT_LT(channel, numbers);
  const std::vector<std::string> items = drv::ListItems(List(dialog));
  int checked = 0;
  for (const char* part : {"[0] BRI", "COM3"}) {
    const int row = Row(dialog, part);
    ASSERT_GE(row, 0) << part;
    const std::string& text = items[static_cast<size_t>(row)];
    const std::vector<int> lefts = FieldLefts(dialog, text);
    ASSERT_GE(lefts.size(), 2u) << text;
    const std::vector<std::pair<int, int>> columns = {{ports, channel}, {channel, numbers}, {numbers, 100000}};
    for (size_t f = 0; f < lefts.size(); ++f) {
      // The port itself from the services' column on (its picture may stand before it).
      const int from = f == 0 ? HeaderLeft(dialog, "Services") : columns[f].first;
      EXPECT_GE(lefts[f], from) << "field " << f << " of " << text;
      EXPECT_LT(lefts[f], columns[f].second) << "field " << f << " of " << text;
      ++checked;
    }
  }
  EXPECT_GE(checked, 4);
  drv::Click(drv::FindById(dialog, IDCANCEL));
  EXPECT_EQ(ui.Join(), 0);
}

TEST_F(CallSetupDialog, TheCallManagerRowsGoTogetherAndApplyRestartsTheRunningService) {
  ASSERT_TRUE(CSInstallCallManager());
  ASSERT_TRUE(StartServiceA(service, 0, nullptr)) << GetLastError();
  ASSERT_TRUE(orb::test::Eventually([&] { return ServiceState() == SERVICE_RUNNING; }));
  ASSERT_TRUE(orb::test::Eventually([&] { return Starts() == 1; }));
  UiRun ui(Request(CS_KIND_NONE));
  HWND dialog = Open();
  ASSERT_TRUE(dialog);
  Click(dialog, "DM support");
  EXPECT_EQ(Selected(dialog).size(), 3u) << "one call-manager row per card";
  HWND page = Page(dialog);
  ASSERT_TRUE(page);
  EXPECT_EQ(drv::CheckState(drv::FindById(page, 1022)), BST_CHECKED);
  EXPECT_EQ(drv::CheckState(drv::FindById(page, 1023)), BST_CHECKED);
  drv::Click(drv::FindById(page, 1023));
  drv::Click(drv::FindById(dialog, 3));
  // Each changed card's stack is saved and the call manager restarted under a progress.
  HWND progress = drv::WaitForWindow({-1, "", "Restarting the call manager"}, 20000);
  EXPECT_TRUE(progress);
  ASSERT_TRUE(orb::test::Eventually([&] { return !drv::Enabled(drv::FindById(dialog, 3)); }));
  EXPECT_TRUE(drv::WaitGone(progress, 60000));
  for (DWORD n = 0; n < 3; ++n) {
    CS_STACK s;
    ASSERT_TRUE(CSReadStack(CS_TRUNK_STACK, n, &s));
    EXPECT_STREQ(s.Definition, "SISDN_TRNK_0000=PISDN_TRNK_0000|PISDN_TRNK_0001");
  }
  ASSERT_TRUE(orb::test::Eventually([&] { return Starts() == 4; })) << "three restarts";
  EXPECT_EQ(ServiceState(), static_cast<DWORD>(SERVICE_RUNNING));
  // A second click on the call-manager rows clears them.
  Click(dialog, "DM support");
  EXPECT_TRUE(Selected(dialog).empty());
  drv::Click(drv::FindById(dialog, IDCANCEL));
  EXPECT_EQ(ui.Join(), 1);
}

TEST_F(CallSetupDialog, AStoppedCallManagerStaysStopped) {
  ASSERT_TRUE(CSInstallCallManager());
  UiRun ui(Request(CS_KIND_CALLMGR));
  HWND dialog = Open();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(Selected(dialog).size(), 3u) << "preselected";
  // A second Call Setup of this process is not opened: the first comes forward.
  CALLSETUPINFO second = Request(CS_KIND_NONE);
  SetLastError(77);
  EXPECT_FALSE(DialPlanRun(&second));
  EXPECT_EQ(GetLastError(), 77u);
  HWND page = Page(dialog);
  drv::Click(drv::FindById(page, 1024));
  drv::Click(drv::FindById(dialog, 1002));  // OK applies first
  EXPECT_EQ(ui.Join(), 1);
  EXPECT_EQ(ServiceState(), static_cast<DWORD>(SERVICE_STOPPED));
  EXPECT_EQ(Starts(), 0);
  CS_STACK s;
  ASSERT_TRUE(CSReadStack(CS_TRUNK_STACK, 2, &s));
  EXPECT_EQ(s.ProfileCount, 4u) << "64k joined the three voice-band profiles";
}

// Every store request goes to the machine, but stack definitions cannot be written.
const CS_STORE_OPS* g_host = nullptr;
BOOL RefuseStacks(GT4_HANDLE client, DWORD card, DWORD code, void* data, DWORD size, DWORD* returned) {
  if (code == CS_WRITE_STACK) {
    SetLastError(0x200002BE);
    return FALSE;
  }
  return g_host->Request(client, card, code, data, size, returned);
}

TEST_F(CallSetupDialog, AStackThatCannotBeSavedIsToldAndOkThenClosesWithoutSuccess) {
  ASSERT_TRUE(CSInstallCallManager());
  g_host = CSStoreOps();
  CS_STORE_OPS refusing = *g_host;
  refusing.Request = RefuseStacks;
  StoreOpsInUse refused(&refusing);
  UiRun ui(Request(CS_KIND_DM_RAS, -1, 2, 0));
  HWND dialog = Open();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(Selected(dialog), (std::vector<std::string>{"\t\t\t\tModems\tSpeech 3Khz\t"}));
  HWND page = Page(dialog);
  drv::Click(drv::FindById(page, 1022));
  drv::Click(drv::FindById(dialog, 1002));
  HWND box = drv::WaitForDialog(dialog, 20000);
  ASSERT_TRUE(box);
  const std::string text = drv::MessageBoxText(box);
  EXPECT_NE(text.find("Card: 2\rUnable to save stack SDM___CNDI_0200."), std::string::npos) << text;
  EXPECT_EQ(text.rfind("Error: (0x200002be)", 0), 0u) << text;
  drv::AnswerMessageBox(box, "OK");
  EXPECT_EQ(ui.Join(), 0);
}

}  // namespace
