// A host API played in the test process: it records what the client sends,
// answers through a script, and completes the client's overlapped receives
// the way the library does (at once when a primitive waits, else later by
// the receive's event).
#pragma once

#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "gt4client/client.h"
#include "gt4client/gt4calls.h"
#include "win32/error.h"

struct FakePrim {
  WORD code = 0;
  WORD session = 0;
  BYTE param[8] = {};
  std::vector<BYTE> data;
  BYTE flags = 0;
};

inline FakePrim Prim(WORD code, WORD session, std::vector<BYTE> data = {}, std::vector<BYTE> param = {}, BYTE flags = 0) {
  FakePrim p;
  p.code = code;
  p.session = session;
  p.data = std::move(data);
  if (!param.empty()) std::memcpy(p.param, param.data(), std::min<size_t>(param.size(), 8));
  p.flags = flags;
  return p;
}

class FakeHostApi {
 public:
  FakeHostApi() {
    current_ = this;
    static const Gt4Calls calls = {Open, Close, Send, Get, Result, Cancel};
    SetGt4Calls(&calls);
  }
  ~FakeHostApi() {
    CloseHostApi();
    SetGt4Calls(nullptr);
    current_ = nullptr;
  }

  // What the board says of itself.
  void Deliver(const FakePrim& p) {
    std::lock_guard<std::mutex> g(m_);
    if (pendingDesc_) {
      Fill(*pendingDesc_, p);
      pendingDesc_ = nullptr;
      completedOk_ = true;
      SetEvent(pendingOv_->hEvent);
      return;
    }
    queue_.push_back(p);
  }
  // Called for every primitive sent (outside the fake's lock).
  std::function<void(FakeHostApi&, const FakePrim&)> respond;
  bool failOpen = false;
  // A primitive that reaches the waiting receive just before a cancel.
  std::optional<FakePrim> answerOnCancel;
  bool failSend = false;

  std::vector<FakePrim> Sent() {
    std::lock_guard<std::mutex> g(m_);
    return sent_;
  }
  std::vector<WORD> SentCodes() {
    std::vector<WORD> codes;
    for (const FakePrim& p : Sent()) codes.push_back(p.code);
    return codes;
  }
  void ClearSent() {
    std::lock_guard<std::mutex> g(m_);
    sent_.clear();
  }
  bool ReceivePending() {
    std::lock_guard<std::mutex> g(m_);
    return pendingDesc_ != nullptr;
  }
  int Cancels() {
    std::lock_guard<std::mutex> g(m_);
    return cancels_;
  }
  // Receives refused because another was waiting.
  int RefusedReceives() {
    std::lock_guard<std::mutex> g(m_);
    return refused_;
  }
  int opens = 0, closes = 0;

 private:
  static void Fill(GT4_PRIM_DESC& d, const FakePrim& p) {
    d.Code = p.code;
    d.Session = p.session;
    std::memcpy(d.Param, p.param, 8);
    d.Flags = p.flags;
    size_t n = std::min<size_t>(p.data.size(), d.Length);
    if (n) std::memcpy(d.Data, p.data.data(), n);
    // A part longer than the room is reported with its own length (the
    // client must not take more than it offered).
    d.Length = static_cast<WORD>(p.data.size());
  }
  static GT4_HANDLE Open(DWORD mode, DWORD, DWORD) {
    FakeHostApi& f = *current_;
    if (f.failOpen) {
      SetLastError(GT4_ERR_API_NOT_FOUND);
      return nullptr;
    }
    ++f.opens;
    f.client_.Device = reinterpret_cast<HANDLE>(0x4711);
    f.client_.Mode = mode;
    return &f.client_;
  }
  static BOOL Close(GT4_HANDLE) {
    FakeHostApi& f = *current_;
    ++f.closes;
    std::lock_guard<std::mutex> g(f.m_);
    if (f.pendingDesc_) {
      f.pendingDesc_ = nullptr;
      f.completedOk_ = false;
      SetEvent(f.pendingOv_->hEvent);
    }
    return TRUE;
  }
  static BOOL Send(GT4_HANDLE, GT4_PRIM_DESC* d, DWORD size) {
    FakeHostApi& f = *current_;
    if (size != sizeof(GT4_PRIM_DESC)) {
      SetLastError(GT4_ERR_BAD_ENTRY);
      return FALSE;
    }
    if (f.failSend) {
      SetLastError(GT4_ERR_QUEUE_FULL);
      return FALSE;
    }
    FakePrim p;
    p.code = d->Code;
    p.session = d->Session;
    std::memcpy(p.param, d->Param, 8);
    if (d->Data && d->Length) p.data.assign(d->Data, d->Data + d->Length);
    p.flags = d->Flags;
    {
      std::lock_guard<std::mutex> g(f.m_);
      f.sent_.push_back(p);
    }
    if (f.respond) f.respond(f, p);
    return TRUE;
  }
  static BOOL Get(GT4_HANDLE, GT4_PRIM_DESC* d, DWORD size, LPOVERLAPPED ov) {
    FakeHostApi& f = *current_;
    if (!d->Data || d->Length == 0) {
      SetLastError(GT4_ERR_REQUEST);  // the driver refuses a receive without room
      return FALSE;
    }
    std::lock_guard<std::mutex> g(f.m_);
    if (f.pendingDesc_) {
      // One receive waits at a time: the driver refuses another meanwhile.
      ++f.refused_;
      SetLastError(GT4_ERR_MISSING_PRIM);
      return FALSE;
    }
    if (!f.queue_.empty()) {
      Fill(*d, f.queue_.front());
      f.queue_.pop_front();
      f.completedOk_ = true;
      SetEvent(ov->hEvent);
      return TRUE;
    }
    f.pendingDesc_ = d;
    f.pendingOv_ = ov;
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  static BOOL Result(HANDLE, LPOVERLAPPED, LPDWORD n, BOOL) {
    FakeHostApi& f = *current_;
    std::lock_guard<std::mutex> g(f.m_);
    *n = f.completedOk_ ? 28 : 0;
    if (!f.completedOk_) SetLastError(ERROR_OPERATION_ABORTED);
    return f.completedOk_ ? TRUE : FALSE;
  }
  static BOOL Cancel(HANDLE) {
    FakeHostApi& f = *current_;
    std::lock_guard<std::mutex> g(f.m_);
    ++f.cancels_;
    if (f.pendingDesc_) {
      if (f.answerOnCancel) Fill(*f.pendingDesc_, *f.answerOnCancel);
      f.pendingDesc_ = nullptr;
      f.completedOk_ = f.answerOnCancel.has_value();
      SetEvent(f.pendingOv_->hEvent);
    }
    return TRUE;
  }

  static inline FakeHostApi* current_ = nullptr;
  std::mutex m_;
  std::deque<FakePrim> queue_;
  std::vector<FakePrim> sent_;
  GT4_PRIM_DESC* pendingDesc_ = nullptr;
  LPOVERLAPPED pendingOv_ = nullptr;
  bool completedOk_ = true;
  int cancels_ = 0;
  int refused_ = 0;
  GT4_CLIENT client_{};
};

// A board that answers opens and closes of users and supervisions, and
// variables from a table (object byte 1: 1 the type, 2 the serial number).
inline void AnswerLikeABoard(FakeHostApi& f, const FakePrim& p) {
  switch (p.code) {
    case MGR_OPEN_USER: f.Deliver(Prim(MGR_USER_OPENED, p.session)); break;
    case MGR_CLOSE_USER: f.Deliver(Prim(MGR_USER_CLOSED, p.session)); break;
    case SVR_OPEN_USER: f.Deliver(Prim(SVR_USER_OPENED, p.session)); break;
    case SVR_CLOSE_USER: f.Deliver(Prim(SVR_USER_CLOSED, p.session)); break;
    case SVR_SET_VAR: f.Deliver(Prim(SVR_VAR_SET, p.session)); break;
    case SVR_SIGNAL_ON: f.Deliver(Prim(SVR_SIGNAL_STAT_ON, p.session)); break;
    case SVR_GET_VAR: {
      FakePrim a = Prim(SVR_VAR_IS, p.session, {0x00, 0x00, 0x90, 0x03});
      std::memcpy(a.param, p.param, 8);
      f.Deliver(a);
      break;
    }
    default: break;
  }
}
