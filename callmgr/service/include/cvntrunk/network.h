// The network side: each network card's control dialog (reference 124 +
// entry) and the call sessions (reference = call index) as far as opening
// the listening sessions.
#pragma once

#include "cvntrunk/frame.h"
#include "cvntrunk/records.h"
#include "gt4api/gt4api.h"

namespace cvntrunk {

// The service's host-API client (null until it is opened).
GT4_HANDLE& ServiceClient();

// Sends a primitive on the service's client; a failure is traced with the
// sending function's name (id 0xA9000104). 1 when sent.
BOOL SendPrim(const char* function, WORD ref, WORD code, const BYTE* data = nullptr, WORD length = 0,
              const BYTE* address = nullptr, BYTE flags = 0);

BOOL gbInitDlgOnNet();
BOOL gbEndDlgOnNet();
void gvNetInitAbortCard(NetCardEntry& card);
void gvNetStopCard(NetCardEntry& card);
// Starts a call session on the card ('I' listening or 'O'); the record or null.
CallRecord* gpNetStartCallOnCard(BYTE network, BYTE direction, CallRecord* record);
// Answers an offered call with MGR_IDENT_ACCEPT (7) or MGR_IDENT_REJECT (8)
// carrying the two saved fragments; 1 when both were sent.
BOOL gbNetSendIdResp(CallRecord& r, BYTE type);
// The call session's teardown: stepwise 1 sends the next request only (its
// answer continues), 0 sends every request at once.
void gvNetResetCall(CallRecord& r, int stepwise);
// The network dispatcher (references 0-119 and 124-127).
BOOL gbHandleNetEvent(ReceiveSlot* first);

}  // namespace cvntrunk
