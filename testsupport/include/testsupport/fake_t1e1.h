// A T1/E1 board played in the test process for the line tools' window
// tests: adapter 0 is a K511-2P-PRI whose two ports answer their DS1
// variables from the test's function, the module probes are refused (so
// both ports use module 16), and no other adapter is there.
#pragma once

#include <functional>

#include "testsupport/fake_hostapi.h"

// value(group, variable, port from 1) -> the 16-bit value, or -1 to refuse.
using Ds1Values = std::function<int(BYTE group, BYTE variable, BYTE port)>;

inline void AnswerLikeAT1E1Board(FakeHostApi& f, const FakePrim& p, const Ds1Values& value) {
  if (p.code == MGR_OPEN_USER && !p.data.empty()) {
    f.Deliver(Prim(MGR_USER_ERR, p.session, {}, {0x7F, 0x01, 0, 21, 0, 0}));
    return;
  }
  if (p.code != SVR_GET_VAR) {
    AnswerLikeABoard(f, p);
    return;
  }
  FakePrim a;
  a.session = p.session;
  std::memcpy(a.param, p.param, 8);
  int v = -1;
  if (p.param[0] == 127 && p.param[1] == 1) {
    a.code = SVR_VAR_IS;
    a.data = {0x00, 0x00, 0x90, 0x33};
    f.Deliver(a);
    return;
  }
  if (p.param[0] == 127 && p.param[1] == 2) {
    a.code = SVR_VAR_IS;
    a.data = {0x00, 0x01, 0x02, 0x03};
    f.Deliver(a);
    return;
  }
  if (p.param[0] == 16 && p.param[1] == 3 && p.param[3] == 1) v = value(p.param[2], p.param[4], p.param[5]);
  if (v < 0) {
    a.code = SVR_GET_VAR | ERR_BIT;
    a.data = {0xFF, 0xE2};
  } else {
    a.code = SVR_VAR_IS;
    a.data = {static_cast<BYTE>(v >> 8), static_cast<BYTE>(v)};
  }
  f.Deliver(a);
}
