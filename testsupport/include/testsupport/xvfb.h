// An Xvfb server for the length of a test, and waiting on the display.
// Include after the window system's headers: Xlib's macros come last so
// that they reach nothing above.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "ui/render.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace orbtest {

// An Xvfb server on a free display number. The server picks the number
// itself (-displayfd): it takes the first display whose lock it can create
// and writes the number once it accepts connections, so two tests starting
// servers at the same time never meet on one display.
class Xvfb {
 public:
  Xvfb() {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return;
    for (int attempt = 0; attempt < 3 && !ok_; ++attempt) Start();
  }
  // Xvfb's SIGTERM handler only raises a flag that its main loop reads
  // before it sleeps; a signal landing between the reading and the sleep
  // is seen only when the server next wakes (its screen saver, minutes
  // later). The signal is sent again until the server has gone; one still
  // there after ten seconds is killed.
  ~Xvfb() {
    if (pid_ <= 0) return;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
      kill(pid_, SIGTERM);
      for (int i = 0; i < 20; ++i) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;
  bool ok() const { return ok_; }
  bool installed() const { return access("/usr/bin/Xvfb", X_OK) == 0; }
  const std::string& name() const { return name_; }

 private:
  void Start() {
    // Both ends close on exec, but for the server's own: no other program
    // this process starts meanwhile keeps the pipe open.
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      fcntl(fds[1], F_SETFD, 0);
      std::string fd = std::to_string(fds[1]);
      execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp",
            "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    if (pid_ < 0) {
      close(fds[0]);
      return;
    }
    // The number and a new line, or the end of the pipe if the server did
    // not start.
    std::string number;
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) break;
      pollfd p{fds[0], POLLIN, 0};
      int n = poll(&p, 1, static_cast<int>(left.count()));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      char c;
      ssize_t got = read(fds[0], &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got != 1 || c == '\n') break;
      number += c;
    }
    close(fds[0]);
    if (!number.empty() && number.find_first_not_of("0123456789") == std::string::npos) {
      name_ = ":" + number;
      ok_ = true;
      return;
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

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

// The window manager's close of an X window (WM_DELETE_WINDOW of the
// WM_PROTOCOLS message), as a close box of its frame sends it.
inline void SendWindowManagerClose(Display* d, Window xw) {
  XEvent c{};
  c.xclient.type = ClientMessage;
  c.xclient.window = xw;
  c.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  c.xclient.format = 32;
  c.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  XSendEvent(d, xw, False, NoEventMask, &c);
  XFlush(d);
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
