// A client of this process: its open device and, for a client that receives
// in batches, the pieces the library holds for it. The library's calls, the
// numbered ones and its own, are thin calls on it.
//
// A client in wait or poll mode receives in batches: a receive brings every
// piece the driver has queued for it in one exchange (the driver reads each
// as a receive of its own would), and the calls hand them out one piece per
// call from what the library holds, in order. A send's answer brings them
// too: what is queued once the driver has taken the send, unless a receive
// of the client waits in the driver (it is answered first). Only a send made
// while the library holds nothing takes (one at a time): a client that
// sends without reading holds at most one batch, and the rest stays unread
// in the driver, acknowledged to the board only as it is read. Per-session
// and event-queue clients receive one piece per exchange, and their sends
// bring nothing: only a receive of theirs takes what is queued.
#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "gt4api/gt4api.h"
#include "win32/error.h"

namespace orb::gt4api {

// The host-API status (or the system's error) as the thread's last error; FALSE.
using orb::win32::Fail;

// Programs pass the records' sizes on the wire; the records' own sizes in
// this build (with a pointer-sized data pointer) are accepted too.
bool DescSize(DWORD size);

// Sends a request and waits for its answer in `answer` (exactly its size).
// The system's error when the device does not answer.
bool Request(HANDLE device, DWORD code, const std::vector<BYTE>& in, std::vector<BYTE>& answer);

class ExchangeIn;

class Client : public std::enable_shared_from_this<Client> {
 public:
  Client(HANDLE device, DWORD mode);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // What a program holds: the client's handle.
  GT4_HANDLE Handle() { return &pub_; }
  HANDLE Device() const { return pub_.Device; }

  // The calls, each on a record its caller checked.
  // GT4SendPrim.
  BOOL Send(GT4_PRIM_DESC* desc);
  // GT4SendPrims.
  BOOL SendMany(GT4_PRIM_DESC* descs, DWORD count, DWORD* sent);
  // GT4GetPrim.
  BOOL Receive(GT4_PRIM_DESC* desc, LPOVERLAPPED overlapped);
  // GT4GetHeldPrim: FALSE with ERROR_NO_DATA when nothing is held.
  BOOL ReceiveHeld(GT4_PRIM_DESC* desc);
  // GT4HeldPieces.
  DWORD HeldPieces();
  // GT4SendPrimsThenGet.
  BOOL SendManyThenReceive(GT4_PRIM_DESC* descs, DWORD count, DWORD* results, GT4_PRIM_DESC* desc,
                           LPOVERLAPPED overlapped);
  // GT4GetStatus: the driver's status record with what the library holds
  // counted as unread.
  BOOL Status(void* buffer);

 private:
  struct SendAnswer;
  struct ReceiveAnswer;
  static DWORD TakeSendAnswer(void* context, const BYTE* out, DWORD size, DWORD* error);
  static DWORD TakeReceiveAnswer(void* context, const BYTE* out, DWORD size, DWORD* error);

  // Under heldLock_.
  bool Holds() const { return next_ < entries_.size(); }
  DWORD Pieces() const { return static_cast<DWORD>(entries_.size()) - next_; }
  GT4_PRIM_DESC Entry(DWORD i);
  DWORD HeldPrimitives();
  bool Hold(const BYTE* area, DWORD used);
  void HandOut(GT4_PRIM_DESC& d);
  BOOL HandOutNow(std::unique_lock<std::mutex>& g, GT4_PRIM_DESC* desc, LPOVERLAPPED overlapped);
  // Waits (heldLock_ held by `g`) until no send that takes is on its way.
  void AwaitSendsThatTake(std::unique_lock<std::mutex>& g);

  // Whether the client makes its requests in batches now (its mode, and a
  // driver that knows the exchange).
  bool Batches() const { return batches_ && exchanges_.load(std::memory_order_relaxed); }
  // After an exchange that failed as a whole: true when the driver does not
  // know it (nothing was done), and the client makes no more.
  bool Unknown();
  // A send about to go takes what is queued (true; EndTake once answered)
  // or not.
  bool StartTake();
  void EndTake();
  bool SendsExchange(ExchangeIn& in, bool takes, DWORD* statuses, gt4wire::ExchangeRecord* record);
  bool SendInOrder(GT4_PRIM_DESC* descs, DWORD count, DWORD* results);
  BOOL ReceiveExchange(ExchangeIn& in, DWORD* results, GT4_PRIM_DESC* desc, LPOVERLAPPED overlapped,
                       std::unique_lock<std::mutex>& g, const std::shared_ptr<bool>& again);

  GT4_CLIENT pub_{};
  bool batches_ = false;
  // Cleared once the driver turned the exchange down (one that does not know
  // it, having done nothing): the client then makes the requests apart.
  std::atomic<bool> exchanges_{true};
  // The pieces held (under heldLock_): the answers' areas one after the
  // other, where each entry begins, the entry handed out next and how much
  // of its data went out already (a call's room smaller than a piece takes
  // it in parts, as the driver cuts a buffer).
  std::mutex heldLock_;
  std::vector<BYTE> held_;
  std::vector<DWORD> entries_;
  DWORD answers_ = 0;  // answers with pieces taken in
  DWORD next_ = 0;
  DWORD taken_ = 0;
  bool sendTakes_ = false;  // a send that takes is on its way
  // Batch receives sent and not answered yet. A send then takes nothing:
  // one that reached the driver before such a receive would take what the
  // receive was to bring first (a session's end among it) and the receive
  // would be handed what followed.
  DWORD batchesOut_ = 0;
  // Batch receives waiting for the answer of a send that takes. A send then
  // takes nothing either: otherwise a thread that keeps sending would have
  // a send that takes on its way nearly all the time, and the receive would
  // wait for as long as the sends go on.
  DWORD batchesWaiting_ = 0;
  // Told when a send that takes has its answer (sendTakes_ cleared): a batch
  // receive waits for it rather than overtake what it brings.
  std::condition_variable sendDone_;
};

// The clients this process opened; a call on anything else is refused, and
// a client stays alive while a call on it runs.
std::shared_ptr<Client> Find(GT4_HANDLE handle);
std::shared_ptr<Client> AnyClient();
void Add(const std::shared_ptr<Client>& client);
// The client taken out of the table; null when it is not one of this process.
std::shared_ptr<Client> Remove(GT4_HANDLE handle);

}  // namespace orb::gt4api
