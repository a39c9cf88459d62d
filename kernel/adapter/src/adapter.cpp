// Adapter bring-up: settings, mapping, reset and boot handshake, the firmware
// loader, close, reset and the simple services of the control device.
#include <atomic>
#include <cstring>
#include <vector>

#include "adapter_internal.h"
#include "kernel/iomgr.h"
#include "runtime/locks.h"
#include "manager/manager.h"

namespace orb::adp {
namespace detail {
namespace {

AdapterRecord g_adapters[kAdapters];
std::atomic<ULONG> g_serialWaiting[kAdapters];
void (*g_reenumerate)(ULONG) = nullptr;

constexpr ULONG kReadyDelayMs = 10000;
constexpr ULONG kDiagReadyDelayMs = 20000;
constexpr ULONG kBootDelayMs = 15000;

using bytes::GetBe16;
using bytes::GetBe32;

void ParseConfiguration(AdapterRecord* a, Buffer* config) {
  std::vector<UCHAR> bytes;
  for (Buffer* b = config; b; b = b->Next) bytes.insert(bytes.end(), b->DataPtr, b->DataPtr + b->Length);
  ReleaseBufferChain(config);
  a->DiagMode = 0;
  a->DiagData = 0;
  a->NoResetOnError = 0;
  std::memset(a->ImagePath, 0, sizeof a->ImagePath);
  size_t at = 0;
  while (at + 2 <= bytes.size()) {
    UCHAR tag = bytes[at], length = bytes[at + 1];
    const UCHAR* v = &bytes[at + 2];
    if (at + 2 + length > bytes.size()) break;
    switch (tag) {
      case kTagVector: if (length == 1) a->Vector = v[0]; break;
      case kTagBusType: if (length == 1) a->BusType = v[0]; break;
      case kTagBusNumber: if (length == 1) a->BusNumber = v[0]; break;
      case kTagPort: if (length == 2) a->IoPort = GetBe16(v); break;
      case kTagMemory:
        if (length == 8) {
          a->MemoryBase = GetBe32(v);
          a->MemoryLength = GetBe32(v + 4);
        }
        break;
      case kTagImagePath:
        for (ULONG i = 0; i + 1 < length && i / 2 < 159; i += 2) {
          a->ImagePath[i / 2] = static_cast<WCHAR>(bytes::GetLe16(v + i));
        }
        break;
      case kTagDiagMode: if (length == 2) a->DiagMode = GetBe16(v); break;
      case kTagDiagData: if (length == 4) a->DiagData = GetBe32(v); break;
      case kTagNoReset: if (length == 1) a->NoResetOnError = v[0]; break;
      default: break;
    }
    at += 2 + length;
  }
  a->Configured = true;
}

void Unmap(AdapterRecord* a) {
  if (a->Memory) HWUnmapMemory(a->Memory, a->MemoryLength);
  a->Memory = nullptr;
  a->ControlBlock = nullptr;
  a->Registers = 0;
}

void Sleep(ULONG ms) { orb::clk::SleepUntil(orb::clk::Now() + ms); }

ULONG Fail(AdapterRecord* a, const char* text) {
  if (text) Print(text);
  Unmap(a);
  return 0xFFFF;
}

ULONG OpenLocked(Buffer* config, AdapterRecord* a) {
  MGRAdapterClose(a->Number);
  if (config) ParseConfiguration(a, config);
  a->Memory = static_cast<PUCHAR>(a->Configured ? HWMapMemory(a->MemoryBase, a->MemoryLength) : nullptr);
  if (!a->Memory) return Fail(a, "<SYS> [MGRAdapterOpen] RAM Mapping Error");
  a->Registers = HWTranslatePort(a->IoPort);
  if (!a->Registers) return Fail(a, "<SYS> [MGRAdapterOpen] I/O Mapping Error");

  bool diagnostic = a->DiagMode == 1;
  Out32(a, kRegMailbox, diagnostic ? a->DiagData : 0);
  ULONG readyDelay = diagnostic ? kDiagReadyDelayMs : kReadyDelayMs;
  Out32(a, kRegInterruptControl, 0);
  Out32(a, kRegBridgeControl, In32(a, kRegBridgeControl) & kBridgeKeep);
  Out32(a, kRegDoorbellToBoard, kBellBoot);
  Sleep(orb::rtm::kTickMs);
  Out32(a, kRegBridgeControl, In32(a, kRegBridgeControl) | kBridgeRun);
  if (!WaitForBoard(orb::clk::Now() + readyDelay, [a] { return !(In32(a, kRegDoorbellToBoard) & kBellBoot); })) {
    return Fail(a, "<SYS> [MGRAdapterOpen] READY_DELAY Timeout");
  }
  ULONG entry = LoadElf(a);
  if (!entry) return Fail(a, nullptr);
  a->ControlBlock = a->Memory + kControlBlock;
  PutBoardWord(a, 0, kBranchOpcode | (entry & kBranchTargetMask));
  PutBoardWord(a, kReadySignature, 0);
  Out32(a, kRegDoorbellToBoard, In32(a, kRegDoorbellToBoard) | kBellBoot);
  if (!WaitForBoard(orb::clk::Now() + kBootDelayMs, [a] { return BoardWord(a, kReadySignature) == kReady; })) {
    return Fail(a, "<SYS> [MGRAdapterOpen] BOOT_DELAY Timeout");
  }
  if ((BoardWord(a, kInterfaceVersion) >> 16) != kInterfaceMajor) {
    return Fail(a, "<SYS> [MGRAdapterOpen] Invalid Interface Version");
  }
  a->Information = BoardWord(a, kInformation);
  for (ULONG i = 0; i < kModuleSlots; ++i) a->Modules[i] = static_cast<USHORT>(BoardWord(a, kModuleList + 4 * i));
  a->H2BWrite = a->H2BReclaim = 0;
  a->B2HRead = 0;
  a->Pending = nullptr;
  std::memset(a->H2BData, 0, sizeof a->H2BData);
  if (InstallHandler(a) != 0) return Fail(a, "<SYS> [MGRAdapterOpen] Handler Install Error");
  orb::rtm::UnderLock([a] { a->Open = 1; });
  orb::kernel::WakeDeviceTreeWatchers();  // those who watch the machine's devices see it up
  Out32(a, kRegInterruptControl, In32(a, kRegInterruptControl) | kIntEnableMask);
  orb::mgr::AdapterOpened(a->Number);
  return 0;
}

// The manager's view of the adapters.
class Boards : public orb::mgr::BoardSide {
 public:
  bool IsOpen(ULONG adapter) override { return adapter < kAdapters && g_adapters[adapter].Open; }
  LONG ModuleIndex(ULONG adapter, UCHAR id) override {
    if (!IsOpen(adapter)) return -1;
    for (LONG i = 0; i < static_cast<LONG>(kModuleSlots); ++i) {
      if (g_adapters[adapter].Modules[i] == id) return i;
    }
    return -1;
  }
  void PlaceInRing(ULONG adapter, UCHAR index, Prim* p) override { MGRAdapterSend(p, adapter, index); }
  void ResetAdapter(ULONG adapter) override { MGRAdapterReset(adapter); }
  void ReenumerateChildren(ULONG adapter) override {
    if (g_reenumerate) g_reenumerate(adapter);
  }
  // A board was opened under the number once (its settings are kept), or runs.
  bool IsPresent(ULONG adapter) override {
    return adapter < kAdapters && (g_adapters[adapter].Configured || g_adapters[adapter].Open);
  }
};
Boards g_boards;

}  // namespace

SerialLock::SerialLock(AdapterRecord* a) : a_(a) {
  ++g_serialWaiting[a->Number];
  a->Serial.lock();
  --g_serialWaiting[a->Number];
}

SerialLock::~SerialLock() { a_->Serial.unlock(); }

ULONG LoadElf(AdapterRecord* a) {
  UNICODE_STRING name;
  RtlInitUnicodeString(&name, a->ImagePath);
  HANDLE file = nullptr;
  if (HWOpenFile(&name, &file) != 0) {
    Print("<SYS> [MGRAdapterLoadElf] Elf File Open Error");
    return 0;
  }
  auto fail = [&](const char* text) -> ULONG {
    HWCloseFile(file);
    Print(text);
    return 0;
  };
  UCHAR h[52];
  ULONG got = sizeof h;
  if (HWReadFile(file, 0, h, &got) != 0 || got != sizeof h) return fail("<SYS> [MGRAdapterLoadElf] Elf File Header Error");
  if (h[0] != 0x7F || h[1] != 'E' || h[2] != 'L' || h[3] != 'F') {
    return fail("<SYS> [MGRAdapterLoadElf] Elf File Magic Number Error");
  }
  if (h[4] != 1) return fail("<SYS> [MGRAdapterLoadElf] Elf File Class Error");
  if (h[5] != 2) return fail("<SYS> [MGRAdapterLoadElf] Elf File Data Encoding Error");
  if (GetBe16(h + 16) != 2) return fail("<SYS> [MGRAdapterLoadElf] Elf File Type Error");
  if (GetBe32(h + 20) != 1) return fail("<SYS> [MGRAdapterLoadElf] Elf File Format Version Error");
  ULONG entry = GetBe32(h + 24);
  if (entry == 0) return fail("<SYS> [MGRAdapterLoadElf] Elf File Entry Error");
  ULONG table = GetBe32(h + 32);
  USHORT count = GetBe16(h + 48);
  for (ULONG i = 1; i < count; ++i) {
    UCHAR s[40];
    got = sizeof s;
    if (HWReadFile(file, table + 40 * i, s, &got) != 0 || got != sizeof s) {
      return fail("<SYS> [MGRAdapterLoadElf] Elf File Descriptor Error");
    }
    ULONG type = GetBe32(s + 4), flags = GetBe32(s + 8), address = GetBe32(s + 12), offset = GetBe32(s + 16),
          size = GetBe32(s + 20);
    if (type != 1 || !(flags & 2) || size == 0) continue;
    // Only board RAM outside the control block and the rings may be written.
    bool inside = address < a->MemoryLength && size <= a->MemoryLength - address;
    bool overControl = address < kRingsEnd && address + size > kControlBlock;
    if (!inside || overControl) return fail("<SYS> [MGRAdapterLoadElf] Elf File Section Error");
    got = size;
    if (HWReadFile(file, offset, a->Memory + address, &got) != 0 || got != size) {
      return fail("<SYS> [MGRAdapterLoadElf] Elf File Section Error");
    }
  }
  HWClearArchive(file);
  HWCloseFile(file);
  return entry;
}

}  // namespace detail

using namespace detail;

AdapterRecord* Record(ULONG Adapter) { return Adapter < kAdapters ? &g_adapters[Adapter] : nullptr; }

ULONG SerialWaiters(ULONG Adapter) { return Adapter < kAdapters ? g_serialWaiting[Adapter].load() : 0; }

void SetReenumerate(void (*Routine)(ULONG)) { g_reenumerate = Routine; }

void Startup() {
  for (ULONG i = 0; i < kAdapters; ++i) {
    AdapterRecord& a = g_adapters[i];
    a.Number = static_cast<USHORT>(i);
    a.Open = 0;
    a.Configured = false;
    a.Memory = nullptr;
    a.Registers = 0;
    a.Interrupt = nullptr;
    a.Pending = nullptr;
  }
  orb::mgr::Initialise(&g_boards);
  StartWatchdog();
}

void Shutdown() {
  for (ULONG i = 0; i < kAdapters; ++i) MGRAdapterClose(i);
  StopWalks();
  StopWatchdog();
  orb::mgr::Terminate();
}

Buffer* BuildConfiguration(const Settings& s) {
  std::vector<UCHAR> b;
  auto item = [&](UCHAR tag, std::initializer_list<ULONG> values, int width) {
    b.push_back(tag);
    b.push_back(static_cast<UCHAR>(values.size() * width));
    for (ULONG v : values) {
      for (int i = width - 1; i >= 0; --i) b.push_back(static_cast<UCHAR>(v >> (8 * i)));
    }
  };
  item(kTagCardType, {s.cardType}, 4);
  item(kTagBusType, {s.busType}, 1);
  item(kTagBusNumber, {s.busNumber}, 1);
  b.push_back(kTagImagePath);
  size_t n = s.imagePath.size() > 127 ? 127 : s.imagePath.size();
  b.push_back(static_cast<UCHAR>(2 * n));
  for (size_t i = 0; i < n; ++i) {
    b.push_back(static_cast<UCHAR>(s.imagePath[i]));
    b.push_back(0);
  }
  item(kTagNoReset, {s.noResetOnError}, 1);
  item(kTagVector, {s.vector}, 1);
  item(kTagPort, {s.ioPort}, 2);
  item(kTagMemory, {s.memoryBase, s.memoryLength}, 4);
  if (s.diagnostic) {
    item(kTagDiagMode, {s.diagMode}, 2);
    item(kTagDiagData, {s.diagData}, 4);
  }
  Buffer* buffer = CreateBuffer(static_cast<ULONG>(b.size()));
  if (buffer) std::memcpy(buffer->DataPtr, b.data(), b.size());
  return buffer;
}

}  // namespace orb::adp

using namespace orb::adp;
using namespace orb::adp::detail;

// The register window for the control device's register access: the mapped
// one while the adapter is open, else the configured port translated afresh
// (a board whose open failed, or a closed one); 0 when there is none.
static USHORT RegisterWindow(const AdapterRecord* a) {
  if (a->Registers) return a->Registers;
  return a->Configured ? HWTranslatePort(a->IoPort) : 0;
}

static AdapterRecord* Checked(ULONG Adapter) {
  AdapterRecord* a = Record(Adapter & 0xFF);
  if (!a) Print("Adapter Reference Error");
  return a;
}

extern "C" {

ULONG MGRAdapterOpen(Buffer* Configuration, ULONG Adapter) {
  AdapterRecord* a = Checked(Adapter);
  if (!a) {
    if (Configuration) ReleaseBufferChain(Configuration);
    return 0xFFFF;
  }
  SerialLock serial(a);
  return OpenLocked(Configuration, a);
}

ULONG MGRAdapterClose(ULONG Adapter) {
  AdapterRecord* a = Checked(Adapter);
  if (!a) return 0xFFFF;
  SerialLock serial(a);
  if (!a->Open) return 0;
  Out32(a, kRegInterruptControl, 0);
  orb::rtm::UnderLock([a] { a->Open = 0; });
  // A walk taken up after a freed buffer may be under way on the interrupt
  // disconnected below; those that come later find the adapter closed.
  KeFlushQueuedDpcs();
  orb::kernel::WakeDeviceTreeWatchers();  // and down
  Out8(a, kRegDmaCommand0, kDmaStop);
  Out8(a, kRegDmaCommand1, 0);
  Out32(a, kRegBridgeControl, kBridgeKeep);
  Out32(a, kRegDoorbellToBoard, kBellBoot);
  Sleep(orb::rtm::kTickMs);
  Out32(a, kRegBridgeControl, kBridgeRun);
  if (a->Interrupt) IoDisconnectInterrupt(a->Interrupt);
  a->Interrupt = nullptr;
  Unmap(a);
  ReleaseRings(a);
  orb::mgr::DropAdapter(a->Number);
  return 0;
}

ULONG MGRAdapterReset(ULONG Adapter) {
  AdapterRecord* a = Checked(Adapter);
  if (!a) return 0xFFFF;
  SerialLock serial(a);
  if (!a->Open || a->NoResetOnError) return 0;
  char text[64];
  std::snprintf(text, sizeof text, "Reset Adapter %u Diag = 0x%08X", static_cast<unsigned>(a->Number),
                static_cast<unsigned>(BoardWord(a, kReadySignature)));
  Print(text);
  return OpenLocked(nullptr, a);
}

ULONG MGRAdapterCheck(ULONG Adapter) {
  AdapterRecord* a = Checked(Adapter);
  // Asked from any thread while the adapter may be closing: the mark changes under the global lock.
  return a && orb::rtm::UnderLock([a] { return a->Open != 0; }) ? 0 : 0xFFFF;
}

ULONG MGRAdapterDump(ULONG Adapter, ULONG Offset, PVOID Destination, ULONG Length) {
  AdapterRecord* a = Checked(Adapter);
  if (!a) return 0xFFFF;
  SerialLock serial(a);
  if (!a->Open) return 0xFFFF;
  if (Offset > a->MemoryLength || Length > a->MemoryLength - Offset || !Destination) {
    Print("Offset or Length Error");
    return 0xFFFF;
  }
  for (ULONG i = 0; i < Length; ++i) static_cast<PUCHAR>(Destination)[i] = READ_REGISTER_UCHAR(a->Memory + Offset + i);
  return Length << 16;
}

ULONG MGRAdapterIn(ULONG Adapter, ULONG Offset, PULONG Destination) {
  AdapterRecord* a = Checked(Adapter);
  if (!a) return 0xFFFF;
  SerialLock serial(a);
  if (Offset > kRegisterWindow - 4 || !Destination) {
    Print("Parameters Error");
    return 0xFFFF;
  }
  USHORT window = RegisterWindow(a);
  if (!window) return 0xFFFF;
  *Destination = READ_PORT_ULONG(reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(window + Offset)));
  return 0;
}

ULONG MGRAdapterOut(ULONG Adapter, ULONG Offset, ULONG Value) {
  AdapterRecord* a = Checked(Adapter);
  if (!a) return 0xFFFF;
  SerialLock serial(a);
  if (Offset > kRegisterWindow - 4) {
    Print("Parameters Error");
    return 0xFFFF;
  }
  USHORT window = RegisterWindow(a);
  if (!window) return 0xFFFF;
  WRITE_PORT_ULONG(reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(window + Offset)), Value);
  return 0;
}

}  // extern "C"
