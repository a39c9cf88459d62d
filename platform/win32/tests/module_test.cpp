#include <gtest/gtest.h>
#include <dlfcn.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define ORB_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORB_LEAK_CHECKED 1
#endif
#endif
#ifdef ORB_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

#include "testsupport/machine_root.h"
#include "win32/win32.h"

// The test program's own version record.
ORB_VERSION_RECORD(
    "FileVersionNumbers=1.2.3.4\n"
    "Translation=040704E4\n"
    "FileVersion=1.02\n");

namespace {

using AddFn = int (*)(int, int);
using NameFn = const char* (*)();

LPCSTR Ordinal(WORD n) { return reinterpret_cast<LPCSTR>(static_cast<UINT_PTR>(n)); }

TEST(Modules, WindowsNamesFindTheProjectsLibraries) {
  struct NameCase {
    const char* name;
    bool found;
  };
  const NameCase cases[] = {
      {"win32_testmodule.dll", true},
      {"WIN32_TESTMODULE.DLL", true},
      {"C:\\WINNT\\system32\\Win32_TestModule.dll", true},
      {"win32_testmodule", true},  // ".dll" is added
      {"win32_testmodule.exe", false},
      {"nosuchmodule.dll", false},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    HMODULE h = LoadLibrary(c.name);
    EXPECT_EQ(h != nullptr, c.found) << c.name;
    if (h) {
      EXPECT_TRUE(FreeLibrary(h));
    } else {
      EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND) << c.name;
    }
  }
}

TEST(Modules, ProceduresByNameAndOrdinal) {
  HMODULE h = LoadLibrary("win32_testmodule.dll");
  ASSERT_NE(h, nullptr);
  auto add = reinterpret_cast<AddFn>(GetProcAddress(h, "TestModuleAdd"));
  ASSERT_NE(add, nullptr);
  EXPECT_EQ(add(2, 3), 5);
  auto byOrdinal = reinterpret_cast<NameFn>(GetProcAddress(h, Ordinal(2)));
  ASSERT_NE(byOrdinal, nullptr);
  EXPECT_STREQ(byOrdinal(), "test module");
  EXPECT_EQ(reinterpret_cast<AddFn>(GetProcAddress(h, Ordinal(1))), add);
  SetLastError(0);
  EXPECT_EQ(GetProcAddress(h, "NoSuchFunction"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
  EXPECT_EQ(GetProcAddress(h, Ordinal(9)), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);

  // Loads are counted; the module stays known until the last FreeLibrary.
  HMODULE again = LoadLibrary("WIN32_TESTMODULE");
  EXPECT_EQ(again, h);
  EXPECT_EQ(GetModuleHandle("win32_testmodule.dll"), h);
  char path[4096];
  EXPECT_GT(GetModuleFileName(h, path, sizeof path), 0u);
  EXPECT_TRUE(std::filesystem::equivalent(path, ORB_TEST_MODULE));
  EXPECT_TRUE(FreeLibrary(h));
  EXPECT_TRUE(FreeLibrary(again));
  SetLastError(0);
  EXPECT_FALSE(FreeLibrary(h));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// A library the program links is loaded by the host's loader from wherever
// the program was linked to find it, outside the folders LoadLibrary
// searches: GetModuleHandle finds it by its Windows name all the same, and
// not once it is gone.
TEST(Modules, ALibraryTheProgramLinksIsFoundByItsName) {
  orb::test::TempDir dir;
  const std::string copy = dir.path() + "/libLinkedModule.so";
  std::filesystem::copy_file(ORB_TEST_MODULE, copy);
  EXPECT_EQ(GetModuleHandle("LINKEDMODULE.DLL"), nullptr) << "not loaded yet";
  void* linked = dlopen(copy.c_str(), RTLD_NOW);  // as the loader loads a linked library
  ASSERT_NE(linked, nullptr) << dlerror();
  EXPECT_EQ(LoadLibrary("LINKEDMODULE.DLL"), nullptr) << "not where LoadLibrary looks";
  for (const char* name : {"LINKEDMODULE.DLL", "linkedmodule", "C:\\WINNT\\system32\\LinkedModule.dll"}) {
    SCOPED_TRACE(name);
    HMODULE h = GetModuleHandle(name);
    ASSERT_EQ(h, linked);
    EXPECT_NE(GetProcAddress(h, "TestModuleAdd"), nullptr);
  }
  EXPECT_EQ(GetModuleHandle("LINKEDMODULE.EXE"), nullptr) << "a program's name names no library";
  dlclose(linked);
  SetLastError(0);
  EXPECT_EQ(GetModuleHandle("LINKEDMODULE.DLL"), nullptr) << "unloaded";
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
}

// A loaded module's thread-local block comes from the heap, wherever the
// heap puts it. The leak checker scans it as a root, and must get through a
// block that starts 16 bytes into a page: older checkers took the 16 bytes
// before such a block for a header of its bounds and scanned whatever those
// bytes said, which crashed them at the end of the process.
TEST(Modules, ThreadLocalBlocksOfALoadedModuleAreScannedForLeaks) {
#ifndef ORB_LEAK_CHECKED
  GTEST_SKIP() << "leaks are checked in the sanitizer build";
#else
  using SlotsFn = void** (*)();
  HMODULE h = LoadLibrary("win32_testmodule.dll");
  ASSERT_NE(h, nullptr);
  auto slots = reinterpret_cast<SlotsFn>(GetProcAddress(h, "TestModuleThreadSlots"));
  ASSERT_NE(slots, nullptr);

  // Each new thread gets a block of its own on first use; the first whose
  // block starts 16 bytes into a page keeps it (and something only it points
  // at) while the leak check runs.
  std::thread keeper;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  for (int tries = 0; tries < 5000 && !keeper.joinable(); ++tries) {
    std::promise<bool> placed;
    std::future<bool> isPlaced = placed.get_future();
    std::thread t([&placed, released, slots] {
      void** block = slots();
      bool atSixteen = reinterpret_cast<std::uintptr_t>(block) % 4096 == 16;
      if (atSixteen) block[0] = new int[4]{1, 2, 3, 4};
      placed.set_value(atSixteen);
      if (!atSixteen) return;
      released.wait();
      delete[] static_cast<int*>(block[0]);
    });
    if (isPlaced.get()) {
      keeper = std::move(t);
    } else {
      t.join();
    }
  }
  ASSERT_TRUE(keeper.joinable()) << "no thread's block started 16 bytes into a page";
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0);
  release.set_value();
  keeper.join();
  EXPECT_TRUE(FreeLibrary(h));
#endif
}

TEST(Modules, RegisteredNamesAndTheModulePath) {
  orb::win32::RegisterModuleFile("CvnTdm.dll", ORB_TEST_MODULE);
  HMODULE h = LoadLibrary("C:\\WINNT\\system32\\cvntdm.dll");
  ASSERT_NE(h, nullptr);
  EXPECT_NE(GetProcAddress(h, "TestModuleAdd"), nullptr);
  FreeLibrary(h);

  orb::test::TempDir dir;
  std::filesystem::copy_file(ORB_TEST_MODULE, dir.path() + "/libPathOnly.so");
  EXPECT_EQ(LoadLibrary("pathonly.dll"), nullptr);
  setenv(orb::win32::kModulePathVariable, ("/nonexistent:" + dir.path()).c_str(), 1);
  h = LoadLibrary("PATHONLY.DLL");
  unsetenv(orb::win32::kModulePathVariable);
  ASSERT_NE(h, nullptr);
  char path[4096];
  GetModuleFileName(h, path, sizeof path);
  EXPECT_EQ(std::string(path), dir.path() + "/libPathOnly.so");
  FreeLibrary(h);
}

std::vector<BYTE> VersionBlock(const char* name) {
  DWORD handle = 1;
  DWORD size = GetFileVersionInfoSize(name, &handle);
  EXPECT_EQ(handle, 0u);
  if (size == 0) return {};
  std::vector<BYTE> block(size);
  EXPECT_TRUE(GetFileVersionInfo(name, 0, size, block.data()));
  return block;
}

std::string StringValue(const std::vector<BYTE>& block, const char* query) {
  LPVOID p = nullptr;
  UINT len = 0;
  if (!VerQueryValue(block.data(), query, &p, &len)) return "<none>";
  EXPECT_EQ(len, std::strlen(static_cast<const char*>(p)) + 1) << query;
  return static_cast<const char*>(p);
}

TEST(VersionResources, ModuleRecord) {
  std::vector<BYTE> original = VersionBlock("win32_testmodule.dll");
  ASSERT_FALSE(original.empty());
  // The block is self-contained: a copy answers as well.
  std::vector<BYTE> block(original);
  original.assign(original.size(), 0);

  LPVOID p = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValue(block.data(), "\\", &p, &len));
  ASSERT_EQ(len, sizeof(VS_FIXEDFILEINFO));
  const auto* fixed = static_cast<const VS_FIXEDFILEINFO*>(p);
  EXPECT_EQ(fixed->dwSignature, VS_FFI_SIGNATURE);
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00040010u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00020007u);
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00040010u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0u);
  EXPECT_EQ(fixed->dwFileType, VFT_DLL);

  ASSERT_TRUE(VerQueryValue(block.data(), "\\VarFileInfo\\Translation", &p, &len));
  ASSERT_EQ(len, 4u);
  WORD translation[2];
  std::memcpy(translation, p, 4);
  EXPECT_EQ(translation[0], 0x0409);
  EXPECT_EQ(translation[1], 0x04B0);

  struct Query {
    const char* query;
    const char* value;
  };
  const Query queries[] = {
      {"\\StringFileInfo\\040904B0\\FileVersion", "4.16"},
      {"\\StringFileInfo\\040904b0\\productname", "Loader Test Module"},
      {"\\StringFileInfo\\040904B0\\CompanyName", "Corvane"},
      {"\\StringFileInfo\\040904B0\\Comments", "<none>"},
      {"\\StringFileInfo\\040704E4\\FileVersion", "<none>"},
      {"\\StringFileInfo\\040904B0", "<none>"},
  };
  for (const auto& q : queries) EXPECT_EQ(StringValue(block, q.query), q.value) << q.query;
}

TEST(VersionResources, ProgramRecordAndFilesWithout) {
  char self[4096];
  ASSERT_GT(GetModuleFileName(nullptr, self, sizeof self), 0u);
  std::vector<BYTE> block = VersionBlock(self);
  ASSERT_FALSE(block.empty());
  EXPECT_EQ(StringValue(block, "\\StringFileInfo\\040704E4\\FileVersion"), "1.02");
  LPVOID p = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValue(block.data(), "\\", &p, &len));
  EXPECT_EQ(static_cast<const VS_FIXEDFILEINFO*>(p)->dwFileVersionLS, 0x00030004u);
  EXPECT_EQ(static_cast<const VS_FIXEDFILEINFO*>(p)->dwFileType, VFT_APP);

  orb::test::TempDir dir;
  const std::string plain = dir.path() + "/plain.dll";
  std::ofstream(plain) << "not a module";
  SetLastError(0);
  EXPECT_EQ(GetFileVersionInfoSize(plain.c_str(), nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_RESOURCE_TYPE_NOT_FOUND);
  EXPECT_EQ(GetFileVersionInfoSize("nosuchmodule.dll", nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  std::vector<BYTE> small(8);
  SetLastError(0);
  EXPECT_FALSE(GetFileVersionInfo(self, 0, static_cast<DWORD>(small.size()), small.data()));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_FALSE(VerQueryValue(small.data(), "\\", &p, &len)) << "not a version block";
}

}  // namespace
