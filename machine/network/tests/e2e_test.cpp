// A call end to end: the kernel host runs the default machine in this
// process; a program of the machine (this binary started again) listens on
// card 0 through the host-API library, the network peer calls its number
// over the kernel host's socket, the program accepts, 10,000 bytes go each
// way, and the network clears with cause 16.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "decode/dispatch.h"
#include "decode/testing/corpus.h"
#include "decode/testing/decode_text.h"

#include "board/network.h"
#include "host/host.h"
#include "network/peer.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "testsupport/peer.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "gt4api/gt4api.h"
#include "runtime/primcodes.h"
#include "win32/comm.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/handle.h"
#include "win32/sync.h"

namespace {

using Bytes = std::vector<BYTE>;
constexpr const char* kRole = "ORB_NETWORK_E2E_ROLE";
constexpr const char* kFramesFile = "ORB_NETWORK_E2E_FRAMES";
constexpr size_t kBytes = 10000, kFrame = 1000;

BYTE Pattern(size_t i, int seed) { return static_cast<BYTE>(i * 31 + seed + i / 251); }

// ---- the program of the machine ---------------------------------------------------------------

struct Prim {
  WORD code = 0, session = 0;
  BYTE param[8] = {};
  Bytes data;
  int pieces = 0;  // reads it took: one per fragment of the board's data
};

bool Send(GT4_HANDLE c, WORD code, const Bytes& data, BYTE flags = 0, BYTE ack = 0, WORD session = 1) {
  GT4_PRIM_DESC d{};
  d.Code = code;
  d.Session = session;
  d.Param[7] = ack;
  d.Length = static_cast<WORD>(data.size());
  d.Data = data.empty() ? nullptr : const_cast<BYTE*>(data.data());
  d.Flags = flags;
  return GT4SendPrim(c, &d, sizeof d) != FALSE;
}

bool Receive(GT4_HANDLE c, Prim& p) {
  p = Prim{};
  p.pieces = 0;
  Bytes room(4096);
  for (;;) {
    GT4_PRIM_DESC d{};
    d.Session = GT4_NO_SESSION;
    d.Length = static_cast<WORD>(room.size());
    d.Data = room.data();
    if (!GT4GetPrim(c, &d, sizeof d, nullptr)) return false;
    p.code = d.Code;
    p.session = d.Session;
    std::memcpy(p.param, d.Param, 8);
    p.data.insert(p.data.end(), room.begin(), room.begin() + d.Length);
    ++p.pieces;
    if ((d.Flags & 3) == 0) return true;
  }
}

// Receives until `code`; data indications on the way are kept and acknowledged.
bool Await(GT4_HANDLE c, WORD code, Prim& p, Bytes* data = nullptr) {
  for (int i = 0; i < 200; ++i) {
    if (!Receive(c, p)) return false;
    if (p.code == STD_DATA_IND && data) {
      data->insert(data->end(), p.data.begin(), p.data.end());
      if (!Send(c, STD_DATA_ACK, {}, 0, 1)) return false;
      if (code == STD_DATA_IND) return true;
      continue;
    }
    if (p.code == code) return true;
  }
  return false;
}

Bytes Record(const char* name, const Bytes& items) {
  Bytes r(36 + items.size(), 0);
  std::memcpy(r.data(), name, std::strlen(name));
  r[23] = 0x10;  // ISDN
  r[25] = 1;     // incoming
  std::copy(items.begin(), items.end(), r.begin() + 36);
  return r;
}
Bytes Text(const char* s) { return Bytes(s, s + std::strlen(s) + 1); }

// Sends the pattern of seed 1 in frames and takes the network's pattern of
// seed 2, both kBytes long: 0 when all went, 1 a send failed, 2 a receive,
// 3 the bytes were not the pattern.
int Exchange(GT4_HANDLE c) {
  for (size_t at = 0; at < kBytes; at += kFrame) {
    Bytes frame(kFrame);
    for (size_t i = 0; i < kFrame; ++i) frame[i] = Pattern(at + i, 1);
    if (!Send(c, STD_DATA_REQ, frame)) return 1;
  }
  Bytes got;
  Prim p;
  while (got.size() < kBytes)
    if (!Await(c, STD_DATA_IND, p, &got)) return 2;
  for (size_t i = 0; i < got.size(); ++i)
    if (got.size() != kBytes || got[i] != Pattern(i, 2)) return 3;
  return 0;
}

int Listener() {
  GT4_HANDLE c = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
  if (!c) return 10;
  Prim p;
  if (!Send(c, MGR_OPEN_USER, {0xFF, 0xFF, 0, 0}) || !Await(c, MGR_OPEN_USER, p)) return 11;
  // Port 0 answers its number 200 with 64 kbit/s data, after identification.
  Bytes items = {0x41, 2, 0, 0xFF, 0x21, 10, 0x70, 4, 0x80, '2', '0', '0', 0x04, 2, 0x88, 0x90, 0x61, 1, 0};
  if (!Send(c, MGR_ADD_PROFILE, Record("PISDN_E2E", items)) || !Await(c, 0x7F0A, p)) return 12;
  if (!Send(c, MGR_ADD_PROFILE_STACK, Text("SISDN_E2E=PISDN_E2E")) || !Await(c, 0x7F0B, p)) return 13;
  if (!Send(c, MGR_OPEN_STACK, Text("SISDN_E2E")) || !Await(c, MGR_OPEN_STACK, p)) return 14;
  if (!Send(c, MGR_LINK_STACK, {0, 1}) || !Await(c, MGR_LINK_STACK, p)) return 15;
  HANDLE listening = OpenEventA(EVENT_MODIFY_STATE, FALSE, "NetworkE2eListening");
  if (!listening || !SetEvent(listening)) return 16;

  if (!Await(c, MGR_SUBMIT_IDENT, p) || p.data.size() < 132) return 20;
  if (p.pieces != 3) return 25;  // module list, token, SETUP
  Bytes first(p.data.begin(), p.data.begin() + 4), token(p.data.begin() + 4, p.data.begin() + 132);
  if (first[0] != 0 || first[1] != 0x10) return 21;
  if (!Send(c, MGR_IDENT_ACCEPT, first, 1) || !Send(c, MGR_IDENT_ACCEPT, token)) return 22;
  if (!Await(c, MGR_STACK_ACTIVE, p) || !Await(c, MGR_STACK_TRAFFIC_ON, p) || !Await(c, ISDN_PARAMETERS, p))
    return 23;
  if (p.data != Bytes{0x01, 0x02, 0, 1}) return 24;
  if (int e = Exchange(c)) return 30 + e;
  Bytes got;
  if (!Await(c, MGR_STACK_UNLINKED, p, &got)) return 40;
  if ((p.param[4] << 8 | p.param[5]) != 6 || (p.param[6] << 8 | p.param[7]) != 16) return 41;
  return GT4CloseClient(c) ? 0 : 50;
}

// Opens a user on the adapter, adds the profile and its stack, opens the
// stack and links it (1 listen, 2 call).
int Prepare(GT4_HANDLE c, BYTE adapter, const char* profile, const Bytes& items, BYTE direction, WORD link) {
  Prim p;
  Bytes record = Record(profile, items);
  record[25] = direction;
  std::string stack = std::string("S") + (profile + 1);
  std::string definition = stack + "=" + profile;
  if (!Send(c, MGR_OPEN_USER, {0xFF, 0xFF, 0, adapter}) || !Await(c, MGR_OPEN_USER, p)) return 1;
  if (!Send(c, MGR_ADD_PROFILE, record) || !Await(c, 0x7F0A, p)) return 2;
  if (!Send(c, MGR_ADD_PROFILE_STACK, Text(definition.c_str())) || !Await(c, 0x7F0B, p)) return 3;
  if (!Send(c, MGR_OPEN_STACK, Text(stack.c_str())) || !Await(c, MGR_OPEN_STACK, p)) return 4;
  if (!Send(c, MGR_LINK_STACK, {0, static_cast<BYTE>(link)}) || !Await(c, MGR_LINK_STACK, p)) return 5;
  return 0;
}

// A call from card 1 to a listener of card 0, both through the library: the
// board of card 1 routes it to card 0's board.
int CrossCards() {
  GT4_HANDLE a = GT4OpenClient(GT4_MODE_WAIT, 0, 0), b = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
  if (!a || !b) return 10;
  Bytes listen = {0x41, 2, 0, 0xFF, 0x21, 6, 0x70, 4, 0x80, '2', '0', '0', 0x61, 1, 0};
  Bytes call = {0x01, 6, 0x70, 4, 0x80, '2', '0', '0'};
  if (int e = Prepare(a, 0, "PISDN_IN", listen, 1, 1)) return 10 + e;
  if (int e = Prepare(b, 1, "PISDN_OUT", call, 2, 2)) return 20 + e;
  Prim p;
  if (!Await(a, MGR_SUBMIT_IDENT, p) || p.pieces != 3 || p.data.size() < 132) return 30;
  if (!Send(a, MGR_IDENT_ACCEPT, Bytes(p.data.begin(), p.data.begin() + 132))) return 31;
  for (GT4_HANDLE c : {a, b}) {
    if (!Await(c, MGR_STACK_ACTIVE, p) || !Await(c, MGR_STACK_TRAFFIC_ON, p) || !Await(c, ISDN_PARAMETERS, p))
      return 32;
    if (p.data != Bytes{0x01, 0x02, 0, 1}) return 33;  // card 0 BRI port 0 B1; card 1 E1 port 0 timeslot 1
  }
  Bytes sent;
  for (int i = 0; i < 3; ++i) {
    Bytes frame(1000);
    for (size_t k = 0; k < frame.size(); ++k) frame[k] = Pattern(sent.size() + k, 3);
    sent.insert(sent.end(), frame.begin(), frame.end());
    if (!Send(b, STD_DATA_REQ, frame)) return 40;
  }
  Bytes got;
  while (got.size() < sent.size())
    if (!Await(a, STD_DATA_IND, p, &got)) return 41;
  if (got != sent) return 42;
  if (!Send(a, STD_DATA_REQ, {'o', 'k'})) return 43;
  got.clear();
  if (!Await(b, STD_DATA_IND, p, &got) || got != Bytes{'o', 'k'}) return 44;
  if (!Send(b, 0x7F04, {}) || !Await(b, MGR_STACK_UNLINKED, p)) return 50;
  if (!Await(a, MGR_STACK_UNLINKED, p) || (p.param[4] << 8 | p.param[5]) != 6 || (p.param[6] << 8 | p.param[7]) != 16)
    return 51;
  return GT4CloseClient(a) && GT4CloseClient(b) ? 0 : 60;
}

bool SendTo(GT4_HANDLE c, WORD code, const Bytes& address, const Bytes& data) {
  GT4_PRIM_DESC d{};
  d.Code = code;
  d.Session = 1;
  if (!address.empty()) std::memcpy(d.Param, address.data(), std::min<size_t>(8, address.size()));
  d.Length = static_cast<WORD>(data.size());
  d.Data = data.empty() ? nullptr : const_cast<BYTE*>(data.data());
  return GT4SendPrim(c, &d, sizeof d) != FALSE;
}

// Captures card 0's first D channel while a listener of the same card is
// called and cleared: every frame, acknowledged as it comes, goes to the file
// as "<direction byte> <hex>" once the call's RELEASE COMPLETE is in.
int Capturer() {
  GT4_HANDLE cap = GT4OpenClient(GT4_MODE_WAIT, 0, 0), l = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
  if (!cap || !l) return 10;
  Prim p;
  if (!Send(cap, MGR_OPEN_USER, {0xFF, 0xFF, 0, 0}) || !Await(cap, MGR_OPEN_USER, p)) return 11;
  if (!Send(cap, SVR_OPEN_USER, {}) || !Await(cap, SVR_OPEN_USER, p)) return 12;
  for (BYTE direction : {2, 1})
    if (!SendTo(cap, SVR_SIGNAL_ON, {0x10, 1, 1, direction}, {0, 3, 3}) || !Await(cap, SVR_SIGNAL_STAT_ON, p))
      return 13;
  Bytes listen = {0x41, 2, 0, 0xFF, 0x21, 6, 0x70, 4, 0x80, '2', '0', '0', 0x61, 1, 1};
  if (int e = Prepare(l, 0, "PCAP_IN", listen, 1, 1)) return 20 + e;
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, "CaptureE2eReady");
  HANDLE linkSeen = OpenEventA(EVENT_MODIFY_STATE, FALSE, "CaptureE2eLinkSeen");
  if (!ready || !linkSeen || !SetEvent(ready)) return 30;
  std::ostringstream text;
  size_t frames = 0;
  for (bool done = false; !done;) {
    // A frame the board could not send is gone for good: the capture has
    // failed, and waiting on would wait for a frame that never comes.
    if (!Receive(cap, p) || p.code == SVR_DATA_LOST) return 40;
    if (p.code != SVR_SIGNAL) continue;
    if (!SendTo(cap, SVR_DATA_ACK, {}, {})) return 41;
    text << int{p.param[3]};
    for (BYTE b : p.data) {
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02X", b);
      text << hex;
    }
    text << "\n";
    if (++frames == 4 && !SetEvent(linkSeen)) return 42;  // TEI request and assignment, SABME, UA
    done = p.data.size() >= 8 && (p.data[2] & 1) == 0 && p.data.back() == 0x5A;
  }
  std::ofstream out(std::getenv(kFramesFile));
  out << text.str();
  out.close();
  if (!out) return 50;
  return GT4CloseClient(cap) && GT4CloseClient(l) ? 0 : 60;
}

// Watches the ATM line of card 1 (given to the ATM module by the network
// peer): connection 4's state and connection 1's packets both ways. Every
// indication, acknowledged as it comes, goes to the file as "<address bytes
// 1-3> <hex>" once connection 4 is up and four packets of connection 1 are in.
int AtmCapturer() {
  GT4_HANDLE cap = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
  if (!cap) return 10;
  Prim p;
  if (!Send(cap, MGR_OPEN_USER, {0xFF, 0xFF, 0, 1}) || !Await(cap, MGR_OPEN_USER, p)) return 11;
  if (!Send(cap, SVR_OPEN_USER, {}) || !Await(cap, SVR_OPEN_USER, p)) return 12;
  if (!SendTo(cap, SVR_GET_VAR, {0x24, 4, 3, 1}, {}) || !Await(cap, SVR_VAR_IS, p) || p.data != Bytes{0, 4}) return 13;
  struct Watch {
    Bytes address;
    BYTE mode;
  } watches[] = {{{0x24, 5, 3, 4}, 2}, {{0x24, 5, 2, 1}, 3}, {{0x24, 5, 1, 1}, 3}};
  for (const Watch& w : watches)
    if (!SendTo(cap, SVR_SIGNAL_ON, w.address, {0, 3, w.mode}) || !Await(cap, SVR_SIGNAL_STAT_ON, p)) return 14;
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, "AtmE2eReady");
  if (!ready || !SetEvent(ready)) return 30;
  std::ostringstream text;
  bool up = false;
  int packets = 0;
  while (!up || packets < 4) {
    if (!Receive(cap, p) || p.code == SVR_DATA_LOST) return 40;
    if (p.code != SVR_SIGNAL) continue;
    if (!SendTo(cap, SVR_DATA_ACK, {}, {})) return 41;
    text << int{p.param[1]} << " " << int{p.param[2]} << " " << int{p.param[3]};
    for (BYTE b : p.data) {
      char hex[4];
      std::snprintf(hex, sizeof hex, " %02X", b);
      text << hex;
    }
    text << "\n";
    if (p.param[2] == 3) up = p.data == Bytes{0, 1};
    else ++packets;
  }
  std::ofstream out(std::getenv(kFramesFile));
  out << text.str();
  out.close();
  if (!out) return 50;
  return GT4CloseClient(cap) ? 0 : 60;
}


Bytes Words(std::initializer_list<DWORD> words) {
  Bytes b;
  for (DWORD w : words)
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<BYTE>(w >> (24 - 8 * i)));
  return b;
}

// Opens a user on card 2 and a stack of the digital-modem module on it.
int ModemStack(GT4_HANDLE c, const char* profile, const Bytes& items, WORD link) {
  Prim p;
  Bytes record = Record(profile, items);
  record[23] = 0x22;
  record[25] = static_cast<BYTE>(link);
  std::string stack = std::string("S") + (profile + 1);
  if (!Send(c, MGR_OPEN_USER, {0xFF, 0xFF, 0, 2}) || !Await(c, MGR_OPEN_USER, p)) return 1;
  if (!Send(c, MGR_ADD_PROFILE, record) || !Await(c, 0x7F0A, p)) return 2;
  if (!Send(c, MGR_ADD_PROFILE_STACK, Text((stack + "=" + profile).c_str())) || !Await(c, 0x7F0B, p)) return 3;
  if (!Send(c, MGR_OPEN_STACK, Text(stack.c_str())) || !Await(c, MGR_OPEN_STACK, p)) return 4;
  if (!Send(c, MGR_LINK_STACK, {0, static_cast<BYTE>(link)}) || !Await(c, MGR_LINK_STACK, p)) return 5;
  return 0;
}

// The call manager's part and a modem's data session: card 0 takes the
// network's call to 200 on port 0 (B1), a modem of card 2 is offered it over
// the call-control stack, the MVIP bus joins B1 to the modem's resource slot
// 3, and the data session of card 2 carries the call's data both ways.
int BankModem() {
  GT4_HANDLE net = GT4OpenClient(GT4_MODE_WAIT, 0, 0), cc = GT4OpenClient(GT4_MODE_WAIT, 0, 0),
             data = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
  if (!net || !cc || !data) return 10;
  Bytes listen = {0x41, 2, 0, 0xFF, 0x21, 6, 0x70, 4, 0x80, '2', '0', '0', 0x61, 1, 0};
  if (int e = Prepare(net, 0, "PISDN_BANK", listen, 1, 1)) return 10 + e;
  if (int e = ModemStack(cc, "PDM_CC", {0x07, 1, 0}, 2)) return 20 + e;
  if (int e = ModemStack(data, "PDM_DATA", {0x27, 1, 1, 0x15, 1, 8, 0x61, 1, 1}, 1)) return 30 + e;
  Prim p;
  if (!Await(cc, 0x7F08, p)) return 39;  // the call-control stack runs
  HANDLE listening = OpenEventA(EVENT_MODIFY_STATE, FALSE, "NetworkE2eListening");
  if (!listening || !SetEvent(listening)) return 40;

  if (!Await(net, MGR_SUBMIT_IDENT, p) || p.pieces != 3 || p.data.size() < 132) return 41;
  Bytes offer(p.data.begin(), p.data.begin() + 132);
  if (!Send(cc, DM_CC_CONN_REQ, {0x10, 1, 0x80, 0x0D, 1, 2, 0x0E, 3, '2', '0', '0'}) || !Await(cc, DM_CC_CONN_CNF, p) ||
      p.data != Bytes{0x10, 1, 0x80, 0x11, 1, 0})
    return 42;
  if (!Send(net, MGR_IDENT_ACCEPT, offer) || !Await(net, ISDN_PARAMETERS, p) || p.data != Bytes{0x01, 0x02, 0, 1})
    return 43;
  // B1 of port 0 is local stream 0 slot 0; bus slot 9 of streams 0 and 1 carries it both ways.
  const DWORD joins[4][5] = {{0, 0, 1, 9, 0}, {0, 1, 1, 0, 9}, {2, 0, 0, 9, 3}, {2, 1, 7, 3, 9}};
  for (const auto& j : joins) {
    GT4_HANDLE on = j[0] == 0 ? net : cc;
    Bytes request = j[1] == 0 ? Words({259, 0, 36, 0, j[2], j[3], 2, 1, j[0] == 0 ? 0u : 6u, j[4], 0})
                              : Words({259, 0, 36, 1, j[2], j[3], 2, 0, j[0] == 0 ? 0u : 1u, j[4], 0});
    if (!Send(on, MVIP_REQUEST, request) || !Await(on, MVIP_REQUEST, p) || p.data.size() < 8 || p.data[7] != 0)
      return 44;
  }
  if (!Send(cc, DM_CC_TIMESLOT, {0x10, 1, 0x80, 0x12, 1, 7})) return 45;
  if (!Await(data, MGR_STACK_ACTIVE, p) || !Await(data, MGR_STACK_TRAFFIC_ON, p) || !Await(data, DM_PARAMETERS, p))
    return 46;
  if (p.data != Bytes{0x35, 4, 0, 0, 0xFA, 0x00}) return 47;  // 64000 bit/s for a 64 kbit/s data call
  if (int e = Exchange(data)) return 50 + e;
  // The network clears: card 0's session hears it, the call manager lets the modem go.
  if (!Await(net, MGR_STACK_UNLINKED, p)) return 60;
  if (!Send(cc, DM_CC_DISC_REQ, {0x10, 1, 0x80, 0x11, 1, 16}) || !Await(cc, DM_CC_DISC_CNF, p)) return 61;
  if (!Await(data, MGR_STACK_UNLINKED, p)) return 62;
  if ((p.param[0] << 8 | p.param[1]) != 0x22 || (p.param[4] << 8 | p.param[5]) != 6 || (p.param[6] << 8 | p.param[7]) != 16)
    return 63;
  return GT4CloseClient(net) && GT4CloseClient(cc) && GT4CloseClient(data) ? 0 : 70;
}

// A WAN modem link's call as the WAN driver places it: a per-call profile
// "OWANDM_1" of the digital-modem module with the number in item 0x0E,
// opened by its bare name and linked outgoing; no call manager runs, so a
// modem of card 2 calls on the card's own lines.
int ModemLink() {
  GT4_HANDLE c = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
  if (!c) return 10;
  Prim p;
  Bytes record = Record("OWANDM_1", {0x27, 1, 1, 0x15, 1, 8, 0x0E, 4, '7', '7', '7', '7'});
  record[23] = 0x22;
  record[25] = 2;
  if (!Send(c, MGR_OPEN_USER, {0xFF, 0xFF, 0, 2}) || !Await(c, MGR_OPEN_USER, p)) return 11;
  if (!Send(c, MGR_ADD_PROFILE, record) || !Await(c, 0x7F0A, p)) return 12;
  if (!Send(c, MGR_OPEN_STACK, Text("OWANDM_1")) || !Await(c, MGR_OPEN_STACK, p)) return 13;
  if (!Send(c, MGR_LINK_STACK, {0, 2}) || !Await(c, MGR_LINK_STACK, p)) return 14;
  if (!Await(c, MGR_STACK_ACTIVE, p) || !Await(c, MGR_STACK_TRAFFIC_ON, p)) return 15;
  if (!Await(c, 0x2240, p) || p.data != Bytes{0x35, 4, 0, 0, 0x83, 0x40}) return 16;  // 33600 bit/s
  if (int e = Exchange(c)) return 20 + e;
  if (!Await(c, MGR_STACK_UNLINKED, p)) return 30;
  if ((p.param[0] << 8 | p.param[1]) != 0x22 || (p.param[6] << 8 | p.param[7]) != 16) return 31;
  return GT4CloseClient(c) ? 0 : 40;
}

// A listener of card 0 that the board answers by itself; the network then
// removes the port's TEI: the program hears its call cleared with cause 129.
int TeiLoss() {
  GT4_HANDLE c = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
  if (!c) return 10;
  Bytes listen = {0x41, 2, 0, 0xFF, 0x21, 6, 0x70, 4, 0x80, '2', '0', '0', 0x61, 1, 1};
  if (int e = Prepare(c, 0, "PISDN_TEI", listen, 1, 1)) return 10 + e;
  HANDLE listening = OpenEventA(EVENT_MODIFY_STATE, FALSE, "NetworkE2eListening");
  if (!listening || !SetEvent(listening)) return 20;
  Prim p;
  if (!Await(c, MGR_STACK_TRAFFIC_ON, p)) return 21;
  if (!Await(c, MGR_STACK_UNLINKED, p)) return 22;
  if ((p.param[0] << 8 | p.param[1]) != 0x10 || (p.param[4] << 8 | p.param[5]) != 6 ||
      (p.param[6] << 8 | p.param[7]) != 129)
    return 23;
  return GT4CloseClient(c) ? 0 : 30;
}

// What the modem behind COM3 says, read until `text` comes (at most 20 s).
bool ReadUntil(HANDLE port, const std::string& text, std::string* said) {
  for (int i = 0; i < 40 && said->find(text) == std::string::npos; ++i) {
    char buffer[256];
    DWORD got = 0;
    if (!ReadFile(port, buffer, sizeof buffer, &got, nullptr)) return false;
    said->append(buffer, got);
  }
  return said->find(text) != std::string::npos;
}
bool Type(HANDLE port, const std::string& line) {
  DWORD put = 0;
  return WriteFile(port, line.data(), static_cast<DWORD>(line.size()), &put, nullptr) && put == line.size();
}

// A program dials through the COM-port driver's modem; the network lets the
// call ring, and the modem gives up after its S7 seconds with NO CARRIER.
int ComModem() {
  HANDLE port = CreateFileA("\\\\.\\COM3", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (port == INVALID_HANDLE_VALUE) return 10;
  COMMTIMEOUTS t{};
  t.ReadIntervalTimeout = 50;
  t.ReadTotalTimeoutConstant = 500;
  if (!SetCommTimeouts(port, &t)) return 11;
  std::string said;
  if (!Type(port, "ATE0 S7=2\r") || !ReadUntil(port, "OK", &said)) return 12;
  said.clear();
  if (!Type(port, "ATD5551234\r") || !ReadUntil(port, "NO CARRIER", &said)) return 13;
  if (said.find("CONNECT") != std::string::npos) return 14;
  return CloseHandle(port) ? 0 : 20;
}

const int g_role = [] {
  if (const char* role = std::getenv(kRole)) {
    std::string r = role;
    _exit(r == "listener"  ? Listener()
          : r == "cross"   ? CrossCards()
          : r == "capture" ? Capturer()
          : r == "atm"     ? AtmCapturer()
          : r == "bank"    ? BankModem()
          : r == "wandm"   ? ModemLink()
          : r == "tei"     ? TeiLoss()
          : r == "commodem" ? ComModem()
                           : 99);
  }
  return 0;
}();

// ---- the test: the kernel host and the network peer ------------------------------------------------

// The program's exit status; one that does not end within the common bound
// is killed and counts as -1, so a stuck program fails the test.
int Wait(pid_t pid) {
  int status = 0;
  if (!orb::test::Eventually([&] { return waitpid(pid, &status, WNOHANG) == pid; })) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string HexOf(size_t n, int seed) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    BYTE b = Pattern(i, seed);
    s += d[b >> 4];
    s += d[b & 15];
  }
  return s;
}

class NetworkEndToEnd : public ::testing::Test {
 protected:
  // How the program ended, when it has.
  std::string Ended() {
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, WNOHANG) == pid) {
      pid = -1;
      return "the program ended with " + std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
    }
    return "the program runs";
  }
  // The hex of what the network received on the call, once it holds `n` bytes.
  std::string Received(const std::string& id, size_t n) {
    std::string got;
    std::vector<std::string> answer;
    bool all = orb::test::Eventually([&] {
      if (!peer->Command("received " + id, &answer) || answer.size() != 1) return false;
      size_t colon = answer[0].find(": ", answer[0].find("bytes"));
      if (colon != std::string::npos)
        for (char ch : answer[0].substr(colon + 2))
          if (ch != ' ') got += ch;
      return got.size() >= 2 * n;
    });
    if (all) return got;
    std::string seen = got + "\n";
    peer->Command("events", &answer);
    for (auto& l : answer) seen += l + "\n";
    peer->Command("calls", &answer);
    for (auto& l : answer) seen += l + "\n";
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) seen += "the program ended with " + std::to_string(WEXITSTATUS(status));
    return seen;
  }
  void TearDown() override {
    if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    if (listening) CloseHandle(listening);
    orb::board::net::SetLineUses(1, {}, nullptr);  // the line profile outlives the host in this process
    // The network's answer rule and echo outlive the machine: back to their defaults.
    if (peer) {
      std::vector<std::string> answer;
      peer->Command("rule answer", &answer);
      peer->Command("echo on", &answer);
    }
    peer.reset();
    orb::host::Stop();
  }
  // The default machine in this process, the network peer on its socket,
  // and the boards' eight ISDN ports up.
  void StartMachine() {
    ASSERT_TRUE(orb::host::WriteDefaultMachine());
    ASSERT_TRUE(orb::host::Start());
    std::string error;
    peer = orb::network::Peer::Connect(&error);
    ASSERT_TRUE(peer) << error;
    std::vector<std::string> answer;
    ASSERT_TRUE(orb::test::Eventually([&] {
      return peer->Command("ports", &answer) && answer.size() == 8 && answer[0].rfind("card 0 port 0: BRI S/T", 0) == 0;
    })) << (answer.empty() ? "" : answer[0]);
  }
  orb::test::TempMachineRoot root;
  std::unique_ptr<orb::network::Peer> peer;
  HANDLE listening = nullptr;
  pid_t pid = -1;
};

TEST_F(NetworkEndToEnd, TheNetworkCallsAProgramThatAcceptsExchangesDataAndIsCleared) {
  ASSERT_NO_FATAL_FAILURE(StartMachine());
  std::vector<std::string> answer;
  ASSERT_TRUE(peer->Command("echo off", &answer));

  listening = CreateEventA(nullptr, TRUE, FALSE, "NetworkE2eListening");
  pid = orb::test::StartSelfAsPeer(kRole, "listener");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(WaitForSingleObject(listening, 60000), WAIT_OBJECT_0);

  ASSERT_TRUE(peer->Command("call 0 0 200 from 5551234 bearer 04 02 88 90", &answer)) << answer.at(0);
  ASSERT_EQ(answer.size(), 1u);
  std::string id = answer[0].substr(5, answer[0].find(' ', 5) - 5);
  ASSERT_TRUE(peer->Command("wait call " + id + ": connected within 60000", &answer)) << answer.back();

  // The program's 10,000 bytes reach the network whole and in order.
  EXPECT_EQ(Received(id, kBytes), HexOf(kBytes, 1));

  // And the network's reach the program, held at its window until it acknowledges.
  ASSERT_TRUE(peer->Command("sendhex " + id + " " + HexOf(kBytes, 2), &answer)) << answer.at(0);
  ASSERT_TRUE(peer->Command("calls", &answer));
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_NE(answer[0].find("connected, 5551234 -> 200, card 0 port 0 channel 1, from the network; 10000 bytes to "
                           "the network, 10000 from it"),
            std::string::npos)
      << answer[0];
  ASSERT_TRUE(peer->Command("clear " + id + " 16", &answer)) << answer.at(0);
  EXPECT_EQ(Wait(pid), 0);
  pid = -1;
}

TEST_F(NetworkEndToEnd, AModemCallFromTheNetworkCarriesDataBothWaysThroughABankModem) {
  ASSERT_NO_FATAL_FAILURE(StartMachine());
  std::vector<std::string> answer;
  ASSERT_TRUE(peer->Command("echo off", &answer));
  listening = CreateEventA(nullptr, TRUE, FALSE, "NetworkE2eListening");
  pid = orb::test::StartSelfAsPeer(kRole, "bank");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(WaitForSingleObject(listening, 60000), WAIT_OBJECT_0);

  ASSERT_TRUE(peer->Command("call 0 0 200 from 5551234 bearer 04 02 88 90", &answer)) << answer.at(0);
  std::string id = answer[0].substr(5, answer[0].find(' ', 5) - 5);
  ASSERT_TRUE(peer->Command("wait connected at 64000 bit/s within 60000", &answer)) << answer.back();
  EXPECT_EQ(Received(id, kBytes), HexOf(kBytes, 1));
  ASSERT_TRUE(peer->Command("sendhex " + id + " " + HexOf(kBytes, 2), &answer)) << answer.at(0);
  ASSERT_TRUE(peer->Command("wait through the modem of card 2 within 10000", &answer)) << answer.back();
  ASSERT_TRUE(peer->Command("clear " + id + " 16", &answer)) << answer.at(0);
  EXPECT_EQ(Wait(pid), 0);
  pid = -1;
}

TEST_F(NetworkEndToEnd, AWanModemLinkPlacesItsCallAndCarriesData) {
  ASSERT_NO_FATAL_FAILURE(StartMachine());
  std::vector<std::string> answer;
  ASSERT_TRUE(peer->Command("echo off", &answer));
  pid = orb::test::StartSelfAsPeer(kRole, "wandm");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(peer->Command("wait calls 7777 within 60000", &answer)) << answer.back();
  ASSERT_TRUE(peer->Command("calls", &answer));
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_NE(answer[0].find("connected, 220 -> 7777, card 2 port 0 channel 1, to the network"), std::string::npos)
      << answer[0];
  std::string id = answer[0].substr(5, answer[0].find(':') - 5);
  EXPECT_EQ(Received(id, kBytes), HexOf(kBytes, 1));
  ASSERT_TRUE(peer->Command("sendhex " + id + " " + HexOf(kBytes, 2), &answer)) << answer.at(0);
  ASSERT_TRUE(peer->Command("clear " + id + " 16", &answer)) << answer.at(0);
  EXPECT_EQ(Wait(pid), 0);
  pid = -1;
}

TEST_F(NetworkEndToEnd, TheNetworkRemovingTheTeiClearsAProgramsCallWithCause129) {
  ASSERT_NO_FATAL_FAILURE(StartMachine());
  std::vector<std::string> answer;
  listening = CreateEventA(nullptr, TRUE, FALSE, "NetworkE2eListening");
  pid = orb::test::StartSelfAsPeer(kRole, "tei");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(WaitForSingleObject(listening, 60000), WAIT_OBJECT_0);
  ASSERT_TRUE(peer->Command("call 0 0 200 from 5551234 bearer 04 02 88 90", &answer)) << answer.at(0);
  std::string id = answer[0].substr(5, answer[0].find(' ', 5) - 5);
  ASSERT_TRUE(peer->Command("wait call " + id + ": connected within 60000", &answer)) << answer.back();
  ASSERT_TRUE(peer->Command("tei 0 0 remove", &answer)) << answer.at(0);
  EXPECT_EQ(answer.at(0), "card 0 port 0: TEI removed");
  ASSERT_TRUE(peer->Command("wait call " + id + ": cleared with cause 129 within 10000", &answer)) << answer.back();
  EXPECT_EQ(Wait(pid), 0);
  pid = -1;
}

TEST_F(NetworkEndToEnd, AComPortProgramsDialledCallGivesUpAfterItsWaitForCarrier) {
  ASSERT_NO_FATAL_FAILURE(StartMachine());
  std::vector<std::string> answer;
  ASSERT_TRUE(peer->Command("rule noanswer", &answer)) << answer.at(0);
  // The COM ports exist once the modem card's child devices have their drivers.
  ASSERT_TRUE(orb::test::Eventually([] { return orb::host::ChildDrivers().size() == 11; }));
  pid = orb::test::StartSelfAsPeer(kRole, "commodem");
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(peer->Command("wait calls 5551234 within 60000", &answer)) << answer.back() << "; " << Ended();
  ASSERT_TRUE(peer->Command("wait gives up waiting within 60000", &answer)) << answer.back();
  EXPECT_EQ(Wait(pid), 0);
  pid = -1;
  ASSERT_TRUE(peer->Command("calls", &answer));
  EXPECT_EQ(answer.at(0), "no calls");
}

TEST_F(NetworkEndToEnd, ACallFromOneCardReachesAListenerOnAnother) {
  ASSERT_NO_FATAL_FAILURE(StartMachine());
  std::vector<std::string> answer;
  pid = orb::test::StartSelfAsPeer(kRole, "cross");
  ASSERT_GT(pid, 0);
  EXPECT_EQ(Wait(pid), 0);
  pid = -1;
  ASSERT_TRUE(peer->Command("wait accepted by card 0 within 10000", &answer)) << answer.back();
  // The session card 1 gave the caller is whatever number was free: the
  // machine's installations may hold one of the card's sessions a moment.
  auto seen = [&] {
    std::string all;
    for (const std::string& line : answer) all += line + "\n";
    return all;
  };
  ASSERT_TRUE(peer->Command("wait cleared by card 1 session within 10000", &answer)) << seen();
  EXPECT_NE(answer.back().find("with cause 16"), std::string::npos) << seen();
}

// The D channel's frames as the capturing program wrote them.
struct Captured {
  bool fromNetwork;
  Bytes frame;
};
std::vector<Captured> ReadCaptured(const std::string& path) {
  std::vector<Captured> list;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    int direction = 0;
    words >> direction;
    Captured c{direction == 1, {}};
    for (std::string hex; words >> hex;) c.frame.push_back(static_cast<BYTE>(std::stoul(hex, nullptr, 16)));
    list.push_back(std::move(c));
  }
  return list;
}

// tshark's message type and expert notes per frame, of a LAP-D capture file.
// What a shell command prints on its standard output, with a bound on its time.
std::string Output(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(("timeout 60 " + command).c_str(), "r")) {
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
    pclose(pipe);
  }
  return output;
}

std::vector<std::pair<std::string, std::string>> Tshark(const std::vector<Captured>& frames) {
  std::vector<CorpusFrame> corpus;
  for (const Captured& c : frames) corpus.push_back({PC_LAPD, c.frame, false});
  std::string path = (std::filesystem::temp_directory_path() / ("orb_capture_e2e_" + std::to_string(getpid()) + ".pcap"));
  EXPECT_TRUE(WritePcap(path, PCAP_LINKTYPE_LAPD, corpus));
  std::string output =
      Output("tshark -n -r '" + path + "' -T fields -E separator=/t -e q931.message_type -e _ws.expert 2>/dev/null");
  std::filesystem::remove(path);
  std::vector<std::pair<std::string, std::string>> rows;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    size_t tab = line.find('\t');
    rows.push_back(tab == std::string::npos ? std::make_pair(line, std::string("?"))
                                            : std::make_pair(line.substr(0, tab), line.substr(tab + 1)));
  }
  return rows;
}

TEST_F(NetworkEndToEnd, ACapturingProgramReceivesTheQ931ExchangeOfACallInOrder) {
  ASSERT_NO_FATAL_FAILURE(StartMachine());
  std::vector<std::string> answer;
  std::string file = (std::filesystem::temp_directory_path() / ("orb_capture_e2e_" + std::to_string(getpid()))).string();
  setenv(kFramesFile, file.c_str(), 1);
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "CaptureE2eReady");
  HANDLE linkSeen = CreateEventA(nullptr, TRUE, FALSE, "CaptureE2eLinkSeen");
  pid = orb::test::StartSelfAsPeer(kRole, "capture");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0);
  ASSERT_TRUE(peer->Command("captures", &answer));
  EXPECT_EQ(answer.size(), 2u);
  // The network side runs a whole call (eight frames) before the program has
  // had a turn, and the program's acknowledgements of the link's set-up may
  // still be on their way to the board: with the default window of eight the
  // frames beyond it wait on the board for those acknowledgements.
  // The line comes up again: TEI assignment and the data link's set-up.
  ASSERT_TRUE(peer->Command("cable 0 0 pull", &answer)) << answer.at(0);
  ASSERT_TRUE(peer->Command("cable 0 0 plug", &answer)) << answer.at(0);
  ASSERT_EQ(WaitForSingleObject(linkSeen, 60000), WAIT_OBJECT_0);
  ASSERT_TRUE(peer->Command("call 0 0 200 from 5551234 bearer 04 02 88 90", &answer)) << answer.at(0);
  std::string id = answer[0].substr(5, answer[0].find(' ', 5) - 5);
  ASSERT_TRUE(peer->Command("wait call " + id + ": connected within 60000", &answer)) << answer.back();
  ASSERT_TRUE(peer->Command("clear " + id + " 16", &answer)) << answer.at(0);
  EXPECT_EQ(Wait(pid), 0);
  pid = -1;
  CloseHandle(ready);
  CloseHandle(linkSeen);

  std::vector<Captured> frames = ReadCaptured(file);
  std::filesystem::remove(file);
  ASSERT_GE(frames.size(), 12u);
  // The set-up: identity request and assignment on SAPI 63, SABME, UA.
  EXPECT_EQ(frames[0].frame, (Bytes{0xFC, 0xFF, 0x03, 0x0F, 0x40, 0x01, 0x01, 0xFF}));
  EXPECT_FALSE(frames[0].fromNetwork);
  EXPECT_EQ(frames[1].frame.at(6), 0x02);
  EXPECT_TRUE(frames[1].fromNetwork);
  EXPECT_EQ(frames[2].frame, (Bytes{0x00, 0x81, 0x7F}));
  EXPECT_EQ(frames[3].frame, (Bytes{0x00, 0x81, 0x73}));
  // The call's messages in order, each decoding to its message type and no
  // line of any frame saying Unknown, Warning or Invalid.
  const std::vector<std::pair<bool, std::string>> want = {
      {true, "SETUP"},    {false, "CALL PROC"}, {false, "ALERTING"}, {false, "CNX"},
      {true, "CNX ACK"},  {true, "DCNX"},       {false, "RELEASE"},  {true, "RELEASE CPLTE"}};
  std::vector<std::pair<bool, std::string>> got;
  static const std::regex q931("Q931 cref:\\d+ f:\\d (.+)$");
  for (const Captured& c : frames) {
    auto lines = DecodeFrameToText(PC_LAPD, c.frame.data(), static_cast<WORD>(c.frame.size()));
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    for (const char* bad : {"Unknown", "Warning", "Invalid"}) EXPECT_EQ(all.find(bad), std::string::npos) << all;
    for (const std::string& l : lines) {
      std::smatch m;
      if (std::regex_search(l, m, q931)) got.push_back({c.fromNetwork, m[1]});
    }
  }
  EXPECT_EQ(got, want);

  if (std::system("command -v tshark >/dev/null 2>&1") != 0) GTEST_SKIP() << "tshark is not installed";
  auto rows = Tshark(frames);
  ASSERT_EQ(rows.size(), frames.size()) << [&] {
    std::string all;
    for (auto& r : rows) all += r.first + " | " + r.second + "\n";
    return all;
  }();
  std::vector<std::string> types;
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].second, "") << "frame " << i << ": tshark notes " << rows[i].second;
    if (!rows[i].first.empty()) types.push_back(rows[i].first);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"0x05", "0x02", "0x01", "0x07", "0x0f", "0x45", "0x4d", "0x5a"}));
}

// Card 1's two E1 ports become a channelised and an ATM line; a program of
// the machine watches the ATM line's connections while the network peer
// brings connection 4 up and generates AAL5 traffic.
TEST_F(NetworkEndToEnd, ACapturingProgramFollowsAnAtmLineOfTheNetworkPeer) {
  ASSERT_NO_FATAL_FAILURE(StartMachine());
  std::vector<std::string> answer;
  ASSERT_TRUE(peer->Command("lines 1 channelised atm", &answer)) << answer.at(0);
  ASSERT_TRUE(peer->Command("ports", &answer));
  EXPECT_EQ(answer.size(), 6u) << "card 1's ports left the ISDN module";
  ASSERT_TRUE(peer->Command("lines", &answer));
  EXPECT_EQ(answer, (std::vector<std::string>{"card 1 port 0: E1 channelised port 1, 3 channel groups",
                                              "card 1 port 1: E1 ATM port 1, 4 connections, 3 up"}));
  std::string file = (std::filesystem::temp_directory_path() / ("orb_atm_e2e_" + std::to_string(getpid()))).string();
  setenv(kFramesFile, file.c_str(), 1);
  HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "AtmE2eReady");
  pid = orb::test::StartSelfAsPeer(kRole, "atm");
  ASSERT_GT(pid, 0);
  ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0);
  ASSERT_TRUE(peer->Command("captures", &answer));
  EXPECT_EQ(answer.size(), 3u);
  ASSERT_TRUE(peer->Command("atm 1 4 up", &answer)) << answer.at(0);
  ASSERT_TRUE(peer->Command("generate 1 atm 1 atm 20", &answer)) << answer.at(0);
  EXPECT_EQ(Wait(pid), 0);
  pid = -1;
  CloseHandle(ready);
  ASSERT_TRUE(peer->Command("generate 1 atm 1 stop", &answer)) << answer.at(0);
  ASSERT_TRUE(peer->Command("lines 1", &answer)) << answer.at(0);

  std::ifstream in(file);
  std::vector<std::pair<Bytes, Bytes>> got;  // {address bytes 1-3, data}
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    int a1 = 0, a2 = 0, a3 = 0;
    words >> a1 >> a2 >> a3;
    Bytes data;
    for (std::string hex; words >> hex;) data.push_back(static_cast<BYTE>(std::stoul(hex, nullptr, 16)));
    got.push_back({Bytes{static_cast<BYTE>(a1), static_cast<BYTE>(a2), static_cast<BYTE>(a3)}, data});
  }
  std::filesystem::remove(file);
  ASSERT_GE(got.size(), 5u);
  EXPECT_EQ(got[0].first, (Bytes{5, 3, 4})) << "the connection's state comes first";
  EXPECT_EQ(got[0].second, (Bytes{0, 1}));
  size_t sent = 0, received = 0;
  for (size_t i = 1; i < got.size(); ++i) {
    const Bytes& f = got[i].second;
    ASSERT_EQ(got[i].first[0], 5);
    ASSERT_EQ(got[i].first[2], 1) << "connection 1";
    (got[i].first[1] == 2 ? sent : received) += 1;
    ASSERT_EQ(f.size() % 48, 0u);
    EXPECT_EQ(f[f.size() - 6] << 8 | f[f.size() - 5], 44) << "the AAL5 trailer's length";
    auto lines = DecodeFrameToText(PC_ATM_PACKET, f.data(), static_cast<WORD>(f.size()));
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    for (const char* bad : {"Unknown", "Warning", "Invalid"}) EXPECT_EQ(all.find(bad), std::string::npos) << all;
  }
  EXPECT_GT(sent, 0u);
  EXPECT_GT(received, 0u);
}

// The line analyzer's engine (orb-capture) on card 1 given a channelised and
// an ATM line: its discovery finds both lines with the channel groups' rates,
// and it captures a channel group's X.25 traffic decoded.
TEST_F(NetworkEndToEnd, TheAnalyzersEngineDiscoversChannelisedAndAtmLinesAndCapturesAGroup) {
  ASSERT_NO_FATAL_FAILURE(StartMachine());
  std::vector<std::string> answer;
  ASSERT_TRUE(peer->Command("lines 1 channelised atm", &answer)) << answer.at(0);
  std::string program = ORB_CAPTURE_PROGRAM;
  EXPECT_EQ(Output(program + " --card 1 --list 2>&1"),
            "card 1: board type 9013, 2 lines\n"
            "line 1: ATM, type 13, port 1, 1 channels\n"
            "  channel 1.1: ATM 1, 1984 kbit/s, protocol 0\n"
            "line 2: channelised T1/E1, type 33, port 1, 3 channels\n"
            "  channel 2.1: channel group 1, 512 kbit/s, protocol 0\n"
            "  channel 2.2: channel group 2, 448 kbit/s, protocol 0\n"
            "  channel 2.3: channel group 3, 224 kbit/s, protocol 0\n\n");
  ASSERT_TRUE(peer->Command("generate 1 group 1 1 x25 20", &answer)) << answer.at(0);
  std::string captured = Output(program + " --card 1 --capture 2.1=3 --records 6 2>&1");
  ASSERT_TRUE(peer->Command("generate 1 group 1 1 stop", &answer)) << answer.at(0);
  // The program stops once it has the records asked for (one more may come
  // while it stops).
  size_t records = 0, sent = 0, received = 0;
  for (size_t at = 0; (at = captured.find(" - X.25", at)) != std::string::npos; ++at) ++records;
  for (size_t at = 0; (at = captured.find("Snd Channel", at)) != std::string::npos; ++at) ++sent;
  for (size_t at = 0; (at = captured.find("Rcv Channel", at)) != std::string::npos; ++at) ++received;
  EXPECT_GE(records, 6u) << captured;
  EXPECT_EQ(sent + received, records) << captured;
  EXPECT_GE(sent, 3u) << "each way in turn: " << captured;
  EXPECT_GE(received, 3u) << "each way in turn: " << captured;
  EXPECT_NE(captured.find("DATA PACKET"), std::string::npos) << captured;
  for (const char* bad : {"Unknown", "Warning", "Invalid"}) EXPECT_EQ(captured.find(bad), std::string::npos) << captured;
}

}  // namespace
