// The resource cards (boards with digital modems): each card's session
// (reference 120 + entry) with its digital-modem call-control stack, and the
// DM_CC_* exchange with the modems.
#pragma once

#include <cstddef>

#include "cvntrunk/frame.h"
#include "cvntrunk/network.h"
#include "cvntrunk/records.h"

namespace cvntrunk {

BOOL gbInitDlgOnRes();
BOOL gbEndDlgOnRes();
void gvResResetCard(ResCardEntry& card);
// The card is gone with its adapter: taken down, and the calls on its
// modems (whichever network card they came in on) ended as its reset ends them.
void gvResStopCard(BYTE index);
BOOL gbResSendConnReq(CallRecord& r);
// The same offer in two steps, so that it can go with other requests: the
// first adds DM_CC_CONN_REQ to the group (taking the call id it needs; false,
// nothing added, when the card has none free), the second, once the group
// was sent, frees an id taken for an offer not sent; 1 when it was sent.
struct Offer {
  bool added = false, taken = false;
  std::size_t place = 0;
};
Offer PrepareConnReq(CallRecord& r, PrimGroup& group);
BOOL FinishConnReq(CallRecord& r, const Offer& offer, const PrimGroup& group);
BOOL gbResSendConnAck(ResCardEntry& card, BYTE callId, BYTE cause, BYTE value);
// The slot the modem's call is joined on (DM_CC_TIMESLOT).
BOOL gbResSendTimeSlot(ResCardEntry& card, BYTE callId, BYTE value);
void gvResResetCall(CallRecord& r, BYTE cause);
BOOL bResSendDiscAck(ResCardEntry& card, BYTE callId);
// The dispatcher for references 120-123.
BOOL gbHandleResEvent(ReceiveSlot* first);

// Offers the call to the next ready resource card it has not tried (when its
// network card is shared on the bus); 1 when an offer was sent.
BOOL bOfferToNextCard(CallRecord& r, const char* function);

}  // namespace cvntrunk
