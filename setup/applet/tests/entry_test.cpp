// ORBSET's control-panel entry, as the control panel loads the library by
// its name, and the setup context's applet lock.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>
#include <string>

#include "host/host.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "agenda/store.h"
#include "applet/orbset.h"
#include "setuplib/inst.h"
#include "setuplib/sys.h"
#include "testsupport/machine_root.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/module.h"

namespace {

std::string Narrow(const WCHAR* text) {
  std::string s;
  for (; *text; ++text) s += static_cast<char>(*text);
  return s;
}

class ControlPanelEntry : public ::testing::Test {
 protected:
  void SetUp() override {
    orb::win32::RegisterModuleFile("ORBSET.CPL", ORB_ORBSET_MODULE);
    module = LoadLibraryA("ORBSET.CPL");
    ASSERT_NE(module, nullptr);
    applet = reinterpret_cast<APPLET_PROC>(GetProcAddress(module, "CPlApplet"));
    ASSERT_NE(applet, nullptr);
  }
  void TearDown() override { FreeLibrary(module); }
  orb::test::TempMachineRoot root;
  HMODULE module = nullptr;
  APPLET_PROC applet = nullptr;
};

TEST_F(ControlPanelEntry, OneAppletWithItsIconAndTexts) {
  EXPECT_EQ(applet(nullptr, CPL_INIT, 0, 0), 1);
  EXPECT_EQ(applet(nullptr, CPL_GETCOUNT, 0, 0), 1);
  // The short record is filled as well as the new one.
  CPLINFO info{-1, -1, -1, 77};
  EXPECT_EQ(applet(nullptr, CPL_INQUIRE, 0, reinterpret_cast<LPARAM>(&info)), 0);
  EXPECT_EQ(info.idIcon, 3001);
  EXPECT_EQ(info.idName, 14078);
  EXPECT_EQ(info.idInfo, 14000);
  EXPECT_EQ(info.lData, 0);
  NEWCPLINFOW wide;
  std::memset(&wide, 0xEE, sizeof wide);
  EXPECT_EQ(applet(nullptr, CPL_NEWINQUIRE, 0, reinterpret_cast<LPARAM>(&wide)), 0);
  EXPECT_EQ(wide.dwSize, sizeof wide);
  EXPECT_EQ(wide.dwFlags, 0u);
  EXPECT_EQ(wide.dwHelpContext, 1u);
  EXPECT_EQ(wide.lData, 0);
  EXPECT_NE(wide.hIcon, nullptr) << "icon 3001 of the library";
  EXPECT_EQ(Narrow(wide.szName), "WAN Setup");
  EXPECT_EQ(Narrow(wide.szInfo), "WAN Adapters Setup");
  EXPECT_EQ(Narrow(wide.szHelpFile), "ORBSET.HLP");
  for (UINT other : {0u, CPL_SELECT, CPL_STOP, CPL_EXIT, 9u})
    EXPECT_EQ(applet(nullptr, other, 0, 0), 0) << other;
}

// The configuration interface is exported by name from the library itself.
TEST_F(ControlPanelEntry, ExportsTheConfigurationInterface) {
  for (const char* name : {"CFGCGetCardDesc", "CFGCGetCardHRes", "CFGCGetConfig", "CFGCGetDeviceDrv", "CFGCGetPortDesc",
                           "CFGCGetProtocol", "CFGCGetProtocolNet", "CFGCGetVersion", "CFGCRefreshConfig",
                           "CFGCResetCard", "CFGCUpdateNetwork"})
    EXPECT_NE(GetProcAddress(module, name), nullptr) << name;
  using VersionProc = DWORD (*)();
  auto version = reinterpret_cast<VersionProc>(GetProcAddress(module, "CFGCGetVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version(), 0x00040010u) << "the library's own version record";
}

// The setup context with the applet's lock, on the default machine with its
// driver files in place.
class SetupContext : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(orb::host::WriteDefaultMachine());
    for (const char* file : {"C:\\WINNT\\system32\\drivers\\OrbCORE.SYS", "C:\\WINNT\\system32\\drivers\\OrbGT4.SYS"}) {
      HANDLE h = CreateFileA(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      ASSERT_NE(h, INVALID_HANDLE_VALUE) << file;
      CloseHandle(h);
    }
    registry = INSTOpen("ORBSET");
    ASSERT_NE(registry, nullptr);
  }
  void TearDown() override {
    INSTClose(registry);
    CFGDetach();
  }
  DWORD Holder() {
    DWORD pid = 0;
    return INSTQueryHolder(registry, &pid, nullptr) ? pid : 0;
  }
  orb::test::TempMachineRoot root;
  INST_HANDLE registry = nullptr;
};

TEST_F(SetupContext, AnotherProcessHoldingTheLockRefusesTheApplet) {
  // The parent of this test process stands for another setup program.
  registry->table->slots[0].processId = static_cast<DWORD>(getppid());
  ++registry->table->used;
  SetLastError(0);
  EXPECT_FALSE(CFGOpenSetup(nullptr, FALSE, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CFGWorkingLoaded()) << "nothing is loaded behind the other's back";
  EXPECT_EQ(Holder(), static_cast<DWORD>(getppid()));
  registry->table->slots[0] = INST_SLOT{};
  --registry->table->used;
}

TEST_F(SetupContext, TheAppletHoldsTheLockWhileItsContextIsOpen) {
  ASSERT_TRUE(CFGOpenSetup(nullptr, FALSE, TRUE));
  EXPECT_EQ(Holder(), static_cast<DWORD>(getpid()));
  EXPECT_TRUE(CFGWorkingLoaded());
  EXPECT_EQ(CFGStore(CFG_WORKING)->Header.CardsRead, 3u);
  EXPECT_EQ(std::memcmp(&CFGStore(CFG_REFERENCE)->Header, &CFGStore(CFG_WORKING)->Header, sizeof(CFG_STORE_HEADER)),
            0)
      << "the reference store is the working store as loaded";
  EXPECT_STREQ(CFGInstallDirectory(), "C:\\Program Files\\Corvane");
  // A second start in the same process is refused.
  EXPECT_FALSE(CFGOpenSetup(nullptr, FALSE, TRUE));
  CFGCloseSetup();
  EXPECT_EQ(Holder(), 0u);
  // Without the lock the context opens and holds nothing.
  ASSERT_TRUE(CFGOpenSetup(nullptr, FALSE, FALSE));
  EXPECT_EQ(Holder(), 0u);
  // Detached, the library has freed its stores: nothing is loaded any more.
  CFGDetach();
  EXPECT_FALSE(CFGWorkingLoaded());
}

TEST_F(SetupContext, SetupFlagsAreReadIntoTheWord) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "Software\\Corvane", &key), 0);
  const DWORD flags = 0x40;
  RegSetValueExA(key, "SetupFlags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flags), 4);
  EXPECT_EQ(CFGReadSetupFlags(), 0x40u);
  RegSetValueExA(key, "SetupFlags", 0, REG_SZ, reinterpret_cast<const BYTE*>("64"), 3);
  EXPECT_EQ(CFGReadSetupFlags(), 0u) << "not a DWORD";
  RegSetValueExA(key, "SetupFlags", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&flags), 4);
  RegCloseKey(key);
  ASSERT_TRUE(CFGOpenSetup(nullptr, FALSE, FALSE));
  EXPECT_EQ(CFGSetupFlagsWord() & 0x40u, 0x40u);
}

}  // namespace
