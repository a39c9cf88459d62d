// The card table, the board types, the adapter probe and the client's texts.
#include "gt4client/cards.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bytes/bytes.h"
#include "runtime/primnames.h"
#include "uikit/app.h"
#include "uikit/settings.h"

namespace {

struct CardType {
  DWORD type;
  DWORD textId;
  WORD ports;
  DWORD flags;
};

// Searched to the end: the last matching row gives the text, every matching
// row adds its flags.
const CardType kCardTypes[] = {
    {0x9008, 17105, 1, 0x20001}, {0x900C, 17106, 2, 0x30001}, {0x900E, 17107, 2, 0x30001},
    {0x9004, 17108, 2, 0x10001}, {0x9000, 17109, 2, 0x10001}, {0x9001, 17109, 2, 0x10001},
    {0x9006, 17110, 4, 0x10001}, {0x9007, 17110, 4, 0x10001}, {0x9002, 17111, 4, 0x10001},
    {0x9003, 17111, 4, 0x10001}, {0x9022, 17118, 4, 0x10002}, {0x9023, 17118, 4, 0x10002},
    {0x9027, 17119, 4, 0x10002}, {0x9022, 17118, 4, 0x10002}, {0x9023, 17118, 4, 0x10002},
    {0x9027, 17119, 4, 0x10002}, {0x9010, 17112, 1, 0x10001}, {0x9011, 17112, 1, 0x10001},
    {0x9012, 17113, 2, 0x10001}, {0x9013, 17113, 2, 0x10001}, {0x9031, 17116, 1, 0x10002},
    {0x9033, 17117, 2, 0x10002}, {0x9031, 17116, 1, 0x10002}, {0x9033, 17117, 2, 0x10002},
    {0x9052, 17120, 2, 0x10004}, {0x9053, 17121, 2, 0x10004}, {0x9057, 17122, 2, 0x10004},
    {0x0300, 17101, 1, 0x10008}, {0x0301, 17102, 1, 0x10008}, {0x0303, 17103, 1, 0x10008},
    {0x001C, 17104, 1, 0x20008}, {0, 0, 0, 0},
};
constexpr UINT kUnknownAdapter = 17100;
std::atomic<DWORD> g_probeWait{kDefaultProbeWait};
// What a text's buffer holds at least.
constexpr size_t kTextRoom = 32;

using orb::bytes::GetBe16;
using orb::bytes::GetBe32;

// The probe's user: one adapter index after the other through open,
// supervision, type, serial number, supervision close and manager close.
class CardEnumUser : public GT4User {
 public:
  CardEnumUser() : GT4User(kProbeSlot) {}
  int OnPrim(PrimitiveRecord* r) override;
  WORD probe = 0;
};

int CardEnumUser::OnPrim(PrimitiveRecord* r) {
  int result = GT4User::OnPrim(r);
  if (probe >= kUserSlots) return result;
  CardEntry& e = CardTable()[probe];
  switch (r->Code) {
    case SVR_USER_OPENED: {
      ObjectAddress type(127, 1, 0, 0, 0, 0, 0, 0);
      GetVar(&type, nullptr, 0);
      return result;
    }
    case SVR_VAR_IS:
    case SVR_GET_VAR | ERR_BIT:
      if (r->Object[0] != 127) return result;
      if (r->Object[1] == 1) {
        if (r->Code & ERR_BIT) {
          e.ProbeStatus = PROBE_TYPE_REFUSED;
          e.Cause = e.Diagnostic = 0;
        } else if (r->DataLength == 4) {
          e.SetType(static_cast<int>(GetBe32(r->Data)), 0);
        } else {
          e.ProbeStatus = PROBE_TYPE_LENGTH;
          e.Cause = r->DataLength;
          e.Diagnostic = 0;
        }
        ObjectAddress serial(127, 2, 0, 0, 0, 0, 0, 0);
        GetVar(&serial, nullptr, 0);
      } else if (r->Object[1] == 2) {
        e.Serial = (r->Code & ERR_BIT) || r->DataLength < 4 ? 0 : GetBe32(r->Data);
        CloseSupervision();
      }
      return 1;
    case SVR_USER_OPENED | ERR_BIT:
      e.ProbeStatus = PROBE_SUPERVISION_REFUSED;
      e.Cause = r->DataLength >= 2 ? GetBe16(r->Data) : 0;
      e.Diagnostic = 0;
      CloseUser();
      return 1;
    case MGR_USER_ERR:
      e.ProbeStatus = PROBE_USER_REFUSED;
      e.Cause = GetBe16(r->Object + 2);
      e.Diagnostic = GetBe16(r->Object + 4);
      [[fallthrough]];
    case MGR_USER_CLOSED:
      if (e.ProbeStatus == PROBE_NOT_PROBED) e.ProbeStatus = PROBE_ANSWERED;
      ++probe;
      if (probe < kUserSlots) OpenUser(probe, 1);
      return 1;
    default: return result;
  }
}

}  // namespace

CardEntry::~CardEntry() { std::free(Name); }

void CardEntry::SetType(int type, DWORD flags) {
  Type = type;
  Ports = 0;
  Cause = Diagnostic = 0;
  Serial = 0;
  ProbeStatus = PROBE_ANSWERED;
  Flags = flags;
  UINT textId = kUnknownAdapter;
  for (const CardType* row = kCardTypes; row->type != 0; ++row) {
    if (type == -1 || row->type != static_cast<DWORD>(type)) continue;
    Ports = row->ports;
    Flags |= row->flags;
    textId = row->textId;
  }
  char text[258] = "";
  LoadText(textId, text, 257);
  text[256] = '\0';
  // The model text is copied as it stands, never used as a format.
  if (Flags & CARD_PRESET) std::strcat(text, "*");
  std::free(Name);
  Name = strdup(text);
}

bool CardEntry::Selectable() const {
  return ProbeStatus != PROBE_USER_REFUSED && ProbeStatus != PROBE_NOT_PROBED && !(Flags & CARD_NOT_ACCEPTED);
}

CardEntry* CardTable() {
  static CardEntry* table = [] {
    auto* t = new CardEntry[kUserSlots];
    for (WORD i = 0; i < kUserSlots; ++i) t[i].SetType(-1, 0);
    return t;
  }();
  return table;
}

UINT AdapterTypeTextId(int type) {
  for (const CardType* row = kCardTypes; type != -1 && row->type != 0; ++row)
    if (row->type == static_cast<DWORD>(type)) return row->textId;
  return kUnknownAdapter;
}

WORD AdapterPortCount(int type) {
  for (const CardType* row = kCardTypes; type != -1 && row->type != 0; ++row)
    if (row->type == static_cast<DWORD>(type)) return row->ports;
  return 0;
}

void SetProbeWait(DWORD milliseconds) { g_probeWait = milliseconds ? milliseconds : kDefaultProbeWait; }

DWORD GetProbeWait() { return g_probeWait; }

WORD EnumAdapters(SettingsKey* settings) {
  bool opened = false;
  if (!ClientHandle()) {
    if (!OpenHostApi()) return 0;
    opened = true;
  }
  WORD stopped = 0;
  {
    CardEnumUser user;
    CardEntry* table = CardTable();
    for (WORD n = 0; n < kUserSlots; ++n) {
      int type = -1;
      DWORD flags = 0;
      if (settings) {
        char name[16];
        std::snprintf(name, sizeof name, "Card%u", static_cast<unsigned>(n));
        DWORD value = 0, valueType = 0, size = sizeof value;
        if (settings->Key().Query(name, &valueType, &value, &size) && size == 4) {
          type = static_cast<int>(value);
          flags = CARD_PRESET;
        }
      }
      table[n].SetType(type, flags);
      table[n].ProbeStatus = PROBE_NOT_PROBED;
    }
    user.SetTimeout(GetProbeWait());
    user.probe = 0;
    user.OpenUser(0, 1);
    HANDLE ready = ClientQueues().Event();
    while (user.probe < kUserSlots) {
      if (WaitForSingleObject(ready, user.GetTimeout()) != WAIT_OBJECT_0) break;
      DrainReceived();
    }
    stopped = user.probe;
  }
  if (opened) CloseHostApi();
  return stopped;
}

int PrimitiveName(WORD code, int request, char* out) {
  using orb::prim::CodeName;
  if (request) {
    if (const char* n = CodeName(code, orb::prim::kRequest, orb::prim::kClientNames)) return std::sprintf(out, "%s", n);
    return std::sprintf(out, "%04Xh", code);
  }
  bool err = (code & ERR_BIT) != 0;
  const char* n = CodeName(static_cast<WORD>(code & ~ERR_BIT), orb::prim::kIndication, orb::prim::kClientNames);
  int len = n ? std::sprintf(out, "%s", n) : std::sprintf(out, "%04Xh", code);
  if (err) len += std::sprintf(out + len, "|ERR_BIT");
  return len;
}

int StatusName(WORD status, char* out) {
  return static_cast<int>(std::strlen(orb::prim::SvrResultName(static_cast<SHORT>(status), out, kTextRoom)));
}

int ObjectText(const BYTE object[8], int hex, char* out) {
  return static_cast<int>(std::strlen(orb::prim::ObjectAddressText(object, hex != 0, out, kTextRoom)));
}
