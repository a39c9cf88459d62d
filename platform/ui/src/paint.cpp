// The painter of the 3-D look: DrawEdge and the looks built on it.
#include "paint.h"

#include "internal.h"

namespace orb::ui {

RECT PaintLook(HDC hdc, const RECT& r, Look look) {
  RECT x = r;
  DrawEdge(hdc, &x, look.edge, look.flags | BF_ADJUST);
  return x;
}

RECT PaintFace(HDC hdc, const RECT& r, Look look) {
  RECT x = r;
  DrawEdge(hdc, &x, look.edge, look.flags | BF_ADJUST | BF_MIDDLE);
  return x;
}

RECT PaintRing(HDC hdc, const RECT& r, COLORREF c) {
  FillSolid(hdc, {r.left, r.top, r.right, r.top + 1}, c);
  FillSolid(hdc, {r.left, r.top, r.left + 1, r.bottom}, c);
  FillSolid(hdc, {r.left, r.bottom - 1, r.right, r.bottom}, c);
  FillSolid(hdc, {r.right - 1, r.top, r.right, r.bottom}, c);
  return RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
}

void PaintEtchedHorz(HDC hdc, int left, int right, int y) {
  RECT r{left, y, right, y + 2};
  DrawEdge(hdc, &r, EDGE_ETCHED, BF_TOP);
}

void PaintEtchedVert(HDC hdc, int x, int top, int bottom) {
  RECT r{x, top, x + 2, bottom};
  DrawEdge(hdc, &r, EDGE_ETCHED, BF_LEFT);
}

void PaintTabShape(HDC hdc, const RECT& r) {
  FillSolid(hdc, r, SysColor(COLOR_BTNFACE));
  COLORREF hi = SysColor(COLOR_BTNHIGHLIGHT), sh = SysColor(COLOR_BTNSHADOW), dk = SysColor(COLOR_3DDKSHADOW);
  FillSolid(hdc, {r.left + 2, r.top, r.right - 2, r.top + 1}, hi);      // top
  FillSolid(hdc, {r.left, r.top + 2, r.left + 1, r.bottom}, hi);        // left
  FillSolid(hdc, {r.left + 1, r.top + 1, r.left + 2, r.top + 2}, hi);   // the cut corner
  FillSolid(hdc, {r.right - 2, r.top + 1, r.right - 1, r.bottom}, sh);  // right, inner
  FillSolid(hdc, {r.right - 1, r.top + 2, r.right, r.bottom}, dk);      // right, outer
}

void PaintArrow(HDC hdc, POINT tip, Arrow dir, int rows, COLORREF c) {
  for (int i = 0; i < rows; ++i) {
    switch (dir) {
      case Arrow::Up: FillSolid(hdc, {tip.x - i, tip.y + i, tip.x + i + 1, tip.y + i + 1}, c); break;
      case Arrow::Down: FillSolid(hdc, {tip.x - i, tip.y - i, tip.x + i + 1, tip.y - i + 1}, c); break;
      case Arrow::Left: FillSolid(hdc, {tip.x + i, tip.y - i, tip.x + i + 1, tip.y + i + 1}, c); break;
      case Arrow::Right: FillSolid(hdc, {tip.x - i, tip.y - i, tip.x - i + 1, tip.y + i + 1}, c); break;
    }
  }
}

void PaintSizeGrip(HDC hdc, const RECT& r) {
  // Three diagonal grooves, each a highlight pixel followed by shadow.
  for (int k = 0; k < 3; ++k) {
    int o = 4 + k * 4;
    for (int j = 0; j < o; ++j) {
      RECT px{r.right - o + j, r.bottom - 1 - j, r.right - o + j + 1, r.bottom - j};
      FillSolid(hdc, px, SysColor(j % 4 == 0 ? COLOR_BTNHIGHLIGHT : COLOR_BTNSHADOW));
    }
  }
}

}  // namespace orb::ui

using namespace orb::ui;

extern "C" BOOL DrawEdge(HDC hdc, LPRECT r, UINT edge, UINT flags) {
  if (!r) return FALSE;
  RECT x = *r;
  // Each ring: the top and left sides first, then the bottom and right
  // ones over their corners.
  auto ring = [&](COLORREF tl, COLORREF br) {
    if (flags & BF_TOP) FillSolid(hdc, {x.left, x.top, x.right, x.top + 1}, tl);
    if (flags & BF_LEFT) FillSolid(hdc, {x.left, x.top, x.left + 1, x.bottom}, tl);
    if (flags & BF_BOTTOM) FillSolid(hdc, {x.left, x.bottom - 1, x.right, x.bottom}, br);
    if (flags & BF_RIGHT) FillSolid(hdc, {x.right - 1, x.top, x.right, x.bottom}, br);
    if (flags & BF_TOP) x.top++;
    if (flags & BF_LEFT) x.left++;
    if (flags & BF_BOTTOM) x.bottom--;
    if (flags & BF_RIGHT) x.right--;
  };
  // BF_SOFT: a raised ring takes the top-left colour of the other raised
  // ring, a sunken ring that of the other sunken ring.
  bool soft = (flags & BF_SOFT) != 0;
  int outerTl = -1, outerBr = -1, innerTl = -1, innerBr = -1;
  if (edge & BDR_RAISEDOUTER) {
    outerTl = soft ? COLOR_BTNHIGHLIGHT : COLOR_3DLIGHT;
    outerBr = COLOR_3DDKSHADOW;
  } else if (edge & BDR_SUNKENOUTER) {
    outerTl = soft ? COLOR_3DDKSHADOW : COLOR_BTNSHADOW;
    outerBr = COLOR_BTNHIGHLIGHT;
  }
  if (edge & BDR_RAISEDINNER) {
    innerTl = soft ? COLOR_3DLIGHT : COLOR_BTNHIGHLIGHT;
    innerBr = COLOR_BTNSHADOW;
  } else if (edge & BDR_SUNKENINNER) {
    innerTl = soft ? COLOR_BTNSHADOW : COLOR_3DDKSHADOW;
    innerBr = COLOR_3DLIGHT;
  }
  if (outerTl >= 0) ring(SysColor(outerTl), SysColor(outerBr));
  if (innerTl >= 0) ring(SysColor(innerTl), SysColor(innerBr));
  if (flags & BF_MIDDLE) FillSolid(hdc, x, SysColor(COLOR_BTNFACE));
  if (flags & BF_ADJUST) *r = x;
  return TRUE;
}
