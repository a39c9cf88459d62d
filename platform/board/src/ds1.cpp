// The DS1 side of the primary-rate lines (BEHAVIOUR.md, "DS1 lines").
#include "ds1.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "board/protocol.h"
#include "win32/clock.h"

namespace orb::board::detail::lines {

using namespace orb::board::proto;

namespace {

constexpr std::uint64_t kIntervalMs = 900000;

bool Ds1Address(const UCHAR* a) {
  return (a[0] == 0x10 || a[0] == 0x23 || a[0] == 0x24) && a[1] == 3 && a[3] == 1 && a[6] == 0 && a[7] == 0;
}

}  // namespace

void Ds1Lines::BoardUp(ULONG slot, ULONG count, bool sameCard) {
  std::uint64_t now = orb::clk::Now();
  for (ULONG place = 0; place < count; ++place) {
    Line fresh;
    fresh.intervalStart = now;
    auto was = state_.find({slot, place});
    if (sameCard && was != state_.end()) {
      fresh.alarms = was->second.alarms;
      fresh.farLoop = was->second.farLoop;
    }
    state_[{slot, place}] = fresh;
  }
  std::erase_if(state_, [&](const auto& l) { return l.first.first == slot && l.first.second >= count; });
}

void Ds1Lines::BoardDown(ULONG slot, bool removed) {
  if (removed) std::erase_if(state_, [slot](const auto& l) { return l.first.first == slot; });
}

const Ds1Lines::Line* Ds1Lines::Find(ULONG slot, const Port& p) const {
  auto it = state_.find({slot, p.place});
  return it == state_.end() ? nullptr : &it->second;
}

UCHAR Ds1Lines::AlarmByte(ULONG slot, const Port& p) const {
  const Line* d = Find(slot, p);
  bool t1 = p.plan.line & 0x40, crc4 = !t1 && !(p.plan.line & 0x20);
  UCHAR b = static_cast<UCHAR>((t1 ? 0x01 : 0) | (crc4 ? 0x04 : 0) | (d ? d->alarms : 0));
  if (!p.cabled) b |= 0x80 | 0x20 | (crc4 ? 0x02 : 0);  // no signal: no frame alignment either
  return b;
}

bool Ds1Lines::FarLoop(ULONG slot, const Port& p) const {
  const Line* d = Find(slot, p);
  return d && d->farLoop;
}

void Ds1Lines::AlarmChanged(ULONG slot, ULONG place, std::vector<Msg>& out) {
  Address alarms;
  Port* p = lines_.LineAt(slot, place, &alarms);
  if (!p || p->plan.channels == 2) return;
  tap_.Capture(slot, alarms, {AlarmByte(slot, *p)}, out);
}

bool Ds1Lines::SetAlarm(ULONG card, ULONG place, UCHAR bits, bool on, std::string* error, std::vector<Msg>& out) {
  Address alarms;
  Port* p = lines_.LineAt(card, place, &alarms);
  std::string where = "card " + std::to_string(card) + " port " + std::to_string(place);
  if (!p) return *error = where + ": no such port", false;
  if (p->plan.channels == 2) return *error = where + ": a basic-rate port has no DS1 alarms", false;
  if (!bits || (bits & ~0xF2)) return *error = "alarms: los, ais, lfa, rai, lmfa", false;
  UCHAR before = AlarmByte(card, *p);
  Line& d = Of(card, *p);
  d.alarms = static_cast<UCHAR>(on ? d.alarms | bits : d.alarms & ~bits);
  char text[64];
  std::snprintf(text, sizeof text, ": alarm state %02X", AlarmByte(card, *p));
  events_.Note(0, where + text);
  if (AlarmByte(card, *p) != before) AlarmChanged(card, place, out);
  return true;
}

void Ds1Lines::Advance(Line& d, std::uint64_t now) {
  while (now >= d.intervalStart + kIntervalMs) {
    for (size_t i = 0; i < d.total.size(); ++i) d.total[i] += d.current[i];
    d.current.fill(0);
    d.intervals = static_cast<USHORT>(std::min(96, d.intervals + 1));
    d.intervalStart += kIntervalMs;
  }
}

USHORT Ds1Lines::Status(ULONG slot, const Port& p) const {
  UCHAR a = AlarmByte(slot, p);
  const Line* d = Find(slot, p);
  USHORT s = 0;
  if (a & 0x10) s |= 2;
  if (a & 0x40) s |= 8;
  if (a & 0x20) s |= 32;
  if (a & 0x80) s |= 64;
  if (a & 0x02) s |= 4096;
  if (d && d->loop != 1) s |= 128;
  if (d && d->Qrss()) s |= 2048;
  return s ? s : 1;
}

bool Ds1Lines::Get(const SessionKey& key, const UCHAR* param, std::vector<Msg>& out) {
  Port* p = Ds1Address(param) ? lines_.Ds1PortOf(key.slot, param[0], param[5]) : nullptr;
  if (!p) return out.push_back(Refused(key, SVR_GET_VAR, param, UNKNOWN_OBJECT)), true;
  std::uint64_t now = orb::clk::Now();
  Line& d = Of(key.slot, *p);
  Advance(d, now);
  bool t1 = p->plan.line & 0x40, crc4 = !t1 && !(p->plan.line & 0x20);
  ULONG v = 0;
  bool known = true;
  UCHAR g = param[2], n = param[4];
  if (g == 6) {
    switch (n) {
      case 1: case 2: v = param[5]; break;
      case 3: v = static_cast<ULONG>((now - d.intervalStart) / 1000); break;
      case 4: v = d.intervals; break;
      case 5: v = t1 ? 2 : crc4 ? 5 : 4; break;
      case 6: v = t1 ? 2 : 3; break;
      case 7: v = d.sendCode; break;
      case 9: v = d.loop; break;
      case 10: v = Status(key.slot, *p); break;
      case 11: v = 4; break;
      case 12: v = d.clock; break;
      case 13: v = t1 ? 2 : 8; break;
      case 100: v = d.csu; break;
      case 101: v = d.testCodes + (d.Qrss() ? static_cast<ULONG>((now - d.qrssSince) / 1000) : 0); break;
      default: known = false;
    }
  } else if (g == 7 && n == 100) {
    v = d.testCodes + (d.Qrss() ? static_cast<ULONG>((now - d.qrssSince) / 1000) : 0);
  } else if ((g == 7 || g == 9) && n >= 1 && n <= 11) {
    v = n == 1 ? param[5] : (g == 7 ? d.current : d.total)[n];
  } else {
    known = false;
  }
  if (!known) return out.push_back(Refused(key, SVR_GET_VAR, param, UNKNOWN_OBJECT)), true;
  v = std::min<ULONG>(v, 0xFFFF);
  out.push_back(Make(key, SVR_VAR_IS, param, {static_cast<UCHAR>(v >> 8), static_cast<UCHAR>(v)}));
  return true;
}

bool Ds1Lines::Set(const SessionKey& key, const UCHAR* param, const std::vector<UCHAR>& data, bool serverOpen,
                   std::vector<Msg>& out) {
  if (!serverOpen) return out.push_back(Refused(key, SVR_SET_VAR, param, SESSION_ERR)), true;
  Port* p = Ds1Address(param) && param[2] == 6 ? lines_.Ds1PortOf(key.slot, param[0], param[5]) : nullptr;
  Line* d = p ? &Of(key.slot, *p) : nullptr;
  USHORT* target = nullptr;
  USHORT low = 1, high = 0xFFFF;
  if (d) {
    switch (param[4]) {
      case 7: target = &d->sendCode, high = 8; break;
      case 9: target = &d->loop, high = 4; break;
      case 12: target = &d->clock, high = 3; break;
      case 100: target = &d->csu, low = 0; break;
      default: break;
    }
  }
  if (!target) return out.push_back(Refused(key, SVR_SET_VAR, param, UNKNOWN_OBJECT)), true;
  USHORT v = data.size() == 2 ? static_cast<USHORT>(data[0] << 8 | data[1]) : 0;
  if (data.size() != 2 || v < low || v > high) return out.push_back(Refused(key, SVR_SET_VAR, param, SYNTAX_ERR)), true;
  std::uint64_t now = orb::clk::Now();
  Advance(*d, now);
  CountTestCodes(*d, now);
  *target = v;
  out.push_back(Make(key, SVR_VAR_SET, param));
  return true;
}

Port* Ds1Lines::LineAt(ULONG card, ULONG place, const char* lacking, std::string* error) {
  Address alarms;
  Port* p = lines_.LineAt(card, place, &alarms);
  std::string where = "card " + std::to_string(card) + " port " + std::to_string(place);
  if (!p) return *error = where + ": no such port", nullptr;
  if (p->plan.channels == 2) return *error = where + ": a basic-rate port has no " + lacking, nullptr;
  Advance(Of(card, *p), orb::clk::Now());
  return p;
}

void Ds1Lines::CountTestCodes(Line& d, std::uint64_t now) {
  if (d.Qrss()) d.testCodes += static_cast<ULONG>((now - d.qrssSince) / 1000);
  d.qrssSince = now;
}

bool Ds1Lines::SetLoop(ULONG card, ULONG place, bool on, std::string* error) {
  Port* p = LineAt(card, place, "line loop-back", error);
  if (!p) return false;
  Line& d = Of(card, *p);
  CountTestCodes(d, orb::clk::Now());
  d.farLoop = on;
  events_.Note(0, "card " + std::to_string(card) + " port " + std::to_string(place) +
                      (on ? ": looped back by the network" : ": no longer looped back by the network"));
  return true;
}

bool Ds1Lines::InjectErrors(ULONG card, ULONG place, ULONG count, std::string* error) {
  Port* p = LineAt(card, place, "DS1 counters", error);
  if (!p) return false;
  std::string where = "card " + std::to_string(card) + " port " + std::to_string(place);
  if (count == 0) return *error = "an error burst has at least one violation", false;
  auto& c = Of(card, *p).current;
  c[7] += count;
  c[11] += count;
  c[2] += 1;
  if (count >= 320) c[3] += 1;
  events_.Note(0, where + ": error burst of " + std::to_string(count) + " code violations");
  return true;
}

}  // namespace orb::board::detail::lines
