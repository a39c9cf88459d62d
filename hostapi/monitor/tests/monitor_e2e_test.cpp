// A small monitor program on the shell, end to end: the kernel host runs in
// this process with the default machine's three boards; the program opens
// its user on each board in turn, lists the adapters in its window, and
// lives through a restart of its adapter through the manager's control
// device (it sees the board go and come back).
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/default_machine.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "ui/driver.h"
#include "monitor/frame.h"
#include "monitor/monitor.h"
#include "testsupport/program_thread.h"

namespace {

using namespace hostapitest;
using orb::test::Eventually;

// The program's window: the adapters of the card table in a list.
class ListFrame : public MonitorFrame {
 public:
  ListFrame() : MonitorFrame("Board monitor", nullptr) {}
  void OnCreate() override {
    MonitorFrame::OnCreate();
    list = CreateWindowExA(0, "SysListView32", "", WS_CHILD | WS_VISIBLE | 0x0001, 0, 0, 300, 120, hwnd_,
                           reinterpret_cast<HMENU>(100), nullptr, nullptr);
    LVCOLUMNA c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH;
    c.cx = 150;
    c.pszText = const_cast<char*>("Adapter");
    SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&c));
    int row = 0;
    for (WORD i = 0; i < kUserSlots; ++i) {
      const CardEntry& e = CardTable()[i];
      if (!e.Selectable()) continue;
      LVITEMA it{};
      it.mask = LVIF_TEXT | LVIF_PARAM;
      it.iItem = row++;
      it.pszText = e.Name;
      it.lParam = i;
      SendMessageA(list, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&it));
    }
  }
  void OnAdapterOpened() override {
    ++opened;
    MonitorFrame::OnAdapterOpened();
  }
  void OnAdapterClosed() override {
    ++closed;
    MonitorFrame::OnAdapterClosed();
  }
  std::vector<std::string> Listed() { return orb::ui::driver::ListItems(list); }
  HWND list = nullptr;
  std::atomic<int> opened{0}, closed{0};
};

std::atomic<ListFrame*> g_frame{nullptr};

class BoardMonitor : public MonitorApp {
 public:
  const char* AppName() override { return "BoardMonitor"; }
  const char* ResourcePrefix() override { return "MonTest"; }
  WORD IconId() override { return 0; }
  int AcceptAdapter(int type) override { return type != -1; }
  UiWindow* CreateMainWindow() override {
    auto* f = new ListFrame;
    g_frame = f;
    return f;
  }
};

// The machine of the running test.
DefaultMachine* g_machine = nullptr;

// The reset box: the board is started again before Retry is answered.
std::mutex g_boxLock;
std::vector<std::string> g_boxes;
int AnswerBox(HWND, const char* text, const char*, UINT) {
  {
    std::lock_guard<std::mutex> g(g_boxLock);
    g_boxes.push_back(text);
  }
  if (std::strstr(text, "has reset")) {
    if (!ControlAdapter(IOCTL_START_ADAPTER, 0) || !g_machine->WaitForAdapterEvent(0, MGR_ADAPTER_CONFIGURED))
      return IDCANCEL;
    return IDRETRY;
  }
  return IDOK;
}

}  // namespace

MonitorApp* CreateMonitorApp() { return new BoardMonitor; }

namespace {

class MonitorMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(machine.Start(), "");
    g_machine = &machine;
    SetMessageBoxProc(AnswerBox);
  }
  void TearDown() override {
    SetMessageBoxProc(nullptr);
    g_machine = nullptr;
    machine.Stop();
  }
  // Runs the program on the adapter of the command line until `body` is
  // done, then closes its window; its exit code.
  int RunProgram(const char* commandLine, const std::function<void(ListFrame*)>& body) {
    g_frame = nullptr;
    std::string line = commandLine;
    ProgramThread program([&] { return MonitorMain(nullptr, nullptr, line.data(), SW_SHOWNORMAL); });
    bool up = Eventually([&] { return g_frame && g_frame.load()->opened >= 1; });
    EXPECT_TRUE(up) << "the program's window shows its adapter open";
    if (!up) return -99;  // the program is ended as it stands
    body(g_frame);
    PostMessageA(g_frame.load()->Handle(), WM_CLOSE, 0, 0);
    return program.Join();
  }

  orb::test::TempMachineRoot root;
  DefaultMachine machine;
};

TEST_F(MonitorMachine, OpensEachBoardListsThemAndLivesThroughARestart) {
  for (const char* adapter : {"1", "2", "0"}) {
    int code = RunProgram(adapter, [&](ListFrame* frame) {
      EXPECT_EQ((std::vector<std::string>{"K510-4P-BRI-ST", "K510-2P-PRI", "K511-2P-PRI"}), frame->Listed());
      MonitorApp* app = GetMonitorApp();
      ASSERT_NE(nullptr, app);
      EXPECT_EQ(adapter[0] - '0', app->adapterIndex);
      EXPECT_EQ(GT4User::kSupervisionOpen, app->State());
      if (adapter[0] != '0') return;
      // The restart: the board goes (the user is closed by it), the reset
      // box starts it again and Retry reopens the user.
      ASSERT_TRUE(ControlAdapter(IOCTL_STOP_ADAPTER, 0));
      EXPECT_TRUE(Eventually([&] { return frame->opened == 2; })) << "the board came back";
      EXPECT_EQ(1, frame->closed.load()) << "the board went";
      EXPECT_TRUE(Eventually([&] { return app->State() == GT4User::kSupervisionOpen; }));
    });
    EXPECT_EQ(0, code) << adapter;
  }
  std::lock_guard<std::mutex> g(g_boxLock);
  ASSERT_EQ(1u, g_boxes.size());
  EXPECT_EQ(0u, g_boxes[0].find("Adapter #0 has reset.")) << g_boxes[0];
}

}  // namespace
