// A user's input on a test's X server (the XTEST extension): the pointer
// moved and its buttons pressed on the screen, keys pressed and released.
// The server treats it as a user's input: a window manager takes what its
// bindings grab, the rest goes to the window under the pointer or with the
// keyboard. Include after the window system's headers, as xvfb.h; the test
// links X11::Xtst.
#pragma once

#include <initializer_list>
#include <vector>

#include "testsupport/xvfb.h"

#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace orbtest {

inline bool HasXTest(Display* d) {
  int event, error, major, minor;
  return XTestQueryExtension(d, &event, &error, &major, &minor) != 0;
}

inline void PointerTo(Display* d, int x, int y) {
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XSync(d, False);
}

// A click of a button (1 the left one, 3 the right one) at a point of the
// screen.
inline void ClickOnScreen(Display* d, int x, int y, unsigned button = Button1) {
  PointerTo(d, x, y);
  XTestFakeButtonEvent(d, button, True, CurrentTime);
  XTestFakeButtonEvent(d, button, False, CurrentTime);
  XSync(d, False);
}

// Keys held together: pressed in order, released in the reverse order
// ({XK_Alt_L, XK_F4} is Alt+F4; one key is a press and its release).
inline void PressKeys(Display* d, std::initializer_list<KeySym> keys) {
  std::vector<KeyCode> codes;
  for (KeySym k : keys) codes.push_back(XKeysymToKeycode(d, k));
  for (KeyCode c : codes) XTestFakeKeyEvent(d, c, True, CurrentTime);
  for (auto c = codes.rbegin(); c != codes.rend(); ++c) XTestFakeKeyEvent(d, *c, False, CurrentTime);
  XSync(d, False);
}

}  // namespace orbtest
