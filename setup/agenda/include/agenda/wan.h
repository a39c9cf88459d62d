// The ISDN WAN values of an adapter: its driver key tells the platform's
// ISDN configuration the number of WAN endpoints (B channels), the switch
// type, the D channels and, per channel, the SPIDs and phone numbers; the
// card's ISDN port profiles hold the same facts for the board (tags 17 and
// 18). These keep the two in step, in both directions. An adapter is named by
// its driver key (the Net-class key under Control\Class, "{GUID}\NNNN"); its
// card is the working store's slot of its MatchingCardId.
#pragma once

#include "agenda/records.h"

#ifndef ERROR_NO_SUCH_DEVINST
#define ERROR_NO_SUCH_DEVINST 0xE000020Bu
#endif

#define WAN_PORTS 4
#define WAN_TEXT 41

struct WAN_PORT_ENTRY {
  DWORD Endpoints;  // 2 basic rate, 23 T1, 30 E1
  char Spid1[WAN_TEXT];
  char Phone1[WAN_TEXT];
  char Spid2[WAN_TEXT];
  char Phone2[WAN_TEXT];
};

struct WAN_ENDPOINT_DESC {
  DWORD Total;       // sum of the ports' endpoints
  DWORD SwitchType;  // IsdnSwitchType value
  DWORD Ports;       // D channels, at most 4
  WAN_PORT_ENTRY Port[WAN_PORTS];
};

// The switch code, terminal sets and line of a switch type value; FALSE for
// a value outside the table.
BOOL WANSwitchCode(DWORD switchType, DWORD* code, DWORD* terminalSets, BOOL* t1);
// The switch type value of a card's port 0.
DWORD WANSwitchType(DWORD code, DWORD terminalSets, BOOL basicRate);

// From the card's port profiles, bringing the registry's endpoint counts in step.
BOOL WANReadCardEndpoints(const char* driverKey, WAN_ENDPOINT_DESC* desc);
// All the values of a desc into the adapter's driver key.
BOOL WANWriteAdapterValues(const char* driverKey, const WAN_ENDPOINT_DESC* desc);
// All the values from the adapter's driver key.
BOOL WANReadAdapterValues(const char* driverKey, WAN_ENDPOINT_DESC* desc);
// A desc read from the registry into the card's port profiles, saved to the
// board store when a port changed.
BOOL WANApplyToCard(const char* driverKey, WAN_ENDPOINT_DESC* desc);
// The registry brought to the desc's endpoints, port by port: the adapter's
// total, each primary-rate D channel's B channels, and the total of the
// adapter's ISDN RAS devices. Nothing when the key holds no WanEndPoints.
BOOL WANUpdateEndpoints(const char* driverKey, const WAN_ENDPOINT_DESC* desc);
