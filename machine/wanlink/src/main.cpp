// orb-wanlink: the machine's WAN links from a shell.
//
//   orb-wanlink lines                  every line: number, card, service, link, state, speed, stack
//   orb-wanlink listen LINE [--answer] opens the line for calls (--answer: each call offered is answered at once)
//   orb-wanlink call LINE NUMBER       places a call
//   orb-wanlink answer LINE            answers the call offered on the line, or waits for the next and answers
//                                      it at once
//   orb-wanlink drop LINE              drops the line's call
//   orb-wanlink status LINE            the line's state, speed and counts
//   orb-wanlink send LINE HEX...       one PPP frame (its bytes in hex)
//   orb-wanlink receive LINE           the PPP frames received, one per line, in hex
//
// The driver withdraws an offer that is not answered within 2 s, as TAPI
// programs such as Remote Access answer at once: a line listening with
// --answer, or a waiting `answer`, has the kernel host answer the offer as
// it comes. A request that fails is told in words: what failed and why, from
// the line's state.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "wanlink/wanlink.h"
#include "win32/clock.h"
#include "win32/device.h"
#include "win32/error.h"
#include "win32/usage.h"

namespace {

using orb::wanlink::Client;
namespace wire = orb::wanlink::wire;

constexpr const char* kUsage =
    "usage: orb-wanlink lines | listen LINE [--answer] | call LINE NUMBER | answer LINE | drop LINE |\n"
    "                   status LINE | send LINE HEX... | receive LINE\n"
    "  the machine's WAN links: lists them, brings one up and moves PPP frames on it;\n"
    "  a call offered must be answered within 2 s: listen --answer answers each call at once,\n"
    "  answer on a line without a call waits for the next one and answers it at once\n";

int Usage() { return orb::win32::RefuseUsage(kUsage); }

// How often a waiting answer looks at its line.
constexpr std::uint32_t kLookMs = 20;

volatile sig_atomic_t g_stop = 0;
void Stop(int) { g_stop = 1; }

// Why a request on the line failed, in words: what the line's state says,
// else the system's text for the error.
std::string Why(Client& c, std::uint32_t line, std::uint32_t error) {
  const std::string n = std::to_string(line);
  wire::Status s{};
  if (!c.Status(line, &s)) {
    std::vector<orb::wanlink::LineInfo> lines;
    if (c.Error() == ERROR_INVALID_PARAMETER && c.Lines(&lines) && line >= lines.size())
      return "the machine has no line " + n + " (`orb-wanlink lines` lists them)";
    if (c.Error() == ERROR_NOT_READY) return "line " + n + " has gone with its device (its adapter is down)";
    return orb::win32::ErrorText(error);
  }
  const std::string drop = "line " + n + " is disconnected until `orb-wanlink drop " + n + "`";
  switch (s.state) {
    case wire::kClosed: return "line " + n + " is not open (`orb-wanlink listen " + n + "` opens it)";
    case wire::kIdle: return "no call is up on the line (it listens for one)";
    case wire::kOffering:
      return "the call offered on the line is not answered yet (`orb-wanlink answer " + n + "` answers it)";
    case wire::kDialing: return "the line's call is not connected yet";
    case wire::kDisconnected: {
      if (s.withdrawnAfterMs == 0) return "the call has ended; " + drop;
      char after[64];
      std::snprintf(after, sizeof after, "%.1f", s.withdrawnAfterMs / 1000.0);
      return std::string("the offer was withdrawn after ") + after + " s without an answer; " + drop;
    }
    default: return orb::win32::ErrorText(error);
  }
}

int Failed(Client& c, const char* what, std::uint32_t line) {
  const std::uint32_t error = c.Error();
  const char* on = std::strcmp(what, "status") == 0 ? "of" : "on";
  std::fprintf(stderr, "orb-wanlink: %s %s line %u failed: %s\n", what, on, static_cast<unsigned>(line),
               Why(c, line, error).c_str());
  return 1;
}

// Answers the call offered on the line, or has the host answer the next
// one at once and waits until it has.
int Answer(Client& c, std::uint32_t line) {
  if (!c.Answer(line, wire::kAnswerNext)) return Failed(c, "answer", line);
  struct sigaction stop {};
  stop.sa_handler = Stop;
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);
  bool told = false;
  for (;;) {
    wire::Status s{};
    if (!c.Status(line, &s)) return Failed(c, "answer", line);
    if (s.state == wire::kDialing || s.state == wire::kConnected) {
      std::printf("line %u: call answered\n", static_cast<unsigned>(line));
      return 0;
    }
    if (s.state != wire::kIdle && s.state != wire::kOffering) {
      std::fprintf(stderr, "orb-wanlink: answer on line %u failed: %s\n", static_cast<unsigned>(line),
                   Why(c, line, ERROR_INVALID_FUNCTION).c_str());
      return 1;
    }
    if (g_stop) {
      c.Answer(line, wire::kStopWaiting);
      std::fprintf(stderr, "orb-wanlink: line %u: no longer waiting for a call\n", static_cast<unsigned>(line));
      return 1;
    }
    if (!told && s.state == wire::kIdle) {
      std::fprintf(stderr, "orb-wanlink: line %u waits for a call to answer (Ctrl-C stops waiting)\n",
                   static_cast<unsigned>(line));
      told = true;
    }
    orb::clk::SleepUntil(orb::clk::DeadlineAfter(kLookMs));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (int status = orb::win32::CheckOptions(argc, argv, kUsage, {"--answer"}); status >= 0) return status;
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  const bool answers = command == "listen" && argc == 4 && std::strcmp(argv[3], "--answer") == 0;
  if (!answers)
    for (int i = 1; i < argc; ++i)
      if (std::strcmp(argv[i], "--answer") == 0) return Usage();  // only after listen LINE
  std::uint32_t error = 0;
  std::unique_ptr<Client> c = Client::Open(&error);
  if (!c) {
    if (!orb::win32::KernelHostRunning())
      std::fprintf(stderr, "orb-wanlink: the machine does not run (start it with scripts/run-machine)\n");
    else
      std::fprintf(stderr, "orb-wanlink: the kernel host does not serve \\\\.\\WanLink: %s\n",
                   orb::win32::ErrorText(error).c_str());
    return 1;
  }
  if (command == "lines" && argc == 2) {
    std::vector<orb::wanlink::LineInfo> lines;
    if (!c->Lines(&lines)) {
      std::fprintf(stderr, "orb-wanlink: lines failed: %s\n", orb::win32::ErrorText(c->Error()).c_str());
      return 1;
    }
    for (const auto& l : lines)
      std::printf("line %u: card %u %s link %u %s %u bit/s stack %s\n", static_cast<unsigned>(l.line),
                  static_cast<unsigned>(l.card), l.service.c_str(), static_cast<unsigned>(l.link), l.state.c_str(),
                  static_cast<unsigned>(l.speed), l.stack.c_str());
    return 0;
  }
  if (argc < 3) return Usage();
  char* end = nullptr;
  unsigned long line = std::strtoul(argv[2], &end, 10);
  if (*end != 0) return Usage();
  const auto n = static_cast<std::uint32_t>(line);
  if (command == "listen" && (argc == 3 || answers))
    return c->Listen(n, answers ? wire::kAnswerEach : 0) ? 0 : Failed(*c, "listen", n);
  if (command == "call" && argc == 4) return c->Call(n, argv[3]) ? 0 : Failed(*c, "call", n);
  if (command == "answer" && argc == 3) return Answer(*c, n);
  if (command == "drop" && argc == 3) return c->Drop(n) ? 0 : Failed(*c, "drop", n);
  if (command == "status" && argc == 3) {
    wire::Status s{};
    if (!c->Status(n, &s)) return Failed(*c, "status", n);
    std::printf("line %u: %s, %u bit/s, %u line ups, %u line downs, %u frames waiting, %u unsent, %u lost\n",
                static_cast<unsigned>(n), wire::StateName(s.state), s.speed, s.lineUps, s.lineDowns, s.received,
                s.unsent, s.lost);
    return 0;
  }
  if (command == "send" && argc >= 4) {
    std::string text;
    for (int i = 3; i < argc; ++i) text += std::string(i > 3 ? " " : "") + argv[i];
    std::vector<orb::wanlink::Frame> frames(1);
    if (!orb::wanlink::ParseHex(text, &frames[0])) return Usage();
    std::uint32_t taken = 0;
    if (!c->Send(n, frames, 0, &taken)) return Failed(*c, "send", n);
    if (taken != 1) {
      std::fprintf(stderr, "orb-wanlink: send on line %u: the link is busy, the frame was not taken\n",
                   static_cast<unsigned>(n));
      return 1;
    }
    return 0;
  }
  if (command == "receive" && argc == 3) {
    std::vector<orb::wanlink::Frame> frames;
    if (!c->Receive(n, &frames)) return Failed(*c, "receive", n);
    for (const auto& f : frames) std::printf("%s\n", orb::wanlink::Hex(f).c_str());
    return 0;
  }
  return Usage();
}
