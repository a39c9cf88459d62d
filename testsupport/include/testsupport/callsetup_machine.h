// The default machine with its kernel host running in the test process, the
// call manager installed as a service (not started), and child devices of
// the boards registered as the device installer leaves them.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "board/image.h"
#include "host/host.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "callsetup/callmgr.h"
#include "callsetup/dialplan.h"
#include "win32/error.h"
#include "win32/module.h"
#include "win32/registry.h"
#include "win32/service.h"

namespace cstest {

inline const std::string kNetClass = "{4D36E972-E325-11CE-BFC1-08002BE10318}";
inline const std::string kPortsClass = "{4D36E978-E325-11CE-BFC1-08002BE10318}";

inline void PutText(const std::string& path, const char* name, const std::string& v, DWORD type = REG_SZ) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &k), 0);
  RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(v.c_str()), static_cast<DWORD>(v.size() + 1));
  RegCloseKey(k);
}
inline void PutDword(const std::string& path, const char* name, DWORD v) {
  HKEY k;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &k), 0);
  RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
  RegCloseKey(k);
}
inline std::string ClassKey(const std::string& driverKey) {
  return "System\\CurrentControlSet\\Control\\Class\\" + driverKey;
}
// A value of a key as text (a DWORD in decimal, a string with its NUL),
// "<no key>" or "<none>".
inline std::string KeyValue(const std::string& key, const char* name) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != 0) return "<no key>";
  char v[300] = {};
  DWORD type = 0, size = sizeof v;
  const LONG e = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(v), &size);
  RegCloseKey(k);
  if (e != 0) return "<none>";
  if (type == REG_DWORD) return std::to_string(*reinterpret_cast<DWORD*>(v));
  return std::string(v, size);
}

// The messages shown through the message hook ("caption: text"), and the
// devices told of a property change (instance ids).
inline std::vector<std::string>& Messages() {
  static std::vector<std::string> messages;
  return messages;
}
inline int NoteMessage(HWND__*, const char* caption, const char* text, DWORD) {
  Messages().push_back(std::string(caption) + ": " + text);
  return 1;
}
inline std::vector<std::string>& Changes() {
  static std::vector<std::string> changes;
  return changes;
}
inline BOOL NoteChange(HDEVINFO set, SP_DEVINFO_DATA* device) {
  char id[256] = {};
  SetupDiGetDeviceInstanceIdA(set, device, id, sizeof id, nullptr);
  Changes().push_back(id);
  return TRUE;
}
// The device of an instance id in `set` (all devices under CVN_BASE, made anew).
inline SP_DEVINFO_DATA* FindChild(HDEVINFO* set, SP_DEVINFO_DATA* device, const std::string& id) {
  if (*set != reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE)) SetupDiDestroyDeviceInfoList(*set);
  *set = SetupDiGetClassDevsA(nullptr, "CVN_BASE", nullptr, DIGCF_ALLCLASSES);
  for (DWORD i = 0; SetupDiEnumDeviceInfo(*set, i, device); ++i) {
    char text[256] = {};
    SetupDiGetDeviceInstanceIdA(*set, device, text, sizeof text, nullptr);
    if (text == "CVN_BASE\\" + id) return device;
  }
  ADD_FAILURE() << id << " not found";
  return device;
}

class CallSetupMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    orb::win32::RegisterModuleFile("CVNTRUNK.EXE", ORB_CVNTRUNK_PROGRAM);
#ifdef ORB_DIALPLAN_MODULE
    // The Call Setup as its callers load it.
    orb::win32::RegisterModuleFile("DIALPLAN.DLL", ORB_DIALPLAN_MODULE);
#endif
    setenv(orb::win32::kModulePathVariable, ORB_CVNTDM_DIR, 1);
    ASSERT_TRUE(orb::host::WriteDefaultMachine());
    const DWORD types[3] = {0x9003, 0x9013, 0x9033};
    const std::vector<UCHAR> lines[3] = {{3, 3, 3, 3}, {4, 4}, {4, 4, 5}};
    for (ULONG n = 0; n < 3; ++n) {
      orb::board::ImageDescription d;
      d.cardType = types[n];
      d.serial = 0x00012340 + n;
      d.lines = lines[n];
      d.idents = {"ORBOS KERNEL VERSION 4.2 ON K510 FOR PPC (C) Corvane",
                  "ISDN Q931 VERSION 2.1 ON K510 FOR ORBOS WITH NONE (C) Corvane"};
      ASSERT_TRUE(orb::board::WriteImage(orb::board::DefaultImagePath(n), d));
    }
    ASSERT_TRUE(orb::host::Start());
    // The machine's own child devices (the WAN device of each board, the
    // K511's eight COM ports) once the host has given them their drivers
    // and their installations have ended (an installation still under way
    // would make its stacks after the tests removed its device); the tests
    // register the devices they install themselves.
    ASSERT_TRUE(orb::test::Eventually([] { return orb::host::ChildDrivers().size() >= 11; }));
    ASSERT_TRUE(orb::test::Eventually([] { return orb::host::ChildInstallationsEnded(); }));
    if (!keepMachineChildren) RegDeleteTreeA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Enum\\CVN_BASE");
    scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(scm, nullptr);
    service = CreateServiceA(scm, "CvnTrunk", "Call manager", SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                             SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, "C:\\WINNT\\system32\\CVNTRUNK.EXE", nullptr,
                             nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr) << GetLastError();
  }
  void TearDown() override {
    if (service) {
      SERVICE_STATUS s{};
      ControlService(service, SERVICE_CONTROL_STOP, &s);
      orb::test::Eventually([&] { return !QueryServiceStatus(service, &s) || s.dwCurrentState == SERVICE_STOPPED; });
      CloseServiceHandle(service);
    }
    if (scm) CloseServiceHandle(scm);
    orb::host::Stop();
  }
  DWORD ServiceState() {
    SERVICE_STATUS s{};
    return QueryServiceStatus(service, &s) ? s.dwCurrentState : 0;
  }

  // The adapter of a card as the device installer registers it: its instance
  // key names its driver key and class.
  void Adapter(DWORD card) {
    HKEY k;
    const std::string cardKey = "System\\CurrentControlSet\\Services\\OrbCORE\\Parameters\\Card" + std::to_string(card);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, cardKey.c_str(), 0, KEY_READ, &k), 0);
    char instance[256] = {};
    DWORD type = 0, size = sizeof instance - 1;
    ASSERT_EQ(RegQueryValueExA(k, "MatchingDeviceId", nullptr, &type, reinterpret_cast<BYTE*>(instance), &size), 0);
    RegCloseKey(k);
    PutText(std::string("System\\CurrentControlSet\\Enum\\") + instance, "Driver", kNetClass + "\\000" + std::to_string(card));
    PutText(std::string("System\\CurrentControlSet\\Enum\\") + instance, "ClassGUID", kNetClass);
  }
  // A child device of card `card` as the device installer registers it.
  void Child(DWORD card, const std::string& id, const std::string& cls, const std::string& driverKey,
             const char* service, const char* portName = nullptr) {
    const std::string key = "System\\CurrentControlSet\\Enum\\CVN_BASE\\" + id;
    PutText(key, "ClassGUID", cls);
    PutText(key, "Driver", driverKey);
    PutText(key, "Service", service);
    PutText(key + "\\Device Parameters", "ParentDriver", kNetClass + "\\000" + std::to_string(card));
    if (portName) PutText(key + "\\Device Parameters", "PortName", portName);
  }
  // A COM port of card 2 with its stack in the board store.
  void ComPort(const std::string& instance, const std::string& driverKey, const char* portName, const char* stack) {
    Child(2, "CVNSERIAL\\" + instance, kPortsClass, driverKey, "Cvnserial", portName);
    PutText(ClassKey(driverKey), "StackName", stack);
    PutDword(ClassKey(driverKey), "VAVCardId", 2);
    StoreStack(2, stack, 0x0022, {0x0D, 2, 0x01, 0x00, 0x12, 3, '1', '2', '3', 0x0C, 7, 'A', 'T', '%', 'C', '0', '\r', '\n'});
  }
  // A stack of one profile, written into the card's store.
  void StoreStack(DWORD card, const std::string& name, WORD module, const std::vector<BYTE>& tags) {
    CS_STACK s{};
    std::string profile = "P" + name.substr(1);
    std::snprintf(s.Definition, sizeof s.Definition, "%s=%s", name.c_str(), profile.c_str());
    std::memcpy(s.Profiles[0].Buffer, profile.c_str(), profile.size());
    s.Profiles[0].Buffer[22] = static_cast<BYTE>(module >> 8);
    s.Profiles[0].Buffer[23] = static_cast<BYTE>(module);
    std::memcpy(s.Profiles[0].Buffer + CS_PROFILE_HEAD, tags.data(), tags.size());
    s.Profiles[0].TagLength = static_cast<DWORD>(tags.size());
    s.ProfileCount = s.StoredCount = 1;
    ASSERT_TRUE(CSSaveStack(card, &s)) << name << " " << std::hex << GetLastError();
  }

  void Devices(bool complete) {
    ComPort("2&0", kPortsClass + "\\0000", "COM3", "SDM___CFGC_S000");
    ComPort("2&1", kPortsClass + "\\0001", "COM4", "SDM___CFGC_S001");
    // A port without a stack name is not listed.
    Child(2, "CVNSERIAL\\2&2", kPortsClass, kPortsClass + "\\0002", "Cvnserial", "COM5");
    // The digital-modem RAS device of card 2.
    const std::string modem = kNetClass + "\\0010";
    Child(2, "CVNMODEM\\2&3", kNetClass, modem, "CVNMODEM");
    PutDword(ClassKey(modem), "AdapterNumber", 3);
    PutDword(ClassKey(modem), "VAVCardId", 2);
    PutDword(ClassKey(modem), "CardType", 0x9033);
    PutDword(ClassKey(modem), "DigitalModem", 8);
    PutDword(ClassKey(modem), "IdleTimeout", 120);
    PutText(ClassKey(modem), "FilterStack0", "SDM___CNDI_0300");
    HKEY k;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, ClassKey(modem).c_str(), 0, KEY_ALL_ACCESS, &k), 0);
    const char list[] = "123\0" "456\0";
    RegSetValueExA(k, "CallingFilterList", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list), sizeof list);
    RegCloseKey(k);
    StoreStack(2, "SDM___CNDI_0300", 0x0022, {0x0D, 1, 0x02});
    // The ISDN RAS device of card 0, without a DigitalModem value; the stack
    // of its last port is missing unless the set is complete.
    const std::string isdn = kNetClass + "\\0011";
    Child(0, "CVNBEARER\\0&0", kNetClass, isdn, "CVNBEARER");
    PutDword(ClassKey(isdn), "AdapterNumber", 4);
    PutDword(ClassKey(isdn), "VAVCardId", 0);
    PutDword(ClassKey(isdn), "CardType", 0x9003);
    for (int p = 0; p < 4; ++p) {
      const std::string name = "SISDN_CNDI_04" + std::to_string(p) + "0";
      PutText(ClassKey(isdn), ("FilterStack" + std::to_string(p)).c_str(), name);
      if (p < 3 || complete) StoreStack(0, name, 0x0010, {0x21, 4, 0x04, 0x02, 0x88, 0x90});
    }
  }

  bool keepMachineChildren = false;  // set before SetUp: the machine's own children stay registered
  orb::test::TempMachineRoot root;
  SC_HANDLE scm = nullptr;
  SC_HANDLE service = nullptr;
};

}  // namespace cstest
