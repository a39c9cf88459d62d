#include "cvntrunk/cards.h"

#include <cstring>

#include "bytes/bytes.h"
#include "cvntrunk/records.h"
#include "cvntrunk/trace.h"
#include "cvntrunklog/messages.h"
#include "gt4api/gt4api.h"
#include "win32/win32.h"

namespace cvntrunk {
namespace {

constexpr DWORD kCardRecords = 304, kCardRecordSize = 564;

using orb::bytes::GetLe32;

bool NetworkOnly(DWORD type) { return type == 0x9003 || type == 0x9007 || type == 0x9011 || type == 0x9013; }
bool WithModems(DWORD type) { return type == 0x9023 || type == 0x9027 || type == 0x9031 || type == 0x9033; }

}  // namespace

BOOL bGetOneCardCfg(DWORD card, DWORD* type, DWORD* shared) {
  bTrace(TRACE_LINE, "[bGetOneCardCfg]\n");
  BYTE desc[GT4_CARD_DESC_SIZE] = {};
  BYTE hres[GT4_CARD_HRES_SIZE] = {};
  if (!GT4GetCardDesc(desc, sizeof desc, card) || !GT4GetCardHRes(hres, sizeof hres, card)) {
    bTrace(cvntrunklog::MSG_INIT_ERROR, "[bGetOneCardCfg] : unable to get the config for card %d\n",
           static_cast<int>(card));
    return 0;
  }
  *type = GetLe32(desc);
  *shared = hres[23];
  bTrace(TRACE_LINE, "[bGetOneCardCfg] : found card 0x%x - share %d\n", static_cast<unsigned>(*type),
         static_cast<int>(*shared));
  return 1;
}

BOOL bAddCardCfg(DWORD card, DWORD type, DWORD shared) {
  Records& t = Tables();
  bTrace(TRACE_LINE, "[bAddCardCfg] : CardNum %d - Type 0x%x - Shared %d\n", static_cast<int>(card),
         static_cast<unsigned>(type), static_cast<int>(shared));
  int net = -1, res = -1;
  for (int i = 0; i < kCards; ++i) {
    if (t.net[i].state != CARD_FREE && t.net[i].adapter == card) return 0;
  }
  for (int i = 0; i < kCards && net < 0; ++i) {
    if (t.net[i].state == CARD_FREE) net = i;
  }
  for (int i = 0; i < kCards && res < 0; ++i) {
    if (t.res[i].state == CARD_FREE) res = i;
  }
  const DWORD now = NowSeconds();
  if (NetworkOnly(type)) {
    if (net >= 0 && shared == 1) {
      NetCardEntry& n = t.net[net];
      n.state = CARD_SETTING_UP;
      n.adapter = static_cast<BYTE>(card);
      n.shared = 1;
      n.resourceIndex = kNone;
      n.changeTime = now;
      ++t.netCount;
    }
    return 0;
  }
  if (!WithModems(type) || net < 0 || res < 0) return 0;
  ResCardEntry& r = t.res[res];
  r.state = CARD_SETTING_UP;
  r.adapter = static_cast<BYTE>(card);
  r.shared = shared ? 1 : 0;
  r.networkIndex = static_cast<BYTE>(net);
  r.changeTime = now;
  NetCardEntry& n = t.net[net];
  n.state = CARD_SETTING_UP;
  n.adapter = static_cast<BYTE>(card);
  n.shared = shared ? 1 : 0;
  n.resourceIndex = static_cast<BYTE>(res);
  n.changeTime = now;
  ++t.resCount;
  ++t.netCount;
  return 1;
}

BOOL bGetCardCfg() {
  bTrace(TRACE_LINE, "[bGetCardCfg]\n");
  static BYTE config[GT4_CONFIG_SIZE];
  std::memset(config, 0, sizeof config);
  if (!GT4GetConfig(config, sizeof config)) {
    bTrace(cvntrunklog::MSG_INIT_ERROR, "[bGetCardCfg] : unable to get the config (GT4GetConfig failed)\n");
    return 1;
  }
  const DWORD cards = GetLe32(config + 8);
  bTrace(TRACE_LINE, "[bGetCardCfg] : got NbCard %d\n", static_cast<int>(cards));
  if (cards == 0) return 1;
  for (DWORD card = 0; card < kMaxAdapters; ++card) {
    if (GetLe32(config + kCardRecords + card * kCardRecordSize + 8) != 1) continue;
    DWORD type = 0, shared = 0;
    if (bGetOneCardCfg(card, &type, &shared)) {
      bAddCardCfg(card, type, shared);
    } else {
      bTrace(cvntrunklog::MSG_INIT_ERROR, "[bGetCardCfg] : failed to get config for card %d\n", static_cast<int>(card));
    }
  }
  return 1;
}

}  // namespace cvntrunk
