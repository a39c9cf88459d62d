// An applet library for the control panel's tests: four applets, each
// answering the double-click as an applet may: 0 (done), ERROR_CANCELLED
// (the user cancelled), ERROR_DLL_INIT_FAILED (it could not open) and 7 (an
// error of its own).
#include "setuplib/sys.h"
#include "win32/error.h"

extern "C" LONG CPlApplet(HWND, UINT message, LPARAM p1, LPARAM p2) {
  static const LONG kAnswers[] = {0, ERROR_CANCELLED, ERROR_DLL_INIT_FAILED, 7};
  switch (message) {
    case CPL_INIT: return 1;
    case CPL_GETCOUNT: return 4;
    case CPL_INQUIRE: reinterpret_cast<CPLINFO*>(p2)->lData = p1; return 0;
    case CPL_DBLCLK: return p1 >= 0 && p1 < 4 ? kAnswers[p1] : 0;
    default: return 0;
  }
}
