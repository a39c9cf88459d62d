#include <gtest/gtest.h>

#include "cvntrunk/network.h"
#include "cvntrunk/records.h"
#include "cvntrunk/trace.h"

namespace {

using namespace cvntrunk;

// An offer the caller abandons (MGR_IDENT_CANCELED) frees the modem's call id
// and the session listens again at once, instead of waiting for the
// supervision's time-out.
TEST(CallSessions, AnAbandonedOfferListensAgain) {
  Trace() = TraceSettings{};
  ASSERT_TRUE(bInitRecords());
  Records& t = Tables();
  t.res[0].state = CARD_READY;
  t.res[0].callIdMap[0] = 1;
  t.net[0].state = CARD_READY;
  CallRecord& r = t.calls[4];
  t.freeList->Remove(&r);
  t.active->Append(&r);
  r.state = INCOMING_CALL_SUBMITTING;
  r.direction = 'I';
  r.networkIndex = 0;
  r.resourceIndex = 0;
  r.modemCallId = 0x80;
  r.status = ST_SUBMIT_IDENT | ST_STK_LINKED | ST_USR_OPENED;
  r.tried[0] = 1;
  ReceiveSlot slot;
  slot.desc.Code = 0x7F11;
  slot.desc.Session = 4;
  ASSERT_TRUE(gbHandleNetEvent(&slot));
  EXPECT_EQ(r.state, LINE_CONNECTING_BEGIN);
  EXPECT_EQ(r.modemCallId, kNone);
  EXPECT_EQ(r.resourceIndex, kNone);
  EXPECT_EQ(t.res[0].callIdMap[0], 0);
  EXPECT_EQ(r.tried[0], 0);
  EXPECT_EQ(r.status & ST_SUBMIT_IDENT, 0);
  EXPECT_EQ(r.status & ST_STK_LINKED, ST_STK_LINKED) << "the session stays linked, listening";

  // A cancel for a call no longer offered changes nothing.
  r.state = CONNECTED;
  r.resourceIndex = 0;
  ASSERT_TRUE(gbHandleNetEvent(&slot));
  EXPECT_EQ(r.state, CONNECTED);
  EXPECT_EQ(r.resourceIndex, 0);
}

}  // namespace
