// The file object: open styles, reads and their short flag, seek and size.
#include "engine/raw_file.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/machine_root.h"
#include "win32/machine_paths.h"

namespace orb::analyzer {
namespace {

class RawFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(machine::EnsureLayout()); }
  orb::test::TempMachineRoot root;
};

TEST_F(RawFileTest, WritesReadsAndTellsAShortRead) {
  RawFile out("C:\\WINNT\\raw.bin", OF_CREATE | OF_WRITE, OF_SHARE_DENY_WRITE);
  ASSERT_TRUE(out.IsOpen());
  EXPECT_FALSE(out.Short());
  EXPECT_EQ(out.Path(), "C:\\WINNT\\raw.bin");
  EXPECT_EQ(out.Write("0123456789", 10), 10u);
  EXPECT_EQ(out.Write(nullptr, 4), 0u);
  EXPECT_EQ(out.Size(), 10u);
  // Already open: nothing changes, not even the styles.
  EXPECT_TRUE(out.Open("C:\\WINNT\\other.bin", OF_READ, OF_SHARE_DENY_NONE));
  EXPECT_EQ(out.Path(), "C:\\WINNT\\raw.bin");
  EXPECT_EQ(out.Mode(), static_cast<UINT>(OF_CREATE | OF_WRITE));
  out.Close();
  EXPECT_TRUE(out.Short());
  EXPECT_EQ(out.Size(), 0u);
  EXPECT_EQ(out.Seek(2, FILE_BEGIN), 0u);

  RawFile in;
  EXPECT_FALSE(in.IsOpen());
  char buffer[16] = {};
  EXPECT_EQ(in.Read(buffer, 4), 0u) << "closed";
  ASSERT_TRUE(in.Open("C:\\WINNT\\raw.bin", OF_READ, OF_SHARE_DENY_WRITE));
  EXPECT_EQ(in.Read(buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "0123");
  EXPECT_FALSE(in.Short());
  EXPECT_EQ(in.Seek(-3, FILE_END), 7u);
  EXPECT_EQ(in.Read(buffer, 8), 3u);
  EXPECT_EQ(std::string(buffer, 3), "789");
  EXPECT_TRUE(in.Short()) << "fewer bytes than asked";
  EXPECT_EQ(in.Read(buffer, 0), 0u);
  EXPECT_EQ(in.Read(nullptr, 4), 0u);
  EXPECT_EQ(in.Seek(0, FILE_BEGIN), 0u);
  EXPECT_EQ(in.Read(buffer, 10), 10u);
  EXPECT_FALSE(in.Short());
  EXPECT_EQ(in.Read(buffer, 1), 0u) << "at the end";
  EXPECT_TRUE(in.Short());
}

TEST_F(RawFileTest, AFailedOpenLeavesItClosedAndShort) {
  RawFile missing("C:\\WINNT\\none.bin", OF_READ, OF_SHARE_DENY_WRITE);
  EXPECT_FALSE(missing.IsOpen());
  EXPECT_TRUE(missing.Short());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  RawFile first("C:\\WINNT\\raw.bin", OF_CREATE | OF_WRITE, OF_SHARE_EXCLUSIVE);
  ASSERT_TRUE(first.IsOpen());
  RawFile second;
  EXPECT_FALSE(second.Open("C:\\WINNT\\raw.bin", OF_READ, OF_SHARE_DENY_NONE)) << "held exclusively";
  EXPECT_TRUE(second.Short());
  first.Close();
  EXPECT_TRUE(second.Open("C:\\WINNT\\raw.bin", OF_READ, OF_SHARE_DENY_NONE));
}

}  // namespace
}  // namespace orb::analyzer
