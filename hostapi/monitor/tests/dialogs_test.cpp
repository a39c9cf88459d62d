// The adapter selection and about dialogs in a program without the monitor
// shell: this test program defines no program factory (CreateMonitorApp),
// so it links only because the dialogs need none.
#include <gtest/gtest.h>

#include <string>

#include "monitor/dialogs.h"
#include "monitor/resource.h"
#include "ui/driver.h"
#include "win32/version.h"

// The program's version: the about box reads it from here.
ORB_VERSION_RECORD(
    "FileVersionNumbers=4.2.0.7\n"
    "FileVersion=4.2.0.7\n"
    "OriginalFileName=DLGTEST.EXE\n"
    "FileDescription=Dialogs without the shell\n"
    "LegalCopyright=Copyright \xA9 Corvane\n");

namespace {

namespace drv = orb::ui::driver;

// Shown unless the dialog hid it (the dialog itself is not shown).
bool Shown(HWND control) { return (GetWindowLongA(control, GWL_STYLE) & WS_VISIBLE) != 0; }

class ShellFreeDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(nullptr, LoadResourceLibrary("MonTest"));
    for (WORD i = 0; i < kUserSlots; ++i) {
      CardTable()[i].SetType(i == 1 ? 0x9013 : -1, 0);
      CardTable()[i].ProbeStatus = i == 1 || i == 5 ? PROBE_ANSWERED : PROBE_NOT_PROBED;
    }
  }
  void TearDown() override { FreeResourceLibrary(); }
};

TEST_F(ShellFreeDialogs, TheAboutBoxReadsTheProgramsVersion) {
  AboutDialog about(nullptr, 1);
  ASSERT_EQ(1, about.Create(nullptr));
  HWND box = about.Handle();
  EXPECT_EQ("v4.02.1200", drv::Text(drv::FindById(box, IDC_MON_ABOUT_VERSION)));
  EXPECT_EQ("DLGTEST.EXE", drv::Text(drv::FindById(box, IDC_MON_ABOUT_FILE)));
  EXPECT_EQ("Corvane", drv::Text(drv::FindById(box, IDC_MON_ABOUT_COPYRIGHT)));
  EXPECT_EQ("00009013h", drv::Text(drv::FindById(box, IDC_MON_ABOUT_ADAPTER_TYPE)));
  EXPECT_TRUE(Shown(drv::FindById(box, IDC_MON_ABOUT_ADAPTER_GROUP)));
  DestroyWindow(box);
  // The version its caller gives; no adapter.
  AboutDialog given(nullptr, -1, 7, 5);
  ASSERT_EQ(1, given.Create(nullptr));
  EXPECT_EQ("v7.05.1200", drv::Text(drv::FindById(given.Handle(), IDC_MON_ABOUT_VERSION)));
  EXPECT_FALSE(Shown(drv::FindById(given.Handle(), IDC_MON_ABOUT_ADAPTER_GROUP))) << "no adapter: the group is hidden";
  DestroyWindow(given.Handle());
}

TEST_F(ShellFreeDialogs, TheSelectionListsTheAnsweredAdaptersAndTakesTheChoice) {
  WORD selection = 5;
  AdapterDialog dialog(nullptr, &selection, -1);
  ASSERT_EQ(1, dialog.Create(nullptr));
  ASSERT_NE(nullptr, dialog.List());
  HWND list = dialog.List()->Handle();
  ASSERT_EQ(2, ListView_GetItemCount(list));
  EXPECT_EQ(1, ListView_GetNextItem(list, -1, LVNI_SELECTED)) << "adapter 5, the second row";
  // The first row chosen (the dialog runs on this thread: no driver click).
  LVITEMA chosen{};
  chosen.stateMask = LVIS_SELECTED | LVIS_FOCUSED;
  chosen.state = LVIS_SELECTED | LVIS_FOCUSED;
  SendMessageA(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&chosen));
  EXPECT_EQ(0, ListView_GetNextItem(list, -1, LVNI_SELECTED));
  EXPECT_EQ(1, dialog.Validate());
  EXPECT_EQ(1, selection);
  DestroyWindow(dialog.Handle());
}

}  // namespace
