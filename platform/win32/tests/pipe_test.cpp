#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "win32/win32.h"

namespace {

constexpr const char* kName = "\\\\.\\pipe\\TESTPIPE";

struct Pipes : ::testing::Test {
  orb::test::TempMachineRoot root;

  static HANDLE Server(DWORD flags = FILE_FLAG_OVERLAPPED) {
    return CreateNamedPipeA(kName, PIPE_ACCESS_DUPLEX | flags, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                            256, 256, 1000, nullptr);
  }
  static HANDLE Client(DWORD flags = 0) {
    return CreateFileA(kName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                       OPEN_EXISTING, flags, nullptr);
  }
  static bool Signalled(HANDLE event) { return WaitForSingleObject(event, 5000) == WAIT_OBJECT_0; }
};

TEST_F(Pipes, ConnectReadAndWriteOverlapped) {
  HANDLE server = Server();
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE event = CreateEventA(nullptr, FALSE, TRUE, nullptr);  // signalled at first, as a server keeps it
  OVERLAPPED ov{};
  ov.hEvent = event;
  EXPECT_FALSE(ConnectNamedPipe(server, &ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  DWORD n = 99;
  EXPECT_FALSE(GetOverlappedResult(server, &ov, &n, FALSE)) << "the connect reset the event and is pending";
  EXPECT_EQ(GetLastError(), ERROR_IO_INCOMPLETE);

  HANDLE client = Client();
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Signalled(event));
  EXPECT_TRUE(GetOverlappedResult(server, &ov, &n, FALSE));

  // A read with nothing there is pending and completes with what arrives.
  unsigned char buf[256] = {};
  EXPECT_FALSE(ReadFile(server, buf, 1, &n, &ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  const unsigned char request[] = {0x02, 0x02, 0x05};
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(client, request, 3, &written, nullptr));
  EXPECT_EQ(written, 3u);
  ASSERT_TRUE(Signalled(event));
  ASSERT_TRUE(GetOverlappedResult(server, &ov, &n, FALSE));
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(buf[0], 0x02);
  // The rest is there already: completes at once, giving at most what is asked.
  EXPECT_TRUE(ReadFile(server, buf + 1, 10, &n, &ov));
  EXPECT_EQ(n, 2u);
  EXPECT_EQ(buf[2], 0x05);

  unsigned char answer[60];
  for (int i = 0; i < 60; ++i) answer[i] = static_cast<unsigned char>(i);
  EXPECT_TRUE(WriteFile(server, answer, 60, &n, &ov));
  EXPECT_EQ(n, 60u);
  unsigned char got[60] = {};
  DWORD total = 0;
  while (total < 60) {
    ASSERT_TRUE(ReadFile(client, got + total, 60 - total, &n, nullptr));
    total += n;
  }
  EXPECT_EQ(std::memcmp(got, answer, 60), 0);
  CloseHandle(client);
  CloseHandle(server);
  CloseHandle(event);
}

TEST_F(Pipes, ClientBeforeConnectGivesPipeConnected) {
  HANDLE server = Server();
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  HANDLE client = Client();
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  EXPECT_FALSE(ConnectNamedPipe(server, &ov));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
  EXPECT_FALSE(ConnectNamedPipe(server, &ov)) << "still connected";
  EXPECT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
  CloseHandle(client);
  CloseHandle(server);
  CloseHandle(ov.hEvent);
}

TEST_F(Pipes, OpenErrorsAndSingleInstance) {
  EXPECT_EQ(Client(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << "no server";

  HANDLE server = Server();
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  EXPECT_EQ(Server(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY) << "one instance";
  EXPECT_EQ(CreateFileA(kName, GENERIC_READ, 0, nullptr, OPEN_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << "an existing pipe only";
  EXPECT_EQ(CreateNamedPipeA(kName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_MESSAGE, 1, 256, 256, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER) << "byte mode only";
  EXPECT_EQ(CreateNamedPipeA("\\\\.\\pipe\\a/b", PIPE_ACCESS_DUPLEX, 0, 1, 256, 256, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_NAME);

  HANDLE first = Client();
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  ASSERT_FALSE(ConnectNamedPipe(server, nullptr));
  ASSERT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
  EXPECT_EQ(Client(), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PIPE_BUSY) << "the one instance has its client";

  // Names ignore case; the folder is the owner's alone.
  struct stat st;
  ASSERT_EQ(stat((orb::machine::SocketsDirectory() + "/pipe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  CloseHandle(first);
  CloseHandle(server);
  EXPECT_EQ(CreateFileA("//./PIPE/testpipe", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND) << "the server is gone";
  server = Server();
  ASSERT_NE(server, INVALID_HANDLE_VALUE) << "the name is free again";
  HANDLE other = CreateFileA("//./PIPE/testpipe", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  EXPECT_NE(other, INVALID_HANDLE_VALUE) << "pipe names ignore case";
  CloseHandle(other);
  CloseHandle(server);
}

TEST_F(Pipes, ClientGoneBreaksTransfersAndDisconnectTakesTheNext) {
  HANDLE server = Server();
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  unsigned char b = 0;
  DWORD n = 0;
  EXPECT_FALSE(ReadFile(server, &b, 1, &n, &ov));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_LISTENING);

  HANDLE client = Client(FILE_FLAG_OVERLAPPED);
  ASSERT_NE(client, INVALID_HANDLE_VALUE);
  ASSERT_FALSE(ConnectNamedPipe(server, &ov));
  ASSERT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
  ASSERT_FALSE(ReadFile(server, &b, 1, &n, &ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  CloseHandle(client);
  ASSERT_TRUE(Signalled(ov.hEvent));
  EXPECT_FALSE(GetOverlappedResult(server, &ov, &n, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);
  const unsigned char answer[6] = {5, 0x11, 0x78, 0, 0, 0};
  EXPECT_FALSE(WriteFile(server, answer, 6, &n, &ov));
  EXPECT_EQ(GetLastError(), ERROR_NO_DATA);

  ASSERT_TRUE(DisconnectNamedPipe(server));
  EXPECT_FALSE(ReadFile(server, &b, 1, &n, &ov));
  EXPECT_EQ(GetLastError(), ERROR_PIPE_NOT_CONNECTED);
  EXPECT_FALSE(ConnectNamedPipe(server, &ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  client = Client(FILE_FLAG_OVERLAPPED);
  ASSERT_NE(client, INVALID_HANDLE_VALUE) << "the next client";
  ASSERT_TRUE(Signalled(ov.hEvent));
  EXPECT_TRUE(GetOverlappedResult(server, &ov, &n, FALSE));

  // The client's pending read ends broken when the server drops it.
  OVERLAPPED cov{};
  cov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_FALSE(ReadFile(client, &b, 1, &n, &cov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  ASSERT_TRUE(DisconnectNamedPipe(server));
  ASSERT_TRUE(Signalled(cov.hEvent));
  EXPECT_FALSE(GetOverlappedResult(client, &cov, &n, TRUE));
  EXPECT_EQ(GetLastError(), ERROR_BROKEN_PIPE);

  // Closing a handle ends its own pending transfer.
  EXPECT_FALSE(ConnectNamedPipe(server, &ov));
  ASSERT_EQ(GetLastError(), ERROR_IO_PENDING);
  CloseHandle(server);
  EXPECT_EQ(ov.Internal, ERROR_OPERATION_ABORTED);
  CloseHandle(client);
  CloseHandle(ov.hEvent);
  CloseHandle(cov.hEvent);
}

// While its server runs, the pipe's name stays: between one client and the
// next a client that comes finds the pipe busy, never missing.
TEST_F(Pipes, ThePipesNameStaysBetweenClients) {
  HANDLE server = Server(0);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  std::atomic<bool> stop{false}, stopped{false};
  std::thread serving([&] {
    while (!stop) {
      if (ConnectNamedPipe(server, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) DisconnectNamedPipe(server);
    }
    stopped = true;
  });
  int served = 0, busy = 0, missing = 0, other = 0;
  for (int i = 0; i < 3000; ++i) {
    HANDLE client = Client();
    if (client != INVALID_HANDLE_VALUE) {
      ++served;
      CloseHandle(client);
    } else if (GetLastError() == ERROR_PIPE_BUSY) {
      ++busy;
    } else {
      ++(GetLastError() == ERROR_FILE_NOT_FOUND ? missing : other);
    }
  }
  stop = true;
  // Clients until the server sees the stop: one lets a waiting connect
  // return (a server that had just let its client go stops by itself).
  EXPECT_TRUE(orb::test::Eventually([&] {
    if (HANDLE last = Client(); last != INVALID_HANDLE_VALUE) CloseHandle(last);
    return stopped.load();
  }));
  serving.join();
  CloseHandle(server);
  EXPECT_EQ(missing, 0) << "of 3000 clients, " << served << " served, " << busy << " busy";
  EXPECT_EQ(other, 0);
  EXPECT_GT(served, 0);
}

// A read waiting on another thread ends when the server drops its client,
// whenever the drop comes: before the read, while it looks at the socket or
// while it sleeps on it.
TEST_F(Pipes, DisconnectEndsAWaitingReadOfAnotherThread) {
  HANDLE server = Server(0);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  for (int round = 0; round < 300; ++round) {
    HANDLE client = Client();
    ASSERT_NE(client, INVALID_HANDLE_VALUE);
    ASSERT_FALSE(ConnectNamedPipe(server, nullptr));
    ASSERT_EQ(GetLastError(), ERROR_PIPE_CONNECTED);
    auto ended = std::make_shared<std::promise<DWORD>>();
    std::future<DWORD> result = ended->get_future();
    std::thread reader([server, ended] {
      unsigned char b[2];
      DWORD n = 0;
      ended->set_value(ReadFile(server, b, 2, &n, nullptr) ? ERROR_SUCCESS : GetLastError());
    });
    auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(round % 60);
    while (std::chrono::steady_clock::now() < until) {
    }
    ASSERT_TRUE(DisconnectNamedPipe(server));
    if (result.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      reader.detach();  // asleep for good: the process ends it
      FAIL() << "the read still waits after the disconnect, round " << round;
    }
    reader.join();
    DWORD error = result.get();
    EXPECT_TRUE(error == ERROR_PIPE_NOT_CONNECTED || error == ERROR_PIPE_LISTENING) << error << " round " << round;
    CloseHandle(client);
  }
  CloseHandle(server);
}

}  // namespace
