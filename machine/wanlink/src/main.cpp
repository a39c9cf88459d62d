// orb-wanlink: the machine's WAN links from a shell.
//
//   orb-wanlink lines                  every line: number, card, service, link, state, speed, stack
//   orb-wanlink listen LINE            opens the line for calls
//   orb-wanlink call LINE NUMBER       places a call
//   orb-wanlink answer LINE            answers the call offered on the line
//   orb-wanlink drop LINE              drops the line's call
//   orb-wanlink status LINE            the line's state, speed and counts
//   orb-wanlink send LINE HEX...       one PPP frame (its bytes in hex)
//   orb-wanlink receive LINE           the PPP frames received, one per line, in hex
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "wanlink/wanlink.h"
#include "win32/usage.h"

namespace {

using orb::wanlink::Client;
namespace wire = orb::wanlink::wire;

constexpr const char* kUsage =
    "usage: orb-wanlink lines | listen LINE | call LINE NUMBER | answer LINE | drop LINE |\n"
    "                   status LINE | send LINE HEX... | receive LINE\n"
    "  the machine's WAN links: lists them, brings one up and moves PPP frames on it\n";

int Usage() { return orb::win32::RefuseUsage(kUsage); }

int Failed(const char* what, std::uint32_t error) {
  std::fprintf(stderr, "orb-wanlink: %s failed (error %u)\n", what, static_cast<unsigned>(error));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (int status = orb::win32::CheckOptions(argc, argv, kUsage); status >= 0) return status;
  if (argc < 2) return Usage();
  const std::string command = argv[1];
  std::uint32_t error = 0;
  std::unique_ptr<Client> c = Client::Open(&error);
  if (!c) return Failed("opening \\\\.\\WanLink (is the kernel host running?)", error);
  if (command == "lines" && argc == 2) {
    std::vector<orb::wanlink::LineInfo> lines;
    if (!c->Lines(&lines)) return Failed("lines", c->Error());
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
  if (command == "listen" && argc == 3) return c->Listen(n) ? 0 : Failed("listen", c->Error());
  if (command == "call" && argc == 4) return c->Call(n, argv[3]) ? 0 : Failed("call", c->Error());
  if (command == "answer" && argc == 3) return c->Answer(n) ? 0 : Failed("answer", c->Error());
  if (command == "drop" && argc == 3) return c->Drop(n) ? 0 : Failed("drop", c->Error());
  if (command == "status" && argc == 3) {
    wire::Status s{};
    if (!c->Status(n, &s)) return Failed("status", c->Error());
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
    if (!c->Send(n, frames, 0, &taken)) return Failed("send", c->Error());
    if (taken != 1) {
      std::fprintf(stderr, "orb-wanlink: the link is busy, the frame was not taken\n");
      return 1;
    }
    return 0;
  }
  if (command == "receive" && argc == 3) {
    std::vector<orb::wanlink::Frame> frames;
    if (!c->Receive(n, &frames)) return Failed("receive", c->Error());
    for (const auto& f : frames) std::printf("%s\n", orb::wanlink::Hex(f).c_str());
    return 0;
  }
  return Usage();
}
