// Firmware installation and adapter restart against the kernel host run in
// this process: a new image installed for card 1 from drive A:, the adapter
// restarted through the core driver's control device, and the board running
// the new image afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "board/image.h"
#include "host/host.h"
#include "install_face.h"
#include "testsupport/machine_root.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "agenda/install.h"
#include "agenda/restart.h"
#include "agenda/store.h"
#include "firmware/spk_file.h"
#include "prim/prim.h"
#include "win32/error.h"

namespace {

using orb::test::RecordingView;

constexpr ULONG kOldSerial = 0x00012341;
constexpr ULONG kNewSerial = 0x00077777;

orb::board::ImageDescription Card1(ULONG serial, const char* isdnVersion) {
  orb::board::ImageDescription d;
  d.cardType = 0x9013;
  d.serial = serial;
  d.lines = {4, 4};
  d.idents = {"ORBOS KERNEL VERSION 4.2 ON K510 FOR PPC (C) Corvane",
              std::string("ISDN Q931 VERSION ") + isdnVersion + " ON K510 FOR ORBOS WITH NONE (C) Corvane",
              "PPP LINK VERSION 1.3 ON K510 FOR ORBOS (C) Corvane"};
  return d;
}

std::string IsdnVersion(const CARD_SLOT& s) {
  const FWM_NODE* isdn = FWMFind(s.Modules.First, FWM_MODULE_ISDN);
  return isdn && isdn->Protocol.Field[1] ? isdn->Protocol.Field[1] : "<none>";
}

// The texts a restart showed, its pauses among them.
const std::vector<std::string> kRunningRestart = {
    "Firmware loading", "Stopping sessions", "<pause 5000>", "Stopping sessions", "<pause 5000>",
    "Stopping adapter", "Starting communication adapter", "<pause 5000>", "Loading firmware",
    "Communication adapter loaded"};

class BoardRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(orb::host::WriteDefaultMachine());
    const DWORD types[3] = {0x9003, 0x9013, 0x9033};
    const std::vector<UCHAR> lines[3] = {{3, 3, 3, 3}, {4, 4}, {4, 4, 5}};
    for (ULONG n = 0; n < 3; ++n) {
      orb::board::ImageDescription d = Card1(0x00012340 + n, "2.1");
      d.cardType = types[n];
      d.lines = lines[n];
      ASSERT_TRUE(orb::board::WriteImage(orb::board::DefaultImagePath(n), d));
    }
    ASSERT_TRUE(orb::host::Start());
    CFGLoadStore(store.get(), "C:\\Program Files\\Corvane");
  }
  void TearDown() override {
    CFGFreeStore(store.get());
    orb::host::Stop();
  }
  orb::test::TempMachineRoot root;
  std::unique_ptr<CFG_STORE> store = std::make_unique<CFG_STORE>();
};

TEST_F(BoardRestart, ANewImageInstalledForCard1RunsAfterTheAdapterRestart) {
  CARD_SLOT& slot = store->Slots[1];
  ASSERT_EQ(slot.Card.Running, 1u);
  ASSERT_EQ(IsdnVersion(slot), "2.1");
  DWORD serial = 0;
  ASSERT_TRUE(PRIMReadSerialNumber(1, &serial));
  ASSERT_EQ(serial, kOldSerial);

  // The new image on drive A: under the card type's name, as a container.
  std::filesystem::create_directories(root.path() + "/drives/a");
  ASSERT_TRUE(orb::board::WriteImage("A:\\CVNPPR.BIN", Card1(kNewSerial, "3.7")));
  SPK_FILE record{};
  std::snprintf(record.SourcePath, sizeof record.SourcePath, "A:\\CVNPPR.BIN");
  ASSERT_EQ(SPKCompressFile(&record), 0u);
  ASSERT_TRUE(DeleteFileA("A:\\CVNPPR.BIN"));
  orb::test::RecordingFace face;
  face.answers[14061] = PRG_IDYES;
  ASSERT_TRUE(FWIInstall(&face, store.get(), 1, TRUE, nullptr));
  EXPECT_TRUE(face.view.messages.empty());

  // The board still runs the old image until the adapter is restarted.
  ASSERT_TRUE(PRIMReadSerialNumber(1, &serial));
  EXPECT_EQ(serial, kOldSerial);

  RecordingView view;
  EXPECT_EQ(RSTRestartCard(&slot, &view), 0u);
  EXPECT_EQ(slot.ResetResult, 0u);
  EXPECT_EQ(slot.Card.Running, 1u);
  EXPECT_EQ(view.steps, kRunningRestart);
  EXPECT_EQ(view.positions.back(), 100u);
  EXPECT_EQ(view.dialogs, (std::vector<DWORD>{PRG_DIALOG_GATEWAY_ACTIVE}));
  EXPECT_EQ(view.ends, (std::vector<DWORD>{1}));
  EXPECT_TRUE(view.messages.empty());

  // The board came up on the new image: its serial number from the running
  // board, its identification texts from the image it runs.
  ASSERT_TRUE(PRIMReadSerialNumber(1, &serial));
  EXPECT_EQ(serial, kNewSerial);
  ASSERT_TRUE(CFGIdentifyFirmware(&slot, nullptr, nullptr, 0));
  EXPECT_EQ(IsdnVersion(slot), "3.7");
  const FWM_NODE* isdn = FWMFind(slot.Modules.First, FWM_MODULE_ISDN);
  ASSERT_NE(isdn, nullptr);
  EXPECT_EQ(isdn->Protocol.State, static_cast<DWORD>(FWM_MODULE_RUNNING));
  // The other boards were not touched.
  ASSERT_TRUE(PRIMReadSerialNumber(0, &serial));
  EXPECT_EQ(serial, 0x00012340u);
}

TEST_F(BoardRestart, AnAdapterThatFailsToStartIsReportedAsFailed) {
  CARD_SLOT& slot = store->Slots[1];
  ASSERT_EQ(slot.Card.Running, 1u);
  // The image the adapter loads at its restart is no image at all.
  ASSERT_TRUE(orb::board::WriteImageBytes(orb::board::DefaultImagePath(1), {'n', 'o', ' ', 'e', 'l', 'f'}));
  RecordingView view;
  DWORD result = RSTRestartCard(&slot, &view);
  EXPECT_NE(result, 0u) << "a failed restart is not a success";
  EXPECT_EQ(slot.ResetResult, result);
  EXPECT_EQ(slot.Card.Running, 0u);
  EXPECT_EQ(view.ends, (std::vector<DWORD>{0}));
  ASSERT_EQ(view.messages.size(), 1u);
  EXPECT_EQ(view.messages[0].textId, 15038u);
  EXPECT_EQ(view.messages[0].text, "Error " + std::to_string(result) + " while starting adapter.");
  EXPECT_TRUE(view.dialogs.empty());
  EXPECT_FALSE(CFGControlDevice(1, CFG_CHECK_ADAPTER, nullptr));
}

TEST_F(BoardRestart, AnAdapterNotRunningIsOnlyOpened) {
  CARD_SLOT& slot = store->Slots[2];
  DWORD error = 0;
  ASSERT_TRUE(CFGControlDevice(2, RST_CLOSE_ADAPTER, &error)) << error;
  ASSERT_FALSE(CFGControlDevice(2, CFG_CHECK_ADAPTER, nullptr));
  slot.Card.Running = 0;
  RecordingView view;
  EXPECT_EQ(RSTRestartCard(&slot, &view), 0u);
  EXPECT_EQ(view.steps, (std::vector<std::string>{"Firmware loading", "Starting communication adapter",
                                                  "<pause 5000>", "Loading firmware",
                                                  "Communication adapter loaded"}));
  EXPECT_EQ(slot.Card.Running, 1u);
  EXPECT_TRUE(CFGControlDevice(2, CFG_CHECK_ADAPTER, nullptr));
}

}  // namespace
