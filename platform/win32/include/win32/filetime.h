// Times of day in Windows form: FILETIME (100 ns units since 1601-01-01 UTC)
// and SYSTEMTIME, on the machine's one clock (orb::clk::WallMs), so that
// virtual time in tests moves them too. Local time is the host's time zone.
#pragma once

#include <cstdint>

#include "win32/types.h"

extern "C" {
void GetSystemTime(SYSTEMTIME* time);
void GetLocalTime(SYSTEMTIME* time);
void GetSystemTimeAsFileTime(FILETIME* time);
BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime);
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, FILETIME* fileTime);
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime);
BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, FILETIME* fileTime);
LONG CompareFileTime(const FILETIME* a, const FILETIME* b);
}

namespace orb::win32 {

// 100 ns units between 1601-01-01 and 1970-01-01.
inline constexpr std::int64_t kFileTimeUnixEpoch = 116444736000000000LL;

inline std::int64_t WallMsToFileTime(std::int64_t ms) { return ms * 10000 + kFileTimeUnixEpoch; }
inline std::int64_t FileTimeToWallMs(std::int64_t ft) { return (ft - kFileTimeUnixEpoch) / 10000; }

inline std::int64_t FileTimeValue(const FILETIME& ft) {
  return static_cast<std::int64_t>((static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}
inline FILETIME MakeFileTime(std::int64_t value) {
  auto v = static_cast<std::uint64_t>(value);
  return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
}

}  // namespace orb::win32
