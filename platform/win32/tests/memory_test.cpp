// Global memory blocks: sizes, zeroing, lock counts and frees; large blocks.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "win32/win32.h"

namespace {

TEST(GlobalMemory, BlocksKeepTheirSizeAndLockCount) {
  HGLOBAL h = GlobalAlloc(GHND, 40);
  ASSERT_TRUE(h);
  EXPECT_EQ(GlobalSize(h), 40u);
  auto* p = static_cast<unsigned char*>(GlobalLock(h));
  ASSERT_EQ(p, h) << "the handle is the address of the data";
  for (int i = 0; i < 40; ++i) EXPECT_EQ(p[i], 0) << i;
  EXPECT_EQ(GlobalLock(h), p);
  EXPECT_TRUE(GlobalUnlock(h)) << "still locked once";
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS)) << "unlocked for good";
  EXPECT_FALSE(GlobalUnlock(h));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_LOCKED));
  EXPECT_EQ(GlobalFree(h), nullptr);

  HGLOBAL empty = GlobalAlloc(GMEM_FIXED, 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ(GlobalSize(empty), 0u);
  EXPECT_EQ(GlobalFree(empty), nullptr);
  EXPECT_EQ(GlobalFree(nullptr), nullptr);
  EXPECT_EQ(GlobalSize(nullptr), 0u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_EQ(GlobalAlloc(GMEM_FIXED, static_cast<SIZE_T>(-1)), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
}

TEST(LargeBlocks, AlignedWholeAndRefusedForOtherSizes) {
  const std::size_t page = orb::mem::kLargePageBytes;
  for (std::size_t bytes : {page, 3 * page}) {
    auto* p = static_cast<unsigned char*>(orb::mem::AllocLargeBlock(bytes));
    ASSERT_NE(p, nullptr) << bytes;
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % page, 0u) << bytes;
    std::memset(p, 0xA5, bytes);
    EXPECT_EQ(p[0], 0xA5);
    EXPECT_EQ(p[bytes - 1], 0xA5);
    std::free(p);
  }
  for (std::size_t bytes : {std::size_t{0}, page / 2, page + 4096}) {
    SetLastError(0);
    EXPECT_EQ(orb::mem::AllocLargeBlock(bytes), nullptr) << bytes;
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER)) << bytes;
  }
}

// A large block's pages are in memory when it is handed out: whoever fills
// it does not stop for the system at each page.
TEST(LargeBlocks, ComeInMemoryWhole) {
  const std::size_t small = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  {
    // A system that cannot bring pages in ahead leaves them to first use.
    void* probe = ::mmap(nullptr, small, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(probe, MAP_FAILED);
    const bool ahead = ::madvise(probe, small, MADV_POPULATE_WRITE) == 0;
    ::munmap(probe, small);
    if (!ahead) GTEST_SKIP() << "this system brings no pages in ahead";
  }
  const std::size_t bytes = 2 * orb::mem::kLargePageBytes;
  void* p = orb::mem::AllocLargeBlock(bytes);
  ASSERT_NE(p, nullptr);
  std::vector<unsigned char> resident(bytes / small);
  ASSERT_EQ(::mincore(p, bytes, resident.data()), 0);
  std::size_t in = 0;
  for (unsigned char r : resident) in += r & 1;
  std::free(p);
  EXPECT_EQ(in, resident.size());
}

}  // namespace
