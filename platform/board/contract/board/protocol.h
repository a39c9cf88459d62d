// The primitives the board's firmware speaks with the host's module manager:
// the codes, error values and results that the simulated firmware sends and
// answers. The host's runtime has its own table of these codes; the board's
// are kept as lists, X(name, value), so that a test on the host's side can
// hold every one of them to the runtime's code of the same name.
#pragma once

#include "win32/types.h"

// Primitive codes, manager errors and disconnect reasons (16 bits).
#define ORB_BOARD_CODES(X)                                                                            \
  /* data */                                                                                          \
  X(STD_DATA_REQ, 0x0000)                                                                             \
  X(STD_DATA_CONF, 0x0001)                                                                            \
  X(STD_DATA_IND, 0x0004)                                                                             \
  X(STD_DATA_ACK, 0x0005)                                                                             \
  /* the ISDN module's own */                                                                         \
  X(MOD_ISDN, 0x0010)        /* the board's ISDN module (object byte, module words) */                \
  X(ISDN_PARAMETERS, 0x1001) /* channel of a call: item 0x01 {port, channel} */                       \
  X(ISDN_ALERT, 0x7E30)      /* alert the caller of an offered call (object byte 1: its reference) */ \
  X(MVIP_REQUEST, 0x1F00)    /* MVIP switch and clock command, and its reply */                       \
  /* digital-modem call control (items: tag, u8 length, value) */                                     \
  X(DM_CC_CONN_IND, 0x2200)                                                                           \
  X(DM_CC_CONN_ACK, 0x2201)                                                                           \
  X(DM_CC_CONN_REQ, 0x2202)                                                                           \
  X(DM_CC_CONN_CNF, 0x2203)                                                                           \
  X(DM_CC_TIMESLOT, 0x2204)                                                                           \
  X(DM_CC_DISC_IND, 0x2205)                                                                           \
  X(DM_CC_DISC_ACK, 0x2206)                                                                           \
  X(DM_CC_DISC_REQ, 0x2207)                                                                           \
  X(DM_CC_DISC_CNF, 0x2208)                                                                           \
  X(DM_PARAMETERS, 0x2240)    /* item 0x35: the connection rate, u32 bits per second */               \
  X(DM_SET_SEND_ACCM, 0x2224) /* item 0x28: u32 map of control characters escaped when sent */        \
  X(DM_SET_RECV_ACCM, 0x2226) /* item 0x29: u32 map of control characters dropped when received */    \
  /* RS-232 emulation of a digital modem (one item: tag, length 1, value) */                          \
  X(DM_RS232_DTE_SIG, 0x2220) /* tag 0x13: bit 0 DTR, bit 1 RTS */                                    \
  X(DM_RS232_DTE_ASK, 0x2221)                                                                         \
  X(DM_RS232_DCE_REQ, 0x2222) /* tag 0x14: 0x0F */                                                    \
  X(DM_RS232_DCE_IND, 0x2223) /* tag 0x14: bit 0 CTS, 1 DSR, 2 RI, 3 DCD */                           \
  /* the host's manager registering a module index with the board */                                  \
  X(BOARD_REGISTER, 0x4001)                                                                           \
  X(BOARD_DEREGISTER, 0x4002)                                                                         \
  /* server services */                                                                               \
  X(SVR_CLASS, 0x7E00) /* high byte of every server code */                                           \
  X(SVR_CLOSE_USER, 0x7E00)                                                                           \
  X(SVR_USER_CLOSED, 0x7E00)                                                                          \
  X(SVR_OPEN_USER, 0x7E01)                                                                            \
  X(SVR_USER_OPENED, 0x7E01)                                                                          \
  X(SVR_GET_VAR, 0x7E10)                                                                              \
  X(SVR_VAR_IS, 0x7E11)                                                                               \
  X(SVR_SET_VAR, 0x7E12) /* data: the 16-bit value */                                                 \
  X(SVR_VAR_SET, 0x7E13)                                                                              \
  X(SVR_DATA_ACK, 0x7E05)                                                                             \
  X(SVR_SIGNAL_ON, 0x7E14) /* data {0, 3, mode} */                                                    \
  X(SVR_SIGNAL_STAT_ON, 0x7E15)                                                                       \
  X(SVR_SIGNAL_OFF, 0x7E16)                                                                           \
  X(SVR_SIGNAL_STAT_OFF, 0x7E17) /* also sent by the board when it drops a watch */                   \
  X(SVR_SIGNAL, 0x7E18)          /* what a watched object delivers */                                 \
  X(SVR_DATA_LOST, 0x7E19)                                                                            \
  X(SVR_PARAMETERS, 0x7E20)                                                                           \
  /* a refused server request comes back with this bit set in its code */                             \
  X(ERR_BIT, 0x0080)                                                                                  \
  /* manager services */                                                                              \
  X(MGR_CLASS, 0x7F00) /* high byte of every manager code */                                          \
  X(MGR_CLOSE_USER, 0x7F00)                                                                           \
  X(MGR_USER_CLOSED, 0x7F00)                                                                          \
  X(MGR_OPEN_USER, 0x7F01)                                                                            \
  X(MGR_USER_OPENED, 0x7F01)                                                                          \
  X(MGR_CLOSE_STACK, 0x7F02)                                                                          \
  X(MGR_STACK_CLOSED, 0x7F02)                                                                         \
  X(MGR_OPEN_STACK, 0x7F03)                                                                           \
  X(MGR_STACK_OPENED, 0x7F03)                                                                         \
  X(MGR_UNLINK_STACK, 0x7F04)                                                                         \
  X(MGR_STACK_UNLINKED, 0x7F04)                                                                       \
  X(MGR_LINK_STACK, 0x7F05)                                                                           \
  X(MGR_STACK_LINKED, 0x7F05)                                                                         \
  X(MGR_STACK_ACTIVE, 0x7F06)                                                                         \
  X(MGR_IDENT_ACCEPT, 0x7F07)                                                                         \
  X(MGR_IDENT_REJECT, 0x7F08)                                                                         \
  X(MGR_STACK_TRAFFIC_ON, 0x7F08)                                                                     \
  X(MGR_SUBMIT_IDENT, 0x7F09)                                                                         \
  X(MGR_ADD_PROFILE, 0x7F09)                                                                          \
  X(MGR_ADD_PROFILE_STACK, 0x7F0A)                                                                    \
  X(MGR_PROFILE_ADDED, 0x7F0A)                                                                        \
  X(MGR_DELETE_NAME, 0x7F0B)                                                                          \
  X(MGR_PROFILE_STACK_ADDED, 0x7F0B)                                                                  \
  X(MGR_NAME_DELETED, 0x7F0C)                                                                         \
  X(MGR_QUERY_NAME, 0x7F0D)                                                                           \
  X(MGR_PROFILE_NAME, 0x7F0E)                                                                         \
  X(MGR_PROFILE_STACK_NAME, 0x7F0F)                                                                   \
  X(MGR_USER_ERR, 0x7F10)                                                                             \
  X(MGR_IDENT_CANCELED, 0x7F11)                                                                       \
  /* manager errors (MGR_USER_ERR parameter bytes 2-3) */                                             \
  X(MGR_ERR_UNKNOWN_PRIMID, 0)                                                                        \
  X(MGR_ERR_USER_CLOSED, 2)                                                                           \
  X(MGR_ERR_USER_OPENED, 3)                                                                           \
  X(MGR_ERR_STACK_CLOSED, 4)                                                                          \
  X(MGR_ERR_STACK_OPENED, 5)                                                                          \
  X(MGR_ERR_STACK_UNLINKED, 6)                                                                        \
  X(MGR_ERR_STACK_LINKED, 7)                                                                          \
  X(MGR_ERR_IDENT_PHASE, 9)                                                                           \
  X(MGR_ERR_BUFFER_LENGTH, 12)                                                                        \
  X(MGR_ERR_INVALID_NAME, 13)                                                                         \
  X(MGR_ERR_UNKNOWN_NAME, 14)                                                                         \
  X(MGR_ERR_DUPLICATE_NAME, 15)                                                                       \
  X(MGR_ERR_INVALID_PARAMETER, 17)                                                                    \
  X(MGR_ERR_SYNTAX, 18)                                                                               \
  X(MGR_ERR_INVALID_ADAPTER, 21)                                                                      \
  X(MGR_ERR_ADAPTER_INACT, 22)                                                                        \
  /* disconnect reasons (MGR_USER_CLOSED parameter bytes 4-5) */                                      \
  X(MGR_DISC_SESSION_CLOSED, 6)

// Server results (signed 16-bit, big-endian in a refusal's data).
#define ORB_BOARD_RESULTS(X)                                          \
  X(UNKNOWN_OBJECT, -16)                                              \
  X(BAD_STATE_ERR, -24)                                               \
  X(SYNTAX_ERR, -26)                                                  \
  X(SESSION_ERR, -30)                                                 \
  X(CMD_ERR, -31)                                                     \
  X(ACTIVATE_ERR, -19)   /* 0xFFED: a signal cannot be switched on */ \
  X(DEACTIVATE_ERR, -20) /* 0xFFEC: a signal that is not on is switched off */

namespace orb::board::proto {

// ---- host modules the board's own modules answer to ----------------------------------------
inline constexpr UCHAR REF_GT4 = 0x40;
inline constexpr UCHAR REF_OWAN = 0x46;
inline constexpr UCHAR REF_OWAN2 = 0x47;
inline constexpr UCHAR REF_SRD = 0x48;

#define ORB_BOARD_USHORT(name, value) inline constexpr USHORT name = value;
#define ORB_BOARD_SHORT(name, value) inline constexpr SHORT name = value;
ORB_BOARD_CODES(ORB_BOARD_USHORT)
ORB_BOARD_RESULTS(ORB_BOARD_SHORT)
#undef ORB_BOARD_USHORT
#undef ORB_BOARD_SHORT

// SVR_PARAMETERS data that asks for the port map instead of storing parameters.
inline constexpr UCHAR PORT_MAP_QUERY_TAG = 0x14;
inline constexpr UCHAR PORT_MAP_HEADER = 0x21;
inline constexpr UCHAR PORT_MAP_PORT = 0x22;

// ---- server variables (SVR_GET_VAR parameter: an eight-byte object address) ---------------
inline constexpr UCHAR VAR_CARD_TYPE[8] = {127, 1, 0, 0, 0, 0, 0, 0};
inline constexpr UCHAR VAR_SERIAL_NUMBER[8] = {127, 2, 0, 0, 0, 0, 0, 0};

}  // namespace orb::board::proto
