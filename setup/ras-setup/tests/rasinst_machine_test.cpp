// The RAS WAN devices' co-installer on the default machine: the values the
// WAN miniport reads, the caller-identification stacks in the board store,
// a former installation's values, the stack names kept when the store
// cannot be reached, and the adapter numbers the names cannot hold.
#include "testsupport/callsetup_machine.h"
#include "agenda/agenda.h"
#include "rassetup/cvnrasinst.h"
#include "ui/windows.h"

namespace {

using cstest::ClassKey;
using cstest::kNetClass;
using cstest::PutDword;
using cstest::PutText;
using Bytes = std::vector<BYTE>;

std::vector<std::string>& Shown() { return cstest::Messages(); }

class WanCoInstaller : public cstest::CallSetupMachine {
 protected:
  void SetUp() override {
    CallSetupMachine::SetUp();
    for (DWORD n = 0; n < 3; ++n) Adapter(n);
    Shown().clear();
    CSSetMessageHook(cstest::NoteMessage);
  }
  void TearDown() override {
    CSSetMessageHook(nullptr);
    CSSetStoreOps(nullptr);
    if (set != reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE)) SetupDiDestroyDeviceInfoList(set);
    CallSetupMachine::TearDown();
  }
  // A new RAS device of the card with its driver key.
  void Wan(DWORD card, const std::string& id, const std::string& number, const char* service) {
    const std::string driver = kNetClass + "\\" + number;
    Child(card, id, kNetClass, driver, service);
    PutText(ClassKey(driver), "DriverDesc", "Corvane WAN Endpoint");
  }
  SP_DEVINFO_DATA* Device(const std::string& id) { return cstest::FindChild(&set, &device, id); }
  DWORD Install(const std::string& id) {
    COINSTALLER_CONTEXT_DATA context{FALSE, 0, nullptr};
    SP_DEVINFO_DATA* d = Device(id);
    const DWORD pre = CVNWanCoInstall(DIF_INSTALLDEVICE, set, d, &context);
    if (pre != ERROR_DI_POSTPROCESSING_REQUIRED) return pre;
    context.PostProcessing = TRUE;
    return CVNWanCoInstall(DIF_INSTALLDEVICE, set, d, &context);
  }
  static std::string Text(const std::string& key, const char* name) { return cstest::KeyValue(key, name); }
  static DWORD Dword(const std::string& key, const char* name) {
    return static_cast<DWORD>(std::strtoul(cstest::KeyValue(key, name).c_str(), nullptr, 10));
  }
  static Bytes ProfileTags(DWORD card, const char* name) {
    GT4_HANDLE c = AGDOpenClient();
    Bytes record(CS_PROFILE_BUFFER, 0);
    std::memcpy(record.data(), name, std::strlen(name));
    DWORD got = 0;
    const bool ok = AGDRequest(c, card, CS_READ_PROFILE, record.data(), CS_PROFILE_BUFFER, nullptr, &got);
    AGDCloseClient(c);
    if (!ok || got < CS_PROFILE_HEAD) return {};
    return Bytes(record.begin() + CS_PROFILE_HEAD, record.begin() + got);
  }

  HDEVINFO set = reinterpret_cast<HDEVINFO>(INVALID_HANDLE_VALUE);
  SP_DEVINFO_DATA device{sizeof device, {}, 0, 0};
};

TEST_F(WanCoInstaller, AnIsdnDeviceGetsItsValuesAndOneStackPerBasicRatePort) {
  Wan(0, "CVNBEARER\\0&0", "0013", "CVNBEARER");
  ASSERT_EQ(Install("CVNBEARER\\0&0"), 0u);
  const std::string key = ClassKey(kNetClass + "\\0013");
  EXPECT_EQ(Dword(key, "VAVCardId"), 0u);
  EXPECT_EQ(Dword(key, "AdapterNumber"), 13u);
  EXPECT_EQ(Dword(key, "CardType"), 0x9003u);
  EXPECT_EQ(Dword(key, "WanEndpoints"), 8u) << "two per basic-rate port";
  EXPECT_EQ(Dword(key, "DigitalModem"), 0u);
  EXPECT_EQ(Dword(key, "IdleTimeout"), 0u);
  EXPECT_EQ(Text(key, "CallingFilterList"), std::string(1, '\0')) << "one empty string of one byte";
  for (int p = 0; p < 4; ++p)
    EXPECT_EQ(Text(key, ("FilterStack" + std::to_string(p)).c_str()), "SISDN_CNDI_0D" + std::to_string(p) + "0" + '\0');
  EXPECT_EQ(Text(key, "DriverDesc"), std::string("[0] K510-4P-BRI-ST ") + '\0');
  CS_STACK s;
  ASSERT_TRUE(CSReadStack("SISDN_CNDI_0D10", 0, &s));
  EXPECT_STREQ(s.Definition, "SISDN_CNDI_0D10=PISDN_CNDI_0D10|PISDN_CNDI_0D11");
  EXPECT_EQ(ProfileTags(0, "PISDN_CNDI_0D10"),
            (Bytes{0x41, 2, 1, 0xFF, 0x44, 1, 1, 0x45, 1, 6, 0x46, 1, 6, 0x47, 1, 3, 0x21, 7, 0x04, 2, 0x88, 0x90, 0x70,
                   1, 0x80}));
  EXPECT_EQ(ProfileTags(0, "PISDN_CNDI_0D11"),
            (Bytes{0x41, 2, 1, 0xFF, 0x44, 1, 1, 0x45, 1, 6, 0x46, 1, 6, 0x47, 1, 3, 0x21, 9, 0x04, 4, 0x88, 0x90, 0x21,
                   0x8F, 0x70, 1, 0x80}));
  EXPECT_EQ(s.Profiles[0].Buffer[23], 0x10);
  EXPECT_EQ(s.Profiles[0].Buffer[25], 1);
  // The Call Setup reads the port's stack: 64k and 56k calls, no number.
  CS_ISDN_CELL cell;
  ASSERT_TRUE(CSParseIsdnStack(&cell, &s));
  EXPECT_EQ(std::vector<DWORD>(cell.Bearer, cell.Bearer + 5), (std::vector<DWORD>{1, 1, 0, 0, 0}));
  EXPECT_TRUE(Shown().empty());
}

TEST_F(WanCoInstaller, ADigitalModemDeviceGetsItsModemsAndOneStack) {
  Wan(2, "CVNMODEM\\2&0", "0007", "CVNMODEM");
  ASSERT_EQ(Install("CVNMODEM\\2&0"), 0u);
  const std::string key = ClassKey(kNetClass + "\\0007");
  EXPECT_EQ(Dword(key, "VAVCardId"), 2u);
  EXPECT_EQ(Dword(key, "DigitalModem"), 8u);
  EXPECT_EQ(Dword(key, "WanEndpoints"), 8u);
  EXPECT_EQ(Text(key, "FilterStack0"), std::string("SDM___CNDI_0700") + '\0');
  EXPECT_EQ(Text(key, "FilterStack1"), std::string(1, '\0'));
  EXPECT_EQ(Text(key, "DriverDesc"), std::string("[2] K511-2P-PRI DM") + '\0');
  EXPECT_EQ(ProfileTags(2, "PDM___CNDI_0700"),
            (Bytes{0x09, 1, 0x00, 0x0D, 2, 0x01, 0x00, 0x27, 1, 0x01, 0x15, 1, 0x08, 0x16, 1,
                   0x08, 0x20, 1, 0x04, 0x12, 0, 0x0C, 7, 'A', 'T', '%', 'C', '0', '\r', '\n'}));
}

TEST_F(WanCoInstaller, AnEarlierNumberIsKeptAndAStoredStackIsLeftAlone) {
  Wan(1, "CVNBEARER\\1&0", "0005", "CVNBEARER");
  const std::string key = ClassKey(kNetClass + "\\0005");
  // A former installation's values under the card's key.
  const std::string upgrade = "System\\CurrentControlSet\\Services\\OrbCORE\\Parameters\\Card1\\UpgradeCVNBEARER";
  PutText(upgrade, "FilterStack0", "SISDN_CNDI_1A00");
  PutDword(upgrade, "IdleTimeout", 300);
  StoreStack(1, "SISDN_CNDI_1A00", 0x0010, {0x21, 4, 0x04, 0x02, 0x90, 0x90});
  ASSERT_EQ(Install("CVNBEARER\\1&0"), 0u);
  EXPECT_EQ(Text(upgrade, "IdleTimeout"), "<no key>") << "used once";
  EXPECT_EQ(Dword(key, "IdleTimeout"), 300u);
  EXPECT_EQ(Dword(key, "AdapterNumber"), 5u);
  EXPECT_EQ(Text(key, "FilterStack0"), std::string("SISDN_CNDI_1A00") + '\0');
  EXPECT_EQ(Text(key, "FilterStack1"), std::string("SISDN_CNDI_1A10") + '\0');
  EXPECT_EQ(Text(key, "FilterStack2"), std::string(1, '\0')) << "two primary-rate ports";
  EXPECT_EQ(ProfileTags(1, "PISDN_CNDI_1A00"), (Bytes{0x21, 4, 0x04, 0x02, 0x90, 0x90})) << "not rewritten";
  CS_STACK s;
  EXPECT_TRUE(CSReadStack("SISDN_CNDI_1A10", 1, &s));
  EXPECT_EQ(Dword(key, "WanEndpoints"), 60u) << "thirty per E1 port";
}

TEST_F(WanCoInstaller, StackNamesStayWhenTheStoreCannotBeReached) {
  Wan(0, "CVNBEARER\\0&0", "0013", "CVNBEARER");
  ASSERT_EQ(Install("CVNBEARER\\0&0"), 0u);
  RAS_DEVICE d{};
  d.Data = *Device("CVNBEARER\\0&0");
  d.Set = set;
  ASSERT_TRUE(RASReadDevice(&d));
  d.IdleTimeout = 60;
  // The host-API driver does not answer: the page's Apply still writes the
  // idle timeout, and the stack names stay.
  static const CS_STORE_OPS refused = {[]() -> GT4_HANDLE {
                                         SetLastError(ERROR_FILE_NOT_FOUND);
                                         return nullptr;
                                       },
                                       [](GT4_HANDLE) {}, nullptr};
  CSSetStoreOps(&refused);
  ASSERT_TRUE(RASWriteDevice(&d));
  CSSetStoreOps(nullptr);
  RASFreeDevice(&d);
  const std::string key = ClassKey(kNetClass + "\\0013");
  EXPECT_EQ(Dword(key, "IdleTimeout"), 60u);
  for (int p = 0; p < 4; ++p)
    EXPECT_EQ(Text(key, ("FilterStack" + std::to_string(p)).c_str()), "SISDN_CNDI_0D" + std::to_string(p) + "0" + '\0');
  ASSERT_EQ(Shown().size(), 1u);
  EXPECT_EQ(Shown()[0],
            "ISDN RAS Support: Error: 0x2\rUnable to update data, the driver ORBGT4 is missing or is not working "
            "properly.");
}

TEST_F(WanCoInstaller, AnAdapterNumberBeyondTheStackNamesIsRefusedWithAMessage) {
  Wan(2, "CVNMODEM\\2&0", "0256", "CVNMODEM");
  EXPECT_EQ(Install("CVNMODEM\\2&0"), static_cast<DWORD>(ERROR_FILENAME_EXCED_RANGE));
  ASSERT_EQ(Shown().size(), 1u);
  EXPECT_EQ(Shown()[0],
            "DM RAS Support: The adapter number 256 does not fit the names of the device's stacks (at most 255).\r"
            "The device is not installed.");
  Wan(2, "CVNMODEM\\2&1", "0255", "CVNMODEM");
  EXPECT_EQ(Install("CVNMODEM\\2&1"), 0u);
  EXPECT_EQ(Text(ClassKey(kNetClass + "\\0255"), "FilterStack0"), std::string("SDM___CNDI_FF00") + '\0');
}

TEST_F(WanCoInstaller, OtherFunctionsAndRemovalsDoNothing) {
  Wan(0, "CVNBEARER\\0&0", "0013", "CVNBEARER");
  ASSERT_EQ(Install("CVNBEARER\\0&0"), 0u);
  COINSTALLER_CONTEXT_DATA context{FALSE, 0, nullptr};
  EXPECT_EQ(CVNWanCoInstall(DIF_REMOVE, set, Device("CVNBEARER\\0&0"), &context), 0u);
  CS_STACK s;
  EXPECT_TRUE(CSReadStack("SISDN_CNDI_0D00", 0, &s)) << "the stacks stay in the store";
  // A failed installation writes no description.
  context = {TRUE, 0xE0000209u, nullptr};
  EXPECT_EQ(CVNWanCoInstall(DIF_INSTALLDEVICE, set, Device("CVNBEARER\\0&0"), &context), 0xE0000209u);
}

}  // namespace
