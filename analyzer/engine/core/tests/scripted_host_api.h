// A scripted host API for the receive thread's tests: it records what the
// engine sends, lets a test (or its answering script) deliver primitives in
// parts, and completes the receive thread's overlapped receive as the
// host-API library does. What was delivered and not yet received is held,
// as the library holds what a batch brought. The board answers one
// primitive at a time, whichever threads send them.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "capture/receive.h"
#include "testsupport/stack.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/sync.h"

namespace orb::analyzer::test {

using Bytes = std::vector<BYTE>;

struct SentPrim {
  WORD code;
  WORD session;
  Bytes param;
  Bytes data;
};

// A primitive as the board delivers it: its data in buffers.
struct BoardPrim {
  WORD code;
  Bytes param;  // up to 8 bytes, the rest 0
  std::vector<Bytes> buffers;
};

class ScriptedHostApi {
 public:
  // Answers each sent primitive (on the sending thread, one primitive at a
  // time); may Deliver.
  using Answerer = std::function<void(ScriptedHostApi&, const SentPrim&)>;

  ScriptedHostApi() {
    outer_ = Current();
    Current() = this;
    previous_ = UseHostApi(&kApi);
  }
  ~ScriptedHostApi() {
    UseHostApi(previous_);
    Current() = outer_;
  }
  ScriptedHostApi(const ScriptedHostApi&) = delete;
  ScriptedHostApi& operator=(const ScriptedHostApi&) = delete;

  void SetAnswerer(Answerer a) {
    std::lock_guard<std::mutex> g(lock_);
    answerer_ = std::move(a);
  }
  // The next n sends fail with a host-API status.
  void FailSends(int n) {
    std::lock_guard<std::mutex> g(lock_);
    failSends_ = n;
  }
  void FailOpen(bool fail) { failOpen_ = fail; }
  // The host API goes away (its host stops): the pending receive ends with
  // an error, the client is gone and no client opens until FailOpen(false).
  void LoseClient() {
    failOpen_ = true;
    std::lock_guard<std::mutex> g(lock_);
    open_ = false;
    if (!pendingOverlapped_) return;
    pendingOverlapped_->Internal = 1117;  // ERROR_IO_DEVICE: the host went away
    pendingOverlapped_->InternalHigh = 0;
    HANDLE event = pendingOverlapped_->hEvent;
    pendingDesc_ = nullptr;
    pendingOverlapped_ = nullptr;
    SetEvent(event);
  }
  // Every receive fails at once, the client staying open (and clients
  // opening as asked): a receive pending now ends with an error.
  void FailReceives(bool fail) {
    std::lock_guard<std::mutex> g(lock_);
    failReceives_ = fail;
    if (!fail || !pendingOverlapped_) return;
    pendingOverlapped_->Internal = 1117;  // ERROR_IO_DEVICE
    pendingOverlapped_->InternalHigh = 0;
    HANDLE event = pendingOverlapped_->hEvent;
    pendingDesc_ = nullptr;
    pendingOverlapped_ = nullptr;
    SetEvent(event);
  }
  // How many clients were opened, and asked for (refused ones too).
  int Opens() const { return opens_; }
  int OpenAttempts() const { return attempts_; }

  void Deliver(const BoardPrim& p) { DeliverTogether({p}); }
  // Primitives that arrive together: the receive waiting takes the first,
  // the others are held.
  void DeliverTogether(const std::vector<BoardPrim>& prims) {
    std::lock_guard<std::mutex> g(lock_);
    for (const BoardPrim& p : prims) {
      if (p.buffers.empty()) {
        incoming_.push_back(Part{p.code, p.param, {}, false, false});
      }
      for (std::size_t i = 0; i < p.buffers.size(); ++i) {
        incoming_.push_back(Part{p.code, p.param, p.buffers[i], i + 1 < p.buffers.size(), false});
      }
    }
    CompletePending();
  }
  void Deliver(WORD code, Bytes param = {}, Bytes data = {}) {
    BoardPrim p{code, std::move(param), {}};
    if (!data.empty()) p.buffers.push_back(std::move(data));
    Deliver(p);
  }

  std::vector<SentPrim> Sent() {
    std::lock_guard<std::mutex> g(lock_);
    return sent_;
  }
  std::vector<WORD> SentCodes() {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<WORD> v;
    for (const SentPrim& s : sent_) v.push_back(s.code);
    return v;
  }
  // The number of primitives each exchange of sends carried (a send alone
  // is one of 1).
  std::vector<std::size_t> SendExchanges() {
    std::lock_guard<std::mutex> g(lock_);
    return exchanges_;
  }
  std::size_t CountSent(WORD code) {
    std::lock_guard<std::mutex> g(lock_);
    std::size_t n = 0;
    for (const SentPrim& s : sent_) n += s.code == code;
    return n;
  }
  bool ClientOpen() {
    std::lock_guard<std::mutex> g(lock_);
    return open_;
  }
  // Receives cancelled by the close whose descriptor or OVERLAPPED lay in a
  // stack frame of the thread that asked.
  bool HasPendingReceive() {
    std::lock_guard<std::mutex> g(lock_);
    return pendingOverlapped_ != nullptr;
  }
  int EndedIntoAStack() {
    std::lock_guard<std::mutex> g(lock_);
    return endedIntoAStack_;
  }

  // A board whose users open and close as asked.
  static void UsersAnswer(ScriptedHostApi& api, const SentPrim& s) {
    switch (s.code) {
      case MGR_OPEN_USER: api.Deliver(MGR_USER_OPENED); break;
      case SVR_OPEN_USER: api.Deliver(SVR_USER_OPENED); break;
      case SVR_CLOSE_USER: api.Deliver(SVR_USER_CLOSED); break;
      case MGR_CLOSE_USER: api.Deliver(MGR_USER_CLOSED); break;
      default: break;
    }
  }

  // A board with one SR line (type 0x9008): its users open and close, and
  // line discovery gets its answers.
  static void SrBoardAnswer(ScriptedHostApi& api, const SentPrim& s) {
    UsersAnswer(api, s);
    if (s.code != SVR_GET_VAR) return;
    if (s.param[0] == 0x7F && s.param[1] == 1) api.Deliver(SVR_VAR_IS, s.param, {0, 0, 0x90, 0x08});
    if (s.param[0] == 0x19) api.Deliver(SVR_VAR_IS, s.param, {0, 1});
  }

 private:
  struct Part {
    WORD code;
    Bytes param;
    Bytes data;
    bool moreBuffers;
    bool taken;
  };

  static ScriptedHostApi*& Current() {
    static ScriptedHostApi* current = nullptr;
    return current;
  }

  // Copies the head part (or as much as fits) into the descriptor.
  void Fill(GT4_PRIM_DESC* d) {
    Part& p = incoming_.front();
    DWORD n = p.data.size() < d->Length ? static_cast<DWORD>(p.data.size()) : d->Length;
    if (n) std::memcpy(d->Data, p.data.data(), n);
    d->Code = p.code;
    std::memset(d->Param, 0, 8);
    if (!p.param.empty()) std::memcpy(d->Param, p.param.data(), p.param.size() < 8 ? p.param.size() : 8);
    d->Length = static_cast<WORD>(n);
    d->Status = 0;
    if (n < p.data.size()) {
      d->Flags = GT4_FLAG_BUFFER_CONTINUES;
      p.data.erase(p.data.begin(), p.data.begin() + n);
    } else {
      d->Flags = p.moreBuffers ? GT4_FLAG_MORE_BUFFERS : 0;
      incoming_.pop_front();
    }
  }

  void CompletePending() {
    if (!pendingDesc_ || incoming_.empty()) return;
    Fill(pendingDesc_);
    pendingOverlapped_->Internal = 0;
    pendingOverlapped_->InternalHigh = kPrimDescWireSize;
    HANDLE event = pendingOverlapped_->hEvent;
    pendingDesc_ = nullptr;
    pendingOverlapped_ = nullptr;
    SetEvent(event);
  }

  static GT4_HANDLE Open(DWORD, DWORD, DWORD) {
    ScriptedHostApi* s = Current();
    ++s->attempts_;
    if (s->failOpen_) {
      SetLastError(GT4_ERR_API_NOT_FOUND);
      return nullptr;
    }
    std::lock_guard<std::mutex> g(s->lock_);
    s->open_ = true;
    ++s->opens_;
    return &s->client_;
  }
  static BOOL Close(GT4_HANDLE) {
    ScriptedHostApi* s = Current();
    std::lock_guard<std::mutex> g(s->lock_);
    s->open_ = false;
    // A pending receive is cancelled: the driver writes its end into the
    // descriptor and OVERLAPPED it was given, which must still be there.
    if (s->pendingOverlapped_ && s->pendingOnStack_) ++s->endedIntoAStack_;
    s->pendingDesc_ = nullptr;
    s->pendingOverlapped_ = nullptr;
    // What it held goes with it.
    s->incoming_.clear();
    return TRUE;
  }
  // One send (its exchange counted by the caller); a refusal leaves the
  // host-API status as the last error and in the descriptor.
  static BOOL SendOne(ScriptedHostApi* s, GT4_HANDLE client, GT4_PRIM_DESC* d) {
    // The engine thread and the receive thread both send: the board takes
    // one primitive at a time, answered in the order it was sent, and a
    // script that keeps state is not run by both at once.
    std::lock_guard<std::mutex> one(s->answering_);
    Answerer answerer;
    SentPrim sent{d->Code, d->Session, Bytes(d->Param, d->Param + 8),
                  d->Data ? Bytes(d->Data, d->Data + d->Length) : Bytes{}};
    {
      std::lock_guard<std::mutex> g(s->lock_);
      if (client != &s->client_ || !s->open_) {
        SetLastError(GT4_ERR_BAD_CLIENT);
        return FALSE;
      }
      if (s->failSends_ > 0) {
        --s->failSends_;
        d->Status = GT4_ERR_QUEUE_FULL;
        SetLastError(GT4_ERR_QUEUE_FULL);
        return FALSE;
      }
      d->Status = GT4_OK;
      s->sent_.push_back(sent);
      answerer = s->answerer_;
    }
    if (answerer) answerer(*s, sent);
    return TRUE;
  }
  static BOOL Send(GT4_HANDLE client, GT4_PRIM_DESC* d, DWORD size) {
    ScriptedHostApi* s = Current();
    EXPECT_EQ(size, sizeof(GT4_PRIM_DESC));
    {
      std::lock_guard<std::mutex> g(s->lock_);
      s->exchanges_.push_back(1);
    }
    return SendOne(s, client, d);
  }
  // As the library: in order until one is refused, in one exchange.
  static BOOL SendMany(GT4_HANDLE client, GT4_PRIM_DESC* d, DWORD count, DWORD size, DWORD* sent) {
    ScriptedHostApi* s = Current();
    EXPECT_EQ(size, sizeof(GT4_PRIM_DESC));
    {
      std::lock_guard<std::mutex> g(s->lock_);
      s->exchanges_.push_back(count);
    }
    DWORD n = 0;
    while (n < count && SendOne(s, client, &d[n])) ++n;
    if (sent) *sent = n;
    return n == count;
  }
  static DWORD Held(GT4_HANDLE client) {
    ScriptedHostApi* s = Current();
    std::lock_guard<std::mutex> g(s->lock_);
    return client == &s->client_ && s->open_ ? static_cast<DWORD>(s->incoming_.size()) : 0;
  }
  static BOOL Get(GT4_HANDLE client, GT4_PRIM_DESC* d, DWORD size, LPOVERLAPPED overlapped) {
    ScriptedHostApi* s = Current();
    EXPECT_EQ(size, sizeof(GT4_PRIM_DESC));
    EXPECT_EQ(d->Session, GT4_NO_SESSION);
    std::lock_guard<std::mutex> g(s->lock_);
    if (client != &s->client_ || !s->open_) {
      SetLastError(GT4_ERR_BAD_CLIENT);
      return FALSE;
    }
    if (s->failReceives_) {
      SetLastError(1117);  // ERROR_IO_DEVICE
      return FALSE;
    }
    if (!s->incoming_.empty()) {
      s->Fill(d);
      return TRUE;
    }
    overlapped->Internal = STATUS_PENDING;
    s->pendingDesc_ = d;
    s->pendingOverlapped_ = overlapped;
    s->pendingOnStack_ = ::orb::test::OnThisThreadsStack(d) || ::orb::test::OnThisThreadsStack(overlapped);
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }

  static constexpr HostApi kApi{&Open, &Close, &Send, &Get, &SendMany, &Held};

  std::mutex lock_;
  std::mutex answering_;  // held while a primitive is taken and answered
  const HostApi* previous_ = nullptr;
  ScriptedHostApi* outer_ = nullptr;
  GT4_CLIENT client_{nullptr, GT4_MODE_WAIT};
  bool open_ = false;
  std::atomic<bool> failOpen_{false};
  std::atomic<int> opens_{0};
  std::atomic<int> attempts_{0};
  int failSends_ = 0;
  bool failReceives_ = false;
  Answerer answerer_;
  std::vector<SentPrim> sent_;
  std::vector<std::size_t> exchanges_;
  std::deque<Part> incoming_;
  GT4_PRIM_DESC* pendingDesc_ = nullptr;
  LPOVERLAPPED pendingOverlapped_ = nullptr;
  bool pendingOnStack_ = false;
  int endedIntoAStack_ = 0;
};

}  // namespace orb::analyzer::test
