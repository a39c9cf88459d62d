#include "cvntrunk/resource.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "bytes/bytes.h"
#include "cvntrunk/mvipswitch.h"
#include "cvntrunk/network.h"
#include "cvntrunk/trace.h"
#include "cvntrunklog/messages.h"
#include "runtime/primcodes.h"

namespace cvntrunk {
namespace {

constexpr DWORD kErr = cvntrunklog::MSG_EXECUTION_ERROR;
constexpr const char* kProfile = "PDM___TRNK_O000";
constexpr const char* kStack = "SDM___TRNK_0000";
constexpr const char* kDefinition = "SDM___TRNK_0000=PDM___TRNK_O000";

WORD Ref(const ResCardEntry& c) { return static_cast<WORD>(kFirstResourceRef + c.index); }

BOOL SendText(const char* function, const ResCardEntry& c, WORD code, const char* text) {
  PrimGroup group;
  group.AddText(function, Ref(c), code, text);
  group.Send();
  return group.Sent(0) ? 1 : 0;
}

void Item(BYTE* b, DWORD& n, BYTE tag, const void* value, BYTE length) {
  b[n++] = tag;
  b[n++] = length;
  std::memcpy(b + n, value, length);
  n += length;
}
void TextItem(BYTE* b, DWORD& n, BYTE tag, const char* text) {
  const size_t len = std::strlen(text);
  if (len) Item(b, n, tag, text, static_cast<BYTE>(len));
}

// The value of the first item of the tag, or `absent`.
BYTE ItemByte(const GT4_PRIM_DESC& d, BYTE tag, BYTE absent) {
  for (DWORD at = 0; at + 1 < d.Length;) {
    const BYTE len = d.Data[at + 1];
    if (at + 2u + len > d.Length) break;
    if (d.Data[at] == tag && len >= 1) return d.Data[at + 2];
    at += 2u + len;
  }
  return absent;
}

CallRecord* FindCall(const ResCardEntry& card, BYTE callId) {
  CallRecord* found = nullptr;
  Tables().active->ForEach([&](CallRecord* r) {
    if (!found && r->resourceIndex == card.index && r->modemCallId == callId) found = r;
  });
  return found;
}

void ModemsGone(ResCardEntry& c);

// The card is taken down, and its calls with it.
void Failing(ResCardEntry& c) {
  gvResResetCard(c);
  c.state = CARD_FAILING;
  c.changeTime = NowSeconds();
  ModemsGone(c);
}

void Setup(ResCardEntry& c, const GT4_PRIM_DESC& d) {
  switch (d.Code) {
    case MGR_USER_OPENED:
      c.status |= ST_USR_OPENED;
      bTrace(TRACE_LINE, "[bResRecvUsrOpened] : send MGR_ADD_PROFILE for card %d\n", c.index);
      {
        BYTE record[39] = {};
        std::memcpy(record, kProfile, std::strlen(kProfile));
        record[23] = 0x22;
        record[25] = 2;
        record[36] = 0x07;
        record[37] = 0x01;
        record[38] = 0x00;
        if (!SendPrim("bResSendAddPrf", Ref(c), MGR_ADD_PROFILE, record, sizeof record)) {
          bTrace(kErr, "[bResRecvUsrOpened] : bResSendAddPrf failed => reset card\n");
          return Failing(c);
        }
      }
      c.status |= ST_ADD_PRF;
      return;
    case MGR_PROFILE_ADDED:
      c.status |= ST_PRF_ADDED;
      bTrace(TRACE_LINE, "[bResRecvPrfAdded] : send MGR_ADD_PROFILE_STACK for card %d\n", c.index);
      if (!SendText("bResSendAddStk", c, MGR_ADD_PROFILE_STACK, kDefinition)) {
        bTrace(kErr, "[bResRecvPrfAdded] : bResSendAddStk failed => reset card\n");
        return Failing(c);
      }
      c.status |= ST_ADD_STK;
      return;
    case MGR_PROFILE_STACK_ADDED:
      c.status |= ST_STK_ADDED;
      bTrace(TRACE_LINE, "[bResRecvStkAdded] : send MGR_OPEN_STACK for card %d\n", c.index);
      if (!SendText("bResSendOpenStk", c, MGR_OPEN_STACK, kStack)) {
        bTrace(kErr, "[bResRecvStkAdded] : bResSendOpenStk failed => reset card\n");
        return Failing(c);
      }
      c.status |= ST_OPEN_STK;
      return;
    case MGR_STACK_OPENED: {
      c.status |= ST_STK_OPENED;
      bTrace(TRACE_LINE, "[bResRecvStkOpened] : send MGR_LINK_STACK for card %d\n", c.index);
      const BYTE two[2] = {0, 2};
      if (!SendPrim("bResSendLinkStk", Ref(c), MGR_LINK_STACK, two, 2)) {
        bTrace(kErr, "[bResRecvStkOpened] : bResSendLinkStk failed => reset card\n");
        return Failing(c);
      }
      c.status |= ST_LINK_STK;
      return;
    }
    case MGR_STACK_LINKED:
      c.status |= ST_STK_LINKED;
      return;
    case MGR_STACK_TRAFFIC_ON:
      c.status |= ST_TRAFFIC_ON;
      c.state = CARD_READY;
      if (c.shared && Tables().clockMaster != c.index && !gbSetMVIPClock(c.adapter, 3)) Failing(c);
      return;
    default:
      return;
  }
}

// An incoming call's id goes back to the card's map: the call leaves the card.
void FreeCallId(CallRecord& r, ResCardEntry& c) {
  if (r.direction == 'I' && r.modemCallId >= 0x80 && r.modemCallId < 0x80 + 30) c.callIdMap[r.modemCallId - 0x80] = 0;
  r.modemCallId = kNone;
}

// A modem refused or withdrew from an offered call: its id is freed on this
// card and the next ready resource card not tried gets the call with an id
// of its own (shared network card), or the network call is rejected and the
// session listens again.
void OfferElsewhere(CallRecord& r, ResCardEntry& c, const char* function) {
  bTrace(TRACE_NOTABLE, "[%s] : call rejected by resource card %d\n", function, c.index);
  FreeCallId(r, c);
  r.resourceIndex = kNone;
  if (bOfferToNextCard(r, function)) return;
  gbNetSendIdResp(r, 8);
  r.state = LINE_CONNECTING_BEGIN;
  r.changeTime = NowSeconds();
  std::memset(r.tried, 0, sizeof r.tried);
}

void bResRecvConnCnf(ResCardEntry& c, const GT4_PRIM_DESC& d) {
  Records& t = Tables();
  const BYTE callId = ItemByte(d, 0x10, kNone), cause = ItemByte(d, 0x11, 0);
  bTrace(TRACE_LINE, "[bResRecvConnCnf] : call id 0x%x - cause %d\n", callId, cause);
  CallRecord* r = FindCall(c, callId);
  if (!r || r->state != INCOMING_CALL_SUBMITTING) return;
  if (cause != 0) return OfferElsewhere(*r, c, "bResRecvConnCnf");
  // The accept and the listening session that takes the call's place go
  // together; the new session is opened only when the accept was sent.
  PrimGroup group;
  const std::size_t accepted = AddIdResp(group, *r, 7);
  NetCardEntry& net = t.net[r->networkIndex];
  const CallStart listener = PrepareCallOnCard(net.index, 'I', nullptr, group);
  group.Send();
  if (!group.Sent(accepted)) {
    FinishCallOnCard(listener, group);
    gvResResetCall(*r, 1);
    r->state = LINE_CONNECTING_BEGIN;
    r->changeTime = NowSeconds();
    return;
  }
  r->state = LINE_CONNECTING_END;
  r->changeTime = r->openTime = NowSeconds();
  ++c.calls;
  if (net.listening) --net.listening;
  if (!FinishCallOnCard(listener, group)) {
    bTrace(TRACE_NOTABLE, "[bResRecvConnCnf] : failed to start an incoming session on network card %d\n", net.index);
  }
}

// The modem's side of a call ends: its switching undone, its id freed.
void ReleaseModem(CallRecord& r, ResCardEntry& c) {
  if (r.mvipStream != kNone || r.resourceStream != kNone) gbRestoreMVIP(r);
  FreeCallId(r, c);
  if (c.calls) --c.calls;
  r.resourceIndex = kNone;
}

// Whether the call ends when its modem clears it.
bool ClearsWithItsModem(const CallRecord& r) {
  return r.state == LINE_CONNECTING_END || r.state == CONNECTED || r.state == MODEM_DISCONNECTING ||
         (r.state == LINE_CONNECTING_BEGIN && r.direction == 'O');
}

// The call's modem cleared it: the modem is left and the network side cleared.
void ModemCleared(CallRecord& r, ResCardEntry& c) {
  ReleaseModem(r, c);
  gvNetResetCall(r, 1);
  r.state = LINE_DISCONNECTING;
  r.changeTime = NowSeconds();
}

// The call a clearing indication (DISC_IND, DISC_CNF) is about, with its
// call id and cause; null (traced) when the card holds no such call.
CallRecord* ClearedCall(ResCardEntry& c, const GT4_PRIM_DESC& d, const char* function, const char* name, BYTE& callId,
                        BYTE& cause) {
  callId = ItemByte(d, 0x10, kNone);
  cause = ItemByte(d, 0x11, 0);
  bTrace(TRACE_LINE, "[%s] : call id 0x%x - cause %d\n", function, callId, cause);
  CallRecord* r = FindCall(c, callId);
  if (!r) bTrace(TRACE_NOTABLE, "[%s] : no call for %s on card %d - call id %d\n", function, name, c.index, callId);
  return r;
}

void bResRecvDiscCnf(ResCardEntry& c, const GT4_PRIM_DESC& d) {
  BYTE callId = 0, cause = 0;
  CallRecord* r = ClearedCall(c, d, "bResRecvDiscCnf", "DISC_CNF", callId, cause);
  if (!r) return;
  if (r->state != MODEM_DISCONNECTING) return;
  ReleaseModem(*r, c);
  gvNetResetCall(*r, 1);
  r->state = LINE_DISCONNECTING;
  r->changeTime = NowSeconds();
}

// A modem asks for an outgoing call.
void bResRecvConnInd(ResCardEntry& c, const GT4_PRIM_DESC& d) {
  Records& t = Tables();
  bTrace(TRACE_LINE, "[bResRecvConnInd] : Outgoing call on card %d\n", c.index);
  bTrace(TRACE_LINE, "[bResRecvConnInd] : length %d\n", d.Length);
  for (DWORD i = 0; i < d.Length; ++i) bTrace(TRACE_LINE, "ConnInd[%d] = 0x%x\n", static_cast<int>(i), d.Data[i]);
  BYTE callId = ItemByte(d, 0x10, kNone);
  bTrace(TRACE_LINE, "[bResRecvConnInd] : call id 0x%x\n", callId);
  auto refuse = [&]() {
    bTrace(TRACE_NOTABLE, "[bResRecvConnInd] : call fails -> send DM_CC_CONN_ACK(error)\n");
    gbResSendConnAck(c, callId, 1, 0);
  };
  CallRecord* r = t.freeList->gpGetQueue();
  if (!r) {
    bTrace(TRACE_NOTABLE, "[bResRecvConnInd] : no available call structure\n");
    return refuse();
  }
  for (DWORD at = 0; at + 1 < d.Length;) {
    const BYTE tag = d.Data[at], len = d.Data[at + 1];
    if (at + 2u + len > d.Length) break;
    const BYTE* v = d.Data + at + 2;
    switch (tag) {
      case 0x0D:
        if (len >= 1) r->channelType = v[0];
        bTrace(TRACE_LINE, "[bResRecvConnInd] : channel type 0x%x\n", r->channelType);
        break;
      case 0x0E: {
        if (len > kNumberSize - 1) {
          bTrace(kErr, "[bResRecvConnInd] : called number too long (%d) => truncation\n", len);
        }
        std::size_t n = 0;
        for (BYTE i = 0; i < len && n < kNumberSize - 1; ++i) {
          if (v[i] >= '0' && v[i] <= '9') r->remoteNumber[n++] = static_cast<char>(v[i]);
        }
        r->remoteNumber[n] = 0;
        bTrace(TRACE_LINE, "[bResRecvConnInd] : called number %s\n", r->remoteNumber);
        break;
      }
      case 0x10:
        if (len >= 1) r->modemCallId = v[0];
        break;
      default:
        bTrace(TRACE_NOTABLE, "[bResRecvConnInd] : unknown parameter 0x%x for DM_CC_CONN_IND\n", tag);
        break;
    }
    at += 2u + len;
  }
  r->resourceIndex = c.index;
  bool started = false;
  BYTE chosen = kNone;
  auto attempt = [&](BYTE n) {
    r->tried[n] = 1;
    bTrace(TRACE_LINE, "[bResRecvConnInd] : try call on network card %d\n", n);
    if (gpNetStartCallOnCard(n, 'O', r)) {
      started = true;
      chosen = n;
    }
  };
  if (c.networkIndex < kCards && t.net[c.networkIndex].state == CARD_READY) attempt(c.networkIndex);
  if (!started && c.shared) {
    for (int j = 0; j < kCards && !started; ++j) {
      const BYTE n = static_cast<BYTE>((t.lastNetwork + j + 1) % kCards);
      if (t.net[n].state != CARD_READY || r->tried[n]) continue;
      attempt(n);
    }
  }
  if (!started) {
    ResetCallRecord(*r);
    t.freeList->Append(r);
    bTrace(TRACE_NOTABLE, "[bResRecvConnInd] : no available network card\n");
    return refuse();
  }
  t.lastNetwork = chosen;
  ++c.calls;
}

// A modem clears its call (or withdraws from an offer).
void bResRecvDiscInd(ResCardEntry& c, const GT4_PRIM_DESC& d) {
  BYTE callId = 0, cause = 0;
  CallRecord* r = ClearedCall(c, d, "bResRecvDiscInd", "DISC_IND", callId, cause);
  if (!r) return;
  auto ack = [&]() {
    if (!bResSendDiscAck(c, callId)) {
      bTrace(TRACE_NOTABLE, "[bResRecvDiscInd] : failed to send DISC_ACK on card %d - call id %d\n", c.index, callId);
    }
  };
  if (r->state == INCOMING_CALL_SUBMITTING) {
    ack();
    return OfferElsewhere(*r, c, "bResRecvDiscInd");
  }
  // A call moved to its modem's clearing may have ended in the event log
  // already (the network's unlink) or never begun there (refused before it
  // connected).
  if (r->state == CONNECTED || r->state == MODEM_DISCONNECTING) gvLogCallEnd(*r, "MODEM cause 0x%x", cause);
  if (!ClearsWithItsModem(*r)) return;
  ack();
  ModemCleared(*r, c);
}

// The card's modems are gone (the board closed its session as its adapter
// went inactive, or the service takes the card down as it fails): each of
// its calls ends as its modem's clearing would end it, nothing acknowledged
// to the card; a call still offered to the card is offered elsewhere.
void ModemsGone(ResCardEntry& c) {
  std::vector<CallRecord*> calls;
  Tables().active->ForEach([&](CallRecord* r) {
    if (r->resourceIndex == c.index) calls.push_back(r);
  });
  for (CallRecord* r : calls) {
    if (r->state == INCOMING_CALL_SUBMITTING) {
      OfferElsewhere(*r, c, "ModemsGone");
      continue;
    }
    gvLogCallEnd(*r, "modem card %d reset", c.index);
    if (ClearsWithItsModem(*r)) {
      ModemCleared(*r, c);
    } else {
      ReleaseModem(*r, c);
    }
  }
}

}  // namespace

BOOL gbInitDlgOnRes() {
  bTrace(TRACE_LINE, "[gbInitDlgOnRes]\n");
  for (ResCardEntry& c : Tables().res) {
    if (c.state != CARD_SETTING_UP || (c.status & ST_OPEN_USR)) continue;
    bTrace(TRACE_LINE, "[bResSendOpenUsr] : resource card %d\n", c.index);
    const auto open = MgrOpenUserData(c.adapter);
    if (SendPrim("bResSendOpenUsr", Ref(c), MGR_OPEN_USER, open.data(), open.size())) {
      c.status = ST_OPEN_USR;
    } else {
      bTrace(cvntrunklog::MSG_INIT_ERROR, "[gbInitDlgOnRes] : SendOpenUsr on card %d failed\n", c.index);
      c.state = CARD_FAILING;
    }
    c.changeTime = NowSeconds();
  }
  return 1;
}

void gvResResetCard(ResCardEntry& c) {
  char status[256];
  if (bTraced(TRACE_LINE)) {
    bTrace(TRACE_LINE, "[gvResResetCard] : card %d - session status %s\n", c.index,
           pucSessionStatusName(c.status, 0, status, sizeof status));
  }
  if (c.state == CARD_FREE) return;
  struct Step {
    WORD bit, code;
    const char* name;
    const char* trace;
  } steps[] = {
      {0x0200, MGR_UNLINK_STACK, nullptr, "MGR_UNLINK_STACK"},
      {0x0080, MGR_CLOSE_STACK, nullptr, "MGR_CLOSE_STACK"},
      {0x0020, MGR_DELETE_NAME, kStack, "MGR_DELETE_NAME"},
      {0x0008, MGR_DELETE_NAME, kProfile, "MGR_DELETE_NAME"},
      {0x0002, MGR_CLOSE_USER, nullptr, "MGR_CLOSE_USER"},
  };
  // All at once, the requests go together, each sent whatever the others
  // meet; the card's session is then done with.
  PrimGroup group;
  for (const Step& s : steps) {
    if (!(c.status & s.bit)) continue;
    group.AddTeardownStep("gvResResetCard", Ref(c), s.code, s.trace, s.name);
  }
  group.Post();
  c.status = 0;
}

void gvResStopCard(BYTE index) {
  bTrace(TRACE_LINE, "[gvResStopCard] : card %d\n", index);
  if (index >= kCards) return;
  ResCardEntry& c = Tables().res[index];
  gvResResetCard(c);
  // The calls other network cards joined to its modems over the bus go
  // with it, as when the board closes its session first.
  c.state = CARD_FAILING;
  ModemsGone(c);
}

BOOL gbEndDlgOnRes() {
  for (ResCardEntry& c : Tables().res) {
    if (c.state != CARD_FREE) gvResResetCard(c);
  }
  return 1;
}

Offer PrepareConnReq(CallRecord& r, PrimGroup& group) {
  Offer offer;
  if (r.resourceIndex >= kCards) return offer;
  ResCardEntry& c = Tables().res[r.resourceIndex];
  bTrace(TRACE_LINE, "[gbResSendConnReq] : card %d - Call %d\n", c.index, r.index);
  offer.taken = r.modemCallId == kNone;
  if (offer.taken) {
    int n = -1;
    for (int i = 0; i < 30 && n < 0; ++i) {
      if (!c.callIdMap[i]) n = i;
    }
    if (n < 0) {
      bTrace(TRACE_LINE, "[gbResSendConnReq] : no free Call Id on card %d\n", c.index);
      offer.taken = false;
      return offer;
    }
    c.callIdMap[n] = 1;
    r.modemCallId = static_cast<BYTE>(0x80 + n);
  }
  BYTE b[160];
  DWORD n = 0;
  Item(b, n, 0x10, &r.modemCallId, 1);
  Item(b, n, 0x0D, &r.channelType, 1);
  TextItem(b, n, 0x0E, r.localNumber);
  TextItem(b, n, 0x24, r.calledSubaddress);
  TextItem(b, n, 0x23, r.remoteNumber);
  TextItem(b, n, 0x25, r.callingSubaddress);
  offer.place = group.Add("gbResSendConnReq", Ref(c), DM_CC_CONN_REQ, b, static_cast<WORD>(n));
  offer.added = true;
  return offer;
}

BOOL FinishConnReq(CallRecord& r, const Offer& offer, const PrimGroup& group) {
  if (!offer.added) return 0;
  if (group.Sent(offer.place)) return 1;
  if (offer.taken) FreeCallId(r, Tables().res[r.resourceIndex]);  // the offer was not made: its id is free again
  return 0;
}

BOOL gbResSendConnReq(CallRecord& r) {
  PrimGroup group;
  const Offer offer = PrepareConnReq(r, group);
  group.Send();
  return FinishConnReq(r, offer, group);
}

BOOL gbResSendConnAck(ResCardEntry& c, BYTE callId, BYTE cause, BYTE value) {
  bTrace(TRACE_LINE, "[gbResSendConnAck] : card %d - CallId %d - cause 0x%x - slot %d\n", c.index, callId, cause, value);
  BYTE b[12];
  DWORD n = 0;
  Item(b, n, 0x10, &callId, 1);
  Item(b, n, 0x11, &cause, 1);
  if (cause == 0) Item(b, n, 0x12, &value, 1);
  return SendPrim("gbResSendConnAck", Ref(c), DM_CC_CONN_ACK, b, static_cast<WORD>(n));
}

BOOL gbResSendTimeSlot(ResCardEntry& c, BYTE callId, BYTE value) {
  bTrace(TRACE_LINE, "[gbResSendTimeSlot] : card %d - CallId %d - slot %d\n", c.index, callId, value);
  BYTE b[8];
  DWORD n = 0;
  Item(b, n, 0x10, &callId, 1);
  Item(b, n, 0x12, &value, 1);
  return SendPrim("gbResSendTimeSlot", Ref(c), DM_CC_TIMESLOT, b, static_cast<WORD>(n));
}

void gvResResetCall(CallRecord& r, BYTE cause) {
  if (r.resourceIndex >= kCards) return;
  ResCardEntry& c = Tables().res[r.resourceIndex];
  bTrace(TRACE_LINE, "[gvResResetCall] : card %d - CallId %d - cause 0x%x\n", c.index, r.modemCallId, cause);
  BYTE b[8];
  DWORD n = 0;
  Item(b, n, 0x10, &r.modemCallId, 1);
  Item(b, n, 0x11, &cause, 1);
  PostPrim("gvResResetCall", Ref(c), DM_CC_DISC_REQ, b, static_cast<WORD>(n));
}

BOOL bResSendDiscAck(ResCardEntry& c, BYTE callId) {
  bTrace(TRACE_LINE, "[bResSendDiscAck] : card %d - CallId %d\n", c.index, callId);
  BYTE b[4];
  DWORD n = 0;
  Item(b, n, 0x10, &callId, 1);
  return SendPrim("bResSendDiscAck", Ref(c), DM_CC_DISC_ACK, b, static_cast<WORD>(n));
}

BOOL gbHandleResEvent(ReceiveSlot* first) {
  const GT4_PRIM_DESC& d = first->desc;
  if (d.Session < kFirstResourceRef || d.Session >= kFirstResourceRef + kCards) {
    bTrace(TRACE_LINE, "[gbHandleResEvent] : unknown ref => message ignored\n");
    return 1;
  }
  ResCardEntry& c = Tables().res[d.Session - kFirstResourceRef];
  char status[64];
  if (bTraced(TRACE_LINE)) {
    bTrace(TRACE_LINE, "[gbHandleResEvent] : -> card %d - status %s\n", c.index,
           pucSessionStatusName(c.status, 1, status, sizeof status));
  }
  if (c.state == CARD_FREE || c.state == CARD_FAILING) return 1;
  c.changeTime = NowSeconds();
  switch (d.Code) {
    case MGR_USER_OPENED:
    case MGR_PROFILE_ADDED:
    case MGR_PROFILE_STACK_ADDED:
    case MGR_STACK_OPENED:
    case MGR_STACK_LINKED:
    case MGR_STACK_TRAFFIC_ON:
      Setup(c, d);
      break;
    case MGR_USER_ERR: {
      char n1[64], n2[64];
      bTrace(TRACE_NOTABLE, "[bResRecvUserErr] : MGR_USER_ERR on prim %s\n",
             pucReqName(orb::bytes::GetBe16(d.Param), n1, sizeof n1));
      bTrace(TRACE_NOTABLE, "[bResRecvUserErr] : MGR_USER_ERR with cause %s (diag 0x%x)\n",
             pucMgrErrName(orb::bytes::GetBe16(d.Param + 2), n2, sizeof n2),
             static_cast<unsigned>(orb::bytes::GetBe16(d.Param + 4)));
      bTrace(kErr, "[bResRecvUserErr] : MGR_USER_ERR on initializing card => reset card\n");
      Failing(c);
      break;
    }
    case MGR_STACK_UNLINKED: {
      char n1[64];
      bTrace(TRACE_NOTABLE, "[bResRecvStkUnlinked] : MGR_STACK_UNLINKED with diag %s\n",
             pucMgrDiscName(orb::bytes::GetBe16(d.Param + 4), n1, sizeof n1));
      c.status &= static_cast<WORD>(~0x0700);
      Failing(c);
      break;
    }
    case DM_CC_CONN_IND:
      bResRecvConnInd(c, d);
      break;
    case DM_CC_DISC_IND:
      bResRecvDiscInd(c, d);
      break;
    case DM_CC_CONN_CNF:
      bResRecvConnCnf(c, d);
      break;
    case DM_CC_DISC_CNF:
      bResRecvDiscCnf(c, d);
      break;
    case MGR_STACK_CLOSED:
      bTrace(TRACE_NOTABLE, "[bResRecvStkClosed] : MGR_STACK_CLOSED on card %d !!\n", c.index);
      break;
    case MGR_NAME_DELETED:
      bTrace(TRACE_NOTABLE, "[bResRecvNameDel] : MGR_NAME_DELETED on card %d !!\n", c.index);
      break;
    case MGR_USER_CLOSED: {
      const WORD reason = orb::bytes::GetBe16(d.Param + 4);
      char n1[64];
      bTrace(TRACE_NOTABLE, "[bResRecvUsrClosed] : card %d - cause %s !!\n", c.index,
             pucMgrDiscName(reason, n1, sizeof n1));
      if (reason == 7) {
        bTrace(kErr, "[bResRecvUsrClosed] : network card %d is inactive!!!\n", c.index);
        c.state = CARD_FAILING;
        if (Tables().clockMaster == c.index) gbNewMVIPClock();
        ModemsGone(c);
      }
      break;
    }
    default:
      bTrace(TRACE_LINE, "[gbHandleResEvent] : message ignored\n");
      break;
  }
  c.changeTime = NowSeconds();
  return 1;
}

BOOL bOfferToNextCard(CallRecord& r, const char* function) {
  Records& t = Tables();
  if (r.networkIndex >= kCards || !t.net[r.networkIndex].shared) return 0;
  for (int i = 0; i < kCards; ++i) {
    ResCardEntry& c = t.res[i];
    if (c.state != CARD_READY || r.tried[i]) continue;
    r.tried[i] = 1;
    bTrace(TRACE_LINE, "[%s] : try call on resource card %d\n", function, i);
    r.resourceIndex = static_cast<BYTE>(i);
    if (gbResSendConnReq(r)) return 1;
    r.resourceIndex = kNone;
  }
  return 0;
}

}  // namespace cvntrunk
