// Links on the machine's drives: shown with FILE_ATTRIBUTE_REPARSE_POINT, and
// removed themselves by DeleteFile and RemoveDirectory, never what they lead to.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "testsupport/machine_root.h"
#include "win32/file.h"
#include "win32/handle.h"
#include "win32/machine_paths.h"

namespace {

TEST(FileLinks, DeletingALinkLeavesItsTarget) {
  orb::test::TempMachineRoot root;
  orb::test::TempDir outside;
  ASSERT_TRUE(orb::machine::EnsureLayout());
  const std::string c = root.path() + "/drives/c";
  std::ofstream(outside.path() + "/secret") << "x";
  std::ofstream(c + "/WINNT/target.txt") << "t";
  ASSERT_EQ(0, symlink((c + "/WINNT/target.txt").c_str(), (c + "/filelink").c_str()));
  ASSERT_EQ(0, symlink((c + "/WINNT/system32").c_str(), (c + "/dirlink").c_str()));
  ASSERT_EQ(0, symlink(outside.path().c_str(), (c + "/out").c_str()));

  EXPECT_EQ(GetFileAttributesA("C:\\filelink"), FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(GetFileAttributesA("C:\\dirlink"), FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
  EXPECT_EQ(GetFileAttributesA("C:\\WINNT\\target.txt") & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA("C:\\dirlink", &d);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_NE(d.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT, 0u);
  FindClose(h);

  // Each call on the wrong kind of link is refused, as for files and folders.
  EXPECT_FALSE(DeleteFileA("C:\\dirlink"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(RemoveDirectoryA("C:\\filelink"));
  EXPECT_EQ(GetLastError(), ERROR_DIRECTORY);

  EXPECT_TRUE(DeleteFileA("C:\\filelink"));
  EXPECT_TRUE(RemoveDirectoryA("C:\\dirlink"));
  EXPECT_TRUE(RemoveDirectoryA("C:\\out"));  // the link out goes; the folder outside stays
  struct stat st;
  EXPECT_NE(0, lstat((c + "/filelink").c_str(), &st));
  EXPECT_NE(0, lstat((c + "/dirlink").c_str(), &st));
  EXPECT_NE(0, lstat((c + "/out").c_str(), &st));
  EXPECT_EQ(0, stat((c + "/WINNT/target.txt").c_str(), &st));
  EXPECT_EQ(0, stat((c + "/WINNT/system32").c_str(), &st));
  EXPECT_EQ(0, stat((outside.path() + "/secret").c_str(), &st));
}

}  // namespace
