// SWDEVIOCTL: the library's client, its board sessions and the exchange of a
// request with its reply.
#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "bytes/bytes.h"
#include "cvntdm/codec.h"
#include "cvntdm/swdev.h"
#include "gt4api/extension.h"
#include "prim/prim.h"
#include "win32/device.h"
#include "win32/win32.h"

namespace {

using cvntdm::kReplyAreaSize;
using cvntdm::kRequestBufferSize;

constexpr DWORD kCallWaitMs = 5000;
constexpr DWORD kReceiveMs = 3000;
constexpr DWORD kReopenWaitMs = 2000;
constexpr DWORD kDrainMs = 100;
constexpr int kOpenAttempts = 3;
// Primitives of other kinds taken and dropped while waiting for one answer.
constexpr int kDroppedLimit = 256;

constexpr const char* kProfileName = "PMVIP_TEST_O001";
constexpr const char* kStackName = "SMVIP_TEST_OUTS";
constexpr const char* kStackDefinition = "SMVIP_TEST_OUTS=PMVIP_TEST_O001";

// The library's state: made when the library is attached to the process.
// Its users close the client before they unload the library (SWDEVCLOSE);
// the unload itself makes no host call.
struct Library {
  // Held through each of the library's calls: one at a time uses the client,
  // its sessions and its reply area (the exchanges of requests and replies
  // run under it).
  HANDLE callMutex = nullptr;
  GT4_HANDLE client = nullptr;
  HANDLE receiveEvent = nullptr;
  bool open[SWDEV_MAX_BOARDS] = {};
  BYTE reply[kReplyAreaSize] = {};
  GT4_PRIM_DESC received{};

  Library() { callMutex = CreateMutexA(nullptr, FALSE, nullptr); }
  ~Library();
};

Library& Lib() {
  static Library library;
  return library;
}

LONG LastErrorResult() { return -static_cast<LONG>(GetLastError() & 0xFFFF); }

// Waits between two attempts (on an event never set).
void Pause(DWORD ms) {
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!never) return;
  WaitForSingleObject(never, ms);
  CloseHandle(never);
}

LONG Send(GT4_PRIM_HDR& h, const BYTE* data) { return PRIMSend(Lib().client, &h, data); }

// Receives the next primitive into the library's reply area.
LONG MvipTake(DWORD timeoutMs) {
  Library& l = Lib();
  // What the host-API library holds for the client it hands out at once
  // (the call lock's holder alone receives on it): that receive needs no
  // event, neither reset before it nor set by it.
  GT4_PRIM_DESC& d = l.received;
  d = GT4_PRIM_DESC{};
  d.Session = 0xFFFF;
  d.Length = static_cast<WORD>(kReplyAreaSize);
  d.Data = l.reply;
  if (orb::gt4api::Extension::Loaded().GetHeldPrim(l.client, &d, 28)) return 0;
  if (GetLastError() != ERROR_NO_DATA) return LastErrorResult();
  ResetEvent(l.receiveEvent);
  OVERLAPPED ov{};
  ov.hEvent = l.receiveEvent;
  if (GT4GetPrim(l.client, &d, 28, &ov)) return 0;
  if (GetLastError() != ERROR_IO_PENDING) return LastErrorResult();
  DWORD got = 0;
  if (WaitForSingleObject(l.receiveEvent, timeoutMs) != WAIT_OBJECT_0) {
    // Withdrawn and waited for, so that no late primitive lands in the
    // reply area of a later exchange.
    CancelIo(l.client->Device);
    GetOverlappedResult(l.client->Device, &ov, &got, TRUE);
    return static_cast<LONG>(GT4_ERR_SIGNAL_FAILURE);
  }
  if (!GetOverlappedResult(l.client->Device, &ov, &got, FALSE) || got != 28) {
    return static_cast<LONG>(GT4_ERR_SIGNAL_FAILURE);
  }
  return 0;
}

// Receives the next primitive. A board's session that the board closed (an
// adapter gone inactive, a restart) is open no longer, whichever exchange
// reads its close: the next call for the board opens it again.
LONG MvipReceive(DWORD timeoutMs) {
  const LONG result = MvipTake(timeoutMs);
  const GT4_PRIM_DESC& d = Lib().received;
  if (result == 0 && d.Code == MGR_USER_CLOSED && d.Session < SWDEV_MAX_BOARDS) Lib().open[d.Session] = false;
  return result;
}

// Takes the primitives already waiting for the client, dropped.
void MvipDrain() {
  for (int dropped = 0; dropped < kDroppedLimit && MvipReceive(kDrainMs) == 0; ++dropped) {
  }
}

void MvipCloseClient() {
  Library& l = Lib();
  if (l.client) GT4CloseClient(l.client);
  if (l.receiveEvent) CloseHandle(l.receiveEvent);
  l.client = nullptr;
  l.receiveEvent = nullptr;
}

bool MvipOpenClient() {
  Library& l = Lib();
  if (GT4GetVersion() == 0) return false;
  l.client = GT4OpenClient(PRIM_CLIENT_MODE, 0, 0);
  l.receiveEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!l.client || !l.receiveEvent) {
    MvipCloseClient();
    return false;
  }
  return true;
}

// Opens the board's session: the manager user, the test profile and stack,
// until the stack's traffic is on. 0 or the failing status.
LONG MvipOpenBoard(DWORD board) {
  Library& l = Lib();
  if (!l.client) return static_cast<LONG>(GT4_ERR_BAD_CLIENT);
  if (GT4GetVersion() == 0) return static_cast<LONG>(GT4_ERR_API_NOT_FOUND);
  const BYTE user = static_cast<BYTE>(board);
  bool opened = false;
  for (int attempt = 0; attempt < kOpenAttempts && !opened; ++attempt) {
    if (attempt) Pause(kReopenWaitMs);
    if (PRIMSendOpenUser(l.client, user, static_cast<WORD>(board)) != 0) {
      // The reference stays taken while the close of the board's former
      // session waits unread for this client: what waits is taken first.
      MvipDrain();
      continue;
    }
    for (int dropped = 0; dropped < kDroppedLimit; ++dropped) {
      if (MvipReceive(kReceiveMs) != 0) break;
      const GT4_PRIM_DESC& d = l.received;
      if (d.Code == MGR_USER_OPENED && d.Session == user) {
        opened = true;
        break;
      }
      // The refused primitive is the first parameter word.
      if (d.Code == MGR_USER_ERR && d.Session == user &&
          orb::bytes::GetBe16(d.Param) == MGR_OPEN_USER) {
        break;
      }
    }
  }
  if (!opened) return static_cast<LONG>(GT4_ERR_HARD_FAILURE);

  BYTE data[64];
  GT4_PRIM_HDR h;
  PRIMHdrDeleteName(&h, user, data, kProfileName);
  Send(h, data);
  BYTE record[36] = {};
  std::memcpy(record, kProfileName, std::strlen(kProfileName));
  record[22] = 0x00;
  record[23] = 0x1F;
  record[24] = 0;
  record[25] = 2;
  PRIMHdrInit(&h, MGR_ADD_PROFILE, user);
  h.Length = sizeof record;
  Send(h, record);
  PRIMHdrDeleteName(&h, user, data, kStackName);
  Send(h, data);
  PRIMHdrAddProfileStack(&h, user, data, kStackDefinition);
  Send(h, data);
  PRIMHdrOpenStack(&h, user, data, kStackName);
  Send(h, data);
  PRIMHdrLinkStack(&h, user, data, 2);
  Send(h, data);
  for (int dropped = 0; dropped < kDroppedLimit; ++dropped) {
    LONG r = MvipReceive(kReceiveMs);
    if (r != 0) return r;
    if (l.received.Code == MGR_STACK_TRAFFIC_ON && l.received.Session == user) return 0;
  }
  return static_cast<LONG>(GT4_ERR_SIGNAL_FAILURE);
}

LONG MvipCloseBoard(DWORD board) {
  Library& l = Lib();
  if (!l.client) return static_cast<LONG>(GT4_ERR_BAD_CLIENT);
  if (GT4GetVersion() == 0) return static_cast<LONG>(GT4_ERR_API_NOT_FOUND);
  const BYTE user = static_cast<BYTE>(board);
  BYTE data[64];
  GT4_PRIM_HDR h;
  PRIMHdrUnlinkStack(&h, user);
  Send(h, nullptr);
  PRIMHdrCloseStack(&h, user);
  Send(h, nullptr);
  PRIMHdrDeleteName(&h, user, data, kStackName);
  Send(h, data);
  PRIMHdrDeleteName(&h, user, data, kProfileName);
  Send(h, data);
  PRIMHdrCloseUser(&h, user);
  Send(h, nullptr);
  return 0;
}

// Closes the session of every open board, then the client.
void MvipCloseAll() {
  Library& l = Lib();
  if (!l.client) return;
  for (DWORD b = 0; b < SWDEV_MAX_BOARDS; ++b) {
    if (l.open[b]) MvipCloseBoard(b);
    l.open[b] = false;
  }
  MvipCloseClient();
}

// The unload runs under the process's loader lock, which a thread of the
// host's process may need while it holds what a host call needs (a driver
// being loaded): no host call here. A client still open (its user did not
// close it) is left with its sessions to the host, which closes them with
// the process's handles.
Library::~Library() {
  if (callMutex) CloseHandle(callMutex);
}

// Whether the primitive received is the reply to a request sent on the
// board's session: the board answers with the request's command word.
bool IsReplyTo(DWORD board, const BYTE* request) {
  const Library& l = Lib();
  const GT4_PRIM_DESC& d = l.received;
  return d.Code == MVIP_REQUEST && d.Session == board && d.Length >= 4 && std::memcmp(l.reply, request, 4) == 0;
}

// Sends the request and waits for its reply: 0 or a status; `lost` when the
// board's session closed meanwhile.
LONG MvipExchange(DWORD board, const BYTE* request, DWORD length, bool& lost) {
  Library& l = Lib();
  lost = false;
  const BYTE user = static_cast<BYTE>(board);
  GT4_PRIM_HDR h;
  PRIMHdrInit(&h, MVIP_REQUEST, user);
  h.Length = static_cast<WORD>(length);
  LONG result = Send(h, request);
  // A reference the host-API driver no longer knows as open: the board
  // closed the session (its close may still wait unread).
  if (result != 0 && GetLastError() == GT4_ERR_BAD_MGR_REF) {
    lost = true;
    result = static_cast<LONG>(GT4_ERR_HARD_FAILURE);
  }
  for (int dropped = 0; result == 0; ++dropped) {
    if (dropped == kDroppedLimit) {
      result = static_cast<LONG>(GT4_ERR_SIGNAL_FAILURE);
      break;
    }
    result = MvipReceive(kReceiveMs);
    if (result != 0) break;
    if (IsReplyTo(board, request)) break;
    const GT4_PRIM_DESC& d = l.received;
    if (d.Code == MGR_USER_CLOSED && d.Session == user) {
      lost = true;
      result = static_cast<LONG>(GT4_ERR_HARD_FAILURE);
    }
  }
  return result;
}

DWORD MapStatus(LONG status) {
  switch (static_cast<DWORD>(status)) {
    case GT4_ERR_BAD_ENTRY:
    case GT4_ERR_UNKNOWN_SERVICE:
      return SWDEV_ERR_COMMAND;
    case GT4_ERR_HARD_FAILURE:
      return SWDEV_ERR_BUSY;
    case GT4_ERR_TOO_MANY:
    case GT4_ERR_ALLOC:
      return SWDEV_ERR_MEMORY;
    case GT4_ERR_INVALID_PARAM:
    case GT4_ERR_BUF_TOO_SHORT:
      return SWDEV_ERR_BLOCK;
    default:
      return SWDEV_ERR_FAILURE;
  }
}

// A command's request, built and its board's session open: 0, or the
// result that ends the command before anything is sent.
DWORD Prepare(DWORD board, DWORD command, const SWDEVIOCTL_PARMS* block, std::unique_ptr<BYTE[]>& request,
              DWORD& length) {
  Library& l = Lib();
  if (board >= SWDEV_MAX_BOARDS) return SWDEV_ERR_FAILURE;
  request.reset(new (std::nothrow) BYTE[kRequestBufferSize]);
  if (!request) return SWDEV_ERR_MEMORY;
  if (DWORD refused = cvntdm::MvipEncodeRequest(command, block, request.get(), length)) return refused;
  if (!l.client && !MvipOpenClient()) return SWDEV_ERR_MEMORY;
  if (!l.open[board]) {
    if (MvipOpenBoard(board) != 0) return SWDEV_ERR_BUSY;
    l.open[board] = true;
  }
  return 0;
}

// A built request's exchange on its board's session, the session opened
// first when it is known closed. A session lost under the request is known
// closed: opened again, the request goes once more.
DWORD Carry(DWORD board, DWORD command, const BYTE* request, DWORD length, SWDEVIOCTL_PARMS* block) {
  Library& l = Lib();
  for (bool again = false;; again = true) {
    if (!l.open[board]) {
      if (MvipOpenBoard(board) != 0) return SWDEV_ERR_FAILURE;
      l.open[board] = true;
    }
    bool lost = false;
    const LONG status = MvipExchange(board, request, length, lost);
    if (lost) {
      l.open[board] = false;
      if (!again) continue;
    }
    if (status != 0) return MapStatus(status);
    return cvntdm::MvipDecodeReply(command, l.reply, l.received.Length, block);
  }
}

DWORD Call(DWORD board, DWORD command, SWDEVIOCTL_PARMS* block) {
  std::unique_ptr<BYTE[]> request;
  DWORD length = 0;
  if (DWORD refused = Prepare(board, command, block, request, length)) return refused;
  return Carry(board, command, request.get(), length, block);
}

// A command of SWDEVIOCTLS on its way.
struct Carried {
  enum State { Ended, Ready, Sent, Lost, Alone };
  State state = Ended;
  std::unique_ptr<BYTE[]> request;
  DWORD length = 0;
};

// Awaits the replies of the commands sent together, each matched as its
// exchange alone matches it (the board's session and the command word; a
// board answers its requests in order). A session closed meanwhile loses
// the commands of its board that are still unanswered.
void AwaitReplies(SWDEV_COMMAND* commands, std::vector<Carried>& carried) {
  Library& l = Lib();
  auto waiting = [&] {
    return std::any_of(carried.begin(), carried.end(), [](const Carried& c) { return c.state == Carried::Sent; });
  };
  auto endWaiting = [&](LONG status) {
    for (size_t i = 0; i < carried.size(); ++i) {
      if (carried[i].state != Carried::Sent) continue;
      commands[i].Result = MapStatus(status);
      carried[i].state = Carried::Ended;
    }
  };
  for (int dropped = 0; waiting();) {
    if (dropped == kDroppedLimit) return endWaiting(static_cast<LONG>(GT4_ERR_SIGNAL_FAILURE));
    if (LONG status = MvipReceive(kReceiveMs)) return endWaiting(status);
    const GT4_PRIM_DESC& d = l.received;
    bool taken = false;
    for (size_t i = 0; i < carried.size() && !taken; ++i) {
      Carried& c = carried[i];
      if (c.state != Carried::Sent || d.Session != commands[i].Board) continue;
      if (IsReplyTo(commands[i].Board, c.request.get())) {
        commands[i].Result = cvntdm::MvipDecodeReply(commands[i].Command, l.reply, d.Length, commands[i].Block);
        c.state = Carried::Ended;
        taken = true;
      } else if (d.Code == MGR_USER_CLOSED) {
        c.state = Carried::Lost;
      }
    }
    if (!taken) ++dropped;
  }
}

void CallMany(SWDEV_COMMAND* commands, DWORD count) {
  Library& l = Lib();
  std::vector<Carried> carried(count);
  for (DWORD i = 0; i < count; ++i) {
    SWDEV_COMMAND& c = commands[i];
    c.Result = Prepare(c.Board, c.Command, c.Block, carried[i].request, carried[i].length);
    carried[i].state = c.Result ? Carried::Ended : Carried::Ready;
  }
  std::vector<GT4_PRIM_DESC> descs;
  std::vector<DWORD> of;  // the command of each descriptor
  for (DWORD i = 0; i < count; ++i) {
    if (carried[i].state != Carried::Ready) continue;
    GT4_PRIM_DESC d{};
    d.Code = MVIP_REQUEST;
    d.Session = static_cast<WORD>(commands[i].Board);
    d.Length = static_cast<WORD>(carried[i].length);
    d.Data = carried[i].request.get();
    descs.push_back(d);
    of.push_back(i);
  }
  if (!descs.empty()) {
    DWORD sent = 0;
    if (!orb::gt4api::Extension::Loaded().SendPrims(l.client, descs.data(), static_cast<DWORD>(descs.size()),
                                                   sizeof(GT4_PRIM_DESC), &sent) &&
        sent < of.size()) {
      // The refused one as its exchange alone takes a refusal; those after
      // it go alone.
      const DWORD refused = of[sent];
      if (GetLastError() == GT4_ERR_BAD_MGR_REF) {
        l.open[commands[refused].Board] = false;
        carried[refused].state = Carried::Lost;
      } else {
        commands[refused].Result = MapStatus(LastErrorResult());
        carried[refused].state = Carried::Ended;
      }
      for (size_t k = sent + 1; k < of.size(); ++k) carried[of[k]].state = Carried::Alone;
    }
    for (DWORD k = 0; k < sent; ++k) carried[of[k]].state = Carried::Sent;
    AwaitReplies(commands, carried);
  }
  // Those lost or not sent together go alone, their boards' sessions opened
  // again once each where they were lost.
  for (DWORD i = 0; i < count; ++i) {
    SWDEV_COMMAND& c = commands[i];
    if (carried[i].state == Carried::Lost || carried[i].state == Carried::Alone) {
      c.Result = Carry(c.Board, c.Command, carried[i].request.get(), carried[i].length, c.Block);
    }
  }
}

}  // namespace

extern "C" DWORD SWDEVIOCTL(DWORD board, DWORD command, SWDEVIOCTL_PARMS* block) {
  Library& l = Lib();
  if (!l.callMutex || WaitForSingleObject(l.callMutex, kCallWaitMs) != WAIT_OBJECT_0) return SWDEV_ERR_BUSY;
  DWORD result = Call(board, command, block);
  ReleaseMutex(l.callMutex);
  return result;
}

extern "C" DWORD SWDEVIOCTLS(SWDEV_COMMAND* commands, DWORD count) {
  Library& l = Lib();
  if (!l.callMutex || WaitForSingleObject(l.callMutex, kCallWaitMs) != WAIT_OBJECT_0) {
    for (DWORD i = 0; i < count; ++i) commands[i].Result = SWDEV_ERR_BUSY;
    return count ? SWDEV_ERR_BUSY : 0;
  }
  CallMany(commands, count);
  ReleaseMutex(l.callMutex);
  for (DWORD i = 0; i < count; ++i) {
    if (commands[i].Result) return commands[i].Result;
  }
  return 0;
}

extern "C" DWORD SWDEVCLOSE() {
  Library& l = Lib();
  if (!l.callMutex || WaitForSingleObject(l.callMutex, kCallWaitMs) != WAIT_OBJECT_0) return SWDEV_ERR_BUSY;
  MvipCloseAll();
  ReleaseMutex(l.callMutex);
  return 0;
}
