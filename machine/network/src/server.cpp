// The network peer's socket in the kernel host: one command a line; each
// answer line goes back as "| text", then "ok" or "error".
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>

#include "board/network.h"
#include "network/peer.h"
#include "win32/clock.h"
#include "win32/devwire.h"
#include "win32/machine_paths.h"

namespace orb::network {

namespace {

constexpr std::uint64_t kTickMs = 100;

struct Server {
  std::mutex m;
  std::condition_variable cv;
  bool running = false;
  int listenFd = -1;
  int wakeFds[2] = {-1, -1};
  std::string path;
  std::thread acceptor;
  std::set<int> connections;
  int threads = 0;
  std::thread ticker;  // carries out what falls due on the machine clock
  bool stopping = false;
};
Server& S() {
  static Server s;
  return s;
}

bool SendText(int fd, const std::string& text) {
  return orb::win32::devwire::SendAll(fd, reinterpret_cast<const BYTE*>(text.data()), text.size());
}

void Serve(int fd) {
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
  s.connections.erase(fd);
  ::close(fd);
  --s.threads;
  s.cv.notify_all();
}

void Accept() {
  Server& s = S();
  for (;;) {
    pollfd p[2] = {{s.listenFd, POLLIN, 0}, {s.wakeFds[0], POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) continue;
    if (p[1].revents) return;
    if (!(p[0].revents & POLLIN)) continue;
    int fd = ::accept4(s.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::lock_guard<std::mutex> lk(s.m);
    s.connections.insert(fd);
    ++s.threads;
    try {
      std::thread(Serve, fd).detach();
    } catch (const std::system_error&) {
      // No thread for it now: the connection is refused (closed) and the
      // server goes on with the others.
      s.connections.erase(fd);
      --s.threads;
      ::close(fd);
    }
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
  s.stopping = false;
  try {
    s.acceptor = std::thread(Accept);
    s.ticker = std::thread([&s] {
      std::unique_lock<std::mutex> lk(s.m);
      while (!s.stopping) {
        orb::clk::WaitUntil(s.cv, lk, orb::clk::Now() + kTickMs, [&] { return s.stopping; });
        lk.unlock();
        orb::board::net::Tick();
        lk.lock();
      }
    });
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
  s.ticker.join();
  lk.lock();
  ::close(s.listenFd);
  ::unlink(s.path.c_str());
  ::close(s.wakeFds[0]);
  ::close(s.wakeFds[1]);
  for (int fd : s.connections) ::shutdown(fd, SHUT_RDWR);
  s.cv.wait(lk, [&] { return s.threads == 0; });
  s.running = false;
}

}  // namespace orb::network
