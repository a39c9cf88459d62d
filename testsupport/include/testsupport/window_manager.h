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
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "testsupport/xvfb.h"

#include <X11/Xatom.h>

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

// True when `upper` stands above `lower` among the root's children (each
// the window itself or the frame a window manager put it in).
inline bool InFront(Display* d, Window upper, Window lower) {
  Window root, parent, *kids = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &kids, &n)) return false;
  int iu = -1, il = -1;
  for (unsigned i = 0; i < n; ++i) {
    if (kids[i] == TopOf(d, upper)) iu = static_cast<int>(i);
    if (kids[i] == TopOf(d, lower)) il = static_cast<int>(i);
  }
  if (kids) XFree(kids);
  return iu >= 0 && il >= 0 && iu > il;  // the root's children come bottom first
}

// The window that has the keyboard.
inline Window FocusOf(Display* d) {
  Window w = 0;
  int revert;
  XGetInputFocus(d, &w, &revert);
  return w;
}

// The viewable X window that names a process in _NET_WM_PID, among the
// root's children and in the frames of a window manager; 0 for none.
inline Window WindowOfProcess(Display* d, pid_t pid) {
  const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False);
  std::vector<std::pair<Window, int>> todo{{DefaultRootWindow(d), 0}};
  while (!todo.empty()) {
    auto [w, depth] = todo.back();
    todo.pop_back();
    Atom type;
    int format = 0;
    unsigned long count = 0, after;
    unsigned char* data = nullptr;
    XWindowAttributes a{};
    const bool his = XGetWindowProperty(d, w, pidAtom, 0, 1, False, AnyPropertyType, &type, &format, &count, &after,
                                        &data) == Success &&
                     data && format == 32 && count == 1 &&
                     reinterpret_cast<unsigned long*>(data)[0] == static_cast<unsigned long>(pid);
    if (data) XFree(data);
    if (his && XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable) return w;
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (depth < 3 && XQueryTree(d, w, &root, &parent, &kids, &n))
      for (unsigned i = 0; i < n; ++i) todo.push_back({kids[i], depth + 1});
    if (kids) XFree(kids);
  }
  return 0;
}

// The X server's time now: the time of a change of a property of a window
// of this client.
inline Time ServerTime(Display* d, Window w) {
  XSelectInput(d, w, PropertyChangeMask);
  const Atom stamp = XInternAtom(d, "ORB_TEST_STAMP", False);
  XChangeProperty(d, w, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent e;
  XWindowEvent(d, w, PropertyChangeMask, &e);
  XSelectInput(d, w, NoEventMask);
  return e.xproperty.time;
}

// Gives an X window the keyboard as the user does through the desktop: a
// window manager that takes requests to activate windows (Openbox) is asked
// as a task bar asks it (source 2), which raises the window too; otherwise
// the window is raised and given the focus. `clock`: a window of the
// connection, for the server's time.
inline void GiveKeyboard(Display* d, Window w, Window clock, bool askWindowManager) {
  const Time now = ServerTime(d, clock);
  if (askWindowManager) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;
    e.xclient.data.l[1] = static_cast<long>(now);
    XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  } else {
    XRaiseWindow(d, w);
    XSetInputFocus(d, w, RevertToParent, now);
  }
  XFlush(d);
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
      // twm (Xt) looks for signals only when it wakes: one that comes just
      // before it waits for the X server goes unseen until an event comes,
      // so one that has not ended after a while is killed.
      kill(pid_, SIGTERM);
      if (!WaitFor([&] { return waitpid(pid_, nullptr, WNOHANG) == pid_; }, 5000)) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
      }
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

// A window of the test's own client, placed where it asks (twm would have the
// user place it), once the window manager shows it; 0 when it does not.
inline Window ShowOwnWindow(Display* d, int x, int y, int width, int height) {
  const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), x, y, static_cast<unsigned>(width),
                                       static_cast<unsigned>(height), 0, 0, 0xFFFFFF);
  XSizeHints* hints = XAllocSizeHints();
  hints->flags = USPosition | USSize;
  hints->x = x;
  hints->y = y;
  hints->width = width;
  hints->height = height;
  XSetWMNormalHints(d, w, hints);
  XFree(hints);
  XMapWindow(d, w);
  XSync(d, False);
  const bool shown = WaitFor([&] {
    XWindowAttributes a{};
    return XGetWindowAttributes(d, w, &a) && a.map_state == IsViewable;
  });
  return shown ? w : 0;
}

// A desktop for the length of a test: an X server (Xvfb), a window manager
// on it (none, Openbox or twm) and a connection of the test's, whose
// refused requests (a window going away meanwhile) are passed over. The
// pointer rests in a corner, away from every window (twm gives the keyboard
// to the window the pointer enters). `missing` names what is not installed
// (the test is skipped); `ready` once all runs.
class Desktop {
 public:
  explicit Desktop(const char* windowManager) {
    if (!server_.installed()) {
      missing_ = "Xvfb is not installed";
      return;
    }
    if (windowManager && access(windowManager, X_OK) != 0) {
      missing_ = std::string("no window manager to run: ") + windowManager + " is not installed (scripts/install-deps)";
      return;
    }
    if (!server_.ok() || !(d_ = XOpenDisplay(server_.name().c_str()))) return;
    passedOver_ = d_;
    before_ = XSetErrorHandler(PassOver);
    XWarpPointer(d_, None, DefaultRootWindow(d_), 0, 0, 0, 0, 1015, 760);
    XSync(d_, False);
    if (windowManager) {
      wm_ = std::make_unique<WindowManager>(windowManager, server_.name(), d_);
      if (!wm_->ready()) return;
      asksWindowManager_ = std::string(windowManager) == kOpenbox;
    }
    ready_ = true;
  }
  ~Desktop() {
    wm_.reset();
    if (d_) {
      XSetErrorHandler(before_);
      passedOver_ = nullptr;
      XCloseDisplay(d_);
    }
  }
  Desktop(const Desktop&) = delete;
  Desktop& operator=(const Desktop&) = delete;
  const std::string& missing() const { return missing_; }
  bool ready() const { return ready_; }
  Display* display() const { return d_; }
  const std::string& name() const { return server_.name(); }
  // The window manager takes requests to activate windows (GiveKeyboard).
  bool asksWindowManager() const { return asksWindowManager_; }

 private:
  static inline Display* passedOver_ = nullptr;
  static inline int (*before_)(Display*, XErrorEvent*) = nullptr;
  static int PassOver(Display* d, XErrorEvent* e) {
    if (d == passedOver_) return 0;
    return before_ ? before_(d, e) : 0;
  }
  Xvfb server_;
  Display* d_ = nullptr;
  std::unique_ptr<WindowManager> wm_;
  std::string missing_;
  bool ready_ = false, asksWindowManager_ = false;
};

// The window managers a desktop's tests run under, for a test's values: none,
// Openbox and twm, named by Named.
inline const char* const kWindowManagers[] = {nullptr, kOpenbox, kTwm};
inline std::string Named(const char* windowManager) {
  if (!windowManager) return "WithoutAWindowManager";
  return std::string(windowManager) == kOpenbox ? "UnderOpenbox" : "UnderTwm";
}

}  // namespace orbtest
