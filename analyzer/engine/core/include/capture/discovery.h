// Line discovery: builds the configuration of the analyzer's adapter from the
// board's answers. It runs on the receive thread, as a chain of answers: the
// adapter type gives the default lines, each line is asked about in turn
// (SR, channelised T1/E1, port map, modems), then the class-wide steps run
// (channel groups of channelised lines, the modems' Device Control
// Interface), and REQ_DISCOVERY_DONE hands the configuration to the engine.
//
// The configuration is built privately and becomes the live one only once it
// is complete, so the engine and the window never see one half built.
//
// A T1/E1 line (kind 3) is offered to the ATM ports first, then to the
// channelised class, then to the port map. The ATM step walks the 128
// connections of the ATM connection table, which the discovery owns.
#pragma once

#include "capture/receive.h"
#include "model/board_config.h"

class AtmConnectionTable;

namespace orb::analyzer {

// Installs the discovery's handlers in the receive thread.
void UseLineDiscovery();

// Every opening and closing of the manager user: the steps start again and
// a configuration being built is dropped.
void ResetDiscoverySteps();

// SVR_VAR_IS (ok 1) and refused SVR_GET_VAR (ok 0) of classes 0x19, 0x22,
// 0x23 and 0x7F.
void OnDiscoveryVarAnswer(const ObjectAddress& address, const BYTE* data, WORD length, DWORD ok);
// The port map (SVR_PARAMETERS); 0 with the engine error set when it is bad.
BOOL OnPortMap(const BYTE* data, WORD length);

// The default lines of a board type into a new configuration being built
// (error 1 with the type as detail for a type without lines).
BOOL CreateDefaultLines(DWORD boardType, WORD boardNumber);
// The engine's ATM connection table (its answers come through the
// receive handlers that UseLineDiscovery installs; the engine thread asks it
// for the connections to switch).
::AtmConnectionTable& EngineAtmTable();

// The configuration being built (receive thread; tests).
BoardConfig* DiscoveryConfig();

}  // namespace orb::analyzer
