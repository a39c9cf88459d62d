// Frames per second on one WAN link: the kernel host (this program started
// again) runs the default machine; the network calls 200 on card 0, which a
// CVNBEARER line answers through orb-wanlink's library, and echoes what it
// receives. Each iteration sends a batch of 64 PPP frames of 64 bytes on the
// link and takes the 64 echoed back. Beside it, in the same run, the raw
// data path of a host-API client on the same kind of call (number 201 on the
// same port, without acknowledgements): the same batch as STD_DATA_REQ,
// taken back as STD_DATA_IND (each frame one device request each way, and
// a confirmation per frame sent, where the link moves a batch per request).
// The ratio of the two rates is printed last.
//
//   build/dev/bench/wanlink/wanlink_bench
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/host.h"
#include "network/peer.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "testsupport/peer.h"
#include "wanlink/wanlink.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "gt4api/gt4api.h"
#include "win32/handle.h"
#include "win32/sync.h"
#include "../common/bench_client.h"

namespace {

using Bytes = std::vector<BYTE>;
namespace wire = orb::wanlink::wire;
constexpr const char* kPeer = "ORB_WANLINK_BENCH_PEER";
constexpr size_t kBatch = 64, kFrame = 64;

int RunHost() {
  if (!orb::host::WriteDefaultMachine() || !orb::host::Start()) return 10;
  HANDLE ready = OpenEventA(EVENT_MODIFY_STATE, FALSE, "WanLinkBenchReady");
  if (!ready) return 11;
  SetEvent(ready);
  for (;;) pause();
}

double g_link = 0, g_raw = 0;

// A listening profile of card 0 port 0 for a number and its stack.
Bytes Profile(const std::string& name, char last, bool acknowledged) {
  Bytes r(36, 0);
  std::memcpy(r.data(), name.data(), name.size());
  r[23] = 0x10;
  r[25] = 1;
  r.insert(r.end(), {0x41, 2, 0, 0x00, 0x21, 6, 0x70, 4, 0x80, '2', '0', static_cast<BYTE>(last), 0x61, 1,
                     static_cast<BYTE>(acknowledged ? 0 : 1)});
  if (!acknowledged) r.insert(r.end(), {0x44, 1, 0});
  return r;
}

struct Machine : orb::bench::Client {
  orb::test::TempMachineRoot root;
  pid_t host = -1;
  std::unique_ptr<orb::wanlink::Client> link;
  std::uint32_t line = 0;
  std::string linkCall, rawCall;
  bool ok = false;

  bool Send(WORD code, const Bytes& data = {}) { return Client::Send(code, 1, data); }
  static std::string IdOf(const std::string& answer) { return answer.substr(5, answer.find(' ', 5) - 5); }

  Machine() {
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, "WanLinkBenchReady");
    host = orb::test::StartSelfAsPeer(kPeer, "host");
    if (host <= 0 || WaitForSingleObject(ready, 60000) != WAIT_OBJECT_0) return;
    CloseHandle(ready);
    std::string error;
    std::uint32_t code = 0;
    peer = orb::network::Peer::Connect(&error);
    client = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
    link = orb::wanlink::Client::Open(&code);
    if (!peer || !client || !link) return;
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
    const char* rawStack = "SWANBENCH=PWANBENCH";
    if (!Send(0x7F01, {0xFF, 0xFF, 0, 0}) || !Await(0x7F01) || !Send(0x7F09, Profile(profile, '0', true)) ||
        !Await(0x7F0A) || !Send(0x7F0A, Bytes(linkStack.c_str(), linkStack.c_str() + linkStack.size() + 1)) ||
        !Await(0x7F0B) || !Send(0x7F09, Profile("PWANBENCH", '1', false)) || !Await(0x7F0A) ||
        !Send(0x7F0A, Bytes(rawStack, rawStack + std::strlen(rawStack) + 1)) || !Await(0x7F0B) ||
        !Send(0x7F03, Bytes{'S', 'W', 'A', 'N', 'B', 'E', 'N', 'C', 'H', 0}) || !Await(0x7F03) ||
        !Send(0x7F05, {0, 1}) || !Await(0x7F05) || !Say("rule answer") || !Say("echo on"))
      return;
    // The raw client's call.
    std::string answer;
    if (!Say("call 0 0 201 from 1", &answer) || !Await(0x7F06) || !Await(0x7F08) || !Await(0x1001)) return;
    rawCall = IdOf(answer);
    // The link's call.
    wire::Status st{};
    if (!link->Listen(line) || !orb::test::Eventually([&] { return Say("call 0 0 200 from 2", &answer); })) return;
    linkCall = IdOf(answer);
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
    peer.reset();
    if (client) GT4CloseClient(client);
    if (host > 0) {
      kill(host, SIGKILL);
      waitpid(host, nullptr, 0);
    }
  }
};

Machine* g_machine = nullptr;
Machine& TheMachine() {
  if (!g_machine) g_machine = new Machine();
  return *g_machine;
}

using Clock = std::chrono::steady_clock;
double Seconds(Clock::time_point since) { return std::chrono::duration<double>(Clock::now() - since).count(); }

std::vector<orb::wanlink::Frame> Batch() {
  std::vector<orb::wanlink::Frame> frames;
  for (size_t i = 0; i < kBatch; ++i) {
    orb::wanlink::Frame f = {0xFF, 0x03, 0x00, 0x21};
    f.resize(kFrame, static_cast<std::uint8_t>(i));
    frames.push_back(f);
  }
  return frames;
}

void BM_WanLinkFrames(benchmark::State& state) {
  Machine& m = TheMachine();
  if (!m.ok) return state.SkipWithError("the kernel host, the board or the link did not come up");
  const std::vector<orb::wanlink::Frame> frames = Batch();
  std::vector<orb::wanlink::Frame> got;
  auto start = Clock::now();
  for (auto _ : state) {
    size_t sent = 0;
    got.clear();
    while (sent < frames.size() || got.size() < frames.size()) {
      std::uint32_t taken = 0;
      if (sent < frames.size() && !m.link->Send(m.line, frames, sent, &taken))
        return state.SkipWithError("the link refused a frame");
      sent += taken;
      if (!m.link->Receive(m.line, &got)) return state.SkipWithError("nothing could be received");
    }
    if (got != frames) return state.SkipWithError("the frames did not come back whole");
  }
  g_link = static_cast<double>(state.iterations() * kBatch) / Seconds(start);
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kBatch), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_WanLinkFrames)->UseRealTime();

void BM_HostApiFrames(benchmark::State& state) {
  Machine& m = TheMachine();
  if (!m.ok) return state.SkipWithError("the kernel host, the board or the link did not come up");
  const std::vector<orb::wanlink::Frame> frames = Batch();
  auto start = Clock::now();
  for (auto _ : state) {
    for (const auto& f : frames)
      if (!m.Send(0x0000, Bytes(f.begin(), f.end()))) return state.SkipWithError("a frame was not sent");
    for (size_t n = 0; n < frames.size();) {
      if (!m.Get()) return state.SkipWithError("nothing came");
      n += m.last.Code == 0x0004;
    }
  }
  g_raw = static_cast<double>(state.iterations() * kBatch) / Seconds(start);
  state.counters["frames_per_s"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kBatch), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_HostApiFrames)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (const char* part = std::getenv(kPeer)) return std::string(part) == "host" ? RunHost() : 99;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  if (g_link > 0 && g_raw > 0)
    std::printf("PPP frames on one WAN link: %.0f/s; a host-API client's frames on the same kind of call: %.0f/s; "
                "ratio %.3f\n",
                g_link, g_raw, g_link / g_raw);
  benchmark::Shutdown();
  delete g_machine;
  return 0;
}
