// The COM ports' co-installer on the default machine: the values written,
// the port's stack in the board store, the friendly name, a former
// installation's stack names, the removal, the refusals; the "Advanced"
// page through the test driver.
#include <atomic>
#include <thread>

#include "testsupport/callsetup_machine.h"
#include "agenda/agenda.h"
#include "comsetup/cvncominst.h"
#include "ui/driver.h"
#include "ui/windows.h"

namespace {

namespace drv = orb::ui::driver;
using cstest::ClassKey;
using cstest::kNetClass;
using cstest::kPortsClass;
using cstest::PutDword;
using cstest::PutText;

using cstest::FindChild;
using cstest::KeyValue;
std::vector<std::string>& Shown() { return cstest::Messages(); }

class PortsCoInstaller : public cstest::CallSetupMachine {
 public:
  using CallSetupMachine::Child;

 protected:
  void SetUp() override {
    CallSetupMachine::SetUp();
    Adapter(2);
    Shown().clear();
    CSSetMessageHook(cstest::NoteMessage);
  }
  void TearDown() override {
    CSSetMessageHook(nullptr);
    if (set != reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE)) SetupDiDestroyDeviceInfoList(set);
    CallSetupMachine::TearDown();
  }
  // A new COM port of card 2 with its driver key, as the installer has it
  // when it calls the co-installers.
  void Port(const std::string& instance, const std::string& number, const char* portName = "COM3") {
    const std::string driver = kPortsClass + "\\" + number;
    Child(2, "CVNSERIAL\\" + instance, kPortsClass, driver, "Cvnserial", portName);
    PutText(ClassKey(driver), "DriverDesc", "Corvane Digital Modem COM Port");
  }
  // The device of that instance in a set of its own.
  SP_DEVINFO_DATA* Device(const std::string& instance) { return FindChild(&set, &device, "CVNSERIAL\\" + instance); }
  // Both passes of an installation function, as the class installer runs them.
  DWORD Run(DWORD function, const std::string& instance) {
    COINSTALLER_CONTEXT_DATA context{FALSE, 0, nullptr};
    SP_DEVINFO_DATA* d = Device(instance);
    const DWORD pre = CVNPortsCoInstall(function, set, d, &context);
    if (pre != ERROR_DI_POSTPROCESSING_REQUIRED) return pre;
    context.PostProcessing = TRUE;
    context.InstallResult = 0;
    return CVNPortsCoInstall(function, set, d, &context);
  }
  static std::string Text(const std::string& key, const char* name) {
    const std::string v = KeyValue(key, name);
    return !v.empty() && v.back() == '\0' ? v.substr(0, v.size() - 1) : v;
  }
  static DWORD Dword(const std::string& key, const char* name) {
    return static_cast<DWORD>(std::strtoul(KeyValue(key, name).c_str(), nullptr, 10));
  }
  static bool Stored(DWORD card, const char* stack, CS_STACK* s) { return CSReadStack(stack, card, s) != FALSE; }

  HDEVINFO set = reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE);
  SP_DEVINFO_DATA device{sizeof device, {}, 0, 0};
};

TEST_F(PortsCoInstaller, AnInstalledPortGetsItsValuesItsStackAndItsFriendlyName) {
  Port("2&0", "0012");
  EXPECT_EQ(Run(DIF_INSTALLDEVICE, "2&0"), 0u);
  const std::string key = ClassKey(kPortsClass + "\\0012");
  EXPECT_EQ(Dword(key, "VAVCardId"), 2u);
  EXPECT_EQ(Text(key, "StackName"), "SDM___CFGC_S00C") << "the number in hexadecimal";
  EXPECT_EQ(Dword(key, "CardType"), 0x9033u);
  EXPECT_EQ(Text("System\\CurrentControlSet\\Enum\\CVN_BASE\\CVNSERIAL\\2&0", "FriendlyName"),
            "[2] K511-2P-PRI (COM3)");
  CS_STACK s;
  ASSERT_TRUE(Stored(2, "SDM___CFGC_S00C", &s));
  EXPECT_STREQ(s.Definition, "SDM___CFGC_S00C=PDM___CFGC_S00C");
  ASSERT_EQ(s.ProfileCount, 1u);
  const CS_PROFILE_SLOT& p = s.Profiles[0];
  EXPECT_EQ(p.Buffer[22], 0x00);
  EXPECT_EQ(p.Buffer[23], 0x22);
  EXPECT_EQ(p.Buffer[24], 0);
  EXPECT_EQ(p.Buffer[25], 2);
  EXPECT_EQ(std::vector<BYTE>(p.Buffer + CS_PROFILE_HEAD, p.Buffer + CS_PROFILE_HEAD + p.TagLength),
            (std::vector<BYTE>{0x07, 1, 0x01, 0x09, 1, 0x01, 0x0A, 1, 0x01, 0x0B, 1, 0x00, 0x27, 1, 0x01, 0x15,
                               1,    0x08, 0x16, 1, 0x08, 0x20, 1, 0x04, 0x0D, 2, 0x01, 0x00, 0x12, 0, 0x0C, 0}));
  // The Call Setup reads it: speech and 3.1 kHz audio.
  CS_DM_CELL cell;
  ASSERT_TRUE(CSParseDmStack(&cell, &s));
  EXPECT_EQ(std::vector<DWORD>(cell.Channel, cell.Channel + 4), (std::vector<DWORD>{1, 1, 0, 0}));

  // A port whose stack is already stored keeps it as it is.
  cell.Channel[CS_CHANNEL_SPEECH] = 0;
  CSBuildDmStack(&cell, &s);
  ASSERT_TRUE(CSSaveStack(2, &s));
  Port("2&1", "0012", "COM4");
  EXPECT_EQ(Run(DIF_INSTALLDEVICE, "2&1"), 0u);
  ASSERT_TRUE(Stored(2, "SDM___CFGC_S00C", &s));
  CSParseDmStack(&cell, &s);
  EXPECT_EQ(cell.Channel[CS_CHANNEL_SPEECH], 0u);
  EXPECT_TRUE(Shown().empty());
}

TEST_F(PortsCoInstaller, AFormerInstallationsStackNamesAreTakenOnceEach) {
  const std::string upgrade = "System\\CurrentControlSet\\Services\\OrbCORE\\Parameters\\Card2\\UpgradeCVNSERIAL";
  PutText(upgrade, "0", "SDM___CFGC_S101");
  PutText(upgrade, "1", "SDM___CFGC_S102");
  Port("2&0", "0020");
  Port("2&1", "0021", "COM4");
  ASSERT_EQ(Run(DIF_INSTALLDEVICE, "2&0"), 0u);
  EXPECT_EQ(Text(ClassKey(kPortsClass + "\\0020"), "StackName"), "SDM___CFGC_S101");
  EXPECT_EQ(Text(upgrade, "0"), "<none>");
  EXPECT_EQ(Text(upgrade, "1"), "SDM___CFGC_S102");
  CS_STACK s;
  EXPECT_FALSE(Stored(2, "SDM___CFGC_S014", &s)) << "no stack is made for a port that takes a former name";
  ASSERT_EQ(Run(DIF_INSTALLDEVICE, "2&1"), 0u);
  EXPECT_EQ(Text(ClassKey(kPortsClass + "\\0021"), "StackName"), "SDM___CFGC_S102");
  EXPECT_EQ(Text(upgrade, "1"), "<no key>") << "the key goes with its last value";
  Port("2&2", "0022", "COM5");
  ASSERT_EQ(Run(DIF_INSTALLDEVICE, "2&2"), 0u);
  EXPECT_EQ(Text(ClassKey(kPortsClass + "\\0022"), "StackName"), "SDM___CFGC_S016");
}

TEST_F(PortsCoInstaller, ARemovedPortTakesItsStackAndProfileWithIt) {
  Port("2&0", "0003");
  ASSERT_EQ(Run(DIF_INSTALLDEVICE, "2&0"), 0u);
  CS_STACK s;
  ASSERT_TRUE(Stored(2, "SDM___CFGC_S003", &s));
  EXPECT_EQ(Run(DIF_REMOVE, "2&0"), 0u);
  EXPECT_FALSE(Stored(2, "SDM___CFGC_S003", &s));
  GT4_HANDLE c = AGDOpenClient();
  char profile[CS_PROFILE_BUFFER] = "PDM___CFGC_S003";
  EXPECT_FALSE(AGDRequest(c, 2, CS_READ_PROFILE, profile, sizeof profile));
  AGDCloseClient(c);
  // A stack already gone leaves the store as it is and the removal succeeds.
  EXPECT_EQ(Run(DIF_REMOVE, "2&0"), 0u);
  // Without its stack name the removal is refused.
  PutText(ClassKey(kPortsClass + "\\0004"), "VAVCardId", "x");
  Port("2&1", "0004");
  EXPECT_EQ(Run(DIF_REMOVE, "2&1"), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(PortsCoInstaller, AnInstallationIsRefusedWithTheInstallersError) {
  struct Case {
    const char* what;
    void (*prepare)(PortsCoInstaller* t);
    DWORD error;
  };
  const Case cases[] = {
      {"no parent driver",
       [](PortsCoInstaller* t) {
         t->Child(2, "CVNSERIAL\\2&9", kPortsClass, kPortsClass + "\\0030", "Cvnserial");
         RegDeleteKeyA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Enum\\CVN_BASE\\CVNSERIAL\\2&9\\Device Parameters");
         PutText("System\\CurrentControlSet\\Enum\\CVN_BASE\\CVNSERIAL\\2&9\\Device Parameters", "PortName", "COM9");
       },
       0xE0000209u},
      {"no hardware key",
       [](PortsCoInstaller* t) {
         t->Child(2, "CVNSERIAL\\2&9", kPortsClass, kPortsClass + "\\0030", "Cvnserial");
         RegDeleteKeyA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Enum\\CVN_BASE\\CVNSERIAL\\2&9\\Device Parameters");
       },
       0xE0000204u},
      {"unknown parent",
       [](PortsCoInstaller* t) {
         t->Child(2, "CVNSERIAL\\2&9", kPortsClass, kPortsClass + "\\0030", "Cvnserial");
         PutText("System\\CurrentControlSet\\Enum\\CVN_BASE\\CVNSERIAL\\2&9\\Device Parameters", "ParentDriver",
                 kNetClass + "\\0077");
       },
       0xE0000205u},
      {"no card slot",
       [](PortsCoInstaller* t) {
         t->Child(2, "CVNSERIAL\\2&9", kPortsClass, kPortsClass + "\\0030", "Cvnserial");
         PutDword(ClassKey(kNetClass + "\\0002"), "MatchingCardId", 8);
       },
       0xE0000209u},
      {"no driver key",
       [](PortsCoInstaller* t) { t->Child(2, "CVNSERIAL\\2&9", kPortsClass, kPortsClass + "\\0031", "Cvnserial"); },
       0xE0000204u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Enum\\CVN_BASE\\CVNSERIAL\\2&9\\Device Parameters");
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Enum\\CVN_BASE\\CVNSERIAL\\2&9");
    PutDword(ClassKey(kNetClass + "\\0002"), "MatchingCardId", 2);
    PutText(ClassKey(kPortsClass + "\\0030"), "DriverDesc", "port");
    c.prepare(this);
    EXPECT_EQ(Run(DIF_INSTALLDEVICE, "2&9"), c.error);
  }
  EXPECT_TRUE(Shown().empty());
}

TEST_F(PortsCoInstaller, APortNumberBeyondTheStackNamesIsRefusedWithAMessage) {
  Port("2&0", "4096");
  EXPECT_EQ(Run(DIF_INSTALLDEVICE, "2&0"), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  ASSERT_EQ(Shown().size(), 1u);
  EXPECT_EQ(Shown()[0],
            "Virtual COM Ports Setup: The COM port's number 4096 does not fit the names of its stack (at most 4095).\r"
            "The port is not installed.");
  EXPECT_EQ(Text(ClassKey(kPortsClass + "\\4096"), "StackName"), "<none>");
  Port("2&1", "4095");
  EXPECT_EQ(Run(DIF_INSTALLDEVICE, "2&1"), 0u);
  EXPECT_EQ(Text(ClassKey(kPortsClass + "\\4095"), "StackName"), "SDM___CFGC_SFFF");
}

// The machine's own COM ports, as its plug and play installed them.
class MachinePorts : public cstest::CallSetupMachine {
 protected:
  MachinePorts() { keepMachineChildren = true; }
};

TEST_F(MachinePorts, ThePagesCallSetupOpensTheDialogOnThisPort) {
  ASSERT_TRUE(CSInstallCallManager());
  const PresentChild com4 = Present(2, "Cvnserial", "COM4");
  ASSERT_FALSE(com4.instance.empty());
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, "CVN_BASE", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  ASSERT_NE(set, reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE));
  SP_DEVINFO_DATA device{sizeof device, {}, 0, 0};
  bool found = false;
  for (DWORD i = 0; !found && SetupDiEnumDeviceInfo(set, i, &device); ++i) {
    char id[256] = {};
    SetupDiGetDeviceInstanceIdA(set, &device, id, sizeof id, nullptr);
    found = com4.instance == id;
  }
  ASSERT_TRUE(found);
  std::atomic<bool> done{false};
  std::thread ui([&] {
    PortsShowPage(nullptr, set, &device, "COM4 Properties");
    done = true;
  });
  HWND sheet = drv::WaitForWindow({-1, "", "COM4 Properties"}, 20000);
  ASSERT_TRUE(sheet);
  EXPECT_TRUE(drv::FindByText(sheet,
                              "Use the Call Setup to enter filtering criteria and initialisation parameters for your COM "
                              "port."));
  drv::Click(drv::FindById(sheet, 1020));
  HWND dialog = drv::WaitForWindow({-1, "", "Call Setup"}, 20000);
  ASSERT_TRUE(dialog);
  const std::vector<std::string> items = drv::ListItems(drv::FindById(dialog, 1005));
  std::vector<std::string> selected;
  for (int i : drv::ListSelections(drv::FindById(dialog, 1005))) selected.push_back(items[static_cast<size_t>(i)]);
  EXPECT_EQ(selected, (std::vector<std::string>{"\t\t\tCOM4\tSpeech 3Khz\t"}));
  drv::Click(drv::FindById(dialog, IDCANCEL));
  EXPECT_TRUE(drv::WaitGone(dialog));
  drv::Click(drv::FindByText(sheet, "Cancel"));
  ui.join();
  EXPECT_TRUE(done);
  SetupDiDestroyDeviceInfoList(set);
}

}  // namespace
