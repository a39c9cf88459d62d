#include "decode/dispatch.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "decode/decoders.h"
#include "decode_state.h"

namespace {

constexpr std::array<BYTE, 257> MakeAsciiTable() {
  std::array<BYTE, 257> table{};
  for (int b = 0; b < 256; ++b) table[b] = (b >= 0x20 && b <= 0x7E) ? static_cast<BYTE>(b) : '.';
  table[256] = '@';
  return table;
}
constexpr std::array<BYTE, 257> kAscii = MakeAsciiTable();

// "XX " for each byte value, and a blank after it (the next byte's digits or
// the row's padding write over it).
constexpr std::array<std::uint32_t, 256> MakeHexCells() {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::array<std::uint32_t, 256> cells{};
  for (unsigned b = 0; b < 256; ++b)
    cells[b] = static_cast<std::uint32_t>(static_cast<unsigned char>(kDigits[b >> 4])) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(kDigits[b & 0x0F])) << 8 | 0x20200000u;
  return cells;
}
constexpr std::array<std::uint32_t, 256> kHexCells = MakeHexCells();

constexpr WORD kRowBytes = 16;
constexpr WORD kRowRoom = 68;           // columns a dump row needs after its start
constexpr WORD kSeparatorOffset = 49;   // separator column after the start column

// One dump, at the working line's column, through the decode state's table.
WORD DumpRows(const BYTE* bytes, WORD length) {
  DecodeState& s = TheDecodeState();
  if (length == 0 || !bytes) {
    PutString("No data dumped");
    EndLine(0);
    return 0;
  }
  if (s.column + kRowRoom > DR_MAX_WIDTH) {
    PutString("Not enough space to dump");
    EndLine(0);
    return 0;
  }
  const BYTE* table = s.dumpTable ? s.dumpTable : AsciiDisplayTable;
  const WORD start = s.column;
  for (WORD done = 0; done < length;) {
    WORD count = static_cast<WORD>(length - done < kRowBytes ? length - done : kRowBytes);
    // "XX " for each byte, blanks to the separator, then the characters:
    // written straight onto the working line when it has room for the row
    // (it has unless a full table left the last row on it).
    char buffer[kRowRoom];
    const bool inPlace = s.column + kRowRoom <= DR_MAX_WIDTH;
    char* const row = inPlace ? s.line + s.column : buffer;
    const BYTE* const from = bytes + done;
    size_t n;
    if (count == kRowBytes) {  // the usual full row, its layout fixed
#pragma GCC unroll 16
      for (WORD i = 0; i < kRowBytes; ++i) {
        const BYTE b = from[i];
        std::memcpy(row + 3 * i, &kHexCells[b], 4);
        row[kSeparatorOffset + 2 + i] = static_cast<char>(table[b]);
      }
      row[3 * kRowBytes] = ' ';
      row[kSeparatorOffset] = static_cast<char>(table[256]);
      row[kSeparatorOffset + 1] = ' ';
      n = kSeparatorOffset + 2 + kRowBytes;
    } else {
      n = 0;
      for (WORD i = 0; i < count; ++i, n += 3) std::memcpy(row + n, &kHexCells[from[i]], 4);
      while (n < kSeparatorOffset) row[n++] = ' ';
      row[n++] = static_cast<char>(table[256]);
      row[n++] = ' ';
      for (WORD i = 0; i < count; ++i) row[n++] = static_cast<char>(table[from[i]]);
    }
    if (inPlace)
      SetWorkingColumn(static_cast<WORD>(s.column + n));
    else
      PutText(row, n);
    EndFilledLine(start);  // a row is never blank
    done = static_cast<WORD>(done + count);
  }
  // The rows are over: the working line is left empty.
  s.line[0] = '\0';
  s.column = 0;
  if (s.current) s.current->column = 0;
  return length;
}

}  // namespace

const BYTE AsciiDisplayTable[257] = {
#define R16(b) kAscii[b], kAscii[b + 1], kAscii[b + 2], kAscii[b + 3], kAscii[b + 4], kAscii[b + 5], kAscii[b + 6], \
               kAscii[b + 7], kAscii[b + 8], kAscii[b + 9], kAscii[b + 10], kAscii[b + 11], kAscii[b + 12],      \
               kAscii[b + 13], kAscii[b + 14], kAscii[b + 15]
    R16(0x00), R16(0x10), R16(0x20), R16(0x30), R16(0x40), R16(0x50), R16(0x60), R16(0x70),
    R16(0x80), R16(0x90), R16(0xA0), R16(0xB0), R16(0xC0), R16(0xD0), R16(0xE0), R16(0xF0),
#undef R16
    '@'};

const BYTE EbcdicDisplayTable[257] = {
    // 0_
    0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x20, 0x20, 0xFF, 0xFF,
    // 1_
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x20, 0xFF, 0xFF, 0xFF, 0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    // 2_
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    // 3_
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    // 4_
    0x20, 0x2D, 0x83, 0x84, 0x40, 0x2D, 0xFF, 0xFF, 0x5C, 0xFF, 0xF8, 0x2E, 0x3C, 0x28, 0x2B, 0x21,
    // 5_
    0x26, 0x7B, 0x88, 0x89, 0x7D, 0xFF, 0x8C, 0x8B, 0xFF, 0xFF, 0x15, 0x24, 0x2A, 0x29, 0x3B, 0x5E,
    // 6_
    0x2D, 0x2F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x97, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    // 7_
    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xE6, 0x3A, 0x9C, 0x85, 0x27, 0x3D, 0x22,
    // 8_
    0xFF, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    // 9_
    0x5B, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    // A_
    0x60, 0x7E, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    // B_
    0xFF, 0x23, 0xFF, 0xFF, 0xFF, 0x5D, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7C, 0xFF, 0xFF, 0xFF, 0xFF,
    // C_
    0x82, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xFF, 0x93, 0x94, 0xFF, 0xFF, 0xFF,
    // D_
    0x8A, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xFF, 0x96, 0x81, 0xFF, 0xFF, 0x98,
    // E_
    0x87, 0xFF, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    // F_
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    // separator
    '#'};

BYTE GetProtocolCode() { return TheDecodeState().protocolCode; }
void SetProtocolCode(BYTE code) { TheDecodeState().protocolCode = code; }
const BYTE* GetDumpTable() { return TheDecodeState().dumpTable ? TheDecodeState().dumpTable : AsciiDisplayTable; }
void SetDumpTable(const BYTE* table) { TheDecodeState().dumpTable = table; }

WORD DumpRawData(const BYTE* bytes, WORD length) { return DumpRows(bytes, length); }

WORD DumpFrameData(DisplayRecord* record, const BYTE* bytes, WORD length) {
  if (record && length > record->storedLength) length = 0;  // never more than was stored
  WORD dumped = DumpRows(bytes, length);
  if (record) record->column = TheDecodeState().column;
  return dumped;
}

WORD DumpIndented(DisplayRecord* record, const BYTE* bytes, WORD length, BYTE level) {
  WORD target = static_cast<WORD>(4 * level);
  WORD column = TheDecodeState().column;
  if (column < target) IndentRecordLine(record, static_cast<WORD>(target - column));
  return DumpFrameData(record, bytes, length);
}

WORD DecodeRawData(const BYTE* frame, WORD length) {
  PutString("- RAW DATA");
  EndLine(2);
  return DumpRawData(frame, length);
}

void DecodeFrame(DisplayRecord* record, const DecodeInput& frame, WORD length) {
  DecodeState& s = TheDecodeState();
  s.current = record;
  if (!record) return;
  // Never more than the frame record holds.
  if (!frame.data) length = 0;
  if (length > frame.storedLength) length = frame.storedLength;
  const BYTE* data = frame.data;

  if (record->flags & DR_FLAG_DS1) {
    DecodeDs1Alarms(record, data, length);
    return;
  }
  if (!record->channel) return;
  s.dumpTable = frame.characterSet == 1 ? EbcdicDisplayTable : AsciiDisplayTable;
  if (record->flags & DR_FLAG_RS232) {
    DecodeRs232Signals(data, length);
    return;
  }
  if (record->flags & DR_FLAG_DCI) {
    DecodeDci(data, length);
    return;
  }
  s.protocolCode = (record->flags & DR_FLAG_ASYNC) ? PC_ASYNC : frame.protocolCode;
  switch (s.protocolCode) {
    case PC_LAPD:
    case PC_Q931:
      DecodeLapD(data, length);
      break;
    case PC_LAPB:
    case PC_LAPB_EXT:
      DecodeLapb(record, data, length);
      break;
    case PC_PPP:
      DecodePpp(data, length);
      break;
    case PC_SDLC:
    case PC_SDLC_SECONDARY:
    case PC_SDLC_PRIMARY:
    case PC_SDLC_EXT:
    case PC_SDLC_EXT_SECONDARY:
    case PC_SDLC_EXT_PRIMARY:
      DecodeSdlc(record, data, length);
      break;
    case PC_FRAME_RELAY:
      DecodeFrameRelay(record, data, length);
      break;
    case PC_QLLC:
      DecodeQllc(record, data, length);
      break;
    case PC_ATM_CELL:
      DecodeAtmCell(data, length);
      break;
    case PC_ATM_PACKET:
      DecodeAtmPacket(data, length, frame.atm);
      break;
    default:
      DecodeRawData(data, length);
      break;
  }
}
