// Who holds the adapter setup's lock (its instance registry "ORBSET"), for
// the machine's programs that meet it held: the program's name and process,
// as "orb-control (process 1234)", or "" when the lock is free. Header only;
// its user links the setup library.
#pragma once

#include <fstream>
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
  // The name it was started under, without its folders.
  std::ifstream in("/proc/" + std::to_string(holder) + "/cmdline", std::ios::binary);
  std::string name;
  std::getline(in, name, '\0');
  const size_t folder = name.find_last_of("/\\");
  if (folder != std::string::npos) name.erase(0, folder + 1);
  return (name.empty() ? std::string("a program that has ended") : name) + " (process " + std::to_string(holder) + ")";
}

}  // namespace orb::host
