// The version block: read from a file's ".orb_version" section and laid out
// so that it can be copied anywhere:
//   0   DWORD magic "OVB1", DWORD total size
//   8   VS_FIXEDFILEINFO (52 bytes)
//   60  WORD number of translations n, WORD zero
//   64  n translations {WORD language, WORD code page} (\VarFileInfo\Translation)
//   then the strings of every translation: its 8 hexadecimal digits NUL,
//   key NUL, value NUL ..., ended by an empty text
#include "win32/version.h"

#include <elf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "bytes/bytes.h"
#include "win32/error.h"
#include "win32/module.h"

namespace {

using orb::bytes::GetLe16;
using orb::bytes::GetLe32;
using orb::bytes::PutLe16;
using orb::bytes::PutLe32;

constexpr DWORD kBlockMagic = 0x3142564Fu;  // "OVB1"
constexpr std::size_t kFixedOffset = 8;
constexpr std::size_t kCountOffset = 60;
constexpr std::size_t kTranslationsOffset = 64;
constexpr std::size_t kMaxTranslations = 16;
constexpr std::size_t kMaxRecord = 64 * 1024;

bool ReadAt(int fd, void* out, std::size_t size, std::uint64_t offset) {
  return pread(fd, out, size, static_cast<off_t>(offset)) == static_cast<ssize_t>(size);
}

// The first version record of an ELF file ("" when none).
std::string ReadRecord(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return "";
  std::string record;
  Elf64_Ehdr eh;
  if (ReadAt(fd, &eh, sizeof eh, 0) && std::memcmp(eh.e_ident, ELFMAG, SELFMAG) == 0 &&
      eh.e_ident[EI_CLASS] == ELFCLASS64 && eh.e_shentsize == sizeof(Elf64_Shdr) && eh.e_shstrndx < eh.e_shnum) {
    std::vector<Elf64_Shdr> sections(eh.e_shnum);
    Elf64_Shdr names;
    if (ReadAt(fd, sections.data(), sections.size() * sizeof(Elf64_Shdr), eh.e_shoff)) {
      names = sections[eh.e_shstrndx];
      for (const Elf64_Shdr& s : sections) {
        char name[16] = {};
        if (s.sh_name >= names.sh_size) continue;
        const std::size_t len = std::min<std::uint64_t>(sizeof name - 1, names.sh_size - s.sh_name);
        if (!ReadAt(fd, name, len, names.sh_offset + s.sh_name)) continue;
        if (std::strcmp(name, ".orb_version") != 0 || s.sh_type == SHT_NOBITS || s.sh_size > kMaxRecord) continue;
        std::string data(s.sh_size, '\0');
        if (!ReadAt(fd, data.data(), data.size(), s.sh_offset)) break;
        const std::size_t start = data.find(ORB_VERSION_RECORD_MAGIC);
        if (start == std::string::npos) break;
        const std::size_t end = data.find('\0', start);
        record = data.substr(start + std::strlen(ORB_VERSION_RECORD_MAGIC),
                             end == std::string::npos ? std::string::npos : end - start - std::strlen(ORB_VERSION_RECORD_MAGIC));
        break;
      }
    }
  }
  close(fd);
  return record;
}

bool ParseNumbers(const std::string& text, DWORD& ms, DWORD& ls) {
  unsigned v[4] = {0, 0, 0, 0};
  int n = 0;
  const char* p = text.c_str();
  while (n < 4) {
    char* end = nullptr;
    unsigned long x = std::strtoul(p, &end, 10);
    if (end == p || x > 0xFFFF) return false;
    v[n++] = static_cast<unsigned>(x);
    if (*end == 0) break;
    if (*end != '.' && *end != ',') return false;
    p = end + 1;
  }
  ms = (v[0] << 16) | v[1];
  ls = (v[2] << 16) | v[3];
  return true;
}

bool SameText(const char* a, const char* b) {
  for (; *a && *b; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  }
  return *a == *b;
}

// "Translation=" lists one or more translations of 8 hexadecimal digits,
// separated by blanks or commas; none when one of them is malformed.
std::vector<std::string> ParseTranslations(const std::string& text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == ' ' || text[i] == ',') {
      ++i;
      continue;
    }
    std::size_t end = text.find_first_of(" ,", i);
    if (end == std::string::npos) end = text.size();
    const std::string t = text.substr(i, end - i);
    if (t.size() != 8 || t.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return {};
    out.push_back(t);
    i = end;
  }
  if (out.size() > kMaxTranslations) return {};
  return out;
}

// Builds the block of a file; empty with the last error set when it has none.
std::vector<BYTE> BuildBlock(LPCSTR fileName) {
  if (!fileName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return {};
  }
  std::string path = orb::win32::LocateModuleFile(fileName);
  if (path.empty()) path = orb::win32::LocateModuleFile(fileName, true);
  if (path.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return {};
  }
  const std::string record = ReadRecord(path);
  std::vector<std::pair<std::string, std::string>> strings;
  std::string fileNumbers, productNumbers, translation = "040904B0", fileType;
  std::size_t start = 0;
  while (start < record.size()) {
    std::size_t end = record.find('\n', start);
    if (end == std::string::npos) end = record.size();
    const std::string line = record.substr(start, end - start);
    start = end + 1;
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos || eq == 0) continue;
    std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "FileVersionNumbers") {
      fileNumbers = value;
    } else if (key == "ProductVersionNumbers") {
      productNumbers = value;
    } else if (key == "Translation") {
      translation = value;
    } else {
      strings.emplace_back(key, value);
    }
  }
  VS_FIXEDFILEINFO fixed{};
  const std::vector<std::string> translations = ParseTranslations(translation);
  if (fileNumbers.empty() || !ParseNumbers(fileNumbers, fixed.dwFileVersionMS, fixed.dwFileVersionLS) ||
      translations.empty()) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return {};
  }
  if (productNumbers.empty() || !ParseNumbers(productNumbers, fixed.dwProductVersionMS, fixed.dwProductVersionLS)) {
    fixed.dwProductVersionMS = fixed.dwFileVersionMS;
    fixed.dwProductVersionLS = fixed.dwFileVersionLS;
  }
  fixed.dwSignature = VS_FFI_SIGNATURE;
  fixed.dwStrucVersion = VS_FFI_STRUCVERSION;
  fixed.dwFileFlagsMask = VS_FFI_FILEFLAGSMASK;
  fixed.dwFileOS = VOS_NT_WINDOWS32;
  fixed.dwFileType = path.size() > 3 && (path.rfind(".so") == path.size() - 3 || path.find(".so.") != std::string::npos)
                         ? VFT_DLL
                         : VFT_APP;

  std::vector<BYTE> block(kTranslationsOffset, 0);
  std::memcpy(block.data() + kFixedOffset, &fixed, sizeof fixed);
  block.resize(kTranslationsOffset + 4 * translations.size(), 0);
  const WORD count = static_cast<WORD>(translations.size());
  PutLe16(block.data() + kCountOffset, count);
  for (std::size_t i = 0; i < translations.size(); ++i) {
    const DWORD code = static_cast<DWORD>(std::strtoul(translations[i].c_str(), nullptr, 16));
    const WORD lang = static_cast<WORD>(code >> 16), codePage = static_cast<WORD>(code & 0xFFFF);
    PutLe16(block.data() + kTranslationsOffset + 4 * i, lang);
    PutLe16(block.data() + kTranslationsOffset + 4 * i + 2, codePage);
  }
  // A key written "<translation>\Key" belongs to that translation alone; a
  // plain key to every translation that does not give its own.
  const auto put = [&block](const std::string& text) {
    block.insert(block.end(), text.begin(), text.end());
    block.push_back(0);
  };
  for (const std::string& t : translations) {
    for (const auto& [key, value] : strings) {
      const std::size_t cut = key.find('\\');
      if (cut == std::string::npos) {
        bool own = false;
        for (const auto& other : strings) {
          const std::string& k = other.first;
          own |= k.size() == 9 + key.size() && k[8] == '\\' && SameText(k.substr(0, 8).c_str(), t.c_str()) &&
                 SameText(k.c_str() + 9, key.c_str());
        }
        if (own) continue;
        put(t);
        put(key);
        put(value);
      } else if (cut == 8 && SameText(key.substr(0, 8).c_str(), t.c_str())) {
        put(t);
        put(key.substr(9));
        put(value);
      }
    }
  }
  block.push_back(0);
  while (block.size() % 4) block.push_back(0);
  PutLe32(block.data(), kBlockMagic);
  PutLe32(block.data() + 4, static_cast<DWORD>(block.size()));
  return block;
}

}  // namespace

extern "C" {

DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle) {
  if (handle) *handle = 0;
  return static_cast<DWORD>(BuildBlock(fileName).size());
}

BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD, DWORD size, LPVOID data) {
  std::vector<BYTE> block = BuildBlock(fileName);
  if (block.empty()) return FALSE;
  if (!data || size < block.size()) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(data, block.data(), block.size());
  return TRUE;
}

BOOL VerQueryValueA(LPCVOID blockPtr, LPCSTR subBlock, LPVOID* buffer, UINT* length) {
  const auto* block = static_cast<const BYTE*>(blockPtr);
  const DWORD magic = block ? GetLe32(block) : 0, total = block ? GetLe32(block + 4) : 0;
  const WORD count = block && magic == kBlockMagic && total >= kTranslationsOffset ? GetLe16(block + kCountOffset) : 0;
  const std::size_t stringsOffset = kTranslationsOffset + 4u * count;
  if (!block || !subBlock || !buffer || magic != kBlockMagic || total < stringsOffset || count == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto answer = [&](const void* p, UINT len) {
    *buffer = const_cast<void*>(p);
    if (length) *length = len;
    return TRUE;
  };
  if (std::strcmp(subBlock, "\\") == 0 || subBlock[0] == 0) {
    return answer(block + kFixedOffset, sizeof(VS_FIXEDFILEINFO));
  }
  if (SameText(subBlock, "\\VarFileInfo\\Translation")) return answer(block + kTranslationsOffset, 4u * count);
  const char* prefix = "\\StringFileInfo\\";
  const std::size_t prefixLen = std::strlen(prefix);
  if (std::strlen(subBlock) > prefixLen + 9 && SameText(std::string(subBlock, prefixLen).c_str(), prefix) &&
      subBlock[prefixLen + 8] == '\\') {
    const std::string translation(subBlock + prefixLen, 8);
    const char* key = subBlock + prefixLen + 9;
    const char* p = reinterpret_cast<const char*>(block + stringsOffset);
    const char* end = reinterpret_cast<const char*>(block + total);
    // Each text is bounded by the block's end (a damaged block is not read past it).
    const auto next = [end](const char* t) -> const char* {
      const void* nul = std::memchr(t, 0, static_cast<std::size_t>(end - t));
      return nul ? static_cast<const char*>(nul) + 1 : nullptr;
    };
    while (p && p < end && *p) {
      const char* k = next(p);
      const char* value = k && k < end ? next(k) : nullptr;
      if (!value || value >= end) break;
      if (SameText(p, translation.c_str()) && SameText(k, key)) {
        return answer(value, static_cast<UINT>(std::strlen(value) + 1));
      }
      p = next(value);
    }
  }
  SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return FALSE;
}

}  // extern "C"
