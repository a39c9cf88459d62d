#include "dlgbuild.h"

#include <algorithm>
#include <cstring>

namespace orb::ui {

TemplateBuilder::TemplateBuilder(const std::string& caption, short cx, short cy, DWORD style) {
  texts_.push_back(caption);
  t_.style = style | DS_SETFONT;
  t_.cx = cx;
  t_.cy = cy;
  t_.caption = texts_.back().c_str();
  t_.fontFace = "MS Sans Serif";
  t_.pointSize = 8;
}

void TemplateBuilder::Add(LPCSTR cls, const std::string& text, int id, DWORD style, short x, short y, short cx,
                          short cy, DWORD exStyle) {
  texts_.push_back(text);
  DLGITEMTEMPLATE_ORB it{};
  it.className = cls;
  it.text = texts_.back().c_str();
  it.id = static_cast<DWORD>(id);
  it.style = style | WS_VISIBLE;
  it.exStyle = exStyle;
  it.x = x;
  it.y = y;
  it.cx = cx;
  it.cy = cy;
  items_.push_back(it);
}

void TemplateBuilder::Size(short cx, short cy) {
  t_.cx = cx;
  t_.cy = cy;
}

const DLGTEMPLATE_ORB* TemplateBuilder::Get() {
  t_.itemCount = static_cast<UINT>(items_.size());
  t_.items = items_.data();
  return &t_;
}

std::string FitText(HFONT font, const std::string& text, int width, bool keepEnd) {
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, font ? static_cast<HGDIOBJ>(font) : GetStockObject(DEFAULT_GUI_FONT));
  auto widthOf = [&](const std::string& s) {
    SIZE sz{};
    GetTextExtentPoint32A(dc, s.c_str(), static_cast<int>(s.size()), &sz);
    return static_cast<int>(sz.cx);
  };
  std::string out = text;
  if (widthOf(text) > width) {
    // The longest cut that still fits, found by halving.
    size_t lo = 0, hi = text.size();
    while (lo < hi) {
      size_t mid = (lo + hi + 1) / 2;
      std::string s = keepEnd ? "..." + text.substr(text.size() - mid) : text.substr(0, mid) + "...";
      if (widthOf(s) <= width)
        lo = mid;
      else
        hi = mid - 1;
    }
    out = keepEnd ? "..." + text.substr(text.size() - lo) : text.substr(0, lo) + "...";
  }
  SelectObject(dc, old);
  DeleteDC(dc);
  return out;
}

std::string FitToControl(HWND control, const std::string& text, bool keepEnd) {
  RECT r{};
  GetClientRect(control, &r);
  HFONT f = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0));
  return FitText(f, text, r.right - r.left, keepEnd);
}

bool CopyCut(char* out, size_t max, const std::string& text) {
  if (!out || max == 0) return text.empty();
  size_t n = std::min(text.size(), max - 1);
  std::memcpy(out, text.data(), n);
  out[n] = 0;
  return n == text.size();
}

}  // namespace orb::ui
