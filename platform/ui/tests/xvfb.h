// An Xvfb server for the length of a test, and waiting on the display.
// Include after the window system's headers: Xlib's macros come last so
// that they reach nothing above.
#pragma once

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

// An Xvfb server on a free display number.
class Xvfb {
 public:
  Xvfb() {
    if (access("/usr/bin/Xvfb", X_OK) != 0) return;
    for (int attempt = 0; attempt < 20 && !ok_; ++attempt) {
      int n = 100 + (getpid() * 7 + attempt * 13) % 800;
      std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      if (access(lock.c_str(), F_OK) == 0) continue;
      name_ = ":" + std::to_string(n);
      pid_ = fork();
      if (pid_ == 0) {
        execl("/usr/bin/Xvfb", "Xvfb", name_.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp", "-noreset",
              static_cast<char*>(nullptr));
        _exit(127);
      }
      auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (std::chrono::steady_clock::now() < end) {
        int status;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
          pid_ = -1;
          break;  // it did not start (display taken): try another number
        }
        if (Display* d = XOpenDisplay(name_.c_str())) {
          XCloseDisplay(d);
          ok_ = true;
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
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
