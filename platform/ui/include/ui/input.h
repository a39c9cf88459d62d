// Input into the window system from the display or from a test driver.
#pragma once

#include <string>

#include "ui/types.h"

namespace orb::ui {

enum class MouseAction { Move, Down, Up, Wheel };

// Routes a mouse event at a screen point to the window under it (or the
// window that captured the mouse), as the display would. button: 0 left,
// 1 right, 2 middle. The messages are posted to the window's thread.
void InjectMouse(MouseAction action, int button, POINT screen, int wheel = 0);

// A key pressed or released; goes to the focus window (or the active one).
void InjectKey(UINT vk, bool down);

// The key (and shift state) that types a character on the US layout.
bool KeyForChar(char c, UINT* vk, bool* shift);

// What WinHelp was last asked (there is no help viewer).
struct HelpRequest {
  HWND hwnd = nullptr;
  std::string file;
  UINT command = 0;
  ULONG_PTR data = 0;
};
HelpRequest LastHelpRequest();
int HelpRequestCount();
int BeepCount();

}  // namespace orb::ui
