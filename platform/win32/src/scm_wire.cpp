#include "scm_wire.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include "bytes/bytes.h"
#include "win32/devwire.h"
#include "win32/machine.h"

namespace orb::scm::wire {

const char* SocketName() { return "scm"; }

namespace {

using bytes::GetLe32;
using bytes::PutLe32;

}  // namespace

Writer& Writer::U32(DWORD v) {
  size_t at = b_.size();
  b_.resize(at + 4);
  PutLe32(b_.data() + at, v);
  return *this;
}

Writer& Writer::Text(const std::string& s) {
  U32(static_cast<DWORD>(s.size()));
  b_.insert(b_.end(), s.begin(), s.end());
  return *this;
}

Writer& Writer::Status(const SERVICE_STATUS& s) {
  return U32(s.dwServiceType)
      .U32(s.dwCurrentState)
      .U32(s.dwControlsAccepted)
      .U32(s.dwWin32ExitCode)
      .U32(s.dwServiceSpecificExitCode)
      .U32(s.dwCheckPoint)
      .U32(s.dwWaitHint);
}

DWORD Reader::U32() {
  if (!ok_ || b_.size() - at_ < 4) {
    ok_ = false;
    return 0;
  }
  DWORD v = GetLe32(b_.data() + at_);
  at_ += 4;
  return v;
}

std::string Reader::Text() {
  DWORD n = U32();
  if (!ok_ || b_.size() - at_ < n) {
    ok_ = false;
    return "";
  }
  std::string s(reinterpret_cast<const char*>(b_.data() + at_), n);
  at_ += n;
  return s;
}

SERVICE_STATUS Reader::Status() {
  SERVICE_STATUS s{};
  s.dwServiceType = U32();
  s.dwCurrentState = U32();
  s.dwControlsAccepted = U32();
  s.dwWin32ExitCode = U32();
  s.dwServiceSpecificExitCode = U32();
  s.dwCheckPoint = U32();
  s.dwWaitHint = U32();
  return s;
}

Link::~Link() {
  if (fd_ >= 0) ::close(fd_);
}

bool Link::Send(DWORD op, DWORD id, const Writer& w) {
  const std::vector<BYTE>& body = w.bytes();
  std::vector<BYTE> f(kHead + body.size());
  PutLe32(f.data(), static_cast<DWORD>(body.size()));
  PutLe32(f.data() + 4, op);
  PutLe32(f.data() + 8, id);
  if (!body.empty()) std::memcpy(f.data() + kHead, body.data(), body.size());
  std::lock_guard<std::mutex> g(writeLock_);
  return orb::win32::devwire::SendAll(fd_, f.data(), f.size());
}

bool Link::Receive(Frame& f) {
  BYTE head[kHead];
  if (!orb::win32::devwire::ReceiveAll(fd_, head, kHead)) return false;
  DWORD size = GetLe32(head);
  if (size > kMaxPayload) return false;
  f.op = GetLe32(head + 4);
  f.id = GetLe32(head + 8);
  f.payload.assign(size, 0);
  return size == 0 || orb::win32::devwire::ReceiveAll(fd_, f.payload.data(), size);
}

void Link::Shutdown() { ::shutdown(fd_, SHUT_RDWR); }

int Connect() {
  std::string path = orb::machine::Root() + "/sockets/" + SocketName();
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace orb::scm::wire
