#pragma once
// The machine a benchmark runs on: a temporary machine root and this program
// started again as its kernel host (bench_host.h), then the network peer and
// a host-API client (bench_client.h) to drive it; a listener's stack on
// card 0 port 0 that the network calls; and the program's main, which runs
// the benchmarks and prints their comparison.
//
// A benchmark program names the variable that makes it the kernel host and
// the event the host sets once the machine is up, and writes its Machine on
// HostedMachine:
//
//   struct Machine : orb::bench::HostedMachine {
//     Machine() { if (!StartHost(kPeer, "...Ready") || !Connect()) return; ... }
//   };
//   int main(int argc, char** argv) {
//     return orb::bench::Main<Machine>(argc, argv, kPeer, RunHost, PrintRatios);
//   }
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/host.h"
#include "network/peer.h"
#include "testsupport/machine_root.h"
#include "testsupport/peer.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "gt4api/gt4api.h"
#include "win32/handle.h"
#include "win32/sync.h"
#include "bench_client.h"
#include "bench_host.h"
#include "bench_rounds.h"
#include "bench_usage.h"

namespace orb::bench {

using Bytes = std::vector<BYTE>;

// A call's id in the network peer's answer to "call ...".
inline std::string CallId(const std::string& answer) {
  return answer.size() < 5 ? std::string() : answer.substr(5, answer.find(' ', 5) - 5);
}

// An incoming ISDN profile record: the 36-byte head with its name (15
// characters at most), then its elements (the port among them).
inline Bytes PortProfile(const std::string& name, std::initializer_list<BYTE> elements) {
  Bytes record(36, 0);
  std::memcpy(record.data(), name.data(), std::min<size_t>(name.size(), 15));
  record[23] = 0x10;  // ISDN
  record[25] = 1;     // incoming
  record.insert(record.end(), elements);
  return record;
}

struct HostedMachine : Client {
  orb::test::TempMachineRoot root;
  pid_t host = -1;

  HostedMachine() = default;
  HostedMachine(const HostedMachine&) = delete;
  HostedMachine& operator=(const HostedMachine&) = delete;
  // The peer goes, the client closes and the kernel host is ended.
  ~HostedMachine() {
    peer.reset();
    if (client) GT4CloseClient(client);
    if (host > 0) {
      kill(host, SIGKILL);
      waitpid(host, nullptr, 0);
    }
  }

  // This program started again with `peerVariable` set to "host" (RunHost);
  // true once it set `readyEvent`, within 60 s.
  bool StartHost(const char* peerVariable, const char* readyEvent) {
    HANDLE ready = CreateEventA(nullptr, TRUE, FALSE, readyEvent);
    host = orb::test::StartSelfAsPeer(peerVariable, "host");
    bool up = host > 0 && WaitForSingleObject(ready, 60000) == WAIT_OBJECT_0;
    if (ready) CloseHandle(ready);
    return up;
  }
  // The network peer connected (`error` says why not).
  bool ConnectPeer(std::string* error) {
    peer = orb::network::Peer::Connect(error);
    return peer != nullptr;
  }
  bool OpenClient() {
    client = GT4OpenClient(GT4_MODE_WAIT, 0, 0);
    return client != nullptr;
  }
  // The network peer connected and the host-API client opened.
  bool Connect() {
    std::string error;
    bool connected = ConnectPeer(&error);
    return OpenClient() && connected;
  }

  // A user of every card opened on `session`.
  bool OpenUser(WORD session) { return Send(MGR_OPEN_USER, session, {0xFF, 0xFF, 0, 0}) && Await(MGR_USER_OPENED); }
  // Such a user, made a server user, which may watch channels.
  bool OpenServerUser(WORD session) { return OpenUser(session) && Send(SVR_OPEN_USER, session) && Await(SVR_USER_OPENED); }
  // On `session`, a profile record and a stack line ("S...=P...") added.
  bool DefineStack(WORD session, const Bytes& profile, const std::string& stack) {
    return Send(MGR_ADD_PROFILE, session, profile) && Await(MGR_PROFILE_ADDED) &&
           Send(MGR_ADD_PROFILE_STACK, session, Bytes(stack.c_str(), stack.c_str() + stack.size() + 1)) && Await(MGR_PROFILE_STACK_ADDED);
  }
  // The stack `name` opened on `session`.
  bool OpenStack(WORD session, const std::string& name) {
    return Send(MGR_OPEN_STACK, session, Bytes(name.c_str(), name.c_str() + name.size() + 1)) && Await(MGR_STACK_OPENED);
  }
  // On `session`, the profile "P<name>" of card 0 port 0, whose calls the
  // board answers by itself, without acknowledgements of the data, and the
  // stack "S<name>" on it, opened.
  bool OpenListenerStack(WORD session, const std::string& name) {
    const std::string profile = "P" + name, stack = "S" + name;
    return DefineStack(session, PortProfile(profile, {0x41, 2, 0, 0xFF, 0x61, 1, 1, 0x44, 1, 0}),
                       stack + "=" + profile) &&
           OpenStack(session, stack);
  }
  // The stack on `session` listens.
  bool Listen(WORD session) { return Send(MGR_LINK_STACK, session, {0, 1}) && Await(MGR_STACK_LINKED); }
  // The network's `call` command ("call 0 0 200 from 1") answered on the
  // listening stack until the call is connected; its id, empty when not.
  std::string CallIn(const std::string& call) {
    std::string answer;
    if (!Say(call, &answer) || !AwaitConnected()) return "";
    return CallId(answer);
  }
  // What a listening stack is told of a call until it is connected.
  bool AwaitConnected() { return Await(MGR_STACK_ACTIVE) && Await(MGR_STACK_TRAFFIC_ON) && Await(ISDN_PARAMETERS); }
};

using Clock = std::chrono::steady_clock;
inline double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// The program's one machine, made at the first benchmark that asks for it.
template <typename M>
M*& MachineSlot() {
  static M* machine = nullptr;
  return machine;
}
template <typename M>
M& TheMachine() {
  M*& machine = MachineSlot<M>();
  if (!machine) machine = new M();
  return *machine;
}

// The program's main: the kernel host's part when `peerVariable` says so;
// otherwise its command line taken (bench_usage.h), then the program run
// again pinned to one core, to two and unpinned (bench_rounds.h), each run
// the benchmarks, `summary` (the rates compared) and the machine's end.
template <typename M>
int Main(int argc, char** argv, const Usage& usage, const char* peerVariable, int (*runHost)(), void (*summary)()) {
  if (const char* part = std::getenv(peerVariable)) return std::string(part) == "host" ? runHost() : 99;
  if (int end = TakeCommandLine(argc, argv, usage); end >= 0) return end;
  if (int status = 0; RunPinnings(argv, &status)) return status;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  summary();
  benchmark::Shutdown();
  delete MachineSlot<M>();
  return 0;
}

}  // namespace orb::bench
