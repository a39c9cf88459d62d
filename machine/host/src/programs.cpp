// The default machine's programs in its install directory, as an
// installation leaves them. This build's programs are linked there, not
// copied: each one runs where the build put it, beside its resource
// libraries, and the install directory's name starts what was built last.
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "host/host.h"
#include "host_internal.h"
#include "win32/machine_paths.h"

namespace orb::host {
namespace {

// The programs of this build: Windows file name -> the build's program.
struct BuiltProgram {
  const char* file;
  const char* program;
};
const BuiltProgram kBuiltPrograms[] = {
#include "host_programs.inc"
    {nullptr, nullptr}};

// Where the link at `path` leads ("" when it is no link).
std::string LinkTarget(const std::string& path) {
  char target[4096];
  const ssize_t n = readlink(path.c_str(), target, sizeof target);
  return n > 0 && static_cast<size_t>(n) < sizeof target ? std::string(target, static_cast<size_t>(n)) : "";
}

}  // namespace

bool InstallPrograms() {
  bool ok = true;
  for (const BuiltProgram& p : kBuiltPrograms) {
    if (p.file == nullptr) continue;
    const std::string windows = std::string(orb::machine::kInstallDirectory) + "\\" + p.file;
    const orb::machine::MappedPath at = orb::machine::MapPathEx(windows, false);
    if (!at) {
      detail::Say("program %s cannot be installed (error %lu)\n", windows.c_str(), static_cast<unsigned long>(at.error));
      ok = false;
      continue;
    }
    struct stat st;
    if (lstat(at.host.c_str(), &st) == 0) {
      if (!S_ISLNK(st.st_mode) || LinkTarget(at.host) == p.program) continue;  // a file of the machine stays
      if (unlink(at.host.c_str()) != 0) {
        detail::Say("program %s cannot be renewed\n", windows.c_str());
        ok = false;
        continue;
      }
    }
    if (symlink(p.program, at.host.c_str()) != 0) {
      detail::Say("program %s cannot be installed\n", windows.c_str());
      ok = false;
      continue;
    }
    detail::Say("default machine: program %s installed (this build's %s%s)\n", windows.c_str(), p.program,
                ::access(p.program, X_OK) == 0 ? "" : ", not built yet");
  }
  return ok;
}

}  // namespace orb::host
