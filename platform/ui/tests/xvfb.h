// An Xvfb server for the length of a test, and waiting on the display.
// Include after the window system's headers: Xlib's macros come last so
// that they reach nothing above.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "ui/render.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace orbtest {

// An Xvfb server on a free display number: the server picks the number
// itself and writes it to a pipe once it accepts connections (-displayfd),
// so no other process's display can be taken.
class Xvfb {
 public:
  Xvfb() {
    if (!installed()) return;
    int p[2];
    if (pipe2(p, O_CLOEXEC) != 0) return;
    std::string fdText = std::to_string(p[1]);
    pid_ = fork();
    if (pid_ == 0) {
      if (fcntl(p[1], F_SETFD, 0) != 0) _exit(127);  // the write end stays open across exec
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fdText.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
            "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(p[1]);
    std::string number;
    if (pid_ > 0) {
      // The number and a new line; end of file if the server ended first.
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (number.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd pf{p[0], POLLIN, 0};
        int r = poll(&pf, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char b[16];
        ssize_t n = read(p[0], b, sizeof b);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        number.append(b, static_cast<size_t>(n));
      }
    }
    ::close(p[0]);
    size_t nl = number.find('\n');
    if (nl == std::string::npos || nl == 0 || number.find_first_not_of("0123456789") != nl) return;
    name_ = ":" + number.substr(0, nl);
    if (Display* d = XOpenDisplay(name_.c_str())) {
      XCloseDisplay(d);
      ok_ = true;
    }
  }
  ~Xvfb() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  bool ok() const { return ok_; }
  bool installed() const { return access("/usr/bin/Xvfb", X_OK) == 0; }
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  bool ok_ = false;
  std::string name_;
};

template <class Pred>
bool WaitFor(Pred p, int ms = 60000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < end) {
    if (p()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return p();
}

// True when the X window shows the pixels of the image (every third pixel
// compared).
inline bool XWindowShows(Display* d, Window xw, const orb::ui::Image& img) {
  XImage* xi = XGetImage(d, xw, 0, 0, static_cast<unsigned>(img.width), static_cast<unsigned>(img.height), AllPlanes,
                         ZPixmap);
  if (!xi) return false;
  bool eq = true;
  for (int y = 0; y < img.height && eq; y += 3)
    for (int x = 0; x < img.width && eq; x += 3) eq = (XGetPixel(xi, x, y) & 0xFFFFFF) == img.at(x, y);
  XDestroyImage(xi);
  return eq;
}

}  // namespace orbtest
