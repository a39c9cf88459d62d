// The network peer's socket against processes that connect without end or
// more often than the machine has descriptors: the excess is refused with
// its reason, the connections already served go on, and the server serves
// again once they have gone.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "network/peer.h"
#include "kernel/devserver.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "testsupport/peer.h"
#include "testsupport/socket_ends.h"
#include "win32/machine.h"

namespace orb::network {
namespace {

constexpr const char* kPeerVariable = "ORB_NETWORK_SERVER_PEER";
constexpr size_t kCap = 256;

std::string ReadyPath() { return orb::machine::Root() + "/peer-ready"; }

// The server in a process of its own with few descriptors to spare.
int RunServer() {
  if (!StartServer()) return 10;
  rlimit limit{};
  limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(orb::test::OpenDescriptors() + 24);
  if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 11;
  std::FILE* ready = std::fopen(ReadyPath().c_str(), "w");
  if (ready == nullptr) return 12;
  std::fclose(ready);
  for (;;) ::pause();
}

bool ServedAfresh();
int RunClient(const std::string& part);

const int g_peer = [] {
  if (const char* part = std::getenv(kPeerVariable)) _exit(part == std::string("descriptors") ? RunServer() : RunClient(part));
  return 0;
}();

// A connection made by hand, without waiting on a full backlog.
int ConnectRaw() {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::string path = SocketPath();
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
  ::close(fd);
  return -1;
}

// Whether the connection has read the refusal, an "error" line, and its end.
bool Refused(int fd) {
  std::string got;
  char b[512];
  ssize_t n;
  while ((n = ::recv(fd, b, sizeof b, MSG_DONTWAIT)) > 0) got.append(b, static_cast<size_t>(n));
  return n == 0 && got.size() > 8 && got.compare(got.size() - 7, 7, "\nerror\n") == 0 && got.rfind("| ", 0) == 0;
}

// A command over a fresh connection is answered.
bool ServedAfresh() {
  std::string error;
  auto peer = Peer::Connect(&error);
  std::vector<std::string> answer;
  return peer != nullptr && peer->Command("calls", &answer);
}

std::string SaidPath() { return orb::machine::Root() + "/peer-said"; }

// A client process: "greedy" connects as often as the socket's cap allows,
// says in a file how many of its connections were served and how many
// refused with the reason, then holds them; "one" connects once and ends
// with 0 when it was served.
int RunClient(const std::string& part) {
  if (part == "one") return ServedAfresh() ? 0 : 1;
  std::vector<std::unique_ptr<Peer>> peers;
  int served = 0, refused = 0;
  for (size_t i = 0; i < kCap; ++i) {
    std::string error;
    peers.push_back(Peer::Connect(&error));
    std::vector<std::string> answer;
    if (peers.back() == nullptr) continue;
    if (peers.back()->Command("calls", &answer)) {
      ++served;
    } else {
      refused += answer.size() == 1 && answer[0] == "the kernel host serves no more connections of this process now";
    }
  }
  std::FILE* said = std::fopen((SaidPath() + ".new").c_str(), "w");
  if (said == nullptr) return 13;
  std::fprintf(said, "%d %d\n", served, refused);
  std::fclose(said);
  if (std::rename((SaidPath() + ".new").c_str(), SaidPath().c_str()) != 0) return 14;
  for (;;) ::pause();
}

class NetworkSocket : public ::testing::Test {
 protected:
  orb::test::TempMachineRoot root;
};

TEST_F(NetworkSocket, ConnectionsPastTheCapAreRefusedWithTheirReason) {
  ASSERT_TRUE(StartServer());
  std::vector<std::unique_ptr<Peer>> peers;
  std::vector<std::string> answer;
  for (size_t i = 0; i < kCap; ++i) {
    std::string error;
    peers.push_back(Peer::Connect(&error));
    ASSERT_NE(peers.back(), nullptr) << error;
    ASSERT_TRUE(peers.back()->Command("calls", &answer)) << "connection " << i;
  }
  std::string error;
  auto excess = Peer::Connect(&error);
  ASSERT_NE(excess, nullptr) << error;
  EXPECT_FALSE(excess->Command("calls", &answer));
  ASSERT_EQ(answer.size(), 1u);
  EXPECT_EQ(answer[0], "the kernel host serves no more connections now");
  // Those served are served on; once one has gone, another is served.
  EXPECT_TRUE(peers.front()->Command("calls", &answer));
  peers.pop_back();
  EXPECT_TRUE(orb::test::Eventually([] { return ServedAfresh(); }));
  peers.clear();
  StopServer();
}

// A process other than the kernel host's own holds at most the device
// server's share of the connections: past it, its connections are refused
// with the reason, and another process (orb-network) is still served.
TEST_F(NetworkSocket, AProcessHoldsNoMoreThanItsShareOfTheConnections) {
  ASSERT_TRUE(StartServer());
  pid_t greedy = orb::test::StartSelfAsPeer(kPeerVariable, "greedy");
  ASSERT_GT(greedy, 0);
  auto alive = [&] { return ::waitpid(greedy, nullptr, WNOHANG) == 0; };
  ASSERT_TRUE(orb::test::Eventually([&] { return ::access(SaidPath().c_str(), F_OK) == 0 || !alive(); }));
  int served = -1, refused = -1;
  if (std::FILE* said = std::fopen(SaidPath().c_str(), "r")) {
    EXPECT_EQ(std::fscanf(said, "%d %d", &served, &refused), 2);
    std::fclose(said);
  }
  EXPECT_EQ(served, static_cast<int>(orb::kernel::kMaxConnectionsPerProcess));
  EXPECT_EQ(refused, static_cast<int>(kCap - orb::kernel::kMaxConnectionsPerProcess));
  pid_t other = orb::test::StartSelfAsPeer(kPeerVariable, "one");
  ASSERT_GT(other, 0);
  int status = -1;
  ASSERT_EQ(::waitpid(other, &status, 0), other);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process was refused";
  ::kill(greedy, SIGKILL);
  ::waitpid(greedy, nullptr, 0);
  StopServer();
}

TEST_F(NetworkSocket, OutOfDescriptorsTheServerRefusesAndRecovers) {
  pid_t pid = orb::test::StartSelfAsPeer(kPeerVariable, "descriptors");
  ASSERT_GT(pid, 0);
  auto alive = [&] { return ::waitpid(pid, nullptr, WNOHANG) == 0; };
  ASSERT_TRUE(orb::test::Eventually([&] { return ::access(ReadyPath().c_str(), F_OK) == 0 || !alive(); }));
  const int idle = orb::test::OpenDescriptors(pid);
  std::vector<int> fds;
  EXPECT_TRUE(orb::test::Eventually([&] {
    int fd = ConnectRaw();
    if (fd >= 0) fds.push_back(fd);
    return fds.size() == 60;
  }));
  size_t refused = 0;
  EXPECT_TRUE(orb::test::Eventually([&] {
    for (int& fd : fds) {
      if (fd >= 0 && Refused(fd)) {
        ++refused;
        ::close(fd);
        fd = -1;
      }
    }
    return refused > 0;
  })) << "no connection was refused: they wait in the backlog";
  for (int fd : fds)
    if (fd >= 0) ::close(fd);
  EXPECT_TRUE(alive());
  // Once the server has let go of the connections that went, it serves
  // again. (Served while still out of descriptors, the command would find
  // none left for the sanitizers' own checks in a sanitized build.)
  EXPECT_TRUE(orb::test::Eventually([&] { return orb::test::OpenDescriptors(pid) <= idle || !alive(); }))
      << "the server kept " << orb::test::OpenDescriptors(pid) << " descriptors, " << idle << " when idle";
  EXPECT_TRUE(orb::test::Eventually([] { return ServedAfresh(); })) << "the server did not recover";
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

// Out of descriptors, clients that connect and send their first command at
// once: each refused one reads the refusal with its reason and then its
// end, never a reset.
TEST_F(NetworkSocket, OutOfDescriptorsEveryRefusedClientReadsTheRefusalThenItsEnd) {
  pid_t pid = orb::test::StartSelfAsPeer(kPeerVariable, "descriptors");
  ASSERT_GT(pid, 0);
  auto alive = [&] { return ::waitpid(pid, nullptr, WNOHANG) == 0; };
  ASSERT_TRUE(orb::test::Eventually([&] { return ::access(ReadyPath().c_str(), F_OK) == 0 || !alive(); }));
  std::vector<int> fds;
  EXPECT_TRUE(orb::test::Eventually([&] {
    int fd = ConnectRaw();
    if (fd >= 0) fds.push_back(fd);
    return fds.size() == 60;
  }));
  for (int fd : fds) ::send(fd, "calls\n", 6, MSG_NOSIGNAL);
  const std::vector<orb::test::SocketEnd> seen = orb::test::ReadToEnds(fds, std::chrono::seconds(5));
  size_t refused = 0, reset = 0;
  for (const orb::test::SocketEnd& s : seen) {
    refused += s.ended && s.error == 0 && s.got.rfind("| the kernel host has no descriptor", 0) == 0;
    reset += s.error != 0;
  }
  for (int fd : fds) ::close(fd);
  EXPECT_GT(refused, 0u);
  EXPECT_EQ(reset, 0u) << refused << " refused and ended";
  EXPECT_TRUE(alive());
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
}

}  // namespace
}  // namespace orb::network
