// The capture menu's line and channel items, built from the configuration
// shown: one popup per line (several lines) or the one line's items (a single
// line), each with the object menus of the context menu 3001 as popups —
// shared ones as they are, copies where items are added to them. Channel
// items start a new column after every 19.
#pragma once

#include <vector>

#include "analyzerres/resource.h"
#include "model/board_config.h"
#include "ui/types.h"

namespace orb::analyzer {

constexpr UINT kCmdProperties = IDM_OBJECT_PROPERTIES;
constexpr UINT kCmdHold = IDM_CAPTURE_HOLD;
constexpr int kChannelsPerColumn = 19;
// The line type of a digital-modem bank.
constexpr BYTE kLineModems = kClassModem;

// The submenus of the object menus (IDR_OBJECT_MENUS) by position.
enum ObjectMenu : int {
  kMenuDChannel = 0,  // a D channel
  kMenuChannel = 1,   // another channel, a line, or all lines
  kMenuModems = 2,    // digital modems
  kMenuAtm = 3,       // an ATM line
  kMenuDisplay = 4,   // the frame display's records
};
// The object menu of a whole line: by its class.
int ObjectMenuOfLine(const LineRecord* line);

class CaptureMenu {
 public:
  // capture: the main menu's capture submenu (its fixed items from hold on);
  // context: menu 3001 (its submenus 0-3 are the object menus).
  CaptureMenu(HMENU capture, HMENU context) : capture_(capture), context_(context) {}
  ~CaptureMenu() { Clear(); }
  CaptureMenu(const CaptureMenu&) = delete;
  CaptureMenu& operator=(const CaptureMenu&) = delete;

  // Removes the items above IDM_CAPTURE_HOLD (copies destroyed, shared popups detached).
  void Clear();
  // Clear, then the items of the configuration (none: nothing more).
  void Rebuild(const BoardConfig* config);

 private:
  HMENU Copy(HMENU source);
  HMENU Shared(int submenu) const { return GetSubMenuOf(submenu); }
  HMENU GetSubMenuOf(int submenu) const;
  // The items of one line into menu, from position at; the position after.
  UINT AddLineItems(HMENU menu, UINT at, const LineRecord* line);
  UINT Insert(HMENU menu, UINT at, UINT flags, UINT_PTR idOrPopup, const char* text);

  HMENU capture_;
  HMENU context_;
  std::vector<HMENU> copies_;
};

}  // namespace orb::analyzer
