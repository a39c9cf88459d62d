// TEMPORARY: raw-data stand-ins for the decoders that are not written yet
// (LAPB/X.25, SDLC, QLLC, Frame Relay, ATM, DCI, RS-232, DS1). Each shows its
// frame as "- RAW DATA" with a dump. Delete an entry here when its real
// decoder lands; delete this file when none is left.
#include "decode/decoders.h"

namespace {

WORD RawRecord(DisplayRecord* record, const BYTE* frame, WORD length) {
  PutRecordFormat(record, "- RAW DATA");
  EndLine(2);
  return DumpFrameData(record, frame, length);
}

}  // namespace

WORD DecodeAtmCell(const BYTE* frame, WORD length) { return DecodeRawData(frame, length); }
WORD DecodeAtmPacket(const BYTE* frame, WORD length, const AtmSnapshot&) { return DecodeRawData(frame, length); }
WORD DecodeDci(const BYTE* frame, WORD length) { return DecodeRawData(frame, length); }
WORD DecodeRs232Signals(const BYTE* frame, WORD length) { return DecodeRawData(frame, length); }
WORD DecodeLapb(DisplayRecord* record, const BYTE* frame, WORD length) { return RawRecord(record, frame, length); }
WORD DecodeSdlc(DisplayRecord* record, const BYTE* frame, WORD length) { return RawRecord(record, frame, length); }
WORD DecodeFrameRelay(DisplayRecord* record, const BYTE* frame, WORD length) {
  return RawRecord(record, frame, length);
}
WORD DecodeQllc(DisplayRecord* record, const BYTE* frame, WORD length) { return RawRecord(record, frame, length); }
WORD DecodeDs1Alarms(DisplayRecord* record, const BYTE* frame, WORD length) {
  return RawRecord(record, frame, length);
}
