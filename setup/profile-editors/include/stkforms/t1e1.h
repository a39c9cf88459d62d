// The T1/E1 leased line: the protocol profile of a session (channel, idle
// fill, frame check) and the parameter profile of a leased line service port
// (line type, maximum frame, time-slot rate, channels and their time slots,
// DS1 line settings).
#pragma once

#include "stkforms/ds1.h"

namespace stkforms {

struct DdsProtocol {
  BYTE channel = 0;
  BYTE idle = 2;  // 1 mark, 2 flags
  BYTE crc = 3;   // 1 none, 3 CRC16, 2 CRC32
};
Refusal DdsProtocolRead(PRFPROFILE* profile, DdsProtocol& protocol);
DWORD DdsProtocolWrite(PRFPROFILE* profile, const DdsProtocol& protocol);

#define DDS_FREE_SLOT 255
#define DDS_USER_DEFINED 6

struct DdsChannel {
  bool defined = false;
  DWORD mask = 0;  // bit 0 = time slot 1
  BYTE slots = 0;
};

struct DdsPort {
  BYTE port = 0;
  WORD maxFrame = 4096;
  bool t1 = true;
  BYTE highest = 23;  // highest channel number: 23 on T1, 30 on E1
  BYTE lineSlots = 24;
  BYTE channels = 0;
  BYTE current = 0;
  bool userDefined = true;
  int bandwidth = DDS_USER_DEFINED;
  DdsChannel channel[31];
  BYTE owner[31];
  BYTE rate = 2;  // 1 56 Kbps, 2 64 Kbps
  Ds1Block ds1;
};

Refusal DdsPortRead(PRFPROFILE* profile, DdsPort& port);
// The mask of a predefined bandwidth item (0-5) on the line.
DWORD DdsBandwidthMask(int item, bool t1);
// The current channel's throughput in Kbps, 0 when none is shown.
DWORD DdsThroughput(const DdsPort& port);
// A predefined item keeps channel 0 alone with the item's mask; the
// user-defined item keeps the channels.
void DdsSetBandwidth(DdsPort& port, int item);
// E1 to T1 with user-defined channels is refused (15008, with the first slot
// above 24 in use and its channel in *slot and *owner) while a channel owns
// such a slot.
Refusal DdsSetLineType(DdsPort& port, bool t1, int* slot = nullptr, int* owner = nullptr);
// A new channel on the first free slot; FALSE when none can be added.
bool DdsNewChannel(DdsPort& port);
void DdsDeleteChannel(DdsPort& port, BYTE c);

// Messages of the slot moves.
#define DDS_MSG_DELETE_SINGLE_SLOT 15005u  // "One or several channels have only one time slot ..."
#define DDS_MSG_LAST_CHANNEL 15007u        // "The last channel must be configured with at least one time slot. "

// The question of a move that takes the only slot of a channel (15005 with
// the channel and the slot number from 1): TRUE for Yes.
using DdsAskDelete = bool (*)(void* context, int channel, int slot);

// "<-" (`intoCurrent`: the slots, indexes 0-30 in list order, join the
// current channel) and "->" (they leave it and become free). A move that
// takes a channel's only slot asks once whether such channels may go; No
// stops the moves there, Yes marks the channel, which is deleted after the
// loop (the numbers above it move down; the current channel stays the same
// channel). The last channel left is never emptied: the moves stop with
// 15007. Returns the message that stopped the moves (0 for none).
DWORD DdsMoveSlots(DdsPort& port, const BYTE* slots, int count, bool intoCurrent, DdsAskDelete ask, void* context);

// The port's records: every channel record rewritten after the port record;
// 87 without the port record.
DWORD DdsPortWrite(PRFPROFILE* profile, const DdsPort& port);
// OK: the records committed, then the DS1 line settings.
DWORD DdsPortCommit(PRFPROFILE* profile, const DdsPort& port);

} // namespace stkforms
