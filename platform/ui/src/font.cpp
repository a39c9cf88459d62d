// Built-in bitmap fonts and text output.
//
// Two faces with fixed, known metrics, their glyphs those of printable ASCII
// and of the Latin-1 letters and signs: a proportional face that stands for
// "MS Sans Serif" (8 points: cell 13 pixels, ascent 11, average width 5,
// dialog base units 6 x 13) and a fixed face that stands for "Courier"
// (10 points: cell 13 pixels, every character 8 pixels wide). Larger heights
// scale the glyphs by whole pixels.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "internal.h"

namespace orb::ui {

#include "font_data.inc"

namespace {

bool IsFixedFace(const LOGFONTA& lf) {
  std::string face = Lower(std::string(lf.lfFaceName, strnlen(lf.lfFaceName, LF_FACESIZE)));
  if (face.find("courier") != std::string::npos || face.find("fixedsys") != std::string::npos ||
      face.find("terminal") != std::string::npos || face.find("console") != std::string::npos ||
      face.find("mono") != std::string::npos)
    return true;
  if (face.empty()) return (lf.lfPitchAndFamily & 0x03) == FIXED_PITCH || (lf.lfPitchAndFamily & 0xF0) == FF_MODERN;
  return false;
}

}  // namespace

void ResolveFontMetrics(FontObj& f) {
  f.fixed = IsFixedFace(f.lf);
  LONG h = f.lf.lfHeight;
  double base;
  if (h < 0)
    base = f.fixed ? 13.0 : 11.0;
  else
    base = 13.0;
  int s = h == 0 ? 1 : static_cast<int>(std::lround(std::abs(h) / base));
  f.scale = std::clamp(s, 1, 8);
  f.bold = f.lf.lfWeight >= FW_SEMIBOLD;
}

namespace {

// Ink columns of a glyph: first and count.
void InkColumns(int idx, int* first, int* count) {
  unsigned char all = 0;
  for (int r = 0; r < 9; ++r) all |= kGlyphRows[idx][r];
  if (!all) {
    *first = 0;
    *count = 0;
    return;
  }
  int lo = 0, hi = 4;
  while (!(all & (0x10 >> lo))) ++lo;
  while (!(all & (0x10 >> hi))) --hi;
  *first = lo;
  *count = hi - lo + 1;
}

// The glyph of a character: printable ASCII, then the Latin-1 letters and
// signs the cell holds; -1 for a space; "?" for any other.
int GlyphIndex(unsigned char c) {
  if (c >= 33 && c <= 126) return c - 33;
  if (c == ' ' || c == '\t' || c == 0xA0) return -1;
  if (c > 0xA0 && kLatin1Glyph[c - 0xA0] >= 0) return kLatin1Glyph[c - 0xA0];
  return '?' - 33;
}

}  // namespace

std::shared_ptr<FontObj> ResolveFont(HGDIOBJ h) {
  auto f = FindGdiAs<FontObj>(h, GdiKind::Font);
  if (!f) f = FindGdiAs<FontObj>(GetStockObject(SYSTEM_FONT), GdiKind::Font);
  return f;
}

int FontHeight(const FontObj& f) { return 13 * f.scale; }
int FontAscent(const FontObj& f) { return 11 * f.scale; }

int CharAdvance(const FontObj& f, unsigned char c) {
  if (f.fixed) return 8 * f.scale;
  int idx = GlyphIndex(c);
  if (idx < 0) return 3 * f.scale;
  int first, count;
  InkColumns(idx, &first, &count);
  return (count + 1) * f.scale + (f.bold ? 1 : 0);
}

int TextWidth(const FontObj& f, const char* text, int len) {
  int w = 0;
  for (int i = 0; i < len; ++i) w += CharAdvance(f, static_cast<unsigned char>(text[i]));
  return w;
}

void DrawGlyphs(DcObj& dc, const FontObj& f, int x, int y, const char* text, int len, COLORREF color,
                const RECT* clip) {
  RECT c = DevClip(dc);
  if (clip) IntersectRect(&c, &c, clip);
  const std::uint32_t px = ColorToPixel(ToSurfaceColor(dc, color));
  int s = f.scale;
  int top = y + FontAscent(f) - 7 * s;
  auto plot = [&](int xx, int yy) {
    if (xx < c.left || yy < c.top || xx >= c.right || yy >= c.bottom) return;
    dc.surface->at(xx, yy) = px;
  };
  int pen = x;
  for (int i = 0; i < len; ++i) {
    unsigned char ch = static_cast<unsigned char>(text[i]);
    int idx = GlyphIndex(ch);
    int adv = CharAdvance(f, ch);
    if (idx >= 0) {
      int first, count;
      InkColumns(idx, &first, &count);
      int gx = f.fixed ? pen + s : pen - first * s;
      if (f.fixed) first = 0;
      for (int r = 0; r < 9; ++r) {
        unsigned char bits = kGlyphRows[idx][r];
        for (int col = 0; col < 5; ++col) {
          if (!(bits & (0x10 >> col))) continue;
          for (int dy = 0; dy < s; ++dy)
            for (int dx = 0; dx < s + (f.bold ? 1 : 0); ++dx) plot(gx + col * s + dx, top + r * s + dy);
        }
      }
    }
    pen += adv;
  }
  if (f.lf.lfUnderline)
    for (int xx = x; xx < pen; ++xx)
      for (int dy = 0; dy < s; ++dy) plot(xx, y + FontAscent(f) + s + dy);
  if (f.lf.lfStrikeOut)
    for (int xx = x; xx < pen; ++xx)
      for (int dy = 0; dy < s; ++dy) plot(xx, y + FontAscent(f) - 3 * s + dy);
}

HFONT DefaultGuiFont() { return static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT)); }
HFONT SystemFont() { return static_cast<HFONT>(GetStockObject(SYSTEM_FONT)); }

namespace {

void FillBk(DcObj& dc, RECT dev, COLORREF c) {
  RECT clip = DevClip(dc), a;
  if (!IntersectRect(&a, &dev, &clip)) return;
  const std::uint32_t px = ColorToPixel(ToSurfaceColor(dc, c));
  for (int y = a.top; y < a.bottom; ++y)
    for (int x = a.left; x < a.right; ++x) dc.surface->at(x, y) = px;
}

// Strips "&" prefixes; returns the index of the underlined character or -1.
std::string StripPrefix(const std::string& s, int* underline) {
  std::string out;
  *underline = -1;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '&' && i + 1 < s.size()) {
      if (s[i + 1] == '&') {
        out += '&';
        ++i;
        continue;
      }
      *underline = static_cast<int>(out.size());
      continue;
    }
    if (s[i] == '&') continue;
    out += s[i];
  }
  return out;
}

int TabbedWidth(const FontObj& f, const char* text, int len, int nTabs, const INT* tabs, int startX, int origin,
                std::vector<int>* xs) {
  int x = startX;
  int defTab = 8 * (f.fixed ? 8 : 5) * f.scale;
  for (int i = 0; i < len; ++i) {
    if (xs) xs->push_back(x);
    if (text[i] == '\t') {
      int rel = x - origin;
      int next = -1;
      if (nTabs <= 0 || !tabs) {
        next = (rel / defTab + 1) * defTab;
      } else if (nTabs == 1) {
        int step = tabs[0] > 0 ? tabs[0] : defTab;
        next = (rel / step + 1) * step;
      } else {
        for (int t = 0; t < nTabs; ++t)
          if (std::abs(tabs[t]) > rel) {
            next = std::abs(tabs[t]);
            break;
          }
        if (next < 0) next = rel + CharAdvance(f, ' ');
      }
      x = origin + next;
    } else {
      x += CharAdvance(f, static_cast<unsigned char>(text[i]));
    }
  }
  return x - startX;
}

}  // namespace

}  // namespace orb::ui

using namespace orb::ui;

extern "C" {

HFONT CreateFontIndirectA(const LOGFONTA* lf) {
  if (!lf) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  auto f = std::make_shared<FontObj>();
  f->lf = *lf;
  f->lf.lfFaceName[LF_FACESIZE - 1] = 0;
  ResolveFontMetrics(*f);
  return static_cast<HFONT>(InsertGdi(f));
}

HFONT CreateFontA(int height, int width, int esc, int orient, int weight, DWORD italic, DWORD underline,
                  DWORD strike, DWORD charSet, DWORD outPrec, DWORD clipPrec, DWORD quality, DWORD pitch, LPCSTR face) {
  LOGFONTA lf{};
  lf.lfHeight = height;
  lf.lfWidth = width;
  lf.lfEscapement = esc;
  lf.lfOrientation = orient;
  lf.lfWeight = weight;
  lf.lfItalic = static_cast<BYTE>(italic);
  lf.lfUnderline = static_cast<BYTE>(underline);
  lf.lfStrikeOut = static_cast<BYTE>(strike);
  lf.lfCharSet = static_cast<BYTE>(charSet);
  lf.lfOutPrecision = static_cast<BYTE>(outPrec);
  lf.lfClipPrecision = static_cast<BYTE>(clipPrec);
  lf.lfQuality = static_cast<BYTE>(quality);
  lf.lfPitchAndFamily = static_cast<BYTE>(pitch);
  if (face) std::strncpy(lf.lfFaceName, face, LF_FACESIZE - 1);
  return CreateFontIndirectA(&lf);
}

BOOL GetTextMetricsA(HDC hdc, LPTEXTMETRIC tm) {
  auto dc = FindDc(hdc);
  if (!dc || !tm) return FALSE;
  auto f = ResolveFont(dc->s.font);
  if (!f) return FALSE;
  std::memset(tm, 0, sizeof *tm);
  int s = f->scale;
  tm->tmHeight = FontHeight(*f);
  tm->tmAscent = FontAscent(*f);
  tm->tmDescent = tm->tmHeight - tm->tmAscent;
  tm->tmInternalLeading = f->fixed ? 0 : 2 * s;
  tm->tmExternalLeading = 0;
  tm->tmAveCharWidth = f->fixed ? 8 * s : 5 * s;
  tm->tmMaxCharWidth = f->fixed ? 8 * s : 6 * s + (f->bold ? 1 : 0);
  tm->tmWeight = f->lf.lfWeight ? f->lf.lfWeight : FW_NORMAL;
  tm->tmDigitizedAspectX = tm->tmDigitizedAspectY = 96;
  tm->tmFirstChar = 32;
  tm->tmLastChar = 255;
  tm->tmDefaultChar = '?';
  tm->tmBreakChar = ' ';
  tm->tmItalic = f->lf.lfItalic;
  tm->tmUnderlined = f->lf.lfUnderline;
  tm->tmStruckOut = f->lf.lfStrikeOut;
  // As on Windows, the bit is set for variable pitch.
  tm->tmPitchAndFamily = f->fixed ? FF_MODERN : static_cast<BYTE>(FF_SWISS | TMPF_FIXED_PITCH);
  tm->tmCharSet = ANSI_CHARSET;
  return TRUE;
}

int GetTextFaceA(HDC hdc, int max, LPSTR out) {
  auto dc = FindDc(hdc);
  if (!dc) return 0;
  auto f = ResolveFont(dc->s.font);
  const char* face = f && f->lf.lfFaceName[0] ? f->lf.lfFaceName : (f && f->fixed ? "Courier" : "MS Sans Serif");
  int n = static_cast<int>(std::strlen(face));
  if (!out) return n + 1;
  int c = std::min(n, max - 1);
  std::memcpy(out, face, static_cast<size_t>(std::max(0, c)));
  if (max > 0) out[std::max(0, c)] = 0;
  return c;
}

BOOL GetTextExtentPoint32A(HDC hdc, LPCSTR text, int len, LPSIZE out) {
  auto dc = FindDc(hdc);
  if (!dc || !out || (!text && len > 0)) return FALSE;
  auto f = ResolveFont(dc->s.font);
  if (len < 0) len = static_cast<int>(std::strlen(text));
  out->cx = TextWidth(*f, text, len);
  out->cy = FontHeight(*f);
  return TRUE;
}

BOOL GetCharWidth32A(HDC hdc, UINT first, UINT last, LPINT out) {
  auto dc = FindDc(hdc);
  if (!dc || !out || last < first) return FALSE;
  auto f = ResolveFont(dc->s.font);
  for (UINT c = first; c <= last; ++c) out[c - first] = CharAdvance(*f, static_cast<unsigned char>(c));
  return TRUE;
}

BOOL ExtTextOutA(HDC hdc, int x, int y, UINT options, const RECT* rect, LPCSTR text, UINT len, const INT* dx) {
  auto dc = FindDc(hdc);
  if (!dc) return FALSE;
  auto f = ResolveFont(dc->s.font);
  Lock l(Mx());
  if ((options & ETO_OPAQUE) && rect) {
    POINT a = ToDev(*dc, rect->left, rect->top), z = ToDev(*dc, rect->right, rect->bottom);
    FillBk(*dc, {a.x, a.y, z.x, z.y}, dc->s.bk);
  }
  if (!text || len == 0) return TRUE;
  int width = 0;
  if (dx)
    for (UINT i = 0; i < len; ++i) width += dx[i];
  else
    width = TextWidth(*f, text, static_cast<int>(len));
  UINT align = dc->s.align;
  if (align & TA_UPDATECP) {
    x = dc->s.cur.x;
    y = dc->s.cur.y;
  }
  if ((align & TA_CENTER) == TA_CENTER)
    x -= width / 2;
  else if (align & TA_RIGHT)
    x -= width;
  if ((align & TA_BASELINE) == TA_BASELINE)
    y -= FontAscent(*f);
  else if (align & TA_BOTTOM)
    y -= FontHeight(*f);
  POINT d = ToDev(*dc, x, y);
  RECT clipDev{};
  const RECT* clip = nullptr;
  if ((options & ETO_CLIPPED) && rect) {
    POINT a = ToDev(*dc, rect->left, rect->top), z = ToDev(*dc, rect->right, rect->bottom);
    clipDev = {a.x, a.y, z.x, z.y};
    clip = &clipDev;
  }
  if (dc->s.bkMode == OPAQUE && !(options & ETO_OPAQUE)) {
    RECT bg{d.x, d.y, d.x + width, d.y + FontHeight(*f)};
    if (clip) IntersectRect(&bg, &bg, clip);
    FillBk(*dc, bg, dc->s.bk);
  }
  if (dx) {
    int pen = d.x;
    for (UINT i = 0; i < len; ++i) {
      DrawGlyphs(*dc, *f, pen, d.y, text + i, 1, dc->s.text, clip);
      pen += dx[i];
    }
  } else {
    DrawGlyphs(*dc, *f, d.x, d.y, text, static_cast<int>(len), dc->s.text, clip);
  }
  if (align & TA_UPDATECP) dc->s.cur.x = x + width;
  return TRUE;
}

BOOL TextOutA(HDC hdc, int x, int y, LPCSTR text, int len) {
  if (!text) return FALSE;
  if (len < 0) len = static_cast<int>(std::strlen(text));
  return ExtTextOutA(hdc, x, y, 0, nullptr, text, static_cast<UINT>(len), nullptr);
}

DWORD GetTabbedTextExtentA(HDC hdc, LPCSTR text, int len, int nTabs, const INT* tabs) {
  auto dc = FindDc(hdc);
  if (!dc || !text) return 0;
  auto f = ResolveFont(dc->s.font);
  if (len < 0) len = static_cast<int>(std::strlen(text));
  int w = TabbedWidth(*f, text, len, nTabs, tabs, 0, 0, nullptr);
  return static_cast<DWORD>(MAKELONG(w, FontHeight(*f)));
}

LONG TabbedTextOutA(HDC hdc, int x, int y, LPCSTR text, int len, int nTabs, const INT* tabs, int origin) {
  auto dc = FindDc(hdc);
  if (!dc || !text) return 0;
  auto f = ResolveFont(dc->s.font);
  if (len < 0) len = static_cast<int>(std::strlen(text));
  std::vector<int> xs;
  int w = TabbedWidth(*f, text, len, nTabs, tabs, x, origin, &xs);
  Lock l(Mx());
  if (dc->s.bkMode == OPAQUE) {
    POINT a = ToDev(*dc, x, y);
    FillBk(*dc, {a.x, a.y, a.x + w, a.y + FontHeight(*f)}, dc->s.bk);
  }
  for (int i = 0; i < len; ++i) {
    if (text[i] == '\t') continue;
    POINT d = ToDev(*dc, xs[static_cast<size_t>(i)], y);
    DrawGlyphs(*dc, *f, d.x, d.y, text + i, 1, dc->s.text, nullptr);
  }
  return MAKELONG(w, FontHeight(*f));
}

int DrawTextA(HDC hdc, LPCSTR text, int len, LPRECT rect, UINT fmt) {
  auto dc = FindDc(hdc);
  if (!dc || !text || !rect) return 0;
  auto f = ResolveFont(dc->s.font);
  if (len < 0) len = static_cast<int>(std::strlen(text));
  std::string all(text, static_cast<size_t>(len));
  int lineH = FontHeight(*f);
  int maxW = rect->right - rect->left;
  auto width = [&](const std::string& s) {
    if (fmt & DT_EXPANDTABS) return TabbedWidth(*f, s.data(), static_cast<int>(s.size()), 0, nullptr, 0, 0, nullptr);
    return TextWidth(*f, s.data(), static_cast<int>(s.size()));
  };
  // Lines with their underlined character.
  std::vector<std::pair<std::string, int>> lines;
  std::vector<std::string> paras;
  if (fmt & DT_SINGLELINE) {
    std::string one;
    for (char c : all)
      if (c != '\r' && c != '\n') one += c;
    paras.push_back(one);
  } else {
    std::string cur;
    for (size_t i = 0; i < all.size(); ++i) {
      if (all[i] == '\r') continue;
      if (all[i] == '\n') {
        paras.push_back(cur);
        cur.clear();
        continue;
      }
      cur += all[i];
    }
    paras.push_back(cur);
  }
  for (auto& p : paras) {
    int ul = -1;
    std::string s = (fmt & DT_NOPREFIX) ? p : StripPrefix(p, &ul);
    if ((fmt & DT_WORDBREAK) && !(fmt & DT_SINGLELINE) && maxW > 0 && width(s) > maxW) {
      size_t start = 0;
      while (start < s.size()) {
        size_t end = start, lastBreak = std::string::npos;
        while (end < s.size()) {
          if (s[end] == ' ') lastBreak = end;
          if (width(s.substr(start, end - start + 1)) > maxW) break;
          ++end;
        }
        if (end >= s.size()) {
          lines.push_back({s.substr(start), ul >= static_cast<int>(start) ? ul - static_cast<int>(start) : -1});
          break;
        }
        size_t cut = (lastBreak != std::string::npos && lastBreak > start) ? lastBreak : std::max(end, start + 1);
        lines.push_back({s.substr(start, cut - start),
                         ul >= static_cast<int>(start) && ul < static_cast<int>(cut) ? ul - static_cast<int>(start) : -1});
        start = cut;
        while (start < s.size() && s[start] == ' ') ++start;
      }
    } else {
      lines.push_back({s, ul});
    }
  }
  if (fmt & DT_END_ELLIPSIS) {
    for (auto& ln : lines) {
      if (width(ln.first) <= maxW) continue;
      std::string t = ln.first;
      while (!t.empty() && width(t + "...") > maxW) t.pop_back();
      ln.first = t + "...";
    }
  }
  int totalH = lineH * static_cast<int>(lines.size());
  if (fmt & DT_CALCRECT) {
    int w = 0;
    for (auto& ln : lines) w = std::max(w, width(ln.first));
    rect->right = rect->left + w;
    rect->bottom = rect->top + totalH;
    return totalH;
  }
  int y = rect->top;
  if (fmt & DT_SINGLELINE) {
    if (fmt & DT_VCENTER)
      y = rect->top + (rect->bottom - rect->top - lineH) / 2;
    else if (fmt & DT_BOTTOM)
      y = rect->bottom - lineH;
  }
  POINT a = ToDev(*dc, rect->left, rect->top), z = ToDev(*dc, rect->right, rect->bottom);
  RECT clipDev{a.x, a.y, z.x, z.y};
  const RECT* clip = (fmt & DT_NOCLIP) ? nullptr : &clipDev;
  Lock l(Mx());
  for (auto& [s, ul] : lines) {
    int w = width(s);
    int x = rect->left;
    if (fmt & DT_CENTER)
      x = rect->left + (maxW - w) / 2;
    else if (fmt & DT_RIGHT)
      x = rect->right - w;
    POINT d = ToDev(*dc, x, y);
    if (dc->s.bkMode == OPAQUE) {
      RECT bg{d.x, d.y, d.x + w, d.y + lineH};
      if (clip) IntersectRect(&bg, &bg, clip);
      FillBk(*dc, bg, dc->s.bk);
    }
    if (fmt & DT_EXPANDTABS) {
      std::vector<int> xs;
      TabbedWidth(*f, s.data(), static_cast<int>(s.size()), 0, nullptr, d.x, d.x, &xs);
      for (size_t i = 0; i < s.size(); ++i)
        if (s[i] != '\t') DrawGlyphs(*dc, *f, xs[i], d.y, s.data() + i, 1, dc->s.text, clip);
    } else {
      DrawGlyphs(*dc, *f, d.x, d.y, s.data(), static_cast<int>(s.size()), dc->s.text, clip);
    }
    if (ul >= 0 && ul < static_cast<int>(s.size()) && !(fmt & DT_HIDEPREFIX)) {
      int ux = d.x + TextWidth(*f, s.data(), ul);
      int uw = CharAdvance(*f, static_cast<unsigned char>(s[static_cast<size_t>(ul)])) - f->scale;
      RECT c = DevClip(*dc);
      if (clip) IntersectRect(&c, &c, clip);
      int uy = d.y + FontAscent(*f) + f->scale;
      const std::uint32_t px = ColorToPixel(ToSurfaceColor(*dc, dc->s.text));
      for (int xx = ux; xx < ux + uw; ++xx)
        if (xx >= c.left && xx < c.right && uy >= c.top && uy < c.bottom) dc->surface->at(xx, uy) = px;
    }
    y += lineH;
  }
  return totalH;
}

}  // extern "C"
