// A fresh, empty machine root for one test, removed afterwards.
#pragma once

#include <string>

namespace orb::test {

class TempMachineRoot {
 public:
  TempMachineRoot();
  ~TempMachineRoot();
  TempMachineRoot(const TempMachineRoot&) = delete;
  TempMachineRoot& operator=(const TempMachineRoot&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string previous_;
  bool hadPrevious_ = false;
};

// A fresh temporary folder (not a machine root), removed afterwards.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Plants a symbolic link at a path inside the machine root (the folders
// above it made) that leads to a file of kLinkedOutSize bytes made in a
// folder outside it. The outside file's path, "" when it could not be done.
inline constexpr unsigned kLinkedOutSize = 28;
std::string PlantLinkOut(const TempMachineRoot& root, const std::string& relative, const TempDir& outside);

}  // namespace orb::test
