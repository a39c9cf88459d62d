#include "win32/machine_paths.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "testsupport/machine_root.h"
#include "win32/error.h"
#include "win32/eventlog.h"
#include "win32/file.h"
#include "win32/filemapping.h"
#include "win32/pipe.h"
#include "win32/sync.h"
#include "win32/registry.h"

namespace {

using orb::machine::FullWindowsPath;
using orb::machine::MapPath;

// Restores the process's current directory after a test changes it.
struct CwdGuard {
  std::string saved = orb::machine::CurrentDirectory();
  ~CwdGuard() { orb::machine::SetCurrentDirectoryPath(saved); }
};

TEST(MachineLayout, FreshRootHoldsTheMachineFolders) {
  orb::test::TempMachineRoot root;
  ASSERT_TRUE(orb::machine::EnsureLayout());
  for (const char* dir : {"/drives/c/WINNT/system32/drivers", "/drives/c/WINNT/Temp",
                          "/drives/c/Program Files/Corvane", "/sockets"}) {
    struct stat st;
    EXPECT_EQ(0, stat((root.path() + dir).c_str(), &st)) << dir;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << dir;
  }
  for (const char* dir : {"/sockets/pipe", "/objects", "/objects/mappings", "/ui"}) {
    struct stat st;
    ASSERT_EQ(0, stat((root.path() + dir).c_str(), &st)) << dir;
    EXPECT_EQ(0700u, st.st_mode & 07777) << dir;
  }
  EXPECT_EQ(root.path() + "/registry.db", orb::machine::RegistryDatabasePath());
  EXPECT_EQ(root.path() + "/eventlog.db", orb::machine::EventLogDatabasePath());
  EXPECT_EQ(root.path() + "/fileattrs.db", orb::machine::FileAttributesDatabasePath());
  EXPECT_EQ(root.path() + "/sockets", orb::machine::SocketsDirectory());
  EXPECT_EQ(root.path() + "/drives", orb::machine::DrivesDirectory());
}

// Nothing outside the root is touched: a root whose layout folders are links
// leading out of it is refused before anything is laid out there, while a
// link that stays inside the root is a folder like any other.
TEST(MachineLayout, RefusesLayoutFoldersLinkedOutOfTheRoot) {
  for (const char* folder : {"drives", "drives/c", "drives/c/WINNT", "drives/c/WINNT/system32", "sockets",
                             "sockets/pipe", "objects", "objects/mappings", "ui"}) {
    orb::test::TempMachineRoot root;
    orb::test::TempDir outside;
    const std::string link = root.path() + "/" + folder;
    std::filesystem::create_directories(std::filesystem::path(link).parent_path());
    ASSERT_EQ(0, symlink(outside.path().c_str(), link.c_str())) << folder;
    EXPECT_FALSE(orb::machine::EnsureLayout()) << folder;
    EXPECT_NE(std::string::npos, orb::machine::LayoutError().find(folder)) << orb::machine::LayoutError();
    EXPECT_NE(ERROR_SUCCESS, MapPath("C:\\WINNT\\system32\\drivers\\CVNCARD0.BIN").error) << folder;
    HANDLE h = CreateFileA("C:\\WINNT\\system32\\drivers\\CVNCARD0.BIN", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_EQ(INVALID_HANDLE_VALUE, h) << folder;
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    EXPECT_TRUE(std::filesystem::is_empty(outside.path())) << folder << ": something was laid out outside";
  }

  orb::test::TempMachineRoot root;
  ASSERT_EQ(0, mkdir((root.path() + "/store").c_str(), 0700));
  ASSERT_EQ(0, symlink("store", (root.path() + "/drives").c_str()));
  EXPECT_TRUE(orb::machine::EnsureLayout()) << orb::machine::LayoutError();
  EXPECT_TRUE(MapPath("C:\\WINNT\\system32\\drivers\\x"));
}

// A link planted at one of the files the machine writes in its root refuses
// the root, and no writer follows it out: the file it points to is left as
// it was.
TEST(MachineLayout, FilesOfTheRootLinkedOutAreRefusedAndNotWrittenThrough) {
  for (const char* file : {"objects/table", "kernel-host.pid.new", "kernel-host.lock", "registry.db-wal",
                           "eventlog.db", "fileattrs.db-shm"}) {
    SCOPED_TRACE(file);
    orb::test::TempMachineRoot root;
    orb::test::TempDir outside;
    const std::string target = orb::test::PlantLinkOut(root, file, outside);
    ASSERT_FALSE(target.empty());
    EXPECT_FALSE(orb::machine::EnsureLayout());
    EXPECT_NE(std::string::npos, orb::machine::LayoutError().find(file)) << orb::machine::LayoutError();
    errno = 0;
    EXPECT_EQ(-1, orb::machine::OpenRootFile(file, O_RDWR | O_CREAT, 0600));
    EXPECT_EQ(ELOOP, errno);
    HANDLE event = CreateEventA(nullptr, TRUE, FALSE, "PlantedLinkEvent");
    if (event != nullptr) CloseHandle(event);
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Planted", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) == ERROR_SUCCESS)
      RegCloseKey(key);
    orb::eventlog::ReadAll();
    SetFileAttributesA("C:\\WINNT", FILE_ATTRIBUTE_NORMAL);
    std::string why;
    EXPECT_FALSE(std::string(file) == "kernel-host.lock" && orb::machine::LockRoot(&why));
    EXPECT_EQ(orb::test::kLinkedOutSize, std::filesystem::file_size(target)) << "written through the link";
  }
}

// Folders of the root are reached one name at a time: a link among them is
// not followed, one made for the machine is its owner's alone.
TEST(MachineLayout, RootFoldersAreOpenedWithoutFollowingLinks) {
  orb::test::TempMachineRoot root;
  orb::test::TempDir outside;
  ASSERT_EQ(0, symlink(outside.path().c_str(), (root.path() + "/out").c_str()));
  errno = 0;
  EXPECT_EQ(-1, orb::machine::OpenRootFolder("out", true));
  EXPECT_EQ(ELOOP, errno);
  EXPECT_EQ(-1, orb::machine::OpenRootFolder("out/made", true));
  EXPECT_EQ(-1, orb::machine::OpenRootFile("out/file", O_WRONLY | O_CREAT, 0600));
  EXPECT_EQ(-1, orb::machine::OpenRootFolder("..", true));
  EXPECT_TRUE(std::filesystem::is_empty(outside.path()));

  const int fd = orb::machine::OpenRootFile("new/deeper/file", O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(fd, 0);
  close(fd);
  struct stat st;
  ASSERT_EQ(0, stat((root.path() + "/new/deeper").c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 0777);
}

// A root made beforehand with a wider mode is made its owner's alone.
TEST(MachineLayout, ARootMadeReadableByOthersIsTightened) {
  orb::test::TempMachineRoot root;
  ASSERT_EQ(0, chmod(root.path().c_str(), 0755));
  ASSERT_TRUE(orb::machine::EnsureLayout()) << orb::machine::LayoutError();
  struct stat st;
  ASSERT_EQ(0, stat(root.path().c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 07777);
}

// Named objects, file mappings and pipes are made in the root's own folders:
// a folder linked out of the root makes them fail, and nothing is made (or
// has its mode changed) outside.
TEST(MachineLayout, ObjectsAndPipesAreNotMadeThroughAFolderLinkedOut) {
  struct Case {
    const char* folder;
    bool (*make)();
  };
  const Case cases[] = {
      {"objects",
       [] {
         HANDLE h = CreateEventA(nullptr, TRUE, FALSE, "LinkedOutEvent");
         if (h != nullptr) CloseHandle(h);
         return h != nullptr;
       }},
      {"objects/mappings",
       [] {
         HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "LinkedOutMapping");
         if (h != nullptr) CloseHandle(h);
         return h != nullptr;
       }},
      {"sockets/pipe",
       [] {
         HANDLE h = CreateNamedPipeA("\\\\.\\pipe\\LinkedOut", PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT,
                                     1, 512, 512, 0, nullptr);
         if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
         return h != INVALID_HANDLE_VALUE;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder);
    orb::test::TempMachineRoot root;
    orb::test::TempDir outside;
    ASSERT_EQ(0, chmod(outside.path().c_str(), 0755));
    const std::string link = root.path() + "/" + c.folder;
    std::filesystem::create_directories(std::filesystem::path(link).parent_path());
    ASSERT_EQ(0, symlink(outside.path().c_str(), link.c_str()));
    EXPECT_FALSE(c.make());
    EXPECT_TRUE(std::filesystem::is_empty(outside.path())) << "made outside the root";
    struct stat st;
    ASSERT_EQ(0, stat(outside.path().c_str(), &st));
    EXPECT_EQ(0755u, st.st_mode & 0777) << "the outside folder's mode was changed";
  }
}

// The machine's databases are the owner's alone, as its sockets are.
TEST(MachineLayout, DatabasesAreCreatedForTheOwnerOnly) {
  orb::test::TempMachineRoot root;
  ASSERT_GE(orb::registry::CountKeys(), 0);
  orb::eventlog::ReadAll();
  HANDLE h = CreateFileA("C:\\a.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, h);
  CloseHandle(h);
  ASSERT_TRUE(SetFileAttributesA("C:\\a.txt", FILE_ATTRIBUTE_READONLY));
  for (const char* name : {"registry.db", "eventlog.db", "fileattrs.db", "registry.db-wal", "eventlog.db-wal",
                           "fileattrs.db-wal"}) {
    struct stat st;
    ASSERT_EQ(0, stat((root.path() + "/" + name).c_str(), &st)) << name;
    EXPECT_EQ(0u, st.st_mode & 077) << name << " mode " << std::oct << (st.st_mode & 0777);
  }
}

TEST(FullWindowsPath, NormalisesWithoutTouchingFiles) {
  CwdGuard guard;
  orb::machine::SetCurrentDirectoryPath("C:\\WINNT");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
      {"c:/x/y", "C:\\x\\y"},
      {"C:\\..\\..\\x", "C:\\x"},
      {"system32", "C:\\WINNT\\system32"},
      {"..\\boot.ini", "C:\\boot.ini"},
      {"C:name", "C:\\WINNT\\name"},
      {"D:name", "D:\\name"},
      {"\\top", "C:\\top"},
      {"C:\\dir\\", "C:\\dir\\"},
      {"C:\\file. ", "C:\\file"},
      {"\\SystemRoot\\System32\\x.sys", "C:\\WINNT\\System32\\x.sys"},
      {"%SystemRoot%\\inf", "C:\\WINNT\\inf"},
      {"%systemroot%", "C:\\WINNT"},
      {"\\??\\C:\\a", "C:\\a"},
      {"\\DosDevices\\d:\\a", "D:\\a"},
      {"\\\\?\\C:\\a", "C:\\a"},
  };
  for (const Case& c : cases) {
    std::string full;
    ASSERT_EQ(ERROR_SUCCESS, FullWindowsPath(c.in, full)) << c.in;
    EXPECT_EQ(c.out, full) << c.in;
  }
  std::string full;
  EXPECT_EQ(ERROR_BAD_PATHNAME, FullWindowsPath("\\\\server\\share\\x", full));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, FullWindowsPath("\\??\\UNC\\server", full));
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, FullWindowsPath("", full));
}

TEST(MapPath, FoldsCaseAndUnderstandsEveryPrefix) {
  orb::test::TempMachineRoot root;
  CwdGuard guard;
  orb::machine::SetCurrentDirectoryPath("C:\\WINNT");
  const std::string c = root.path() + "/drives/c";
  struct Case {
    const char* in;
    std::string host;
  } cases[] = {
      {"C:\\winnt\\SYSTEM32\\Drivers", c + "/WINNT/system32/drivers"},
      {"c:/Winnt/temp", c + "/WINNT/Temp"},
      {"\\SystemRoot\\System32\\drivers\\orbcore.sys", c + "/WINNT/system32/drivers/orbcore.sys"},
      {"%SystemRoot%\\system32", c + "/WINNT/system32"},
      {"\\??\\C:\\WINNT\\system32", c + "/WINNT/system32"},
      {"\\DosDevices\\C:\\program files\\CORVANE", c + "/Program Files/Corvane"},
      {"system32\\New Dir\\File.TXT", c + "/WINNT/system32/New Dir/File.TXT"},
      {"\\Program Files", c + "/Program Files"},
      {"C:\\..\\..\\..\\etc\\passwd", c + "/etc/passwd"},
      {"C:\\WINNT\\..\\..\\..\\..\\tmp", c + "/tmp"},
  };
  for (const Case& k : cases) {
    auto m = MapPath(k.in);
    ASSERT_TRUE(m) << k.in << " error " << m.error;
    EXPECT_EQ(k.host, m.host) << k.in;
  }
  EXPECT_EQ(ERROR_PATH_NOT_FOUND, MapPath("Q:\\x").error);
  EXPECT_EQ(ERROR_INVALID_NAME, MapPath("C:\\a|b").error);
  EXPECT_EQ(ERROR_INVALID_NAME, MapPath("C:\\a*").error);
  EXPECT_EQ(ERROR_BAD_PATHNAME, MapPath("\\\\server\\share").error);
  EXPECT_EQ("C:\\WINNT\\system32", orb::machine::WindowsPathOf(c + "/WINNT/system32"));
  // A drive's root; a name that is no drive letter; a path off the drives.
  EXPECT_EQ("C:\\", orb::machine::WindowsPathOf(c));
  EXPECT_EQ("D:\\x", orb::machine::WindowsPathOf(root.path() + "/drives/d/x"));
  EXPECT_EQ("", orb::machine::WindowsPathOf(root.path() + "/drives/cd/x"));
  EXPECT_EQ("", orb::machine::WindowsPathOf(root.path() + "/sockets/x"));
}

TEST(MapPath, LinksLeadingOutOfTheRootAreRefused) {
  orb::test::TempMachineRoot root;
  orb::test::TempDir outside;
  ASSERT_TRUE(orb::machine::EnsureLayout());
  const std::string c = root.path() + "/drives/c";
  std::ofstream(outside.path() + "/secret") << "x";
  ASSERT_EQ(0, symlink(outside.path().c_str(), (c + "/out").c_str()));
  ASSERT_EQ(0, symlink("../../../..", (c + "/up").c_str()));
  ASSERT_EQ(0, symlink((outside.path() + "/secret").c_str(), (c + "/file").c_str()));
  ASSERT_EQ(0, symlink((outside.path() + "/none").c_str(), (c + "/dangling").c_str()));
  ASSERT_EQ(0, symlink("../../registry.db", (c + "/db").c_str()));
  ASSERT_EQ(0, symlink("WINNT/system32", (c + "/inside").c_str()));

  for (const char* p : {"C:\\out\\secret", "C:\\OUT", "C:\\up\\etc\\passwd", "C:\\file", "C:\\dangling",
                        "C:\\db", "C:\\Out\\new-file"}) {
    EXPECT_EQ(ERROR_ACCESS_DENIED, MapPath(p).error) << p;
  }
  auto m = MapPath("C:\\Inside\\drivers");
  ASSERT_TRUE(m) << m.error;
  EXPECT_EQ(0, access(m.host.c_str(), F_OK));
  EXPECT_NE(std::string::npos, m.host.find("/drives/c/WINNT/system32/drivers"));
}

// Whatever a path is made of, what it maps to stays on the drives: the
// deepest existing part of the host path resolves inside them.
TEST(MapPath, NoPathLeadsOffTheDrives) {
  orb::test::TempMachineRoot root;
  CwdGuard guard;
  ASSERT_TRUE(orb::machine::EnsureLayout());
  const std::string c = root.path() + "/drives/c";
  ASSERT_EQ(0, symlink("../../..", (c + "/up").c_str()));
  ASSERT_EQ(0, symlink("WINNT", (c + "/ok").c_str()));
  ASSERT_EQ(0, symlink("/", (c + "/WINNT/slash").c_str()));
  char real[PATH_MAX];
  ASSERT_NE(nullptr, realpath((root.path() + "/drives").c_str(), real));
  const std::string drives = real;

  const char* pieces[] = {"..", ".", "\\", "/", "C:", "c:", "%SystemRoot%", "\\SystemRoot", "\\??\\",
                          "\\DosDevices\\", "\\\\?\\", "WINNT", "winnt", "up", "UP", "ok", "slash", " ", "...",
                          "x.", "system32", "..\\..", "/../", "etc", "passwd", "D:"};
  std::mt19937 rng(20261214);
  int mapped = 0;
  for (int i = 0; i < 5000; ++i) {
    orb::machine::SetCurrentDirectoryPath(i % 2 ? "C:\\WINNT\\system32" : "C:\\");
    std::string path;
    int n = 1 + static_cast<int>(rng() % 8);
    for (int k = 0; k < n; ++k) path += pieces[rng() % (sizeof pieces / sizeof *pieces)];
    auto m = MapPath(path);
    if (!m) continue;
    ++mapped;
    ASSERT_EQ(0u, m.host.rfind(root.path() + "/drives/", 0)) << path << " -> " << m.host;
    std::string existing = m.host;
    while (access(existing.c_str(), F_OK) != 0) existing = existing.substr(0, existing.rfind('/'));
    ASSERT_NE(nullptr, realpath(existing.c_str(), real)) << path;
    std::string r = real;
    ASSERT_TRUE(r == drives || r.rfind(drives + "/", 0) == 0) << path << " -> " << m.host << " -> " << r;
  }
  EXPECT_GT(mapped, 1000);  // the walk did map many paths
}

TEST(CurrentDirectory, StartsInTheHostFolderWhenItIsOnTheDrives) {
  orb::test::TempMachineRoot root;
  CwdGuard guard;
  ASSERT_TRUE(orb::machine::EnsureLayout());
  char saved[PATH_MAX];
  ASSERT_NE(nullptr, getcwd(saved, sizeof saved));
  ASSERT_EQ(0, chdir((root.path() + "/drives/c/WINNT/system32").c_str()));
  orb::machine::SetCurrentDirectoryPath("");
  EXPECT_EQ("C:\\WINNT\\system32", orb::machine::CurrentDirectory());
  ASSERT_EQ(0, chdir("/"));
  orb::machine::SetCurrentDirectoryPath("");
  EXPECT_EQ("C:\\", orb::machine::CurrentDirectory());
  ASSERT_EQ(0, chdir(saved));
}

}  // namespace
