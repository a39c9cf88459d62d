// A program with one window on the display ($DISPLAY): says "shown" once X
// shows the window, then runs its message loop until the window closes.
#include <cstdio>
#include <thread>

#include "ui/display.h"
#include "ui/windows.h"

int main() {
  if (!orb::ui::display::Start()) {
    std::fprintf(stderr, "ui_shown_program: no display\n");
    return 3;
  }
  HWND h = CreateWindowExA(0, WC_STATIC, "Shown", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 50, 50, 200, 100, nullptr,
                           nullptr, nullptr, nullptr);
  // The display thread shows the window on its next round.
  while (!orb::ui::display::XWindowOf(h)) std::this_thread::yield();
  std::printf("shown\n");
  std::fflush(stdout);
  MSG m;
  while (IsWindow(h) && GetMessageA(&m, nullptr, 0, 0)) DispatchMessageA(&m);
  orb::ui::display::Stop();
  return 0;
}
