// Decoder context shared by the LAPB, X.25 and QLLC decoders.
#pragma once

#include <iterator>

#include "decode/dispatch.h"

struct LapbContext {
  BYTE protocolCode;       // 3 modulo 8, 9 modulo 128, 14 QLLC
  BYTE characterSet;       // carried along
  DisplayRecord* record;
  WORD frameLength;
  const BYTE* frame;       // the address octet
  BYTE dteFlag;            // 1 after "DTE Address", 0 after "DCE Address"
  BYTE packetModulo;       // 0x10 modulo 8, 0x20 modulo 128
  WORD packetLength;
  const BYTE* packet;      // information field of an I frame or a FRMR
};

// Checked views of the frame and of the packet of a context.
inline FrameReader FrameOf(const LapbContext& c) { return FrameReader(c.frame, c.frameLength); }
inline FrameReader PacketOf(const LapbContext& c) { return FrameReader(c.packet, c.packetLength); }

// Character set byte of the frame being decoded, from the dump table in use.
inline BYTE CurrentCharacterSet() { return GetDumpTable() == EbcdicDisplayTable ? 1 : 0; }

// LAPB (modulo 8 and 128).
void DecodeLapbFrame(LapbContext& context);
void DecodeLapbFrmr8(LapbContext& context);
void DecodeLapbFrmr128(LapbContext& context);

// X.25 packet layer.
void DecodeX25Packet(LapbContext& context);
void DecodeX25PacketType(LapbContext& context);
void DecodeX25Data(LapbContext& context);
void DecodeX25FlowControl(LapbContext& context);
void DecodeX25Call(LapbContext& context);
void DecodeX25CallAccepted(LapbContext& context);
void DecodeX25Clear(LapbContext& context);
void DecodeX25Reset(LapbContext& context);
void DecodeX25Restart(LapbContext& context);
void DecodeX25DiagnosticPacket(LapbContext& context);

// X.25 addresses, facilities and diagnostics. Offsets count from the packet.
WORD DecodeX25Addresses(WORD offset, LapbContext& context);
WORD DecodeX25TonAddresses(WORD offset, LapbContext& context);
WORD DecodeX25RegistrationAddresses(WORD offset, LapbContext& context);
WORD DecodeX25Facilities(WORD offset, LapbContext& context);
void DecodeX25RegistrationFacilities(WORD offset, LapbContext& context);
void DecodeX25Diagnostic(DisplayRecord* record, BYTE code);

// The reason lines of a frame reject (SDLC, QLLC and LAPF), each after a
// commit of the line before.
void PutRejectReasons(DisplayRecord* record, BYTE reason);

// QLLC frame (also used for QLLC carried in X.25 packets).
WORD DecodeQllcFrame(LapbContext& context);
