#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "firmware/spk.h"
#include "testsupport/machine_root.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<BYTE>;

class Spk0Program : public ::testing::Test {
 protected:
  orb::test::TempDir dir;

  std::string Path(const std::string& name) const { return dir.path() + "/" + name; }

  void Write(const std::string& name, const Bytes& bytes) const {
    std::ofstream out(Path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  Bytes Read(const std::string& name) const {
    std::ifstream in(Path(name), std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  bool Exists(const std::string& name) const { return fs::exists(Path(name)); }

  // Exit status of the program.
  int Run(const std::string& args) const {
    std::string cmd = std::string("'") + SPK0_PROGRAM + "' " + args + " >/dev/null 2>&1";
    int rc = std::system(cmd.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  }
};

Bytes Image(size_t n) {
  Bytes b;
  for (size_t i = 0; b.size() < n; ++i) {
    std::string s = "@(#)ORBOS KERNEL VERSION 4." + std::to_string(i % 10) + " ON K510 ";
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(static_cast<BYTE>(i * 31));
  }
  b.resize(n);
  return b;
}

TEST_F(Spk0Program, CompressThenExpandRestoresNameContentsAndTime) {
  Bytes image = Image(70000);
  Write("CVNPPR.BIN", image);
  auto when = fs::file_time_type::clock::now() - std::chrono::hours(48);
  fs::last_write_time(Path("CVNPPR.BIN"), when);

  ASSERT_EQ(Run("compress '" + Path("CVNPPR.BIN") + "'"), 0);
  ASSERT_TRUE(Exists("CVNPPR.~IN"));
  Bytes container = Read("CVNPPR.~IN");
  EXPECT_LT(container.size(), image.size() / 4);
  EXPECT_EQ(fs::last_write_time(Path("CVNPPR.~IN")), when);

  fs::remove(Path("CVNPPR.BIN"));
  ASSERT_EQ(Run("expand '" + Path("CVNPPR.~IN") + "'"), 0);
  EXPECT_EQ(Read("CVNPPR.BIN"), image);
  EXPECT_EQ(fs::last_write_time(Path("CVNPPR.BIN")), when);
}

TEST_F(Spk0Program, EmptyFileGivesTheHeaderAloneAndComesBack) {
  Write("FW", {});
  ASSERT_EQ(Run("compress '" + Path("FW") + "'"), 0);
  EXPECT_EQ(Read("FW.~").size(), SPK_HEADER_SIZE);
  fs::remove(Path("FW"));
  ASSERT_EQ(Run("expand '" + Path("FW.~") + "'"), 0);
  ASSERT_TRUE(Exists("FW"));
  EXPECT_TRUE(Read("FW").empty());
}

TEST_F(Spk0Program, ExistingOutputNeedsForce) {
  Write("FW.C", Image(1000));
  Write("FW.~C", {'o', 'l', 'd'});
  EXPECT_EQ(Run("compress '" + Path("FW.C") + "'"), 1);
  EXPECT_EQ(Read("FW.~C"), (Bytes{'o', 'l', 'd'}));
  EXPECT_EQ(Run("compress -f '" + Path("FW.C") + "'"), 0);
  Bytes out;
  Bytes c = Read("FW.~C");
  EXPECT_EQ(SPKExpand(c.data(), c.size(), &out, nullptr), 0u);
  EXPECT_EQ(out, Image(1000));
}

// An output name taken by a link that leads nowhere exists as a name: it
// needs -f, and -f replaces the link itself, never writing through it.
TEST_F(Spk0Program, DanglingLinkOutputIsReplacedWithForce) {
  Write("FW.C", Image(1000));
  fs::create_symlink(Path("elsewhere"), Path("FW.~C"));
  EXPECT_EQ(Run("compress '" + Path("FW.C") + "'"), 1);
  EXPECT_TRUE(fs::is_symlink(Path("FW.~C")));
  ASSERT_EQ(Run("compress -f '" + Path("FW.C") + "'"), 0);
  EXPECT_FALSE(fs::is_symlink(Path("FW.~C")));
  EXPECT_FALSE(Exists("elsewhere"));
  Bytes out;
  Bytes c = Read("FW.~C");
  EXPECT_EQ(SPKExpand(c.data(), c.size(), &out, nullptr), 0u);
  EXPECT_EQ(out, Image(1000));
}

TEST_F(Spk0Program, RefusesWhatItMustNotTouch) {
  // A container is not compressed again.
  Write("A.BIN", Image(500));
  ASSERT_EQ(Run("compress '" + Path("A.BIN") + "'"), 0);
  fs::rename(Path("A.~IN"), Path("B.BIN"));
  EXPECT_EQ(Run("compress '" + Path("B.BIN") + "'"), 1);
  EXPECT_FALSE(Exists("B.~IN"));
  // An image that is not a container is reported and nothing is written.
  Write("C.~IN", Image(500));
  EXPECT_EQ(Run("expand '" + Path("C.~IN") + "'"), 1);
  EXPECT_FALSE(Exists("C.BIN"));
  // A missing source.
  EXPECT_EQ(Run("expand '" + Path("none.~IN") + "'"), 1);
  EXPECT_EQ(Run("frobnicate '" + Path("A.BIN") + "'"), 2);
}

TEST_F(Spk0Program, DamagedContainerLeavesNoOutputButCrcMismatchKeepsIt) {
  Write("D.BIN", Image(20000));
  ASSERT_EQ(Run("compress '" + Path("D.BIN") + "'"), 0);
  fs::remove(Path("D.BIN"));
  Bytes container = Read("D.~IN");

  Bytes cut(container.begin(), container.begin() + container.size() / 2);
  Write("D.~IN", cut);
  EXPECT_EQ(Run("expand '" + Path("D.~IN") + "'"), 1);
  EXPECT_FALSE(Exists("D.BIN"));

  Bytes wrongCrc = container;
  wrongCrc[13] ^= 0xFF;
  Write("D.~IN", wrongCrc);
  EXPECT_EQ(Run("expand '" + Path("D.~IN") + "'"), 1);
  ASSERT_TRUE(Exists("D.BIN"));
  EXPECT_EQ(Read("D.BIN"), Image(20000));
}

}  // namespace
