// The names of the primitive codes and result codes: one list for every
// program that prints them (the runtime's trace, the COM-port driver, the call
// manager's trace and the host-API client's texts), header-only so that kernel
// and user-mode code share it.
//
// The programs print the same names but not all of them, and not all alike:
//   kTraceNames        every name below, as it stands;
//   kComPortNames      every name, the manager and data codes without "MGR_"
//                      and "STD_" (but for 0x7F00's indication), the signalling
//                      answers named after their requests;
//   kCallManagerNames  the codes the call manager exchanges (the kCm bits),
//                      the data codes without "STD_";
//   kClientNames       the codes the host-API client's programs exchange (the
//                      kCl bits); a request echoed as an indication (a refused
//                      one comes back with its own code) keeps its request name.
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstring>

#include "pairs/pairs.h"
#include "runtime/primcodes.h"

namespace orb::prim {

enum Direction { kRequest = 0, kIndication = 1 };

enum NameTable { kTraceNames = 0, kComPortNames = 1, kCallManagerNames = 2, kClientNames = 3 };

// Which of the call manager's (kCm) and the client's (kCl) tables name a code
// in which direction.
inline constexpr unsigned char kCmReq = 0x1, kCmInd = 0x2, kClReq = 0x4, kClInd = 0x8;

struct CodeNames {
  USHORT code;
  const char* request;     // null where the direction has no name
  const char* indication;
  unsigned char programs;  // kCm and kCl bits
};

inline constexpr CodeNames kCodeNames[] = {
    {STD_DATA_REQ, "STD_DATA_REQ", nullptr, kCmReq | kClReq},
    {STD_DATA_CONF, nullptr, "STD_DATA_CONF", kCmInd | kClInd},
    {RNR_IND, nullptr, "RNR_IND", kCmInd},
    {RR_IND, nullptr, "RR_IND", kCmInd},
    {STD_DATA_IND, nullptr, "STD_DATA_IND", kCmInd | kClInd},
    {STD_DATA_ACK, "STD_DATA_ACK", nullptr, kCmReq | kClReq},
    {RNR_REQ, "RNR_REQ", nullptr, kCmReq},
    {RR_REQ, "RR_REQ", nullptr, kCmReq},
    {DATA_ERR, "DATA_ERR", "DATA_ERR", 0},
    {ISDN_PARAMETERS, nullptr, "ISDN_PARAMETERS", kCmInd},
    {DM_CC_CONN_IND, nullptr, "DM_CC_CONN_IND", kCmInd},
    {DM_CC_CONN_ACK, "DM_CC_CONN_ACK", nullptr, kCmReq},
    {DM_CC_CONN_REQ, "DM_CC_CONN_REQ", nullptr, kCmReq},
    {DM_CC_CONN_CNF, nullptr, "DM_CC_CONN_CNF", kCmInd},
    {DM_CC_TIMESLOT, "DM_CC_TIMESLOT", nullptr, kCmReq},
    {DM_CC_DISC_IND, nullptr, "DM_CC_DISC_IND", kCmInd},
    {DM_CC_DISC_ACK, "DM_CC_DISC_ACK", nullptr, kCmReq},
    {DM_CC_DISC_REQ, "DM_CC_DISC_REQ", nullptr, kCmReq},
    {DM_CC_DISC_CNF, nullptr, "DM_CC_DISC_CNF", kCmInd},
    {DM_RS232_DTE_SIG, "DM_RS232_DTE_SIG", "DM_RS232_DTE_SIG", 0},
    {DM_RS232_DTE_ASK, "DM_RS232_DTE_ASK", "DM_RS232_DTE_ASK", 0},
    {DM_RS232_DCE_REQ, "DM_RS232_DCE_REQ", "DM_RS232_DCE_REQ", 0},
    {DM_RS232_DCE_IND, "DM_RS232_DCE_IND", "DM_RS232_DCE_IND", 0},
    {DM_SET_SEND_ACCM, "DM_SET_SEND_ACCM", nullptr, 0},
    {DM_SET_RECV_ACCM, "DM_SET_RECV_ACCM", nullptr, 0},
    {DM_PARAMETERS, nullptr, "DM_PARAMETERS", kCmInd},
    {SVR_CLOSE_USER, "SVR_CLOSE_USER", "SVR_USER_CLOSED", kCmReq | kCmInd | kClReq | kClInd},
    {SVR_OPEN_USER, "SVR_OPEN_USER", "SVR_USER_OPENED", kCmReq | kCmInd | kClReq | kClInd},
    {SVR_DATA_ACK, "SVR_DATA_ACK", nullptr, kClReq},
    {SVR_RNR_REQ, "SVR_RNR_REQ", nullptr, kClReq},
    {SVR_RR_REQ, "SVR_RR_REQ", nullptr, kClReq},
    {SVR_GET_VAR, "SVR_GET_VAR", nullptr, kClReq | kClInd},
    {SVR_VAR_IS, nullptr, "SVR_VAR_IS", kClInd},
    {SVR_SET_VAR, "SVR_SET_VAR", nullptr, kClReq | kClInd},
    {SVR_VAR_SET, nullptr, "SVR_VAR_SET", kClInd},
    {SVR_SIGNAL_ON, "SVR_SIGNAL_ON", nullptr, kClReq | kClInd},
    {SVR_SIGNAL_STAT_ON, nullptr, "SVR_SIGNAL_STAT_ON", kClInd},
    {SVR_SIGNAL_OFF, "SVR_SIGNAL_OFF", nullptr, kClReq | kClInd},
    {SVR_SIGNAL_STAT_OFF, nullptr, "SVR_SIGNAL_STAT_OFF", kClInd},
    {SVR_SIGNAL, "SVR_SIGNAL", "SVR_SIGNAL", kClInd},
    {SVR_DATA_LOST, "SVR_DATA_LOST", "SVR_DATA_LOST", kClInd},
    {SVR_PARAMETERS, "SVR_PARAMETERS", "SVR_PARAMETERS", kCmReq | kCmInd | kClReq | kClInd},
    {MGR_CLOSE_USER, "MGR_CLOSE_USER", "MGR_USER_CLOSED", kCmReq | kCmInd | kClReq | kClInd},
    {MGR_OPEN_USER, "MGR_OPEN_USER", "MGR_USER_OPENED", kCmReq | kCmInd | kClReq | kClInd},
    {MGR_CLOSE_STACK, "MGR_CLOSE_STACK", "MGR_STACK_CLOSED", kCmReq | kCmInd | kClReq | kClInd},
    {MGR_OPEN_STACK, "MGR_OPEN_STACK", "MGR_STACK_OPENED", kCmReq | kCmInd | kClReq | kClInd},
    {MGR_UNLINK_STACK, "MGR_UNLINK_STACK", "MGR_STACK_UNLINKED", kCmReq | kCmInd | kClReq | kClInd},
    {MGR_LINK_STACK, "MGR_LINK_STACK", "MGR_STACK_LINKED", kCmReq | kCmInd | kClReq | kClInd},
    {MGR_LINK_PROFILE, "MGR_LINK_PROFILE", "MGR_STACK_ACTIVE", kCmReq | kCmInd | kClReq | kClInd},
    {MGR_IDENT_ACCEPT, "MGR_IDENT_ACCEPT", "MGR_STACK_TRAFFIC_OFF", kCmReq | kCmInd | kClReq | kClInd},
    {MGR_IDENT_REJECT, "MGR_IDENT_REJECT", "MGR_STACK_TRAFFIC_ON", kCmReq | kCmInd | kClReq | kClInd},
    {MGR_ADD_PROFILE, "MGR_ADD_PROFILE", "MGR_SUBMIT_IDENT", kCmReq | kCmInd | kClReq | kClInd},
    {MGR_ADD_PROFILE_STACK, "MGR_ADD_PROFILE_STACK", "MGR_PROFILE_ADDED", kCmReq | kCmInd | kClReq | kClInd},
    {MGR_DELETE_NAME, "MGR_DELETE_NAME", "MGR_PROFILE_STACK_ADDED", kCmReq | kCmInd | kClReq | kClInd},
    {MGR_QUERY_NAME_LIST, "MGR_QUERY_NAME_LIST", "MGR_NAME_DELETED", kCmReq | kCmInd | kClReq | kClInd},
    {MGR_QUERY_NAME, "MGR_QUERY_NAME", "MGR_NAME_LIST", kCmReq | kCmInd | kClReq | kClInd},
    {MGR_PROFILE_NAME, nullptr, "MGR_PROFILE_NAME", kCmInd | kClInd},
    {MGR_PROFILE_STACK_NAME, nullptr, "MGR_PROFILE_STACK_NAME", kCmInd | kClInd},
    {MGR_USER_ERR, "MGR_USER_ERR", "MGR_USER_ERR", kCmInd | kClInd},
    {MGR_IDENT_CANCELED, nullptr, "MGR_IDENT_CANCELED", 0},
    {MGR_ADAPTER_INACT, nullptr, "MGR_ADAPTER_INACT", kCmInd},
    {MGR_ADAPTER_ACTIVE, nullptr, "MGR_ADAPTER_ACTIVE", kCmInd},
    {MGR_ADAPTER_CONFIGURED, "MGR_ADAPTER_CONFIGURED", "MGR_ADAPTER_CONFIGURED", kCmInd},
};

// The manager errors, disconnect reasons and server results by value, from
// their lists.
#define ORB_PRIM_VALUE_NAME(name, value) {value, #name},
inline constexpr PairEntry kMgrErrNames[] = {ORB_MGR_ERRORS(ORB_PRIM_VALUE_NAME) PairTableEnd()};
inline constexpr PairEntry kDiscNames[] = {ORB_MGR_DISC_REASONS(ORB_PRIM_VALUE_NAME) PairTableEnd()};
inline constexpr PairEntry kSvrResultNames[] = {ORB_SVR_RESULTS(ORB_PRIM_VALUE_NAME) PairTableEnd()};
#undef ORB_PRIM_VALUE_NAME

// The code's name in the direction as the table spells it, or null where the
// table has none.
inline const char* CodeName(USHORT Code, int Direction, NameTable Table) {
  for (const CodeNames& n : kCodeNames) {
    if (n.code != Code) continue;
    const bool indication = Direction == kIndication;
    switch (Table) {
      case kTraceNames:
        return indication ? n.indication : n.request;
      case kComPortNames: {
        if (indication && Code == SVR_SIGNAL_STAT_ON) return "SVR_SIGNAL_ON";
        if (indication && Code == SVR_SIGNAL_STAT_OFF) return "SVR_SIGNAL_OFF";
        const char* name = indication ? n.indication : n.request;
        if (!name || (indication && Code == MGR_USER_CLOSED)) return name;
        return std::strncmp(name, "MGR_", 4) == 0 || std::strncmp(name, "STD_", 4) == 0 ? name + 4 : name;
      }
      case kCallManagerNames: {
        if (!(n.programs & (indication ? kCmInd : kCmReq))) return nullptr;
        const char* name = indication ? n.indication : n.request;
        return std::strncmp(name, "STD_", 4) == 0 ? name + 4 : name;
      }
      case kClientNames:
        if (!(n.programs & (indication ? kClInd : kClReq))) return nullptr;
        return indication && n.indication ? n.indication : n.request;
    }
    return nullptr;
  }
  return nullptr;
}

// The code's name in the direction, or "%04Xh" for an unknown code; a code
// with ERR_BIT set that is not itself named gets the request's name (or the
// digits) followed by "|ERR_BIT". Returns Out.
inline char* PrimName(USHORT Code, int Direction, char* Out, size_t Size, NameTable Table = kTraceNames) {
  if (const char* name = CodeName(Code, Direction, Table)) {
    std::snprintf(Out, Size, "%s", name);
    return Out;
  }
  if (Code & ERR_BIT) {
    // A refused request comes back with its own code and the error bit: it
    // is named by the request, whichever direction it is seen in; a code
    // without a request name keeps the name of its direction.
    USHORT request = static_cast<USHORT>(Code & ~ERR_BIT);
    const char* name = CodeName(request, kRequest, Table);
    if (!name) name = CodeName(request, Direction, Table);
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

// "" for codes outside 0-22 and 0-7.
inline const char* MgrErrName(ULONG Code) {
  const char* name = Code <= 0xFFFF ? FindPair(static_cast<LONG>(Code), kMgrErrNames)->name : nullptr;
  return name ? name : "";
}
inline const char* DiscReasonName(ULONG Code) {
  const char* name = Code <= 0xFFFF ? FindPair(static_cast<LONG>(Code), kDiscNames)->name : nullptr;
  return name ? name : "";
}

// The result's name, or "%04Xh" of its 16 bits.
inline char* SvrResultName(SHORT Code, char* Out, size_t Size) {
  if (const char* name = FindPair(Code, kSvrResultNames)->name) {
    std::snprintf(Out, Size, "%s", name);
  } else {
    std::snprintf(Out, Size, "%04Xh", static_cast<USHORT>(Code));
  }
  return Out;
}

// Eight numbers joined by points, in decimal ("%u.") or hexadecimal ("%02X.").
inline char* ObjectAddressText(const UCHAR Address[8], bool Hexadecimal, char* Out, size_t Size) {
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
