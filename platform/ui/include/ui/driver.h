// A test driver for windowed programs: finds windows and controls, types,
// clicks and selects the way a user would (through the input routing), reads
// back the state of controls and answers message boxes.
//
// The driver runs on its own thread while the program's thread runs its
// message loops; every call returns once the program's thread has handled
// what the call put in its queue.
#pragma once

#include <string>
#include <vector>

#include "ui/types.h"

namespace orb::ui::driver {

struct Query {
  int id = -1;          // control id, -1 any
  std::string cls;      // class name (case-insensitive), empty any
  std::string text;     // window text without "&" prefixes, empty any
};

// A visible top-level window matching the query, waited for up to the
// time-out (real milliseconds; the driver polls, it does not sleep it out).
HWND WaitForWindow(const Query& q, int timeoutMs = 5000);
// The same for a window that also holds a control matching `control`:
// windows that share a caption told apart by what they hold.
HWND WaitForWindowHolding(const Query& q, const Query& control, int timeoutMs = 5000);
// A visible top-level window other than `except` whose class is the dialog
// class, waited for.
HWND WaitForDialog(HWND except = nullptr, int timeoutMs = 5000);
// A visible top-level window that `owner` owns (a message box over a
// window of the same caption, say), waited for.
HWND WaitForOwnedWindow(HWND owner, int timeoutMs = 5000);
// Waits until a window is gone.
bool WaitGone(HWND hwnd, int timeoutMs = 5000);

// A control inside a window (searched through all descendants).
HWND Find(HWND parent, const Query& q);
HWND FindById(HWND parent, int id);
HWND FindByText(HWND parent, const std::string& text);
std::vector<HWND> Children(HWND parent);

// Waits until the thread that owns the window has emptied its queue and
// waits for messages again, or has ended, or owns no window any more.
bool Settle(HWND hwnd, int timeoutMs = 5000);

// Input
bool Click(HWND control, int button = 0);
bool ClickAt(HWND window, int clientX, int clientY, int button = 0);
bool DoubleClick(HWND control);
bool DoubleClickAt(HWND window, int clientX, int clientY);
bool DoubleClickListItem(HWND list, const std::string& text);
void Key(UINT vk, bool shift = false, bool ctrl = false, bool alt = false);
void Type(const std::string& text);
bool FocusAndType(HWND control, const std::string& text);
bool SelectListItem(HWND listOrCombo, const std::string& text);  // a click on the item (drops a combo first)

// Drops files on a window as a file manager would: the window under the
// client point of target, or the nearest of its ancestors that accepts
// files (DragAcceptFiles), gets WM_DROPFILES. False when none accepts them.
bool DropFiles(HWND target, const std::vector<std::string>& files, int clientX = 0, int clientY = 0);

// Popup menus: the program tracks one (TrackPopupMenu, a menu of the menu
// bar, the system menu) in a modal loop that the driver answers with
// clicks, as the user does.
// Clicks the item of a window's menu bar whose text (without "&") is
// `text`, as the user opens its menu (WaitForPopupMenu gives it). False when
// the bar has no such item or it is grayed or disabled.
bool OpenMenuBarItem(HWND window, const std::string& text);
// The open popup in front (a submenu before the menu that opened it),
// waited for.
HWND WaitForPopupMenu(int timeoutMs = 5000);
// The items of an open popup: their texts without "&" (and without an
// accelerator after a tab); a separator is an empty text.
std::vector<std::string> MenuItems(HWND popup);
// Clicks the item of an open popup whose text (as MenuItems gives it) is
// `text`. A command item ends the menu with that command; an item with a
// submenu opens the submenu (WaitForPopupMenu gives it). False when the
// popup has no such item or the item is grayed or disabled.
bool ChooseMenuItem(HWND popup, const std::string& text);

// State
std::string Text(HWND hwnd);
int TextWidth(HWND control, const std::string& text);  // in pixels, in the control's font
int CheckState(HWND button);
int ListSelection(HWND list);              // current selection (single) or caret
std::vector<int> ListSelections(HWND list);  // selected items (multiple)
std::vector<std::string> ListItems(HWND listOrCombo);  // a list view's: its items' own texts
std::string ListViewText(HWND list, int row, int column = 0);  // a list view's cell (column 0: the item)
bool Enabled(HWND hwnd);
bool Visible(HWND hwnd);
HWND Focus();

// Message boxes: the text of the box, and an answer by button text ("OK",
// "Yes", "Retry", ...) or id.
std::string MessageBoxText(HWND box);
bool AnswerMessageBox(HWND box, const std::string& button);
bool AnswerMessageBox(HWND box, int id);

}  // namespace orb::ui::driver
