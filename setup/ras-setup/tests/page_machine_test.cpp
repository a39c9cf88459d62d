// The RAS support page through the test driver: the calling numbers edited
// and saved, a move alone saving nothing, the idle timeout of a
// digital-modem device, the Call Setup asked for this device, the About box.
#include <atomic>
#include <thread>

#include "testsupport/callsetup_machine.h"
#include "callsetup/dialplan.h"
#include "rassetup/cvnrasinst.h"
#include "testsupport/pictures.h"
#include "ui/driver.h"
#include "ui/windows.h"

namespace {

namespace drv = orb::ui::driver;
using cstest::ClassKey;
using cstest::kNetClass;
using cstest::PutText;

std::vector<std::string>& Shown() { return cstest::Messages(); }
CALLSETUPINFO g_asked{};

BOOL NoteCallSetup(CALLSETUPINFO* info) {
  g_asked = *info;
  return TRUE;
}

class RasPage : public cstest::CallSetupMachine {
 protected:
  void SetUp() override {
    CallSetupMachine::SetUp();
    for (DWORD n = 0; n < 3; ++n) Adapter(n);
    PutText("Software\\Corvane\\CVNBEARER\\CurrentVersion", "Title", "Corvane ISDN RAS Support");
    PutText("Software\\Corvane\\CVNMODEM\\CurrentVersion", "Title", "Corvane DM RAS Support");
    Shown().clear();
    CSSetMessageHook(cstest::NoteMessage);
    RASSetDialPlanRun(NoteCallSetup);
    cstest::Changes().clear();
    CSSetPropertyChangeRoutine(cstest::NoteChange);
  }
  void TearDown() override {
    CSSetMessageHook(nullptr);
    RASSetDialPlanRun(nullptr);
    CSSetPropertyChangeRoutine(nullptr);
    if (set != reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE)) SetupDiDestroyDeviceInfoList(set);
    CallSetupMachine::TearDown();
  }
  void Install(DWORD card, const std::string& id, const std::string& number, const char* service) {
    const std::string driver = kNetClass + "\\" + number;
    Child(card, id, kNetClass, driver, service);
    PutText(ClassKey(driver), "DriverDesc", "Corvane WAN Endpoint");
    COINSTALLER_CONTEXT_DATA context{FALSE, 0, nullptr};
    set = Set();
    ASSERT_EQ(CVNWanCoInstall(DIF_INSTALLDEVICE, set, Find(id), &context), ERROR_DI_POSTPROCESSING_REQUIRED);
    context.PostProcessing = TRUE;
    ASSERT_EQ(CVNWanCoInstall(DIF_INSTALLDEVICE, set, Find(id), &context), 0u);
  }
  HDEVINFO Set() {
    if (set != reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE)) SetupDiDestroyDeviceInfoList(set);
    return SetupDiGetClassDevsA(nullptr, "CVN_BASE", nullptr, DIGCF_ALLCLASSES);
  }
  SP_DEVINFO_DATA* Find(const std::string& id) {
    for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &device); ++i) {
      char text[256] = {};
      SetupDiGetDeviceInstanceIdA(set, &device, text, sizeof text, nullptr);
      if (text == "CVN_BASE\\" + id) return &device;
    }
    ADD_FAILURE() << id;
    return &device;
  }
  void List(const std::string& driver, const std::string& bytes) {
    HKEY k;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, ClassKey(driver).c_str(), 0, KEY_ALL_ACCESS, &k), 0);
    RegSetValueExA(k, "CallingFilterList", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(bytes.data()),
                   static_cast<DWORD>(bytes.size()));
    RegCloseKey(k);
  }
  static std::string Value(const std::string& driver, const char* name) { return cstest::KeyValue(ClassKey(driver), name); }
  // The page in its sheet on a thread of its own.
  struct OpenPage {
    std::thread thread;
    HWND sheet = nullptr;
    OpenPage(RasPage* t, const std::string& id) {
      SP_DEVINFO_DATA* d = t->Find(id);
      HDEVINFO s = t->set;
      thread = std::thread([s, d] { RASShowPage(nullptr, s, d, "WAN Properties"); });
      sheet = drv::WaitForWindow({-1, "", "WAN Properties"}, 20000);
    }
    ~OpenPage() {
      if (thread.joinable()) thread.join();
    }
  };
  static void Retype(HWND edit, const std::string& text) {
    SetWindowTextA(edit, "");
    drv::FocusAndType(edit, text);
  }

  HDEVINFO set = reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE);
  SP_DEVINFO_DATA device{sizeof device, {}, 0, 0};
};

TEST_F(RasPage, CallingNumbersAreEditedAndSavedAndAMoveAloneSavesNothing) {
  Install(0, "CVNBEARER\\0&0", "0013", "CVNBEARER");
  const std::string driver = kNetClass + "\\0013";
  List(driver, std::string("111\0" "222\0", 9));
  {
    OpenPage page(this, "CVNBEARER\\0&0");
    ASSERT_TRUE(page.sheet);
    EXPECT_EQ(drv::ListItems(drv::FindById(page.sheet, 1012)), (std::vector<std::string>{"111", "222"}));
    EXPECT_EQ(drv::Text(drv::FindById(page.sheet, 1011)), "111");
    EXPECT_EQ(drv::Text(drv::FindById(page.sheet, 1000)), "0");
    EXPECT_FALSE(drv::Enabled(drv::FindById(page.sheet, 1017))) << "the first entry cannot go up";
    drv::Click(drv::FindById(page.sheet, 1018));
    EXPECT_EQ(drv::ListItems(drv::FindById(page.sheet, 1012)), (std::vector<std::string>{"222", "111"}));
    drv::Click(drv::FindByText(page.sheet, "OK"));
  }
  EXPECT_EQ(Value(driver, "CallingFilterList"), std::string("111\0" "222\0", 9)) << "a move alone is not saved";
  EXPECT_TRUE(cstest::Changes().empty());

  OpenPage page(this, "CVNBEARER\\0&0");
  ASSERT_TRUE(page.sheet);
  HWND number = drv::FindById(page.sheet, 1011);
  drv::Click(drv::FindById(page.sheet, 1010));  // Remove 111
  EXPECT_EQ(drv::ListItems(drv::FindById(page.sheet, 1012)), (std::vector<std::string>{"222"}));
  EXPECT_EQ(drv::Text(number), "222");
  Retype(number, "333");
  EXPECT_TRUE(drv::Enabled(drv::FindById(page.sheet, 1007)));
  drv::Click(drv::FindById(page.sheet, 1007));
  EXPECT_EQ(drv::ListItems(drv::FindById(page.sheet, 1012)), (std::vector<std::string>{"222", "333"}));
  EXPECT_EQ(drv::Text(number), "");
  EXPECT_FALSE(drv::Enabled(drv::FindById(page.sheet, 1007))) << "nothing to add";
  Retype(number, "222");
  drv::Click(drv::FindById(page.sheet, 1007));
  EXPECT_EQ(drv::ListItems(drv::FindById(page.sheet, 1012)), (std::vector<std::string>{"222", "333"}));
  EXPECT_EQ(Shown(), (std::vector<std::string>{"ISDN RAS Support: This calling number already exist in the filtering list."}));
  Retype(drv::FindById(page.sheet, 1000), "120");
  drv::Click(drv::FindById(page.sheet, 1020));
  EXPECT_EQ(g_asked.Size, CALLSETUPINFO_SIZE);
  EXPECT_EQ(g_asked.Card, 0);
  EXPECT_EQ(g_asked.Kind, CS_KIND_ISDN_RAS);
  EXPECT_EQ(g_asked.Device, 13);
  EXPECT_EQ(g_asked.Entry, 0);
  EXPECT_NE(g_asked.Owner, 0u);
  drv::Click(drv::FindByText(page.sheet, "OK"));
  page.thread.join();
  EXPECT_EQ(Value(driver, "CallingFilterList"), std::string("222\0" "333\0\0", 9));
  EXPECT_EQ(Value(driver, "IdleTimeout"), "120");
  EXPECT_EQ(Value(driver, "FilterStack2"), std::string("SISDN_CNDI_0D20") + '\0');
  EXPECT_TRUE(cstest::Changes().empty()) << "a device with nothing present behind it is told nothing";
}

TEST_F(RasPage, ADigitalModemDeviceEditsOnlyItsIdleTimeout) {
  Install(2, "CVNMODEM\\2&0", "0007", "CVNMODEM");
  const std::string driver = kNetClass + "\\0007";
  OpenPage page(this, "CVNMODEM\\2&0");
  ASSERT_TRUE(page.sheet);
  for (int id : {1011, 1012, 1007, 1008, 1010, 1017, 1018}) EXPECT_FALSE(drv::Enabled(drv::FindById(page.sheet, id))) << id;
  // Above 9999 seconds the last digit goes again, told in the library's words.
  HWND idle = drv::FindById(page.sheet, 1000);
  Retype(idle, "10000");
  HWND high = drv::WaitForWindow({-1, "#32770", "RAS Support"});
  ASSERT_TRUE(high);
  EXPECT_EQ(drv::MessageBoxText(high), "The highest value is: 9999");
  drv::AnswerMessageBox(high, "OK");
  EXPECT_TRUE(drv::WaitGone(high));
  EXPECT_EQ(drv::Text(idle), "1000");
  Retype(idle, "45");
  drv::Click(drv::FindById(page.sheet, 1020));
  EXPECT_EQ(g_asked.Kind, CS_KIND_DM_RAS);
  EXPECT_EQ(g_asked.Card, 2);
  EXPECT_EQ(g_asked.Device, 7);
  // The About box: its icon and the logo drawn from the library's bitmap.
  PostMessageA(drv::FindById(page.sheet, 3), BM_CLICK, 0, 0);
  HWND about = drv::WaitForWindow({-1, "", "About RAS Support"}, 20000);
  ASSERT_NE(about, nullptr);
  EXPECT_NE(SendMessageA(drv::FindById(about, 1040), STM_GETICON, 0, 0), 0);
  EXPECT_TRUE(drv::Visible(drv::FindById(about, 1041)));
  EXPECT_EQ(drv::Text(drv::FindById(about, 1042)), "") << "the driver file has no version information";
  drv::Click(drv::FindByText(about, "OK"));
  ASSERT_TRUE(drv::WaitGone(about));
  drv::Click(drv::FindByText(page.sheet, "OK"));
  page.thread.join();
  EXPECT_EQ(Value(driver, "IdleTimeout"), "45");
  EXPECT_EQ(Value(driver, "CallingFilterList"), std::string(1, '\0'));
}

TEST_F(RasPage, TheAboutBoxShowsTheMakersLogo) {
  Install(2, "CVNMODEM\\2&0", "0007", "CVNMODEM");
  OpenPage page(this, "CVNMODEM\\2&0");
  ASSERT_TRUE(page.sheet);
  drv::Click(drv::FindById(page.sheet, 3));
  HWND about = drv::WaitForWindow({-1, "", "About RAS Support"}, 20000);
  ASSERT_TRUE(about);
  HWND logo = drv::FindById(about, 1041);
  ASSERT_TRUE(logo);
  EXPECT_FALSE(drv::Enabled(logo)) << "a picture, not a button";
  drv::Settle(about);
  orb::test::ExpectPicture("ras_about", about);
  drv::Click(drv::FindById(about, IDOK));
  EXPECT_TRUE(drv::WaitGone(about));
  drv::Click(drv::FindByText(page.sheet, "Cancel"));
  page.thread.join();
}

TEST_F(RasPage, NoPageWithoutTheServicesRegistration) {
  Install(0, "CVNBEARER\\0&0", "0013", "CVNBEARER");
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, "Software\\Corvane\\CVNBEARER\\CurrentVersion");
  EXPECT_EQ(RASShowPage(nullptr, set, Find("CVNBEARER\\0&0"), "WAN Properties"), -1);
  EXPECT_EQ(Shown(), (std::vector<std::string>{"ISDN RAS Support: Unable to configure Corvane RAS Support, no adapter found!"}));
}

}  // namespace
