// Network objects written, loaded, listed, read back and deleted through the
// store requests, against the default machine's running boards.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/host.h"
#include "testsupport/machine_root.h"
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "messages.h"
#include "networks/net.h"
#include "win32/error.h"

namespace {

using nettest::Capture;
using nettest::gMessages;

class Networks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(orb::host::WriteDefaultMachine());
    ASSERT_TRUE(orb::host::Start());
    AGDSetMessageHook(Capture);
    gMessages.clear();
    client = AGDOpenClient();
    ASSERT_NE(client, nullptr);
  }
  void TearDown() override {
    if (client) AGDCloseClient(client);
    AGDSetMessageHook(nullptr);
    orb::host::Stop();
  }
  std::vector<std::string> Names(DWORD kind) {
    char (*names)[AGD_NAME] = nullptr;
    DWORD count = 0;
    std::vector<std::string> out;
    if (NETListObjects(client, 0, &names, &count, kind))
      for (DWORD i = 0; i < count; ++i) out.emplace_back(names[i], strnlen(names[i], AGD_NAME));
    delete[] names;
    return out;
  }
  std::vector<BYTE> Read(const char* name) {
    std::vector<BYTE> b(NET_PROFILE_IMAGE, 0);
    std::memcpy(b.data(), name, std::strlen(name));
    DWORD got = 0;
    if (!AGDRequest(client, 0, AGD_CODE(AGD_READ, AGD_KIND_PROFILE, 0), b.data(), NET_PROFILE_IMAGE, nullptr, &got))
      return {};
    b.resize(got);
    return b;
  }
  orb::test::TempMachineRoot root;
  GT4_HANDLE client = nullptr;
};

bool Contains(const std::vector<std::string>& v, const std::string& s) {
  for (const auto& x : v)
    if (x == s) return true;
  return false;
}

TEST_F(Networks, AProfileAndAStackWrittenLoadedListedReadBackAndDeleted) {
  NET_RECORD* head = nullptr;
  NET_RECORD* r = NETListAppend(&head, TRUE, nullptr);
  ASSERT_NE(r, nullptr);
  r->AccessType = NET_ACCESS_ISDN_B;
  r->Port = 1;
  ASSERT_TRUE(NETFormatDataLink(NET_PROTOCOL_X25, head, r, FALSE));
  const char* name = NETProfileName(&r->Profile[0]);
  ASSERT_STREQ(name, "PISDN_CFGC_X000");
  const DWORD length = r->Profile[0].Length + AGD_PROFILE_HEAD;

  ASSERT_TRUE(NETWriteObject(nullptr, client, 0, TRUE, r->Profile[0].Image, length, NET_KIND_PROFILES, name, "Paris"));
  EXPECT_TRUE(gMessages.empty()) << gMessages.front();
  EXPECT_TRUE(Contains(Names(NET_KIND_PROFILES), name));
  const std::vector<BYTE> back = Read(name);
  ASSERT_GE(back.size(), length);
  EXPECT_EQ(std::vector<BYTE>(back.begin() + AGD_PROFILE_HEAD, back.begin() + length),
            std::vector<BYTE>(r->Profile[0].Image + AGD_PROFILE_HEAD, r->Profile[0].Image + length));
  DWORD status = 0xFFFFFFFF, code = 0, size = 0;
  ASSERT_TRUE(AGDReadStatus(client, 0, AGD_KIND_PROFILE, name, &status, &code, &size));
  EXPECT_TRUE(NETStatusSaved(status, TRUE)) << std::hex << status;

  // The network's stack, with its display name beside it.
  const char* stack = "SX25B_CFGC_X000";
  const std::string definition = std::string(stack) + "=" + name;
  ASSERT_TRUE(NETWriteObject(nullptr, client, 0, TRUE, definition.c_str(), DWORD(definition.size() + 1),
                             NET_KIND_STACKS, stack, "Paris"));
  EXPECT_TRUE(gMessages.empty()) << gMessages.front();
  EXPECT_TRUE(Contains(Names(NET_KIND_STACKS), stack));
  char display[64] = {};
  std::memcpy(display, stack, 15);
  ASSERT_TRUE(AGDRequest(client, 0, AGD_CODE(AGD_READ, AGD_KIND_STACK, AGD_DISPLAY), display, sizeof display));
  EXPECT_STREQ(display, "Paris");
  EXPECT_TRUE(NETDeleteObject(nullptr, client, 0, TRUE, stack, NET_KIND_STACKS, "Paris"));

  // Deleted from store and board; a second delete finds nothing and is no fault.
  EXPECT_TRUE(NETDeleteObject(nullptr, client, 0, TRUE, name, NET_KIND_PROFILES, "Paris"));
  EXPECT_FALSE(Contains(Names(NET_KIND_PROFILES), name));
  EXPECT_TRUE(NETDeleteObject(nullptr, client, 0, TRUE, name, NET_KIND_PROFILES, "Paris"));
  EXPECT_TRUE(gMessages.empty()) << gMessages.front();
  NETListFree(&head);
}

TEST_F(Networks, OnACardTakenAsNotRunningNothingIsLoaded) {
  const char* name = "PLS___CFGC_F002";
  NET_RECORD* head = nullptr;
  NET_RECORD* r = NETListAppend(&head, TRUE, nullptr);
  r->AccessType = NET_ACCESS_SERIAL;
  r->Port = 0;
  NET_RECORD* other = NETListAppend(&head, TRUE, nullptr);
  std::memcpy(NETProfileName(&other->Profile[0]), "PLS___CFGC_F000", 15);
  ASSERT_TRUE(NETFormatDataLink(NET_PROTOCOL_FR, head, r, FALSE));
  ASSERT_STREQ(NETProfileName(&r->Profile[0]), name);
  ASSERT_TRUE(NETWriteObject(nullptr, client, 0, FALSE, r->Profile[0].Image, r->Profile[0].Length + AGD_PROFILE_HEAD,
                             NET_KIND_PROFILES, name, "Lyon"));
  DWORD status = 0, code = 0, size = 0;
  ASSERT_TRUE(AGDReadStatus(client, 0, AGD_KIND_PROFILE, name, &status, &code, &size));
  EXPECT_EQ(status, AGD_STORED);
  EXPECT_TRUE(NETStatusSaved(status, FALSE));
  EXPECT_FALSE(NETStatusSaved(status, TRUE));
  NETListFree(&head);
}

TEST_F(Networks, AWriteTheStoreRefusesShowsItsMessage) {
  // Card 5 has no board: the write fails with the store's status.
  BYTE image[NET_PROFILE_IMAGE] = {};
  std::memcpy(image, "PLS___CFGC_X000", 15);
  EXPECT_FALSE(NETWriteObject(nullptr, client, 5, TRUE, image, AGD_PROFILE_HEAD + 4, NET_KIND_PROFILES,
                              "PLS___CFGC_X000", "Nice"));
  ASSERT_EQ(gMessages.size(), 1u);
  EXPECT_EQ(gMessages[0].rfind("14000/15036", 0), 0u) << gMessages[0];
}

// The store is listed in two requests, the number of names first, then the
// names; another client (as the co-installers at the machine's start) may add
// entries in between. A listing still holds every name stored before it
// began: the network's stack here, and the other client's stacks written
// until then.
TEST_F(Networks, AListingWhileAnotherClientAddsStacksHoldsEveryStackStoredBeforeIt) {
  const std::string network = "SX25B_CFGC_X000=PISDN_CFGC_X000";
  ASSERT_TRUE(AGDRequest(client, 0, AGD_CODE(AGD_WRITE, AGD_KIND_STACK, 0), const_cast<char*>(network.c_str()),
                         DWORD(network.size() + 1)));
  constexpr unsigned kWrites = 200;
  auto name = [](unsigned n) {
    char text[32];
    std::snprintf(text, sizeof text, "SRACE_TEST_%04u", n);
    return std::string(text);
  };
  std::atomic<unsigned> written{0};
  std::atomic<bool> done{false};
  std::thread writer([&] {
    GT4_HANDLE own = AGDOpenClient();
    for (unsigned n = 0; own != nullptr && n < kWrites; ++n) {
      std::string definition = name(n) + "=PRACE_TEST_0000";
      if (!AGDRequest(own, 0, AGD_CODE(AGD_WRITE, AGD_KIND_STACK, 0), definition.data(), DWORD(definition.size() + 1)))
        break;
      written = n + 1;
    }
    if (own != nullptr) AGDCloseClient(own);
    done = true;
  });
  unsigned listings = 0, failed = 0, without = 0;
  while (!done) {
    const unsigned before = written;
    char (*names)[AGD_NAME] = nullptr;
    DWORD count = 0;
    ++listings;
    if (!NETListObjects(client, 0, &names, &count, NET_KIND_STACKS)) {
      ++failed;
      continue;
    }
    std::vector<std::string> listed;
    for (DWORD i = 0; i < count; ++i) listed.emplace_back(names[i], strnlen(names[i], AGD_NAME));
    delete[] names;
    bool all = Contains(listed, "SX25B_CFGC_X000");
    for (unsigned n = 0; all && n < before; ++n) all = Contains(listed, name(n));
    if (!all) ++without;
  }
  writer.join();
  ASSERT_EQ(written, kWrites) << "the other client's writes";
  EXPECT_EQ(failed, 0u) << "listings that failed, of " << listings;
  EXPECT_EQ(without, 0u) << "listings without a stack stored before them, of " << listings;
  const std::vector<std::string> after = Names(NET_KIND_STACKS);
  EXPECT_TRUE(Contains(after, "SX25B_CFGC_X000"));
  for (unsigned n = 0; n < kWrites; ++n) EXPECT_TRUE(Contains(after, name(n))) << name(n);
}

} // namespace
