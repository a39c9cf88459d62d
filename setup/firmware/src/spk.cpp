#include "firmware/spk.h"

#include <cstring>
#include <new>

#include "bytes/bytes.h"
#include "bytes/text_case.h"
#include "firmware/lzhuf.h"
#include "win32/error.h"

namespace {

// t[0] is the byte-at-a-time table; t[k][b] is the CRC of byte b followed by k zero
// bytes, so that eight bytes are folded in at once.
struct CrcTable {
  WORD t[8][256];
  CrcTable() {
    for (unsigned i = 0; i < 256; ++i) {
      unsigned c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xA001u : c >> 1;
      t[0][i] = static_cast<WORD>(c);
    }
    for (unsigned i = 0; i < 256; ++i)
      for (int k = 1; k < 8; ++k) t[k][i] = static_cast<WORD>((t[k - 1][i] >> 8) ^ t[0][t[k - 1][i] & 0xFF]);
  }
};
const CrcTable kCrc;

const char kMagic[5] = {'S', 'P', 'K', '0', '\0'};

using orb::bytes::GetLe16;
using orb::bytes::GetLe32;
using orb::bytes::PutLe16;
using orb::bytes::PutLe32;

bool PlainChar(unsigned char c) {
  if (c < 0x20 || c == 0x7F) return false;
  return std::strchr("\\/:.*?\"<>|", c) == nullptr;
}

bool PlainText(const std::string& ext) {
  if (ext.size() > 3) return false;
  for (unsigned char c : ext)
    if (!PlainChar(c)) return false;
  return true;
}

// Position of the dot that starts the last component's extension, or npos.
size_t ExtensionDot(const std::string& path) {
  size_t sep = path.find_last_of("\\/:");
  size_t dot = path.rfind('.');
  if (dot == std::string::npos || (sep != std::string::npos && dot < sep)) return std::string::npos;
  return dot;
}

bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (orb::bytes::Upper(a[i]) != orb::bytes::Upper(b[i])) return false;
  }
  return true;
}

}  // namespace

WORD SPKCrc16(WORD crc, const BYTE* data, size_t size) {
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    const BYTE* p = data + i;
    crc = static_cast<WORD>(kCrc.t[7][(crc ^ p[0]) & 0xFF] ^ kCrc.t[6][((crc >> 8) ^ p[1]) & 0xFF] ^
                            kCrc.t[5][p[2]] ^ kCrc.t[4][p[3]] ^ kCrc.t[3][p[4]] ^ kCrc.t[2][p[5]] ^
                            kCrc.t[1][p[6]] ^ kCrc.t[0][p[7]]);
  }
  for (; i < size; ++i) crc = static_cast<WORD>((crc >> 8) ^ kCrc.t[0][(crc ^ data[i]) & 0xFF]);
  return crc;
}

BOOL SPKIsContainerData(const BYTE* data, size_t size) {
  return size >= SPK_HEADER_SIZE && std::memcmp(data, kMagic, sizeof kMagic) == 0;
}

BOOL SPKPlainExtension(const CHAR field[4]) {
  for (int i = 0; i < 4; ++i) {
    if (field[i] == '\0') return TRUE;
    if (!PlainChar(static_cast<unsigned char>(field[i]))) return FALSE;
  }
  return FALSE;  // not terminated
}

DWORD SPKReadHeader(const BYTE* data, size_t size, SPK_HEADER* header) {
  if (!SPKIsContainerData(data, size)) return SPK_ERR_NOT_CONTAINER;
  SPK_HEADER h{};
  std::memcpy(h.Magic, data, 5);
  std::memcpy(h.Extension, data + 5, 4);
  h.Size = GetLe32(data + 9);
  h.Crc = GetLe16(data + 13);
  h.Method = data[15];
  std::memcpy(h.Reserved, data + 16, 7);
  if (header) *header = h;
  if (!SPKPlainExtension(h.Extension) || h.Size > SPK_MAX_SIZE || h.Method > SPK_METHOD_STORED)
    return SPK_ERR_DAMAGED;
  return 0;
}

void SPKWriteHeader(const SPK_HEADER& h, BYTE out[SPK_HEADER_SIZE]) {
  std::memset(out, 0, SPK_HEADER_SIZE);
  std::memcpy(out, kMagic, 5);
  std::memcpy(out + 5, h.Extension, 4);
  PutLe32(out + 9, h.Size);
  PutLe16(out + 13, h.Crc);
  out[15] = h.Method;
}

DWORD SPKCompress(const BYTE* data, size_t size, const char* extension, std::vector<BYTE>* container,
                  SPK_PROGRESS progress) {
  std::string ext = extension ? extension : "";
  if (!PlainText(ext)) return ERROR_INVALID_NAME;
  if (size > SPK_MAX_SIZE) return ERROR_BAD_LENGTH;
  SPK_HEADER h{};
  std::memcpy(h.Magic, kMagic, 5);
  std::memcpy(h.Extension, ext.c_str(), ext.size());
  h.Size = static_cast<DWORD>(size);
  h.Crc = SPKCrc16(0, data, size);
  h.Method = SPK_METHOD_LZHUF;
  try {
    container->assign(SPK_HEADER_SIZE, 0);
    DWORD status = LZHEncode(data, size, container, progress);
    if (status != 0) return status;
    if (container->size() - SPK_HEADER_SIZE >= size) {
      container->resize(SPK_HEADER_SIZE);
      container->insert(container->end(), data, data + size);
      h.Method = SPK_METHOD_STORED;
    }
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  SPKWriteHeader(h, container->data());
  return 0;
}

DWORD SPKExpand(const BYTE* container, size_t size, std::vector<BYTE>* data, SPK_HEADER* header,
                SPK_PROGRESS progress) {
  SPK_HEADER h{};
  data->clear();
  DWORD status = SPKReadHeader(container, size, &h);
  if (header && status != SPK_ERR_NOT_CONTAINER) *header = h;
  if (status != 0) return status;
  const BYTE* payload = container + SPK_HEADER_SIZE;
  size_t payloadSize = size - SPK_HEADER_SIZE;
  if (h.Method == SPK_METHOD_STORED) {
    if (payloadSize != h.Size) return SPK_ERR_DAMAGED;
    try {
      data->assign(payload, payload + payloadSize);
    } catch (const std::bad_alloc&) {
      return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (progress) progress(h.Size, h.Size);
  } else {
    status = LZHDecode(payload, payloadSize, h.Size, data, progress);
    if (status != 0) return status;
  }
  return SPKCrc16(0, data->data(), data->size()) == h.Crc ? 0 : SPK_ERR_CRC;
}

std::string SPKPathExtension(const std::string& path) {
  size_t dot = ExtensionDot(path);
  return dot == std::string::npos ? std::string() : path.substr(dot + 1);
}

DWORD SPKContainerPath(const std::string& path, std::string* out) {
  size_t dot = ExtensionDot(path);
  std::string base = dot == std::string::npos ? path : path.substr(0, dot);
  std::string ext = dot == std::string::npos ? std::string() : path.substr(dot + 1);
  if (!PlainText(ext)) return ERROR_INVALID_NAME;
  std::string mapped = ext.size() < 3 ? "~" + ext : "~" + ext.substr(1);
  std::string result = base + "." + mapped;
  if (SameName(result, path)) return ERROR_INVALID_NAME;
  *out = result;
  return 0;
}

DWORD SPKExpandedPath(const std::string& path, const CHAR extension[4], std::string* out) {
  if (!SPKPlainExtension(extension)) return ERROR_INVALID_NAME;
  size_t dot = ExtensionDot(path);
  std::string base = dot == std::string::npos ? path : path.substr(0, dot);
  std::string result = extension[0] ? base + "." + extension : base;
  if (result.empty() || SameName(result, path)) return ERROR_INVALID_NAME;
  *out = result;
  return 0;
}
