// The analyzer's picture of one adapter: a BoardConfig header followed by one
// LineRecord per line, each with up to 60 ChannelRecords.
//
// The three records are packed little-endian images: the per-card
// configuration file holds a whole BoardConfig byte for byte, so the offsets
// are part of that format (the static_asserts below pin them). Outside bytes
// are turned into a BoardConfig only by ParseBoardConfigImage, field by field.
#pragma once

#include <cstddef>
#include <memory>

#include "enginetypes/object_address.h"
#include "win32/types.h"

namespace orb::analyzer {

// Protocol code of a channel: 0 not captured; otherwise it selects the decoder.
using ProtocolCode = BYTE;
enum : BYTE {
  kProtocolNone = 0,
  kProtocolAtmCells = 16,
  kProtocolAtmPackets = 17,
};

enum : BYTE {  // channel kinds
  kChannelD = 1,
  kChannelB = 2,
  kChannelSr = 3,
  kChannelModem = 5,
  kChannelAtm = 6,
  kChannelGroup = 7,
};

enum : BYTE {  // line classes (high four bits of the line type)
  kClassAtm = 0x10,
  kClassModem = 0x20,
  kClassChannelised = 0x30,
  kClassSr = 0x40,
  kClassHdlc = 0x80,
};

enum : BYTE {  // line kinds (low four bits)
  kKindT1E1 = 3,
};

enum : DWORD {  // board features
  kFeatureKnownBoard = 0x0001,
  kFeatureBoard9052 = 0x0002,
  kFeatureT1E1 = 0x0010,
  kFeatureHdlc = 0x0020,
  kFeatureSr = 0x0040,
  kFeaturePortMap = 0x0100,
  kFeatureModems = 0x0200,
  kFeatureAtm = 0x0400,
  kFeatureChannelised = 0x0800,
};

enum : DWORD {  // channel flags
  kChannelRs232Watch = 0x100,
  kChannelDciWatch = 0x200,
};

enum : DWORD {  // alarm flags of a T1/E1 line
  kAlarmWatch = 0x00000001,
  kAlarmE1 = 0x00000002,
  // A DS1 state byte was received: the last alarm byte holds it (until
  // then it is unknown, and the first state is always kept). Held in memory
  // only: log files and the per-card file never carry it.
  kAlarmLastKnown = 0x00000100,
  kAlarmPending = 0x00010000,
  kAlarmConfirmed = 0x80000000,
};

enum : BYTE {  // object types, the result of an address lookup
  kObjDataSent = 1,
  kObjDataReceived = 2,
  kObjAsyncSent = 3,
  kObjAsyncReceived = 4,
  kObjRs232 = 5,
  kObjAlarms = 6,
  kObjDciTo = 7,
  kObjDciFrom = 8,
  kObjAtmPort = 9,
  kObjAtmCellsSent = 10,
  kObjAtmCellsReceived = 11,
  kObjAtmConnection = 12,
  kObjAtmPacketsSent = 13,
  kObjAtmPacketsReceived = 14,
};

constexpr int kMaxChannels = 60;
constexpr BYTE kCharsetEbcdic = 1;

#pragma pack(push, 1)

struct ChannelRecord {
  BYTE kind;               // 0
  BYTE index;              // 1: slot number
  DWORD flags;             // 2
  BYTE lineIndex;          // 6
  DWORD sendColour;        // 7
  DWORD receiveColour;     // 11
  DWORD backColour;        // 15
  ProtocolCode protocol;   // 19
  WORD watchSize;          // 20: bytes decoded of each frame, 0 = all
  BYTE charset;            // 22: 1 EBCDIC, else ASCII
  DWORD rs232Colour;       // 23
  DWORD rs232BackColour;   // 27
  BYTE lastRs232;          // 31
  WORD rate;               // 32: kbit/s
  BYTE channelId;          // 34: the board's number of the channel
  DWORD dciSendColour;     // 35
  DWORD dciReceiveColour;  // 39
  DWORD dciBackColour;     // 43
  DWORD signalStates;      // 47
  DWORD pending;           // 51
};

struct LineRecord {
  BYTE type;           // 0: class | kind
  BYTE index;          // 1
  DWORD flags;         // 2: 0x100 discovered
  BYTE interfaceCode;  // 6
  BYTE port;           // 7: ordinal within the class, from 1
  BYTE channelCount;   // 8
  ChannelRecord channels[kMaxChannels];  // 9
  DWORD modemFlags;    // 3309

  BYTE Class() const { return type & 0xF0; }
  BYTE Kind() const { return type & 0x0F; }
};

struct BoardConfig {
  WORD reserved;      // 0
  WORD version;       // 2: set only in the per-card file
  DWORD totalSize;    // 4: 19 + lines × 3313
  DWORD boardType;    // 8
  WORD boardNumber;   // 12
  DWORD features;     // 14
  BYTE lineCount;     // 18
  // lineCount LineRecords follow (Lines)
};

#pragma pack(pop)

static_assert(sizeof(ChannelRecord) == 55);
static_assert(offsetof(ChannelRecord, protocol) == 19);
static_assert(offsetof(ChannelRecord, charset) == 22);
static_assert(offsetof(ChannelRecord, channelId) == 34);
static_assert(offsetof(ChannelRecord, pending) == 51);
static_assert(sizeof(LineRecord) == 3313);
static_assert(offsetof(LineRecord, channels) == 9);
static_assert(offsetof(LineRecord, modemFlags) == 3309);
static_assert(sizeof(BoardConfig) == 19);

constexpr DWORD kBoardConfigHeaderSize = sizeof(BoardConfig);
constexpr DWORD kLineRecordSize = sizeof(LineRecord);
constexpr DWORD kChannelRecordSize = sizeof(ChannelRecord);

inline LineRecord* Lines(BoardConfig* c) {
  return reinterpret_cast<LineRecord*>(reinterpret_cast<BYTE*>(c) + kBoardConfigHeaderSize);
}
inline const LineRecord* Lines(const BoardConfig* c) {
  return reinterpret_cast<const LineRecord*>(reinterpret_cast<const BYTE*>(c) +
                                             kBoardConfigHeaderSize);
}

// The channel records a line holds: its count, at most kMaxChannels.
inline BYTE ChannelCount(const LineRecord* line) {
  return line->channelCount > kMaxChannels ? BYTE{kMaxChannels} : line->channelCount;
}

// Status fields of a T1/E1 line (kind 3), kept in the space of channel slot 31.
constexpr std::size_t kAlarmFlagsOffset = 1714;
constexpr std::size_t kLastAlarmOffset = 1718;
constexpr std::size_t kStatusColourOffset = 1719;
constexpr std::size_t kStatusBackColourOffset = 1723;
DWORD GetLineDword(const LineRecord* line, std::size_t offset);
void SetLineDword(LineRecord* line, std::size_t offset, DWORD value);
BYTE GetLineByte(const LineRecord* line, std::size_t offset);
void SetLineByte(LineRecord* line, std::size_t offset, BYTE value);

inline DWORD AlarmFlags(const LineRecord* l) { return GetLineDword(l, kAlarmFlagsOffset); }
inline void SetAlarmFlags(LineRecord* l, DWORD v) { SetLineDword(l, kAlarmFlagsOffset, v); }
inline BYTE LastAlarmByte(const LineRecord* l) { return GetLineByte(l, kLastAlarmOffset); }
inline void SetLastAlarmByte(LineRecord* l, BYTE v) { SetLineByte(l, kLastAlarmOffset, v); }

// Allocation. A BoardConfig is one block of 19 + lines × 3313 bytes, zeroed,
// with its total size and line count set. Null (engine error 2) without memory.
BoardConfig* AllocBoardConfig(BYTE lineCount);
void FreeBoardConfig(BoardConfig* config);
// Bytes of the whole record.
inline DWORD BoardConfigSize(BYTE lineCount) {
  return kBoardConfigHeaderSize + DWORD{lineCount} * kLineRecordSize;
}

// Shared ownership: the engine replaces configurations while the user
// interface may still read the one it was given.
using BoardConfigRef = std::shared_ptr<BoardConfig>;
BoardConfigRef MakeBoardConfigRef(BoardConfig* config);  // takes ownership

// The image of a BoardConfig (the per-card file's bytes), field by field.
// Parse refuses (null) a buffer shorter than its header, or one whose line
// count needs more bytes than given; channel counts above 60 are cut to 60.
BoardConfig* ParseBoardConfigImage(const BYTE* bytes, std::size_t length);
void WriteBoardConfigImage(const BoardConfig* config, BYTE* out);  // BoardConfigSize bytes
// The first n bytes (32, 35 or 55) of a channel image; later fields untouched.
void ParseChannelImage(const BYTE* p, DWORD n, ChannelRecord* c);

// ObjectId: (board + 1) | (line index + 1) << 8 | (channel index + 1) << 16.
constexpr DWORD MakeObjectId(DWORD board, DWORD line, DWORD channel) {
  return ((board + 1) & 0xFF) | (((line + 1) & 0xFF) << 8) | (((channel + 1) & 0xFF) << 16);
}

// Defaults of the channel slots 0 .. count-1 of a line by its class.
void InitChannels(LineRecord* line);

LineRecord* FindLine(BoardConfig* config, BYTE lineClass, BYTE port);
ChannelRecord* FindChannelById(LineRecord* line, BYTE id);

// Channel number coding of the board: one byte up to 127, else two.
WORD ReadChannelNumber(const BYTE* bytes);
BYTE WriteChannelNumber(BYTE* out, WORD value);

// The ObjectAddress of a channel for an object type (1 success; 0 with an
// engine error, or 0 without one when the line has no form for the type).
BOOL BuildChannelAddress(const BoardConfig* config, ObjectAddress* out,
                         const ChannelRecord* channel, BYTE type);
// Line-level addresses (the caller passes the live configuration).
BOOL BuildLineAddress(const BoardConfig* config, ObjectAddress* out, const LineRecord* line,
                      BYTE type);

// The reverse: channel, line and object type of an address in a configuration.
BOOL LookupObject(BoardConfig* config, const ObjectAddress* address, ChannelRecord** channel,
                  LineRecord** line, BYTE* type);

}  // namespace orb::analyzer
