#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "board/board.h"
#include "board/bridge.h"
#include "kernel/hal.h"

namespace orb::board::detail {

using namespace orb::bridge;

inline constexpr ULONG kIoBase = 0x1000;
inline constexpr ULONG kMemoryBase = 0xE0000000u;
inline constexpr ULONG kMemoryStride = 0x01000000u;
inline constexpr ULONG kVectorBase = 0x30;
inline constexpr ULONG kIrqlBase = 5;

// Where the firmware keeps the data of its board-to-host slots.
inline constexpr ULONG kOutboundData = 0x300000;
inline constexpr ULONG kOutboundSlotData = 0x2000;
inline constexpr ULONG kOutboundChunk = 2048;

enum class State { kReset, kBootRom, kRunning, kCrashed };

struct Outbound {
  UCHAR index;
  USHORT code;
  USHORT session;
  UCHAR param[8];
  std::vector<UCHAR> data;
  std::uint64_t due;
  std::vector<ULONG> pieces;  // fragment lengths (one scatter entry each); empty: as it fits
};

struct Session {
  bool managerOpen = false;
  bool serverOpen = false;
};

struct NamedObject {
  bool stack;
  std::vector<UCHAR> record;  // profile record, or the definition text with its NUL
};

class SimBoard;

// One board module of the firmware: every request for it passes here first;
// what it does not take is served by the firmware's common services.
class FirmwareModule {
 public:
  virtual ~FirmwareModule() = default;
  // True when the module answered the request itself.
  virtual bool Handle(SimBoard& b, UCHAR index, USHORT code, USHORT session, const UCHAR* param,
                      const std::vector<UCHAR>& data) {
    return false;
  }
};

// The bridge's lock: held for a register access or one DMA transfer, so
// short that a waiter spins (giving up its processor after a while) rather
// than sleeping and being woken by the holder.
class RegisterLock {
 public:
  void lock() {
    for (int spins = 0; held_.exchange(true, std::memory_order_acquire); ++spins) {
      if (spins >= 64) std::this_thread::yield();
    }
  }
  void unlock() { held_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> held_{false};
};

// A board on the kernel's bus: its registers are the port range, its RAM the
// memory window.
class SimBoard : public orb::kernel::BusDevice {
 public:
  SimBoard(ULONG slot, const BoardConfig& config);
  ~SimBoard() override;

  ULONG ReadConfig(PVOID buffer, ULONG length) override;
  ULONG WriteConfig(const void* buffer, ULONG length) override;
  ULONG ReadPort32(ULONG offset) override { return ReadRegister(offset); }
  UCHAR ReadPort8(ULONG offset) override { return ReadRegisterByte(offset); }
  void WritePort32(ULONG offset, ULONG value) override { WriteRegister(offset, value); }
  void WritePort8(ULONG offset, UCHAR value) override { WriteRegisterByte(offset, value); }
  PUCHAR Window() override { return ram.data(); }
  void WindowWritten(ULONG offset) override;

  ULONG ReadRegister(ULONG offset);
  UCHAR ReadRegisterByte(ULONG offset);
  void WriteRegister(ULONG offset, ULONG value);
  void WriteRegisterByte(ULONG offset, UCHAR value);

  // Firmware (m held unless said).
  void Run();  // the board processor's thread
  bool Pass(std::unique_lock<std::mutex>& lk, bool here);
  // The processor, idle, answers the bell at once on the host thread that
  // rang it (m not held); false when the thread must be woken instead.
  bool AnswerAtOnce();
  // The processor sleeps with nothing under way: claimed (busy) for a pass
  // that the calling thread runs with RunClaimed once it holds no lock of
  // the line world (m held); false when its own thread is to be woken.
  bool ClaimIdle();
  void RunClaimed();  // m not held
  void Boot();
  void EnterReset();
  bool TakeSlots();
  bool FlushOutbound();
  void Process(UCHAR index, USHORT code, USHORT session, const UCHAR* param, std::vector<UCHAR> data);
  void Answer(UCHAR index, USHORT code, USHORT session, const UCHAR* param, std::vector<UCHAR> data);
  void Refuse(UCHAR index, USHORT session, USHORT refused, USHORT error);
  // An indication in fragments (glue.cpp).
  void Indicate(UCHAR index, USHORT code, USHORT session, const UCHAR* param, std::vector<UCHAR> data,
                std::vector<ULONG> pieces);
  void NameService(UCHAR index, USHORT code, USHORT session, const UCHAR* param, const std::vector<UCHAR>& data);
  // Bridge (regs held).
  void WriteDmaCommand(UCHAR value);
  void Transfer();
  bool Asserted() const;

  const ULONG slot;
  const BoardConfig config;
  Resources res{};
  std::vector<UCHAR> ram;
  UCHAR pci[256];

  std::mutex m;
  std::condition_variable cv;
  std::condition_variable idle;
  bool wake = false;
  int busy = 0;  // passes under way (the processor's thread, or a host thread's AnswerAtOnce)
  bool stop = false;
  // The firmware waits for the host to give back a board-to-host slot: a
  // write of the host into the window wakes it.
  std::atomic<bool> awaitingSlot{false};
  // A doorbell for the firmware, rung without m: the firmware looks at it
  // before it sleeps, and the bell takes m to notify only while it sleeps.
  std::atomic<bool> kicked{false};
  std::atomic<bool> asleep{false};
  void Kick();
  // Sleeps on cv (m held through lk) until woken, kicked or stopped, or until
  // the machine's clock reaches `due` when it is not 0.
  void Doze(std::unique_lock<std::mutex>& lk, std::uint64_t due = 0);

  // Registers, under their own lock `regs` (taken after m when both are
  // held): the host's register accesses do not wait for the firmware's work.
  RegisterLock regs;
  ULONG bellTo = 0;
  ULONG bellFrom = 0;
  ULONG intControl = 0;
  ULONG bridge = 0;
  ULONG mailbox = 0;
  ULONG dmaDescriptor = 0;
  UCHAR dma0 = 0;
  UCHAR dma1 = 0;
  bool dmaDone = false;
  bool dmaHeld = false;  // a started transfer waits for the stall to end
  bool dmaStalled = false;  // faults.dmaStalled, as the DMA channel sees it
  ULONG dmaBadTransfers = 0;  // added to counters.badTransfers
  UCHAR scratch[kRegisterWindow] = {};

  // Firmware.
  State state = State::kReset;
  Faults faults;
  Counters counters{};
  bool loopBack = false;
  ULONG cardType = 0;
  ULONG serial = 0;
  USHORT modules[16] = {};
  bool registered[16] = {};
  ULONG h2bRead = 0;
  ULONG b2hWrite = 0;
  std::deque<Outbound> out;
  std::map<std::pair<UCHAR, USHORT>, Session> sessions;
  std::map<std::string, NamedObject> names;
  std::map<UCHAR, std::vector<UCHAR>> svrParameters;
  std::map<USHORT, std::unique_ptr<FirmwareModule>> moduleCode;

  std::thread thread;
};

SimBoard* BoardAt(ULONG slot);

}  // namespace orb::board::detail
