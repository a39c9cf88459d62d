// The D channel of the ISDN ports (BEHAVIOUR.md, "ISDN D channel").
#include "dchannel.h"

#include <algorithm>

#include "win32/clock.h"

namespace orb::board::detail::lines {

namespace {

constexpr std::uint64_t kKeepAliveMs = 10000;

enum : UCHAR {
  kSetup = 0x05,
  kCallProceeding = 0x02,
  kAlerting = 0x01,
  kConnect = 0x07,
  kConnectAck = 0x0F,
  kDisconnect = 0x45,
  kRelease = 0x4D,
  kReleaseComplete = 0x5A,
};

void Number(std::vector<UCHAR>& b, UCHAR id, UCHAR first, const std::string& digits) {
  b.push_back(id);
  b.push_back(static_cast<UCHAR>(digits.size() + 1));
  b.push_back(first);
  b.insert(b.end(), digits.begin(), digits.end());
}

}  // namespace

void DChannel::BoardUp(ULONG slot) {
  std::erase_if(links_, [slot](const auto& l) { return l.first.first == slot; });
}

void DChannel::BoardDown(ULONG slot, bool removed) {
  if (removed) return BoardUp(slot);
  for (auto& [at, l] : links_)
    if (at.first == slot) l.up = false;
}

void DChannel::LinkDown(ULONG slot, ULONG port) {
  if (Port* p = ports_.PortOf(slot, port)) LinkOf(slot, *p).up = false;
}

void DChannel::Frame(ULONG slot, ULONG port, bool fromNetwork, const std::vector<UCHAR>& frame,
                     std::vector<Msg>& out) {
  if (Port* p = ports_.PortOf(slot, port)) LinkOf(slot, *p).last = orb::clk::Now();
  tap_.Capture(slot, {0x10, 1, static_cast<UCHAR>(port + 1), static_cast<UCHAR>(fromNetwork ? 1 : 2), 0, 0, 0, 0}, frame,
          out);
}

// Address octets: SAPI and C/R (set in the network's commands and in the
// terminal's responses), then the TEI.
static std::vector<UCHAR> LapdAddress(UCHAR sapi, bool cr, UCHAR tei) {
  return {static_cast<UCHAR>(sapi << 2 | (cr ? 2 : 0)), static_cast<UCHAR>(tei << 1 | 1)};
}

void DChannel::LinkUp(ULONG slot, ULONG port, std::vector<Msg>& out) {
  Port* p = ports_.PortOf(slot, port);
  if (!p || !p->cabled || LinkOf(slot, *p).up) return;
  Link& l = LinkOf(slot, *p);
  l = Link{true, 0, 0, 0, 0, l.nextRef};
  bool basic = p->plan.channels == 2;
  if (basic) {
    UCHAR ri1 = static_cast<UCHAR>(0x40 | slot), ri2 = static_cast<UCHAR>(port + 1);
    auto ui = LapdAddress(63, false, 127);
    ui.insert(ui.end(), {0x03, 0x0F, ri1, ri2, 0x01, 0xFF});  // identity request, any TEI
    Frame(slot, port, false, ui, out);
    l.tei = static_cast<UCHAR>(64 + port);
    ui = LapdAddress(63, true, 127);
    ui.insert(ui.end(), {0x03, 0x0F, ri1, ri2, 0x02, static_cast<UCHAR>(l.tei << 1 | 1)});  // identity assigned
    Frame(slot, port, true, ui, out);
  }
  auto sabme = LapdAddress(0, false, l.tei);
  sabme.push_back(0x7F);
  Frame(slot, port, false, sabme, out);
  auto ua = LapdAddress(0, false, l.tei);
  ua.push_back(0x73);
  Frame(slot, port, true, ua, out);
}

bool DChannel::RemoveTei(ULONG card, ULONG port, std::string* error, std::vector<Msg>& out) {
  Port* p = ports_.PortOf(card, port);
  std::string where = "card " + std::to_string(card) + " port " + std::to_string(port);
  if (!p) return *error = where + ": no such ISDN port", false;
  if (p->plan.channels != 2) return *error = where + ": a primary-rate port's TEI is fixed", false;
  Link& l = LinkOf(card, *p);
  if (!p->cabled || !l.up) return *error = where + ": no data link (the cable is pulled)", false;
  UCHAR tei = l.tei;
  auto remove = LapdAddress(63, true, 127);
  remove.insert(remove.end(), {0x03, 0x0F, 0x00, 0x00, 0x06, static_cast<UCHAR>(tei << 1 | 1)});  // identity remove
  Frame(card, port, true, remove, out);
  l.up = false;
  events_.Note(0, where + ": the network removes TEI " + std::to_string(tei));
  return true;
}

std::uint64_t DChannel::NextKeepAlive(std::uint64_t before) {
  std::uint64_t due = before;
  for (const auto& [at, l] : links_) {
    // A link whose keep-alive is not sooner than the earliest found needs no look at its ports.
    if (!l.up || l.last + kKeepAliveMs >= due) continue;
    for (ULONG i = 0, n = ports_.PortCount(at.first); i < n; ++i) {
      Port* p = ports_.PortOf(at.first, i);
      if (p && p->place == at.second && p->cabled) {
        due = l.last + kKeepAliveMs;
        break;
      }
    }
  }
  return due;
}

void DChannel::KeepAlive(std::uint64_t now, std::vector<Msg>& out) {
  std::vector<ULONG> slots;
  for (const auto& [at, l] : links_)
    if (slots.empty() || slots.back() != at.first) slots.push_back(at.first);
  for (ULONG slot : slots) {
    for (ULONG i = 0; i < ports_.PortCount(slot); ++i) {
      Port* p = ports_.PortOf(slot, i);
      auto found = links_.find({slot, p->place});
      if (found == links_.end()) continue;
      Link& l = found->second;
      if (!l.up || !p->cabled || now < l.last + kKeepAliveMs) continue;
      auto rr = LapdAddress(0, true, l.tei);
      rr.insert(rr.end(), {0x01, static_cast<UCHAR>(l.vsUser << 1 | 1)});
      Frame(slot, i, true, rr, out);
      rr = LapdAddress(0, true, l.tei);
      rr.insert(rr.end(), {0x01, static_cast<UCHAR>(l.vsNet << 1 | 1)});
      Frame(slot, i, false, rr, out);
    }
  }
}

void DChannel::Message(End& e, bool outgoing, bool fromNetwork, UCHAR type, const std::vector<UCHAR>& elements,
                       std::vector<Msg>& out) {
  Port* p = ports_.PortOf(e.slot, e.port);
  if (!p || !p->cabled || !LinkOf(e.slot, *p).up) return;
  Link& l = LinkOf(e.slot, *p);
  std::vector<UCHAR> f = LapdAddress(0, fromNetwork, l.tei);
  UCHAR& vs = fromNetwork ? l.vsNet : l.vsUser;
  UCHAR vr = fromNetwork ? l.vsUser : l.vsNet;
  f.push_back(static_cast<UCHAR>(vs << 1));
  f.push_back(static_cast<UCHAR>(vr << 1));
  vs = static_cast<UCHAR>((vs + 1) & 0x7F);
  bool flag = fromNetwork == outgoing;  // set by the side that did not choose the reference
  f.push_back(0x08);
  if (p->plan.channels == 2) {
    f.push_back(1);
    f.push_back(static_cast<UCHAR>((flag ? 0x80 : 0) | (e.dref & 0x7F)));
  } else {
    f.push_back(2);
    f.push_back(static_cast<UCHAR>((flag ? 0x80 : 0) | (e.dref >> 8 & 0x7F)));
    f.push_back(static_cast<UCHAR>(e.dref));
  }
  f.push_back(type);
  f.insert(f.end(), elements.begin(), elements.end());
  Frame(e.slot, e.port, fromNetwork, f, out);
}

static std::vector<UCHAR> ChannelElement(ULONG channels, ULONG channel) {
  if (channels == 2) return {0x18, 0x01, static_cast<UCHAR>(0x88 | channel)};  // basic rate, exclusive
  return {0x18, 0x03, 0xA9, 0x83, static_cast<UCHAR>(0x80 | channel)};      // primary rate, exclusive, timeslot
}

void DChannel::Setup(const Call& call, End& e, bool outgoing, std::vector<Msg>& out) {
  LinkUp(e.slot, e.port, out);
  Port* p = ports_.PortOf(e.slot, e.port);
  if (!p || !LinkOf(e.slot, *p).up) return;
  Link& l = LinkOf(e.slot, *p);
  USHORT limit = p->plan.channels == 2 ? 0x7F : 0x7FFF;
  l.nextRef = static_cast<USHORT>(l.nextRef % limit + 1);
  e.dref = l.nextRef;
  e.signalled = true;
  std::vector<UCHAR> setup = call.bearer;
  std::vector<UCHAR> channel = ChannelElement(p->plan.channels, e.channel);
  if (!outgoing) setup.insert(setup.end(), channel.begin(), channel.end());
  if (!call.calling.empty()) Number(setup, 0x6C, 0xC1, call.calling);
  Number(setup, 0x70, 0xC1, call.called);
  Message(e, outgoing, !outgoing, kSetup, setup, out);
  Message(e, outgoing, outgoing, kCallProceeding, outgoing ? channel : std::vector<UCHAR>{}, out);
}

void DChannel::Alert(End& e, bool outgoing, std::vector<Msg>& out) {
  if (!e.signalled || e.alerted) return;
  e.alerted = true;
  Message(e, outgoing, outgoing, kAlerting, {}, out);
}

void DChannel::Connect(End& e, bool outgoing, std::vector<Msg>& out) {
  if (!e.signalled) return;
  Alert(e, outgoing, out);
  Message(e, outgoing, outgoing, kConnect, {}, out);
  Message(e, outgoing, !outgoing, kConnectAck, {}, out);
}

void DChannel::Clear(End& e, bool outgoing, bool byThisEnd, UCHAR cause, std::vector<Msg>& out) {
  if (!e.signalled) return;
  e.signalled = false;
  if (cause == 0 || cause > 127) cause = 41;
  bool network = !byThisEnd;
  UCHAR location = !network ? 0 : cause < 32 ? 4 : 2;
  Message(e, outgoing, network, kDisconnect, {0x08, 0x02, static_cast<UCHAR>(0x80 | location), static_cast<UCHAR>(0x80 | cause)},
           out);
  Message(e, outgoing, !network, kRelease, {}, out);
  Message(e, outgoing, network, kReleaseComplete, {}, out);
}

}  // namespace orb::board::detail::lines
