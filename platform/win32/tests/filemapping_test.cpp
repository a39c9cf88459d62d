// Paging-file mappings, within one process and between two real processes
// (this test program started again with ORB_MAPPING_PEER naming the part).
#include <gtest/gtest.h>

#include "testsupport/peer.h"
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testsupport/machine_root.h"
#include "win32/win32.h"

extern char** environ;

namespace {

constexpr const char* kPeerVariable = "ORB_MAPPING_PEER";

int RunPeer(const std::string& part) {
  if (part == "write-and-hang") {
    // Joins "Shared", writes into it, keeps a second mapping "PeerOnly" of its
    // own, says so and waits to be killed.
    HANDLE m = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "Shared");
    if (!m || GetLastError() != ERROR_ALREADY_EXISTS) return 20;
    auto* p = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
    HANDLE mine = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, "PeerOnly");
    HANDLE ready = OpenEvent(EVENT_MODIFY_STATE, FALSE, "Ready");
    if (!p || !mine || !ready) return 21;
    std::strcpy(p + 100, "from the peer");
    static_cast<char*>(MapViewOfFile(mine, FILE_MAP_WRITE, 0, 0, 0))[0] = 'x';
    SetEvent(ready);
    for (;;) pause();
  }
  return 99;
}

const int g_peer = [] {
  if (const char* part = std::getenv(kPeerVariable)) _exit(RunPeer(part));
  return 0;
}();

pid_t StartPeer(const std::string& part) { return orb::test::StartSelfAsPeer(kPeerVariable, part); }

struct FileMapping : ::testing::Test {
  orb::test::TempMachineRoot root;
};

TEST_F(FileMapping, NamedMappingIsSharedAndStartsZeroed) {
  HANDLE a = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 196, "CVMEM_X");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  auto* pa = static_cast<BYTE*>(MapViewOfFile(a, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(pa, nullptr);
  for (int i = 0; i < 196; ++i) ASSERT_EQ(pa[i], 0);
  pa[5] = 0x5A;
  // A second creation opens the same bytes and keeps the first size.
  HANDLE b = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 100000, "CVMEM_X");
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  auto* pb = static_cast<BYTE*>(MapViewOfFile(b, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(pb, nullptr);
  EXPECT_EQ(pb[5], 0x5A);
  pa[6] = 1;
  EXPECT_EQ(pb[6], 1);
  HANDLE c = OpenFileMapping(FILE_MAP_ALL_ACCESS, FALSE, "CVMEM_X");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(MapViewOfFile(c, FILE_MAP_READ, 0, 0, 197), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(MapViewOfFile(c, FILE_MAP_READ, 0, 4096, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MAPPED_ALIGNMENT);
  CloseHandle(c);
  // The view keeps the mapping after its handles are closed.
  CloseHandle(a);
  CloseHandle(b);
  HANDLE again = OpenFileMapping(FILE_MAP_READ, FALSE, "CVMEM_X");
  ASSERT_NE(again, nullptr);
  CloseHandle(again);
  EXPECT_TRUE(UnmapViewOfFile(pa));
  EXPECT_TRUE(UnmapViewOfFile(pb));
  EXPECT_FALSE(UnmapViewOfFile(pb));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  // With neither handles nor views left the name is gone; created again it is zero.
  EXPECT_EQ(OpenFileMapping(FILE_MAP_READ, FALSE, "CVMEM_X"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  HANDLE fresh = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 196, "CVMEM_X");
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  auto* pf = static_cast<BYTE*>(MapViewOfFile(fresh, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(pf, nullptr);
  EXPECT_EQ(pf[5], 0);
  UnmapViewOfFile(pf);
  CloseHandle(fresh);
}

TEST_F(FileMapping, RefusalsAndUnnamedMappings) {
  EXPECT_EQ(CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 0, "Zero"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  HANDLE m = CreateMutex(nullptr, FALSE, "Taken");
  EXPECT_EQ(CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, "Taken"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(m);
  // Only the paging file backs mappings: a real file is refused, named or not.
  HANDLE file = CreateFileA("C:\\mapped.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  for (const char* name : {static_cast<const char*>(nullptr), "OverFile"}) {
    EXPECT_EQ(CreateFileMapping(file, nullptr, PAGE_READWRITE, 0, 16, name), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  }
  CloseHandle(file);
  HANDLE ro = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 16, nullptr);
  ASSERT_NE(ro, nullptr);
  EXPECT_EQ(MapViewOfFile(ro, FILE_MAP_WRITE, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(ro);
  HANDLE u = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 16, nullptr);
  auto* v1 = static_cast<BYTE*>(MapViewOfFile(u, FILE_MAP_WRITE, 0, 0, 0));
  auto* v2 = static_cast<BYTE*>(MapViewOfFile(u, FILE_MAP_READ, 0, 0, 8));
  ASSERT_TRUE(v1 && v2);
  v1[3] = 9;
  EXPECT_EQ(v2[3], 9);
  UnmapViewOfFile(v1);
  UnmapViewOfFile(v2);
  CloseHandle(u);
  EXPECT_EQ(MapViewOfFile(u, FILE_MAP_READ, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(FileMapping, AKilledProcessGivesItsMappingsUp) {
  HANDLE ready = CreateEvent(nullptr, TRUE, FALSE, "Ready");
  HANDLE shared = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096, "Shared");
  ASSERT_NE(shared, nullptr);
  auto* p = static_cast<char*>(MapViewOfFile(shared, FILE_MAP_READ, 0, 0, 0));
  pid_t peer = StartPeer("write-and-hang");
  ASSERT_GT(peer, 0);
  ASSERT_EQ(WaitForSingleObject(ready, 60000), WAIT_OBJECT_0);
  EXPECT_STREQ(p + 100, "from the peer");
  HANDLE peerOnly = OpenFileMapping(FILE_MAP_READ, FALSE, "PeerOnly");
  ASSERT_NE(peerOnly, nullptr);
  CloseHandle(peerOnly);
  kill(peer, SIGKILL);
  int status = 0;
  waitpid(peer, &status, 0);
  // The peer's own mapping went with it; the shared one stays with us.
  EXPECT_EQ(OpenFileMapping(FILE_MAP_READ, FALSE, "PeerOnly"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_STREQ(p + 100, "from the peer");
  UnmapViewOfFile(p);
  CloseHandle(shared);
  CloseHandle(ready);
}

}  // namespace
