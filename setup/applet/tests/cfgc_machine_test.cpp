// The configuration interface on the default machine with its kernel host
// running in this process: the services answer, the boards run and tell
// their serial numbers, and every record equals the host-API library's.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "board/image.h"
#include "host/host.h"
#include "testsupport/machine_root.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "applet/orbset.h"
#include "cfgc_fixture.h"
#include "machine_fixture.h"
#include "agenda/store.h"
#include "networks/net.h"
#include "orbset_internal.h"
#include "setuplib/dlg.h"
#include "setuplib/inst.h"
#include "testsupport/eventually.h"
#include "ui/commctrl.h"
#include "ui/driver.h"
#include "win32/error.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <thread>

namespace {

using namespace orbset_test;

class RunningMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    WriteMachine({kKernelIdent, kIsdnIdent});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(orb::host::Start());
  }
  void TearDown() override {
    CFGDetach();
    orb::host::Stop();
  }
  orb::test::TempMachineRoot root;
};

TEST_F(RunningMachine, RecordsEqualTheHostApiLibrarys) {
  int known = 0;
  ExpectSameAsHostApi(true, &known);
  EXPECT_EQ(known, 3) << "the default machine's three boards";
  CFGC_CONFIG config{};
  ASSERT_TRUE(CFGCGetConfig(&config, sizeof config));
  EXPECT_EQ(config.Header.CoreRunning, 1u);
  for (DWORD card = 0; card < 3; ++card) {
    EXPECT_EQ(config.Cards[card].Running, 1u) << card;
    CFGC_CARD_HRES hres{};
    ASSERT_TRUE(CFGCGetCardHRes(&hres, sizeof hres, card));
    EXPECT_EQ(hres.SerialNumber, 0x00012340u + card) << "read from the running board";
  }
}

// Card 2's children on its bus, once they have all started.
ULONG ChildrenOf2() {
  for (const orb::host::BoardInfo& b : orb::host::Boards())
    if (b.card == 2 && b.open) return b.childDevices;
  return 0;
}

// The children of an adapter are its present devices: a card whose COM
// ports were lowered keeps the keys of the ports it had, which are not
// children any more.
TEST_F(RunningMachine, TheChildrenOfAnAdapterAreThoseTheMachineHas) {
  ASSERT_TRUE(orb::test::Eventually([] { return ChildrenOf2() == 9; })) << "eight COM ports and the RAS device";
  CFGC_DEVICE_DRV records[10]{};
  ASSERT_TRUE(CFGCGetDeviceDrv(records, sizeof records[0], 2, nullptr));
  EXPECT_EQ(records[0].ChildCount, 9u);

  // Four COM ports, as the adapter dialog applies them, and the machine
  // started again.
  CARD_SLOT lowered{};
  lowered.Card.Slot = 2;
  lowered.HRes.ComPorts = 4;
  ASSERT_TRUE(CFGSyncChildFlag(orb::host::BoardInstancePath(2, 0x9033).c_str(), &lowered, 0));
  orb::host::Stop();
  ASSERT_TRUE(orb::host::Start());
  ASSERT_TRUE(orb::test::Eventually([] { return ChildrenOf2() == 5; }));

  ASSERT_TRUE(CFGCGetDeviceDrv(records, sizeof records[0], 2, nullptr));
  EXPECT_EQ(records[0].ChildCount, 5u);
  const CFGC_DEVICE_DRV self = records[0];
  std::memset(records, 0xEE, sizeof records);
  ASSERT_TRUE(CFGCGetDeviceDrv(records, sizeof records, 2, &self));
  std::vector<std::string> ports;
  int wan = 0;
  for (int i = 0; i < 5; ++i) {
    if (records[i].PortName[0] != 0) ports.push_back(records[i].PortName);
    if (std::string(records[i].Service) == "CVNMODEM") ++wan;
  }
  std::sort(ports.begin(), ports.end());
  EXPECT_EQ(ports, (std::vector<std::string>{"COM3", "COM4", "COM5", "COM6"}));
  EXPECT_EQ(wan, 1);
  EXPECT_EQ(records[5].ChildCount, 0u) << "the records past the children stay zero";
  // Fewer records than children: those are filled, and the call succeeds.
  std::memset(records, 0xEE, sizeof records);
  ASSERT_TRUE(CFGCGetDeviceDrv(records, 2 * sizeof records[0], 2, &self));
  EXPECT_NE(records[1].DriverKey[0], 0);
  EXPECT_EQ(records[2].ChildCount, 0xEEEEEEEEu) << "nothing past the records given";
}

TEST_F(RunningMachine, ProtocolsOfARunningBoardPointIntoTheCallersRecord) {
  ASSERT_TRUE(CFGCRefreshConfig());
  DWORD count = 0;
  ASSERT_TRUE(CFGCGetProtocol(nullptr, 0, 0, &count));
  ASSERT_EQ(count, 2u);
  std::vector<CFGC_PROTOCOL> records(2);
  for (DWORD i = 0; i < count; ++i) {
    DWORD at = i;
    ASSERT_TRUE(CFGCGetProtocol(&records[i], sizeof(CFGC_PROTOCOL), 0, &at));
  }
  const CFGC_PROTOCOL* isdn = nullptr;
  for (const CFGC_PROTOCOL& p : records)
    if (p.Field[0] != nullptr && std::string(p.Field[0]).rfind("ISDN Q931", 0) == 0) isdn = &p;
  ASSERT_NE(isdn, nullptr) << "the image's ISDN module";
  EXPECT_EQ(isdn->State, 3u) << "the board runs";
  EXPECT_EQ(isdn->Field[0], isdn->Text) << "the name starts the caller's own text";
  for (int f = 1; f < CFGC_PROTOCOL_FIELDS; ++f) {
    ASSERT_NE(isdn->Field[f], nullptr) << f;
    EXPECT_GT(isdn->Field[f], isdn->Text) << f;
    EXPECT_LT(isdn->Field[f], isdn->Text + CFGC_PROTOCOL_TEXT) << f;
  }
  EXPECT_STREQ(isdn->Field[1], "2.1");
  // The copy in the store is untouched by the caller's record.
  CFGC_PROTOCOL again{};
  DWORD at = static_cast<DWORD>(isdn - records.data());
  ASSERT_TRUE(CFGCGetProtocol(&again, sizeof again, 0, &at));
  EXPECT_NE(again.Field[0], isdn->Field[0]);
  EXPECT_STREQ(again.Field[0], isdn->Field[0]);
}

// ---- the card restart

// Notes the steps instead of waiting the adapter's pauses out.
class QuickView : public PRG_DIALOG_VIEW {
 public:
  void Pause(DWORD) override {}
};

// A call on a thread of its own, as the caller's user-interface thread.
struct UiCall {
  std::atomic<bool> done{false};
  std::atomic<BOOL> ok{FALSE};
  std::atomic<DWORD> error{0}, result{0xEEEEEEEE};
  std::thread thread;
  explicit UiCall(DWORD card)
      : thread([this, card] {
          DWORD word = 0xEEEEEEEE;
          SetLastError(0);
          ok = CFGCResetCard(nullptr, card, &word);
          error = GetLastError();
          result = word;
          done = true;
        }) {}
  ~UiCall() { thread.join(); }
};

// A read of the interface store on a thread of its own, taken while another
// thread of the process keeps one of the store's actions open.
struct StoreRead {
  std::future<BOOL> read = std::async(std::launch::async, [] {
    CFGC_CARD_HRES hres{};
    return CFGCGetCardHRes(&hres, sizeof hres, 0);
  });
  // Whether it ended while the action stays open; a read that waits for
  // the action ends once the action is let go.
  bool EndsMeanwhile() { return read.wait_for(std::chrono::seconds(20)) == std::future_status::ready; }
};

TEST_F(RunningMachine, ResetCardRestartsTheBoardUnderTheProgress) {
  QuickView view;
  orbset::ProgressView() = &view;
  {
    UiCall call(1);
    HWND progress =
        orb::ui::driver::WaitForWindowHolding({-1, "", "Firmware loading"}, {-1, PROGRESS_CLASS, ""}, 10000);
    ASSERT_TRUE(progress);
    HWND gateway = orb::ui::driver::WaitForDialog(progress, 30000);
    ASSERT_TRUE(gateway);
    EXPECT_TRUE(orb::ui::driver::FindByText(gateway,
                                            "The protocols configuration loading is completed; the gateway is active."));
    // The store stays free for the process's other threads while the
    // confirmation waits for its user.
    StoreRead other;
    EXPECT_TRUE(other.EndsMeanwhile()) << "a read of the store waited for the restart's confirmation";
    orb::ui::driver::Click(orb::ui::driver::FindById(gateway, IDOK));
    EXPECT_TRUE(other.read.get());
    ASSERT_TRUE(orb::test::Eventually([&] { return call.done.load(); }));
    EXPECT_TRUE(call.ok);
    EXPECT_EQ(call.result, 0u);
  }
  EXPECT_TRUE(CFGControlDevice(1, CFG_CHECK_ADAPTER, nullptr)) << "the adapter runs again";

  // An image that is no image: the restart fails and says so.
  ASSERT_TRUE(orb::board::WriteImageBytes(orb::board::DefaultImagePath(1), {'n', 'o', ' ', 'e', 'l', 'f'}));
  DWORD failed = 0;
  {
    UiCall call(1);
    HWND progress =
        orb::ui::driver::WaitForWindowHolding({-1, "", "Firmware loading"}, {-1, PROGRESS_CLASS, ""}, 10000);
    ASSERT_TRUE(progress);
    HWND box = orb::ui::driver::WaitForDialog(progress, 30000);
    ASSERT_TRUE(box);
    orb::ui::driver::AnswerMessageBox(box, "OK");
    ASSERT_TRUE(orb::test::Eventually([&] { return call.done.load(); }));
    EXPECT_FALSE(call.ok);
    EXPECT_EQ(call.error, ERROR_WRITE_FAULT);
    EXPECT_NE(call.result, 0u) << "the restart's own result word";
    failed = call.result;
  }
  // What the restart found is the interface's card's.
  const CARD_SLOT& restarted = CFGStore(CFG_INTERFACE)->Slots[1];
  EXPECT_EQ(restarted.Card.Running, 0u);
  EXPECT_EQ(restarted.ResetResult, failed);
  orbset::ProgressView() = nullptr;
  // Refusals come first.
  SetLastError(0);
  EXPECT_FALSE(CFGCResetCard(nullptr, 8, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(CFGCResetCard(nullptr, 5, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_DEV_NOT_EXIST) << "no card in slot 5";
}

// ---- the networks of a protocol module

constexpr DWORD kIsdnRow = 9;
std::atomic<int> g_loads{0};
std::atomic<int> g_extra{0};

NET_RECORD Network(DWORD access, INT port, const char* display, const char* stack) {
  NET_RECORD r{};
  r.AccessType = access;
  r.PortKind = access == NET_ACCESS_SERIAL ? 2 : 3;
  r.Port = port;
  std::snprintf(r.DisplayName, sizeof r.DisplayName, "%s", display);
  std::snprintf(r.StackName, sizeof r.StackName, "%s", stack);
  r.Changed = 1;  // not part of what the interface hands out
  return r;
}

// Stands for the network editors' routines: two networks, and as many more
// as the board store is said to hold now.
BOOL LoadNetworks(void* head, CARD_SLOT*) {
  auto** list = static_cast<NET_RECORD**>(head);
  ++g_loads;
  NET_RECORD a = Network(NET_ACCESS_ISDN_B, -1, "Paris", "SX25B_CFGC_X000");
  NET_RECORD b = Network(NET_ACCESS_SERIAL, 1, "Lyon", "SX25B_CFGC_X002");
  NETListAppend(list, TRUE, &a);
  NETListAppend(list, TRUE, &b);
  for (int i = 0; i < g_extra; ++i) {
    NET_RECORD c = Network(NET_ACCESS_ISDN_D, 0, "Nice", "SX25B_CFGC_X004");
    NETListAppend(list, TRUE, &c);
  }
  return TRUE;
}
void FreeNetworks(void* head) { NETListFree(static_cast<NET_RECORD**>(head)); }
BOOL CopyNetworks(void* to, const void* from) {
  return NETListCopy(static_cast<NET_RECORD**>(to), *static_cast<NET_RECORD* const*>(from));
}

// The editor stand-in: notes what it was given and ends with the result asked.
struct EditorRun {
  NET_EDIT_PARAM param{};
  INT_PTR result = 0;
  int runs = 0;
};
EditorRun g_editor;
INT_PTR EditorInit(HWND dialog, WPARAM, LPARAM lp, LPARAM) {
  g_editor.param = *reinterpret_cast<NET_EDIT_PARAM*>(lp);
  ++g_editor.runs;
  EndDialog(dialog, g_editor.result);
  return TRUE;
}
const DLG_MESSAGE_ENTRY kEditorMessages[] = {{WM_INITDIALOG, EditorInit}};
DLG_RECORD EditorRecord() {
  DLG_RECORD r;
  r.messageCount = 1;
  r.messages = kEditorMessages;
  r.templateId = 11007;  // any template of the library
  return r;
}

class ModuleNetworks : public RunningMachine {
 protected:
  void SetUp() override {
    RunningMachine::SetUp();
    g_loads = 0;
    g_extra = 0;
    g_editor = EditorRun{};
    editor = EditorRecord();
    ASSERT_TRUE(CFGSetModuleNetworks(kIsdnRow, &editor, CopyNetworks, FreeNetworks, LoadNetworks));
    ASSERT_TRUE(CFGCRefreshConfig());
    DWORD count = 0;
    ASSERT_TRUE(CFGCGetProtocol(nullptr, 0, 0, &count));
    for (DWORD i = 0; i < count; ++i) {
      CFGC_PROTOCOL p{};
      DWORD at = i;
      ASSERT_TRUE(CFGCGetProtocol(&p, sizeof p, 0, &at));
      if (p.ModuleId == 0x0010) isdn = i; else other = i;
    }
    ASSERT_NE(isdn, 99u);
  }
  void TearDown() override {
    CFGDetach();
    CFGSetModuleNetworks(kIsdnRow, nullptr, nullptr, nullptr, nullptr);
    RunningMachine::TearDown();
  }
  DLG_RECORD editor;
  DWORD isdn = 99, other = 99;
};

TEST_F(ModuleNetworks, NetworksAreHandedOutAndReadAgainWhenCounted) {
  EXPECT_GE(g_loads, 1) << "loaded with the interface store";
  const int loads = g_loads;
  g_extra = 1;  // an editor elsewhere added a network
  DWORD count = 0;
  ASSERT_TRUE(CFGCGetProtocolNet(nullptr, 0, 0, isdn, &count));
  EXPECT_EQ(g_loads, loads + 1) << "a store loaded before is read again";
  ASSERT_EQ(count, 3u);
  CFGC_PROTOCOL_NET net{};
  DWORD at = 1;
  ASSERT_TRUE(CFGCGetProtocolNet(&net, sizeof net, 0, isdn, &at));
  EXPECT_EQ(net.AccessType, NET_ACCESS_SERIAL);
  EXPECT_EQ(net.PortKind, 2u);
  EXPECT_EQ(net.Port, 1);
  EXPECT_STREQ(net.DisplayName, "Lyon");
  EXPECT_STREQ(net.StackName, "SX25B_CFGC_X002");
  EXPECT_EQ(net.Reserved, 0u);
  at = 0;
  ASSERT_TRUE(CFGCGetProtocolNet(&net, sizeof net, 0, isdn, &at));
  EXPECT_EQ(net.Port, -1) << "any port";
  EXPECT_EQ(g_loads, loads + 1) << "reading a network reads nothing again";

  struct Case {
    void* record;
    DWORD size, card, protocol;
    DWORD* index;
    DWORD error;
  } cases[] = {
      {nullptr, 0, 0, isdn, nullptr, ERROR_INVALID_PARAMETER},
      {&net, 95, 0, isdn, &at, ERROR_INVALID_PARAMETER},
      {&net, sizeof net, 8, isdn, &at, ERROR_INVALID_PARAMETER},
      {&net, sizeof net, 5, isdn, &at, ERROR_DEV_NOT_EXIST},
      {nullptr, 0, 0, 40, &count, ERROR_MOD_NOT_FOUND},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_FALSE(CFGCGetProtocolNet(c.record, c.size, c.card, c.protocol, c.index)) << c.error;
    EXPECT_EQ(GetLastError(), c.error);
  }
  at = 3;
  SetLastError(0);
  EXPECT_FALSE(CFGCGetProtocolNet(&net, sizeof net, 0, isdn, &at));
  EXPECT_EQ(GetLastError(), ERROR_NO_NET_OR_BAD_PATH);
}

TEST_F(ModuleNetworks, TheEditorRunsWithTheCardsSlotAndModule) {
  const DWORD options[2] = {1, 0x8};
  g_editor.result = 7;
  EXPECT_EQ(CFGCUpdateNetwork(nullptr, 0, isdn, 1, FALSE, options), 7);
  EXPECT_EQ(g_editor.runs, 1);
  EXPECT_EQ(g_editor.param.Slot->Card.Slot, 0u);
  EXPECT_EQ(g_editor.param.Module->Protocol.ModuleId, 0x0010);
  EXPECT_EQ(g_editor.param.Select, 1);
  EXPECT_EQ(static_cast<const void*>(g_editor.param.Options), static_cast<const void*>(options));
  EXPECT_NE(g_editor.param.Instance, nullptr) << "the editor holds its protocol's lock";
  // Cancelled.
  g_editor.result = 0;
  SetLastError(0);
  EXPECT_EQ(CFGCUpdateNetwork(nullptr, 0, isdn, -1, FALSE, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_CANCELLED);

  struct Case {
    DWORD card, protocol;
    INT network;
    DWORD error;
  } cases[] = {
      {8, isdn, -1, ERROR_INVALID_PARAMETER}, {5, isdn, -1, ERROR_DEV_NOT_EXIST},
      {0, 40, -1, ERROR_MOD_NOT_FOUND},       {0, other, -1, ERROR_NOT_SUPPORTED},
      {0, isdn, 3, ERROR_NO_NET_OR_BAD_PATH},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(CFGCUpdateNetwork(nullptr, c.card, c.protocol, c.network, FALSE, nullptr), 0) << c.error;
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(g_editor.runs, 2) << "a refused call runs no editor";
}

// The ISDN module's editor open in another process: the parent of this test
// process stands for it.
struct EditorElsewhere {
  EditorElsewhere() : lock(INSTOpen("ISDN ")) {
    if (lock == nullptr) return;
    lock->table->slots[0].processId = static_cast<DWORD>(getppid());
    ++lock->table->used;
  }
  ~EditorElsewhere() {
    if (lock == nullptr) return;
    lock->table->slots[0] = INST_SLOT{};
    --lock->table->used;
    INSTClose(lock);
  }
  INST_HANDLE lock;
};

TEST_F(ModuleNetworks, AnEditorOpenElsewhereRefusesOrIsWaitedFor) {
  EditorElsewhere elsewhere;
  ASSERT_NE(elsewhere.lock, nullptr);
  SetLastError(0);
  EXPECT_EQ(CFGCUpdateNetwork(nullptr, 0, isdn, -1, FALSE, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_CAN_NOT_COMPLETE);
  // Waiting: an end for another card passes, the end for this card and
  // module ends the wait, and the networks are read again.
  const UINT ended = RegisterWindowMessageA(ORBSET_END_EDIT_NETWORK);
  const DWORD thread = GetCurrentThreadId();
  ASSERT_TRUE(PostThreadMessageA(thread, ended, 1 | 0x0010 << 16, 0));
  ASSERT_TRUE(PostThreadMessageA(thread, ended, 0 | 0x0010 << 16, 0));
  const int loads = g_loads;
  SetLastError(0);
  EXPECT_EQ(CFGCUpdateNetwork(nullptr, 0, isdn, -1, TRUE, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);
  EXPECT_EQ(g_loads, loads + 1);
  EXPECT_EQ(g_editor.runs, 0);
}

// While the owner waits for the editor elsewhere, the process's other
// threads read the store; the networks are read again after the wait.
TEST_F(ModuleNetworks, TheStoreIsReadWhileAnEditorElsewhereIsWaitedFor) {
  EditorElsewhere elsewhere;
  ASSERT_NE(elsewhere.lock, nullptr);
  const int loads = g_loads;
  std::atomic<HWND> owner{nullptr};
  std::atomic<DWORD> waiting{0};
  INT_PTR result = -2;
  DWORD error = 0;
  BOOL enabledAfter = FALSE;
  // The owner's user-interface thread, with its window.
  std::thread owners([&] {
    HWND window = CreateWindowExA(0, "STATIC", "owner", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
    MSG none;
    PeekMessageA(&none, nullptr, 0, 0, PM_NOREMOVE);  // its queue, for the end message
    waiting = GetCurrentThreadId();
    owner = window;
    SetLastError(0);
    result = CFGCUpdateNetwork(window, 0, isdn, -1, TRUE, nullptr);
    error = GetLastError();
    enabledAfter = IsWindowEnabled(window);
    DestroyWindow(window);
  });
  const bool disabled = orb::test::Eventually([&] { return owner != nullptr && !IsWindowEnabled(owner); });
  EXPECT_TRUE(disabled) << "the owner never waited";
  bool meanwhile = false;
  std::unique_ptr<StoreRead> other;
  if (disabled) {
    other = std::make_unique<StoreRead>();
    meanwhile = other->EndsMeanwhile();
  }
  const UINT ended = RegisterWindowMessageA(ORBSET_END_EDIT_NETWORK);
  ASSERT_TRUE(orb::test::Eventually([&] { return waiting != 0 && PostThreadMessageA(waiting, ended, 0 | 0x0010 << 16, 0); }));
  owners.join();
  EXPECT_TRUE(meanwhile) << "a read of the store waited for the editor elsewhere";
  if (other) {
    EXPECT_TRUE(other->read.get());
  }
  EXPECT_EQ(result, 0);
  EXPECT_EQ(error, ERROR_IO_INCOMPLETE);
  EXPECT_EQ(g_loads, loads + 1) << "the networks were not read again after the wait";
  EXPECT_TRUE(enabledAfter);
}

}  // namespace
