// A library for the window system's tests, loaded with LoadLibrary: it makes
// a window owned by a window of the program that loaded it.
#include "ui/windows.h"

extern "C" __attribute__((visibility("default"))) HWND UiModuleMakeOwned(HWND owner) {
  return CreateWindowExA(0, "STATIC", "owned", WS_POPUP, 0, 0, 10, 10, owner, nullptr, nullptr, nullptr);
}
