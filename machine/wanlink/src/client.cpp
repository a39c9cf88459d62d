// orb-wanlink's library over the device \\.\WanLink.
#include <cstring>
#include <sstream>

#include "wanlink/wanlink.h"
#include "win32/device.h"
#include "win32/error.h"
#include "win32/handle.h"

namespace orb::wanlink {

namespace {
constexpr std::uint32_t kListRoom = 64 * 1024;
constexpr std::uint32_t kFrameRoom = 60 * 1024;

// A u32 of a request (the line, flags), in host order.
std::string LineBytes(std::uint32_t line) { return std::string(reinterpret_cast<const char*>(&line), 4); }
}  // namespace

std::unique_ptr<Client> Client::Open(std::uint32_t* error) {
  HANDLE h = CreateFileA(wire::kDevice, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (error != nullptr) *error = GetLastError();
    return nullptr;
  }
  return std::unique_ptr<Client>(new Client(h));
}

Client::~Client() { CloseHandle(static_cast<HANDLE>(handle_)); }

bool Client::Ask(std::uint32_t code, const std::string& input, std::string* output, std::uint32_t room) {
  std::string out(room, '\0');
  DWORD got = 0;
  if (!DeviceIoControl(static_cast<HANDLE>(handle_), code, const_cast<char*>(input.data()),
                       static_cast<DWORD>(input.size()), room ? out.data() : nullptr, room, &got, nullptr)) {
    error_ = GetLastError();
    return false;
  }
  if (output != nullptr) output->assign(out.data(), got);
  return true;
}

bool Client::Lines(std::vector<LineInfo>* lines) {
  std::string text;
  if (!Ask(wire::kList, {}, &text, kListRoom)) return false;
  std::istringstream in(text);
  std::string row;
  while (std::getline(in, row)) {
    std::istringstream words(row);
    LineInfo i;
    if (words >> i.line >> i.card >> i.service >> i.link >> i.state >> i.speed >> i.stack) lines->push_back(i);
  }
  return true;
}

bool Client::Listen(std::uint32_t line, std::uint32_t flags) {
  return Ask(wire::kListen, LineBytes(line) + (flags ? LineBytes(flags) : std::string()), nullptr, 0);
}
bool Client::Call(std::uint32_t line, const std::string& number) {
  return Ask(wire::kCall, LineBytes(line) + number, nullptr, 0);
}
bool Client::Answer(std::uint32_t line, std::uint32_t flags) {
  return Ask(wire::kAnswer, LineBytes(line) + (flags ? LineBytes(flags) : std::string()), nullptr, 0);
}
bool Client::Drop(std::uint32_t line) { return Ask(wire::kDrop, LineBytes(line), nullptr, 0); }

bool Client::Status(std::uint32_t line, wire::Status* status) {
  std::string out;
  if (!Ask(wire::kStatus, LineBytes(line), &out, sizeof(wire::Status))) return false;
  if (out.size() != sizeof(wire::Status)) {
    error_ = ERROR_INVALID_DATA;
    return false;
  }
  std::memcpy(status, out.data(), sizeof *status);
  return true;
}

bool Client::Send(std::uint32_t line, const std::vector<Frame>& frames, size_t first, std::uint32_t* taken) {
  std::string input = LineBytes(line);
  for (size_t i = first; i < frames.size() && input.size() + 2 + frames[i].size() <= kFrameRoom; ++i) {
    const Frame& f = frames[i];
    if (f.empty() || f.size() > wire::kMaxFrame) {
      error_ = ERROR_INVALID_PARAMETER;
      return false;
    }
    std::uint16_t n = static_cast<std::uint16_t>(f.size());
    input.append(reinterpret_cast<const char*>(&n), 2);
    input.append(reinterpret_cast<const char*>(f.data()), f.size());
  }
  std::string out;
  if (!Ask(wire::kSend, input, &out, 4)) return false;
  if (out.size() != 4) {
    error_ = ERROR_INVALID_DATA;
    return false;
  }
  std::memcpy(taken, out.data(), 4);
  return true;
}

bool Client::Receive(std::uint32_t line, std::vector<Frame>* frames) {
  std::string out;
  if (!Ask(wire::kReceive, LineBytes(line), &out, kFrameRoom)) return false;
  size_t at = 0;
  while (at + 2 <= out.size()) {
    std::uint16_t n = 0;
    std::memcpy(&n, out.data() + at, 2);
    if (at + 2 + n > out.size()) {
      error_ = ERROR_INVALID_DATA;
      return false;
    }
    frames->emplace_back(out.begin() + static_cast<std::ptrdiff_t>(at + 2),
                         out.begin() + static_cast<std::ptrdiff_t>(at + 2 + n));
    at += 2 + n;
  }
  return true;
}

bool ParseHex(const std::string& text, Frame* frame) {
  frame->clear();
  int high = -1;
  for (char c : text) {
    if (c == ' ') {
      if (high >= 0) return false;
      continue;
    }
    int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    if (v < 0) return false;
    if (high < 0) {
      high = v;
    } else {
      frame->push_back(static_cast<std::uint8_t>(high << 4 | v));
      high = -1;
    }
  }
  return high < 0 && !frame->empty();
}

std::string Hex(const Frame& frame) {
  static const char digits[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < frame.size(); ++i) {
    if (i) s += ' ';
    s += digits[frame[i] >> 4];
    s += digits[frame[i] & 15];
  }
  return s;
}

}  // namespace orb::wanlink
