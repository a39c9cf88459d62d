// The client calls of the host-API library: each request crosses to the
// host-API driver as its record in the fixed little-endian layout, followed
// by the data area the record names; the answer comes back the same way.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "bytes/bytes.h"
#include "gt4api/gt4api.h"
#include "win32/device.h"
#include "win32/error.h"
#include "win32/handle.h"
#include "win32/module.h"
#include "win32/sync.h"

namespace {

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

using namespace orb::gt4wire;
using orb::bytes::GetLe16;
using orb::bytes::GetLe32;
using orb::bytes::PutLe16;
using orb::bytes::PutLe32;

constexpr DWORD kVersion = 0x00020022;
const char kDevice[] = "\\\\.\\OrbGT4";

// Programs pass the records' sizes on the wire; the records' own sizes in
// this build (with a pointer-sized data pointer) are accepted too.
bool DescSize(DWORD size) { return size == kPrimDescSize || size == sizeof(GT4_PRIM_DESC); }
bool MgrSize(DWORD size) { return size == kMgrRequestSize || size == sizeof(GT4_MGR_REQUEST); }

BOOL Fail(DWORD status) {
  SetLastError(status);
  return FALSE;
}

// The clients this process opened; a call on anything else is refused, and
// a client stays alive while a call on it runs.
//
// A client in wait or poll mode receives in batches: a receive brings every
// piece the driver has queued for it in one exchange (the driver reads each
// as a receive of its own would), and the calls hand them out one piece per
// call from what the library holds, in order. A send's answer brings them
// too: what is queued once the driver has taken the send, unless a receive
// of the client waits in the driver (it is answered first). Only a send made
// while the library holds nothing takes (one at a time): a client that
// sends without reading holds at most one batch, and the rest stays unread
// in the driver, acknowledged to the board only as it is read. Per-session and
// event-queue clients receive one piece per exchange, and their sends bring
// nothing: only a receive of theirs takes what is queued.
struct ClientRecord {
  GT4_CLIENT pub{};
  bool batches = false;
  // The pieces held (under heldLock): the answers' areas one after the
  // other, where each entry begins, the entry handed out next and how much
  // of its data went out already (a call's room smaller than a piece takes
  // it in parts, as the driver cuts a buffer).
  std::mutex heldLock;
  std::vector<BYTE> held;
  std::vector<DWORD> entries;
  DWORD answers = 0;  // batch answers with pieces taken in
  DWORD next = 0;
  DWORD taken = 0;
  bool sendTakes = false;  // a send that takes is on its way
  // Batch receives sent and not answered yet. A send then takes nothing:
  // one that reached the driver before such a receive would take what the
  // receive was to bring first (a session's end among it) and the receive
  // would be handed what followed.
  DWORD batchesOut = 0;
  // Batch receives waiting for the answer of a send that takes. A send then
  // takes nothing either: otherwise a thread that keeps sending would have
  // a send that takes on its way nearly all the time, and the receive would
  // wait for as long as the sends go on.
  DWORD batchesWaiting = 0;
  // Told when a send that takes has its answer (sendTakes cleared): a batch
  // receive waits for it rather than overtake what it brings.
  std::condition_variable sendDone;
  // Cleared once the driver turned down a batch send with a batch receive
  // (one that does not know it): the sends and the receive then go apart.
  std::atomic<bool> sendsWithReceive{true};
  bool Holds() const { return next < entries.size(); }
  // Pieces held, a piece given out in part among them.
  DWORD Pieces() const { return static_cast<DWORD>(entries.size()) - next; }
  GT4_PRIM_DESC Entry(DWORD i) {
    GT4_PRIM_DESC d{};
    DWORD after = 0;
    BatchEntry(held.data(), static_cast<DWORD>(held.size()), entries[i], d, &after);
    return d;
  }
  // Whole primitives held: those whose last piece is still here.
  DWORD HeldPrimitives() {
    DWORD n = 0;
    for (DWORD i = next; i < entries.size(); ++i)
      n += (Entry(i).Flags & (GT4_FLAG_MORE_BUFFERS | GT4_FLAG_BUFFER_CONTINUES)) == 0;
    return n;
  }
  // The area of an answer of `size` bytes, `used` bytes after its record,
  // joins what is held; false (nothing taken) unless the answer is exactly
  // the record and that area, and the area holds whole entries.
  bool Hold(const BYTE* answer, DWORD size, DWORD used) {
    if (size < kPrimDescSize || used != size - kPrimDescSize) return false;
    const BYTE* area = answer + kPrimDescSize;
    BYTE* bytes = const_cast<BYTE*>(area);
    const size_t first = entries.size();
    GT4_PRIM_DESC e{};
    DWORD at = 0, after = 0;
    for (; at < used && BatchEntry(bytes, used, at, e, &after); at = after)
      entries.push_back(static_cast<DWORD>(held.size()) + at);
    if (at != used) {
      entries.resize(first);
      return false;
    }
    if (used == 0) return true;
    held.insert(held.end(), area, area + used);
    ++answers;
    return true;
  }
  // The next piece into the caller's descriptor, cut to its room as the
  // driver would cut it (heldLock held, something held).
  void HandOut(GT4_PRIM_DESC& d) {
    const GT4_PRIM_DESC e = Entry(next);
    const DWORD left = e.Length - taken;
    const DWORD copied = std::min<DWORD>(left, d.Length);
    d.Status = GT4_OK;
    d.Code = e.Code;
    d.Session = e.Session;
    std::memcpy(d.Param, e.Param, sizeof d.Param);
    d.Length = static_cast<WORD>(copied);
    d.Flags = e.Flags;
    if (copied) std::memcpy(d.Data, e.Data + taken, copied);
    if (copied < left) {
      d.Flags |= GT4_FLAG_BUFFER_CONTINUES;
      taken += copied;
    } else {
      ++next;
      taken = 0;
    }
    if (!Holds()) {
      held.clear();
      entries.clear();
      next = 0;
    }
  }
};
// The table (under g_clientsLock) is made with the first client and freed
// with the last, so that a library unloaded with its user leaves nothing
// behind, and nothing is destroyed under a call at the process's end.
std::mutex g_clientsLock;
std::map<GT4_HANDLE, std::shared_ptr<ClientRecord>>* g_clients = nullptr;
std::map<GT4_HANDLE, std::shared_ptr<ClientRecord>>& Clients() {
  if (g_clients == nullptr) g_clients = new std::map<GT4_HANDLE, std::shared_ptr<ClientRecord>>();
  return *g_clients;
}
std::shared_ptr<ClientRecord> Find(GT4_HANDLE h) {
  std::lock_guard<std::mutex> g(g_clientsLock);
  if (g_clients == nullptr) return nullptr;
  auto it = g_clients->find(h);
  return it == g_clients->end() ? nullptr : it->second;
}

// The batch area a receive offers.
constexpr DWORD kBatchArea = 32 * 1024;
// The largest area of a batch send: what its record's length can name.
constexpr DWORD kSendArea = 0xFFFF;
// Whether an entry of a batch send carries the descriptor as a send's
// record and data area carry it.
bool BatchCarries(const GT4_PRIM_DESC& d) {
  if (d.Data && d.Length == 0) return false;
  return kPrimDescSize + (d.Data ? DWORD{d.Length} : 0) <= kSendArea;
}

// Adds the descriptor as the next entry of a batch send's area (`in`, its
// record first); false, adding nothing, when the area cannot hold it.
bool AddSendEntry(std::vector<BYTE>& in, const GT4_PRIM_DESC& d) {
  const DWORD data = d.Data ? d.Length : 0;
  if (!BatchCarries(d) || in.size() + data > kSendArea) return false;
  const size_t at = in.size();
  in.resize(at + kPrimDescSize + data);
  PackPrimDesc(d, &in[at]);
  if (data) std::memcpy(&in[at + kPrimDescSize], d.Data, data);
  return true;
}

// The size of a batch send's area (its record first) for the descriptors
// from the first, as far as AddSendEntry takes them: reserved at once
// rather than grown entry by entry.
size_t SendAreaSize(const GT4_PRIM_DESC* descs, DWORD count) {
  size_t size = kPrimDescSize;
  for (DWORD i = 0; i < count && BatchCarries(descs[i]); ++i) {
    const DWORD data = descs[i].Data ? descs[i].Length : 0;
    if (size + data > kSendArea) break;
    size += kPrimDescSize + data;
  }
  return size;
}

// Writes the area's own record at its front: its length and its data mark.
void SealSendArea(std::vector<BYTE>& in) {
  GT4_PRIM_DESC sends{};
  sends.Length = static_cast<WORD>(in.size() - kPrimDescSize);
  PackPrimDesc(sends, in.data());
  PutLe32(in.data() + kDescData, 1);
}

std::vector<BYTE> PackDesc(const GT4_PRIM_DESC& d) {
  std::vector<BYTE> b(kPrimDescSize);
  PackPrimDesc(d, b.data());
  return b;
}

// The answer to a receive: the record into the caller's descriptor, the
// bytes copied into its data area. A receive the driver ended with a
// host-API status fails with that status.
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

// The answer to a batch receive: its pieces join what the client holds
// (answers come in the order the driver gave them), and the caller's
// descriptor takes the first held. A refusal is the caller's as for a
// receive, unless pieces are held that an earlier answer brought.
struct BatchReceipt {
  std::shared_ptr<ClientRecord> client;
  GT4_PRIM_DESC* desc;
  std::shared_ptr<bool> again;  // the driver found the library behind and nothing is held: ask again
};
DWORD TakeBatch(void* context, const BYTE* out, DWORD size, DWORD* error) {
  std::unique_ptr<BatchReceipt> r(static_cast<BatchReceipt*>(context));
  GT4_PRIM_DESC& d = *r->desc;
  ClientRecord& c = *r->client;
  std::lock_guard<std::mutex> g(c.heldLock);
  --c.batchesOut;
  if (out == nullptr) return 0;  // not sent
  if (*error != ERROR_SUCCESS || size < kPrimDescSize) {
    if (*error == ERROR_SUCCESS) *error = GT4_ERR_HARD_FAILURE;
    return 0;
  }
  const DWORD status = GetLe32(out + kStatus);
  const DWORD used = GetLe16(out + kDescLength);
  if (status == GT4_OK && (used == 0 || !c.Hold(out, size, used))) {
    *error = GT4_ERR_HARD_FAILURE;
    return 0;
  }
  if (c.Holds()) {
    c.HandOut(d);
    return kPrimDescSize;
  }
  if (status == kBatchBehind) {
    *r->again = true;
    *error = status;
    return kPrimDescSize;
  }
  d.Status = status;
  d.Code = GetLe16(out + kDescCode);
  d.Session = GetLe16(out + kDescSession);
  std::memcpy(d.Param, out + kDescParam, sizeof d.Param);
  d.Flags = out[kDescFlags];
  *error = status;
  return kPrimDescSize;
}

// The record of a batch receive for the caller's descriptor (heldLock held).
std::vector<BYTE> BatchRecord(const ClientRecord& c, const GT4_PRIM_DESC& desc) {
  GT4_PRIM_DESC batch = desc;
  batch.Reserved = desc.Length;
  batch.Length = static_cast<WORD>(kBatchArea);
  PutLe32(batch.Param, c.answers);
  std::vector<BYTE> in = PackDesc(batch);
  PutLe32(in.data() + kDescData, 1);
  return in;
}

// The answer to a batch send with a batch receive: the sends' statuses into
// the caller's results (when the driver answered, or the receive was
// cancelled: a request that failed otherwise leaves them as they were), then, when all were sent, the answer of
// the batch receive.
struct SentThenBatchReceipt {
  BatchReceipt batch;
  DWORD* results;
  DWORD count;
};
DWORD TakeSentThenBatch(void* context, const BYTE* out, DWORD size, DWORD* error) {
  std::unique_ptr<SentThenBatchReceipt> r(static_cast<SentThenBatchReceipt*>(context));
  const bool answered = out != nullptr && *error == ERROR_SUCCESS && size >= kPrimDescSize;
  const DWORD status = answered ? GetLe32(out + kStatus) : GT4_OK;
  if (answered && status == kSendsRefused) {
    {
      std::lock_guard<std::mutex> g(r->batch.client->heldLock);
      --r->batch.client->batchesOut;
    }
    const DWORD sent = GetLe16(out + kDescLength);
    if (sent >= r->count || size != kPrimDescSize + kSendStatusSize) {
      *error = GT4_ERR_HARD_FAILURE;
      return 0;
    }
    std::fill(r->results, r->results + sent, GT4_OK);
    r->results[sent] = GetLe32(out + kPrimDescSize);
    *error = GT4_ERR_SENDS_REFUSED;
    return kPrimDescSize;
  }
  // The driver sends before it receives: a receive answered had every send
  // go (a malformed request sent nothing). A cancel ends only a wait, and
  // the driver waits only once every send went: cancelled, all were sent,
  // whatever came back with the cancel.
  if ((answered && status != GT4_ERR_REQUEST) || *error == ERROR_OPERATION_ABORTED)
    std::fill(r->results, r->results + r->count, GT4_OK);
  return TakeBatch(new BatchReceipt(r->batch), out, size, error);
}

// Sends the descriptors as GT4SendPrims does, each one's status into
// results (those after a refusal keep theirs). False when one was refused
// (GT4_ERR_SENDS_REFUSED), or when an exchange failed as a whole (its error;
// the results of what it carried as they were).
bool SendInOrder(GT4_HANDLE client, GT4_PRIM_DESC* descs, DWORD count, DWORD size, DWORD* results) {
  // A refusal writes the refused descriptor's status, a failure as a whole
  // writes none: each is marked first, to tell them apart, and what was
  // not refused gets its own back.
  constexpr DWORD kUnanswered = 0xFFFFFFFF;
  std::vector<DWORD> kept(count);
  for (DWORD i = 0; i < count; ++i) kept[i] = std::exchange(descs[i].Status, kUnanswered);
  DWORD sent = 0;
  const BOOL all = GT4SendPrims(client, descs, count, size, &sent);
  const DWORD error = GetLastError();
  const bool refused = !all && sent < count && descs[sent].Status != kUnanswered;
  for (DWORD i = sent + (refused ? 1 : 0); i < count; ++i) descs[i].Status = kept[i];
  std::fill(results, results + sent, GT4_OK);
  if (refused) {
    results[sent] = descs[sent].Status;
    SetLastError(GT4_ERR_SENDS_REFUSED);
  } else {
    SetLastError(error);
  }
  return all;
}

// The answer to a send that takes: the send's record, and the pieces the
// driver took for the client join what the library holds.
struct SendReceipt {
  std::shared_ptr<ClientRecord> client;
  BYTE record[kPrimDescSize];
};
DWORD TakeSent(void* context, const BYTE* out, DWORD size, DWORD* error) {
  auto* r = static_cast<SendReceipt*>(context);
  if (out == nullptr || *error != ERROR_SUCCESS) return 0;
  const DWORD used = size < kPrimDescSize ? 0 : GetLe32(out + kReserved);
  std::lock_guard<std::mutex> g(r->client->heldLock);
  if (!r->client->Hold(out, size, used)) {
    *error = GT4_ERR_HARD_FAILURE;
    return 0;
  }
  std::memcpy(r->record, out, kPrimDescSize);
  return size;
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

// Sends a request and waits for its answer in `answer` (exactly `size` bytes).
// The system's error when the device does not answer.
bool Exchange(HANDLE device, DWORD code, const std::vector<BYTE>& in, std::vector<BYTE>& answer) {
  Copy c{answer.data(), static_cast<DWORD>(answer.size())};
  DWORD got = 0;
  return orb::win32::DeviceIoControlTo(device, code, in.data(), static_cast<DWORD>(in.size()),
                                       static_cast<DWORD>(answer.size()), TakeCopy, &c, &got, nullptr) != FALSE;
}

// Sends a send or a batch send and waits for its answer's record. A client
// that receives in batches and holds nothing sends it as a send that takes:
// what is queued for it comes along.
bool SendExchange(const std::shared_ptr<ClientRecord>& c, DWORD code, const std::vector<BYTE>& in,
                  std::vector<BYTE>& record) {
  bool takes = false;
  if (c->batches) {
    std::lock_guard<std::mutex> g(c->heldLock);
    takes = !c->Holds() && !c->sendTakes && c->batchesOut == 0 && c->batchesWaiting == 0;
    c->sendTakes = c->sendTakes || takes;
  }
  if (!takes) return Exchange(c->pub.Device, code, in, record);
  AtScopeEnd answered([&c] {
    {
      std::lock_guard<std::mutex> g(c->heldLock);
      c->sendTakes = false;
    }
    c->sendDone.notify_all();
  });
  SendReceipt receipt{c, {}};
  DWORD got = 0;
  const bool ok = orb::win32::DeviceIoControlTo(
                      c->pub.Device, code == IOCTL_GT4_SEND_PRIM ? IOCTL_GT4_SEND_TAKE : IOCTL_GT4_SEND_BATCH_TAKE,
                      in.data(), static_cast<DWORD>(in.size()), kPrimDescSize + kTakeArea, TakeSent, &receipt, &got,
                      nullptr) != FALSE;
  if (ok) std::memcpy(record.data(), receipt.record, kPrimDescSize);
  return ok;
}

}  // namespace

extern "C" {

// Programs ask before every session they open or close: the answer takes no
// handle of the driver's when the process has a client (its device answers
// for the driver), and a driver that refuses an open because all its handles
// are taken is there all the same. 0 only when the device cannot be reached.
DWORD GT4GetVersion() {
  std::shared_ptr<ClientRecord> any;
  {
    std::lock_guard<std::mutex> g(g_clientsLock);
    if (g_clients != nullptr && !g_clients->empty()) any = g_clients->begin()->second;
  }
  DWORD error = GetLastError();
  if (any) {
    std::vector<BYTE> in(kStatusRecSize, 0), answer(kStatusRecSize);
    if (Exchange(any->pub.Device, IOCTL_GT4_GET_STATUS, in, answer)) {
      SetLastError(error);
      return kVersion;
    }
  }
  HANDLE h = CreateFileA(kDevice, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    SetLastError(error);
    return kVersion;
  }
  bool absent = GetLastError() == ERROR_FILE_NOT_FOUND;
  SetLastError(error);
  return absent ? 0 : kVersion;
}

GT4_HANDLE GT4OpenClient(DWORD mode, DWORD, DWORD) {
  HANDLE device = CreateFileA(kDevice, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
  if (device == INVALID_HANDLE_VALUE) return nullptr;
  std::vector<BYTE> rec(kClientRecSize, 0), answer(kClientRecSize);
  PutLe32(&rec[kClientMode], mode);
  if (!Exchange(device, IOCTL_GT4_REGISTER_CLIENT, rec, answer)) {
    DWORD error = GetLastError();
    CloseHandle(device);
    SetLastError(error);
    return nullptr;
  }
  if (DWORD status = GetLe32(&answer[kStatus]); status != GT4_OK) {
    CloseHandle(device);
    SetLastError(status);
    return nullptr;
  }
  auto c = std::make_shared<ClientRecord>();
  c->pub.Device = device;
  c->pub.Mode = mode;
  const DWORD kind = mode & (GT4_MODE_POLL | GT4_MODE_WAIT | GT4_MODE_EVENT_QUEUE);
  c->batches = (kind == GT4_MODE_WAIT || kind == GT4_MODE_POLL || kind == (GT4_MODE_POLL | GT4_MODE_WAIT)) &&
               !((mode & GT4_MODE_PER_SESSION) && kind == GT4_MODE_WAIT);
  std::lock_guard<std::mutex> g(g_clientsLock);
  Clients()[&c->pub] = c;
  return &c->pub;
}

BOOL GT4CloseClient(GT4_HANDLE client) {
  std::shared_ptr<ClientRecord> c;
  {
    std::lock_guard<std::mutex> g(g_clientsLock);
    if (g_clients == nullptr) return Fail(GT4_ERR_BAD_CLIENT);
    auto it = g_clients->find(client);
    if (it == g_clients->end()) return Fail(GT4_ERR_BAD_CLIENT);
    c = it->second;
    g_clients->erase(it);
    if (g_clients->empty()) {
      delete g_clients;
      g_clients = nullptr;
    }
  }
  // Closing the device ends the client in the driver: its sessions are
  // closed on the boards and a receive still waiting ends with an error.
  return CloseHandle(c->pub.Device);
}

BOOL GT4SendPrim(GT4_HANDLE client, GT4_PRIM_DESC* desc, DWORD size) {
  auto c = Find(client);
  if (!c) return Fail(GT4_ERR_BAD_CLIENT);
  if (desc == nullptr || !DescSize(size)) return Fail(GT4_ERR_BAD_ENTRY);
  std::vector<BYTE> in = PackDesc(*desc);
  // A pointer without a length or a length without a pointer is the
  // driver's to refuse; no data travels then.
  if (desc->Data && desc->Length) in.insert(in.end(), desc->Data, desc->Data + desc->Length);
  std::vector<BYTE> answer(kPrimDescSize);
  if (!SendExchange(c, IOCTL_GT4_SEND_PRIM, in, answer)) return FALSE;
  desc->Status = GetLe32(&answer[kStatus]);
  return desc->Status == GT4_OK ? TRUE : Fail(desc->Status);
}

BOOL GT4SendPrims(GT4_HANDLE client, GT4_PRIM_DESC* descs, DWORD count, DWORD size, DWORD* sent) {
  if (sent) *sent = 0;
  auto c = Find(client);
  if (!c) return Fail(GT4_ERR_BAD_CLIENT);
  if ((descs == nullptr && count) || !DescSize(size)) return Fail(GT4_ERR_BAD_ENTRY);
  DWORD done = 0;
  while (done < count) {
    // A descriptor whose data an entry cannot carry as the driver reads a
    // send (a pointer without a length, more than one area holds) goes alone,
    // so that the driver answers it as it answers GT4SendPrim.
    if (!BatchCarries(descs[done])) {
      if (!GT4SendPrim(client, &descs[done], size)) break;
      ++done;
      continue;
    }
    std::vector<BYTE> in;
    in.reserve(SendAreaSize(descs + done, count - done));
    in.resize(kPrimDescSize);
    DWORD taken = 0;
    while (done + taken < count && AddSendEntry(in, descs[done + taken])) ++taken;
    SealSendArea(in);
    std::vector<BYTE> answer(kPrimDescSize);
    if (!SendExchange(c, IOCTL_GT4_SEND_BATCH, in, answer)) break;
    const DWORD status = GetLe32(&answer[kStatus]);
    const DWORD went = GetLe16(&answer[kDescLength]);
    if (went > taken || (status == GT4_OK) != (went == taken)) {  // not an answer to this batch
      SetLastError(GT4_ERR_HARD_FAILURE);
      break;
    }
    for (DWORD i = 0; i < went; ++i) descs[done + i].Status = GT4_OK;
    done += went;
    if (status != GT4_OK) {
      descs[done].Status = status;
      SetLastError(status);
      break;
    }
  }
  if (sent) *sent = done;
  return done == count;
}

DWORD GT4HeldPieces(GT4_HANDLE client) {
  auto c = Find(client);
  if (!c) return 0;
  std::lock_guard<std::mutex> g(c->heldLock);
  return c->Pieces();
}

}  // extern "C"

namespace {

// A receive answered from what the client holds (heldLock held by `g`,
// something held): refused as the driver would refuse it, else the next
// piece, answered at once as the driver answers a receive of a queued piece.
BOOL ReceiveHeld(ClientRecord& c, std::unique_lock<std::mutex>& g, GT4_PRIM_DESC* desc, LPOVERLAPPED overlapped) {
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
  c.HandOut(*desc);
  g.unlock();
  if (overlapped) {
    overlapped->Internal = ERROR_SUCCESS;
    overlapped->InternalHigh = kPrimDescSize;
    if (overlapped->hEvent) SetEvent(overlapped->hEvent);
  }
  return TRUE;
}

}  // namespace

extern "C" {

BOOL GT4GetHeldPrim(GT4_HANDLE client, GT4_PRIM_DESC* desc, DWORD size) {
  auto c = Find(client);
  if (!c) return Fail(GT4_ERR_BAD_CLIENT);
  if (desc == nullptr || !DescSize(size)) return Fail(GT4_ERR_BAD_ENTRY);
  std::unique_lock<std::mutex> g(c->heldLock);
  if (!c->Holds()) return Fail(ERROR_NO_DATA);
  return ReceiveHeld(*c, g, desc, nullptr);
}

BOOL GT4GetPrim(GT4_HANDLE client, GT4_PRIM_DESC* desc, DWORD size, LPOVERLAPPED overlapped) {
  auto c = Find(client);
  if (!c) return Fail(GT4_ERR_BAD_CLIENT);
  if (desc == nullptr || !DescSize(size)) return Fail(GT4_ERR_BAD_ENTRY);
  if (c->batches) {
    std::unique_lock<std::mutex> g(c->heldLock);
    if (c->Holds()) return ReceiveHeld(*c, g, desc, overlapped);
    if (desc->Data && desc->Length != 0) {
      // Asked again while the driver finds the library behind: that is
      // answered at once, never left waiting.
      for (;;) {
        // A send that takes, on its way, brings what is queued first: its
        // answer is waited for, and what it brought is handed out below.
        // Sends made meanwhile take nothing, so the wait ends with the
        // answer of the one on its way.
        {
          ++c->batchesWaiting;
          AtScopeEnd waited([&c] { --c->batchesWaiting; });  // the lock is held again as the wait ends
          c->sendDone.wait(g, [&] { return !c->sendTakes; });
        }
        if (c->Holds()) break;
        std::vector<BYTE> in = BatchRecord(*c, *desc);
        auto again = std::make_shared<bool>(false);
        auto receipt = std::make_unique<BatchReceipt>(BatchReceipt{c, desc, again});
        // Counted only once nothing of ours can throw before the answer
        // routine, which takes the count back, has the receipt.
        ++c->batchesOut;
        g.unlock();
        DWORD got = 0;
        BOOL ok = orb::win32::DeviceIoControlTo(c->pub.Device, IOCTL_GT4_RECV_BATCH, in.data(), kPrimDescSize,
                                                kPrimDescSize + kBatchArea, TakeBatch, receipt.release(), &got,
                                                overlapped);
        // An overlapped receive left pending is answered on the link's
        // reader thread: its answer is not ours to look at here.
        if (ok || overlapped || !*again) return ok;
        g.lock();
        if (c->Holds()) break;  // handed out below
      }
      g.unlock();
      return GT4GetPrim(client, desc, size, overlapped);
    }
  }
  std::vector<BYTE> in = PackDesc(*desc);
  DWORD room = desc->Data ? desc->Length : 0;
  auto* receipt = new Receipt{desc};
  DWORD got = 0;
  BOOL ok = orb::win32::DeviceIoControlTo(c->pub.Device, IOCTL_GT4_RECV_PRIM, in.data(), kPrimDescSize,
                                          kPrimDescSize + room, TakeReceive, receipt, &got, overlapped);
  // The receipt is the answer routine's, whatever the outcome.
  return ok;
}

BOOL GT4SendPrimsThenGet(GT4_HANDLE client, GT4_PRIM_DESC* descs, DWORD count, DWORD size, DWORD* results,
                         GT4_PRIM_DESC* desc, LPOVERLAPPED overlapped) {
  auto c = Find(client);
  if (!c) return Fail(GT4_ERR_BAD_CLIENT);
  if ((count && (descs == nullptr || results == nullptr)) || desc == nullptr || !DescSize(size))
    return Fail(GT4_ERR_BAD_ENTRY);
  // The send area, when one exchange carries every descriptor as GT4SendPrim
  // would send it.
  std::vector<BYTE> in;
  in.reserve(SendAreaSize(descs, count));
  in.resize(kPrimDescSize);
  bool carried = true;
  for (DWORD i = 0; carried && i < count; ++i) carried = AddSendEntry(in, descs[i]);
  // A receive the driver would refuse goes as GT4GetPrim sends it, after the
  // sends; so do both for a client that receives one piece per exchange.
  if (carried && c->batches && c->sendsWithReceive && desc->Data && desc->Length != 0 &&
      desc->Session == GT4_NO_SESSION) {
    std::unique_lock<std::mutex> g(c->heldLock);
    {
      ++c->batchesWaiting;
      AtScopeEnd waited([&c] { --c->batchesWaiting; });
      c->sendDone.wait(g, [&] { return !c->sendTakes; });
    }
    // What the library holds goes out first: then the sends go apart.
    if (!c->Holds()) {
      SealSendArea(in);
      const std::vector<BYTE> receive = BatchRecord(*c, *desc);
      in.insert(in.end(), receive.begin(), receive.end());
      auto again = std::make_shared<bool>(false);
      auto receipt = std::make_unique<SentThenBatchReceipt>(SentThenBatchReceipt{{c, desc, again}, results, count});
      ++c->batchesOut;  // taken back by the answer routine
      g.unlock();
      DWORD got = 0;
      if (orb::win32::DeviceIoControlTo(c->pub.Device, IOCTL_GT4_SEND_BATCH_RECV, in.data(),
                                        static_cast<DWORD>(in.size()), kPrimDescSize + kBatchArea,
                                        TakeSentThenBatch, receipt.release(), &got, overlapped))
        return TRUE;
      if (GetLastError() != ERROR_INVALID_FUNCTION) {
        // Sent: a receive that found the library behind asks again.
        if (overlapped || !*again) return FALSE;
        return GT4GetPrim(client, desc, size, nullptr);
      }
      c->sendsWithReceive = false;  // a driver that does not know the request: nothing was sent
    }
  }
  if (!SendInOrder(client, descs, count, size, results)) return FALSE;
  return GT4GetPrim(client, desc, size, overlapped);
}

BOOL GT4GetStatus(GT4_HANDLE client, void* buffer, DWORD size) {
  auto c = Find(client);
  if (!c) return Fail(GT4_ERR_BAD_CLIENT);
  if (buffer == nullptr || size != sizeof(GT4_STATUS_REC)) return Fail(GT4_ERR_BAD_ENTRY);
  std::vector<BYTE> in(kStatusRecSize, 0), answer(kStatusRecSize);
  if (!Exchange(c->pub.Device, IOCTL_GT4_GET_STATUS, in, answer)) return FALSE;
  DWORD status = GetLe32(&answer[kStatus]);
  if (status == GT4_OK) {
    // What the library holds is unread still, as it is in the driver
    // without batches.
    DWORD held = 0;
    {
      std::lock_guard<std::mutex> g(c->heldLock);
      held = c->HeldPrimitives();
    }
    PutLe16(&answer[kStatusClientUnread], static_cast<WORD>(GetLe16(&answer[kStatusClientUnread]) + held));
    PutLe32(&answer[kStatusUnread], GetLe32(&answer[kStatusUnread]) + held);
  }
  std::memcpy(buffer, answer.data(), kStatusRecSize);
  return status == GT4_OK ? TRUE : Fail(status);
}

BOOL GT4MgrRequest(GT4_HANDLE client, GT4_MGR_REQUEST* req, DWORD size) {
  auto c = Find(client);
  if (!c) return Fail(GT4_ERR_BAD_CLIENT);
  if (req == nullptr || !MgrSize(size)) return Fail(GT4_ERR_BAD_ENTRY);
  std::vector<BYTE> in(kMgrRequestSize);
  PackMgrRequest(*req, in.data());
  DWORD area = req->Data ? req->Size : 0;
  if (area) in.insert(in.end(), req->Data, req->Data + area);
  std::vector<BYTE> answer(kMgrRequestSize + area);
  if (!Exchange(c->pub.Device, IOCTL_GT4_REGISTRY, in, answer)) return FALSE;
  req->Status = GetLe32(&answer[kStatus]);
  req->Request = GetLe32(&answer[kMgrRequest]);
  req->Answer = GetLe32(&answer[kMgrAnswer]);
  req->Returned = GetLe32(&answer[kMgrReturned]);
  if (area) std::memcpy(req->Data, answer.data() + kMgrRequestSize, area);
  return req->Status == GT4_OK ? TRUE : Fail(req->Status);
}

}  // extern "C"

// Programs import the library by ordinal.
extern "C" const PairEntry OrbModuleOrdinals[] = {
    {1, "GT4GetVersion"}, {2, "GT4OpenClient"}, {3, "GT4CloseClient"}, {4, "GT4SendPrim"},
    {5, "GT4GetPrim"},    {6, "GT4GetStatus"},  {7, "GT4MgrRequest"},  {8, "GT4GetConfig"},
    {9, "GT4GetCardHRes"}, {10, "GT4GetCardDesc"}, PairTableEnd()};
