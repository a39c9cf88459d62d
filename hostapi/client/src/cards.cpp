// The card table, the board types, the adapter probe and the client's texts.
#include "gt4client/cards.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bytes/bytes.h"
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

using orb::bytes::GetBe16;
using orb::bytes::GetBe32;

struct Name {
  WORD code;
  const char* name;
};

const Name kRequests[] = {
    {0x0000, "STD_DATA_REQ"},     {0x0005, "STD_DATA_ACK"},       {0x7E00, "SVR_CLOSE_USER"},
    {0x7E01, "SVR_OPEN_USER"},    {0x7E05, "SVR_DATA_ACK"},       {0x7E06, "SVR_RNR_REQ"},
    {0x7E07, "SVR_RR_REQ"},       {0x7E10, "SVR_GET_VAR"},        {0x7E12, "SVR_SET_VAR"},
    {0x7E14, "SVR_SIGNAL_ON"},    {0x7E16, "SVR_SIGNAL_OFF"},     {0x7E20, "SVR_PARAMETERS"},
    {0x7F00, "MGR_CLOSE_USER"},   {0x7F01, "MGR_OPEN_USER"},      {0x7F02, "MGR_CLOSE_STACK"},
    {0x7F03, "MGR_OPEN_STACK"},   {0x7F04, "MGR_UNLINK_STACK"},   {0x7F05, "MGR_LINK_STACK"},
    {0x7F06, "MGR_LINK_PROFILE"}, {0x7F07, "MGR_IDENT_ACCEPT"},   {0x7F08, "MGR_IDENT_REJECT"},
    {0x7F09, "MGR_ADD_PROFILE"},  {0x7F0A, "MGR_ADD_PROFILE_STACK"}, {0x7F0B, "MGR_DELETE_NAME"},
    {0x7F0C, "MGR_QUERY_NAME_LIST"}, {0x7F0D, "MGR_QUERY_NAME"},
};

const Name kIndications[] = {
    {0x0001, "STD_DATA_CONF"},         {0x0004, "STD_DATA_IND"},        {0x7E00, "SVR_USER_CLOSED"},
    {0x7E01, "SVR_USER_OPENED"},       {0x7E10, "SVR_GET_VAR"},         {0x7E11, "SVR_VAR_IS"},
    {0x7E12, "SVR_SET_VAR"},           {0x7E13, "SVR_VAR_SET"},         {0x7E14, "SVR_SIGNAL_ON"},
    {0x7E15, "SVR_SIGNAL_STAT_ON"},    {0x7E16, "SVR_SIGNAL_OFF"},      {0x7E17, "SVR_SIGNAL_STAT_OFF"},
    {0x7E18, "SVR_SIGNAL"},            {0x7E19, "SVR_DATA_LOST"},       {0x7E20, "SVR_PARAMETERS"},
    {0x7F00, "MGR_USER_CLOSED"},       {0x7F01, "MGR_USER_OPENED"},     {0x7F02, "MGR_STACK_CLOSED"},
    {0x7F03, "MGR_STACK_OPENED"},      {0x7F04, "MGR_STACK_UNLINKED"},  {0x7F05, "MGR_STACK_LINKED"},
    {0x7F06, "MGR_STACK_ACTIVE"},      {0x7F07, "MGR_STACK_TRAFFIC_OFF"}, {0x7F08, "MGR_STACK_TRAFFIC_ON"},
    {0x7F09, "MGR_SUBMIT_IDENT"},      {0x7F0A, "MGR_PROFILE_ADDED"},   {0x7F0B, "MGR_PROFILE_STACK_ADDED"},
    {0x7F0C, "MGR_NAME_DELETED"},      {0x7F0D, "MGR_NAME_LIST"},       {0x7F0E, "MGR_PROFILE_NAME"},
    {0x7F0F, "MGR_PROFILE_STACK_NAME"}, {0x7F10, "MGR_USER_ERR"},
};

const Name kStatuses[] = {
    {0x0000, "SVR_OK"},         {0xFFDF, "SVR_UNAVAILABLE_ERR"},   {0xFFE0, "LAYER_ERR"},
    {0xFFE1, "CMD_ERR"},        {0xFFE2, "SESSION_ERR"},           {0xFFE3, "ALREADY_SVR_ERR"},
    {0xFFE4, "MEM_ERR"},        {0xFFE5, "LENGTH_ERR"},            {0xFFE6, "SYNTAX_ERR"},
    {0xFFE7, "ACCESS_ERR"},     {0xFFE8, "BAD_STATE_ERR"},         {0xFFE9, "BAD_OBJ_ERR"},
    {0xFFEA, "SIG_MODE_ERR"},   {0xFFEB, "OBJECT_NOT_ACCESSIBLE"}, {0xFFEC, "DEACTIVATE_ERR"},
    {0xFFED, "ACTIVATE_ERR"},   {0xFFEE, "VALUE_NOT_POSSIBLE"},    {0xFFEF, "TYPES_NOT_COMPATIBLE"},
    {0xFFF0, "UNKNOWN_OBJECT"},
};

template <size_t N>
const char* Find(const Name (&table)[N], WORD code) {
  for (const Name& n : table)
    if (n.code == code) return n.name;
  return nullptr;
}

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
    user.SetTimeout(500);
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
  if (request) {
    if (const char* n = Find(kRequests, code)) return std::sprintf(out, "%s", n);
    return std::sprintf(out, "%04Xh", code);
  }
  bool err = (code & ERR_BIT) != 0;
  const char* n = Find(kIndications, static_cast<WORD>(code & ~ERR_BIT));
  int len = n ? std::sprintf(out, "%s", n) : std::sprintf(out, "%04Xh", code);
  if (err) len += std::sprintf(out + len, "|ERR_BIT");
  return len;
}

int StatusName(WORD status, char* out) {
  if (const char* n = Find(kStatuses, status)) return std::sprintf(out, "%s", n);
  return std::sprintf(out, "%04Xh", status);
}

int ObjectText(const BYTE object[8], int hex, char* out) {
  int len = 0;
  for (int i = 0; i < 8; ++i) len += std::sprintf(out + len, hex ? "%02X." : "%u.", object[i]);
  out[--len] = '\0';
  return len;
}
