// Installation of a card's firmware image from drive A: or a chosen file, on
// a machine root without a running kernel host.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agenda/install.h"
#include "agenda/store.h"
#include "board/image.h"
#include "firmware/spk_file.h"
#include "install_face.h"
#include "testsupport/machine_root.h"
#include "testsupport/registry.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/handle.h"
#include "win32/registry.h"

namespace {

using orb::test::RecordingFace;

const std::string kDrivers = "C:\\WINNT\\system32\\drivers\\";

std::vector<UCHAR> Image(ULONG serial, const char* isdnVersion) {
  orb::board::ImageDescription d;
  d.cardType = 0x9003;
  d.serial = serial;
  d.idents = {"ORBOS KERNEL VERSION 4.2 ON K510 FOR PPC (C) Corvane",
              std::string("ISDN Q931 VERSION ") + isdnVersion + " ON K510 FOR ORBOS WITH NONE (C) Corvane"};
  return orb::board::BuildImage(d);
}

std::vector<UCHAR> Read(const std::string& path) {
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                         nullptr);
  if (f == INVALID_HANDLE_VALUE) return {};
  std::vector<UCHAR> bytes(GetFileSize(f, nullptr));
  DWORD got = 0;
  if (!bytes.empty() && !ReadFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) got = 0;
  CloseHandle(f);
  bytes.resize(got);
  return bytes;
}

// The version field of the ISDN module in a slot's module list.
std::string IsdnVersion(const CARD_SLOT& s) {
  const FWM_NODE* isdn = FWMFind(s.Modules.First, FWM_MODULE_ISDN);
  return isdn && isdn->Protocol.Field[1] ? isdn->Protocol.Field[1] : "<none>";
}

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Compresses a file into its container next to it and removes the file.
std::string Compress(const std::string& path) {
  SPK_FILE record{};
  std::snprintf(record.SourcePath, sizeof record.SourcePath, "%s", path.c_str());
  if (SPKCompressFile(&record) != 0) return "";
  DeleteFileA(path.c_str());
  return record.OutputPath;
}

class Installation : public ::testing::Test {
 protected:
  void SetUp() override {
    std::memset(store.get(), 0, sizeof(CFG_STORE));
    CARD_SLOT& s = store->Slots[1];
    CFGInitSlot(&s, 1);
    s.Card.State = 2;
    s.TypeIndex = static_cast<DWORD>(CFGFindCardType(0x9003));
    s.LineVariant = CFG_VARIANT_ISDN;
    ASSERT_TRUE(orb::board::WriteImageBytes(kDrivers + "CVNCARD1.BIN", old));
  }
  void TearDown() override { CFGFreeStore(store.get()); }
  void MakeDriveA() { std::filesystem::create_directories(root.path() + "/drives/a"); }
  std::vector<std::string> Searched() const {
    std::vector<std::string> s;
    for (const std::string& step : face.view.steps)
      if (step.rfind("Searching file: ", 0) == 0) s.push_back(step.substr(16));
    return s;
  }
  bool StepShown(const std::string& text) const {
    for (const std::string& step : face.view.steps)
      if (step == text) return true;
    return false;
  }

  orb::test::TempMachineRoot root;
  std::unique_ptr<CFG_STORE> store = std::make_unique<CFG_STORE>();
  RecordingFace face;
  const std::vector<UCHAR> old = Image(0x111, "2.1");
  const std::vector<UCHAR> fresh = Image(0x222, "3.7");
};

TEST_F(Installation, AContainerOfTheTypeOnDriveAIsExpandedInstalledAndKeptAsTheDefault) {
  MakeDriveA();
  ASSERT_TRUE(orb::board::WriteImageBytes("A:\\CVNPBT.BIN", fresh));
  const std::string container = Compress("A:\\CVNPBT.BIN");
  ASSERT_EQ(container, "A:\\CVNPBT.~IN");
  face.answers[14061] = PRG_IDYES;

  ASSERT_TRUE(FWIInstall(&face, store.get(), 1, TRUE, nullptr));
  EXPECT_EQ(Read(kDrivers + "CVNCARD1.BIN"), fresh);
  EXPECT_EQ(Searched(), (std::vector<std::string>{"CVNPBT.BIN", "CVNPBT.~IN"}));
  EXPECT_TRUE(StepShown("Expanding file: CVNPBT.~IN"));
  EXPECT_TRUE(StepShown("Renaming file: CVNPBT.BIN"));
  EXPECT_EQ(face.confirmedSource, "A:\\CVNPBT.~IN");
  ASSERT_EQ(face.messages.size(), 1u);
  EXPECT_EQ(face.messages[0].textId, 14061u);
  EXPECT_NE(face.messages[0].text.find("K510-4P-BRI-ST\r\rDo you want to use this file"), std::string::npos);
  // The container is kept as the type's default, as it came from the medium.
  EXPECT_EQ(Read(kDrivers + "CVNPBT.~IN"), Read(container));
  EXPECT_FALSE(Exists(kDrivers + "ELFCODE$.$$$"));
  EXPECT_TRUE(face.view.messages.empty());
  EXPECT_EQ(face.view.ends, (std::vector<DWORD>{1, 1}));
  // Each step stays readable; the bar never leaves its range.
  EXPECT_EQ(face.view.pauses.size(), face.view.steps.size());
  for (WORD p : face.view.positions) EXPECT_LE(p, 100);
  // The working store's slot is changed only through the installed file.
  EXPECT_EQ(FWMCount(&store->Slots[1].Modules), 0u);
}

TEST_F(Installation, ThePlainInstalledNameIsFetchedWithoutRenamingAndNoDefaultIsKeptOnNo) {
  MakeDriveA();
  ASSERT_TRUE(orb::board::WriteImageBytes("A:\\CVNCARD1.BIN", fresh));
  face.answers[14061] = PRG_IDNO;

  ASSERT_TRUE(FWIInstall(&face, store.get(), 1, TRUE, nullptr));
  EXPECT_EQ(Read(kDrivers + "CVNCARD1.BIN"), fresh);
  EXPECT_EQ(Searched(), (std::vector<std::string>{"CVNPBT.BIN", "CVNPBT.~IN", "CVNCARD1.BIN"}));
  for (const std::string& step : face.view.steps) {
    EXPECT_EQ(step.find("Renaming"), std::string::npos) << step;
    EXPECT_EQ(step.find("Expanding"), std::string::npos) << step;
  }
  EXPECT_FALSE(Exists(kDrivers + "CVNPBT.~IN")) << "No: the image is installed without the default copy";
  EXPECT_FALSE(Exists(kDrivers + "CVNPBT.BIN"));
  EXPECT_FALSE(Exists(kDrivers + "ELFCODE$.$$$"));
}

TEST_F(Installation, AChosenFileIsInstalledAndOneThatIsNoImageBringsTheSourceDialogBack) {
  ASSERT_TRUE(CreateDirectoryA("C:\\images", nullptr));
  ASSERT_TRUE(orb::board::WriteImageBytes("C:\\images\\notes.txt", {'h', 'e', 'l', 'l', 'o'}));
  ASSERT_TRUE(orb::board::WriteImageBytes("C:\\images\\new.elf", fresh));
  face.sources.push_back([](FW_INSTALL* i) { return FWIChooseFile(i, "C:\\images\\notes.txt") ? 1 : 0; });
  face.sources.push_back([](FW_INSTALL* i) { return FWIChooseFile(i, "C:\\images\\new.elf") ? 1 : 0; });
  face.answers[14061] = PRG_IDCANCEL;  // any answer but Yes: no default copy

  ASSERT_TRUE(FWIInstall(&face, store.get(), 1, FALSE, nullptr));
  ASSERT_EQ(face.messages.size(), 2u);
  EXPECT_EQ(face.messages[0].textId, 15056u);
  EXPECT_EQ(face.messages[0].text, "This file is not an adapter firmware!\r C:\\images\\notes.txt");
  EXPECT_EQ(face.messages[1].textId, 14061u);
  // The source dialog came back with the candidates of the card again.
  ASSERT_EQ(face.candidatesShown.size(), 2u);
  const std::vector<std::string> candidates = {"CVNPBT.BIN", "CVNPBT.~IN", "CVNCARD1.BIN", "CVNCARD1.~IN"};
  EXPECT_EQ(face.candidatesShown[0], candidates);
  EXPECT_EQ(face.candidatesShown[1], candidates);
  EXPECT_EQ(face.confirmations, 1);
  EXPECT_EQ(Read(kDrivers + "CVNCARD1.BIN"), fresh);
  EXPECT_FALSE(Exists(kDrivers + "CVNPBT.~IN"));
  EXPECT_FALSE(Exists(kDrivers + "ELFCODE$.$$$"));
}

TEST_F(Installation, ADamagedContainerIsRefusedAndNothingIsReplaced) {
  MakeDriveA();
  ASSERT_TRUE(orb::board::WriteImageBytes("A:\\CVNPBT.BIN", fresh));
  const std::string container = Compress("A:\\CVNPBT.BIN");
  std::vector<UCHAR> bytes = Read(container);
  ASSERT_GT(bytes.size(), 64u);
  bytes.resize(bytes.size() / 2);  // the payload ends early
  ASSERT_TRUE(orb::board::WriteImageBytes(container, bytes));
  face.answers[14061] = PRG_IDYES;

  EXPECT_FALSE(FWIInstall(&face, store.get(), 1, TRUE, nullptr));
  ASSERT_EQ(face.view.messages.size(), 1u) << "installing: no retry question after the first fetch";
  EXPECT_EQ(face.view.messages[0].textId, 15053u);
  EXPECT_EQ(face.view.messages[0].text.rfind("Unable to decompress \r ", 0), 0u);
  EXPECT_EQ(face.confirmations, 0);
  EXPECT_EQ(face.candidatesShown.size(), 1u) << "back to the source dialog, which was cancelled";
  EXPECT_EQ(Read(kDrivers + "CVNCARD1.BIN"), old);
  EXPECT_FALSE(Exists(kDrivers + "CVNPBT.~IN"));
  EXPECT_FALSE(Exists(kDrivers + "CVNPBT.BIN"));
  EXPECT_FALSE(Exists(kDrivers + "ELFCODE$.$$$")) << "a failed fetch leaves nothing behind";
}

TEST_F(Installation, AnInstalledFileInUseIsReplacedWhenTheMachineStartsAgain) {
  MakeDriveA();
  ASSERT_TRUE(orb::board::WriteImageBytes("A:\\CVNCARD1.BIN", fresh));
  face.answers[14061] = PRG_IDNO;
  const std::string installed = kDrivers + "CVNCARD1.BIN";
  HANDLE user = CreateFileA(installed.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(user, INVALID_HANDLE_VALUE);

  ASSERT_TRUE(FWIInstall(&face, store.get(), 1, TRUE, nullptr));
  EXPECT_TRUE(face.view.messages.empty());
  EXPECT_EQ(Read(installed), old) << "still in use";
  CloseHandle(user);
  EXPECT_EQ(Read(installed), old) << "until the machine starts again";
  orb::machine::PendingResult done = orb::machine::RunPendingFileOperations();
  EXPECT_EQ(done.failed, 0);
  EXPECT_GE(done.done, 1);
  EXPECT_EQ(Read(installed), fresh);
  // Nothing is left waiting beside it.
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA((kDrivers + "NEW*").c_str(), &found);
  EXPECT_EQ(find, INVALID_HANDLE_VALUE);
  if (find != INVALID_HANDLE_VALUE) FindClose(find);
}

TEST_F(Installation, ADriveWithoutAMediumEndsTheFetchWithoutTheRetryQuestion) {
  // Updating: the source dialog first; the fetch then offers a retry, but
  // not when drive A: has no medium.
  face.sources.push_back([](FW_INSTALL* i) { return FWIAcceptSource(i, "  A:\\  ") ? 1 : 0; });
  EXPECT_FALSE(FWIInstall(&face, store.get(), 1, FALSE, nullptr));
  EXPECT_EQ(Searched(), (std::vector<std::string>{"CVNPBT.BIN"}));
  EXPECT_TRUE(face.view.messages.empty());
  EXPECT_EQ(face.candidatesShown.size(), 2u);
  EXPECT_EQ(Read(kDrivers + "CVNCARD1.BIN"), old);
}

TEST_F(Installation, AMediumWithoutTheImageOffersARetryOnceTheSourceWasAsked) {
  MakeDriveA();
  face.sources.push_back([](FW_INSTALL* i) { return FWIAcceptSource(i, "A:\\") ? 1 : 0; });
  face.view.answers[15052] = PRG_IDCANCEL;
  EXPECT_FALSE(FWIInstall(&face, store.get(), 1, FALSE, nullptr));
  EXPECT_EQ(face.view.MessageIds(), (std::vector<DWORD>{15052}));
  EXPECT_EQ(face.view.messages[0].text, "Firmware file not found, or copy error.You can try again.");
  EXPECT_EQ(Searched().size(), 4u);
}

TEST_F(Installation, RetryLooksForEveryCandidateAgain) {
  MakeDriveA();
  face.sources.push_back([](FW_INSTALL* i) { return FWIAcceptSource(i, "A:\\") ? 1 : 0; });
  face.answers[14061] = PRG_IDNO;
  // The user puts the image on the medium and tries again.
  const std::vector<UCHAR> image = fresh;
  face.view.onMessage = [&image](DWORD textId) {
    EXPECT_EQ(textId, 15052u);
    EXPECT_TRUE(orb::board::WriteImageBytes("A:\\CVNCARD1.BIN", image));
    return PRG_IDRETRY;
  };
  ASSERT_TRUE(FWIInstall(&face, store.get(), 1, FALSE, nullptr));
  EXPECT_EQ(face.view.MessageIds(), (std::vector<DWORD>{15052}));
  EXPECT_EQ(Searched(), (std::vector<std::string>{"CVNPBT.BIN", "CVNPBT.~IN", "CVNCARD1.BIN", "CVNCARD1.~IN",
                                                  "CVNPBT.BIN", "CVNPBT.~IN", "CVNCARD1.BIN"}));
  EXPECT_EQ(Read(kDrivers + "CVNCARD1.BIN"), fresh);
}

TEST(InstallationCandidates, FollowTheCardTypeAndItsLine) {
  struct Case {
    DWORD type;  // 0: unknown
    DWORD variant;
    std::vector<std::string> names;
    const char* defaultName;
  } cases[] = {
      {0x9003, CFG_VARIANT_ISDN, {"CVNPBT.BIN", "CVNPBT.~IN", "CVNCARD3.BIN", "CVNCARD3.~IN"}, "CVNPBT.BIN"},
      {0x9010, CFG_VARIANT_ISDN, {"CVNPPR.BIN", "CVNPPR.~IN", "CVNPPRA.BIN", "CVNPPRA.~IN"}, "CVNPPR.BIN"},
      {0x9010, CFG_VARIANT_ATM, {"CVNPPRA.BIN", "CVNPPRA.~IN", "CVNPPR.BIN", "CVNPPR.~IN"}, "CVNPPRA.BIN"},
      {0x9053, CFG_VARIANT_LEASED, {"CVNMPR.BIN", "CVNMPR.~IN", "CVNMPRA.BIN", "CVNMPRA.~IN"}, "CVNMPR.BIN"},
      {0x9033, CFG_VARIANT_LEASED, {"CVNPMP.BIN", "CVNPMP.~IN", "CVNCARD3.BIN", "CVNCARD3.~IN"}, "CVNPMP.BIN"},
      {0, CFG_VARIANT_ISDN, {"", "", "CVNCARD3.BIN", "CVNCARD3.~IN"}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    SCOPED_TRACE(c.variant);
    auto install = std::make_unique<FW_INSTALL>();
    std::memset(install.get(), 0, sizeof(FW_INSTALL));
    install->Slot.Card.Slot = 3;
    install->Slot.TypeIndex = c.type ? static_cast<DWORD>(CFGFindCardType(c.type)) : 0;
    install->Slot.LineVariant = c.variant;
    FWIComputeCandidates(install.get());
    std::vector<std::string> names(install->Candidate, install->Candidate + FWI_CANDIDATES);
    EXPECT_EQ(names, c.names);
    EXPECT_STREQ(install->DefaultName, c.defaultName);
  }
}

TEST(InstallationSource, TheTypedDirectoryIsCheckedBeforeItIsTaken) {
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\WINNT"));
  struct Case {
    const char* text;
    bool accepted;
    const char* source;
  } cases[] = {
      {"  B:\\firmware  ", true, "B:\\firmware"}, {"A:", true, "A:"},
      {"\\images", true, "C:\\images"},           {"", false, "before"},
      {"   ", false, "before"},                   {".\\images", false, "before"},
      {"images", false, "before"},                {"A", false, "before"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto install = std::make_unique<FW_INSTALL>();
    std::memset(install.get(), 0, sizeof(FW_INSTALL));
    char source[CFG_PATH] = "before";
    install->SourceDirectory = source;
    EXPECT_EQ(FWIAcceptSource(install.get(), c.text) == TRUE, c.accepted);
    EXPECT_STREQ(source, c.source);
  }
}

TEST_F(Installation, ANewDeviceGetsItsTypesDefaultImage) {
  // No installed image: the type's default container is expanded into the
  // card's file.
  ASSERT_TRUE(DeleteFileA((kDrivers + "CVNCARD1.BIN").c_str()));
  ASSERT_TRUE(orb::board::WriteImageBytes(kDrivers + "CVNPBT.BIN", fresh));
  ASSERT_FALSE(Compress(kDrivers + "CVNPBT.BIN").empty());
  CARD_SLOT& s = store->Slots[1];
  ASSERT_TRUE(FWINewDevice(&face, store.get(), FALSE, &s, nullptr));
  EXPECT_EQ(Read(kDrivers + "CVNCARD1.BIN"), fresh);
  EXPECT_TRUE(Exists(kDrivers + "CVNPBT.~IN"));
  EXPECT_EQ(s.Modules.FirmwareState, static_cast<DWORD>(FWM_IMAGE_STOPPED));
  EXPECT_EQ(IsdnVersion(s), "3.7");

  // Reinstalled over an existing image: the default is expanded over it.
  ASSERT_TRUE(orb::board::WriteImageBytes(kDrivers + "CVNCARD1.BIN", old));
  ASSERT_TRUE(FWINewDevice(&face, store.get(), TRUE, &s, &s));
  EXPECT_EQ(Read(kDrivers + "CVNCARD1.BIN"), fresh);

  // The same type as before with its own image beside it: kept.
  ASSERT_TRUE(orb::board::WriteImageBytes(kDrivers + "CVNCARD1.BIN", old));
  ASSERT_TRUE(orb::board::WriteImageBytes(kDrivers + "CVNPBT.BIN", fresh));
  ASSERT_TRUE(FWINewDevice(&face, store.get(), FALSE, &s, &s));
  EXPECT_EQ(Read(kDrivers + "CVNCARD1.BIN"), old);
  EXPECT_TRUE(face.messages.empty());

  // A card whose type is not known yet is left alone.
  s.Card.State = 1;
  ASSERT_TRUE(DeleteFileA((kDrivers + "CVNCARD1.BIN").c_str()));
  EXPECT_TRUE(FWINewDevice(&face, store.get(), FALSE, &s, nullptr));
  EXPECT_FALSE(Exists(kDrivers + "CVNCARD1.BIN"));
}

TEST_F(Installation, TheDeviceFirmwareStepInstallsTheDefaultAndWritesTheCardKey) {
  const std::string key = std::string(CFG_PARAMETERS) + "\\Card1";
  CFG_STORE* working = CFGStore(CFG_WORKING);
  std::memset(working, 0, sizeof(CFG_STORE));
  working->Slots[1] = store->Slots[1];
  working->Slots[1].Modules = FWM_LIST{};
  ASSERT_TRUE(DeleteFileA((kDrivers + "CVNCARD1.BIN").c_str()));

  // No default image of the type to give it: the expansion's error.
  EXPECT_EQ(FWIDeviceFirmware(&face, 1, FALSE), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  ASSERT_EQ(face.messages.size(), 1u);
  EXPECT_EQ(face.messages[0].textId, 15053u);

  ASSERT_TRUE(orb::board::WriteImageBytes(kDrivers + "CVNPBT.BIN", fresh));
  ASSERT_FALSE(Compress(kDrivers + "CVNPBT.BIN").empty());
  // The image is installed, but the card has no key to write into.
  EXPECT_EQ(FWIDeviceFirmware(&face, 1, FALSE), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(Read(kDrivers + "CVNCARD1.BIN"), fresh);

  ASSERT_TRUE(orb::test::SetMachineDword(key, "CardType", 0x9003));
  EXPECT_EQ(FWIDeviceFirmware(&face, 1, FALSE), 0u);
  HKEY k = nullptr;
  char bin[256] = {};
  DWORD type = 0, size = sizeof bin - 1;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k), 0);
  EXPECT_EQ(RegQueryValueExA(k, "BinPathName", nullptr, &type, reinterpret_cast<BYTE*>(bin), &size), 0);
  RegCloseKey(k);
  EXPECT_STREQ(bin, "\\SystemRoot\\system32\\Drivers\\CVNCARD1.BIN");
  EXPECT_EQ(IsdnVersion(working->Slots[1]), "3.7");
  CFGFreeStore(working);
}

}  // namespace
