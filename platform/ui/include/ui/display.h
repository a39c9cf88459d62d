// The X11 display: every visible top-level window is shown as a real X
// window, and the mouse and keyboard of the X server feed the window
// system's input.
#pragma once

#include <cstdint>
#include <string>

#include "ui/types.h"

namespace orb::ui::display {

// Connects to the X server (the given name, else $DISPLAY) and starts the
// display thread; false when no server answers.
bool Start(const std::string& name = std::string());
void Stop();
bool Running();

// The X window that shows a top-level window (0 while it is not shown).
unsigned long XWindowOf(HWND hwnd);
// The shape of the X cursor font (X11/cursorfont.h) that the X window of a
// top-level window shows the pointer in: the watch (XC_watch, 150) while
// SetCursor holds LoadCursor(IDC_WAIT); 0 for the X server's own pointer.
unsigned XCursorShapeOf(HWND hwnd);
// A window's text (single bytes of the Windows code page, Latin-1 for what
// the fonts draw) in UTF-8, as the X server's window names carry it.
std::string Utf8Of(const std::string& text);
// The rounds the display thread has made (each time it woke): a window
// system at rest leaves it asleep.
std::uint64_t LoopRounds();
// The pixels the display thread has put into X windows so far: a change
// costs what it changed, not the window's whole picture.
std::uint64_t PixelsSent();

// Brings a top-level window of a process (another one, or this one) that
// the X server shows ($DISPLAY, or the display that runs) to the front and
// gives it the keyboard, as a task bar does: through the window manager
// where it takes such requests (_NET_ACTIVE_WINDOW), else raised and
// focused directly. `window` names the window by the handle its process
// knows it by; 0 (or a window not shown) stands for the process's front
// window. False when the process shows no window there.
bool BringForward(unsigned long processId, unsigned long window);

}  // namespace orb::ui::display
