// Window pictures and PNG files.
#include <png.h>

#include <cstdio>
#include <memory>

#include "internal.h"
#include "ui/render.h"

namespace orb::ui {

namespace {
struct FileCloser {
  void operator()(FILE* f) const {
    if (f) std::fclose(f);
  }
};
}  // namespace

bool CaptureWindow(HWND hwnd, Image* out) {
  auto w = W(hwnd);
  if (!w || !out) return false;
  if (w->thread == CurrentThreadId())
    UpdateWindow(Root(w)->h);
  else
    SendMessageA(Root(w)->h, kUpdateNowMessage, 0, 0);
  w = W(hwnd);
  if (!w) return false;
  Lock l(Mx());
  WindowPtr root = Root(w);
  if (!root->surface) return false;
  RECT b = w->parent ? RECT{0, 0, 0, 0} : RECT{0, 0, root->surface->width, root->surface->height};
  if (w->parent) {
    auto par = WAny(w->parent);
    POINT o = ClientOriginInRoot(par);
    b = {o.x + w->rect.left, o.y + w->rect.top, o.x + w->rect.right, o.y + w->rect.bottom};
  }
  out->width = std::max<LONG>(0, b.right - b.left);
  out->height = std::max<LONG>(0, b.bottom - b.top);
  out->pixels.assign(static_cast<size_t>(out->width) * out->height, 0);
  for (int y = 0; y < out->height; ++y)
    for (int x = 0; x < out->width; ++x) {
      int sx = b.left + x, sy = b.top + y;
      if (sx >= 0 && sy >= 0 && sx < root->surface->width && sy < root->surface->height)
        out->pixels[static_cast<size_t>(y) * out->width + x] = root->surface->at(sx, sy);
    }
  return true;
}

bool CaptureBitmap(HBITMAP bitmap, Image* out) {
  auto b = FindGdiAs<BitmapObj>(bitmap, GdiKind::Bitmap);
  if (!b || !out) return false;
  Lock l(Mx());
  out->width = b->width;
  out->height = b->height;
  out->pixels = b->px;
  return true;
}

bool WritePng(const Image& img, const std::string& path) {
  std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "wb"));
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, info ? &info : nullptr);
    return false;
  }
  png_init_io(png, f.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(img.width), static_cast<png_uint_32>(img.height), 8,
               PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<png_byte> row(static_cast<size_t>(img.width) * 3);
  for (int y = 0; y < img.height; ++y) {
    for (int x = 0; x < img.width; ++x) {
      std::uint32_t p = img.at(x, y);
      row[x * 3] = (p >> 16) & 0xFF;
      row[x * 3 + 1] = (p >> 8) & 0xFF;
      row[x * 3 + 2] = p & 0xFF;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

bool ReadPng(const std::string& path, Image* out) {
  std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  if (!f || !out) return false;
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return false;
  }
  png_init_io(png, f.get());
  png_read_info(png, info);
  png_set_strip_16(png);
  png_set_palette_to_rgb(png);
  png_set_gray_to_rgb(png);
  png_set_strip_alpha(png);
  png_read_update_info(png, info);
  int w = static_cast<int>(png_get_image_width(png, info)), h = static_cast<int>(png_get_image_height(png, info));
  if (png_get_rowbytes(png, info) != static_cast<size_t>(w) * 3) {
    png_destroy_read_struct(&png, &info, nullptr);
    return false;
  }
  out->width = w;
  out->height = h;
  out->pixels.assign(static_cast<size_t>(w) * h, 0);
  std::vector<png_byte> row(static_cast<size_t>(w) * 3);
  for (int y = 0; y < h; ++y) {
    png_read_row(png, row.data(), nullptr);
    for (int x = 0; x < w; ++x)
      out->pixels[static_cast<size_t>(y) * w + x] = (row[x * 3] << 16) | (row[x * 3 + 1] << 8) | row[x * 3 + 2];
  }
  png_destroy_read_struct(&png, &info, nullptr);
  return true;
}

bool RenderWindowToPng(HWND hwnd, const std::string& path) {
  Image img;
  return CaptureWindow(hwnd, &img) && WritePng(img, path);
}

}  // namespace orb::ui
