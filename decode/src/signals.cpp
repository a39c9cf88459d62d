// State records: RS-232 signals of a digital modem and the line status of a
// T1/E1 line. Byte 0 is the new state, byte 1 the state before it.
#include "decode/decoders.h"

namespace {

char Mark(BYTE state, BYTE bit) { return (state & bit) ? '+' : '-'; }

// New and previous state of a record (the previous one is 0 when absent).
void States(const BYTE* frame, WORD length, BYTE& now, BYTE& before) {
  FrameReader f(frame, length);
  now = f.U8(0);
  before = f.U8(1);
}

}  // namespace

WORD DecodeRs232Signals(const BYTE* frame, WORD length) {
  static constexpr struct {
    BYTE bit;
    LPCSTR name;
  } kSignals[] = {{0x01, "CTS "}, {0x02, "DSR "}, {0x04, "RI "}, {0x08, "DCD "}, {0x10, "DTR "}, {0x20, "RTS "}};
  EndLine(0);
  if (length == 0) {
    PutString("Empty state record");
    EndLine(0);
    return length;
  }
  BYTE now, before;
  States(frame, length, now, before);
  for (const auto& s : kSignals) {
    PutChar(Mark(before, s.bit));
    PutChar(Mark(now, s.bit));
    PutString(s.name);
  }
  EndLine(0);
  return length;
}

WORD DecodeDs1Alarms(DisplayRecord* record, const BYTE* frame, WORD length) {
  EndLine(0);
  if (length == 0) {
    PutRecordFormat(record, "Empty state record");
    CommitLine(record);
    return length;
  }
  BYTE now, before;
  States(frame, length, now, before);
  bool t1 = now & 0x01;
  bool e1WithoutCrc4 = !t1 && !(now & 0x04);
  PutRecordFormat(record, "Interface type: ");
  if (t1) {
    PutRecordFormat(record, "T1 (North American standard)");
  } else {
    PutRecordFormat(record, "E1");
    if (e1WithoutCrc4) PutRecordFormat(record, " without CRC4 multiframe (France Telecom standard)");
  }
  CommitLine(record);
  auto alarm = [&](BYTE bit, LPCSTR name, LPCSTR t1Name) {
    PutRecordFormat(record, "    %c%c%s", Mark(before, bit), Mark(now, bit), name);
    if (t1 && t1Name) PutRecordFormat(record, "%s", t1Name);
  };
  alarm(0x80, "LOS", "(Red Al)");
  alarm(0x40, "AIS", "(Blue Al)");
  alarm(0x10, "RAI", "(Yel Al)");
  alarm(0x20, "LFA", nullptr);
  if (!e1WithoutCrc4) alarm(0x02, "LMFA", nullptr);
  CommitLine(record);
  bool up = !(now & 0xF0) && (e1WithoutCrc4 || !(now & 0x02));
  if (up) {
    PutRecordFormat(record, "=> Layer 1 is up");
    record->flags |= DR_FLAG_DS1_UP;
  } else {
    PutRecordFormat(record, "=> Layer 1 is down");
    record->flags &= ~DR_FLAG_DS1_UP;
  }
  CommitLine(record);
  return length;
}
