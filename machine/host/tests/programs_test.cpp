// The default machine's programs in its install directory: links to this
// build's programs, a file of the machine left as it is, a link to another
// build renewed.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "host/host.h"
#include "testsupport/machine_root.h"
#include "win32/machine_paths.h"

namespace {

std::string Installed(const std::string& file) {
  return orb::machine::MapPathEx(std::string(orb::machine::kInstallDirectory) + "\\" + file, false).host;
}

std::string LinkTarget(const std::string& path) {
  char target[4096];
  const ssize_t n = readlink(path.c_str(), target, sizeof target);
  return n > 0 ? std::string(target, static_cast<size_t>(n)) : "";
}

TEST(DefaultMachinePrograms, AreLinkedIntoTheInstallDirectory) {
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(orb::machine::EnsureLayout());
  // A file of the machine under one name, a link to another build under another.
  const std::string kept = Installed("PortGaug.exe");
  { std::ofstream(kept) << "the machine's own"; }
  const std::string stale = Installed("ModemVw.exe");
  ASSERT_EQ(symlink("/another/build/of/it", stale.c_str()), 0);

  ASSERT_TRUE(orb::host::InstallPrograms());
  for (const char* program : {"GT4Scope", "EchoBench", "PortProbe", "ModemVw"}) {
    SCOPED_TRACE(program);
    const std::string target = LinkTarget(Installed(std::string(program) + ".exe"));
    ASSERT_FALSE(target.empty()) << "a link";
    EXPECT_EQ(target[0], '/');
    EXPECT_EQ(target.substr(target.rfind('/') + 1), program) << "this build's program: " << target;
  }
  struct stat st;
  ASSERT_EQ(lstat(kept.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode)) << "a file of the machine stays";
  std::stringstream text;
  text << std::ifstream(kept).rdbuf();
  EXPECT_EQ(text.str(), "the machine's own");

  // Installed again: nothing changes.
  const std::string before = LinkTarget(Installed("GT4Scope.exe"));
  EXPECT_TRUE(orb::host::InstallPrograms());
  EXPECT_EQ(LinkTarget(Installed("GT4Scope.exe")), before);
}

}  // namespace
