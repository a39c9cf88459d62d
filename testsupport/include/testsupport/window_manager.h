// A window manager (Openbox or twm) on a test's X server for the length of
// a test, and where the windows it frames stand. Include after the window
// system's headers, as xvfb.h.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "testsupport/xvfb.h"

namespace orbtest {

inline constexpr const char* kOpenbox = "/usr/bin/openbox";
inline constexpr const char* kTwm = "/usr/bin/twm";

// The window that stands for an X window among the root's children: itself,
// or the frame a window manager put it in.
inline Window TopOf(Display* d, Window w) {
  for (;;) {
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return w;
    if (kids) XFree(kids);
    if (parent == root) return w;
    w = parent;
  }
}

// An X window's rectangle on the root (the screen).
inline RECT OnRoot(Display* d, Window w) {
  XWindowAttributes a{};
  XGetWindowAttributes(d, w, &a);
  int x = 0, y = 0;
  Window child;
  XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
  return RECT{x, y, x + a.width, y + a.height};
}

// A window manager on the server, ready once it frames the windows mapped.
class WindowManager {
 public:
  WindowManager(const char* path, const std::string& display, Display* d) {
    char dir[] = "/tmp/orb-wm-XXXXXX";
    if (!mkdtemp(dir)) return;
    home_ = dir;
    pid_ = fork();
    if (pid_ == 0) {
      // Its own empty configuration folders: the defaults, never the user's.
      setenv("DISPLAY", display.c_str(), 1);
      setenv("HOME", dir, 1);
      setenv("XDG_CONFIG_HOME", dir, 1);
      // What it says of the fonts it lacks is no part of the test's output.
      if (int null = open("/dev/null", O_WRONLY); null >= 0) {
        dup2(null, 1);
        dup2(null, 2);
        close(null);
      }
      if (std::string(path) == kOpenbox)
        execl(path, "openbox", "--sm-disable", static_cast<char*>(nullptr));
      else
        execl(path, path, static_cast<char*>(nullptr));
      _exit(127);
    }
    // It is ready once it frames a window mapped on the server; a window
    // mapped while it starts may go unseen, so the probe is mapped again
    // until it is framed.
    Window probe = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 10, 10, 0, 0, 0);
    int polls = 0;
    ready_ = pid_ > 0 && WaitFor([&] {
      if (polls++ % 100 == 0) {
        XUnmapWindow(d, probe);
        XMapWindow(d, probe);
        XSync(d, False);
      }
      return TopOf(d, probe) != probe;
    });
    XDestroyWindow(d, probe);
    XSync(d, False);
  }
  ~WindowManager() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!home_.empty()) std::filesystem::remove_all(home_);
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string home_;
};

}  // namespace orbtest
