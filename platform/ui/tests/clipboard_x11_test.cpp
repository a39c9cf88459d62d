// Large texts on the clipboard and the other X clients (Xvfb): a copy larger
// than the X server takes in one request reaches another client whole, in
// pieces (the INCR protocol of X selections), while a client that asks and
// then vanishes or stops reading holds nothing up; a large text that
// another client hands over in pieces is pasted whole here.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/clipboard_text.h"
#include "ui/display.h"
#include "ui/windows.h"

// Xlib's macros come last so that they reach nothing above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "testsupport/xvfb.h"

using orbtest::WaitFor;
using orbtest::Xvfb;

namespace {

// The longest request the server takes, in bytes.
size_t MaxRequestBytes(Display* d) {
  const long units = XExtendedMaxRequestSize(d) > 0 ? XExtendedMaxRequestSize(d) : XMaxRequestSize(d);
  return static_cast<size_t>(units) * 4;
}

// A capture's records as the analyzer copies them: one line each.
std::string Records(int count) {
  std::string text;
  text.reserve(static_cast<size_t>(count) * 160);
  char line[192];
  for (int i = 0; i < count; ++i) {
    std::snprintf(line, sizeof line,
                  "%6d  12:%02d:%02d.%03d  DTE  LAPD  I  SAPI=0 TEI=%3d N(S)=%3d N(R)=%3d P=0  Q.931 SETUP  "
                  "call ref %5d  bearer capability 3.1 kHz audio  called party %08d\r\n",
                  i + 1, i / 60000 % 60, i / 1000 % 60, i % 1000, i % 127, i % 128, (i + 1) % 128, i % 32768,
                  10000000 + i);
    text += line;
  }
  return text;
}

// Waits for the next event of the connection that `take` takes; the others
// are passed over.
template <class Take>
bool AwaitEvent(Display* d, XEvent* e, Take take, int ms = 60000) {
  return WaitFor(
      [&] {
        while (XPending(d)) {
          XNextEvent(d, e);
          if (take(*e)) return true;
        }
        return false;
      },
      ms);
}

// A property's whole value, deleted once read; false when it has none.
bool ReadProperty(Display* d, Window w, Atom property, Atom* type, std::string* value) {
  value->clear();
  long offset = 0;
  for (;;) {
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, property, offset, 1 << 20, False, AnyPropertyType, type, &format, &count, &after,
                           &data) != Success)
      return false;
    if (*type == None) {
      if (data) XFree(data);
      return false;
    }
    const size_t bytes = count * static_cast<size_t>(format == 32 ? sizeof(long) : format / 8);
    if (data) value->append(reinterpret_cast<const char*>(data), bytes);
    if (data) XFree(data);
    if (after == 0) break;
    offset += static_cast<long>(count * static_cast<unsigned long>(format) / 32);
  }
  XDeleteProperty(d, w, property);
  XFlush(d);
  return true;
}

// What a client that pastes got: the text and the size of each piece.
struct Pasted {
  bool whole = false;  // the transfer ended as the protocol ends it
  std::string text;
  std::vector<size_t> pieces;
  std::string why;  // what went wrong
};

// Another X client pasting the CLIPBOARD selection as UTF8_STRING into a
// property of a window of its own, on its own connection: one answer, or
// INCR followed by pieces until an empty one.
class Requestor {
 public:
  explicit Requestor(const std::string& display) : d_(XOpenDisplay(display.c_str())) {
    if (!d_) return;
    window_ = XCreateSimpleWindow(d_, DefaultRootWindow(d_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(d_, window_, PropertyChangeMask);
    property_ = XInternAtom(d_, "PASTED", False);
    incr_ = XInternAtom(d_, "INCR", False);
    XSync(d_, False);
  }
  ~Requestor() {
    if (d_) XCloseDisplay(d_);
  }
  Requestor(const Requestor&) = delete;
  Requestor& operator=(const Requestor&) = delete;
  Display* display() const { return d_; }
  Window window() const { return window_; }

  // Asks for the selection; true when the owner answered with a property.
  // `incremental` tells whether the answer announces pieces. With
  // `vanish`, the window goes as the first piece is asked for.
  bool Ask(bool* incremental, std::string* first, bool vanish = false) {
    why_ = "the owner did not answer";
    XConvertSelection(d_, XInternAtom(d_, "CLIPBOARD", False), XInternAtom(d_, "UTF8_STRING", False), property_,
                      window_, CurrentTime);
    XFlush(d_);
    XEvent e;
    if (!AwaitEvent(d_, &e, [&](const XEvent& x) { return x.type == SelectionNotify && x.xselection.requestor == window_; }))
      return false;
    why_ = "the owner refused";
    if (e.xselection.property == None) return false;
    why_ = "the owner's answer holds nothing";
    // The notice comes after the property's change (whose event was
    // passed over while waiting): the property's type tells the kind of answer.
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    XGetWindowProperty(d_, window_, property_, 0, 0, False, AnyPropertyType, &type, &format, &count, &after, &data);
    if (data) XFree(data);
    *incremental = type == incr_;
    if (*incremental) {
      // Deleting the announcement asks for the first piece. A window that
      // vanishes goes before the owner can put the piece there (nobody
      // else's requests are carried out meanwhile).
      if (vanish) XGrabServer(d_);
      XDeleteProperty(d_, window_, property_);
      if (vanish) {
        XDestroyWindow(d_, window_);
        XUngrabServer(d_);
      }
      XFlush(d_);
      return true;
    }
    return ReadProperty(d_, window_, property_, &type, first);
  }

  // Reads the pieces until the empty one, or until none comes for `ms`.
  void ReadPieces(Pasted* out, int ms = 10000) {
    for (;;) {
      XEvent e;
      if (!AwaitEvent(
              d_, &e,
              [&](const XEvent& x) {
                return x.type == PropertyNotify && x.xproperty.window == window_ && x.xproperty.atom == property_ &&
                       x.xproperty.state == PropertyNewValue;
              },
              ms)) {
        out->why = "no piece came after " + std::to_string(out->text.size()) + " bytes";
        return;
      }
      Atom type = None;
      std::string piece;
      if (!ReadProperty(d_, window_, property_, &type, &piece)) continue;  // deleted by this side already
      if (piece.empty()) {
        out->whole = true;
        return;
      }
      out->pieces.push_back(piece.size());
      out->text += piece;
    }
  }

  Pasted Paste() {
    Pasted out;
    bool incremental = false;
    std::string first;
    if (!Ask(&incremental, &first)) {
      out.why = why_;
      return out;
    }
    if (!incremental) {
      out.text = first;
      out.pieces.push_back(first.size());
      out.whole = true;
      return out;
    }
    ReadPieces(&out);
    return out;
  }

 private:
  Display* d_ = nullptr;
  Window window_ = 0;
  Atom property_ = 0, incr_ = 0;
  std::string why_;
};

// The display of the window system on an Xvfb of its own for the length of
// a test.
struct ShownOnXvfb {
  Xvfb server;
  bool started = false;
  ShownOnXvfb() { started = server.ok() && orb::ui::display::Start(server.name()); }
  ~ShownOnXvfb() {
    if (started) orb::ui::display::Stop();
  }
};

TEST(X11LargeClipboard, ACopyLargerThanARequestIsPastedWholeByAnotherClient) {
  ShownOnXvfb x;
  if (!x.server.installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(x.started);
  Requestor paster(x.server.name());
  ASSERT_TRUE(paster.display());
  const size_t limit = MaxRequestBytes(paster.display());
  const std::string records = Records(110000);
  ASSERT_GT(records.size(), limit) << "the copy must be larger than the server's longest request";

  PutClipboardText(records);
  const Pasted got = paster.Paste();
  EXPECT_TRUE(got.whole) << got.why;
  ASSERT_EQ(got.text.size(), records.size()) << got.why;
  EXPECT_TRUE(got.text == records) << "the text pasted differs from the copy";
  EXPECT_GT(got.pieces.size(), 1u);
  EXPECT_LE(*std::max_element(got.pieces.begin(), got.pieces.end()), limit) << "a piece larger than a request";

  // A second paste of the same copy comes whole too.
  const Pasted again = paster.Paste();
  EXPECT_TRUE(again.whole && again.text == records) << again.why << " (" << again.text.size() << " bytes)";
}

// One client asks and then goes away, another asks and reads no further:
// a third pastes the copy whole all the same, the windows go on being shown,
// and the transfer to the one that stopped is given up after a while (its
// later deletion of the property brings nothing more). The piece for the
// client that went is refused by X; the program goes on whatever error
// handler the process has (here Xlib's own, which would end it).
TEST(X11LargeClipboard, AClientThatVanishesOrStopsReadingHoldsNothingUp) {
  ShownOnXvfb x;
  if (!x.server.installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(x.started);
  struct XlibsOwnHandler {
    int (*before)(Display*, XErrorEvent*) = XSetErrorHandler(nullptr);
    ~XlibsOwnHandler() { XSetErrorHandler(before); }
  } xlibs;
  const std::string records = Records(110000);
  PutClipboardText(records);
  HWND h = CreateWindowExA(0, WC_STATIC, "Before", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 40, 40, 300, 120, nullptr,
                           nullptr, nullptr, nullptr);
  ASSERT_TRUE(h);
  struct Close {
    HWND h;
    ~Close() { DestroyWindow(h); }
  } close{h};

  {
    Requestor vanishing(x.server.name());
    bool incremental = false;
    std::string first;
    ASSERT_TRUE(vanishing.Ask(&incremental, &first, true));
    ASSERT_TRUE(incremental);
  }  // its connection closes
  Requestor stalled(x.server.name());
  bool incremental = false;
  std::string first;
  ASSERT_TRUE(stalled.Ask(&incremental, &first));
  ASSERT_TRUE(incremental);
  // The first piece comes; the client reads no further.
  XEvent e;
  ASSERT_TRUE(AwaitEvent(stalled.display(), &e, [&](const XEvent& ev) {
    return ev.type == PropertyNotify && ev.xproperty.window == stalled.window() && ev.xproperty.state == PropertyNewValue;
  }));
  const auto stalledAt = std::chrono::steady_clock::now();

  Requestor paster(x.server.name());
  const Pasted got = paster.Paste();
  EXPECT_TRUE(got.whole && got.text == records) << got.why << " (" << got.text.size() << " bytes)";

  SetWindowTextA(h, "After");
  EXPECT_TRUE(WaitFor([&] {
    char* name = nullptr;
    const bool same = XFetchName(paster.display(), orb::ui::display::XWindowOf(h), &name) && name &&
                      std::string(name) == "After";
    if (name) XFree(name);
    return same;
  })) << "the window's new title did not reach X";

  // Given up: a deletion long after brings no further piece.
  std::this_thread::sleep_until(stalledAt + std::chrono::seconds(4));
  XDeleteProperty(stalled.display(), stalled.window(), XInternAtom(stalled.display(), "PASTED", False));
  XFlush(stalled.display());
  Pasted late;
  stalled.ReadPieces(&late, 1000);
  EXPECT_TRUE(late.text.empty() && !late.whole) << "the owner went on with a client that had stopped reading: "
                                                << late.text.size() << " bytes";
}

// Another client holds a large text and hands it over in pieces, as X
// clients do with texts larger than they send at once: it is pasted whole.
TEST(X11LargeClipboard, ALargeTextOfAnotherClientIsPastedWhole) {
  ShownOnXvfb x;
  if (!x.server.installed()) GTEST_SKIP() << "Xvfb is not installed";
  ASSERT_TRUE(x.started);
  Display* d = XOpenDisplay(x.server.name().c_str());
  ASSERT_TRUE(d);
  std::unique_ptr<Display, int (*)(Display*)> connection(d, XCloseDisplay);
  const Window owner = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
  const Atom clipboard = XInternAtom(d, "CLIPBOARD", False), incr = XInternAtom(d, "INCR", False),
             utf8 = XInternAtom(d, "UTF8_STRING", False);
  const std::string text = Records(20000);  // some 3 MB
  constexpr size_t kPiece = 64 * 1024;
  PutClipboardText("copied here before");
  XSetSelectionOwner(d, clipboard, owner, CurrentTime);
  XSync(d, False);
  ASSERT_EQ(XGetSelectionOwner(d, clipboard), owner);

  std::atomic<bool> stop{false};
  std::atomic<int> pieces{0};
  std::thread peer([&] {
    Window requestor = 0;
    Atom property = None;
    size_t sent = 0;
    bool done = true;
    while (!stop) {
      XEvent e;
      if (!AwaitEvent(d, &e, [](const XEvent&) { return true; }, 100)) continue;
      if (e.type == SelectionRequest) {
        const XSelectionRequestEvent& r = e.xselectionrequest;
        XSelectionEvent ev{};
        ev.type = SelectionNotify;
        ev.requestor = r.requestor;
        ev.selection = r.selection;
        ev.target = r.target;
        ev.time = r.time;
        ev.property = None;
        if (r.target == utf8 && done) {
          // The announcement, with the text's size; the pieces follow each
          // deletion of the property.
          requestor = r.requestor;
          property = r.property;
          sent = 0;
          done = false;
          XSelectInput(d, requestor, PropertyChangeMask);
          long size = static_cast<long>(text.size());
          XChangeProperty(d, requestor, property, incr, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&size), 1);
          ev.property = property;
        }
        XSendEvent(d, r.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&ev));
        XFlush(d);
      } else if (e.type == PropertyNotify && !done && e.xproperty.window == requestor && e.xproperty.atom == property &&
                 e.xproperty.state == PropertyDelete) {
        const size_t n = std::min(kPiece, text.size() - sent);
        XChangeProperty(d, requestor, property, utf8, 8, PropModeAppend,
                        reinterpret_cast<const unsigned char*>(text.data() + sent), static_cast<int>(n));
        sent += n;
        ++pieces;
        if (n == 0) {
          done = true;
          XSelectInput(d, requestor, NoEventMask);
        }
        XFlush(d);
      }
    }
  });
  const std::string pasted = ClipboardText();
  stop = true;
  peer.join();
  EXPECT_EQ(pasted.size(), text.size());
  EXPECT_TRUE(pasted == text) << "the text pasted differs from the other client's";
  EXPECT_GT(pieces.load(), 2);
}

}  // namespace
