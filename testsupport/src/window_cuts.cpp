#include "testsupport/window_cuts.h"

#include <strings.h>

#include <cstdio>
#include <string>
#include <vector>

#include "ui/commctrl.h"
#include "ui/display.h"
#include "ui/driver.h"
#include "ui/render.h"
#include "ui/windows.h"

namespace orb::test {

namespace {

namespace drv = orb::ui::driver;

std::string ClassOf(HWND h) {
  char text[64] = "";
  GetClassNameA(h, text, sizeof text);
  return text;
}

bool IsClass(HWND h, const char* name) { return strcasecmp(ClassOf(h).c_str(), name) == 0; }

// A text of the window system (Latin-1) as the test prints it (UTF-8).
std::string Printed(const std::string& text) { return orb::ui::display::Utf8Of(text); }

std::string Describe(HWND h) {
  char text[256] = "";
  GetWindowTextA(h, text, sizeof text);
  return ClassOf(h) + " " + std::to_string(GetDlgCtrlID(h)) + " \"" + Printed(text) + "\"";
}

std::string Place(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + "x" +
         std::to_string(r.bottom - r.top);
}

// A text as a control draws it: its "&" marks the next letter, "&&" is one "&".
std::string Shown(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&' && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

std::string TextOf(HWND h) { return drv::Text(h); }

}  // namespace

std::string TabText(HWND tabs, int index) {
  char text[128] = "";
  TCITEMA item{};
  item.mask = TCIF_TEXT;
  item.pszText = text;
  item.cchTextMax = sizeof text;
  SendMessageA(tabs, TCM_GETITEMA, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&item));
  return text;
}

namespace {

// The size a text takes in the control's font, drawn in `width` pixels with
// the format given (DT_CALCRECT added).
SIZE TextSize(HWND control, const std::string& text, int width, UINT format) {
  HDC dc = GetDC(control);
  HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
  RECT r{0, 0, width, 0};
  DrawTextA(dc, text.c_str(), -1, &r, format | DT_CALCRECT);
  SelectObject(dc, old);
  ReleaseDC(control, dc);
  return SIZE{r.right - r.left, r.bottom - r.top};
}

// Whether the control's font draws the character with a glyph of its own,
// not with the "?" that stands for a character the font lacks.
bool Drawn(HWND control, unsigned char c) {
  if (c == '?' || c == ' ' || c == '\t' || c == '\r' || c == '\n') return true;  // spacing and line breaks
  const HGDIOBJ font = reinterpret_cast<HGDIOBJ>(SendMessageA(control, WM_GETFONT, 0, 0));
  auto picture = [&](char shown) {
    HDC dc = CreateCompatibleDC(nullptr);
    HBITMAP bitmap = CreateBitmap(32, 32, 1, 32, nullptr);
    HGDIOBJ oldBitmap = SelectObject(dc, bitmap);
    HGDIOBJ oldFont = SelectObject(dc, font ? font : GetStockObject(DEFAULT_GUI_FONT));
    RECT all{0, 0, 32, 32};
    FillRect(dc, &all, static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)));
    SetTextColor(dc, RGB(0, 0, 0));
    SetBkMode(dc, TRANSPARENT);
    TextOutA(dc, 0, 0, &shown, 1);
    SelectObject(dc, oldFont);
    SelectObject(dc, oldBitmap);
    orb::ui::Image image;
    orb::ui::CaptureBitmap(bitmap, &image);
    DeleteObject(bitmap);
    DeleteDC(dc);
    return image.pixels;
  };
  return picture(static_cast<char>(c)) != picture('?');
}

// The checks of one control's texts against the room it has for them.
class Cuts {
 public:
  explicit Cuts(std::vector<std::string>* out) : out_(out) {}

  void Control(HWND h) {
    RECT client;
    GetClientRect(h, &client);
    const LONG style = GetWindowLongA(h, GWL_STYLE);
    const std::string text = TextOf(h);
    if (IsClass(h, WC_STATIC)) {
      Static(h, style, text, client);
    } else if (IsClass(h, WC_BUTTON)) {
      Button(h, style, text, client);
    } else if (IsClass(h, WC_EDIT)) {
      if (!(style & (ES_MULTILINE | ES_PASSWORD)) && !text.empty())
        Wide(h, text, drv::TextWidth(h, text) + 2, client.right);  // a pixel of margin each side
    } else if (IsClass(h, WC_COMBOBOX)) {
      DropList(h, style, client);
    } else if (IsClass(h, STATUSCLASSNAME)) {
      StatusParts(h);
    } else if (IsClass(h, WC_TABCONTROL)) {
      Tabs(h, client);
    } else if (IsClass(h, TOOLBARCLASSNAME)) {
      ToolbarButtons(h, client);
    }
  }

 private:
  void Add(HWND h, const std::string& what) { out_->push_back(Describe(h) + ": " + what); }
  // Every character of the text drawn as itself.
  void Readable(HWND h, const std::string& text) {
    for (unsigned char c : text)
      if (!Drawn(h, c)) {
        char code[8];
        std::snprintf(code, sizeof code, "0x%02X", c);
        Add(h, "\"" + Printed(text) + "\" shows \"?\" for the character " + code);
        return;
      }
  }
  void Wide(HWND h, const std::string& text, int needed, int room) {
    Readable(h, text);
    if (needed > room)
      Add(h, "\"" + Printed(text) + "\" needs " + std::to_string(needed) + " pixels, the control shows " +
                 std::to_string(room));
  }
  void High(HWND h, const std::string& text, int needed, int room) {
    if (needed > room)
      Add(h, "\"" + Printed(text) + "\" needs " + std::to_string(needed) + " pixels of height, the control shows " +
                 std::to_string(room));
  }

  void Static(HWND h, LONG style, const std::string& text, const RECT& client) {
    const LONG type = style & SS_TYPEMASK;
    if (text.empty()) return;
    const UINT prefix = (style & SS_NOPREFIX) ? DT_NOPREFIX : 0;
    if (type == SS_SIMPLE || type == SS_LEFTNOWORDWRAP || (style & SS_CENTERIMAGE)) {
      const SIZE s = TextSize(h, text, client.right, DT_SINGLELINE | DT_EXPANDTABS | prefix);
      Wide(h, text, s.cx, client.right);
      High(h, text, s.cy, client.bottom);
    } else if (type == SS_LEFT || type == SS_CENTER || type == SS_RIGHT) {
      // Wrapped at the control's width: the lines must all be seen.
      const SIZE s = TextSize(h, text, client.right, DT_WORDBREAK | DT_EXPANDTABS | prefix);
      Wide(h, text, s.cx, client.right);
      High(h, text, s.cy, client.bottom);
    }
  }

  void Button(HWND h, LONG style, const std::string& text, const RECT& client) {
    if (text.empty() || (style & (BS_BITMAP | BS_ICON))) return;
    const LONG type = style & BS_TYPEMASK;
    switch (type) {
      case BS_PUSHBUTTON:
      case BS_DEFPUSHBUTTON: {
        // Inside the raised edge, two pixels each side.
        const SIZE s = TextSize(h, text, client.right, DT_SINGLELINE);
        Wide(h, text, s.cx + 4, client.right);
        High(h, text, s.cy + 4, client.bottom);
        break;
      }
      case BS_CHECKBOX:
      case BS_AUTOCHECKBOX:
      case BS_3STATE:
      case BS_AUTO3STATE:
      case BS_RADIOBUTTON:
      case BS_AUTORADIOBUTTON: {
        // A 13-pixel mark and four pixels before the text.
        const int room = client.right - 17;
        if (style & BS_MULTILINE) {
          Readable(h, text);
          High(h, text, TextSize(h, text, room, DT_WORDBREAK).cy, client.bottom);
        } else {
          const SIZE s = TextSize(h, text, room, DT_SINGLELINE);
          Wide(h, text, s.cx + 17, client.right);
          High(h, text, s.cy, client.bottom);
        }
        break;
      }
      case BS_GROUPBOX:
        // The caption over the frame, eight pixels in, with a pixel of gap
        // each side before the frame's right edge.
        Wide(h, text, TextSize(h, text, client.right, DT_SINGLELINE).cx + 8 + 2 + 2, client.right);
        break;
      default:
        break;
    }
  }

  // A drop list shows its chosen item beside its button.
  void DropList(HWND h, LONG style, const RECT& client) {
    if ((style & 3) != CBS_DROPDOWNLIST || (style & (CBS_OWNERDRAWFIXED | CBS_OWNERDRAWVARIABLE))) return;
    const LRESULT chosen = SendMessageA(h, CB_GETCURSEL, 0, 0);
    if (chosen < 0) return;
    char text[256] = "";
    SendMessageA(h, CB_GETLBTEXT, static_cast<WPARAM>(chosen), reinterpret_cast<LPARAM>(text));
    // The sunken edge (two pixels each side), the button (a scroll bar's
    // width) and a pixel of margin.
    Wide(h, text, drv::TextWidth(h, text) + 2 + 2 + 2 + GetSystemMetrics(SM_CXVSCROLL), client.right);
  }

  void StatusParts(HWND h) {
    const int parts = static_cast<int>(SendMessageA(h, SB_GETPARTS, 0, 0));
    for (int i = 0; i < parts; ++i) {
      RECT r{};
      SendMessageA(h, SB_GETRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
      char text[512] = "";
      SendMessageA(h, SB_GETTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text));
      if (text[0] == '\0') continue;
      Readable(h, text);
      // Inside the part's sunken edge, with three pixels each side.
      const int needed = drv::TextWidth(h, text) + 6;
      if (needed > r.right - r.left)
        Add(h, "part " + std::to_string(i) + " \"" + text + "\" needs " + std::to_string(needed) +
                   " pixels, the part shows " + std::to_string(r.right - r.left));
    }
  }

  void Tabs(HWND h, const RECT& client) {
    const int count = TabCtrl_GetItemCount(h);
    for (int i = 0; i < count; ++i) {
      RECT r{};
      SendMessageA(h, TCM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r));
      const std::string text = TabText(h, i);
      if (r.left < 0 || r.right > client.right || r.top < 0 || r.bottom > client.bottom)
        Add(h, "tab " + std::to_string(i) + " \"" + text + "\" at " + Place(r) + " outside the control's " +
                   Place(client));
      Wide(h, text, drv::TextWidth(h, Shown(text)), r.right - r.left);
    }
  }

  void ToolbarButtons(HWND h, const RECT& client) {
    const int count = static_cast<int>(SendMessageA(h, TB_BUTTONCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
      RECT r{};
      if (!SendMessageA(h, TB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r))) continue;
      if (r.right > client.right || r.bottom > client.bottom)
        Add(h, "button " + std::to_string(i) + " at " + Place(r) + " outside the toolbar's " + Place(client));
    }
  }

  std::vector<std::string>* out_;
};

}  // namespace

std::vector<std::string> WhatIsCut(HWND top) {
  std::vector<std::string> out;
  RECT r;
  GetWindowRect(top, &r);
  const RECT screen{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  if (r.left < screen.left || r.top < screen.top || r.right > screen.right || r.bottom > screen.bottom)
    out.push_back(Describe(top) + ": at " + Place(r) + ", past the screen's " + Place(screen));
  Cuts cuts(&out);
  for (HWND h : drv::Children(top)) {
    if (!IsWindowVisible(h)) continue;
    HWND parent = GetParent(h);
    if (!(GetWindowLongA(h, GWL_STYLE) & WS_CHILD) || !IsWindow(parent)) {
      out.push_back(Describe(h) + ": shown among the controls of " + Describe(top) + " but no child window");
      continue;
    }
    RECT inside{}, own{};
    GetClientRect(parent, &inside);
    MapWindowPoints(parent, nullptr, reinterpret_cast<POINT*>(&inside), 2);
    GetWindowRect(h, &own);
    if (own.left < inside.left || own.top < inside.top || own.right > inside.right || own.bottom > inside.bottom)
      out.push_back(Describe(h) + ": at " + Place(own) + ", outside the client area " + Place(inside) + " of " +
                    Describe(parent));
    cuts.Control(h);
  }
  return out;
}

// The tree item of that label, searched through every level.

}  // namespace orb::test
