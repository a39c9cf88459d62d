// Text on the clipboard, read and placed as a program does.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ui/clipboard.h"

// The clipboard's text, "<not opened>" when it cannot be opened, empty when
// it holds none.
inline std::string ClipboardText() {
  std::string out;
  if (!OpenClipboard(nullptr)) return "<not opened>";
  if (HANDLE h = GetClipboardData(CF_TEXT)) {
    const char* text = static_cast<const char*>(GlobalLock(h));
    out.assign(text, strnlen(text, GlobalSize(h)));
    GlobalUnlock(h);
  }
  CloseClipboard();
  return out;
}

inline void PutClipboardText(const std::string& s) {
  ASSERT_TRUE(OpenClipboard(nullptr));
  EmptyClipboard();
  HGLOBAL h = GlobalAlloc(GMEM_MOVEABLE, s.size() + 1);
  std::memcpy(GlobalLock(h), s.c_str(), s.size() + 1);
  GlobalUnlock(h);
  SetClipboardData(CF_TEXT, h);
  CloseClipboard();
}
