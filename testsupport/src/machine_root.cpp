#include "testsupport/machine_root.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "win32/machine.h"

namespace orb::test {
namespace {

std::string MakeTemp(const char* prefix) {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/" + prefix + "XXXXXX";
  if (!mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

}  // namespace

TempMachineRoot::TempMachineRoot() : path_(MakeTemp("orbroot-")) {
  if (const char* v = std::getenv(orb::machine::kRootVariable)) {
    previous_ = v;
    hadPrevious_ = true;
  }
  setenv(orb::machine::kRootVariable, path_.c_str(), 1);
}

TempMachineRoot::~TempMachineRoot() {
  // Its databases stay open in this process otherwise (a test program
  // repeated in one process would gather every earlier root's).
  orb::machine::CloseRoot(path_);
  if (hadPrevious_) {
    setenv(orb::machine::kRootVariable, previous_.c_str(), 1);
  } else {
    unsetenv(orb::machine::kRootVariable);
  }
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

TempDir::TempDir() : path_(MakeTemp("orbtmp-")) {}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

std::string PlantLinkOut(const TempMachineRoot& root, const std::string& relative, const TempDir& outside) {
  const std::string target = outside.path() + "/target";
  std::ofstream(target) << std::string(kLinkedOutSize - 1, 'x') << '\n';
  const std::filesystem::path link = root.path() + "/" + relative;
  std::error_code ec;
  std::filesystem::create_directories(link.parent_path(), ec);
  return ::symlink(target.c_str(), link.c_str()) == 0 ? target : std::string();
}

}  // namespace orb::test
