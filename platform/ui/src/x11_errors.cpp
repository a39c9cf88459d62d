// The X11 display's own hook for the errors of its connection, apart from
// the window system's headers: Xlib's internal header, which declares the
// hook, defines names that those use.
#include <X11/Xlib.h>
#include <X11/Xlibint.h>
#include <errno.h>

#include <cstdio>

namespace orb::ui::display {

namespace {

// Told and passed over: false keeps the error from the process's error
// handler.
Bool Refused(Display* d, XErrorEvent* e, xError*) {
  char text[128] = "";
  XGetErrorText(d, e->error_code, text, sizeof text);
  std::fprintf(stderr, "%s: X refused request %d: %s\n", program_invocation_short_name, e->request_code, text);
  return False;
}

Bool PassedOver(Display*, XErrorEvent*, xError*) { return False; }

}  // namespace

void HookRefusedRequests(Display* d, bool quietly) {
  for (int code = BadRequest; code <= BadImplementation; ++code) XESetWireToError(d, code, quietly ? PassedOver : Refused);
}

}  // namespace orb::ui::display
