// The network peer's two ways in: the kernel host's socket, or the process
// that runs the boards.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "network/peer.h"
#include "win32/devwire.h"

namespace orb::network {

namespace {

class SocketPeer : public Peer {
 public:
  explicit SocketPeer(int fd) : fd_(fd) {}
  ~SocketPeer() override { ::close(fd_); }
  bool Command(const std::string& line, std::vector<std::string>* answer) override {
    answer->clear();
    if (line.find('\n') != std::string::npos) {
      answer->push_back("a command is one line");
      return false;
    }
    std::string request = line + "\n";
    // A host that refused the connection has answered why before it closed:
    // a send that fails still reads that answer.
    const bool sent = orb::win32::devwire::SendAll(fd_, reinterpret_cast<const BYTE*>(request.data()), request.size());
    for (;;) {
      size_t nl = pending_.find('\n');
      if (nl == std::string::npos) {
        char buf[4096];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
          answer->push_back("the kernel host went away");
          return false;
        }
        pending_.append(buf, static_cast<size_t>(n));
        continue;
      }
      std::string l = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      if (l == "ok") return sent;
      if (l == "error") return false;
      answer->push_back(l.size() >= 2 ? l.substr(2) : "");
    }
  }

 private:
  int fd_;
  std::string pending_;
};

class LocalPeer : public Peer {
 public:
  bool Command(const std::string& line, std::vector<std::string>* answer) override {
    return Execute(line, answer, &events_);
  }

 private:
  orb::board::net::EventReader events_;
};

}  // namespace

std::unique_ptr<Peer> Peer::Connect(std::string* error) {
  std::string path = SocketPath();
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) {
    if (error) *error = "the socket's path is too long: " + path;
    return nullptr;
  }
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (error) *error = "no kernel host serves the network on " + path + " (" + std::strerror(errno) + ")";
    if (fd >= 0) ::close(fd);
    return nullptr;
  }
  return std::make_unique<SocketPeer>(fd);
}

std::unique_ptr<Peer> Peer::InProcess() { return std::make_unique<LocalPeer>(); }

}  // namespace orb::network
