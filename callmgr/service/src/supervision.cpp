#include "cvntrunk/supervision.h"

#include <vector>

#include "cvntrunk/cards.h"
#include "cvntrunk/mvipswitch.h"
#include "cvntrunk/network.h"
#include "cvntrunk/records.h"
#include "cvntrunk/resource.h"
#include "cvntrunk/settings.h"
#include "cvntrunk/trace.h"
#include "cvntrunklog/messages.h"
#include "runtime/primcodes.h"

namespace cvntrunk {
namespace {

constexpr DWORD kErr = cvntrunklog::MSG_EXECUTION_ERROR;

bool Listening(const CallRecord& r) { return r.direction == 'I' && r.state == LINE_CONNECTING_BEGIN; }

void ResetStuckCalls(DWORD now) {
  Records& t = Tables();
  const DWORD limit = Settings().monCnctTimer;
  std::vector<CallRecord*> stuck;
  t.active->ForEach([&](CallRecord* r) {
    // A record whose close is sent waits for the board's answer, however long.
    if (r->state == CONNECTED || Listening(*r) || r->awaitingClose) return;
    if (now - r->changeTime > limit) stuck.push_back(r);
  });
  for (CallRecord* r : stuck) {
    char state[64], status[256];
    bTrace(kErr, "call %d is in %s status since %d seconds -> reset call\n", r->index,
           pucCallStateName(r->state, state, sizeof state), static_cast<int>(now - r->changeTime));
    bTrace(kErr, "call %d : session %s\n", r->index, pucSessionStatusName(r->status, 0, status, sizeof status));
    if (r->state == INCOMING_CALL_SUBMITTING && r->networkIndex < kCards && t.net[r->networkIndex].listening) {
      --t.net[r->networkIndex].listening;
    }
    if (r->modemCallId != kNone && r->resourceIndex < kCards) gvResResetCall(*r, 1);
    gvNetReleaseCall(*r);
  }
}

void KeepListening() {
  Records& t = Tables();
  for (NetCardEntry& card : t.net) {
    if (card.state == CARD_READY) card.listening = 0;
  }
  t.active->ForEach([&](CallRecord* r) {
    if (r->direction != 'I' || (r->state != LINE_CONNECTING_BEGIN && r->state != INCOMING_CALL_SUBMITTING)) return;
    if (r->awaitingClose || r->networkIndex >= kCards) return;
    NetCardEntry& card = t.net[r->networkIndex];
    if (card.state == CARD_READY) ++card.listening;
  });
  for (NetCardEntry& card : t.net) {
    if (card.state != CARD_READY || card.listening >= Settings().maxListen) continue;
    const int missing = Settings().maxListen - card.listening;
    for (int i = 0; i < missing; ++i) {
      if (gpNetStartCallOnCard(card.index, 'I', nullptr)) break;
    }
    bTrace(TRACE_LINE, "[vMonitorCnct] : %d listening sessions on card %d\n", card.listening, card.index);
  }
}

void RetryCards(DWORD now) {
  Records& t = Tables();
  char status[256];
  bool restartRes = false, restartNet = false;
  for (ResCardEntry& c : t.res) {
    if (c.state == CARD_SETTING_UP && now - c.changeTime > Settings().monCnctTimer) {
      bTrace(kErr, "resource card %d : session %s\n", c.index, pucSessionStatusName(c.status, 0, status, sizeof status));
      gvResResetCard(c);
      c.state = CARD_FAILING;
      c.changeTime = now;
    } else if (c.state == CARD_FAILING && now - c.changeTime > kRetryDelay) {
      c.state = CARD_SETTING_UP;
      c.changeTime = now;
      restartRes = true;
    }
  }
  if (restartRes) gbInitDlgOnRes();
  for (NetCardEntry& c : t.net) {
    if (c.state == CARD_SETTING_UP && now - c.changeTime > kNetSetUpLimit) {
      bTrace(kErr, "network card %d : session %s\n", c.index, pucSessionStatusName(c.status, 0, status, sizeof status));
      gvNetInitAbortCard(c);
      c.state = CARD_FAILING;
      c.changeTime = now;
    } else if (c.state == CARD_FAILING && now - c.changeTime > kRetryDelay) {
      c.state = CARD_SETTING_UP;
      c.changeTime = now;
      restartNet = true;
    }
  }
  if (restartNet) gbInitDlgOnNet();
}

// The adapter is gone: nothing of it will answer, so its calls are freed at once.
void AdapterGone(NetCardEntry& card) {
  Records& t = Tables();
  std::vector<CallRecord*> calls;
  t.active->ForEach([&](CallRecord* r) {
    if (r->networkIndex == card.index) calls.push_back(r);
  });
  for (CallRecord* r : calls) {
    gvLogCallEnd(*r, "adapter %d inactive", card.adapter);
    if (r->resourceIndex < kCards && r->modemCallId != kNone) gvResResetCall(*r, 1);
    gvNetResetCall(*r, 0);
    if (r->mvipStream != kNone || r->resourceStream != kNone) gbRestoreMVIP(*r);
    gvNetFreeCall(*r);
  }
  gvNetInitAbortCard(card);
  if (card.resourceIndex < kCards) {
    ResCardEntry& res = t.res[card.resourceIndex];
    gvResStopCard(res.index);
    if (t.clockMaster == res.index) gbNewMVIPClock();  // another card takes the bus clock
    const BYTE index = res.index;
    res = ResCardEntry{};
    res.index = index;
    if (t.resCount) --t.resCount;
  }
  const BYTE index = card.index;
  card = NetCardEntry{};
  card.index = index;
  if (t.netCount) --t.netCount;
}

}  // namespace

void vMonitorCnct() {
  const DWORD now = NowSeconds();
  ResetStuckCalls(now);
  KeepListening();
  RetryCards(now);
}

BOOL bHandlePnpEvent(ReceiveSlot* first) {
  const GT4_PRIM_DESC& d = first->desc;
  const DWORD adapter = d.Data && d.Length >= 4 ? d.Data[3] : kMaxAdapters;
  Records& t = Tables();
  switch (d.Code) {
    case MGR_ADAPTER_INACT: {
      bTrace(TRACE_LINE, "[bHandlePnpEvent] : ADAPTER_INACT for adapter %d\n", static_cast<int>(adapter));
      for (NetCardEntry& card : t.net) {
        if (card.state != CARD_FREE && card.adapter == adapter) {
          AdapterGone(card);
          break;
        }
      }
      return 1;
    }
    case MGR_ADAPTER_CONFIGURED: {
      bTrace(TRACE_LINE, "[bHandlePnpEvent] : ADAPTER_CONFIGURED for adapter %d\n", static_cast<int>(adapter));
      if (adapter >= kMaxAdapters) return 1;
      DWORD type = 0, shared = 0;
      if (!bGetOneCardCfg(adapter, &type, &shared)) return 1;
      if (bAddCardCfg(adapter, type, shared)) {
        if (shared && t.clockMaster == kNone) gbNewMVIPClock();
        gbInitDlgOnRes();
      }
      gbInitDlgOnNet();
      return 1;
    }
    default:
      bTrace(TRACE_LINE, "[bHandlePnpEvent] : message ignored\n");
      return 1;
  }
}

}  // namespace cvntrunk
