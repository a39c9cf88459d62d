// ATM cells (UNI cell header) and ATM packets of a virtual connection.
#include "decode/atm_table.h"
#include "decode/decoders.h"

WORD DecodeAtmCell(const BYTE* frame, WORD length) {
  FrameReader f(frame, length);
  EndLine(2);
  if (!f.Has(0, 5)) {
    PutFormat("Too short cell header: %u bytes", static_cast<unsigned>(f.Size()));
    EndLine(2);
    DumpRawData(f, 0, static_cast<long>(f.Size()));
    return length;
  }
  BYTE b0 = f.U8(0), b1 = f.U8(1), b2 = f.U8(2), b3 = f.U8(3);
  PutString("GFC:");
  PutBits(b0, 0xF0);
  PutString(" VPI:");
  PutDecimal(static_cast<WORD>((b0 & 0x0F) << 4 | b1 >> 4));
  PutString(" VCI:");
  PutDecimal(static_cast<WORD>((b1 & 0x0F) << 12 | b2 << 4 | b3 >> 4));
  PutString(" PT:");
  PutBits(b3, 0x0E);
  PutString(" CLP:");
  PutBits(b3, 0x01);
  PutString(" HEC:");
  PutHexByte(f.U8(4));
  EndLine(2);
  DumpRawData(f, 5, static_cast<long>(f.Size()) - 5);
  return length;
}

WORD DecodeAtmPacket(const BYTE* frame, WORD length, const AtmSnapshot& connection) {
  EndLine(2);
  PutString("VPI: ");
  if (connection.state & ATM_VPI_KNOWN)
    PutFormat("%u", connection.vpi);
  else
    PutString("???");
  PutString(" VCI: ");
  if (connection.state & ATM_VCI_KNOWN)
    PutFormat("%u", connection.vci);
  else
    PutString("???");
  EndLine(2);
  DumpRawData(frame, length);
  return length;
}
