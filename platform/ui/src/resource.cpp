// Resources of modules: tables, loading of strings, menus, accelerators,
// bitmaps, icons and cursors, resource libraries.
#include <dlfcn.h>
#include <sys/auxv.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "bytes/bytes.h"
#include "internal.h"
#include "ui/resources.h"

namespace orb::rc {

namespace {
struct Entry {
  const ResourceTable* table;
  std::string file;
  bool program;
};
std::map<HINSTANCE, Entry>& Tables() {
  static std::map<HINSTANCE, Entry> t;  // made before the first module's table, so gone after it at exit
  return t;
}
std::string RealPath(const std::string& p) {
  char buf[PATH_MAX];
  if (realpath(p.c_str(), buf)) return buf;
  return p;
}
// Whether the module loaded at `base` is the program itself: the one that
// holds the program's headers. (The loader names the program by the name it
// was started under, which need not be a host path: a bare name, or the
// Windows path the machine's processes are started with.)
bool IsProgram(const void* base) {
  const auto* headers = reinterpret_cast<const void*>(getauxval(AT_PHDR));
  Dl_info program{};
  return headers != nullptr && dladdr(headers, &program) && program.dli_fbase == base;
}
}  // namespace

HINSTANCE InstanceOf(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info)) return nullptr;
  return static_cast<HINSTANCE>(info.dli_fbase);
}

void RegisterResourceTable(const ResourceTable* table, const void* anchor) {
  Dl_info info{};
  if (!table || !dladdr(anchor, &info)) return;
  const bool program = IsProgram(info.dli_fbase);
  const std::string file = program ? RealPath("/proc/self/exe")
                                   : info.dli_fname ? RealPath(info.dli_fname) : std::string();
  orb::ui::Lock l(orb::ui::Mx());
  Tables()[static_cast<HINSTANCE>(info.dli_fbase)] = Entry{table, file, program};
}

void UnregisterResourceTable(const ResourceTable* table) {
  orb::ui::Lock l(orb::ui::Mx());
  for (auto it = Tables().begin(); it != Tables().end();) {
    if (it->second.table == table)
      it = Tables().erase(it);
    else
      ++it;
  }
}

HINSTANCE ProgramInstance() {
  orb::ui::Lock l(orb::ui::Mx());
  for (auto& [h, e] : Tables())
    if (e.program) return h;
  return nullptr;
}

const ResourceTable* TableOf(HINSTANCE inst) {
  orb::ui::Lock l(orb::ui::Mx());
  if (!inst) {
    for (auto& [h, e] : Tables())
      if (e.program) return e.table;
    return nullptr;
  }
  auto it = Tables().find(inst);
  return it == Tables().end() ? nullptr : it->second.table;
}

HINSTANCE LoadResourceModule(const std::string& path) {
  if (access(path.c_str(), R_OK) != 0) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return nullptr;
  }
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    SetLastError(ERROR_BAD_EXE_FORMAT);
    return nullptr;
  }
  // A resource library exports its table; a module with code registered
  // its own when it was loaded.
  if (auto* t = static_cast<const ResourceTable*>(dlsym(h, "orb_resource_table"))) RegisterResourceTable(t, t);
  std::string real = RealPath(path);
  orb::ui::Lock l(orb::ui::Mx());
  for (auto& [inst, e] : Tables())
    if (e.file == real) return inst;
  dlclose(h);
  SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
  return nullptr;
}

void FreeResourceModule(HINSTANCE inst) {
  std::string file;
  {
    orb::ui::Lock l(orb::ui::Mx());
    auto it = Tables().find(inst);
    if (it == Tables().end() || it->second.program) return;
    file = it->second.file;
  }
  void* h = dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD);
  if (h) {
    dlclose(h);  // the reference just taken
    dlclose(h);  // the reference of LoadResourceModule
  }
  orb::ui::Lock l(orb::ui::Mx());
  if (!dlopen(file.c_str(), RTLD_NOW | RTLD_NOLOAD)) Tables().erase(inst);
}

std::string UserLanguageAbbrev() {
  if (const char* v = std::getenv("ORB_USER_LANGUAGE"); v && std::strlen(v) == 3) return orb::ui::Lower(v);
  const char* lang = std::getenv("LANG");
  if (!lang || std::strlen(lang) < 2 || std::strcmp(lang, "C") == 0 || std::strncmp(lang, "C.", 2) == 0 ||
      std::strcmp(lang, "POSIX") == 0)
    return "enu";
  std::string l = orb::ui::Lower(std::string(lang, 2));
  std::string country = std::strlen(lang) >= 5 && lang[2] == '_' ? orb::ui::Lower(std::string(lang + 3, 2)) : "";
  static const struct {
    const char* lang;
    const char* country;
    const char* abbrev;
  } kTable[] = {
      {"en", "us", "enu"}, {"en", "gb", "eng"}, {"en", "au", "ena"}, {"en", "ca", "enc"}, {"en", "", "enu"},
      {"de", "at", "dea"}, {"de", "ch", "des"}, {"de", "", "deu"}, {"fr", "be", "frb"}, {"fr", "ca", "frc"},
      {"fr", "ch", "frs"}, {"fr", "", "fra"}, {"es", "", "esp"}, {"it", "", "ita"}, {"nl", "", "nld"},
      {"pt", "br", "ptb"}, {"pt", "", "ptg"}, {"sv", "", "sve"}, {"da", "", "dan"}, {"fi", "", "fin"},
      {"nb", "", "nor"}, {"no", "", "nor"}, {"ja", "", "jpn"}, {"zh", "tw", "cht"}, {"zh", "", "chs"},
  };
  for (auto& e : kTable)
    if (l == e.lang && (!*e.country || country == e.country)) return e.abbrev;
  return "enu";
}

HINSTANCE LoadLanguageLibrary(const std::string& dir, const std::string& prefix, std::string* loaded) {
  std::string base = dir.empty() ? std::string() : dir + "/";
  std::string first = base + prefix + UserLanguageAbbrev() + ".dll";
  HINSTANCE h = LoadResourceModule(first);
  if (h) {
    if (loaded) *loaded = first;
    return h;
  }
  std::string fallback = base + prefix + "enu.dll";
  h = LoadResourceModule(fallback);
  if (loaded) *loaded = fallback;
  return h;
}

const VersionRes* VersionOf(HINSTANCE inst) {
  const ResourceTable* t = TableOf(inst);
  return t ? t->version : nullptr;
}

}  // namespace orb::rc

namespace orb::ui {

namespace {

bool NameMatches(WORD id, const char* name, LPCSTR want) {
  if (IS_INTRESOURCE(want)) return !name && id == static_cast<WORD>(reinterpret_cast<ULONG_PTR>(want));
  if (want[0] == '#') return !name && id == static_cast<WORD>(std::strtoul(want + 1, nullptr, 10));
  return name && Lower(name) == Lower(want);
}

template <class T>
const T* FindNamed(const T* list, int count, LPCSTR want) {
  if (!want) return nullptr;
  for (int i = 0; i < count; ++i)
    if (NameMatches(list[i].id, list[i].name, want)) return &list[i];
  return nullptr;
}

using orb::bytes::GetLe16;
using orb::bytes::GetLe32;

// Decodes a device-independent bitmap (header, palette, pixels) of 1, 4, 8,
// 24 or 32 bits; heightDiv 2 for icon images (colour then mask).
std::shared_ptr<BitmapObj> DecodeDib(const unsigned char* p, size_t size, int heightDiv, size_t* consumed,
                                     std::shared_ptr<BitmapObj>* mask) {
  if (size < 40) return nullptr;
  std::uint32_t hdr = GetLe32(p);
  if (hdr < 40 || hdr > size) return nullptr;
  int w = static_cast<int>(GetLe32(p + 4));
  int hRaw = static_cast<int>(GetLe32(p + 8));
  int bpp = GetLe16(p + 14);
  std::uint32_t comp = GetLe32(p + 16);
  std::uint32_t used = GetLe32(p + 32);
  if (comp != BI_RGB || w <= 0 || w > 4096 || hRaw == 0 || std::abs(hRaw) > 8192) return nullptr;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) return nullptr;
  bool topDown = hRaw < 0;
  int h = std::abs(hRaw) / heightDiv;
  if (h <= 0) return nullptr;
  size_t colors = bpp <= 8 ? (used ? used : (1u << bpp)) : 0;
  if (colors > 256) return nullptr;
  size_t off = hdr;
  if (off + colors * 4 > size) return nullptr;
  const unsigned char* pal = p + off;
  off += colors * 4;
  size_t stride = ((static_cast<size_t>(w) * bpp + 31) / 32) * 4;
  if (off + stride * h > size) return nullptr;
  auto b = NewBitmap(w, h, bpp == 1 && heightDiv == 1 &&
                               GetLe32(pal) == 0 && (colors < 2 || (GetLe32(pal + 4) & 0xFFFFFF) == 0xFFFFFF));
  for (int y = 0; y < h; ++y) {
    const unsigned char* row = p + off + stride * (topDown ? y : h - 1 - y);
    for (int x = 0; x < w; ++x) {
      std::uint32_t px;
      if (bpp == 24 || bpp == 32) {
        const unsigned char* q = row + x * (bpp / 8);
        px = (q[2] << 16) | (q[1] << 8) | q[0];
      } else {
        unsigned idx;
        if (bpp == 8)
          idx = row[x];
        else if (bpp == 4)
          idx = (row[x / 2] >> ((x & 1) ? 0 : 4)) & 0x0F;
        else
          idx = (row[x / 8] >> (7 - x % 8)) & 1;
        if (idx >= colors) idx = 0;
        const unsigned char* c = pal + idx * 4;
        px = (c[2] << 16) | (c[1] << 8) | c[0];
      }
      b->at(x, y) = px;
    }
  }
  off += stride * h;
  if (mask) {
    size_t mstride = ((static_cast<size_t>(w) + 31) / 32) * 4;
    auto m = NewBitmap(w, h, true);
    if (off + mstride * h <= size) {
      for (int y = 0; y < h; ++y) {
        const unsigned char* row = p + off + mstride * (topDown ? y : h - 1 - y);
        for (int x = 0; x < w; ++x) m->at(x, y) = ((row[x / 8] >> (7 - x % 8)) & 1) ? 0xFFFFFF : 0;
      }
      off += mstride * h;
    }
    *mask = m;
  }
  if (consumed) *consumed = off;
  return b;
}

std::shared_ptr<BitmapObj> DecodeBmpFile(const unsigned char* p, size_t size) {
  if (size < 14 + 40 || p[0] != 'B' || p[1] != 'M') return nullptr;
  std::uint32_t bits = GetLe32(p + 10);
  auto b = DecodeDib(p + 14, size - 14, 1, nullptr, nullptr);
  (void)bits;
  return b;
}

struct IconObj {
  std::shared_ptr<BitmapObj> color, mask;
  bool cursor = false;
  WORD systemCursor = 0;  // the IDC_ number of a system cursor, else 0
  int hotX = 0, hotY = 0;
};
std::map<HICON, std::shared_ptr<IconObj>>& Icons() {
  static std::map<HICON, std::shared_ptr<IconObj>> m;
  return m;
}
std::uintptr_t g_nextIcon = 0x50000;

HICON InsertIcon(std::shared_ptr<IconObj> i) {
  Lock l(Mx());
  HICON h = reinterpret_cast<HICON>(g_nextIcon);
  g_nextIcon += 4;
  Icons()[h] = std::move(i);
  return h;
}

std::shared_ptr<IconObj> FindIcon(HICON h) {
  Lock l(Mx());
  auto it = Icons().find(h);
  return it == Icons().end() ? nullptr : it->second;
}

// Picks the image of an .ico file closest to the wanted size.
std::shared_ptr<IconObj> DecodeIco(const unsigned char* p, size_t size, int want) {
  if (size < 6 || GetLe16(p) != 0 || (GetLe16(p + 2) != 1 && GetLe16(p + 2) != 2)) return nullptr;
  int n = GetLe16(p + 4);
  if (n <= 0 || 6 + static_cast<size_t>(n) * 16 > size) return nullptr;
  int best = -1, bestDiff = INT_MAX;
  for (int i = 0; i < n; ++i) {
    const unsigned char* e = p + 6 + i * 16;
    int w = e[0] ? e[0] : 256;
    int d = std::abs(w - want);
    if (d < bestDiff) {
      bestDiff = d;
      best = i;
    }
  }
  const unsigned char* e = p + 6 + best * 16;
  std::uint32_t len = GetLe32(e + 8), off = GetLe32(e + 12);
  if (off > size || len > size - off) return nullptr;
  auto icon = std::make_shared<IconObj>();
  icon->color = DecodeDib(p + off, len, 2, nullptr, &icon->mask);
  if (!icon->color) return nullptr;
  return icon;
}

// Built-in icons of the system: simple drawings on 32 x 32 pixels.
std::shared_ptr<IconObj> SystemIcon(WORD id, int size) {
  auto icon = std::make_shared<IconObj>();
  icon->color = NewBitmap(size, size, false);
  icon->mask = NewBitmap(size, size, true);
  for (auto& px : icon->mask->px) px = 0xFFFFFF;  // transparent
  double c = (size - 1) / 2.0, r = size / 2.0 - 1;
  auto disc = [&](std::uint32_t col) {
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x)
        if ((x - c) * (x - c) + (y - c) * (y - c) <= r * r) {
          icon->color->at(x, y) = col;
          icon->mask->at(x, y) = 0;
        }
  };
  auto glyph = [&](const char* rows[], int nrows, std::uint32_t col) {
    int cell = std::max(1, size / 16);
    int gw = static_cast<int>(std::strlen(rows[0]));
    int ox = (size - gw * cell) / 2, oy = (size - nrows * cell) / 2;
    for (int y = 0; y < nrows; ++y)
      for (int x = 0; x < gw; ++x)
        if (rows[y][x] == '#')
          for (int dy = 0; dy < cell; ++dy)
            for (int dx = 0; dx < cell; ++dx) {
              icon->color->at(ox + x * cell + dx, oy + y * cell + dy) = col;
              icon->mask->at(ox + x * cell + dx, oy + y * cell + dy) = 0;
            }
  };
  static const char* q[] = {".###.", "#...#", "...#.", "..#..", "..#..", ".....", "..#.."};
  static const char* ex[] = {"#", "#", "#", "#", "#", ".", "#"};
  static const char* i[] = {"#", ".", "#", "#", "#", "#", "#"};
  static const char* x[] = {"#...#", ".#.#.", "..#..", ".#.#.", "#...#"};
  switch (id) {
    case 32513: disc(0xFF0000); glyph(x, 5, 0xFFFFFF); break;      // error
    case 32514: disc(0x0000FF); glyph(q, 7, 0xFFFFFF); break;      // question
    case 32515:                                                     // warning: a yellow triangle
      for (int y = 1; y < size - 1; ++y) {
        int half = (y * (size / 2)) / (size - 2);
        for (int xx = static_cast<int>(c) - half; xx <= static_cast<int>(c + 0.5) + half; ++xx) {
          icon->color->at(xx, y) = 0xFFFF00;
          icon->mask->at(xx, y) = 0;
        }
      }
      glyph(ex, 7, 0x000000);
      break;
    case 32516: disc(0x0000FF); glyph(i, 7, 0xFFFFFF); break;      // information
    default:                                                        // application: a window
      for (int y = 2; y < size - 2; ++y)
        for (int xx = 2; xx < size - 2; ++xx) {
          bool border = y == 2 || y == size - 3 || xx == 2 || xx == size - 3;
          icon->color->at(xx, y) = border ? 0 : (y < 2 + size / 5 ? 0x000080 : 0xFFFFFF);
          icon->mask->at(xx, y) = 0;
        }
      break;
  }
  return icon;
}

}  // namespace

const DLGTEMPLATE_ORB* FindDialogTemplate(HINSTANCE inst, LPCSTR name) {
  const orb::rc::ResourceTable* t = orb::rc::TableOf(inst);
  if (!t) return nullptr;
  const orb::rc::DialogRes* d = FindNamed(t->dialogs, t->dialogCount, name);
  return d ? &d->tmpl : nullptr;
}

void DrawIconImage(HDC hdc, int x, int y, HICON icon, int cx, int cy) {
  auto i = FindIcon(icon);
  if (!i || !i->color) return;
  int w = cx > 0 ? cx : i->color->width, h = cy > 0 ? cy : i->color->height;
  HDC mem = CreateCompatibleDC(hdc);
  HBITMAP mb = static_cast<HBITMAP>(InsertGdi(std::make_shared<BitmapObj>(*i->mask)));
  HBITMAP cb = static_cast<HBITMAP>(InsertGdi(std::make_shared<BitmapObj>(*i->color)));
  COLORREF oldText = SetTextColor(hdc, RGB(0, 0, 0)), oldBk = SetBkColor(hdc, RGB(255, 255, 255));
  HGDIOBJ old = SelectObject(mem, mb);
  StretchBlt(hdc, x, y, w, h, mem, 0, 0, i->mask->width, i->mask->height, SRCAND);
  // Colour pixels where the mask is clear; the masked ones hold black and OR nothing.
  SelectObject(mem, cb);
  auto src = FindGdiAs<BitmapObj>(cb, GdiKind::Bitmap);
  for (size_t k = 0; k < src->px.size(); ++k)
    if (i->mask->px[k]) src->px[k] = 0;
  StretchBlt(hdc, x, y, w, h, mem, 0, 0, i->color->width, i->color->height, SRCPAINT);
  SelectObject(mem, old);
  SetTextColor(hdc, oldText);
  SetBkColor(hdc, oldBk);
  DeleteDC(mem);
  DeleteObject(mb);
  DeleteObject(cb);
}

WORD SystemCursorOf(HCURSOR cursor) {
  auto c = cursor ? FindIcon(cursor) : nullptr;
  return c ? c->systemCursor : 0;
}

}  // namespace orb::ui

using namespace orb::ui;

extern "C" {

int LoadStringA(HINSTANCE inst, UINT id, LPSTR out, int max) {
  if (!out || max <= 0) return 0;
  out[0] = 0;
  const orb::rc::ResourceTable* t = orb::rc::TableOf(inst);
  if (!t) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return 0;
  }
  const char* text = t->strings ? FindPair(id, t->strings)->name : nullptr;
  if (!text) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return 0;
  }
  int n = std::min<int>(static_cast<int>(std::strlen(text)), max - 1);
  std::memcpy(out, text, static_cast<size_t>(n));
  out[n] = 0;
  return n;
}

HMENU LoadMenuA(HINSTANCE inst, LPCSTR name) {
  const orb::rc::ResourceTable* t = orb::rc::TableOf(inst);
  const orb::rc::MenuRes* m = t ? FindNamed(t->menus, t->menuCount, name) : nullptr;
  if (!m) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  HMENU root = CreateMenu();
  int i = 0;
  // Each level ends with its item marked MF_END; a popup's items follow it.
  std::function<void(HMENU)> level = [&](HMENU cur) {
    while (i < m->count) {
      const orb::rc::MenuEntry& e = m->items[i++];
      UINT flags = e.flags & ~static_cast<UINT>(MF_END);
      if (e.flags & MF_POPUP) {
        HMENU sub = CreatePopupMenu();
        AppendMenuA(cur, flags, reinterpret_cast<UINT_PTR>(sub), e.text);
        level(sub);
      } else {
        AppendMenuA(cur, flags, e.id, e.text);
      }
      if (e.flags & MF_END) return;
    }
  };
  level(root);
  return root;
}

HACCEL LoadAcceleratorsA(HINSTANCE inst, LPCSTR name) {
  const orb::rc::ResourceTable* t = orb::rc::TableOf(inst);
  const orb::rc::AccelRes* a = t ? FindNamed(t->accels, t->accelCount, name) : nullptr;
  if (!a || a->count <= 0) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  std::vector<ACCEL> acc;
  for (int i = 0; i < a->count; ++i) acc.push_back(ACCEL{a->entries[i].fVirt, a->entries[i].key, a->entries[i].cmd});
  return CreateAcceleratorTableA(acc.data(), static_cast<int>(acc.size()));
}

HBITMAP LoadBitmapA(HINSTANCE inst, LPCSTR name) {
  const orb::rc::ResourceTable* t = orb::rc::TableOf(inst);
  const orb::rc::BlobRes* b = t ? FindNamed(t->bitmaps, t->bitmapCount, name) : nullptr;
  if (!b) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  auto bm = DecodeBmpFile(b->data, b->size);
  if (!bm) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  return static_cast<HBITMAP>(InsertGdi(bm));
}

static HICON LoadIconSized(HINSTANCE inst, LPCSTR name, int size) {
  if (!inst && IS_INTRESOURCE(name)) {
    WORD id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
    if (id >= 32512 && id <= 32517) return InsertIcon(SystemIcon(id, size));
  }
  const orb::rc::ResourceTable* t = orb::rc::TableOf(inst);
  const orb::rc::BlobRes* b = t ? FindNamed(t->icons, t->iconCount, name) : nullptr;
  if (!b) {
    SetLastError(ERROR_RESOURCE_NAME_NOT_FOUND);
    return nullptr;
  }
  auto icon = DecodeIco(b->data, b->size, size);
  if (!icon) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  return InsertIcon(icon);
}

HICON LoadIconA(HINSTANCE inst, LPCSTR name) { return LoadIconSized(inst, name, 32); }

HCURSOR LoadCursorA(HINSTANCE inst, LPCSTR name) {
  if (!inst && IS_INTRESOURCE(name)) {
    // System cursors: the display shows its own pointer; the handle names the shape.
    static std::map<WORD, HCURSOR> cursors;
    Lock l(Mx());
    WORD id = static_cast<WORD>(reinterpret_cast<ULONG_PTR>(name));
    auto it = cursors.find(id);
    if (it != cursors.end()) return it->second;
    auto c = std::make_shared<IconObj>();
    c->cursor = true;
    c->systemCursor = id;
    HCURSOR h = InsertIcon(c);
    cursors[id] = h;
    return h;
  }
  return LoadIconSized(inst, name, 32);
}

HANDLE LoadImageA(HINSTANCE inst, LPCSTR name, UINT type, int cx, int cy, UINT flags) {
  if (flags & LR_LOADFROMFILE) {
    if (!name || IS_INTRESOURCE(name)) return nullptr;
    std::ifstream f(name, std::ios::binary);
    if (!f) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return nullptr;
    }
    std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    if (type == IMAGE_BITMAP) {
      auto bm = DecodeBmpFile(bytes.data(), bytes.size());
      return bm ? static_cast<HANDLE>(InsertGdi(bm)) : nullptr;
    }
    auto icon = DecodeIco(bytes.data(), bytes.size(), cx > 0 ? cx : 32);
    return icon ? static_cast<HANDLE>(InsertIcon(icon)) : nullptr;
  }
  switch (type) {
    case IMAGE_BITMAP: return LoadBitmapA(inst, name);
    case IMAGE_ICON: return LoadIconSized(inst, name, cx > 0 ? cx : ((flags & LR_DEFAULTSIZE) ? 32 : 32));
    case IMAGE_CURSOR: return LoadCursorA(inst, name);
    default: return nullptr;
  }
  (void)cy;
}

BOOL DestroyIcon(HICON icon) {
  Lock l(Mx());
  return Icons().erase(icon) ? TRUE : FALSE;
}

BOOL DestroyCursor(HCURSOR c) { return DestroyIcon(c); }

HICON CreateIconIndirect(const ICONINFO* info) {
  if (!info) return nullptr;
  auto mask = FindGdiAs<BitmapObj>(info->hbmMask, GdiKind::Bitmap);
  auto color = FindGdiAs<BitmapObj>(info->hbmColor, GdiKind::Bitmap);
  if (!mask) return nullptr;
  auto icon = std::make_shared<IconObj>();
  icon->mask = std::make_shared<BitmapObj>(*mask);
  icon->color = color ? std::make_shared<BitmapObj>(*color) : NewBitmap(mask->width, mask->height, false);
  icon->cursor = !info->fIcon;
  icon->hotX = static_cast<int>(info->xHotspot);
  icon->hotY = static_cast<int>(info->yHotspot);
  return InsertIcon(icon);
}

BOOL GetIconInfo(HICON h, ICONINFO* info) {
  auto i = FindIcon(h);
  if (!i || !info || !i->color) return FALSE;
  info->fIcon = !i->cursor;
  info->xHotspot = static_cast<DWORD>(i->hotX);
  info->yHotspot = static_cast<DWORD>(i->hotY);
  info->hbmMask = static_cast<HBITMAP>(InsertGdi(std::make_shared<BitmapObj>(*i->mask)));
  info->hbmColor = static_cast<HBITMAP>(InsertGdi(std::make_shared<BitmapObj>(*i->color)));
  return TRUE;
}

BOOL DrawIcon(HDC hdc, int x, int y, HICON icon) {
  if (!FindIcon(icon)) return FALSE;
  DrawIconImage(hdc, x, y, icon, 0, 0);
  return TRUE;
}

BOOL DrawIconEx(HDC hdc, int x, int y, HICON icon, int cx, int cy, UINT, HBRUSH, UINT) {
  if (!FindIcon(icon)) return FALSE;
  DrawIconImage(hdc, x, y, icon, cx, cy);
  return TRUE;
}

}  // extern "C"
