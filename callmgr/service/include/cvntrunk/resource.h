// The resource cards (boards with digital modems): each card's session
// (reference 120 + entry) with its digital-modem call-control stack, and the
// DM_CC_* exchange with the modems.
#pragma once

#include "cvntrunk/frame.h"
#include "cvntrunk/records.h"

namespace cvntrunk {

BOOL gbInitDlgOnRes();
BOOL gbEndDlgOnRes();
void gvResResetCard(ResCardEntry& card, int stepwise);
void gvResStopCard(BYTE index);
BOOL gbResSendConnReq(CallRecord& r);
BOOL gbResSendConnAck(ResCardEntry& card, BYTE callId, BYTE cause, BYTE value);
BOOL gbResSendTimeSlot(ResCardEntry& card, BYTE callId, BYTE value);
void gvResResetCall(CallRecord& r, BYTE cause);
BOOL bResSendDiscAck(ResCardEntry& card, BYTE callId);
// The dispatcher for references 120-123.
BOOL gbHandleResEvent(ReceiveSlot* first);

// Offers the call to the next ready resource card it has not tried (when its
// network card is shared on the bus); 1 when an offer was sent.
BOOL bOfferToNextCard(CallRecord& r, const char* function);

}  // namespace cvntrunk
