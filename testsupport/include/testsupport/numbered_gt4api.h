// The host-API library with its numbered calls alone, for the programs a
// test starts: while a NumberedCallsOnly lives, every program this process
// starts loads the build's gt4api_numbered (its folder ORB_GT4API_NUMBERED_DIR,
// named by the test's target) in place of the library it was linked with,
// and binds every call it imports as it loads, as the system's loader does:
// a program that needs more than the numbered calls does not start. The
// test process itself keeps the library it was started with.
#pragma once

#include <stdlib.h>
#include <sys/types.h>

#include <fstream>
#include <optional>
#include <string>

namespace orb::test {

class NumberedCallsOnly {
 public:
  NumberedCallsOnly() {
    const std::string folder = ORB_GT4API_NUMBERED_DIR;
    const char* paths = std::getenv("LD_LIBRARY_PATH");
    if (paths) savedPaths_ = paths;
    ::setenv("LD_LIBRARY_PATH", (folder + (paths && *paths ? ":" + std::string(paths) : "")).c_str(), 1);
    if (const char* bind = std::getenv("LD_BIND_NOW")) savedBind_ = bind;
    ::setenv("LD_BIND_NOW", "1", 1);
  }
  ~NumberedCallsOnly() {
    Restore("LD_LIBRARY_PATH", savedPaths_);
    Restore("LD_BIND_NOW", savedBind_);
  }
  NumberedCallsOnly(const NumberedCallsOnly&) = delete;
  NumberedCallsOnly& operator=(const NumberedCallsOnly&) = delete;

  // The host-API library the process has loaded: the file it mapped ("" when none).
  static std::string HostApiLibraryOf(pid_t pid) { return LibraryOf(pid, "libgt4api.so"); }
  // The library of that file name the process has loaded ("" when none).
  static std::string LibraryOf(pid_t pid, const std::string& name) {
    const std::string file = "/" + name;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
      const size_t at = line.find('/');
      if (at != std::string::npos && line.size() >= file.size() &&
          line.compare(line.size() - file.size(), file.size(), file) == 0)
        return line.substr(at);
    }
    return "";
  }
  // Whether that is the library with the numbered calls alone.
  static bool LoadedIn(pid_t pid) {
    return HostApiLibraryOf(pid) == std::string(ORB_GT4API_NUMBERED_DIR) + "/libgt4api.so";
  }

 private:
  static void Restore(const char* name, const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  std::optional<std::string> savedPaths_, savedBind_;
};

}  // namespace orb::test
