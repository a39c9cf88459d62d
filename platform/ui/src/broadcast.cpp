// Registered messages broadcast to the windows of every process of the
// machine: each process that has windows listens on a datagram socket in
// the machine root's "ui" folder.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <thread>

#include "internal.h"
#include "win32/machine.h"
#include "win32/machine_paths.h"

namespace orb::ui {

namespace {

constexpr char kMagic[4] = {'O', 'R', 'B', 'W'};

std::string Folder() { return orb::machine::Root() + "/ui"; }

struct Listener {
  int fd = -1;
  std::string path;
  ~Listener() {
    if (fd >= 0) {
      ::close(fd);
      ::unlink(path.c_str());
    }
  }
};
Listener g_listener;
std::once_flag g_once;

bool MakeAddress(const std::string& path, sockaddr_un* a) {
  std::memset(a, 0, sizeof *a);
  a->sun_family = AF_UNIX;
  if (path.size() >= sizeof a->sun_path) return false;
  std::memcpy(a->sun_path, path.c_str(), path.size() + 1);
  return true;
}

void Serve(int fd) {
  unsigned char buf[512];
  for (;;) {
    ssize_t n = ::recv(fd, buf, sizeof buf - 1, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Checked before use: magic, two 8-byte parameters, a name of 1..255 characters.
    if (n < 4 + 16 + 2 || std::memcmp(buf, kMagic, 4) != 0) continue;
    buf[n] = 0;
    const char* name = reinterpret_cast<const char*>(buf + 20);
    size_t len = strnlen(name, static_cast<size_t>(n - 20));
    if (len == 0 || len > 255 || static_cast<ssize_t>(20 + len) >= n + 1) continue;
    std::uint64_t wp, lp;
    std::memcpy(&wp, buf + 4, 8);
    std::memcpy(&lp, buf + 12, 8);
    UINT msg = RegisterWindowMessageA(name);
    for (HWND t : TopLevelWindows()) PostMessageA(t, msg, static_cast<WPARAM>(wp), static_cast<LPARAM>(lp));
  }
}

}  // namespace

void StartBroadcastListener() {
  std::call_once(g_once, [] {
    std::string dir = Folder();
    // The root's own folder, made for its owner (a link planted there is not followed).
    const int folder = orb::machine::OpenRootFolder("ui", true);
    if (folder < 0) return;
    ::close(folder);
    std::string path = dir + "/" + std::to_string(::getpid()) + ".sock";
    sockaddr_un a;
    if (!MakeAddress(path, &a)) return;
    int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    ::unlink(path.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd);
      return;
    }
    g_listener.fd = fd;
    g_listener.path = path;
    std::thread(Serve, fd).detach();
  });
}

// Sends a registered message to the windows of the other processes.
void BroadcastToOtherProcesses(UINT msg, WPARAM wp, LPARAM lp) {
  std::string name = RegisteredMessageName(msg);
  if (name.empty()) return;
  std::string dir = Folder();
  const int folder = orb::machine::OpenRootFolder("ui", false);
  DIR* d = folder >= 0 ? ::fdopendir(folder) : nullptr;
  if (!d) {
    if (folder >= 0) ::close(folder);
    return;
  }
  unsigned char buf[4 + 16 + 256];
  std::memcpy(buf, kMagic, 4);
  std::uint64_t w = wp, l = static_cast<std::uint64_t>(lp);
  std::memcpy(buf + 4, &w, 8);
  std::memcpy(buf + 12, &l, 8);
  size_t len = std::min<size_t>(name.size(), 255);
  std::memcpy(buf + 20, name.data(), len);
  buf[20 + len] = 0;
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    ::closedir(d);
    return;
  }
  std::string mine = std::to_string(::getpid()) + ".sock";
  while (dirent* e = ::readdir(d)) {
    std::string f = e->d_name;
    if (f.size() < 6 || f.compare(f.size() - 5, 5, ".sock") != 0 || f == mine) continue;
    struct stat st;  // the listeners' sockets only, never a link to another one
    if (::fstatat(folder, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISSOCK(st.st_mode)) continue;
    sockaddr_un a;
    if (!MakeAddress(dir + "/" + f, &a)) continue;
    if (::sendto(fd, buf, 21 + len, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 &&
        (errno == ECONNREFUSED || errno == ENOENT))
      ::unlink((dir + "/" + f).c_str());  // a process that is gone
  }
  ::close(fd);
  ::closedir(d);
}

}  // namespace orb::ui
