// orb-wanlink's library: a program's view of the machine's WAN links through
// the kernel host's device \\.\WanLink (wire.h). Frames are PPP frames as the
// link carries them (address, control, protocol and information; no flags,
// no FCS, no byte stuffing).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "wanlink/wire.h"

namespace orb::wanlink {

using Frame = std::vector<std::uint8_t>;

struct LineInfo {
  std::uint32_t line = 0;
  std::uint32_t card = 0;
  std::string service;  // CVNBEARER or CVNMODEM
  std::uint32_t link = 0;
  std::string state;    // wire::StateName
  std::uint32_t speed = 0;
  std::string stack;
};

class Client {
 public:
  // Null with the Win32 error when the kernel host does not serve the device.
  static std::unique_ptr<Client> Open(std::uint32_t* error);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // Each call: false with the Win32 error in Error().
  bool Lines(std::vector<LineInfo>* lines);
  // flags: wire::kAnswerEach (the host answers each offer at once).
  bool Listen(std::uint32_t line, std::uint32_t flags = 0);
  bool Call(std::uint32_t line, const std::string& number);
  // flags: wire::kAnswerNext (without an offer, the host answers the next
  // one at once), wire::kStopWaiting (no longer).
  bool Answer(std::uint32_t line, std::uint32_t flags = 0);
  bool Drop(std::uint32_t line);
  bool Status(std::uint32_t line, wire::Status* status);
  // Gives the frames from `first` on to the link; *taken says how many it
  // took (fewer when the link is busy).
  bool Send(std::uint32_t line, const std::vector<Frame>& frames, size_t first, std::uint32_t* taken);
  // Appends the frames received since the last time.
  bool Receive(std::uint32_t line, std::vector<Frame>* frames);
  std::uint32_t Error() const { return error_; }

 private:
  explicit Client(void* handle) : handle_(handle) {}
  bool Ask(std::uint32_t code, const std::string& input, std::string* output, std::uint32_t room);
  void* handle_;
  std::uint32_t error_ = 0;
};

// Frames as text: hex digits, spaces allowed between bytes.
bool ParseHex(const std::string& text, Frame* frame);
std::string Hex(const Frame& frame);

}  // namespace orb::wanlink
