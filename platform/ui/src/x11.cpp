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
#include <sys/eventfd.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/cursorfont.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <memory>
#include <thread>

namespace orb::ui::display {

// A request of the display that X refused (a window a window manager, the
// server or a client pasting the clipboard already let go of) is told and
// passed over: the connection's own hook takes its errors, whatever error
// handler the process has (Xlib's own ends the process); `quietly`, without
// a word. In x11_errors.cpp.
void HookRefusedRequests(Display* d, bool quietly = false);

namespace {

struct Shown {
  ::Window xwin = 0;
  RECT rect{};   // the window's rectangle as last brought to X
  RECT xrect{};  // the X window's rectangle as last asked for or told by X
  unsigned long asked = 0;  // the request that last asked X for a rectangle
  bool managed = false;     // a window manager frames it (not override-redirect)
  bool sizable = true;      // it has a sizing border: a size from outside is taken
  bool mapped = false;
  bool viewable = false;    // mapped as X says
  std::string title;
  bool titled = false;
  ::Window transientFor = 0;
  // The pixels the X window was last given (rows of `shownWidth`): a change
  // is sent as the box around the pixels that differ from them.
  std::vector<std::uint32_t> shown;
  int shownWidth = 0;
  bool dirty = true;  // X shows none of them (new, moved, exposed): all go
  unsigned cursorShape = 0;  // the cursor font shape defined on the X window (0: none, the root's)
};

std::mutex g_mx;
std::map<HWND, Shown> g_shown;
std::vector<::Window> g_stacking;  // the X windows as last stacked, front first
HWND g_focused = nullptr;          // the window last given the X keyboard focus
// The server's time when this side last took up an activation (of
// g_stampedFor) or was asked to give the keyboard again: the keyboard it
// gives goes nowhere once another client has taken it since. A window that
// X shows only later so leaves the keyboard where the user put it meanwhile.
// g_stampWindow: a window of this connection whose property changes tell
// the time.
HWND g_stampedFor = nullptr;
Time g_stamp = CurrentTime;
::Window g_stampWindow = 0;
// The window that holds the X keyboard as X last told (null: another client,
// or none); a change of it not yet looked at; the window X gave the keyboard
// to that its thread was asked to activate and has not answered yet.
HWND g_xholder = nullptr;
bool g_focusNews = false;
HWND g_awaited = nullptr;
std::chrono::steady_clock::time_point g_awaitedUntil;
// When the active window lets the activation go, the keyboard being with
// another client (zero: not going).
std::chrono::steady_clock::time_point g_lettingGo;
std::thread g_thread;
std::atomic<bool> g_stop{false};
std::atomic<bool> g_running{false};
Display* g_dpy = nullptr;
std::map<unsigned, Cursor> g_cursors;  // the cursor font's shapes made so far

// The display thread sleeps until X has an event for it or the window system
// tells it that something shown changed (ScreenChanged): one write to the
// event descriptor until the thread takes the news, made once the lock is
// given up (the thread, woken, takes the lock at once). The descriptor
// lives as long as the process, so that a write never finds it closed.
struct Wake {
  std::mutex mx;
  bool told = false;     // told since the last Sync
  bool restack = false;  // DisplayRestack asked
  bool open = false;     // a display thread runs and is to be told
  int fd = -1;
};
Wake g_wake;
std::atomic<std::uint64_t> g_rounds{0};  // rounds of the display loop
std::atomic<std::uint64_t> g_pixelsSent{0};  // pixels put into X windows

void Nudge(bool restack) {
  int fd;
  {
    std::lock_guard<std::mutex> l(g_wake.mx);
    if (restack) g_wake.restack = true;
    if (g_wake.told || !g_wake.open) return;
    g_wake.told = true;
    fd = g_wake.fd;
  }
  const std::uint64_t one = 1;
  ssize_t n = write(fd, &one, sizeof one);
  (void)n;  // a full counter already wakes the thread
}

// The X cursor font shape of the cursor SetCursor set: the busy watch for
// IDC_WAIT; 0 (the X server's own pointer) for the others.
unsigned PointerShape() {
  return SystemCursorOf(GetCursor()) == static_cast<WORD>(reinterpret_cast<ULONG_PTR>(IDC_WAIT)) ? XC_watch : 0;
}

void DefineCursor(::Window xw, unsigned shape) {
  if (!shape) {
    XUndefineCursor(g_dpy, xw);
    return;
  }
  Cursor& c = g_cursors[shape];
  if (!c) c = XCreateFontCursor(g_dpy, shape);
  XDefineCursor(g_dpy, xw, c);
}

Atom g_deleteAtom = 0, g_motifHintsAtom = 0, g_netNameAtom = 0, g_netActiveAtom = 0, g_netCheckAtom = 0,
     g_netPidAtom = 0, g_shownWindowAtom = 0;
std::string g_name;  // the display's name

// The CLIPBOARD selection: the text this process offers, served from a
// window of its own, and the answer to a request for another client's text.
//
// A text larger than one piece goes to a requestor in pieces (the INCR
// protocol of X selections): the requestor is told the text's size, and each
// time it deletes the property the next piece is put there, until an empty
// one ends it. A requestor that takes no piece for a while is given up, as
// is one whose window goes; either way the display thread never waits for
// it. A text another client hands over so is taken the same way.
using Clock = std::chrono::steady_clock;
constexpr auto kPieceWait = std::chrono::seconds(3);  // for a piece to be taken or to come
constexpr size_t kLargestPaste = 64u << 20;           // a text pasted from another client

struct Transfer {
  ::Window requestor = 0;
  Atom property = 0;
  Atom type = 0;
  std::shared_ptr<const std::string> text;
  size_t sent = 0;
  Clock::time_point deadline;
};

struct Selection {
  std::mutex mx;
  std::condition_variable cv;
  ::Window window = 0;
  std::shared_ptr<const std::string> offered = std::make_shared<const std::string>();
  bool owned = false;
  size_t piece = 0;  // the largest piece put into a property at once
  std::vector<Transfer> transfers;
  // A request for another client's text.
  bool waiting = false;
  bool answered = false;
  bool incoming = false;      // its pieces are coming
  std::uint64_t progress = 0;  // pieces taken
  bool gotText = false;
  std::string received;
};
Selection g_sel;
Atom g_clipboardAtom = 0, g_targetsAtom = 0, g_utf8Atom = 0, g_textAtom = 0, g_propAtom = 0, g_incrAtom = 0;

::Window SelectionWindow() {
  if (!g_sel.window) {
    g_sel.window = XCreateSimpleWindow(g_dpy, DefaultRootWindow(g_dpy), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(g_dpy, g_sel.window, PropertyChangeMask);  // the pieces of another client's text
  }
  return g_sel.window;
}

// A property's whole value, deleted as it is read (under g_sel.mx); false
// when there is none or it is larger than `most` bytes.
bool TakeProperty(::Window w, Atom property, Atom* type, int* format, std::string* value, size_t most) {
  value->clear();
  long offset = 0;
  for (;;) {
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The property goes with the read that reaches its end.
    if (XGetWindowProperty(g_dpy, w, property, offset, 1 << 18, True, AnyPropertyType, type, format, &count, &after,
                           &data) != Success)
      return false;
    if (*type == None || value->size() + count > most) {
      if (data) XFree(data);
      if (*type != None) XDeleteProperty(g_dpy, w, property);
      return false;
    }
    if (data && *format == 8) value->append(reinterpret_cast<const char*>(data), count);
    if (data) XFree(data);
    if (after == 0) return true;
    offset += static_cast<long>(count * static_cast<unsigned long>(*format) / 32);
  }
}

// No more events of a requestor's window are wanted once no transfer to it
// is left.
void ForgetRequestor(::Window requestor, bool gone) {
  for (const Transfer& t : g_sel.transfers)
    if (t.requestor == requestor) return;
  if (!gone) XSelectInput(g_dpy, requestor, NoEventMask);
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
      const std::shared_ptr<const std::string> text = g_sel.offered;
      // A new request on the same property ends an earlier transfer there.
      std::erase_if(g_sel.transfers,
                    [&](const Transfer& t) { return t.requestor == r.requestor && t.property == property; });
      if (text->size() <= g_sel.piece) {
        XChangeProperty(g_dpy, r.requestor, property, type, 8, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(text->data()), static_cast<int>(text->size()));
      } else {
        // The size announced; the requestor's deletions ask for the pieces
        // (and its window's end is heard of).
        XSelectInput(g_dpy, r.requestor, PropertyChangeMask | StructureNotifyMask);
        long size = static_cast<long>(std::min<size_t>(text->size(), 0x7FFFFFFF));
        XChangeProperty(g_dpy, r.requestor, property, g_incrAtom, 32, PropModeReplace,
                        reinterpret_cast<unsigned char*>(&size), 1);
        g_sel.transfers.push_back(Transfer{r.requestor, property, type, text, 0, Clock::now() + kPieceWait});
      }
      ev.property = property;
    }
  }
  XSendEvent(g_dpy, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&ev));
  XFlush(g_dpy);
}

// A requestor deleted the property of a transfer: the next piece, or the
// empty one that ends it.
void SendNextPiece(::Window requestor, Atom property) {
  std::lock_guard<std::mutex> l(g_sel.mx);
  auto t = std::find_if(g_sel.transfers.begin(), g_sel.transfers.end(),
                        [&](const Transfer& x) { return x.requestor == requestor && x.property == property; });
  if (t == g_sel.transfers.end()) return;
  const size_t n = std::min(g_sel.piece, t->text->size() - t->sent);
  XChangeProperty(g_dpy, requestor, property, t->type, 8, PropModeAppend,
                  reinterpret_cast<const unsigned char*>(t->text->data() + t->sent), static_cast<int>(n));
  t->sent += n;
  t->deadline = Clock::now() + kPieceWait;
  if (n == 0) {
    g_sel.transfers.erase(t);
    ForgetRequestor(requestor, false);
  }
  XFlush(g_dpy);
}

void RequestorGone(::Window requestor) {
  std::lock_guard<std::mutex> l(g_sel.mx);
  std::erase_if(g_sel.transfers, [&](const Transfer& t) { return t.requestor == requestor; });
}

// Transfers whose requestor took no piece in time are given up. Returns
// when the next one falls due (Clock::time_point::max() for none).
Clock::time_point ExpireTransfers(Clock::time_point now) {
  std::lock_guard<std::mutex> l(g_sel.mx);
  Clock::time_point next = Clock::time_point::max();
  std::vector<::Window> expired;
  std::erase_if(g_sel.transfers, [&](const Transfer& t) {
    if (t.deadline > now) {
      next = std::min(next, t.deadline);
      return false;
    }
    expired.push_back(t.requestor);
    return true;
  });
  for (::Window w : expired) ForgetRequestor(w, false);
  return next;
}

void TakeSelectionAnswer(const XSelectionEvent& e) {
  std::lock_guard<std::mutex> l(g_sel.mx);
  if (!g_sel.waiting || e.requestor != g_sel.window) return;
  g_sel.gotText = false;
  g_sel.received.clear();
  Atom type = None;
  int format = 0;
  if (e.property != None && TakeProperty(g_sel.window, e.property, &type, &format, &g_sel.received, kLargestPaste)) {
    if (type == g_incrAtom) {
      // The text comes in pieces; the deletion of the announcement asked
      // for the first.
      g_sel.received.clear();
      g_sel.incoming = true;
      ++g_sel.progress;
      g_sel.cv.notify_all();
      return;
    }
    g_sel.gotText = format == 8;
  }
  g_sel.answered = true;
  g_sel.cv.notify_all();
}

// A piece of another client's text: the property of the selection window
// has a new value.
void TakeIncomingPiece(const XPropertyEvent& e) {
  std::lock_guard<std::mutex> l(g_sel.mx);
  if (!g_sel.waiting || !g_sel.incoming || e.window != g_sel.window || e.atom != g_propAtom ||
      e.state != PropertyNewValue)
    return;
  Atom type = None;
  int format = 0;
  std::string piece;
  ++g_sel.progress;
  g_sel.cv.notify_all();
  if (TakeProperty(g_sel.window, g_propAtom, &type, &format, &piece, kLargestPaste - g_sel.received.size()) &&
      format == 8) {
    if (!piece.empty()) {
      g_sel.received += piece;
      return;
    }
    g_sel.gotText = true;  // the empty piece: the text is whole
  }
  g_sel.incoming = false;
  g_sel.answered = true;
}

// The box of the pixels that differ between two pictures of the same size
// (`width` pixels a row); false when none does.
bool ChangedBox(const std::vector<std::uint32_t>& was, const std::vector<std::uint32_t>& now, int width, RECT* box) {
  const int height = width > 0 ? static_cast<int>(now.size()) / width : 0;
  const size_t rowBytes = static_cast<size_t>(width) * sizeof(std::uint32_t);
  const auto row = [&](const std::vector<std::uint32_t>& px, int y) { return px.data() + static_cast<size_t>(y) * width; };
  int top = 0;
  while (top < height && std::memcmp(row(was, top), row(now, top), rowBytes) == 0) ++top;
  if (top == height) return false;
  int bottom = height;
  while (std::memcmp(row(was, bottom - 1), row(now, bottom - 1), rowBytes) == 0) --bottom;
  int left = width, right = 0;
  for (int y = top; y < bottom; ++y) {
    const std::uint32_t *a = row(was, y), *b = row(now, y);
    int l = 0;
    while (l < left && a[l] == b[l]) ++l;
    int r = width;
    while (r > right && r > l && a[r - 1] == b[r - 1]) --r;
    left = std::min(left, l);
    right = std::max(right, r);
  }
  *box = RECT{left, top, right, bottom};
  return true;
}

// Puts a box of a window's picture (`px`, rows of `pxWidth`) into its X
// window; false when there was no room for it.
bool PutBox(::Window xw, const std::vector<std::uint32_t>& px, int pxWidth, const RECT& box) {
  const int screen = DefaultScreen(g_dpy);
  const int width = box.right - box.left, height = box.bottom - box.top;
  XImage* xi = XCreateImage(g_dpy, DefaultVisual(g_dpy, screen), static_cast<unsigned>(DefaultDepth(g_dpy, screen)),
                            ZPixmap, 0, nullptr, static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
  if (!xi) return false;
  xi->data = static_cast<char*>(std::malloc(static_cast<size_t>(xi->bytes_per_line) * height));
  if (!xi->data) {
    XDestroyImage(xi);
    return false;
  }
  // Pixels of 32 bits in this machine's byte order are the picture's words
  // as they stand; others are put one by one.
  const int native = std::endian::native == std::endian::little ? LSBFirst : MSBFirst;
  const bool asTheyStand = xi->bits_per_pixel == 32 && xi->byte_order == native;
  for (int y = 0; y < height; ++y) {
    const std::uint32_t* from = px.data() + static_cast<size_t>(box.top + y) * pxWidth + box.left;
    if (asTheyStand) {
      std::memcpy(xi->data + static_cast<size_t>(y) * xi->bytes_per_line, from, static_cast<size_t>(width) * 4);
    } else {
      for (int x = 0; x < width; ++x) XPutPixel(xi, x, y, from[x]);
    }
  }
  XPutImage(g_dpy, xw, DefaultGC(g_dpy, screen), xi, 0, 0, box.left, box.top, static_cast<unsigned>(width),
            static_cast<unsigned>(height));
  XDestroyImage(xi);
  g_pixelsSent += static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
  return true;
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

bool Same(const RECT& a, const RECT& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

void SetTitle(::Window xw, const std::string& text) {
  XChangeProperty(g_dpy, xw, XA_WM_NAME, XA_STRING, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  const std::string utf8 = Utf8Of(text);  // _NET_WM_NAME is UTF-8
  XChangeProperty(g_dpy, xw, g_netNameAtom, g_utf8Atom, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(utf8.data()), static_cast<int>(utf8.size()));
}

// The place and size are the program's own, as on Windows; a window
// without a sizing border keeps its size. The place is the window's own (its
// frame drawn by this side), whatever a window manager puts around it
// (static gravity): the place a program reads back and stores is the place
// it asks for at its next start.
void SetSizeHints(::Window xw, const RECT& r, bool sizable) {
  XSizeHints* h = XAllocSizeHints();
  if (!h) return;
  h->flags = USPosition | PPosition | USSize | PSize | PWinGravity;
  h->win_gravity = StaticGravity;
  h->x = r.left;
  h->y = r.top;
  h->width = std::max<LONG>(1, r.right - r.left);
  h->height = std::max<LONG>(1, r.bottom - r.top);
  if (!sizable) {
    h->flags |= PMinSize | PMaxSize;
    h->min_width = h->max_width = h->width;
    h->min_height = h->max_height = h->height;
  }
  XSetWMNormalHints(g_dpy, xw, h);
  XFree(h);
}

// What a window manager is told of a window that draws its own frame and
// caption: no decorations of its own (the Motif hints), where the window
// goes, and that it takes the keyboard. The window also says whose it is:
// its process (on this machine) and the window it shows, by which another
// program finds it to bring it to the front (BringForward).
void DescribeToWindowManager(::Window xw, HWND hwnd, const RECT& r, bool sizable) {
  XSetWMProtocols(g_dpy, xw, &g_deleteAtom, 1);
  char host[256] = "";
  if (gethostname(host, sizeof host - 1) == 0) {
    XTextProperty machine{reinterpret_cast<unsigned char*>(host), XA_STRING, 8, std::strlen(host)};
    XSetWMClientMachine(g_dpy, xw, &machine);
  }
  long pid = static_cast<long>(getpid());
  XChangeProperty(g_dpy, xw, g_netPidAtom, XA_CARDINAL, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&pid), 1);
  long shown = static_cast<long>(reinterpret_cast<std::uintptr_t>(hwnd) & 0xFFFFFFFFu);
  XChangeProperty(g_dpy, xw, g_shownWindowAtom, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&shown), 1);
  // The program's name and class (its name capitalised), by which a task bar
  // groups its windows.
  std::string name = program_invocation_short_name, cls = name;
  if (!cls.empty()) cls[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(cls[0])));
  XClassHint hint{name.data(), cls.data()};
  XSetClassHint(g_dpy, xw, &hint);
  constexpr long kDecorationsFlag = 1L << 1;
  long motif[5] = {kDecorationsFlag, 0, 0, 0, 0};  // flags, functions, decorations (none), input mode, status
  XChangeProperty(g_dpy, xw, g_motifHintsAtom, g_motifHintsAtom, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(motif), 5);
  SetSizeHints(xw, r, sizable);
  XWMHints* wm = XAllocWMHints();
  if (wm) {
    wm->flags = InputHint | StateHint;
    wm->input = True;
    wm->initial_state = NormalState;
    XSetWMHints(g_dpy, xw, wm);
    XFree(wm);
  }
}

bool WindowManagerRuns() {
  Atom type;
  int format;
  unsigned long count = 0, after;
  unsigned char* data = nullptr;
  XGetWindowProperty(g_dpy, DefaultRootWindow(g_dpy), g_netCheckAtom, 0, 1, False, XA_WINDOW, &type, &format, &count,
                     &after, &data);
  if (data) XFree(data);
  return count == 1;
}

// The X server's time now (a round trip): the time of a change of a
// property of the stamp window. Other events stay queued as they came.
Time ServerTimeNow() {
  if (!g_stampWindow) {
    g_stampWindow = XCreateSimpleWindow(g_dpy, DefaultRootWindow(g_dpy), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(g_dpy, g_stampWindow, PropertyChangeMask);
  }
  XChangeProperty(g_dpy, g_stampWindow, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
  XEvent e;
  XIfEvent(
      g_dpy, &e,
      [](Display*, XEvent* ev, XPointer) -> Bool {
        return ev->type == PropertyNotify && ev->xproperty.window == g_stampWindow;
      },
      nullptr);
  return e.xproperty.time;
}

// The keyboard goes to the active window, as of the time this side took up
// its activation: a window manager is asked to activate a window it
// manages; otherwise the focus is set directly.
void GiveFocus(const Shown& s) {
  if (s.managed && WindowManagerRuns()) {
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = s.xwin;
    e.xclient.message_type = g_netActiveAtom;
    e.xclient.format = 32;
    e.xclient.data.l[0] = 1;  // asked by the application
    e.xclient.data.l[1] = static_cast<long>(g_stamp);
    XSendEvent(g_dpy, DefaultRootWindow(g_dpy), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  } else {
    XSetInputFocus(g_dpy, s.xwin, RevertToParent, g_stamp);
  }
}

// Brings the X windows in line with the top-level windows and their pixels;
// with `restack`, stacks them and gives the keyboard to the active one
// again whatever this side last did.
void Sync(bool restack) {
  std::vector<HWND> tops = TopLevelWindows();
  HWND active = GetActiveWindow();
  const unsigned cursor = PointerShape();
  std::lock_guard<std::mutex> l(g_mx);
  if (restack) {
    g_stacking.clear();
    g_focused = nullptr;
    g_stampedFor = nullptr;
  }
  if (active != g_stampedFor) {
    g_stampedFor = active;
    if (active) g_stamp = ServerTimeNow();
  }
  // Gone windows.
  for (auto it = g_shown.begin(); it != g_shown.end();) {
    if (std::find(tops.begin(), tops.end(), it->first) == tops.end() || !IsWindow(it->first)) {
      XDestroyWindow(g_dpy, it->second.xwin);
      if (g_xholder == it->first) g_xholder = nullptr;
      if (g_awaited == it->first) g_awaited = nullptr;
      if (g_stampedFor == it->first) g_stampedFor = nullptr;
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
    std::string title;
    HWND owner;
    bool sizable;
    {
      Lock lk(Mx());
      r = w->rect;
      if (!w->surface) continue;
      title = w->text;
      owner = w->owner;
      sizable = (w->style & WS_THICKFRAME) != 0;
    }
    int width = std::max<LONG>(1, r.right - r.left), height = std::max<LONG>(1, r.bottom - r.top);
    if (found == g_shown.end()) {
      Shown s;
      XSetWindowAttributes a{};
      s.managed = (w->style & WS_CAPTION) == WS_CAPTION;
      a.override_redirect = s.managed ? False : True;
      a.event_mask = ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask | KeyReleaseMask |
                     ExposureMask | StructureNotifyMask | FocusChangeMask;
      a.background_pixel = 0;
      s.asked = NextRequest(g_dpy);
      s.xwin = XCreateWindow(g_dpy, DefaultRootWindow(g_dpy), r.left, r.top, static_cast<unsigned>(width),
                             static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                             CWOverrideRedirect | CWEventMask | CWBackPixel, &a);
      if (s.managed) DescribeToWindowManager(s.xwin, h, r, sizable);
      s.rect = s.xrect = r;
      found = g_shown.emplace(h, s).first;
    }
    Shown& s = found->second;
    s.sizable = sizable;
    if (title != s.title || !s.titled) {
      SetTitle(s.xwin, title);
      s.title = title;
      s.titled = true;
    }
    // A window manager keeps an owned window (a dialog) above its owner.
    if (s.managed && owner) {
      auto o = g_shown.find(owner);
      if (o != g_shown.end() && o->second.xwin != s.transientFor) {
        XSetTransientForHint(g_dpy, s.xwin, o->second.xwin);
        s.transientFor = o->second.xwin;
      }
    }
    if (s.cursorShape != cursor) {
      DefineCursor(s.xwin, cursor);
      s.cursorShape = cursor;
    }
    if (!s.mapped) {
      XMapRaised(g_dpy, s.xwin);
      s.mapped = true;
      s.dirty = true;
    }
    // The window's own moves go to X; a rectangle X gave the window (see
    // ConfigureNotify) is not asked for again.
    if (!Same(s.rect, r)) {
      if (!Same(s.xrect, r)) {
        if (s.managed) SetSizeHints(s.xwin, r, sizable);
        s.asked = NextRequest(g_dpy);
        XMoveResizeWindow(g_dpy, s.xwin, r.left, r.top, static_cast<unsigned>(width), static_cast<unsigned>(height));
        s.xrect = r;
      }
      s.rect = r;
      s.dirty = true;
    }
    // The pixels that changed since X was last given them, found where
    // they stand and copied alone.
    RECT box{};
    {
      Lock lk(Mx());
      if (!w->surface) continue;
      const std::vector<std::uint32_t>& px = w->surface->px;
      const int pxWidth = w->surface->width;
      if (s.dirty || s.shownWidth != pxWidth || s.shown.size() != px.size()) {
        s.shown = px;
        s.shownWidth = pxWidth;
        box = RECT{0, 0, pxWidth, w->surface->height};
      } else if (ChangedBox(s.shown, px, pxWidth, &box)) {
        for (int y = box.top; y < box.bottom; ++y) {
          const size_t at = static_cast<size_t>(y) * pxWidth;
          std::copy(px.begin() + at + box.left, px.begin() + at + box.right, s.shown.begin() + at + box.left);
        }
      } else {
        continue;
      }
    }
    // What could not be sent goes whole next time.
    s.dirty = box.right > box.left && box.bottom > box.top && !PutBox(s.xwin, s.shown, s.shownWidth, box);
  }
  // The X windows stack as the windows do, the front one on top. Those
  // that changed places are raised, the back one first: a raise is what a
  // window manager carries out for the windows it frames (their frames, not
  // they, are the root's children, so a restack against a sibling would
  // not do).
  std::vector<::Window> order;
  for (HWND h : tops) {
    auto it = g_shown.find(h);
    if (it != g_shown.end() && it->second.mapped) order.push_back(it->second.xwin);
  }
  if (order != g_stacking) {
    size_t same = 0;  // the back windows that kept their order
    while (same < order.size() && same < g_stacking.size() &&
           order[order.size() - 1 - same] == g_stacking[g_stacking.size() - 1 - same])
      ++same;
    for (size_t i = order.size() - same; i-- > 0;) XRaiseWindow(g_dpy, order[i]);
    g_stacking = order;
  }
  // The keyboard follows the activation, once X shows the window; not while
  // the activation is to follow the keyboard that X gave a window.
  if (active != g_focused && !g_awaited) {
    auto it = g_shown.find(active);
    if (!active) {
      g_focused = nullptr;
    } else if (it != g_shown.end() && it->second.viewable) {
      GiveFocus(it->second);
      g_focused = active;
    } else {
      // Not shown yet: X (or a window manager mapping it) may give the
      // keyboard elsewhere meanwhile, so the window last given it no
      // longer holds it as far as this side knows. Once X shows the
      // active window it is given the keyboard; so is the last one, if it
      // becomes active again first.
      g_focused = nullptr;
    }
  }
  XFlush(g_dpy);
}

// The activation follows the keyboard as X gives it: the active window
// loses it when another client has taken the keyboard, and a window of the
// program that X gives the keyboard becomes active. Both are asked of the
// window's thread, which looks again at what X last said when it gets to
// it. What this side asked for itself is no news: the keyboard X gave a
// window before this side activated another (and gives that one the
// keyboard), or has not given yet to the window this side activated. A
// window manager may pass the keyboard through a window of its own on the
// way from one window to another of the program: the active window lets it
// go only once no window of the program has had it back for a moment.
// Returns when it is to look again (Clock::time_point::max() for no need).
Clock::time_point FollowFocus(Clock::time_point now) {
  constexpr auto kLetGo = std::chrono::milliseconds(100);  // the keyboard gone for good
  constexpr auto kAnswer = std::chrono::seconds(1);       // for the window's thread to take the activation
  const HWND active = GetActiveWindow();
  HWND asked = nullptr;
  bool in = false, unanswered = false;
  Clock::time_point next = Clock::time_point::max();
  {
    std::lock_guard<std::mutex> l(g_mx);
    if (g_awaited && now >= g_awaitedUntil) {
      g_awaited = nullptr;  // its thread is busy: this side's activation holds
      g_stampedFor = nullptr;
      unanswered = true;
    }
    const HWND holder = g_xholder;
    if (g_focusNews) {
      g_focusNews = false;
      if (!holder) {
        if (active && active == g_focused && g_lettingGo == Clock::time_point{}) g_lettingGo = now + kLetGo;
      } else if (holder == active) {
        g_focused = holder;
      } else if (auto it = g_shown.find(holder); it != g_shown.end() && it->second.managed &&
                                                 !(active && holder == g_focused)) {
        auto w = W(holder);
        if (w && QueueOf(w->thread)) {  // a window whose thread has ended takes nothing
          g_focused = holder;  // X gave it the keyboard: not to be given again
          g_awaited = holder;
          g_awaitedUntil = now + kAnswer;
          asked = holder;
          in = true;
        }
      }
    }
    if (g_lettingGo != Clock::time_point{}) {
      if (holder || !active || active != g_focused) {
        g_lettingGo = {};
      } else if (now >= g_lettingGo) {
        g_lettingGo = {};
        asked = active;
      } else {
        next = g_lettingGo;
      }
    }
    if (g_awaited) next = std::min(next, g_awaitedUntil);
  }
  if (asked) PostInput(asked, WM_NULL, kOutsideFocusRequest, in ? 1 : 0);
  if (unanswered) Nudge(false);  // the keyboard goes to the active window again
  return next;
}

HWND HwndOf(::Window xw) {
  std::lock_guard<std::mutex> l(g_mx);
  for (auto& [h, s] : g_shown)
    if (s.xwin == xw) return h;
  return nullptr;
}

// X tells a window's new rectangle: a window manager placed, moved or
// sized it (or another client did, where none runs). X's own notification
// made before it carried out this side's last request for the window is
// stale (that request's own notification follows). A window manager's
// notification (one it sent) is its word on where the window stands, in
// whatever order it comes with this side's requests, which X hands to the
// window manager and which it may answer with nothing more: it holds until
// the next one. The window takes what holds as a user's drag of its frame.
void TakeConfiguration(const XConfigureEvent& c) {
  if (c.window != c.event) return;
  {
    std::lock_guard<std::mutex> l(g_mx);
    bool ours = false;
    for (auto& [h, s] : g_shown)
      if (s.xwin == c.window) ours = c.send_event || c.serial >= s.asked;
    if (!ours) return;
  }
  // A window manager's own notification gives the place on the root; a
  // window inside a manager's frame is placed relative to the frame.
  int x = c.x, y = c.y;
  ::Window child;
  if (!c.send_event && !XTranslateCoordinates(g_dpy, c.window, DefaultRootWindow(g_dpy), 0, 0, &x, &y, &child))
    return;
  RECT xr{x, y, x + c.width, y + c.height};
  // The window is told even of the rectangle it was last shown at: it may
  // stand elsewhere by now (a place taken from an earlier notification and
  // not yet shown), and the last notification is the one that holds.
  HWND moved = nullptr;
  {
    std::lock_guard<std::mutex> l(g_mx);
    for (auto& [h, s] : g_shown) {
      if (s.xwin != c.window) continue;
      const int width = s.rect.right - s.rect.left, height = s.rect.bottom - s.rect.top;
      if (!s.sizable && (c.width != width || c.height != height)) {
        // A window without a sizing border keeps its size, as on Windows:
        // it takes the place only, and X is asked for its size again.
        xr.right = xr.left + width;
        xr.bottom = xr.top + height;
        s.asked = NextRequest(g_dpy);
        XResizeWindow(g_dpy, s.xwin, static_cast<unsigned>(std::max(1, width)), static_cast<unsigned>(std::max(1, height)));
        XFlush(g_dpy);
      }
      s.xrect = xr;
      moved = h;
    }
  }
  if (moved) MoveFromOutside(moved, xr);
}

// Where the pointer is on the window system's screen. The server gives
// its place on the root, which stays right while a window follows a drag
// (the X window moves after the window does); an event that another client
// sent tells only the place in the window.
POINT PointerAt(::Window xw, Bool sent, int x, int y, int xRoot, int yRoot) {
  if (!sent) return POINT{xRoot, yRoot};
  POINT p{x, y};
  if (HWND h = HwndOf(xw)) {
    RECT r;
    GetWindowRect(h, &r);
    p = {r.left + x, r.top + y};
  }
  return p;
}

void Handle(XEvent& e) {
  switch (e.type) {
    case ButtonPress:
    case ButtonRelease: {
      POINT p = PointerAt(e.xbutton.window, e.xbutton.send_event, e.xbutton.x, e.xbutton.y, e.xbutton.x_root,
                          e.xbutton.y_root);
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
      POINT p = PointerAt(e.xmotion.window, e.xmotion.send_event, e.xmotion.x, e.xmotion.y, e.xmotion.x_root,
                          e.xmotion.y_root);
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
    case MapNotify:
    case UnmapNotify: {
      ::Window xw = e.type == MapNotify ? e.xmap.window : e.xunmap.window;
      std::lock_guard<std::mutex> l(g_mx);
      for (auto& [h, s] : g_shown) {
        if (s.xwin != xw) continue;
        s.viewable = e.type == MapNotify;
        if (e.type == UnmapNotify) g_focused = nullptr;
      }
      break;
    }
    case ConfigureNotify:
      TakeConfiguration(e.xconfigure);
      break;
    case FocusIn:
    case FocusOut: {
      // Where the keyboard goes. A grab's changes pass (the keyboard comes
      // back when the grab ends), as do those within the window; the
      // keyboard that goes where the pointer is (the focus on an ancestor,
      // the root or PointerRoot) holds while the pointer is in the window.
      const XFocusChangeEvent& f = e.xfocus;
      if (f.mode == NotifyGrab || f.mode == NotifyUngrab || f.detail == NotifyInferior || f.detail > NotifyPointer)
        break;
      std::lock_guard<std::mutex> l(g_mx);
      for (auto& [h, s] : g_shown) {
        if (s.xwin != f.window) continue;
        if (e.type == FocusIn)
          g_xholder = h;
        else if (g_xholder == h)
          g_xholder = nullptr;
        g_focusNews = true;
      }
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
    case PropertyNotify:
      if (e.xproperty.state == PropertyDelete)
        SendNextPiece(e.xproperty.window, e.xproperty.atom);
      else
        TakeIncomingPiece(e.xproperty);
      break;
    case DestroyNotify:
      RequestorGone(e.xdestroywindow.window);
      break;
    case ClientMessage:
      // The window manager's close: as the close box, which a disabled
      // window (an owner behind its modal dialog) refuses.
      if (static_cast<Atom>(e.xclient.data.l[0]) == g_deleteAtom) {
        if (HWND h = HwndOf(e.xclient.window)) {
          if (IsWindowEnabled(h))
            PostMessageA(h, WM_SYSCOMMAND, SC_CLOSE, 0);
          else
            RefuseDisabledWindow(h, true);
        }
      }
      break;
    default:
      break;
  }
}

// The display thread: it handles X's events and brings X up to date when
// told, at most once a screen refresh (15 ms, real time, not the system's
// clock), and otherwise sleeps.
void Loop() {
  constexpr auto kRefresh = std::chrono::milliseconds(15);
  const int fd = ConnectionNumber(g_dpy);
  bool pending = true;  // a Sync is due
  Clock::time_point lastSync{};
  Clock::time_point transferDue = Clock::time_point::max();  // a transfer's requestor is given up
  Clock::time_point focusDue = Clock::time_point::max();     // the activation is looked at again
  while (!g_stop) {
    XFlush(g_dpy);
    if (!XPending(g_dpy)) {
      Clock::time_point wake = std::min(transferDue, focusDue);
      if (pending) wake = std::min(wake, lastSync + kRefresh);
      int timeout = -1;
      if (wake != Clock::time_point::max()) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(wake - Clock::now());
        timeout = static_cast<int>(std::max<std::int64_t>(0, left.count()));
      }
      pollfd p[2] = {{fd, POLLIN, 0}, {g_wake.fd, POLLIN, 0}};
      poll(p, 2, timeout);
    }
    ++g_rounds;
    std::uint64_t count;
    while (read(g_wake.fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
    }
    {
      std::lock_guard<std::mutex> l(g_wake.mx);
      if (g_wake.told) pending = true;
    }
    while (XPending(g_dpy)) {
      XEvent e;
      XNextEvent(g_dpy, &e);
      Handle(e);
      pending = true;
    }
    focusDue = FollowFocus(Clock::now());
    transferDue = ExpireTransfers(Clock::now());
    if (pending && Clock::now() >= lastSync + kRefresh) {
      bool restack;
      {
        // Told from here on: another Sync.
        std::lock_guard<std::mutex> l(g_wake.mx);
        g_wake.told = false;
        restack = g_wake.restack;
        g_wake.restack = false;
      }
      Sync(restack);
      lastSync = Clock::now();
      pending = false;
    }
  }
  std::lock_guard<std::mutex> l(g_mx);
  for (auto& [h, s] : g_shown) XDestroyWindow(g_dpy, s.xwin);
  g_shown.clear();
  for (auto& [shape, c] : g_cursors) XFreeCursor(g_dpy, c);
  g_cursors.clear();
  g_stacking.clear();
  g_focused = nullptr;
  g_stampedFor = nullptr;
  if (g_stampWindow) XDestroyWindow(g_dpy, g_stampWindow);
  g_stampWindow = 0;
  g_xholder = nullptr;
  g_awaited = nullptr;
  g_focusNews = false;
  g_lettingGo = {};
  {
    std::lock_guard<std::mutex> ls(g_sel.mx);
    if (g_sel.window) XDestroyWindow(g_dpy, g_sel.window);
    g_sel.window = 0;
    g_sel.owned = false;
    g_sel.transfers.clear();
  }
  XCloseDisplay(g_dpy);
  g_dpy = nullptr;
}

int (*g_otherIoErrors)(Display*) = nullptr;

// The display went away (the X server ended, the connection broke): the
// program cannot go on without its windows. It ends at once with a word of
// why and status 1; its threads are left as they are, not unwound.
int DisplayLost(Display* d) {
  if (d == g_dpy) {
    std::fprintf(stderr, "%s: lost the connection to the X display %s\n", program_invocation_short_name,
                 DisplayString(d));
    std::fflush(nullptr);
    _exit(1);
  }
  return g_otherIoErrors ? g_otherIoErrors(d) : 0;
}

}  // namespace

bool Start(const std::string& name) {
  if (g_running) return true;
  XInitThreads();
  g_dpy = XOpenDisplay(name.empty() ? nullptr : name.c_str());
  if (!g_dpy) return false;
  static std::once_flag handlers;
  std::call_once(handlers, [] { g_otherIoErrors = XSetIOErrorHandler(DisplayLost); });
  HookRefusedRequests(g_dpy);
  g_deleteAtom = XInternAtom(g_dpy, "WM_DELETE_WINDOW", False);
  g_motifHintsAtom = XInternAtom(g_dpy, "_MOTIF_WM_HINTS", False);
  g_netNameAtom = XInternAtom(g_dpy, "_NET_WM_NAME", False);
  g_netActiveAtom = XInternAtom(g_dpy, "_NET_ACTIVE_WINDOW", False);
  g_netCheckAtom = XInternAtom(g_dpy, "_NET_SUPPORTING_WM_CHECK", False);
  g_netPidAtom = XInternAtom(g_dpy, "_NET_WM_PID", False);
  g_shownWindowAtom = XInternAtom(g_dpy, kShownWindowProperty, False);
  g_name = DisplayString(g_dpy);
  g_clipboardAtom = XInternAtom(g_dpy, "CLIPBOARD", False);
  g_targetsAtom = XInternAtom(g_dpy, "TARGETS", False);
  g_utf8Atom = XInternAtom(g_dpy, "UTF8_STRING", False);
  g_textAtom = XInternAtom(g_dpy, "TEXT", False);
  g_propAtom = XInternAtom(g_dpy, "ORB_CLIPBOARD", False);
  g_incrAtom = XInternAtom(g_dpy, "INCR", False);
  {
    // The pieces of a large text stay well inside the longest request the
    // server takes (a property's change carries a header of its own).
    const long units = XExtendedMaxRequestSize(g_dpy) > 0 ? XExtendedMaxRequestSize(g_dpy) : XMaxRequestSize(g_dpy);
    std::lock_guard<std::mutex> l(g_sel.mx);
    g_sel.piece = std::min<size_t>(256u << 10, static_cast<size_t>(units) * 4 - 1024);
  }
  {
    std::lock_guard<std::mutex> l(g_wake.mx);
    if (g_wake.fd < 0) g_wake.fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    g_wake.told = false;
    g_wake.restack = false;
    g_wake.open = g_wake.fd >= 0;
  }
  if (!g_wake.open) {
    XCloseDisplay(g_dpy);
    g_dpy = nullptr;
    return false;
  }
  g_stop = false;
  g_running = true;
  g_thread = std::thread(Loop);
  return true;
}

void Stop() {
  if (!g_running) return;
  g_stop = true;
  Nudge(false);
  g_thread.join();
  g_running = false;
  std::lock_guard<std::mutex> l(g_wake.mx);
  g_wake.open = false;
  std::uint64_t count;
  while (read(g_wake.fd, &count, sizeof count) == static_cast<ssize_t>(sizeof count)) {
  }
}

std::uint64_t LoopRounds() { return g_rounds.load(); }

std::uint64_t PixelsSent() { return g_pixelsSent.load(); }

bool Running() { return g_running; }

unsigned long XWindowOf(HWND hwnd) {
  std::lock_guard<std::mutex> l(g_mx);
  auto it = g_shown.find(hwnd);
  return it == g_shown.end() || !it->second.mapped ? 0 : it->second.xwin;
}

unsigned XCursorShapeOf(HWND hwnd) {
  std::lock_guard<std::mutex> l(g_mx);
  auto it = g_shown.find(hwnd);
  return it == g_shown.end() ? 0 : it->second.cursorShape;
}

std::string Utf8Of(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace orb::ui::display

namespace orb::ui {

void X11OfferClipboardText(const std::string& text) {
  using namespace display;
  if (!g_running) return;
  std::lock_guard<std::mutex> l(g_sel.mx);
  if (!g_dpy) return;
  g_sel.offered = std::make_shared<const std::string>(text);
  XSetSelectionOwner(g_dpy, g_clipboardAtom, SelectionWindow(), CurrentTime);
  g_sel.owned = XGetSelectionOwner(g_dpy, g_clipboardAtom) == g_sel.window;
  XFlush(g_dpy);
  Nudge(false);  // events this thread's round trip read wait in Xlib's queue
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
  g_sel.incoming = false;
  XConvertSelection(g_dpy, g_clipboardAtom, g_utf8Atom, g_propAtom, SelectionWindow(), CurrentTime);
  XFlush(g_dpy);
  Nudge(false);  // events this thread's round trip read wait in Xlib's queue
  // The display thread takes the answer and the pieces that follow it; a
  // client that does not answer within a second, or whose next piece does
  // not come in time, leaves the clipboard as it was.
  bool answered = g_sel.cv.wait_for(l, std::chrono::seconds(1), [] { return g_sel.answered || g_sel.incoming; });
  for (std::uint64_t seen = g_sel.progress; answered && !g_sel.answered; seen = g_sel.progress)
    answered = g_sel.cv.wait_for(l, kPieceWait, [seen] { return g_sel.answered || g_sel.progress != seen; });
  g_sel.waiting = false;
  g_sel.incoming = false;
  std::string text = std::move(g_sel.received);
  g_sel.received.clear();
  if (!answered || !g_sel.gotText) return false;
  *out = std::move(text);
  return true;
}

}  // namespace orb::ui

namespace orb::ui {

void ScreenChanged() {
  if (display::g_running.load(std::memory_order_relaxed)) display::Nudge(false);
}

std::string X11DisplayName() {
  using namespace display;
  return g_running ? g_name : std::string();
}

bool X11KeyboardHolder(HWND* holder) {
  using namespace display;
  if (!g_running) return false;
  std::lock_guard<std::mutex> l(g_mx);
  *holder = g_xholder;
  return true;
}

void X11FocusFollowed() {
  using namespace display;
  if (!g_running) return;
  {
    std::lock_guard<std::mutex> l(g_mx);
    g_awaited = nullptr;
  }
  Nudge(false);
}

void DisplayRestack() {
  if (display::g_running.load(std::memory_order_relaxed)) display::Nudge(true);
}

}  // namespace orb::ui
