// The control field of the HDLC family of link layers (LAPB, LAP-D, SDLC and
// LAPF), read once into its fields. Modulo 8 has one control octet; modulo
// 128 has two for I and S frames and keeps one for U frames.
#pragma once

#include <cstddef>

#include "decode/display.h"
#include "decode/frame_reader.h"

enum HdlcKind : BYTE {
  HDLC_I,  // first octet bit 0 clear
  HDLC_S,  // first octet bits 1-0 = 01
  HDLC_U,  // first octet bits 1-0 = 11
};

struct HdlcControl {
  HdlcKind kind = HDLC_I;
  BYTE octets = 0;       // control octets: 2 for modulo 128 I and S frames, else 1
  BYTE first = 0;        // the control octets as captured (second 0 when there is one)
  BYTE second = 0;
  BYTE ns = 0;           // N(S) of I frames
  BYTE nr = 0;           // N(R) of I and S frames
  BYTE pf = 0;           // the poll/final bit
  BYTE supervisory = 0;  // S frames: the type bits, first & 0x0C (0x00 RR, 0x04 RNR, 0x08 REJ)
  BYTE unnumbered = 0;   // U frames: the modifier bits, first & 0xEC
};

// Reads the control field at offset of a frame; false when the frame ends
// inside it.
bool ReadHdlcControl(const FrameReader& frame, size_t offset, bool modulo128, HdlcControl& control);

// Configure (CFGR) commands of SDLC and LAPF, by the octet after the control
// field; without a fallback text (each decoder gives its own).
extern const PairEntry HdlcConfigureCommands[];
