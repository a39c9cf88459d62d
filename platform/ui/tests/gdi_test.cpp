// Drawing on memory surfaces compared with small expected pictures.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "testsupport/machine_root.h"
#include "ui/render.h"
#include "ui/windows.h"

namespace {

using orb::ui::Image;

// A picture as text: one character per pixel, from a colour legend.
std::string Picture(HBITMAP bm, const std::map<COLORREF, char>& legend) {
  Image img;
  EXPECT_TRUE(orb::ui::CaptureBitmap(bm, &img));
  std::string s;
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      std::uint32_t p = img.at(x, y);
      COLORREF c = RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF);
      auto it = legend.find(c);
      s += it == legend.end() ? '?' : it->second;
    }
    s += '\n';
  }
  return s;
}

const std::map<COLORREF, char> kBW = {{RGB(255, 255, 255), '.'}, {RGB(0, 0, 0), '#'}, {RGB(255, 0, 0), 'r'},
                                      {RGB(0, 0, 255), 'b'},     {RGB(0, 255, 0), 'g'}, {RGB(255, 255, 0), 'y'},
                                      {RGB(0, 255, 255), 'c'}, {RGB(255, 0, 255), 'm'}};

struct Canvas {
  HDC dc;
  HBITMAP bm;
  HGDIOBJ old;
  Canvas(int w, int h, COLORREF fill = RGB(255, 255, 255)) {
    dc = CreateCompatibleDC(nullptr);
    HDC screen = GetDC(nullptr);
    bm = CreateBitmap(w, h, 1, 32, nullptr);
    ReleaseDC(nullptr, screen);
    old = SelectObject(dc, bm);
    HBRUSH b = CreateSolidBrush(fill);
    RECT r{0, 0, w, h};
    FillRect(dc, &r, b);
    DeleteObject(b);
  }
  ~Canvas() {
    SelectObject(dc, old);
    DeleteObject(bm);
    DeleteDC(dc);
  }
};

TEST(Gdi, RectangleLinesAndFills) {
  Canvas c(8, 6);
  HBRUSH red = CreateSolidBrush(RGB(255, 0, 0));
  SelectObject(c.dc, red);
  SelectObject(c.dc, GetStockObject(BLACK_PEN));
  Rectangle(c.dc, 1, 1, 6, 5);
  EXPECT_EQ(Picture(c.bm, kBW),
            "........\n"
            ".#####..\n"
            ".#rrr#..\n"
            ".#rrr#..\n"
            ".#####..\n"
            "........\n");
  RECT r{0, 0, 8, 6};
  FillRect(c.dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  MoveToEx(c.dc, 0, 0, nullptr);
  LineTo(c.dc, 4, 4);  // the end point stays unpainted
  MoveToEx(c.dc, 7, 0, nullptr);
  LineTo(c.dc, 7, 3);
  EXPECT_EQ(Picture(c.bm, kBW),
            "#......#\n"
            ".#.....#\n"
            "..#....#\n"
            "...#....\n"
            "........\n"
            "........\n");
  HBRUSH blue = CreateSolidBrush(RGB(0, 0, 255));
  RECT f{2, 1, 5, 3};
  FillRect(c.dc, &r, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  FrameRect(c.dc, &f, blue);
  RECT g{0, 4, 8, 6};
  FillRect(c.dc, &g, reinterpret_cast<HBRUSH>(COLOR_WINDOWTEXT + 1));  // system colour as brush
  EXPECT_EQ(Picture(c.bm, kBW),
            "........\n"
            "..bbb...\n"
            "..bbb...\n"
            "........\n"
            "########\n"
            "########\n");
  DeleteObject(red);
  DeleteObject(blue);
}

TEST(Gdi, EllipseIsSymmetricAndFilled) {
  Canvas c(9, 7);
  SelectObject(c.dc, GetStockObject(BLACK_BRUSH));
  SelectObject(c.dc, GetStockObject(NULL_PEN));
  Ellipse(c.dc, 0, 0, 9, 7);
  std::string p = Picture(c.bm, kBW);
  // Rows mirror top to bottom and left to right; the middle row is full.
  std::vector<std::string> rows;
  for (size_t s = 0, e; (e = p.find('\n', s)) != std::string::npos; s = e + 1) rows.push_back(p.substr(s, e - s));
  ASSERT_EQ(rows.size(), 7u);
  EXPECT_EQ(rows[3], "#########");
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(rows[static_cast<size_t>(i)], rows[static_cast<size_t>(6 - i)]);
    EXPECT_EQ(rows[static_cast<size_t>(i)], std::string(rows[static_cast<size_t>(i)].rbegin(), rows[static_cast<size_t>(i)].rend()));
  }
  EXPECT_EQ(rows[0][0], '.');  // corners stay clear
  EXPECT_EQ(rows[0][4], '#');
}

TEST(Gdi, BitBltRasterOperations) {
  struct Case {
    DWORD rop;
    COLORREF dst, src, brush, want;
  };
  const Case cases[] = {
      {SRCCOPY, RGB(10, 20, 30), RGB(0xF0, 0x0F, 0x55), 0, RGB(0xF0, 0x0F, 0x55)},
      {SRCAND, RGB(0xFF, 0x0F, 0xAA), RGB(0x0F, 0xFF, 0x55), 0, RGB(0x0F, 0x0F, 0x00)},
      {SRCPAINT, RGB(0xF0, 0x00, 0x0A), RGB(0x0F, 0x00, 0xA0), 0, RGB(0xFF, 0x00, 0xAA)},
      {SRCINVERT, RGB(0xFF, 0x0F, 0xAA), RGB(0x0F, 0xFF, 0xAA), 0, RGB(0xF0, 0xF0, 0x00)},
      {NOTSRCCOPY, RGB(1, 2, 3), RGB(0x00, 0xFF, 0x0F), 0, RGB(0xFF, 0x00, 0xF0)},
      {PATCOPY, RGB(1, 2, 3), RGB(4, 5, 6), RGB(0, 255, 0), RGB(0, 255, 0)},
      {PATINVERT, RGB(0xFF, 0x00, 0x0F), RGB(4, 5, 6), RGB(0x0F, 0x0F, 0x0F), RGB(0xF0, 0x0F, 0x00)},
      {DSTINVERT, RGB(0xFF, 0x00, 0x0F), RGB(4, 5, 6), 0, RGB(0x00, 0xFF, 0xF0)},
      {MERGECOPY, RGB(1, 2, 3), RGB(0xFF, 0x0F, 0xF0), RGB(0x0F, 0xFF, 0xFF), RGB(0x0F, 0x0F, 0xF0)},
      {BLACKNESS, RGB(9, 9, 9), RGB(4, 5, 6), 0, RGB(0, 0, 0)},
      {WHITENESS, RGB(9, 9, 9), RGB(4, 5, 6), 0, RGB(255, 255, 255)},
  };
  for (const Case& k : cases) {
    Canvas d(2, 2, k.dst), s(2, 2, k.src);
    HBRUSH b = CreateSolidBrush(k.brush);
    SelectObject(d.dc, b);
    ASSERT_TRUE(BitBlt(d.dc, 0, 0, 2, 2, s.dc, 0, 0, k.rop));
    EXPECT_EQ(GetPixel(d.dc, 1, 1), k.want) << std::hex << k.rop;
    SelectObject(d.dc, GetStockObject(WHITE_BRUSH));
    DeleteObject(b);
  }
}

TEST(Gdi, MonochromeConversionsAndTransparentMask) {
  // Colour to monochrome: the source background colour becomes white.
  Canvas src(4, 1, RGB(255, 0, 255));
  SetPixel(src.dc, 1, 0, RGB(0, 0, 255));
  SetPixel(src.dc, 2, 0, RGB(0, 255, 0));
  HDC mdc = CreateCompatibleDC(nullptr);
  HBITMAP mask = CreateBitmap(4, 1, 1, 1, nullptr);
  HGDIOBJ om = SelectObject(mdc, mask);
  SetBkColor(src.dc, RGB(255, 0, 255));
  BitBlt(mdc, 0, 0, 4, 1, src.dc, 0, 0, SRCCOPY);
  EXPECT_EQ(Picture(mask, kBW), ".##.\n");
  // Monochrome to colour: black takes the text colour, white the background.
  Canvas out(4, 1, RGB(0, 0, 0));
  SetTextColor(out.dc, RGB(255, 0, 0));
  SetBkColor(out.dc, RGB(0, 255, 0));
  BitBlt(out.dc, 0, 0, 4, 1, mdc, 0, 0, SRCCOPY);
  EXPECT_EQ(Picture(out.bm, kBW), "grrg\n");
  // Transparent drawing: AND the destination with the mask, black out the
  // transparent source pixels, OR the source in.
  Canvas dst(4, 1, RGB(255, 255, 0));
  SetTextColor(dst.dc, RGB(0, 0, 0));
  SetBkColor(dst.dc, RGB(255, 255, 255));
  BitBlt(dst.dc, 0, 0, 4, 1, mdc, 0, 0, SRCAND);
  SetTextColor(src.dc, RGB(0, 0, 0));
  SetBkColor(src.dc, RGB(255, 255, 255));
  BitBlt(src.dc, 0, 0, 4, 1, mdc, 0, 0, 0x00220326);  // DSna: source AND NOT mask
  BitBlt(dst.dc, 0, 0, 4, 1, src.dc, 0, 0, SRCPAINT);
  EXPECT_EQ(Picture(dst.bm, kBW), "ybgy\n");
  SelectObject(mdc, om);
  DeleteObject(mask);
  DeleteDC(mdc);
}

TEST(Gdi, FocusRectIsAnXorThatUndoesItself) {
  Canvas c(6, 4, RGB(255, 255, 255));
  RECT r{0, 0, 6, 4};
  DrawFocusRect(c.dc, &r);
  std::string once = Picture(c.bm, kBW);
  EXPECT_EQ(once,
            "#.#.#.\n"
            ".....#\n"
            "#.....\n"
            ".#.#.#\n");
  DrawFocusRect(c.dc, &r);
  EXPECT_EQ(Picture(c.bm, kBW), "......\n......\n......\n......\n");
}

// The edges of the 3-D look, ring by ring: the light colour on the top and
// left sides, the dark one over the bottom and right sides and corners.
TEST(Gdi, EdgesDrawTheirRingsAndAdjustTheRectangle) {
  const std::map<COLORREF, char> legend = {
      {GetSysColor(COLOR_BTNHIGHLIGHT), 'H'}, {GetSysColor(COLOR_3DLIGHT), 'L'}, {GetSysColor(COLOR_BTNFACE), 'F'},
      {GetSysColor(COLOR_BTNSHADOW), 'S'},    {GetSysColor(COLOR_3DDKSHADOW), 'D'}, {RGB(255, 0, 255), 'm'}};
  ASSERT_EQ(legend.size(), 6u) << "the colours must differ";
  struct Case {
    UINT edge, flags;
    const char* picture;
  } cases[] = {
      {EDGE_RAISED, BF_RECT, "LLLLD\nLHHSD\nLHmSD\nLSSSD\nDDDDD\n"},
      {EDGE_RAISED, BF_RECT | BF_SOFT, "HHHHD\nHLLSD\nHLmSD\nHSSSD\nDDDDD\n"},
      {EDGE_SUNKEN, BF_RECT, "SSSSH\nSDDLH\nSDmLH\nSLLLH\nHHHHH\n"},
      {EDGE_SUNKEN, BF_RECT | BF_SOFT, "DDDDH\nDSSLH\nDSmLH\nDLLLH\nHHHHH\n"},
      {EDGE_ETCHED, BF_RECT, "SSSSH\nSHHSH\nSHmSH\nSSSSH\nHHHHH\n"},
      {BDR_RAISEDOUTER, BF_RECT | BF_SOFT | BF_MIDDLE, "HHHHD\nHFFFD\nHFFFD\nHFFFD\nDDDDD\n"},
      {BDR_RAISEDINNER, BF_RECT, "HHHHS\nHmmmS\nHmmmS\nHmmmS\nSSSSS\n"},
      {EDGE_ETCHED, BF_TOP, "SSSSS\nHHHHH\nmmmmm\nmmmmm\nmmmmm\n"},
      {EDGE_ETCHED, BF_LEFT, "SHmmm\nSHmmm\nSHmmm\nSHmmm\nSHmmm\n"},
  };
  for (const Case& k : cases) {
    Canvas c(5, 5, RGB(255, 0, 255));
    RECT r{0, 0, 5, 5};
    EXPECT_TRUE(DrawEdge(c.dc, &r, k.edge, k.flags));
    EXPECT_EQ(Picture(c.bm, legend), k.picture) << "edge " << k.edge << " flags " << k.flags;
    EXPECT_TRUE(r.left == 0 && r.top == 0 && r.right == 5 && r.bottom == 5) << "moved without BF_ADJUST";
  }
  Canvas c(5, 5);
  RECT r{0, 0, 5, 5};
  DrawEdge(c.dc, &r, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  EXPECT_TRUE(r.left == 2 && r.top == 2 && r.right == 3 && r.bottom == 3);
  r = RECT{0, 0, 5, 5};
  DrawEdge(c.dc, &r, BDR_SUNKENOUTER, BF_LEFT | BF_TOP | BF_ADJUST);
  EXPECT_TRUE(r.left == 1 && r.top == 1 && r.right == 5 && r.bottom == 5);
  EXPECT_FALSE(DrawEdge(c.dc, nullptr, EDGE_RAISED, BF_RECT));
}

TEST(Gdi, BuiltInFontsHaveFixedMetrics) {
  HDC dc = CreateCompatibleDC(nullptr);
  LOGFONTA lf{};
  lf.lfHeight = -(8 * GetDeviceCaps(dc, LOGPIXELSY) + 36) / 72;
  std::strcpy(lf.lfFaceName, "MS Sans Serif");
  HFONT sans = CreateFontIndirectA(&lf);
  SelectObject(dc, sans);
  TEXTMETRICA tm;
  ASSERT_TRUE(GetTextMetricsA(dc, &tm));
  EXPECT_EQ(tm.tmHeight, 13);
  EXPECT_EQ(tm.tmAscent, 11);
  EXPECT_EQ(tm.tmAveCharWidth, 5);
  SIZE s;
  const char* letters = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  GetTextExtentPoint32A(dc, letters, 52, &s);
  EXPECT_EQ((s.cx / 26 + 1) / 2, 6);  // dialog base units 6 x 13
  EXPECT_EQ(s.cy, 13);
  GetTextExtentPoint32A(dc, "il", 2, &s);
  SIZE m;
  GetTextExtentPoint32A(dc, "MW", 2, &m);
  EXPECT_LT(s.cx, m.cx);  // proportional
  std::strcpy(lf.lfFaceName, "Courier");
  lf.lfHeight = -13;
  HFONT courier = CreateFontIndirectA(&lf);
  SelectObject(dc, courier);
  GetTextMetricsA(dc, &tm);
  EXPECT_EQ(tm.tmAveCharWidth, 8);
  EXPECT_EQ(tm.tmMaxCharWidth, 8);
  GetTextExtentPoint32A(dc, "il", 2, &s);
  GetTextExtentPoint32A(dc, "MW", 2, &m);
  EXPECT_EQ(s.cx, 16);
  EXPECT_EQ(m.cx, 16);
  char face[32];
  GetTextFaceA(dc, 32, face);
  EXPECT_STREQ(face, "Courier");
  SelectObject(dc, GetStockObject(SYSTEM_FONT));
  DeleteObject(sans);
  DeleteObject(courier);
  DeleteDC(dc);
}

// The Latin-1 letters and signs of the window system's texts ("\xB5 Law",
// "G.711 \xB5-law", "fran\xE7" "ais") are drawn with glyphs of their own in
// both faces: neither as the "?" that stands for a character the font lacks
// nor as the letter without its accent.
TEST(Gdi, LatinOneLettersHaveGlyphsOfTheirOwn) {
  auto drawn = [](HFONT font, const std::string& text) {
    Canvas c(40, 15, RGB(255, 255, 255));
    SelectObject(c.dc, font);
    SetTextColor(c.dc, RGB(0, 0, 0));
    SetBkMode(c.dc, TRANSPARENT);
    TextOutA(c.dc, 0, 0, text.data(), static_cast<int>(text.size()));
    Image img;
    orb::ui::CaptureBitmap(c.bm, &img);
    return img.pixels;
  };
  LOGFONTA lf{};
  lf.lfHeight = -11;
  std::strcpy(lf.lfFaceName, "MS Sans Serif");
  HFONT sans = CreateFontIndirectA(&lf);
  std::strcpy(lf.lfFaceName, "Courier");
  lf.lfHeight = -13;
  HFONT courier = CreateFontIndirectA(&lf);
  struct Case {
    char letter;
    char without;  // the letter without its accent, or the sign it could be taken for
  } cases[] = {{'\xB5', 'u'}, {'\xE7', 'c'}, {'\xE9', 'e'}, {'\xE8', 'e'}, {'\xE4', 'a'}, {'\xF6', 'o'},
               {'\xFC', 'u'}, {'\xDF', 'B'}, {'\xC9', 'E'}, {'\xD6', 'O'}, {'\xB0', 'o'}, {'\xB1', '+'}};
  for (HFONT font : {sans, courier})
    for (const Case& c : cases) {
      const std::string letter(1, c.letter);
      EXPECT_NE(drawn(font, letter), drawn(font, "?")) << "0x" << std::hex << (c.letter & 0xFF) << " drawn as ?";
      EXPECT_NE(drawn(font, letter), drawn(font, std::string(1, c.without)))
          << "0x" << std::hex << (c.letter & 0xFF) << " drawn as " << c.without;
    }
  // A character the font has no glyph for is still drawn as "?".
  EXPECT_EQ(drawn(sans, "\xBC"), drawn(sans, "?"));
  DeleteObject(sans);
  DeleteObject(courier);
}

TEST(Gdi, TextDrawsInsideItsExtentWithColours) {
  Canvas c(40, 15, RGB(255, 255, 255));
  SelectObject(c.dc, GetStockObject(DEFAULT_GUI_FONT));
  SetTextColor(c.dc, RGB(255, 0, 0));
  SetBkColor(c.dc, RGB(0, 0, 255));
  SetBkMode(c.dc, OPAQUE);
  SIZE s;
  GetTextExtentPoint32A(c.dc, "Hi", 2, &s);
  TextOutA(c.dc, 2, 1, "Hi", 2);
  Image img;
  orb::ui::CaptureBitmap(c.bm, &img);
  int red = 0;
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) {
      std::uint32_t p = img.at(x, y);
      bool inside = x >= 2 && x < 2 + s.cx && y >= 1 && y < 1 + s.cy;
      if (!inside) {
        EXPECT_EQ(p, 0xFFFFFFu) << x << "," << y;
      } else {
        EXPECT_TRUE(p == 0xFF0000u || p == 0x0000FFu) << x << "," << y;
      }
      if (p == 0xFF0000u) ++red;
    }
  EXPECT_GT(red, 10);
  // Transparent mode leaves the background alone.
  RECT all{0, 0, 40, 15};
  FillRect(c.dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  SetBkMode(c.dc, TRANSPARENT);
  TextOutA(c.dc, 2, 1, "Hi", 2);
  orb::ui::CaptureBitmap(c.bm, &img);
  for (auto p : img.pixels) EXPECT_TRUE(p == 0xFF0000u || p == 0xFFFFFFu);
  // DrawText measures lines and wraps words.
  RECT r{0, 0, 30, 0};
  int h = DrawTextA(c.dc, "one two three", -1, &r, DT_CALCRECT | DT_WORDBREAK);
  EXPECT_EQ(h, 3 * 13);
  EXPECT_LE(r.right, 30);
  RECT one{0, 0, 100, 0};
  EXPECT_EQ(DrawTextA(c.dc, "a\nb", -1, &one, DT_CALCRECT), 26);
  RECT pre{0, 0, 100, 0};
  DrawTextA(c.dc, "&Open", -1, &pre, DT_CALCRECT | DT_SINGLELINE);
  SIZE open;
  GetTextExtentPoint32A(c.dc, "Open", 4, &open);
  EXPECT_EQ(pre.right, open.cx);  // the prefix takes no room
  // Tab stops.
  INT tabs[] = {20};
  DWORD ext = GetTabbedTextExtentA(c.dc, "a\tb", 3, 1, tabs);
  SIZE b;
  GetTextExtentPoint32A(c.dc, "b", 1, &b);
  EXPECT_EQ(static_cast<int>(LOWORD(ext)), 20 + b.cx);
}

TEST(Gdi, PngRoundTripAndWindowPicture) {
  orb::test::TempDir dir;
  WNDCLASSA wc{};
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_PAINT) {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(h, &ps);
      RECT r{2, 2, 6, 5};
      HBRUSH b = CreateSolidBrush(RGB(0, 0, 255));
      FillRect(dc, &r, b);
      DeleteObject(b);
      EndPaint(h, &ps);
      return 0;
    }
    return DefWindowProcA(h, m, wp, lp);
  };
  wc.hbrBackground = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  wc.lpszClassName = "Picture";
  RegisterClassA(&wc);
  HWND top = CreateWindowExA(0, "Picture", "", WS_POPUP | WS_VISIBLE, 0, 0, 20, 12, nullptr, nullptr, nullptr, nullptr);
  HWND child = CreateWindowExA(0, "Picture", "", WS_CHILD | WS_VISIBLE | WS_BORDER, 10, 2, 9, 8, top, nullptr, nullptr,
                               nullptr);
  Image img;
  ASSERT_TRUE(orb::ui::CaptureWindow(top, &img));
  ASSERT_EQ(img.width, 20);
  EXPECT_EQ(img.at(0, 0), 0xFFFFFFu);
  EXPECT_EQ(img.at(2, 2), 0x0000FFu);
  EXPECT_EQ(img.at(5, 4), 0x0000FFu);
  EXPECT_EQ(img.at(6, 4), 0xFFFFFFu);
  EXPECT_EQ(img.at(10, 2), 0x000000u);  // the child's border
  EXPECT_EQ(img.at(13, 5), 0x0000FFu);  // the child's own square, at its client origin 11,3
  EXPECT_EQ(img.at(11, 3), 0xFFFFFFu);
  std::string path = dir.path() + "/w.png";
  ASSERT_TRUE(orb::ui::RenderWindowToPng(top, path));
  Image back;
  ASSERT_TRUE(orb::ui::ReadPng(path, &back));
  EXPECT_EQ(back.width, img.width);
  EXPECT_EQ(back.pixels, img.pixels);
  Image part;
  ASSERT_TRUE(orb::ui::CaptureWindow(child, &part));
  EXPECT_EQ(part.width, 9);
  EXPECT_EQ(part.at(3, 3), 0x0000FFu);
  EXPECT_FALSE(orb::ui::ReadPng(dir.path() + "/missing.png", &back));
  DestroyWindow(top);
}

TEST(Gdi, ScrollWindowMovesPixelsAndInvalidatesTheBand) {
  static int paints = 0;
  static RECT painted;
  WNDCLASSA wc{};
  wc.lpfnWndProc = [](HWND h, UINT m, WPARAM wp, LPARAM lp) -> LRESULT {
    if (m == WM_PAINT) {
      ++paints;
      PAINTSTRUCT ps;
      BeginPaint(h, &ps);
      painted = ps.rcPaint;
      EndPaint(h, &ps);
      return 0;
    }
    return DefWindowProcA(h, m, wp, lp);
  };
  wc.lpszClassName = "Scroller";
  RegisterClassA(&wc);
  HWND h = CreateWindowExA(0, "Scroller", "", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
  UpdateWindow(h);
  HDC dc = GetDC(h);
  RECT all{0, 0, 10, 10};
  FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
  SetPixel(dc, 4, 6, RGB(255, 0, 0));
  RECT upd;
  ScrollWindowEx(h, 0, -3, nullptr, nullptr, nullptr, &upd, SW_INVALIDATE);
  EXPECT_EQ(GetPixel(dc, 4, 3), RGB(255, 0, 0));
  ReleaseDC(h, dc);
  EXPECT_EQ(upd.top, 7);
  EXPECT_EQ(upd.bottom, 10);
  int before = paints;
  UpdateWindow(h);
  EXPECT_EQ(paints, before + 1);
  EXPECT_EQ(painted.top, 7);
  DestroyWindow(h);
}

// An area waiting to be painted moves with the pixels and keeps to the client
// area: what is scrolled out of it is not painted (a display scrolled by many
// screens at once paints one screen).
TEST(Gdi, ScrollWindowKeepsThePendingUpdateInsideTheClient) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "PendingScroller";
  RegisterClassA(&wc);
  struct Case {
    RECT pending;
    int dx, dy;
    RECT update;
  } cases[] = {
      {{0, 2, 10, 5}, 0, 100000, {0, 0, 10, 10}},
      {{0, 2, 10, 5}, 0, -100000, {0, 0, 10, 10}},
      {{1, 1, 3, 3}, 100000, 0, {0, 0, 10, 10}},
      {{0, 6, 10, 9}, 0, 3, {0, 0, 10, 10}},  // moved to 9..12: 9..10 stays
      {{2, 6, 4, 8}, 0, -3, {0, 3, 10, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "dx " << c.dx << " dy " << c.dy);
    HWND h = CreateWindowExA(0, "PendingScroller", "", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                             nullptr);
    UpdateWindow(h);
    InvalidateRect(h, &c.pending, FALSE);
    ScrollWindowEx(h, c.dx, c.dy, nullptr, nullptr, nullptr, nullptr, SW_INVALIDATE);
    RECT update{};
    ASSERT_TRUE(GetUpdateRect(h, &update, FALSE));
    EXPECT_EQ(update.left, c.update.left);
    EXPECT_EQ(update.top, c.update.top);
    EXPECT_EQ(update.right, c.update.right);
    EXPECT_EQ(update.bottom, c.update.bottom);
    DestroyWindow(h);
  }
}

}  // namespace
