// A fresh machine with simulated boards, the runtime, the manager and the
// adapter code for each test; a module 0x40 that records what it receives.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "adapter/adapter.h"
#include "testsupport/board_device.h"
#include "adapter/hw.h"
#include "board/board.h"
#include "board/image.h"
#include "kernel/hal.h"
#include "manager/manager.h"
#include "runtime/locks.h"
#include "runtime/primcodes.h"
#include "runtime/prims.h"
#include "runtime/runtime.h"
#include "testsupport/machine_root.h"
#include "win32/clock.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "win32/file.h"
#include "win32/handle.h"
#include "testsupport/eventually.h"

namespace orb::adp::test {

using Bytes = std::vector<UCHAR>;

struct Got {
  USHORT code;
  USHORT session;
  Bytes param;
  Bytes data;
  ULONG buffers;
  ULONG_PTR firstLowBits;  // where the first buffer's data starts, modulo 4
};

inline std::mutex g_gotLock;
inline std::condition_variable g_gotCv;
inline std::vector<Got> g_got;

// Called first for every primitive the module receives, on the thread that
// delivers it (the interrupt routine for board primitives); tests set it.
inline std::function<void(const Prim*)> g_onReceive;

inline void Receive(Prim* p) {
  if (g_onReceive) g_onReceive(p);
  Got g{p->Code, p->Session, Bytes(p->Param, p->Param + 8), {}, 0,
        p->Data ? reinterpret_cast<ULONG_PTR>(p->Data->DataPtr) & 3 : 0};
  for (Buffer* b = p->Data; b; b = b->Next) {
    g.data.insert(g.data.end(), b->DataPtr, b->DataPtr + b->Length);
    ++g.buffers;
  }
  orb::rtm::ReleasePrimAndData(p);
  std::lock_guard<std::mutex> lk(g_gotLock);
  g_got.push_back(std::move(g));
  g_gotCv.notify_all();
}

inline ModuleInterface g_interface{nullptr, Receive};
inline ModuleRecord g_module{{'G', 'T', '4', ' ', ' ', ' ', ' ', 0}, {}, &g_interface};

// Moves the machine's clock on by one tick when some thread waits on it.
// Each step gives the waiters a moment to look at the clock (they poll it),
// so time moves roughly one tick per look.
inline void ClockStep() {
  if (orb::clk::TimedWaiters() > 0) {
    orb::clk::Advance(rtm::kTickMs);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  } else {
    std::this_thread::yield();
  }
}

// Moves the clock while threads wait on it, until pred() holds; false when
// it does not within 60 s of real time.
template <class P>
bool PumpUntil(P pred) {
  auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    ClockStep();
  }
  return true;
}

using orb::test::Eventually;

// Runs f on a thread while moving the machine's clock; returns f's result.
template <class F>
auto Pump(F f) {
  std::atomic<bool> done{false};
  decltype(f()) result{};
  std::thread t([&] {
    result = f();
    done = true;
  });
  while (!done) ClockStep();
  t.join();
  return result;
}

inline Bytes Pattern(size_t n, UCHAR seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<UCHAR>(seed + i * 7);
  return b;
}

// System buffers in use over all size classes.
inline ULONG BuffersInUse() {
  rtm::SysBufStats stats[rtm::kClassCount];
  rtm::ReadSysBufStats(stats);
  ULONG n = 0;
  for (const auto& s : stats) n += s.InUse;
  return n;
}

// System buffers in use once the adapter's host-to-board ring has given
// back everything the board took.
inline ULONG SettledBuffersInUse(ULONG adapter) {
  const AdapterRecord* a = Record(adapter);
  Eventually([&] {
    board::Quiesce(adapter);
    // The ring's indexes move under the global lock.
    return orb::rtm::UnderLock([a] { return a->H2BReclaim == a->H2BWrite; });
  });
  return BuffersInUse();
}

// Waits until the board has nothing left to do and its interrupt routine has
// taken in everything it raised (a module hears of a board primitive before
// the routine moves past its slot).
inline void SettleInterrupts(ULONG slot) {
  board::Quiesce(slot);
  PKINTERRUPT in = Record(slot)->Interrupt;
  ASSERT_TRUE(Eventually([&] { return kernel::CountsOf(in).idle; }));
}

// A bridge register of the board in the slot, read as the host would.
inline ULONG BoardRegister(ULONG slot, ULONG offset) {
  return READ_PORT_ULONG(reinterpret_cast<PULONG>(static_cast<ULONG_PTR>(board::ResourcesOf(slot).ioPort + offset)));
}

class AdapterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orb::clk::UseVirtual(0);
    rtm::Startup(nullptr);
    rtm::ClaimStartupBuffers();
    // What a module driver claims: enough for a full ring of small data.
    ClaimSysBuf(96, rtm::kClassSizes[1]);
    rtm::SetCurrentOwner(&owner_);
    {
      std::lock_guard<std::mutex> lk(g_gotLock);
      g_got.clear();
    }
    g_onReceive = nullptr;
  }
  void TearDown() override {
    Pump([] {
      Shutdown();
      return 0;
    });
    rtm::StopTasks(&owner_);
    KeFlushQueuedDpcs();
    g_onReceive = nullptr;
    board::UnplugAll();
    for (ULONG i = 0; i < HW_ADAPTER_DEVICES; ++i) HWSetAdapterDevice(i, nullptr);
    rtm::Shutdown();
    orb::clk::UseReal();
  }

  // Plugs a board, makes plug and play's record of it and writes its image.
  ULONG AddBoard(const board::ImageDescription& image = {}, board::BoardConfig config = {}) {
    ULONG slot = board::Plug(config);
    HWSetBoardDevice(slot);
    EXPECT_TRUE(board::WriteImage(board::DefaultImagePath(slot), image));
    return slot;
  }

  Settings SettingsOf(ULONG slot) {
    board::Resources r = board::ResourcesOf(slot);
    Settings s;
    s.cardType = 0x9002;
    s.vector = static_cast<UCHAR>(r.vector);
    s.ioPort = static_cast<USHORT>(r.ioPort);
    s.memoryBase = r.memoryBase;
    s.memoryLength = r.memoryLength;
    s.imagePath = "\\SystemRoot\\System32\\drivers\\CVNCARD" + std::to_string(slot) + ".BIN";
    return s;
  }

  ULONG Open(ULONG adapter, const Settings& s) {
    Buffer* config = BuildConfiguration(s);
    return Pump([&] { return MGRAdapterOpen(config, adapter); });
  }
  ULONG Open(ULONG slot) { return Open(slot, SettingsOf(slot)); }
  void Close(ULONG adapter) { Pump([&] { return MGRAdapterClose(adapter); }); }

  void StartAll() {
    Startup();
    ASSERT_EQ(MGRRegisterModule(0x40, &g_module), 0u);
  }

  // An open adapter with a user session 5 open on it.
  ULONG OpenWithSession(board::BoardConfig config = {}) {
    ULONG slot = AddBoard({}, config);
    StartAll();
    EXPECT_EQ(Open(slot), 0u);
    Send(MGR_OPEN_USER, 5, {}, {{0xFF, 0xFF, 0, static_cast<UCHAR>(slot)}});
    EXPECT_TRUE(WaitFor(MGR_USER_OPENED));
    return slot;
  }

  // Sends a primitive through the module's send routine.
  static void Send(USHORT code, USHORT session, const Bytes& param = {}, const std::vector<Bytes>& chain = {}) {
    Prim* p = AllocPrim();
    ASSERT_NE(p, nullptr);
    p->Code = code;
    p->Session = session;
    std::memset(p->Param, 0, 8);
    if (!param.empty()) std::memcpy(p->Param, param.data(), param.size() < 8 ? param.size() : 8);
    p->Data = nullptr;
    Buffer* last = nullptr;
    for (const Bytes& b : chain) {
      Buffer* d = CreateBuffer(static_cast<ULONG>(b.size() ? b.size() : 1));
      ASSERT_NE(d, nullptr);
      d->Length = static_cast<ULONG>(b.size());
      if (!b.empty()) std::memcpy(d->DataPtr, b.data(), b.size());
      if (last) {
        last->Next = d;
      } else {
        p->Data = d;
      }
      last = d;
    }
    g_interface.Send(p);
  }

  // The first received primitive with the code (waits a bounded real time
  // for the board and the interrupt thread).
  static bool WaitFor(USHORT code, Got* out = nullptr, size_t nth = 1) {
    std::unique_lock<std::mutex> lk(g_gotLock);
    bool ok = g_gotCv.wait_for(lk, std::chrono::seconds(60), [&] {
      size_t n = 0;
      for (const Got& g : g_got) n += g.code == code;
      return n >= nth;
    });
    if (!ok) return false;
    size_t n = 0;
    for (const Got& g : g_got) {
      if (g.code == code && ++n == nth) {
        if (out) *out = g;
        break;
      }
    }
    return true;
  }
  static size_t CountOf(USHORT code) {
    std::lock_guard<std::mutex> lk(g_gotLock);
    size_t n = 0;
    for (const Got& g : g_got) n += g.code == code;
    return n;
  }

  static std::vector<std::string> Printed() {
    std::vector<std::string> out;
    for (const auto& e : orb::kernel::ReadEventLog()) {
      if (e.eventId == rtm::kPrintMessage && e.strings.size() == 2) out.push_back(e.strings[1]);
    }
    return out;
  }
  static bool WasPrinted(const std::string& text) {
    for (const auto& s : Printed()) {
      if (s == text) return true;
    }
    return false;
  }

  orb::test::TempMachineRoot root_;
  int owner_ = 0;
};

}  // namespace orb::adp::test
