// Traffic generators (BEHAVIOUR.md, "Traffic generators").
#include <algorithm>
#include <bit>
#include <cstdio>
#include <sstream>

#include "board/network.h"
#include "generators.h"
#include "win32/clock.h"

namespace orb::board::detail::lines {

namespace {

constexpr std::uint64_t kPollMs = 10000;  // T391, and the keep-alive of the HDLC links
constexpr ULONG kFullStatusEvery = 6;     // N391
constexpr ULONG kMaxRate = 1000;  // data frames a second a rate may name (a line rate aside)
constexpr ULONG kMinFramesPerTick = 1000;
constexpr ULONG kGroupKey = 0x10000, kAtmKey = 0x20000;

using Bytes = std::vector<UCHAR>;

// The frame with its HDLC frame check sequence (CRC-16, least significant byte first).
Bytes WithFcs(Bytes f) {
  auto crc = static_cast<USHORT>(~Fcs16(f.data(), f.size()));
  f.push_back(static_cast<UCHAR>(crc));
  f.push_back(static_cast<UCHAR>(crc >> 8));
  return f;
}

// An IPv4 UDP datagram with a correct header checksum.
Bytes Datagram(ULONG count) {
  Bytes d = {0x45, 0x00, 0x00, 0x24, static_cast<UCHAR>(count >> 8), static_cast<UCHAR>(count), 0x00, 0x00, 0x40,
             0x11, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x01, 0x0A, 0x00, 0x00, 0x02,
             0x04, 0x00, 0x04, 0x00, 0x00, 0x10, 0x00, 0x00, 'o', 'r', 'b', 'h', 'o', 's', 't', '!'};
  ULONG sum = 0;
  for (size_t i = 0; i < 20; i += 2) sum += static_cast<ULONG>(d[i] << 8 | d[i + 1]);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  USHORT check = static_cast<USHORT>(~sum);
  d[10] = static_cast<UCHAR>(check >> 8);
  d[11] = static_cast<UCHAR>(check);
  return d;
}

// An SNA path information unit: FID2 transmission header, request header
// (FMD request, definite response 1, only in chain), five EBCDIC characters.
Bytes Piu(ULONG count) {
  return {0x2C, 0x00, 0x01, 0x02, static_cast<UCHAR>(count >> 8), static_cast<UCHAR>(count), 0x03, 0x80, 0x00,
          0xC8, 0xC5, 0xD3, 0xD3, 0xD6};
}

// CRC-32 of AAL5 (polynomial 0x04C11DB7, most significant bit first).
ULONG Crc32(const Bytes& b) {
  ULONG crc = 0xFFFFFFFF;
  for (UCHAR c : b) {
    crc ^= static_cast<ULONG>(c) << 24;
    for (int i = 0; i < 8; ++i) crc = crc & 0x80000000 ? (crc << 1) ^ 0x04C11DB7 : crc << 1;
  }
  return ~crc;
}

// HEC of a cell header: CRC-8 (x^8 + x^2 + x + 1) of its four octets, plus 0x55.
UCHAR Hec(const UCHAR* h) {
  UCHAR crc = 0;
  for (int i = 0; i < 4; ++i) {
    crc ^= h[i];
    for (int j = 0; j < 8; ++j) crc = static_cast<UCHAR>(crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1);
  }
  return static_cast<UCHAR>(crc ^ 0x55);
}

}  // namespace

// The data frames a second that `bytesPerSecond` each way carry of a
// protocol's, both ways: each frame with its FCS and one flag between frames.
ULONG LineRate(const std::string& protocol, ULONG bytesPerSecond);

Bytes Aal5Frame(const Bytes& payload) {
  Bytes f = payload;
  size_t pad = (48 - (f.size() + 8) % 48) % 48;
  f.insert(f.end(), pad, 0);
  f.insert(f.end(), {0, 0, static_cast<UCHAR>(payload.size() >> 8), static_cast<UCHAR>(payload.size())});
  ULONG crc = Crc32(f);
  for (int i = 3; i >= 0; --i) f.push_back(static_cast<UCHAR>(crc >> (8 * i)));
  return f;
}

std::vector<Bytes> AtmCells(USHORT vpi, ULONG vci, const Bytes& frame) {
  std::vector<Bytes> cells;
  for (size_t at = 0; at < frame.size(); at += 48) {
    bool last = at + 48 >= frame.size();
    Bytes c = {static_cast<UCHAR>(vpi >> 4 & 0x0F), static_cast<UCHAR>((vpi & 0x0F) << 4 | (vci >> 12 & 0x0F)),
               static_cast<UCHAR>(vci >> 4), static_cast<UCHAR>((vci & 0x0F) << 4 | (last ? 0x02 : 0))};
    c.push_back(Hec(c.data()));
    c.insert(c.end(), frame.begin() + static_cast<long>(at), frame.begin() + static_cast<long>(std::min(at + 48, frame.size())));
    c.resize(53, 0);
    cells.push_back(std::move(c));
  }
  return cells;
}

void Generators::BoardUp(ULONG slot, ULONG cardType, bool sameCard) {
  Card& c = cards_[slot];
  if (!sameCard) c.generators.clear();
  c.cardType = cardType;
}

void Generators::BoardDown(ULONG slot, bool removed) {
  if (removed) cards_.erase(slot);
}

bool Generators::Start(ULONG card, const std::string& place, const std::string& protocol, ULONG rate,
                       std::string* error) {
  Card& board = cards_[card];
  std::istringstream words(place);
  std::string kind, extra;
  ULONG n = 0, group = 0;
  words >> kind >> n;
  if (kind == "group") words >> group;
  bool parsed = !words.fail() && !(words >> extra);
  Generator g;
  ULONG key = 0;
  ULONG lineBytes = 0;  // a channel group's bytes a second each way
  std::string where = "card " + std::to_string(card) + " " + place;
  if (parsed && kind == "sr") {
    if (n >= SrPorts(board.cardType))
      return *error = "card " + std::to_string(card) + " has no synchronous port " + std::to_string(n), false;
    key = n;
    g.sentAt = {0x19, 2, 3, static_cast<UCHAR>(n + 1), 0, 0, 0, 0};
    g.receivedAt = {0x19, 2, 1, static_cast<UCHAR>(n + 1), 0, 0, 0, 0};
  } else if (parsed && kind == "group") {
    Trunks::Trunk* t = n <= 0xFF ? trunks_.TrunkOf(card, false, n) : nullptr;
    if (!t || group == 0 || group > t->masks.size() || !t->masks[group - 1])
      return *error = where + ": no such channel group", false;
    key = kGroupKey | n << 8 | group;
    const ULONG mask = t->masks[group - 1];
    lineBytes = static_cast<ULONG>(std::popcount(mask)) * (t->rates[group - 1] == 1 ? 56000u : 64000u) / 8;
    g.sentAt = {0x23, 4, 3, 4, 1, 0x13, static_cast<UCHAR>(n), static_cast<UCHAR>(group)};
    g.receivedAt = {0x23, 4, 3, 4, 1, 0x12, static_cast<UCHAR>(n), static_cast<UCHAR>(group)};
  } else if (parsed && kind == "atm") {
    if (n > 0xFF || !trunks_.TrunkOf(card, true, n)) return *error = where + ": no such ATM line", false;
    key = kAtmKey | n;
    g.line = static_cast<UCHAR>(n);
    g.sentAt = {0x24, 4, 2, static_cast<UCHAR>(n), 0, 0, 0, 0};
    g.receivedAt = {0x24, 4, 1, static_cast<UCHAR>(n), 0, 0, 0, 0};
  } else {
    return *error = "a place is sr PORT, group LINE GROUP or atm LINE", false;
  }
  if (rate == 0) {
    board.generators.erase(key);
    events_.Note(0, where + ": traffic generator stopped");
    return true;
  }
  bool atm = kind == "atm";
  if (atm ? protocol != "atm" : protocol != "fr" && protocol != "x25" && protocol != "qllc" && protocol != "sdlc")
    return *error = atm ? "an ATM line generates atm" : "generators: fr, x25, qllc, sdlc", false;
  if (rate == net::kLineRate) {
    if (!lineBytes) return *error = "a line rate is a channel group's", false;
    rate = LineRate(protocol, lineBytes);
  } else if (rate > kMaxRate) {
    return *error = "a rate is 1 to 1000 frames per second", false;
  }
  std::uint64_t now = orb::clk::Now();
  g.protocol = protocol;
  g.rate = rate;
  g.since = now;
  g.poll = now;
  board.generators[key] = g;
  events_.Note(0, where + ": " + protocol + " generator, " + std::to_string(rate) + " frames per second");
  return true;
}

// The frames of one generator's step, captured as the board sees them.
class GeneratorStep {
 public:
  GeneratorStep(Generators::Generator& g, std::vector<std::pair<bool, Bytes>>& frames) : g_(g), frames_(frames) {}

  void Start() {
    const std::string& p = g_.protocol;
    if (p == "x25" || p == "qllc") {
      Hdlc(false, {0x01, 0x3F});  // SABM, poll
      Hdlc(true, {0x01, 0x73});   // UA, final
      Packet(false, {0x10, 0x00, 0xFB, 0x00, 0x00});  // RESTART REQUEST
      Packet(true, {0x10, 0x00, 0xFF});               // RESTART CONFIRMATION
      // CALL REQUEST: no calling and 5 called digits, no facilities, call user data.
      Packet(false, {0x10, 0x01, 0x0B, 0x05, 0x12, 0x34, 0x50, 0x00, static_cast<UCHAR>(p == "qllc" ? 0xC3 : 0xCC)});
      Packet(true, {0x10, 0x01, 0x0F});  // CALL CONNECTED
      if (p == "qllc") {
        Data(false, {0xFF, 0x93}, true);  // QSM
        Data(true, {0x00, 0x73}, true);   // QUA
      }
    } else if (p == "sdlc") {
      Hdlc(false, {0xC1, 0x93});  // SNRM, poll
      Hdlc(true, {0xC1, 0x73});   // UA, final
    }
  }

  void Poll() {
    const std::string& p = g_.protocol;
    if (p == "fr") {
      // The user's STATUS ENQUIRY and the network's STATUS on DLCI 0, a full
      // status (with DLCI 16 active) every sixth poll.
      g_.sent = static_cast<UCHAR>(g_.sent == 255 ? 1 : g_.sent + 1);
      bool full = ++g_.polls % kFullStatusEvery == 0;
      UCHAR report = full ? 0 : 1;
      Hdlc(false, {0x00, 0x01, 0x03, 0x08, 0x00, 0x75, 0x51, 0x01, report, 0x53, 0x02, g_.sent, g_.received});
      g_.received = g_.sent;
      Bytes status = {0x00, 0x01, 0x03, 0x08, 0x00, 0x7D, 0x51, 0x01, report, 0x53, 0x02, g_.sent, g_.sent};
      if (full) status.insert(status.end(), {0x57, 0x03, 0x01, 0x80, 0x82});
      Hdlc(true, status);
    } else if (p == "x25" || p == "qllc") {
      Hdlc(false, {0x01, static_cast<UCHAR>(0x11 | g_.vsB << 5)});  // RR command, poll
      Hdlc(true, {0x01, static_cast<UCHAR>(0x11 | g_.vsA << 5)});   // RR response, final
    } else if (p == "sdlc") {
      Hdlc(false, {0xC1, static_cast<UCHAR>(0x11 | g_.vsB << 5)});
      Hdlc(true, {0xC1, static_cast<UCHAR>(0x11 | g_.vsA << 5)});
    }
  }

  // One data frame, each way in turn.
  void Next() {
    bool far = g_.frames % 2;
    const std::string& p = g_.protocol;
    if (p == "fr") {
      Bytes f = {0x04, 0x01, 0x03, 0xCC};
      Bytes d = Datagram(g_.frames);
      f.insert(f.end(), d.begin(), d.end());
      Hdlc(far, f);
    } else if (p == "x25") {
      Data(far, Datagram(g_.frames), false);
    } else if (p == "qllc") {
      Data(far, Piu(g_.frames), false);
    } else if (p == "sdlc") {
      UCHAR& vs = far ? g_.vsB : g_.vsA;
      UCHAR vr = far ? g_.vsA : g_.vsB;
      Bytes f = {0xC1, static_cast<UCHAR>(vs << 1 | vr << 5)};
      vs = static_cast<UCHAR>((vs + 1) & 7);
      Bytes piu = Piu(g_.frames);
      f.insert(f.end(), piu.begin(), piu.end());
      Hdlc(far, f);
    }
    ++g_.frames;
  }

 private:
  // LAPB frames (X.25, QLLC) without their FCS, the others with it.
  void Hdlc(bool far, const Bytes& f) {
    bool lapb = g_.protocol == "x25" || g_.protocol == "qllc";
    frames_.push_back({far, lapb ? f : WithFcs(f)});
  }
  // A packet in an I frame: the DTE's commands on address 0x01, the DCE's on 0x03.
  void Packet(bool far, const Bytes& packet) {
    UCHAR& vs = far ? g_.vsB : g_.vsA;
    UCHAR vr = far ? g_.vsA : g_.vsB;
    Bytes f = {static_cast<UCHAR>(far ? 0x03 : 0x01), static_cast<UCHAR>(vs << 1 | vr << 5)};
    vs = static_cast<UCHAR>((vs + 1) & 7);
    f.insert(f.end(), packet.begin(), packet.end());
    Hdlc(far, f);
  }
  // A DATA packet on logical channel 1 with both sides' packet counts.
  void Data(bool far, const Bytes& user, bool qualified) {
    UCHAR& ps = far ? g_.psB : g_.psA;
    UCHAR pr = far ? g_.psA : g_.psB;
    Bytes packet = {static_cast<UCHAR>(qualified ? 0x90 : 0x10), 0x01, static_cast<UCHAR>(pr << 5 | ps << 1)};
    ps = static_cast<UCHAR>((ps + 1) & 7);
    packet.insert(packet.end(), user.begin(), user.end());
    Packet(far, packet);
  }

  Generators::Generator& g_;
  std::vector<std::pair<bool, Bytes>>& frames_;
};

ULONG LineRate(const std::string& protocol, ULONG bytesPerSecond) {
  Generators::Generator probe;
  probe.protocol = protocol;
  std::vector<std::pair<bool, Bytes>> frames;
  GeneratorStep(probe, frames).Next();
  const bool lapb = protocol == "x25" || protocol == "qllc";  // captured without their FCS
  const size_t onLine = frames.at(0).second.size() + (lapb ? 2 : 0) + 1;
  return static_cast<ULONG>(2ull * bytesPerSecond / onLine);
}

std::uint64_t Generators::NextDue() const {
  std::uint64_t due = orb::clk::kForever;
  for (const auto& [slot, board] : cards_) {
    for (const auto& [key, g] : board.generators) {
      if (!g.started) return 0;
      // The next data frame falls due when the count since `since` reaches it.
      const std::uint64_t next =
          g.rate == 0 ? orb::clk::kForever : g.since + ((g.made + 1) * 1000 + g.rate - 1) / g.rate;
      due = std::min(due, g.protocol == "atm" ? next : std::min(next, g.poll));
    }
  }
  return due == orb::clk::kForever ? due : std::max(due, ranAt_ + kStepMs);
}

void Generators::Run(std::uint64_t now, std::vector<Msg>& out) {
  ranAt_ = now;
  for (auto& [slot, board] : cards_) {
    for (auto& [key, g] : board.generators) {
      std::vector<std::pair<bool, Bytes>> frames;
      GeneratorStep step(g, frames);
      // At most a second of frames in one tick.
      const ULONG most = std::max(kMinFramesPerTick, g.rate);
      ULONG made = 0;
      if (!g.started) step.Start(), g.started = true;
      if (g.protocol == "atm") g.poll = now + kPollMs;  // nothing periodic on ATM
      while (g.poll <= now && made < most) {
        step.Poll();
        g.poll += kPollMs;
        made += 2;
      }
      // The data frames due by now, counted from `since` so that a rate that
      // does not divide a second keeps its average.
      const std::uint64_t due = now > g.since ? (now - g.since) * g.rate / 1000 : 0;
      while (g.made < due && made < most) {
        if (g.protocol == "atm") {
          made += AtmFrame(slot, g, out);
        } else {
          step.Next();
          ++made;
        }
        ++g.made;
      }
      for (auto& [far, f] : frames) tap_.Capture(slot, far ? g.receivedAt : g.sentAt, f, out);
      if (g.poll <= now) g.poll = now + kPollMs;  // fell behind: start again from now
      if (g.made < due) g.since = now, g.made = 0;
    }
  }
}

ULONG Generators::AtmFrame(ULONG slot, Generator& g, std::vector<Msg>& out) {
  std::vector<ULONG> up;
  static const std::vector<Trunks::Connection> kNone;
  const std::vector<Trunks::Connection>* found = trunks_.Connections(slot);
  const std::vector<Trunks::Connection>& connections = found ? *found : kNone;
  for (ULONG i = 0; i < connections.size(); ++i)
    if (connections[i].port == g.line && connections[i].up) up.push_back(i + 1);
  if (up.empty()) return 1;  // nothing to carry: the slot passes
  ULONG c = up[g.frames % up.size()];
  bool far = (g.frames / up.size()) % 2;
  ++g.frames;
  const Trunks::Connection& vc = connections[c - 1];
  Bytes payload = {0xAA, 0xAA, 0x03, 0x00, 0x00, 0x00, 0x08, 0x00};
  Bytes d = Datagram(g.frames);
  payload.insert(payload.end(), d.begin(), d.end());
  Bytes frame = Aal5Frame(payload);
  Address packet = {0x24, 5, static_cast<UCHAR>(far ? 1 : 2), 0, 0, 0, 0, 0};
  if (c < 128) packet[3] = static_cast<UCHAR>(c);
  else packet[3] = static_cast<UCHAR>(0x80 | c >> 7), packet[4] = static_cast<UCHAR>(c & 0x7F);
  tap_.Capture(slot, packet, frame, out);
  std::vector<Bytes> cells = AtmCells(vc.vpi, vc.vci, frame);
  for (const Bytes& cell : cells) tap_.Capture(slot, far ? g.receivedAt : g.sentAt, cell, out);
  return static_cast<ULONG>(1 + cells.size());
}

}  // namespace orb::board::detail::lines
