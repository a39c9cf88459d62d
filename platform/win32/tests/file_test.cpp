#include "win32/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "testsupport/machine_root.h"
#include "win32/clock.h"
#include "win32/handle.h"
#include "win32/machine_paths.h"
#include "win32/registry.h"
#include "win32/sync.h"

namespace {

// Writes a whole file through the Win32 calls.
void Put(const char* path, const std::string& text) {
  HANDLE h = CreateFileA(path, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h) << path << " error " << GetLastError();
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, text.data(), static_cast<DWORD>(text.size()), &n, nullptr));
  ASSERT_EQ(text.size(), n);
  CloseHandle(h);
}

std::string Get(const char* path) {
  HANDLE h = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h == INVALID_HANDLE_VALUE) return "<error " + std::to_string(GetLastError()) + ">";
  std::string out;
  char buf[7];  // small on purpose: several reads
  DWORD n;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n) out.append(buf, n);
  CloseHandle(h);
  return out;
}

struct CwdGuard {
  std::string saved = orb::machine::CurrentDirectory();
  ~CwdGuard() { orb::machine::SetCurrentDirectoryPath(saved); }
};

class Files : public ::testing::Test {
 protected:
  orb::test::TempMachineRoot root_;
  CwdGuard cwd_;
};

TEST_F(Files, ReadWriteSeekAndSize) {
  HANDLE h = CreateFileA("C:\\WINNT\\Data.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  EXPECT_EQ(ERROR_SUCCESS, GetLastError());
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
  EXPECT_EQ(0u, SetFilePointer(h, 0, nullptr, FILE_BEGIN));
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(h, buf, 5, &n, nullptr));
  EXPECT_EQ(std::string("hello"), std::string(buf, n));
  EXPECT_EQ(6u, SetFilePointer(h, -5, nullptr, FILE_END));
  EXPECT_EQ(8u, SetFilePointer(h, 2, nullptr, FILE_CURRENT));
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string("rld"), std::string(buf, n));
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));  // end of file: success, nothing read
  EXPECT_EQ(0u, n);
  EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(h, -20, nullptr, FILE_CURRENT));
  EXPECT_EQ(ERROR_NEGATIVE_SEEK, GetLastError());
  DWORD high = 7;
  EXPECT_EQ(11u, GetFileSize(h, &high));
  EXPECT_EQ(0u, high);

  // An OVERLAPPED gives the offset; the transfer completes at once.
  OVERLAPPED ov{};
  ov.Offset = 6;
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(ReadFile(h, buf, 5, nullptr, &ov));
  EXPECT_EQ(std::string("world"), std::string(buf, 5));
  EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(ov.hEvent, 0));
  DWORD got = 0;
  ASSERT_TRUE(GetOverlappedResult(h, &ov, &got, FALSE));
  EXPECT_EQ(5u, got);
  ov.Internal = STATUS_PENDING;  // as a transfer still under way would leave it
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &got, FALSE));
  EXPECT_EQ(ERROR_IO_INCOMPLETE, GetLastError());
  CloseHandle(ov.hEvent);

  // Positions past 4 GiB need the high word.
  LONG hi = 1;
  EXPECT_EQ(16u, SetFilePointer(h, 16, &hi, FILE_BEGIN));
  EXPECT_EQ(1, hi);
  ASSERT_TRUE(WriteFile(h, "x", 1, &n, nullptr));
  EXPECT_EQ(17u, GetFileSize(h, &high));
  EXPECT_EQ(1u, high);
  EXPECT_EQ(0u, SetFilePointer(h, 0, nullptr, FILE_BEGIN));
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(0u, GetFileSize(h, nullptr));
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());

  // Case does not matter, dispositions report what they found.
  Put("C:\\WINNT\\data.BIN", "abc");
  EXPECT_EQ("abc", Get("c:\\winnt\\DATA.bin"));
  h = CreateFileA("C:\\winnt\\data.bin", GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS, 0, nullptr);
  EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
  EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));  // not opened for reading
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  CloseHandle(h);
  h = CreateFileA("C:\\winnt\\data.bin", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
  EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
  EXPECT_EQ(0u, GetFileSize(h, nullptr));
  CloseHandle(h);
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(root_.path() + "/drives/c/WINNT")) {
    names.push_back(e.path().filename());
  }
  EXPECT_EQ(1, std::count(names.begin(), names.end(), "Data.bin"));  // one file, first spelling kept
}

// OpenFile: the styles' access, sharing and actions, the full path and the
// error it reports.
TEST_F(Files, OpenFileServesTheOlderStyles) {
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\WINNT"));
  OFSTRUCT of{};
  HFILE f = OpenFile("old.txt", &of, OF_CREATE | OF_WRITE | OF_SHARE_DENY_WRITE);
  ASSERT_NE(HFILE_ERROR, f) << of.nErrCode;
  EXPECT_STREQ("C:\\WINNT\\old.txt", of.szPathName);
  EXPECT_EQ(sizeof of, of.cBytes);
  auto handle = [](HFILE h) { return reinterpret_cast<HANDLE>(static_cast<INT_PTR>(h)); };
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(handle(f), "older", 5, &n, nullptr));
  OFSTRUCT other{};
  EXPECT_EQ(HFILE_ERROR, OpenFile("old.txt", &other, OF_WRITE)) << "the first handle denies writing";
  EXPECT_EQ(ERROR_SHARING_VIOLATION, other.nErrCode);
  HFILE reader = OpenFile("old.txt", &other, OF_READ | OF_SHARE_DENY_NONE);
  ASSERT_NE(HFILE_ERROR, reader) << other.nErrCode;
  EXPECT_TRUE(CloseHandle(handle(f)));
  char buf[8] = {};
  ASSERT_TRUE(ReadFile(handle(reader), buf, sizeof buf, &n, nullptr));
  EXPECT_EQ("older", std::string(buf, n));
  EXPECT_EQ(2u, SetFilePointer(handle(reader), 2, nullptr, FILE_BEGIN));
  CloseHandle(handle(reader));

  // The actions: parse only, exist, delete; a missing file.
  EXPECT_EQ(0, OpenFile("C:\\WINNT\\..\\x.txt", &of, OF_PARSE));
  EXPECT_STREQ("C:\\x.txt", of.szPathName);
  EXPECT_EQ(1, OpenFile("old.txt", &of, OF_EXIST));
  EXPECT_EQ(1, OpenFile("old.txt", &of, OF_DELETE));
  EXPECT_EQ(HFILE_ERROR, OpenFile("old.txt", &of, OF_EXIST));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, of.nErrCode);
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  // What it does not serve, and a path longer than its record holds.
  EXPECT_EQ(HFILE_ERROR, OpenFile("old.txt", &of, OF_CREATE | OF_PROMPT));
  EXPECT_EQ(ERROR_INVALID_PARAMETER, of.nErrCode);
  EXPECT_EQ(HFILE_ERROR, OpenFile(("C:\\" + std::string(130, 'a')).c_str(), &of, OF_CREATE | OF_WRITE));
  EXPECT_EQ(ERROR_FILENAME_EXCED_RANGE, of.nErrCode);
}

TEST_F(Files, OpenFailuresGiveTheirErrors) {
  Put("C:\\ro.txt", "x");
  ASSERT_TRUE(SetFileAttributesA("C:\\ro.txt", FILE_ATTRIBUTE_READONLY));
  struct Case {
    const char* path;
    DWORD access;
    DWORD disposition;
    DWORD flags;
    DWORD error;
  } cases[] = {
      {"C:\\absent.txt", GENERIC_READ, OPEN_EXISTING, 0, ERROR_FILE_NOT_FOUND},
      {"C:\\no\\such\\file.txt", GENERIC_READ, OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
      {"C:\\no\\file.txt", GENERIC_WRITE, CREATE_NEW, 0, ERROR_PATH_NOT_FOUND},
      {"C:\\WINNT", GENERIC_READ, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
      {"C:\\ro.txt", GENERIC_WRITE, OPEN_EXISTING, 0, ERROR_ACCESS_DENIED},
      {"C:\\ro.txt", GENERIC_WRITE, CREATE_NEW, 0, ERROR_FILE_EXISTS},
      {"C:\\ro.txt", GENERIC_READ, TRUNCATE_EXISTING, 0, ERROR_INVALID_PARAMETER},
      {"Q:\\x.txt", GENERIC_READ, OPEN_EXISTING, 0, ERROR_PATH_NOT_FOUND},
      {"C:\\a?b", GENERIC_READ, OPEN_EXISTING, 0, ERROR_INVALID_NAME},
      {"C:\\x", GENERIC_READ, 9, 0, ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    SetLastError(0);
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileA(c.path, c.access, 0, nullptr, c.disposition, c.flags, nullptr))
        << c.path;
    EXPECT_EQ(c.error, GetLastError()) << c.path;
  }
  EXPECT_EQ("x", Get("C:\\ro.txt"));  // reading a read-only file is fine

  // A folder opens with backup semantics, for its times.
  HANDLE dir = CreateFileA("C:\\WINNT", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, dir);
  CloseHandle(dir);

  // Share modes between the handles of this process.
  HANDLE a = CreateFileA("C:\\shared.txt", GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, a);
  HANDLE b = CreateFileA("C:\\shared.txt", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         0, nullptr);
  EXPECT_NE(INVALID_HANDLE_VALUE, b);
  EXPECT_EQ(INVALID_HANDLE_VALUE,
            CreateFileA("C:\\shared.txt", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                        nullptr));
  EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError());
  EXPECT_FALSE(DeleteFileA("C:\\shared.txt"));
  EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError());
  CloseHandle(a);
  CloseHandle(b);
  EXPECT_TRUE(DeleteFileA("C:\\shared.txt"));

  // A file open for execution cannot be deleted, but its name can be freed
  // by moving it away (the way a file in use is replaced).
  Put("C:\\image.dll", "MZ");
  HANDLE image = CreateFileA("C:\\image.dll", GENERIC_READ | GENERIC_EXECUTE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, image);
  EXPECT_FALSE(DeleteFileA("C:\\image.dll"));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_TRUE(MoveFileExA("C:\\image.dll", "C:\\DEL1.TMP", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("C:\\image.dll"));
  CloseHandle(image);
  EXPECT_TRUE(DeleteFileA("C:\\DEL1.TMP"));

  // Delete on close.
  HANDLE t = CreateFileA("C:\\gone.tmp", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, t);
  EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("C:\\gone.tmp"));
  CloseHandle(t);
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("C:\\gone.tmp"));
}

TEST_F(Files, AttributesAreKeptPerFileForEveryProcess) {
  Put("C:\\a.txt", "1");
  EXPECT_EQ(FILE_ATTRIBUTE_ARCHIVE, GetFileAttributesA("C:\\a.txt"));
  EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesA("C:\\WINNT"));
  EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, GetFileAttributesA("C:\\"));
  ASSERT_TRUE(SetFileAttributesA("C:\\A.TXT", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(FILE_ATTRIBUTE_NORMAL, GetFileAttributesA("C:\\a.txt"));
  // A write sets the archive attribute again.
  HANDLE h = CreateFileA("C:\\a.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD n;
  ASSERT_TRUE(WriteFile(h, "2", 1, &n, nullptr));
  CloseHandle(h);
  EXPECT_EQ(FILE_ATTRIBUTE_ARCHIVE, GetFileAttributesA("C:\\a.txt"));

  ASSERT_TRUE(SetFileAttributesA("C:\\a.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  pid_t pid = fork();
  if (pid == 0) {
    bool ok = GetFileAttributesA("c:\\A.txt") == (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN) &&
              !DeleteFileA("C:\\a.txt") && GetLastError() == ERROR_ACCESS_DENIED;
    _exit(ok ? 0 : 1);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("C:\\none.txt"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("C:\\none\\x.txt"));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
  EXPECT_FALSE(SetFileAttributesA("C:\\none.txt", FILE_ATTRIBUTE_NORMAL));

  // A new file at the name of a deleted one starts afresh.
  ASSERT_TRUE(SetFileAttributesA("C:\\a.txt", FILE_ATTRIBUTE_NORMAL));
  ASSERT_TRUE(DeleteFileA("C:\\a.txt"));
  Put("C:\\a.txt", "3");
  EXPECT_EQ(FILE_ATTRIBUTE_ARCHIVE, GetFileAttributesA("C:\\a.txt"));
}

TEST_F(Files, CopyMoveDeleteAndFolders) {
  Put("C:\\src.txt", "payload");
  HANDLE h = CreateFileA("C:\\src.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  FILETIME old{};
  SYSTEMTIME st{2001, 5, 0, 17, 8, 30, 0, 0};
  ASSERT_TRUE(SystemTimeToFileTime(&st, &old));
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &old));
  CloseHandle(h);
  ASSERT_TRUE(SetFileAttributesA("C:\\src.txt", FILE_ATTRIBUTE_READONLY));

  ASSERT_TRUE(CopyFileA("C:\\src.txt", "C:\\copy.txt", TRUE));
  EXPECT_EQ("payload", Get("C:\\copy.txt"));
  EXPECT_EQ(FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_ARCHIVE, GetFileAttributesA("C:\\copy.txt"));
  h = CreateFileA("C:\\copy.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  FILETIME written{};
  ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &written));
  EXPECT_EQ(0, CompareFileTime(&old, &written));
  CloseHandle(h);
  EXPECT_FALSE(CopyFileA("C:\\src.txt", "C:\\copy.txt", TRUE));
  EXPECT_EQ(ERROR_FILE_EXISTS, GetLastError());
  EXPECT_FALSE(CopyFileA("C:\\src.txt", "C:\\copy.txt", FALSE));  // the target is read-only
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  EXPECT_FALSE(CopyFileA("C:\\missing.txt", "C:\\x.txt", FALSE));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());

  // Deleting.
  EXPECT_FALSE(DeleteFileA("C:\\copy.txt"));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  ASSERT_TRUE(SetFileAttributesA("C:\\copy.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(DeleteFileA("C:\\COPY.TXT"));
  EXPECT_FALSE(DeleteFileA("C:\\copy.txt"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  EXPECT_FALSE(DeleteFileA("C:\\WINNT"));
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());

  // Moving.
  Put("C:\\b.txt", "b");
  EXPECT_FALSE(MoveFileExA("C:\\b.txt", "C:\\src.txt", 0));
  EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
  EXPECT_FALSE(MoveFileExA("C:\\b.txt", "C:\\src.txt", MOVEFILE_REPLACE_EXISTING));  // read-only target
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  ASSERT_TRUE(SetFileAttributesA("C:\\src.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_TRUE(MoveFileExA("C:\\b.txt", "C:\\src.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ("b", Get("C:\\src.txt"));
  EXPECT_EQ(FILE_ATTRIBUTE_ARCHIVE, GetFileAttributesA("C:\\src.txt"));  // the moved file's own attributes
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("C:\\b.txt"));
  EXPECT_TRUE(MoveFileA("C:\\src.txt", "C:\\SRC.TXT"));  // a change of case only
  struct stat sb;
  EXPECT_EQ(0, stat((root_.path() + "/drives/c/SRC.TXT").c_str(), &sb));
  EXPECT_FALSE(MoveFileA("C:\\nothing", "C:\\else"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());

  // Folders; attributes travel with a moved folder's files.
  EXPECT_TRUE(CreateDirectoryA("C:\\Dir", nullptr));
  EXPECT_FALSE(CreateDirectoryA("C:\\dir", nullptr));
  EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
  EXPECT_FALSE(CreateDirectoryA("C:\\none\\dir", nullptr));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
  Put("C:\\Dir\\inner.txt", "i");
  ASSERT_TRUE(SetFileAttributesA("C:\\Dir\\inner.txt", FILE_ATTRIBUTE_HIDDEN));
  EXPECT_FALSE(RemoveDirectoryA("C:\\dir"));
  EXPECT_EQ(ERROR_DIR_NOT_EMPTY, GetLastError());
  EXPECT_FALSE(RemoveDirectoryA("C:\\SRC.TXT"));
  EXPECT_EQ(ERROR_DIRECTORY, GetLastError());
  ASSERT_TRUE(MoveFileExA("C:\\Dir", "C:\\Moved", 0));
  EXPECT_EQ(FILE_ATTRIBUTE_HIDDEN, GetFileAttributesA("C:\\Moved\\inner.txt"));
  ASSERT_TRUE(DeleteFileA("C:\\Moved\\inner.txt"));
  EXPECT_TRUE(RemoveDirectoryA("C:\\moved"));
  EXPECT_FALSE(RemoveDirectoryA("C:\\moved"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
}

TEST_F(Files, DelayedOperationsAreRecordedAndRunAtTheNextStart) {
  Put("C:\\WINNT\\system32\\drivers\\new.sys", "new");
  Put("C:\\WINNT\\system32\\drivers\\orbcore.sys", "old");
  Put("C:\\WINNT\\old.dll", "x");
  Put("C:\\plain.txt", "p");
  ASSERT_TRUE(CreateDirectoryA("C:\\EmptyDir", nullptr));
  ASSERT_TRUE(MoveFileExA("C:\\WINNT\\system32\\drivers\\new.sys", "\\SystemRoot\\system32\\drivers\\OrbCore.sys",
                          MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
  ASSERT_TRUE(MoveFileExA("C:\\WINNT\\old.dll", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  ASSERT_TRUE(MoveFileExA("C:\\plain.txt", "C:\\renamed.txt", MOVEFILE_DELAY_UNTIL_REBOOT));
  ASSERT_TRUE(MoveFileExA("C:\\EmptyDir", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
  EXPECT_FALSE(MoveFileExA("C:\\a", "C:\\b", MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_COPY_ALLOWED));
  EXPECT_EQ("old", Get("C:\\WINNT\\system32\\drivers\\orbcore.sys"));  // nothing happens before the start

  // Kept in the registry as Windows keeps them.
  HKEY k;
  ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExA(HKEY_LOCAL_MACHINE, orb::machine::kSessionManagerKey, 0, KEY_READ, &k));
  char data[1024];
  DWORD type = 0, size = sizeof data;
  ASSERT_EQ(ERROR_SUCCESS,
            RegQueryValueExA(k, "PendingFileRenameOperations", nullptr, &type, reinterpret_cast<BYTE*>(data), &size));
  RegCloseKey(k);
  EXPECT_EQ(REG_MULTI_SZ, type);
  EXPECT_EQ((std::vector<std::string>{"\\??\\C:\\WINNT\\system32\\drivers\\new.sys",
                                      "!\\??\\C:\\WINNT\\system32\\drivers\\OrbCore.sys", "\\??\\C:\\WINNT\\old.dll", "",
                                      "\\??\\C:\\plain.txt", "\\??\\C:\\renamed.txt", "\\??\\C:\\EmptyDir", ""}),
            orb::registry::SplitMultiString(std::string(data, size)));

  auto r = orb::machine::RunPendingFileOperations();
  EXPECT_EQ(4, r.done);
  EXPECT_EQ(0, r.failed);
  EXPECT_EQ("new", Get("C:\\WINNT\\system32\\drivers\\orbcore.sys"));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("C:\\WINNT\\system32\\drivers\\new.sys"));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("C:\\WINNT\\old.dll"));
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("C:\\EmptyDir"));
  EXPECT_EQ("p", Get("C:\\renamed.txt"));
  r = orb::machine::RunPendingFileOperations();  // done once only
  EXPECT_EQ(0, r.done + r.failed);
}

TEST_F(Files, FindListsMatchesInNameOrder) {
  ASSERT_TRUE(CreateDirectoryA("C:\\Find", nullptr));
  for (const char* f : {"C:\\Find\\b.TXT", "C:\\Find\\a.txt", "C:\\Find\\c.log", "C:\\Find\\ab.txt"}) Put(f, "12345");
  ASSERT_TRUE(CreateDirectoryA("C:\\Find\\Sub", nullptr));
  ASSERT_TRUE(SetFileAttributesA("C:\\Find\\a.txt", FILE_ATTRIBUTE_READONLY));

  auto list = [](const char* pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA d;
    HANDLE h = FindFirstFileA(pattern, &d);
    if (h == INVALID_HANDLE_VALUE) return std::vector<std::string>{"<error " + std::to_string(GetLastError()) + ">"};
    do names.push_back(d.cFileName);
    while (FindNextFileA(h, &d));
    EXPECT_EQ(ERROR_NO_MORE_FILES, GetLastError());
    EXPECT_TRUE(FindClose(h));
    return names;
  };
  using V = std::vector<std::string>;
  EXPECT_EQ((V{"a.txt", "ab.txt", "b.TXT"}), list("C:\\Find\\*.txt"));
  EXPECT_EQ((V{".", "..", "a.txt", "ab.txt", "b.TXT", "c.log", "Sub"}), list("c:\\find\\*"));
  EXPECT_EQ((V{".", "..", "a.txt", "ab.txt", "b.TXT", "c.log", "Sub"}), list("C:\\Find\\*.*"));
  EXPECT_EQ((V{"a.txt", "b.TXT"}), list("C:\\Find\\?.t?t"));
  EXPECT_EQ((V{"Sub"}), list("C:\\FIND\\sub"));
  EXPECT_EQ((V{"<error 2>"}), list("C:\\Find\\*.doc"));
  EXPECT_EQ((V{"<error 3>"}), list("C:\\Nowhere\\*"));
  EXPECT_EQ((V{"<error 2>"}), list("C:\\Find\\"));
  V rootList = list("C:\\*");
  EXPECT_EQ(0, std::count(rootList.begin(), rootList.end(), "."));  // a drive's root has no "." entry
  EXPECT_EQ(1, std::count(rootList.begin(), rootList.end(), "WINNT"));

  WIN32_FIND_DATAA d;
  HANDLE h = FindFirstFileA("C:\\Find\\a.*", &d);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  EXPECT_EQ(FILE_ATTRIBUTE_READONLY, d.dwFileAttributes);
  EXPECT_EQ(5u, d.nFileSizeLow);
  EXPECT_FALSE(CloseHandle(h) && FindClose(h));
  EXPECT_FALSE(FindNextFileA(h, &d));
  EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());

  // Relative patterns use the current directory.
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\Find"));
  EXPECT_EQ((V{"c.log"}), list("*.log"));
}

TEST_F(Files, FileTimesAndSystemTimes) {
  struct Case {
    SYSTEMTIME st;
    std::int64_t ft;
  } cases[] = {
      {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
      {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000LL},
      {{2000, 2, 2, 29, 12, 34, 56, 789}, 125963012967890000LL},
      {{2026, 12, 1, 14, 0, 0, 0, 0}, 134416800000000000LL},
  };
  for (const Case& c : cases) {
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&c.st, &ft)) << c.st.wYear;
    EXPECT_EQ(c.ft, orb::win32::FileTimeValue(ft)) << c.st.wYear;
    SYSTEMTIME back;
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    EXPECT_EQ(0, std::memcmp(&c.st, &back, sizeof back)) << c.st.wYear << " weekday " << back.wDayOfWeek;
  }
  SYSTEMTIME bad[] = {{2001, 2, 0, 29, 0, 0, 0, 0}, {2000, 13, 0, 1, 0, 0, 0, 0}, {1600, 12, 0, 31, 0, 0, 0, 0},
                      {2000, 1, 0, 1, 24, 0, 0, 0}, {2000, 1, 0, 1, 0, 0, 0, 1000}};
  for (const SYSTEMTIME& b : bad) {
    FILETIME ft;
    EXPECT_FALSE(SystemTimeToFileTime(&b, &ft)) << b.wYear << "-" << b.wMonth << "-" << b.wDay;
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError());
  }

  // The system time follows the machine's clock, virtual time included.
  orb::clk::UseVirtual(0);
  SYSTEMTIME before, after;
  GetSystemTime(&before);
  orb::clk::Advance(3600 * 1000);
  GetSystemTime(&after);
  FILETIME a, b;
  SystemTimeToFileTime(&before, &a);
  SystemTimeToFileTime(&after, &b);
  EXPECT_EQ(36000000000LL, orb::win32::FileTimeValue(b) - orb::win32::FileTimeValue(a));
  orb::clk::UseReal();

  // File times set through a handle come back, the creation time too.
  Put("C:\\t.txt", "t");
  HANDLE h = CreateFileA("C:\\t.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  FILETIME created = orb::win32::MakeFileTime(cases[2].ft), written = orb::win32::MakeFileTime(cases[3].ft);
  ASSERT_TRUE(SetFileTime(h, &created, nullptr, &written));
  CloseHandle(h);
  h = CreateFileA("C:\\t.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  FILETIME c2, w2;
  ASSERT_TRUE(GetFileTime(h, &c2, nullptr, &w2));
  EXPECT_EQ(cases[2].ft, orb::win32::FileTimeValue(c2));
  EXPECT_EQ(cases[3].ft, orb::win32::FileTimeValue(w2));
  EXPECT_FALSE(SetFileTime(h, nullptr, nullptr, &written));  // opened for reading only
  EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
  CloseHandle(h);
}

TEST_F(Files, DirectoriesTempNamesAndFreeSpace) {
  char buf[MAX_PATH];
  EXPECT_EQ(17u, GetSystemDirectoryA(buf, sizeof buf));
  EXPECT_STREQ("C:\\WINNT\\system32", buf);
  EXPECT_EQ(18u, GetSystemDirectoryA(buf, 5));  // too small: the size needed
  EXPECT_EQ(8u, GetWindowsDirectoryA(buf, sizeof buf));
  EXPECT_STREQ("C:\\WINNT", buf);
  EXPECT_EQ(14u, GetTempPathA(sizeof buf, buf));
  EXPECT_STREQ("C:\\WINNT\\Temp\\", buf);

  ASSERT_TRUE(SetCurrentDirectoryA("c:\\winnt\\SYSTEM32"));
  EXPECT_EQ(17u, GetCurrentDirectoryA(sizeof buf, buf));
  EXPECT_STREQ("C:\\winnt\\SYSTEM32", buf);
  ASSERT_TRUE(SetCurrentDirectoryA("drivers"));
  Put("here.txt", "h");
  EXPECT_EQ("h", Get("C:\\WINNT\\system32\\drivers\\HERE.TXT"));
  ASSERT_TRUE(SetCurrentDirectoryA(".."));
  EXPECT_FALSE(SetCurrentDirectoryA("C:\\nowhere"));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  EXPECT_FALSE(SetCurrentDirectoryA("drivers\\here.txt"));
  EXPECT_EQ(ERROR_DIRECTORY, GetLastError());
  EXPECT_FALSE(RemoveDirectoryA("."));  // the current directory stays
  EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError());

  LPSTR part = nullptr;
  DWORD n = GetFullPathNameA("..\\inf\\x.inf", sizeof buf, buf, &part);
  EXPECT_STREQ("C:\\winnt\\inf\\x.inf", buf);
  EXPECT_EQ(std::strlen(buf), n);
  ASSERT_NE(nullptr, part);
  EXPECT_STREQ("x.inf", part);
  EXPECT_EQ(n + 1, GetFullPathNameA("..\\inf\\x.inf", 4, buf, &part));

  char temp[MAX_PATH];
  UINT u = GetTempFileNameA("C:\\WINNT\\Temp", "DELETE", 0, temp);
  ASSERT_NE(0u, u);
  char expected[MAX_PATH];
  std::snprintf(expected, sizeof expected, "C:\\WINNT\\Temp\\DEL%.4X.TMP", u);
  EXPECT_STREQ(expected, temp);
  EXPECT_EQ(FILE_ATTRIBUTE_ARCHIVE, GetFileAttributesA(temp));  // the file is made
  UINT u2 = GetTempFileNameA("C:\\WINNT\\Temp", "DEL", 0, temp);
  EXPECT_NE(u, u2);
  EXPECT_EQ(0x2Au, GetTempFileNameA("C:\\WINNT\\Temp\\", "AB", 0x2A, temp));
  EXPECT_STREQ("C:\\WINNT\\Temp\\AB002A.TMP", temp);
  EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA(temp));  // with a number given, nothing is made
  EXPECT_EQ(0u, GetTempFileNameA("C:\\NoDir", "X", 0, temp));
  EXPECT_EQ(ERROR_DIRECTORY, GetLastError());

  ULARGE_INTEGER avail, total, freeBytes;
  ASSERT_TRUE(GetDiskFreeSpaceExA("C:\\", &avail, &total, &freeBytes));
  EXPECT_GT(total.QuadPart, 0u);
  EXPECT_LE(avail.QuadPart, freeBytes.QuadPart);
  EXPECT_LE(freeBytes.QuadPart, total.QuadPart);
  EXPECT_FALSE(GetDiskFreeSpaceExA("Q:\\", &avail, &total, &freeBytes));
  DWORD spc, bps, freeC, totalC;
  ASSERT_TRUE(GetDiskFreeSpaceA(nullptr, &spc, &bps, &freeC, &totalC));
  EXPECT_EQ(512u, bps);
  EXPECT_GT(totalC, 0u);
}

// A device served by another part: it answers a read with what was last
// written to it.
class EchoDevice : public orb::win32::FileLike {
 public:
  BOOL Read(LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED) override {
    DWORD n = static_cast<DWORD>(std::min<std::size_t>(size, last_.size()));
    std::memcpy(buffer, last_.data(), n);
    if (done) *done = n;
    return TRUE;
  }
  BOOL Write(LPCVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED) override {
    last_.assign(static_cast<const char*>(buffer), size);
    if (done) *done = size;
    return TRUE;
  }

 private:
  std::string last_;
};

TEST_F(Files, DevicesOpenThroughTheirOpener) {
  EXPECT_EQ(INVALID_HANDLE_VALUE, CreateFileA("\\\\.\\MGRDRV", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
  EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
  orb::win32::SetDeviceOpener([](LPCSTR name, DWORD, DWORD, DWORD) -> HANDLE {
    if (std::strcmp(name, "\\\\.\\MGRDRV") != 0) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return INVALID_HANDLE_VALUE;
    }
    return orb::win32::InsertHandle(std::make_shared<EchoDevice>());
  });
  HANDLE h = CreateFileA("\\\\.\\MGRDRV", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  orb::win32::SetDeviceOpener(nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "ping", 4, &n, nullptr));
  char buf[8];
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ("ping", std::string(buf, n));
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_EQ(INVALID_FILE_SIZE, GetFileSize(h, nullptr));  // not a disk file
  EXPECT_EQ(ERROR_INVALID_FUNCTION, GetLastError());
  CloseHandle(h);
}

}  // namespace
