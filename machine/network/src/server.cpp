// The network peer's socket in the kernel host: one command a line; each
// answer line goes back as "| text", then "ok" or "error".
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "board/network.h"
#include "kernel/devserver.h"
#include "network/peer.h"
#include "win32/clock.h"
#include "win32/devwire.h"
#include "win32/machine_paths.h"

namespace orb::network {

namespace {

// What the socket serves at once, and to one process other than the kernel
// host's own, as the device server does, so that no process freezes the
// kernel host or shuts the others (orb-network) out; a connection past
// either (or one that cannot be served for want of descriptors or a thread)
// is refused: it reads one answer saying why, then end of file.
constexpr size_t kMaxConnections = orb::kernel::kMaxDeviceConnections;
constexpr size_t kMaxConnectionsPerProcess = orb::kernel::kMaxConnectionsPerProcess;
constexpr int kBackOffMs = 100;
constexpr const char* kTooMany = "the kernel host serves no more connections now";
constexpr const char* kTooManyOfProcess = "the kernel host serves no more connections of this process now";
constexpr const char* kNoDescriptors = "the kernel host has no descriptor left for the connection";
constexpr const char* kNoThread = "the kernel host has no thread left for the connection";

struct Server {
  std::mutex m;
  std::condition_variable cv;
  bool running = false;
  int listenFd = -1;
  int wakeFds[2] = {-1, -1};
  int spare = -1;  // a descriptor given up to refuse a connection when none is left
  std::string path;
  std::thread acceptor;
  std::set<int> connections;
  std::map<ULONG, size_t> processConnections;  // served, by process other than the host's own
  int threads = 0;
  std::unique_ptr<orb::board::net::Ticker> ticker;  // carries out what falls due on the machine clock
  bool stopping = false;
};
Server& S() {
  static Server s;
  return s;
}

bool SendText(int fd, const std::string& text) {
  return orb::win32::devwire::SendAll(fd, reinterpret_cast<const BYTE*>(text.data()), text.size());
}

// The process at the other end of the connection; 0 for the kernel host's
// own (or when the system does not say).
ULONG PeerProcess(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0 || peer.pid == ::getpid()) return 0;
  return static_cast<ULONG>(peer.pid);
}

// The connection is served no more (lock held).
void Forget(Server& s, int fd, ULONG process) {
  s.connections.erase(fd);
  if (process == 0) return;
  auto it = s.processConnections.find(process);
  if (it != s.processConnections.end() && --it->second == 0) s.processConnections.erase(it);
}

void Serve(int fd, ULONG process) {
  std::string pending;
  orb::board::net::EventReader events;  // the connection's own place in the events
  char buf[4096];
  for (;;) {
    size_t nl = pending.find('\n');
    if (nl == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      pending.append(buf, static_cast<size_t>(n));
      if (pending.size() > (4u << 20)) break;  // no line is this long
      continue;
    }
    std::string line = pending.substr(0, nl);
    pending.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> answer;
    bool ok = Execute(line, &answer, &events);
    std::string reply;
    for (const std::string& l : answer) reply += "| " + l + "\n";
    reply += ok ? "ok\n" : "error\n";
    if (!SendText(fd, reply)) break;
  }
  Server& s = S();
  std::lock_guard<std::mutex> lk(s.m);
  Forget(s, fd, process);
  ::close(fd);
  --s.threads;
  s.cv.notify_all();
}

// The refusal: one answer saying why, then end of file (what the process
// sent already is dropped first, so that it reads the end and not a reset).
void Refuse(int fd, const char* why) {
  std::string reply = std::string("| ") + why + "\nerror\n";
  [[maybe_unused]] ssize_t w = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  orb::win32::devwire::DropWaiting(fd);
  ::close(fd);
}

int OpenSpare() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

// Takes one connection: served by a thread of its own, or refused when the
// socket serves kMaxConnections already, or its process its share, or no
// thread can be had. False when
// accepting failed for a reason that lasts (the loop then waits a round).
bool AcceptOne(Server& s) {
  int fd = ::accept4(s.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0 && (errno == EMFILE || errno == ENFILE) && s.spare >= 0) {
    // Out of descriptors: the spare one takes the connection to refuse it,
    // so that the process hears why instead of waiting in the backlog (where
    // it would keep the socket readable and the loop awake).
    ::close(s.spare);
    s.spare = -1;
    fd = ::accept4(s.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) Refuse(fd, kNoDescriptors);
    s.spare = OpenSpare();
    return fd >= 0;
  }
  if (fd < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED;
  const ULONG process = PeerProcess(fd);
  std::lock_guard<std::mutex> lk(s.m);
  if (s.connections.size() >= kMaxConnections) {
    Refuse(fd, kTooMany);
    return true;
  }
  if (process != 0 && s.processConnections[process] >= kMaxConnectionsPerProcess) {
    Refuse(fd, kTooManyOfProcess);
    return true;
  }
  s.connections.insert(fd);
  if (process != 0) ++s.processConnections[process];
  ++s.threads;
  try {
    std::thread(Serve, fd, process).detach();
  } catch (const std::system_error&) {
    // No thread for it now: refused; the server goes on with the others.
    Forget(s, fd, process);
    --s.threads;
    Refuse(fd, kNoThread);
    return false;
  }
  return true;
}

void Accept() {
  Server& s = S();
  bool backOff = false;
  for (;;) {
    // After a lasting failure the socket is left alone for a round, so that
    // the loop waits instead of spinning on a connection it cannot take.
    pollfd p[2] = {{s.wakeFds[0], POLLIN, 0}, {backOff ? -1 : s.listenFd, POLLIN, 0}};
    int ready = ::poll(p, 2, backOff ? kBackOffMs : -1);
    backOff = false;
    if (ready < 0) continue;
    if (p[0].revents) return;
    if (p[1].revents & POLLIN) backOff = !AcceptOne(s);
  }
}

}  // namespace

std::string SocketPath() { return orb::machine::SocketsDirectory() + "/network"; }

bool StartServer() {
  Server& s = S();
  std::lock_guard<std::mutex> lk(s.m);
  if (s.running) return true;
  if (!orb::machine::EnsureLayout()) return false;
  s.path = SocketPath();
  if (::pipe2(s.wakeFds, O_CLOEXEC) != 0) return false;
  s.listenFd = orb::win32::devwire::ListenAt(s.path);
  if (s.listenFd < 0) {
    ::close(s.wakeFds[0]);
    ::close(s.wakeFds[1]);
    return false;
  }
  s.spare = OpenSpare();
  s.stopping = false;
  try {
    s.acceptor = std::thread(Accept);
    s.ticker = std::make_unique<orb::board::net::Ticker>();
  } catch (const std::system_error&) {
    // No thread for the server: it does not start (the acceptor, if it
    // runs, is woken and joined).
    if (s.acceptor.joinable()) {
      UCHAR one = 1;
      (void)!::write(s.wakeFds[1], &one, 1);
      s.m.unlock();
      s.acceptor.join();
      s.m.lock();
    }
    ::close(s.listenFd);
    ::unlink(s.path.c_str());
    ::close(s.wakeFds[0]);
    ::close(s.wakeFds[1]);
    if (s.spare >= 0) ::close(s.spare);
    s.spare = -1;
    return false;
  }
  s.running = true;
  return true;
}

void StopServer() {
  Server& s = S();
  std::unique_lock<std::mutex> lk(s.m);
  if (!s.running) return;
  UCHAR one = 1;
  (void)!::write(s.wakeFds[1], &one, 1);
  s.stopping = true;
  s.cv.notify_all();
  lk.unlock();
  s.acceptor.join();
  s.ticker.reset();
  lk.lock();
  ::close(s.listenFd);
  ::unlink(s.path.c_str());
  ::close(s.wakeFds[0]);
  ::close(s.wakeFds[1]);
  if (s.spare >= 0) ::close(s.spare);
  s.spare = -1;
  for (int fd : s.connections) ::shutdown(fd, SHUT_RDWR);
  s.cv.wait(lk, [&] { return s.threads == 0; });
  s.running = false;
}

}  // namespace orb::network
