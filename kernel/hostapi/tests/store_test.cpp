#include "support.h"
#include "hostapi/store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "manager/manager.h"
#include "runtime/primcodes.h"
#include "runtime/prims.h"
#include "testsupport/machine_root.h"
#include "win32/clock.h"
#include "win32/registry.h"

namespace {

using Bytes = std::vector<UCHAR>;
using namespace orb::gt4;

struct Seen {
  ULONG adapter;
  USHORT code;
  Bytes param;
  Bytes data;
};

Bytes Text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}
std::string NameOf(const Bytes& d) {
  size_t n = 0;
  while (n < d.size() && n < 16 && d[n] != 0) ++n;
  return std::string(d.begin(), d.begin() + static_cast<std::ptrdiff_t>(n));
}

// A board with a name store, answering the manager's services the way the
// firmware does; answers go out from the board's own thread. A test may hold
// the answers to chosen requests back (to let a wait time out), and let them
// out later.
class NameBoard : public orb::mgr::BoardSide {
 public:
  NameBoard() : thread_([this] { Loop(); }) {}
  ~NameBoard() override {
    {
      std::lock_guard lock(m_);
      quit_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

  bool IsOpen(ULONG adapter) override { return adapter < 2; }
  LONG ModuleIndex(ULONG adapter, UCHAR id) override { return adapter < 2 && id == REF_GT4 ? 0 : -1; }
  void ResetAdapter(ULONG) override {}
  void ReenumerateChildren(ULONG) override {}

  void PlaceInRing(ULONG adapter, UCHAR, Prim* p) override {
    Seen s{adapter, p->Code, Bytes(p->Param, p->Param + 8), {}};
    for (Buffer* b = p->Data; b; b = b->Next) s.data.insert(s.data.end(), b->DataPtr, b->DataPtr + b->Length);
    USHORT session = p->Session;
    orb::rtm::ReleasePrimAndData(p);
    std::lock_guard lock(m_);
    seen_.push_back(s);
    if (s.code == orb::mgr::kBoardRegister || s.code == orb::mgr::kBoardDeregister) return;
    std::vector<Out> answers;
    Serve(adapter, session, s, answers);
    bool hold = holdCount_ > 0 && s.code == holdCode_;
    for (auto& a : answers) {
      if (hold) {
        held_.push_back(a);
      } else {
        // Held answers go out before the answer to a later request.
        if (releaseHeldOnNext_ && !held_.empty()) {
          for (auto& h : held_) out_.push_back(h);
          held_.clear();
        }
        out_.push_back(a);
      }
    }
    if (hold) --holdCount_;
    cv_.notify_all();
  }

  // Holds the answers to the next n requests with this code; with
  // releaseOnNext they go out just before the next answer the board gives.
  void Hold(USHORT code, int n, bool releaseOnNext) {
    std::lock_guard lock(m_);
    holdCode_ = code;
    holdCount_ = n;
    releaseHeldOnNext_ = releaseOnNext;
  }
  // Answers the next request with this code by closing the session.
  void CloseOn(USHORT code) {
    std::lock_guard lock(m_);
    closeOn_ = code;
  }
  // Sends these before the answer to every request with this code.
  void StrayBefore(USHORT code, std::vector<std::pair<USHORT, Bytes>> strays) {
    std::lock_guard lock(m_);
    strayCode_ = code;
    strays_ = std::move(strays);
  }
  void Refuse(ULONG adapter, USHORT code) {
    std::lock_guard lock(m_);
    refuse_[adapter] = code;
  }
  void SetNames(ULONG adapter, std::set<std::string> names) {
    std::lock_guard lock(m_);
    names_[adapter] = std::move(names);
  }
  void AddName(ULONG adapter, const std::string& name) {
    std::lock_guard lock(m_);
    names_[adapter].insert(name);
  }
  std::set<std::string> Names(ULONG adapter) {
    std::lock_guard lock(m_);
    return names_[adapter];
  }
  std::map<UCHAR, Bytes> SvrParameters(ULONG adapter) {
    std::lock_guard lock(m_);
    return svr_[adapter];
  }
  // What the board received on the adapter (registrations left out), in order.
  std::vector<Seen> Received(ULONG adapter) {
    std::lock_guard lock(m_);
    std::vector<Seen> r;
    for (auto& s : seen_) {
      if (s.adapter == adapter && s.code != orb::mgr::kBoardRegister && s.code != orb::mgr::kBoardDeregister) {
        r.push_back(s);
      }
    }
    return r;
  }
  std::vector<USHORT> Codes(ULONG adapter) {
    std::vector<USHORT> c;
    for (auto& s : Received(adapter)) c.push_back(s.code);
    return c;
  }
  Bytes DataOf(ULONG adapter, size_t index) {
    auto r = Received(adapter);
    return index < r.size() ? r[index].data : Bytes{};
  }
  void Clear() {
    std::lock_guard lock(m_);
    seen_.clear();
  }
  // From now on no answer goes out (the host is being torn down); returns
  // once none is on its way.
  void Silence() {
    std::unique_lock lock(m_);
    silent_ = true;
    out_.clear();
    cv_.wait(lock, [&] { return !sending_; });
  }
  void Resume() {
    std::lock_guard lock(m_);
    silent_ = false;
  }
  // Waits until every answer went out and the host took it.
  bool Idle() {
    std::unique_lock lock(m_);
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return out_.empty() && !sending_; });
  }

 private:
  struct Out {
    ULONG adapter;
    USHORT code;
    USHORT session;
    UCHAR param[8];
    Bytes data;
  };

  static Out Make(ULONG adapter, USHORT code, USHORT session, const UCHAR* param = nullptr, Bytes data = {}) {
    Out o{adapter, code, session, {}, std::move(data)};
    if (param) std::memcpy(o.param, param, 8);
    return o;
  }
  static Out Refusal(ULONG adapter, USHORT session, USHORT refused, USHORT error) {
    UCHAR p[8] = {static_cast<UCHAR>(refused >> 8), static_cast<UCHAR>(refused), 0, static_cast<UCHAR>(error),
                  0x12, 0x34, 0, 0};
    return Make(adapter, MGR_USER_ERR, session, p);
  }

  void Serve(ULONG adapter, USHORT session, const Seen& s, std::vector<Out>& out) {
    if (s.code == strayCode_) {
      for (auto& [code, param] : strays_) out.push_back(Make(adapter, code, session, param.data()));
    }
    if (closeOn_ == s.code) {
      closeOn_ = 0;
      UCHAR p[8] = {0, 0, 0, 0, 0, MGR_DISC_ADAPTER_INACT, 0, 0};
      out.push_back(Make(adapter, MGR_USER_CLOSED, session, p));
      return;
    }
    if (refuse_.count(adapter) && refuse_[adapter] == s.code) {
      out.push_back(Refusal(adapter, session, s.code, MGR_ERR_ADAPTER_INACT));
      return;
    }
    auto& names = names_[adapter];
    switch (s.code) {
      case MGR_OPEN_USER:
      case SVR_OPEN_USER:
      case SVR_CLOSE_USER: out.push_back(Make(adapter, s.code, session)); return;
      case MGR_CLOSE_USER: out.push_back(Make(adapter, MGR_USER_CLOSED, session)); return;
      case SVR_PARAMETERS: svr_[adapter][s.param[0]] = s.data; return;
      case MGR_ADD_PROFILE: {
        std::string name = NameOf(s.data);
        if (names.count(name)) return out.push_back(Refusal(adapter, session, s.code, MGR_ERR_DUPLICATE_NAME));
        names.insert(name);
        return out.push_back(Make(adapter, MGR_PROFILE_ADDED, session));
      }
      case MGR_ADD_PROFILE_STACK: {
        std::string text(s.data.begin(), s.data.end());
        text = text.c_str();
        size_t eq = text.find('=');
        std::string name = text.substr(0, eq);
        if (names.count(name)) return out.push_back(Refusal(adapter, session, s.code, MGR_ERR_DUPLICATE_NAME));
        for (size_t at = eq + 1; at <= text.size();) {
          size_t end = text.find_first_of("+|", at);
          if (end == std::string::npos) end = text.size();
          if (!names.count(text.substr(at, end - at))) {
            return out.push_back(Refusal(adapter, session, s.code, MGR_ERR_UNKNOWN_NAME));
          }
          at = end + 1;
        }
        names.insert(name);
        return out.push_back(Make(adapter, MGR_PROFILE_STACK_ADDED, session));
      }
      case MGR_DELETE_NAME: {
        if (!names.erase(NameOf(s.data))) {
          return out.push_back(Refusal(adapter, session, s.code, MGR_ERR_UNKNOWN_NAME));
        }
        return out.push_back(Make(adapter, MGR_NAME_DELETED, session));
      }
      default: return;
    }
  }

  void Loop() {
    std::unique_lock lock(m_);
    for (;;) {
      cv_.wait(lock, [&] { return quit_ || !out_.empty(); });
      if (quit_) return;
      if (silent_) {
        out_.clear();
        continue;
      }
      Out o = out_.front();
      out_.pop_front();
      sending_ = true;
      lock.unlock();
      Prim* p = AllocPrim();
      if (p == nullptr) {  // the host has no primitive left: the answer is lost, as on a board
        lock.lock();
        sending_ = false;
        cv_.notify_all();
        continue;
      }
      p->Code = o.code;
      p->Session = o.session;
      std::memcpy(p->Param, o.param, 8);
      p->Data = nullptr;
      if (!o.data.empty()) {
        p->Data = CreateBuffer(static_cast<ULONG>(o.data.size()));
        std::memcpy(p->Data->DataPtr, o.data.data(), o.data.size());
      }
      orb::mgr::DeliverFromBoard(o.adapter, REF_GT4, p);
      lock.lock();
      sending_ = false;
      cv_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Out> out_;
  std::vector<Out> held_;
  std::vector<Seen> seen_;
  std::map<ULONG, std::set<std::string>> names_;
  std::map<ULONG, std::map<UCHAR, Bytes>> svr_;
  std::map<ULONG, USHORT> refuse_;
  USHORT holdCode_ = 0;
  int holdCount_ = 0;
  bool releaseHeldOnNext_ = false;
  USHORT closeOn_ = 0;
  USHORT strayCode_ = 0;
  std::vector<std::pair<USHORT, Bytes>> strays_;
  bool sending_ = false;
  bool silent_ = false;
  bool quit_ = false;
  std::thread thread_;
};

using orb::gt4::test::Eventually;
using orb::gt4::test::StopAll;

Bytes Profile(const std::string& name, USHORT module, UCHAR direction, Bytes tlv) {
  Bytes r(kProfileHeader, 0);
  std::memcpy(r.data(), name.data(), name.size());
  r[22] = static_cast<UCHAR>(module >> 8);
  r[23] = static_cast<UCHAR>(module);
  r[25] = direction;
  r.insert(r.end(), tlv.begin(), tlv.end());
  return r;
}
Bytes SvrParam(const std::string& name, UCHAR module, Bytes tlv) {
  Bytes r(kSvrParamHeader, 0);
  std::memcpy(r.data(), name.data(), name.size());
  r[16] = module;
  r.insert(r.end(), tlv.begin(), tlv.end());
  return r;
}
Bytes Slots(std::vector<std::string> names) {
  Bytes r(16 * names.size(), 0);
  for (size_t i = 0; i < names.size(); ++i) std::memcpy(&r[16 * i], names[i].data(), names[i].size());
  return r;
}

constexpr ULONG Req(ULONG op, ULONG kind, ULONG flags = 0) { return op | kind << 8 | flags; }

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    orb::clk::UseVirtual();
    for (ULONG card : {0u, 1u}) {
      HKEY k = nullptr;
      ASSERT_EQ(orb::registry::OpenKernelKey(CardPath(card), KEY_ALL_ACCESS, true, &k), 0);
      RegCloseKey(k);
    }
  }
  void TearDown() override {
    End();
    SetAutoLoader(nullptr);
    orb::clk::UseReal();
  }

  static std::string CardPath(ULONG card) { return std::string(kDefaultStoreRoot) + "\\Card" + std::to_string(card); }

  // Starts the driver with the two boards open; configured tells which
  // adapters must end up announced configured.
  void Begin(Params p = Params{}, bool autoLoad = false, std::set<ULONG> configured = {0, 1}) {
    board_.Resume();
    orb::rtm::Startup(nullptr);
    ClaimSysBuf(512, sizeof(Buffer));
    ClaimSysBuf(256, sizeof(Prim));
    ClaimSysBuf(16, 1040);
    orb::mgr::Initialise(&board_);
    orb::mgr::AdapterOpened(0);
    orb::mgr::AdapterOpened(1);
    SetAutoLoader(autoLoad ? AutoLoadStore : nullptr);
    ASSERT_EQ(Start(p), GT4_OK);
    started_ = true;
    ASSERT_TRUE(Eventually([&] {
      for (ULONG a : {0u, 1u}) {
        if (AdapterState(a) != (configured.count(a) ? 2u : 1u)) return false;
      }
      return true;
    }));
    WaitForAdapterEvents();  // the loads of adapters left active have ended too
    ASSERT_TRUE(board_.Idle());
  }
  void End() {
    if (!started_) return;
    // The driver's own closes are answered; then the board falls silent
    // before the manager and the runtime go away.
    Stop();
    board_.Idle();
    board_.Silence();
    StopAll();
    started_ = false;
  }

  // A store request; the status is returned, the record kept in last_.
  ULONG Do(ULONG request, Bytes* data = nullptr, ULONG adapter = 0) {
    last_ = GT4_MGR_REQUEST{};
    last_.Reserved = 0xAAAAAAAA;
    last_.Status = 0xFFFFFFFF;
    last_.Adapter = adapter;
    last_.Request = request;
    last_.Data = data ? data->data() : nullptr;
    last_.Size = data ? static_cast<ULONG>(data->size()) : 0;
    ULONG st = StoreRequest(last_);
    EXPECT_EQ(last_.Status, st);
    return st;
  }
  ULONG Write(ULONG kind, Bytes rec, ULONG flags = 0, ULONG adapter = 0) {
    return Do(Req(kStoreWrite, kind, flags), &rec, adapter);
  }
  // LoadStatus of an entry, read back through the store.
  ULONG LoadStatus(ULONG kind, const std::string& name, ULONG adapter = 0) {
    Bytes area(512, 0);
    std::memcpy(area.data(), name.data(), name.size());
    EXPECT_EQ(Do(Req(kStoreRead, kind), &area, adapter), GT4_OK) << name;
    return last_.Answer;
  }
  ULONG RegDword(ULONG card, const std::string& sub, const char* value) {
    HKEY k = nullptr;
    if (orb::registry::OpenKernelKey(CardPath(card) + "\\" + sub, KEY_READ, false, &k) != 0) return 0xDEAD;
    DWORD v = 0, size = 4, type = 0;
    LONG r = RegQueryValueExA(k, value, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
    RegCloseKey(k);
    return r == 0 && type == REG_DWORD ? v : 0xDEAD;
  }

  orb::test::TempMachineRoot root_;
  NameBoard board_;
  GT4_MGR_REQUEST last_{};
  bool started_ = false;
};

// ---- validation and the registry ----------------------------------------------------

TEST_F(StoreTest, RequestsAreCheckedInOrder) {
  Begin();
  Bytes name = Slots({"PISDN_CFGC_0001"});
  Bytes empty;
  struct Case {
    const char* what;
    ULONG request;
    ULONG adapter;
    bool data;
    ULONG size;
    ULONG want;
  } cases[] = {
      {"data pointer with size 0", Req(kStoreRead, kKindProfiles), 0, true, 0, GT4_ERR_REQUEST},
      {"read without data", Req(kStoreRead, kKindProfiles), 0, false, 0, GT4_ERR_REQUEST},
      {"list without data", Req(kStoreList, kKindProfiles), 0, false, 0, GT4_ERR_REQUEST},
      {"list counting only, no kind key", Req(kStoreList, kKindProfiles, kStoreInternal), 0, false, 0,
       GT4_ERR_DATA_LIST_EMPTY},
      {"adapter without its key", Req(kStoreRead, kKindProfiles), 5, true, 16, GT4_ERR_BAD_ADAPTER},
      {"adapter out of range", Req(kStoreRead, kKindProfiles), 9, true, 16, GT4_ERR_BAD_ADAPTER},
      {"load for an adapter without its key", Req(kStoreLoad, kKindStacks), 5, false, 0, GT4_ERR_BAD_ADAPTER},
      {"bad kind", Req(kStoreRead, 4), 0, true, 16, GT4_ERR_INVALID_PARAM},
      {"kind 0", Req(kStoreList, 0), 0, true, 16, GT4_ERR_INVALID_PARAM},
      {"bad operation", Req(5, kKindProfiles), 0, true, 16, GT4_ERR_INVALID_PARAM},
      {"bad operation, adapter first", Req(7, kKindProfiles), 6, true, 16, GT4_ERR_BAD_ADAPTER},
      {"read, no kind key", Req(kStoreRead, kKindProfiles), 0, true, 16, GT4_ERR_DATA_NOT_FOUND},
      {"delete, no kind key", Req(kStoreDelete, kKindStacks), 0, true, 16, GT4_ERR_DATA_NOT_FOUND},
      {"load, no kind key", Req(kStoreLoad, kKindSvrParameters), 0, false, 0, GT4_ERR_DATA_NOT_FOUND},
      {"list, no kind key", Req(kStoreList, kKindStacks), 0, true, 16, GT4_ERR_DATA_LIST_EMPTY},
      {"short load list, adapter without its key", Req(kStoreLoad, kKindProfiles), 5, true, 8, GT4_ERR_BAD_ADAPTER},
      {"short load list, bad kind", Req(kStoreLoad, 0), 0, true, 8, GT4_ERR_INVALID_PARAM},
      {"short load list, no kind key", Req(kStoreLoad, kKindProfiles), 0, true, 8, GT4_ERR_DATA_NOT_FOUND},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    last_ = GT4_MGR_REQUEST{};
    last_.Adapter = c.adapter;
    last_.Request = c.request;
    last_.Data = c.data ? name.data() : nullptr;
    last_.Size = c.size;
    EXPECT_EQ(StoreRequest(last_), c.want);
    EXPECT_EQ(last_.Status, c.want);
  }
  // None of them created anything.
  HKEY k = nullptr;
  EXPECT_NE(orb::registry::OpenKernelKey(CardPath(0) + "\\Profiles", KEY_READ, false, &k), 0);
  EXPECT_NE(orb::registry::OpenKernelKey(CardPath(5), KEY_READ, false, &k), 0);

  // The record is checked once the adapter and the kind are there.
  ASSERT_EQ(Write(kKindProfiles, Profile("PISDN_CFGC_0001", 0x10, 1, {})), GT4_OK);
  board_.Clear();
  Bytes shortList(8, 'P');
  EXPECT_EQ(Do(Req(kStoreLoad, kKindProfiles), &shortList), GT4_ERR_DATA_BAD_LENGTH);
  EXPECT_TRUE(board_.Received(0).empty()) << "no board session for a refused load";
}

TEST_F(StoreTest, WrittenRecordsAreChecked) {
  Begin();
  Bytes longName(kProfileHeader, 'A');
  Bytes stackNoNul = Text("SISDN_CFGC_0001=PA");
  stackNoNul.pop_back();
  Bytes badChar = Profile("PISDN-CFGC_0001", 0x10, 1, {});
  struct Case {
    const char* what;
    ULONG kind;
    Bytes rec;
    ULONG want;
  } cases[] = {
      {"profile of 35 bytes", kKindProfiles, Bytes(35, 'P'), GT4_ERR_DATA_BAD_LENGTH},
      {"profile name with a dash", kKindProfiles, badChar, GT4_ERR_DATA_BAD_NAME},
      {"profile without a name", kKindProfiles, Profile("", 0x10, 1, {}), GT4_ERR_DATA_BAD_NAME},
      {"profile name of 16 characters", kKindProfiles, longName, GT4_ERR_DATA_BAD_NAME},
      {"stack without =", kKindStacks, Text("SISDN_CFGC_0001"), GT4_ERR_DATA_BAD_NAME},
      {"stack name of 16 characters", kKindStacks, Text("SISDN_CFGC_00012=A"), GT4_ERR_DATA_BAD_NAME},
      {"stack text without its end", kKindStacks, stackNoNul, GT4_ERR_DATA_BAD_LENGTH},
      {"stack with an empty name", kKindStacks, Text("=PA"), GT4_ERR_DATA_BAD_NAME},
      {"SVR parameters of 16 bytes", kKindSvrParameters, Bytes(16, 'L'), GT4_ERR_DATA_BAD_LENGTH},
      {"SVR name with a blank", kKindSvrParameters, SvrParam("LS PORT", 0x19, {1, 1, 0}), GT4_ERR_DATA_BAD_NAME},
      {"profile", kKindProfiles, Profile("PISDN_CFGC_0001", 0x10, 2, {1, 1, 5}), GT4_OK},
      {"profile of 36 bytes", kKindProfiles, Profile("P1", 0x22, 1, {}), GT4_OK},
      {"stack", kKindStacks, Text("SISDN_CFGC_0001=PA+PB|PC"), GT4_OK},
      {"SVR parameters of 17 bytes", kKindSvrParameters, SvrParam("LS___PORT", 0x19, {}), GT4_OK},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Write(c.kind, c.rec), c.want);
  }
  Bytes area(16 * 8);
  EXPECT_EQ(Do(Req(kStoreList, kKindProfiles), &area), GT4_OK);
  EXPECT_EQ(last_.Answer, 2u);
}

TEST_F(StoreTest, EntriesKeepTheirValuesAndReadBackWithTheirHeader) {
  Begin();
  Bytes prof = Profile("PDM____TRNK_0001", 0x0022, 2, {3, 2, 0x12, 0x34, 3, 1, 7});
  prof = Profile("PDM____TRNK_001", 0x0022, 2, {3, 2, 0x12, 0x34, 3, 1, 7});
  prof[24] = 3;
  ASSERT_EQ(Write(kKindProfiles, prof, kStoreNoAutoLoad | kStoreMarkLoad), GT4_OK);
  EXPECT_EQ(RegDword(0, "Profiles\\PDM____TRNK_001", "ModuleRef"), 0x22u);
  EXPECT_EQ(RegDword(0, "Profiles\\PDM____TRNK_001", "Mode"), 0x0302u);
  EXPECT_EQ(RegDword(0, "Profiles\\PDM____TRNK_001", "LoadStatus"), kLoadStored);
  EXPECT_EQ(RegDword(0, "Profiles\\PDM____TRNK_001", "AutoLoad"), 2u);

  // Too small an area: the needed length comes back.
  Bytes small(36, 0);
  std::memcpy(small.data(), "PDM____TRNK_001", 15);
  EXPECT_EQ(Do(Req(kStoreRead, kKindProfiles), &small), GT4_ERR_DATA_BAD_LENGTH);
  EXPECT_EQ(last_.Returned, prof.size());

  Bytes area(100, 0xEE);
  std::memcpy(area.data(), "PDM____TRNK_001", 16);
  ASSERT_EQ(Do(Req(kStoreRead, kKindProfiles), &area), GT4_OK);
  EXPECT_EQ(last_.Returned, prof.size());
  EXPECT_EQ(Bytes(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(prof.size())), prof);
  EXPECT_EQ(last_.Answer, kLoadStored);
  EXPECT_EQ(last_.Request, Req(kStoreRead, kKindProfiles, kStoreNoAutoLoad | kStoreMarkLoad));

  // The value alone, and the flags cleared for an entry in the automatic load.
  ASSERT_EQ(Write(kKindProfiles, prof), GT4_OK);
  ASSERT_EQ(Do(Req(kStoreRead, kKindProfiles, kStoreInternal | kStoreNoAutoLoad), &area), GT4_OK);
  EXPECT_EQ(last_.Returned, 7u);
  EXPECT_EQ(Bytes(area.begin(), area.begin() + 7), (Bytes{3, 2, 0x12, 0x34, 3, 1, 7}));
  EXPECT_EQ(last_.Request, Req(kStoreRead, kKindProfiles, kStoreInternal));

  // Stacks and SVR parameters.
  Bytes stack = Text("SISDN_CFGC_0001=PA+PB|PC");
  ASSERT_EQ(Write(kKindStacks, stack), GT4_OK);
  std::fill(area.begin(), area.end(), 0);
  std::memcpy(area.data(), "SISDN_CFGC_0001", 15);
  ASSERT_EQ(Do(Req(kStoreRead, kKindStacks), &area), GT4_OK);
  EXPECT_EQ(Bytes(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(stack.size())), stack);
  EXPECT_EQ(last_.Returned, stack.size());
  Bytes svr = SvrParam("ISDN_PORT_BRI0", 0x10, {1, 1, 2});
  ASSERT_EQ(Write(kKindSvrParameters, svr), GT4_OK);
  std::fill(area.begin(), area.end(), 0);
  std::memcpy(area.data(), "ISDN_PORT_BRI0", 14);
  ASSERT_EQ(Do(Req(kStoreRead, kKindSvrParameters), &area), GT4_OK);
  EXPECT_EQ(Bytes(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(svr.size())), svr);

  // Written once more with 0x10000: refused, the entry unchanged.
  Bytes other = Profile("PDM____TRNK_001", 0x0010, 1, {});
  EXPECT_EQ(Write(kKindProfiles, other, kStoreExclusive), GT4_ERR_DATA_ALREADY_EXIST);
  EXPECT_EQ(RegDword(0, "Profiles\\PDM____TRNK_001", "ModuleRef"), 0x22u);
  EXPECT_EQ(Write(kKindProfiles, Profile("PNEW", 0x10, 1, {}), kStoreExclusive), GT4_OK);

  // Display names.
  Bytes display = Slots({"PDM____TRNK_001"});
  Bytes shown = Text("Trunk, outgoing");
  display.insert(display.end(), shown.begin(), shown.end());
  ASSERT_EQ(Write(kKindProfiles, display, kStoreDisplayName), GT4_OK);
  Bytes missing = Slots({"PNOPE"});
  missing.insert(missing.end(), shown.begin(), shown.end());
  EXPECT_EQ(Write(kKindProfiles, missing, kStoreDisplayName), GT4_ERR_DATA_NOT_FOUND);
  Bytes unterminated = display;
  unterminated.push_back('x');
  EXPECT_EQ(Write(kKindProfiles, unterminated, kStoreDisplayName), GT4_ERR_DATA_BAD_LENGTH);
  std::fill(area.begin(), area.end(), 0);
  std::memcpy(area.data(), "PDM____TRNK_001", 15);
  ASSERT_EQ(Do(Req(kStoreRead, kKindProfiles, kStoreDisplayName), &area), GT4_OK);
  EXPECT_STREQ(reinterpret_cast<char*>(area.data()), "Trunk, outgoing");
  EXPECT_EQ(last_.Returned, shown.size());

  // Wrong value types and missing values are told apart.
  HKEY k = nullptr;
  ASSERT_EQ(orb::registry::OpenKernelKey(CardPath(0) + "\\Profiles\\PNEW", KEY_ALL_ACCESS, false, &k), 0);
  RegSetValueExA(k, "ModuleRef", 0, REG_SZ, reinterpret_cast<const BYTE*>("x"), 2);
  Bytes pnew = Slots({"PNEW"});
  pnew.resize(64);
  EXPECT_EQ(Do(Req(kStoreRead, kKindProfiles), &pnew), GT4_ERR_DATA_VALUE_TYPE);
  RegDeleteValueA(k, "TLVData");
  EXPECT_EQ(Do(Req(kStoreRead, kKindProfiles), &pnew), GT4_ERR_DATA_VALUE_NOT_FOUND);
  RegCloseKey(k);
  Bytes nothing = Slots({"PNONE"});
  EXPECT_EQ(Do(Req(kStoreRead, kKindProfiles), &nothing), GT4_ERR_DATA_NOT_FOUND);
}

TEST_F(StoreTest, AProfileOfItsHeaderAloneReadsBack) {
  Begin();
  Bytes header = Profile("PBARE", 0x10, 2, {});
  ASSERT_EQ(Write(kKindProfiles, header), GT4_OK);
  struct Case {
    const char* what;
    ULONG flags;
    Bytes want;
  } cases[] = {{"with its header", 0, header}, {"the value alone", kStoreInternal, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes area = Slots({"PBARE"});
    area.resize(64, 0xEE);
    Bytes before = area;
    ASSERT_EQ(Do(Req(kStoreRead, kKindProfiles, c.flags), &area), GT4_OK);
    ASSERT_EQ(last_.Returned, c.want.size());
    EXPECT_EQ(Bytes(area.begin(), area.begin() + static_cast<std::ptrdiff_t>(c.want.size())), c.want);
    EXPECT_TRUE(std::equal(area.begin() + static_cast<std::ptrdiff_t>(c.want.size()), area.end(),
                           before.begin() + static_cast<std::ptrdiff_t>(c.want.size())))
        << "nothing written past the record";
  }
}

TEST_F(StoreTest, ListCopiesWhatFitsAndCountsAll) {
  Begin();
  for (const char* n : {"P1", "P2", "P3", "P4", "P5"}) ASSERT_EQ(Write(kKindProfiles, Profile(n, 0x10, 1, {})), GT4_OK);
  Bytes area(32, 0xEE);
  ASSERT_EQ(Do(Req(kStoreList, kKindProfiles), &area), GT4_OK);
  EXPECT_EQ(last_.Answer, 5u);
  EXPECT_EQ(last_.Returned, 32u);
  EXPECT_EQ(area, Slots({"P1", "P2"}));
  Bytes odd(47, 0);
  ASSERT_EQ(Do(Req(kStoreList, kKindProfiles), &odd), GT4_OK);
  EXPECT_EQ(last_.Returned, 32u);
  EXPECT_EQ(Do(Req(kStoreList, kKindProfiles, kStoreInternal)), GT4_OK);
  EXPECT_EQ(last_.Answer, 5u);
  EXPECT_EQ(last_.Returned, 0u);

  // A subkey no writer could have made.
  HKEY k = nullptr;
  ASSERT_EQ(orb::registry::OpenKernelKey(CardPath(0) + "\\Profiles\\PTHIS_NAME_IS_TOO_LONG", KEY_ALL_ACCESS, true, &k),
            0);
  RegCloseKey(k);
  EXPECT_EQ(Do(Req(kStoreList, kKindProfiles), &area), GT4_ERR_DATA_BAD_NAME);
}

// ---- the board -------------------------------------------------------------------

TEST_F(StoreTest, DeleteAsksTheBoardFirstAndAlwaysRemovesTheEntry) {
  Begin();
  board_.AddName(0, "PA");
  struct Case {
    const char* what;
    std::string name;
    ULONG flags;
    ULONG adapter;
    ULONG answer;
  } cases[] = {
      {"registry only", "PA", 0, 0, 0},
      {"known on the board", "PA", kStoreBoardNames, 0, 0},
      {"unknown on the board", "PB", kStoreBoardNames, 0, 0x800E1234},
      {"board refuses the session", "PC", kStoreBoardNames, 1, GT4_ERR_BAD_ADAPTER},
  };
  board_.Refuse(1, MGR_OPEN_USER);
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(Write(kKindProfiles, Profile(c.name, 0x10, 1, {}), 0, c.adapter), GT4_OK);
    board_.Clear();
    Bytes name = Slots({c.name});
    ASSERT_EQ(Do(Req(kStoreDelete, kKindProfiles, c.flags), &name, c.adapter), GT4_OK);
    EXPECT_EQ(last_.Answer, c.answer);
    EXPECT_EQ(Do(Req(kStoreDelete, kKindProfiles), &name, c.adapter), GT4_ERR_DATA_NOT_FOUND);
    if (c.flags && c.adapter == 0) {
      // The board session is closed again once the request is done.
      ASSERT_TRUE(Eventually([&] { return board_.Codes(0).size() == 3; }));
      EXPECT_EQ(board_.Codes(0), (std::vector<USHORT>{MGR_OPEN_USER, MGR_DELETE_NAME, MGR_CLOSE_USER}));
    }
  }
  EXPECT_TRUE(board_.Names(0).empty());
}

TEST_F(StoreTest, StacksNamingLaterStacksLoadInAFurtherPass) {
  Begin();
  ASSERT_EQ(Write(kKindProfiles, Profile("PL", 0x10, 1, {})), GT4_OK);
  ASSERT_EQ(Write(kKindStacks, Text("SA=SB|PL")), GT4_OK);
  ASSERT_EQ(Write(kKindStacks, Text("SB=PL")), GT4_OK);
  ASSERT_EQ(Write(kKindStacks, Text("SC=PL+SNONE")), GT4_OK);
  ASSERT_EQ(Do(Req(kStoreLoad, kKindProfiles)), GT4_OK);
  EXPECT_EQ(last_.Answer, 0x00010001u);
  ASSERT_TRUE(Eventually([&] { return board_.Codes(0).back() == MGR_CLOSE_USER; }));
  board_.Clear();
  EXPECT_EQ(Do(Req(kStoreLoad, kKindStacks)), GT4_ERR_DATA_LOAD_MGR_ERR);
  EXPECT_EQ(last_.Answer, 0x00020003u);
  EXPECT_EQ(board_.Names(0), (std::set<std::string>{"PL", "SA", "SB"}));
  EXPECT_EQ(LoadStatus(kKindStacks, "SA"), kLoadLoaded);
  EXPECT_EQ(LoadStatus(kKindStacks, "SB"), kLoadLoaded);
  EXPECT_EQ(LoadStatus(kKindStacks, "SC"), 0x800E1234u);
  // SA and SC in the first pass, SB, then SA again; SC in all four.
  std::vector<USHORT> want = {MGR_OPEN_USER};
  for (int i = 0; i < 3 + 1 + 1 + 1; ++i) want.push_back(MGR_ADD_PROFILE_STACK);
  auto codes = board_.Codes(0);
  codes.resize(want.size());
  EXPECT_EQ(codes, want);
  EXPECT_EQ(board_.DataOf(0, 1), Text("SA=SB|PL"));
}

TEST_F(StoreTest, AutoLoadFlagsDecideWhatTheWholeKindLoads) {
  Begin();
  ASSERT_EQ(Write(kKindProfiles, Profile("PAUTO", 0x10, 1, {1, 0})), GT4_OK);
  ASSERT_EQ(Write(kKindProfiles, Profile("PMANUAL", 0x10, 1, {}), kStoreNoAutoLoad | kStoreMarkLoad), GT4_OK);
  ASSERT_EQ(Do(Req(kStoreLoad, kKindProfiles)), GT4_OK);
  EXPECT_EQ(last_.Answer, 0x00010001u);
  EXPECT_EQ(board_.Names(0), std::set<std::string>{"PAUTO"});
  EXPECT_EQ(LoadStatus(kKindProfiles, "PMANUAL"), kLoadStored);

  // Named explicitly it loads, marked as the flags say.
  Bytes names = Slots({"PMANUAL", "PAUTO"});
  EXPECT_EQ(Do(Req(kStoreLoad, kKindProfiles, kStoreBoardNames), &names), GT4_OK);
  EXPECT_EQ(last_.Answer, 0x00020002u);
  EXPECT_EQ(LoadStatus(kKindProfiles, "PMANUAL"), kLoadLoadedMarked);
  EXPECT_EQ(LoadStatus(kKindProfiles, "PAUTO"), kLoadLoaded);

  // What the board got: the whole record.
  EXPECT_EQ(board_.DataOf(0, 1), Profile("PAUTO", 0x10, 1, {1, 0}));
}

TEST_F(StoreTest, RefusalsAndStopsAreRecordedPerEntry) {
  Begin();
  board_.Refuse(1, MGR_OPEN_USER);
  const char* names[] = {"P1", "P2", "P3"};
  struct Case {
    const char* what;
    ULONG flags;
    ULONG adapter;
    ULONG result;
    ULONG answer;
    ULONG status[3];
  } cases[] = {
      {"refusals go on", 0, 0, GT4_ERR_DATA_LOAD_MGR_ERR, 0x00010003, {0x800F1234, 0x800F1234, 0}},
      {"stop at the first failure", kStoreStopOnFail, 0, GT4_ERR_DATA_LOAD_MGR_ERR, 0x00000003,
       {0x800F1234, GT4_ERR_DATA_LOAD_MGR_ERR, GT4_ERR_DATA_LOAD_MGR_ERR}},
      {"names deleted first", kStoreBoardNames, 0, GT4_OK, 0x00030003, {0, 0, 0}},
      {"adapter refuses the session", 0, 1, GT4_ERR_BAD_ADAPTER, 0x00000003,
       {GT4_ERR_BAD_ADAPTER, GT4_ERR_BAD_ADAPTER, GT4_ERR_BAD_ADAPTER}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    board_.SetNames(0, {"P1", "P2"});
    for (const char* n : names) ASSERT_EQ(Write(kKindProfiles, Profile(n, 0x10, 1, {}), 0, c.adapter), GT4_OK);
    EXPECT_EQ(Do(Req(kStoreLoad, kKindProfiles, c.flags), nullptr, c.adapter), c.result);
    EXPECT_EQ(last_.Answer, c.answer);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(LoadStatus(kKindProfiles, names[i], c.adapter), c.status[i]) << names[i];
  }
}

TEST_F(StoreTest, ABoardThatClosesTheSessionEndsTheLoad) {
  Begin();
  for (const char* n : {"P1", "P2", "P3"}) ASSERT_EQ(Write(kKindProfiles, Profile(n, 0x10, 1, {})), GT4_OK);
  board_.AddName(0, "P1");
  board_.CloseOn(MGR_ADD_PROFILE);
  Bytes names = Slots({"P2", "P1", "P3"});
  EXPECT_EQ(Do(Req(kStoreLoad, kKindProfiles), &names), GT4_ERR_BAD_ADAPTER);
  EXPECT_EQ(last_.Answer, 0x00000003u);
  EXPECT_EQ(LoadStatus(kKindProfiles, "P2"), kLoadSessionClosed);
  EXPECT_EQ(LoadStatus(kKindProfiles, "P1"), GT4_ERR_BAD_ADAPTER);
  EXPECT_EQ(LoadStatus(kKindProfiles, "P3"), GT4_ERR_BAD_ADAPTER);
  EXPECT_EQ(board_.Codes(0), (std::vector<USHORT>{MGR_OPEN_USER, MGR_ADD_PROFILE}));
}

TEST_F(StoreTest, SvrParametersGoInTheirOwnServerSession) {
  Begin();
  ASSERT_EQ(Write(kKindSvrParameters, SvrParam("LS___PORT", 0x19, {1, 2, 0, 5})), GT4_OK);
  ASSERT_EQ(Write(kKindSvrParameters, SvrParam("ISDN_PORT_BRI0", 0x10, {7, 1, 9}), kStoreMarkLoad), GT4_OK);
  ASSERT_EQ(Do(Req(kStoreLoad, kKindSvrParameters)), GT4_OK);
  EXPECT_EQ(last_.Answer, 0x00020002u);
  auto svr = board_.SvrParameters(0);
  EXPECT_EQ(svr[0x19], (Bytes{1, 2, 0, 5}));
  EXPECT_EQ(svr[0x10], (Bytes{7, 1, 9}));
  ASSERT_TRUE(Eventually([&] { return board_.Codes(0).size() == 6; }));
  EXPECT_EQ(board_.Codes(0), (std::vector<USHORT>{MGR_OPEN_USER, SVR_OPEN_USER, SVR_PARAMETERS, SVR_PARAMETERS,
                                                  SVR_CLOSE_USER, MGR_CLOSE_USER}));
  EXPECT_EQ(LoadStatus(kKindSvrParameters, "LS___PORT"), kLoadLoaded);
  EXPECT_EQ(LoadStatus(kKindSvrParameters, "ISDN_PORT_BRI0"), kLoadLoaded);
  Bytes one = Slots({"ISDN_PORT_BRI0"});
  ASSERT_EQ(Do(Req(kStoreLoad, kKindSvrParameters), &one), GT4_OK);
  EXPECT_EQ(LoadStatus(kKindSvrParameters, "ISDN_PORT_BRI0"), kLoadLoadedMarked);

  board_.Refuse(0, SVR_OPEN_USER);
  board_.Clear();
  EXPECT_EQ(Do(Req(kStoreLoad, kKindSvrParameters)), GT4_ERR_BAD_ANSWER) << [&] {
    std::string t;
    for (auto& x : board_.Received(0)) t += std::to_string(x.code) + "/" + std::to_string(x.param[0]) + " ";
    return t;
  }();
  EXPECT_EQ(LoadStatus(kKindSvrParameters, "LS___PORT"), GT4_ERR_BAD_ANSWER);
}

TEST_F(StoreTest, AnEntryWithoutASystemBufferStopsTheLoad) {
  Begin();
  ASSERT_EQ(Write(kKindProfiles, Profile("P1", 0x10, 1, {})), GT4_OK);
  ASSERT_EQ(Write(kKindProfiles, Profile("P2", 0x10, 1, Bytes(5000, 1))), GT4_OK);  // above the largest class
  ASSERT_EQ(Write(kKindProfiles, Profile("P3", 0x10, 1, {}), kStoreNoAutoLoad), GT4_OK);
  ASSERT_EQ(Write(kKindProfiles, Profile("P4", 0x10, 1, {})), GT4_OK);
  EXPECT_EQ(Do(Req(kStoreLoad, kKindProfiles)), GT4_ERR_ALLOC);
  EXPECT_EQ(last_.Answer, 0x00010003u);
  EXPECT_EQ(LoadStatus(kKindProfiles, "P1"), kLoadLoaded);
  EXPECT_EQ(RegDword(0, "Profiles\\P2", "LoadStatus"), GT4_ERR_ALLOC);
  EXPECT_EQ(LoadStatus(kKindProfiles, "P3"), kLoadStored) << "not part of the automatic load";
  EXPECT_EQ(LoadStatus(kKindProfiles, "P4"), GT4_ERR_ALLOC);
  EXPECT_EQ(board_.Names(0), std::set<std::string>{"P1"});
}

// Runs a store request on its own thread, as a caller's thread would.
struct Caller {
  Caller(GT4_MGR_REQUEST& rec)
      : t([&rec, this] {
          status = StoreRequest(rec);
          finished = true;
        }) {}
  ULONG Result() {
    t.join();
    return status;
  }
  ULONG status = 0;
  std::atomic<bool> finished{false};
  std::thread t;
};

// Two loads of one adapter's store at once (a setup's load while the
// adapter's automatic load runs) each find the board as their own load left
// it: the one deletes and adds a name only while the other does not.
TEST_F(StoreTest, LoadsOfOneAdapterAtOnceDoNotRefuseEachOthersNames) {
  Begin();
  std::set<std::string> all;
  for (int i = 0; i < 12; ++i) {
    std::string name = "P" + std::to_string(i);
    ASSERT_EQ(Write(kKindProfiles, Profile(name, 0x10, 1, {})), GT4_OK);
    all.insert(name);
  }
  ASSERT_EQ(Write(kKindStacks, Text("SA=SB|P1")), GT4_OK);
  ASSERT_EQ(Write(kKindStacks, Text("SB=P2")), GT4_OK);
  all.insert("SA");
  all.insert("SB");
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    for (ULONG kind : {kKindProfiles, kKindStacks}) {
      GT4_MGR_REQUEST a{}, b{};
      a.Request = b.Request = Req(kStoreLoad, kind, kStoreBoardNames);
      Caller first(a), second(b);
      EXPECT_EQ(first.Result(), GT4_OK);
      EXPECT_EQ(second.Result(), GT4_OK);
      ULONG count = kind == kKindProfiles ? 12 : 2;
      EXPECT_EQ(a.Answer, count << 16 | count);
      EXPECT_EQ(b.Answer, count << 16 | count);
    }
    EXPECT_EQ(board_.Names(0), all);
  }
}

TEST_F(StoreTest, AnAnswerAfterItsTimeOutIsNotTakenForTheNextRequest) {
  Begin();
  for (const char* n : {"P1", "P2"}) ASSERT_EQ(Write(kKindProfiles, Profile(n, 0x10, 1, {})), GT4_OK);
  board_.AddName(0, "P2");  // P2's own answer is a refusal
  board_.Hold(MGR_ADD_PROFILE, 1, true);
  GT4_MGR_REQUEST rec{};
  rec.Request = Req(kStoreLoad, kKindProfiles);
  Caller call(rec);
  // The board seeing P1's request does not mean the store waits for its answer
  // yet; time moves only once that wait is blocked, or it would start late.
  ASSERT_TRUE(Eventually([&] { return board_.Codes(0).size() == 2; }));
  orb::clk::AwaitTimedWaiters(1);
  orb::clk::Advance(kStoreAnswerMs - 1);
  EXPECT_EQ(board_.Codes(0).size(), 2u) << "gave up before its time";
  orb::clk::Advance(1);
  // P1 timed out; P1's late "added" then reaches the host just before P2's refusal.
  EXPECT_EQ(call.Result(), GT4_ERR_DATA_LOAD_MGR_ERR);
  EXPECT_EQ(rec.Answer, 0x00000002u);
  EXPECT_EQ(LoadStatus(kKindProfiles, "P1"), kLoadStored);  // no answer: unchanged
  EXPECT_EQ(LoadStatus(kKindProfiles, "P2"), 0x800F1234u);
}

TEST_F(StoreTest, ALostAnswerCostsOnlyItsOwnEntry) {
  Begin();
  for (const char* n : {"P1", "P2", "P3"}) ASSERT_EQ(Write(kKindProfiles, Profile(n, 0x10, 1, {})), GT4_OK);
  board_.Hold(MGR_ADD_PROFILE, 1, false);  // P1's answer never comes
  GT4_MGR_REQUEST rec{};
  rec.Request = Req(kStoreLoad, kKindProfiles);
  Caller call(rec);
  // The board has seen n requests and its answers have reached the store.
  auto answered = [&](size_t n) {
    EXPECT_TRUE(Eventually([&] { return board_.Codes(0).size() >= n; }));
    EXPECT_TRUE(board_.Idle());
    WaitForAdapterEvents();
  };
  answered(2);  // the open and P1
  orb::clk::AwaitTimedWaiters(1);
  orb::clk::Advance(kStoreAnswerMs);  // P1 gives up
  answered(3);  // P2, answered: that answer may still be P1's, late
  orb::clk::AwaitTimedWaiters(1);
  orb::clk::Advance(kStoreAnswerMs);  // no second answer came: it was P2's
  answered(4);  // P3, answered
  for (int i = 0; i < 2 && !call.finished; ++i) {
    ASSERT_TRUE(Eventually([&] { return call.finished || orb::clk::TimedWaiters() >= 1; }));
    if (!call.finished) orb::clk::Advance(kStoreAnswerMs);
  }
  EXPECT_EQ(call.Result(), GT4_TIME_OUT);
  EXPECT_EQ(rec.Answer, 0x00020003u) << "P2 and P3 loaded";
  EXPECT_EQ(LoadStatus(kKindProfiles, "P1"), kLoadStored);
  EXPECT_EQ(LoadStatus(kKindProfiles, "P2"), kLoadLoaded);
  EXPECT_EQ(LoadStatus(kKindProfiles, "P3"), kLoadLoaded);
  EXPECT_EQ(board_.Names(0), (std::set<std::string>{"P1", "P2", "P3"}));
}

TEST_F(StoreTest, OnlyTheAnswerToTheRequestIsTaken) {
  Begin();
  ASSERT_EQ(Write(kKindProfiles, Profile("P1", 0x10, 1, {})), GT4_OK);
  // Before its answer the board sends what answers other requests: an added
  // stack, a deleted name, and a refusal of a delete.
  UCHAR refusedDelete[8] = {0x7F, 0x0B, 0, 14, 0, 0, 0, 0};
  board_.StrayBefore(MGR_ADD_PROFILE, {{MGR_PROFILE_STACK_ADDED, Bytes(8, 0)},
                                       {MGR_NAME_DELETED, Bytes(8, 0)},
                                       {MGR_USER_ERR, Bytes(refusedDelete, refusedDelete + 8)}});
  ASSERT_EQ(Do(Req(kStoreLoad, kKindProfiles)), GT4_OK);
  EXPECT_EQ(LoadStatus(kKindProfiles, "P1"), kLoadLoaded);
}

TEST_F(StoreTest, AnOpenThatTimesOutMeansNoAdapter) {
  Begin();
  ASSERT_EQ(Write(kKindStacks, Text("SA=PL")), GT4_OK);
  board_.Hold(MGR_OPEN_USER, 1, false);
  GT4_MGR_REQUEST rec{};
  rec.Request = Req(kStoreLoad, kKindStacks);
  Caller call(rec);
  // Time moves only once the store waits for the open's answer.
  ASSERT_TRUE(Eventually([&] { return board_.Codes(0).size() == 1; }));
  orb::clk::AwaitTimedWaiters(1);
  orb::clk::Advance(kStoreAnswerMs);
  EXPECT_EQ(call.Result(), GT4_ERR_BAD_ADAPTER);
  EXPECT_EQ(LoadStatus(kKindStacks, "SA"), GT4_ERR_BAD_ADAPTER);
}

// ---- the automatic load -------------------------------------------------------------

TEST_F(StoreTest, AnAdapterThatComesUpIsLoadedThenConfigured) {
  ASSERT_EQ(Write(kKindSvrParameters, SvrParam("LS___PORT", 0x19, {1, 1, 0}), 0, 1), GT4_OK);
  ASSERT_EQ(Write(kKindProfiles, Profile("PL", 0x10, 1, {}), 0, 1), GT4_OK);
  ASSERT_EQ(Write(kKindProfiles, Profile("POFF", 0x10, 1, {}), kStoreNoAutoLoad, 1), GT4_OK);
  ASSERT_EQ(Write(kKindStacks, Text("SA=SB"), 0, 1), GT4_OK);
  ASSERT_EQ(Write(kKindStacks, Text("SB=PL"), 0, 1), GT4_OK);
  board_.AddName(1, "PL");  // still there from before: deleted first
  Begin(Params{}, true);
  EXPECT_EQ(board_.Names(1), (std::set<std::string>{"PL", "SA", "SB"}));
  EXPECT_EQ(board_.SvrParameters(1)[0x19], (Bytes{1, 1, 0}));
  auto codes = board_.Codes(1);
  std::vector<USHORT> want = {MGR_OPEN_USER, SVR_OPEN_USER, SVR_PARAMETERS, SVR_CLOSE_USER, MGR_CLOSE_USER,
                              MGR_OPEN_USER, MGR_DELETE_NAME, MGR_ADD_PROFILE, MGR_CLOSE_USER,
                              MGR_OPEN_USER, MGR_DELETE_NAME, MGR_ADD_PROFILE_STACK, MGR_DELETE_NAME,
                              MGR_ADD_PROFILE_STACK, MGR_ADD_PROFILE_STACK, MGR_CLOSE_USER};
  EXPECT_EQ(codes, want);
  EXPECT_EQ(LoadStatus(kKindStacks, "SA", 1), kLoadLoaded);
  EXPECT_EQ(LoadStatus(kKindProfiles, "POFF", 1), kLoadStored);
  // Adapter 0 has an empty store: configured all the same.
  EXPECT_EQ(AdapterState(0), 2u);
}

TEST_F(StoreTest, AutoLoadOffOrBoardAbsent) {
  ASSERT_EQ(Write(kKindProfiles, Profile("PL", 0x10, 1, {}), 0, 0), GT4_OK);
  ASSERT_EQ(Write(kKindProfiles, Profile("PL", 0x10, 1, {}), 0, 1), GT4_OK);
  {
    SCOPED_TRACE("AutoLoad 0");
    Params p;
    p.AutoLoad = 0;
    Begin(p, true);
    EXPECT_TRUE(board_.Codes(0).empty());
    End();
  }
  {
    SCOPED_TRACE("the board refuses the store's session");
    board_.Refuse(1, MGR_OPEN_USER);
    Begin(Params{}, true, {0});
    EXPECT_EQ(board_.Names(0), std::set<std::string>{"PL"});
    EXPECT_FALSE(orb::mgr::HasConfiguration(1));
    EXPECT_EQ(LoadStatus(kKindProfiles, "PL", 1), GT4_ERR_BAD_ADAPTER);
  }
}

TEST_F(StoreTest, WithoutAFreeClientRecordNothingPassesForLoaded) {
  ASSERT_EQ(Write(kKindProfiles, Profile("PL", 0x10, 1, {})), GT4_OK);
  Params p;
  p.MaxClients = 1;
  Begin(p, true);
  Handle user;
  GT4_CLIENT_REC reg{0, 0, kModeWait};
  ASSERT_EQ(RegisterClient(user, reg), GT4_OK);

  EXPECT_EQ(Do(Req(kStoreLoad, kKindProfiles)), GT4_ERR_TOO_MANY);
  Bytes name = Slots({"PL"});
  EXPECT_EQ(Do(Req(kStoreDelete, kKindProfiles, kStoreBoardNames), &name), GT4_ERR_TOO_MANY);
  EXPECT_EQ(LoadStatus(kKindProfiles, "PL"), kLoadLoaded) << "the entry is kept";

  // The board restarts while the one record is taken: not announced configured.
  orb::mgr::DropAdapter(0);
  ASSERT_TRUE(Eventually([] { return AdapterState(0) == 0; }));
  orb::mgr::AdapterOpened(0);
  ASSERT_TRUE(Eventually([] { return AdapterState(0) == 1; }));
  WaitForAdapterEvents();
  ASSERT_TRUE(board_.Idle());
  EXPECT_FALSE(orb::mgr::HasConfiguration(0));

  // Once the record is free again the load is tried again, without a restart.
  board_.Clear();
  CloseHandle(user);
  WaitForAdapterEvents();  // the client closed, the load tried again and its outcome announced
  EXPECT_EQ(AdapterState(0), 2u);
  EXPECT_TRUE(orb::mgr::HasConfiguration(0));
  EXPECT_EQ(board_.Names(0), std::set<std::string>{"PL"});
  EXPECT_EQ(board_.Codes(0), (std::vector<USHORT>{MGR_OPEN_USER, MGR_DELETE_NAME, MGR_ADD_PROFILE, MGR_CLOSE_USER}));
}

}  // namespace
