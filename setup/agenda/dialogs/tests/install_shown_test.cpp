// The source and confirmation dialogs of a firmware installation driven as a
// user drives them: drive A: typed as the source, the new image confirmed
// and the default question answered; a file chosen with Browse that is no
// image, refused, and the source dialog back with the names to look for.
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "agenda/store.h"
#include "board/image.h"
#include "bytes/text_case.h"
#include "firmware/fwm.h"
#include "shown.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "ui/commdlg.h"
#include "win32/file.h"
#include "win32/handle.h"

namespace {

namespace drv = shown::drv;
namespace cd = orb::ui::commdlg;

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
  HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return {};
  std::vector<UCHAR> bytes(GetFileSize(f, nullptr));
  DWORD got = 0;
  if (!bytes.empty() && !ReadFile(f, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr)) got = 0;
  CloseHandle(f);
  bytes.resize(got);
  return bytes;
}

using orb::bytes::Lower;

const char kCandidates[] = "CVNPBT.BIN\nCVNPBT.~IN\nCVNCARD1.BIN\nCVNCARD1.~IN";

class ShownInstallation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(res.lib);
    std::memset(store.get(), 0, sizeof(CFG_STORE));
    CARD_SLOT& s = store->Slots[1];
    CFGInitSlot(&s, 1);
    s.Card.State = 2;
    s.TypeIndex = static_cast<DWORD>(CFGFindCardType(0x9003));
    s.LineVariant = CFG_VARIANT_ISDN;
    ASSERT_TRUE(orb::board::WriteImageBytes(kDrivers + "CVNCARD1.BIN", old));
  }
  void TearDown() override { CFGFreeStore(store.get()); }
  // The source dialog of an update of card 1, once shown.
  HWND Source() { return drv::WaitForWindow({-1, "", "Adapter [1] Firmware Update"}, 10000); }

  orb::test::TempMachineRoot root;
  shown::Resources res;
  std::unique_ptr<CFG_STORE> store = std::make_unique<CFG_STORE>();
  shown::NotingView view;
  FWI_DIALOG_FACE face{nullptr, &view};
  const std::vector<UCHAR> old = Image(0x111, "2.1");
  const std::vector<UCHAR> fresh = Image(0x222, "3.7");
};

TEST_F(ShownInstallation, DriveATypedAsTheSourceAndTheNewImageConfirmed) {
  std::filesystem::create_directories(root.path() + "/drives/a");
  ASSERT_TRUE(orb::board::WriteImageBytes("A:\\CVNPBT.BIN", fresh));
  shown::UiRun<BOOL> ui([&] { return FWIInstall(&face, store.get(), 1, FALSE, nullptr); });

  HWND source = Source();
  ASSERT_TRUE(source);
  drv::Settle(source);
  HWND edit = drv::FindById(source, IDC_SOURCE_DIRECTORY);
  EXPECT_EQ(drv::Text(drv::FindById(source, IDC_SOURCE_MODEL)), "K510-4P-BRI-ST");
  EXPECT_EQ(drv::Text(drv::FindById(source, IDC_SOURCE_CANDIDATES)), kCandidates);
  EXPECT_EQ(drv::Text(edit), "A:\\");
  EXPECT_EQ(drv::Focus(), edit);
  // The directory is selected whole: typing replaces it. A text that is no
  // directory keeps the dialog, the focus back in the field.
  drv::Type("floppy");
  EXPECT_EQ(drv::Text(edit), "floppy");
  drv::Click(drv::FindById(source, IDC_SOURCE_OK));
  EXPECT_TRUE(IsWindowVisible(source));
  EXPECT_EQ(drv::Focus(), edit);
  SetWindowTextA(edit, "");
  drv::FocusAndType(edit, "  A:\\  ");
  drv::Click(drv::FindById(source, IDC_SOURCE_OK));
  EXPECT_TRUE(drv::WaitGone(source));

  // The fetched image, to be confirmed: its modules and where it came from.
  HWND confirm = drv::WaitForWindow({-1, "", "Adapter [1] New Firmware"}, 10000);
  ASSERT_TRUE(confirm);
  drv::Settle(confirm);
  EXPECT_EQ(drv::Text(drv::FindById(confirm, IDC_CONFIRM_PATH)), "A:\\CVNPBT.BIN");
  HWND modules = drv::FindById(confirm, IDC_CONFIRM_MODULES);
  ASSERT_EQ(SendMessageA(modules, LVM_GETITEMCOUNT, 0, 0), 2);
  std::vector<std::string> rows;
  for (int row = 0; row < 2; ++row) rows.push_back(drv::ListViewText(modules, row, 0) + " " + drv::ListViewText(modules, row, 1));
  EXPECT_NE(std::find(rows.begin(), rows.end(), "ISDN Q931 3.7"), rows.end()) << rows[0] << " / " << rows[1];
  // The modules and the image with the icon of their state: the board is
  // not running the new image.
  for (int row = 0; row < 2; ++row) {
    LVITEMA item{};
    item.mask = LVIF_IMAGE;
    item.iItem = row;
    ASSERT_TRUE(SendMessageA(modules, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&item)));
    EXPECT_EQ(item.iImage, FWM_MODULE_STOPPED) << row;
  }
  orb::ui::Image picture;
  ASSERT_TRUE(orb::ui::CaptureWindow(confirm, &picture));
  shown::ExpectPicture("confirm_new_image", picture);

  // Yes: the default question over the dialog, answered No.
  std::thread press([&] { drv::Click(drv::FindById(confirm, IDC_CONFIRM_YES)); });
  HWND question = drv::WaitForDialog(confirm, 10000);
  ASSERT_TRUE(question);
  EXPECT_EQ(GetWindow(question, GW_OWNER), confirm);
  EXPECT_EQ(drv::Text(question), "Adapter [1] New Firmware");
  EXPECT_NE(drv::MessageBoxText(question).find("K510-4P-BRI-ST"), std::string::npos);
  EXPECT_NE(drv::MessageBoxText(question).find("Do you want to use this file as the default firmware"),
            std::string::npos);
  drv::AnswerMessageBox(question, "No");
  press.join();

  EXPECT_TRUE(ui.Join());
  EXPECT_EQ(Read(kDrivers + "CVNCARD1.BIN"), fresh);
  EXPECT_EQ(GetFileAttributesA((kDrivers + "CVNPBT.~IN").c_str()), INVALID_FILE_ATTRIBUTES) << "No: no default copy";
  const std::vector<std::string> shownSteps = view.Shown();
  EXPECT_NE(std::find(shownSteps.begin(), shownSteps.end(), "Searching file: CVNPBT.BIN @15"), shownSteps.end());
}

TEST_F(ShownInstallation, AFileChosenWithBrowseThatIsNoImageBringsTheSourceDialogBack) {
  ASSERT_TRUE(CreateDirectoryA("C:\\images", nullptr));
  ASSERT_TRUE(orb::board::WriteImageBytes("C:\\images\\notes.bin", {'h', 'e', 'l', 'l', 'o'}));
  shown::UiRun<BOOL> ui([&] { return FWIInstall(&face, store.get(), 1, FALSE, nullptr); });

  HWND source = Source();
  ASSERT_TRUE(source);
  std::thread press([&] { drv::Click(drv::FindById(source, IDC_SOURCE_BROWSE)); });
  HWND open = drv::WaitForDialog(source, 10000);
  ASSERT_TRUE(open);
  drv::Settle(open);
  EXPECT_EQ(drv::Text(open), "Open Firmware File");
  EXPECT_EQ(Lower(drv::Text(drv::FindById(open, cd::kFolderLabel))), "c:\\winnt\\system32\\drivers");
  EXPECT_EQ(drv::ListItems(drv::FindById(open, cd::kFileTypes)), (std::vector<std::string>{"Firmwares", "All files"}));
  HWND name = drv::FindById(open, cd::kFileName);
  SetWindowTextA(name, "");
  drv::FocusAndType(name, "C:\\images\\notes");  // the default extension completes it
  drv::Click(drv::FindById(open, IDOK));
  press.join();

  // The file is fetched, identified and refused: a box with the progress's
  // caption once the progress has gone.
  HWND box = nullptr;
  ASSERT_TRUE(orb::test::Eventually([&] {
    box = drv::WaitForWindow({-1, "", "Copying files "}, 1000);
    return box && !drv::MessageBoxText(box).empty();
  }));
  EXPECT_EQ(drv::MessageBoxText(box), "This file is not an adapter firmware!\r C:\\images\\notes.BIN");
  drv::AnswerMessageBox(box, "OK");

  // The source dialog again, from the chosen file's directory, with the
  // names to look for computed again.
  source = Source();
  ASSERT_TRUE(source);
  drv::Settle(source);
  EXPECT_EQ(drv::Text(drv::FindById(source, IDC_SOURCE_DIRECTORY)), "C:\\images");
  EXPECT_EQ(drv::Text(drv::FindById(source, IDC_SOURCE_CANDIDATES)), kCandidates);
  drv::Click(drv::FindById(source, IDCANCEL));

  EXPECT_FALSE(ui.Join());
  EXPECT_EQ(Read(kDrivers + "CVNCARD1.BIN"), old);
  EXPECT_EQ(GetFileAttributesA((kDrivers + "ELFCODE$.$$$").c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
