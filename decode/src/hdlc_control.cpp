#include "hdlc_control.h"

bool ReadHdlcControl(const FrameReader& frame, size_t offset, bool modulo128, HdlcControl& control) {
  control = HdlcControl{};
  BYTE c = 0;
  if (!frame.Get8(offset, c)) return false;
  control.first = c;
  control.kind = (c & 1) == 0 ? HDLC_I : (c & 3) == 1 ? HDLC_S : HDLC_U;
  control.octets = 1;
  if (control.kind == HDLC_U) {
    control.pf = (c >> 4) & 1;
    control.unnumbered = c & 0xEC;
    return true;
  }
  if (control.kind == HDLC_S) control.supervisory = c & 0x0C;
  if (modulo128) {
    if (!frame.Get8(offset + 1, control.second)) return false;
    control.octets = 2;
    control.pf = control.second & 1;
    control.nr = control.second >> 1;
    if (control.kind == HDLC_I) control.ns = c >> 1;
  } else {
    control.pf = (c >> 4) & 1;
    control.nr = c >> 5;
    if (control.kind == HDLC_I) control.ns = (c >> 1) & 7;
  }
  return true;
}

const PairEntry HdlcConfigureCommands[] = {
    {0x00, "Clear"},
    {0x02, "Stop Beacon Test"},
    {0x03, "Start Beacon Test"},
    {0x04, "Stop Monitor Mode"},
    {0x05, "Start Monitor Mode"},
    {0x08, "Stop Wrap"},
    {0x09, "Start Wrap"},
    {0x0A, "Stop Self-Test"},
    {0x0B, "Start Self-Test"},
    {0x0C, "Stop Modified Link Test"},
    {0x0D, "Start Modified Link Test"},
    PairTableEnd(),
};
