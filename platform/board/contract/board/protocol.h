// The primitives the board's firmware speaks with the host's module manager:
// the codes, error values and results that the simulated firmware sends and
// answers. The host's runtime has its own table of these codes; a test on the
// host's side holds the two to the same values.
#pragma once

#include "win32/types.h"

namespace orb::board::proto {

// ---- host modules the board's own modules answer to ----------------------------------------
inline constexpr UCHAR REF_GT4 = 0x40;
inline constexpr UCHAR REF_OWAN = 0x46;
inline constexpr UCHAR REF_OWAN2 = 0x47;
inline constexpr UCHAR REF_SRD = 0x48;

// ---- data ---------------------------------------------------------------------------------
inline constexpr USHORT STD_DATA_REQ = 0x0000;
inline constexpr USHORT STD_DATA_CONF = 0x0001;
inline constexpr USHORT STD_DATA_IND = 0x0004;
inline constexpr USHORT STD_DATA_ACK = 0x0005;

// ---- the ISDN module's own ----------------------------------------------------------------
inline constexpr USHORT MOD_ISDN = 0x0010;         // the board's ISDN module (object byte, module words)
inline constexpr USHORT ISDN_PARAMETERS = 0x1001;  // channel of a call: item 0x01 {port, channel}
inline constexpr USHORT ISDN_ALERT = 0x7E30;
inline constexpr USHORT MVIP_REQUEST = 0x1F00;

// ---- digital-modem call control (items: tag, u8 length, value) --------------------------
inline constexpr USHORT DM_CC_CONN_IND = 0x2200;
inline constexpr USHORT DM_CC_CONN_ACK = 0x2201;
inline constexpr USHORT DM_CC_CONN_REQ = 0x2202;
inline constexpr USHORT DM_CC_CONN_CNF = 0x2203;
inline constexpr USHORT DM_CC_TIMESLOT = 0x2204;
inline constexpr USHORT DM_CC_DISC_IND = 0x2205;
inline constexpr USHORT DM_CC_DISC_ACK = 0x2206;
inline constexpr USHORT DM_CC_DISC_REQ = 0x2207;
inline constexpr USHORT DM_CC_DISC_CNF = 0x2208;
inline constexpr USHORT DM_PARAMETERS = 0x2240;     // item 0x35: the connection rate, u32 bits per second
inline constexpr USHORT DM_SET_SEND_ACCM = 0x2224;  // item 0x28: u32 map of control characters escaped when sent
inline constexpr USHORT DM_SET_RECV_ACCM = 0x2226;  // item 0x29: u32 map of control characters dropped when received

// ---- RS-232 emulation of a digital modem (one item: tag, length 1, value) --------------
inline constexpr USHORT DM_RS232_DTE_SIG = 0x2220;  // tag 0x13: bit 0 DTR, bit 1 RTS
inline constexpr USHORT DM_RS232_DTE_ASK = 0x2221;
inline constexpr USHORT DM_RS232_DCE_REQ = 0x2222;  // tag 0x14: 0x0F
inline constexpr USHORT DM_RS232_DCE_IND = 0x2223;  // tag 0x14: bit 0 CTS, 1 DSR, 2 RI, 3 DCD     // MVIP switch and clock command, and its reply       // alert the caller of an offered call (object byte 1: its reference)

// ---- the host's manager registering a module index with the board -------------------------
inline constexpr USHORT BOARD_REGISTER = 0x4001;
inline constexpr USHORT BOARD_DEREGISTER = 0x4002;

// ---- server services ----------------------------------------------------------------------
inline constexpr USHORT SVR_CLASS = 0x7E00;  // high byte of every server code
inline constexpr USHORT SVR_CLOSE_USER = 0x7E00;
inline constexpr USHORT SVR_USER_CLOSED = 0x7E00;
inline constexpr USHORT SVR_OPEN_USER = 0x7E01;
inline constexpr USHORT SVR_USER_OPENED = 0x7E01;
inline constexpr USHORT SVR_GET_VAR = 0x7E10;
inline constexpr USHORT SVR_VAR_IS = 0x7E11;
inline constexpr USHORT SVR_SET_VAR = 0x7E12;  // data: the 16-bit value
inline constexpr USHORT SVR_VAR_SET = 0x7E13;
inline constexpr USHORT SVR_DATA_ACK = 0x7E05;
inline constexpr USHORT SVR_SIGNAL_ON = 0x7E14;       // data {0, 3, mode}
inline constexpr USHORT SVR_SIGNAL_STAT_ON = 0x7E15;
inline constexpr USHORT SVR_SIGNAL_OFF = 0x7E16;
inline constexpr USHORT SVR_SIGNAL_STAT_OFF = 0x7E17;  // also sent by the board when it drops a watch
inline constexpr USHORT SVR_SIGNAL = 0x7E18;           // what a watched object delivers
inline constexpr USHORT SVR_DATA_LOST = 0x7E19;
inline constexpr USHORT SVR_PARAMETERS = 0x7E20;
// SVR_PARAMETERS data that asks for the port map instead of storing parameters.
inline constexpr UCHAR PORT_MAP_QUERY_TAG = 0x14;
inline constexpr UCHAR PORT_MAP_HEADER = 0x21;
inline constexpr UCHAR PORT_MAP_PORT = 0x22;
// A refused server request comes back with this bit set in its code.
inline constexpr USHORT ERR_BIT = 0x0080;

// ---- manager services ---------------------------------------------------------------------
inline constexpr USHORT MGR_CLASS = 0x7F00;  // high byte of every manager code
inline constexpr USHORT MGR_CLOSE_USER = 0x7F00;
inline constexpr USHORT MGR_USER_CLOSED = 0x7F00;
inline constexpr USHORT MGR_OPEN_USER = 0x7F01;
inline constexpr USHORT MGR_USER_OPENED = 0x7F01;
inline constexpr USHORT MGR_CLOSE_STACK = 0x7F02;
inline constexpr USHORT MGR_STACK_CLOSED = 0x7F02;
inline constexpr USHORT MGR_OPEN_STACK = 0x7F03;
inline constexpr USHORT MGR_STACK_OPENED = 0x7F03;
inline constexpr USHORT MGR_UNLINK_STACK = 0x7F04;
inline constexpr USHORT MGR_STACK_UNLINKED = 0x7F04;
inline constexpr USHORT MGR_LINK_STACK = 0x7F05;
inline constexpr USHORT MGR_STACK_LINKED = 0x7F05;
inline constexpr USHORT MGR_STACK_ACTIVE = 0x7F06;
inline constexpr USHORT MGR_IDENT_ACCEPT = 0x7F07;
inline constexpr USHORT MGR_IDENT_REJECT = 0x7F08;
inline constexpr USHORT MGR_STACK_TRAFFIC_ON = 0x7F08;
inline constexpr USHORT MGR_SUBMIT_IDENT = 0x7F09;
inline constexpr USHORT MGR_ADD_PROFILE = 0x7F09;
inline constexpr USHORT MGR_ADD_PROFILE_STACK = 0x7F0A;
inline constexpr USHORT MGR_PROFILE_ADDED = 0x7F0A;
inline constexpr USHORT MGR_DELETE_NAME = 0x7F0B;
inline constexpr USHORT MGR_PROFILE_STACK_ADDED = 0x7F0B;
inline constexpr USHORT MGR_NAME_DELETED = 0x7F0C;
inline constexpr USHORT MGR_QUERY_NAME = 0x7F0D;
inline constexpr USHORT MGR_PROFILE_NAME = 0x7F0E;
inline constexpr USHORT MGR_PROFILE_STACK_NAME = 0x7F0F;
inline constexpr USHORT MGR_USER_ERR = 0x7F10;
inline constexpr USHORT MGR_IDENT_CANCELED = 0x7F11;

// ---- manager errors (MGR_USER_ERR parameter bytes 2-3) ------------------------------------
inline constexpr USHORT MGR_ERR_UNKNOWN_PRIMID = 0;
inline constexpr USHORT MGR_ERR_USER_CLOSED = 2;
inline constexpr USHORT MGR_ERR_USER_OPENED = 3;
inline constexpr USHORT MGR_ERR_STACK_CLOSED = 4;
inline constexpr USHORT MGR_ERR_STACK_OPENED = 5;
inline constexpr USHORT MGR_ERR_STACK_UNLINKED = 6;
inline constexpr USHORT MGR_ERR_STACK_LINKED = 7;
inline constexpr USHORT MGR_ERR_IDENT_PHASE = 9;
inline constexpr USHORT MGR_ERR_BUFFER_LENGTH = 12;
inline constexpr USHORT MGR_ERR_INVALID_NAME = 13;
inline constexpr USHORT MGR_ERR_UNKNOWN_NAME = 14;
inline constexpr USHORT MGR_ERR_DUPLICATE_NAME = 15;
inline constexpr USHORT MGR_ERR_INVALID_PARAMETER = 17;
inline constexpr USHORT MGR_ERR_SYNTAX = 18;
inline constexpr USHORT MGR_ERR_INVALID_ADAPTER = 21;
inline constexpr USHORT MGR_ERR_ADAPTER_INACT = 22;

// ---- disconnect reasons (MGR_USER_CLOSED parameter bytes 4-5) -----------------------------
inline constexpr USHORT MGR_DISC_SESSION_CLOSED = 6;

// ---- server results (signed 16-bit, big-endian in a refusal's data) -----------------------
inline constexpr SHORT UNKNOWN_OBJECT = -16;
inline constexpr SHORT BAD_STATE_ERR = -24;
inline constexpr SHORT SYNTAX_ERR = -26;
inline constexpr SHORT SESSION_ERR = -30;
inline constexpr SHORT CMD_ERR = -31;
inline constexpr SHORT ACTIVATE_ERR = -19;    // 0xFFED: a signal cannot be switched on
inline constexpr SHORT DEACTIVATE_ERR = -20;  // 0xFFEC: a signal that is not on is switched off

// ---- server variables (SVR_GET_VAR parameter: an eight-byte object address) ---------------
inline constexpr UCHAR VAR_CARD_TYPE[8] = {127, 1, 0, 0, 0, 0, 0, 0};
inline constexpr UCHAR VAR_SERIAL_NUMBER[8] = {127, 2, 0, 0, 0, 0, 0, 0};

}  // namespace orb::board::proto
