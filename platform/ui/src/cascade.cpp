// Where top-level windows made at the default place open: one cascade for
// the whole machine, as the programs are processes of their own. The last
// place given is kept in the machine root's "ui/cascade" ("x y"), read and
// written under an advisory lock on the file, so that two programs starting
// together take two places; the file is in the root like the window
// system's sockets, so every program of the machine shares it whatever
// display shows it, and a test's fresh root starts a fresh cascade. Where
// the file cannot be used, the process keeps its own cascade.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <mutex>

#include "internal.h"
#include "win32/machine_paths.h"

namespace orb::ui {

namespace {

constexpr POINT kFirst{40, 40};  // the first place, a little off the screen's corner

std::mutex g_mx;
POINT g_last{-1, -1};  // this process's own last place, where the file cannot be used

// The last place the file keeps; false when it keeps none that lies on the screen.
bool ReadLast(int fd, POINT* last) {
  char text[32] = "";
  const ssize_t n = ::pread(fd, text, sizeof text - 1, 0);
  if (n <= 0) return false;
  text[n] = 0;
  long x = -1, y = -1;
  char rest = 0;
  if (std::sscanf(text, "%ld %ld %c", &x, &y, &rest) != 2) return false;
  if (x < 0 || y < 0 || x >= GetSystemMetrics(SM_CXSCREEN) || y >= GetSystemMetrics(SM_CYSCREEN)) return false;
  *last = POINT{static_cast<LONG>(x), static_cast<LONG>(y)};
  return true;
}

void WriteLast(int fd, POINT p) {
  char text[32];
  const int n = std::snprintf(text, sizeof text, "%ld %ld\n", static_cast<long>(p.x), static_cast<long>(p.y));
  if (::pwrite(fd, text, static_cast<size_t>(n), 0) == n) (void)::ftruncate(fd, n);
}

// The place after `last` for a window of `size`: a caption and a sizing
// frame right and down, or the first place again when the window would
// leave the screen there (or there is no last place).
POINT Next(bool hasLast, POINT last, SIZE size) {
  const int step = GetSystemMetrics(SM_CYCAPTION) + GetSystemMetrics(SM_CYFRAME);
  if (!hasLast) return kFirst;
  const POINT p{last.x + step, last.y + step};
  if (p.x + size.cx > GetSystemMetrics(SM_CXSCREEN) || p.y + size.cy > GetSystemMetrics(SM_CYSCREEN)) return kFirst;
  return p;
}

}  // namespace

POINT NextCascadePlace(SIZE size) {
  std::lock_guard<std::mutex> l(g_mx);
  const int fd = orb::machine::OpenRootFile("ui/cascade", O_RDWR | O_CREAT, 0600);
  struct stat st {};
  if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || ::flock(fd, LOCK_EX) != 0) {
    if (fd >= 0) ::close(fd);
    g_last = Next(g_last.x >= 0, g_last, size);
    return g_last;
  }
  POINT last{};
  const bool hasLast = ReadLast(fd, &last);
  const POINT p = Next(hasLast, last, size);
  WriteLast(fd, p);
  ::close(fd);  // and the lock with it
  return p;
}

}  // namespace orb::ui
