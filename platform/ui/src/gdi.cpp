// GDI objects, device contexts and drawing on memory surfaces.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "internal.h"

namespace orb::ui {

namespace {

std::map<HGDIOBJ, std::shared_ptr<GdiObject>>& Objects() {
  static std::map<HGDIOBJ, std::shared_ptr<GdiObject>> o;
  return o;
}
std::map<HDC, std::shared_ptr<DcObj>>& Dcs() {
  static std::map<HDC, std::shared_ptr<DcObj>> d;
  return d;
}
std::uintptr_t g_nextGdi = 0x20000;
std::uintptr_t g_nextDc = 0x0D000000;

HGDIOBJ g_stock[20] = {};
HBITMAP g_defaultBitmap = nullptr;

COLORREF g_sysColors[25] = {
    RGB(192, 192, 192),  // scroll bar
    RGB(0, 128, 128),    // desktop
    RGB(0, 0, 128),      // active caption
    RGB(128, 128, 128),  // inactive caption
    RGB(192, 192, 192),  // menu
    RGB(255, 255, 255),  // window
    RGB(0, 0, 0),        // window frame
    RGB(0, 0, 0),        // menu text
    RGB(0, 0, 0),        // window text
    RGB(255, 255, 255),  // caption text
    RGB(192, 192, 192),  // active border
    RGB(192, 192, 192),  // inactive border
    RGB(128, 128, 128),  // app workspace
    RGB(0, 0, 128),      // highlight
    RGB(255, 255, 255),  // highlight text
    RGB(192, 192, 192),  // button face
    RGB(128, 128, 128),  // button shadow
    RGB(128, 128, 128),  // gray text
    RGB(0, 0, 0),        // button text
    RGB(192, 192, 192),  // inactive caption text
    RGB(255, 255, 255),  // button highlight
    RGB(0, 0, 0),        // 3D dark shadow
    RGB(223, 223, 223),  // 3D light
    RGB(0, 0, 0),        // info text
    RGB(255, 255, 225),  // info background
};
HBRUSH g_sysBrushes[25] = {};


void EnsureStock() {
  if (g_stock[WHITE_BRUSH]) return;
  auto brush = [](COLORREF c, UINT style) {
    auto b = std::make_shared<BrushObj>();
    b->color = c;
    b->style = style;
    b->stock = true;
    return InsertGdi(b);
  };
  auto pen = [](COLORREF c, UINT style) {
    auto p = std::make_shared<PenObj>();
    p->color = c;
    p->style = style;
    p->stock = true;
    return InsertGdi(p);
  };
  auto font = [](const char* face, LONG h, LONG weight, BYTE pitch) {
    auto f = std::make_shared<FontObj>();
    f->lf.lfHeight = h;
    f->lf.lfWeight = weight;
    f->lf.lfPitchAndFamily = pitch;
    std::strncpy(f->lf.lfFaceName, face, LF_FACESIZE - 1);
    f->stock = true;
    ResolveFontMetrics(*f);
    return InsertGdi(f);
  };
  g_stock[WHITE_BRUSH] = brush(RGB(255, 255, 255), BS_SOLID);
  g_stock[LTGRAY_BRUSH] = brush(RGB(192, 192, 192), BS_SOLID);
  g_stock[GRAY_BRUSH] = brush(RGB(128, 128, 128), BS_SOLID);
  g_stock[DKGRAY_BRUSH] = brush(RGB(64, 64, 64), BS_SOLID);
  g_stock[BLACK_BRUSH] = brush(RGB(0, 0, 0), BS_SOLID);
  g_stock[NULL_BRUSH] = brush(0, BS_NULL);
  g_stock[WHITE_PEN] = pen(RGB(255, 255, 255), PS_SOLID);
  g_stock[BLACK_PEN] = pen(RGB(0, 0, 0), PS_SOLID);
  g_stock[NULL_PEN] = pen(0, PS_NULL);
  g_stock[OEM_FIXED_FONT] = font("Courier", 13, FW_NORMAL, FIXED_PITCH | FF_MODERN);
  g_stock[ANSI_FIXED_FONT] = g_stock[OEM_FIXED_FONT];
  g_stock[SYSTEM_FIXED_FONT] = g_stock[OEM_FIXED_FONT];
  g_stock[ANSI_VAR_FONT] = font("MS Sans Serif", 13, FW_NORMAL, VARIABLE_PITCH | FF_SWISS);
  g_stock[DEFAULT_GUI_FONT] = g_stock[ANSI_VAR_FONT];
  g_stock[DEVICE_DEFAULT_FONT] = g_stock[ANSI_VAR_FONT];
  g_stock[SYSTEM_FONT] = font("System", 13, FW_BOLD, VARIABLE_PITCH | FF_SWISS);
  auto pal = std::make_shared<RegionObj>();
  pal->stock = true;
  g_stock[DEFAULT_PALETTE] = InsertGdi(pal);
  auto bm = NewBitmap(1, 1, true);
  bm->px[0] = 0xFFFFFF;
  bm->stock = true;
  g_defaultBitmap = static_cast<HBITMAP>(InsertGdi(bm));
  for (int i = 0; i < 25; ++i) {
    auto b = std::make_shared<BrushObj>();
    b->color = g_sysColors[i];
    b->sysColor = i;
    b->stock = true;
    g_sysBrushes[i] = static_cast<HBRUSH>(InsertGdi(b));
  }
}

DcState DefaultState() {
  EnsureStock();
  DcState s;
  s.pen = g_stock[BLACK_PEN];
  s.brush = g_stock[WHITE_BRUSH];
  s.font = g_stock[SYSTEM_FONT];
  s.bitmap = g_defaultBitmap;
  return s;
}

void RefreshWindowDc(DcObj& dc) {
  auto w = W(dc.hwnd);
  if (!w) {
    dc.bounds = {0, 0, 0, 0};
    return;
  }
  WindowPtr root = Root(w);
  dc.surface = root->surface;
  if (dc.whole) {
    RECT wb = WindowBoundsInRoot(w);
    POINT o = ClientOriginInRoot(w);
    dc.origin = {o.x - w->client.left, o.y - w->client.top};
    dc.bounds = wb;
  } else {
    dc.origin = ClientOriginInRoot(w);
    dc.bounds = ClientBoundsInRoot(w);
  }
  if (!IsVisibleChain(w) || !w->redraw) dc.bounds = {0, 0, 0, 0};
}

}  // namespace

COLORREF SysColor(int i) {
  if (i < 0 || i >= 25) return 0;
  Lock l(Mx());
  return g_sysColors[i];
}

HGDIOBJ InsertGdi(std::shared_ptr<GdiObject> obj) {
  Lock l(Mx());
  HGDIOBJ h = reinterpret_cast<HGDIOBJ>(g_nextGdi);
  g_nextGdi += 4;
  Objects()[h] = std::move(obj);
  return h;
}

std::shared_ptr<GdiObject> FindGdi(HGDIOBJ h) {
  Lock l(Mx());
  EnsureStock();
  auto it = Objects().find(h);
  return it == Objects().end() ? nullptr : it->second;
}

std::shared_ptr<BitmapObj> NewBitmap(int w, int h, bool mono) {
  auto b = std::make_shared<BitmapObj>();
  b->width = std::max(0, w);
  b->height = std::max(0, h);
  b->mono = mono;
  b->px.assign(static_cast<size_t>(b->width) * b->height, mono ? 0 : 0);
  return b;
}

std::shared_ptr<DcObj> FindDc(HDC h) {
  Lock l(Mx());
  auto it = Dcs().find(h);
  if (it == Dcs().end()) return nullptr;
  if (it->second->hwnd) RefreshWindowDc(*it->second);
  return it->second;
}

HDC NewWindowDc(HWND hwnd, bool whole, bool own) {
  Lock l(Mx());
  auto dc = std::make_shared<DcObj>();
  dc->hwnd = hwnd;
  dc->whole = whole;
  dc->ownDc = own;
  dc->s = DefaultState();
  if (hwnd) {
    HFONT f = nullptr;
    (void)f;
  }
  HDC h = reinterpret_cast<HDC>(g_nextDc);
  g_nextDc += 4;
  Dcs()[h] = dc;
  if (hwnd) RefreshWindowDc(*dc);
  return h;
}

void FreeDc(HDC h) {
  Lock l(Mx());
  Dcs().erase(h);
}

HBRUSH ResolveBrushHandle(HBRUSH b) {
  auto v = reinterpret_cast<ULONG_PTR>(b);
  if (v > 0 && v <= 25) return GetSysColorBrush(static_cast<int>(v - 1));
  return b;
}

POINT ToDev(const DcObj& dc, int x, int y) {
  return {x - dc.s.winOrg.x + dc.s.vpOrg.x + dc.origin.x, y - dc.s.winOrg.y + dc.s.vpOrg.y + dc.origin.y};
}

RECT DevClip(const DcObj& dc) {
  RECT r = dc.bounds;
  if (dc.memory) r = dc.surface ? RECT{0, 0, dc.surface->width, dc.surface->height} : RECT{0, 0, 0, 0};
  if (dc.s.hasUserClip) {
    POINT a = ToDev(dc, dc.s.userClip.left, dc.s.userClip.top);
    POINT b = ToDev(dc, dc.s.userClip.right, dc.s.userClip.bottom);
    RECT u{a.x, a.y, b.x, b.y};
    RECT out;
    if (!IntersectRect(&out, &r, &u)) return {0, 0, 0, 0};
    r = out;
  }
  if (dc.surface) {
    r.left = std::max<LONG>(r.left, 0);
    r.top = std::max<LONG>(r.top, 0);
    r.right = std::min<LONG>(r.right, dc.surface->width);
    r.bottom = std::min<LONG>(r.bottom, dc.surface->height);
  } else {
    r = {0, 0, 0, 0};
  }
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

COLORREF ToSurfaceColor(const DcObj& dc, COLORREF c) {
  if (dc.surface && dc.surface->mono) {
    int lum = (GetRValue(c) * 30 + GetGValue(c) * 59 + GetBValue(c) * 11) / 100;
    return lum >= 128 ? RGB(255, 255, 255) : RGB(0, 0, 0);
  }
  return c & 0xFFFFFF;
}

void PutPixel(DcObj& dc, int x, int y, COLORREF c) {
  RECT clip = DevClip(dc);
  if (x < clip.left || y < clip.top || x >= clip.right || y >= clip.bottom) return;
  dc.surface->at(x, y) = ColorToPixel(ToSurfaceColor(dc, c));
}

namespace {

// Pixel painting with a binary raster operation (pens).
void PenPixel(DcObj& dc, const RECT& clip, int x, int y, COLORREF c) {
  if (x < clip.left || y < clip.top || x >= clip.right || y >= clip.bottom) return;
  std::uint32_t& d = dc.surface->at(x, y);
  std::uint32_t p = ColorToPixel(ToSurfaceColor(dc, c));
  switch (dc.s.rop2) {
    case R2_BLACK: d = 0; break;
    case R2_WHITE: d = 0xFFFFFF; break;
    case R2_NOT: d = ~d & 0xFFFFFF; break;
    case R2_XORPEN: d = (d ^ p) & 0xFFFFFF; break;
    case R2_NOP: break;
    default: d = p; break;
  }
}

std::shared_ptr<BrushObj> CurrentBrush(const DcObj& dc) {
  auto b = FindGdiAs<BrushObj>(dc.s.brush, GdiKind::Brush);
  return b;
}

// Colour of a brush at a device pixel; false when the pixel stays as it is.
bool BrushColor(const DcObj& dc, const BrushObj& b, int x, int y, std::uint32_t* out) {
  switch (b.style) {
    case BS_NULL: return false;
    case BS_HATCHED: {
      int bx = ((x - dc.s.brushOrg.x) % 8 + 8) % 8, by = ((y - dc.s.brushOrg.y) % 8 + 8) % 8;
      bool on = false;
      switch (b.hatch) {
        case HS_HORIZONTAL: on = by == 7; break;
        case HS_VERTICAL: on = bx == 7; break;
        case HS_FDIAGONAL: on = bx == by; break;
        case HS_BDIAGONAL: on = bx == 7 - by; break;
        case HS_CROSS: on = bx == 7 || by == 7; break;
        default: on = bx == by || bx == 7 - by; break;
      }
      if (on) {
        *out = ColorToPixel(ToSurfaceColor(dc, b.color));
        return true;
      }
      if (dc.s.bkMode == TRANSPARENT) return false;
      *out = ColorToPixel(ToSurfaceColor(dc, dc.s.bk));
      return true;
    }
    case BS_PATTERN: {
      if (!b.pattern || b.pattern->width == 0 || b.pattern->height == 0) return false;
      int bx = ((x - dc.s.brushOrg.x) % b.pattern->width + b.pattern->width) % b.pattern->width;
      int by = ((y - dc.s.brushOrg.y) % b.pattern->height + b.pattern->height) % b.pattern->height;
      std::uint32_t p = b.pattern->at(bx, by);
      if (b.pattern->mono) p = p ? ColorToPixel(dc.s.bk) : ColorToPixel(dc.s.text);
      *out = ColorToPixel(ToSurfaceColor(dc, PixelToColor(p)));
      return true;
    }
    default: {
      COLORREF c = b.sysColor >= 0 ? SysColor(b.sysColor) : b.color;
      *out = ColorToPixel(ToSurfaceColor(dc, c));
      return true;
    }
  }
}

void FillDev(DcObj& dc, RECT r, const BrushObj& b) {
  RECT clip = DevClip(dc);
  RECT a;
  if (!IntersectRect(&a, &r, &clip)) return;
  for (int y = a.top; y < a.bottom; ++y)
    for (int x = a.left; x < a.right; ++x) {
      std::uint32_t c;
      if (BrushColor(dc, b, x, y, &c)) dc.surface->at(x, y) = c;
    }
}

bool PenOn(const PenObj& p, int step) {
  switch (p.style) {
    case PS_DASH: return step % 24 < 18;
    case PS_DOT: return step % 6 < 3;
    case PS_DASHDOT: return step % 30 < 18 || (step % 30 >= 24 && step % 30 < 27);
    case PS_DASHDOTDOT: return step % 36 < 18 || (step % 36 >= 24 && step % 36 < 27) || (step % 36 >= 30 && step % 36 < 33);
    default: return true;
  }
}

// Bresenham from a to b (device coordinates), the end point excluded.
void DevLine(DcObj& dc, POINT a, POINT b, const PenObj& pen) {
  if (pen.style == PS_NULL) return;
  RECT clip = DevClip(dc);
  int dx = std::abs(b.x - a.x), sx = a.x < b.x ? 1 : -1;
  int dy = -std::abs(b.y - a.y), sy = a.y < b.y ? 1 : -1;
  int err = dx + dy, x = a.x, y = a.y, step = 0;
  int wdt = std::max(1, pen.width);
  while (!(x == b.x && y == b.y)) {
    if (PenOn(pen, step)) {
      if (wdt == 1) {
        PenPixel(dc, clip, x, y, pen.color);
      } else {
        for (int oy = -wdt / 2; oy < wdt - wdt / 2; ++oy)
          for (int ox = -wdt / 2; ox < wdt - wdt / 2; ++ox) PenPixel(dc, clip, x + ox, y + oy, pen.color);
      }
    }
    ++step;
    int e2 = 2 * err;
    if (e2 >= dy) {
      err += dy;
      x += sx;
    }
    if (e2 <= dx) {
      err += dx;
      y += sy;
    }
  }
}

std::shared_ptr<PenObj> CurrentPen(const DcObj& dc) { return FindGdiAs<PenObj>(dc.s.pen, GdiKind::Pen); }

// Applies a ternary raster operation to 24-bit values.
std::uint32_t Rop3(DWORD rop, std::uint32_t P, std::uint32_t S, std::uint32_t D) {
  BYTE code = static_cast<BYTE>((rop >> 16) & 0xFF);
  switch (code) {
    case 0xCC: return S;
    case 0xF0: return P;
    case 0xAA: return D;
    case 0x88: return S & D;
    case 0xEE: return S | D;
    case 0x66: return S ^ D;
    case 0x33: return ~S & 0xFFFFFF;
    case 0x55: return ~D & 0xFFFFFF;
    case 0x00: return 0;
    case 0xFF: return 0xFFFFFF;
    case 0x5A: return P ^ D;
    default: break;
  }
  std::uint32_t r = 0;
  for (int i = 0; i < 8; ++i) {
    if (!((code >> i) & 1)) continue;
    std::uint32_t t = ((i & 4) ? P : ~P) & ((i & 2) ? S : ~S) & ((i & 1) ? D : ~D);
    r |= t;
  }
  return r & 0xFFFFFF;
}

bool RopUsesPattern(DWORD rop) {
  BYTE c = static_cast<BYTE>((rop >> 16) & 0xFF);
  return ((c >> 4) & 0x0F) != (c & 0x0F);
}

}  // namespace

void FillSolid(HDC hdc, const RECT& r, COLORREF c) {
  auto dc = FindDc(hdc);
  if (!dc) return;
  BrushObj b;
  b.color = c;
  POINT a = ToDev(*dc, r.left, r.top), z = ToDev(*dc, r.right, r.bottom);
  Lock l(Mx());
  FillDev(*dc, {a.x, a.y, z.x, z.y}, b);
}

}  // namespace orb::ui

using namespace orb::ui;

extern "C" {

DWORD GetSysColor(int i) { return SysColor(i); }

HBRUSH GetSysColorBrush(int i) {
  if (i < 0 || i >= 25) return nullptr;
  Lock l(Mx());
  EnsureStock();
  return g_sysBrushes[i];
}

BOOL SetSysColors(int count, const int* idx, const COLORREF* values) {
  Lock l(Mx());
  for (int i = 0; i < count; ++i)
    if (idx[i] >= 0 && idx[i] < 25) g_sysColors[idx[i]] = values[i];
  l.unlock();
  for (HWND t : TopLevelWindows()) {
    PostMessageA(t, WM_SYSCOLORCHANGE, 0, 0);
    InvalidateRect(t, nullptr, TRUE);
  }
  return TRUE;
}

HGDIOBJ GetStockObject(int i) {
  Lock l(Mx());
  EnsureStock();
  if (i < 0 || i >= 20) return nullptr;
  return g_stock[i];
}

HPEN CreatePen(int style, int width, COLORREF color) {
  auto p = std::make_shared<PenObj>();
  p->style = static_cast<UINT>(style) & 0x0F;
  p->width = width <= 0 ? 1 : width;
  if (p->width > 1 && p->style != PS_NULL && p->style != PS_INSIDEFRAME) p->style = PS_SOLID;
  p->color = color & 0xFFFFFF;
  return static_cast<HPEN>(InsertGdi(p));
}

HPEN CreatePenIndirect(const LOGPEN* lp) {
  return lp ? CreatePen(static_cast<int>(lp->lopnStyle), lp->lopnWidth.x, lp->lopnColor) : nullptr;
}

HBRUSH CreateSolidBrush(COLORREF c) {
  auto b = std::make_shared<BrushObj>();
  b->color = c & 0xFFFFFF;
  return static_cast<HBRUSH>(InsertGdi(b));
}

HBRUSH CreateHatchBrush(int hatch, COLORREF c) {
  auto b = std::make_shared<BrushObj>();
  b->style = BS_HATCHED;
  b->hatch = hatch;
  b->color = c & 0xFFFFFF;
  return static_cast<HBRUSH>(InsertGdi(b));
}

HBRUSH CreatePatternBrush(HBITMAP bm) {
  auto src = FindGdiAs<BitmapObj>(bm, GdiKind::Bitmap);
  if (!src) return nullptr;
  auto b = std::make_shared<BrushObj>();
  b->style = BS_PATTERN;
  b->pattern = std::make_shared<BitmapObj>(*src);
  return static_cast<HBRUSH>(InsertGdi(b));
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* lb) {
  if (!lb) return nullptr;
  if (lb->lbStyle == BS_NULL) {
    auto b = std::make_shared<BrushObj>();
    b->style = BS_NULL;
    return static_cast<HBRUSH>(InsertGdi(b));
  }
  if (lb->lbStyle == BS_HATCHED) return CreateHatchBrush(static_cast<int>(lb->lbHatch), lb->lbColor);
  if (lb->lbStyle == BS_PATTERN) return CreatePatternBrush(reinterpret_cast<HBITMAP>(lb->lbHatch));
  return CreateSolidBrush(lb->lbColor);
}

HBITMAP CreateBitmap(int w, int h, UINT planes, UINT bpp, const void* bits) {
  if (w < 0 || h < 0 || planes != 1 || (bpp != 1 && bpp != 24 && bpp != 32)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto b = NewBitmap(w, h, bpp == 1);
  if (bits) {
    auto* p = static_cast<const BYTE*>(bits);
    size_t stride = ((static_cast<size_t>(w) * bpp + 15) / 16) * 2;  // rows are word-aligned
    for (int y = 0; y < h; ++y) {
      const BYTE* row = p + stride * y;
      for (int x = 0; x < w; ++x) {
        if (bpp == 1)
          b->at(x, y) = (row[x / 8] & (0x80 >> (x % 8))) ? 0xFFFFFF : 0;
        else if (bpp == 24)
          b->at(x, y) = (row[x * 3 + 2] << 16) | (row[x * 3 + 1] << 8) | row[x * 3];
        else
          b->at(x, y) = (row[x * 4 + 2] << 16) | (row[x * 4 + 1] << 8) | row[x * 4];
      }
    }
  }
  return static_cast<HBITMAP>(InsertGdi(b));
}

HBITMAP CreateCompatibleBitmap(HDC hdc, int w, int h) {
  bool mono = false;
  if (auto dc = FindDc(hdc)) mono = dc->memory && dc->surface && dc->surface->mono;
  auto b = NewBitmap(std::max(0, w), std::max(0, h), mono);
  return static_cast<HBITMAP>(InsertGdi(b));
}

HRGN CreateRectRgn(int l, int t, int r, int b) {
  auto g = std::make_shared<RegionObj>();
  g->r = {l, t, r, b};
  return static_cast<HRGN>(InsertGdi(g));
}

HRGN CreateRectRgnIndirect(const RECT* r) { return r ? CreateRectRgn(r->left, r->top, r->right, r->bottom) : nullptr; }

int GetObjectA(HGDIOBJ h, int size, LPVOID out) {
  auto o = FindGdi(h);
  if (!o) return 0;
  switch (o->kind) {
    case GdiKind::Pen: {
      auto p = std::static_pointer_cast<PenObj>(o);
      if (!out) return sizeof(LOGPEN);
      if (size < static_cast<int>(sizeof(LOGPEN))) return 0;
      LOGPEN lp{p->style, {p->width, 0}, p->color};
      std::memcpy(out, &lp, sizeof lp);
      return sizeof lp;
    }
    case GdiKind::Brush: {
      auto b = std::static_pointer_cast<BrushObj>(o);
      if (!out) return sizeof(LOGBRUSH);
      if (size < static_cast<int>(sizeof(LOGBRUSH))) return 0;
      LOGBRUSH lb{b->style, b->sysColor >= 0 ? SysColor(b->sysColor) : b->color, static_cast<ULONG_PTR>(b->hatch)};
      std::memcpy(out, &lb, sizeof lb);
      return sizeof lb;
    }
    case GdiKind::Font: {
      auto f = std::static_pointer_cast<FontObj>(o);
      if (!out) return sizeof(LOGFONTA);
      int n = std::min<int>(size, sizeof(LOGFONTA));
      std::memcpy(out, &f->lf, static_cast<size_t>(n));
      return n;
    }
    case GdiKind::Bitmap: {
      auto b = std::static_pointer_cast<BitmapObj>(o);
      if (!out) return sizeof(BITMAP);
      if (size < static_cast<int>(sizeof(BITMAP))) return 0;
      BITMAP bm{0, b->width, b->height, b->mono ? ((b->width + 15) / 16) * 2 : b->width * 4, 1,
                static_cast<WORD>(b->mono ? 1 : 32), nullptr};
      std::memcpy(out, &bm, sizeof bm);
      return sizeof bm;
    }
    default: return 0;
  }
}

DWORD GetObjectType(HGDIOBJ h) {
  if (FindDc(static_cast<HDC>(h))) {
    auto dc = FindDc(static_cast<HDC>(h));
    return dc->memory ? OBJ_MEMDC : OBJ_DC;
  }
  auto o = FindGdi(h);
  return o ? static_cast<DWORD>(o->kind) : 0;
}

BOOL DeleteObject(HGDIOBJ h) {
  Lock l(Mx());
  auto it = Objects().find(h);
  if (it == Objects().end()) return FALSE;
  if (it->second->stock) return TRUE;
  Objects().erase(it);
  return TRUE;
}

HGDIOBJ SelectObject(HDC hdc, HGDIOBJ h) {
  auto dc = FindDc(hdc);
  auto o = FindGdi(h);
  if (!dc || !o) return nullptr;
  Lock l(Mx());
  HGDIOBJ old = nullptr;
  switch (o->kind) {
    case GdiKind::Pen: old = dc->s.pen; dc->s.pen = h; break;
    case GdiKind::Brush: old = dc->s.brush; dc->s.brush = h; break;
    case GdiKind::Font: old = dc->s.font; dc->s.font = h; break;
    case GdiKind::Bitmap:
      if (!dc->memory) return nullptr;
      old = dc->s.bitmap;
      dc->s.bitmap = h;
      dc->surface = std::static_pointer_cast<BitmapObj>(o);
      break;
    case GdiKind::Region: {
      auto r = std::static_pointer_cast<RegionObj>(o);
      dc->s.userClip = r->r;
      dc->s.hasUserClip = true;
      return reinterpret_cast<HGDIOBJ>(SIMPLEREGION);
    }
  }
  return old;
}

HGDIOBJ GetCurrentObject(HDC hdc, UINT type) {
  auto dc = FindDc(hdc);
  if (!dc) return nullptr;
  switch (type) {
    case OBJ_PEN: return dc->s.pen;
    case OBJ_BRUSH: return dc->s.brush;
    case OBJ_FONT: return dc->s.font;
    case OBJ_BITMAP: return dc->s.bitmap;
    default: return nullptr;
  }
}

HDC CreateCompatibleDC(HDC) {
  Lock l(Mx());
  auto dc = std::make_shared<DcObj>();
  dc->memory = true;
  dc->s = DefaultState();
  dc->surface = FindGdiAs<BitmapObj>(g_defaultBitmap, GdiKind::Bitmap);
  HDC h = reinterpret_cast<HDC>(g_nextDc);
  g_nextDc += 4;
  Dcs()[h] = dc;
  return h;
}

BOOL DeleteDC(HDC hdc) {
  Lock l(Mx());
  auto it = Dcs().find(hdc);
  if (it == Dcs().end()) return FALSE;
  Dcs().erase(it);
  return TRUE;
}

int SaveDC(HDC hdc) {
  auto dc = FindDc(hdc);
  if (!dc) return 0;
  Lock l(Mx());
  dc->saved.push_back(dc->s);
  return static_cast<int>(dc->saved.size());
}

BOOL RestoreDC(HDC hdc, int n) {
  auto dc = FindDc(hdc);
  if (!dc) return FALSE;
  Lock l(Mx());
  int size = static_cast<int>(dc->saved.size());
  int idx = n < 0 ? size + n : n - 1;
  if (idx < 0 || idx >= size) return FALSE;
  dc->s = dc->saved[static_cast<size_t>(idx)];
  dc->saved.resize(static_cast<size_t>(idx));
  if (dc->memory) {
    auto bm = FindGdiAs<BitmapObj>(dc->s.bitmap, GdiKind::Bitmap);
    if (bm) dc->surface = bm;
  }
  return TRUE;
}

int GetDeviceCaps(HDC hdc, int index) {
  auto dc = FindDc(hdc);
  switch (index) {
    case LOGPIXELSX: case LOGPIXELSY: return 96;
    case HORZRES: return GetSystemMetrics(SM_CXSCREEN);
    case VERTRES: return GetSystemMetrics(SM_CYSCREEN);
    case BITSPIXEL: return dc && dc->surface && dc->surface->mono ? 1 : 32;
    case PLANES: return 1;
    case NUMCOLORS: return -1;
    default: return 0;
  }
}

#define DC_FIELD(name, type, field)                      \
  type Set##name(HDC hdc, type v) {                      \
    auto dc = FindDc(hdc);                               \
    if (!dc) return 0;                                   \
    Lock l(Mx());                                        \
    type old = dc->s.field;                              \
    dc->s.field = v;                                     \
    return old;                                          \
  }                                                      \
  type Get##name(HDC hdc) {                              \
    auto dc = FindDc(hdc);                               \
    return dc ? dc->s.field : 0;                         \
  }
DC_FIELD(TextColor, COLORREF, text)
DC_FIELD(BkColor, COLORREF, bk)
DC_FIELD(BkMode, int, bkMode)
DC_FIELD(TextAlign, UINT, align)
DC_FIELD(ROP2, int, rop2)
DC_FIELD(MapMode, int, mapMode)
#undef DC_FIELD

BOOL SetViewportOrgEx(HDC hdc, int x, int y, LPPOINT old) {
  auto dc = FindDc(hdc);
  if (!dc) return FALSE;
  if (old) *old = dc->s.vpOrg;
  dc->s.vpOrg = {x, y};
  return TRUE;
}
BOOL GetViewportOrgEx(HDC hdc, LPPOINT out) {
  auto dc = FindDc(hdc);
  if (!dc || !out) return FALSE;
  *out = dc->s.vpOrg;
  return TRUE;
}
BOOL OffsetViewportOrgEx(HDC hdc, int dx, int dy, LPPOINT old) {
  auto dc = FindDc(hdc);
  if (!dc) return FALSE;
  if (old) *old = dc->s.vpOrg;
  dc->s.vpOrg.x += dx;
  dc->s.vpOrg.y += dy;
  return TRUE;
}
BOOL SetWindowOrgEx(HDC hdc, int x, int y, LPPOINT old) {
  auto dc = FindDc(hdc);
  if (!dc) return FALSE;
  if (old) *old = dc->s.winOrg;
  dc->s.winOrg = {x, y};
  return TRUE;
}
BOOL SetBrushOrgEx(HDC hdc, int x, int y, LPPOINT old) {
  auto dc = FindDc(hdc);
  if (!dc) return FALSE;
  if (old) *old = dc->s.brushOrg;
  dc->s.brushOrg = {x, y};
  return TRUE;
}

int IntersectClipRect(HDC hdc, int l, int t, int r, int b) {
  auto dc = FindDc(hdc);
  if (!dc) return ERROR_REGION;
  RECT n{l, t, r, b};
  if (dc->s.hasUserClip) {
    RECT out;
    IntersectRect(&out, &dc->s.userClip, &n);
    n = out;
  }
  dc->s.userClip = n;
  dc->s.hasUserClip = true;
  return IsRectEmpty(&n) ? NULLREGION : SIMPLEREGION;
}

int ExcludeClipRect(HDC hdc, int, int, int, int) {
  // Rectangular clipping only: excluding keeps the current clip.
  return FindDc(hdc) ? SIMPLEREGION : ERROR_REGION;
}

int SelectClipRgn(HDC hdc, HRGN rgn) {
  auto dc = FindDc(hdc);
  if (!dc) return ERROR_REGION;
  if (!rgn) {
    dc->s.hasUserClip = false;
    return SIMPLEREGION;
  }
  auto r = FindGdiAs<RegionObj>(rgn, GdiKind::Region);
  if (!r) return ERROR_REGION;
  dc->s.userClip = r->r;
  dc->s.hasUserClip = true;
  return SIMPLEREGION;
}

int GetClipBox(HDC hdc, LPRECT out) {
  auto dc = FindDc(hdc);
  if (!dc || !out) return ERROR_REGION;
  RECT c = DevClip(*dc);
  POINT o = ToDev(*dc, 0, 0);
  *out = {c.left - o.x, c.top - o.y, c.right - o.x, c.bottom - o.y};
  return IsRectEmpty(out) ? NULLREGION : SIMPLEREGION;
}

BOOL MoveToEx(HDC hdc, int x, int y, LPPOINT old) {
  auto dc = FindDc(hdc);
  if (!dc) return FALSE;
  if (old) *old = dc->s.cur;
  dc->s.cur = {x, y};
  return TRUE;
}

BOOL LineTo(HDC hdc, int x, int y) {
  auto dc = FindDc(hdc);
  if (!dc) return FALSE;
  auto pen = CurrentPen(*dc);
  Lock l(Mx());
  if (pen) DevLine(*dc, ToDev(*dc, dc->s.cur.x, dc->s.cur.y), ToDev(*dc, x, y), *pen);
  dc->s.cur = {x, y};
  return TRUE;
}

BOOL Polyline(HDC hdc, const POINT* pts, int n) {
  if (!pts || n < 2) return FALSE;
  POINT save;
  MoveToEx(hdc, pts[0].x, pts[0].y, &save);
  for (int i = 1; i < n; ++i) LineTo(hdc, pts[i].x, pts[i].y);
  MoveToEx(hdc, save.x, save.y, nullptr);
  return TRUE;
}

BOOL Polygon(HDC hdc, const POINT* pts, int n) {
  auto dc = FindDc(hdc);
  if (!dc || !pts || n < 2) return FALSE;
  auto brush = CurrentBrush(*dc);
  if (brush) {
    int minY = pts[0].y, maxY = pts[0].y;
    for (int i = 1; i < n; ++i) {
      minY = std::min<int>(minY, pts[i].y);
      maxY = std::max<int>(maxY, pts[i].y);
    }
    Lock l(Mx());
    for (int y = minY; y < maxY; ++y) {
      std::vector<double> xs;
      double yc = y + 0.5;
      for (int i = 0; i < n; ++i) {
        POINT a = pts[i], b = pts[(i + 1) % n];
        if ((a.y <= yc && b.y > yc) || (b.y <= yc && a.y > yc)) xs.push_back(a.x + (yc - a.y) * (b.x - a.x) / static_cast<double>(b.y - a.y));
      }
      std::sort(xs.begin(), xs.end());
      for (size_t i = 0; i + 1 < xs.size(); i += 2) {
        int x0 = static_cast<int>(std::ceil(xs[i] - 0.5)), x1 = static_cast<int>(std::ceil(xs[i + 1] - 0.5));
        POINT d0 = ToDev(*dc, x0, y), d1 = ToDev(*dc, x1, y + 1);
        FillDev(*dc, {d0.x, d0.y, d1.x, d1.y}, *brush);
      }
    }
  }
  std::vector<POINT> closed(pts, pts + n);
  closed.push_back(pts[0]);
  return Polyline(hdc, closed.data(), static_cast<int>(closed.size()));
}

BOOL Rectangle(HDC hdc, int l, int t, int r, int b) {
  auto dc = FindDc(hdc);
  if (!dc) return FALSE;
  if (r < l) std::swap(l, r);
  if (b < t) std::swap(t, b);
  auto brush = CurrentBrush(*dc);
  auto pen = CurrentPen(*dc);
  Lock lk(Mx());
  bool hasPen = pen && pen->style != PS_NULL;
  int in = hasPen ? 1 : 0;
  if (brush) {
    POINT a = ToDev(*dc, l + in, t + in), z = ToDev(*dc, r - in, b - in);
    FillDev(*dc, {a.x, a.y, z.x, z.y}, *brush);
  }
  if (hasPen) {
    POINT p[5] = {ToDev(*dc, l, t), ToDev(*dc, r - 1, t), ToDev(*dc, r - 1, b - 1), ToDev(*dc, l, b - 1), ToDev(*dc, l, t)};
    PenObj one = *pen;
    one.width = 1;
    for (int i = 0; i < 4; ++i) DevLine(*dc, p[i], p[i + 1], one);
  }
  return TRUE;
}

BOOL RoundRect(HDC hdc, int l, int t, int r, int b, int, int) { return Rectangle(hdc, l, t, r, b); }

BOOL Ellipse(HDC hdc, int l, int t, int r, int b) {
  auto dc = FindDc(hdc);
  if (!dc) return FALSE;
  if (r < l) std::swap(l, r);
  if (b < t) std::swap(t, b);
  if (r - l < 1 || b - t < 1) return TRUE;
  auto brush = CurrentBrush(*dc);
  auto pen = CurrentPen(*dc);
  double cx = (l + r - 1) / 2.0, cy = (t + b - 1) / 2.0, ax = (r - l - 1) / 2.0, by = (b - t - 1) / 2.0;
  int rows = b - t;
  std::vector<std::pair<int, int>> span(static_cast<size_t>(rows), {1, 0});
  for (int i = 0; i < rows; ++i) {
    int y = t + i;
    double dy = by > 0 ? (y - cy) / by : 0;
    if (std::fabs(dy) > 1.0) continue;
    double hw = ax * std::sqrt(std::max(0.0, 1.0 - dy * dy));
    span[static_cast<size_t>(i)] = {static_cast<int>(std::lround(cx - hw)), static_cast<int>(std::lround(cx + hw))};
  }
  Lock lk(Mx());
  RECT clip = DevClip(*dc);
  bool hasPen = pen && pen->style != PS_NULL;
  auto inSpan = [&](int i, int x) {
    if (i < 0 || i >= rows) return false;
    auto s = span[static_cast<size_t>(i)];
    return x >= s.first && x <= s.second;
  };
  for (int i = 0; i < rows; ++i) {
    auto s = span[static_cast<size_t>(i)];
    for (int x = s.first; x <= s.second; ++x) {
      bool edge = x == s.first || x == s.second || !inSpan(i - 1, x) || !inSpan(i + 1, x);
      POINT d = ToDev(*dc, x, t + i);
      if (edge && hasPen) {
        PenPixel(*dc, clip, d.x, d.y, pen->color);
      } else if (brush) {
        std::uint32_t c;
        if (d.x >= clip.left && d.y >= clip.top && d.x < clip.right && d.y < clip.bottom &&
            BrushColor(*dc, *brush, d.x, d.y, &c))
          dc->surface->at(d.x, d.y) = c;
      }
    }
  }
  return TRUE;
}

int FillRect(HDC hdc, const RECT* r, HBRUSH hb) {
  auto dc = FindDc(hdc);
  auto brush = FindGdiAs<BrushObj>(ResolveBrushHandle(hb), GdiKind::Brush);
  if (!dc || !r || !brush) return 0;
  POINT a = ToDev(*dc, r->left, r->top), z = ToDev(*dc, r->right, r->bottom);
  Lock l(Mx());
  FillDev(*dc, {a.x, a.y, z.x, z.y}, *brush);
  return 1;
}

int FrameRect(HDC hdc, const RECT* r, HBRUSH hb) {
  if (!r || r->right <= r->left || r->bottom <= r->top) return 0;
  RECT s[4] = {{r->left, r->top, r->right, r->top + 1},
               {r->left, r->bottom - 1, r->right, r->bottom},
               {r->left, r->top, r->left + 1, r->bottom},
               {r->right - 1, r->top, r->right, r->bottom}};
  for (auto& x : s) FillRect(hdc, &x, hb);
  return 1;
}

BOOL InvertRect(HDC hdc, const RECT* r) {
  auto dc = FindDc(hdc);
  if (!dc || !r) return FALSE;
  Lock l(Mx());
  POINT a = ToDev(*dc, r->left, r->top), z = ToDev(*dc, r->right, r->bottom);
  RECT d{a.x, a.y, z.x, z.y}, clip = DevClip(*dc), x;
  if (!IntersectRect(&x, &d, &clip)) return TRUE;
  for (int yy = x.top; yy < x.bottom; ++yy)
    for (int xx = x.left; xx < x.right; ++xx) dc->surface->at(xx, yy) ^= 0xFFFFFF;
  return TRUE;
}

BOOL DrawFocusRect(HDC hdc, const RECT* r) {
  auto dc = FindDc(hdc);
  if (!dc || !r || r->right <= r->left || r->bottom <= r->top) return FALSE;
  Lock l(Mx());
  RECT clip = DevClip(*dc);
  auto dot = [&](int x, int y) {
    POINT d = ToDev(*dc, x, y);
    if (d.x < clip.left || d.y < clip.top || d.x >= clip.right || d.y >= clip.bottom) return;
    dc->surface->at(d.x, d.y) ^= 0xFFFFFF;
  };
  // A checkerboard of inverted pixels along the border.
  for (int y = r->top; y < r->bottom; ++y)
    for (int x = r->left; x < r->right; ++x) {
      bool border = y == r->top || y == r->bottom - 1 || x == r->left || x == r->right - 1;
      if (border && ((x - r->left + y - r->top) & 1) == 0) dot(x, y);
    }
  return TRUE;
}

COLORREF SetPixel(HDC hdc, int x, int y, COLORREF c) {
  auto dc = FindDc(hdc);
  if (!dc) return CLR_INVALID;
  Lock l(Mx());
  POINT d = ToDev(*dc, x, y);
  RECT clip = DevClip(*dc);
  if (d.x < clip.left || d.y < clip.top || d.x >= clip.right || d.y >= clip.bottom) return CLR_INVALID;
  dc->surface->at(d.x, d.y) = ColorToPixel(ToSurfaceColor(*dc, c));
  return ToSurfaceColor(*dc, c);
}

COLORREF GetPixel(HDC hdc, int x, int y) {
  auto dc = FindDc(hdc);
  if (!dc || !dc->surface) return CLR_INVALID;
  Lock l(Mx());
  POINT d = ToDev(*dc, x, y);
  RECT clip = DevClip(*dc);
  if (d.x < clip.left || d.y < clip.top || d.x >= clip.right || d.y >= clip.bottom) return CLR_INVALID;
  return PixelToColor(dc->surface->at(d.x, d.y));
}

BOOL PatBlt(HDC hdc, int x, int y, int w, int h, DWORD rop) {
  auto dc = FindDc(hdc);
  if (!dc) return FALSE;
  if (w < 0) {
    x += w;
    w = -w;
  }
  if (h < 0) {
    y += h;
    h = -h;
  }
  auto brush = CurrentBrush(*dc);
  Lock l(Mx());
  POINT a = ToDev(*dc, x, y);
  RECT d{a.x, a.y, a.x + w, a.y + h}, clip = DevClip(*dc), r;
  if (!IntersectRect(&r, &d, &clip)) return TRUE;
  for (int yy = r.top; yy < r.bottom; ++yy)
    for (int xx = r.left; xx < r.right; ++xx) {
      std::uint32_t P = 0;
      if (brush && !BrushColor(*dc, *brush, xx, yy, &P)) P = dc->surface->at(xx, yy);
      std::uint32_t& D = dc->surface->at(xx, yy);
      D = ColorToPixel(ToSurfaceColor(*dc, PixelToColor(Rop3(rop, P, 0, D))));
    }
  return TRUE;
}

BOOL StretchBlt(HDC hdst, int x, int y, int w, int h, HDC hsrc, int sx, int sy, int sw, int sh, DWORD rop) {
  auto dst = FindDc(hdst);
  if (!dst) return FALSE;
  std::shared_ptr<DcObj> src = hsrc ? FindDc(hsrc) : nullptr;
  if (hsrc && !src) return FALSE;
  if (w <= 0 || h <= 0) return TRUE;
  auto brush = CurrentBrush(*dst);
  Lock l(Mx());
  // Read the source first: source and destination may be the same surface.
  std::vector<std::uint32_t> sp(static_cast<size_t>(w) * h, 0);
  std::vector<char> valid(static_cast<size_t>(w) * h, 0);
  bool srcMono = src && src->surface && src->surface->mono;
  bool dstMono = dst->surface && dst->surface->mono;
  if (src && src->surface) {
    RECT sclip = src->memory ? RECT{0, 0, src->surface->width, src->surface->height} : DevClip(*src);
    for (int j = 0; j < h; ++j)
      for (int i = 0; i < w; ++i) {
        int lx = sx + (sw == w ? i : i * sw / w), ly = sy + (sh == h ? j : j * sh / h);
        POINT d = ToDev(*src, lx, ly);
        if (d.x < sclip.left || d.y < sclip.top || d.x >= sclip.right || d.y >= sclip.bottom) continue;
        std::uint32_t p = src->surface->at(d.x, d.y);
        if (srcMono && !dstMono)
          p = p ? ColorToPixel(dst->s.bk) : ColorToPixel(dst->s.text);  // white takes the background colour, black the text colour
        else if (!srcMono && dstMono)
          p = (p == ColorToPixel(src->s.bk & 0xFFFFFF)) ? 0xFFFFFF : 0;  // the source's background colour becomes white
        sp[static_cast<size_t>(j) * w + i] = p;
        valid[static_cast<size_t>(j) * w + i] = 1;
      }
  }
  POINT a = ToDev(*dst, x, y);
  RECT clip = DevClip(*dst);
  for (int j = 0; j < h; ++j)
    for (int i = 0; i < w; ++i) {
      int dx = a.x + i, dy = a.y + j;
      if (dx < clip.left || dy < clip.top || dx >= clip.right || dy >= clip.bottom) continue;
      size_t k = static_cast<size_t>(j) * w + i;
      if (src && !valid[k]) continue;
      std::uint32_t& D = dst->surface->at(dx, dy);
      std::uint32_t P = 0;
      if (RopUsesPattern(rop) && brush && !BrushColor(*dst, *brush, dx, dy, &P)) P = D;
      std::uint32_t r = Rop3(rop, P, sp[k], D);
      if (dstMono) r = r ? 0xFFFFFF : 0;
      D = r;
    }
  return TRUE;
}

BOOL BitBlt(HDC dst, int x, int y, int w, int h, HDC src, int sx, int sy, DWORD rop) {
  return StretchBlt(dst, x, y, w, h, src, sx, sy, w, h, rop);
}

int GetDIBits(HDC, HBITMAP hb, UINT start, UINT lines, void* bits, BITMAPINFO* info, UINT) {
  auto b = FindGdiAs<BitmapObj>(hb, GdiKind::Bitmap);
  if (!b || !info) return 0;
  BITMAPINFOHEADER& bi = info->bmiHeader;
  if (!bits) {
    bi.biWidth = b->width;
    bi.biHeight = b->height;
    bi.biPlanes = 1;
    bi.biBitCount = 32;
    bi.biCompression = BI_RGB;
    bi.biSizeImage = static_cast<DWORD>(b->width * b->height * 4);
    return b->height;
  }
  if (bi.biBitCount != 32 && bi.biBitCount != 24) return 0;
  bool topDown = bi.biHeight < 0;
  int bpp = bi.biBitCount / 8;
  size_t stride = ((static_cast<size_t>(b->width) * bpp + 3) / 4) * 4;
  auto* out = static_cast<BYTE*>(bits);
  UINT n = 0;
  for (UINT line = start; line < start + lines && static_cast<int>(line) < b->height; ++line, ++n) {
    int y = topDown ? static_cast<int>(line) : b->height - 1 - static_cast<int>(line);
    BYTE* row = out + stride * (line - start);
    for (int x = 0; x < b->width; ++x) {
      std::uint32_t p = b->at(x, y);
      row[x * bpp] = p & 0xFF;
      row[x * bpp + 1] = (p >> 8) & 0xFF;
      row[x * bpp + 2] = (p >> 16) & 0xFF;
      if (bpp == 4) row[x * bpp + 3] = 0;
    }
  }
  return static_cast<int>(n);
}

int SetDIBitsToDevice(HDC hdc, int x, int y, DWORD w, DWORD h, int sx, int sy, UINT start, UINT lines, const void* bits,
                      const BITMAPINFO* info, UINT) {
  auto dc = FindDc(hdc);
  if (!dc || !bits || !info) return 0;
  const BITMAPINFOHEADER& bi = info->bmiHeader;
  if (bi.biBitCount != 32 && bi.biBitCount != 24) return 0;
  int bw = bi.biWidth, bh = bi.biHeight < 0 ? -bi.biHeight : bi.biHeight;
  bool topDown = bi.biHeight < 0;
  int bpp = bi.biBitCount / 8;
  size_t stride = ((static_cast<size_t>(bw) * bpp + 3) / 4) * 4;
  auto* in = static_cast<const BYTE*>(bits);
  Lock l(Mx());
  RECT clip = DevClip(*dc);
  for (DWORD j = 0; j < h; ++j)
    for (DWORD i = 0; i < w; ++i) {
      int srcX = sx + static_cast<int>(i), srcY = sy + static_cast<int>(j);
      if (srcX < 0 || srcX >= bw || srcY < 0 || srcY >= bh) continue;
      int line = topDown ? srcY : bh - 1 - srcY;
      if (line < static_cast<int>(start) || line >= static_cast<int>(start + lines)) continue;
      const BYTE* p = in + stride * (line - start) + srcX * bpp;
      POINT d = ToDev(*dc, x + static_cast<int>(i), y + static_cast<int>(j));
      if (d.x < clip.left || d.y < clip.top || d.x >= clip.right || d.y >= clip.bottom) continue;
      dc->surface->at(d.x, d.y) = (p[2] << 16) | (p[1] << 8) | p[0];
    }
  return static_cast<int>(lines);
}

HDC GetDC(HWND hwnd) {
  if (!hwnd) {
    HDC dc = CreateCompatibleDC(nullptr);
    return dc;
  }
  auto w = W(hwnd);
  if (!w) return nullptr;
  if (w->cls->style & CS_OWNDC) {
    if (!w->ownDc) w->ownDc = NewWindowDc(hwnd, false, true);
    auto dc = FindDc(w->ownDc);
    if (dc) dc->s.hasUserClip = false;
    return w->ownDc;
  }
  return NewWindowDc(hwnd, false, false);
}

HDC GetDCEx(HWND hwnd, HRGN clip, DWORD flags) {
  HDC dc = (flags & DCX_WINDOW) ? GetWindowDC(hwnd) : GetDC(hwnd);
  if (dc && clip) SelectClipRgn(dc, clip);
  return dc;
}

HDC GetWindowDC(HWND hwnd) {
  if (!hwnd) return GetDC(nullptr);
  if (!IsWindow(hwnd)) return nullptr;
  return NewWindowDc(hwnd, true, false);
}

int ReleaseDC(HWND, HDC hdc) {
  auto dc = FindDc(hdc);
  if (!dc) return 0;
  // Drawn on a window: the display shows it, at once unless the drawing is
  // part of a round of paints, which the display takes whole.
  if (dc->hwnd && !InQueuedPaint()) ScreenChanged();
  if (dc->ownDc) {
    dc->s.hasUserClip = false;
    return 1;
  }
  FreeDc(hdc);
  return 1;
}

}  // extern "C"
