// Who holds the adapter setup's lock (its instance registry "ORBSET"), for
// the machine's programs that meet it held: the program's name and process,
// as "orb-control (process 1234)", or "" when the lock is free. Header only;
// its user links the setup library.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "setuplib/inst.h"

namespace orb::host {

inline std::string SetupLockHolder() {
  INST_HANDLE h = INSTOpen("ORBSET");
  if (h == nullptr) return "";
  DWORD holder = 0;
  if (!INSTQueryHolder(h, &holder, nullptr)) holder = 0;
  INSTClose(h);
  if (holder == 0) return "";
  // The name it was started under, without its folders. Read without a
  // stream: the holder may end meanwhile, and a stream throws on that read.
  std::string name;
  const int fd = ::open(("/proc/" + std::to_string(holder) + "/cmdline").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char text[4096];
    ssize_t got;
    do got = ::read(fd, text, sizeof text - 1);
    while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got > 0) name.assign(text, ::strnlen(text, static_cast<size_t>(got)));
  }
  const size_t folder = name.find_last_of("/\\");
  if (folder != std::string::npos) name.erase(0, folder + 1);
  return (name.empty() ? std::string("a program that has ended") : name) + " (process " + std::to_string(holder) + ")";
}

}  // namespace orb::host
