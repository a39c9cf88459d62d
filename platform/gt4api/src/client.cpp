// A client of this process and what the library holds for it. Each request
// crosses to the host-API driver as its record in the fixed little-endian
// layout, followed by the data area the record names; the answer comes back
// the same way. A client that receives in batches reaches the driver through
// the exchange (gt4api/wire.h) wherever one exchange does the work of
// several requests.
#include "client.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "bytes/bytes.h"
#include "win32/device.h"
#include "win32/error.h"
#include "win32/handle.h"
#include "win32/sync.h"

namespace orb::gt4api {

namespace {

using namespace orb::bytes;
using namespace orb::gt4wire;

// Runs a routine as the scope ends, however it ends: a count or a flag set
// for the length of an exchange is put back even when the exchange throws.
template <class Routine>
class AtScopeEnd {
 public:
  explicit AtScopeEnd(Routine r) : routine_(std::move(r)) {}
  AtScopeEnd(const AtScopeEnd&) = delete;
  AtScopeEnd& operator=(const AtScopeEnd&) = delete;
  ~AtScopeEnd() { routine_(); }

 private:
  Routine routine_;
};

// The piece area a receive offers, and a send that takes.
constexpr DWORD kBatchArea = 32 * 1024;
constexpr DWORD kTakeArea = 32 * 1024;
// The largest send area the library makes.
constexpr DWORD kSendArea = 0xFFFF;

DWORD DataOf(const GT4_PRIM_DESC& d) { return d.Data ? d.Length : 0; }

// Whether an entry of a send area carries the descriptor as a send's record
// and data area carry it (a pointer without a length does not: the driver
// would take the entry for a send without data, where it refuses the send).
bool Carries(const GT4_PRIM_DESC& d) {
  if (d.Data && d.Length == 0) return false;
  return kPrimDescSize + DataOf(d) <= kSendArea;
}

// The size of a send area for the descriptors from the first, as far as
// ExchangeIn::Add takes them: reserved at once rather than grown entry by
// entry.
size_t SendAreaSize(const GT4_PRIM_DESC* descs, DWORD count) {
  size_t size = 0;
  for (DWORD i = 0; i < count && Carries(descs[i]); ++i) {
    if (size + kPrimDescSize + DataOf(descs[i]) > kSendArea) break;
    size += kPrimDescSize + DataOf(descs[i]);
  }
  return size;
}

std::vector<BYTE> PackDesc(const GT4_PRIM_DESC& d) {
  std::vector<BYTE> b(kPrimDescSize);
  PackPrimDesc(d, b.data());
  return b;
}

// The answer to a receive of one piece: the record into the caller's
// descriptor, the bytes copied into its data area. A receive the driver
// ended with a host-API status fails with that status.
struct Receipt {
  GT4_PRIM_DESC* desc;
};
DWORD TakeReceive(void* context, const BYTE* out, DWORD size, DWORD* error) {
  std::unique_ptr<Receipt> r(static_cast<Receipt*>(context));
  GT4_PRIM_DESC& d = *r->desc;
  if (out == nullptr) return 0;  // not sent
  if (*error != ERROR_SUCCESS || size < kPrimDescSize) {
    if (*error == ERROR_SUCCESS) *error = GT4_ERR_HARD_FAILURE;
    return 0;
  }
  DWORD room = d.Length;
  d.Status = GetLe32(out + kStatus);
  d.Code = GetLe16(out + kDescCode);
  d.Session = GetLe16(out + kDescSession);
  std::memcpy(d.Param, out + kDescParam, sizeof d.Param);
  d.Flags = out[kDescFlags];
  DWORD copied = size - kPrimDescSize;
  if (d.Status == GT4_OK) {
    d.Length = GetLe16(out + kDescLength);
    if (copied > room || copied != d.Length) {
      *error = GT4_ERR_HARD_FAILURE;
      return 0;
    }
    if (copied) std::memcpy(d.Data, out + kPrimDescSize, copied);
  } else {
    *error = d.Status;
  }
  return kPrimDescSize;
}

// A plain answer: the record (and data area) copied back into the caller's
// buffer.
struct Copy {
  BYTE* out;
  DWORD size;
};
DWORD TakeCopy(void* context, const BYTE* out, DWORD size, DWORD* error) {
  auto* c = static_cast<Copy*>(context);
  if (*error == ERROR_SUCCESS && size != c->size) *error = GT4_ERR_HARD_FAILURE;
  if (*error == ERROR_SUCCESS) std::memcpy(c->out, out, size);
  return size;
}

// The table of the clients (under g_clientsLock) is made with the first
// client and freed with the last, so that a library unloaded with its user
// leaves nothing behind, and nothing is destroyed under a call at the
// process's end.
std::mutex g_clientsLock;
std::map<GT4_HANDLE, std::shared_ptr<Client>>* g_clients = nullptr;

}  // namespace

// An exchange's input as it is made: room for its record, then the send
// area's entries.
class ExchangeIn {
 public:
  explicit ExchangeIn(size_t area) {
    bytes_.reserve(kExchangeRecSize + area);
    bytes_.resize(kExchangeRecSize);
  }
  // Adds the descriptor as the next entry; false, adding nothing, when the
  // area cannot carry it.
  bool Add(const GT4_PRIM_DESC& d) {
    const DWORD data = DataOf(d);
    if (!Carries(d) || bytes_.size() - kExchangeRecSize + kPrimDescSize + data > kSendArea) return false;
    const size_t at = bytes_.size();
    bytes_.resize(at + kPrimDescSize + data);
    PackPrimDesc(d, &bytes_[at]);
    if (data) std::memcpy(&bytes_[at + kPrimDescSize], d.Data, data);
    ++count_;
    return true;
  }
  DWORD Count() const { return count_; }
  // The input with its record written at its front; the record's sends and
  // send area are the entries'.
  const std::vector<BYTE>& Sealed(ExchangeRecord& x) {
    x.Sends = static_cast<WORD>(count_);
    x.SendArea = static_cast<DWORD>(bytes_.size() - kExchangeRecSize);
    PackExchange(x, bytes_.data());
    return bytes_;
  }

 private:
  std::vector<BYTE> bytes_;
  DWORD count_ = 0;
};

bool DescSize(DWORD size) { return size == kPrimDescSize || size == sizeof(GT4_PRIM_DESC); }

bool Request(HANDLE device, DWORD code, const std::vector<BYTE>& in, std::vector<BYTE>& answer) {
  Copy c{answer.data(), static_cast<DWORD>(answer.size())};
  DWORD got = 0;
  return orb::win32::DeviceIoControlTo(device, code, in.data(), static_cast<DWORD>(in.size()),
                                       static_cast<DWORD>(answer.size()), TakeCopy, &c, &got, nullptr) != FALSE;
}

std::shared_ptr<Client> Find(GT4_HANDLE handle) {
  std::lock_guard<std::mutex> g(g_clientsLock);
  if (g_clients == nullptr) return nullptr;
  auto it = g_clients->find(handle);
  return it == g_clients->end() ? nullptr : it->second;
}

std::shared_ptr<Client> AnyClient() {
  std::lock_guard<std::mutex> g(g_clientsLock);
  return g_clients != nullptr && !g_clients->empty() ? g_clients->begin()->second : nullptr;
}

void Add(const std::shared_ptr<Client>& client) {
  std::lock_guard<std::mutex> g(g_clientsLock);
  if (g_clients == nullptr) g_clients = new std::map<GT4_HANDLE, std::shared_ptr<Client>>();
  (*g_clients)[client->Handle()] = client;
}

std::shared_ptr<Client> Remove(GT4_HANDLE handle) {
  std::lock_guard<std::mutex> g(g_clientsLock);
  if (g_clients == nullptr) return nullptr;
  auto it = g_clients->find(handle);
  if (it == g_clients->end()) return nullptr;
  std::shared_ptr<Client> c = it->second;
  g_clients->erase(it);
  if (g_clients->empty()) {
    delete g_clients;
    g_clients = nullptr;
  }
  return c;
}

// ---- the client ----------------------------------------------------------------------

Client::Client(HANDLE device, DWORD mode) {
  pub_.Device = device;
  pub_.Mode = mode;
  const DWORD kind = mode & (GT4_MODE_POLL | GT4_MODE_WAIT | GT4_MODE_EVENT_QUEUE);
  batches_ = (kind == GT4_MODE_WAIT || kind == GT4_MODE_POLL || kind == (GT4_MODE_POLL | GT4_MODE_WAIT)) &&
             !((mode & GT4_MODE_PER_SESSION) && kind == GT4_MODE_WAIT);
}

GT4_PRIM_DESC Client::Entry(DWORD i) {
  GT4_PRIM_DESC d{};
  DWORD after = 0;
  BatchEntry(held_.data(), static_cast<DWORD>(held_.size()), entries_[i], d, &after);
  return d;
}

// Whole primitives held: those whose last piece is still here.
DWORD Client::HeldPrimitives() {
  DWORD n = 0;
  for (DWORD i = next_; i < entries_.size(); ++i)
    n += (Entry(i).Flags & (GT4_FLAG_MORE_BUFFERS | GT4_FLAG_BUFFER_CONTINUES)) == 0;
  return n;
}

// The piece area of an answer, `used` bytes, joins what is held; false
// (nothing taken) unless it holds whole entries.
bool Client::Hold(const BYTE* area, DWORD used) {
  if (used == 0) return true;
  BYTE* bytes = const_cast<BYTE*>(area);
  const size_t first = entries_.size();
  GT4_PRIM_DESC e{};
  DWORD at = 0, after = 0;
  for (; at < used && BatchEntry(bytes, used, at, e, &after); at = after)
    entries_.push_back(static_cast<DWORD>(held_.size()) + at);
  if (at != used) {
    entries_.resize(first);
    return false;
  }
  held_.insert(held_.end(), area, area + used);
  ++answers_;
  return true;
}

// The next piece into the caller's descriptor, cut to its room as the
// driver would cut it (heldLock_ held, something held).
void Client::HandOut(GT4_PRIM_DESC& d) {
  const GT4_PRIM_DESC e = Entry(next_);
  const DWORD left = e.Length - taken_;
  const DWORD copied = std::min<DWORD>(left, d.Length);
  d.Status = GT4_OK;
  d.Code = e.Code;
  d.Session = e.Session;
  std::memcpy(d.Param, e.Param, sizeof d.Param);
  d.Length = static_cast<WORD>(copied);
  d.Flags = e.Flags;
  if (copied) std::memcpy(d.Data, e.Data + taken_, copied);
  if (copied < left) {
    d.Flags |= GT4_FLAG_BUFFER_CONTINUES;
    taken_ += copied;
  } else {
    ++next_;
    taken_ = 0;
  }
  if (!Holds()) {
    held_.clear();
    entries_.clear();
    next_ = 0;
  }
}

// A receive answered from what the client holds (heldLock_ held by `g`,
// something held): refused as the driver would refuse it, else the next
// piece, answered at once as the driver answers a receive of a queued piece.
BOOL Client::HandOutNow(std::unique_lock<std::mutex>& g, GT4_PRIM_DESC* desc, LPOVERLAPPED overlapped) {
  DWORD refused = GT4_OK;
  if (!desc->Data || desc->Length == 0) {
    refused = GT4_ERR_REQUEST;
  } else if (desc->Session != GT4_NO_SESSION) {
    refused = GT4_ERR_BAD_MGR_REF;
  }
  if (refused != GT4_OK) {
    desc->Status = refused;
    return Fail(refused);
  }
  HandOut(*desc);
  g.unlock();
  if (overlapped) {
    overlapped->Internal = ERROR_SUCCESS;
    overlapped->InternalHigh = kPrimDescSize;
    if (overlapped->hEvent) SetEvent(overlapped->hEvent);
  }
  return TRUE;
}

void Client::AwaitSendsThatTake(std::unique_lock<std::mutex>& g) {
  ++batchesWaiting_;
  AtScopeEnd waited([this] { --batchesWaiting_; });  // the lock is held again as the wait ends
  sendDone_.wait(g, [this] { return !sendTakes_; });
}

// ---- sends ----------------------------------------------------------------------------

// The answer to an exchange of sends: their statuses, the record, and the
// pieces a send that takes brought, which join what the library holds (in
// the order the driver answered).
struct Client::SendAnswer {
  Client* client;
  DWORD count;
  DWORD* statuses;
  ExchangeRecord record;
};

DWORD Client::TakeSendAnswer(void* context, const BYTE* out, DWORD size, DWORD* error) {
  auto* a = static_cast<SendAnswer*>(context);
  if (out == nullptr || *error != ERROR_SUCCESS) return 0;
  const DWORD fixed = kExchangeRecSize + kExchangeStatusSize * a->count;
  ExchangeRecord x;
  if (size >= kExchangeRecSize) UnpackExchange(out, x);
  if (size < fixed || size != fixed + x.PieceArea || x.Sends > a->count) {
    *error = GT4_ERR_HARD_FAILURE;
    return 0;
  }
  if (x.PieceArea != 0) {
    std::lock_guard<std::mutex> g(a->client->heldLock_);
    if (!a->client->Hold(out + fixed, x.PieceArea)) {
      *error = GT4_ERR_HARD_FAILURE;
      return 0;
    }
  }
  for (DWORD i = 0; i < a->count; ++i) a->statuses[i] = GetLe32(out + kExchangeRecSize + kExchangeStatusSize * i);
  a->record = x;
  return size;
}

// Sends the entries in one exchange and waits for its answer: the record
// into `*record`, each send's status into `statuses`; a send that takes
// (StartTake) brings what is queued for the client along.
bool Client::SendsExchange(ExchangeIn& in, bool takes, DWORD* statuses, ExchangeRecord* record) {
  AtScopeEnd answered([this, takes] {
    if (takes) EndTake();
  });
  ExchangeRecord x;
  x.Then = takes ? kThenTake : kThenNothing;
  x.PieceArea = takes ? kTakeArea : 0;
  const std::vector<BYTE>& bytes = in.Sealed(x);
  SendAnswer answer{this, in.Count(), statuses, {}};
  DWORD got = 0;
  if (!orb::win32::DeviceIoControlTo(pub_.Device, IOCTL_GT4_EXCHANGE, bytes.data(), static_cast<DWORD>(bytes.size()),
                                     static_cast<DWORD>(ExchangeOutput(x)), TakeSendAnswer, &answer, &got, nullptr))
    return false;
  *record = answer.record;
  return true;
}

// A client that receives in batches and holds nothing sends as a send that
// takes (one at a time, and not while a batch receive is on its way or
// waits for one): what is queued for it comes along. Whether this one does;
// if so, EndTake once it has its answer.
bool Client::StartTake() {
  if (!Batches()) return false;
  std::lock_guard<std::mutex> g(heldLock_);
  const bool takes = !Holds() && !sendTakes_ && batchesOut_ == 0 && batchesWaiting_ == 0;
  sendTakes_ = sendTakes_ || takes;
  return takes;
}

bool Client::Unknown() {
  if (GetLastError() != ERROR_INVALID_FUNCTION) return false;
  exchanges_ = false;
  return true;
}

void Client::EndTake() {
  {
    std::lock_guard<std::mutex> g(heldLock_);
    sendTakes_ = false;
  }
  sendDone_.notify_all();
}

BOOL Client::Send(GT4_PRIM_DESC* desc) {
  // A send that takes goes as an exchange of its one send.
  if (Carries(*desc) && StartTake()) {
    ExchangeIn in(kPrimDescSize + DataOf(*desc));
    in.Add(*desc);
    DWORD status = GT4_OK;
    ExchangeRecord rec;
    if (SendsExchange(in, true, &status, &rec)) {
      if ((rec.Status == GT4_OK) != (rec.Sends == 1)) return Fail(GT4_ERR_HARD_FAILURE);
      desc->Status = status;
      return status == GT4_OK ? TRUE : Fail(status);
    }
    if (!Unknown()) return FALSE;
  }
  std::vector<BYTE> in = PackDesc(*desc);
  // A pointer without a length or a length without a pointer is the
  // driver's to refuse; no data travels then.
  if (desc->Data && desc->Length) in.insert(in.end(), desc->Data, desc->Data + desc->Length);
  std::vector<BYTE> answer(kPrimDescSize);
  if (!Request(pub_.Device, IOCTL_GT4_SEND_PRIM, in, answer)) return FALSE;
  desc->Status = GetLe32(&answer[kStatus]);
  return desc->Status == GT4_OK ? TRUE : Fail(desc->Status);
}

BOOL Client::SendMany(GT4_PRIM_DESC* descs, DWORD count, DWORD* sent) {
  DWORD done = 0;
  std::vector<DWORD> statuses;
  while (done < count) {
    // A descriptor whose data an entry cannot carry as the driver reads a
    // send (a pointer without a length, more than one area holds) goes alone,
    // so that the driver answers it as it answers GT4SendPrim.
    if (!Carries(descs[done]) || !exchanges_) {
      if (!Send(&descs[done])) break;
      ++done;
      continue;
    }
    ExchangeIn in(SendAreaSize(descs + done, count - done));
    while (done + in.Count() < count && in.Add(descs[done + in.Count()])) {
    }
    const DWORD taken = in.Count();
    statuses.assign(taken, kExchangeNotSent);
    ExchangeRecord rec;
    if (!SendsExchange(in, StartTake(), statuses.data(), &rec)) {
      if (Unknown()) continue;  // nothing went: they go alone
      break;
    }
    const DWORD went = rec.Sends;
    if (rec.Status != GT4_OK && rec.Status != kSendsRefused) {  // refused as a whole
      SetLastError(rec.Status);
      break;
    }
    if (went > taken || (rec.Status == GT4_OK) != (went == taken)) {  // not an answer to this exchange
      SetLastError(GT4_ERR_HARD_FAILURE);
      break;
    }
    for (DWORD i = 0; i < went; ++i) descs[done + i].Status = GT4_OK;
    done += went;
    if (rec.Status != GT4_OK) {
      descs[done].Status = statuses[went];
      SetLastError(statuses[went]);
      break;
    }
  }
  if (sent) *sent = done;
  return done == count;
}

// ---- receives ---------------------------------------------------------------------------

// The answer to an exchange that ends in a batch receive: the sends'
// statuses into the caller's results (when the driver answered, or the
// receive was cancelled: a request that failed otherwise leaves them as
// they were), then, when all were sent, the batch receive's: its pieces
// join what the client holds (answers come in the order the driver gave
// them), and the caller's descriptor takes the first held. A refusal is the
// caller's as for a receive, unless pieces are held that an earlier answer
// brought.
struct Client::ReceiveAnswer {
  std::shared_ptr<Client> client;
  GT4_PRIM_DESC* desc;
  std::shared_ptr<bool> again;  // the driver found the library behind and nothing is held: ask again
  DWORD* results;
  DWORD count;
};

DWORD Client::TakeReceiveAnswer(void* context, const BYTE* out, DWORD size, DWORD* error) {
  std::unique_ptr<ReceiveAnswer> a(static_cast<ReceiveAnswer*>(context));
  Client& c = *a->client;
  GT4_PRIM_DESC& d = *a->desc;
  const DWORD fixed = kExchangeRecSize + kExchangeStatusSize * a->count;
  const bool answered = out != nullptr && *error == ERROR_SUCCESS && size >= fixed;
  ExchangeRecord x;
  if (answered) UnpackExchange(out, x);
  if (answered && x.Status == kSendsRefused) {
    {
      std::lock_guard<std::mutex> g(c.heldLock_);
      --c.batchesOut_;
    }
    if (x.Sends >= a->count || size != fixed) {
      *error = GT4_ERR_HARD_FAILURE;
      return 0;
    }
    for (DWORD i = 0; i <= x.Sends; ++i) a->results[i] = GetLe32(out + kExchangeRecSize + kExchangeStatusSize * i);
    *error = kSendsRefused;
    return kPrimDescSize;
  }
  // The driver sends before it receives: a receive answered had every send
  // go (a malformed request sent nothing). A cancel ends only a wait, and
  // the driver waits only once every send went: cancelled, all were sent,
  // whatever came back with the cancel.
  if ((answered && x.Status != GT4_ERR_REQUEST) || *error == ERROR_OPERATION_ABORTED)
    std::fill(a->results, a->results + a->count, GT4_OK);
  std::lock_guard<std::mutex> g(c.heldLock_);
  --c.batchesOut_;
  if (out == nullptr) return 0;  // not sent
  if (!answered) {
    if (*error == ERROR_SUCCESS) *error = GT4_ERR_HARD_FAILURE;
    return 0;
  }
  if (x.Status == GT4_OK && (x.PieceArea == 0 || size != fixed + x.PieceArea || !c.Hold(out + fixed, x.PieceArea))) {
    *error = GT4_ERR_HARD_FAILURE;
    return 0;
  }
  if (c.Holds()) {
    c.HandOut(d);
    return kPrimDescSize;
  }
  if (x.Status == kBatchBehind) {
    *a->again = true;
    *error = x.Status;
    return kPrimDescSize;
  }
  d.Status = x.Status;
  *error = x.Status;
  return kPrimDescSize;
}

// Sends the exchange of the entries and its batch receive for the caller's
// descriptor (heldLock_ held by `g`, given up here; nothing held).
BOOL Client::ReceiveExchange(ExchangeIn& in, DWORD* results, GT4_PRIM_DESC* desc, LPOVERLAPPED overlapped,
                             std::unique_lock<std::mutex>& g, const std::shared_ptr<bool>& again) {
  ExchangeRecord x;
  x.Then = kThenReceive;
  x.Session = desc->Session;
  x.Room = desc->Length;
  x.Answers = answers_;
  x.PieceArea = kBatchArea;
  const std::vector<BYTE>& bytes = in.Sealed(x);
  auto answer = std::make_unique<ReceiveAnswer>(ReceiveAnswer{shared_from_this(), desc, again, results, in.Count()});
  // Counted only once nothing of ours can throw before the answer routine,
  // which takes the count back, has the receipt.
  ++batchesOut_;
  g.unlock();
  DWORD got = 0;
  // An overlapped receive left pending is answered on the link's reader
  // thread: its answer is not ours to look at here.
  return orb::win32::DeviceIoControlTo(pub_.Device, IOCTL_GT4_EXCHANGE, bytes.data(),
                                       static_cast<DWORD>(bytes.size()), static_cast<DWORD>(ExchangeOutput(x)),
                                       TakeReceiveAnswer, answer.release(), &got, overlapped);
}

BOOL Client::Receive(GT4_PRIM_DESC* desc, LPOVERLAPPED overlapped) {
  if (batches_) {
    std::unique_lock<std::mutex> g(heldLock_);
    if (Holds()) return HandOutNow(g, desc, overlapped);
    if (exchanges_ && desc->Data && desc->Length != 0) {
      // Asked again while the driver finds the library behind: that is
      // answered at once, never left waiting.
      for (;;) {
        // A send that takes, on its way, brings what is queued first: its
        // answer is waited for, and what it brought is handed out below.
        // Sends made meanwhile take nothing, so the wait ends with the
        // answer of the one on its way.
        AwaitSendsThatTake(g);
        if (Holds()) break;
        ExchangeIn none(0);
        auto again = std::make_shared<bool>(false);
        const BOOL ok = ReceiveExchange(none, nullptr, desc, overlapped, g, again);
        if (!ok && Unknown()) return Receive(desc, overlapped);  // one piece at a time then
        if (ok || overlapped || !*again) return ok;
        g.lock();
        if (Holds()) break;
      }
      return HandOutNow(g, desc, overlapped);
    }
  }
  std::vector<BYTE> in = PackDesc(*desc);
  DWORD room = desc->Data ? desc->Length : 0;
  auto* receipt = new Receipt{desc};
  DWORD got = 0;
  // The receipt is the answer routine's, whatever the outcome.
  return orb::win32::DeviceIoControlTo(pub_.Device, IOCTL_GT4_RECV_PRIM, in.data(), kPrimDescSize,
                                       kPrimDescSize + room, TakeReceive, receipt, &got, overlapped);
}

BOOL Client::ReceiveHeld(GT4_PRIM_DESC* desc) {
  std::unique_lock<std::mutex> g(heldLock_);
  if (!Holds()) return Fail(ERROR_NO_DATA);
  return HandOutNow(g, desc, nullptr);
}

DWORD Client::HeldPieces() {
  std::lock_guard<std::mutex> g(heldLock_);
  return Pieces();
}

// Sends the descriptors as SendMany does, each one's status into results
// (those after a refusal keep theirs). False when one was refused
// (kSendsRefused), or when an exchange failed as a whole (its error;
// the results of what it carried as they were).
bool Client::SendInOrder(GT4_PRIM_DESC* descs, DWORD count, DWORD* results) {
  // A refusal writes the refused descriptor's status, a failure as a whole
  // writes none: each is marked first, to tell them apart, and what was
  // not refused gets its own back.
  constexpr DWORD kUnanswered = 0xFFFFFFFF;
  std::vector<DWORD> kept(count);
  for (DWORD i = 0; i < count; ++i) kept[i] = std::exchange(descs[i].Status, kUnanswered);
  DWORD sent = 0;
  const BOOL all = SendMany(descs, count, &sent);
  const DWORD error = GetLastError();
  const bool refused = !all && sent < count && descs[sent].Status != kUnanswered;
  for (DWORD i = sent + (refused ? 1 : 0); i < count; ++i) descs[i].Status = kept[i];
  std::fill(results, results + sent, GT4_OK);
  if (refused) {
    results[sent] = descs[sent].Status;
    SetLastError(kSendsRefused);
  } else {
    SetLastError(error);
  }
  return all;
}

BOOL Client::SendManyThenReceive(GT4_PRIM_DESC* descs, DWORD count, DWORD* results, GT4_PRIM_DESC* desc,
                                 LPOVERLAPPED overlapped) {
  // The sends and the receive in one exchange when it carries every
  // descriptor as GT4SendPrim would send it, and a batch receive takes the
  // receive.
  ExchangeIn in(SendAreaSize(descs, count));
  bool carried = true;
  for (DWORD i = 0; carried && i < count; ++i) carried = in.Add(descs[i]);
  if (carried && Batches() && desc->Data && desc->Length != 0 && desc->Session == GT4_NO_SESSION) {
    std::unique_lock<std::mutex> g(heldLock_);
    AwaitSendsThatTake(g);
    // What the library holds goes out first: then the sends go apart.
    if (!Holds()) {
      auto again = std::make_shared<bool>(false);
      if (ReceiveExchange(in, results, desc, overlapped, g, again)) return TRUE;
      // A driver that does not know the exchange did nothing: the sends,
      // then the receive, go apart.
      if (!Unknown()) {
        // Sent: a receive that found the library behind asks again.
        if (overlapped || !*again) return FALSE;
        return Receive(desc, nullptr);
      }
    }
  }
  // A receive the driver would refuse goes as GT4GetPrim sends it, after the
  // sends; so do both for a client that receives one piece per exchange.
  if (!SendInOrder(descs, count, results)) return FALSE;
  return Receive(desc, overlapped);
}

BOOL Client::Status(void* buffer) {
  std::vector<BYTE> in(kStatusRecSize, 0), answer(kStatusRecSize);
  if (!Request(pub_.Device, IOCTL_GT4_GET_STATUS, in, answer)) return FALSE;
  DWORD status = GetLe32(&answer[kStatus]);
  if (status == GT4_OK) {
    // What the library holds is unread still, as it is in the driver
    // without batches.
    DWORD held = 0;
    {
      std::lock_guard<std::mutex> g(heldLock_);
      held = HeldPrimitives();
    }
    PutLe16(&answer[kStatusClientUnread], static_cast<WORD>(GetLe16(&answer[kStatusClientUnread]) + held));
    PutLe32(&answer[kStatusUnread], GetLe32(&answer[kStatusUnread]) + held);
  }
  std::memcpy(buffer, answer.data(), kStatusRecSize);
  return status == GT4_OK ? TRUE : Fail(status);
}

}  // namespace orb::gt4api
