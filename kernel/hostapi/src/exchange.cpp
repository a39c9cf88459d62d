// The library's own request, beside the seven of the clients: sends, one
// after the other until one is refused, then what is queued for the client,
// taken at once or received (gt4api/wire.h, "the exchange"). Each send goes
// as a send request sends it, the take and the receive read as a receive
// reads: the exchange only saves the trips between the library and the
// driver.
#include "driver.h"

#include "bytes/bytes.h"

namespace orb::gt4 {

using namespace detail;

namespace {

using bytes::PutLe32;
using namespace gt4wire;

// The largest piece area: what a batch receive's record can name.
constexpr ULONG kLargestPieceArea = 0xFFFF;

// Whether the driver takes the request as its record has it: a known next
// step, a piece area for it, and a send area of exactly the sends it names,
// each whole.
bool Wellformed(const ExchangeRequest& x) {
  const gt4wire::ExchangeRecord& rec = x.Rec;
  if (rec.PieceArea > kLargestPieceArea) return false;
  if (rec.Then == kThenNothing && rec.PieceArea != 0) return false;
  if (rec.Then == kThenReceive && !gt4wire::BatchReceiveFits(rec.Room, rec.PieceArea)) return false;
  if (rec.Then != kThenNothing && rec.Then != kThenTake && rec.Then != kThenReceive) return false;
  DWORD at = 0, next = 0;
  GT4_PRIM_DESC d{};
  for (USHORT i = 0; i < rec.Sends; ++i, at = next) {
    if (!gt4wire::BatchEntry(x.Sends, rec.SendArea, at, d, &next)) return false;
  }
  return at == rec.SendArea;
}

}  // namespace

ULONG Exchange(Handle& h, ExchangeRequest& x) {
  gt4wire::ExchangeRecord& rec = x.Rec;
  const USHORT count = rec.Sends;
  x.Receiving = false;
  if (!Wellformed(x)) {
    for (USHORT i = 0; i < count; ++i) PutLe32(x.Statuses + kExchangeStatusSize * i, kExchangeNotSent);
    rec.Sends = 0;
    rec.PieceArea = 0;
    return rec.Status = GT4_ERR_REQUEST;
  }
  // The sends, in order until one is refused.
  USHORT sent = 0;
  bool refused = false;
  DWORD at = 0, next = 0;
  for (USHORT i = 0; i < count; ++i, at = next) {
    GT4_PRIM_DESC d{};
    gt4wire::BatchEntry(x.Sends, rec.SendArea, at, d, &next);
    ULONG status = kExchangeNotSent;
    if (!refused) {
      status = SendClientPrim(h, d);
      refused = status != GT4_OK;
      sent += refused ? 0 : 1;
    }
    PutLe32(x.Statuses + kExchangeStatusSize * i, status);
  }
  rec.Sends = sent;
  const ULONG sends = refused ? gt4wire::kSendsRefused : GT4_OK;
  if (rec.Then == kThenTake) {
    rec.PieceArea = TakeQueued(h, x.Pieces, rec.PieceArea);
    return rec.Status = sends;
  }
  if (rec.Then == kThenNothing || refused) {
    rec.PieceArea = 0;
    return rec.Status = sends;
  }
  // The batch receive: the room of the caller's piece, the piece area for
  // what follows it.
  GT4_PRIM_DESC& d = x.Desc;
  d = GT4_PRIM_DESC{};
  d.Reserved = rec.Room;
  d.Session = rec.Session;
  PutLe32(d.Param, rec.Answers);
  d.Length = static_cast<USHORT>(rec.PieceArea);
  d.Data = x.Pieces;
  x.Receive.Record = &d;
  x.Receiving = true;
  const ULONG status = CheckedReceive(h, x.Receive, true);
  if (status != GT4_PENDING) Answered(x);
  return status;
}

void Answered(ExchangeRequest& x) {
  if (!x.Receiving) return;
  x.Rec.Status = x.Desc.Status;
  x.Rec.PieceArea = x.Desc.Status == GT4_OK ? x.Desc.Length : 0;
}

}  // namespace orb::gt4
