// What the WAN miniport's tests share: a scripted board behind the module
// manager, the protocol above the miniport (what NDIS WAN and TAPI would do),
// and a fixture that starts the driver and brings up instances from device
// keys.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bytes/bytes.h"
#include "kernel/ndis.h"
#include "kernel/ndistapi.h"
#include "manager/manager.h"
#include "runtime/primcodes.h"
#include "runtime/runtime.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "wan/owan.h"
#include "win32/registry.h"

namespace wantest {

using Bytes = std::vector<UCHAR>;
using orb::test::Eventually;

inline Bytes Text(const std::string& s, bool nul = true) {
  Bytes b(s.begin(), s.end());
  if (nul) b.push_back(0);
  return b;
}

// What the board got in its ring.
struct Placed {
  ULONG adapter;
  USHORT code;
  USHORT session;
  Bytes param;
  Bytes data;
  std::string Name() const { return std::string(data.begin(), std::find(data.begin(), data.end(), 0)); }
};

// The board's side: adapters 0 and 1 serve both WAN modules. An ISDN
// instance's question for its port parameters is answered with the line types
// set here. The open and the link of a stack from the card's store (the
// filter stacks a line listens on) are answered as the board does, in the
// order they came; what a call's own stack gets is up to the test.
class ScriptedBoard : public orb::mgr::BoardSide {
 public:
  bool IsOpen(ULONG adapter) override { return adapter < 2; }
  LONG ModuleIndex(ULONG adapter, UCHAR id) override {
    return adapter < 2 && (id == REF_OWAN || id == REF_OWAN2) ? 1 : -1;
  }
  void PlaceInRing(ULONG adapter, UCHAR, Prim* p) override {
    Placed s{adapter, p->Code, p->Session, Bytes(p->Param, p->Param + 8), {}};
    for (Buffer* b = p->Data; b; b = b->Next) s.data.insert(s.data.end(), b->DataPtr, b->DataPtr + b->Length);
    if (p->Data) ReleaseBufferChain(p->Data);
    ReleasePrim(p);
    std::function<void(const Placed&)> arriving;
    {
      std::lock_guard lock(m_);
      arriving = arriving_;
    }
    if (arriving) arriving(s);
    if (silent) {
      std::lock_guard lock(m_);
      ring_.push_back(s);
      return;
    }
    // A board that is late with its confirmations gives them before it takes
    // the next primitive (or when the test lets them go).
    if (s.code != MGR_CLOSE_USER) ReleaseCloses();
    bool answer = false;
    std::optional<Placed> closeAnswer;
    {
      std::lock_guard lock(m_);
      ring_.push_back(s);
      ++answering_;  // seen in the ring before its answers at once are delivered
      if (s.code == MGR_OPEN_USER) closedUsers_.erase({adapter, s.session});
      if (s.code == MGR_CLOSE_USER) {
        // The user is closed at once; a user closed already (and not opened
        // since) is refused, as the board and the manager do.
        Placed a{adapter, MGR_USER_CLOSED, s.session, Bytes(8, 0), {}};
        if (!closedUsers_.insert({adapter, s.session}).second) {
          a.code = MGR_USER_ERR;
          orb::bytes::PutBe16(a.param.data(), MGR_CLOSE_USER);
          orb::bytes::PutBe16(a.param.data() + 2, MGR_ERR_USER_CLOSED);
        }
        if (holdCloses)
          heldCloses_.push_back(a);
        else
          closeAnswer = a;
      }
      answer = s.code == SVR_PARAMETERS && s.param[0] == 0x10 && !lines.empty();
      cv_.notify_all();
    }
    // Answered at once, as the board does.
    if (closeAnswer) Send(adapter, module_, closeAnswer->code, s.session, {}, closeAnswer->param);
    Answer(s);
    {
      std::lock_guard lock(m_);
      --answering_;
    }
    if (answer) {
      // The answer comes from the board's own side, later.
      Bytes items;
      for (size_t i = 0; i < lines.size(); ++i) {
        Bytes item = {0x22, 4, static_cast<UCHAR>(i), 0, 0, static_cast<UCHAR>(lines[i])};
        items.insert(items.end(), item.begin(), item.end());
      }
      USHORT session = s.session;
      UCHAR module = module_;
      std::lock_guard lock(m_);
      threads_.emplace_back([=, this] { Send(adapter, module, SVR_PARAMETERS, session, {items}); });
    }
  }
  void ResetAdapter(ULONG) override {}
  void ReenumerateChildren(ULONG) override {}

  // The board sends a primitive to the module; the data in fragments.
  void Send(ULONG adapter, UCHAR module, USHORT code, USHORT session, std::vector<Bytes> parts = {},
            Bytes param = Bytes(8, 0)) {
    if (code == MGR_USER_CLOSED) {
      std::lock_guard lock(m_);
      stacks_.erase(session);  // the session's stack goes with it
      closedUsers_.insert({adapter, session});
    }
    Prim* p = AllocPrim();
    p->Code = code;
    p->Session = session;
    std::memcpy(p->Param, param.data(), 8);
    p->Data = nullptr;
    Buffer** tail = &p->Data;
    ULONG total = 0;
    for (auto& part : parts) total += static_cast<ULONG>(part.size());
    for (auto& part : parts) {
      Buffer* b = CreateBuffer(static_cast<ULONG>(part.size()));
      std::memcpy(b->DataPtr, part.data(), part.size());
      *tail = b;
      tail = &b->Next;
    }
    if (p->Data) p->Data->ChainTotal = total;
    orb::mgr::DeliverFromBoard(adapter, module, p);
  }

  // Called on the sender's thread as a primitive reaches the ring, before
  // the board takes it (a test acts at that moment).
  void SetArriving(std::function<void(const Placed&)> a) {
    std::lock_guard lock(m_);
    arriving_ = std::move(a);
  }

  // Sends the answers held back so far, in the order they came.
  void ReleaseAnswers() {
    std::vector<Placed> held;
    {
      std::lock_guard lock(m_);
      held.swap(heldAnswers_);
    }
    for (auto& a : held) Send(a.adapter, module_, a.code, a.session, {}, a.param);
  }
  // The board was reset: it forgets its users, their stacks and whatever it
  // had not answered yet (its store stays).
  void Restarted() {
    std::lock_guard lock(m_);
    stacks_.clear();
    closedUsers_.clear();
    heldCloses_.clear();
    heldAnswers_.clear();
  }
  // A name the card's store holds no more (or again).
  void Forget(const std::string& name) {
    std::lock_guard lock(m_);
    store_.erase(name);
  }
  void Store(const std::string& name) {
    std::lock_guard lock(m_);
    store_.insert(name);
  }

  // Answers the closes held back so far, in the order they came.
  void ReleaseCloses() {
    std::vector<Placed> held;
    {
      std::lock_guard lock(m_);
      held.swap(heldCloses_);
      closesAnswered_ += held.size();
    }
    for (auto& a : held) Send(a.adapter, module_, a.code, a.session, {}, a.param);
  }
  // The closes of the session whose answers are held back.
  size_t HeldCloses(USHORT session) {
    std::lock_guard lock(m_);
    return std::count_if(heldCloses_.begin(), heldCloses_.end(), [&](const Placed& a) { return a.session == session; });
  }
  // Closes confirmed after being held back.
  size_t LateClosesAnswered() {
    std::lock_guard lock(m_);
    return closesAnswered_;
  }

  std::vector<Placed> Ring() {
    std::lock_guard lock(m_);
    return ring_;
  }
  void Clear() {
    std::lock_guard lock(m_);
    ring_.clear();
  }
  // The entries of a code (and session, unless 0xFFFF) placed so far.
  std::vector<Placed> Of(USHORT code, USHORT session = 0xFFFF) {
    std::vector<Placed> out;
    for (auto& p : Ring())
      if (p.code == code && (session == 0xFFFF || p.session == session)) out.push_back(p);
    return out;
  }
  bool WaitFor(USHORT code, USHORT session, size_t n = 1) {
    return Eventually([&] { return Of(code, session).size() >= n; });
  }
  // Until what the board answers at once to the primitives in its ring so
  // far has been handed to the driver.
  bool WaitForAnswers() {
    return Eventually([&] {
      std::lock_guard lock(m_);
      return answering_ == 0;
    });
  }

  void JoinAll() {
    std::vector<std::thread> all;
    {
      std::lock_guard lock(m_);
      all.swap(threads_);
    }
    for (auto& t : all) t.join();
  }

  std::vector<ULONG> lines;  // port parameters: the type of each line
  UCHAR module_ = REF_OWAN;
  std::atomic<bool> holdCloses{false};   // MGR_USER_CLOSED comes late
  std::atomic<bool> holdAnswers{false};  // so do the answers to a stored stack's open and link
  std::atomic<bool> silent{false};       // the board takes every primitive and acts on none

 private:
  // A stack open on a session: from the store (answered here) or the call's own.
  struct SessionStack {
    bool stored = false;
    bool linked = false;
  };
  // The board's answer to a stored stack's open and link, as it gives it: the
  // indication with the request's parameter bytes, or MGR_USER_ERR with the
  // refused request and the reason.
  void Answer(const Placed& s) {
    Placed a{s.adapter, 0, s.session, s.param, {}};
    auto refuse = [&](USHORT refused, USHORT error) {
      a.code = MGR_USER_ERR;
      a.param.assign(8, 0);
      orb::bytes::PutBe16(a.param.data(), refused);
      orb::bytes::PutBe16(a.param.data() + 2, error);
    };
    {
      std::lock_guard lock(m_);
      auto it = stacks_.find(s.session);
      switch (s.code) {
        case MGR_ADD_PROFILE: profiles_.insert(s.Name()); break;
        case MGR_DELETE_NAME: profiles_.erase(s.Name()); break;
        case MGR_CLOSE_USER:
        case MGR_CLOSE_STACK:
          if (it != stacks_.end()) stacks_.erase(it);
          break;
        case MGR_OPEN_STACK:
          if (profiles_.count(s.Name())) {
            stacks_[s.session] = SessionStack{};
          } else if (it != stacks_.end()) {
            refuse(MGR_OPEN_STACK, MGR_ERR_STACK_OPENED);
          } else if (!store_.count(s.Name())) {
            refuse(MGR_OPEN_STACK, MGR_ERR_UNKNOWN_NAME);
          } else {
            stacks_[s.session] = SessionStack{true, false};
            a.code = MGR_STACK_OPENED;
          }
          break;
        case MGR_LINK_STACK:
          if (it == stacks_.end()) {
            refuse(MGR_LINK_STACK, MGR_ERR_STACK_CLOSED);
          } else if (it->second.stored && it->second.linked) {
            refuse(MGR_LINK_STACK, MGR_ERR_STACK_LINKED);
          } else if (it->second.stored) {
            it->second.linked = true;
            a.code = MGR_STACK_LINKED;
          }
          break;
        default: break;
      }
      if (a.code == 0) return;
      if (holdAnswers) return heldAnswers_.push_back(a);
    }
    Send(a.adapter, module_, a.code, a.session, {}, a.param);
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::vector<Placed> ring_;
  int answering_ = 0;  // primitives in the ring whose answers at once are still on their way
  std::vector<std::thread> threads_;
  std::vector<Placed> heldCloses_;  // the answers to closes, held back
  std::set<std::pair<ULONG, USHORT>> closedUsers_;  // user sessions closed on the board
  size_t closesAnswered_ = 0;
  std::set<std::string> store_;     // the card's stored stacks
  std::set<std::string> profiles_;  // the calls' profiles the driver added
  std::map<USHORT, SessionStack> stacks_;
  std::vector<Placed> heldAnswers_;
  std::function<void(const Placed&)> arriving_;
};

// The protocol above the miniport.
class Protocol : public orb::ndis::WanProtocol {
 public:
  void QueryComplete(NDIS_STATUS s) override { Done(s); }
  void SetComplete(NDIS_STATUS s) override { Done(s); }
  void Status(NDIS_STATUS s, PVOID buffer, UINT size) override {
    std::lock_guard lock(m_);
    if (s == NDIS_STATUS_WAN_LINE_UP) {
      auto* up = static_cast<NDIS_MAC_LINE_UP*>(buffer);
      if (!up->NdisLinkContext) up->NdisLinkContext = 0x1000 + ++contexts_;
      lineUps.push_back(*up);
    } else if (s == NDIS_STATUS_WAN_LINE_DOWN) {
      lineDowns.push_back(static_cast<NDIS_MAC_LINE_DOWN*>(buffer)->NdisLinkContext);
    } else if (s == NDIS_STATUS_TAPI_INDICATION) {
      auto* e = static_cast<NDIS_TAPI_EVENT*>(buffer);
      if (e->Msg == LINE_NEWCALL) e->Param2 = 0xCA11;
      events.push_back(*e);
    }
  }
  NDIS_STATUS Receive(ULONG context, const UCHAR* data, ULONG size) override {
    std::lock_guard lock(m_);
    frames.emplace_back(data, data + size);
    return NDIS_STATUS_SUCCESS;
  }
  void SendComplete(PNDIS_WAN_PACKET packet, NDIS_STATUS) override {
    std::lock_guard lock(m_);
    sent.push_back(packet);
  }

  NDIS_STATUS WaitRequest(int before) {
    Eventually([&] {
      std::lock_guard lock(m_);
      return completions_ > before;
    });
    std::lock_guard lock(m_);
    return last_;
  }
  int Completions() {
    std::lock_guard lock(m_);
    return completions_;
  }
  template <class T>
  std::vector<T> Copy(const std::vector<T>& v) {
    std::lock_guard lock(m_);
    return v;
  }
  // The call states indicated, in order.
  std::vector<ULONG> CallStates() {
    std::vector<ULONG> out;
    for (auto& e : Copy(events))
      if (e.Msg == LINE_CALLSTATE) out.push_back(e.Param1);
    return out;
  }
  bool HasEvent(ULONG msg, ULONG p1) {
    for (auto& e : Copy(events))
      if (e.Msg == msg && e.Param1 == p1) return true;
    return false;
  }

  std::vector<NDIS_MAC_LINE_UP> lineUps;
  std::vector<ULONG> lineDowns;
  std::vector<NDIS_TAPI_EVENT> events;
  std::vector<Bytes> frames;
  std::vector<PNDIS_WAN_PACKET> sent;

 private:
  void Done(NDIS_STATUS s) {
    std::lock_guard lock(m_);
    last_ = s;
    ++completions_;
  }
  std::mutex m_;
  int completions_ = 0;
  NDIS_STATUS last_ = 0;
  ULONG contexts_ = 0;
};

// A device key's values.
struct Device {
  std::map<std::string, std::string> text;     // REG_SZ
  std::map<std::string, Bytes> multi;          // REG_MULTI_SZ
};

class WanFixture : public ::testing::Test {
 protected:
  void StartDriver(const char* service) {
    orb::rtm::Startup(nullptr);
    ClaimSysBuf(512, sizeof(Buffer));
    ClaimSysBuf(256, sizeof(Prim));
    orb::mgr::Initialise(&board_);
    orb::mgr::AdapterOpened(0);
    orb::mgr::AdapterOpened(1);
    std::u16string path = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";
    for (const char* c = service; *c; ++c) path.push_back(static_cast<char16_t>(*c));
    path_ = path;
    UNICODE_STRING us;
    RtlInitUnicodeString(&us, path_.c_str());
    ASSERT_EQ(orb::wan::Start(reinterpret_cast<PDRIVER_OBJECT>(&driver_), &us), STATUS_SUCCESS);
    board_.module_ = orb::wan::ModuleId();
    started_ = true;
  }
  void TearDown() override {
    board_.SetArriving(nullptr);
    board_.JoinAll();
    for (auto* m : miniports_) orb::ndis::Halt(m);
    miniports_.clear();
    if (!started_) return;
    orb::wan::StopIfIdle();
    orb::mgr::Terminate();
    orb::rtm::SysBufStats stats[orb::rtm::kClassCount];
    orb::rtm::ReadSysBufStats(stats);
    for (ULONG c = 0; c < orb::rtm::kClassCount; ++c)
      EXPECT_EQ(stats[c].InUse, 0u) << "system buffers of class " << c << " left in use";
    orb::rtm::Shutdown();
  }

  static Device Isdn(ULONG cardType, int stacks) {
    Device d;
    d.text = {{"AdapterNumber", "3"}, {"VAVCardId", "0"}, {"CardType", Hex(cardType)}, {"DigitalModem", "0"}};
    for (int i = 0; i < stacks; ++i) d.text["FilterStack" + std::to_string(i)] = "SISDN_CNDI_000" + std::to_string(i);
    return d;
  }
  static Device Modem(ULONG count, ULONG card = 1) {
    Device d;
    d.text = {{"AdapterNumber", "5"},        {"VAVCardId", std::to_string(card)},
              {"CardType", "9033"},          {"DigitalModem", std::to_string(count)},
              {"FilterStack0", "SDM___CNDI_0000"}};
    return d;
  }
  static std::string Hex(ULONG v) {
    char b[16];
    std::snprintf(b, sizeof b, "%X", v);
    return b;
  }

  // Initialises an instance from the values; null on failure (status kept).
  orb::ndis::Miniport* Init(const Device& d, NDIS_STATUS* status = nullptr) {
    std::string path = "System\\Test\\Wan" + std::to_string(keys_++);
    HKEY key;
    EXPECT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, path.c_str(), &key), 0);
    for (auto& [name, value] : d.text) {
      RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                     static_cast<DWORD>(value.size() + 1));
      // The setup wrote the filter stacks into the card's store.
      if (name.rfind("FilterStack", 0) == 0) board_.Store(value);
    }
    for (auto& [name, value] : d.multi)
      RegSetValueExA(key, name.c_str(), 0, REG_MULTI_SZ, value.data(), static_cast<DWORD>(value.size()));
    NDIS_STATUS st;
    auto* m = orb::ndis::Initialize(&driver_, key, &upper_, &st);
    RegCloseKey(key);
    if (status) *status = st;
    if (m) miniports_.push_back(m);
    return m;
  }
  void Halt(orb::ndis::Miniport* m) {
    orb::ndis::Halt(m);
    std::erase(miniports_, m);
  }

  // A request, waited for when it pends; its final status.
  template <class T>
  NDIS_STATUS Query(orb::ndis::Miniport* m, NDIS_OID oid, T& rec, ULONG length = sizeof(T)) {
    ULONG w = 0, n = 0;
    int before = upper_.Completions();
    NDIS_STATUS st = orb::ndis::Query(m, oid, &rec, length, &w, &n);
    return st == NDIS_STATUS_PENDING ? upper_.WaitRequest(before) : st;
  }
  template <class T>
  NDIS_STATUS Set(orb::ndis::Miniport* m, NDIS_OID oid, T& rec, ULONG length = sizeof(T)) {
    ULONG r = 0, n = 0;
    int before = upper_.Completions();
    NDIS_STATUS st = orb::ndis::Set(m, oid, &rec, length, &r, &n);
    return st == NDIS_STATUS_PENDING ? upper_.WaitRequest(before) : st;
  }

  // A request on a raw buffer, waited for when it pends.
  NDIS_STATUS Raw(orb::ndis::Miniport* m, bool set, NDIS_OID oid, std::vector<UCHAR>& buffer) {
    ULONG done = 0, n = 0;
    int before = upper_.Completions();
    NDIS_STATUS st = set ? orb::ndis::Set(m, oid, buffer.data(), static_cast<ULONG>(buffer.size()), &done, &n)
                         : orb::ndis::Query(m, oid, buffer.data(), static_cast<ULONG>(buffer.size()), &done, &n);
    return st == NDIS_STATUS_PENDING ? upper_.WaitRequest(before) : st;
  }

  orb::test::TempMachineRoot root_;
  ScriptedBoard board_;
  Protocol upper_;
  int driver_ = 0;  // its address is the driver object
  std::u16string path_;
  bool started_ = false;
  int keys_ = 0;
  std::vector<orb::ndis::Miniport*> miniports_;
};

}  // namespace wantest
