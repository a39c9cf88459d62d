// The simulated boards: bridge registers, board RAM, interrupt line, DMA and
// the firmware model (firmware.cpp) behind them.
//
// Register behaviour, where the host's sequence only implies it:
// - 0x60 (doorbell to the board): a write sets the bits written. The board's
//   boot code clears bit 0 when its processor leaves reset (the handshake the
//   host waits for); setting bit 0 again while the boot code waits starts the
//   image through the branch word at board address 0. Bit 1 (new slot) and
//   bit 2 (heartbeat) are cleared by the firmware when it has seen them, and
//   by a reset of the board.
// - 0x64 (doorbell from the board): the board sets bits; a write clears the
//   bits written.
// - 0x68: writes keep the enable bits (0x100 master, 0x200 doorbell, 0x40000
//   DMA done); reads add the status bits 0x2000 (0x64 not zero) and 0x200000
//   (a transfer completed and 8 was not yet written to 0xA8). The line is
//   asserted while an enabled status bit is set, and stays so (level).
// - 0x6C: the processor runs while all of 0xD767E are set, and is held in
//   reset (firmware state lost, RAM kept) while any of them is clear.
// - 0xA8: 3 starts the chained transfer whose first scatter entry lies at the
//   board offset in 0x90: up to 31 entries (host physical address, board
//   address, length; length 0 ends) are copied from board RAM into host
//   memory; 8 clears the done status; 0 stops.
//
// The bridge has a lock of its own (`regs`): the host's register accesses
// never wait for the firmware's processing, only for other register accesses.
#include "board_internal.h"
#include "lines.h"

#include <cstring>

#include "bytes/bytes.h"
#include "kernel/mm.h"
#include "win32/clock.h"

namespace orb::board {
namespace detail {

using bytes::GetLe32;
using bytes::PutLe16;
using bytes::PutLe32;

namespace {
SimBoard* g_boards[kSlots] = {};
std::mutex g_plugLock;
ULONG g_count = 0;
}  // namespace

SimBoard* BoardAt(ULONG slot) { return slot < kSlots ? g_boards[slot] : nullptr; }

SimBoard::SimBoard(ULONG s, const BoardConfig& c) : slot(s), config(c), ram(c.ramBytes, 0) {
  res.bus = 0;
  res.slot = s;
  res.ioPort = kIoBase + s * kRegisterWindow;
  res.ioLength = kRegisterWindow;
  res.memoryBase = kMemoryBase + s * kMemoryStride;
  res.memoryLength = c.ramBytes;
  res.vector = kVectorBase + s;
  res.irql = static_cast<KIRQL>(kIrqlBase + s);
  std::memset(pci, 0, sizeof pci);
  PutLe16(&pci[0], static_cast<USHORT>(kVendorId));
  PutLe16(&pci[2], static_cast<USHORT>(c.deviceId));
  pci[13] = c.latencyTimer;
  PutLe32(&pci[0x10], res.ioPort | 1);
  PutLe32(&pci[0x14], res.memoryBase);
  pci[0x3C] = static_cast<UCHAR>(res.vector);
  pci[0x3D] = 1;
  loopBack = c.loopBack;
  thread = std::thread([this] { Run(); });
}

SimBoard::~SimBoard() {
  lines::BoardGone(*this);
  {
    std::unique_lock<std::mutex> lk(m);
    stop = true;
    cv.notify_all();
    // A pass that another thread runs for the board ends first.
    idle.wait(lk, [&] { return busy == 0; });
  }
  thread.join();
}

ULONG SimBoard::ReadConfig(PVOID buffer, ULONG length) {
  std::lock_guard<std::mutex> lk(m);
  ULONG n = length > sizeof pci ? sizeof pci : length;
  std::memcpy(buffer, pci, n);
  return n;
}

ULONG SimBoard::WriteConfig(const void* buffer, ULONG length) {
  std::lock_guard<std::mutex> lk(m);
  ULONG n = length > sizeof pci ? sizeof pci : length;
  // The identification (ids) and base addresses are read-only.
  for (ULONG i = 4; i < n; ++i) {
    if (i >= 0x10 && i < 0x28) continue;
    pci[i] = static_cast<const UCHAR*>(buffer)[i];
  }
  return n;
}

void SimBoard::Kick() {
  kicked.store(true);
  if (!asleep.load()) return;  // awake: it looks at `kicked` before it sleeps
  if (AnswerAtOnce()) return;
  // Taking m orders the bell after the firmware's look at `kicked`; the
  // notification comes after m is free, so that the woken firmware does not
  // at once wait for m again.
  { std::lock_guard<std::mutex> lk(m); }
  cv.notify_all();
}

void SimBoard::Doze(std::unique_lock<std::mutex>& lk, std::uint64_t due) {
  asleep.store(true);
  auto woken = [&] { return wake || stop || kicked.load(); };
  if (due) {
    orb::clk::WaitUntil(cv, lk, due, woken);
  } else {
    cv.wait(lk, woken);
  }
  asleep.store(false);
}

void SimBoard::WindowWritten(ULONG) {
  if (!awaitingSlot.load()) return;
  {
    std::lock_guard<std::mutex> lk(m);
    wake = true;
  }
  cv.notify_all();
}

bool SimBoard::Asserted() const {
  if (!(intControl & kIntMasterEnable)) return false;
  if (bellFrom && (intControl & kIntDoorbellEnable)) return true;
  return dmaDone && (intControl & kIntDmaDoneEnable);
}

ULONG SimBoard::ReadRegister(ULONG offset) {
  std::lock_guard<RegisterLock> lk(regs);
  switch (offset) {
    case kRegDoorbellToBoard: return bellTo;
    case kRegDoorbellFromBoard: return bellFrom;
    case kRegInterruptControl: return intControl | (bellFrom ? kIntDoorbell : 0) | (dmaDone ? kIntDmaDone : 0);
    case kRegBridgeControl: return bridge;
    case kRegMailbox: return mailbox;
    case kRegDmaDescriptor: return dmaDescriptor;
    case kRegDmaCommand0: return dma0 | (static_cast<ULONG>(dma1) << 8);
    default: {
      return offset + 4 <= kRegisterWindow ? GetLe32(&scratch[offset]) : 0;
    }
  }
}

UCHAR SimBoard::ReadRegisterByte(ULONG offset) {
  if (offset == kRegDmaCommand0 || offset == kRegDmaCommand1) {
    std::lock_guard<RegisterLock> lk(regs);
    return offset == kRegDmaCommand0 ? dma0 : dma1;
  }
  ULONG aligned = offset & ~3u;
  return static_cast<UCHAR>(ReadRegister(aligned) >> (8 * (offset & 3)));
}

void SimBoard::WriteRegister(ULONG offset, ULONG value) {
  // The boot bell and the bridge control change the firmware's state.
  if (offset == kRegBridgeControl || (offset == kRegDoorbellToBoard && (value & kBellBoot))) {
    std::lock_guard<std::mutex> lk(m);
    bool boot = false;
    {
      std::lock_guard<RegisterLock> r(regs);
      if (offset == kRegDoorbellToBoard) {
        bellTo |= value;
        boot = state == State::kBootRom;
        if (boot) bellTo &= ~kBellBoot;
      } else {
        bridge = value;
      }
    }
    if (boot) Boot();
    if (offset == kRegBridgeControl) {
      bool run = (value & kBridgeRun) == kBridgeRun;
      if (!run && state != State::kReset) {
        EnterReset();
      } else if (run && state == State::kReset) {
        state = State::kBootRom;
        std::lock_guard<RegisterLock> r(regs);
        if (!faults.resetStuck) bellTo &= ~kBellBoot;
      }
    }
    wake = true;
    cv.notify_all();
    return;
  }
  bool signal;
  {
    std::lock_guard<RegisterLock> lk(regs);
    switch (offset) {
      case kRegDoorbellToBoard: bellTo |= value; break;
      case kRegDoorbellFromBoard:
        // Nothing for the firmware to do: it watches its slots, not this.
        bellFrom &= ~value;
        break;
      case kRegInterruptControl: intControl = value & kIntEnableMask; break;
      case kRegMailbox: mailbox = value; break;
      case kRegDmaDescriptor: dmaDescriptor = value; break;
      case kRegDmaCommand0:
        WriteDmaCommand(static_cast<UCHAR>(value));
        dma1 = static_cast<UCHAR>(value >> 8);
        break;
      default:
        if (offset + 4 <= kRegisterWindow) PutLe32(&scratch[offset], value);
        break;
    }
    signal = Asserted();
  }
  if (offset == kRegDoorbellToBoard) Kick();
  if (signal) orb::kernel::SignalInterrupt(res.vector);
}

void SimBoard::WriteRegisterByte(ULONG offset, UCHAR value) {
  if (offset != kRegDmaCommand0 && offset != kRegDmaCommand1) {
    ULONG aligned = offset & ~3u;
    ULONG v = ReadRegister(aligned);
    ULONG shift = 8 * (offset & 3);
    v = (v & ~(0xFFu << shift)) | (static_cast<ULONG>(value) << shift);
    WriteRegister(aligned, v);
    return;
  }
  bool signal;
  {
    std::lock_guard<RegisterLock> lk(regs);
    if (offset == kRegDmaCommand0) {
      WriteDmaCommand(value);
    } else {
      dma1 = value;
    }
    signal = Asserted();
  }
  if (signal) orb::kernel::SignalInterrupt(res.vector);
}

// regs held.
void SimBoard::WriteDmaCommand(UCHAR value) {
  dma0 = value;
  if (value == kDmaClearDone || value == kDmaStop) {
    dmaDone = false;
    if (value == kDmaStop) dmaHeld = false;
    return;
  }
  if (value != kDmaStart) return;
  if (dmaStalled) {
    dmaHeld = true;
    return;
  }
  Transfer();
}

// regs held.
void SimBoard::Transfer() {
  dmaHeld = false;
  ULONG at = dmaDescriptor;
  for (ULONG i = 0; i < kScatterEntries; ++i, at += kEntrySize) {
    if (at + kEntrySize > ram.size()) break;
    ULONG phys = GetLe32(&ram[at + kEntryHost]), from = GetLe32(&ram[at + kEntryBoard]),
          length = GetLe32(&ram[at + kEntryLength]);
    if (length == 0) break;
    auto* to = static_cast<UCHAR*>(orb::kernel::PhysicalToVirtual(phys));
    if (!to || !orb::kernel::PhysicalToVirtual(phys + length - 1) || from >= ram.size() ||
        length > ram.size() - from) {
      ++dmaBadTransfers;
      continue;
    }
    std::memcpy(to, &ram[from], length);
  }
  dmaDone = true;
}

}  // namespace detail

using namespace detail;

namespace {
// With g_plugLock held.
ULONG PlugInto(ULONG s, const BoardConfig& config) {
  auto* b = new SimBoard(s, config);
  orb::kernel::BusDecode decode;
  decode.portBase = b->res.ioPort;
  decode.portLength = b->res.ioLength;
  decode.memoryBase = b->res.memoryBase;
  decode.memoryLength = b->res.memoryLength;
  if (!orb::kernel::PlugBusDevice(b->res.bus, s, b, decode)) {
    delete b;
    return kSlots;
  }
  g_boards[s] = b;
  ++g_count;
  return s;
}
}  // namespace

ULONG Plug(const BoardConfig& config) {
  std::lock_guard<std::mutex> lk(g_plugLock);
  for (ULONG s = 0; s < kSlots; ++s) {
    if (!g_boards[s]) return PlugInto(s, config);
  }
  return kSlots;
}

ULONG PlugAt(ULONG slot, const BoardConfig& config) {
  std::lock_guard<std::mutex> lk(g_plugLock);
  if (slot >= kSlots || g_boards[slot]) return kSlots;
  return PlugInto(slot, config);
}

bool Unplug(ULONG slot) {
  std::lock_guard<std::mutex> lk(g_plugLock);
  if (slot >= kSlots || !g_boards[slot]) return false;
  SimBoard* b = g_boards[slot];
  orb::kernel::UnplugBusDevice(b->res.bus, slot);
  g_boards[slot] = nullptr;
  --g_count;
  delete b;
  return true;
}

void UnplugAll() {
  std::lock_guard<std::mutex> lk(g_plugLock);
  for (ULONG s = 0; s < kSlots; ++s) {
    SimBoard* b = g_boards[s];
    if (!b) continue;
    orb::kernel::UnplugBusDevice(b->res.bus, s);
    g_boards[s] = nullptr;
    delete b;
  }
  g_count = 0;
}

ULONG BoardCount() { return g_count; }

Resources ResourcesOf(ULONG slot) {
  SimBoard* b = BoardAt(slot);
  return b ? b->res : Resources{};
}

void SetFaults(ULONG slot, const Faults& faults) {
  SimBoard* b = BoardAt(slot);
  if (!b) return;
  bool signal = false;
  {
    std::lock_guard<std::mutex> lk(b->m);
    b->faults = faults;
    std::lock_guard<RegisterLock> r(b->regs);
    b->dmaStalled = faults.dmaStalled;
    // The channel resumes: a transfer started during the stall completes now.
    if (!faults.dmaStalled && b->dmaHeld) {
      b->Transfer();
      signal = b->Asserted();
    }
    b->wake = true;
    b->cv.notify_all();
  }
  if (signal) orb::kernel::SignalInterrupt(b->res.vector);
}

Faults GetFaults(ULONG slot) {
  SimBoard* b = BoardAt(slot);
  if (!b) return Faults{};
  std::lock_guard<std::mutex> lk(b->m);
  return b->faults;
}

void SetLoopBack(ULONG slot, bool on) {
  if (SimBoard* b = BoardAt(slot)) {
    std::lock_guard<std::mutex> lk(b->m);
    b->loopBack = on;
  }
}

Counters CountersOf(ULONG slot) {
  SimBoard* b = BoardAt(slot);
  if (!b) return Counters{};
  std::lock_guard<std::mutex> lk(b->m);
  Counters c = b->counters;
  std::lock_guard<RegisterLock> r(b->regs);
  c.badTransfers += b->dmaBadTransfers;
  return c;
}

UCHAR* Ram(ULONG slot) {
  SimBoard* b = BoardAt(slot);
  return b ? b->ram.data() : nullptr;
}

}  // namespace orb::board
