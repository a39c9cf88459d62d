// The kit's small helpers: escapes, bounded copies, paths on the machine's
// drives, text wrapping, time splitting, system texts, version strings and
// the edit controls' character filters.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "testsupport/machine_root.h"
#include "uikit/util.h"
#include "win32/file.h"
#include "win32/version.h"

ORB_VERSION_RECORD("FileVersionNumbers=4.16.0.1\n"
                   "Translation=040904B0\n"
                   "FileDescription=Kit test program\n"
                   "LegalCopyright=Copyright \xA9 Corvane\n");

namespace {

TEST(EscapeTest, BytesBecomePrintableTextAndBack) {
  const BYTE bytes[] = {0x41, 0x0A, 0x05, 0xFF};
  char text[32];
  EXPECT_EQ(11, Escape(text, sizeof text, bytes, 4));
  EXPECT_STREQ("A\\x0a\\5\\xff", text);
  // An item that would not fit with the terminator is left out whole.
  EXPECT_EQ(1, Escape(text, 5, bytes, 4));
  EXPECT_STREQ("A", text);

  struct Case {
    const char* text;
    std::string bytes;
  };
  const Case cases[] = {
      {"a\\x41\\\\b", "aA\\b"},
      {"\\a\\b\\f\\n\\r\\t\\v", "\a\b\f\n\r\t\v"},
      {"\\X4f\\x4F", "OO"},
      {"\\7z", std::string("\x07z")},
      {"\\q", "\\q"},
      {"\\x4g!", "!"},  // an incomplete \x drops its digit and the next character
      {"\\xg!", "!"},
      {"\\x4", ""},
      {"end\\", "end\\"},
  };
  for (const Case& c : cases) {
    char out[32];
    int n = Unescape(c.text, out, sizeof out);
    EXPECT_EQ(c.bytes, std::string(out, static_cast<size_t>(n))) << c.text;
  }
  char out[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(2, Unescape("\\n\\t\\r", out, 2));  // stops at max, no terminator
  EXPECT_EQ('x', out[2]);
  EXPECT_EQ(0, Unescape(nullptr, out, 4));
  EXPECT_EQ('\0', out[0]);
}

TEST(StringTest, CopiesStayInsideTheirTargets) {
  char target[6];
  CopyBounded("abcdefgh", 8, target, sizeof target);
  EXPECT_STREQ("abcde", target);
  CopyBounded("abcdefgh", 2, target, sizeof target);
  EXPECT_STREQ("ab", target);
  CopyBounded(nullptr, 3, target, sizeof target);
  EXPECT_STREQ("", target);

  char raw[8] = {'-', '-', '-', '-', '-', '-', '-', '-'};
  EXPECT_EQ(3, CopyUntil("abc", raw, 8));
  EXPECT_EQ('-', raw[3]);
  EXPECT_EQ(2, CopyUntil("abc", raw, 2));

  char* copy = DupString("abcdef", 3);
  EXPECT_STREQ("abc", copy);
  std::free(copy);
  EXPECT_EQ(nullptr, DupString(nullptr, -1));
  EXPECT_EQ(3, CountChar("a,b,c,d", ',', 7));
  EXPECT_EQ(1, CountChar("a,b,c,d", ',', 2));
}

TEST(StringTest, SecondsSplitOnlyIntoTheTargetsGiven) {
  struct Case {
    DWORD in;
    bool minutes, hours;
    DWORD s, m, h;
  };
  const Case cases[] = {
      {3725, true, true, 5, 2, 1}, {3725, true, false, 5, 62, 0}, {3725, false, true, 3725, 0, 0},
      {59, true, true, 59, 0, 0},  {60, true, true, 0, 1, 0},
  };
  for (const Case& c : cases) {
    DWORD s = c.in, m = 99, h = 99;
    SplitSeconds(&s, c.minutes ? &m : nullptr, c.hours ? &h : nullptr);
    EXPECT_EQ(c.s, s) << c.in;
    if (c.minutes) {
      EXPECT_EQ(c.m, m) << c.in;
    }
    if (c.hours) {
      EXPECT_EQ(c.h, h) << c.in;
    }
  }
}

TEST(StringTest, WrapTextBreaksAtLineEndsBlanksOrTheLimit) {
  struct Case {
    const char* in;
    int capacity, width;
    const char* out;
  };
  const Case cases[] = {
      {"one two three", 64, 7, "one two\nthree"},
      {"ab\ncdefgh ij", 64, 5, "ab\ncdefg\nh ij"},
      {"abcdefghij", 64, 4, "abcd\nefgh\nij"},
      {"abcdefghij", 13, 4, "abcd\nefghij"},  // no room for the second line end
      {"short", 64, 10, "short"},
  };
  for (const Case& c : cases) {
    char text[64] = {};
    std::strcpy(text, c.in);
    int n = WrapText(text, c.capacity, c.width, -1);
    EXPECT_STREQ(c.out, text) << c.in;
    EXPECT_EQ(static_cast<int>(std::strlen(c.out)), n) << c.in;
  }
}

TEST(StringTest, SystemTextsAreTakenAsTheyStand) {
  char text[128];
  EXPECT_GT(GetSystemErrorText(2, text, sizeof text), 0);
  EXPECT_STREQ("The system cannot find the file specified.\r\n", text);
  EXPECT_GT(GetSystemErrorText(193, text, sizeof text), 0);
  EXPECT_STREQ("%1 is not a valid Win32 application.\r\n", text);
}

TEST(PathTest, JoinSplitAndExistenceOnTheMachinesDrives) {
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(CreateDirectoryA("C:\\Logs", nullptr));
  HANDLE f = CreateFileA("C:\\Logs\\a.olf", GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, f);
  CloseHandle(f);
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\Logs"));

  EXPECT_EQ(1, DirectoryExists("C:\\"));
  EXPECT_EQ(1, DirectoryExists("C:\\Logs"));
  EXPECT_EQ(0, DirectoryExists("C:\\Logs\\a.olf"));
  EXPECT_EQ(1, FileExists("C:\\Logs\\a.olf"));
  EXPECT_EQ(0, FileExists("C:\\Logs"));
  EXPECT_EQ(0, FileExists("C:\\Logs\\b.olf"));

  char path[MAX_PATH];
  EXPECT_EQ(13, JoinPath(path, "C:\\Logs", "a.olf"));
  EXPECT_STREQ("C:\\Logs\\a.olf", path);
  EXPECT_EQ(10, JoinPath(path, "C:/x/", "a.olf"));
  EXPECT_STREQ("C:/x/a.olf", path);
  EXPECT_EQ(13, JoinPath(path, nullptr, "a.olf"));
  EXPECT_STREQ("C:\\Logs\\a.olf", path);
  std::string longName(300, 'n');
  EXPECT_EQ(0, JoinPath(path, "C:\\Logs", longName.c_str()));
  EXPECT_STREQ("C:\\Logs\\", path);

  struct Case {
    const char* path;
    int result;
    const char* directory;
    const char* name;
  };
  const Case cases[] = {
      {"C:\\Logs\\a.olf", 0, "C:\\Logs\\", "a.olf"},
      {"dir/b.txt", 0, "dir/", "b.txt"},
      {"C:c.txt", 0, "C:\\Logs", "c.txt"},  // a drive alone gives the current directory
      {"plain", 0, "", "plain"},
  };
  for (const Case& c : cases) {
    char directory[256] = "?", name[256] = "?";
    EXPECT_EQ(c.result, SplitPath(c.path, directory, name)) << c.path;
    EXPECT_STREQ(c.directory, directory) << c.path;
    EXPECT_STREQ(c.name, name) << c.path;
  }
  char directory[256], name[256];
  EXPECT_EQ(-1, SplitPath(("C:\\" + longName).c_str(), directory, name));
  EXPECT_EQ(-2, SplitPath((longName + "\\x").c_str(), directory, name));
}

TEST(VersionTest, StringsComeFromTheProgramsVersionRecord) {
  orb::test::TempMachineRoot root;
  VersionInfo info(nullptr);
  char* value = nullptr;
  ASSERT_EQ(1, info.GetString("FileDescription", &value));
  EXPECT_STREQ("Kit test program", value);
  EXPECT_EQ(0, info.GetString("Missing", &value));
  std::string longName(200, 'k');
  EXPECT_EQ(0, info.GetString(longName.c_str(), &value));
  ASSERT_EQ(1, info.GetString("LegalCopyright", &value));
  EXPECT_STREQ("Copyright \xA9 Corvane", value);
}

int CountingFilter(HWND, UINT character, void* user) {
  ++*static_cast<int*>(user);
  return character != 'x';
}

TEST(CharFilterTest, RefusedCharactersAreSwallowed) {
  HWND edit = CreateWindowExA(0, "edit", "", WS_POPUP, 0, 0, 200, 20, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(nullptr, edit);
  int calls = 0;
  EXPECT_EQ(edit, InstallCharFilter(edit, CountingFilter, &calls));
  for (char c : std::string("axb")) SendMessageA(edit, WM_CHAR, static_cast<WPARAM>(c), 0);
  SendMessageA(edit, WM_CHAR, 8, 0);  // control characters pass without the filter
  char text[16];
  GetWindowTextA(edit, text, sizeof text);
  EXPECT_STREQ("a", text);
  EXPECT_EQ(3, calls);
  DestroyWindow(edit);

  HWND combo = CreateWindowExA(0, "combobox", "", WS_POPUP | CBS_DROPDOWN, 0, 0, 200, 100, nullptr, nullptr, nullptr,
                               nullptr);
  ASSERT_NE(nullptr, combo);
  HWND inner = InstallCharFilter(combo, FileNameCharFilter, nullptr);
  ASSERT_NE(nullptr, inner);
  EXPECT_NE(combo, inner);
  for (char c : std::string("C:\\\\lo*g/\\s|")) SendMessageA(inner, WM_CHAR, static_cast<WPARAM>(c), 0);
  GetWindowTextA(inner, text, sizeof text);
  EXPECT_STREQ("C:\\log/s", text);
  DestroyWindow(combo);
}

TEST(CharFilterTest, FileNameFilterLooksAroundTheCaret) {
  HWND edit = CreateWindowExA(0, "edit", "ab\\cd", WS_POPUP, 0, 0, 200, 20, nullptr, nullptr, nullptr, nullptr);
  struct Case {
    int caret;
    UINT character;
    int accepted;
  };
  const Case cases[] = {
      {0, '\\', 1}, {1, '/', 1}, {2, '\\', 0}, {3, '/', 0}, {5, '\\', 1}, {4, '*', 0}, {4, '?', 0},
      {4, '<', 0},  {4, '>', 0}, {4, '"', 0},  {4, '|', 0}, {4, 'z', 1},
  };
  for (const Case& c : cases) {
    SendMessageA(edit, EM_SETSEL, static_cast<WPARAM>(c.caret), c.caret);
    EXPECT_EQ(c.accepted, FileNameCharFilter(edit, c.character)) << c.caret << " " << static_cast<char>(c.character);
  }
  DestroyWindow(edit);
}

}  // namespace
