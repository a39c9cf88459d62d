// The X11 display thread.
// The window system's own headers come first: Xlib's macros must not
// reach them.
#include "internal.h"
#include "ui/display.h"
#include "ui/render.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <poll.h>

#include <X11/Xatom.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <thread>

namespace orb::ui::display {

namespace {

struct Shown {
  ::Window xwin = 0;
  RECT rect{};
  bool mapped = false;
  std::uint64_t hash = 0;
  bool dirty = true;
};

std::mutex g_mx;
std::map<HWND, Shown> g_shown;
std::vector<::Window> g_stacking;  // the X windows as last stacked, front first
std::thread g_thread;
std::atomic<bool> g_stop{false};
std::atomic<bool> g_running{false};
Display* g_dpy = nullptr;
Atom g_deleteAtom = 0;

// The CLIPBOARD selection: the text this process offers, served from a
// window of its own, and the answer to a request for another client's text.
struct Selection {
  std::mutex mx;
  std::condition_variable cv;
  ::Window window = 0;
  std::string offered;
  bool owned = false;
  bool waiting = false;
  bool answered = false;
  bool gotText = false;
  std::string received;
};
Selection g_sel;
Atom g_clipboardAtom = 0, g_targetsAtom = 0, g_utf8Atom = 0, g_textAtom = 0, g_propAtom = 0;

::Window SelectionWindow() {
  if (!g_sel.window) g_sel.window = XCreateSimpleWindow(g_dpy, DefaultRootWindow(g_dpy), 0, 0, 1, 1, 0, 0, 0);
  return g_sel.window;
}

void AnswerSelectionRequest(const XSelectionRequestEvent& r) {
  XSelectionEvent ev{};
  ev.type = SelectionNotify;
  ev.display = r.display;
  ev.requestor = r.requestor;
  ev.selection = r.selection;
  ev.target = r.target;
  ev.time = r.time;
  ev.property = None;
  Atom property = r.property != None ? r.property : r.target;
  std::lock_guard<std::mutex> l(g_sel.mx);
  if (r.selection == g_clipboardAtom && g_sel.owned && r.owner == g_sel.window) {
    if (r.target == g_targetsAtom) {
      Atom targets[] = {g_targetsAtom, g_utf8Atom, XA_STRING, g_textAtom};
      XChangeProperty(g_dpy, r.requestor, property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char*>(targets), 4);
      ev.property = property;
    } else if (r.target == g_utf8Atom || r.target == XA_STRING || r.target == g_textAtom) {
      Atom type = r.target == g_textAtom ? XA_STRING : r.target;
      XChangeProperty(g_dpy, r.requestor, property, type, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(g_sel.offered.data()), static_cast<int>(g_sel.offered.size()));
      ev.property = property;
    }
  }
  XSendEvent(g_dpy, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&ev));
  XFlush(g_dpy);
}

void TakeSelectionAnswer(const XSelectionEvent& e) {
  std::lock_guard<std::mutex> l(g_sel.mx);
  if (!g_sel.waiting || e.requestor != g_sel.window) return;
  g_sel.gotText = false;
  if (e.property != None) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    // At most 1 MB of text is taken.
    if (XGetWindowProperty(g_dpy, g_sel.window, e.property, 0, 1 << 18, True, AnyPropertyType, &type, &format, &count,
                           &after, &data) == Success &&
        data && format == 8) {
      g_sel.received.assign(reinterpret_cast<const char*>(data), count);
      g_sel.gotText = true;
    }
    if (data) XFree(data);
  }
  g_sel.answered = true;
  g_sel.cv.notify_all();
}

std::uint64_t Hash(const std::vector<std::uint32_t>& px) {
  std::uint64_t h = 1469598103934665603ull;
  for (std::uint32_t p : px) h = (h ^ p) * 1099511628211ull;
  return h;
}

UINT VkOf(KeySym ks) {
  if (ks >= XK_a && ks <= XK_z) return static_cast<UINT>('A' + (ks - XK_a));
  if (ks >= XK_A && ks <= XK_Z) return static_cast<UINT>('A' + (ks - XK_A));
  if (ks >= XK_0 && ks <= XK_9) return static_cast<UINT>('0' + (ks - XK_0));
  if (ks >= XK_F1 && ks <= XK_F12) return static_cast<UINT>(VK_F1 + (ks - XK_F1));
  switch (ks) {
    case XK_Return: case XK_KP_Enter: return VK_RETURN;
    case XK_Escape: return VK_ESCAPE;
    case XK_Tab: case XK_ISO_Left_Tab: return VK_TAB;
    case XK_BackSpace: return VK_BACK;
    case XK_Delete: return VK_DELETE;
    case XK_Insert: return VK_INSERT;
    case XK_Home: return VK_HOME;
    case XK_End: return VK_END;
    case XK_Prior: return VK_PRIOR;
    case XK_Next: return VK_NEXT;
    case XK_Left: return VK_LEFT;
    case XK_Right: return VK_RIGHT;
    case XK_Up: return VK_UP;
    case XK_Down: return VK_DOWN;
    case XK_space: return VK_SPACE;
    case XK_Shift_L: case XK_Shift_R: return VK_SHIFT;
    case XK_Control_L: case XK_Control_R: return VK_CONTROL;
    case XK_Alt_L: case XK_Alt_R: return VK_MENU;
    default: break;
  }
  if (ks >= 0x20 && ks < 0x7F) {
    UINT vk;
    bool shift;
    if (KeyForChar(static_cast<char>(ks), &vk, &shift)) return vk;
  }
  return 0;
}

// Brings the X windows in line with the top-level windows and their pixels.
void Sync() {
  std::vector<HWND> tops = TopLevelWindows();
  std::lock_guard<std::mutex> l(g_mx);
  // Gone windows.
  for (auto it = g_shown.begin(); it != g_shown.end();) {
    if (std::find(tops.begin(), tops.end(), it->first) == tops.end() || !IsWindow(it->first)) {
      XDestroyWindow(g_dpy, it->second.xwin);
      it = g_shown.erase(it);
    } else {
      ++it;
    }
  }
  for (HWND h : tops) {
    auto w = W(h);
    if (!w) continue;
    bool visible = (w->style & WS_VISIBLE) != 0;
    auto found = g_shown.find(h);
    if (!visible) {
      if (found != g_shown.end() && found->second.mapped) {
        XUnmapWindow(g_dpy, found->second.xwin);
        found->second.mapped = false;
      }
      continue;
    }
    RECT r;
    Image img;
    {
      Lock lk(Mx());
      r = w->rect;
      if (!w->surface) continue;
      img.width = w->surface->width;
      img.height = w->surface->height;
      img.pixels = w->surface->px;
    }
    int width = std::max<LONG>(1, r.right - r.left), height = std::max<LONG>(1, r.bottom - r.top);
    if (found == g_shown.end()) {
      Shown s;
      XSetWindowAttributes a{};
      a.override_redirect = (w->style & WS_CAPTION) != WS_CAPTION ? True : False;
      a.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | KeyReleaseMask |
                     ExposureMask | StructureNotifyMask;
      a.background_pixel = 0;
      s.xwin = XCreateWindow(g_dpy, DefaultRootWindow(g_dpy), r.left, r.top, static_cast<unsigned>(width),
                             static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWEventMask | CWBackPixel, &a);
      XSetWMProtocols(g_dpy, s.xwin, &g_deleteAtom, 1);
      XStoreName(g_dpy, s.xwin, w->text.c_str());
      s.rect = r;
      found = g_shown.emplace(h, s).first;
    }
    Shown& s = found->second;
    if (!s.mapped) {
      XMapRaised(g_dpy, s.xwin);
      XMoveWindow(g_dpy, s.xwin, r.left, r.top);
      s.mapped = true;
      s.dirty = true;
    }
    if (std::memcmp(&s.rect, &r, sizeof r) != 0) {
      XMoveResizeWindow(g_dpy, s.xwin, r.left, r.top, static_cast<unsigned>(width), static_cast<unsigned>(height));
      s.rect = r;
      s.dirty = true;
    }
    std::uint64_t hsh = Hash(img.pixels);
    if (!s.dirty && hsh == s.hash) continue;
    s.hash = hsh;
    s.dirty = false;
    int screen = DefaultScreen(g_dpy);
    XImage* xi = XCreateImage(g_dpy, DefaultVisual(g_dpy, screen), static_cast<unsigned>(DefaultDepth(g_dpy, screen)),
                              ZPixmap, 0, nullptr, static_cast<unsigned>(img.width), static_cast<unsigned>(img.height),
                              32, 0);
    if (!xi) continue;
    xi->data = static_cast<char*>(std::malloc(static_cast<size_t>(xi->bytes_per_line) * img.height));
    for (int y = 0; y < img.height; ++y)
      for (int x = 0; x < img.width; ++x) XPutPixel(xi, x, y, img.at(x, y));
    XPutImage(g_dpy, s.xwin, DefaultGC(g_dpy, screen), xi, 0, 0, 0, 0, static_cast<unsigned>(img.width),
              static_cast<unsigned>(img.height));
    XDestroyImage(xi);
  }
  // The X windows stack as the windows do, the front one on top.
  std::vector<::Window> order;
  for (HWND h : tops) {
    auto it = g_shown.find(h);
    if (it != g_shown.end() && it->second.mapped) order.push_back(it->second.xwin);
  }
  if (order != g_stacking) {
    if (!order.empty()) XRestackWindows(g_dpy, order.data(), static_cast<int>(order.size()));
    g_stacking = order;
  }
  XFlush(g_dpy);
}

HWND HwndOf(::Window xw) {
  std::lock_guard<std::mutex> l(g_mx);
  for (auto& [h, s] : g_shown)
    if (s.xwin == xw) return h;
  return nullptr;
}

void Handle(XEvent& e) {
  switch (e.type) {
    case ButtonPress:
    case ButtonRelease: {
      POINT p{e.xbutton.x_root, e.xbutton.y_root};
      if (HWND h = HwndOf(e.xbutton.window)) {
        RECT r;
        GetWindowRect(h, &r);
        p = {r.left + e.xbutton.x, r.top + e.xbutton.y};
      }
      unsigned b = e.xbutton.button;
      if (b == 4 || b == 5) {
        if (e.type == ButtonPress) InjectMouse(MouseAction::Wheel, 0, p, b == 4 ? WHEEL_DELTA : -WHEEL_DELTA);
        break;
      }
      int button = b == 3 ? 1 : b == 2 ? 2 : 0;
      InjectMouse(e.type == ButtonPress ? MouseAction::Down : MouseAction::Up, button, p);
      break;
    }
    case MotionNotify: {
      POINT p{e.xmotion.x_root, e.xmotion.y_root};
      if (HWND h = HwndOf(e.xmotion.window)) {
        RECT r;
        GetWindowRect(h, &r);
        p = {r.left + e.xmotion.x, r.top + e.xmotion.y};
      }
      InjectMouse(MouseAction::Move, 0, p);
      break;
    }
    case KeyPress:
    case KeyRelease: {
      KeySym ks = XLookupKeysym(&e.xkey, 0);
      UINT vk = VkOf(ks);
      if (vk) InjectKey(vk, e.type == KeyPress);
      break;
    }
    case Expose: {
      std::lock_guard<std::mutex> l(g_mx);
      for (auto& [h, s] : g_shown)
        if (s.xwin == e.xexpose.window) s.dirty = true;
      break;
    }
    case SelectionRequest:
      AnswerSelectionRequest(e.xselectionrequest);
      break;
    case SelectionClear: {
      std::lock_guard<std::mutex> l(g_sel.mx);
      if (e.xselectionclear.selection == g_clipboardAtom) g_sel.owned = false;
      break;
    }
    case SelectionNotify:
      TakeSelectionAnswer(e.xselection);
      break;
    case ClientMessage:
      if (static_cast<Atom>(e.xclient.data.l[0]) == g_deleteAtom)
        if (HWND h = HwndOf(e.xclient.window)) PostMessageA(h, WM_SYSCOMMAND, SC_CLOSE, 0);
      break;
    default:
      break;
  }
}

void Loop() {
  int fd = ConnectionNumber(g_dpy);
  while (!g_stop) {
    Sync();
    while (XPending(g_dpy)) {
      XEvent e;
      XNextEvent(g_dpy, &e);
      Handle(e);
    }
    pollfd p{fd, POLLIN, 0};
    poll(&p, 1, 15);  // the screen refresh: real time, not the system's clock
  }
  std::lock_guard<std::mutex> l(g_mx);
  for (auto& [h, s] : g_shown) XDestroyWindow(g_dpy, s.xwin);
  g_shown.clear();
  g_stacking.clear();
  {
    std::lock_guard<std::mutex> ls(g_sel.mx);
    if (g_sel.window) XDestroyWindow(g_dpy, g_sel.window);
    g_sel.window = 0;
    g_sel.owned = false;
  }
  XCloseDisplay(g_dpy);
  g_dpy = nullptr;
}

}  // namespace

bool Start(const std::string& name) {
  if (g_running) return true;
  XInitThreads();
  g_dpy = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!g_dpy) return false;
  g_deleteAtom = XInternAtom(g_dpy, "WM_DELETE_WINDOW", False);
  g_clipboardAtom = XInternAtom(g_dpy, "CLIPBOARD", False);
  g_targetsAtom = XInternAtom(g_dpy, "TARGETS", False);
  g_utf8Atom = XInternAtom(g_dpy, "UTF8_STRING", False);
  g_textAtom = XInternAtom(g_dpy, "TEXT", False);
  g_propAtom = XInternAtom(g_dpy, "ORB_CLIPBOARD", False);
  g_stop = false;
  g_running = true;
  g_thread = std::thread(Loop);
  return true;
}

void Stop() {
  if (!g_running) return;
  g_stop = true;
  g_thread.join();
  g_running = false;
}

bool Running() { return g_running; }

unsigned long XWindowOf(HWND hwnd) {
  std::lock_guard<std::mutex> l(g_mx);
  auto it = g_shown.find(hwnd);
  return it == g_shown.end() || !it->second.mapped ? 0 : it->second.xwin;
}

}  // namespace orb::ui::display

namespace orb::ui {

void X11OfferClipboardText(const std::string& text) {
  using namespace display;
  if (!g_running) return;
  std::lock_guard<std::mutex> l(g_sel.mx);
  if (!g_dpy) return;
  g_sel.offered = text;
  XSetSelectionOwner(g_dpy, g_clipboardAtom, SelectionWindow(), CurrentTime);
  g_sel.owned = XGetSelectionOwner(g_dpy, g_clipboardAtom) == g_sel.window;
  XFlush(g_dpy);
}

bool X11ForeignClipboardText(std::string* out) {
  using namespace display;
  if (!g_running) return false;
  std::unique_lock<std::mutex> l(g_sel.mx);
  if (!g_dpy) return false;
  ::Window owner = XGetSelectionOwner(g_dpy, g_clipboardAtom);
  if (owner == None || owner == g_sel.window) return false;
  g_sel.waiting = true;
  g_sel.answered = false;
  XConvertSelection(g_dpy, g_clipboardAtom, g_utf8Atom, g_propAtom, SelectionWindow(), CurrentTime);
  XFlush(g_dpy);
  // The display thread takes the answer; a client that does not answer
  // within a second leaves the clipboard as it was.
  bool answered = g_sel.cv.wait_for(l, std::chrono::seconds(1), [] { return g_sel.answered; });
  g_sel.waiting = false;
  if (!answered || !g_sel.gotText) return false;
  *out = g_sel.received;
  return true;
}

}  // namespace orb::ui
