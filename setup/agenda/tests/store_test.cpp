// The configuration store from hand-made card keys: what a card key gives a
// slot, what the setup writes back, the firmware path forms, the serial
// child's COM-port count, copy and free.
#include "agenda/store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "agenda/ports.h"
#include "testsupport/machine_root.h"
#include "testsupport/registry.h"
#include "win32/error.h"
#include "win32/registry.h"

namespace {

using orb::test::SetMachineDword;
using orb::test::SetMachineString;

const std::string kParameters = CFG_PARAMETERS;
const std::string kClass = "System\\CurrentControlSet\\Control\\Class\\";

std::string CardKey(int n) { return kParameters + "\\Card" + std::to_string(n); }
std::string DriverKey(int i) {
  char text[64];
  std::snprintf(text, sizeof text, "%s\\%04d", CFG_NET_CLASS, i);
  return text;
}

// A card key bound to an installed Net-class adapter whose MatchingCardId is `matching`.
void WriteCard(int n, int matching, DWORD type) {
  ASSERT_TRUE(SetMachineString(CardKey(n), "Driver", DriverKey(n)));
  ASSERT_TRUE(SetMachineDword(kClass + DriverKey(n), "MatchingCardId", static_cast<DWORD>(matching)));
  if (type) {
    ASSERT_TRUE(SetMachineDword(CardKey(n), "CardType", type));
  }
}

bool ReadDword(const std::string& key, const char* name, DWORD* value) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != 0) return false;
  DWORD type = 0, size = 4;
  bool ok = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(value), &size) == 0 && type == REG_DWORD;
  RegCloseKey(k);
  return ok;
}
std::string ReadString(const std::string& key, const char* name, DWORD wantType = REG_SZ) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != 0) return "<no key>";
  char data[512] = {};
  DWORD type = 0, size = sizeof data - 2;
  bool ok = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(data), &size) == 0 && type == wantType;
  RegCloseKey(k);
  return ok ? std::string(data, size) : "<none>";
}

// A REG_MULTI_SZ value's bytes: each entry with its NUL, then the final NUL.
std::string Multi(std::initializer_list<const char*> items) {
  std::string data;
  for (const char* s : items) data += std::string(s) + '\0';
  return data + '\0';
}

class Store : public ::testing::Test {
 protected:
  void TearDown() override { CFGFreeStore(store.get()); }
  orb::test::TempMachineRoot root;
  std::unique_ptr<CFG_STORE> store = std::make_unique<CFG_STORE>();
};

TEST_F(Store, CardKeysGiveTheSlotsTheirStates) {
  WriteCard(0, 0, 0x9010);
  WriteCard(1, 1, 0);       // no CardType: state 1, unknown type
  WriteCard(3, 2, 0x9003);  // bound to an adapter that says it is slot 2
  WriteCard(4, 4, 0x9999);  // a type the table does not know
  ASSERT_TRUE(SetMachineString(CardKey(5), "Driver", "{4D36E97D-E325-11CE-BFC1-08002BE10318}\\0005"));
  ASSERT_TRUE(SetMachineDword(kClass + "{4D36E97D-E325-11CE-BFC1-08002BE10318}\\0005", "MatchingCardId", 5));
  ASSERT_TRUE(SetMachineDword(CardKey(5), "CardType", 0x9010));       // not a Net-class adapter
  ASSERT_TRUE(SetMachineString(CardKey(6), "Driver", DriverKey(6)));  // no class key: not installed
  CFGLoadStore(store.get(), "C:\\Program Files\\Corvane");

  EXPECT_STREQ(store->Header.InstallDirectory, "C:\\Program Files\\Corvane");
  const DWORD states[CFG_SLOTS] = {2, 1, 0, 0, 1, 0, 0, 0};
  for (DWORD n = 0; n < CFG_SLOTS; ++n) {
    const CARD_SLOT& s = store->Slots[n];
    EXPECT_EQ(s.Card.Slot, n);
    EXPECT_EQ(s.Card.State, states[n]) << n;
    EXPECT_EQ(s.Card.Running, 0u) << "no kernel host";
    EXPECT_EQ(s.KeyPresent, n == 0 || n == 1 || n == 3 || n == 4 || n == 5 || n == 6 ? 1u : 0u) << n;
  }
  EXPECT_EQ(store->Header.CardsRead, 3u) << "slots 0, 1 and 4";
  EXPECT_EQ(store->Slots[0].TypeIndex, 9u);
  EXPECT_EQ(store->Slots[1].TypeIndex, 0u);
  EXPECT_EQ(store->Slots[4].TypeIndex, 0u);
  EXPECT_STREQ(store->Slots[0].DriverKey, DriverKey(0).c_str());
  // Defaults of a slot without values.
  const CARD_SLOT& s = store->Slots[1];
  EXPECT_STREQ(s.Card.FirmwareDirectory, "C:\\WINNT\\system32\\Drivers");
  EXPECT_STREQ(s.Card.FirmwareFile, "CVNCARD1.BIN");
  EXPECT_EQ(s.BusType, 0xFFFFFFFFu);
  EXPECT_EQ(s.PciDeviceId, 0xFFFFFFFFu);
  EXPECT_EQ(s.HRes.IoPort, 0xFFFFFFFFu);
  EXPECT_EQ(s.HRes.SerialNumber, 0xFFFFFFFFu);
  EXPECT_EQ(s.HRes.ComPorts, 0);
  // A known card without a board store has its port records from the defaults.
  ASSERT_NE(store->Slots[0].Ports[CFG_KIND_PRI][0].Buffer[0], nullptr);
  EXPECT_EQ(store->Slots[0].Ports[CFG_KIND_PRI][0].Changed, 1u);
}

TEST_F(Store, ValuesOfACardKeyAreReadAsTheyAreTyped) {
  WriteCard(2, 2, 0x9033);
  ASSERT_TRUE(SetMachineDword(CardKey(2), "BusType", 1));  // not PCI
  ASSERT_TRUE(SetMachineDword(CardKey(2), "PCIDeviceId", 0x9033));
  ASSERT_TRUE(SetMachineDword(CardKey(2), "IoPort", 0x1000));
  ASSERT_TRUE(SetMachineString(CardKey(2), "IoIrq", "5"));  // of another type: absent
  ASSERT_TRUE(SetMachineDword(CardKey(2), "DigitalModems", 8));
  ASSERT_TRUE(SetMachineDword(CardKey(2), "COMPorts", 4));
  ASSERT_TRUE(SetMachineDword(CardKey(2), "ShareOnMVIP", 1));
  ASSERT_TRUE(SetMachineString(CardKey(2), "BinPathName", "\\DosDevices\\D:\\fw\\card.bin"));
  CFGLoadStore(store.get(), "");
  const CARD_SLOT& s = store->Slots[2];
  EXPECT_EQ(s.Card.State, 2u);
  EXPECT_EQ(s.TypeIndex, 19u);
  EXPECT_EQ(s.BusType, 0xFFFFFFFFu);
  EXPECT_EQ(s.PciDeviceId, 0x9033u);
  EXPECT_EQ(s.HRes.IoPort, 0x1000u);
  EXPECT_EQ(s.HRes.IoIrq, 0xFFFFFFFFu);
  EXPECT_EQ(s.HRes.DigitalModems, 8);
  EXPECT_EQ(s.HRes.ComPorts, 4);
  EXPECT_EQ(s.HRes.ShareOnMvip, 1);
  EXPECT_STREQ(s.Card.FirmwareDirectory, "D:\\fw\\");
  EXPECT_STREQ(s.Card.FirmwareFile, "card.bin");
  EXPECT_TRUE(CFGAnyModemCard(store.get()));
  store->Slots[2].HRes.DigitalModems = 0;
  EXPECT_FALSE(CFGAnyModemCard(store.get()));
}

TEST_F(Store, TheSlotsValuesRoundTripThroughTheCardKey) {
  WriteCard(1, 1, 0x9013);
  CFGLoadStore(store.get(), "");
  CARD_SLOT& s = store->Slots[1];
  s.TypeIndex = static_cast<DWORD>(CFGFindCardType(0x9033));
  s.BusType = 5;
  s.PciDeviceId = 0x9033;
  s.HRes.DigitalModems = 8;
  s.HRes.ComPorts = 6;
  s.HRes.ShareOnMvip = 1;
  s.HRes.SerialNumber = 123456;
  std::snprintf(s.Card.FirmwareDirectory, CFG_PATH, "C:\\WINNT\\System32\\drivers\\");
  std::snprintf(s.Card.FirmwareFile, CFG_PATH, "NEW.BIN");
  s.Changed = 1;
  ASSERT_TRUE(CFGWriteCardKey(&s));
  EXPECT_EQ(s.Changed, 0u);
  DWORD v = 0;
  ASSERT_TRUE(ReadDword(CardKey(1), "PCIVendorId", &v));
  EXPECT_EQ(v, CFG_PCI_VENDOR);
  ASSERT_TRUE(ReadDword(CardKey(1), "SerialNumber", &v));
  EXPECT_EQ(v, 123456u);
  ASSERT_TRUE(ReadDword(kParameters, "NbCards", &v));
  EXPECT_EQ(v, 1u);
  EXPECT_EQ(ReadString(CardKey(1), "BinPathName"), std::string("\\SystemRoot\\System32\\drivers\\NEW.BIN") + '\0');

  auto again = std::make_unique<CFG_STORE>();
  CFGLoadStore(again.get(), "");
  const CARD_SLOT& r = again->Slots[1];
  EXPECT_EQ(r.Card.State, 2u);
  EXPECT_EQ(r.TypeIndex, s.TypeIndex);
  EXPECT_EQ(r.BusType, 5u);
  EXPECT_EQ(r.PciDeviceId, 0x9033u);
  EXPECT_EQ(std::memcmp(&r.HRes.DigitalModems, &s.HRes.DigitalModems, 4), 0);
  EXPECT_STREQ(r.Card.FirmwareDirectory, "C:\\WINNT\\System32\\drivers\\");
  EXPECT_STREQ(r.Card.FirmwareFile, "NEW.BIN");
  CFGFreeStore(again.get());

  // A bus type other than PCI is written back as it is held.
  s.BusType = 0xFFFFFFFFu;
  ASSERT_TRUE(CFGWriteCardKey(&s));
  ASSERT_TRUE(ReadDword(CardKey(1), "BusType", &v));
  EXPECT_EQ(v, 0xFFFFFFFFu);
  // The counts reread alone.
  ASSERT_TRUE(SetMachineDword(CardKey(1), "COMPorts", 2));
  ASSERT_TRUE(CFGReadCardCounts(&s));
  EXPECT_EQ(s.HRes.ComPorts, 2);
  // Without a card key nothing is written.
  CARD_SLOT& none = store->Slots[6];
  EXPECT_FALSE(CFGWriteCardKey(&none));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_FALSE(CFGReadCardCounts(&none));
}

TEST(BinPathName, FormsReadAndWritten) {
  orb::test::TempMachineRoot root;
  struct Case {
    const char* value;
    const char* directory;
    const char* file;
  } cases[] = {
      {"\\DosDevices\\D:\\fw\\card.bin", "D:\\fw\\", "card.bin"},
      {"\\SystemRoot\\System32\\drivers\\CVNCARD0.BIN", "C:\\WINNT\\System32\\drivers\\", "CVNCARD0.BIN"},
      {"%SystemRoot%\\System32\\X.BIN", "C:\\WINNT\\System32\\", "X.BIN"},
      {"systemroot\\fw\\X.BIN", "C:\\WINNT\\fw\\", "X.BIN"},
      // "SystemRoot" further in is a folder of that name, not the Windows directory.
      {"D:\\Images\\SystemRoot\\X.BIN", "D:\\Images\\SystemRoot\\", "X.BIN"},
      {"C:\\Saved\\%SystemRoot%\\X.BIN", "C:\\Saved\\%SystemRoot%\\", "X.BIN"},
      {"A:CARD.BIN", "A:", "CARD.BIN"},
      {"CARD.BIN", "", "CARD.BIN"},
  };
  for (const Case& c : cases) {
    char dir[CFG_PATH], file[CFG_PATH];
    ASSERT_TRUE(CFGSplitBinPath(c.value, dir, file)) << c.value;
    EXPECT_STREQ(dir, c.directory) << c.value;
    EXPECT_STREQ(file, c.file) << c.value;
  }
  // The core driver takes at most 127 characters.
  std::string longest = "C:\\" + std::string(CFG_BIN_PATH_MAX - 3 - 6, 'F') + "\\X.BIN";
  ASSERT_EQ(longest.size(), CFG_BIN_PATH_MAX);
  char dir[CFG_PATH], file[CFG_PATH];
  EXPECT_TRUE(CFGSplitBinPath(longest.c_str(), dir, file));
  std::string tooLong = "C:\\" + std::string(CFG_BIN_PATH_MAX - 3 - 5, 'F') + "\\X.BIN";
  EXPECT_FALSE(CFGSplitBinPath(tooLong.c_str(), dir, file));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);

  struct Write {
    const char* directory;
    const char* file;
    const char* value;
  } writes[] = {
      {"C:\\WINNT\\System32\\drivers\\", "A.BIN", "\\SystemRoot\\System32\\drivers\\A.BIN"},
      {"c:\\winnt\\fw", "A.BIN", "\\SystemRoot\\fw\\A.BIN"},
      {"C:\\WINNTX\\fw\\", "A.BIN", "C:\\WINNTX\\fw\\A.BIN"},
      {"D:\\fw\\\\", "\\A.BIN", "D:\\fw\\A.BIN"},
  };
  for (const Write& w : writes) {
    char out[CFG_PATH];
    ASSERT_TRUE(CFGMakeBinPath(w.directory, w.file, out, sizeof out)) << w.directory;
    EXPECT_STREQ(out, w.value);
  }
  char out[CFG_PATH];
  EXPECT_FALSE(CFGMakeBinPath(("D:\\" + std::string(130, 'F')).c_str(), "A.BIN", out, sizeof out));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
}

TEST_F(Store, AFirmwarePathTooLongForTheDriverIsNotWritten) {
  WriteCard(0, 0, 0x9010);
  CFGLoadStore(store.get(), "");
  CARD_SLOT& s = store->Slots[0];
  std::snprintf(s.Card.FirmwareDirectory, CFG_PATH, "D:\\%s\\", std::string(140, 'F').c_str());
  s.PciDeviceId = 0x9010;
  EXPECT_FALSE(CFGWriteCardKey(&s));
  EXPECT_EQ(GetLastError(), ERROR_FILENAME_EXCED_RANGE);
  DWORD v = 0;
  EXPECT_FALSE(ReadDword(CardKey(0), "PCIDeviceId", &v)) << "nothing of the card written";
}

TEST_F(Store, TheSerialChildsComPortCount) {
  const std::string device = "System\\CurrentControlSet\\Enum\\PCI\\VEN_11F4&DEV_9033\\2\\Device Parameters";
  ASSERT_TRUE(SetMachineString(device, "ChildDeviceID", Multi({"ORB\\CVNMODEM", "ORB\\CVNSERIAL"}), REG_MULTI_SZ));
  ASSERT_TRUE(SetMachineString(device, "ChildDeviceFlag", Multi({"0", "0x10000004"}), REG_MULTI_SZ));
  CARD_SLOT* s = &CFGStore(CFG_WORKING)->Slots[2];
  s->HRes.ComPorts = 8;
  s->ComPortsChanged = 1;
  ASSERT_TRUE(CFGSyncChildFlag("PCI\\VEN_11F4&DEV_9033\\2", s, 0));
  EXPECT_EQ(s->ComPortsChanged, 0u);
  EXPECT_EQ(ReadString(device, "ChildDeviceID", REG_MULTI_SZ), Multi({"ORB\\CVNMODEM", "ORB\\CVNSERIAL"}));
  EXPECT_EQ(ReadString(device, "ChildDeviceFlag", REG_MULTI_SZ), Multi({"0", "0x10000008"}));

  // Read back: a count that differs from the slot's is taken and marks the slot.
  s->HRes.ComPorts = 3;
  s->Changed = 0;
  ASSERT_TRUE(CFGSyncChildFlag("PCI\\VEN_11F4&DEV_9033\\2", s, 1));
  EXPECT_EQ(s->HRes.ComPorts, 8);
  EXPECT_EQ(s->Changed, 1u);

  // No serial child; a flag list too short.
  ASSERT_TRUE(SetMachineString(device, "ChildDeviceID", Multi({"ORB\\CVNMODEM"}), REG_MULTI_SZ));
  EXPECT_FALSE(CFGSyncChildFlag("PCI\\VEN_11F4&DEV_9033\\2", s, 1));
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  ASSERT_TRUE(SetMachineString(device, "ChildDeviceID", Multi({"A", "ORB\\CVNSERIAL"}), REG_MULTI_SZ));
  ASSERT_TRUE(SetMachineString(device, "ChildDeviceFlag", Multi({"0x1"}), REG_MULTI_SZ));
  EXPECT_FALSE(CFGSyncChildFlag("PCI\\VEN_11F4&DEV_9033\\2", s, 1));
  EXPECT_EQ(GetLastError(), 11u);
  ASSERT_TRUE(SetMachineString(device, "ChildDeviceFlag", std::string("", 0), REG_MULTI_SZ));
  EXPECT_FALSE(CFGSyncChildFlag("PCI\\VEN_11F4&DEV_9033\\2", s, 1));
  EXPECT_EQ(GetLastError(), 24u);
}

TEST_F(Store, ChildDevicesOfAnAdapterMatchItsSlotAndItsDriverKey) {
  const std::string other = "{4D36E972-E325-11CE-BFC1-08002BE10318}\\0009";
  struct Child {
    const char* instance;
    DWORD card;
    std::string parent;
  } children[] = {
      {"CVNBEARER\\1", 1, DriverKey(1)},  // this adapter's
      {"CVNSERIAL\\1", 1, DriverKey(1)},  // this adapter's
      {"CVNBEARER\\2", 1, other},         // left by another adapter that had slot 1
      {"CVNBEARER\\3", 2, DriverKey(1)},  // says another slot
  };
  int i = 0;
  for (const Child& c : children) {
    std::string enumKey = std::string("System\\CurrentControlSet\\Enum\\CVN_BASE\\") + c.instance;
    char driver[64];
    std::snprintf(driver, sizeof driver, "{4D36E97D-E325-11CE-BFC1-08002BE10318}\\%04d", i++);
    ASSERT_TRUE(SetMachineString(enumKey, "Driver", driver));
    ASSERT_TRUE(SetMachineString(enumKey + "\\Device Parameters", "ParentDriver", c.parent));
    ASSERT_TRUE(SetMachineDword(kClass + driver, "VAVCardID", c.card));
  }
  std::vector<std::string> found = CFGFindChildDevices(1, DriverKey(1).c_str());
  EXPECT_EQ(found, (std::vector<std::string>{"CVN_BASE\\CVNBEARER\\1", "CVN_BASE\\CVNSERIAL\\1"}));
  EXPECT_TRUE(CFGFindChildDevices(3, DriverKey(3).c_str()).empty());
}

TEST_F(Store, ACopyOwnsItsListsAndFreeingItLeavesTheSourceWhole) {
  WriteCard(0, 0, 0x9013);
  CFGLoadStore(store.get(), "");
  PPF_PORT& src = store->Slots[0].Ports[CFG_KIND_PRI][1];
  ASSERT_NE(src.Buffer[0], nullptr);
  // A module node to copy along.
  FWM_NODE* node = FWMAppend(&store->Slots[0].Modules, nullptr);
  ASSERT_NE(node, nullptr);
  std::snprintf(node->Protocol.Text, sizeof node->Protocol.Text, "ISDN VERSION 2.1");
  FWMSplitFields(node->Protocol.Field, node->Protocol.Text);

  auto copy = std::make_unique<CFG_STORE>();
  ASSERT_TRUE(CFGCopyStore(copy.get(), store.get()));
  PPF_PORT& dst = copy->Slots[0].Ports[CFG_KIND_PRI][1];
  ASSERT_NE(dst.Buffer[0], nullptr);
  EXPECT_NE(dst.Buffer[0], src.Buffer[0]);
  EXPECT_EQ(dst.Length[0], src.Length[0]);
  EXPECT_EQ(std::memcmp(dst.Buffer[0], src.Buffer[0], src.Length[0]), 0);
  FWM_NODE* copied = copy->Slots[0].Modules.First;
  ASSERT_NE(copied, nullptr);
  EXPECT_NE(copied, node);
  EXPECT_STREQ(copied->Protocol.Field[1], "2.1");
  EXPECT_TRUE(copied->Protocol.Field[1] > copied->Protocol.Text &&
              copied->Protocol.Field[1] < copied->Protocol.Text + sizeof copied->Protocol.Text);

  // Copied over a store that had lists of its own: those are freed, not leaked.
  ASSERT_TRUE(CFGCopyStore(copy.get(), store.get()));
  CFGFreeStore(copy.get());
  EXPECT_EQ(copy->Slots[0].Modules.First, nullptr);
  EXPECT_EQ(copy->Slots[0].Ports[CFG_KIND_PRI][1].Buffer[0], nullptr);
  EXPECT_EQ(copy->Header.InstallDirectory[0], 0);
  // The source is untouched.
  EXPECT_EQ(store->Slots[0].Modules.First, node);
  EXPECT_NE(src.Buffer[0], nullptr);
}

}  // namespace
