// Files and paths: path texts, tests, searches, creation, deletion (now, at
// the next start, and the refusals that keep deletions inside the machine)
// and the byte-pattern search.
#include "setuplib/fil.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <string>

#include "testsupport/machine_root.h"
#include "win32/win32.h"

namespace {

class Files : public ::testing::Test {
 protected:
  orb::test::TempMachineRoot root;
  std::string Host(const char* windows) { return orb::machine::MapPath(windows).host; }
  void Write(const char* windows, const std::string& bytes) {
    HANDLE h = CreateFileA(windows, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << windows;
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &done, nullptr));
    CloseHandle(h);
  }
  void Dir(const char* windows) { ASSERT_TRUE(CreateDirectoryA(windows, nullptr)) << windows; }
  bool Exists(const char* windows) { return GetFileAttributesA(windows) != INVALID_FILE_ATTRIBUTES; }
  // A folder outside the machine with one file, and a link to it on drive C.
  void LinkOut(const orb::test::TempDir& outside, const char* linkName) {
    std::ofstream(outside.path() + "/secret") << "keep";
    ASSERT_EQ(0, symlink(outside.path().c_str(), (Host("C:\\") + "/" + linkName).c_str()));
  }
};

TEST(FilePaths, AppendAndCut) {
  struct {
    const char* path;
    const char* component;
    const char* result;
  } append[] = {
      {"C:\\dir", ".\\sub", "C:\\dir\\sub"}, {"C:\\", "\\sub", "C:\\sub"},     {"C:", "sub", "C:sub"},
      {"C:\\dir\\", "sub", "C:\\dir\\sub"},  {"C:\\dir", "D:file", "C:\\dir\\file"},
      {"C:\\dir", ".\\.\\a", "C:\\dir\\a"},  {"C:\\dir", ".", "C:\\dir"},        {"C:\\dir", "", "C:\\dir"},
      {"", "sub", "sub"},
  };
  for (const auto& c : append) {
    char buf[FIL_PATH_SIZE];
    std::strcpy(buf, c.path);
    EXPECT_TRUE(FILAppendPath(buf, sizeof buf, c.component)) << c.path << " + " << c.component;
    EXPECT_STREQ(buf, c.result) << c.path << " + " << c.component;
  }
  char small[8] = "C:\\dir";
  EXPECT_FALSE(FILAppendPath(small, sizeof small, "sub"));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_STREQ(small, "C:\\dir");

  struct {
    const char* path;
    const char* directory;
  } dirs[] = {{"C:\\dir\\file", "C:\\dir"}, {"C:\\file", "C:\\"}, {"\\file", "\\"}, {"C:file", "C:"}, {"file", ""}};
  for (const auto& c : dirs) {
    char buf[FIL_PATH_SIZE];
    std::strcpy(buf, c.path);
    FILGetDirectory(buf);
    EXPECT_STREQ(buf, c.directory) << c.path;
  }

  char p[FIL_PATH_SIZE] = "C:\\a.dir\\name.txt";
  EXPECT_STREQ(FILGetFileName(p), "name.txt");
  EXPECT_STREQ(FILGetFileName("C:name"), "name");
  EXPECT_STREQ(FILGetExtension(p), "txt");
  char q[FIL_PATH_SIZE] = "C:\\a.dir\\name";
  EXPECT_EQ(FILGetExtension(q), nullptr);  // the folder's dot is not the name's
  struct {
    const char* path;
    const char* ext;
    const char* result;
  } exts[] = {{"C:\\a\\f.txt", "bin", "C:\\a\\f.bin"},
              {"C:\\a\\f", ".BIN", "C:\\a\\f.BIN"},
              {"C:\\a.d\\f", "bin", "C:\\a.d\\f.bin"},
              {"f.tar.gz", "z", "f.tar.z"}};
  for (const auto& c : exts) {
    char buf[FIL_PATH_SIZE];
    std::strcpy(buf, c.path);
    EXPECT_TRUE(FILSetExtension(buf, sizeof buf, c.ext));
    EXPECT_STREQ(buf, c.result) << c.path;
  }

  char out[FIL_PATH_SIZE];
  EXPECT_TRUE(FILReplaceFileName("C:\\dir\\old.bin", "new.bin", out, sizeof out));
  EXPECT_STREQ(out, "C:\\dir\\new.bin");
  EXPECT_TRUE(FILReplaceFileName("old.bin", "new.bin", out, sizeof out));
  EXPECT_STREQ(out, "new.bin");
  EXPECT_FALSE(FILReplaceFileName("C:\\dir\\old.bin", "new.bin", out, 8));
}

TEST_F(Files, SystemRootForms) {
  struct {
    const char* path;
    const char* expanded;
  } expand[] = {
      {"%SystemRoot%\\system32\\drivers\\orbcore.sys", "C:\\WINNT\\system32\\drivers\\orbcore.sys"},
      {"\\SystemRoot\\System32\\x.sys", "C:\\WINNT\\System32\\x.sys"},
      {"\\systemroot", "C:\\WINNT"},
      {"System32\\drivers\\x.sys", "System32\\drivers\\x.sys"},
  };
  for (const auto& c : expand) {
    char buf[FIL_PATH_SIZE];
    std::strcpy(buf, c.path);
    EXPECT_TRUE(FILExpandSystemRoot(buf, sizeof buf));
    EXPECT_STREQ(buf, c.expanded) << c.path;
  }
  struct {
    const char* path;
    BOOL percent;
    const char* result;
  } make[] = {
      {"c:\\winnt\\system32\\x.sys", TRUE, "%SystemRoot%\\system32\\x.sys"},
      {"C:\\WINNT\\system32\\x.sys", FALSE, "\\SystemRoot\\system32\\x.sys"},
      {"C:\\WINNTX\\x.sys", TRUE, "C:\\WINNTX\\x.sys"},
      {"D:\\WINNT\\x.sys", TRUE, "D:\\WINNT\\x.sys"},
  };
  for (const auto& c : make) {
    char buf[FIL_PATH_SIZE];
    std::strcpy(buf, c.path);
    EXPECT_TRUE(FILMakeSystemRootPath(buf, sizeof buf, c.percent));
    EXPECT_STREQ(buf, c.result) << c.path;
  }
}

TEST_F(Files, TestsSizesTimesAndFreeSpace) {
  Dir("C:\\data");
  Write("C:\\data\\one.bin", std::string(1500, 'x'));
  EXPECT_TRUE(FILExists("C:\\data\\*.bin"));
  EXPECT_TRUE(FILExists("C:\\data"));
  EXPECT_FALSE(FILExists("C:\\data\\*.txt"));
  EXPECT_FALSE(FILExists(""));
  EXPECT_TRUE(FILIsFile("C:\\data\\one.bin"));
  EXPECT_FALSE(FILIsFile("C:\\data"));
  EXPECT_TRUE(FILIsDirectory("C:\\data\\"));
  EXPECT_TRUE(FILIsDirectory("C:\\"));
  EXPECT_FALSE(FILIsDirectory("C:\\data\\one.bin"));
  EXPECT_FALSE(FILIsDirectory("C:\\missing"));
  EXPECT_EQ(FILGetSize("C:\\data\\one.bin"), 1500u);
  EXPECT_EQ(FILGetSize("C:\\data\\none.bin"), 0u);

  HANDLE h = CreateFileA("C:\\data\\one.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(FILSetWriteTime(h, 0x89ABCDE0u, 0x01C0FFEEu));
  DWORD low = 0, high = 0;
  ASSERT_TRUE(FILGetWriteTime(h, &low, &high));
  EXPECT_EQ(high, 0x01C0FFEEu);
  EXPECT_EQ(low, 0x89ABCDE0u);
  CloseHandle(h);

  ULARGE_INTEGER avail{}, total{}, free{};
  ASSERT_TRUE(GetDiskFreeSpaceExA("C:\\", &avail, &total, &free));
  const ULONGLONG got = FILGetFreeSpace("C:\\data");
  EXPECT_GT(got, 0u);
  // The whole 64-bit count, not a product cut to 32 bits (the two reads may
  // differ by what other programs wrote meanwhile).
  EXPECT_NEAR(static_cast<double>(got), static_cast<double>(free.QuadPart), 64.0 * 1024 * 1024);
  EXPECT_EQ(FILGetFreeSpace("Q:\\"), 0u);
}

TEST_F(Files, CreateDirectoryLevelsAndEmptyTest) {
  DWORD e = 99;
  EXPECT_TRUE(FILCreateDirectory("C:\\a\\b\\c", &e));
  EXPECT_EQ(e, 0u);
  EXPECT_TRUE(FILIsDirectory("C:\\a\\b\\c"));
  EXPECT_TRUE(FILCreateDirectory("C:\\a\\b\\c\\", &e));  // exists already
  Write("C:\\a\\file", "x");
  EXPECT_FALSE(FILCreateDirectory("C:\\a\\file\\x", &e));  // a file in the way
  EXPECT_EQ(e, static_cast<DWORD>(ERROR_ALREADY_EXISTS));
  EXPECT_FALSE(FILCreateDirectory("C:\\a\\new\\bad|name\\x", &e));
  EXPECT_EQ(e, static_cast<DWORD>(ERROR_INVALID_NAME));
  EXPECT_TRUE(FILIsDirectory("C:\\a\\new"));  // the levels made before a failure stay

  EXPECT_TRUE(FILIsDirEmpty("C:\\a\\b\\c", FIL_PATH_SIZE, &e));
  Write("C:\\a\\b\\c\\.hidden", "x");
  EXPECT_TRUE(FILIsDirEmpty("C:\\a\\b\\c", FIL_PATH_SIZE, &e));
  Write("C:\\a\\b\\c\\f", "x");
  EXPECT_FALSE(FILIsDirEmpty("C:\\a\\b\\c", FIL_PATH_SIZE, &e));
  EXPECT_FALSE(FILIsDirEmpty("C:\\a\\b\\c", 12, &e));
  EXPECT_EQ(e, static_cast<DWORD>(ERROR_BAD_LENGTH));
}

TEST_F(Files, FindInTreeDepthFirst) {
  for (const char* d : {"C:\\t", "C:\\t\\a", "C:\\t\\a\\x", "C:\\t\\b", "C:\\t\\b\\target"}) Dir(d);
  Write("C:\\t\\a\\x\\target", "file");
  Write("C:\\t\\b\\target\\inner", "file");
  ASSERT_EQ(0, symlink(Host("C:\\t").c_str(), (Host("C:\\t\\a") + "/loop").c_str()));  // never entered
  char dir[FIL_PATH_SIZE] = "C:\\t";
  DWORD e = 99;
  ASSERT_TRUE(FILFindInTree(dir, sizeof dir, "target", FALSE, &e));
  EXPECT_STREQ(dir, "C:\\t\\a\\x");
  std::strcpy(dir, "C:\\t");
  ASSERT_TRUE(FILFindInTree(dir, sizeof dir, "TARGET", TRUE, &e));
  EXPECT_STREQ(dir, "C:\\t\\b");
  std::strcpy(dir, "C:\\t");
  EXPECT_FALSE(FILFindInTree(dir, sizeof dir, "none", FALSE, &e));
  EXPECT_STREQ(dir, "C:\\t");
  std::strcpy(dir, "C:\\t");
  EXPECT_FALSE(FILFindInTree(dir, 12, "target", FALSE, &e));  // C:\t\a\x\target does not fit
  EXPECT_EQ(e, static_cast<DWORD>(ERROR_BAD_LENGTH));
}

TEST_F(Files, CopyWithAttributes) {
  Write("C:\\src.bin", "data");
  ASSERT_TRUE(SetFileAttributesA("C:\\src.bin", FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_SYSTEM));
  ASSERT_TRUE(FILCopyWithAttributes("C:\\src.bin", "C:\\dst.bin", TRUE, FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE,
                                    FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesA("C:\\dst.bin"), static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
  EXPECT_FALSE(FILCopyWithAttributes("C:\\src.bin", "C:\\dst.bin", TRUE, 0, 0));
  EXPECT_FALSE(FILCopyWithAttributes("C:\\none.bin", "C:\\x.bin", FALSE, 0, 0));
}

TEST_F(Files, DeletionsAreRefusedOutsideTheMachine) {
  orb::test::TempDir outside;
  LinkOut(outside, "out");
  Dir("C:\\keep");
  struct {
    const char* path;
    DWORD error;
  } refused[] = {
      {"", ERROR_INVALID_PARAMETER}, {"C:\\", ERROR_ACCESS_DENIED},          {"C:", ERROR_ACCESS_DENIED},
      {"\\", ERROR_ACCESS_DENIED},   {"C:\\keep\\..", ERROR_ACCESS_DENIED}, {"C:\\out\\secret", ERROR_ACCESS_DENIED},
  };
  for (const auto& c : refused) {
    DWORD e = 0;
    EXPECT_FALSE(FILDeleteFile(c.path, TRUE, &e)) << c.path;
    EXPECT_EQ(e, c.error) << c.path;
    EXPECT_FALSE(FILDeleteTree(c.path, TRUE, &e)) << c.path;
    EXPECT_EQ(e, c.error) << c.path;
    EXPECT_FALSE(FILDeleteAtRestart(c.path, &e)) << c.path;
    EXPECT_EQ(e, c.error) << c.path;
  }
  DWORD e = 0;
  EXPECT_FALSE(FILDeleteFile(nullptr, FALSE, &e));
  EXPECT_EQ(e, static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  // The tree behind the link is not entered.
  EXPECT_FALSE(FILDeleteTree("C:\\out", TRUE, &e));
  orb::machine::RunPendingFileOperations();
  EXPECT_TRUE(FILIsDirectory("C:\\keep"));
  std::ifstream kept(outside.path() + "/secret");
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "keep");
}

TEST_F(Files, TreeDeletionRemovesLinksButNotWhatTheyLeadTo) {
  orb::test::TempDir outside;
  std::ofstream(outside.path() + "/secret") << "keep";
  Dir("C:\\WINNT\\kept");
  Write("C:\\WINNT\\kept\\file", "keep");
  for (const char* d : {"C:\\tree", "C:\\tree\\sub", "C:\\tree\\sub\\deeper"}) Dir(d);
  Write("C:\\tree\\a.txt", "a");
  Write("C:\\tree\\sub\\deeper\\b.txt", "b");
  Write("C:\\tree\\sub\\.dot", "hidden name");
  ASSERT_EQ(0, symlink(Host("C:\\WINNT\\kept").c_str(), (Host("C:\\tree\\sub") + "/dirlink").c_str()));
  ASSERT_EQ(0, symlink(Host("C:\\WINNT\\kept\\file").c_str(), (Host("C:\\tree") + "/filelink").c_str()));
  EXPECT_NE(GetFileAttributesA("C:\\tree\\sub\\dirlink") & FILE_ATTRIBUTE_REPARSE_POINT, 0u);

  DWORD e = 99;
  ASSERT_TRUE(FILDeleteTree("C:\\tree\\sub", FALSE, &e));
  // A name beginning with "." is not listed, so the folder's removal waits
  // for the next start.
  EXPECT_EQ(e, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  orb::machine::RunPendingFileOperations();
  EXPECT_TRUE(FILIsDirectory("C:\\tree\\sub"));  // still holds .dot: nothing forced
  ASSERT_EQ(0, unlink((Host("C:\\tree\\sub") + "/.dot").c_str()));
  ASSERT_TRUE(FILDeleteTree("C:\\tree", FALSE, &e));
  EXPECT_EQ(e, 0u);
  EXPECT_FALSE(Exists("C:\\tree"));
  EXPECT_TRUE(FILIsFile("C:\\WINNT\\kept\\file"));

  // A link out of the machine inside a tree: the tree's own folder waits for
  // the next start and what the link leads to stays.
  Dir("C:\\tree2");
  ASSERT_EQ(0, symlink(outside.path().c_str(), (Host("C:\\tree2") + "/out").c_str()));
  EXPECT_TRUE(FILDeleteTree("C:\\tree2", TRUE, &e));
  EXPECT_EQ(e, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  orb::machine::RunPendingFileOperations();
  std::ifstream kept(outside.path() + "/secret");
  std::string text;
  kept >> text;
  EXPECT_EQ(text, "keep");

  EXPECT_FALSE(FILDeleteTree("C:\\WINNT\\kept", TRUE, nullptr));  // force needs the error out-parameter
  EXPECT_TRUE(FILIsDirectory("C:\\WINNT\\kept"));
  EXPECT_FALSE(FILDeleteTree("C:\\missing", FALSE, &e));
  EXPECT_EQ(e, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST_F(Files, ForcedDeletionOfReadOnlyAndBusyFiles) {
  Dir("C:\\fw");
  Write("C:\\fw\\ro.bin", "r");
  ASSERT_TRUE(SetFileAttributesA("C:\\fw\\ro.bin", FILE_ATTRIBUTE_READONLY));
  DWORD e = 0;
  EXPECT_FALSE(FILDeleteFile("C:\\fw\\ro.bin", FALSE, &e));
  EXPECT_EQ(e, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_TRUE(FILDeleteFile("C:\\fw\\ro.bin", TRUE, &e));
  EXPECT_EQ(e, 0u);
  EXPECT_FALSE(Exists("C:\\fw\\ro.bin"));
  EXPECT_FALSE(FILDeleteFile("C:\\fw\\none.bin", TRUE, &e));
  EXPECT_EQ(e, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // A file in use as a program image: its name is free at once and the file
  // goes at the next start.
  Write("C:\\fw\\busy.sys", "image");
  HANDLE h = CreateFileA("C:\\fw\\busy.sys", GENERIC_READ | GENERIC_EXECUTE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(FILDeleteFile("C:\\fw\\busy.sys", TRUE, &e));
  EXPECT_EQ(e, static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_FALSE(Exists("C:\\fw\\busy.sys"));
  EXPECT_TRUE(FILExists("C:\\fw\\DEL*.TMP"));
  CloseHandle(h);
  orb::machine::RunPendingFileOperations();
  EXPECT_FALSE(FILExists("C:\\fw\\DEL*.TMP"));
  EXPECT_TRUE(FILIsDirEmpty("C:\\fw", FIL_PATH_SIZE, &e));

  EXPECT_TRUE(FILDeleteAtRestart("C:\\fw\\never-there.bin", &e));
  EXPECT_EQ(e, 0u);
}

TEST_F(Files, FindInFile) {
  std::string data(3000, '.');
  data.replace(1022, 4, "@(#)");  // across the first block boundary
  data.replace(2000, 4, "aaab");
  data.replace(2500, 6, "@(#)v2");
  Write("C:\\image.bin", data);
  Write("C:\\empty.bin", "");
  struct {
    const char* file;
    const char* pattern;
    LONGLONG start;
    DWORD limit;
    LONGLONG result;
  } cases[] = {
      {"C:\\image.bin", "@(#)", 0, 0, 1025},
      {"C:\\image.bin", "@(#)", 1023, 0, 2503},  // the search goes on after the previous match
      {"C:\\image.bin", "aab", 0, 0, 2003},      // overlaps a partial match
      {"C:\\image.bin", "aaab", 1500, 0, 2003},
      {"C:\\image.bin", "aab", 0, 1024, FIL_FIND_NOT_FOUND},  // limit checked between blocks
      {"C:\\image.bin", "aab", 0, 1025, 2003},
      {"C:\\image.bin", "none", 0, 0, FIL_FIND_NOT_FOUND},
      {"C:\\image.bin", "", 0, 0, FIL_FIND_EMPTY_PATTERN},
      {"C:\\empty.bin", "x", 0, 0, FIL_FIND_NOT_FOUND},
      {"C:\\missing.bin", "x", 0, 0, FIL_FIND_CANNOT_OPEN},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FILFindInFile(c.file, c.pattern, c.start, nullptr, nullptr, c.limit), c.result)
        << c.file << " " << c.pattern << " from " << c.start;
  }
  BYTE buf[16] = {};
  DWORD size = 6;
  EXPECT_EQ(FILFindInFile("C:\\image.bin", "@(#)v", 1100, buf, &size, 0), 2504);
  EXPECT_EQ(size, 6u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), "@(#)v2");
  size = 16;
  EXPECT_EQ(FILFindInFile("C:\\image.bin", "...", 2990, buf, &size, 0), 2992);
  EXPECT_EQ(size, 10u);  // up to the end of the file
}

}  // namespace
