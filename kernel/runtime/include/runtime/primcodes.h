// Primitive codes and result codes (their names: runtime/primnames.h).
//
// Requests and indications share one code space: a code names a request in
// one direction and an indication in the other.
#pragma once

#include <array>

#include "win32/types.h"

// The codes are kept as lists, X(name, value), from which the constants below
// are made, so that another table of them (the board's own) can be held to
// these names and values entry by entry.

// Primitive codes (16 bits).
#define ORB_PRIM_CODES(X)                                                                              \
  /* data */                                                                                           \
  X(STD_DATA_REQ, 0x0000)                                                                              \
  X(STD_DATA_CONF, 0x0001)                                                                             \
  X(RNR_IND, 0x0002)                                                                                   \
  X(RR_IND, 0x0003)                                                                                    \
  X(STD_DATA_IND, 0x0004)                                                                              \
  X(STD_DATA_ACK, 0x0005)                                                                              \
  X(RNR_REQ, 0x0006)                                                                                   \
  X(RR_REQ, 0x0007)                                                                                    \
  X(DATA_ERR, 0x0010)                                                                                  \
  /* protocol specific */                                                                              \
  X(ISDN_PARAMETERS, 0x1001)                                                                           \
  X(MVIP_REQUEST, 0x1F00)                                                                              \
  X(DM_CC_CONN_IND, 0x2200)                                                                            \
  X(DM_CC_CONN_ACK, 0x2201)                                                                            \
  X(DM_CC_CONN_REQ, 0x2202)                                                                            \
  X(DM_CC_CONN_CNF, 0x2203)                                                                            \
  X(DM_CC_TIMESLOT, 0x2204)                                                                            \
  X(DM_CC_DISC_IND, 0x2205)                                                                            \
  X(DM_CC_DISC_ACK, 0x2206)                                                                            \
  X(DM_CC_DISC_REQ, 0x2207)                                                                            \
  X(DM_CC_DISC_CNF, 0x2208)                                                                            \
  X(DM_RS232_DTE_SIG, 0x2220)                                                                          \
  X(DM_RS232_DTE_ASK, 0x2221)                                                                          \
  X(DM_RS232_DCE_REQ, 0x2222)                                                                          \
  X(DM_RS232_DCE_IND, 0x2223)                                                                          \
  X(DM_SET_SEND_ACCM, 0x2224)                                                                          \
  X(DM_SET_RECV_ACCM, 0x2226)                                                                          \
  X(DM_PARAMETERS, 0x2240)                                                                             \
  /* server services */                                                                                \
  X(SVR_CLOSE_USER, 0x7E00)                                                                            \
  X(SVR_USER_CLOSED, 0x7E00)                                                                           \
  X(SVR_OPEN_USER, 0x7E01)                                                                             \
  X(SVR_USER_OPENED, 0x7E01)                                                                           \
  X(SVR_DATA_ACK, 0x7E05)                                                                              \
  X(SVR_RNR_REQ, 0x7E06)                                                                               \
  X(SVR_RR_REQ, 0x7E07)                                                                                \
  X(SVR_GET_VAR, 0x7E10)                                                                               \
  X(SVR_VAR_IS, 0x7E11)                                                                                \
  X(SVR_SET_VAR, 0x7E12)                                                                               \
  X(SVR_VAR_SET, 0x7E13)                                                                               \
  X(SVR_SIGNAL_ON, 0x7E14)                                                                             \
  X(SVR_SIGNAL_STAT_ON, 0x7E15)                                                                        \
  X(SVR_SIGNAL_OFF, 0x7E16)                                                                            \
  X(SVR_SIGNAL_STAT_OFF, 0x7E17)                                                                       \
  X(SVR_SIGNAL, 0x7E18)                                                                                \
  X(SVR_DATA_LOST, 0x7E19)                                                                             \
  X(SVR_PARAMETERS, 0x7E20)                                                                            \
  X(ISDN_ALERT, 0x7E30) /* the call manager's alert of an offered call; the traces leave it unnamed */ \
  /* a failed server request comes back with this bit set in its code */                               \
  X(ERR_BIT, 0x0080)                                                                                   \
  /* manager services */                                                                               \
  X(MGR_CLOSE_USER, 0x7F00)                                                                            \
  X(MGR_USER_CLOSED, 0x7F00)                                                                           \
  X(MGR_OPEN_USER, 0x7F01)                                                                             \
  X(MGR_USER_OPENED, 0x7F01)                                                                           \
  X(MGR_CLOSE_STACK, 0x7F02)                                                                           \
  X(MGR_STACK_CLOSED, 0x7F02)                                                                          \
  X(MGR_OPEN_STACK, 0x7F03)                                                                            \
  X(MGR_STACK_OPENED, 0x7F03)                                                                          \
  X(MGR_UNLINK_STACK, 0x7F04)                                                                          \
  X(MGR_STACK_UNLINKED, 0x7F04)                                                                        \
  X(MGR_LINK_STACK, 0x7F05)                                                                            \
  X(MGR_STACK_LINKED, 0x7F05)                                                                          \
  X(MGR_LINK_PROFILE, 0x7F06)                                                                          \
  X(MGR_STACK_ACTIVE, 0x7F06)                                                                          \
  X(MGR_IDENT_ACCEPT, 0x7F07)                                                                          \
  X(MGR_STACK_TRAFFIC_OFF, 0x7F07)                                                                     \
  X(MGR_IDENT_REJECT, 0x7F08)                                                                          \
  X(MGR_STACK_TRAFFIC_ON, 0x7F08)                                                                      \
  X(MGR_ADD_PROFILE, 0x7F09)                                                                           \
  X(MGR_SUBMIT_IDENT, 0x7F09)                                                                          \
  X(MGR_ADD_PROFILE_STACK, 0x7F0A)                                                                     \
  X(MGR_PROFILE_ADDED, 0x7F0A)                                                                         \
  X(MGR_DELETE_NAME, 0x7F0B)                                                                           \
  X(MGR_PROFILE_STACK_ADDED, 0x7F0B)                                                                   \
  X(MGR_QUERY_NAME_LIST, 0x7F0C)                                                                       \
  X(MGR_NAME_DELETED, 0x7F0C)                                                                          \
  X(MGR_QUERY_NAME, 0x7F0D)                                                                            \
  X(MGR_NAME_LIST, 0x7F0D)                                                                             \
  X(MGR_PROFILE_NAME, 0x7F0E)                                                                          \
  X(MGR_PROFILE_STACK_NAME, 0x7F0F)                                                                    \
  X(MGR_USER_ERR, 0x7F10)                                                                              \
  X(MGR_IDENT_CANCELED, 0x7F11)                                                                        \
  X(MGR_ADAPTER_INACT, 0x7F20)                                                                         \
  X(MGR_ADAPTER_ACTIVE, 0x7F21)                                                                        \
  X(MGR_ADAPTER_CONFIGURED, 0x7F22)

// Manager error codes (MGR_USER_ERR parameter bytes 2-3), 0 to 22 in order.
#define ORB_MGR_ERRORS(X)          \
  X(MGR_ERR_UNKNOWN_PRIMID, 0)     \
  X(MGR_ERR_INVALID_SESSION, 1)    \
  X(MGR_ERR_USER_CLOSED, 2)        \
  X(MGR_ERR_USER_OPENED, 3)        \
  X(MGR_ERR_STACK_CLOSED, 4)       \
  X(MGR_ERR_STACK_OPENED, 5)       \
  X(MGR_ERR_STACK_UNLINKED, 6)     \
  X(MGR_ERR_STACK_LINKED, 7)       \
  X(MGR_ERR_STACK_INACT, 8)        \
  X(MGR_ERR_IDENT_PHASE, 9)        \
  X(MGR_ERR_MEM_ALLOC, 10)         \
  X(MGR_ERR_NO_BUFFER, 11)         \
  X(MGR_ERR_BUFFER_LENGTH, 12)     \
  X(MGR_ERR_INVALID_NAME, 13)      \
  X(MGR_ERR_UNKNOWN_NAME, 14)      \
  X(MGR_ERR_DUPLICATE_NAME, 15)    \
  X(MGR_ERR_INVALID_MODULE, 16)    \
  X(MGR_ERR_INVALID_PARAMETER, 17) \
  X(MGR_ERR_SYNTAX, 18)            \
  X(MGR_ERR_COMPATIBILITY, 19)     \
  X(MGR_ERR_LINK_PROFILE, 20)      \
  X(MGR_ERR_INVALID_ADAPTER, 21)   \
  X(MGR_ERR_ADAPTER_INACT, 22)

// Disconnect reasons (MGR_USER_CLOSED parameter bytes 4-5), 0 to 7 in order.
#define ORB_MGR_DISC_REASONS(X)    \
  X(MGR_DISC_STACK_UNLINKED, 0)    \
  X(MGR_DISC_NO_LINK, 1)           \
  X(MGR_DISC_NO_SESSION, 2)        \
  X(MGR_DISC_PROFILE_DENIED, 3)    \
  X(MGR_DISC_IDENT_REJECT, 4)      \
  X(MGR_DISC_SESSION_RESETTING, 5) \
  X(MGR_DISC_SESSION_CLOSED, 6)    \
  X(MGR_DISC_ADAPTER_INACT, 7)

// Server results (signed 16 bits): SVR_OK, then UNKNOWN_OBJECT (-16) down to
// SVR_UNAVAILABLE_ERR (-33).
#define ORB_SVR_RESULTS(X)      \
  X(SVR_OK, 0)                  \
  X(UNKNOWN_OBJECT, -16)        \
  X(TYPES_NOT_COMPATIBLE, -17)  \
  X(VALUE_NOT_POSSIBLE, -18)    \
  X(ACTIVATE_ERR, -19)          \
  X(DEACTIVATE_ERR, -20)        \
  X(OBJECT_NOT_ACCESSIBLE, -21) \
  X(SIG_MODE_ERR, -22)          \
  X(BAD_OBJ_ERR, -23)           \
  X(BAD_STATE_ERR, -24)         \
  X(ACCESS_ERR, -25)            \
  X(SYNTAX_ERR, -26)            \
  X(LENGTH_ERR, -27)            \
  X(MEM_ERR, -28)               \
  X(ALREADY_SVR_ERR, -29)       \
  X(SESSION_ERR, -30)           \
  X(CMD_ERR, -31)               \
  X(LAYER_ERR, -32)             \
  X(SVR_UNAVAILABLE_ERR, -33)

#define ORB_PRIM_USHORT(name, value) inline constexpr USHORT name = value;
#define ORB_PRIM_SHORT(name, value) inline constexpr SHORT name = value;
ORB_PRIM_CODES(ORB_PRIM_USHORT)
ORB_MGR_ERRORS(ORB_PRIM_USHORT)
ORB_MGR_DISC_REASONS(ORB_PRIM_USHORT)
ORB_SVR_RESULTS(ORB_PRIM_SHORT)
#undef ORB_PRIM_USHORT
#undef ORB_PRIM_SHORT

// The data of MGR_OPEN_USER: the manager level's reference 0xFFFF (no
// control session), then the adapter's number, both big-endian.
constexpr std::array<UCHAR, 4> MgrOpenUserData(ULONG adapter) {
  return {0xFF, 0xFF, static_cast<UCHAR>(adapter >> 8), static_cast<UCHAR>(adapter)};
}
