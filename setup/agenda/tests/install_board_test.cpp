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
#include "testsupport/registry.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "agenda/agenda.h"
#include "agenda/callmgr.h"
#include "agenda/configure.h"
#include "agenda/install.h"
#include "agenda/ports.h"
#include "agenda/restart.h"
#include "agenda/store.h"
#include "agenda/wan.h"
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

// The status of a stored object; false when the store does not hold it.
bool Stored(DWORD card, DWORD kind, const char* name, DWORD* status = nullptr) {
  GT4_HANDLE c = AGDOpenClient();
  DWORD st = 0, code = 0, size = 0;
  bool ok = c && AGDReadStatus(c, card, kind, name, &st, &code, &size);
  AGDCloseClient(c);
  if (status) *status = st;
  return ok;
}

TEST_F(BoardRestart, AnInstalledModemCardIsConfiguredAndItsObjectsLoaded) {
  CARD_SLOT& slot = store->Slots[2];
  const std::string instance = orb::host::BoardInstancePath(2, 0x9033);
  ASSERT_EQ(slot.HRes.DigitalModems, 8);
  // The serial child asks for more COM ports than the card has modems.
  slot.HRes.ComPorts = 12;
  ASSERT_TRUE(CFGSyncChildFlag(instance.c_str(), &slot, 0));
  slot.Changed = 0;
  ASSERT_FALSE(Stored(2, AGD_KIND_STACK, AGD_CM_STACK));

  CFG_CONFIGURE context{nullptr, instance.c_str(), 2, 0, 0};
  ASSERT_TRUE(CFGConfigureCard(&context, &slot));
  EXPECT_EQ(slot.HRes.ComPorts, 8) << "lowered to the digital modems";
  CARD_SLOT read{};
  ASSERT_TRUE(CFGSyncChildFlag(instance.c_str(), &read, 1));
  EXPECT_EQ(read.HRes.ComPorts, 8);
  auto again = std::make_unique<CFG_STORE>();
  CFGLoadStore(again.get(), "");
  EXPECT_EQ(again->Slots[2].HRes.ComPorts, 8) << "the card key was written";
  CFGFreeStore(again.get());
  // The port profiles are in the board store, the call manager's objects
  // too, and the running board has them loaded.
  for (auto& kind : slot.Ports)
    for (PPF_PORT& r : kind) EXPECT_EQ(r.Changed, 0u);
  DWORD status = 0;
  EXPECT_TRUE(Stored(2, AGD_KIND_SVR, "ISDN_PORT_PRI0", &status));
  EXPECT_TRUE(Stored(2, AGD_KIND_STACK, AGD_CM_STACK, &status));
  EXPECT_TRUE(AGDIsLoaded(status)) << std::hex << status;

  // The same device installed again keeps the count its child has.
  slot.HRes.ComPorts = 12;
  ASSERT_TRUE(CFGSyncChildFlag(instance.c_str(), &slot, 0));
  CFG_CONFIGURE same{nullptr, instance.c_str(), 2, 0, 1};
  ASSERT_TRUE(CFGConfigureCard(&same, &slot));
  EXPECT_EQ(slot.HRes.ComPorts, 12);
}

TEST_F(BoardRestart, OnlyACardOnTheMvipBusOrWithModemsGetsTheCallManagersObjects) {
  CARD_SLOT& slot = store->Slots[0];
  slot.HRes.ShareOnMvip = 0;
  CFG_CONFIGURE context{nullptr, "", 0, 0, 0};
  ASSERT_TRUE(CFGConfigureCard(&context, &slot));
  EXPECT_FALSE(Stored(0, AGD_KIND_STACK, AGD_CM_STACK));
  EXPECT_TRUE(Stored(0, AGD_KIND_SVR, "ISDN_PORT_BRI0"));
  slot.HRes.ShareOnMvip = 1;
  ASSERT_TRUE(CFGConfigureCard(&context, &slot));
  EXPECT_TRUE(Stored(0, AGD_KIND_STACK, AGD_CM_STACK));
}

TEST_F(BoardRestart, AnUpgradeWritesTheCardsWanValuesIntoTheAdapter) {
  // The WAN values are those of the working store's card.
  CFG_STORE* working = CFGStore(CFG_WORKING);
  CFGLoadStore(working, "C:\\Program Files\\Corvane");
  CARD_SLOT& slot = working->Slots[1];
  WAN_ENDPOINT_DESC before{};
  ASSERT_FALSE(WANReadAdapterValues(slot.DriverKey, &before) && before.Total != 0)
      << "the default machine's adapter has no WAN values yet";
  // The older installation left the adapter's D-channel keys.
  const std::string adapter = std::string("System\\CurrentControlSet\\Control\\Class\\") + slot.DriverKey;
  for (const char* d : {"\\0", "\\1"}) ASSERT_TRUE(orb::test::SetMachineDword(adapter + d, "IsdnNumBChannels", 0));
  CFG_CONFIGURE context{nullptr, "", 1, 1, 0};
  ASSERT_TRUE(CFGConfigureCard(&context, &slot));
  WAN_ENDPOINT_DESC written{}, card{};
  EXPECT_TRUE(WANReadAdapterValues(slot.DriverKey, &written)) << GetLastError();
  EXPECT_TRUE(WANReadCardEndpoints(slot.DriverKey, &card)) << GetLastError();
  CFGFreeStore(working);
  EXPECT_EQ(written.Total, card.Total);
  EXPECT_GT(written.Total, 0u);
  EXPECT_EQ(written.Ports, 2u);
}

TEST_F(BoardRestart, ConfiguringWithoutTheHostApiDriverFailsWithItsMessage) {
  orb::host::Stop();
  CARD_SLOT& slot = store->Slots[0];
  static std::vector<DWORD> shown;
  shown.clear();
  AGDSetMessageHook([](HWND, DWORD, DWORD textId, DWORD, const char*) -> INT {
    shown.push_back(textId);
    return 0;
  });
  CFG_CONFIGURE context{nullptr, "", 0, 0, 0};
  EXPECT_FALSE(CFGConfigureCard(&context, &slot));
  AGDSetMessageHook(nullptr);
  EXPECT_NE(GetLastError(), 0u);
  EXPECT_EQ(shown, (std::vector<DWORD>{15039}));
  EXPECT_EQ(slot.Card.Running, 0u);
  ASSERT_TRUE(orb::host::Start());
}

}  // namespace
