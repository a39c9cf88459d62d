#include "adapter_fixture.h"
#include "bytes/bytes.h"

namespace orb::adp::test {
namespace {

using bytes::PutBe32;

class BringUp : public AdapterTest {};

TEST_F(BringUp, OpenBootsTheImageAndAnnouncesTheAdapter) {
  board::ImageDescription image;
  image.information = 0x01020304;
  ULONG slot = AddBoard(image);
  StartAll();
  ASSERT_EQ(Open(slot), 0u);
  EXPECT_EQ(MGRAdapterCheck(slot), 0u);
  Got active;
  ASSERT_TRUE(WaitFor(MGR_ADAPTER_ACTIVE, &active));
  EXPECT_EQ(active.data, (Bytes{0, 2, 0, static_cast<UCHAR>(slot)}));
  AdapterRecord* a = Record(slot);
  EXPECT_EQ(a->Information, 0x01020304u);
  EXPECT_EQ(a->Modules[0], 0x40);
  EXPECT_EQ(a->Modules[3], 0x48);
  EXPECT_EQ(orb::mgr::BoardIndex(0x40, slot), 0);
  EXPECT_EQ(board::CountersOf(slot).boots, 1u);
  // The branch to the entry point is at board address 0.
  UCHAR branch[4];
  ASSERT_EQ(MGRAdapterDump(slot, 0, branch, 4), 4u << 16);
  EXPECT_EQ(Bytes(branch, branch + 4), (Bytes{0x48, 0x02, 0x00, 0x02}));
  EXPECT_TRUE(Printed().empty());

  Close(slot);
  EXPECT_EQ(MGRAdapterCheck(slot), 0xFFFFu);
  EXPECT_TRUE(WaitFor(MGR_ADAPTER_INACT));
  EXPECT_EQ(orb::mgr::BoardIndex(0x40, slot), orb::mgr::kNoIndex);
}

TEST_F(BringUp, BootFailuresEndAtTheirTimeOutWithTheirText) {
  struct Case {
    const char* name;
    board::Faults faults;
    bool diagnostic;
    const char* text;
    std::uint64_t after;  // ms of the machine's clock the open waits after the reset's tick
  };
  board::Faults stuck, notReady, version;
  stuck.resetStuck = true;
  notReady.neverReady = true;
  version.interfaceVersion = 0x00030000;
  const Case cases[] = {
      {"reset bit never cleared", stuck, false, "<SYS> [MGRAdapterOpen] READY_DELAY Timeout", 10000},
      {"diagnostic boot", stuck, true, "<SYS> [MGRAdapterOpen] READY_DELAY Timeout", 20000},
      {"no ready signature", notReady, false, "<SYS> [MGRAdapterOpen] BOOT_DELAY Timeout", 15000},
      {"interface version 3", version, false, "<SYS> [MGRAdapterOpen] Invalid Interface Version", 0},
  };
  ULONG slot = AddBoard();
  StartAll();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    board::SetFaults(slot, c.faults);
    Settings s = SettingsOf(slot);
    s.diagnostic = c.diagnostic;
    s.diagMode = c.diagnostic ? 1 : 0;
    s.diagData = 0x5A5A0001;
    // The clock is moved by hand, one wait at a time, so that the time the
    // open takes is exact.
    std::uint64_t start = orb::clk::Now();
    std::atomic<bool> done{false};
    std::uint64_t returnedAt = 0;
    Buffer* config = BuildConfiguration(s);
    std::thread open([&] {
      EXPECT_EQ(MGRAdapterOpen(config, slot), 0xFFFFu);
      returnedAt = orb::clk::Now();
      done = true;
    });
    orb::clk::AwaitTimedWaiters(1);  // the board held in reset for one tick
    orb::clk::Advance(rtm::kTickMs);
    ASSERT_TRUE(Eventually([&] { return BoardRegister(slot, 0x6C) == 0xD767Eu; }));
    if (c.after) {
      orb::clk::AwaitTimedWaiters(1);  // the one wait that does not end
      orb::clk::Advance(c.after - 1);
      EXPECT_FALSE(done);
      orb::clk::Advance(1);
    }
    open.join();
    EXPECT_EQ(returnedAt - start, rtm::kTickMs + c.after);
    EXPECT_TRUE(WasPrinted(c.text));
    EXPECT_EQ(MGRAdapterCheck(slot), 0xFFFFu);
    // The mailbox carried the diagnostic data only in the diagnostic boot.
    EXPECT_EQ(BoardRegister(slot, 0x78), c.diagnostic ? 0x5A5A0001u : 0u);
  }
  EXPECT_EQ(CountOf(MGR_ADAPTER_ACTIVE), 0u);
}

TEST_F(BringUp, SettingsThatFindNoDeviceOrFileFail) {
  ULONG slot = AddBoard();
  StartAll();
  Settings s = SettingsOf(slot);
  s.memoryBase += 0x1000;
  EXPECT_EQ(Open(slot, s), 0xFFFFu);
  EXPECT_TRUE(WasPrinted("<SYS> [MGRAdapterOpen] RAM Mapping Error"));

  s = SettingsOf(slot);
  s.ioPort = static_cast<USHORT>(s.ioPort + 0x100);  // the first byte past the window
  EXPECT_EQ(Open(slot, s), 0xFFFFu);
  EXPECT_TRUE(WasPrinted("<SYS> [MGRAdapterOpen] I/O Mapping Error"));

  s = SettingsOf(slot);
  s.imagePath = "\\SystemRoot\\System32\\drivers\\MISSING.BIN";
  EXPECT_EQ(Open(slot, s), 0xFFFFu);
  EXPECT_TRUE(WasPrinted("[OpenFile] ZwCreateFile Error C0000034"));
  EXPECT_TRUE(WasPrinted("<SYS> [MGRAdapterLoadElf] Elf File Open Error"));

  s = SettingsOf(slot);
  s.vector = static_cast<UCHAR>(s.vector + 1);
  EXPECT_EQ(Open(slot, s), 0xFFFFu);
  EXPECT_TRUE(WasPrinted("<SYS> [MGRAdapterOpen] Handler Install Error"));
  EXPECT_EQ(MGRAdapterCheck(slot), 0xFFFFu);
  EXPECT_EQ(MGRAdapterOpen(nullptr, 8), 0xFFFFu);
  EXPECT_TRUE(WasPrinted("Adapter Reference Error"));
}

TEST_F(BringUp, RawResourcesAreFoundAndTranslatedThroughThePlugAndPlayRecord) {
  ULONG slot = AddBoard();
  board::Resources r = board::ResourcesOf(slot);
  // A device whose raw and translated resources differ, as behind a bridge.
  HW_ADAPTER_DEVICE d{};
  d.Present = TRUE;
  d.RawPort = 0x7000;
  d.PortLength = 0x100;
  d.TranslatedPort = r.ioPort;
  d.RawMemory = 0xC8000000;
  d.MemoryLength = r.memoryLength;
  d.TranslatedMemory.QuadPart = r.memoryBase;
  HWSetAdapterDevice(5, &d);
  const struct {
    ULONG raw;
    USHORT translated;
  } ports[] = {{0x7000, static_cast<USHORT>(r.ioPort)},
               {0x7068, static_cast<USHORT>(r.ioPort + 0x68)},
               {0x70FF, static_cast<USHORT>(r.ioPort + 0xFF)},
               {0x7100, 0},  // the first byte past the raw range
               {0x6FFF, 0}};
  for (const auto& p : ports) EXPECT_EQ(HWTranslatePort(p.raw), p.translated) << std::hex << p.raw;
  // The raw base must match exactly; the board's memory is what gets mapped.
  EXPECT_EQ(HWMapMemory(0xC8000000, r.memoryLength), board::Ram(slot));
  EXPECT_EQ(HWMapMemory(0xC8001000, 0x1000), nullptr);
  HWSetAdapterDevice(5, nullptr);
  EXPECT_EQ(HWTranslatePort(0x7000), 0);
  EXPECT_EQ(HWMapMemory(0xC8000000, r.memoryLength), nullptr);
}

// Rewrites the image file of the slot.
void WriteFile(ULONG slot, const Bytes& bytes) {
  HANDLE h = CreateFileA(board::DefaultImagePath(slot).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr));
  CloseHandle(h);
}

TEST_F(BringUp, MalformedImagesAreRefusedWithTheirText) {
  board::ImageLayout layout;
  const Bytes good = board::BuildImage({}, &layout);
  auto section = [&](ULONG index, ULONG field) { return layout.sectionTable + 40 * index + 4 * field; };
  struct Case {
    const char* text;
    std::function<void(Bytes&)> spoil;
    bool atEnd = false;  // a read starts at the end of the file: a read error of its own
  };
  const Case cases[] = {
      {"Elf File Header Error", [](Bytes& b) { b.resize(40); }},
      {"Elf File Header Error", [](Bytes& b) { b.clear(); }, true},
      {"Elf File Magic Number Error", [](Bytes& b) { b[1] = 'e'; }},
      {"Elf File Class Error", [](Bytes& b) { b[4] = 2; }},
      {"Elf File Data Encoding Error", [](Bytes& b) { b[5] = 1; }},
      {"Elf File Type Error", [](Bytes& b) { b[17] = 1; }},
      {"Elf File Format Version Error", [](Bytes& b) { b[23] = 2; }},
      {"Elf File Entry Error", [](Bytes& b) { PutBe32(&b[24], 0); }},
      {"Elf File Descriptor Error", [&](Bytes& b) { b.resize(section(2, 0) + 10); }},
      {"Elf File Descriptor Error", [&](Bytes& b) { b.resize(section(2, 0)); }, true},
      {"Elf File Section Error", [&](Bytes& b) { PutBe32(&b[section(1, 5)], 0x100000); }},        // runs past the file
      {"Elf File Section Error", [&](Bytes& b) { PutBe32(&b[section(1, 4)], 0x100000); }, true},  // starts past it
      {"Elf File Section Error", [&](Bytes& b) { PutBe32(&b[section(1, 3)], 0x20F0); }},          // over the control block
      {"Elf File Section Error", [&](Bytes& b) { PutBe32(&b[section(1, 3)], 0xA000); }},          // over the rings
      {"Elf File Section Error", [&](Bytes& b) { PutBe32(&b[section(1, 3)], 0x3FFFF0); }},        // past the board's RAM
      {"Elf File Section Error", [&](Bytes& b) { PutBe32(&b[section(1, 3)], 0xFFFFFFF0u); }},     // wraps
  };
  ULONG slot = AddBoard();
  StartAll();
  UCHAR* ram = board::Ram(slot);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Bytes image = good;
    c.spoil(image);
    WriteFile(slot, image);
    std::memset(ram, 0, 0x20000);
    std::memset(ram + 0x3FFFF0, 0, 16);
    size_t earlier = Printed().size();
    EXPECT_EQ(Open(slot), 0xFFFFu);
    std::vector<std::string> lines = Printed();
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(earlier));
    std::vector<std::string> want;
    if (c.atEnd) want.push_back("[ReadFile] ZwReadFile Error C0000011");  // end of file
    want.push_back(std::string("<SYS> [MGRAdapterLoadElf] ") + c.text);
    EXPECT_EQ(lines, want);
    EXPECT_EQ(MGRAdapterCheck(slot), 0xFFFFu);
    // Nothing was written over the control block or the rings.
    EXPECT_EQ(Bytes(ram + 0x20F0, ram + 0x2110), Bytes(32, 0));
    EXPECT_EQ(Bytes(ram + 0xA000, ram + 0xA010), Bytes(16, 0));
  }
  EXPECT_EQ(CountOf(MGR_ADAPTER_ACTIVE), 0u);
}

TEST_F(BringUp, EmptySectionsAndSectionlessImagesLoadNothing) {
  board::ImageLayout layout;
  Bytes image = board::BuildImage({}, &layout);
  // The identification section gets size 0: the board still boots.
  PutBe32(&image[layout.sectionTable + 40 * 2 + 20], 0);
  ULONG slot = AddBoard();
  StartAll();
  WriteFile(slot, image);
  UCHAR* ram = board::Ram(slot);
  std::memset(ram + 0x28000, 0xEE, 4);
  ASSERT_EQ(Open(slot), 0u);
  EXPECT_EQ(ram[0x28000], 0xEE);
  Close(slot);

  // Only the null section header: nothing but the branch word is written;
  // this board then has no firmware to run.
  image[49] = 1;
  WriteFile(slot, image);
  std::memset(ram + 0x20000, 0, 0x100);
  EXPECT_EQ(Open(slot), 0xFFFFu);
  EXPECT_TRUE(WasPrinted("<SYS> [MGRAdapterOpen] BOOT_DELAY Timeout"));
  for (const auto& s : Printed()) EXPECT_EQ(s.find("Elf"), std::string::npos) << s;
  EXPECT_EQ(Bytes(ram + 0x20000, ram + 0x20004), Bytes(4, 0));
  EXPECT_EQ(Bytes(ram, ram + 4), (Bytes{0x48, 0x02, 0x00, 0x02}));
}

TEST_F(BringUp, ArchiveAttributeIsClearedOnlyWhenSet) {
  ULONG slot = AddBoard();
  StartAll();
  std::string path = board::DefaultImagePath(slot);
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_ARCHIVE));
  ASSERT_EQ(Open(slot), 0u);
  EXPECT_EQ(GetFileAttributesA(path.c_str()), FILE_ATTRIBUTE_NORMAL);
  Close(slot);
  ASSERT_TRUE(SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_HIDDEN));
  ASSERT_EQ(Open(slot), 0u);
  EXPECT_EQ(GetFileAttributesA(path.c_str()), FILE_ATTRIBUTE_HIDDEN);
}

TEST_F(BringUp, DumpAndRegisterAccessStayInsideTheirWindows) {
  ULONG slot = AddBoard();
  StartAll();
  UCHAR byte;
  ULONG value = 0;
  EXPECT_EQ(MGRAdapterDump(slot, 0, &byte, 1), 0xFFFFu);  // closed
  ASSERT_EQ(Open(slot), 0u);
  std::vector<UCHAR> tail(16);
  ULONG length = board::ResourcesOf(slot).memoryLength;
  EXPECT_EQ(MGRAdapterDump(slot, length - 16, tail.data(), 16), 16u << 16);
  EXPECT_EQ(MGRAdapterDump(slot, length - 16, tail.data(), 17), 0xFFFFu);
  EXPECT_TRUE(WasPrinted("Offset or Length Error"));
  ASSERT_EQ(MGRAdapterDump(slot, 0x2108, tail.data(), 4), 4u << 16);
  EXPECT_EQ(Bytes(tail.begin(), tail.begin() + 4), (Bytes{'R', 'D', 'Y', '!'}));

  EXPECT_EQ(MGRAdapterOut(slot, 0x78, 0x12345678), 0u);
  EXPECT_EQ(MGRAdapterIn(slot, 0x78, &value), 0u);
  EXPECT_EQ(value, 0x12345678u);
  EXPECT_EQ(MGRAdapterIn(slot, 0x100, &value), 0xFFFFu);
  EXPECT_EQ(MGRAdapterIn(slot, 0x78, nullptr), 0xFFFFu);
  EXPECT_EQ(MGRAdapterOut(slot, 0xFD, 1), 0xFFFFu);
  EXPECT_TRUE(WasPrinted("Parameters Error"));
}

// Only the dump needs an open adapter: the registers of a board whose open
// failed are how one finds out why.
TEST_F(BringUp, RegistersOfAnAdapterWhoseOpenFailedCanBeReadAndWritten) {
  ULONG slot = AddBoard();
  StartAll();
  ULONG value = 0;
  // Never configured: there is no window to reach.
  EXPECT_EQ(MGRAdapterIn(slot, 0x60, &value), 0xFFFFu);
  EXPECT_EQ(MGRAdapterOut(slot, 0x78, 1), 0xFFFFu);

  board::Faults stuck;
  stuck.resetStuck = true;
  board::SetFaults(slot, stuck);
  ASSERT_EQ(Open(slot), 0xFFFFu);
  ASSERT_TRUE(WasPrinted("<SYS> [MGRAdapterOpen] READY_DELAY Timeout"));
  ASSERT_EQ(MGRAdapterCheck(slot), 0xFFFFu);
  // The boot code never took the handshake bit.
  ASSERT_EQ(MGRAdapterIn(slot, 0x60, &value), 0u);
  EXPECT_EQ(value & 1, 1u);
  EXPECT_EQ(MGRAdapterOut(slot, 0x78, 0xCAFE), 0u);
  EXPECT_EQ(BoardRegister(slot, 0x78), 0xCAFEu);
  EXPECT_EQ(MGRAdapterIn(slot, 0x100, &value), 0xFFFFu);
  UCHAR byte;
  EXPECT_EQ(MGRAdapterDump(slot, 0, &byte, 1), 0xFFFFu);
  // And after a close.
  board::SetFaults(slot, board::Faults{});
  ASSERT_EQ(Open(slot), 0u);
  Close(slot);
  ASSERT_EQ(MGRAdapterIn(slot, 0x78, &value), 0u);
  EXPECT_EQ(value, BoardRegister(slot, 0x78));
}

}  // namespace
}  // namespace orb::adp::test
