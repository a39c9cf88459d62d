// Primitive codes and result codes (their names: runtime/primnames.h).
//
// Requests and indications share one code space: a code names a request in
// one direction and an indication in the other.
#pragma once

#include "win32/types.h"

// ---- data ---------------------------------------------------------------------
inline constexpr USHORT STD_DATA_REQ = 0x0000;
inline constexpr USHORT STD_DATA_CONF = 0x0001;
inline constexpr USHORT RNR_IND = 0x0002;
inline constexpr USHORT RR_IND = 0x0003;
inline constexpr USHORT STD_DATA_IND = 0x0004;
inline constexpr USHORT STD_DATA_ACK = 0x0005;
inline constexpr USHORT RNR_REQ = 0x0006;
inline constexpr USHORT RR_REQ = 0x0007;
inline constexpr USHORT DATA_ERR = 0x0010;

// ---- protocol specific -----------------------------------------------------------
inline constexpr USHORT ISDN_PARAMETERS = 0x1001;
inline constexpr USHORT MVIP_REQUEST = 0x1F00;
inline constexpr USHORT DM_CC_CONN_IND = 0x2200;
inline constexpr USHORT DM_CC_CONN_ACK = 0x2201;
inline constexpr USHORT DM_CC_CONN_REQ = 0x2202;
inline constexpr USHORT DM_CC_CONN_CNF = 0x2203;
inline constexpr USHORT DM_CC_TIMESLOT = 0x2204;
inline constexpr USHORT DM_CC_DISC_IND = 0x2205;
inline constexpr USHORT DM_CC_DISC_ACK = 0x2206;
inline constexpr USHORT DM_CC_DISC_REQ = 0x2207;
inline constexpr USHORT DM_CC_DISC_CNF = 0x2208;
inline constexpr USHORT DM_RS232_DTE_SIG = 0x2220;
inline constexpr USHORT DM_RS232_DTE_ASK = 0x2221;
inline constexpr USHORT DM_RS232_DCE_REQ = 0x2222;
inline constexpr USHORT DM_RS232_DCE_IND = 0x2223;
inline constexpr USHORT DM_SET_SEND_ACCM = 0x2224;
inline constexpr USHORT DM_SET_RECV_ACCM = 0x2226;
inline constexpr USHORT DM_PARAMETERS = 0x2240;

// ---- server services ------------------------------------------------------------------
inline constexpr USHORT SVR_CLOSE_USER = 0x7E00;
inline constexpr USHORT SVR_USER_CLOSED = 0x7E00;
inline constexpr USHORT SVR_OPEN_USER = 0x7E01;
inline constexpr USHORT SVR_USER_OPENED = 0x7E01;
inline constexpr USHORT SVR_DATA_ACK = 0x7E05;
inline constexpr USHORT SVR_RNR_REQ = 0x7E06;
inline constexpr USHORT SVR_RR_REQ = 0x7E07;
inline constexpr USHORT SVR_GET_VAR = 0x7E10;
inline constexpr USHORT SVR_VAR_IS = 0x7E11;
inline constexpr USHORT SVR_SET_VAR = 0x7E12;
inline constexpr USHORT SVR_VAR_SET = 0x7E13;
inline constexpr USHORT SVR_SIGNAL_ON = 0x7E14;
inline constexpr USHORT SVR_SIGNAL_STAT_ON = 0x7E15;
inline constexpr USHORT SVR_SIGNAL_OFF = 0x7E16;
inline constexpr USHORT SVR_SIGNAL_STAT_OFF = 0x7E17;
inline constexpr USHORT SVR_SIGNAL = 0x7E18;
inline constexpr USHORT SVR_DATA_LOST = 0x7E19;
inline constexpr USHORT SVR_PARAMETERS = 0x7E20;
// The call manager's alert of an offered call to a network card; the trace
// tables have no name for it.
inline constexpr USHORT ISDN_ALERT = 0x7E30;
// A failed server request comes back with this bit set in its code.
inline constexpr USHORT ERR_BIT = 0x0080;

// ---- manager services ------------------------------------------------------------------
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
inline constexpr USHORT MGR_LINK_PROFILE = 0x7F06;
inline constexpr USHORT MGR_STACK_ACTIVE = 0x7F06;
inline constexpr USHORT MGR_IDENT_ACCEPT = 0x7F07;
inline constexpr USHORT MGR_STACK_TRAFFIC_OFF = 0x7F07;
inline constexpr USHORT MGR_IDENT_REJECT = 0x7F08;
inline constexpr USHORT MGR_STACK_TRAFFIC_ON = 0x7F08;
inline constexpr USHORT MGR_ADD_PROFILE = 0x7F09;
inline constexpr USHORT MGR_SUBMIT_IDENT = 0x7F09;
inline constexpr USHORT MGR_ADD_PROFILE_STACK = 0x7F0A;
inline constexpr USHORT MGR_PROFILE_ADDED = 0x7F0A;
inline constexpr USHORT MGR_DELETE_NAME = 0x7F0B;
inline constexpr USHORT MGR_PROFILE_STACK_ADDED = 0x7F0B;
inline constexpr USHORT MGR_QUERY_NAME_LIST = 0x7F0C;
inline constexpr USHORT MGR_NAME_DELETED = 0x7F0C;
inline constexpr USHORT MGR_QUERY_NAME = 0x7F0D;
inline constexpr USHORT MGR_NAME_LIST = 0x7F0D;
inline constexpr USHORT MGR_PROFILE_NAME = 0x7F0E;
inline constexpr USHORT MGR_PROFILE_STACK_NAME = 0x7F0F;
inline constexpr USHORT MGR_USER_ERR = 0x7F10;
inline constexpr USHORT MGR_IDENT_CANCELED = 0x7F11;
inline constexpr USHORT MGR_ADAPTER_INACT = 0x7F20;
inline constexpr USHORT MGR_ADAPTER_ACTIVE = 0x7F21;
inline constexpr USHORT MGR_ADAPTER_CONFIGURED = 0x7F22;

// ---- manager error codes (MGR_USER_ERR parameter bytes 2-3) -----------------------------
inline constexpr USHORT MGR_ERR_UNKNOWN_PRIMID = 0;
inline constexpr USHORT MGR_ERR_INVALID_SESSION = 1;
inline constexpr USHORT MGR_ERR_USER_CLOSED = 2;
inline constexpr USHORT MGR_ERR_USER_OPENED = 3;
inline constexpr USHORT MGR_ERR_STACK_CLOSED = 4;
inline constexpr USHORT MGR_ERR_STACK_OPENED = 5;
inline constexpr USHORT MGR_ERR_STACK_UNLINKED = 6;
inline constexpr USHORT MGR_ERR_STACK_LINKED = 7;
inline constexpr USHORT MGR_ERR_STACK_INACT = 8;
inline constexpr USHORT MGR_ERR_IDENT_PHASE = 9;
inline constexpr USHORT MGR_ERR_MEM_ALLOC = 10;
inline constexpr USHORT MGR_ERR_NO_BUFFER = 11;
inline constexpr USHORT MGR_ERR_BUFFER_LENGTH = 12;
inline constexpr USHORT MGR_ERR_INVALID_NAME = 13;
inline constexpr USHORT MGR_ERR_UNKNOWN_NAME = 14;
inline constexpr USHORT MGR_ERR_DUPLICATE_NAME = 15;
inline constexpr USHORT MGR_ERR_INVALID_MODULE = 16;
inline constexpr USHORT MGR_ERR_INVALID_PARAMETER = 17;
inline constexpr USHORT MGR_ERR_SYNTAX = 18;
inline constexpr USHORT MGR_ERR_COMPATIBILITY = 19;
inline constexpr USHORT MGR_ERR_LINK_PROFILE = 20;
inline constexpr USHORT MGR_ERR_INVALID_ADAPTER = 21;
inline constexpr USHORT MGR_ERR_ADAPTER_INACT = 22;

// ---- disconnect reasons (MGR_USER_CLOSED parameter bytes 4-5) ----------------------------
inline constexpr USHORT MGR_DISC_STACK_UNLINKED = 0;
inline constexpr USHORT MGR_DISC_NO_LINK = 1;
inline constexpr USHORT MGR_DISC_NO_SESSION = 2;
inline constexpr USHORT MGR_DISC_PROFILE_DENIED = 3;
inline constexpr USHORT MGR_DISC_IDENT_REJECT = 4;
inline constexpr USHORT MGR_DISC_SESSION_RESETTING = 5;
inline constexpr USHORT MGR_DISC_SESSION_CLOSED = 6;
inline constexpr USHORT MGR_DISC_ADAPTER_INACT = 7;

// ---- server results (signed) ---------------------------------------------------------------
inline constexpr SHORT SVR_OK = 0;
inline constexpr SHORT UNKNOWN_OBJECT = -16;
inline constexpr SHORT SVR_UNAVAILABLE_ERR = -33;
