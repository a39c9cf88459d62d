// The network side: each network card's control dialog (reference 124 +
// entry) and the call sessions (reference = call index) as far as opening
// the listening sessions.
#pragma once

#include <functional>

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
// Where SendPrim's primitives go instead of the client when set (tests).
std::function<BOOL(const GT4_PRIM_DESC&)>& PrimSink();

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
// Every active call of the card is reset (its modem told, its session's
// requests sent at once) and the card's listening count set to 0. A record
// whose session was open is kept until the board confirms the close.
BOOL gbNetResetCard(BYTE network);
// A call whose set-up failed: its session taken down step by step; an
// outgoing call's modem gets DM_CC_CONN_ACK cause 1.
BOOL bNetAbortCallOnFailure(CallRecord& r);
// A failed outgoing call moved to another ready network card it has not
// tried (when its modem's card is shared); 1 when one was started.
BOOL bNetPlaceNewCall(CallRecord& failed);
// Sends every teardown request of the call at once. The record is freed when
// its session was never opened; otherwise it stays LINE_DISCONNECTING and
// out of reach of the supervision until the board's MGR_USER_CLOSED.
void gvNetReleaseCall(CallRecord& r);
// Takes a finished record out of the active queue and frees it.
void gvNetFreeCall(CallRecord& r);
// The network dispatcher (references 0-119 and 124-127).
BOOL gbHandleNetEvent(ReceiveSlot* first);

}  // namespace cvntrunk
