// The host's small WAN protocol and its device \\.\WanLink (wanlink/wire.h).
//
// Above each WAN miniport instance it plays what NDIS WAN and the TAPI
// service provider do for one program: it initialises the provider when the
// instance is up, opens a line when the program asks (status messages, then
// default media detection of digital data, which makes the instance listen
// on its filter stack), answers an offered call or makes one, asks for the
// call's NDIS device id once it is connected (the instance passes frames up
// only after that), and moves frames between the link and the program.
//
// Choices where NDIS WAN leaves the host free:
// - htLine and htCall are the machine-wide line number + 1, and so is the
//   NDIS link context a line up gets: an indication names its line directly.
// - A request runs in the asking process's device-server thread; requests to
//   one instance go one at a time, and a pended one is waited for (10 s).
// - The call's NDIS device id is asked for by the protocol's own thread as
//   soon as the call is connected (the instance passes frames up only after
//   that), or by the next request on the line if that comes first.
// - A line that answers by itself (listening with wire::kAnswerEach, or
//   armed by an answer with wire::kAnswerNext) has its offer answered by the
//   protocol's own thread as soon as it is offered, as Remote Access answers
//   at once: the driver withdraws an offer left unanswered for 2 s.
// - A line disconnected from an offer that was never answered remembers how
//   long it was offered, so that its program can say why it has no call.
// - A line keeps up to wire::kReceiveQueue received frames for its program
//   (more are counted lost) and holds at most wire::kSendQueue frames that
//   the link has pended; a send beyond that takes fewer frames and says so.
#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "host_internal.h"
#include "kernel/iomgr.h"
#include "kernel/ndis.h"
#include "kernel/ndistapi.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "wanlink/wire.h"
#include "win32/clock.h"

namespace orb::host::detail {
namespace {

namespace wire = orb::wanlink::wire;
using Bytes = std::vector<UCHAR>;

constexpr ULONG kLineStates = LINEDEVSTATE_RINGING | LINEDEVSTATE_CONNECTED | LINEDEVSTATE_DISCONNECTED |
                              LINEDEVSTATE_OPEN | LINEDEVSTATE_CLOSE;
constexpr ULONG kAddressStates = LINEADDRESSSTATE_INUSEZERO | LINEADDRESSSTATE_INUSEONE | LINEADDRESSSTATE_NUMCALLS;
constexpr NTSTATUS kBadRequest = static_cast<NTSTATUS>(0xC000000D);
constexpr NTSTATUS kNotReady = static_cast<NTSTATUS>(0xC00000A3);
constexpr std::uint32_t kRequestMs = 10000;

struct Line {
  std::uint32_t state = wire::kClosed;
  ULONG hdLine = 0;
  ULONG hdCall = 0;
  ULONG linkHandle = 0;  // the NDIS link handle of its line up
  bool up = false;
  bool needId = false;  // connected, its NDIS device id not asked for yet
  bool answerEach = false;    // answers each call offered at once
  bool answerNext = false;    // answers the next call offered at once
  bool answerWanted = false;  // offered: to be answered by the protocol's thread
  std::uint64_t offeredAt = 0;
  std::uint32_t withdrawnAfterMs = 0;
  std::uint32_t speed = 0, ups = 0, downs = 0, lost = 0, pended = 0;
  std::deque<Bytes> frames;
};

// What a pended send carries until the link completes it.
struct Packet {
  NDIS_WAN_PACKET packet{};
  Bytes bytes;
  ULONG line = 0;
};

class Instance;
struct Registry {
  std::mutex lock;
  std::vector<std::shared_ptr<Instance>> instances;
  // The thread that asks for connected calls' device ids and answers the
  // offers of the lines that answer at once.
  std::condition_variable wake;
  bool workWanted = false;
  bool stopping = false;
  std::thread worker;
};
Registry& R() {
  static Registry r;
  return r;
}

class Instance final : public orb::ndis::WanProtocol {
 public:
  Instance(ULONG card, std::string service, std::vector<std::string> stacks)
      : card_(card), service_(std::move(service)), stacks_(std::move(stacks)) {}

  // ---- the miniport's indications (its context) ----
  void QueryComplete(NDIS_STATUS s) override { Done(s); }
  void SetComplete(NDIS_STATUS s) override { Done(s); }
  void Status(NDIS_STATUS status, PVOID buffer, UINT size) override {
    if (Indicated(status, buffer, size)) {  // a call connected or offered: the protocol's thread acts
      {
        std::lock_guard<std::mutex> g(R().lock);
        R().workWanted = true;
      }
      R().wake.notify_all();
    }
  }
  bool Indicated(NDIS_STATUS status, PVOID buffer, UINT size) {
    std::lock_guard<std::mutex> g(state_);
    if (status == NDIS_STATUS_WAN_LINE_UP && size >= sizeof(NDIS_MAC_LINE_UP)) {
      auto* up = static_cast<NDIS_MAC_LINE_UP*>(buffer);
      Line* l = LineOf(up->ConnectionWrapperID);
      if (l == nullptr) return false;
      if (up->NdisLinkContext == 0) up->NdisLinkContext = up->ConnectionWrapperID;
      l->linkHandle = up->NdisLinkHandle;
      l->speed = up->LinkSpeed * 100;
      l->up = true;
      ++l->ups;
    } else if (status == NDIS_STATUS_WAN_LINE_DOWN && size >= sizeof(NDIS_MAC_LINE_DOWN)) {
      Line* l = LineOf(static_cast<NDIS_MAC_LINE_DOWN*>(buffer)->NdisLinkContext);
      if (l == nullptr) return false;
      l->up = false;
      ++l->downs;
    } else if (status == NDIS_STATUS_TAPI_INDICATION && size >= sizeof(NDIS_TAPI_EVENT)) {
      auto* e = static_cast<NDIS_TAPI_EVENT*>(buffer);
      Line* l = LineOf(e->htLine);
      if (l == nullptr) return false;
      if (e->Msg == LINE_NEWCALL) {
        l->hdCall = e->Param1;
        e->Param2 = e->htLine;
      } else if (e->Msg == LINE_CALLSTATE) {
        CallState(*l, e->Param1);
        return l->needId || l->answerWanted;
      }
    }
    return false;
  }
  NDIS_STATUS Receive(ULONG context, const UCHAR* data, ULONG size) override {
    std::lock_guard<std::mutex> g(state_);
    Line* l = LineOf(context);
    if (l == nullptr) return NDIS_STATUS_FAILURE;
    if (l->frames.size() >= wire::kReceiveQueue || size > wire::kMaxFrame) {
      ++l->lost;
    } else {
      l->frames.emplace_back(data, data + size);
    }
    return NDIS_STATUS_SUCCESS;
  }
  void SendComplete(PNDIS_WAN_PACKET packet, NDIS_STATUS) override {
    std::unique_ptr<Packet> p(static_cast<Packet*>(packet->ProtocolReserved1));
    std::lock_guard<std::mutex> g(state_);
    if (p->line < lines_.size() && lines_[p->line].pended) --lines_[p->line].pended;
  }

  // ---- the host's side ----
  // The provider initialised on the instance that came up.
  bool Started(orb::ndis::Miniport* m, ULONG links) {
    std::lock_guard<std::mutex> r(request_);
    miniport_ = m;
    {
      std::lock_guard<std::mutex> g(state_);
      lines_.assign(links, Line{});
    }
    NDIS_TAPI_PROVIDER_INITIALIZE init{1, 0, 0, 0};
    return Request(false, OID_TAPI_PROVIDER_INITIALIZE, &init, sizeof init) == NDIS_STATUS_SUCCESS;
  }
  // No request reaches the miniport from now on.
  orb::ndis::Miniport* Leave() {
    std::lock_guard<std::mutex> r(request_);
    return std::exchange(miniport_, nullptr);
  }
  ULONG Links() {
    std::lock_guard<std::mutex> g(state_);
    return static_cast<ULONG>(lines_.size());
  }
  // The line's text for kList (without its number).
  std::string Describe(ULONG link) {
    std::lock_guard<std::mutex> g(state_);
    const Line& l = lines_[link];
    std::string stack = stacks_.empty() ? "-" : stacks_[std::min<size_t>(StackOf(link), stacks_.size() - 1)];
    if (stack.empty()) stack = "-";
    return std::to_string(card_) + " " + service_ + " " + std::to_string(link) + " " + wire::StateName(l.state) +
           " " + std::to_string(l.state == wire::kConnected ? l.speed : 0) + " " + stack;
  }

  // Every connected call's device id not asked for yet, and every offer of
  // a line that answers at once.
  void Serve() {
    std::lock_guard<std::mutex> r(request_);
    if (miniport_ == nullptr) return;
    for (ULONG link = 0, n = Links(); link < n; ++link) {
      AskForId(link);
      AnswerAtOnce(link);
    }
  }

  NTSTATUS Handle(ULONG code, ULONG link, const std::string& input, ULONG outRoom, std::string* out) {
    std::lock_guard<std::mutex> r(request_);
    if (miniport_ == nullptr) return kNotReady;
    NDIS_STATUS s = AskForId(link);
    if (s != NDIS_STATUS_SUCCESS) return static_cast<NTSTATUS>(s);
    std::uint32_t flags = 0;
    if (code == wire::kListen || code == wire::kAnswer) {
      if (input.size() != 0 && input.size() != sizeof flags) return kBadRequest;
      if (!input.empty()) std::memcpy(&flags, input.data(), sizeof flags);
    }
    switch (code) {
      case wire::kListen: {
        s = Open(link);
        if (s != NDIS_STATUS_SUCCESS) return static_cast<NTSTATUS>(s);
        {
          std::lock_guard<std::mutex> g(state_);
          Line& l = lines_[link];
          l.answerEach = (flags & wire::kAnswerEach) != 0;
          l.answerWanted = l.answerEach && l.state == wire::kOffering;  // one offered already
        }
        AnswerAtOnce(link);
        return STATUS_SUCCESS;
      }
      case wire::kCall: return static_cast<NTSTATUS>(MakeCall(link, input));
      case wire::kAnswer: {
        if (flags & wire::kStopWaiting) {
          std::lock_guard<std::mutex> g(state_);
          lines_[link].answerNext = false;
          return STATUS_SUCCESS;
        }
        if (flags & wire::kAnswerNext) {
          s = Open(link);
          if (s != NDIS_STATUS_SUCCESS) return static_cast<NTSTATUS>(s);
          std::lock_guard<std::mutex> g(state_);
          Line& l = lines_[link];
          if (l.state == wire::kIdle) {
            l.answerNext = true;  // the next offer is answered as it comes
            return STATUS_SUCCESS;
          }
        }
        NDIS_TAPI_ANSWER a{1, Call(link), 0, {0}};
        return static_cast<NTSTATUS>(Request(true, OID_TAPI_ANSWER, &a, sizeof a));
      }
      case wire::kDrop: {
        NDIS_TAPI_DROP d{1, Call(link), 0, {0}};
        s = Request(true, OID_TAPI_DROP, &d, sizeof d);
        if (s == NDIS_STATUS_SUCCESS) {
          std::lock_guard<std::mutex> g(state_);
          Line& l = lines_[link];
          if (l.state != wire::kClosed) l.state = wire::kIdle;
          l.hdCall = 0;
          l.withdrawnAfterMs = 0;
        }
        return static_cast<NTSTATUS>(s);
      }
      case wire::kStatus: {
        std::lock_guard<std::mutex> g(state_);
        const Line& l = lines_[link];
        wire::Status st{l.state,
                        l.state == wire::kConnected ? l.speed : 0,
                        l.ups,
                        l.downs,
                        static_cast<std::uint32_t>(l.frames.size()),
                        l.pended,
                        l.lost,
                        l.state == wire::kDisconnected ? l.withdrawnAfterMs : 0};
        out->assign(reinterpret_cast<const char*>(&st), sizeof st);
        return STATUS_SUCCESS;
      }
      case wire::kSend: return SendFrames(link, input, out);
      case wire::kReceive: {
        std::lock_guard<std::mutex> g(state_);
        Line& l = lines_[link];
        while (!l.frames.empty() && out->size() + 2 + l.frames.front().size() <= outRoom) {
          const Bytes& f = l.frames.front();
          std::uint16_t n = static_cast<std::uint16_t>(f.size());
          out->append(reinterpret_cast<const char*>(&n), 2);
          out->append(reinterpret_cast<const char*>(f.data()), f.size());
          l.frames.pop_front();
        }
        return STATUS_SUCCESS;
      }
    }
    return kBadRequest;
  }
 private:
  void Done(NDIS_STATUS s) {
    std::lock_guard<std::mutex> g(done_);
    last_ = s;
    ++completions_;
    doneCv_.notify_all();
  }
  // A request, waited for when it pends (request_ held).
  NDIS_STATUS Request(bool set, NDIS_OID oid, void* buffer, ULONG length) {
    ULONG done = 0, needed = 0;
    std::uint64_t before;
    {
      std::lock_guard<std::mutex> g(done_);
      before = completions_;
    }
    NDIS_STATUS s = set ? orb::ndis::Set(miniport_, oid, buffer, length, &done, &needed)
                        : orb::ndis::Query(miniport_, oid, buffer, length, &done, &needed);
    if (s != NDIS_STATUS_PENDING) return s;
    std::unique_lock<std::mutex> g(done_);
    if (!orb::clk::WaitUntil(doneCv_, g, orb::clk::DeadlineAfter(kRequestMs), [&] { return completions_ > before; }))
      return NDIS_STATUS_FAILURE;
    return last_;
  }
  Line* LineOf(ULONG handle) { return handle != 0 && handle <= lines_.size() ? &lines_[handle - 1] : nullptr; }
  ULONG StackOf(ULONG link) const {
    ULONG ports = static_cast<ULONG>(stacks_.size());
    if (ports <= 1 || lines_.empty()) return 0;
    ULONG perPort = static_cast<ULONG>(lines_.size()) / ports;
    return perPort ? link / perPort : 0;
  }
  ULONG Call(ULONG link) {
    std::lock_guard<std::mutex> g(state_);
    return lines_[link].hdCall;
  }
  static void CallState(Line& l, ULONG state) {
    switch (state) {
      case LINECALLSTATE_OFFERING:
        l.state = wire::kOffering;
        l.offeredAt = orb::clk::Now();
        l.withdrawnAfterMs = 0;
        l.answerWanted = l.answerEach || l.answerNext;
        break;
      case LINECALLSTATE_ACCEPTED:
      case LINECALLSTATE_PROCEEDING:
      case LINECALLSTATE_DIALTONE: l.state = wire::kDialing; break;
      case LINECALLSTATE_CONNECTED:
        l.state = wire::kConnected;
        l.needId = true;
        break;
      case LINECALLSTATE_DISCONNECTED:
        // An offer withdrawn before anyone answered it: how long it stood.
        if (l.state == wire::kOffering)
          l.withdrawnAfterMs = static_cast<std::uint32_t>(std::max<std::uint64_t>(1, orb::clk::Now() - l.offeredAt));
        l.answerWanted = false;
        l.state = wire::kDisconnected;
        break;
      case LINECALLSTATE_IDLE:
        if (l.state != wire::kClosed) l.state = wire::kIdle;
        l.withdrawnAfterMs = 0;
        break;
      default: break;
    }
  }
  // The offer of a line that answers at once, answered (request_ held). An
  // answer the driver refuses leaves the offer as it is: it is withdrawn in
  // its time.
  void AnswerAtOnce(ULONG link) {
    ULONG call = 0;
    {
      std::lock_guard<std::mutex> g(state_);
      Line& l = lines_[link];
      if (!l.answerWanted) return;
      l.answerWanted = false;
      if (l.state != wire::kOffering) return;
      l.answerNext = false;
      call = l.hdCall;
    }
    NDIS_TAPI_ANSWER a{1, call, 0, {0}};
    Request(true, OID_TAPI_ANSWER, &a, sizeof a);
  }
  NDIS_STATUS Open(ULONG link) {
    {
      std::lock_guard<std::mutex> g(state_);
      if (lines_[link].state != wire::kClosed) return NDIS_STATUS_SUCCESS;
    }
    NDIS_TAPI_OPEN open{1, link, link + 1, 0};
    NDIS_STATUS s = Request(false, OID_TAPI_OPEN, &open, sizeof open);
    if (s != NDIS_STATUS_SUCCESS) return s;
    {
      std::lock_guard<std::mutex> g(state_);
      lines_[link].hdLine = open.hdLine;
      lines_[link].state = wire::kIdle;
    }
    NDIS_TAPI_SET_STATUS_MESSAGES messages{1, open.hdLine, kLineStates, kAddressStates};
    s = Request(true, OID_TAPI_SET_STATUS_MESSAGES, &messages, sizeof messages);
    NDIS_TAPI_SET_DEFAULT_MEDIA_DETECTION detect{1, open.hdLine, LINEMEDIAMODE_DIGITALDATA};
    if (s == NDIS_STATUS_SUCCESS) s = Request(true, OID_TAPI_SET_DEFAULT_MEDIA_DETECTION, &detect, sizeof detect);
    return s;
  }
  NDIS_STATUS MakeCall(ULONG link, const std::string& number) {
    if (number.empty() || number.size() > 64) return static_cast<NDIS_STATUS>(kBadRequest);
    NDIS_STATUS s = Open(link);
    if (s != NDIS_STATUS_SUCCESS) return s;
    struct {
      NDIS_TAPI_MAKE_CALL r;
      char dest[68];
    } mc{};
    {
      std::lock_guard<std::mutex> g(state_);
      mc.r.hdLine = lines_[link].hdLine;
    }
    mc.r.RequestID = 1;
    mc.r.htCall = link + 1;
    mc.r.DestAddressOffset = offsetof(decltype(mc), dest);
    mc.r.DestAddressSize = static_cast<ULONG>(number.size() + 1);
    std::memcpy(mc.dest, number.data(), number.size());
    mc.r.UseDefaultLineCallParams = 1;
    s = Request(false, OID_TAPI_MAKE_CALL, &mc, sizeof mc);
    if (s == NDIS_STATUS_SUCCESS) {
      std::lock_guard<std::mutex> g(state_);
      lines_[link].hdCall = mc.r.hdCall;
      if (lines_[link].state == wire::kIdle) lines_[link].state = wire::kDialing;
    }
    return s;
  }
  // The connected call's NDIS device id, once: the instance passes frames up
  // from then on.
  NDIS_STATUS AskForId(ULONG link) {
    struct {
      NDIS_TAPI_GET_ID r;
      ULONG value;
      char cls[8];
    } g{};
    {
      std::lock_guard<std::mutex> s(state_);
      if (!lines_[link].needId) return NDIS_STATUS_SUCCESS;
      lines_[link].needId = false;
      g.r.hdCall = lines_[link].hdCall;
    }
    g.r.RequestID = 1;
    g.r.Select = LINECALLSELECT_CALL;
    g.r.DeviceClassOffset = offsetof(decltype(g), cls);
    g.r.DeviceClassSize = 5;
    std::memcpy(g.cls, "NDIS", 5);
    g.r.DeviceID.TotalSize = sizeof(VAR_STRING) + 4;
    NDIS_STATUS s = Request(false, OID_TAPI_GET_ID, &g, sizeof g);
    // A call that ended meanwhile has no id to give: not the program's fault.
    return s == NDIS_STATUS_TAPI_INVALCALLHANDLE || s == NDIS_STATUS_TAPI_INVALCALLSTATE ? NDIS_STATUS_SUCCESS : s;
  }
  NTSTATUS SendFrames(ULONG link, const std::string& input, std::string* out) {
    std::uint32_t taken = 0;
    size_t at = 0;
    while (at + 2 <= input.size()) {
      std::uint16_t n = 0;
      std::memcpy(&n, input.data() + at, 2);
      if (n == 0 || n > wire::kMaxFrame || at + 2 + n > input.size()) return kBadRequest;
      ULONG handle;
      {
        std::lock_guard<std::mutex> g(state_);
        Line& l = lines_[link];
        if (!l.up) return kNotReady;
        if (l.pended >= wire::kSendQueue) break;
        handle = l.linkHandle;
        ++l.pended;
      }
      auto p = std::make_unique<Packet>();
      p->line = link;
      p->bytes.assign(input.begin() + static_cast<std::ptrdiff_t>(at + 2),
                      input.begin() + static_cast<std::ptrdiff_t>(at + 2 + n));
      p->packet.StartBuffer = p->bytes.data();
      p->packet.CurrentBuffer = p->bytes.data();
      p->packet.CurrentLength = n;
      p->packet.EndBuffer = p->bytes.data() + n;
      p->packet.ProtocolReserved1 = p.get();
      NDIS_STATUS s = orb::ndis::Send(miniport_, handle, &p->packet);
      if (s == NDIS_STATUS_PENDING) {
        p.release();  // SendComplete takes it back
      } else {
        std::lock_guard<std::mutex> g(state_);
        --lines_[link].pended;
        if (s != NDIS_STATUS_SUCCESS) return static_cast<NTSTATUS>(s);
      }
      ++taken;
      at += 2 + n;
    }
    out->assign(reinterpret_cast<const char*>(&taken), sizeof taken);
    return STATUS_SUCCESS;
  }

  const ULONG card_;
  const std::string service_;
  const std::vector<std::string> stacks_;
  std::mutex request_;                       // one request at a time
  orb::ndis::Miniport* miniport_ = nullptr;  // under request_
  std::mutex state_;                         // lines_
  std::vector<Line> lines_;
  std::mutex done_;
  std::condition_variable doneCv_;
  std::uint64_t completions_ = 0;
  NDIS_STATUS last_ = 0;
};

// The instance and the link of a machine-wide line number.
std::shared_ptr<Instance> Find(std::uint32_t line, ULONG* link) {
  std::vector<std::shared_ptr<Instance>> all;
  {
    std::lock_guard<std::mutex> g(R().lock);
    all = R().instances;
  }
  for (const auto& i : all) {
    ULONG n = i->Links();
    if (line < n) {
      *link = line;
      return i;
    }
    line -= n;
  }
  return nullptr;
}

ControlDevice g_device;

void Serve() {
  Registry& r = R();
  std::unique_lock<std::mutex> g(r.lock);
  for (;;) {
    r.wake.wait(g, [&] { return r.workWanted || r.stopping; });
    if (r.stopping) return;
    r.workWanted = false;
    std::vector<std::shared_ptr<Instance>> all = r.instances;
    g.unlock();
    for (const auto& i : all) i->Serve();
    g.lock();
  }
}

}  // namespace

orb::ndis::WanProtocol* AttachWan(ULONG card, const std::string& service, const std::vector<std::string>& stacks) {
  auto i = std::make_shared<Instance>(card, service, stacks);
  std::lock_guard<std::mutex> g(R().lock);
  R().instances.push_back(i);
  return i.get();
}

bool WanStarted(orb::ndis::WanProtocol* protocol, orb::ndis::Miniport* miniport, ULONG links) {
  return static_cast<Instance*>(protocol)->Started(miniport, links);
}

void DetachWan(orb::ndis::WanProtocol* protocol) {
  std::shared_ptr<Instance> keep;
  {
    std::lock_guard<std::mutex> g(R().lock);
    for (auto it = R().instances.begin(); it != R().instances.end(); ++it)
      if (it->get() == protocol) {
        keep = *it;
        R().instances.erase(it);
        break;
      }
  }
  if (keep == nullptr) return;
  if (orb::ndis::Miniport* m = keep->Leave()) orb::ndis::Halt(m);
}

NTSTATUS WanLinkRequest(ULONG code, const std::string& input, ULONG outRoom, std::string* out) {
  if (code == wire::kList) {
    std::vector<std::shared_ptr<Instance>> all;
    {
      std::lock_guard<std::mutex> g(R().lock);
      all = R().instances;
    }
    std::uint32_t line = 0;
    for (const auto& i : all)
      for (ULONG k = 0, n = i->Links(); k < n; ++k) *out += std::to_string(line++) + " " + i->Describe(k) + "\n";
    return STATUS_SUCCESS;
  }
  if (input.size() < 4) return kBadRequest;
  std::uint32_t line = 0;
  std::memcpy(&line, input.data(), 4);
  ULONG link = 0;
  std::shared_ptr<Instance> i = Find(line, &link);
  if (i == nullptr) return kBadRequest;
  return i->Handle(code, link, input.substr(4), outRoom, out);
}

bool CreateWanLinkDevice() {
  Registry& r = R();
  {
    std::lock_guard<std::mutex> g(r.lock);
    r.stopping = false;
    r.workWanted = false;
  }
  try {
    r.worker = std::thread(Serve);
  } catch (const std::system_error&) {
    return false;  // no thread for the protocol: the service does not start
  }
  if (g_device.Create("WanLink", wire::kLink, WanLinkRequest)) return true;
  DeleteWanLinkDevice();
  return false;
}

void DeleteWanLinkDevice() {
  g_device.Delete();
  Registry& r = R();
  {
    std::lock_guard<std::mutex> g(r.lock);
    r.stopping = true;
  }
  r.wake.notify_all();
  if (r.worker.joinable()) r.worker.join();
}

}  // namespace orb::host::detail
