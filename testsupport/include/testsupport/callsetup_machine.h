// The default machine with its kernel host running in the test process and
// the call manager installed as a service (not started). The boards' child
// devices are the machine's own, installed by its plug and play and their
// co-installers, unless a test removes them to register devices of its own.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <strings.h>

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
#include "win32/scoped_key.h"
#include "win32/service.h"

namespace cstest {

inline const std::string kNetClass = "{4D36E972-E325-11CE-BFC1-08002BE10318}";
inline const std::string kPortsClass = "{4D36E978-E325-11CE-BFC1-08002BE10318}";

inline void PutText(const std::string& path, const char* name, const std::string& v, DWORD type = REG_SZ) {
  orb::registry::ScopedKey k;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, path.c_str(), k.Receive()), 0);
  RegSetValueExA(k.get(), name, 0, type, reinterpret_cast<const BYTE*>(v.c_str()), static_cast<DWORD>(v.size() + 1));
}
inline void PutDword(const std::string& path, const char* name, DWORD v) {
  orb::registry::ScopedKey k;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, path.c_str(), k.Receive()), 0);
  RegSetValueExA(k.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
}
inline std::string ClassKey(const std::string& driverKey) {
  return "System\\CurrentControlSet\\Control\\Class\\" + driverKey;
}
// A value of a key as text (a DWORD in decimal, a string with its NUL),
// "<no key>" or "<none>".
inline std::string KeyValue(const std::string& key, const char* name) {
  orb::registry::ScopedKey k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, k.Receive()) != 0) return "<no key>";
  char v[300] = {};
  DWORD type = 0, size = sizeof v;
  const LONG e = RegQueryValueExA(k.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(v), &size);
  k.Reset();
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
    orb::registry::ScopedKey k;
    const std::string cardKey = "System\\CurrentControlSet\\Services\\OrbCORE\\Parameters\\Card" + std::to_string(card);
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, cardKey.c_str(), 0, KEY_READ, k.Receive()), 0);
    char instance[256] = {};
    DWORD type = 0, size = sizeof instance - 1;
    ASSERT_EQ(
        RegQueryValueExA(k.get(), "MatchingDeviceId", nullptr, &type, reinterpret_cast<BYTE*>(instance), &size), 0);
    k.Reset();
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

  // The driver key of a card's adapter, as plug and play has installed it.
  static std::string AdapterDriverKey(DWORD card) {
    const std::string cardKey = "System\\CurrentControlSet\\Services\\OrbCORE\\Parameters\\Card" + std::to_string(card);
    std::string instance = KeyValue(cardKey, "MatchingDeviceId");
    if (!instance.empty() && instance.back() == '\0') instance.pop_back();
    std::string driver = KeyValue("System\\CurrentControlSet\\Enum\\" + instance, "Driver");
    if (!driver.empty() && driver.back() == '\0') driver.pop_back();
    return driver;
  }
  // A child device of a card that the machine has (its COM port of that
  // name, or else its device of that service): its instance id and driver
  // key, empty when the machine has no such device.
  struct PresentChild {
    std::string instance, driverKey;
  };
  static PresentChild Present(DWORD card, const char* service, const char* portName = nullptr) {
    PresentChild found;
    HDEVINFO set = SetupDiGetClassDevsA(nullptr, "CVN_BASE", nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (set == reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE)) return found;
    SP_DEVINFO_DATA device{sizeof device, {}, 0, 0};
    for (DWORD i = 0; found.instance.empty() && SetupDiEnumDeviceInfo(set, i, &device); ++i) {
      char id[256] = {}, driver[260] = {}, svc[260] = {};
      SetupDiGetDeviceInstanceIdA(set, &device, id, sizeof id, nullptr);
      SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_DRIVER, nullptr, reinterpret_cast<BYTE*>(driver),
                                        sizeof driver, nullptr);
      SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_SERVICE, nullptr, reinterpret_cast<BYTE*>(svc), sizeof svc,
                                        nullptr);
      const std::string key = std::string("System\\CurrentControlSet\\Enum\\") + id + "\\Device Parameters";
      if (strcasecmp(KeyValue(key, "ParentDriver").c_str(), AdapterDriverKey(card).c_str()) != 0) continue;
      if (strcasecmp(svc, service) != 0) continue;
      if (portName != nullptr && KeyValue(key, "PortName") != std::string(portName) + '\0') continue;
      found = {id, driver};
    }
    SetupDiDestroyDeviceInfoList(set);
    return found;
  }

  bool keepMachineChildren = false;  // set before SetUp: the machine's own children stay registered
  orb::test::TempMachineRoot root;
  SC_HANDLE scm = nullptr;
  SC_HANDLE service = nullptr;
};

}  // namespace cstest
