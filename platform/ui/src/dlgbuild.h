// Dialog templates built in code by the common dialogs, the property sheet
// and the help notice, and the fitting of texts into the boxes they go in.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "ui/windows.h"

namespace orb::ui {

class TemplateBuilder {
 public:
  TemplateBuilder(const std::string& caption, short cx, short cy, DWORD style);
  // Adds an item; the texts are kept by the builder.
  void Add(LPCSTR cls, const std::string& text, int id, DWORD style, short x, short y, short cx, short cy,
           DWORD exStyle = 0);
  void Size(short cx, short cy);
  const DLGTEMPLATE_ORB* Get();

 private:
  std::deque<std::string> texts_;
  std::vector<DLGITEMTEMPLATE_ORB> items_;
  DLGTEMPLATE_ORB t_{};
};

// The part of a text that fits in width pixels in the given font: cut at the
// end and closed with "...", or, with keepEnd, cut at the start and opened
// with "..." (for paths, whose end matters most).
std::string FitText(HFONT font, const std::string& text, int width, bool keepEnd = false);
// FitText to the client width of a control in the control's font.
std::string FitToControl(HWND control, const std::string& text, bool keepEnd = false);
// Copies at most max - 1 characters and a NUL; false when the text was cut.
bool CopyCut(char* out, size_t max, const std::string& text);

}  // namespace orb::ui
