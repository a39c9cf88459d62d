#include <cstdio>
#include <cstring>
#include <iterator>

#include "runtime/primcodes.h"

namespace orb::prim {
namespace {

struct CodeName {
  USHORT code;
  const char* request;
  const char* indication;
};

// The trace tables' names; null where a direction has none.
constexpr CodeName kNames[] = {
    {0x0000, "STD_DATA_REQ", nullptr},
    {0x0001, nullptr, "STD_DATA_CONF"},
    {0x0002, nullptr, "RNR_IND"},
    {0x0003, nullptr, "RR_IND"},
    {0x0004, nullptr, "STD_DATA_IND"},
    {0x0005, "STD_DATA_ACK", nullptr},
    {0x0006, "RNR_REQ", nullptr},
    {0x0007, "RR_REQ", nullptr},
    {0x0010, "DATA_ERR", "DATA_ERR"},
    {0x1001, nullptr, "ISDN_PARAMETERS"},
    {0x2200, nullptr, "DM_CC_CONN_IND"},
    {0x2201, "DM_CC_CONN_ACK", nullptr},
    {0x2202, "DM_CC_CONN_REQ", nullptr},
    {0x2203, nullptr, "DM_CC_CONN_CNF"},
    {0x2204, "DM_CC_TIMESLOT", nullptr},
    {0x2205, nullptr, "DM_CC_DISC_IND"},
    {0x2206, "DM_CC_DISC_ACK", nullptr},
    {0x2207, "DM_CC_DISC_REQ", nullptr},
    {0x2208, nullptr, "DM_CC_DISC_CNF"},
    {0x2220, "DM_RS232_DTE_SIG", "DM_RS232_DTE_SIG"},
    {0x2221, "DM_RS232_DTE_ASK", "DM_RS232_DTE_ASK"},
    {0x2222, "DM_RS232_DCE_REQ", "DM_RS232_DCE_REQ"},
    {0x2223, "DM_RS232_DCE_IND", "DM_RS232_DCE_IND"},
    {0x2224, "DM_SET_SEND_ACCM", nullptr},
    {0x2226, "DM_SET_RECV_ACCM", nullptr},
    {0x2240, nullptr, "DM_PARAMETERS"},
    {0x7E00, "SVR_CLOSE_USER", "SVR_USER_CLOSED"},
    {0x7E01, "SVR_OPEN_USER", "SVR_USER_OPENED"},
    {0x7E05, "SVR_DATA_ACK", nullptr},
    {0x7E06, "SVR_RNR_REQ", nullptr},
    {0x7E07, "SVR_RR_REQ", nullptr},
    {0x7E10, "SVR_GET_VAR", nullptr},
    {0x7E11, nullptr, "SVR_VAR_IS"},
    {0x7E12, "SVR_SET_VAR", nullptr},
    {0x7E13, nullptr, "SVR_VAR_SET"},
    {0x7E14, "SVR_SIGNAL_ON", nullptr},
    {0x7E15, nullptr, "SVR_SIGNAL_STAT_ON"},
    {0x7E16, "SVR_SIGNAL_OFF", nullptr},
    {0x7E17, nullptr, "SVR_SIGNAL_STAT_OFF"},
    {0x7E18, "SVR_SIGNAL", "SVR_SIGNAL"},
    {0x7E19, "SVR_DATA_LOST", "SVR_DATA_LOST"},
    {0x7E20, "SVR_PARAMETERS", "SVR_PARAMETERS"},
    {0x7F00, "MGR_CLOSE_USER", "MGR_USER_CLOSED"},
    {0x7F01, "MGR_OPEN_USER", "MGR_USER_OPENED"},
    {0x7F02, "MGR_CLOSE_STACK", "MGR_STACK_CLOSED"},
    {0x7F03, "MGR_OPEN_STACK", "MGR_STACK_OPENED"},
    {0x7F04, "MGR_UNLINK_STACK", "MGR_STACK_UNLINKED"},
    {0x7F05, "MGR_LINK_STACK", "MGR_STACK_LINKED"},
    {0x7F06, "MGR_LINK_PROFILE", "MGR_STACK_ACTIVE"},
    {0x7F07, "MGR_IDENT_ACCEPT", "MGR_STACK_TRAFFIC_OFF"},
    {0x7F08, "MGR_IDENT_REJECT", "MGR_STACK_TRAFFIC_ON"},
    {0x7F09, "MGR_ADD_PROFILE", "MGR_SUBMIT_IDENT"},
    {0x7F0A, "MGR_ADD_PROFILE_STACK", "MGR_PROFILE_ADDED"},
    {0x7F0B, "MGR_DELETE_NAME", "MGR_PROFILE_STACK_ADDED"},
    {0x7F0C, "MGR_QUERY_NAME_LIST", "MGR_NAME_DELETED"},
    {0x7F0D, "MGR_QUERY_NAME", "MGR_NAME_LIST"},
    {0x7F0E, nullptr, "MGR_PROFILE_NAME"},
    {0x7F0F, nullptr, "MGR_PROFILE_STACK_NAME"},
    {0x7F10, "MGR_USER_ERR", "MGR_USER_ERR"},
    {0x7F11, nullptr, "MGR_IDENT_CANCELED"},
    {0x7F20, nullptr, "MGR_ADAPTER_INACT"},
    {0x7F21, nullptr, "MGR_ADAPTER_ACTIVE"},
    {0x7F22, "MGR_ADAPTER_CONFIGURED", "MGR_ADAPTER_CONFIGURED"},
};

constexpr const char* kMgrErrNames[] = {
    "MGR_ERR_UNKNOWN_PRIMID",  "MGR_ERR_INVALID_SESSION", "MGR_ERR_USER_CLOSED",
    "MGR_ERR_USER_OPENED",     "MGR_ERR_STACK_CLOSED",    "MGR_ERR_STACK_OPENED",
    "MGR_ERR_STACK_UNLINKED",  "MGR_ERR_STACK_LINKED",    "MGR_ERR_STACK_INACT",
    "MGR_ERR_IDENT_PHASE",     "MGR_ERR_MEM_ALLOC",       "MGR_ERR_NO_BUFFER",
    "MGR_ERR_BUFFER_LENGTH",   "MGR_ERR_INVALID_NAME",    "MGR_ERR_UNKNOWN_NAME",
    "MGR_ERR_DUPLICATE_NAME",  "MGR_ERR_INVALID_MODULE",  "MGR_ERR_INVALID_PARAMETER",
    "MGR_ERR_SYNTAX",          "MGR_ERR_COMPATIBILITY",   "MGR_ERR_LINK_PROFILE",
    "MGR_ERR_INVALID_ADAPTER", "MGR_ERR_ADAPTER_INACT",
};

constexpr const char* kDiscNames[] = {
    "MGR_DISC_STACK_UNLINKED",    "MGR_DISC_NO_LINK",         "MGR_DISC_NO_SESSION",
    "MGR_DISC_PROFILE_DENIED",    "MGR_DISC_IDENT_REJECT",    "MGR_DISC_SESSION_RESETTING",
    "MGR_DISC_SESSION_CLOSED",    "MGR_DISC_ADAPTER_INACT",
};

constexpr const char* kSvrResultNames[] = {
    "UNKNOWN_OBJECT", "TYPES_NOT_COMPATIBLE", "VALUE_NOT_POSSIBLE", "ACTIVATE_ERR",
    "DEACTIVATE_ERR", "OBJECT_NOT_ACCESSIBLE", "SIG_MODE_ERR", "BAD_OBJ_ERR",
    "BAD_STATE_ERR", "ACCESS_ERR", "SYNTAX_ERR", "LENGTH_ERR",
    "MEM_ERR", "ALREADY_SVR_ERR", "SESSION_ERR", "CMD_ERR",
    "LAYER_ERR", "SVR_UNAVAILABLE_ERR",
};

// The COM-port driver spells manager and data codes without their prefix,
// except the indication of 0x7F00, and names the signalling answers after
// their requests.
const char* ComPortSpelling(USHORT code, int direction, const char* name) {
  if (direction == kIndication && code == SVR_SIGNAL_STAT_ON) return "SVR_SIGNAL_ON";
  if (direction == kIndication && code == SVR_SIGNAL_STAT_OFF) return "SVR_SIGNAL_OFF";
  if (direction == kIndication && code == MGR_USER_CLOSED) return name;
  if (std::strncmp(name, "MGR_", 4) == 0 || std::strncmp(name, "STD_", 4) == 0) return name + 4;
  return name;
}

const char* Lookup(USHORT code, int direction, NameTable table) {
  for (const auto& n : kNames) {
    if (n.code != code) continue;
    const char* name = direction == kIndication ? n.indication : n.request;
    if (!name) return nullptr;
    return table == kComPortNames ? ComPortSpelling(code, direction, name) : name;
  }
  return nullptr;
}

}  // namespace

char* PrimName(USHORT Code, int Direction, char* Out, size_t Size, NameTable Table) {
  if (const char* name = Lookup(Code, Direction, Table)) {
    std::snprintf(Out, Size, "%s", name);
    return Out;
  }
  if (Code & ERR_BIT) {
    // A refused request comes back with its own code and the error bit: it
    // is named by the request, whichever direction it is seen in; a code
    // without a request name keeps the name of its direction.
    USHORT request = static_cast<USHORT>(Code & ~ERR_BIT);
    const char* name = Lookup(request, kRequest, Table);
    if (!name) name = Lookup(request, Direction, Table);
    if (name) {
      std::snprintf(Out, Size, "%s|ERR_BIT", name);
    } else {
      std::snprintf(Out, Size, "%04Xh|ERR_BIT", Code);
    }
    return Out;
  }
  std::snprintf(Out, Size, "%04Xh", Code);
  return Out;
}

const char* MgrErrName(ULONG Code) {
  return Code < std::size(kMgrErrNames) ? kMgrErrNames[Code] : "";
}

const char* DiscReasonName(ULONG Code) { return Code < std::size(kDiscNames) ? kDiscNames[Code] : ""; }

char* SvrResultName(SHORT Code, char* Out, size_t Size) {
  if (Code == SVR_OK) {
    std::snprintf(Out, Size, "SVR_OK");
  } else if (Code <= UNKNOWN_OBJECT && Code >= SVR_UNAVAILABLE_ERR) {
    std::snprintf(Out, Size, "%s", kSvrResultNames[UNKNOWN_OBJECT - Code]);
  } else {
    std::snprintf(Out, Size, "%04Xh", static_cast<USHORT>(Code));
  }
  return Out;
}

char* ObjectAddressText(const UCHAR Address[8], bool Hexadecimal, char* Out, size_t Size) {
  size_t used = 0;
  if (Size) Out[0] = 0;
  for (int i = 0; i < 8 && used < Size; ++i) {
    int n = std::snprintf(Out + used, Size - used, Hexadecimal ? "%02X." : "%u.", Address[i]);
    if (n < 0) break;
    used += static_cast<size_t>(n);
  }
  if (used > 0 && used <= Size && Out[used - 1] == '.') Out[used - 1] = 0;
  return Out;
}

}  // namespace orb::prim
