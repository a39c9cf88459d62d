// Frames per second on one WAN link: the kernel host (this program started
// again) runs the default machine; the network calls 200 on card 0, which a
// CVNBEARER line answers through orb-wanlink's library, and echoes what it
// receives. Each iteration sends a batch of 64 PPP frames of 64 bytes on the
// link and takes the 64 echoed back. Beside it, in the same run, the raw
// data path of a host-API client on the same kind of call (number 201 on the
// same port, without acknowledgements): the same batch as STD_DATA_REQ,
// taken back as STD_DATA_IND (each frame one device request each way, and
// a confirmation per frame sent, where the link moves a batch per request).
// The ratio of the two rates is printed last: the median of rounds of both
// taken in turns (bench_rounds.h).
//
//   build/dev/bench/wanlink/wanlink_bench
#include <benchmark/benchmark.h>

#include <chrono>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "testsupport/eventually.h"
#include "wanlink/wanlink.h"
#include "bench_machine.h"
#include "bench_rounds.h"

namespace {

using orb::bench::Bytes;
namespace wire = orb::wanlink::wire;
constexpr const char* kPeer = "ORB_WANLINK_BENCH_PEER";
constexpr const char* kReady = "WanLinkBenchReady";
constexpr size_t kBatch = 64, kFrame = 64;

int RunHost() { return orb::bench::RunHost(kReady); }


// A listening profile of card 0 port 0 for a number and its stack.
Bytes Profile(const std::string& name, char last, bool acknowledged) {
  Bytes r = orb::bench::PortProfile(name, {0x41, 2, 0, 0x00, 0x21, 6, 0x70, 4, 0x80, '2', '0', static_cast<BYTE>(last),
                                           0x61, 1, static_cast<BYTE>(acknowledged ? 0 : 1)});
  if (!acknowledged) r.insert(r.end(), {0x44, 1, 0});
  return r;
}

struct Machine : orb::bench::HostedMachine {
  std::unique_ptr<orb::wanlink::Client> link;
  std::uint32_t line = 0;
  std::string linkCall, rawCall;
  bool ok = false;

  bool Send(WORD code, const Bytes& data = {}) { return Client::Send(code, 1, data); }

  // The machine's installation made the line's stack with the RAS
  // co-installer's profiles (no called number), in card 0's store and on the
  // board: the benchmark's stack takes its place. A name not there is no
  // matter.
  void DropInstalledStack(const std::string& stack) {
    for (const std::string& name : {stack, "P" + stack.substr(1), "P" + stack.substr(1, stack.size() - 2) + "1"}) {
      Bytes area(16, 0);
      std::memcpy(area.data(), name.data(), std::min<size_t>(name.size(), 15));
      GT4_MGR_REQUEST q{};
      q.Adapter = 0;
      q.Request = name == stack ? 0x100202u : 0x100102u;  // delete the stack, the profile
      q.Size = static_cast<DWORD>(area.size());
      q.Data = area.data();
      GT4MgrRequest(client, &q, sizeof q);
    }
  }

  Machine() {
    if (!StartHost(kPeer, kReady)) return;
    std::uint32_t code = 0;
    bool connected = Connect();
    link = orb::wanlink::Client::Open(&code);
    if (!connected || !link) return;
    std::string stack;
    if (!orb::test::Eventually([&] {
          std::vector<orb::wanlink::LineInfo> lines;
          if (!link->Lines(&lines)) return false;
          for (const auto& l : lines)
            if (l.service == "CVNBEARER" && l.card == 0 && l.link == 0) line = l.line, stack = l.stack;
          return !stack.empty();
        }))
      return;
    // The line's filter stack answers 200; the raw client's stack 201.
    const std::string profile = "P" + stack.substr(1), linkStack = stack + "=" + profile;
    DropInstalledStack(stack);
    if (!OpenUser(1) || !DefineStack(1, Profile(profile, '0', true), linkStack) ||
        !DefineStack(1, Profile("PWANBENCH", '1', false), "SWANBENCH=PWANBENCH") || !OpenStack(1, "SWANBENCH") ||
        !Listen(1) || !Say("rule answer") || !Say("echo on"))
      return;
    // The raw client's call.
    rawCall = CallIn("call 0 0 201 from 1");
    if (rawCall.empty()) return;
    // The link's call.
    wire::Status st{};
    std::string answer;
    if (!link->Listen(line) || !orb::test::Eventually([&] { return Say("call 0 0 200 from 2 bearer 04 02 88 90", &answer); })) return;
    linkCall = orb::bench::CallId(answer);
    if (!orb::test::Eventually([&] { return link->Status(line, &st) && st.state == wire::kOffering; }) ||
        !link->Answer(line) ||
        !orb::test::Eventually([&] { return link->Status(line, &st) && st.state == wire::kConnected; }))
      return;
    ok = true;
  }
  ~Machine() {
    if (peer) {
      Say("clear " + linkCall + " 16");
      Say("clear " + rawCall + " 16");
    }
    link.reset();
  }
};

Machine& TheMachine() { return orb::bench::TheMachine<Machine>(); }

std::vector<orb::wanlink::Frame> Batch() {
  std::vector<orb::wanlink::Frame> frames;
  for (size_t i = 0; i < kBatch; ++i) {
    orb::wanlink::Frame f = {0xFF, 0x03, 0x00, 0x21};
    f.resize(kFrame, static_cast<std::uint8_t>(i));
    frames.push_back(f);
  }
  return frames;
}

// A batch sent on the link and taken back whole.
bool LinkBatch(Machine& m, const std::vector<orb::wanlink::Frame>& frames) {
  std::vector<orb::wanlink::Frame> got;
  size_t sent = 0;
  while (sent < frames.size() || got.size() < frames.size()) {
    std::uint32_t taken = 0;
    if (sent < frames.size() && !m.link->Send(m.line, frames, sent, &taken)) return false;
    sent += taken;
    if (!m.link->Receive(m.line, &got)) return false;
  }
  return got == frames;
}

// The same batch as the host-API client's data primitives, and as many back.
bool RawBatch(Machine& m, const std::vector<orb::wanlink::Frame>& frames) {
  for (const auto& f : frames)
    if (!m.Send(STD_DATA_REQ, Bytes(f.begin(), f.end()))) return false;
  for (size_t n = 0; n < frames.size();) {
    if (!m.Get()) return false;
    n += m.last.Code == STD_DATA_IND;
  }
  return true;
}

void BM_WanLinkFrames(benchmark::State& state) {
  Machine& m = TheMachine();
  if (!m.ok) return state.SkipWithError("the kernel host, the board or the link did not come up");
  const std::vector<orb::wanlink::Frame> frames = Batch();
  for (auto _ : state)
    if (!LinkBatch(m, frames)) return state.SkipWithError("the frames did not go and come back whole");
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kBatch), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WanLinkFrames)->UseRealTime();

// The comparison: rounds of link batches and host-API batches taken in
// turns (bench_rounds.h), once, after the second benchmark.
orb::bench::Ratios g_ratios;

void BM_HostApiFrames(benchmark::State& state) {
  Machine& m = TheMachine();
  if (!m.ok) return state.SkipWithError("the kernel host, the board or the link did not come up");
  const std::vector<orb::wanlink::Frame> frames = Batch();
  for (auto _ : state)
    if (!RawBatch(m, frames)) return state.SkipWithError("a frame was not sent or nothing came");
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kBatch), benchmark::Counter::kIsRate);
  if (!g_ratios.Ok())
    g_ratios = orb::bench::RateRatios(
        9, 10, [&] { return LinkBatch(m, frames); }, 10, [&] { return RawBatch(m, frames); });
}
BENCHMARK(BM_HostApiFrames)->UseRealTime();

void PrintRatio() {
  if (!orb::bench::MachineSlot<Machine>()) return;
  orb::bench::PrintRatio("PPP frames per second on one WAN link over a host-API client's frames on the same kind of call",
                         g_ratios);
}

}  // namespace

constexpr orb::bench::Usage kUsage{nullptr,
                                   "PPP frames per second on one WAN link through orb-wanlink's library, beside\n"
                                   "a host-API client's raw data path on the same kind of call; it prints the\n"
                                   "ratio.\n",
                                   true};

int main(int argc, char** argv) {
  return orb::bench::Main<Machine>(argc, argv, kUsage, kPeer, RunHost, PrintRatio);
}
