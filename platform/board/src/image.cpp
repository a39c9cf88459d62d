#include "board/image.h"

#include <cstdio>
#include <cstring>

#include "bytes/bytes.h"
#include "win32/file.h"
#include "win32/handle.h"

namespace orb::board {
namespace {

using bytes::PutBe16;
using bytes::PutBe32;

struct Section {
  ULONG name, type, flags, addr, offset, size;
};

}  // namespace

std::vector<UCHAR> BuildImage(const ImageDescription& d, ImageLayout* layout) {
  // Description section: the block, then a few instructions (a branch to self).
  std::vector<UCHAR> text(kDescriptionSize + 8, 0);
  PutBe32(&text[0], kDescriptionMagic);
  PutBe32(&text[4], d.interfaceVersion);
  PutBe32(&text[8], d.cardType);
  PutBe32(&text[12], d.serial);
  PutBe32(&text[16], d.information);
  size_t modules = d.modules.size() > 16 ? 16 : d.modules.size();
  PutBe32(&text[20], static_cast<ULONG>(modules));
  for (size_t i = 0; i < modules; ++i) PutBe16(&text[24 + 2 * i], d.modules[i]);
  size_t lines = d.lines.size() > 8 ? 8 : d.lines.size();
  PutBe32(&text[56], static_cast<ULONG>(lines));
  for (size_t i = 0; i < lines; ++i) text[60 + i] = d.lines[i];
  PutBe32(&text[kDescriptionSize], 0x48000000);  // b .
  // Identification texts, each NUL-terminated.
  std::vector<UCHAR> ident;
  for (const auto& s : d.idents) {
    const char* marker = "@(#)";
    ident.insert(ident.end(), marker, marker + 4);
    ident.insert(ident.end(), s.begin(), s.end());
    ident.push_back(0);
  }
  const char names[] = "\0.text\0.rodata\0.bss\0.shstrtab\0";
  const ULONG nameText = 1, nameRodata = 7, nameBss = 15, nameShstr = 20;

  ULONG at = 52;
  ULONG textOff = at;
  at += static_cast<ULONG>(text.size());
  ULONG identOff = at;
  at += static_cast<ULONG>(ident.size());
  ULONG strOff = at;
  at += sizeof names;
  at = (at + 3) & ~3u;
  ULONG shoff = at;
  std::vector<Section> sections = {
      {0, 0, 0, 0, 0, 0},
      {nameText, 1, 6, d.entry, textOff, static_cast<ULONG>(text.size())},
      {nameRodata, 1, 2, d.identAddress, identOff, static_cast<ULONG>(ident.size())},
      {nameBss, 8, 3, d.identAddress + 0x1000, 0, 0x100},
      {nameShstr, 3, 0, 0, strOff, sizeof names},
  };
  std::vector<UCHAR> f(shoff + 40 * sections.size(), 0);
  f[0] = 0x7F;
  f[1] = 'E';
  f[2] = 'L';
  f[3] = 'F';
  f[4] = 1;  // 32-bit
  f[5] = 2;  // big-endian
  f[6] = 1;  // version
  PutBe16(&f[16], 2);   // executable
  PutBe16(&f[18], 20);  // PowerPC
  PutBe32(&f[20], 1);
  PutBe32(&f[24], d.entry);
  PutBe32(&f[28], 0);
  PutBe32(&f[32], shoff);
  PutBe32(&f[36], 0);
  PutBe16(&f[40], 52);
  PutBe16(&f[42], 0);
  PutBe16(&f[44], 0);
  PutBe16(&f[46], 40);
  PutBe16(&f[48], static_cast<USHORT>(sections.size()));
  PutBe16(&f[50], 4);
  std::memcpy(&f[textOff], text.data(), text.size());
  if (!ident.empty()) std::memcpy(&f[identOff], ident.data(), ident.size());
  std::memcpy(&f[strOff], names, sizeof names);
  for (size_t i = 0; i < sections.size(); ++i) {
    size_t h = shoff + 40 * i;
    const Section& s = sections[i];
    PutBe32(&f[h + 0], s.name);
    PutBe32(&f[h + 4], s.type);
    PutBe32(&f[h + 8], s.flags);
    PutBe32(&f[h + 12], s.addr);
    PutBe32(&f[h + 16], s.offset);
    PutBe32(&f[h + 20], s.size);
    PutBe32(&f[h + 32], s.type == 3 ? 1 : 4);
  }
  if (layout) {
    layout->sectionTable = shoff;
    layout->sectionCount = static_cast<ULONG>(sections.size());
    layout->textOffset = textOff;
    layout->textSize = static_cast<ULONG>(text.size());
  }
  return f;
}

bool WriteImage(const std::string& path, const ImageDescription& d, bool hostPath) {
  return WriteImageBytes(path, BuildImage(d), hostPath);
}

bool WriteImageBytes(const std::string& path, const std::vector<UCHAR>& image, bool hostPath) {
  if (hostPath) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(image.data(), 1, image.size(), f) == image.size();
    return std::fclose(f) == 0 && ok;
  }
  HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  BOOL ok = WriteFile(h, image.data(), static_cast<DWORD>(image.size()), &written, nullptr);
  CloseHandle(h);
  return ok && written == image.size();
}

std::string DefaultImagePath(ULONG card) {
  char name[64];
  std::snprintf(name, sizeof name, "C:\\WINNT\\system32\\drivers\\CVNCARD%01u.BIN", card);
  return name;
}

}  // namespace orb::board
