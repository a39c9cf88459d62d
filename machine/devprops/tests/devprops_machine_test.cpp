// The device properties of the running default machine's adapters on an X
// server (Xvfb), with the kernel host in this process and the sheet driven
// through the test driver: the adapter's pages ("WAN Setup", then Tools), a
// change applied on the main page reaching the adapter as a property change
// when the sheet closes, and a tool of the Tools page started from the
// machine's install directory as its own process with its main window,
// and the tools taking their arguments wherever they are started from.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "devprops/devprops.h"
#include "host/host.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "testsupport/installed_machine.h"
#include "testsupport/program.h"
#include "testsupport/setup_window.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "applet/mainwnd.h"
#include "applet/pages.h"
#include "ui/commctrl.h"
#include "ui/display.h"
#include "ui/driver.h"
#include "ui/prsht.h"
#include "ui/user.h"
#include "win32/module.h"
#include "win32/machine_paths.h"
#include "win32/process.h"
#include "win32/registry.h"
#include "win32/sync.h"

// Xlib's macros come last so that they reach nothing above.
#include "testsupport/window_manager.h"
#include "testsupport/xinput.h"

namespace {

namespace drv = orb::ui::driver;

constexpr const char* kNetClass = "{4D36E972-E325-11CE-BFC1-08002BE10318}";
constexpr DWORD kModemCard = 2;

// The sheet of one device, shown by the program's code on a thread of its own.
class DeviceSheet {
 public:
  explicit DeviceSheet(const std::string& instance) : errors_(std::tmpfile()) {
    ui_ = std::thread([this, instance] {
      status_ = orb::devprops::ShowDeviceProperties(instance.c_str(), errors_);
      done_ = true;
    });
    window_ = drv::WaitForDialog(nullptr, 20000);
  }
  ~DeviceSheet() {
    Close(IDCANCEL);
    std::fclose(errors_);
  }
  HWND window() const { return window_; }
  // Closes the sheet with its OK or Cancel and waits for the program's end
  // of it (the property change included); its status.
  int Close(int button) {
    if (window_ != nullptr) drv::Click(GetDlgItem(window_, button));
    window_ = nullptr;
    // A window left open by a failure is cancelled until the sheet ends.
    EXPECT_TRUE(orb::test::Eventually([&] {
      if (!done_)
        EnumWindows(
            [](HWND w, LPARAM) -> BOOL {
              if (IsWindowVisible(w)) PostMessageA(w, WM_COMMAND, IDCANCEL, 0);
              return TRUE;
            },
            0);
      return done_.load();
    }));
    if (ui_.joinable()) ui_.join();
    return status_;
  }
  std::string Errors() const {
    std::rewind(errors_);
    std::string text;
    for (int c; (c = std::fgetc(errors_)) != EOF;) text.push_back(static_cast<char>(c));
    return text;
  }

 private:
  std::FILE* errors_;
  std::thread ui_;
  std::atomic<bool> done_{false};
  int status_ = -1;
  HWND window_ = nullptr;
};

std::vector<std::string> TabTexts(HWND sheet) {
  HWND tabs = reinterpret_cast<HWND>(SendMessageA(sheet, PSM_GETTABCONTROL, 0, 0));
  std::vector<std::string> texts;
  for (int i = 0; tabs != nullptr && i < TabCtrl_GetItemCount(tabs); ++i) {
    char text[64] = {};
    TCITEMA item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    SendMessageA(tabs, TCM_GETITEMA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    texts.emplace_back(text);
  }
  return texts;
}

std::vector<std::string> ReadArguments(pid_t pid) {
  std::istringstream in(orb::test::ReadProcFile("/proc/" + std::to_string(pid) + "/cmdline"));
  std::vector<std::string> args;
  for (std::string arg; std::getline(in, arg, '\0');) args.push_back(arg);
  return args;
}

// The processes this process started whose program name is `argv0`.
std::vector<pid_t> ChildrenNamed(const std::string& argv0) {
  std::vector<pid_t> found;
  DIR* proc = opendir("/proc");
  if (proc == nullptr) return found;
  while (dirent* e = readdir(proc)) {
    const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
    if (pid <= 0) continue;
    const std::string line = orb::test::ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = line.rfind(')');
    int parent = 0;
    if (close == std::string::npos || std::sscanf(line.c_str() + close + 1, " %*c %d", &parent) != 1) continue;
    const std::vector<std::string> args = ReadArguments(pid);
    if (parent == getpid() && !args.empty() && args[0] == argv0) found.push_back(pid);
  }
  closedir(proc);
  return found;
}

// An X error (a window that went between listing and asking) ends no test:
// Xlib's own handler would end the process.
int IgnoreXError(Display*, XErrorEvent*) { return 0; }

// The test's own connection to the display, errors ignored while it is open.
struct XConnection {
  Display* d;
  XErrorHandler previous;
  explicit XConnection(const std::string& name)
      : d(XOpenDisplay(name.c_str())), previous(XSetErrorHandler(IgnoreXError)) {}
  ~XConnection() {
    if (d != nullptr) XCloseDisplay(d);
    XSetErrorHandler(previous);
  }
  XConnection(const XConnection&) = delete;
  XConnection& operator=(const XConnection&) = delete;
};

// The names of the top-level windows the X display shows.
std::vector<std::string> TopLevelNames(Display* d) {
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  std::vector<std::string> names;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &children, &count)) return names;
  for (unsigned i = 0; i < count; ++i) {
    XWindowAttributes attr{};
    char* name = nullptr;
    if (XGetWindowAttributes(d, children[i], &attr) && attr.map_state == IsViewable && XFetchName(d, children[i], &name) &&
        name != nullptr)
      names.emplace_back(name);
    if (name != nullptr) XFree(name);
  }
  if (children != nullptr) XFree(children);
  return names;
}

// Whether a top-level window's name starts with one of `prefixes`.
bool ShowsWindow(Display* d, const std::vector<std::string>& prefixes) {
  for (const std::string& name : TopLevelNames(d))
    for (const std::string& prefix : prefixes)
      if (name.rfind(prefix, 0) == 0) return true;
  return false;
}

std::string Joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += "\"" + n + "\" ";
  return text;
}

// An X server named by DISPLAY while the test runs.
struct TestDisplay {
  orbtest::Xvfb server;
  std::string previous;
  bool used = false;
  bool Use() {
    if (!server.ok()) return false;
    if (const char* display = std::getenv("DISPLAY")) previous = display;
    setenv("DISPLAY", server.name().c_str(), 1);
    return used = true;
  }
  ~TestDisplay() {
    if (!used) return;
    if (previous.empty())
      unsetenv("DISPLAY");
    else
      setenv("DISPLAY", previous.c_str(), 1);
  }
};

class DeviceProperties : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_.server.installed()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(display_.Use());
    orb::win32::RegisterModuleFile("ORBSET.CPL", ORB_ORBSET_MODULE);
    orb::host::Options o;
    o.defaultMachine = true;
    if (std::getenv("ORB_HOST_REPORT")) o.report = stderr;
    ASSERT_TRUE(orb::host::Start(o));
    started_ = true;
    ASSERT_TRUE(orb::test::Eventually([] { return orb::host::ChildDrivers().size() == 11; }));
  }
  void TearDown() override {
    if (started_) orb::host::Stop();
  }
  TestDisplay display_;
  orb::test::TempMachineRoot root_;
  bool started_ = false;
};

TEST_F(DeviceProperties, TheAdaptersPagesAndAnAppliedChangeSentAsThePropertyChange) {
  // A class co-installer of the test notes every installer call.
  orb::win32::RegisterModuleFile("TESTCOIN.DLL", ORB_TEST_COINSTALLER);
  HMODULE test = LoadLibraryA("TESTCOIN.DLL");
  ASSERT_NE(test, nullptr);
  auto log = reinterpret_cast<const char* (*)(int)>(GetProcAddress(test, "TestCoInstallerLog"));
  ASSERT_NE(log, nullptr);
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\CoDeviceInstallers", &key), 0);
  const char entry[] = "TESTCOIN.DLL,FirstCoInstall\0";
  ASSERT_EQ(RegSetValueExA(key, kNetClass, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(entry), sizeof entry), 0);
  RegCloseKey(key);
  const std::string propertyChange = "A pre " + std::to_string(DIF_PROPERTYCHANGE) + ";";
  const std::string card1 = orb::host::BoardInstancePath(1, 0x9013);

  // Looked at and cancelled: nothing is sent.
  log(1);
  {
    DeviceSheet sheet(card1);
    ASSERT_NE(sheet.window(), nullptr) << sheet.Errors();
    // The adapter's own pages, then its WAN child's (card 1 has no COM ports).
    EXPECT_EQ(TabTexts(sheet.window()), (std::vector<std::string>{"WAN Setup", "Tools", "ISDN RAS Support"}));
    // The main page is the adapter's "WAN Setup" window (template 11001).
    HWND page = reinterpret_cast<HWND>(SendMessageA(sheet.window(), PSM_GETCURRENTPAGEHWND, 0, 0));
    ASSERT_NE(page, nullptr);
    EXPECT_NE(drv::FindById(page, IDC_MAIN_TREE), nullptr);
    EXPECT_NE(drv::FindById(page, IDC_MAIN_MODULES), nullptr);
    EXPECT_EQ(drv::FindById(page, 310), nullptr);
    SendMessageA(sheet.window(), PSM_SETCURSEL, 1, 0);
    drv::Settle(sheet.window());
    page = reinterpret_cast<HWND>(SendMessageA(sheet.window(), PSM_GETCURRENTPAGEHWND, 0, 0));
    for (int tool : {310, 309, 311, 312}) EXPECT_TRUE(drv::Enabled(drv::FindById(page, tool))) << tool;
    EXPECT_FALSE(drv::Enabled(drv::FindById(page, 313))) << "no digital modems on card 1";
    EXPECT_EQ(sheet.Close(IDCANCEL), 0) << sheet.Errors();
  }
  const std::string looked = log(1);
  EXPECT_EQ(looked.find(propertyChange), std::string::npos) << "nothing applied: " << looked;

  // The adapter's MVIP sharing turned over and applied: on closing, the
  // adapter gets its property change.
  {
    DeviceSheet sheet(card1);
    ASSERT_NE(sheet.window(), nullptr) << sheet.Errors();
    HWND tree = drv::FindById(sheet.window(), IDC_MAIN_TREE);
    ASSERT_NE(tree, nullptr);
    SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(TreeView_GetRoot(tree)));
    drv::Settle(sheet.window());
    drv::Click(drv::FindById(sheet.window(), IDC_MAIN_PROPERTIES));
    HWND dialog = drv::WaitForWindow({-1, "", "Adapter [1] Properties"}, 10000);
    ASSERT_NE(dialog, nullptr);
    drv::Click(drv::FindById(dialog, IDC_ADAPTER_MVIP));
    drv::Click(drv::FindById(dialog, IDOK));
    EXPECT_TRUE(drv::WaitGone(dialog));
    drv::Settle(sheet.window());
    HWND apply = drv::FindById(sheet.window(), ID_APPLY_NOW);
    ASSERT_TRUE(drv::Enabled(apply));
    drv::Click(apply);
    drv::Settle(sheet.window());
    EXPECT_EQ(std::string(log(0)).find(propertyChange), std::string::npos) << "not before the sheet closes";
    EXPECT_EQ(sheet.Close(IDOK), 0) << sheet.Errors();
    EXPECT_EQ(sheet.Errors(), "");
  }
  const std::string calls = log(1);
  EXPECT_NE(calls.find(propertyChange), std::string::npos) << calls;
  EXPECT_NE(calls.find("A post " + std::to_string(DIF_PROPERTYCHANGE) + " result 0"), std::string::npos) << calls;
  FreeLibrary(test);
}

// The default machine as `orb-kernel-host --default-machine --call-manager`
// installs it, its kernel host a process of its own, the sheet shown by this
// process as orb-devprops shows it.
class InstalledMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!display_.server.installed()) GTEST_SKIP() << "Xvfb is not installed";
    ASSERT_TRUE(display_.Use());
    ASSERT_TRUE(machine_.Start(ORB_KERNEL_HOST, root_.path() + "/host.out")) << machine_.Said();
  }
  TestDisplay display_;
  orb::test::TempMachineRoot root_;
  orb::test::InstalledMachine machine_;
};

// The Call Setup opens from the sheet wherever it is offered: the adapter
// tree's menu on the "WAN Setup" page and the RAS page's button.
TEST_F(InstalledMachine, CallSetupOpensFromTheAdaptersPageAndTheRasPage) {
  DeviceSheet sheet(orb::host::BoardInstancePath(1, 0x9013));
  ASSERT_NE(sheet.window(), nullptr) << sheet.Errors();
  auto callSetupShows = [&](const char* from) {
    HWND dialog = drv::WaitForWindow({-1, "", "Call Setup"}, 20000);
    if (dialog == nullptr) {
      // A box over the sheet says why it did not open; it is closed.
      HWND box = drv::WaitForDialog(sheet.window(), 2000);
      ADD_FAILURE() << "no Call Setup from " << from << ": " << (box ? drv::MessageBoxText(box) : "no box either");
      if (box) PostMessageA(box, WM_COMMAND, IDOK, 0);
      return;
    }
    EXPECT_NE(drv::FindById(dialog, 1005), nullptr) << from << ": a box over the dialog: " << drv::MessageBoxText(dialog);
    drv::Click(drv::FindById(dialog, IDCANCEL));
    EXPECT_TRUE(drv::WaitGone(dialog)) << from;
  };
  HWND page = reinterpret_cast<HWND>(SendMessageA(sheet.window(), PSM_GETCURRENTPAGEHWND, 0, 0));
  ASSERT_NE(page, nullptr);
  HWND tree = drv::FindById(page, IDC_MAIN_TREE);
  ASSERT_NE(tree, nullptr);
  SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(TreeView_GetRoot(tree)));
  drv::Settle(sheet.window());
  PostMessageA(page, WM_COMMAND, IDM_MAIN_CALL_SETUP, 0);
  callSetupShows("the adapter tree's menu");

  SendMessageA(sheet.window(), PSM_SETCURSEL, 2, 0);
  drv::Settle(sheet.window());
  page = reinterpret_cast<HWND>(SendMessageA(sheet.window(), PSM_GETCURRENTPAGEHWND, 0, 0));
  ASSERT_NE(page, nullptr);
  HWND button = drv::FindById(page, 1020);  // "&Call Setup..."
  ASSERT_NE(button, nullptr);
  drv::Click(button);
  callSetupShows("the RAS page");
  EXPECT_EQ(sheet.Close(IDCANCEL), 0) << sheet.Errors();
}

// While the adapter setup is open (here, in this test's process) it keeps
// its lock: orb-devprops says which program holds it instead of an error
// code, and shows the adapter's pages once the setup is closed.
TEST_F(InstalledMachine, WhileTheSetupIsOpenTheSheetSaysWhoHoldsIt) {
  const std::string card1 = orb::host::BoardInstancePath(1, 0x9013);
  {
    orb::test::SetupWindow setup(ORB_ORBSET_MODULE, ORB_DIALPLAN_MODULE);
    ASSERT_TRUE(setup.Window());
    orb::test::Program sheet;
    orb::test::ProgramOptions options;
    options.outputFile = root_.path() + "/devprops.out";
    ASSERT_TRUE(sheet.Start({ORB_DEVPROPS_PROGRAM, card1}, options));
    int status = 0;
    ASSERT_TRUE(orb::test::Eventually([&] { return sheet.Ended(&status); })) << sheet.Out();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << sheet.Out();
    std::string holder;
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::getline(in, holder, '\0');
    holder = holder.substr(holder.find_last_of('/') + 1) + " (process " + std::to_string(getpid()) + ")";
    EXPECT_EQ(sheet.Out(),
              "orb-devprops: the adapter setup is open in " + holder + ": close it to see the pages of " + card1 + "\n");
    ASSERT_TRUE(setup.Close());
  }
  DeviceSheet sheet(card1);
  EXPECT_NE(sheet.window(), nullptr) << sheet.Errors();
  EXPECT_EQ(sheet.Close(IDCANCEL), 0) << sheet.Errors();
}

// Card 2 (primary rate with digital modems) carries the pages of its child
// devices after its own two: the RAS support pages and one "Advanced" page
// per COM port, each titled as its library names it. Its tabs go on rows,
// each whole inside the sheet, and Ctrl+Tab and Ctrl+PageUp go from page to
// page.
TEST_F(DeviceProperties, TheModemCardsSheetShowsEveryTabWholeAndTheKeysGoThroughIt) {
  DeviceSheet sheet(orb::host::BoardInstancePath(kModemCard, 0x9033));
  ASSERT_NE(sheet.window(), nullptr) << sheet.Errors();
  const std::vector<std::string> texts = TabTexts(sheet.window());
  ASSERT_GT(texts.size(), 6u) << Joined(texts);
  EXPECT_EQ(texts[0], "WAN Setup");
  EXPECT_EQ(texts[1], "Tools");
  int advanced = 0;
  for (size_t i = 2; i < texts.size(); ++i) {
    const std::string& t = texts[i];
    EXPECT_TRUE(t == "ISDN RAS Support" || t == "DM RAS Support" || t == "Advanced") << i << ": " << t;
    advanced += t == "Advanced";
  }
  EXPECT_GT(advanced, 1) << "one page per COM port: " << Joined(texts);
  HWND tabs = reinterpret_cast<HWND>(SendMessageA(sheet.window(), PSM_GETTABCONTROL, 0, 0));
  EXPECT_GT(TabCtrl_GetRowCount(tabs), 1);
  RECT client;
  GetClientRect(tabs, &client);
  for (int i = 0; i < static_cast<int>(texts.size()); ++i) {
    RECT r{};
    SendMessageA(tabs, TCM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
    EXPECT_TRUE(r.left >= 0 && r.right <= client.right) << i << ": " << r.left << ".." << r.right;
  }
  auto current = [&] { return TabCtrl_GetCurSel(tabs); };
  drv::Key(VK_TAB, false, true);
  EXPECT_EQ(current(), 1);
  drv::Key(VK_PRIOR, false, true);
  drv::Key(VK_PRIOR, false, true);
  EXPECT_EQ(current(), static_cast<int>(texts.size()) - 1) << "round from the first page to the last";
  EXPECT_EQ(sheet.Close(IDCANCEL), 0) << sheet.Errors();
}

// From the tab strip, Tab typed on the X server goes into the page its tab
// shows, to the page's first field, and Shift+Tab back: the Tools page and
// the RAS page of card 1. The sheet has the keyboard once X shows it.
TEST_F(DeviceProperties, TabGoesFromTheTabStripIntoThePage) {
  constexpr int kOrbScope = 310, kRasIdle = 1000;  // each page's first field
  DeviceSheet sheet(orb::host::BoardInstancePath(1, 0x9013));
  ASSERT_NE(sheet.window(), nullptr) << sheet.Errors();
  XConnection x(display_.server.name());
  ASSERT_NE(x.d, nullptr);
  if (!orbtest::HasXTest(x.d)) GTEST_SKIP() << "the X server has no XTEST";
  ASSERT_TRUE(orb::test::Eventually([&] {
    const Window focus = orbtest::FocusOf(x.d);
    return focus != 0 && focus == orb::ui::display::XWindowOf(sheet.window());
  })) << "the sheet does not have the keyboard";
  HWND tabs = reinterpret_cast<HWND>(SendMessageA(sheet.window(), PSM_GETTABCONTROL, 0, 0));
  const std::vector<std::string> texts = TabTexts(sheet.window());
  const struct {
    std::string title;
    int first;
  } pages[] = {{"Tools", kOrbScope}, {"ISDN RAS Support", kRasIdle}};
  for (const auto& p : pages) {
    const std::string& title = p.title;
    const int first = p.first;
    SCOPED_TRACE(title);
    const auto at = std::find(texts.begin(), texts.end(), title);
    ASSERT_NE(at, texts.end()) << Joined(texts);
    RECT r{};
    SendMessageA(tabs, TCM_GETITEMRECT, static_cast<WPARAM>(at - texts.begin()), reinterpret_cast<LPARAM>(&r));
    ASSERT_TRUE(drv::ClickAt(tabs, (r.left + r.right) / 2, (r.top + r.bottom) / 2));
    HWND page = reinterpret_cast<HWND>(SendMessageA(sheet.window(), PSM_GETCURRENTPAGEHWND, 0, 0));
    ASSERT_EQ(drv::Focus(), tabs);
    orbtest::PressKeys(x.d, {XK_Tab});
    EXPECT_TRUE(orb::test::Eventually([&] { return drv::Focus() == drv::FindById(page, first); }))
        << "Tab from the tab strip reached control " << GetDlgCtrlID(drv::Focus());
    orbtest::PressKeys(x.d, {XK_Shift_L, XK_Tab});
    EXPECT_TRUE(orb::test::Eventually([&] { return drv::Focus() == tabs; }))
        << "Shift+Tab from the page's first field reached control " << GetDlgCtrlID(drv::Focus());
  }
  EXPECT_EQ(sheet.Close(IDCANCEL), 0) << sheet.Errors();
}

// Card 2 (primary rate with digital modems) offers every tool; each button
// starts its program from the install directory with the card's slot, and
// the program's main window shows.
TEST_F(DeviceProperties, EachToolStartsFromTheInstallDirectoryWithTheCardsSlot) {
  struct Case {
    int button;
    std::string program;
    std::string slot;
    std::vector<std::string> titles;  // the starts of the main window's names
  } cases[] = {
      // Each is named after its adapter once the adapter is open, and by
      // its own name before.
      {310, "GT4Scope.exe", "2", {"OrbScope - K511-2P-PRI (adapter #2)", "OrbScope"}},
      {309, "EchoBench.exe", "/c:2", {"EchoBench V 6.24 - Third adapter", "EchoBench V 6.24"}},
      {311, "PortProbe.exe", "/c:2", {"K511-2P-PRI Adapter #2 Line Tester", "PortProbe"}},
      {312, "PortGaug.exe", "/c:2", {"K511-2P-PRI Adapter #2 Line Status", "PortGauge"}},
      {313, "ModemVw.exe", "/c:2", {"Digital Modem Monitor"}},
  };
  DeviceSheet sheet(orb::host::BoardInstancePath(kModemCard, 0x9033));
  ASSERT_NE(sheet.window(), nullptr) << sheet.Errors();
  SendMessageA(sheet.window(), PSM_SETCURSEL, 1, 0);
  drv::Settle(sheet.window());
  HWND page = reinterpret_cast<HWND>(SendMessageA(sheet.window(), PSM_GETCURRENTPAGEHWND, 0, 0));
  ASSERT_NE(page, nullptr);
  XConnection x(display_.server.name());
  Display* d = x.d;
  ASSERT_NE(d, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const std::string program = std::string("C:\\Program Files\\Corvane\\") + c.program;
    ASSERT_TRUE(ChildrenNamed(program).empty());
    ASSERT_TRUE(drv::Enabled(drv::FindById(page, c.button)));
    drv::Click(drv::FindById(page, c.button));
    // The tool runs as a process of its own with the card's slot.
    std::vector<pid_t> started;
    ASSERT_TRUE(orb::test::Eventually([&] {
      started = ChildrenNamed(program);
      return !started.empty();
    })) << "no process of " << program;
    EXPECT_EQ(started.size(), 1u);
    EXPECT_EQ(ReadArguments(started[0]), (std::vector<std::string>{program, c.slot}));
    // Its main window shows on the display.
    EXPECT_TRUE(orbtest::WaitFor([&] { return ShowsWindow(d, c.titles); }, 30000))
        << "no window named " << Joined(c.titles) << "; shown: " << Joined(TopLevelNames(d));
    for (pid_t pid : started) kill(pid, SIGKILL);
    EXPECT_TRUE(orb::test::Eventually([&] { return ChildrenNamed(program).empty(); })) << "the tool ended";
    EXPECT_TRUE(orbtest::WaitFor([&] { return !ShowsWindow(d, c.titles); }, 30000)) << "its window went";
  }
  EXPECT_EQ(sheet.Close(IDCANCEL), 0) << sheet.Errors();
}

// A tool reads its arguments, not the folder it was started from: a digit
// in a folder's name is no adapter number and a "-u" in it removes nothing.
TEST_F(DeviceProperties, AToolTakesItsArgumentsNotItsFolder) {
  struct Case {
    std::string folder;
    std::string program;
    std::string arguments;
    std::vector<std::string> titles;  // the starts of the main window's names
  } cases[] = {
      // Each is named after its adapter once the adapter is open, and by its
      // own name before; an adapter 5 taken from "d5" (there is none) would
      // have it ask for one in the adapter dialog instead.
      {"C:\\d5", "PortProbe.exe", "/c:1", {"K510-2P-PRI Adapter #1 Line Tester", "PortProbe"}},
      {"C:\\d5", "PortGaug.exe", "/c:2", {"K511-2P-PRI Adapter #2 Line Status", "PortGauge"}},
      {"C:\\x-u", "PortProbe.exe", "/c:1", {"K510-2P-PRI Adapter #1 Line Tester", "PortProbe"}},
      {"C:\\x-u", "PortGaug.exe", "/c:2", {"K511-2P-PRI Adapter #2 Line Status", "PortGauge"}},
      // A folder whose name holds a blank and "-u".
      {"C:\\tools -u", "ModemVw.exe", "", {"Digital Modem Monitor"}},
  };
  XConnection x(display_.server.name());
  Display* d = x.d;
  ASSERT_NE(d, nullptr);
  for (const Case& c : cases) {
    const std::string program = c.folder + "\\" + c.program;
    SCOPED_TRACE(program + " " + c.arguments);
    // The tool's folder holds it as the install directory does: a link to this build's program.
    CreateDirectoryA(c.folder.c_str(), nullptr);
    const std::string installed =
        orb::machine::MapPathEx(std::string("C:\\Program Files\\Corvane\\") + c.program, false).host;
    const std::string here = orb::machine::MapPathEx(program, false).host;
    char target[4096];
    const ssize_t n = readlink(installed.c_str(), target, sizeof target);
    ASSERT_GT(n, 0) << installed;
    unlink(here.c_str());
    ASSERT_EQ(symlink(std::string(target, static_cast<size_t>(n)).c_str(), here.c_str()), 0) << here;

    std::string line = "\"" + program + "\" " + c.arguments;
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    ASSERT_TRUE(CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &started))
        << GetLastError();
    const bool shown = orbtest::WaitFor([&] { return ShowsWindow(d, c.titles); }, 30000);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(started.hProcess, &code);
    EXPECT_TRUE(shown) << "no window named " << Joined(c.titles) << "; shown: " << Joined(TopLevelNames(d))
                       << (code == STILL_ACTIVE ? "" : "; the tool ended with " + std::to_string(code));
    TerminateProcess(started.hProcess, 1);
    WaitForSingleObject(started.hProcess, 30000);
    CloseHandle(started.hProcess);
    CloseHandle(started.hThread);
    EXPECT_TRUE(orbtest::WaitFor([&] { return !ShowsWindow(d, c.titles); }, 30000)) << "its window went";
  }
}

// The windowed programs of the machine, each on the running machine with its
// window shown: a restart of the machine in place (SIGHUP, as the setup's
// "restart Windows" asks) leaves them running; once the machine has stopped
// (its kernel host ended), each says so on its standard error and closes.
TEST_F(InstalledMachine, ItsWindowedProgramsCloseWithItButNotAtARestartInPlace) {
  struct Case {
    const char* program;
    std::vector<std::string> arguments;
    const char* who;                  // how it names itself
    std::vector<std::string> titles;  // the starts of its main window's names
  };
  const Case cases[] = {
      {ORB_DEVPROPS_PROGRAM, {orb::host::BoardInstancePath(1, 0x9013)}, "orb-devprops", {"Corvane K510-2P-PRI Properties"}},
      {ORB_PORTPROBE_PROGRAM, {"/c:2"}, "PortProbe", {"K511-2P-PRI Adapter #2 Line Tester", "PortProbe"}},
      {ORB_PORTGAUG_PROGRAM, {"/c:2"}, "PortGauge", {"K511-2P-PRI Adapter #2 Line Status", "PortGauge"}},
      {ORB_MODEMVW_PROGRAM, {}, "ModemVw", {"Digital Modem Monitor"}},
      {ORB_ECHOBENCH_PROGRAM, {"/c:2"}, "EchoBench", {"EchoBench V 6.24 - Third adapter", "EchoBench V 6.24"}},
      {ORB_GT4SCOPE_PROGRAM, {"2"}, "GT4Scope", {"OrbScope - K511-2P-PRI (adapter #2)", "OrbScope"}},
  };
  XConnection x(display_.server.name());
  Display* d = x.d;
  ASSERT_NE(d, nullptr);
  std::vector<std::unique_ptr<orb::test::Program>> programs;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    std::vector<std::string> line = {c.program};
    line.insert(line.end(), c.arguments.begin(), c.arguments.end());
    programs.push_back(std::make_unique<orb::test::Program>());
    ASSERT_TRUE(programs.back()->Start(line));
    EXPECT_TRUE(orbtest::WaitFor([&] { return ShowsWindow(d, c.titles) || programs.back()->Ended(); }, 60000))
        << "no window named " << Joined(c.titles) << "; shown: " << Joined(TopLevelNames(d));
    ASSERT_FALSE(programs.back()->Ended()) << programs.back()->Out() << programs.back()->Err();
  }

  orb::test::Program& host = machine_.Host();
  host.Signal(SIGHUP);
  ASSERT_TRUE(orb::test::Eventually([&] { return machine_.Said().find("kernel host: running again") != std::string::npos; },
                                    std::chrono::seconds(180)))
      << machine_.Said();
  for (size_t i = 0; i < programs.size(); ++i)
    EXPECT_FALSE(programs[i]->Ended()) << cases[i].who << " ended at the restart in place: " << programs[i]->Err();

  const std::string hostPid = std::to_string(host.pid());
  EXPECT_EQ(host.Stop(), 0) << machine_.Said();
  for (size_t i = 0; i < programs.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.who);
    EXPECT_EQ(programs[i]->Wait(), 1) << programs[i]->State() << programs[i]->Err();
    EXPECT_NE(programs[i]->Err().find(std::string(c.who) + ": the machine has stopped (its kernel host, process " +
                                      hostPid + ", ended): closing\n"),
              std::string::npos)
        << programs[i]->Err();
    EXPECT_TRUE(orbtest::WaitFor([&] { return !ShowsWindow(d, c.titles); }, 30000))
        << "its window stays: " << Joined(TopLevelNames(d));
  }
}

}  // namespace
