// The host-API wire: what passes between the host-API library GT4API and the
// host-API driver ORBGT4 through the device "\\.\OrbGT4". Both sides take
// the device control codes, the status words, the records and their fixed
// layouts from here and from nowhere else.
//
// Every record travels little-endian in its fixed layout, followed by the
// data area its pointer names; the pointer's slot carries 1 when there is a
// data area and 0 otherwise. In memory a record keeps its field order, the
// data pointer pointer-sized.
#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "bytes/bytes.h"
#include "win32/types.h"

// ---- host-API status words ------------------------------------------------------
inline constexpr DWORD GT4_OK = 0;
inline constexpr DWORD GT4_PENDING = 0x20000001;
inline constexpr DWORD GT4_TIME_OUT = 0x20000002;
inline constexpr DWORD GT4_ERR_INVALID_MODULE = 0x20000010;
inline constexpr DWORD GT4_ERR_API_ALREADY_INITIALISED = 0x20000064;
inline constexpr DWORD GT4_ERR_API_NOT_INITIALISED = 0x20000065;
inline constexpr DWORD GT4_ERR_BAD_ENTRY = 0x200000C8;
inline constexpr DWORD GT4_ERR_API_NOT_FOUND = 0x200000C9;
inline constexpr DWORD GT4_ERR_UNKNOWN_SERVICE = 0x2000012C;
inline constexpr DWORD GT4_ERR_HARD_FAILURE = 0x20000192;
inline constexpr DWORD GT4_ERR_BAD_CLIENT = 0x200001F4;
inline constexpr DWORD GT4_ERR_MISSING_CLIENT = 0x200001F5;
inline constexpr DWORD GT4_ERR_TOO_MANY = 0x200001F6;
inline constexpr DWORD GT4_ERR_MISSING_PRIM = 0x200001F7;
inline constexpr DWORD GT4_ERR_INVALID_PARAM = 0x200001F8;
inline constexpr DWORD GT4_ERR_BUF_TOO_SHORT = 0x200001F9;
inline constexpr DWORD GT4_ERR_BAD_MGR_REF = 0x200001FA;
inline constexpr DWORD GT4_ERR_MISSING_REF = 0x200001FB;
inline constexpr DWORD GT4_ERR_BAD_MGR_CTRL_REF = 0x200001FC;
inline constexpr DWORD GT4_ERR_BAD_ADAPTER = 0x200001FD;
inline constexpr DWORD GT4_ERR_BAD_ANSWER = 0x200001FE;
inline constexpr DWORD GT4_ERR_QUEUE_FULL = 0x200001FF;
inline constexpr DWORD GT4_ERR_ALLOC = 0x20000259;
inline constexpr DWORD GT4_ERR_DATA_LIST_EMPTY = 0x200002BC;
inline constexpr DWORD GT4_ERR_DATA_NOT_FOUND = 0x200002BD;
inline constexpr DWORD GT4_ERR_DATA_CREATE_KEY = 0x200002BE;
inline constexpr DWORD GT4_ERR_DATA_BAD_NAME = 0x200002BF;
inline constexpr DWORD GT4_ERR_DATA_BAD_LENGTH = 0x200002C0;
inline constexpr DWORD GT4_ERR_DATA_ALREADY_EXIST = 0x200002C1;
inline constexpr DWORD GT4_ERR_DATA_CREATE_VALUE = 0x200002C2;
inline constexpr DWORD GT4_ERR_DATA_VALUE_NOT_FOUND = 0x200002C3;
inline constexpr DWORD GT4_ERR_DATA_READ_VALUE = 0x200002C4;
inline constexpr DWORD GT4_ERR_DATA_VALUE_TYPE = 0x200002C5;
inline constexpr DWORD GT4_ERR_DATA_LIST = 0x200002C6;
inline constexpr DWORD GT4_ERR_DATA_DELETE_KEY = 0x200002C7;
inline constexpr DWORD GT4_ERR_DATA_LOAD_MGR_ERR = 0x200002C8;
inline constexpr DWORD GT4_ERR_DATA_LOAD_BAD_SVRPARAM = 0x200002C9;
inline constexpr DWORD GT4_REQUEST_PENDING = 0x20000320;
inline constexpr DWORD GT4_ERR_REQUEST = 0x20000321;
inline constexpr DWORD GT4_ERR_SIGNAL_FAILURE = 0x20000322;
inline constexpr DWORD GT4_ERR_USER_INIT = 0x20000384;
inline constexpr DWORD GT4_ERR_SESSION_CLOSED = 0x20000385;

// ---- client modes, receive flags -----------------------------------------------
inline constexpr DWORD GT4_MODE_POLL = 0x01000000;
inline constexpr DWORD GT4_MODE_WAIT = 0x02000000;
inline constexpr DWORD GT4_MODE_EVENT_QUEUE = 0x04000000;
inline constexpr DWORD GT4_MODE_PER_SESSION = 0x00100000;
inline constexpr DWORD GT4_MODE_ADAPTER_EVENTS = 0x00010000;
inline constexpr DWORD GT4_MODE_AUTO_ACK = 0x00000001;

inline constexpr BYTE GT4_FLAG_MORE_BUFFERS = 0x01;      // further buffers of the primitive follow
inline constexpr BYTE GT4_FLAG_BUFFER_CONTINUES = 0x02;  // the rest of this buffer follows

inline constexpr WORD GT4_NO_SESSION = 0xFFFF;  // adapter or manager level; any session on receive

// ---- device control codes (METHOD_NEITHER) ---------------------------------------
inline constexpr DWORD IOCTL_GT4_REGISTER_CLIENT = 0x80002017;
inline constexpr DWORD IOCTL_GT4_SEND_PRIM = 0x8000200F;
inline constexpr DWORD IOCTL_GT4_RECV_PRIM = 0x8000200B;
inline constexpr DWORD IOCTL_GT4_CANCEL = 0x80002007;
inline constexpr DWORD IOCTL_GT4_GET_STATUS = 0x8000201B;
inline constexpr DWORD IOCTL_GT4_GET_EVENT = 0x8000201F;
inline constexpr DWORD IOCTL_GT4_REGISTRY = 0x80002203;
// The library's own request, beside the seven above (the exchange, below).
inline constexpr DWORD IOCTL_GT4_EXCHANGE = 0x80002023;

extern "C" {

// The primitive descriptor (kPrimDescSize bytes on the wire).
struct GT4_PRIM_DESC {
  DWORD Reserved;
  DWORD Status;    // out
  WORD Code;
  WORD Session;    // the client's numbering; GT4_NO_SESSION adapter level, or any session on receive
  BYTE Param[8];   // board byte order, passed unchanged
  WORD Length;     // send: bytes of this piece; receive: room in, bytes copied out
  BYTE Flags;      // send: bit 0 or 1 = more pieces follow; receive: GT4_FLAG_*
  BYTE Reserved2;
  BYTE* Data;      // the data area, or null
};

// A request to the board object store (kMgrRequestSize bytes on the wire).
struct GT4_MGR_REQUEST {
  DWORD Reserved;
  DWORD Status;    // out
  DWORD Adapter;   // 0-7
  DWORD Request;   // operation | kind << 8 | flags
  DWORD Answer;    // out
  DWORD Size;      // of the data area
  DWORD Returned;  // out
  BYTE* Data;      // the data area, or null
};

}  // extern "C"

namespace orb::gt4wire {

// ---- record sizes on the wire -----------------------------------------------------
inline constexpr DWORD kClientRecSize = 12;   // register client
inline constexpr DWORD kPrimDescSize = 28;    // send, receive
inline constexpr DWORD kCancelRecSize = 12;   // cancel
inline constexpr DWORD kStatusRecSize = 64;   // status
inline constexpr DWORD kEventRecSize = 16;    // event
inline constexpr DWORD kMgrRequestSize = 32;  // store request

// ---- offsets ----------------------------------------------------------------------
// Every record: a word not used, then its status word.
inline constexpr DWORD kReserved = 0;
inline constexpr DWORD kStatus = 4;

// The client record.
inline constexpr DWORD kClientMode = 8;

// The primitive descriptor.
inline constexpr DWORD kDescCode = 8;
inline constexpr DWORD kDescSession = 10;
inline constexpr DWORD kDescParam = 12;
inline constexpr DWORD kDescLength = 20;
inline constexpr DWORD kDescFlags = 22;
inline constexpr DWORD kDescReserved2 = 23;
inline constexpr DWORD kDescData = 24;

// The status record (30 zero bytes after the last word).
inline constexpr DWORD kStatusVersion = 8;
inline constexpr DWORD kStatusClientIndex = 12;
inline constexpr DWORD kStatusClientSessions = 14;
inline constexpr DWORD kStatusMaxClients = 16;
inline constexpr DWORD kStatusMaxSessions = 18;
inline constexpr DWORD kStatusMaxBuffers = 20;
inline constexpr DWORD kStatusMaxBufferLength = 22;
inline constexpr DWORD kStatusActiveClients = 24;
inline constexpr DWORD kStatusSessionsInUse = 26;
inline constexpr DWORD kStatusClientUnread = 28;
inline constexpr DWORD kStatusUnread = 30;

// The event record.
inline constexpr DWORD kEventSession = 8;
inline constexpr DWORD kEventLength = 12;

// The store request.
inline constexpr DWORD kMgrAdapter = 8;
inline constexpr DWORD kMgrRequest = 12;
inline constexpr DWORD kMgrAnswer = 16;
inline constexpr DWORD kMgrDataSize = 20;
inline constexpr DWORD kMgrReturned = 24;
inline constexpr DWORD kMgrData = 28;

// ---- records ---------------------------------------------------------------------------
inline void PackPrimDesc(const GT4_PRIM_DESC& d, BYTE out[kPrimDescSize]) {
  bytes::PutLe32(out + kReserved, d.Reserved);
  bytes::PutLe32(out + kStatus, d.Status);
  bytes::PutLe16(out + kDescCode, d.Code);
  bytes::PutLe16(out + kDescSession, d.Session);
  std::memcpy(out + kDescParam, d.Param, sizeof d.Param);
  bytes::PutLe16(out + kDescLength, d.Length);
  out[kDescFlags] = d.Flags;
  out[kDescReserved2] = d.Reserved2;
  bytes::PutLe32(out + kDescData, d.Data ? 1 : 0);
}

// The data pointer becomes `data` when the record announces a data area.
inline void UnpackPrimDesc(const BYTE in[kPrimDescSize], GT4_PRIM_DESC& d, BYTE* data) {
  d.Reserved = bytes::GetLe32(in + kReserved);
  d.Status = bytes::GetLe32(in + kStatus);
  d.Code = bytes::GetLe16(in + kDescCode);
  d.Session = bytes::GetLe16(in + kDescSession);
  std::memcpy(d.Param, in + kDescParam, sizeof d.Param);
  d.Length = bytes::GetLe16(in + kDescLength);
  d.Flags = in[kDescFlags];
  d.Reserved2 = in[kDescReserved2];
  d.Data = bytes::GetLe32(in + kDescData) != 0 ? data : nullptr;
}

inline void PackMgrRequest(const GT4_MGR_REQUEST& r, BYTE out[kMgrRequestSize]) {
  bytes::PutLe32(out + kReserved, r.Reserved);
  bytes::PutLe32(out + kStatus, r.Status);
  bytes::PutLe32(out + kMgrAdapter, r.Adapter);
  bytes::PutLe32(out + kMgrRequest, r.Request);
  bytes::PutLe32(out + kMgrAnswer, r.Answer);
  bytes::PutLe32(out + kMgrDataSize, r.Size);
  bytes::PutLe32(out + kMgrReturned, r.Returned);
  bytes::PutLe32(out + kMgrData, r.Data ? 1 : 0);
}

inline void UnpackMgrRequest(const BYTE in[kMgrRequestSize], GT4_MGR_REQUEST& r, BYTE* data) {
  r.Reserved = bytes::GetLe32(in + kReserved);
  r.Status = bytes::GetLe32(in + kStatus);
  r.Adapter = bytes::GetLe32(in + kMgrAdapter);
  r.Request = bytes::GetLe32(in + kMgrRequest);
  r.Answer = bytes::GetLe32(in + kMgrAnswer);
  r.Size = bytes::GetLe32(in + kMgrDataSize);
  r.Returned = bytes::GetLe32(in + kMgrReturned);
  r.Data = bytes::GetLe32(in + kMgrData) != 0 ? data : nullptr;
}

// The length of the data area a request's record announces beside it.
inline DWORD DescDataLength(const BYTE in[kPrimDescSize]) {
  return bytes::GetLe32(in + kDescData) != 0 ? bytes::GetLe16(in + kDescLength) : 0;
}
inline DWORD MgrDataLength(const BYTE in[kMgrRequestSize]) {
  return bytes::GetLe32(in + kMgrData) != 0 ? bytes::GetLe32(in + kMgrDataSize) : 0;
}

// ---- the exchange --------------------------------------------------------------------
// The library's own request, IOCTL_GT4_EXCHANGE, carries in one exchange with
// the driver what would otherwise take several: sends, one after the other,
// then what is queued for the client. Its input is its record followed by
// the send area; its answer is the record, a status word for each send and
// then the piece area:
//
//   input   kExchangeRecSize record + SendArea bytes
//   output  kExchangeRecSize record + 4 x Sends + PieceArea bytes
//
// The send area holds exactly `Sends` entries, one after the other, each a
// send's descriptor followed by the data it announces. They are sent in
// order, each as IOCTL_GT4_SEND_PRIM sends it, until one is refused: each
// one sent has GT4_OK as its status word, the one refused its refusal, those
// after it kExchangeNotSent; the answer's `Sends` is the number sent. A
// record the driver does not take (an unknown `Then`, a send area that does
// not hold `Sends` whole entries, a receive that BatchReceiveFits refuses, a
// piece area with nothing to take) is answered at once with GT4_ERR_REQUEST:
// nothing sent, nothing taken.
//
// Then, as `Then` says:
//  - kThenNothing: the answer's status is GT4_OK, or kSendsRefused when a
//    send was refused.
//  - kThenTake: once the driver has taken the sends (and what the board
//    answered at once), what is already queued for the client, whether or
//    not a send was refused (the status as for kThenNothing): each queued
//    buffer's rest, in order, as far as the area holds them whole, each read
//    as a receive reads it. It stops before a primitive that ends its session
//    (that is read by the call that fetches it). It brings nothing while a
//    receive of the client waits in the driver or is being answered (that
//    receive comes first), nor to a per-session, event-queue or signal
//    client, whose receives take one piece at a time. An answer with pieces
//    counts as a batch answer (`Answers` below).
//  - kThenReceive: a receive that also brings what is already queued behind
//    the piece it asks for (a batch receive). When a send was refused the
//    request is answered at once with kSendsRefused and receives nothing;
//    otherwise the rest is exactly the batch receive: it may wait, be refused
//    as a receive is (on `Session`, GT4_NO_SESSION for a client that is not
//    per-session), be answered with kBatchBehind, be cancelled. The sends
//    have reached the driver before the receive waits.
//
// The pieces: the answer's `PieceArea` is the part of the area used, one
// entry after the other, each a descriptor as a receive answers it followed
// by the bytes it copied (BatchEntry reads them). A batch receive's first
// entry is the piece a receive of `Room` bytes would have given; the others
// are each the rest of one buffer, as far as the area holds them whole. A
// primitive that ends its session (the board's MGR_USER_CLOSED, or its
// MGR_USER_ERR refusing the session's open or close in flight) comes only
// as a batch receive's first entry: it has then been read by the call that
// asked for it, as without batches, and what follows it was read after it.
// Every primitive has been read, with all that reading it does in the
// driver, once its last entry is in an answer (an MGR_USER_OPENED among
// them: a request on its session is answered alike before and after).
//
// `Answers` counts the batch answers the library has taken in. A batch
// receive that finds nothing queued waits only when that count is the
// client's in the driver; else it is answered at once with kBatchBehind: an
// answer on its way may bring the library pieces to hand out, and a receive
// must not wait in the driver while the library holds pieces. (The library
// then hands out a held piece, or asks again.)
inline constexpr DWORD kBatchBehind = GT4_REQUEST_PENDING;
inline constexpr DWORD kSendsRefused = 0x20000323;
inline constexpr DWORD kExchangeNotSent = GT4_PENDING;

inline constexpr BYTE kThenNothing = 0;
inline constexpr BYTE kThenTake = 1;
inline constexpr BYTE kThenReceive = 2;

inline constexpr DWORD kExchangeRecSize = 28;
inline constexpr DWORD kExchangeStatusSize = 4;  // a send's status word in the answer

struct ExchangeRecord {
  DWORD Reserved = 0;
  DWORD Status = 0;     // out
  WORD Sends = 0;       // in: entries in the send area; out: the number sent
  BYTE Then = kThenNothing;
  BYTE Reserved2 = 0;
  WORD Session = GT4_NO_SESSION;  // the receive's
  WORD Room = 0;        // the room of the receive's first piece
  DWORD Answers = 0;    // batch answers the library has taken in
  DWORD SendArea = 0;   // bytes of the send area
  DWORD PieceArea = 0;  // in: the area's size; out: the part used
};

inline constexpr DWORD kExchangeSends = 8;
inline constexpr DWORD kExchangeThen = 10;
inline constexpr DWORD kExchangeSession = 12;
inline constexpr DWORD kExchangeRoom = 14;
inline constexpr DWORD kExchangeAnswers = 16;
inline constexpr DWORD kExchangeSendArea = 20;
inline constexpr DWORD kExchangePieceArea = 24;

// Each field of the record with its offset, for `visit(offset, field)`: the
// one list that packing and unpacking both follow.
template <class Record, class Visit>
void ExchangeFields(Record& x, Visit visit) {
  visit(kReserved, x.Reserved);
  visit(kStatus, x.Status);
  visit(kExchangeSends, x.Sends);
  visit(kExchangeThen, x.Then);
  visit(kExchangeThen + 1, x.Reserved2);
  visit(kExchangeSession, x.Session);
  visit(kExchangeRoom, x.Room);
  visit(kExchangeAnswers, x.Answers);
  visit(kExchangeSendArea, x.SendArea);
  visit(kExchangePieceArea, x.PieceArea);
}

inline void PackExchange(const ExchangeRecord& x, BYTE out[kExchangeRecSize]) {
  ExchangeFields(x, [out](DWORD at, auto field) {
    for (size_t i = 0; i < sizeof field; ++i) out[at + i] = static_cast<BYTE>(field >> (8 * i));
  });
}

inline void UnpackExchange(const BYTE in[kExchangeRecSize], ExchangeRecord& x) {
  ExchangeFields(x, [in](DWORD at, auto& field) {
    using Field = std::remove_reference_t<decltype(field)>;
    field = 0;
    for (size_t i = 0; i < sizeof field; ++i) field = static_cast<Field>(field | Field{in[at + i]} << (8 * i));
  });
}

// The sizes of an exchange's input and of its answer, from its record (in
// 64 bits: a record may name more than a request can carry).
inline std::uint64_t ExchangeInput(const ExchangeRecord& x) { return std::uint64_t{kExchangeRecSize} + x.SendArea; }
inline std::uint64_t ExchangeOutput(const ExchangeRecord& x) {
  return std::uint64_t{kExchangeRecSize} + std::uint64_t{kExchangeStatusSize} * x.Sends + x.PieceArea;
}

// Whether a batch receive asks for a room and an area the driver takes: a
// room of 1 to 0xFFFF bytes, and an area that holds a piece of it.
inline bool BatchReceiveFits(DWORD room, DWORD area) {
  return room != 0 && room <= 0xFFFF && area >= kPrimDescSize + room;
}

// The entry of an area (a send area, or a piece area) at `at`: its
// descriptor, the data pointer naming its bytes in the area (null without
// bytes), and where the next begins. False when the area does not hold a
// whole entry there.
inline bool BatchEntry(BYTE* area, DWORD size, DWORD at, GT4_PRIM_DESC& d, DWORD* next) {
  if (at > size || size - at < kPrimDescSize) return false;
  const DWORD length = DescDataLength(area + at);
  if (size - at - kPrimDescSize < length) return false;
  UnpackPrimDesc(area + at, d, area + at + kPrimDescSize);
  if (length == 0) d.Data = nullptr;
  *next = at + kPrimDescSize + length;
  return true;
}

}  // namespace orb::gt4wire
