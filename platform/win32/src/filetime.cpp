#include "win32/filetime.h"

#include <ctime>

#include "win32/clock.h"
#include "win32/error.h"

namespace orb::win32 {
namespace {

constexpr std::int64_t kUnitsPerMs = 10000;
constexpr std::int64_t kMsPerDay = 86400000;
constexpr std::int64_t kDays1601To1970 = 134774;

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<std::int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

unsigned DaysInMonth(unsigned y, unsigned m) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return (m == 2 && IsLeap(y)) ? 29 : days[m - 1];
}

void ToSystemTime(std::int64_t ft, SYSTEMTIME* st) {
  std::int64_t ms = ft / kUnitsPerMs;
  std::int64_t days = ms / kMsPerDay;
  std::int64_t rest = ms % kMsPerDay;
  std::int64_t y;
  unsigned m, d;
  CivilFromDays(days - kDays1601To1970, y, m, d);
  st->wYear = static_cast<WORD>(y);
  st->wMonth = static_cast<WORD>(m);
  st->wDay = static_cast<WORD>(d);
  st->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  st->wHour = static_cast<WORD>(rest / 3600000);
  st->wMinute = static_cast<WORD>(rest / 60000 % 60);
  st->wSecond = static_cast<WORD>(rest / 1000 % 60);
  st->wMilliseconds = static_cast<WORD>(rest % 1000);
}

// Offset of local time from UTC, in seconds, at a moment (seconds since 1970).
long LocalOffset(std::int64_t unixSeconds) {
  time_t t = static_cast<time_t>(unixSeconds);
  struct tm tm;
  if (!localtime_r(&t, &tm)) return 0;
  return tm.tm_gmtoff;
}

}  // namespace
}  // namespace orb::win32

using namespace orb::win32;

extern "C" void GetSystemTimeAsFileTime(FILETIME* time) {
  if (time) *time = MakeFileTime(WallMsToFileTime(orb::clk::WallMs()));
}

extern "C" void GetSystemTime(SYSTEMTIME* time) {
  if (time) ToSystemTime(WallMsToFileTime(orb::clk::WallMs()), time);
}

extern "C" void GetLocalTime(SYSTEMTIME* time) {
  if (!time) return;
  std::int64_t ms = orb::clk::WallMs();
  ms += static_cast<std::int64_t>(LocalOffset(ms / 1000)) * 1000;
  ToSystemTime(WallMsToFileTime(ms), time);
}

extern "C" BOOL FileTimeToSystemTime(const FILETIME* fileTime, SYSTEMTIME* systemTime) {
  if (!fileTime || !systemTime || FileTimeValue(*fileTime) < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ToSystemTime(FileTimeValue(*fileTime), systemTime);
  return TRUE;
}

extern "C" BOOL SystemTimeToFileTime(const SYSTEMTIME* st, FILETIME* fileTime) {
  if (!st || !fileTime || st->wYear < 1601 || st->wYear > 30827 || st->wMonth < 1 || st->wMonth > 12 ||
      st->wDay < 1 || st->wDay > DaysInMonth(st->wYear, st->wMonth) || st->wHour > 23 || st->wMinute > 59 ||
      st->wSecond > 59 || st->wMilliseconds > 999) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::int64_t days = DaysFromCivil(st->wYear, st->wMonth, st->wDay) + kDays1601To1970;
  std::int64_t ms = days * kMsPerDay + st->wHour * 3600000LL + st->wMinute * 60000LL + st->wSecond * 1000LL +
                    st->wMilliseconds;
  *fileTime = MakeFileTime(ms * kUnitsPerMs);
  return TRUE;
}

extern "C" BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, FILETIME* localFileTime) {
  if (!fileTime || !localFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::int64_t v = FileTimeValue(*fileTime);
  long offset = LocalOffset(FileTimeToWallMs(v) / 1000);
  *localFileTime = MakeFileTime(v + static_cast<std::int64_t>(offset) * 1000 * kUnitsPerMs);
  return TRUE;
}

extern "C" BOOL LocalFileTimeToFileTime(const FILETIME* localFileTime, FILETIME* fileTime) {
  if (!fileTime || !localFileTime) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::int64_t v = FileTimeValue(*localFileTime);
  long offset = LocalOffset(FileTimeToWallMs(v) / 1000);
  *fileTime = MakeFileTime(v - static_cast<std::int64_t>(offset) * 1000 * kUnitsPerMs);
  return TRUE;
}

extern "C" LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
  std::int64_t x = FileTimeValue(*a), y = FileTimeValue(*b);
  return x < y ? -1 : (x > y ? 1 : 0);
}
