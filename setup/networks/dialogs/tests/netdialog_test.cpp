// The Frame Relay networks editor driven as a user drives it, against the
// kernel host run in this process: a network added and named, its Frame
// Relay profile edited in its profile editor, applied to the board store,
// then removed on OK.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "testsupport/pictures.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "messages.h"
#include "agenda/store.h"
#include "firmware/fwm.h"
#include "networks/netdialog.h"
#include "setuplib/tlv.h"
#include "stkforms/stkforms.h"
#include "ui/driver.h"
#include "ui/input.h"
#include "ui/render.h"
#include "ui/resources.h"

namespace {

namespace drv = orb::ui::driver;

using nettest::Capture;
using nettest::gMessages;

class NetworksEditor : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(editors, nullptr);
    PRFSetModule(editors);
    static const NET_PROFILE_EDITORS kEditors{PRFInputLS, PRFInputISDN, PRFInputDDS,
                                              PRFInputFR, PRFInputX25FRM, PRFInputX25PKT};
    NETSetProfileEditors(&kEditors);
    ASSERT_TRUE(orb::host::WriteDefaultMachine());
    ASSERT_TRUE(orb::host::Start());
    // The machine installs its boards' child devices on its own thread, and
    // their co-installers write into the cards' stores: the editors' tests
    // begin once that has ended.
    ASSERT_TRUE(orb::test::Eventually(orb::host::ChildInstallationsEnded))
        << "the child devices' installations never ended";
    AGDSetMessageHook(Capture);
    gMessages.clear();
    CFGLoadStore(store.get(), "C:\\Program Files\\Corvane");
    module.Protocol.ModuleId = NET_FR_MODULE;
    param.Slot = &store->Slots[0];
    param.Module = &module;
    param.Select = -1;
  }
  void TearDown() override {
    NET_RECORD* head = static_cast<NET_RECORD*>(module.Networks);
    NETListFree(&head);
    AGDSetMessageHook(nullptr);
    CFGFreeStore(store.get());
    orb::host::Stop();
    NETSetProfileEditors(nullptr);
    PRFSetModule(nullptr);
    orb::rc::FreeResourceModule(editors);
  }
  std::vector<NET_RECORD> Stored() {
    NET_RECORD* head = nullptr;
    NETFrLoadAll(&head, &store->Slots[0]);
    std::vector<NET_RECORD> out;
    for (NET_RECORD* r = head; r; r = r->Next) out.push_back(*r);
    NETListFree(&head);
    return out;
  }
  HINSTANCE editors = orb::rc::LoadResourceModule(std::string(ORB_TEST_RESDIR) + "/NetTestStkforms.dll");
  orb::test::TempMachineRoot root;
  std::unique_ptr<CFG_STORE> store = std::make_unique<CFG_STORE>();
  FWM_NODE module{};
  NET_EDIT_PARAM param{};
};

std::string AnswerBox(HWND owner, const char* button = "OK") {
  HWND box = drv::WaitForDialog(owner, 10000);
  if (box == nullptr) return "<no box>";
  const std::string text = drv::MessageBoxText(box);
  drv::AnswerMessageBox(box, button);
  drv::WaitGone(box);
  return text;
}

void ExpectPicture(const std::string& name, HWND window) {
  drv::Settle(window);
  orb::test::ExpectPicture(name, window);
}

TEST_F(NetworksEditor, ANetworkAddedNamedEditedAppliedThenRemoved) {
  std::atomic<INT_PTR> result{-100};
  std::thread ui([&] { result = NETRunEditor(nullptr, NET_PROTOCOL_FR, &param); });
  HWND d = drv::WaitForWindow({-1, "", "Adapter [0]  Frame Relay protocol properties"}, 10000);
  ASSERT_TRUE(d);
  EXPECT_FALSE(drv::Enabled(drv::FindById(d, 501)));
  EXPECT_FALSE(drv::Enabled(drv::FindById(d, 301)));
  // The Add button's icon, the title in the system font.
  EXPECT_NE(LoadIconA(DLGModule(), MAKEINTRESOURCEA(1038)), nullptr);
  EXPECT_NE(SendMessageA(drv::FindById(d, 504), BM_GETIMAGE, IMAGE_ICON, 0), 0);
  EXPECT_EQ(SendMessageA(drv::FindById(d, 284), WM_GETFONT, 0, 0),
            reinterpret_cast<LRESULT>(GetStockObject(SYSTEM_FONT)));

  // Add: the new network's name is edited at once; blanks are trimmed.
  drv::Click(drv::FindById(d, 504));
  drv::Settle(d);
  drv::Type("  Paris  ");
  drv::Key(VK_RETURN);
  drv::Settle(d);
  EXPECT_EQ(drv::CheckState(drv::FindById(d, 273)), BST_CHECKED) << "a basic rate card: ISDN B";
  EXPECT_EQ(drv::ListItems(drv::FindById(d, 275)), (std::vector<std::string>{"Any", "0", "1", "2", "3"}));
  EXPECT_TRUE(drv::Enabled(drv::FindById(d, 301)));
  ExpectPicture("fr_networks", d);

  // An empty name is refused with the Frame Relay editor's own text.
  drv::Key(VK_F2);
  drv::Settle(d);
  drv::Key(VK_DELETE);
  drv::Key(VK_RETURN);
  EXPECT_EQ(AnswerBox(d), "You must give a Frame Relay network name.");

  // The Frame Relay profile in its profile editor.
  drv::Click(drv::FindById(d, 304));
  HWND link = drv::WaitForWindow({-1, "", "Frame Relay Data Link Properties"}, 10000);
  ASSERT_TRUE(link);
  HWND n201 = drv::FindById(link, 1109);
  drv::Click(n201);
  SetWindowTextA(n201, "");
  drv::Type("1600");
  drv::Click(drv::FindById(link, IDOK));
  ASSERT_TRUE(drv::WaitGone(link));

  drv::Click(drv::FindById(d, 301));  // Apply
  drv::Settle(d);
  EXPECT_TRUE(gMessages.empty()) << gMessages.front();
  std::vector<NET_RECORD> stored = Stored();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_STREQ(stored[0].DisplayName, "Paris");
  EXPECT_STREQ(stored[0].StackName, "SFRB__CFGC_F000");
  BYTE len = 0;
  const BYTE* n = TLVFind(NETProfileTags(&stored[0].Profile[1]), 3, &len, stored[0].Profile[1].Length);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n[0] << 8 | n[1], 1600);
  EXPECT_FALSE(drv::Enabled(drv::FindById(d, 301))) << "nothing left to apply";

  // The menu of the right button on the network: Remove, answered No.
  HWND tree = drv::FindById(d, 283);
  ASSERT_TRUE(drv::ClickAt(tree, 24, 8, 1));
  HWND menu = drv::WaitForWindow({-1, "#32768", ""}, 10000);
  ASSERT_TRUE(menu);
  drv::Key('R');
  ASSERT_TRUE(drv::WaitGone(menu));
  EXPECT_EQ(AnswerBox(d, "No"), "Do you confirm the deletion of: Paris ?");
  EXPECT_EQ(Stored().size(), 1u);

  // Removed, and gone from the store on OK.
  drv::Click(drv::FindById(d, 501));
  EXPECT_EQ(AnswerBox(d, "Yes"), "Do you confirm the deletion of: Paris ?");
  drv::Click(drv::FindById(d, 306));
  ui.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_TRUE(Stored().empty());
  EXPECT_EQ(module.Networks, nullptr);
  EXPECT_TRUE(gMessages.empty()) << gMessages.front();
}

// Help opens the setup's help file at the editor's context (6 for Frame
// Relay); no help file is installed, which a box says.
TEST_F(NetworksEditor, HelpOpensTheEditorsHelpContext) {
  std::thread ui([&] { NETRunEditor(nullptr, NET_PROTOCOL_FR, &param); });
  HWND d = drv::WaitForWindow({-1, "", "Adapter [0]  Frame Relay protocol properties"}, 10000);
  ASSERT_TRUE(d);
  const int before = orb::ui::HelpRequestCount();
  drv::Click(drv::FindById(d, 9));
  EXPECT_NE(AnswerBox(d).find("is not installed"), std::string::npos);
  EXPECT_EQ(orb::ui::HelpRequestCount(), before + 1);
  const orb::ui::HelpRequest asked = orb::ui::LastHelpRequest();
  EXPECT_EQ(asked.file, "ORBSET.HLP");
  EXPECT_EQ(asked.command, static_cast<UINT>(HELP_CONTEXT));
  EXPECT_EQ(asked.data, 6u);
  drv::Click(drv::FindById(d, IDCANCEL));
  ui.join();
}

TEST_F(NetworksEditor, CancelAfterApplyKeepsWhatWasSavedAndReportsIt) {
  std::atomic<INT_PTR> result{-100};
  std::thread ui([&] { result = NETRunEditor(nullptr, NET_PROTOCOL_FR, &param); });
  HWND d = drv::WaitForWindow({-1, "", "Adapter [0]  Frame Relay protocol properties"}, 10000);
  ASSERT_TRUE(d);
  drv::Click(drv::FindById(d, 504));
  drv::Settle(d);
  drv::Key(VK_RETURN);  // the name given
  drv::Click(drv::FindById(d, 301));
  drv::Click(drv::FindById(d, 504));
  drv::Settle(d);
  drv::Key(VK_RETURN);
  drv::Click(drv::FindById(d, IDCANCEL));
  ui.join();
  EXPECT_EQ(result.load(), 1);
  std::vector<NET_RECORD> stored = Stored();
  ASSERT_EQ(stored.size(), 1u) << "the network added after Apply is not saved";
  EXPECT_STREQ(stored[0].DisplayName, "Frame Relay Network");
  NET_RECORD* reference = static_cast<NET_RECORD*>(module.Networks);
  ASSERT_NE(reference, nullptr);
  EXPECT_EQ(reference->Next, nullptr);
}

// The X.25 editor on the basic rate card with its ISDN module: a network on
// the B channel (stored in X.32 form), moved to the D channel, where it has
// no frame level.
TEST_F(NetworksEditor, AnX25NetworkMovedToTheDChannelLosesItsFrameLevel) {
  // The card's module list with the ISDN module in front, as long as the test runs.
  struct Front {
    CARD_SLOT& slot;
    FWM_NODE node{};
    explicit Front(CARD_SLOT& s) : slot(s) {
      node.Row = -1;
      node.Protocol.ModuleId = 16;
      node.Next = slot.Modules.First;
      slot.Modules.First = &node;
    }
    ~Front() { slot.Modules.First = node.Next; }
  };
  CARD_SLOT& slot = store->Slots[0];
  Front isdn(slot);
  module.Protocol.ModuleId = NET_X25_MODULE;

  std::atomic<INT_PTR> result{-100};
  std::thread ui([&] { result = NETRunEditor(nullptr, NET_PROTOCOL_X25, &param); });
  HWND d = drv::WaitForWindow({-1, "", "Adapter [0]  X.25 protocol properties"}, 10000);
  ASSERT_TRUE(d);
  EXPECT_NE(LoadIconA(DLGModule(), MAKEINTRESOURCEA(3012)), nullptr);
  EXPECT_NE(SendMessageA(drv::FindById(d, 504), BM_GETIMAGE, IMAGE_ICON, 0), 0);
  drv::Click(drv::FindById(d, 504));
  drv::Settle(d);
  drv::Key(VK_RETURN);
  drv::Settle(d);
  EXPECT_EQ(drv::CheckState(drv::FindById(d, 273)), BST_CHECKED);
  EXPECT_TRUE(drv::Enabled(drv::FindById(d, 272))) << "ISDN D on a basic rate card with the ISDN module";
  EXPECT_TRUE(drv::Enabled(drv::FindById(d, 302)));
  // The packet level shows the X.32 equipment of an ISDN B network.
  drv::Click(drv::FindById(d, 303));
  HWND packet = drv::WaitForWindow({-1, "", "X.25 Packet Level Properties"}, 10000);
  ASSERT_TRUE(packet);
  EXPECT_EQ(drv::Text(drv::FindById(packet, 1076)), "DXE");
  drv::Click(drv::FindById(packet, IDCANCEL));
  ASSERT_TRUE(drv::WaitGone(packet));

  drv::Click(drv::FindById(d, 272));
  drv::Settle(d);
  EXPECT_FALSE(drv::Enabled(drv::FindById(d, 302))) << "no frame level on the D channel";
  EXPECT_FALSE(drv::Enabled(drv::FindById(d, 505)));
  drv::Click(drv::FindById(d, 306));
  ui.join();
  EXPECT_EQ(result.load(), 1);
  EXPECT_TRUE(gMessages.empty()) << gMessages.front();

  NET_RECORD* back = nullptr;
  ASSERT_TRUE(NETX25LoadAll(&back, &slot));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->AccessType, NET_ACCESS_ISDN_D);
  EXPECT_STREQ(NETProfileName(&back->Profile[0]), "PS16__CFGC_X000");
  EXPECT_STREQ(NETProfileName(&back->Profile[1]), "");
  EXPECT_FALSE(NETX25IsDual(back));
  NETListFree(&back);
}

// The tooltips a window owns.
std::vector<HWND> TipsOf(HWND owner) {
  struct Found {
    HWND owner;
    std::vector<HWND> tips;
  } found{owner, {}};
  EnumThreadWindows(
      GetWindowThreadProcessId(owner, nullptr),
      [](HWND w, LPARAM lp) {
        auto* f = reinterpret_cast<Found*>(lp);
        char cls[64] = "";
        GetClassNameA(w, cls, sizeof cls);
        if (std::string(cls) == TOOLTIPS_CLASS && GetWindow(w, GW_OWNER) == f->owner) f->tips.push_back(w);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found.tips;
}

// Each editor has one tooltip, the dialog's: the pointer resting on Add
// shows "Create a network" once.
TEST_F(NetworksEditor, OneTooltipNamesTheAddButton) {
  const struct {
    DWORD protocol, module;
    const char* title;
  } editors[] = {{NET_PROTOCOL_FR, NET_FR_MODULE, "Adapter [0]  Frame Relay protocol properties"},
                 {NET_PROTOCOL_X25, NET_X25_MODULE, "Adapter [0]  X.25 protocol properties"}};
  for (const auto& e : editors) {
    SCOPED_TRACE(e.title);
    module.Protocol.ModuleId = e.module;
    std::thread ui([&] { NETRunEditor(nullptr, e.protocol, &param); });
    HWND d = drv::WaitForWindow({-1, "", e.title}, 10000);
    ASSERT_TRUE(d);
    const std::vector<HWND> tips = TipsOf(d);
    EXPECT_EQ(tips.size(), 1u);
    RECT add{};
    GetWindowRect(drv::FindById(d, 504), &add);
    orb::ui::InjectMouse(orb::ui::MouseAction::Move, 0, POINT{(add.left + add.right) / 2, (add.top + add.bottom) / 2});
    std::vector<HWND> shown;
    EXPECT_TRUE(orb::test::Eventually([&] {
      shown.clear();
      for (HWND t : tips)
        if (IsWindowVisible(t)) shown.push_back(t);
      return !shown.empty();
    })) << "no tip shown";
    EXPECT_EQ(shown.size(), 1u);
    for (HWND t : shown) EXPECT_EQ(drv::Text(t), "Create a network");
    drv::Click(drv::FindById(d, IDCANCEL));
    ui.join();
  }
}

}  // namespace
