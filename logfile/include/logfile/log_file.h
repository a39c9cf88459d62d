// The analyzer's log file (".olf"): a 10-byte header (magic, record count,
// version 4.16), then records {u32 payload length; u8 type; payload}, all
// little-endian. Written from the trace list in one pass; read back, with
// every older layout, into the trace list.
#pragma once

#include <cstddef>

#include "enginetypes/trace_record.h"
#include "enginetypes/trace_sink.h"
#include "logfile/host_info.h"
#include "model/board_config.h"
#include "win32/types.h"

namespace orb::logfile {

constexpr DWORD kLogMagic = 0x82467954;
constexpr BYTE kLogMajor = 4;
constexpr BYTE kLogMinor = 16;
constexpr DWORD kLogHeaderSize = 10;
// No record of any layout comes near this; a larger length is corrupt.
constexpr DWORD kMaxLogPayload = 4u << 20;

enum : BYTE {
  kRecRawConfig = 1,
  kRecRawHostInfo = 2,
  kRecRawTrace = 3,
  kRecVersionText = 4,
  kRecUnused = 5,
  kRecConfig = 6,
  kRecFrame = 7,
  kRecEvent = 8,
  kRecHostInfo = 9,
};

// Layout flags of an older file version.
enum : DWORD {
  kLayoutV1 = 0x01,          // version 1 framing and raw layouts
  kLayoutV0Config = 0x02,    // raw configurations of versions 0-3; event ids rewritten
  kLayoutShortFrame = 0x04,  // raw frames with the short header of 0-3 and 4.0
  kLayoutV40Config = 0x08,   // raw configurations of 4.0-4.12
  kLayoutV413 = 0x10,        // raw configurations of 4.13-4.14, frames of 4.1-4.14
};

// The layout flags of a file version; 0 with *refused set when refused.
DWORD LayoutFlagsOf(BYTE major, BYTE minor, bool* refused);

// Opening: read = 0 creates the file (a Windows path of the machine) for
// writing and writes a zero header; read = 1 opens it and checks the header.
BOOL OpenLogFile(LPCSTR path, DWORD read, DWORD* layoutFlags);
// Opens bytes in memory for reading, as a file would be.
BOOL OpenLogBytes(const BYTE* bytes, std::size_t length, DWORD* layoutFlags);
BOOL WriteLogBytes(const void* bytes, DWORD count);
BOOL WriteLogRecord(BYTE type, const void* payload, DWORD length);
BOOL WriteBoardConfigRecord(const analyzer::BoardConfig* config);
BOOL WriteTraceRecord(const analyzer::TraceRecord* record);
BOOL WriteHostInfoRecord(const HostInfo* host);
// Writes the header of a log open for writing, then closes it.
void CloseLogFile();
BOOL IsLogFileOpen();

// The writer: the selected configuration, the host record in use and every
// record of the chain from first on (the trace list's head). The engine
// error tells the result: 0 on success.
BOOL SaveLogFile(LPCSTR path, const analyzer::TraceRecord* first);

// The reader: restarts the sink, then stores every record read into it.
// 1 when the whole file was read, else 0 with the engine error.
BOOL ReplayLogFile(LPCSTR path, analyzer::TraceSink* sink);
BOOL ReplayLogBytes(const BYTE* bytes, std::size_t length, analyzer::TraceSink* sink);

// Converters of older raw records (the payload stays the caller's). Null
// with engine error 2 without memory, or error 32 when the payload is
// shorter than its layout.
analyzer::BoardConfig* UpgradeBoardConfigV1(const BYTE* p, DWORD length, BYTE major, BYTE minor);
analyzer::BoardConfig* UpgradeBoardConfigV0(const BYTE* p, DWORD length, BYTE major, BYTE minor);
analyzer::BoardConfig* UpgradeBoardConfigV40(const BYTE* p, DWORD length);
analyzer::BoardConfig* UpgradeBoardConfigV413(const BYTE* p, DWORD length);
HostInfoRef UpgradeHostInfoV1(const BYTE* p, DWORD length);
HostInfoRef ReadHostInfoImage(const BYTE* p, DWORD length);
analyzer::TraceRecord* UpgradeFrameV1(const BYTE* p, DWORD length, const analyzer::BoardConfig* selected);
analyzer::TraceRecord* UpgradeFrameShort(const BYTE* p, DWORD length);
analyzer::TraceRecord* UpgradeFrameV41(const BYTE* p, DWORD length);
analyzer::TraceRecord* ReadTraceImage(const BYTE* p, DWORD length);
DWORD UpgradeEventObjectId(DWORD value);

}  // namespace orb::logfile
