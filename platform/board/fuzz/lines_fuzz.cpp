// The line world takes any run of primitives from its hosts without reading
// outside their data: the input is a sequence of records {session, code,
// eight parameter bytes, data length, data}, played against four boards (a
// basic-rate card and a modem card that hold a listening, a calling, a modem,
// a call-control and a modem data profile, a card with a channelised and an
// ATM line, and a card with a synchronous port); some records are network
// peer operations (calls, cables, line profiles, ATM connections, alarms,
// error bursts, generators, dropped watches, the capture window, modem data,
// modem dialling and hanging up).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "board/protocol.h"
#include "lines.h"

using namespace orb::board::detail;
using namespace orb::board::detail::lines;
using namespace orb::board::proto;

namespace {

const USHORT kCodes[] = {MGR_OPEN_STACK, MGR_CLOSE_STACK, MGR_LINK_STACK, MGR_UNLINK_STACK, MGR_IDENT_ACCEPT,
                         MGR_IDENT_REJECT, ISDN_ALERT, SVR_PARAMETERS, STD_DATA_REQ, STD_DATA_ACK, MVIP_REQUEST,
                         DM_CC_CONN_REQ, DM_CC_CONN_ACK, DM_CC_TIMESLOT, DM_CC_DISC_REQ, DM_CC_DISC_ACK,
                         DM_RS232_DTE_SIG, DM_RS232_DCE_REQ, SVR_SIGNAL_ON, SVR_SIGNAL_OFF, SVR_DATA_ACK,
                         SVR_GET_VAR, SVR_SET_VAR, SVR_SIGNAL_ON, SVR_GET_VAR, DM_SET_SEND_ACCM, DM_SET_RECV_ACCM};
const char* const kPlaces[] = {"sr 0", "sr 1", "group 1 1", "group 1 4", "group 2 1", "atm 1", "atm 2", "atm", ""};
const char* const kProtocols[] = {"fr", "x25", "qllc", "sdlc", "atm", "lapd"};
const char* const kUses[] = {"isdn", "channelised", "atm", "frame"};

std::vector<UCHAR> Record(const char* name, USHORT module, const std::vector<UCHAR>& items) {
  std::vector<UCHAR> r(36, 0);
  std::memcpy(r.data(), name, std::strlen(name));
  r[22] = static_cast<UCHAR>(module >> 8);
  r[23] = static_cast<UCHAR>(module);
  r.insert(r.end(), items.begin(), items.end());
  return r;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* in, size_t size) {
  Network net;
  std::string error;
  net.SetLineUses(2, {"channelised", "atm"}, &error);
  net.BoardUp(0, 0x9003, 0);
  net.BoardUp(1, 0x9033, 1);
  net.BoardUp(2, 0x9013, 1);
  net.BoardUp(3, 0x9008, 0);
  Names names;
  names["PL"] = {false, Record("PL", MOD_ISDN, {0x41, 2, 0xFF, 0xFF, 0x21, 4, 0x70, 2, 0x80, '1', 0x61, 1, 0})};
  names["PC"] = {false, Record("PC", MOD_ISDN, {0x01, 4, 0x70, 2, 0x80, '1', 0x46, 1, 2})};
  names["PM"] = {false, Record("PM", 0x0022, {0x07, 1, 1})};
  names["PK"] = {false, Record("PK", 0x0022, {0x07, 1, 0})};
  names["PD"] = {false, Record("PD", 0x0022, {0x61, 1, 1, 0x0E, 1, '1', 0x15, 1, 2})};
  for (const char* s : {"SL=PL", "SC=PC", "SM=PM", "SK=PK+PC|PL", "SD=PD"}) {
    std::string t = s;
    std::vector<UCHAR> text(t.begin(), t.end());
    text.push_back(0);
    names[t.substr(0, 2)] = {true, text};
  }
  std::vector<Msg> out;
  size_t at = 0;
  while (at + 11 <= size) {
    UCHAR session = in[at], pick = in[at + 1];
    UCHAR param[8];
    std::memcpy(param, in + at + 2, 8);
    size_t length = in[at + 10];
    at += 11;
    if (length > size - at) length = size - at;
    std::vector<UCHAR> data(in + at, in + at + length);  // exactly the primitive's data: ASan sees any overrun
    at += length;
    SessionKey key{static_cast<ULONG>(session & 3), static_cast<UCHAR>(session >> 6), static_cast<USHORT>(session & 7)};
    switch (pick % 36) {
      case 18: net.PlaceCall(key.slot, param[0] & 3, "5", "1", data, &error, out); break;
      case 19: net.ClearCall(param[0] & 7, param[1], &error, out); break;
      case 20: net.SendData(param[0] & 7, data, &error, out); break;
      case 21: net.SetCable(key.slot, param[0] & 3, param[1] & 1, &error, out); break;
      case 22: net.Tick(static_cast<std::uint64_t>(param[0]) << 16, out); break;
      case 23: net.SessionGone(key, out); break;
      case 24: net.SetConnection(key.slot, param[0] | (param[1] & 1) << 8, param[2] & 1, &error, out); break;
      case 25:
        net.GenerateOn(key.slot, kPlaces[param[0] % std::size(kPlaces)], kProtocols[param[1] % std::size(kProtocols)],
                       param[2] * 4u, &error);
        break;
      case 26: {
        std::vector<std::string> uses;
        for (UCHAR i = 0; i < param[0] % 3; ++i) uses.push_back(kUses[param[1 + i] % std::size(kUses)]);
        net.SetLineUses(key.slot, uses, &error);
        break;
      }
      case 27: net.SetAlarm(key.slot, param[0] & 3, param[1], param[2] & 1, &error, out); break;
      case 28: net.InjectErrors(key.slot, param[0] & 3, param[1] | param[2] << 8, &error); break;
      case 29: net.DropWatches(key.slot, &error, out); break;
      case 30: net.SetCaptureWindow(1 + param[0] % 16); break;
      case 31: net.ModemData(key.slot, param[0], param[1] & 1, param[2] & 1, data, out); break;
      case 32:  // the board restarts
        net.BoardDown(key.slot, false, out);
        net.BoardUp(key.slot, key.slot == 2 ? 0x9013 : key.slot == 3 ? 0x9008 : key.slot ? 0x9033 : 0x9003, 1);
        break;
      case 34: net.ModemHangUp(key.slot, param[0], param[1], &error, out); break;
      case 35: net.ModemDial(key.slot, "1", &error, out); break;
      default: {
        USHORT code = kCodes[pick % (sizeof kCodes / sizeof kCodes[0])];
        if (code == MGR_OPEN_STACK && data.size() > 2 && data[0] == 'S')
          data = {'S', static_cast<UCHAR>("LCMKD"[data[1] % 5]), 0};  // one of the stacks, mostly
        net.Request(key, code, param, data, names, true, (session & 0x20) ? REF_SRD : REF_GT4, out);
      }
    }
    if (out.size() > 4096) out.clear();
  }
  return 0;
}
