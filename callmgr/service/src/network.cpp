#include "cvntrunk/network.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bytes/bytes.h"
#include "cvntrunk/mvipswitch.h"
#include "cvntrunk/resource.h"
#include "cvntrunk/settings.h"
#include "cvntrunk/trace.h"
#include "cvntrunklog/messages.h"
#include "gt4api/extension.h"
#include "runtime/primcodes.h"

namespace cvntrunk {
namespace {

constexpr DWORD kErr = cvntrunklog::MSG_EXECUTION_ERROR;
constexpr const char* kCustomStack = "SISDN_TRNK_CUST";

using orb::bytes::GetBe16;

WORD Ref(const NetCardEntry& c) { return static_cast<WORD>(kFirstNetworkRef + c.index); }

// The card's configured listening stack: FilteringStack or the default.
void ConfiguredStack(NetCardEntry& card) {
  const char* name = Settings().filteringStack[0] ? Settings().filteringStack : kDefaultListeningStack;
  std::snprintf(card.listeningStack, sizeof card.listeningStack, "%s", name);
}

void Failing(NetCardEntry& card) {
  card.state = CARD_FAILING;
  card.changeTime = NowSeconds();
}

struct Custom {
  BYTE type;
  WORD bit;
  const char* profile;
  const char* trace;
};
constexpr Custom kCustom[] = {
    {CHAN_DATA_64K, 0x0004, "PISDN_TRNK_ID64", "DATA_64"},
    {CHAN_DATA_56K, 0x0008, "PISDN_TRNK_ID56", "DATA_56"},
    {CHAN_SPEECH_ALAW, 0x0010, "PISDN_TRNK_ISPA", "SPEECH_ALAW"},
    {CHAN_SPEECH_ULAW, 0x0020, "PISDN_TRNK_ISPU", "SPEECH_ULAW"},
    {CHAN_3KHZ, 0x0040, "PISDN_TRNK_I3K_", "3KHz"},
};

void DeleteName(NetCardEntry& card, const char* name) {
  bTrace(TRACE_LINE, "[bNetInitBCCustom] : send MGR_DELETE_NAME(%s)\n", name);
  PrimGroup group;
  group.AddText("bNetInitBCCustom", Ref(card), MGR_DELETE_NAME, name);
  group.Post();
}

// The next step of the custom bearer-capability chain: 1 when a request was sent.
BOOL bNetInitBCCustom(NetCardEntry& card) {
  bTrace(TRACE_LINE, "[bNetInitBCCustom] : network card %d\n", card.index);
  const BearerSet& in = Settings().incoming;
  for (const Custom& c : kCustom) {
    const BearerValue& v = in.byType[c.type];
    if (v.length == 0 || (card.status & c.bit)) continue;
    DeleteName(card, c.profile);
    BYTE record[36 + 12 + 16] = {};
    std::memcpy(record, c.profile, std::strlen(c.profile));
    record[23] = 0x10;
    record[24] = 3;
    record[25] = 1;
    const BYTE items[] = {0x61, 0x01, 0x00, 0x41, 0x02, 0xFF, 0xFF, 0x42, 0x01, 0x04, 0x21, v.length};
    std::memcpy(record + 36, items, sizeof items);
    std::memcpy(record + 36 + sizeof items, v.bytes, v.length);
    BOOL sent = SendPrim("bNetInitBCCustom", Ref(card), MGR_ADD_PROFILE, record,
                         static_cast<WORD>(36 + sizeof items + v.length));
    card.status |= c.bit;
    if (sent) bTrace(TRACE_LINE, "[bNetInitBCCustom] : %s custom profile added\n", c.trace);
    return sent;
  }
  if ((card.status & 0x007C) && !(card.status & 0x0080)) {
    DeleteName(card, kCustomStack);
    std::string definition = std::string(kCustomStack) + "=" + card.listeningStack;
    for (const Custom& c : kCustom) {
      if (card.status & c.bit) definition += std::string("|") + c.profile;
    }
    bTrace(TRACE_LINE, "[bNetInitBCCustom] : add custom stack %s\n", definition.c_str());
    card.status |= 0x0080;
    if (SendPrim("bNetInitBCCustom", Ref(card), MGR_ADD_PROFILE_STACK, reinterpret_cast<const BYTE*>(definition.c_str()),
                 static_cast<WORD>(definition.size() + 1))) {
      bTrace(TRACE_LINE, "[bNetInitBCCustom] : custom stack added\n");
      return 1;
    }
    return 0;
  }
  return 0;
}

// Opens up to MaxListen listening sessions; the number open on the card.
int OpenListening(NetCardEntry& card) {
  for (int i = card.listening; i < Settings().maxListen; ++i) {
    if (!gpNetStartCallOnCard(card.index, 'I', nullptr)) break;
  }
  return card.listening;
}

void ControlEvent(NetCardEntry& card, ReceiveSlot* s) {
  const GT4_PRIM_DESC& d = s->desc;
  const BYTE* data = d.Data;
  char status[256];
  bTrace(TRACE_LINE, "[gbHandleNetEvent] : -> card %d - status %d\n", card.index, card.state);
  if (bTraced(TRACE_LINE)) {
    bTrace(TRACE_LINE, "                        session status %s\n",
           pucSessionStatusName(card.status, 0, status, sizeof status));
  }
  if (card.state == CARD_FAILING) return;
  switch (d.Code) {
    case MGR_USER_OPENED:
      card.status |= ST_USR_OPENED;
      if (!SendPrim("bNetInitSendSVROpenUsr", Ref(card), SVR_OPEN_USER)) {
        bTrace(kErr, "[bNetInitRecvUsrOpened] : bNetInitSendSVROpenUsr failed => card failing...\n");
        Failing(card);
        gvNetInitAbortCard(card);
        return;
      }
      card.status |= ST_SVR_OPEN_USR;
      return;
    case SVR_OPEN_USER: {  // SVR_USER_OPENED
      card.status |= ST_SVR_USR_OPENED;
      const BYTE address[8] = {0x10};
      const BYTE query[] = {0x14, 0x02, 0x00, 0x40};
      if (!SendPrim("bNetInitSendSVRParam", Ref(card), SVR_PARAMETERS, query, sizeof query, address)) {
        bTrace(kErr, "[bNetInitRecvSVRUsrOpened] : bNetInitSendSVRParam failed => card failing...\n");
        Failing(card);
        gvNetInitAbortCard(card);
        return;
      }
      bTrace(TRACE_LINE, "[bNetInitSendSVRParam] : Send SVR_PARAMETERS OK\n");
      return;
    }
    case SVR_PARAMETERS: {
      BYTE signalling = kNone;
      for (DWORD at = 0; at + 1 < d.Length;) {
        if (data[at] == 0x22) {
          if (at + 5 < d.Length) signalling = data[at + 5];
          break;
        }
        at += data[at + 1] + 2u;
      }
      card.signalling = signalling;
      if (signalling == kNone) {
        bTrace(TRACE_NOTABLE, "[bNetInitRecvSVRParam] : network card %d is FAILING!!\n", card.index);
        Failing(card);
        if (!SendPrim("bNetInitSendSVRCloseUsr", Ref(card), SVR_CLOSE_USER)) {
          bTrace(kErr, "[bNetInitRecvSVRParam] : bNetInitSendSVRCloseUsr failed => card failing...\n");
          gvNetInitAbortCard(card);
        }
        return;
      }
      bTrace(TRACE_LINE, "[bNetInitRecvSVRParam] : network card %d - signalling 0x%x\n", card.index, signalling);
      if (!SendPrim("bNetInitSendQueryName", Ref(card), MGR_QUERY_NAME,
                    reinterpret_cast<const BYTE*>(card.listeningStack),
                    static_cast<WORD>(std::strlen(card.listeningStack) + 1))) {
        bTrace(kErr, "[bNetInitRecvSVRParam] : bNetInitSendQueryName failed => card failing...\n");
        Failing(card);
        gvNetInitAbortCard(card);
      }
      return;
    }
    case MGR_PROFILE_STACK_NAME: {
      char name[64] = {};
      std::memcpy(name, data, d.Length < sizeof name - 1 ? d.Length : sizeof name - 1);
      bTrace(TRACE_LINE, "[bNetInitRecvStkName] : on card %d, %s\n", card.index, name);
      card.state = CARD_READY;
      card.changeTime = NowSeconds();
      if (card.resourceIndex == kNone && card.shared && !gbSetMVIPClock(card.adapter, 3)) Failing(card);
      if (card.state != CARD_READY) {
        gvNetInitAbortCard(card);
        return;
      }
      if (!bNetInitBCCustom(card)) {
        bTrace(TRACE_LINE, "[bNetInitRecvStkName] : %d listening sessions on card %d\n", OpenListening(card),
               card.index);
      }
      return;
    }
    case MGR_PROFILE_ADDED:
      if (!bNetInitBCCustom(card)) OpenListening(card);
      return;
    case MGR_PROFILE_STACK_ADDED:
      std::snprintf(card.listeningStack, sizeof card.listeningStack, "%s", kCustomStack);
      bTrace(TRACE_LINE, "[bNetInitRecvStkAdded] : %d listening sessions on card %d\n", OpenListening(card),
             card.index);
      return;
    case MGR_USER_ERR: {
      char n1[64], n2[64];
      const WORD refused = GetBe16(d.Param), cause = GetBe16(d.Param + 2), diag = GetBe16(d.Param + 4);
      bTrace(TRACE_NOTABLE, "[bNetInitRecvUsrErr] : MGR_USER_ERR on prim %s\n", pucReqName(refused, n1, sizeof n1));
      bTrace(TRACE_NOTABLE, "[bNetInitRecvUsrErr] : MGR_USER_ERR with cause %s (diag 0x%x)\n",
             pucMgrErrName(cause, n2, sizeof n2), diag);
      switch (refused) {
        case MGR_OPEN_USER:
          card.status &= static_cast<WORD>(~0x0003);
          Failing(card);
          break;
        case SVR_OPEN_USER:
          card.status &= static_cast<WORD>(~0x6000);
          Failing(card);
          break;
        case MGR_ADD_PROFILE:
          if (!bNetInitBCCustom(card) && card.state == CARD_READY) OpenListening(card);
          break;
        case MGR_ADD_PROFILE_STACK:
          if (card.state == CARD_READY) OpenListening(card);
          break;
        case MGR_QUERY_NAME:
          Failing(card);
          bTrace(TRACE_NOTABLE, "[bNetInitRecvUsrErr] : stack %s unknown on card %d\n", card.listeningStack,
                 card.index);
          break;
        default:
          break;
      }
      if (card.state == CARD_FAILING) gvNetInitAbortCard(card);
      return;
    }
    case SVR_CLOSE_USER:  // SVR_USER_CLOSED
      card.status &= static_cast<WORD>(~0x6000);
      if ((card.status & 0x0003) && !SendPrim("bNetInitSendCloseUsr", Ref(card), MGR_CLOSE_USER)) {
        bTrace(kErr, "[bNetInitRecvSVRUsrClosed] : bNetInitSendCloseUsr failed => card failing...\n");
        Failing(card);
        gvNetInitAbortCard(card);
      }
      return;
    case MGR_USER_CLOSED:
      card.status &= static_cast<WORD>(~0x0003);
      return;
    default:
      bTrace(TRACE_LINE, "[gbHandleNetEvent] : message ignored\n");
      return;
  }
}

// Offers the call to a modem: first to the resource card of its network
// card, then to the other ready ones it has not tried, in turn after the
// last chosen; each offer with the alert to the caller on the ISDN session
// (with alert), which follows it only when it is sent. An offer is sent at
// once (what is held goes in front of it) and a refusal moves it to the
// next card. 1 when an offer was made; 0 when none was: the call is
// rejected.
BOOL OfferToModems(CallRecord& r, bool alert, WORD session);

// Sends a received fragment chain back as MGR_IDENT_REJECT.
void RejectEcho(CallRecord& r, ReceiveSlot* s) {
  const bool hasSecond = s->next >= 0;  // s is the first slot; links are slot indexes
  PrimGroup group;
  group.Add("bNetRecvSubmitId", r.sessionRef, MGR_IDENT_REJECT, s->desc.Data, s->desc.Length, nullptr,
            hasSecond ? 1 : 0);
  if (hasSecond) {
    ReceiveSlot* f2 = s + s->next;
    group.Add("bNetRecvSubmitId", r.sessionRef, MGR_IDENT_REJECT, f2->desc.Data, f2->desc.Length, nullptr, 0);
  }
  group.Post();  // the second is sent whatever the first met
}

BOOL bNetRecvSubmitId(CallRecord& r, ReceiveSlot* s) {
  char name[64];
  if (bTraced(TRACE_LINE)) {
    bTrace(TRACE_LINE, "[bNetRecvSubmitId] : call %d (status %s)\n", r.index,
           pucSessionStatusName(r.status, 1, name, sizeof name));
  }
  int fragments = 1;
  for (ReceiveSlot* f = s; f->next >= 0; f = s + f->next) ++fragments;
  if (r.state != LINE_CONNECTING_BEGIN || fragments < 3) {
    if (r.state != LINE_CONNECTING_BEGIN) {
      bTrace(TRACE_LINE, "[bNetRecvSubmitId] : call in bad status (%s)\n", pucCallStateName(r.state, name, sizeof name));
    } else {
      bTrace(TRACE_LINE, "[bNetRecvSubmitId] : SUBMIT_IDENT is not complete =>ignore incoming call\n");
    }
    RejectEcho(r, s);
    return 0;
  }
  const GT4_PRIM_DESC& f1 = s[0].desc;
  const GT4_PRIM_DESC& f2 = s[s[0].next].desc;
  const GT4_PRIM_DESC& f3 = s[s[s[0].next].next].desc;
  r.firstLength = static_cast<BYTE>(f1.Length < sizeof r.first ? f1.Length : sizeof r.first);
  std::memcpy(r.first, f1.Data, r.firstLength);
  r.secondLength = static_cast<BYTE>(f2.Length < sizeof r.second ? f2.Length : sizeof r.second);
  std::memcpy(r.second, f2.Data, r.secondLength);
  SetupInfo info;
  ParseSetup(f3.Data, f3.Length, Settings().incoming, info);
  r.channelType = info.channelType;
  std::memcpy(r.remoteNumber, info.remoteNumber, sizeof r.remoteNumber);
  std::memcpy(r.localNumber, info.localNumber, sizeof r.localNumber);
  std::memcpy(r.callingSubaddress, info.callingSubaddress, sizeof r.callingSubaddress);
  std::memcpy(r.calledSubaddress, info.calledSubaddress, sizeof r.calledSubaddress);
  if (r.channelType == CHAN_UNKNOWN) {
    bTrace(TRACE_LINE, "[bNetRecvSubmitId] : ignore incoming call\n");
    gbNetSendIdResp(r, 8);
    return 0;
  }
  r.status |= ST_SUBMIT_IDENT;
  // The alert to the caller: the first fragment's entry of the ISDN module.
  int layerRef = -1;
  for (int at = 0; at + 4 <= r.firstLength && layerRef < 0; at += 4) {
    if (GetBe16(r.first + at) == 0x0010) layerRef = at;
  }
  const WORD session = layerRef < 0 ? 0 : GetBe16(r.first + layerRef + 2);
  const bool alert = Settings().sendAlert && layerRef >= 0;
  if (Settings().sendAlert) {
    bTrace(TRACE_LINE, "[bNetRecvSubmitId]: first buffer 0x%x 0x%x 0x%x 0x%x\n", r.first[0], r.first[1], r.first[2],
           r.first[3]);
    if (alert) {
      bTrace(TRACE_LINE, "[bNetRecvSubmitId]: LayerRef module 0x%x - session 0%x (BigEndian)\n", 0x10u,
             static_cast<unsigned>(session));
    } else {
      bTrace(TRACE_LINE, "[bNetRecvSubmitId]: can't find ISDN LayerRef\n");
    }
  }
  return OfferToModems(r, alert, session);
}

BOOL OfferToModems(CallRecord& r, bool alert, WORD session) {
  Records& t = Tables();
  NetCardEntry& card = t.net[r.networkIndex];
  // Each offer goes with the alert, which follows it only when it is sent.
  auto offer = [&](BYTE i) {
    r.tried[i] = 1;
    r.resourceIndex = i;
    PrimGroup group;
    const Offer o = PrepareConnReq(r, group);
    if (o.added && alert) {
      const BYTE address[8] = {0x10, static_cast<BYTE>(session)};
      group.OnlyAfterPrevious(group.Add("bNetRecvSubmitId", Ref(card), ISDN_ALERT, nullptr, 0, address));
    }
    group.Send();
    return FinishConnReq(r, o, group) != 0;
  };
  bool offered = false;
  BYTE chosen = kNone;
  if (card.resourceIndex < kCards && t.res[card.resourceIndex].state == CARD_READY) {
    offered = offer(card.resourceIndex);
    if (offered) chosen = card.resourceIndex;
  }
  if (!offered && card.shared) {
    for (int j = 0; j < kCards && !offered; ++j) {
      const BYTE i = static_cast<BYTE>((t.lastResource + j + 1) % kCards);
      if (t.res[i].state != CARD_READY || r.tried[i]) continue;
      offered = offer(i);
      if (offered) chosen = i;
    }
  }
  if (!offered) {
    r.resourceIndex = kNone;
    gbNetSendIdResp(r, 8);
    r.status &= static_cast<WORD>(~ST_SUBMIT_IDENT);
    std::memset(r.tried, 0, sizeof r.tried);
    return 0;
  }
  t.lastResource = chosen;
  r.state = INCOMING_CALL_SUBMITTING;
  r.changeTime = NowSeconds();
  return 1;
}

// A call whose channel could not be given to its modem: the modem is told,
// the join undone and the session taken down step by step.
void IsdnParmFailed(CallRecord& r);

void bNetRecvIsdnParm(CallRecord& r, const GT4_PRIM_DESC& d) {
  Records& t = Tables();
  if (r.state != LINE_CONNECTING_END) return;
  bool found = false;
  for (DWORD at = 0; at + 1 < d.Length;) {
    const BYTE len = d.Data[at + 1];
    if (at + 2u + len > d.Length) break;
    if (d.Data[at] == 0x01 && len >= 2) {
      const BYTE port = d.Data[at + 2], channel = d.Data[at + 3];
      bTrace(TRACE_LINE, "[bNetRecvIsdnParm] : call %d uses card %d - port %d - channel %d\n", r.index, r.networkIndex,
             port, channel);
      r.status |= ST_ISDN_PARAM;
      if (t.net[r.networkIndex].signalling & 0x10) {
        r.localStream = static_cast<BYTE>(port * 2);
        r.localSlot = channel;
      } else {
        r.localStream = 0;
        r.localSlot = static_cast<BYTE>(port * 4 + channel - 1);
      }
      found = true;
      break;
    }
    at += 2u + len;
  }
  bool ok = false;
  if (!found) {
    bTrace(kErr, "[bNetRecvIsdnParm] : ChannelId information not found -> reset call\n");
  } else if (gbConfigMVIP(r) && r.resourceIndex < kCards) {
    const BYTE value = static_cast<BYTE>(r.resourceSlot * 2 + (r.resourceStream == 6 ? 1 : 0));
    ResCardEntry& res = t.res[r.resourceIndex];
    if (r.direction == 'I') {
      ok = gbResSendTimeSlot(res, r.modemCallId, value);
      if (!ok) bTrace(kErr, "[bNetRecvIsdnParm] : can't send CC_TIMESLOT -> reset call\n");
    } else {
      ok = gbResSendConnAck(res, r.modemCallId, 0, value);
      if (!ok) bTrace(kErr, "[bNetRecvIsdnParm] : can't send CONN_ACK -> reset call\n");
    }
  }
  if (ok) {
    r.state = CONNECTED;
    r.changeTime = NowSeconds();
    vTraceNoFile(cvntrunklog::MSG_NORMAL_EXECUTION, "BEGIN Call %d - Sense %c - Local %s - Remote %s\n", r.index,
                 r.direction, r.localNumber, r.remoteNumber);
    r.logged = 1;
    return;
  }
  IsdnParmFailed(r);
}

void IsdnParmFailed(CallRecord& r) {
  Records& t = Tables();
  bTrace(kErr, "[bNetRecvIsdnParm] : reset call due to a failure\n");
  if (r.resourceIndex < kCards) {
    if (r.direction == 'I') {
      gvResResetCall(r, 1);
    } else {
      gbResSendConnAck(t.res[r.resourceIndex], r.modemCallId, 1, 0);
    }
  }
  gvNetResetCall(r, 1);
  r.state = LINE_DISCONNECTING;
  r.changeTime = NowSeconds();
}

void StartListener(BYTE network, const char* function) {
  if (!gpNetStartCallOnCard(network, 'I', nullptr)) {
    bTrace(TRACE_NOTABLE, "[%s] : failed to start an incoming session on network card %d\n", function, network);
  }
}

// An outgoing call the network refused: moved to another network card when
// one is left, else its modem hears cause 1. The record keeps only its
// session's teardown.
void FailedOutgoingCall(CallRecord& r, const char* function) {
  Records& t = Tables();
  bTrace(TRACE_NOTABLE, "[%s] : call failed on network card %d\n", function, r.networkIndex);
  if (r.networkIndex < kCards && t.net[r.networkIndex].calls) --t.net[r.networkIndex].calls;
  r.networkIndex = kNone;
  if (!bNetPlaceNewCall(r) && r.resourceIndex < kCards) {
    gbResSendConnAck(t.res[r.resourceIndex], r.modemCallId, 1, 0);
  }
  // The modem belongs to the new call now, or is told: this record lets go of it.
  if (r.resourceIndex < kCards && t.res[r.resourceIndex].calls) --t.res[r.resourceIndex].calls;
  r.modemCallId = kNone;
  r.resourceIndex = kNone;
}

void bNetRecvStkUnlinked(CallRecord& r, const GT4_PRIM_DESC& d) {
  const WORD reason = GetBe16(d.Param + 4), more = GetBe16(d.Param + 6);
  // The cause's name goes into the END line of a connected call too.
  char name[64];
  bTrace(TRACE_NOTABLE, "[bNetRecvStkUnlinked] : MGR_STACK_UNLINKED with diag %s (more 0x%x)\n",
         pucMgrDiscName(reason, name, sizeof name), more);
  if (r.state == IDLE || r.state == MODEM_DISCONNECTING) return;
  r.status &= static_cast<WORD>(~0x0700);
  const DWORD now = NowSeconds();
  switch (r.state) {
    case LINE_CONNECTING_BEGIN:
      gvNetResetCall(r, 1);
      r.state = LINE_DISCONNECTING;
      r.changeTime = now;
      if (r.direction == 'I') {
        StartListener(r.networkIndex, "bNetRecvStkUnlinked");
      } else {
        FailedOutgoingCall(r, "bNetRecvStkUnlinked");
      }
      return;
    case LINE_CONNECTING_END:
    case INCOMING_CALL_SUBMITTING:
      if (r.direction == 'I') {
        gvResResetCall(r, 1);
      } else {
        FailedOutgoingCall(r, "bNetRecvStkUnlinked");
      }
      gvNetResetCall(r, 1);
      r.state = LINE_DISCONNECTING;
      r.changeTime = now;
      return;
    case CONNECTED:
      gvLogCallEnd(r, "ISDN cause %s - more 0x%x", name, more);
      gvResResetCall(r, 0);
      r.state = MODEM_DISCONNECTING;
      r.changeTime = now;
      return;
    case LINE_DISCONNECTING:
      gvNetResetCall(r, 1);
      return;
    default:
      return;
  }
}

// The caller gave up an offered call: the modem is told and the session
// listens again, at once rather than after the supervision's time-out.
void bNetRecvIdentCanceled(CallRecord& r) {
  bTrace(TRACE_NOTABLE, "[bNetRecvIdentCanceled] : call %d offered no more\n", r.index);
  if (r.state != INCOMING_CALL_SUBMITTING) return;
  if (r.resourceIndex < kCards) {
    gvResResetCall(r, 1);
    ResCardEntry& res = Tables().res[r.resourceIndex];
    if (r.modemCallId >= 0x80 && r.modemCallId < 0x80 + 30) res.callIdMap[r.modemCallId - 0x80] = 0;
  }
  r.modemCallId = kNone;
  r.resourceIndex = kNone;
  r.status &= static_cast<WORD>(~ST_SUBMIT_IDENT);
  std::memset(r.tried, 0, sizeof r.tried);
  r.state = LINE_CONNECTING_BEGIN;
  r.changeTime = NowSeconds();
}

void bNetRecvUsrClosed(CallRecord& r, const GT4_PRIM_DESC& d) {
  Records& t = Tables();
  const WORD reason = GetBe16(d.Param + 4), more = GetBe16(d.Param + 6);
  // The cause's name goes into the END line of a connected call too.
  char name[64];
  bTrace(TRACE_LINE, "[bNetRecvUsrClosed] : call %d - cause %s\n", r.index, pucMgrDiscName(reason, name, sizeof name));
  // A connected call whose session the board closed ends with the board's cause.
  gvLogCallEnd(r, "ISDN cause %s - more 0x%x", name, more);
  if (r.state != LINE_DISCONNECTING) {
    bTrace(TRACE_LINE, "[bNetRecvUsrClosed] : bad status %s\n", pucCallStateName(r.state, name, sizeof name));
    if (r.resourceIndex < kCards) gvResResetCall(r, 1);
  }
  if (reason == 7 && r.networkIndex < kCards) {
    bTrace(kErr, "[bNetRecvUsrClosed] : network card %d is inactive!!!\n", r.networkIndex);
    NetCardEntry& card = t.net[r.networkIndex];
    card.state = CARD_FAILING;
    card.changeTime = NowSeconds();
    gbNetResetCard(card.index);
  }
  if (r.state == IDLE) return;  // the card's reset freed it (its session had closed already)
  if (r.mvipStream != kNone || r.resourceStream != kNone) gbRestoreMVIP(r);
  gvNetFreeCall(r);
}

// MGR_USER_ERR on a call session.
void bNetRecvUsrErr(CallRecord& r, const GT4_PRIM_DESC& d) {
  Records& t = Tables();
  const WORD refused = GetBe16(d.Param), cause = GetBe16(d.Param + 2), diag = GetBe16(d.Param + 4);
  char n1[64], n2[64];
  bTrace(TRACE_NOTABLE, "[bNetRecvUsrErr] : MGR_USER_ERR on prim %s\n", pucReqName(refused, n1, sizeof n1));
  bTrace(TRACE_NOTABLE, "[bNetRecvUsrErr] : MGR_USER_ERR with cause %s (diag 0x%x)\n",
         pucMgrErrName(cause, n2, sizeof n2), diag);
  const DWORD now = NowSeconds();
  if (r.state == LINE_CONNECTING_BEGIN) {
    struct Step {
      WORD code, bits;
    } steps[] = {{MGR_OPEN_USER, 0x0003}, {MGR_OPEN_STACK, 0x00C0}, {MGR_LINK_STACK, 0x0300},
                 {MGR_ADD_PROFILE, 0x000C}, {MGR_ADD_PROFILE_STACK, 0x0030}};
    for (const Step& st : steps) {
      if (st.code == refused) r.status &= static_cast<WORD>(~st.bits);
    }
    if (cause == 2) {
      r.status = 0;
    } else {
      gvNetResetCall(r, 1);
    }
    r.state = LINE_DISCONNECTING;
    r.changeTime = now;
    const BYTE network = r.networkIndex;
    if (r.direction == 'O') {
      FailedOutgoingCall(r, "bNetRecvUsrErr");
    } else if ((cause == 2 || refused == MGR_OPEN_USER) && network < kCards) {
      // The board will not open a user on the card, or closed the user under
      // it: the card is suspect, its calls are reset, and the supervision
      // retries it.
      bTrace(TRACE_NOTABLE, "[bNetRecvUsrErr] : network card %d may be failing...\n", network);
      NetCardEntry& card = t.net[network];
      card.state = CARD_FAILING;
      card.changeTime = now;
      gbNetResetCard(network);
    } else {
      StartListener(network, "bNetRecvUsrErr");
    }
    // Freed once: the card's reset frees a record whose user is not open.
    if (r.state != IDLE && !(r.status & ST_OPEN_USR)) gvNetFreeCall(r);
    return;
  }
  if (r.state == LINE_CONNECTING_END && r.direction == 'I') {
    gvResResetCall(r, 1);
    r.state = MODEM_DISCONNECTING;
    r.changeTime = now;
    return;
  }
  if (r.state == LINE_DISCONNECTING) {
    if (refused == MGR_CLOSE_USER || cause == 2) {
      r.status = 0;
      if (r.mvipStream != kNone || r.resourceStream != kNone) gbRestoreMVIP(r);
      gvNetFreeCall(r);
    } else {
      gvNetResetCall(r, 1);
    }
    return;
  }
  bTrace(kErr, "[bNetRecvUsrErr] : bad status %s\n", pucCallStateName(r.state, n1, sizeof n1));
}

// A request of the set-up that could not be sent ends the call.
void SetUpStep(CallRecord& r, BOOL sent, WORD bits, const char* failure) {
  if (sent) {
    r.status |= bits;
    return;
  }
  bTrace(kErr, "%s", failure);
  bNetAbortCallOnFailure(r);
}

// One step of an outgoing call's set-up: the answer to the last request
// marked, the next request (carrying a name) sent.
struct NamedStep {
  const char* handler;
  const char* sender;
  const char* request;
  WORD code, answered, requested;
};
void OutgoingStep(CallRecord& r, const NamedStep& st, const char* name) {
  char status[64];
  if (r.state != LINE_CONNECTING_BEGIN || r.direction != 'O') {
    bTrace(kErr, "[%s] : bad status %s or direction %c\n", st.handler, pucCallStateName(r.state, status, sizeof status),
           r.direction);
    return;
  }
  r.status |= st.answered;
  bTrace(TRACE_LINE, "[%s] : send %s(%s) for call %d\n", st.handler, st.request, name, r.index);
  if (SendPrim(st.sender, r.sessionRef, st.code, reinterpret_cast<const BYTE*>(name),
               static_cast<WORD>(std::strlen(name) + 1))) {
    r.status |= st.requested;
    return;
  }
  bTrace(kErr, "[%s] : %s failed => reset call\n", st.handler, st.sender);
  bNetAbortCallOnFailure(r);
}

// The set-up of a listening session up to its linked stack.
void CallEvent(CallRecord& r, ReceiveSlot* s) {
  const GT4_PRIM_DESC& d = s->desc;
  char status[64];
  if (bTraced(TRACE_LINE)) {
    bTrace(TRACE_LINE, "[gbHandleNetEvent] : -> call %d - status %s\n", r.index,
           pucCallStateName(r.state, status, sizeof status));
  }
  if (r.state == IDLE) return;
  const WORD ref = r.sessionRef;
  switch (d.Code) {
    case MGR_USER_OPENED:
      if (r.state != LINE_CONNECTING_BEGIN) break;
      r.status |= ST_USR_OPENED;
      if (r.direction == 'I') {
        const char* stack = Tables().net[r.networkIndex].listeningStack;
        bTrace(TRACE_LINE, "[bNetRecvUsrOpened] : send MGR_OPEN_STACK for call %d\n", r.index);
        SetUpStep(r,
                  SendPrim("bNetSendOpenStk", ref, MGR_OPEN_STACK, reinterpret_cast<const BYTE*>(stack),
                           static_cast<WORD>(std::strlen(stack) + 1)),
                  ST_OPEN_STK, "[bNetRecvUsrOpened] : bNetSendOpenStk failed => reset call\n");
      } else {
        bTrace(TRACE_LINE, "[bNetRecvUsrOpened] : send MGR_ADD_PROFILE for call %d\n", r.index);
        BYTE record[kProfileRoom];
        const std::size_t n = BuildOutgoingProfile(r.index, Tables().net[r.networkIndex].signalling, r.remoteNumber,
                                                   r.channelType, Settings().outgoing, record);
        SetUpStep(r, SendPrim("bNetSendAddPrf", ref, MGR_ADD_PROFILE, record, static_cast<WORD>(n)), ST_ADD_PRF,
                  "[bNetRecvUsrOpened] : bNetSendAddPrf failed => reset call\n");
      }
      return;
    case MGR_PROFILE_ADDED: {
      char definition[40];
      OutgoingStackDefinition(r.index, definition);
      OutgoingStep(r, {"bNetRecvPrfAdded", "bNetSendAddStk", "MGR_ADD_PROFILE_STACK", MGR_ADD_PROFILE_STACK,
                       ST_PRF_ADDED, ST_ADD_STK},
                   definition);
      return;
    }
    case MGR_PROFILE_STACK_ADDED: {
      char stack[16];
      OutgoingStackName(r.index, stack);
      OutgoingStep(r, {"bNetRecvStkAdded", "bNetSendOpenStk", "MGR_OPEN_STACK", MGR_OPEN_STACK, ST_STK_ADDED, ST_OPEN_STK},
                   stack);
      return;
    }
    case MGR_STACK_OPENED: {
      if (r.state != LINE_CONNECTING_BEGIN) break;
      r.status |= ST_STK_OPENED;
      bTrace(TRACE_LINE, "[bNetRecvStkOpened] : send MGR_LINK_STACK for call %d\n", r.index);
      const BYTE link[2] = {0, static_cast<BYTE>(r.direction == 'O' ? 2 : 1)};
      SetUpStep(r, SendPrim("bNetSendLinkStk", ref, MGR_LINK_STACK, link, 2), ST_LINK_STK,
                "[bNetRecvStkOpened] : bNetSendLinkStk failed => reset call\n");
      return;
    }
    case MGR_STACK_LINKED:
      if (r.state != LINE_CONNECTING_BEGIN) break;
      r.status |= ST_STK_LINKED;
      return;
    case MGR_STACK_ACTIVE:
      if (r.direction == 'O' && r.state == LINE_CONNECTING_BEGIN) {
        r.state = LINE_CONNECTING_END;
        r.changeTime = NowSeconds();
      }
      return;
    case MGR_STACK_TRAFFIC_ON:
      if (r.state == LINE_CONNECTING_END) r.status |= ST_TRAFFIC_ON;
      return;
    case MGR_STACK_UNLINKED:
      bNetRecvStkUnlinked(r, d);
      return;
    case MGR_STACK_CLOSED:
      if (r.state == LINE_DISCONNECTING) {
        r.status &= static_cast<WORD>(~0x00C0);
        gvNetResetCall(r, 1);
      }
      return;
    case MGR_NAME_DELETED:
      if (r.state == LINE_DISCONNECTING && r.direction == 'O') {
        r.status &= static_cast<WORD>((r.status & 0x0020) ? ~0x0030 : ~0x000C);
        gvNetResetCall(r, 1);
      }
      return;
    case MGR_USER_CLOSED:
      bNetRecvUsrClosed(r, d);
      return;
    case MGR_USER_ERR:
      bNetRecvUsrErr(r, d);
      return;
    case MGR_IDENT_CANCELED:
      bNetRecvIdentCanceled(r);
      return;
    case MGR_SUBMIT_IDENT:  // the whole fragment chain
      bNetRecvSubmitId(r, s);
      return;
    case ISDN_PARAMETERS:
      bNetRecvIsdnParm(r, d);
      return;
    default:
      bTrace(TRACE_LINE, "[gbHandleNetEvent] : message ignored\n");
      return;
  }
  bTrace(kErr, "[gbHandleNetEvent] : bad status %s\n", pucCallStateName(r.state, status, sizeof status));
}

}  // namespace

std::size_t AddIdResp(PrimGroup& group, CallRecord& r, BYTE type) {
  char name[32];
  if (bTraced(TRACE_LINE)) {
    bTrace(TRACE_LINE, "[gbNetSendIdResp] : call %d - type %s\n", r.index,
           pucReqName(static_cast<WORD>(MGR_CLOSE_USER | type), name, sizeof name));
  }
  const WORD code = static_cast<WORD>(MGR_CLOSE_USER | type);
  group.Add("gbNetSendIdResp", r.sessionRef, code, r.first, r.firstLength, nullptr, 1);
  return group.Add("gbNetSendIdResp", r.sessionRef, code, r.second, r.secondLength, nullptr, 0);
}

BOOL gbNetSendIdResp(CallRecord& r, BYTE type) {
  PrimGroup group;
  const std::size_t second = AddIdResp(group, r, type);
  group.Send();
  return group.Sent(second) ? 1 : 0;
}

void gvNetResetCall(CallRecord& r, int stepwise) {
  char status[256];
  if (bTraced(TRACE_LINE)) {
    bTrace(TRACE_LINE, "[gvNetResetCall] : call %d - connection session status %s\n", r.index,
           pucSessionStatusName(r.status, 0, status, sizeof status));
  }
  if (r.state == IDLE) return;
  if (r.mvipStream != kNone) {
    bTrace(TRACE_LINE, "[gvNetResetCall] : reset MVIP switches\n");
    gbRestoreMVIP(r);
  }
  char stack[16], profile[16];
  OutgoingStackName(r.index, stack);
  OutgoingProfileName(r.index, profile);
  struct Step {
    WORD bits;
    WORD code;
    const char* name;  // the name a delete carries
    const char* trace;
  } steps[] = {
      {0x0300, MGR_UNLINK_STACK, nullptr, "MGR_UNLINK_STACK"},
      {0x00C0, MGR_CLOSE_STACK, nullptr, "MGR_CLOSE_STACK"},
      {0x0030, MGR_DELETE_NAME, stack, "MGR_DELETE_NAME"},
      {0x000C, MGR_DELETE_NAME, profile, "MGR_DELETE_NAME"},
      {0x0003, MGR_CLOSE_USER, nullptr, "MGR_CLOSE_USER"},
  };
  // All at once, the requests go together; a failed send is traced and does
  // not stop the sequence.
  PrimGroup group;
  for (const Step& st : steps) {
    if (!(r.status & st.bits)) continue;
    if (st.name && r.direction != 'O') {  // an incoming call added no names
      r.status &= static_cast<WORD>(~st.bits);
      continue;
    }
    group.AddTeardownStep("gvNetResetCall", r.sessionRef, st.code, st.trace, st.name);
    if (stepwise) break;
    r.status &= static_cast<WORD>(~st.bits);
  }
  group.Post();
}

std::function<BOOL(const GT4_PRIM_DESC&)>& PrimSink() {
  static std::function<BOOL(const GT4_PRIM_DESC&)> sink;
  return sink;
}

std::function<DWORD(GT4_PRIM_DESC*, DWORD)>& PrimGroupSink() {
  static std::function<DWORD(GT4_PRIM_DESC*, DWORD)> sink;
  return sink;
}

GT4_HANDLE& ServiceClient() {
  static GT4_HANDLE client = nullptr;
  return client;
}

namespace {

GT4_PRIM_DESC Request(WORD ref, WORD code, const BYTE* data, WORD length, const BYTE* address, BYTE flags) {
  GT4_PRIM_DESC d{};
  d.Code = code;
  d.Session = ref;
  if (address) std::memcpy(d.Param, address, sizeof d.Param);
  d.Length = length;
  d.Flags = flags;
  d.Data = length ? const_cast<BYTE*>(data) : nullptr;
  return d;
}

void SendFailed(const char* function) {
  char name[64];
  bTrace(kErr, "[%s] : GT4SendPrim failed (%s)\n", function, pucGt4ErrName(GetLastError(), name, sizeof name));
}

// One request alone on the service's client (or the test's sink).
bool SendOne(GT4_PRIM_DESC& d) {
  if (PrimSink()) return PrimSink()(d) != FALSE;
  return ServiceClient() && GT4SendPrim(ServiceClient(), &d, sizeof d);
}

// What PostPrim holds.
PrimGroup& Held() {
  static PrimGroup held;
  return held;
}
bool holding = false;

}  // namespace

BOOL SendPrim(const char* function, WORD ref, WORD code, const BYTE* data, WORD length, const BYTE* address,
              BYTE flags) {
  PrimGroup group;
  group.Add(function, ref, code, data, length, address, flags);
  group.Send();
  return group.Sent(0) ? 1 : 0;
}

bool& HoldPosted() { return holding; }

void PostPrim(const char* function, WORD ref, WORD code, const BYTE* data, WORD length, const BYTE* address,
              BYTE flags) {
  PrimGroup group;
  group.Add(function, ref, code, data, length, address, flags);
  group.Post();
}

void SendPosted() {
  PrimGroup group;  // nothing of its own: what is held goes
  group.SendAll();
}

std::function<BOOL(GT4_PRIM_DESC*, DWORD, DWORD*, GT4_PRIM_DESC*, LPOVERLAPPED)>& SendsThenGetSink() {
  static std::function<BOOL(GT4_PRIM_DESC*, DWORD, DWORD*, GT4_PRIM_DESC*, LPOVERLAPPED)> sink;
  return sink;
}

namespace {

// The held requests that went with the receive, and their statuses, until
// the receive completes.
struct WithReceive {
  PrimGroup group;
  std::vector<DWORD> statuses;
};
WithReceive& InFlight() {
  static WithReceive w;
  return w;
}

}  // namespace

BOOL ReceiveWithPosted(GT4_PRIM_DESC* desc, LPOVERLAPPED ov) {
  for (;;) {
    holding = false;
    auto& sink = SendsThenGetSink();
    if (!sink && (Held().items_.empty() || PrimSink() || PrimGroupSink())) {
      BeforeWaiting();
      return GT4GetPrim(ServiceClient(), desc, 28, ov);
    }
    WithReceive& w = InFlight();
    w.group = std::exchange(Held(), PrimGroup{});
    std::vector<GT4_PRIM_DESC> descs = w.group.Untried();
    // Not known to be sent until the driver says so.
    w.statuses.assign(descs.size(), PrimGroup::kNotTried);
    const DWORD count = static_cast<DWORD>(descs.size());
    BOOL ok = sink ? sink(descs.data(), count, w.statuses.data(), desc, ov)
                   : orb::gt4api::Extension::Loaded().SendPrimsThenGet(
                         ServiceClient(), descs.data(), count, sizeof(GT4_PRIM_DESC), w.statuses.data(), desc, ov);
    if (!ok && GetLastError() == ERROR_IO_PENDING) return FALSE;
    if (ReceiveWithPostedDone(ok != FALSE)) return ok;
  }
}

bool ReceiveWithPostedDone(bool ok) {
  const DWORD error = GetLastError();
  WithReceive& w = InFlight();
  if (!w.statuses.empty()) {
    PrimGroup group = std::exchange(w.group, PrimGroup{});
    const std::vector<DWORD> statuses = std::exchange(w.statuses, {});
    group.Tried(statuses.data());
  }
  SetLastError(error);
  return ok || error != GT4_ERR_SENDS_REFUSED;
}

void SendPostedBeforeMvip() {
  PrimGroup& held = Held();
  std::size_t end = 0;  // past the last request that must go first
  for (std::size_t k = 0; k < held.items_.size(); ++k) {
    if (held.items_[k].desc.Session >= kCalls) end = k + 1;
  }
  if (end == 0) return;
  PrimGroup first = std::exchange(held, PrimGroup{});
  PrimGroup waiting;
  for (std::size_t k = end; k < first.items_.size(); ++k) waiting.Append(first.items_[k], first.DataOf(first.items_[k]));
  first.items_.resize(end);
  first.SendAll();
  held = std::move(waiting);
}

void PrimGroup::Append(Item i, const BYTE* data) {
  if (items_.empty()) items_.reserve(kUsualItems);
  i.at = data ? data_.size() : kNoData;
  if (data && i.desc.Length) {
    if (data_.empty()) data_.reserve(std::max<std::size_t>(kUsualData, i.desc.Length));
    data_.insert(data_.end(), data, data + i.desc.Length);
  }
  items_.push_back(std::move(i));
}

std::size_t PrimGroup::Add(const char* function, WORD ref, WORD code, const BYTE* data, WORD length,
                           const BYTE* address, BYTE flags) {
  Append({function, Request(ref, code, nullptr, length, address, flags), 0, kWaiting, false}, data);
  return items_.size() - 1 - front_;
}

std::size_t PrimGroup::AddText(const char* function, WORD ref, WORD code, const char* text) {
  return Add(function, ref, code, reinterpret_cast<const BYTE*>(text), static_cast<WORD>(std::strlen(text) + 1));
}

void PrimGroup::AddTeardownStep(const char* function, WORD ref, WORD code, const char* what, const char* name) {
  if (name) {
    bTrace(TRACE_LINE, "[%s] : send %s(%s)\n", function, what, name);
    AddText(function, ref, code, name);
  } else {
    bTrace(TRACE_LINE, "[%s] : send %s\n", function, what);
    Add(function, ref, code);
  }
}

// What is held goes in front of a group nothing of which was tried yet.
void PrimGroup::TakeHeld() {
  PrimGroup& held = Held();
  if (next_ != 0 || held.items_.empty()) return;
  const std::size_t front = front_ + held.items_.size();
  for (const Item& i : items_) held.Append(i, DataOf(i));
  *this = std::exchange(held, PrimGroup{});
  front_ = front;
}

std::vector<GT4_PRIM_DESC> PrimGroup::Untried() const {
  std::vector<GT4_PRIM_DESC> descs;
  descs.reserve(items_.size() - next_);
  for (std::size_t k = next_; k < items_.size(); ++k) {
    descs.push_back(items_[k].desc);
    descs.back().Data = const_cast<BYTE*>(DataOf(items_[k]));
  }
  return descs;
}

void PrimGroup::Refuse(Item& refused) {
  refused.state = kRefused;
  SendFailed(refused.function);
}

void PrimGroup::SkipFollowers() {
  while (next_ < items_.size() && items_[next_].afterPrevious) ++next_;
}

void PrimGroup::Tried(const DWORD* statuses) {
  PrimGroup again;
  const std::size_t first = next_;
  while (next_ < items_.size()) {
    const DWORD status = statuses[next_ - first];
    Item& i = items_[next_++];
    if (status == GT4_OK) {
      i.state = kSent;
    } else if (status != kNotTried) {
      SetLastError(status);
      Refuse(i);
      SkipFollowers();
    } else {
      again.Append(i, DataOf(i));
    }
  }
  PrimGroup& held = Held();
  for (const Item& i : held.items_) again.Append(i, held.DataOf(i));
  held = std::move(again);
}

void PrimGroup::Send() {
  TakeHeld();
  while (next_ < items_.size()) {
    const std::size_t count = items_.size() - next_;
    DWORD sent = 0;
    if (count == 1) {  // alone, as a lone send goes
      GT4_PRIM_DESC d = items_[next_].desc;
      d.Data = const_cast<BYTE*>(DataOf(items_[next_]));
      sent = SendOne(d) ? 1 : 0;
    } else {
      std::vector<GT4_PRIM_DESC> descs = Untried();
      if (PrimGroupSink()) {
        sent = PrimGroupSink()(descs.data(), static_cast<DWORD>(count));
      } else if (PrimSink()) {
        while (sent < count && PrimSink()(descs[sent])) ++sent;
      } else if (ServiceClient()) {
        orb::gt4api::Extension::Loaded().SendPrims(ServiceClient(), descs.data(), static_cast<DWORD>(count),
                                                   sizeof(GT4_PRIM_DESC), &sent);
      } else {
        SetLastError(GT4_ERR_BAD_CLIENT);
      }
    }
    for (DWORD k = 0; k < sent; ++k) items_[next_ + k].state = kSent;
    next_ += sent;
    if (next_ == items_.size()) return;
    Item& refused = items_[next_++];
    Refuse(refused);
    SkipFollowers();
    if (!refused.held) return;
  }
}

void PrimGroup::SendAll() {
  do {
    Send();
  } while (next_ < items_.size());
}

void PrimGroup::Post() {
  PrimGroup& held = Held();
  if (!holding) return SendAll();
  for (; next_ < items_.size(); ++next_) {
    held.Append(items_[next_], DataOf(items_[next_]));
    held.items_.back().held = true;
  }
}

BOOL gbInitDlgOnNet() {
  Records& t = Tables();
  for (int i = 0; i < kCards; ++i) {
    NetCardEntry& card = t.net[i];
    if (card.state != CARD_SETTING_UP || card.status != 0) continue;
    ConfiguredStack(card);  // a fresh dialog starts from the configured name
    const auto open = MgrOpenUserData(card.adapter);
    if (SendPrim("bNetInitSendOpenUsr", Ref(card), MGR_OPEN_USER, open.data(), open.size())) {
      card.status = ST_OPEN_USR;
    } else {
      bTrace(TRACE_NOTABLE, "[gbInitDlgOnNet] : network card %d is FAILING!!\n", i);
      Failing(card);
    }
  }
  return 1;
}

void gvNetInitAbortCard(NetCardEntry& card) {
  char status[256];
  bTrace(TRACE_LINE, "[gvNetInitAbortCard] : card %d - connection session status %s\n", card.index,
         pucSessionStatusName(card.status, 0, status, sizeof status));
  PrimGroup group;  // the two closes go together, each sent whatever the other meets
  if (card.status & 0x6000) {
    bTrace(TRACE_LINE, "[gvNetInitAbortCard] : send SVR_CLOSE_USER\n");
    group.Add("gvNetInitAbortCard", Ref(card), SVR_CLOSE_USER);
  }
  if (card.status & 0x0003) {
    bTrace(TRACE_LINE, "[gvNetInitAbortCard] : send MGR_CLOSE_USER\n");
    group.Add("gvNetInitAbortCard", Ref(card), MGR_CLOSE_USER);
  }
  group.Post();
  card.status = 0;
  ConfiguredStack(card);  // this card's own: other cards keep theirs
}

void gvNetStopCard(NetCardEntry& card) {
  bTrace(TRACE_LINE, "[gvNetStopCard] : card %d\n", card.index);
  gbNetResetCard(card.index);
  gvNetInitAbortCard(card);
}

BOOL gbEndDlgOnNet() {
  for (NetCardEntry& card : Tables().net) {
    if (card.state != CARD_FREE) gvNetStopCard(card);
  }
  return 1;
}

CallStart PrepareCallOnCard(BYTE network, BYTE direction, CallRecord* record, PrimGroup& group) {
  Records& t = Tables();
  bTrace(TRACE_LINE, "[gpNetStartCallOnCard] : Card %d - Sense %d - Call 0x%x\n", network, direction,
         record ? record->index : 0xFFu);
  CallStart start;
  if (network >= kCards) return start;
  const NetCardEntry& card = t.net[network];
  start.taken = record == nullptr;
  if (start.taken) {
    record = t.freeList->gpGetQueue();
    if (!record) {
      bTrace(kErr, "[gpNetStartCallOnCard] : no available call structure\n");
      return start;
    }
  }
  start.record = record;
  record->direction = direction;
  record->status = 0;
  record->networkIndex = network;
  bTrace(TRACE_LINE, "[bNetSendOpenUsr] : call %d (session %d)\n", record->index, record->sessionRef);
  const auto open = MgrOpenUserData(card.adapter);
  start.place = group.Add("bNetSendOpenUsr", record->sessionRef, MGR_OPEN_USER, open.data(), open.size());
  return start;
}

CallRecord* FinishCallOnCard(const CallStart& start, const PrimGroup& group) {
  Records& t = Tables();
  CallRecord* record = start.record;
  if (!record) return nullptr;
  if (!group.Sent(start.place)) {
    if (group.Refused(start.place)) bTrace(kErr, "[gpNetStartCallOnCard] : bNetSendOpenUsr failed\n");
    record->networkIndex = kNone;
    if (start.taken) {
      ResetCallRecord(*record);
      t.freeList->Append(record);
    }
    return nullptr;
  }
  NetCardEntry& card = t.net[record->networkIndex];
  record->state = LINE_CONNECTING_BEGIN;
  record->changeTime = record->openTime = NowSeconds();
  record->status = ST_OPEN_USR;
  ++card.calls;
  if (record->direction == 'I') ++card.listening;
  t.active->Append(record);
  return record;
}

CallRecord* gpNetStartCallOnCard(BYTE network, BYTE direction, CallRecord* record) {
  PrimGroup group;
  const CallStart start = PrepareCallOnCard(network, direction, record, group);
  group.Send();
  return FinishCallOnCard(start, group);
}

void gvNetFreeCall(CallRecord& r) {
  Tables().active->Remove(&r);
  vFreeCall(&r);
}

void gvLogCallEnd(CallRecord& r, const char* format, ...) {
  if (!r.EndsInLog()) return;
  char cause[128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(cause, sizeof cause, format, args);
  va_end(args);
  vTraceNoFile(cvntrunklog::MSG_NORMAL_EXECUTION, "END Call %d - Duration %d (%s)\n", r.index,
               static_cast<int>(NowSeconds() - r.changeTime), cause);
}

void gvNetReleaseCall(CallRecord& r) {
  const bool open = (r.status & 0x0003) != 0;
  gvNetResetCall(r, 0);
  r.status = 0;
  if (!open) {
    gvNetFreeCall(r);
    return;
  }
  r.state = LINE_DISCONNECTING;
  r.changeTime = NowSeconds();
  r.awaitingClose = 1;
}

BOOL gbNetResetCard(BYTE network) {
  Records& t = Tables();
  bTrace(TRACE_LINE, "[gbNetResetCard]\n");
  std::vector<CallRecord*> calls;
  t.active->ForEach([&](CallRecord* r) {
    if (r->networkIndex == network) calls.push_back(r);
  });
  for (CallRecord* r : calls) {
    gvLogCallEnd(*r, "network card %d reset", network);
    if (r->resourceIndex < kCards) gvResResetCall(*r, 1);
    gvNetReleaseCall(*r);
  }
  if (network < kCards) t.net[network].listening = 0;
  return 1;
}

BOOL bNetAbortCallOnFailure(CallRecord& r) {
  bTrace(TRACE_LINE, "[bNetAbortCallOnFailure] : call %d\n", r.index);
  gvNetResetCall(r, 1);
  r.state = LINE_DISCONNECTING;
  r.changeTime = NowSeconds();
  if (r.direction == 'O') {
    bTrace(kErr, "[vNetAbortCallOnFailure] : Outgoing Call on card %d is aborted\n", r.networkIndex);
    if (r.resourceIndex < kCards) gbResSendConnAck(Tables().res[r.resourceIndex], r.modemCallId, 1, 0);
  }
  return 1;
}

BOOL bNetPlaceNewCall(CallRecord& failed) {
  Records& t = Tables();
  BOOL placed = 0;
  auto done = [&]() {
    bTrace(TRACE_LINE, "[bNetPlaceNewCall] : return %d\n", placed);
    return placed;
  };
  if (failed.resourceIndex >= kCards || !t.res[failed.resourceIndex].shared) {
    bTrace(TRACE_LINE, "[bNetPlaceNewCall] : card %d not shared -> no new call\n", failed.resourceIndex);
    return done();
  }
  auto untried = [&](int i) { return t.net[i].state == CARD_READY && !failed.tried[i]; };
  bool any = false;
  for (int i = 0; i < kCards; ++i) any = any || untried(i);
  if (!any) return done();
  CallRecord* r = t.freeList->gpGetQueue();
  if (!r) return done();
  r->resourceIndex = failed.resourceIndex;
  r->direction = failed.direction;
  std::memcpy(r->remoteNumber, failed.remoteNumber, sizeof r->remoteNumber);
  r->channelType = failed.channelType;
  r->modemCallId = failed.modemCallId;
  std::memcpy(r->tried, failed.tried, sizeof r->tried);
  for (int i = 0; i < kCards && !placed; ++i) {
    if (!untried(i)) continue;
    r->tried[i] = 1;
    bTrace(TRACE_LINE, "[bNetPlaceNewCall] : try call on network card %d\n", i);
    if (gpNetStartCallOnCard(static_cast<BYTE>(i), 'O', r)) {
      t.lastNetwork = static_cast<BYTE>(i);
      placed = 1;
    }
  }
  if (!placed) {
    ResetCallRecord(*r);
    t.freeList->Append(r);
    bTrace(TRACE_NOTABLE, "[pNetPlaceNewCall] : no available network card\n");
    return done();
  }
  // The modem's card counts the call once: the new record holds it now.
  ++t.res[r->resourceIndex].calls;
  return done();
}

BOOL gbHandleNetEvent(ReceiveSlot* first) {
  const WORD ref = first->desc.Session;
  Records& t = Tables();
  if (ref >= kFirstNetworkRef && ref < kFirstNetworkRef + kCards) {
    ControlEvent(t.net[ref - kFirstNetworkRef], first);
  } else if (ref < kCalls) {
    CallEvent(t.calls[ref], first);
  } else {
    bTrace(TRACE_LINE, "[gbHandleNetEvent] : unknown ref => message ignored\n");
  }
  return 1;
}

}  // namespace cvntrunk
