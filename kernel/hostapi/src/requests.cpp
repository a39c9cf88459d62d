// The device requests of the clients: registration, sends, receives, event
// requests, cancels, status, and a handle's close.
#include "driver.h"

#include "internal.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <vector>

#include "bytes/bytes.h"
#include "kernel/ke.h"
#include "runtime/locks.h"
#include "runtime/primcodes.h"
#include "runtime/prims.h"
#include "win32/clock.h"

namespace orb::gt4 {

using namespace detail;

using bytes::PutBe16;
using bytes::PutLe16;
using bytes::PutLe32;

// ---- registration ---------------------------------------------------------------------

namespace {

Client* TakeClient(ULONG process) {
  FastMutexLock table(&g.TableLock);
  for (auto& c : g.Clients) {
    if (!c.Active) {
      c.Active = true;
      c.Process = process;
      return &c;
    }
  }
  return nullptr;
}

ULONG Register(Handle& h, ULONG mode, PKEVENT signal) {
  if (h.Client != kNoSession) return GT4_ERR_BAD_CLIENT;
  // A stopping driver takes no client: none is left once it has stopped.
  std::lock_guard<std::mutex> stopping(g_stopLock);
  if (g.Stopping) return GT4_ERR_TOO_MANY;
  FastMutexLock events(&g.EventLock);
  Client* c = TakeClient(h.Process);
  if (!c) return GT4_ERR_TOO_MANY;
  {
    FastMutexLock client(&c->Lock);
    c->Mode = mode | kModeRegistered;
    c->Options = static_cast<UCHAR>(mode & kModeOptions);
    c->Signal = signal;
  }
  h.Client = c->Index;
  if ((mode & (kModeAdapterEvents | kModePerSession)) == kModeAdapterEvents) {
    for (ULONG a = 0; a < orb::mgr::kAdapters; ++a) {
      if (g.Adapters[a] != 1 && g.Adapters[a] != 2) continue;
      Prim* p = NewPrim(static_cast<USHORT>(MGR_ADAPTER_INACT + g.Adapters[a]), kNoSession);
      if (!p) break;
      p->Data = CreateBuffer(4);
      if (!p->Data) {
        ReleasePrim(p);
        break;
      }
      const UCHAR item[4] = {0, 2, 0, static_cast<UCHAR>(a)};
      std::memcpy(p->Data->DataPtr, item, 4);
      p->Data->ChainTotal = 4;
      Deliver(*c, p);
    }
  }
  return GT4_OK;
}

}  // namespace

ULONG RegisterClient(Handle& h, GT4_CLIENT_REC& rec) {
  // Signal mode needs an event of the driver's own: only its internal clients have it.
  if ((rec.Mode & kModeSignal) != 0 && h.Client == kNoSession) return rec.Status = GT4_ERR_INVALID_PARAM;
  return rec.Status = Register(h, rec.Mode, nullptr);
}

namespace internal {

ULONG RegisterSignalClient(Handle& h, PKEVENT signal) { return Register(h, kModeSignal, signal); }

void CloseSignalClient(Handle& h) {
  USHORT index = h.Client;
  h.Client = kNoSession;
  std::lock_guard<std::mutex> closes(g_stopLock);
  if (g.Running && index < g.Clients.size()) CloseClient(g.Clients[index]);
}

}  // namespace internal

// ---- sends ---------------------------------------------------------------------------------

namespace {

// The session a send goes on, its state moved as the primitive says (client
// lock held).
[[nodiscard]] ULONG SessionForSend(Client& c, const GT4_PRIM_DESC& rec, Session*& s) {
  // Closed since the handle's check (the stop closes every client).
  if (!c.Active) return GT4_ERR_MISSING_CLIENT;
  if (c.Unread >= g.P.MaxBuffers / 2 && c.Unread >= 10 * c.Open) return GT4_ERR_QUEUE_FULL;
  USHORT n = c.Table[rec.Session];
  s = n != kNoSession ? &g.Sessions[n] : nullptr;
  ULONG status = GT4_OK;
  if (s && s->Assembly) {
    // a further piece of a primitive under assembly
  } else if (rec.Code == MGR_OPEN_USER) {
    // A session in use is refused before its data is looked at; a bad
    // control session takes no record.
    USHORT control = kNoSession;
    if (s && s->State > kSessionHeld) status = GT4_ERR_BAD_MGR_REF;
    if (status == GT4_OK && rec.Length >= 2 && GetBe16(rec.Data) != 0xFFFF) {
      USHORT cs = GetBe16(rec.Data);
      control = cs < g.P.MaxSessions ? c.Table[cs] : kNoSession;
      if (control == kNoSession) status = GT4_ERR_BAD_MGR_CTRL_REF;
    }
    const ULONG adapter = rec.Length >= 4 ? GetBe16(rec.Data + 2) : 0;
    if (status == GT4_OK) GiveUpLateAnswers();
    if (status == GT4_OK && !OpenSession(c, rec.Session, s, adapter, control)) status = GT4_ERR_MISSING_REF;
    if (status == GT4_OK) At(seam::Moment::kOpenAdmitted);
  } else if (!s || (s->State != kSessionOpenSent && s->State != kSessionOpen)) {
    status = GT4_ERR_BAD_MGR_REF;
  } else if (rec.Code == MGR_CLOSE_USER) {
    FastMutexLock table(&g.TableLock);
    s->Sent = orb::clk::Now();
    s->State = kSessionCloseSent;
    s->Answered = kNotAnswered;
  }
  return status;
}

// Appends the piece to the primitive under assembly on the session (under
// its lock); done is the whole primitive once its last piece came, control
// the record of the control session its open names.
[[nodiscard]] ULONG AppendPiece(Session& s, const GT4_PRIM_DESC& rec, Prim*& done, USHORT& control) {
  FastMutexLock assembly(&s.Lock);
  ULONG status = GT4_OK;
  if (!s.Assembly) {
    s.Assembly = NewPrim(rec.Code, s.Number);
    s.Last = nullptr;
    if (!s.Assembly) status = GT4_ERR_ALLOC;
    else std::memcpy(s.Assembly->Param, rec.Param, sizeof rec.Param);
  }
  for (ULONG off = 0; status == GT4_OK && off < rec.Length; off += g.P.MaxBufferLength) {
    ULONG len = std::min<ULONG>(rec.Length - off, g.P.MaxBufferLength);
    Buffer* b = CreateBuffer(len);
    if (!b) {
      ReleasePrimAndData(s.Assembly);
      s.Assembly = nullptr;
      status = GT4_ERR_ALLOC;
      break;
    }
    std::memcpy(b->DataPtr, rec.Data + off, len);
    b->Next = nullptr;
    if (s.Last) {
      s.Last->Next = b;
      s.Assembly->Data->ChainTotal += len;
    } else {
      s.Assembly->Data = b;
      b->ChainTotal = len;
    }
    s.Last = b;
  }
  done = nullptr;
  if (status == GT4_OK && (rec.Flags & 0x03) == 0) {
    done = s.Assembly;
    s.Assembly = nullptr;
    s.Last = nullptr;
  }
  control = s.Control;
  return status;
}

}  // namespace

ULONG SendClientPrim(Handle& h, GT4_PRIM_DESC& rec) {
  Client* c = ClientOf(h);
  if (!c) return rec.Status = GT4_ERR_MISSING_CLIENT;
  if ((rec.Data != nullptr) != (rec.Length != 0)) return rec.Status = GT4_ERR_REQUEST;
  if (rec.Session >= g.P.MaxSessions) return rec.Status = GT4_ERR_BAD_MGR_REF;
  Prim* done = nullptr;
  ULONG status = GT4_OK;
  {
    // Checked and built under the client's lock: a close of the client
    // (the stop's) comes before the check or after the piece, never between,
    // where it would free the session the piece is built on.
    FastMutexLock client(&c->Lock);
    Session* s = nullptr;
    status = SessionForSend(*c, rec, s);
    if (status != GT4_OK) return rec.Status = status;
    At(seam::Moment::kSendChecked);
    USHORT control = kNoSession;
    status = AppendPiece(*s, rec, done, control);
    if (done && done->Code == MGR_OPEN_USER && control != kNoSession && done->Data && done->Data->Length >= 2) {
      PutBe16(done->Data->DataPtr, g.Sessions[control].Number);
    }
  }
  if (done) {
    At(seam::Moment::kSendBuilt);
    // Built for an open client, it finds the driver stopped: the stop has
    // closed the client meanwhile.
    if (!SendToManager(done)) status = GT4_ERR_MISSING_CLIENT;
  }
  return rec.Status = status;
}

// ---- receives -------------------------------------------------------------------------

ULONG detail::TakeQueued(Handle& h, UCHAR* area, ULONG size) {
  Client* c = ClientOf(h);
  if (!c) return 0;
  FastMutexLock client(&c->Lock);
  if (!c->Active || PerSession(*c) || EventQueue(*c) || (c->Mode & kModeSignal) != 0) return 0;
  RecvQueue& q = c->Recv;
  if (q.Pending || c->Answering.load() != 0 || !ReadFirstQueue(&q.Queue)) return 0;
  const ULONG used = TakeRests(*c, q, area, size, 0);
  if (used) ++c->Batches;
  return used;
}

namespace {

// A receive or a batch receive whose record has been checked.
ULONG Receive(Client* c, Request& r) {
  GT4_PRIM_DESC& rec = *r.Record;
  FastMutexLock client(&c->Lock);
  // A client closed since the handle's check would hold the receive for
  // good: its close has completed what waited.
  if (!c->Active) return rec.Status = GT4_ERR_MISSING_CLIENT;
  RecvQueue* q = &c->Recv;
  ULONG status = GT4_OK;
  if (PerSession(*c)) {
    // Each session has its own queue; a session not known yet is held for it.
    USHORT n = rec.Session < g.P.MaxSessions ? c->Table[rec.Session] : kNoSession;
    if (rec.Session >= g.P.MaxSessions) {
      status = GT4_ERR_BAD_MGR_REF;
    } else if (n == kNoSession) {
      Session* s = HoldSession(*c, rec.Session);
      if (!s) {
        status = GT4_ERR_MISSING_REF;
      } else {
        n = s->Index;
      }
    }
    if (status == GT4_OK) q = &g.Sessions[n].Recv;
  } else if (rec.Session != kNoSession) {
    status = GT4_ERR_BAD_MGR_REF;
  }
  if (status != GT4_OK) {
    rec.Status = status;
  } else if (ReadFirstQueue(&q->Queue)) {
    Take(*c, *q, r);
  } else if (r.Batch && bytes::GetLe32(rec.Param) != c->Batches) {
    status = rec.Status = gt4wire::kBatchBehind;
  } else if (q->Pending || (c->Mode & (kModePoll | kModeEventQueue | kModeSignal)) != 0) {
    // Poll and event-queue clients (and the driver's own) never wait here.
    status = rec.Status = GT4_ERR_MISSING_PRIM;
  } else {
    q->Pending = &r;
    status = GT4_PENDING;
  }
  return status;
}

}  // namespace

// A receive (a piece into the record's room) or a batch receive (the
// caller's room in Reserved, and an area that holds a piece of that room).
ULONG detail::CheckedReceive(Handle& h, Request& r, bool batch) {
  GT4_PRIM_DESC& rec = *r.Record;
  Client* c = ClientOf(h);
  if (!c) return rec.Status = GT4_ERR_MISSING_CLIENT;
  const ULONG room = batch ? rec.Reserved : rec.Length;
  if (!rec.Data || room == 0 || (batch && !gt4wire::BatchReceiveFits(room, rec.Length)))
    return rec.Status = GT4_ERR_REQUEST;
  r.Batch = batch;
  return Receive(c, r);
}

ULONG RecvPrim(Handle& h, Request& r) { return CheckedReceive(h, r, false); }

ULONG GetEvent(Handle& h, Request& r) {
  GT4_EVENT_REC& rec = *r.Event;
  Client* c = ClientOf(h);
  if (!c) return rec.Status = GT4_ERR_MISSING_CLIENT;
  FastMutexLock client(&c->Lock);
  if (!c->Active) return rec.Status = GT4_ERR_MISSING_CLIENT;  // as a receive
  ULONG status = GT4_OK;
  if (ReadFirstQueue(&c->Events)) {
    MoveEvent(*c, rec);
  } else if (c->Recv.Pending || !EventQueue(*c)) {
    status = rec.Status = GT4_ERR_MISSING_PRIM;
  } else {
    c->Recv.Pending = &r;
    status = GT4_PENDING;
  }
  return status;
}

namespace {

// Takes the waiting requests of the client (one, or in per-session mode one
// per session) off their queues; with only, just that request. Per-session
// records held without a waiting receive are freed (under the client's lock).
std::vector<Request*> TakeWaiting(Client& c, Request* only) {
  FastMutexLock client(&c.Lock);
  std::vector<Request*> taken;
  auto take = [&](RecvQueue& q) {
    if (q.Pending && (!only || q.Pending == only)) {
      taken.push_back(q.Pending);
      q.Pending = nullptr;
    }
  };
  take(c.Recv);
  for (USHORT n : c.Table) {
    if (n == kNoSession) continue;
    Session& s = g.Sessions[n];
    take(s.Recv);
    if (!only && s.State == kSessionHeld && !s.Recv.Pending && !ReadFirstQueue(&s.Recv.Queue)) FreeSession(c, s);
  }
  return taken;
}

}  // namespace

ULONG Cancel(Handle& h, ULONG& statusOut) {
  Client* c = ClientOf(h);
  if (!c) return statusOut = GT4_ERR_MISSING_CLIENT;
  std::vector<Request*> taken = TakeWaiting(*c, nullptr);
  for (Request* r : taken) r->Complete(r, kStatusCancelled, 0);
  return statusOut = GT4_OK;
}

bool CancelRequest(Handle& h, Request& r) {
  Client* c = ClientOf(h);
  if (!c) return false;
  std::vector<Request*> taken = TakeWaiting(*c, &r);
  if (!taken.empty()) r.Complete(&r, kStatusCancelled, 0);
  return !taken.empty();
}

ULONG GetStatus(Handle& h, StatusRecord& rec) {
  using namespace gt4wire;
  UCHAR* b = rec.Bytes;
  Client* c = ClientOf(h);
  if (!c) {
    PutLe32(b + kStatus, GT4_ERR_MISSING_CLIENT);
    return GT4_ERR_MISSING_CLIENT;
  }
  // Each count read under the lock its fields are written under: the
  // clients and session records under the table lock, each client's queue
  // under its own.
  ULONG active = 0, sessions = 0, unreadAll = 0, open = 0, unread = 0;
  {
    FastMutexLock table(&g.TableLock);
    for (auto& other : g.Clients) active += other.Active ? 1 : 0;
    for (auto& s : g.Sessions) sessions += s.State != kSessionFree ? 1 : 0;
  }
  for (auto& other : g.Clients) {
    FastMutexLock client(&other.Lock);
    unreadAll += other.Unread;  // none for a client no longer active
    if (&other == c) {
      open = c->Open;
      unread = c->Unread;
    }
  }
  auto word = [](ULONG v) { return static_cast<USHORT>(v); };
  std::memset(b, 0, kStatusRecSize);
  PutLe32(b + kStatus, GT4_OK);
  PutLe32(b + kStatusVersion, kDriverVersion);
  PutLe16(b + kStatusClientIndex, c->Index);
  PutLe16(b + kStatusClientSessions, word(open));
  PutLe16(b + kStatusMaxClients, word(g.P.MaxClients));
  PutLe16(b + kStatusMaxSessions, word(g.P.MaxSessions));
  PutLe16(b + kStatusMaxBuffers, word(g.P.MaxBuffers));
  PutLe16(b + kStatusMaxBufferLength, word(g.P.MaxBufferLength));
  PutLe16(b + kStatusActiveClients, word(active));
  PutLe16(b + kStatusSessionsInUse, word(sessions));
  PutLe16(b + kStatusClientUnread, word(unread));
  PutLe32(b + kStatusUnread, unreadAll);
  return GT4_OK;
}

// ---- closing ------------------------------------------------------------------------------

namespace {

// CloseClient under the client's lock; false when it was not active.
bool CloseClientLocked(Client& c) {
  FastMutexLock client(&c.Lock);
  if (!c.Active) return false;
  Flush(c.Events);
  Flush(c.Recv.Queue);
  c.Recv.Cur = nullptr;
  c.Recv.Offset = 0;
  for (USHORT n : c.Table) {
    if (n != kNoSession) FreeSession(c, g.Sessions[n]);
  }
  if (Request* r = c.Recv.Pending) {
    c.Recv.Pending = nullptr;
    Fail(r, GT4_ERR_USER_INIT);
  }
  std::fill(c.Table.begin(), c.Table.end(), kNoSession);
  c.Mode = kModeFree;
  c.Signal = nullptr;
  c.Options = 0;
  c.Batches = 0;
  c.Unread = 0;
  c.Open = 0;
  FastMutexLock table(&g.TableLock);
  c.Active = false;
  c.Process = 0;
  return true;
}

}  // namespace

void detail::CloseClient(Client& c) {
  if (!CloseClientLocked(c)) return;
  // The automatic load's own clients come and go within the load.
  if (InAutoLoad()) return;
  g.ClientsFreed.fetch_add(1);
  if (g.LoadsDue.load() && g.Running) QueueRetryLoads();
}

void CloseHandle(Handle& h) {
  USHORT index = h.Client;
  h.Client = kNoSession;
  // Through GT4TASK, after what it holds of the client; the caller gets
  // back a client that is ended (its record and sessions free for whoever
  // looks next), unless it is a thread the task itself waits for. While the
  // task holds nothing and no other thread routes, the caller's thread ends
  // the client itself in the task's place, without waking it.
  const bool wait = MayWaitForTheTask();
  KEVENT ended;
  bool here = false;
  {
    std::lock_guard<std::mutex> closes(g_stopLock);
    if (!g.Running || index >= g.Clients.size()) return;
    here = wait && StartRoutingHere();
    if (!here) {
      if (wait) KeInitializeEvent(&ended, NotificationEvent, FALSE);
      Prim* p = NewClose(index, wait ? &ended : nullptr);
      if (!p) {
        CloseClient(g.Clients[index]);
        return;
      }
      ToTask(p);
    }
  }
  // Routing here holds off the stop until the client is ended (outside the
  // stop's lock: a completion of the close may close another handle).
  if (here) {
    CloseClient(g.Clients[index]);
    EndRoutingHere();
  } else if (wait) {
    KeWaitForSingleObject(&ended, Executive, KernelMode, FALSE, nullptr);
  }
}

}  // namespace orb::gt4
