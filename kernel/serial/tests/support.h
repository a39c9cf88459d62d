// What the driver's tests share: a scripted board behind the manager and a
// fixture that starts the driver on the virtual clock.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "manager/manager.h"
#include "runtime/primcodes.h"
#include "serial/cvnserial.h"
#include "testsupport/eventually.h"
#include "win32/clock.h"

namespace serialtest {

using Bytes = std::vector<UCHAR>;
using orb::test::Eventually;
using namespace orb::serial;

struct Placed {
  ULONG Adapter;
  USHORT Code;
  USHORT Session;
  Bytes Param;
  Bytes Data;
};

// The adapter code, scripted: adapters 0 and 1 are open and serve the
// COM-port module; what is placed in a ring is recorded, freed and handed to
// the responder, which may answer from the board.
class ScriptedBoard : public orb::mgr::BoardSide {
 public:
  bool IsOpen(ULONG adapter) override { return adapter < 2; }
  LONG ModuleIndex(ULONG adapter, UCHAR id) override { return adapter < 2 && id == REF_SRD ? 0 : -1; }
  void PlaceInRing(ULONG adapter, UCHAR, Prim* p) override {
    Placed s{adapter, p->Code, p->Session, Bytes(p->Param, p->Param + 8), {}};
    for (Buffer* b = p->Data; b; b = b->Next) s.Data.insert(s.Data.end(), b->DataPtr, b->DataPtr + b->Length);
    if (p->Data) ReleaseBufferChain(p->Data);
    ReleasePrim(p);
    std::function<void(const Placed&)> arriving;
    {
      std::lock_guard lock(m_);
      arriving = arriving_;
    }
    // A ring with no free slot holds its sender: what it places is seen
    // when a slot is there.
    if (arriving) arriving(s);
    std::function<void(const Placed&)> respond;
    {
      std::lock_guard lock(m_);
      ring_.push_back(s);
      respond = respond_;
    }
    if (respond) respond(s);
  }
  void ResetAdapter(ULONG) override {}
  void ReenumerateChildren(ULONG) override {}

  void SetResponder(std::function<void(const Placed&)> r) {
    std::lock_guard lock(m_);
    respond_ = std::move(r);
  }
  // Called on the sender's thread before a primitive takes its place in the
  // ring (a test holds a sender there).
  void SetArriving(std::function<void(const Placed&)> a) {
    std::lock_guard lock(m_);
    arriving_ = std::move(a);
  }
  std::vector<Placed> Ring() {
    std::lock_guard lock(m_);
    return ring_;
  }
  // What went out on the session, in order.
  std::vector<Placed> On(USHORT session) {
    std::vector<Placed> out;
    for (auto& p : Ring()) {
      if (p.Session == session) out.push_back(p);
    }
    return out;
  }
  std::vector<USHORT> Codes(USHORT session) {
    std::vector<USHORT> out;
    for (auto& p : On(session)) out.push_back(p.Code);
    return out;
  }
  size_t Count(USHORT session, USHORT code) {
    size_t n = 0;
    for (auto& p : On(session)) n += p.Code == code;
    return n;
  }
  void Clear() {
    std::lock_guard lock(m_);
    ring_.clear();
  }

 private:
  std::mutex m_;
  std::vector<Placed> ring_;
  std::function<void(const Placed&)> respond_;
  std::function<void(const Placed&)> arriving_;
};

// The board sends a primitive to the COM-port module.
inline void FromBoard(ULONG adapter, USHORT code, USHORT session, const Bytes& data = {}, UCHAR param7 = 0,
                      USHORT param01 = 0) {
  Prim* p = AllocPrim();
  ASSERT_NE(p, nullptr);
  p->Code = code;
  p->Session = session;
  std::memset(p->Param, 0, 8);
  p->Param[0] = static_cast<UCHAR>(param01 >> 8);
  p->Param[1] = static_cast<UCHAR>(param01);
  p->Param[7] = param7;
  p->Data = nullptr;
  if (!data.empty()) {
    p->Data = CreateBuffer(static_cast<ULONG>(data.size()));
    std::memcpy(p->Data->DataPtr, data.data(), data.size());
  }
  orb::mgr::DeliverFromBoard(adapter, REF_SRD, p);
}

inline void Refuse(ULONG adapter, USHORT session, USHORT refused) {
  FromBoard(adapter, MGR_USER_ERR, session, {}, 0, refused);
}

// A request the device layer keeps while it pends.
struct Req {
  explicit Req(ULONG length = 0, Bytes in = {}) : buf(std::max<size_t>(length, in.size()) + 1) {
    std::copy(in.begin(), in.end(), buf.begin());
    r.Length = length;
    r.Buffer = buf.data();
    r.Complete = &Req::Done;
    r.Context = this;
  }
  static void Done(Request* r, NTSTATUS st, ULONG info) {
    auto* q = static_cast<Req*>(r->Context);
    std::lock_guard lock(q->m);
    q->status = st;
    q->info = info;
    ++q->completions;
  }
  bool IsDone() {
    std::lock_guard lock(m);
    return completions > 0;
  }
  NTSTATUS Status() {
    std::lock_guard lock(m);
    return status;
  }
  ULONG Info() {
    std::lock_guard lock(m);
    return info;
  }
  Bytes Got() { return Bytes(buf.begin(), buf.begin() + Info()); }
  int Completions() {
    std::lock_guard lock(m);
    return completions;
  }

  Request r;
  Bytes buf;
  std::mutex m;
  NTSTATUS status = 0;
  ULONG info = 0;
  int completions = 0;
};

struct LogEntry {
  ULONG Code;
  ULONG Unique;
  NTSTATUS Final;
  std::string Text;
};

inline std::mutex g_logLock;
inline std::vector<LogEntry> g_log;
// Called on the writing thread after an entry is kept (a test acts at the
// moment the driver writes it).
inline std::function<void(const LogEntry&)> g_logHook;

inline void Observe(ULONG code, ULONG unique, NTSTATUS final, const char* text) {
  LogEntry e{code, unique, final, text};
  std::function<void(const LogEntry&)> hook;
  {
    std::lock_guard lock(g_logLock);
    g_log.push_back(e);
    hook = g_logHook;
  }
  if (hook) hook(e);
}

inline std::vector<LogEntry> Logged() {
  std::lock_guard lock(g_logLock);
  return g_log;
}

inline bool LoggedText(ULONG code, const std::string& text) {
  for (auto& e : Logged()) {
    if (e.Code == code && e.Text == text) return true;
  }
  return false;
}

// The profile record the board answers a port's MGR_QUERY_NAME with.
inline Bytes ProfileRecord(const Bytes& items, const char* name = "PDM___SERD_DFLT") {
  Bytes rec(36 + items.size(), 0);
  std::memcpy(rec.data(), name, std::strlen(name));
  std::copy(items.begin(), items.end(), rec.begin() + 36);
  return rec;
}

// The driver's 10 ms timer on a thread of its own, at the level of the
// kernel's deferred calls, as it runs in the kernel: either stepped (each run
// asked for by the test thread after it moved the clock, and waited for) or
// running freely (each run 10 ms of virtual time after the last) while the
// test's threads race it.
class TimerThread {
 public:
  void Start() {
    stop_ = false;
    free_ = false;
    asked_ = done_ = 0;
    thread_ = std::thread([this] { Loop(); });
  }
  void Stop() {
    if (!thread_.joinable()) return;
    {
      std::lock_guard lock(m_);
      stop_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  bool Running() const { return thread_.joinable(); }
  // One run that sees the clock as it is now; returns when it has ended.
  void Step() {
    std::unique_lock lock(m_);
    std::uint64_t mine = ++asked_;
    cv_.notify_all();
    cv_.wait(lock, [&] { return done_ >= mine; });
  }
  // Runs without being asked, moving the clock 10 ms before each run.
  void RunFreely(bool on) {
    {
      std::lock_guard lock(m_);
      free_ = on;
    }
    cv_.notify_all();
  }

 private:
  void Loop() {
    std::unique_lock lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return stop_ || free_ || asked_ > done_; });
      if (stop_) return;
      const bool asked = asked_ > done_;
      const std::uint64_t target = asked_;
      lock.unlock();
      if (!asked) orb::clk::Advance(10);
      KIRQL old;
      KeRaiseIrql(DISPATCH_LEVEL, &old);
      TimerRun();
      KeLowerIrql(old);
      if (!asked) std::this_thread::yield();
      lock.lock();
      if (asked) {
        done_ = target;
        cv_.notify_all();
      }
    }
  }

  std::thread thread_;
  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  bool free_ = false;
  std::uint64_t asked_ = 0;
  std::uint64_t done_ = 0;
};

class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {}
  void TearDown() override { End(); }

  void Begin(Settings s = Settings{}) {
    orb::clk::UseVirtual(1000000);
    orb::rtm::Startup(nullptr);
    ClaimSysBuf(1024, sizeof(Buffer));
    ClaimSysBuf(512, sizeof(Prim));
    orb::mgr::Initialise(&board_);
    orb::mgr::AdapterOpened(0);
    orb::mgr::AdapterOpened(1);
    {
      std::lock_guard lock(g_logLock);
      g_log.clear();
    }
    SetLogObserver(Observe);
    // The default profile's session is opened by the board at once.
    board_.SetResponder([](const Placed& p) { AnswerProfileSession(p); });
    // A stand-in host-API module, through which the manager learns that an
    // adapter is configured again.
    hostIface_.Receive = [](Prim* p) {
      if (p->Data) ReleaseBufferChain(p->Data);
      ReleasePrim(p);
    };
    ASSERT_EQ(MGRRegisterModule(REF_GT4, &hostModule_), 0u);
    ASSERT_EQ(Start(s, nullptr), STATUS_SUCCESS);
    started_ = true;
  }
  void End() {
    if (!started_) return;
    timer_.Stop();
    {
      std::lock_guard lock(g_logLock);
      g_logHook = nullptr;
    }
    board_.SetResponder(nullptr);
    board_.SetArriving(nullptr);
    Stop();
    static_cast<void>(MGRDeregisterModule(REF_GT4));  // registered only by some cases
    orb::mgr::Terminate();
    orb::rtm::SysBufStats stats[orb::rtm::kClassCount];
    orb::rtm::ReadSysBufStats(stats);
    EXPECT_EQ(stats[0].InUse, 0u) << "primitives or descriptors left over";
    EXPECT_EQ(stats[4].InUse, 0u) << "data buffers left over";
    orb::rtm::Shutdown();
    SetLogObserver(nullptr);
    orb::clk::UseReal();
    started_ = false;
  }

  static void AnswerProfileSession(const Placed& p) {
    if (p.Session >= kProfileSessionBase && p.Code == MGR_OPEN_USER) {
      FromBoard(p.Adapter, MGR_USER_OPENED, p.Session);
    }
  }

  // A board that opens every port: user, profile, stack, traffic.
  void GoodBoard(Bytes profileItems = {39, 1, 1, 21, 1, 8, 22, 1, 8}) {
    board_.SetResponder([profileItems](const Placed& p) {
      AnswerProfileSession(p);
      if (p.Session >= kProfileSessionBase) return;
      if (p.Code == MGR_OPEN_USER) FromBoard(p.Adapter, MGR_USER_OPENED, p.Session);
      if (p.Code == MGR_CLOSE_USER) FromBoard(p.Adapter, MGR_USER_CLOSED, p.Session);
      if (p.Code == MGR_QUERY_NAME) FromBoard(p.Adapter, MGR_PROFILE_NAME, p.Session, ProfileRecord(profileItems));
      if (p.Code == MGR_LINK_STACK) {
        FromBoard(p.Adapter, MGR_STACK_ACTIVE, p.Session);
        FromBoard(p.Adapter, MGR_STACK_TRAFFIC_ON, p.Session);
      }
    });
  }

  Port* Add(ULONG adapter = 0, const char* stack = "SDM___SERD_DFLT", const char* name = "COM3") {
    NTSTATUS st = 0;
    Port* p = AddPort(adapter, stack, name, &st);
    EXPECT_EQ(st, STATUS_SUCCESS);
    return p;
  }

  // An open port on a good board, its ring cleared.
  Port* OpenPort(ULONG adapter = 0, const char* name = "COM3") {
    GoodBoard();
    Port* p = Add(adapter, "SDM___SERD_DFLT", name);
    Req open;
    EXPECT_EQ(Create(p, &open.r, false), STATUS_PENDING);
    EXPECT_TRUE(Eventually([&] { return open.IsDone(); }));
    EXPECT_EQ(open.Status(), STATUS_SUCCESS);
    WaitForTask();
    board_.Clear();
    return p;
  }

  // The adapter is configured again (as the host-API driver announces it).
  void Configured(ULONG adapter) {
    Prim* p = AllocPrim();
    ASSERT_NE(p, nullptr);
    p->Code = MGR_ADAPTER_CONFIGURED;
    p->Session = 0xFFFF;
    std::memset(p->Param, 0, 8);
    p->Data = CreateBuffer(4);
    const UCHAR item[4] = {0, 2, 0, static_cast<UCHAR>(adapter)};
    std::memcpy(p->Data->DataPtr, item, 4);
    hostIface_.Send(p);
  }

  // Moves the virtual clock in steps of the driver's 10 ms timer.
  void Run(ULONG ms) {
    for (ULONG t = 0; t < ms; t += 10) {
      orb::clk::Advance(10);
      if (timer_.Running()) {
        timer_.Step();
      } else {
        TimerRun();
      }
    }
  }

  // The modem's signals arrive (bit 0 CTS, 1 DSR, 2 RI, 3 DCD).
  void Signals(Port* p, UCHAR v, ULONG adapter = 0) {
    FromBoard(adapter, DM_RS232_DCE_IND, static_cast<USHORT>(SlotOf(p)), {0x14, 0x01, v});
    WaitForTask();
  }

  void Data(Port* p, const Bytes& bytes, UCHAR param7 = 0, ULONG adapter = 0) {
    FromBoard(adapter, STD_DATA_IND, static_cast<USHORT>(SlotOf(p)), bytes, param7);
    WaitForTask();
  }

  NTSTATUS Ioctl(Port* p, ULONG code, Bytes in, ULONG out, Bytes* got = nullptr, ULONG* info = nullptr) {
    Req r(out, in);
    ULONG i = 0;
    NTSTATUS st = DeviceControl(p, code, &r.r, static_cast<ULONG>(in.size()), &i);
    if (got) *got = Bytes(r.buf.begin(), r.buf.begin() + i);
    if (info) *info = i;
    return st;
  }
  static Bytes U32(ULONG v) { return {UCHAR(v), UCHAR(v >> 8), UCHAR(v >> 16), UCHAR(v >> 24)}; }
  void SetTimeouts(Port* p, ULONG ri, ULONG rm, ULONG rc, ULONG wm = 0, ULONG wc = 0) {
    Bytes in;
    for (ULONG v : {ri, rm, rc, wm, wc}) {
      Bytes b = U32(v);
      in.insert(in.end(), b.begin(), b.end());
    }
    ASSERT_EQ(Ioctl(p, 0x1B001C, in, 0), STATUS_SUCCESS);
  }

  ScriptedBoard board_;
  ModuleInterface hostIface_{};
  ModuleRecord hostModule_{"GT4    ", {}, &hostIface_};
  TimerThread timer_;
  bool started_ = false;
};

// The same with the 10 ms timer on a thread of its own (SRDTASK has its own
// already): the writer, the timer and the task race as in the kernel.
class SerialThreads : public SerialTest {
 protected:
  void Begin(Settings s = Settings{}) {
    SerialTest::Begin(s);
    timer_.Start();
  }
};

}  // namespace serialtest
