// The store of the default machine with its kernel host running in this
// process: card keys, running boards, their firmware images and board object
// stores as the setup finds them, and every record's round trip through the
// board store.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/image.h"
#include "host/host.h"
#include "testsupport/machine_root.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "agenda/agenda.h"
#include "agenda/callmgr.h"
#include "agenda/ports.h"
#include "agenda/store.h"
#include "agenda/wan.h"
#include "win32/error.h"
#include "win32/registry.h"

namespace {

constexpr DWORD kSerialOfCard0 = 0x00012340;

class DefaultMachine : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(orb::host::WriteDefaultMachine());
    // Each board's image names its modules as the firmware does, a word
    // after the module's name ("ISDN Q931 VERSION ...").
    const DWORD types[3] = {0x9003, 0x9013, 0x9033};
    const std::vector<UCHAR> lines[3] = {{3, 3, 3, 3}, {4, 4}, {4, 4, 5}};
    for (ULONG n = 0; n < 3; ++n) {
      orb::board::ImageDescription d;
      d.cardType = types[n];
      d.serial = kSerialOfCard0 + n;
      d.lines = lines[n];
      d.idents = {"ORBOS KERNEL VERSION 4.2 ON K510 FOR PPC (C) Corvane",
                  "ISDN Q931 VERSION 2.1 ON K510 FOR ORBOS WITH NONE (C) Corvane",
                  "PPP LINK VERSION 1.3 ON K510 FOR ORBOS (C) Corvane"};
      ASSERT_TRUE(orb::board::WriteImage(orb::board::DefaultImagePath(n), d));
    }
    ASSERT_TRUE(orb::host::Start());
  }
  void TearDown() override {
    CFGFreeStore(store.get());
    orb::host::Stop();
  }
  void Load() { CFGLoadStore(store.get(), "C:\\Program Files\\Corvane"); }
  // A profile's bytes as the board store returns it.
  std::vector<BYTE> Stored(DWORD card, const char* name) {
    GT4_HANDLE c = AGDOpenClient();
    std::vector<BYTE> b(PPF_CAPACITY, 0);
    std::memcpy(b.data(), name, std::strlen(name));
    DWORD got = 0;
    bool ok = c && AGDRequest(c, card, AGD_CODE(AGD_READ, AGD_KIND_SVR, 0), b.data(), PPF_CAPACITY, nullptr, &got);
    AGDCloseClient(c);
    b.resize(ok ? got : 0);
    return b;
  }
  orb::test::TempMachineRoot root;
  std::unique_ptr<CFG_STORE> store = std::make_unique<CFG_STORE>();
};

std::vector<BYTE> Bytes(const PPF_PORT& r, DWORD i) {
  return std::vector<BYTE>(r.Buffer[i], r.Buffer[i] + r.Length[i]);
}

TEST_F(DefaultMachine, TheStoreHoldsItsThreeRunningBoards) {
  Load();
  const CFG_STORE_HEADER& h = store->Header;
  EXPECT_EQ(h.CardsRead, 3u);
  EXPECT_EQ(h.CoreRunning, 1u);
  EXPECT_EQ(h.Services & (CFG_SVC_CORE | CFG_SVC_GT4), CFG_SVC_CORE | CFG_SVC_GT4);
  EXPECT_EQ(h.Services & CFG_SVC_TRUNK, 0u);
  const DWORD types[3] = {0x9003, 0x9013, 0x9033};
  for (DWORD n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    const CARD_SLOT& s = store->Slots[n];
    EXPECT_EQ(s.Card.State, 2u);
    EXPECT_EQ(s.Card.Running, 1u);
    EXPECT_EQ(CFGCardType(s.TypeIndex)->Desc.TypeId, types[n]);
    EXPECT_EQ(s.BusType, 5u);
    EXPECT_EQ(s.PciDeviceId, types[n]);
    EXPECT_EQ(s.HRes.SerialNumber, kSerialOfCard0 + n) << "read from the running board";
    EXPECT_STREQ(s.Card.FirmwareDirectory, "C:\\WINNT\\System32\\drivers\\");
    EXPECT_EQ(std::string(s.Card.FirmwareFile), "CVNCARD" + std::to_string(n) + ".BIN");
    // The image is identified: a firmware image on a running board.
    EXPECT_TRUE(s.Modules.FirmwareState == FWM_IMAGE_RUNNING || s.Modules.FirmwareState == FWM_IMAGE_CHANGED);
    FWM_NODE* isdn = FWMFind(s.Modules.First, FWM_MODULE_ISDN);
    ASSERT_NE(isdn, nullptr);
    EXPECT_EQ(isdn->Protocol.State, static_cast<DWORD>(FWM_MODULE_RUNNING));
  }
  EXPECT_EQ(store->Slots[2].HRes.DigitalModems, 8);
  EXPECT_EQ(store->Slots[2].HRes.ComPorts, 8);
  EXPECT_TRUE(CFGAnyModemCard(store.get()));
  for (DWORD n = 3; n < CFG_SLOTS; ++n) EXPECT_EQ(store->Slots[n].Card.State, 0u);
  // As the machine was installed: every port's profiles are stored (the
  // defaults its installation wrote), nothing to write.
  const PPF_PORT& bri = store->Slots[0].Ports[CFG_KIND_BRI][3];
  ASSERT_NE(bri.Buffer[0], nullptr);
  EXPECT_EQ(bri.Changed, 0u);
  std::vector<BYTE> defaults(AGD_NAME, 0);
  std::memcpy(defaults.data(), "ISDN_PORT_BRI3", 14);
  defaults.insert(defaults.end(), {0x10, 0x11, 0x05, 0x03, 0x20, 0x01, 0x00, 0x00, 0x15, 0x02, 0x03, 0x00});
  EXPECT_EQ(Bytes(bri, 0), defaults);
  EXPECT_NE(store->Slots[2].Ports[CFG_KIND_DM][0].Buffer[0], nullptr);
}

TEST_F(DefaultMachine, PortProfilesRoundTripThroughTheBoardStore) {
  Load();
  ASSERT_TRUE(PPFSaveCards(nullptr, store.get(), 0, CFG_SLOTS));
  for (DWORD n = 0; n < 3; ++n)
    for (auto& kind : store->Slots[n].Ports)
      for (PPF_PORT& r : kind) EXPECT_EQ(r.Changed, 0u);
  // What the store holds is the record byte for byte.
  const PPF_PORT& pri = store->Slots[1].Ports[CFG_KIND_PRI][1];
  EXPECT_EQ(Stored(1, "ISDN_PORT_PRI1"), Bytes(pri, 0));
  EXPECT_EQ(Stored(1, "CSU__PORT_PRI1"), Bytes(pri, 1));
  // Loaded again: the same bytes, read from the store, nothing to write.
  auto again = std::make_unique<CFG_STORE>();
  CFGLoadStore(again.get(), "");
  for (DWORD n = 0; n < 3; ++n)
    for (DWORD k = 0; k < CFG_PORT_KINDS; ++k)
      for (DWORD p = 0; p < CFG_MAX_PORTS; ++p) {
        const PPF_PORT& a = store->Slots[n].Ports[k][p];
        const PPF_PORT& b = again->Slots[n].Ports[k][p];
        SCOPED_TRACE(testing::Message() << n << "/" << k << "/" << p);
        ASSERT_EQ(a.Buffer[0] != nullptr, b.Buffer[0] != nullptr);
        if (!a.Buffer[0]) continue;
        EXPECT_EQ(b.Changed, 0u);
        EXPECT_EQ(Bytes(a, 0), Bytes(b, 0));
        if (a.Buffer[1]) {
          EXPECT_EQ(Bytes(a, 1), Bytes(b, 1));
        }
      }
  CFGFreeStore(again.get());

  // The line selection profile and the leased-line variant the port does not
  // use are kept out of the automatic load; the ATM variant is never written.
  GT4_HANDLE c = AGDOpenClient();
  ASSERT_NE(c, nullptr);
  DWORD status = 0, code = 0, size = 0;
  ASSERT_TRUE(AGDReadStatus(c, 1, AGD_KIND_SVR, "ISDN_PORT_PRI0", &status, &code, &size));
  EXPECT_EQ(code & AGD_NO_AUTOLOAD, 0u);
  EXPECT_EQ(size, store->Slots[1].Ports[CFG_KIND_PRI][0].Length[0]) << "the whole record, head included";
  ASSERT_TRUE(AGDReadStatus(c, 1, AGD_KIND_SVR, "CSU__PORT_PRI0", &status, &code, &size));
  EXPECT_NE(code & AGD_NO_AUTOLOAD, 0u);
  ASSERT_TRUE(AGDReadStatus(c, 1, AGD_KIND_SVR, "DDS__PORT_PRI0", &status, &code, &size));
  EXPECT_NE(code & AGD_NO_AUTOLOAD, 0u);
  EXPECT_EQ(status, AGD_STORED);
  EXPECT_FALSE(AGDReadStatus(c, 1, AGD_KIND_SVR, "ATM__PORT_PRI0", &status, &code, &size));
  EXPECT_EQ(GetLastError(), GT4_ERR_DATA_NOT_FOUND);
  AGDCloseClient(c);
}

// A port the store holds none of the profiles of (here card 0's port 3,
// whose profiles an earlier setup deleted) gets the defaults, and they are
// written at the next save; the other ports are not written again.
TEST_F(DefaultMachine, APortTheStoreHoldsNothingOfGetsTheDefaultsWrittenAtTheNextSave) {
  GT4_HANDLE c = AGDOpenClient();
  ASSERT_NE(c, nullptr);
  for (const char* name : {"ISDN_PORT_BRI3", "S16__PORT_BRI3"}) {
    char n[AGD_NAME] = {};
    std::snprintf(n, sizeof n, "%s", name);
    ASSERT_TRUE(AGDRequest(c, 0, AGD_CODE(AGD_DELETE, AGD_KIND_SVR, 0), n, AGD_NAME) ||
                GetLastError() == GT4_ERR_DATA_NOT_FOUND)
        << name;
  }
  AGDCloseClient(c);
  Load();
  const PPF_PORT& bri = store->Slots[0].Ports[CFG_KIND_BRI][3];
  ASSERT_NE(bri.Buffer[0], nullptr);
  EXPECT_EQ(bri.Changed, 1u) << "the defaults are to be written";
  const std::vector<BYTE> defaults = Bytes(bri, 0), second = Bytes(bri, 1);
  ASSERT_TRUE(PPFSaveCards(nullptr, store.get(), 0, 1));
  EXPECT_EQ(bri.Changed, 0u);
  EXPECT_EQ(Stored(0, "ISDN_PORT_BRI3"), defaults);
  EXPECT_EQ(Stored(0, "S16__PORT_BRI3"), second);
}

TEST_F(DefaultMachine, PortsACardTypeNoLongerHasAreDeletedAtTheNextSave) {
  Load();
  ASSERT_TRUE(PPFSaveCards(nullptr, store.get(), 1, 1));
  ASSERT_FALSE(Stored(1, "ISDN_PORT_PRI1").empty());
  CARD_SLOT& s = store->Slots[1];
  s.TypeIndex = static_cast<DWORD>(CFGFindCardType(0x9011));  // one primary-rate port
  ASSERT_TRUE(PPFSaveCards(nullptr, store.get(), 1, 1));
  EXPECT_TRUE(Stored(1, "ISDN_PORT_PRI1").empty());
  EXPECT_TRUE(Stored(1, "CSU__PORT_PRI1").empty());
  EXPECT_FALSE(Stored(1, "ISDN_PORT_PRI0").empty());
  EXPECT_EQ(s.Ports[CFG_KIND_PRI][1].Buffer[0], nullptr);
}

TEST_F(DefaultMachine, LoadingEveryStoredObjectIntoTheBoards) {
  EXPECT_TRUE(AGDLoadAll(nullptr, 0)) << "nothing stored: every kind loads";
  Load();
  ASSERT_TRUE(PPFSaveCards(nullptr, store.get(), 0, CFG_SLOTS));
  for (DWORD n = 0; n < 3; ++n) EXPECT_TRUE(AGDLoadAll(nullptr, n)) << n;
  GT4_HANDLE c = AGDOpenClient();
  DWORD status = 1, code = 0, size = 0;
  ASSERT_TRUE(AGDReadStatus(c, 0, AGD_KIND_SVR, "ISDN_PORT_BRI0", &status, &code, &size));
  EXPECT_EQ(status, AGD_LOADED);
  AGDCloseClient(c);
  EXPECT_FALSE(AGDLoadAll(nullptr, 5)) << "no such adapter";
}

// An object loaded on its own by name carries the second auto-load bit's
// mark 0x40000000: it is loaded, and its module has not failed. An object
// stored after the board came up, and so not loaded, is read in full to learn
// its module, which is then marked.
TEST_F(DefaultMachine, ModuleStatesFollowTheLoadStatusOfTheStoredObjects) {
  Load();
  // The basic-rate ports edited and saved while the board runs.
  for (PPF_PORT& r : store->Slots[0].Ports[CFG_KIND_BRI]) r.Changed = 1;
  ASSERT_TRUE(PPFSaveCards(nullptr, store.get(), 0, 1));
  GT4_HANDLE c = AGDOpenClient();
  ASSERT_NE(c, nullptr);
  char names[2][AGD_NAME] = {"ISDN_PORT_BRI0", "ISDN_PORT_BRI1"};
  DWORD answer = 0;
  ASSERT_TRUE(AGDRequest(c, 0, AGD_CODE(AGD_LOAD, AGD_KIND_SVR, 0), names, sizeof names, &answer));
  DWORD status = 0, code = 0, size = 0;
  GT4_MGR_REQUEST raw{};
  std::vector<BYTE> area(64, 0);
  std::memcpy(area.data(), names[0], 15);
  raw.Adapter = 0;
  raw.Request = AGD_CODE(AGD_READ, AGD_KIND_SVR, AGD_VALUE_ONLY);
  raw.Size = static_cast<DWORD>(area.size());
  raw.Data = area.data();
  ASSERT_TRUE(GT4MgrRequest(c, &raw, sizeof raw));
  ASSERT_EQ(raw.Answer, AGD_LOADED_MARKED) << "the store's word for an explicit load";
  ASSERT_TRUE(AGDReadStatus(c, 0, AGD_KIND_SVR, names[0], &status, &code, &size));
  EXPECT_EQ(status, AGD_LOADED);
  AGDCloseClient(c);

  // Only loaded objects: the ISDN module runs.
  ASSERT_TRUE(CFGIdentifyFirmware(&store->Slots[0], nullptr, nullptr, 0));
  FWM_NODE* isdn = FWMFind(store->Slots[0].Modules.First, FWM_MODULE_ISDN);
  ASSERT_NE(isdn, nullptr);
  // The other two ports were written after the board came up and never loaded.
  EXPECT_EQ(isdn->Protocol.State, static_cast<DWORD>(FWM_MODULE_FAILED));
  c = AGDOpenClient();
  char rest[2][AGD_NAME] = {"ISDN_PORT_BRI2", "ISDN_PORT_BRI3"};
  ASSERT_TRUE(AGDRequest(c, 0, AGD_CODE(AGD_LOAD, AGD_KIND_SVR, 0), rest, sizeof rest, &answer));
  AGDCloseClient(c);
  ASSERT_TRUE(CFGIdentifyFirmware(&store->Slots[0], nullptr, nullptr, 0));
  isdn = FWMFind(store->Slots[0].Modules.First, FWM_MODULE_ISDN);
  ASSERT_NE(isdn, nullptr);
  EXPECT_EQ(isdn->Protocol.State, static_cast<DWORD>(FWM_MODULE_RUNNING)) << "every object of the module is loaded";
}

TEST_F(DefaultMachine, TheSerialNumberIsRefreshedIntoTheCardKey) {
  Load();
  CARD_SLOT& s = store->Slots[2];
  s.HRes.SerialNumber = 7;
  ASSERT_TRUE(PPFRefreshSerial(&s));
  EXPECT_EQ(s.HRes.SerialNumber, kSerialOfCard0 + 2);
  DWORD failed = 0;
  EXPECT_TRUE(CFGControlDevice(2, CFG_CHECK_ADAPTER, &failed));
  EXPECT_FALSE(CFGControlDevice(6, CFG_CHECK_ADAPTER, &failed));
  EXPECT_NE(failed, 0u);
}

}  // namespace

namespace {

struct Shown {
  static inline std::vector<DWORD> texts;
  static INT Hook(HWND, DWORD, DWORD text, DWORD, const char*) {
    texts.push_back(text);
    return 1;
  }
};

std::vector<BYTE> ReadObject(DWORD card, DWORD kind, const char* name) {
  GT4_HANDLE c = AGDOpenClient();
  std::vector<BYTE> b(512, 0);
  std::memcpy(b.data(), name, std::strlen(name));
  DWORD got = 0;
  bool ok = c && AGDRequest(c, card, AGD_CODE(AGD_READ, kind, 0), b.data(), 512, nullptr, &got);
  AGDCloseClient(c);
  b.resize(ok ? got : 0);
  return b;
}

bool DeleteObject(DWORD card, DWORD kind, const char* name) {
  GT4_HANDLE c = AGDOpenClient();
  char n[AGD_NAME] = {};
  std::snprintf(n, sizeof n, "%s", name);
  bool ok = c && AGDRequest(c, card, AGD_CODE(AGD_DELETE, kind, 0), n, AGD_NAME);
  AGDCloseClient(c);
  return ok;
}

TEST_F(DefaultMachine, TheCallManagersObjectsAreAddedOnlyWhileTheStackIsMissing) {
  AGD_CALLMGR_OBJECTS o;
  AGDBuildCallMgrObjects(&o);
  ASSERT_EQ(AGDInstallCallMgrObjects(nullptr, 2), 2u);
  std::string def(reinterpret_cast<const char*>(ReadObject(2, AGD_KIND_STACK, AGD_CM_STACK).data()));
  EXPECT_EQ(def, o.Definition);
  for (int i = 0; i < 3; ++i) {
    const BYTE* r = o.Profile[i].Record;
    std::vector<BYTE> want(r, r + AGD_PROFILE_HEAD + o.Profile[i].TagLength);
    EXPECT_EQ(ReadObject(2, AGD_KIND_PROFILE, reinterpret_cast<const char*>(r)), want) << i;
  }
  // With the stack stored nothing is written, not even missing profiles.
  ASSERT_TRUE(DeleteObject(2, AGD_KIND_PROFILE, "PISDN_CFGC_CM01"));
  EXPECT_EQ(AGDInstallCallMgrObjects(nullptr, 2), 2u);
  EXPECT_TRUE(ReadObject(2, AGD_KIND_PROFILE, "PISDN_CFGC_CM01").empty());

  // A profile that exists keeps its contents; the stack is still added.
  ASSERT_TRUE(DeleteObject(2, AGD_KIND_STACK, AGD_CM_STACK));
  GT4_HANDLE c = AGDOpenClient();
  std::vector<BYTE> own(o.Profile[0].Record, o.Profile[0].Record + AGD_PROFILE_HEAD + 3);
  own[AGD_PROFILE_HEAD] = 0x61;
  own[AGD_PROFILE_HEAD + 1] = 1;
  own[AGD_PROFILE_HEAD + 2] = 0x07;
  ASSERT_TRUE(AGDRequest(c, 2, AGD_CODE(AGD_WRITE, AGD_KIND_PROFILE, 0), own.data(), static_cast<DWORD>(own.size())));
  AGDCloseClient(c);
  EXPECT_EQ(AGDInstallCallMgrObjects(nullptr, 2), 2u);
  EXPECT_EQ(ReadObject(2, AGD_KIND_PROFILE, "PISDN_CFGC_CM00"), own);
  EXPECT_FALSE(ReadObject(2, AGD_KIND_PROFILE, "PISDN_CFGC_CM01").empty());
  EXPECT_FALSE(ReadObject(2, AGD_KIND_STACK, AGD_CM_STACK).empty());
}

TEST_F(DefaultMachine, TheCallManagersObjectsOnACardWithoutAKeyFailEachWithItsMessage) {
  Shown::texts.clear();
  AGDSetMessageHook(Shown::Hook);
  EXPECT_EQ(AGDInstallCallMgrObjects(nullptr, 5), 3u);
  AGDSetMessageHook(nullptr);
  EXPECT_EQ(Shown::texts, (std::vector<DWORD>{15061, 15061, 15061, 15069})) << "every object is still tried";
}

}  // namespace

namespace {

TEST_F(DefaultMachine, WanValuesAppliedToACardAreSavedInItsBoardStore) {
  CFG_STORE* working = CFGStore(CFG_WORKING);
  CFGLoadStore(working, "");
  ASSERT_TRUE(PPFSaveCards(nullptr, working, 0, 1));
  WAN_ENDPOINT_DESC d{};
  d.SwitchType = 4;
  d.Ports = 4;
  for (auto& p : d.Port) p.Endpoints = 2;
  std::snprintf(d.Port[2].Spid1, WAN_TEXT, "0123");
  std::snprintf(d.Port[2].Phone1, WAN_TEXT, "4567");
  std::string driver = std::string(CFG_NET_CLASS) + "\\0000";
  ASSERT_TRUE(WANApplyToCard(driver.c_str(), &d)) << GetLastError();
  const PPF_PORT& r = working->Slots[0].Ports[CFG_KIND_BRI][2];
  EXPECT_EQ(r.Changed, 0u) << "saved";
  EXPECT_EQ(Stored(0, "ISDN_PORT_BRI2"), Bytes(r, 0));
  WAN_ENDPOINT_DESC back;
  ASSERT_TRUE(WANReadCardEndpoints(driver.c_str(), &back));
  EXPECT_EQ(back.SwitchType, 4u);
  EXPECT_EQ(back.Total, 8u);
  EXPECT_STREQ(back.Port[2].Spid1, "0123");
  EXPECT_STREQ(back.Port[2].Phone1, "4567");
  CFGFreeStore(working);
}

}  // namespace

namespace {

TEST_F(DefaultMachine, ALeasedLinePortKeepsItsIsdnProfileOutOfTheAutomaticLoad) {
  Load();
  CARD_SLOT& s = store->Slots[1];
  PPF_PORT& r = s.Ports[CFG_KIND_PRI][0];
  r.Variant = CFG_VARIANT_LEASED;
  PPFFreePort(&r);
  PPFLoadPort(nullptr, &s, TRUE, TRUE, CFG_KIND_PRI, 0);
  ASSERT_TRUE(PPFSaveCards(nullptr, store.get(), 1, 1));
  GT4_HANDLE c = AGDOpenClient();
  ASSERT_NE(c, nullptr);
  DWORD status = 0, code = 0, size = 0;
  ASSERT_TRUE(AGDReadStatus(c, 1, AGD_KIND_SVR, "DDS__PORT_PRI0", &status, &code, &size));
  EXPECT_EQ(code & AGD_NO_AUTOLOAD, 0u);
  ASSERT_TRUE(AGDReadStatus(c, 1, AGD_KIND_SVR, "ISDN_PORT_PRI0", &status, &code, &size));
  EXPECT_NE(code & AGD_NO_AUTOLOAD, 0u);
  EXPECT_FALSE(AGDReadStatus(c, 1, AGD_KIND_SVR, "ATM__PORT_PRI0", &status, &code, &size));
  AGDCloseClient(c);
  EXPECT_STREQ(reinterpret_cast<const char*>(r.Buffer[0]), "DDS__PORT_PRI0") << "the port's own profiles again";
  EXPECT_EQ(r.Variant, static_cast<DWORD>(CFG_VARIANT_LEASED));
}

}  // namespace

namespace {

TEST_F(DefaultMachine, AStackTheBoardRefusesMakesTheLoadIncompleteAndTheOtherKindsStillLoad) {
  GT4_HANDLE c = AGDOpenClient();
  ASSERT_NE(c, nullptr);
  AGD_CALLMGR_OBJECTS o;
  AGDBuildCallMgrObjects(&o);
  BYTE* profile = o.Profile[0].Record;
  ASSERT_TRUE(
      AGDRequest(c, 0, AGD_CODE(AGD_WRITE, AGD_KIND_PROFILE, 0), profile, AGD_PROFILE_HEAD + o.Profile[0].TagLength));
  char stack[] = "SISDN_TEST_0001=PISDN_TEST_NONE";
  ASSERT_TRUE(AGDRequest(c, 0, AGD_CODE(AGD_WRITE, AGD_KIND_STACK, 0), stack, sizeof stack));
  EXPECT_FALSE(AGDLoadAll(nullptr, 0));
  DWORD status = 1, code = 0, size = 0;
  ASSERT_TRUE(AGDReadStatus(c, 0, AGD_KIND_PROFILE, "PISDN_CFGC_CM00", &status, &code, &size));
  EXPECT_EQ(status, AGD_LOADED) << "the profiles were still loaded";
  EXPECT_EQ(size, AGD_PROFILE_HEAD + o.Profile[0].TagLength);
  ASSERT_TRUE(AGDReadStatus(c, 0, AGD_KIND_STACK, "SISDN_TEST_0001", &status, &code, &size));
  EXPECT_FALSE(AGDIsLoaded(status));
  EXPECT_EQ(size, sizeof stack);
  AGDCloseClient(c);
}

// A status read sizes the value, then reads it; another client may make the
// value longer in between (a stack given more chains). Every read still
// answers, with the size of a record written no earlier than the read began.
TEST_F(DefaultMachine, AStatusReadWhileAnotherClientLengthensTheValueAnswersItsWholeSize) {
  GT4_HANDLE c = AGDOpenClient();
  ASSERT_NE(c, nullptr);
  const std::string name = "SGROW_TEST_0001";
  // Longer than the first read's room, so that every read is sized first.
  auto definition = [&](unsigned n) { return name + "=" + std::string(1100 + 8 * n, 'P'); };
  constexpr unsigned kWrites = 300;
  std::string first = definition(0);
  ASSERT_TRUE(AGDRequest(c, 0, AGD_CODE(AGD_WRITE, AGD_KIND_STACK, 0), first.data(), DWORD(first.size() + 1)));
  std::atomic<unsigned> written{1};  // definitions stored so far
  std::atomic<bool> done{false};
  std::thread writer([&] {
    GT4_HANDLE own = AGDOpenClient();
    for (unsigned n = 1; own != nullptr && n < kWrites; ++n) {
      std::string text = definition(n);
      if (!AGDRequest(own, 0, AGD_CODE(AGD_WRITE, AGD_KIND_STACK, 0), text.data(), DWORD(text.size() + 1))) break;
      written = n + 1;
    }
    if (own != nullptr) AGDCloseClient(own);
    done = true;
  });
  unsigned reads = 0, failed = 0, older = 0;
  DWORD lastError = 0;
  while (!done) {
    const DWORD before = DWORD(definition(written - 1).size() + 1);
    DWORD status = 0, code = 0, size = 0;
    ++reads;
    if (!AGDReadStatus(c, 0, AGD_KIND_STACK, name.c_str(), &status, &code, &size)) {
      ++failed;
      lastError = GetLastError();
      continue;
    }
    if (size < before) ++older;
  }
  writer.join();
  AGDCloseClient(c);
  ASSERT_EQ(written, kWrites) << "the other client's writes";
  EXPECT_EQ(failed, 0u) << "status reads that failed, of " << reads << " (last error " << lastError << ")";
  EXPECT_EQ(older, 0u) << "status reads answering a size older than the read, of " << reads;
}

}  // namespace

namespace {

TEST_F(DefaultMachine, TheModemCardsSerialChildInItsDeviceKey) {
  Load();
  CARD_SLOT& s = store->Slots[2];
  std::string instance = orb::host::BoardInstancePath(2, 0x9033);
  s.Changed = 0;
  ASSERT_TRUE(CFGSyncChildFlag(instance.c_str(), &s, 1));
  EXPECT_EQ(s.HRes.ComPorts, 8);
  EXPECT_EQ(s.Changed, 0u) << "the card key and the device key agree";
  s.HRes.ComPorts = 4;
  ASSERT_TRUE(CFGSyncChildFlag(instance.c_str(), &s, 0));
  s.HRes.ComPorts = 0;
  ASSERT_TRUE(CFGSyncChildFlag(instance.c_str(), &s, 1));
  EXPECT_EQ(s.HRes.ComPorts, 4);
  // The card key written back keeps the maker's vendor id the machine gave it.
  DWORD before = 0;
  HKEY k = nullptr;
  std::string card = std::string(CFG_PARAMETERS) + "\\Card2";
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, card.c_str(), 0, KEY_READ, &k), 0);
  DWORD type = 0, size = 4;
  ASSERT_EQ(RegQueryValueExA(k, "PCIVendorId", nullptr, &type, reinterpret_cast<BYTE*>(&before), &size), 0);
  RegCloseKey(k);
  EXPECT_EQ(before, CFG_PCI_VENDOR);
  ASSERT_TRUE(CFGWriteCardKey(&s));
  auto again = std::make_unique<CFG_STORE>();
  CFGLoadStore(again.get(), "");
  EXPECT_EQ(again->Slots[2].HRes.ComPorts, 4);
  EXPECT_EQ(again->Slots[2].HRes.SerialNumber, kSerialOfCard0 + 2);
  EXPECT_STREQ(again->Slots[2].Card.FirmwareFile, "CVNCARD2.BIN");
  CFGFreeStore(again.get());
}

}  // namespace
