// LAP-D, Q.931 and the Q.931 element decoders.
#pragma once

#include "decode/decoders.h"

// What the LAP-D decoder hands to the Q.931 decoder for one frame. Offsets
// count from the frame's first byte.
struct LapdContext {
  FrameReader frame;      // the whole frame
  WORD frameLength = 0;
  BYTE cr = 0;            // byte 0 bit 1
  BYTE sapi = 0;          // byte 0 >> 2
  BYTE tei = 0;           // byte 1 >> 1
  BYTE kind = 0;          // control & 3 (0 or 2: I frame, 1: S frame, 3: U frame)
  BYTE nr = 0;
  BYTE ns = 0;
  BYTE pf = 0;
  BYTE unnumberedType = 0;     // control & 0xEC
  size_t information = 0;      // offset of the information field
  BYTE callReferenceLength = 0;  // filled by DecodeQ931
  size_t messageType = 0;        // offset of the message type octet, filled by DecodeQ931
};

#define LAPD_KIND_S 1
#define LAPD_KIND_U 3

// Message type tables, searched in order.
extern const PairEntry Q931MessageTypes[];
extern const PairEntry Q931EscapeMessageTypes[];
// Element names of codesets 0, 5 and 6.
extern const PairEntry Q931ElementNamesCodeset0[];
extern const PairEntry Q931ElementNamesCodeset5[];
extern const PairEntry Q931ElementNamesCodeset6[];
// Cause values and names; the count leaves out the end entry.
extern const PairEntry Q931Causes[];
extern const WORD Q931CauseCount;
extern const PairEntry MimParameterNames[];

void DecodeQ931(LapdContext& context);
void DecodeQ931Elements(LapdContext& context, size_t walkStart);

// Element decoders: the element's value bytes; TRUE when the coding was
// understood, FALSE for wrong coding (the walk then dumps the element).
BOOL DecodeBearerCapability(const FrameReader& value);  // from octet 4 on
BOOL DecodeHighLayerCompatibility(const FrameReader& value);
BOOL DecodeCause(const FrameReader& value);
BOOL DecodeFacility(const FrameReader& value);
BOOL DecodeManagementInfo(const FrameReader& value);

// One-line field decoders (each ends its line at indent 4).
void PutTransferCapability(BYTE octet);
void PutTypeOfNumber(BYTE octet);
void PutNumberingPlan(BYTE octet);
// Name of a cause value, "Unknown" when it has none.
LPCSTR Q931CauseName(BYTE value);
