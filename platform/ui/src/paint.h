// The 3-D look of the window system. Every raised or sunken face, every
// frame and etched line of the controls and the window frames is drawn
// here, from the edges of DrawEdge: rings of one pixel, outer first, in the
// light colour at the top and left and the dark one at the bottom and right.
#pragma once

#include "ui/windows.h"

namespace orb::ui {

// An edge and the sides it is drawn on (the BDR_/EDGE_ and BF_ values of
// DrawEdge). BF_SOFT exchanges the top-left colours of the outer and the
// inner ring: the softer look of push buttons, tool buttons and tabs.
struct Look {
  UINT edge;
  UINT flags;
};

namespace looks {
constexpr Look kButton{EDGE_RAISED, BF_RECT | BF_SOFT};         // push button, tool button, tab body
constexpr Look kButtonDown{EDGE_SUNKEN, BF_RECT | BF_SOFT};     // tool button pressed or checked
constexpr Look kThinButton{BDR_RAISEDOUTER, BF_RECT | BF_SOFT}; // scroll and up-down arrows, header items
constexpr Look kThinSunken{BDR_SUNKENOUTER, BF_RECT};           // static edge, status parts, progress, fields
constexpr Look kThinRaised{BDR_RAISEDINNER, BF_RECT};           // pop-out status parts, popup menus
constexpr Look kSunken{EDGE_SUNKEN, BF_RECT};                   // client edge, check box
constexpr Look kEtched{EDGE_ETCHED, BF_RECT};                   // group box, etched frame
constexpr Look kWindow{EDGE_RAISED, BF_RECT};                   // sizing and dialog frames
}  // namespace looks

// Draws the look's rings on r; returns what lies inside them.
RECT PaintLook(HDC hdc, const RECT& r, Look look);
// The same over a face filled with the button colour.
RECT PaintFace(HDC hdc, const RECT& r, Look look);
// A one-pixel ring of one colour; returns what lies inside it.
RECT PaintRing(HDC hdc, const RECT& r, COLORREF color);
// Etched lines: a shadow line with a highlight line below it (horizontal)
// or to its right (vertical), starting at x or y.
void PaintEtchedHorz(HDC hdc, int left, int right, int y);
void PaintEtchedVert(HDC hdc, int x, int top, int bottom);

// A tab of a tab strip: a face with cut top corners and no bottom edge.
void PaintTabShape(HDC hdc, const RECT& r);
// A solid arrow head pointing `dir` with its point at `tip`, `rows` rows
// deep (row i behind the point is 2i+1 pixels wide): scroll bar, combo box,
// up-down and submenu arrows.
enum class Arrow { Up, Down, Left, Right };
void PaintArrow(HDC hdc, POINT tip, Arrow dir, int rows, COLORREF color);

// The sizing grip in the bottom right corner of r.
void PaintSizeGrip(HDC hdc, const RECT& r);

}  // namespace orb::ui
