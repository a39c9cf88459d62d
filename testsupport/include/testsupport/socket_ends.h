// What each of a set of stream connections reads until it ends: the tests
// of servers that refuse connections read them all side by side, so that a
// connection that is served (and stays open) costs no wait of its own.
#pragma once

#include <errno.h>
#include <sys/socket.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace orb::test {

struct SocketEnd {
  std::string got;    // the bytes read
  bool ended = false;  // end of file or an error
  int error = 0;       // the error it ended with (ECONNRESET, say); 0 at end of file
};

// Reads every connection without waiting, again and again for `within`: what
// each got and how it ended, if it did.
inline std::vector<SocketEnd> ReadToEnds(const std::vector<int>& fds, std::chrono::milliseconds within) {
  std::vector<SocketEnd> seen(fds.size());
  const auto until = std::chrono::steady_clock::now() + within;
  while (std::chrono::steady_clock::now() < until) {
    for (size_t i = 0; i < fds.size(); ++i) {
      while (!seen[i].ended) {
        char b[512];
        const ssize_t n = ::recv(fds[i], b, sizeof b, MSG_DONTWAIT);
        if (n > 0) {
          seen[i].got.append(b, static_cast<size_t>(n));
          continue;
        }
        if (n < 0 && errno == EAGAIN) break;
        seen[i].ended = true;
        if (n < 0) seen[i].error = errno;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return seen;
}

}  // namespace orb::test
