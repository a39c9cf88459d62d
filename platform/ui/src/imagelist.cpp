// Image lists: rows of equally sized images with their masks, drawn
// transparently, blended for selection, with overlay images.
#include <algorithm>
#include <array>
#include <cstring>
#include <vector>

#include "cc_internal.h"

struct IMAGELIST {
  int cx = 16, cy = 16;
  UINT flags = 0;
  int grow = 4;
  COLORREF bk = CLR_NONE;
  struct Picture {
    std::vector<std::uint32_t> px;  // 0x00RRGGBB
    std::vector<std::uint8_t> clear;  // 1 where the picture is transparent
  };
  std::vector<Picture> pictures;
  std::array<int, 16> overlays{};  // overlay n (1..15) -> image index, -1 none
  IMAGELIST() { overlays.fill(-1); }
};

namespace orb::ui {
namespace {

std::mutex& ListsMx() {
  static std::mutex m;
  return m;
}
std::vector<HIMAGELIST>& Lists() {
  static std::vector<HIMAGELIST> v;
  return v;
}
bool Valid(HIMAGELIST l) {
  if (!l) return false;
  std::lock_guard<std::mutex> g(ListsMx());
  return std::find(Lists().begin(), Lists().end(), l) != Lists().end();
}

// Cuts a bitmap into pictures of the list's size; `clear` says which source
// pixels are transparent.
template <class ClearFn>
int AddPictures(HIMAGELIST l, const BitmapObj& b, ClearFn clear, int at = -1) {
  int count = b.width / l->cx;
  if (count <= 0) return -1;
  int first = at >= 0 ? at : static_cast<int>(l->pictures.size());
  for (int k = 0; k < count; ++k) {
    IMAGELIST::Picture p;
    p.px.assign(static_cast<size_t>(l->cx) * l->cy, 0);
    p.clear.assign(p.px.size(), 0);
    for (int y = 0; y < l->cy && y < b.height; ++y)
      for (int x = 0; x < l->cx; ++x) {
        int sx = k * l->cx + x;
        std::uint32_t v = b.px[static_cast<size_t>(y) * b.width + sx];
        size_t o = static_cast<size_t>(y) * l->cx + x;
        p.px[o] = v;
        p.clear[o] = (l->flags & ILC_MASK) && clear(sx, y, v) ? 1 : 0;
      }
    if (at >= 0 && k == 0) {
      l->pictures[static_cast<size_t>(at)] = std::move(p);
      return at;
    }
    l->pictures.push_back(std::move(p));
  }
  return first;
}

std::uint32_t Blend(std::uint32_t a, std::uint32_t b, int percentB) {
  auto ch = [&](int s) {
    int x = static_cast<int>((a >> s) & 0xFF), y = static_cast<int>((b >> s) & 0xFF);
    return static_cast<std::uint32_t>((x * (100 - percentB) + y * percentB) / 100) << s;
  };
  return ch(16) | ch(8) | ch(0);
}

void DrawPicture(HIMAGELIST l, const IMAGELIST::Picture& p, DcObj& dc, int x, int y, int w, int h, COLORREF bk,
                 UINT style) {
  int blend = (style & ILD_BLEND50) ? 50 : (style & ILD_BLEND25) ? 25 : 0;
  std::uint32_t hl = ColorToPixel(SysColor(COLOR_HIGHLIGHT));
  bool transparent = (style & ILD_TRANSPARENT) || bk == CLR_NONE;
  for (int yy = 0; yy < h && yy < l->cy; ++yy)
    for (int xx = 0; xx < w && xx < l->cx; ++xx) {
      size_t o = static_cast<size_t>(yy) * l->cx + xx;
      POINT d = ToDev(dc, x + xx, y + yy);
      if (style & ILD_MASK) {
        PutPixel(dc, d.x, d.y, p.clear[o] ? RGB(255, 255, 255) : RGB(0, 0, 0));
        continue;
      }
      std::uint32_t v = p.px[o];
      if (p.clear[o]) {
        if (transparent) continue;
        v = ColorToPixel(bk);
      } else if (blend) {
        v = Blend(v, hl, blend);
      }
      PutPixel(dc, d.x, d.y, PixelToColor(v));
    }
}

std::shared_ptr<BitmapObj> Scaled(const BitmapObj& b, int w, int h) {
  auto out = NewBitmap(w, h, false);
  if (b.width <= 0 || b.height <= 0) return out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out->at(x, y) = b.px[static_cast<size_t>(y * b.height / h) * b.width + x * b.width / w];
  return out;
}

}  // namespace

void DrawImageFlat(HIMAGELIST l, int index, HDC hdc, int x, int y, COLORREF color) {
  if (!Valid(l) || index < 0 || index >= static_cast<int>(l->pictures.size())) return;
  auto dc = FindDc(hdc);
  if (!dc || !dc->surface) return;
  Lock lk(Mx());
  const auto& p = l->pictures[static_cast<size_t>(index)];
  for (int yy = 0; yy < l->cy; ++yy)
    for (int xx = 0; xx < l->cx; ++xx) {
      if (p.clear[static_cast<size_t>(yy) * l->cx + xx]) continue;
      POINT d = ToDev(*dc, x + xx, y + yy);
      PutPixel(*dc, d.x, d.y, color);
    }
}

}  // namespace orb::ui

using namespace orb::ui;

extern "C" {

HIMAGELIST ImageList_Create(int cx, int cy, UINT flags, int initial, int grow) {
  if (cx <= 0 || cy <= 0 || initial < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto* l = new IMAGELIST;
  l->cx = cx;
  l->cy = cy;
  l->flags = flags;
  l->grow = std::max(1, grow);
  l->pictures.reserve(static_cast<size_t>(initial));
  std::lock_guard<std::mutex> g(ListsMx());
  Lists().push_back(l);
  return l;
}

BOOL ImageList_Destroy(HIMAGELIST l) {
  {
    std::lock_guard<std::mutex> g(ListsMx());
    auto it = std::find(Lists().begin(), Lists().end(), l);
    if (!l || it == Lists().end()) return FALSE;
    Lists().erase(it);
  }
  delete l;
  return TRUE;
}

int ImageList_GetImageCount(HIMAGELIST l) { return Valid(l) ? static_cast<int>(l->pictures.size()) : 0; }

BOOL ImageList_SetImageCount(HIMAGELIST l, UINT count) {
  if (!Valid(l)) return FALSE;
  IMAGELIST::Picture blank;
  blank.px.assign(static_cast<size_t>(l->cx) * l->cy, 0);
  blank.clear.assign(blank.px.size(), 0);
  l->pictures.resize(count, blank);
  return TRUE;
}

int ImageList_Add(HIMAGELIST l, HBITMAP image, HBITMAP mask) {
  if (!Valid(l)) return -1;
  auto b = FindGdiAs<BitmapObj>(image, GdiKind::Bitmap);
  if (!b) return -1;
  auto m = FindGdiAs<BitmapObj>(mask, GdiKind::Bitmap);
  return AddPictures(l, *b, [&](int x, int y, std::uint32_t) {
    return m && x < m->width && y < m->height && (m->at(x, y) & 0xFFFFFF) != 0;
  });
}

int ImageList_AddMasked(HIMAGELIST l, HBITMAP image, COLORREF maskColor) {
  if (!Valid(l)) return -1;
  auto b = FindGdiAs<BitmapObj>(image, GdiKind::Bitmap);
  if (!b) return -1;
  std::uint32_t key = ColorToPixel(maskColor);
  return AddPictures(l, *b, [&](int, int, std::uint32_t v) { return maskColor != CLR_NONE && (v & 0xFFFFFF) == key; });
}

BOOL ImageList_Replace(HIMAGELIST l, int index, HBITMAP image, HBITMAP mask) {
  if (!Valid(l) || index < 0 || index >= static_cast<int>(l->pictures.size())) return FALSE;
  auto b = FindGdiAs<BitmapObj>(image, GdiKind::Bitmap);
  if (!b || b->width < l->cx) return FALSE;
  auto m = FindGdiAs<BitmapObj>(mask, GdiKind::Bitmap);
  AddPictures(l, *b, [&](int x, int y, std::uint32_t) {
    return m && x < m->width && y < m->height && (m->at(x, y) & 0xFFFFFF) != 0;
  }, index);
  return TRUE;
}

int ImageList_ReplaceIcon(HIMAGELIST l, int index, HICON icon) {
  if (!Valid(l) || index < -1 || index >= static_cast<int>(l->pictures.size())) return -1;
  ICONINFO ii{};
  if (!GetIconInfo(icon, &ii)) return -1;
  auto c = FindGdiAs<BitmapObj>(ii.hbmColor, GdiKind::Bitmap);
  auto m = FindGdiAs<BitmapObj>(ii.hbmMask, GdiKind::Bitmap);
  int result = -1;
  if (c && m) {
    auto cs = Scaled(*c, l->cx, l->cy), ms = Scaled(*m, l->cx, l->cy);
    UINT saved = l->flags;
    l->flags |= ILC_MASK;  // an icon always brings its mask
    if (index < 0) {
      result = AddPictures(l, *cs, [&](int x, int y, std::uint32_t) { return (ms->at(x, y) & 0xFFFFFF) != 0; });
    } else {
      result = AddPictures(l, *cs, [&](int x, int y, std::uint32_t) { return (ms->at(x, y) & 0xFFFFFF) != 0; }, index);
    }
    l->flags = saved;
  }
  DeleteObject(ii.hbmColor);
  DeleteObject(ii.hbmMask);
  return result;
}

BOOL ImageList_Remove(HIMAGELIST l, int index) {
  if (!Valid(l)) return FALSE;
  if (index == -1) {
    l->pictures.clear();
    return TRUE;
  }
  if (index < 0 || index >= static_cast<int>(l->pictures.size())) return FALSE;
  l->pictures.erase(l->pictures.begin() + index);
  return TRUE;
}

BOOL ImageList_DrawEx(HIMAGELIST l, int index, HDC hdc, int x, int y, int dx, int dy, COLORREF bk, COLORREF,
                      UINT style) {
  if (!Valid(l) || index < 0 || index >= static_cast<int>(l->pictures.size())) return FALSE;
  auto dc = FindDc(hdc);
  if (!dc || !dc->surface) return FALSE;
  int w = dx > 0 ? dx : l->cx, h = dy > 0 ? dy : l->cy;
  if (bk == CLR_DEFAULT) bk = l->bk;
  Lock lk(Mx());
  DrawPicture(l, l->pictures[static_cast<size_t>(index)], *dc, x, y, w, h, bk, style);
  int overlay = static_cast<int>((style & ILD_OVERLAYMASK) >> 8);
  if (overlay > 0 && overlay < 16) {
    int oi = l->overlays[static_cast<size_t>(overlay)];
    if (oi >= 0 && oi < static_cast<int>(l->pictures.size()))
      DrawPicture(l, l->pictures[static_cast<size_t>(oi)], *dc, x, y, w, h, CLR_NONE, ILD_TRANSPARENT);
  }
  return TRUE;
}

BOOL ImageList_Draw(HIMAGELIST l, int index, HDC hdc, int x, int y, UINT style) {
  return ImageList_DrawEx(l, index, hdc, x, y, 0, 0, CLR_DEFAULT, CLR_DEFAULT, style);
}

HICON ImageList_GetIcon(HIMAGELIST l, int index, UINT) {
  if (!Valid(l) || index < 0 || index >= static_cast<int>(l->pictures.size())) return nullptr;
  const auto& p = l->pictures[static_cast<size_t>(index)];
  auto c = NewBitmap(l->cx, l->cy, false), m = NewBitmap(l->cx, l->cy, true);
  for (size_t k = 0; k < p.px.size(); ++k) {
    c->px[k] = p.clear[k] ? 0 : p.px[k];
    m->px[k] = p.clear[k] ? 0xFFFFFF : 0;
  }
  ICONINFO ii{TRUE, 0, 0, static_cast<HBITMAP>(InsertGdi(m)), static_cast<HBITMAP>(InsertGdi(c))};
  HICON icon = CreateIconIndirect(&ii);
  DeleteObject(ii.hbmMask);
  DeleteObject(ii.hbmColor);
  return icon;
}

BOOL ImageList_GetIconSize(HIMAGELIST l, int* cx, int* cy) {
  if (!Valid(l) || !cx || !cy) return FALSE;
  *cx = l->cx;
  *cy = l->cy;
  return TRUE;
}

BOOL ImageList_SetIconSize(HIMAGELIST l, int cx, int cy) {
  if (!Valid(l) || cx <= 0 || cy <= 0) return FALSE;
  l->cx = cx;
  l->cy = cy;
  l->pictures.clear();  // the images of the old size are given up
  return TRUE;
}

BOOL ImageList_GetImageInfo(HIMAGELIST l, int index, IMAGEINFO* info) {
  if (!Valid(l) || !info || index < 0 || index >= static_cast<int>(l->pictures.size())) return FALSE;
  *info = IMAGEINFO{};
  info->rcImage = RECT{index * l->cx, 0, (index + 1) * l->cx, l->cy};
  return TRUE;
}

COLORREF ImageList_SetBkColor(HIMAGELIST l, COLORREF c) {
  if (!Valid(l)) return CLR_NONE;
  COLORREF old = l->bk;
  l->bk = c;
  return old;
}

COLORREF ImageList_GetBkColor(HIMAGELIST l) { return Valid(l) ? l->bk : CLR_NONE; }

BOOL ImageList_SetOverlayImage(HIMAGELIST l, int image, int overlay) {
  if (!Valid(l) || overlay < 1 || overlay > 15) return FALSE;
  l->overlays[static_cast<size_t>(overlay)] = image;
  return TRUE;
}

HIMAGELIST ImageList_Duplicate(HIMAGELIST l) {
  if (!Valid(l)) return nullptr;
  HIMAGELIST c = ImageList_Create(l->cx, l->cy, l->flags, 0, l->grow);
  c->bk = l->bk;
  c->pictures = l->pictures;
  c->overlays = l->overlays;
  return c;
}

HIMAGELIST ImageList_LoadImageA(HINSTANCE inst, LPCSTR name, int cx, int grow, COLORREF maskColor, UINT type,
                                UINT) {
  if (type != IMAGE_BITMAP) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HBITMAP b = inst == HINST_COMMCTRL ? StandardToolbarBitmap(reinterpret_cast<ULONG_PTR>(name) == IDB_STD_LARGE_COLOR)
                                     : LoadBitmapA(inst, name);
  if (!b) return nullptr;
  BITMAP bm{};
  GetObjectA(b, sizeof bm, &bm);
  int h = bm.bmHeight;
  if (cx <= 0) cx = h;
  HIMAGELIST l = ImageList_Create(cx, h, ILC_COLOR24 | (maskColor != CLR_NONE ? ILC_MASK : 0), 0, grow);
  if (l) ImageList_AddMasked(l, b, maskColor);
  DeleteObject(b);
  return l;
}

}  // extern "C"
