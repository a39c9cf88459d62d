// Byte order: reading and writing 16- and 32-bit values in big- or
// little-endian order, wherever bytes cross a boundary (board memory, files,
// registry values, frames on a line, records between processes).
//
// Every value is taken apart and put together byte by byte, so the host's own
// order, the buffer's alignment and the type of the bytes' owner never
// matter. The functions are constexpr and include nothing: the lowest floor
// of the tree can use them.
#pragma once

namespace orb::bytes {

using u8 = unsigned char;
using u16 = unsigned short;
using u32 = unsigned int;

static_assert(sizeof(u16) == 2 && sizeof(u32) == 4, "16- and 32-bit unsigned types expected");

// ---- big-endian (network order; board words) ------------------------------------
constexpr u16 GetBe16(const u8* p) noexcept { return static_cast<u16>(static_cast<u16>(p[0]) << 8 | p[1]); }
constexpr u32 GetBe32(const u8* p) noexcept {
  return static_cast<u32>(p[0]) << 24 | static_cast<u32>(p[1]) << 16 | static_cast<u32>(p[2]) << 8 | p[3];
}
constexpr void PutBe16(u8* p, u16 v) noexcept {
  p[0] = static_cast<u8>(v >> 8);
  p[1] = static_cast<u8>(v);
}
constexpr void PutBe32(u8* p, u32 v) noexcept {
  p[0] = static_cast<u8>(v >> 24);
  p[1] = static_cast<u8>(v >> 16);
  p[2] = static_cast<u8>(v >> 8);
  p[3] = static_cast<u8>(v);
}

// ---- little-endian (files and registry values of the platform) -------------------
constexpr u16 GetLe16(const u8* p) noexcept { return static_cast<u16>(p[0] | static_cast<u16>(p[1]) << 8); }
constexpr u32 GetLe32(const u8* p) noexcept {
  return p[0] | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 | static_cast<u32>(p[3]) << 24;
}
constexpr void PutLe16(u8* p, u16 v) noexcept {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
}
constexpr void PutLe32(u8* p, u32 v) noexcept {
  p[0] = static_cast<u8>(v);
  p[1] = static_cast<u8>(v >> 8);
  p[2] = static_cast<u8>(v >> 16);
  p[3] = static_cast<u8>(v >> 24);
}

}  // namespace orb::bytes
