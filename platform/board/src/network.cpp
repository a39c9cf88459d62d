// The network peer's calls (board/network.h): each runs under the line
// world's lock, and what a change sends goes to the boards before the call
// returns.
#include <string>
#include <vector>

#include "board/network.h"
#include "lines.h"
#include "win32/clock.h"

namespace orb::board::net {

using namespace orb::board::detail::lines;

namespace {
template <class F>
auto Do(F f) {
  std::vector<Msg> out;
  auto result = [&] {
    Changing lk;
    auto r = f(World(), out);
    Route(nullptr, out);
    return r;
  }();
  Flush(true);
  return result;
}
}  // namespace

std::vector<PortInfo> Ports() {
  std::lock_guard<std::mutex> lk(WorldLock());
  return World().Ports();
}

std::vector<CallInfo> Calls() {
  std::lock_guard<std::mutex> lk(WorldLock());
  return World().Calls();
}

std::string HexText(const std::vector<UCHAR>& bytes) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  std::string s;
  s.reserve(bytes.size() * 3);
  for (UCHAR c : bytes) {
    if (!s.empty()) s += ' ';
    s += kDigits[c >> 4];
    s += kDigits[c & 0x0F];
  }
  return s;
}

void SetAnswerRule(const AnswerRule& rule) {
  Changing lk;
  World().rule = rule;
}
AnswerRule GetAnswerRule() {
  std::lock_guard<std::mutex> lk(WorldLock());
  return World().rule;
}
void SetEcho(bool on) {
  Changing lk;
  World().echo = on;
}
ULONG PlaceCall(ULONG card, ULONG port, const std::string& calling, const std::string& called,
                const std::vector<UCHAR>& bearer, std::string* error) {
  std::string e;
  ULONG id = Do([&](Network& n, std::vector<Msg>& out) { return n.PlaceCall(card, port, calling, called, bearer, &e, out); });
  if (error) *error = e;
  return id;
}
bool AnswerCall(ULONG call, std::string* error) {
  std::string e;
  bool ok = Do([&](Network& n, std::vector<Msg>& out) { return n.AnswerCall(call, &e, out); });
  if (error) *error = e;
  return ok;
}
bool ClearCall(ULONG call, UCHAR cause, std::string* error) {
  std::string e;
  bool ok = Do([&](Network& n, std::vector<Msg>& out) { return n.ClearCall(call, cause, &e, out); });
  if (error) *error = e;
  return ok;
}
bool SendData(ULONG call, const std::vector<UCHAR>& data, std::string* error) {
  std::string e;
  bool ok = Do([&](Network& n, std::vector<Msg>& out) { return n.SendData(call, data, &e, out); });
  if (error) *error = e;
  return ok;
}
std::vector<UCHAR> TakeReceived(ULONG call) {
  Changing lk;
  return World().TakeReceived(call);
}
bool SetCable(ULONG card, ULONG port, bool plugged, std::string* error) {
  std::string e;
  bool ok = Do([&](Network& n, std::vector<Msg>& out) { return n.SetCable(card, port, plugged, &e, out); });
  if (error) *error = e;
  return ok;
}
bool RemoveTei(ULONG card, ULONG port, std::string* error) {
  std::string e;
  bool ok = Do([&](Network& n, std::vector<Msg>& out) { return n.RemoveTei(card, port, &e, out); });
  if (error) *error = e;
  return ok;
}
bool SetClockFault(ULONG card, bool bad, std::string* error) {
  std::string e;
  bool ok = Do([&](Network& n, std::vector<Msg>&) { return n.SetClockFault(card, bad, &e); });
  if (error) *error = e;
  return ok;
}
bool SetFault(ULONG card, const std::string& fault, bool on, std::string* error) {
  std::string e;
  bool ok = Do([&](Network& n, std::vector<Msg>&) { return n.SetFault(card, fault, on, &e); });
  if (error) *error = e;
  return ok;
}
std::vector<std::string> Modems() {
  std::lock_guard<std::mutex> lk(WorldLock());
  return World().Modems();
}
bool ModemDial(ULONG card, const std::string& number, std::string* error) {
  std::string e;
  bool ok = Do([&](Network& n, std::vector<Msg>& out) { return n.ModemDial(card, number, &e, out); });
  if (error) *error = e;
  return ok;
}
bool ModemHangUp(ULONG card, UCHAR callId, UCHAR cause, std::string* error) {
  std::string e;
  bool ok = Do([&](Network& n, std::vector<Msg>& out) { return n.ModemHangUp(card, callId, cause, &e, out); });
  if (error) *error = e;
  return ok;
}
bool PathJoined(ULONG netCard, ULONG port, ULONG channel, ULONG modemCard, ULONG modemSlot, std::string* why) {
  std::lock_guard<std::mutex> lk(WorldLock());
  std::string w;
  bool ok = World().PathJoined(netCard, port, channel, modemCard, modemSlot, &w);
  if (why) *why = w;
  return ok;
}
void SetCaptureWindow(ULONG window) {
  Changing lk;
  World().SetCaptureWindow(window);
}
bool SetAlarm(ULONG card, ULONG port, UCHAR bits, bool on, std::string* error) {
  std::string e;
  bool ok = Do([&](Network& n, std::vector<Msg>& out) { return n.SetAlarm(card, port, bits, on, &e, out); });
  if (error) *error = e;
  return ok;
}
bool SetLoop(ULONG card, ULONG port, bool on, std::string* error) {
  std::string e;
  bool ok = Do([&](Network& n, std::vector<Msg>&) { return n.SetLoop(card, port, on, &e); });
  if (error) *error = e;
  return ok;
}
bool InjectErrors(ULONG card, ULONG port, ULONG count, std::string* error) {
  std::string e;
  bool ok = Do([&](Network& n, std::vector<Msg>&) { return n.InjectErrors(card, port, count, &e); });
  if (error) *error = e;
  return ok;
}
bool Generate(ULONG card, ULONG port, const std::string& protocol, ULONG rate, std::string* error) {
  std::string e;
  bool ok = Do([&](Network& n, std::vector<Msg>&) { return n.Generate(card, port, protocol, rate, &e); });
  if (error) *error = e;
  return ok;
}
bool DropWatches(ULONG card, std::string* error) {
  std::string e;
  bool ok = Do([&](Network& n, std::vector<Msg>& out) { return n.DropWatches(card, &e, out); });
  if (error) *error = e;
  return ok;
}
std::vector<std::string> Watches() {
  std::lock_guard<std::mutex> lk(WorldLock());
  return World().Watches();
}
void Tick() {
  Do([&](Network& n, std::vector<Msg>& out) {
    n.Tick(orb::clk::Now(), out);
    return true;
  });
}

namespace {
// Runs a change of the line world; what it sends goes out with the tick
// that follows at once.
template <class F>
bool Change(std::string* error, F f) {
  std::string e;
  bool ok;
  {
    Changing lk;
    ok = f(World(), &e, World().Held());
  }
  Tick();
  if (error) *error = e;
  return ok;
}
}  // namespace

bool GenerateOn(ULONG card, const std::string& place, const std::string& protocol, ULONG rate, std::string* error) {
  return Change(error, [&](Network& n, std::string* e, std::vector<Msg>&) { return n.GenerateOn(card, place, protocol, rate, e); });
}
bool SetLineUses(ULONG card, const std::vector<std::string>& uses, std::string* error) {
  return Change(error, [&](Network& n, std::string* e, std::vector<Msg>&) { return n.SetLineUses(card, uses, e); });
}
std::vector<std::string> Lines() {
  std::lock_guard<std::mutex> lk(WorldLock());
  return World().Lines();
}
bool SetConnection(ULONG card, ULONG connection, bool up, std::string* error) {
  return Change(error, [&](Network& n, std::string* e, std::vector<Msg>& out) { return n.SetConnection(card, connection, up, e, out); });
}

}  // namespace orb::board::net
