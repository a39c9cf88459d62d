// The DCB as the serial interface's records, and the mode texts of BuildCommDCB.
#include <gtest/gtest.h>

#include "win32/comm.h"
#include "win32/error.h"

namespace {

using orb::win32::comm::FromDcb;
using orb::win32::comm::SerialRecords;
using orb::win32::comm::ToDcb;

TEST(CommDcb, HandshakesAndFlowBecomeTheirBits) {
  struct Row {
    const char* what;
    void (*set)(DCB&);
    DWORD control, flow;
  } rows[] = {
      {"nothing", [](DCB&) {}, 0, 0},
      {"DTR on", [](DCB& d) { d.fDtrControl = DTR_CONTROL_ENABLE; }, 0x01, 0},
      {"DTR handshake", [](DCB& d) { d.fDtrControl = DTR_CONTROL_HANDSHAKE; }, 0x02, 0},
      {"CTS out", [](DCB& d) { d.fOutxCtsFlow = 1; }, 0x08, 0},
      {"DSR out", [](DCB& d) { d.fOutxDsrFlow = 1; }, 0x10, 0},
      {"DSR sensitive", [](DCB& d) { d.fDsrSensitivity = 1; }, 0x40, 0},
      {"abort on error", [](DCB& d) { d.fAbortOnError = 1; }, 0x80000000u, 0},
      {"XON/XOFF out", [](DCB& d) { d.fOutX = 1; }, 0, 0x01},
      {"XON/XOFF in", [](DCB& d) { d.fInX = 1; }, 0, 0x02},
      {"error char", [](DCB& d) { d.fErrorChar = 1; }, 0, 0x04},
      {"null stripping", [](DCB& d) { d.fNull = 1; }, 0, 0x08},
      {"RTS on", [](DCB& d) { d.fRtsControl = RTS_CONTROL_ENABLE; }, 0, 0x40},
      {"RTS handshake", [](DCB& d) { d.fRtsControl = RTS_CONTROL_HANDSHAKE; }, 0, 0x80},
      {"RTS toggle", [](DCB& d) { d.fRtsControl = RTS_CONTROL_TOGGLE; }, 0, 0xC0},
      {"continue on XOFF", [](DCB& d) { d.fTXContinueOnXoff = 1; }, 0, 0x80000000u},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    DCB d{};
    d.BaudRate = 115200;
    d.ByteSize = 7;
    d.Parity = EVENPARITY;
    d.StopBits = TWOSTOPBITS;
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    d.XonLim = 100;
    d.XoffLim = 50;
    r.set(d);
    SerialRecords s = FromDcb(d, 0x7E);
    EXPECT_EQ(s.ControlHandShake, r.control);
    EXPECT_EQ(s.FlowReplace, r.flow);
    EXPECT_EQ(s.BaudRate, 115200u);
    EXPECT_EQ(s.WordLength, 7);
    EXPECT_EQ(s.Parity, EVENPARITY);
    EXPECT_EQ(s.StopBits, TWOSTOPBITS);
    EXPECT_EQ(s.BreakChar, 0x7E);
    EXPECT_EQ(s.XonLimit, 100);
    // And back.
    DCB back = ToDcb(s);
    EXPECT_EQ(FromDcb(back, 0x7E).ControlHandShake, r.control);
    EXPECT_EQ(FromDcb(back, 0x7E).FlowReplace, r.flow);
    EXPECT_EQ(back.fBinary, 1u);
    EXPECT_EQ(back.fParity, 1u);
    EXPECT_EQ(back.DCBlength, sizeof(DCB));
  }
}

TEST(CommDcb, BuildCommDcbReadsBothForms) {
  DCB d{};
  ASSERT_TRUE(BuildCommDCBA("COM3:9600,e,7,2", &d));
  EXPECT_EQ(d.BaudRate, 9600u);
  EXPECT_EQ(d.Parity, EVENPARITY);
  EXPECT_EQ(d.ByteSize, 7);
  EXPECT_EQ(d.StopBits, TWOSTOPBITS);
  EXPECT_EQ(d.fParity, 1u);

  ASSERT_TRUE(BuildCommDCBA("96,n,8,1,p", &d));
  EXPECT_EQ(d.BaudRate, 9600u);
  EXPECT_EQ(d.Parity, NOPARITY);
  EXPECT_EQ(d.fOutxCtsFlow, 1u);
  EXPECT_EQ(d.fRtsControl, static_cast<DWORD>(RTS_CONTROL_HANDSHAKE));

  DCB n{};
  ASSERT_TRUE(BuildCommDCBA("baud=115200 parity=N data=8 stop=1 octs=on rts=hs dtr=on xon=off", &n));
  EXPECT_EQ(n.BaudRate, 115200u);
  EXPECT_EQ(n.ByteSize, 8);
  EXPECT_EQ(n.StopBits, ONESTOPBIT);
  EXPECT_EQ(n.fOutxCtsFlow, 1u);
  EXPECT_EQ(n.fRtsControl, static_cast<DWORD>(RTS_CONTROL_HANDSHAKE));
  EXPECT_EQ(n.fDtrControl, static_cast<DWORD>(DTR_CONTROL_ENABLE));
  ASSERT_TRUE(BuildCommDCBA("stop=1.5", &n));
  EXPECT_EQ(n.StopBits, ONE5STOPBITS);
  EXPECT_EQ(n.BaudRate, 115200u);  // what the text does not name stays

  for (const char* bad : {"", "COM", "9600,q,8,1", "9600,n,9,1", "9600,n,8,3", "baud=fast", "speed=9600",
                          "parity=n data=4", "9600,n,8,1,z", "dtr=maybe"}) {
    SCOPED_TRACE(bad);
    DCB keep{};
    keep.BaudRate = 1234;
    SetLastError(0);
    EXPECT_FALSE(BuildCommDCBA(bad, &keep));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(keep.BaudRate, 1234u);
  }
}

}  // namespace
