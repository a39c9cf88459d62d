// The receive side: what the boards send, queued for the clients, and read
// by their receives, a piece at a time or in batches.
#include "driver.h"

#include <algorithm>
#include <cstring>

#include "bytes/bytes.h"
#include "runtime/locks.h"
#include "runtime/primcodes.h"
#include "runtime/prims.h"

namespace orb::gt4::detail {

// Releases what the queue holds (client lock held); returns how many.
ULONG Flush(QueueHead& q) {
  ULONG n = 0;
  while (Prim* p = static_cast<Prim*>(GetQueue(&q))) {
    ReleasePrimAndData(p);
    ++n;
  }
  return n;
}

// Completes a waiting receive or event request with a status.
void Fail(Request* r, ULONG status) {
  if (r->Event) {
    r->Event->Status = status;
    r->Complete(r, STATUS_SUCCESS, kEventRecSize);
  } else {
    r->Record->Status = status;
    r->Complete(r, STATUS_SUCCESS, kPrimDescSize);
  }
}

namespace {

// Whether reading the primitive ends the client's session (client lock
// held): the board's close, or its refusal of the open or the close in
// flight. The session is freed as the primitive is read.
bool EndsSession(const Client& c, const Session& s, const Prim* p) {
  if (s.Client != c.Index) return false;
  if (p->Code == MGR_USER_CLOSED) return true;
  if (p->Code != MGR_USER_ERR) return false;
  const USHORT refused = GetBe16(p->Param);
  return (refused == MGR_OPEN_USER && s.State == kSessionOpenSent) ||
         (refused == MGR_CLOSE_USER && s.State == kSessionCloseSent);
}

// Takes the next piece of the head primitive into the record (client lock held,
// queue not empty).
void TakePiece(Client& c, RecvQueue& q, GT4_PRIM_DESC& rec) {
  Prim* p = static_cast<Prim*>(ReadFirstQueue(&q.Queue));
  // Null as well once the number has gone to another client's record.
  Session* s = ClientsRecord(p->Session, c);
  rec.Code = p->Code;
  rec.Session = s ? s->ClientSession : kNoSession;
  std::memcpy(rec.Param, p->Param, sizeof rec.Param);

  // Decided on every piece alike: the state it reads changes only once the
  // last piece is read.
  const bool endSession = s && EndsSession(c, *s, p);
  // The open is answered only for a session still opening: a close sent
  // before the answer was read stays in flight.
  if (s && p->Code == MGR_USER_OPENED && s->State == kSessionOpenSent) {
    FastMutexLock table(&g.TableLock);
    s->State = kSessionOpen;
  }

  UCHAR flags = 0;
  ULONG copied = 0;
  if (q.Cur) {
    ULONG left = q.Cur->Length - q.Offset;
    if (rec.Length < left) {
      copied = rec.Length;
      flags |= kFlagBufferContinues;
    } else {
      copied = left;
    }
    std::memcpy(rec.Data, q.Cur->DataPtr + q.Offset, copied);
    if (q.Cur->Next) flags |= kFlagMoreBuffers;
    if (flags & kFlagBufferContinues) {
      q.Offset += copied;
    } else {
      q.Cur = q.Cur->Next;
      q.Offset = 0;
    }
  }
  rec.Length = static_cast<USHORT>(copied);
  rec.Flags = flags;
  rec.Status = GT4_OK;

  if (flags == 0) {
    if (p->Code == STD_DATA_IND && c.Options == 1 && s) {
      QueueToManager(STD_DATA_ACK, p->Session, 1);  // one frame consumed
    }
    ExtractQueue(p);
    --c.Unread;
    ReleasePrimAndData(p);
    Prim* next = static_cast<Prim*>(ReadFirstQueue(&q.Queue));
    q.Cur = next ? next->Data : nullptr;
    q.Offset = 0;
  }
  // The session ends once its last primitive has been read whole (a refused
  // close is the board's answer: FreeSession owes the board nothing for it).
  if (endSession && flags == 0) FreeSession(c, *s);
}

// Whether a batch takes the primitive only as its first entry (client lock
// held, the primitive at the head of the queue): one that ends its session
// frees the session as it is taken, and the application must learn of that
// before it makes another request, so it is taken only by the call that
// hands it out at once. Every other primitive may come anywhere in a batch:
// an open answered (the session goes from opening to open) leaves every
// request's answer as it was, whether the application has read it yet or not.
bool OnlyFirst(const Client& c, const Prim* p) {
  if (p->Code != MGR_USER_CLOSED && p->Code != MGR_USER_ERR) return false;
  const Session* s = ClientsRecord(p->Session, c);
  return s && EndsSession(c, *s, p);
}

// Takes the next piece, cut to the room, into a batch area's entry at `at`
// (client lock held, queue not empty); returns the entry's size.
ULONG TakeEntry(Client& c, RecvQueue& q, UCHAR* at, ULONG room) {
  GT4_PRIM_DESC piece{};
  piece.Length = static_cast<USHORT>(std::min<ULONG>(room, 0xFFFF));
  piece.Data = at + kPrimDescSize;
  TakePiece(c, q, piece);
  piece.Data = piece.Length ? piece.Data : nullptr;
  PackPrimDesc(piece, at);
  return kPrimDescSize + piece.Length;
}

}  // namespace

// Takes into a batch area, from `used` on, every queued buffer's rest that
// the area holds whole, and stops before a primitive that ends its session
// (client lock held); returns the part of the area used. Each primitive is
// read as by receives one after the other.
ULONG TakeRests(Client& c, RecvQueue& q, UCHAR* area, ULONG size, ULONG used) {
  for (;;) {
    Prim* p = static_cast<Prim*>(ReadFirstQueue(&q.Queue));
    if (!p || OnlyFirst(c, p)) return used;
    const ULONG left = q.Cur ? q.Cur->Length - q.Offset : 0;
    if (size - used < kPrimDescSize || left > size - used - kPrimDescSize) return used;
    used += TakeEntry(c, q, area + used, left);
  }
}

namespace {

// Takes into a batch receive's area the next piece, as TakePiece takes it
// for the caller's room, and after it every queued buffer's rest that the
// area holds whole (client lock held, queue not empty). A primitive that
// ends its session comes only first.
void TakeBatch(Client& c, RecvQueue& q, GT4_PRIM_DESC& rec) {
  ULONG used = TakeEntry(c, q, rec.Data, rec.Reserved);
  used = TakeRests(c, q, rec.Data, rec.Length, used);
  rec.Length = static_cast<USHORT>(used);
  rec.Flags = 0;
  rec.Status = GT4_OK;
  ++c.Batches;
}

}  // namespace

// The next piece into a waiting or new receive, or a batch into a batch
// receive's area (client lock held, queue not empty).
void Take(Client& c, RecvQueue& q, Request& r) {
  if (r.Batch) {
    TakeBatch(c, q, *r.Record);
  } else {
    TakePiece(c, q, *r.Record);
  }
}

namespace {

// Queues a primitive for a receive (client lock held); a receive waiting on
// that queue takes its first piece and goes to answered.
void QueueForReceive(Client& c, RecvQueue& q, Prim* p, ReceiveToComplete& answered) {
  bool wasEmpty = ReadFirstQueue(&q.Queue) == nullptr;
  PutQueue(&q.Queue, p);
  if (wasEmpty) {
    q.Cur = p->Data;
    q.Offset = 0;
  }
  if (q.Pending && q.Pending->Record && !q.Pending->Event) {
    Request* r = q.Pending;
    q.Pending = nullptr;
    Take(c, q, *r);
    answered.Take(r, c);
  }
}

}  // namespace

// Event-queue mode: moves the head of the event queue to the receive queue
// and tells the event record about it (client lock held, queue not empty,
// no receive waiting: the event request is the client's one waiting request).
void MoveEvent(Client& c, GT4_EVENT_REC& rec) {
  Prim* p = static_cast<Prim*>(GetQueue(&c.Events));
  Session* s = ClientsRecord(p->Session, c);
  rec.Session = s ? s->ClientSession : kNoSession;
  rec.Length = p->Data ? p->Data->ChainTotal : 0;
  rec.Status = GT4_OK;
  ReceiveToComplete none;
  QueueForReceive(c, c.Recv, p, none);
}

namespace {

// Queues a primitive for the client and takes what waits for it, under the
// client's lock; false when the session changed hands while the primitive
// was on its way (it is no longer this client's), or the client has gone.
bool DeliverLocked(Client& c, Prim* p, ReceiveToComplete& answered) {
  FastMutexLock client(&c.Lock);
  if (!c.Active) return false;
  Session* s = nullptr;
  {
    FastMutexLock table(&g.TableLock);
    s = ClientsRecordLocked(p->Session, c);
    if (p->Session < kSessionNumbers && !s) return false;
    if (s) NoteAnswer(*s, p);
  }
  ++c.Unread;
  if (EventQueue(c)) {
    PutQueue(&c.Events, p);
    if (c.Recv.Pending && c.Recv.Pending->Event) {
      Request* r = c.Recv.Pending;
      c.Recv.Pending = nullptr;
      MoveEvent(c, *r->Event);
      answered.Take(r, kEventRecSize);
    }
  } else if (PerSession(c) && s) {
    QueueForReceive(c, s->Recv, p, answered);
  } else {
    QueueForReceive(c, c.Recv, p, answered);
  }
  if (c.Signal) KeSetEvent(c.Signal, 0, FALSE);
  return true;
}

}  // namespace

// Delivers a primitive to the client, or as an orphan when the session is
// no longer the client's or the client has gone; a receive it answers
// completes after the lock.
void Deliver(Client& c, Prim* p) {
  bool taken;
  {
    ReceiveToComplete answered;
    taken = DeliverLocked(c, p, answered);
  }
  if (!taken) Orphan(p);
}

}  // namespace orb::gt4::detail
