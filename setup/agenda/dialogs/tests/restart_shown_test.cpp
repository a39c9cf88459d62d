// The restart of an adapter shown in the progress dialog, against the kernel
// host run in this process: each step's text and bar, the closing message of
// a restart that brought the board up, and the message of one that failed.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "board/image.h"
#include "host/host.h"
#include "testsupport/machine_root.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "shown.h"
#include "agenda/restart.h"
#include "agenda/store.h"
#include "ui/commctrl.h"
#include "win32/error.h"

namespace {

using shown::drv::Text;
namespace drv = shown::drv;

class ShownRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(res.lib);
    ASSERT_TRUE(orb::host::WriteDefaultMachine());
    const DWORD types[3] = {0x9003, 0x9013, 0x9033};
    const std::vector<UCHAR> lines[3] = {{3, 3, 3, 3}, {4, 4}, {4, 4, 5}};
    for (ULONG n = 0; n < 3; ++n) {
      orb::board::ImageDescription d;
      d.cardType = types[n];
      d.serial = 0x00012340 + n;
      d.lines = lines[n];
      d.idents = {"ORBOS KERNEL VERSION 4.2 ON K510 FOR PPC (C) Corvane"};
      ASSERT_TRUE(orb::board::WriteImage(orb::board::DefaultImagePath(n), d));
    }
    ASSERT_TRUE(orb::host::Start());
    CFGLoadStore(store.get(), "C:\\Program Files\\Corvane");
  }
  void TearDown() override {
    CFGFreeStore(store.get());
    orb::host::Stop();
  }
  // The progress dialog of the restart, once shown (the messages over it
  // have the same caption).
  HWND Progress() {
    return drv::WaitForWindowHolding({-1, "", "Firmware loading"}, {-1, PROGRESS_CLASS, ""}, 10000);
  }
  orb::test::TempMachineRoot root;
  shown::Resources res;
  std::unique_ptr<CFG_STORE> store = std::make_unique<CFG_STORE>();
  shown::NotingView view;
};

TEST_F(ShownRestart, EachStepInTheBarAndTheGatewayMessageOverTheDialog) {
  CARD_SLOT& slot = store->Slots[1];
  ASSERT_EQ(slot.Card.Running, 1u);
  view.pictureAt = "Loading firmware";
  shown::UiRun<DWORD> ui([&] { return RSTRestartCardShown(nullptr, &slot, &view); });
  HWND progress = Progress();
  ASSERT_TRUE(progress);
  // The adapter is up: the closing message opens over the progress.
  HWND gateway = drv::WaitForDialog(progress, 30000);
  ASSERT_TRUE(gateway);
  EXPECT_EQ(GetWindow(gateway, GW_OWNER), progress);
  EXPECT_TRUE(drv::FindByText(gateway, "The protocols configuration loading is completed; the gateway is active."));
  EXPECT_EQ(Text(drv::FindById(progress, IDC_PROGRESS_TEXT)), "Communication adapter loaded");
  EXPECT_EQ(SendDlgItemMessageA(progress, IDC_PROGRESS_BAR, PBM_GETPOS, 0, 0), 100);
  EXPECT_TRUE(drv::Visible(drv::FindById(progress, IDC_PROGRESS_ICON)));
  // Asked for its default button, the dialog neither moves the bar nor ends.
  SendMessageA(progress, DM_GETDEFID, 0, 0);
  SendMessageA(progress, DM_SETDEFID, IDOK, 0);
  EXPECT_EQ(Text(drv::FindById(progress, IDC_PROGRESS_TEXT)), "Communication adapter loaded");
  EXPECT_EQ(SendDlgItemMessageA(progress, IDC_PROGRESS_BAR, PBM_GETPOS, 0, 0), 100);
  EXPECT_TRUE(IsWindow(progress));

  drv::Click(drv::FindById(gateway, IDOK));

  EXPECT_EQ(ui.Join(), 0u);
  EXPECT_TRUE(drv::WaitGone(progress));
  EXPECT_EQ(slot.ResetResult, 0u);
  EXPECT_EQ(slot.Card.Running, 1u);
  EXPECT_EQ(view.Shown(), (std::vector<std::string>{
                              "Firmware loading @0", "Stopping sessions @20", "<pause 5000>",
                              "Stopping sessions @30", "<pause 5000>", "Stopping adapter @40",
                              "Starting communication adapter @60", "<pause 5000>", "Loading firmware @80",
                              "Communication adapter loaded @100"}));
  EXPECT_TRUE(CFGControlDevice(1, CFG_CHECK_ADAPTER, nullptr));
  shown::ExpectPicture("progress_loading_firmware", view.picture);
}

TEST_F(ShownRestart, AFailedStartIsShownOverTheDialogAndReportedAsFailed) {
  CARD_SLOT& slot = store->Slots[1];
  // The image the adapter loads at its restart is no image at all.
  ASSERT_TRUE(orb::board::WriteImageBytes(orb::board::DefaultImagePath(1), {'n', 'o', ' ', 'e', 'l', 'f'}));
  shown::UiRun<DWORD> ui([&] { return RSTRestartCardShown(nullptr, &slot, &view); });
  HWND progress = Progress();
  ASSERT_TRUE(progress);
  HWND box = drv::WaitForDialog(progress, 30000);
  ASSERT_TRUE(box);
  EXPECT_EQ(Text(box), "Firmware loading");
  const std::string text = drv::MessageBoxText(box);
  EXPECT_EQ(Text(drv::FindById(progress, IDC_PROGRESS_TEXT)), "Loading firmware");
  drv::AnswerMessageBox(box, "OK");

  const DWORD result = ui.Join();
  EXPECT_NE(result, 0u) << "a failed restart is not a success";
  EXPECT_EQ(slot.ResetResult, result);
  EXPECT_EQ(text, "Error " + std::to_string(result) + " while starting adapter.");
  EXPECT_EQ(slot.Card.Running, 0u);
  EXPECT_TRUE(drv::WaitGone(progress));
  EXPECT_EQ(view.Shown().back(), "Loading firmware @80");
  EXPECT_FALSE(CFGControlDevice(1, CFG_CHECK_ADAPTER, nullptr));
}

}  // namespace
