// A host API played in the test process for the loop tester's layer: it
// records every primitive sent, completes the receive thread's overlapped
// receives like the library does, and answers the probe's requests like a
// board whose adapters are those of `present`.
#pragma once

#include <algorithm>
#include <utility>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <vector>

#include "echobench/echobench.h"
#include "testsupport/stack.h"
#include "win32/error.h"
#include "win32/sync.h"

struct SentPrim {
  WORD code = 0;
  WORD session = 0;
  BYTE param[8] = {};
  std::vector<BYTE> data;
};

inline SentPrim MakePrim(WORD code, WORD session, std::vector<BYTE> param = {}, std::vector<BYTE> data = {}) {
  SentPrim p;
  p.code = code;
  p.session = session;
  if (!param.empty()) std::memcpy(p.param, param.data(), std::min<size_t>(param.size(), 8));
  p.data = std::move(data);
  return p;
}

class FakeBoard {
 public:
  FakeBoard() {
    current_ = this;
    static const TesterHostApi api = {Version, Open, Close, Send, Get, Result};
    SetTesterHostApi(&api);
  }
  ~FakeBoard() {
    SetTesterHostApi(nullptr);
    current_ = nullptr;
  }

  // Adapters that answer the probe, and their port items (tag 0x22 values).
  std::set<int> present;
  std::vector<std::vector<BYTE>> portItems = {{0, 2, 0x20, 0x00, 0, 0}, {1, 2, 0x20, 0x00, 0, 0}};
  bool answerProbe = true;
  DWORD version = 0x00010000;
  bool refuseSends = false;
  // Also plays the board's part of a loop test between sessions 0 and 1.
  bool playLoop = false;

  bool HasPendingReceive() {
    std::lock_guard g(m_);
    return pendingOv_ != nullptr;
  }
  void Deliver(const SentPrim& p) {
    std::lock_guard g(m_);
    if (pendingDesc_) {
      Fill(*pendingDesc_, p);
      pendingDesc_ = nullptr;
      SetEvent(std::exchange(pendingOv_, nullptr)->hEvent);
      return;
    }
    queue_.push_back(p);
  }

  std::vector<SentPrim> Sent() {
    std::lock_guard g(m_);
    return sent_;
  }
  std::vector<WORD> SentCodes(int session = -1) {
    std::vector<WORD> out;
    for (const SentPrim& p : Sent())
      if (session < 0 || p.session == session) out.push_back(p.code);
    return out;
  }
  int Count(WORD code, int session = -1) {
    auto codes = SentCodes(session);
    return static_cast<int>(std::count(codes.begin(), codes.end(), code));
  }
  void ClearSent() {
    std::lock_guard g(m_);
    sent_.clear();
  }
  int openClients = 0;
  // Receives ended by a close whose OVERLAPPED lived on the stack of the
  // thread that started them (which may be gone, its stack reused).
  int completedIntoAStack = 0;

 private:
  static void Fill(GT4_PRIM_DESC& d, const SentPrim& p) {
    d.Code = p.code;
    d.Session = p.session;
    std::memcpy(d.Param, p.param, 8);
    size_t n = std::min<size_t>(p.data.size(), d.Length);
    if (d.Data && n) std::memcpy(d.Data, p.data.data(), n);
    d.Length = static_cast<WORD>(n);
  }
  static DWORD Version() { return current_->version; }
  static GT4_HANDLE Open(DWORD, DWORD, DWORD) {
    std::lock_guard g(current_->m_);
    ++current_->openClients;
    return &current_->client_;
  }
  // Closing ends a pending receive as the driver does: its OVERLAPPED is
  // written and its event set, after the receive thread may have ended.
  static BOOL Close(GT4_HANDLE) {
    std::lock_guard g(current_->m_);
    --current_->openClients;
    current_->pendingDesc_ = nullptr;
    current_->queue_.clear();
    if (LPOVERLAPPED ov = std::exchange(current_->pendingOv_, nullptr)) {
      if (current_->pendingOvOnStack_) ++current_->completedIntoAStack;
      ov->Internal = 0xC0000120;  // cancelled
      if (ov->hEvent) SetEvent(ov->hEvent);
    }
    return TRUE;
  }
  static BOOL Send(GT4_HANDLE, GT4_PRIM_DESC* d, DWORD) {
    FakeBoard* f = current_;
    SentPrim p;
    p.code = d->Code;
    p.session = d->Session;
    std::memcpy(p.param, d->Param, 8);
    if (d->Data) p.data.assign(d->Data, d->Data + d->Length);
    {
      std::lock_guard g(f->m_);
      f->sent_.push_back(p);
    }
    if (f->refuseSends) {
      SetLastError(0x1234);
      return FALSE;
    }
    if (f->answerProbe) f->Answer(p);
    return TRUE;
  }
  void Answer(const SentPrim& p) {
    auto be16 = [](WORD v) { return std::vector<BYTE>{static_cast<BYTE>(v >> 8), static_cast<BYTE>(v)}; };
    if (p.code == MGR_OPEN_USER && p.data.size() >= 4) {
      int adapter = p.data[2] << 8 | p.data[3];
      if (present.count(adapter)) {
        Deliver(MakePrim(MGR_USER_OPENED, p.session));
      } else {
        auto param = be16(MGR_OPEN_USER);
        auto err = be16(22);
        param.insert(param.end(), err.begin(), err.end());
        Deliver(MakePrim(MGR_USER_ERR, p.session, param));
      }
    } else if (p.code == SVR_PARAMETERS) {
      std::vector<BYTE> map = {0x21, 1, static_cast<BYTE>(portItems.size())};
      for (const auto& item : portItems) {
        map.push_back(0x22);
        map.push_back(static_cast<BYTE>(item.size()));
        map.insert(map.end(), item.begin(), item.end());
      }
      Deliver(MakePrim(SVR_PARAMETERS, p.session, {16}, map));
    } else if (p.code == MGR_CLOSE_USER) {
      Deliver(MakePrim(MGR_USER_CLOSED, p.session));
    }
    if (!playLoop) return;
    switch (p.code) {
      case MGR_ADD_PROFILE: Deliver(MakePrim(MGR_PROFILE_ADDED, p.session)); break;
      case MGR_ADD_PROFILE_STACK: Deliver(MakePrim(MGR_PROFILE_STACK_ADDED, p.session)); break;
      case MGR_OPEN_STACK: Deliver(MakePrim(MGR_STACK_OPENED, p.session)); break;
      case MGR_LINK_STACK:
        Deliver(MakePrim(MGR_STACK_ACTIVE, p.session));
        Deliver(MakePrim(MGR_STACK_TRAFFIC_ON, p.session));
        break;
      case STD_DATA_REQ: Deliver(MakePrim(STD_DATA_IND, 1 - p.session, {}, p.data)); break;
      case MGR_UNLINK_STACK: Deliver(MakePrim(MGR_STACK_UNLINKED, p.session, {0x00, 0x10, 0, 0, 0, 6, 0, 16})); break;
      case MGR_CLOSE_STACK: Deliver(MakePrim(MGR_STACK_CLOSED, p.session)); break;
      default: break;
    }
  }
  static BOOL Get(GT4_HANDLE, GT4_PRIM_DESC* d, DWORD, LPOVERLAPPED ov) {
    FakeBoard* f = current_;
    std::lock_guard g(f->m_);
    if (!f->queue_.empty()) {
      Fill(*d, f->queue_.front());
      f->queue_.pop_front();
      return TRUE;
    }
    f->pendingDesc_ = d;
    f->pendingOv_ = ov;
    f->pendingOvOnStack_ = orb::test::OnThisThreadsStack(ov);
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  static BOOL Result(HANDLE, LPOVERLAPPED, LPDWORD got, BOOL) {
    *got = 28;
    return TRUE;
  }

  static inline FakeBoard* current_ = nullptr;
  std::mutex m_;
  GT4_CLIENT client_{};
  std::vector<SentPrim> sent_;
  std::deque<SentPrim> queue_;
  GT4_PRIM_DESC* pendingDesc_ = nullptr;
  LPOVERLAPPED pendingOv_ = nullptr;
  bool pendingOvOnStack_ = false;
};
