// Pictures of windows: every top-level window is drawn into a memory
// surface, which can be read back or written as a PNG image.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ui/types.h"

namespace orb::ui {

struct Image {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;  // 0x00RRGGBB, rows top to bottom
  std::uint32_t at(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

// Brings the window up to date (pending paints run on its thread, which
// must be reading its queue when another thread asks) and returns the
// pixels of the window (its frame included) from its top-level surface.
bool CaptureWindow(HWND hwnd, Image* out);
bool CaptureBitmap(HBITMAP bitmap, Image* out);

bool WritePng(const Image& image, const std::string& path);
bool ReadPng(const std::string& path, Image* out);
bool RenderWindowToPng(HWND hwnd, const std::string& path);

}  // namespace orb::ui
