// The X.25 and Frame Relay networks of a running board through the
// configuration interface, on the default machine with its kernel host
// running in this process: counted and handed out from the board store, and
// edited in the networks editor that CFGCUpdateNetwork opens, driven through
// the test driver.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/image.h"
#include "host/host.h"
#include "testsupport/machine_root.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "agenda/store.h"
#include "applet/mainwnd.h"
#include "applet/orbset.h"
#include "machine_fixture.h"
#include "networks/netedit.h"
#include "setuplib/sys.h"
#include "testsupport/eventually.h"
#include "ui/driver.h"
#include "ui/user.h"
#include "win32/error.h"

namespace {

using namespace orbset_test;
namespace drv = orb::ui::driver;

const std::string kX25Ident = "X.25 PLP VERSION 3.0 ON K510 FOR ORBOS (C) Corvane";
const std::string kFrIdent = "FR LINK VERSION 2.0 ON K510 FOR ORBOS (C) Corvane";
constexpr WORD kX25Module = 0x0013, kFrModule = 0x001B;

struct List {
  NET_RECORD* head = nullptr;
  ~List() { NETListFree(&head); }
};

// Card 0 (basic rate) runs an image with the X.25 and Frame Relay modules;
// its board store holds one network of each, written by the networks' own
// routines: "Paris" (X.25) and "Lyon" (Frame Relay).
class BoardNetworks : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("DISPLAY");
    WriteMachine({kKernelIdent, kIsdnIdent, kX25Ident, kFrIdent});
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(orb::host::Start());
    // The machine's co-installers write into the same card stores: the
    // networks are written once their installations have ended.
    ASSERT_TRUE(orb::test::Eventually(orb::host::ChildInstallationsEnded)) << "the child devices' installations never ended";
    CFGLoadStore(store.get(), "C:\\Program Files\\Corvane");
    CARD_SLOT* card = &store->Slots[0];
    ASSERT_EQ(card->Card.Running, 1u);
    List x25, fr;
    NET_RECORD* x = NETListAppend(&x25.head, TRUE, nullptr);
    ASSERT_TRUE(NETX25NewNetwork(x25.head, x, card));
    std::strcpy(x->DisplayName, "Paris");
    ASSERT_TRUE(NETX25Save(nullptr, x25.head, nullptr, card));
    NET_RECORD* f = NETListAppend(&fr.head, TRUE, nullptr);
    ASSERT_TRUE(NETFrNewNetwork(fr.head, f, card));
    std::strcpy(f->DisplayName, "Lyon");
    ASSERT_TRUE(NETFrSave(nullptr, fr.head, nullptr, card));
    ASSERT_TRUE(CFGCRefreshConfig());
  }
  void TearDown() override {
    CFGFreeStore(store.get());
    CFGDetach();
    orb::host::Stop();
  }
  // The module's position in card 0's protocol list; 99 when it has none.
  DWORD Position(WORD module) {
    DWORD count = 0;
    if (!CFGCGetProtocol(nullptr, 0, 0, &count)) return 99;
    for (DWORD i = 0; i < count; ++i) {
      CFGC_PROTOCOL p{};
      DWORD at = i;
      if (CFGCGetProtocol(&p, sizeof p, 0, &at) && p.ModuleId == module) return i;
    }
    return 99;
  }
  DWORD Count(WORD module) {
    DWORD count = 99;
    if (!CFGCGetProtocolNet(nullptr, 0, 0, Position(module), &count)) return 99;
    return count;
  }
  orb::test::TempMachineRoot root;
  std::unique_ptr<CFG_STORE> store = std::make_unique<CFG_STORE>();
};

TEST_F(BoardNetworks, AreCountedAndHandedOutFromTheBoardStore) {
  const struct {
    WORD module;
    const char* name;
    const char* stack;
  } cases[] = {{kX25Module, "Paris", "SX25B_CFGC_X"}, {kFrModule, "Lyon", "SFRB__CFGC_F"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const DWORD position = Position(c.module);
    ASSERT_NE(position, 99u);
    EXPECT_EQ(Count(c.module), 1u);
    CFGC_PROTOCOL_NET net{};
    DWORD at = 0;
    ASSERT_TRUE(CFGCGetProtocolNet(&net, sizeof net, 0, position, &at));
    EXPECT_STREQ(net.DisplayName, c.name);
    EXPECT_EQ(std::string(net.StackName).rfind(c.stack, 0), 0u) << net.StackName;
    EXPECT_EQ(net.AccessType, NET_ACCESS_ISDN_B) << "a basic rate card's networks start on a B channel";
    at = 1;
    SetLastError(0);
    EXPECT_FALSE(CFGCGetProtocolNet(&net, sizeof net, 0, position, &at));
    EXPECT_EQ(GetLastError(), ERROR_NO_NET_OR_BAD_PATH);
  }
}

TEST_F(BoardNetworks, TheX25EditorOpensOnTheCardsNetworksAndARemovalReachesTheStore) {
  const DWORD x25 = Position(kX25Module);
  ASSERT_NE(x25, 99u);
  std::atomic<bool> done{false};
  std::atomic<INT_PTR> result{-100};
  std::thread ui([&] {
    result = CFGCUpdateNetwork(nullptr, 0, x25, -1, TRUE, nullptr);
    done = true;
  });
  // The editor lists the card's one X.25 network; it is removed (the
  // question answered Yes) and OK saves.
  auto drive = [&] {
    HWND d = drv::WaitForWindow({-1, "", "Adapter [0]  X.25 protocol properties"}, 10000);
    ASSERT_TRUE(d);
    HWND tree = drv::FindById(d, 283);
    ASSERT_TRUE(tree);
    HTREEITEM first = TreeView_GetRoot(tree);
    ASSERT_TRUE(first);
    char text[64] = "";
    TVITEMA item{};
    item.mask = TVIF_TEXT | TVIF_HANDLE;
    item.hItem = first;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item));
    EXPECT_STREQ(text, "Paris");
    EXPECT_EQ(TreeView_GetNextSibling(tree, first), nullptr) << "the card's one X.25 network";
    SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(first));
    drv::Settle(d);
    ASSERT_TRUE(drv::Enabled(drv::FindById(d, 501)));
    drv::Click(drv::FindById(d, 501));
    HWND box = drv::WaitForDialog(d, 10000);
    ASSERT_TRUE(box);
    EXPECT_EQ(drv::MessageBoxText(box), "Do you confirm the deletion of: Paris ?");
    drv::AnswerMessageBox(box, IDYES);
    EXPECT_TRUE(drv::WaitGone(box));
    drv::Settle(d);
    EXPECT_EQ(TreeView_GetRoot(tree), nullptr);
    drv::Click(drv::FindById(d, 306));
  };
  drive();
  // A failure above leaves the editor open: it is cancelled.
  const bool failed = HasFailure();
  ASSERT_TRUE(orb::test::Eventually([&] {
    if (done) return true;
    if (!failed) return false;
    orbset_test::CancelVisibleWindows();
    return done.load();
  }));
  ui.join();
  EXPECT_EQ(result, 1) << "saved";
  EXPECT_EQ(Count(kX25Module), 0u) << "the network is gone from the board store";
  EXPECT_EQ(Count(kFrModule), 1u) << "the Frame Relay network stays";
}

// The main window's module list opens the same editor: the X.25 module
// chosen, Properties..., the card's networks shown over the window; Cancel.
TEST_F(BoardNetworks, TheMainWindowsModulePropertiesOpensTheNetworksEditor) {
  std::atomic<bool> done{false};
  std::thread applet([&] {
    CPlApplet(nullptr, CPL_DBLCLK, 0, 0);
    done = true;
  });
  auto drive = [&] {
    HWND window = drv::WaitForWindow({-1, "", "WAN Setup"}, 20000);
    ASSERT_TRUE(window);
    HWND modules = drv::FindById(window, IDC_MAIN_MODULES);
    ASSERT_TRUE(modules);
    const std::vector<std::string> names = drv::ListItems(modules);
    const int x25 = static_cast<int>(std::find(names.begin(), names.end(), "X.25 PLP") - names.begin());
    ASSERT_LT(x25, static_cast<int>(names.size()));
    RECT r{};
    r.left = LVIR_BOUNDS;
    ASSERT_TRUE(SendMessageA(modules, LVM_GETITEMRECT, static_cast<WPARAM>(x25), reinterpret_cast<LPARAM>(&r)));
    drv::ClickAt(modules, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    drv::Settle(window);
    ASSERT_TRUE(drv::Enabled(drv::FindById(window, IDC_MAIN_PROTOCOL)));
    drv::Click(drv::FindById(window, IDC_MAIN_PROTOCOL));
    HWND editor = drv::WaitForWindow({-1, "", "Adapter [0]  X.25 protocol properties"}, 10000);
    ASSERT_TRUE(editor);
    HWND tree = drv::FindById(editor, 283);
    ASSERT_TRUE(tree);
    EXPECT_NE(TreeView_GetRoot(tree), nullptr) << "the card's network";
    drv::Click(GetDlgItem(editor, IDCANCEL));
    EXPECT_TRUE(drv::WaitGone(editor));
    drv::Settle(window);
    drv::Click(GetDlgItem(window, IDCANCEL));
  };
  drive();
  // A failure above leaves windows open: they are cancelled.
  const bool failed = HasFailure();
  ASSERT_TRUE(orb::test::Eventually([&] {
    if (done || !failed) return done.load();
    orbset_test::CancelVisibleWindows();
    return done.load();
  }));
  applet.join();
}

}  // namespace
