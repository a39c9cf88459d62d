// The engine's three configurations: live (line discovery), loaded (from a
// replayed log) and selected (the one shown and decoded).
//
// The store holds shared references. The engine thread replaces and drops
// records; a reader on another thread takes its own reference with
// AcquireSelectedBoardConfig, so a record it still reads is never freed
// under it.
#pragma once

#include <mutex>

#include "model/board_config.h"

namespace orb::analyzer {

BoardConfig* GetLiveBoardConfig();
void SetLiveBoardConfig(BoardConfigRef config);
BoardConfig* GetLoadedBoardConfig();
void SetLoadedBoardConfig(BoardConfigRef config);
BoardConfig* GetSelectedBoardConfig();

// Bit 0 of mode: drop the loaded record and select the live one; clear:
// select the loaded one. Posts EVT_CONFIG_SELECTED (mode, selected).
void SelectBoardConfig(DWORD mode);

// A reference to the selected record, for readers on other threads.
BoardConfigRef AcquireSelectedBoardConfig();

// Guards the fields of the live configuration that the receive thread and
// the engine thread both write: the channels' signal states and last RS-232
// bytes, the lines' alarm flags and last alarm bytes.
std::mutex& LiveFieldsLock();

// Forgets all three (the engine's end).
void ResetBoardConfigStore();

// ObjectIds in the selected configuration; 0 without one or without a record.
DWORD ChannelObjectId(const ChannelRecord* channel);
DWORD LineObjectId(const LineRecord* line);
ChannelRecord* ChannelOfObjectId(DWORD id);

}  // namespace orb::analyzer
