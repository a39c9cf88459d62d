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

#include <cstring>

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
// The library's own requests, beside the ones above (the batches, below).
inline constexpr DWORD IOCTL_GT4_RECV_BATCH = 0x80002023;
inline constexpr DWORD IOCTL_GT4_SEND_BATCH = 0x80002027;
inline constexpr DWORD IOCTL_GT4_SEND_TAKE = 0x8000202B;
inline constexpr DWORD IOCTL_GT4_SEND_BATCH_TAKE = 0x8000202F;
inline constexpr DWORD IOCTL_GT4_SEND_BATCH_RECV = 0x80002033;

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

// ---- batches ------------------------------------------------------------------------
// A batch receive (IOCTL_GT4_RECV_BATCH) is a receive that also brings what
// is already queued behind the next piece, in one exchange. Its record is a
// receive's, the first word holding the room of the piece the caller asked
// for and the length the size of the batch area beside it (at least
// kPrimDescSize more than that room). It waits, and is refused, as a receive
// is. Its answer's length is the part of the area used: one entry after the
// other, each a descriptor as a receive answers it followed by the bytes it
// copied. The first entry is the piece a receive of that room would have
// given; the others are each the rest of one buffer, as far as the area
// holds them whole. A primitive that ends its session (the board's
// MGR_USER_CLOSED, or its MGR_USER_ERR refusing the session's open or close
// in flight) comes only as the first entry: it has then been read by the
// call that asked for it, as without batches, and what follows it in the
// batch was read after it. Every primitive has been read, with all that
// reading it does in the driver, once its last entry is in a batch (an
// MGR_USER_OPENED among them: a request on its session is answered alike
// before and after).
//
// The record's first four parameter bytes (little-endian) count the batch
// answers the library has taken in. A batch receive that finds nothing
// queued waits only when that count is the client's in the driver; else it
// is answered at once with kBatchBehind: an answer on its way may bring the
// library pieces to hand out, and a receive must not wait in the driver
// while the library holds pieces. (The library then hands out a held piece,
// or asks again.)
inline constexpr DWORD kBatchBehind = GT4_REQUEST_PENDING;

// A batch send (IOCTL_GT4_SEND_BATCH) carries sends in one exchange: its
// record's length is the size of the area, which holds entries as a batch
// receive's answer does, each a send's descriptor followed by its data. They
// are sent in order, as one send each, until one is refused; the answer's
// record holds the status of the one refused (GT4_OK when none was) and as
// its length the number sent.

// A send that takes (IOCTL_GT4_SEND_TAKE, IOCTL_GT4_SEND_BATCH_TAKE) is a
// send or a batch send whose answer also brings what is already queued for
// the client once the driver has taken the sends (with what the board
// answered at once): after the answer's record, an area of kTakeArea bytes
// laid out as a batch receive's, its first word (kReserved) the part used.
// It holds, in order, each queued buffer's rest as far as the area holds
// them whole, read as a batch receive's later entries are. It stops before
// a primitive that ends its session (that is read by the call that fetches
// it). It brings nothing while a receive of the client waits
// in the driver or is being answered (that receive comes first), nor to a
// per-session, event-queue or signal client, whose receives take one piece
// at a time. An answer with pieces counts as a batch answer (the first
// parameter word of a batch receive).
inline constexpr DWORD kTakeArea = 32 * 1024;

// A batch send with a batch receive (IOCTL_GT4_SEND_BATCH_RECV) sends, then
// receives, in one exchange. Its input is a batch send's record and area
// followed by a batch receive's record; its answer is laid out as that batch
// receive's (the record, then an area of the size the receive's record
// names). A receive's record that a batch receive does not take (a room of
// 1 to 0xFFFF bytes and an area of at least kPrimDescSize more, see
// BatchReceiveFits) has the request answered at once with GT4_ERR_REQUEST
// and length 0: nothing sent, nothing taken. Otherwise the entries are sent
// as the batch send sends them, in order until one is refused (an area that
// does not hold them whole sends nothing, refused with GT4_ERR_REQUEST). When
// one was refused, the request is answered at once and takes nothing: its
// record holds kSendsRefused, as its length the number sent, and the first
// kSendStatusSize bytes of the area the refused one's status (little-endian).
// When all were sent, the rest is exactly the batch receive: it may wait, be
// refused or answered with kBatchBehind, be cancelled. The sends have reached
// the driver before any later request of the handle.
inline constexpr DWORD kSendsRefused = 0x20000323;
inline constexpr DWORD kSendStatusSize = 4;

// Whether a batch receive's record asks for a room and an area the driver
// takes: a room of 1 to 0xFFFF bytes, and an area that holds a piece of it.
inline bool BatchReceiveFits(DWORD room, DWORD area) {
  return room != 0 && room <= 0xFFFF && area >= kPrimDescSize + room;
}

// The entry of a batch area at `at`: its descriptor, the data pointer
// naming its bytes in the area, and where the next begins. False when the
// area does not hold a whole entry there.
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
