// Bringing a window of another program to the front through the X server,
// as a task bar does; on a connection of its own, so that a program with no
// display running (or one busy on its display thread) can do it.
#include "internal.h"
#include "ui/display.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <memory>
#include <utility>
#include <vector>

namespace orb::ui::display {

void HookRefusedRequests(Display* d, bool quietly);  // x11_errors.cpp

namespace {

// A property holding one CARDINAL (or WINDOW, ATOM...), if the window has it.
bool Cardinal(Display* d, ::Window w, Atom property, unsigned long* value) {
  Atom type;
  int format = 0;
  unsigned long count = 0, after;
  unsigned char* data = nullptr;
  const bool found = XGetWindowProperty(d, w, property, 0, 1, False, AnyPropertyType, &type, &format, &count, &after,
                                        &data) == Success &&
                     data && format == 32 && count == 1;
  if (found) *value = reinterpret_cast<unsigned long*>(data)[0];
  if (data) XFree(data);
  return found;
}

// A window manager runs that takes requests to activate windows
// (_NET_ACTIVE_WINDOW among those it names as supported).
bool ActivatesOnRequest(Display* d) {
  const ::Window root = DefaultRootWindow(d);
  const Atom check = XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False);
  unsigned long manager = 0, itself = 0;
  if (!Cardinal(d, root, check, &manager) || !Cardinal(d, manager, check, &itself) || itself != manager) return false;
  const Atom active = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  Atom type;
  int format = 0;
  unsigned long count = 0, after;
  unsigned char* data = nullptr;
  bool named = false;
  if (XGetWindowProperty(d, root, XInternAtom(d, "_NET_SUPPORTED", False), 0, 4096, False, XA_ATOM, &type, &format,
                         &count, &after, &data) == Success &&
      data && format == 32) {
    for (unsigned long i = 0; i < count && !named; ++i) named = reinterpret_cast<Atom*>(data)[i] == active;
  }
  if (data) XFree(data);
  return named;
}

// The X server's time now: the time of a change of a property of a window
// of this connection.
Time ServerTime(Display* d) {
  const ::Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  XSelectInput(d, w, PropertyChangeMask);
  XChangeProperty(d, w, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent e;
  XWindowEvent(d, w, PropertyChangeMask, &e);
  XDestroyWindow(d, w);
  return e.xproperty.time;
}

// The window system's windows that a process shows, the front one last:
// the root's children in their stacking order, each the window itself or
// the frame a window manager put it in.
std::vector<std::pair<::Window, unsigned long>> ShownWindows(Display* d, unsigned long processId) {
  const Atom pidAtom = XInternAtom(d, "_NET_WM_PID", False), shownAtom = XInternAtom(d, kShownWindowProperty, False);
  std::vector<std::pair<::Window, unsigned long>> out;
  auto look = [&](auto&& self, ::Window w, int depth) -> bool {
    unsigned long pid = 0, shown = 0;
    if (Cardinal(d, w, shownAtom, &shown)) {
      XWindowAttributes a{};
      if (Cardinal(d, w, pidAtom, &pid) && pid == processId && XGetWindowAttributes(d, w, &a) &&
          a.map_state == IsViewable)
        out.emplace_back(w, shown);
      return true;
    }
    if (depth == 0) return false;
    ::Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (!XQueryTree(d, w, &root, &parent, &kids, &n)) return false;
    bool found = false;
    for (unsigned i = 0; i < n && !found; ++i) found = self(self, kids[i], depth - 1);
    if (kids) XFree(kids);
    return found;
  };
  ::Window root, parent, *tops = nullptr;
  unsigned n = 0;
  if (!XQueryTree(d, DefaultRootWindow(d), &root, &parent, &tops, &n)) return out;
  for (unsigned i = 0; i < n; ++i) look(look, tops[i], 2);
  if (tops) XFree(tops);
  return out;
}

}  // namespace

bool BringForward(unsigned long processId, unsigned long window) {
  const std::string name = X11DisplayName();
  std::unique_ptr<Display, int (*)(Display*)> d(XOpenDisplay(name.empty() ? nullptr : name.c_str()), XCloseDisplay);
  if (!d) return false;
  // A window that goes while it is looked at is passed over.
  HookRefusedRequests(d.get(), true);
  const auto shown = ShownWindows(d.get(), processId);
  if (shown.empty()) return false;
  ::Window target = shown.back().first;
  for (const auto& [w, handle] : shown)
    if (window != 0 && handle == window) target = w;
  const Time now = ServerTime(d.get());
  if (ActivatesOnRequest(d.get())) {
    // Asked as a task bar asks: for the user (source 2), now.
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = target;
    e.xclient.message_type = XInternAtom(d.get(), "_NET_ACTIVE_WINDOW", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = 2;
    e.xclient.data.l[1] = static_cast<long>(now);
    XSendEvent(d.get(), DefaultRootWindow(d.get()), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  } else {
    // A window manager that frames the window carries the raise out on its
    // frame.
    XRaiseWindow(d.get(), target);
    XSetInputFocus(d.get(), target, RevertToParent, now);
  }
  XSync(d.get(), False);
  return true;
}

}  // namespace orb::ui::display
