// PPP and its link control, network control, authentication and link
// quality protocols.
#pragma once

#include "decode/decoders.h"

// What DecodePpp hands to the packet decoders, one per frame. Offsets count
// from the frame's first byte.
struct PppContext {
  WORD frameLength = 0;
  FrameReader frame;
  size_t packet = 0;      // first byte of the packet being decoded
  size_t field = 0;       // first byte after the packet's 4-byte header
  WORD protocol = 0;      // the PPP protocol number
  WORD headerLength = 0;  // bytes before the packet: 1 to 4
};

#define PPP_LCP 0xC021
#define PPP_IPCP 0x8021
#define PPP_IPXCP 0x802B
#define PPP_PAP 0xC023
#define PPP_LQR 0xC025
#define PPP_SPAP 0xC027
#define PPP_CHAP 0xC223

extern const PairEntry PppProtocolNames[];

using LcpOptionDecoder = void (*)(PppContext& context, const FrameReader& option);
extern const LcpOptionDecoder LcpOptionDecoders[22];

void DecodePppControlPacket(PppContext& context);
void DecodeLcpOptions(PppContext& context);
void DecodeIpcpOptions(PppContext& context);
void DecodeIpxcpOptions(PppContext& context);
void DecodePap(PppContext& context);
void DecodeShivaPap(PppContext& context);
void DecodeChap(PppContext& context);
void DecodeChapMessage(PppContext& context);
void DecodeLqr(PppContext& context);

// Writes the warning for a packet whose header or fixed fields run past the
// frame's end and dumps what there is; false when that happened.
bool PppPacketHolds(const PppContext& context, size_t offset, size_t count);
