// The host-API wire as programs and the driver know it: every status word,
// control code, record size and offset, and the records' bytes.
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "gt4api/gt4api.h"
#include "gt4api/wire.h"

namespace {

using namespace orb::gt4wire;
using Bytes = std::vector<BYTE>;

struct Named {
  const char* name;
  DWORD got;
  DWORD want;
};

void ExpectTable(const std::vector<Named>& table) {
  for (const auto& e : table) EXPECT_EQ(e.got, e.want) << e.name;
}

#define ENTRY(name, want) Named{#name, name, want}

TEST(Gt4Wire, StatusWords) {
  ExpectTable({
      ENTRY(GT4_OK, 0),
      ENTRY(GT4_PENDING, 0x20000001),
      ENTRY(GT4_TIME_OUT, 0x20000002),
      ENTRY(GT4_ERR_INVALID_MODULE, 0x20000010),
      ENTRY(GT4_ERR_API_ALREADY_INITIALISED, 0x20000064),
      ENTRY(GT4_ERR_API_NOT_INITIALISED, 0x20000065),
      ENTRY(GT4_ERR_BAD_ENTRY, 0x200000C8),
      ENTRY(GT4_ERR_API_NOT_FOUND, 0x200000C9),
      ENTRY(GT4_ERR_UNKNOWN_SERVICE, 0x2000012C),
      ENTRY(GT4_ERR_HARD_FAILURE, 0x20000192),
      ENTRY(GT4_ERR_BAD_CLIENT, 0x200001F4),
      ENTRY(GT4_ERR_MISSING_CLIENT, 0x200001F5),
      ENTRY(GT4_ERR_TOO_MANY, 0x200001F6),
      ENTRY(GT4_ERR_MISSING_PRIM, 0x200001F7),
      ENTRY(GT4_ERR_INVALID_PARAM, 0x200001F8),
      ENTRY(GT4_ERR_BUF_TOO_SHORT, 0x200001F9),
      ENTRY(GT4_ERR_BAD_MGR_REF, 0x200001FA),
      ENTRY(GT4_ERR_MISSING_REF, 0x200001FB),
      ENTRY(GT4_ERR_BAD_MGR_CTRL_REF, 0x200001FC),
      ENTRY(GT4_ERR_BAD_ADAPTER, 0x200001FD),
      ENTRY(GT4_ERR_BAD_ANSWER, 0x200001FE),
      ENTRY(GT4_ERR_QUEUE_FULL, 0x200001FF),
      ENTRY(GT4_ERR_ALLOC, 0x20000259),
      ENTRY(GT4_ERR_DATA_LIST_EMPTY, 0x200002BC),
      ENTRY(GT4_ERR_DATA_NOT_FOUND, 0x200002BD),
      ENTRY(GT4_ERR_DATA_CREATE_KEY, 0x200002BE),
      ENTRY(GT4_ERR_DATA_BAD_NAME, 0x200002BF),
      ENTRY(GT4_ERR_DATA_BAD_LENGTH, 0x200002C0),
      ENTRY(GT4_ERR_DATA_ALREADY_EXIST, 0x200002C1),
      ENTRY(GT4_ERR_DATA_CREATE_VALUE, 0x200002C2),
      ENTRY(GT4_ERR_DATA_VALUE_NOT_FOUND, 0x200002C3),
      ENTRY(GT4_ERR_DATA_READ_VALUE, 0x200002C4),
      ENTRY(GT4_ERR_DATA_VALUE_TYPE, 0x200002C5),
      ENTRY(GT4_ERR_DATA_LIST, 0x200002C6),
      ENTRY(GT4_ERR_DATA_DELETE_KEY, 0x200002C7),
      ENTRY(GT4_ERR_DATA_LOAD_MGR_ERR, 0x200002C8),
      ENTRY(GT4_ERR_DATA_LOAD_BAD_SVRPARAM, 0x200002C9),
      ENTRY(GT4_REQUEST_PENDING, 0x20000320),
      ENTRY(GT4_ERR_REQUEST, 0x20000321),
      ENTRY(GT4_ERR_SIGNAL_FAILURE, 0x20000322),
      ENTRY(GT4_ERR_USER_INIT, 0x20000384),
      ENTRY(GT4_ERR_SESSION_CLOSED, 0x20000385),
  });
}

TEST(Gt4Wire, ControlCodesModesAndFlags) {
  ExpectTable({
      ENTRY(IOCTL_GT4_REGISTER_CLIENT, 0x80002017),
      ENTRY(IOCTL_GT4_SEND_PRIM, 0x8000200F),
      ENTRY(IOCTL_GT4_RECV_PRIM, 0x8000200B),
      ENTRY(IOCTL_GT4_CANCEL, 0x80002007),
      ENTRY(IOCTL_GT4_GET_STATUS, 0x8000201B),
      ENTRY(IOCTL_GT4_GET_EVENT, 0x8000201F),
      ENTRY(IOCTL_GT4_REGISTRY, 0x80002203),
      ENTRY(IOCTL_GT4_EXCHANGE, 0x80002023),
      ENTRY(GT4_MODE_POLL, 0x01000000),
      ENTRY(GT4_MODE_WAIT, 0x02000000),
      ENTRY(GT4_MODE_EVENT_QUEUE, 0x04000000),
      ENTRY(GT4_MODE_PER_SESSION, 0x00100000),
      ENTRY(GT4_MODE_ADAPTER_EVENTS, 0x00010000),
      ENTRY(GT4_MODE_AUTO_ACK, 0x00000001),
      ENTRY(GT4_FLAG_MORE_BUFFERS, 0x01),
      ENTRY(GT4_FLAG_BUFFER_CONTINUES, 0x02),
      ENTRY(GT4_NO_SESSION, 0xFFFF),
  });
}

TEST(Gt4Wire, RecordSizesAndOffsets) {
  ExpectTable({
      ENTRY(kClientRecSize, 12),
      ENTRY(kPrimDescSize, 28),
      ENTRY(kCancelRecSize, 12),
      ENTRY(kStatusRecSize, 64),
      ENTRY(kEventRecSize, 16),
      ENTRY(kMgrRequestSize, 32),
      ENTRY(kExchangeRecSize, 28),
      ENTRY(kStatus, 4),
      ENTRY(kClientMode, 8),
      ENTRY(kEventSession, 8),
      ENTRY(kEventLength, 12),
      ENTRY(kStatusVersion, 8),
      ENTRY(kStatusMaxClients, 16),
      ENTRY(kStatusSessionsInUse, 26),
      ENTRY(kStatusUnread, 30),
  });
  // The records in memory keep the wire's field order and offsets up to
  // their data pointer, which is pointer-sized.
  ExpectTable({
      Named{"desc code", kDescCode, offsetof(GT4_PRIM_DESC, Code)},
      Named{"desc session", kDescSession, offsetof(GT4_PRIM_DESC, Session)},
      Named{"desc param", kDescParam, offsetof(GT4_PRIM_DESC, Param)},
      Named{"desc length", kDescLength, offsetof(GT4_PRIM_DESC, Length)},
      Named{"desc flags", kDescFlags, offsetof(GT4_PRIM_DESC, Flags)},
      Named{"desc data", kDescData, 24},
      Named{"mgr adapter", kMgrAdapter, offsetof(GT4_MGR_REQUEST, Adapter)},
      Named{"mgr request", kMgrRequest, offsetof(GT4_MGR_REQUEST, Request)},
      Named{"mgr answer", kMgrAnswer, offsetof(GT4_MGR_REQUEST, Answer)},
      Named{"mgr size", kMgrDataSize, offsetof(GT4_MGR_REQUEST, Size)},
      Named{"mgr returned", kMgrReturned, offsetof(GT4_MGR_REQUEST, Returned)},
      Named{"mgr data", kMgrData, 28},
      Named{"status client unread", kStatusClientUnread, offsetof(GT4_STATUS_REC, ClientUnread)},
  });
}

TEST(Gt4Wire, RecordsTravelInTheirFixedLayout) {
  BYTE area[2] = {1, 2};
  GT4_PRIM_DESC d{0x11223344, 0x20000001, 0x7F01, 0x0102, {1, 2, 3, 4, 5, 6, 7, 8}, 600, 2, 9, area};
  Bytes wire(kPrimDescSize);
  PackPrimDesc(d, wire.data());
  EXPECT_EQ(wire, (Bytes{0x44, 0x33, 0x22, 0x11, 0x01, 0x00, 0x00, 0x20, 0x01, 0x7F, 0x02, 0x01, 1, 2,
                         3,    4,    5,    6,    7,    8,    0x58, 0x02, 2,    9,    1,    0,    0, 0}));
  EXPECT_EQ(DescDataLength(wire.data()), 600u);
  GT4_PRIM_DESC back{};
  UnpackPrimDesc(wire.data(), back, area);
  EXPECT_EQ(back.Reserved, d.Reserved);
  EXPECT_EQ(back.Status, d.Status);
  EXPECT_EQ(back.Code, d.Code);
  EXPECT_EQ(back.Session, d.Session);
  EXPECT_EQ(back.Length, d.Length);
  EXPECT_EQ(back.Flags, d.Flags);
  EXPECT_EQ(back.Reserved2, d.Reserved2);
  EXPECT_EQ(back.Data, area);
  d.Data = nullptr;
  PackPrimDesc(d, wire.data());
  EXPECT_EQ(DescDataLength(wire.data()), 0u) << "no data area, whatever the length says";
  UnpackPrimDesc(wire.data(), back, area);
  EXPECT_EQ(back.Data, nullptr);

  GT4_MGR_REQUEST r{1, 2, 3, 0x100204, 5, 0x10, 7, area};
  Bytes mgr(kMgrRequestSize);
  PackMgrRequest(r, mgr.data());
  EXPECT_EQ(mgr, (Bytes{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0, 0x04, 0x02, 0x10, 0, 5, 0, 0, 0, 0x10, 0, 0, 0,
                        7, 0, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(MgrDataLength(mgr.data()), 0x10u);
  GT4_MGR_REQUEST rb{};
  UnpackMgrRequest(mgr.data(), rb, area);
  EXPECT_EQ(rb.Request, r.Request);
  EXPECT_EQ(rb.Size, r.Size);
  EXPECT_EQ(rb.Returned, r.Returned);
  EXPECT_EQ(rb.Data, area);

  ExchangeRecord x{.Reserved = 1, .Status = 2, .Sends = 3, .Then = kThenReceive, .Reserved2 = 0, .Session = 0xFFFF,
                   .Room = 0x0102, .Answers = 0x0A0B0C0D, .SendArea = 0x60, .PieceArea = 0x8000};
  Bytes ex(kExchangeRecSize);
  PackExchange(x, ex.data());
  EXPECT_EQ(ex, (Bytes{1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 2, 0, 0xFF, 0xFF, 0x02, 0x01, 0x0D, 0x0C, 0x0B, 0x0A, 0x60, 0, 0,
                       0, 0, 0x80, 0, 0}));
  EXPECT_EQ(ExchangeInput(x), 28u + 0x60);
  EXPECT_EQ(ExchangeOutput(x), 28u + 3 * 4 + 0x8000);
  ExchangeRecord xb;
  UnpackExchange(ex.data(), xb);
  Bytes again(kExchangeRecSize);
  PackExchange(xb, again.data());
  EXPECT_EQ(again, ex) << "every field read back as it was written";
  EXPECT_EQ(xb.Answers, x.Answers);
  EXPECT_EQ(xb.Room, x.Room);
  EXPECT_EQ(xb.Then, x.Then);
  // A record may name more than a request can carry: the sizes do not wrap.
  x.SendArea = 0xFFFFFFF0;
  x.PieceArea = 0xFFFFFFF0;
  EXPECT_EQ(ExchangeInput(x), 28 + 0xFFFFFFF0ull);
  EXPECT_EQ(ExchangeOutput(x), 28 + 12 + 0xFFFFFFF0ull);
}

}  // namespace
