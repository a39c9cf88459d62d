// The applet's main window "WAN Setup" and its dialogs, driven through the
// window system's test driver as a user would, on the default machine with
// its kernel host running in this process: the tree of each adapter, the
// module list, a port's line changed and its leased-line editor's change
// applied into the board store, the
// adapter dialog, the About box and the firmware load.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "board/image.h"
#include "host/host.h"
#include "testsupport/eventually.h"
#include "testsupport/list_columns.h"
#include "testsupport/machine_root.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "agenda/agenda.h"
#include "agenda/ports.h"
#include "agenda/store.h"
#include "applet/mainwnd.h"
#include "applet/orbset.h"
#include "machine_fixture.h"
#include "networks/net.h"
#include "orbset_internal.h"
#include "setuplib/sys.h"
#include "ui/commctrl.h"
#include "ui/driver.h"
#include "ui/user.h"
#include "win32/error.h"
#include "win32/eventlog.h"
#include "win32/file.h"
#include "win32/machine_paths.h"
#include "win32/module.h"
#include "win32/registry.h"

namespace {

namespace drv = orb::ui::driver;

class QuickView : public PRG_DIALOG_VIEW {
 public:
  void Pause(DWORD) override {}
};

// The applet started as the control panel does, on a thread of its own.
struct Applet {
  std::atomic<bool> done{false};
  std::atomic<LONG> result{-1};
  std::thread thread;
  Applet()
      : thread([this] {
          result = CPlApplet(nullptr, CPL_DBLCLK, 0, 0);
          done = true;
        }) {}
  // A test that failed half-way leaves windows open: each is cancelled,
  // the newest first, until the applet has ended.
  ~Applet() {
    orb::test::Eventually([&] {
      if (done) return true;
      orbset_test::CancelVisibleWindows();
      return done.load();
    });
    thread.join();
  }
};

std::string ItemText(HWND tree, HTREEITEM item) {
  char text[256] = "";
  TVITEMA it{};
  it.mask = TVIF_TEXT | TVIF_HANDLE;
  it.hItem = item;
  it.pszText = text;
  it.cchTextMax = sizeof text;
  SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&it));
  return text;
}

// The tree's items in order, a port indented under its adapter.
std::vector<std::string> TreeTexts(HWND tree) {
  std::vector<std::string> texts;
  for (HTREEITEM root = TreeView_GetRoot(tree); root; root = TreeView_GetNextSibling(tree, root)) {
    texts.push_back(ItemText(tree, root));
    for (HTREEITEM c = TreeView_GetChild(tree, root); c; c = TreeView_GetNextSibling(tree, c))
      texts.push_back("  " + ItemText(tree, c));
  }
  return texts;
}

HTREEITEM FindItem(HWND tree, const std::string& text) {
  for (HTREEITEM root = TreeView_GetRoot(tree); root; root = TreeView_GetNextSibling(tree, root)) {
    if (ItemText(tree, root) == text) return root;
    for (HTREEITEM c = TreeView_GetChild(tree, root); c; c = TreeView_GetNextSibling(tree, c))
      if (ItemText(tree, c) == text) return c;
  }
  return nullptr;
}

class MainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // The windows stay in memory, whatever display the test's shell has.
    unsetenv("DISPLAY");
    orb::win32::RegisterModuleFile("DIALPLAN.DLL", ORB_DIALPLAN_MODULE);
    WriteTheMachine();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(orb::host::Start());
    orbset::ProgressView() = &view;
  }
  // The default machine, its images holding the kernel and the ISDN module
  // (card 1's also the leased-line module).
  virtual void WriteTheMachine() {
    orbset_test::WriteMachine({orbset_test::kKernelIdent, orbset_test::kIsdnIdent}, {orbset_test::kLeasedIdent});
  }
  void TearDown() override {
    orbset::ProgressView() = nullptr;
    CFGDetach();
    orb::host::Stop();
  }
  HWND Window() { return drv::WaitForWindow({-1, "", "WAN Setup"}, 20000); }
  void ChooseAdapter(HWND window, const std::string& text) {
    ASSERT_TRUE(drv::SelectListItem(drv::FindById(window, IDC_MAIN_ADAPTER), text));
    drv::Settle(window);
  }
  // Card 1's port 0 given the leased line in the line selection that its
  // Properties opens first (the firmware carries both line modules): the
  // port's own editor that opens then, or null.
  HWND ChooseLeasedLine(HWND window) {
    ChooseAdapter(window, "[1] K510-2P-PRI");
    HWND tree = drv::FindById(window, IDC_MAIN_TREE);
    EXPECT_EQ(TreeTexts(tree), (std::vector<std::string>{"[1] K510-2P-PRI", "  [0] ISDN PRI", "  [1] ISDN PRI"}));
    HTREEITEM port = FindItem(tree, "[0] ISDN PRI");
    if (!port) return nullptr;
    SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(port));
    drv::Settle(window);
    EXPECT_TRUE(drv::Enabled(drv::FindById(window, IDC_MAIN_PROPERTIES)));
    drv::Click(drv::FindById(window, IDC_MAIN_PROPERTIES));
    HWND line = drv::WaitForWindow({-1, "", "Line Properties"});
    if (!line) return nullptr;
    EXPECT_EQ(drv::CheckState(drv::FindById(line, IDC_LINE_PRI)), BST_CHECKED);
    drv::Click(drv::FindById(line, IDC_LINE_LEASED));
    EXPECT_EQ(drv::CheckState(drv::FindById(line, IDC_LINE_LEASED)), BST_CHECKED);
    drv::Click(drv::FindById(line, IDOK));
    EXPECT_TRUE(drv::WaitGone(line));
    HWND editor = drv::WaitForDialog(window, 10000);
    if (editor) {
      EXPECT_EQ(drv::Text(editor), "T1/E1 Leased Line Service Port [0] Properties ");
    }
    return editor;
  }
  // Load on the window's adapter: OK to its question, then the restart's
  // progress up to its closing message, answered. What the question said,
  // and whether the closing message says the gateway is active.
  void LoadFirmware(HWND window, std::string* asked, bool* gatewayActive) {
    drv::Click(drv::FindById(window, IDC_MAIN_LOAD));
    HWND ask = drv::WaitForDialog(window, 10000);
    ASSERT_TRUE(ask);
    *asked = drv::MessageBoxText(ask);
    drv::AnswerMessageBox(ask, "OK");
    // The progress window (the message over it has the same caption).
    HWND progress = drv::WaitForWindowHolding({-1, "", "Firmware loading"}, {-1, PROGRESS_CLASS, ""}, 10000);
    ASSERT_TRUE(progress);
    HWND gateway = drv::WaitForOwnedWindow(progress, 60000);
    ASSERT_TRUE(gateway);
    *gatewayActive =
        drv::FindByText(gateway, "The protocols configuration loading is completed; the gateway is active.") != nullptr;
    drv::Click(drv::FindById(gateway, IDOK));
    EXPECT_TRUE(drv::WaitGone(progress));
    drv::Settle(window);
  }
  // The adapter chosen and its own item (the tree's root) selected.
  void ChooseAdapterItem(HWND window, const std::string& text) {
    ChooseAdapter(window, text);
    HWND tree = drv::FindById(window, IDC_MAIN_TREE);
    SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(TreeView_GetRoot(tree)));
    drv::Settle(window);
  }
  orb::test::TempMachineRoot root;
  QuickView view;
};

TEST_F(MainWindow, EachAdapterIsATreeOfItsPortsWithItsFirmwaresModules) {
  Applet applet;
  HWND window = Window();
  ASSERT_TRUE(window);
  HWND tree = drv::FindById(window, IDC_MAIN_TREE);
  HWND modules = drv::FindById(window, IDC_MAIN_MODULES);
  EXPECT_EQ(drv::ListItems(drv::FindById(window, IDC_MAIN_ADAPTER)),
            (std::vector<std::string>{"[0] K510-4P-BRI-ST", "[1] K510-2P-PRI", "[2] K511-2P-PRI"}));
  EXPECT_EQ(TreeTexts(tree), (std::vector<std::string>{"[0] K510-4P-BRI-ST", "  [0] ISDN BRI", "  [1] ISDN BRI",
                                                       "  [2] ISDN BRI", "  [3] ISDN BRI"}));
  EXPECT_EQ(drv::ListItems(modules), (std::vector<std::string>{"ISDN Q931", "ORBOS KERNEL"}));
  EXPECT_EQ(orb::test::CutListColumns(modules), "") << "a column too narrow for its header or a value";
  // The adapter runs: its firmware can be loaded again, and a new one installed.
  EXPECT_TRUE(drv::Enabled(drv::FindById(window, IDC_MAIN_LOAD)));
  EXPECT_TRUE(drv::Enabled(drv::FindById(window, IDC_MAIN_NEW)));
  EXPECT_TRUE(drv::Enabled(drv::FindById(window, IDC_MAIN_PROPERTIES)));
  EXPECT_FALSE(drv::Enabled(drv::FindById(window, IDC_MAIN_PROTOCOL))) << "no module selected";

  ChooseAdapter(window, "[2] K511-2P-PRI");
  const std::vector<std::string> modemCard = TreeTexts(tree);
  ASSERT_FALSE(modemCard.empty());
  EXPECT_EQ(modemCard.front(), "[2] K511-2P-PRI");
  EXPECT_EQ(modemCard.back().find("  "), 0u);
  EXPECT_NE(modemCard.back().find(" Digital Modems"), std::string::npos) << modemCard.back();

  // Collapsing the adapter item leaves it expanded.
  ChooseAdapter(window, "[0] K510-4P-BRI-ST");
  HTREEITEM adapter = TreeView_GetRoot(tree);
  SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(adapter));
  SetFocus(tree);
  drv::Click(tree);
  SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(adapter));
  drv::Key(VK_LEFT);
  drv::Settle(window);
  EXPECT_TRUE(orb::test::Eventually([&] {
    return (SendMessageA(tree, TVM_GETITEMSTATE, reinterpret_cast<WPARAM>(adapter), TVIS_EXPANDED) &
            TVIS_EXPANDED) != 0;
  }));

  drv::Click(drv::FindById(window, IDCANCEL));
  ASSERT_TRUE(orb::test::Eventually([&] { return applet.done.load(); }));
  EXPECT_EQ(applet.result, static_cast<LONG>(ERROR_CANCELLED));
}

TEST_F(MainWindow, AnAdapterOfAnUnknownTypeIsOneItemWithoutPorts) {
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(CFG_PARAMETERS) + "\\Card1").c_str(), 0, KEY_ALL_ACCESS,
                          &key),
            0);
  const DWORD unknown = 0x9999;
  RegSetValueExA(key, "CardType", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&unknown), sizeof unknown);
  RegCloseKey(key);
  Applet applet;
  HWND window = Window();
  ASSERT_TRUE(window);
  ChooseAdapter(window, "[1] <not configured>");
  EXPECT_EQ(TreeTexts(drv::FindById(window, IDC_MAIN_TREE)), (std::vector<std::string>{"[1] <not configured>"}));
  EXPECT_FALSE(drv::Enabled(drv::FindById(window, IDC_MAIN_LOAD)));
  EXPECT_FALSE(drv::Enabled(drv::FindById(window, IDC_MAIN_NEW)));
  drv::Click(drv::FindById(window, IDCANCEL));
  ASSERT_TRUE(orb::test::Eventually([&] { return applet.done.load(); }));
}

// A firmware image that holds no protocol module leaves the T1/E1
// ports of a card without their line variant: with setup flags 0 they
// cannot be edited.
class MachineWithoutModules : public MainWindow {
 protected:
  void WriteTheMachine() override { orbset_test::WriteMachine({}); }
};

TEST_F(MachineWithoutModules, APrimaryRatePortCannotBeEdited) {
  Applet applet;
  HWND window = Window();
  ASSERT_TRUE(window);
  ChooseAdapter(window, "[1] K510-2P-PRI");
  EXPECT_EQ(CFGStore(CFG_WORKING)->Slots[1].Modules.FirmwareState, static_cast<DWORD>(FWM_NOT_IMAGE));
  HWND tree = drv::FindById(window, IDC_MAIN_TREE);
  HTREEITEM port = TreeView_GetChild(tree, TreeView_GetRoot(tree));
  ASSERT_TRUE(port);
  SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(port));
  drv::Settle(window);
  EXPECT_FALSE(drv::Enabled(drv::FindById(window, IDC_MAIN_PROPERTIES)));
  SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(TreeView_GetRoot(tree)));
  drv::Settle(window);
  EXPECT_TRUE(drv::Enabled(drv::FindById(window, IDC_MAIN_PROPERTIES))) << "the adapter item can be";
  drv::Click(drv::FindById(window, IDCANCEL));
  ASSERT_TRUE(orb::test::Eventually([&] { return applet.done.load(); }));
}

// What the board store holds for a primary-rate port: its line variant, read
// back through a store loaded afresh.
DWORD StoredVariant(DWORD card, DWORD port) {
  auto store = std::make_unique<CFG_STORE>();
  CFGLoadStore(store.get(), "C:\\Program Files\\Corvane");
  const DWORD variant = PPFGetLineVariant(&store->Slots[card], CFG_KIND_PRI, port);
  CFGFreeStore(store.get());
  return variant;
}

// The line selection profile of a primary-rate port as the host-API driver
// keeps it in the registry: tag 3 names the line's module.
std::vector<BYTE> StoredLineTags(DWORD card, DWORD port) {
  const std::string path = std::string(CFG_PARAMETERS) + "\\Card" + std::to_string(card) +
                           "\\SVRParameters\\CSU__PORT_PRI" + std::to_string(port);
  HKEY key;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != 0) return {};
  std::vector<BYTE> tags(512);
  DWORD type = 0, size = static_cast<DWORD>(tags.size());
  const LONG rc = RegQueryValueExA(key, "TLVData", nullptr, &type, tags.data(), &size);
  RegCloseKey(key);
  tags.resize(rc == 0 ? size : 0);
  return tags;
}

// The time-slot rate of a leased-line port's first channel in the board
// store (tag 18 in the second tag 17: 1 56 Kbps, 2 64 Kbps), read back
// through a store loaded afresh; 0 when the port has none.
DWORD StoredSlotRate(DWORD card, DWORD port) {
  auto store = std::make_unique<CFG_STORE>();
  CFGLoadStore(store.get(), "C:\\Program Files\\Corvane");
  DWORD value = 0;
  const PPF_PORT* r = PPFRecord(&store->Slots[card], CFG_KIND_PRI, port);
  if (r != nullptr && r->Variant == CFG_VARIANT_LEASED && r->Buffer[0] != nullptr && r->Length[0] > PPF_HEAD) {
    const BYTE* tags = r->Buffer[0] + PPF_HEAD;
    const size_t n = r->Length[0] - PPF_HEAD;
    int seen = 0;
    for (size_t at = 0; at + 1 < n && at + 2u + tags[at + 1] <= n; at += 2u + tags[at + 1]) {
      if (tags[at] != 17 || ++seen != 2) continue;
      const BYTE* inner = tags + at + 2;
      const size_t m = tags[at + 1];
      for (size_t i = 0; i + 1 < m && i + 2u + inner[i + 1] <= m; i += 2u + inner[i + 1])
        if (inner[i] == 18 && inner[i + 1] == 1) value = inner[i + 2];
      break;
    }
  }
  CFGFreeStore(store.get());
  return value;
}

// What the machine holds: every registry value (its key's path and name ->
// its type and bytes) and every file of its drives (its path -> its size and
// the time it was last written).
using MachineState = std::map<std::string, std::string>;

void ReadKey(HKEY key, const std::string& path, MachineState* out) {
  char name[512];
  std::vector<BYTE> data(64 * 1024);
  for (DWORD i = 0;; ++i) {
    DWORD nameSize = sizeof name, type = 0, size = static_cast<DWORD>(data.size());
    if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) break;
    (*out)[path + " : " + name] = std::to_string(type) + ":" + std::string(data.begin(), data.begin() + size);
  }
  for (DWORD i = 0; RegEnumKeyA(key, i, name, sizeof name) == ERROR_SUCCESS; ++i) {
    HKEY sub;
    if (RegOpenKeyExA(key, name, 0, KEY_READ, &sub) != ERROR_SUCCESS) continue;
    ReadKey(sub, path + "\\" + name, out);
    RegCloseKey(sub);
  }
}

MachineState ReadMachine() {
  MachineState state;
  ReadKey(HKEY_LOCAL_MACHINE, "HKLM", &state);
  ReadKey(HKEY_CURRENT_USER, "HKCU", &state);
  namespace fs = std::filesystem;
  for (const auto& f : fs::recursive_directory_iterator(orb::machine::DrivesDirectory())) {
    if (!f.is_regular_file()) continue;
    state[f.path().string()] = std::to_string(f.file_size()) + " bytes, written at " +
                               std::to_string(f.last_write_time().time_since_epoch().count());
  }
  return state;
}

// What changed from one state to the other, a line each ("" when nothing).
std::string Changes(const MachineState& before, const MachineState& after) {
  std::string out;
  for (const auto& [what, was] : before) {
    auto now = after.find(what);
    if (now == after.end())
      out += "gone: " + what + "\n";
    else if (now->second != was)
      out += "changed: " + what + "\n";
  }
  for (const auto& [what, is] : after)
    if (before.count(what) == 0) out += "new: " + what + "\n";
  return out;
}

// The modules of a card whose stored objects failed to load, or are stored
// and not loaded since: what the window marks with its "!" state.
std::vector<std::string> FlaggedModules(DWORD card) {
  std::vector<std::string> flagged;
  CARD_SLOT& slot = CFGStore(CFG_WORKING)->Slots[card];
  CFGLoadModuleStates(&slot);
  for (const FWM_NODE* n = slot.Modules.First; n; n = n->Next)
    if (n->Protocol.State == FWM_MODULE_FAILED) flagged.push_back(n->Protocol.Field[0] ? n->Protocol.Field[0] : "?");
  return flagged;
}

bool NamesModule(const std::vector<BYTE>& tags, BYTE module) {
  for (size_t at = 0; at + 1 < tags.size(); at += 2u + tags[at + 1])
    if (tags[at] == 3 && tags[at + 1] == 2 && at + 3 < tags.size()) return tags[at + 2] == 0 && tags[at + 3] == module;
  return false;
}

TEST_F(MainWindow, APortsLineChangedAndAppliedIsInTheBoardStore) {
  ASSERT_EQ(StoredVariant(1, 0), static_cast<DWORD>(CFG_VARIANT_ISDN));
  Applet applet;
  HWND window = Window();
  ASSERT_TRUE(window);
  HWND tree = drv::FindById(window, IDC_MAIN_TREE);
  // With both line modules in the firmware the line selection comes first,
  // then the leased-line port's own editor, titled with the port; its
  // frame size can be edited (only the ISDN port editor has fields locked
  // beside the line standard). The time slots at 56 Kbps, OK.
  HWND editor = ChooseLeasedLine(window);
  ASSERT_TRUE(editor);
  EXPECT_TRUE(drv::Enabled(drv::FindById(editor, 1307)));
  HWND rate = drv::FindById(editor, 1312);
  ASSERT_TRUE(rate);
  EXPECT_EQ(drv::Text(rate), "64 Kbps");
  ASSERT_TRUE(drv::SelectListItem(rate, "56 Kbps"));
  drv::Settle(editor);
  drv::Click(drv::FindById(editor, IDOK));
  EXPECT_TRUE(drv::WaitGone(editor));
  drv::Settle(window);
  EXPECT_EQ(StoredSlotRate(1, 0), 0u) << "nothing written before Apply";
  EXPECT_EQ(TreeTexts(tree), (std::vector<std::string>{"[1] K510-2P-PRI", "  [0] T1/E1 Leased Line Service",
                                                       "  [1] ISDN PRI"}));
  EXPECT_EQ(StoredVariant(1, 0), static_cast<DWORD>(CFG_VARIANT_ISDN)) << "nothing written before Apply";

  drv::Click(drv::FindById(window, IDC_MAIN_APPLY));
  drv::Settle(window);
  EXPECT_EQ(StoredVariant(1, 0), static_cast<DWORD>(CFG_VARIANT_LEASED));
  EXPECT_EQ(StoredVariant(1, 1), static_cast<DWORD>(CFG_VARIANT_ISDN));
  EXPECT_EQ(StoredSlotRate(1, 0), 1u) << "the editor's 56 Kbps is in the board store";
  EXPECT_TRUE(NamesModule(StoredLineTags(1, 0), 0x23)) << "the registry's copy names the leased-line module";
  EXPECT_FALSE(NamesModule(StoredLineTags(1, 1), 0x23));
  EXPECT_EQ(FlaggedModules(1), std::vector<std::string>{"DDS LEASED"}) << "stored, to be loaded";

  drv::Click(drv::FindById(window, IDOK));
  ASSERT_TRUE(orb::test::Eventually([&] { return applet.done.load(); }));
  EXPECT_EQ(applet.result, 1);
}

// The README's walkthrough on the machine exactly as the kernel host's
// default machine installs it, firmware images included: card 1's image
// carries the leased-line module beside the ISDN one, so its port 0 can be
// given the T1/E1 leased line.
class DefaultMachineWindow : public MainWindow {
 protected:
  void WriteTheMachine() override { ASSERT_TRUE(orb::host::WriteDefaultMachine()); }
};

TEST_F(DefaultMachineWindow, CardOnesPortZeroBecomesALeasedLinePort) {
  Applet applet;
  HWND window = Window();
  ASSERT_TRUE(window);
  ChooseAdapter(window, "[1] K510-2P-PRI");
  const std::vector<std::string> modules = drv::ListItems(drv::FindById(window, IDC_MAIN_MODULES));
  std::string listed;
  for (const std::string& m : modules) listed += m + "; ";
  EXPECT_NE(std::find(modules.begin(), modules.end(), "DDS LEASED"), modules.end()) << listed;
  HWND editor = ChooseLeasedLine(window);
  ASSERT_TRUE(editor);
  drv::Click(drv::FindById(editor, IDOK));
  EXPECT_TRUE(drv::WaitGone(editor));
  drv::Settle(window);
  EXPECT_EQ(TreeTexts(drv::FindById(window, IDC_MAIN_TREE)),
            (std::vector<std::string>{"[1] K510-2P-PRI", "  [0] T1/E1 Leased Line Service", "  [1] ISDN PRI"}));
  drv::Click(drv::FindById(window, IDCANCEL));
  ASSERT_TRUE(orb::test::Eventually([&] { return applet.done.load(); }));
}

// Opening the setup and leaving it with OK, or loading a card's firmware,
// with nothing changed: the registry and the drives hold what they held, and
// no module asks for its firmware to be loaded again.
TEST_F(DefaultMachineWindow, NothingChangedWritesNothingIntoTheBoardStores) {
  ASSERT_TRUE(orb::test::Eventually(orb::host::ChildInstallationsEnded)) << "the child devices' installations never ended";
  const MachineState before = ReadMachine();
  struct Case {
    const char* adapter;
    bool load;  // Load, then Cancel; else OK
  } cases[] = {{"[2] K511-2P-PRI", false}, {"[0] K510-4P-BRI-ST", false}, {"[1] K510-2P-PRI", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.adapter);
    Applet applet;
    HWND window = Window();
    ASSERT_TRUE(window);
    ChooseAdapter(window, c.adapter);
    if (c.load) {
      std::string asked;
      bool active = false;
      LoadFirmware(window, &asked, &active);
      ASSERT_FALSE(HasFatalFailure());
      EXPECT_TRUE(active);
      EXPECT_EQ(Changes(before, ReadMachine()), "") << "a Load with nothing changed";
      drv::Click(drv::FindById(window, IDCANCEL));
    } else {
      drv::Click(drv::FindById(window, IDOK));
    }
    ASSERT_TRUE(orb::test::Eventually([&] { return applet.done.load(); }));
    EXPECT_EQ(Changes(before, ReadMachine()), "");
  }
  // Opened again, the setup finds every card as the machine runs it.
  Applet applet;
  HWND window = Window();
  ASSERT_TRUE(window);
  for (DWORD card = 0; card < 3; ++card) EXPECT_EQ(FlaggedModules(card), std::vector<std::string>{}) << card;
  drv::Click(drv::FindById(window, IDCANCEL));
  ASSERT_TRUE(orb::test::Eventually([&] { return applet.done.load(); }));
}

// A section of the README (below its heading, up to the next heading), its
// words joined with single spaces.
std::string ReadmeSection(const std::string& heading) {
  std::ifstream in(std::string(ORB_SOURCE_ROOT) + "/README.md");
  std::string text;
  bool inside = false;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("#", 0) == 0) {
      inside = line == heading;
      continue;
    }
    if (!inside) continue;
    std::istringstream words(line);
    for (std::string w; words >> w;) text += (text.empty() ? "" : " ") + w;
  }
  return text;
}

// The default machine's primary-rate lines are E1 (the network lists them
// so, and the ports' ISDN profiles run ETSI on them): a port given the
// leased line stays on its E1 line, which its editor shows and keeps. What
// each Cancel does on the way is what the README says of it.
TEST_F(DefaultMachineWindow, ALeasedLinePortStaysOnItsE1Line) {
  const std::string readme = ReadmeSection("## Configuring a card");
  for (const char* said :
       {"OK keeps the edit for Apply; the editor's Cancel drops the editor's changes, and the port stays on the line "
        "chosen in Line Properties until Apply writes it or the setup's Cancel drops it.",
        "Cancel in Line Properties keeps the port's line, whose editor then opens."})
    EXPECT_NE(readme.find(said), std::string::npos) << "the README says: " << said;
  Applet applet;
  HWND window = Window();
  ASSERT_TRUE(window);
  HWND editor = ChooseLeasedLine(window);
  ASSERT_TRUE(editor);
  HWND e1 = drv::FindById(editor, 1326), t1 = drv::FindById(editor, 1325);
  ASSERT_TRUE(e1 && t1);
  EXPECT_EQ(drv::CheckState(e1), BST_CHECKED);
  EXPECT_EQ(drv::CheckState(t1), BST_UNCHECKED);
  EXPECT_FALSE(drv::Enabled(e1)) << "the line is the port's";
  EXPECT_FALSE(drv::Enabled(t1));
  // The editor's Cancel drops its own edits; the line chosen with the Line
  // Properties' OK stays, to be applied or dropped with the setup's Cancel.
  drv::Click(drv::FindById(editor, IDCANCEL));
  EXPECT_TRUE(drv::WaitGone(editor));
  drv::Settle(window);
  HWND tree = drv::FindById(window, IDC_MAIN_TREE);
  const std::vector<std::string> leased = {"[1] K510-2P-PRI", "  [0] T1/E1 Leased Line Service", "  [1] ISDN PRI"};
  EXPECT_EQ(TreeTexts(tree), leased);

  // Line Properties again, ISDN PRI picked and cancelled: the port keeps its
  // leased line, whose editor opens.
  HTREEITEM port = FindItem(tree, "[0] T1/E1 Leased Line Service");
  ASSERT_TRUE(port);
  SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(port));
  drv::Settle(window);
  drv::Click(drv::FindById(window, IDC_MAIN_PROPERTIES));
  HWND line = drv::WaitForWindow({-1, "", "Line Properties"});
  ASSERT_TRUE(line);
  EXPECT_EQ(drv::CheckState(drv::FindById(line, IDC_LINE_LEASED)), BST_CHECKED);
  drv::Click(drv::FindById(line, IDC_LINE_PRI));
  drv::Click(drv::FindById(line, IDCANCEL));
  EXPECT_TRUE(drv::WaitGone(line));
  editor = drv::WaitForDialog(window, 10000);
  ASSERT_TRUE(editor);
  EXPECT_EQ(drv::Text(editor), "T1/E1 Leased Line Service Port [0] Properties ");
  drv::Click(drv::FindById(editor, IDCANCEL));
  EXPECT_TRUE(drv::WaitGone(editor));
  drv::Settle(window);
  EXPECT_EQ(TreeTexts(tree), leased);

  // The setup's Cancel drops the line: opened again, the port is on ISDN.
  drv::Click(drv::FindById(window, IDCANCEL));
  ASSERT_TRUE(orb::test::Eventually([&] { return applet.done.load(); }));
  Applet again;
  window = Window();
  ASSERT_TRUE(window);
  ChooseAdapter(window, "[1] K510-2P-PRI");
  EXPECT_EQ(TreeTexts(drv::FindById(window, IDC_MAIN_TREE)),
            (std::vector<std::string>{"[1] K510-2P-PRI", "  [0] ISDN PRI", "  [1] ISDN PRI"}));
  drv::Click(drv::FindById(window, IDCANCEL));
  ASSERT_TRUE(orb::test::Eventually([&] { return again.done.load(); }));
}

// The ISDN module's networks as an editor would have left them: one.
BOOL OneNetwork(void* head, CARD_SLOT*) {
  NET_RECORD r{};
  r.AccessType = NET_ACCESS_ISDN_B;
  r.PortKind = CFG_KIND_PRI;
  r.Port = 0;
  std::snprintf(r.StackName, sizeof r.StackName, "SX25B_CFGC_X000");
  return NETListAppend(static_cast<NET_RECORD**>(head), TRUE, &r) != nullptr;
}
void FreeNetworks(void* head) { NETListFree(static_cast<NET_RECORD**>(head)); }
BOOL CopyNetworks(void* to, const void* from) {
  return NETListCopy(static_cast<NET_RECORD**>(to), *static_cast<NET_RECORD* const*>(from));
}

// A module's network hooks for one test. The setup's stores outlive the
// applet and hold networks made by these hooks: they are freed, by the same
// hooks, before the hooks go.
struct NetworkHooks {
  DWORD row;
  BOOL set;
  NetworkHooks(DWORD r, CFG_NET_COPY copy, CFG_NET_FREE free, CFG_NET_LOAD load)
      : row(r), set(CFGSetModuleNetworks(r, nullptr, copy, free, load)) {}
  ~NetworkHooks() {
    CFGDetach();
    CFGSetModuleNetworks(row, nullptr, nullptr, nullptr, nullptr);
  }
};

// A port's line changed on a card whose module has a network: the warning,
// and the configuration interface reads its store again at its next use.
TEST_F(MainWindow, ANewLineOnACardWithNetworksWarnsAndTheInterfaceIsReadAgain) {
  const INT isdn = CFGFindModuleById(0x0010);
  ASSERT_GE(isdn, 0);
  const NetworkHooks hooks(static_cast<DWORD>(isdn), CopyNetworks, FreeNetworks, OneNetwork);
  ASSERT_TRUE(hooks.set);
  Applet applet;
  HWND window = Window();
  ASSERT_TRUE(window);
  ASSERT_TRUE(CFGCRefreshConfig());
  ASSERT_TRUE(orbset::State().interfaceLoaded);
  ChooseAdapter(window, "[1] K510-2P-PRI");
  HWND tree = drv::FindById(window, IDC_MAIN_TREE);
  SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(FindItem(tree, "[1] ISDN PRI")));
  drv::Settle(window);
  drv::Click(drv::FindById(window, IDC_MAIN_PROPERTIES));
  HWND line = drv::WaitForWindow({-1, "", "Line Properties"});
  ASSERT_TRUE(line);
  drv::Click(drv::FindById(line, IDC_LINE_LEASED));
  drv::Click(drv::FindById(line, IDOK));
  HWND warning = drv::WaitForWindow({-1, "#32770", "WAN Adapters Setup"});
  ASSERT_TRUE(warning);
  EXPECT_EQ(drv::MessageBoxText(warning),
            "Warning:\nChanging the line configuration may cause some errors when loading the configured protocols "
            "(Frame Relay or X.25).\nEdit the properties of all the available protocols and check the port type of "
            "each configured network.");
  drv::AnswerMessageBox(warning, "OK");
  EXPECT_TRUE(drv::WaitGone(warning));
  HWND editor = drv::WaitForWindow({-1, "", "T1/E1 Leased Line Service Port [1] Properties "}, 10000);
  ASSERT_TRUE(editor);
  EXPECT_FALSE(orbset::State().interfaceLoaded) << "read again at its next use";
  drv::Click(drv::FindById(editor, IDCANCEL));
  EXPECT_TRUE(drv::WaitGone(editor));
  drv::Click(drv::FindById(window, IDCANCEL));
  ASSERT_TRUE(orb::test::Eventually([&] { return applet.done.load(); }));
}

TEST_F(MainWindow, TheAdapterDialogEditsACopyThatOkTakes) {
  // 30 COM ports stored for a card with fewer modems.
  HKEY key;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(CFG_PARAMETERS) + "\\Card2").c_str(), 0, KEY_ALL_ACCESS,
                          &key),
            0);
  const DWORD thirty = 30;
  RegSetValueExA(key, "COMPorts", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&thirty), sizeof thirty);
  RegCloseKey(key);
  Applet applet;
  HWND window = Window();
  ASSERT_TRUE(window);
  ChooseAdapterItem(window, "[2] K511-2P-PRI");
  drv::Click(drv::FindById(window, IDC_MAIN_PROPERTIES));
  HWND dialog = drv::WaitForWindow({-1, "", "Adapter [2] Properties"});
  ASSERT_TRUE(dialog);
  const CARD_SLOT& slot = CFGStore(CFG_WORKING)->Slots[2];
  const int modems = slot.HRes.DigitalModems;
  ASSERT_GT(modems, 0);
  ASSERT_LT(modems, 30);
  EXPECT_EQ(drv::Text(drv::FindById(dialog, IDC_ADAPTER_SERIAL)), std::to_string(0x00012342));
  EXPECT_EQ(drv::Text(drv::FindById(dialog, IDC_ADAPTER_MODEMS)), std::to_string(modems) + " Digital Modems");
  EXPECT_EQ(drv::Text(drv::FindById(dialog, IDC_ADAPTER_COM)), std::to_string(modems)) << "clamped to the modems";
  // A digit more is over the modems: it goes again, and the stop box says
  // the highest value in the setup's own words.
  HWND com = drv::FindById(dialog, IDC_ADAPTER_COM);
  drv::FocusAndType(com, "9");
  HWND high = drv::WaitForWindow({-1, "#32770", "WAN Adapters Setup"});
  ASSERT_TRUE(high);
  EXPECT_EQ(drv::MessageBoxText(high), "The highest value is : " + std::to_string(modems));
  drv::AnswerMessageBox(high, "OK");
  EXPECT_TRUE(drv::WaitGone(high));
  EXPECT_EQ(drv::Text(com), std::to_string(modems));
  EXPECT_EQ(drv::Text(drv::FindById(dialog, IDC_ADAPTER_MODEL)), "K511-2P-PRI");
  // The MVIP box toggled twice changes nothing.
  HWND mvip = drv::FindById(dialog, IDC_ADAPTER_MVIP);
  ASSERT_TRUE(drv::Enabled(mvip));
  drv::Click(mvip);
  EXPECT_NE(drv::CheckState(mvip), static_cast<int>(slot.HRes.ShareOnMvip ? BST_CHECKED : BST_UNCHECKED));
  drv::Click(mvip);
  drv::Click(drv::FindById(dialog, IDOK));
  EXPECT_TRUE(drv::WaitGone(dialog));
  drv::Settle(window);
  EXPECT_EQ(slot.HRes.ComPorts, modems);
  EXPECT_EQ(slot.ComPortsChanged, 1u) << "the reference store holds 30";
  EXPECT_EQ(slot.Changed, 1u);
  // Apply writes the card key and the serial child's count in the adapter's device key.
  drv::Click(drv::FindById(window, IDC_MAIN_APPLY));
  drv::Settle(window);
  EXPECT_EQ(slot.ComPortsChanged, 0u);
  EXPECT_EQ(CFGStore(CFG_REFERENCE)->Slots[2].HRes.ComPorts, modems);
  CARD_SLOT read{};
  read.Card.Slot = 2;
  ASSERT_TRUE(CFGSyncChildFlag(orb::host::BoardInstancePath(2, 0x9033).c_str(), &read, 1));
  EXPECT_EQ(read.HRes.ComPorts, modems);
  DWORD stored = 0, type = 0, size = sizeof stored;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, (std::string(CFG_PARAMETERS) + "\\Card2").c_str(), 0, KEY_READ, &key),
            0);
  RegQueryValueExA(key, "COMPorts", nullptr, &type, reinterpret_cast<BYTE*>(&stored), &size);
  RegCloseKey(key);
  EXPECT_EQ(stored, static_cast<DWORD>(modems));
  // A card with modems changed: the call manager's listening stack is in its
  // store and named in the service's Parameters key.
  GT4_HANDLE client = AGDOpenClient();
  ASSERT_TRUE(client);
  char stack[256] = "SISDN_TRNK_0000";
  EXPECT_TRUE(AGDRequest(client, 2, 0x201, stack, sizeof stack)) << std::hex << GetLastError();
  AGDCloseClient(client);
  EXPECT_STREQ(stack, "SISDN_TRNK_0000=PISDN_TRNK_0000|PISDN_TRNK_0001|PISDN_TRNK_0002");
  char filtering[32] = "";
  DWORD length = sizeof filtering - 1;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\CVNTRUNK\\Parameters", 0, KEY_READ,
                          &key),
            0);
  RegQueryValueExA(key, "FilteringStack", nullptr, &type, reinterpret_cast<BYTE*>(filtering), &length);
  RegCloseKey(key);
  EXPECT_STREQ(filtering, "SISDN_TRNK_0000");

  // Cancel leaves the working slot as it was.
  drv::Click(drv::FindById(window, IDC_MAIN_PROPERTIES));
  dialog = drv::WaitForWindow({-1, "", "Adapter [2] Properties"});
  ASSERT_TRUE(dialog);
  drv::Click(drv::FindById(dialog, IDC_ADAPTER_MVIP));
  drv::Click(drv::FindById(dialog, IDCANCEL));
  EXPECT_TRUE(drv::WaitGone(dialog));
  EXPECT_EQ(slot.HRes.ShareOnMvip, CFGStore(CFG_REFERENCE)->Slots[2].HRes.ShareOnMvip);

  drv::Click(drv::FindById(window, IDCANCEL));
  ASSERT_TRUE(orb::test::Eventually([&] { return applet.done.load(); }));
}

TEST_F(MainWindow, CallSetupOpensTheCallSetupLibrarysDialogOverTheWindowWithNothingChosen) {
  // The machine's child devices installed: the RAS devices' stacks are in
  // their cards' stores, so the Call Setup has nothing lost to report.
  ASSERT_TRUE(orb::test::Eventually(orb::host::ChildInstallationsEnded)) << "the child devices' installations never ended";
  Applet applet;
  HWND window = Window();
  ASSERT_TRUE(window);
  ChooseAdapterItem(window, "[2] K511-2P-PRI");
  PostMessageA(window, WM_COMMAND, IDM_MAIN_CALL_SETUP, 0);
  HWND dialog = drv::WaitForWindow({-1, "", "Call Setup"}, 20000);
  ASSERT_TRUE(dialog);
  HWND list = drv::FindById(dialog, 1005);
  ASSERT_TRUE(list) << "a box over the dialog: " << drv::MessageBoxText(dialog);
  EXPECT_EQ(GetWindow(dialog, GW_OWNER), window);
  EXPECT_EQ(drv::ListItems(list)[0], "\t[0] K510-4P-BRI-ST");
  EXPECT_TRUE(drv::ListSelections(list).empty()) << "no kind asked for";
  drv::Click(drv::FindById(dialog, IDCANCEL));
  EXPECT_TRUE(drv::WaitGone(dialog));
  drv::Click(drv::FindById(window, IDCANCEL));
  ASSERT_TRUE(orb::test::Eventually([&] { return applet.done.load(); }));
}

TEST_F(MainWindow, TheAboutBoxShowsTheLibrarysVersionLine) {
  Applet applet;
  HWND window = Window();
  ASSERT_TRUE(window);
  drv::Click(drv::FindById(window, IDC_MAIN_ABOUT));
  HWND about = drv::WaitForWindow({-1, "", "About WAN Setup"});
  ASSERT_TRUE(about);
  EXPECT_EQ(drv::Text(drv::FindById(about, IDC_ABOUT_VERSION)), "WAN Adapters Setup Version 4.16");
  drv::Click(drv::FindById(about, IDCANCEL));
  EXPECT_TRUE(drv::WaitGone(about));
  drv::Click(drv::FindById(window, IDCANCEL));
  ASSERT_TRUE(orb::test::Eventually([&] { return applet.done.load(); }));
}

// Help: no help file is installed, which a box says; a click on its OK
// closes it, and the event log tells the request in words.
TEST_F(MainWindow, HelpSaysItsFileIsMissingAndTheLogSaysWhichRequest) {
  Applet applet;
  HWND window = Window();
  ASSERT_TRUE(window);
  drv::Click(drv::FindById(window, IDC_MAIN_HELP));
  HWND box = drv::WaitForDialog(window, 10000);
  ASSERT_TRUE(box);
  EXPECT_EQ(drv::Text(box), "Help");
  EXPECT_NE(drv::MessageBoxText(box).find("\"ORBSET.HLP\" is not installed"), std::string::npos)
      << drv::MessageBoxText(box);
  drv::Click(drv::FindById(box, IDOK));
  EXPECT_TRUE(drv::WaitGone(box));
  std::string said;
  for (const orb::eventlog::Entry& e : orb::eventlog::ReadAll())
    if (e.source == "WinHelp") said = e.text;
  EXPECT_EQ(said, "Help was asked for with HELP_CONTEXT (1), but the help file ORBSET.HLP is not installed.");
  drv::Click(drv::FindById(window, IDCANCEL));
  ASSERT_TRUE(orb::test::Eventually([&] { return applet.done.load(); }));
}

TEST_F(MainWindow, LoadRestartsTheAdapterAndEndsWithTheGatewayMessage) {
  Applet applet;
  HWND window = Window();
  ASSERT_TRUE(window);
  std::string asked;
  bool active = false;
  LoadFirmware(window, &asked, &active);
  ASSERT_FALSE(HasFatalFailure());
  EXPECT_EQ(asked,
            "Loading the firmware will stop all active connections on adapter [0] K510-4P-BRI-ST.\n\nCheck whether you "
            "need to restart the software that uses this adapter.");
  EXPECT_TRUE(active);
  EXPECT_EQ(CFGStore(CFG_WORKING)->Slots[0].ResetResult, 0u);
  EXPECT_EQ(drv::ListItems(drv::FindById(window, IDC_MAIN_MODULES)),
            (std::vector<std::string>{"ISDN Q931", "ORBOS KERNEL"}));
  drv::Click(drv::FindById(window, IDCANCEL));
  ASSERT_TRUE(orb::test::Eventually([&] { return applet.done.load(); }));
}

TEST_F(MainWindow, NewFirmwareFromADiskShowsItsModules) {
  std::filesystem::create_directories(root.path() + "/drives/a");
  orb::board::ImageDescription d;
  d.cardType = 0x9003;
  d.serial = 0x00012340;
  d.lines = {3, 3, 3, 3};
  d.idents = {orbset_test::kKernelIdent, "ISDN Q931 VERSION 3.7 ON K510 FOR ORBOS WITH NONE (C) Corvane"};
  ASSERT_TRUE(orb::board::WriteImage("A:\\CVNPBT.BIN", d));
  Applet applet;
  HWND window = Window();
  ASSERT_TRUE(window);
  drv::Click(drv::FindById(window, IDC_MAIN_NEW));
  HWND source = drv::WaitForWindow({-1, "", "Adapter [0] Firmware Update"}, 10000);
  ASSERT_TRUE(source);
  drv::Click(drv::FindById(source, 296));  // OK: the disk in A:
  HWND confirm = drv::WaitForWindow({-1, "", "Adapter [0] New Firmware"}, 10000);
  ASSERT_TRUE(confirm);
  std::thread press([&] { drv::Click(drv::FindById(confirm, 299)); });  // Yes
  HWND question = drv::WaitForOwnedWindow(confirm, 60000);
  ASSERT_TRUE(question);
  drv::AnswerMessageBox(question, "No");  // not the type's default image
  press.join();
  EXPECT_TRUE(drv::WaitGone(confirm));
  drv::Settle(window);
  // The module list shows the installed image's modules once the
  // installation's progress has ended.
  HWND modules = drv::FindById(window, IDC_MAIN_MODULES);
  auto isdnVersion = [&] { return drv::ListViewText(modules, 0, 1); };
  EXPECT_TRUE(orb::test::Eventually([&] { return isdnVersion() == "3.7"; })) << isdnVersion();
  EXPECT_EQ(drv::ListItems(modules), (std::vector<std::string>{"ISDN Q931", "ORBOS KERNEL"}));
  EXPECT_EQ(CFGStore(CFG_WORKING)->Slots[0].Modules.FirmwareState, static_cast<DWORD>(FWM_IMAGE_CHANGED))
      << "the board still runs the image it loaded";
  drv::Click(drv::FindById(window, IDCANCEL));
  ASSERT_TRUE(orb::test::Eventually([&] { return applet.done.load(); }));
}

std::atomic<int> g_networkLoads{0};

TEST_F(MainWindow, AnEditorsEndMessageRereadsThatModulesNetworks) {
  constexpr DWORD kIsdnRow = 9;
  const NetworkHooks hooks(kIsdnRow, nullptr, nullptr, [](void*, CARD_SLOT*) -> BOOL {
    ++g_networkLoads;
    return TRUE;
  });
  ASSERT_TRUE(hooks.set);
  ASSERT_TRUE(CFGCRefreshConfig());
  Applet applet;
  HWND window = Window();
  ASSERT_TRUE(window);
  const UINT ended = RegisterWindowMessageA(ORBSET_END_EDIT_NETWORK);
  const int before = g_networkLoads;
  EXPECT_EQ(SendMessageA(window, ended, 0 | 0x0010 << 16, 0), 1);
  EXPECT_EQ(g_networkLoads, before + 1);
  EXPECT_EQ(SendMessageA(window, ended, 0 | 0x0777 << 16, 0), 0) << "a module the card does not have";
  EXPECT_EQ(SendMessageA(window, ended, 9 | 0x0010 << 16, 0), 0) << "no slot 9";
  EXPECT_EQ(g_networkLoads, before + 1);
  drv::Click(drv::FindById(window, IDCANCEL));
  ASSERT_TRUE(orb::test::Eventually([&] { return applet.done.load(); }));
}

TEST(VersionLine, FlagsOfTheBuildFollowTheVersion) {
  struct Case {
    DWORD flags, mask;
    const char* line;
  } cases[] = {
      {0, 0x3F, "WAN Adapters Setup Version 4.16"},
      {0x2, 0x3F, "WAN Adapters Setup Version 4.16\xDF"},
      {0x3, 0x3F, "WAN Adapters Setup Version 4.16\xDF" "d"},
      {0x3, 0x0, "WAN Adapters Setup Version 4.16"},
  };
  for (const Case& c : cases) {
    VERSION_INFO_REC record{};
    record.fixed.dwFileVersionMS = 4 << 16 | 16;
    record.fixed.dwFileFlags = c.flags;
    record.fixed.dwFileFlagsMask = c.mask;
    std::strcpy(record.fileDescription, "WAN Adapters Setup");
    char line[128] = "";
    ORBVersionLine(&record, line, sizeof line);
    EXPECT_STREQ(line, c.line);
  }
}

}  // namespace
