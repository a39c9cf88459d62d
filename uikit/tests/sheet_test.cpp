// The plain application base (command line, start failures) and the
// property-sheet classes driven through a sheet on its own thread: a
// refused OK, a refused Apply, changes enabling Apply, cancel-to-close.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/machine_root.h"
#include "ui/driver.h"
#include "uikit/sheet.h"

namespace drv = orb::ui::driver;

namespace {

std::vector<std::string> g_shown;  // texts of the boxes the kit showed
std::vector<std::string> g_captions;

int RecordBox(HWND, const char* text, const char* caption, UINT) {
  g_shown.push_back(text);
  g_captions.push_back(caption);
  return IDOK;
}

struct TestApp : UiApp {
  std::vector<std::string> switches, arguments;
  UiWindow* window = nullptr;
  TestApp() : UiApp(nullptr) {}
  UiWindow* CreateMainWindow(int) override { return window; }
  const char* OnSwitch(const char* text) override {
    switches.push_back(text);
    return UiApp::OnSwitch(text);
  }
  const char* OnArgument(const char* argument) override {
    arguments.push_back(argument);
    return UiApp::OnArgument(argument);
  }
};

TEST(UiAppTest, CommandLineSwitchesAndArguments) {
  orb::test::TempMachineRoot root;
  g_shown.clear();
  g_captions.clear();
  SetMessageBoxProc(RecordBox);
  TestApp app;
  EXPECT_EQ(reinterpret_cast<ULONG_PTR>(&app), GetAppValue());
  EXPECT_EQ(4, app.Major());
  EXPECT_EQ(16, app.Minor());

  EXPECT_EQ(1, app.ParseCommandLine("-xyz word"));
  EXPECT_EQ((std::vector<std::string>{"xyz word"}), app.switches);
  EXPECT_EQ((std::vector<std::string>{"-xyz word", "word"}), app.arguments);
  EXPECT_EQ(1, app.ParseCommandLine(nullptr));

  EXPECT_EQ(0, app.ParseCommandLine("/? more"));
  ASSERT_EQ(1u, g_shown.size());
  // The copyright text follows "\n\xA9 " whole, as the resource holds it.
  EXPECT_EQ("KITAPP.EXE\nv4.16.1200\nKit services test\n\xA9 Copyright \xA9 2026 Corvane", g_shown[0]);
  char program[MAX_PATH];
  GetModuleFileNameA(nullptr, program, sizeof program);
  EXPECT_EQ(program, g_captions[0]);

  ASSERT_EQ(1, app.Settings().Open("Corvane", "ModemMonitor", 1, 0, nullptr));
  EXPECT_EQ(0, app.ParseCommandLine("/u"));
  HKEY k;
  EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software\\Corvane", 0, KEY_READ, &k));
  SetMessageBoxProc(nullptr);
}

struct NoClass : UiWindow {
  NoClass() : UiWindow(nullptr, nullptr, nullptr) {}
};

TEST(UiAppTest, StartReportsWhatFailed) {
  g_shown.clear();
  g_captions.clear();
  SetMessageBoxProc(RecordBox);
  TestApp app;
  EXPECT_EQ(-100, app.Start(SW_SHOW));
  app.window = new NoClass;  // no class to register: deleted by Start
  EXPECT_EQ(-101, app.Start(SW_SHOW));
  ASSERT_EQ(1u, g_shown.size());
  EXPECT_EQ(0u, g_shown[0].find("Cannot register main window class ''")) << g_shown[0];
  SetMessageBoxProc(nullptr);
}

// A sheet of two pages, run modally on its own thread.
struct Page : UiPropertyPage {
  std::atomic<int> applies{0};
  std::atomic<int> refuseApplies{0};
  Page(UiPropertySheet* sheet, UINT id) : UiPropertyPage(sheet, id, nullptr) {}
  int OnApply(NMHDR*) override {
    ++applies;
    if (refuseApplies > 0) {
      --refuseApplies;
      return PSNRET_INVALID;
    }
    return PSNRET_NOERROR;
  }
};

struct Sheet : UiPropertySheet {
  std::atomic<int> validations{0};
  std::atomic<int> refuse{0};
  std::atomic<int> cancelToClose{0};
  std::atomic<int> pagesInit{0};
  Sheet() : UiPropertySheet(nullptr, "Kit Options", nullptr) {}
  int Validate() override {
    ++validations;
    if (refuse > 0) {
      --refuse;
      return 0;
    }
    return 1;
  }
  void OnPageInit(UiPropertyPage*) override { ++pagesInit; }
  LRESULT DefaultProc(UINT msg, WPARAM wp, LPARAM lp) override {
    if (msg == PSM_CANCELTOCLOSE) ++cancelToClose;
    return UiPropertySheet::DefaultProc(msg, wp, lp);
  }
};

struct SheetRun {
  Sheet* sheet = new Sheet;
  Page* general = new Page(sheet, 210);
  Page* advanced = new Page(sheet, 220);
  std::thread ui;
  std::atomic<int> result{-100};
  HWND window = nullptr;

  explicit SheetRun(bool apply = false) {
    if (apply) sheet->SetHeaderFlags(0, PSH_NOAPPLYNOW);
  }
  void Start() {
    ui = std::thread([this] { result = sheet->DoModal(); });
    window = drv::WaitForDialog();
  }
  int Join() {
    ui.join();
    return result.load();
  }
  ~SheetRun() { delete sheet; }  // deletes its pages
};

TEST(UiPropertySheetTest, OkRefusedByValidateKeepsTheSheetOpen) {
  SheetRun run;
  EXPECT_EQ(0, run.general->Index());
  EXPECT_EQ(1, run.advanced->Index());
  run.sheet->refuse = 1;
  run.Start();
  ASSERT_NE(nullptr, run.window);
  EXPECT_EQ("Kit Options", drv::Text(run.window).substr(drv::Text(run.window).size() - 11));
  drv::Click(drv::FindById(run.window, IDOK));
  EXPECT_TRUE(drv::Settle(run.window));
  EXPECT_TRUE(IsWindow(run.window));
  EXPECT_EQ(0, run.general->applies.load());
  drv::Click(drv::FindById(run.window, IDOK));
  EXPECT_EQ(IDOK, run.Join());
  EXPECT_EQ(2, run.sheet->validations.load());
  EXPECT_EQ(1, run.general->applies.load());
  EXPECT_GE(run.sheet->pagesInit.load(), 1);
}

TEST(UiPropertySheetTest, TypingEnablesApplyAndARefusedApplyKeepsThePage) {
  SheetRun run(true);
  run.general->refuseApplies = 1;
  run.Start();
  ASSERT_NE(nullptr, run.window);
  HWND apply = drv::FindById(run.window, ID_APPLY_NOW);
  ASSERT_NE(nullptr, apply);
  EXPECT_FALSE(drv::Enabled(apply));
  HWND page = reinterpret_cast<HWND>(SendMessageA(run.window, PSM_GETCURRENTPAGEHWND, 0, 0));
  drv::FocusAndType(drv::FindById(page, 211), "abc");
  EXPECT_TRUE(drv::Enabled(apply));
  // The page refuses the first Apply that OK brings: the sheet stays open.
  drv::Click(drv::FindById(run.window, IDOK));
  EXPECT_TRUE(drv::Settle(run.window));
  EXPECT_EQ(1, run.general->applies.load());
  EXPECT_TRUE(IsWindow(run.window));
  EXPECT_TRUE(drv::Enabled(apply));
  drv::Click(drv::FindById(run.window, IDOK));
  EXPECT_EQ(IDOK, run.Join());
  EXPECT_EQ(2, run.general->applies.load());
}

TEST(UiPropertySheetTest, CancelToCloseIsSentAgainOnEveryPageNotification) {
  SheetRun run;
  run.Start();
  ASSERT_NE(nullptr, run.window);
  SendMessageA(run.window, PSM_CANCELTOCLOSE, 0, 0);
  EXPECT_TRUE(run.sheet->CancelToClose());
  int before = run.sheet->cancelToClose.load();
  SendMessageA(run.window, PSM_SETCURSEL, 1, 0);  // kill-active and set-active notifications
  EXPECT_GT(run.sheet->cancelToClose.load(), before);
  drv::Click(drv::FindById(run.window, IDOK));
  EXPECT_EQ(IDOK, run.Join());
}

// A notification from a control whose id is that of OK or Cancel (a
// notifying button taking the focus, an edit whose text changed) neither
// validates nor cancels the sheet; on a page an edit change with Cancel's id
// is a change like any other and enables Apply.
TEST(UiPropertySheetTest, NotificationsWithTheIdsOfOkOrCancelAreNotTheCommands) {
  SheetRun run(true);
  run.Start();
  ASSERT_NE(nullptr, run.window);
  HWND ok = drv::FindById(run.window, IDOK);
  HWND cancel = drv::FindById(run.window, IDCANCEL);
  HWND apply = drv::FindById(run.window, ID_APPLY_NOW);
  ASSERT_NE(nullptr, apply);
  SendMessageA(run.window, WM_COMMAND, MAKEWPARAM(IDOK, BN_SETFOCUS), reinterpret_cast<LPARAM>(ok));
  SendMessageA(run.window, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_KILLFOCUS), reinterpret_cast<LPARAM>(cancel));
  HWND page = reinterpret_cast<HWND>(SendMessageA(run.window, PSM_GETCURRENTPAGEHWND, 0, 0));
  HWND edit = drv::FindById(page, 211);
  SendMessageA(page, WM_COMMAND, MAKEWPARAM(IDCANCEL, EN_CHANGE), reinterpret_cast<LPARAM>(edit));
  EXPECT_TRUE(drv::Settle(run.window));
  EXPECT_TRUE(IsWindow(run.window));
  EXPECT_EQ(0, run.sheet->validations.load());
  EXPECT_EQ(0, run.general->applies.load());
  EXPECT_TRUE(drv::Enabled(apply));
  drv::Click(ok);
  EXPECT_EQ(IDOK, run.Join());
  EXPECT_EQ(1, run.sheet->validations.load());
}

}  // namespace
