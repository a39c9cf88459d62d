// The device server against processes that misbehave: one that stops
// reading its answers, sends a malformed frame, opens handles without end,
// or connects more often than the machine has descriptors, threads or room
// for. None of them may stop or freeze the server for the others.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <malloc.h>
#include <poll.h>
#include <signal.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kernel/devserver.h"
#include "kernel/fileio.h"
#include "kernel/iomgr.h"
#include "kernel/ntddk.h"
#include "testsupport/eventually.h"
#include "testsupport/machine_root.h"
#include "testsupport/peer.h"

// The test thread's allocations can be made to fail: while armed, the n-th
// allocation from then on throws std::bad_alloc, as memory running out
// would. Other threads (the device server's) are never touched.
namespace {
thread_local int t_failingAllocation = 0;
void* Allocate(std::size_t size) {
  if (t_failingAllocation > 0 && --t_failingAllocation == 0) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
}  // namespace
void* operator new(std::size_t size) { return Allocate(size); }
void* operator new[](std::size_t size) { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }

namespace {
constexpr NTSTATUS kPending = STATUS_PENDING;
}
#undef STATUS_PENDING  // the kernel's and the Win32 headers both name it
#include "win32/device.h"
#include "win32/devwire.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/handle.h"
#include "win32/machine.h"
#include "win32/machine_paths.h"
#include "win32/sync.h"

#if defined(__SANITIZE_ADDRESS__)
#define ORB_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORB_ADDRESS_SANITIZER 1
#endif
#endif

namespace {

namespace wire = orb::win32::devwire;

constexpr ULONG kEcho = CTL_CODE(0x8000, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kHold = CTL_CODE(0x8000, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
// Echoes straight into the caller's output, as a driver of the host API answers.
constexpr ULONG kEchoNeither = CTL_CODE(0x8000, 0x802, METHOD_NEITHER, FILE_ANY_ACCESS);
constexpr DWORD kRefused = 0xC000009A;  // STATUS_INSUFFICIENT_RESOURCES
constexpr const char* kPeerVariable = "ORB_DEVSERVER_PEER";

// ---- the device: echoes at once, holds kHold requests -----------------------

// The driver's own lock, taken by its dispatch and while it completes held
// requests, as a driver completes under its spin lock.
std::mutex g_deviceLock;
std::vector<PIRP> g_held;
std::atomic<int> g_cleanups{0};
std::atomic<int> g_creates{0};
std::atomic<int> g_controls{0};  // requests the control dispatch was given

void CancelHeld(PDEVICE_OBJECT, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  {
    std::lock_guard<std::mutex> g(g_deviceLock);
    std::erase(g_held, irp);
  }
  irp->IoStatus.Status = STATUS_CANCELLED;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

NTSTATUS Control(PDEVICE_OBJECT, PIRP irp) {
  ++g_controls;
  auto& p = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl;
  std::lock_guard<std::mutex> g(g_deviceLock);
  if (p.IoControlCode == kHold) {
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, CancelHeld);
    g_held.push_back(irp);
    return kPending;
  }
  const bool echo = p.IoControlCode == kEcho || p.IoControlCode == kEchoNeither;
  irp->IoStatus.Status = echo ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_REQUEST;
  irp->IoStatus.Information = echo ? std::min(p.InputBufferLength, p.OutputBufferLength) : 0;
  if (p.IoControlCode == kEchoNeither && irp->IoStatus.Information != 0)
    std::memcpy(irp->UserBuffer, p.Type3InputBuffer, irp->IoStatus.Information);
  NTSTATUS status = irp->IoStatus.Status;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS Simple(PDEVICE_OBJECT, PIRP irp) {
  if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_CLEANUP) ++g_cleanups;
  if (IoGetCurrentIrpStackLocation(irp)->MajorFunction == IRP_MJ_CREATE) ++g_creates;
  irp->IoStatus.Status = STATUS_SUCCESS;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

size_t HeldCount() {
  std::lock_guard<std::mutex> g(g_deviceLock);
  return g_held.size();
}

// The word at index k of the output of the held request completed n-th
// (marked): no two words of the answers alike, so bytes out of place show.
DWORD HeldWord(size_t n, size_t k) { return static_cast<DWORD>(n << 24 | k); }

// Completes every held request with its whole output, under the driver's
// lock; marked, the output is filled with HeldWord words.
void CompleteHeld(bool marked = false) {
  std::lock_guard<std::mutex> g(g_deviceLock);
  size_t n = 0;
  for (PIRP irp : g_held) {
    if (IoSetCancelRoutine(irp, nullptr) == nullptr) continue;  // being cancelled
    const ULONG length = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl.OutputBufferLength;
    if (marked) {
      auto* out = static_cast<BYTE*>(irp->AssociatedIrp.SystemBuffer);
      for (size_t k = 0; k < length / 4; ++k)
        for (size_t b = 0; b < 4; ++b) out[4 * k + b] = static_cast<BYTE>(HeldWord(n, k) >> 8 * b);
      ++n;
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = length;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
  g_held.clear();
}

// Reads, writes and flushes, as a port: a write is kept in g_written; a
// read takes what was fed (g_toRead) and waits while there is nothing.
std::vector<BYTE> g_written, g_toRead;
std::vector<PIRP> g_reads;
std::atomic<int> g_flushes{0};

void CancelRead(PDEVICE_OBJECT, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  {
    std::lock_guard<std::mutex> g(g_deviceLock);
    std::erase(g_reads, irp);
  }
  irp->IoStatus.Status = STATUS_CANCELLED;  // with what it took so far (FeedWaiting)
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Gives a read what was fed, up to its length (lock held).
void FillRead(PIRP irp) {
  ULONG n = std::min<ULONG>(IoGetCurrentIrpStackLocation(irp)->Parameters.Read.Length,
                            static_cast<ULONG>(g_toRead.size()));
  std::memcpy(irp->AssociatedIrp.SystemBuffer, g_toRead.data(), n);
  g_toRead.erase(g_toRead.begin(), g_toRead.begin() + n);
  irp->IoStatus.Status = STATUS_SUCCESS;
  irp->IoStatus.Information = n;
}

NTSTATUS Transfer(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  std::unique_lock<std::mutex> g(g_deviceLock);
  if (stack->MajorFunction == IRP_MJ_READ && g_toRead.empty()) {
    IoMarkIrpPending(irp);
    IoSetCancelRoutine(irp, CancelRead);
    g_reads.push_back(irp);
    return kPending;
  }
  if (stack->MajorFunction == IRP_MJ_READ) {
    FillRead(irp);
  } else if (stack->MajorFunction == IRP_MJ_WRITE) {
    auto* data = static_cast<BYTE*>(irp->AssociatedIrp.SystemBuffer);
    g_written.insert(g_written.end(), data, data + stack->Parameters.Write.Length);
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = stack->Parameters.Write.Length;
  } else {
    ++g_flushes;
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = 0;
  }
  g.unlock();
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return STATUS_SUCCESS;
}

size_t ReadsWaiting() {
  std::lock_guard<std::mutex> g(g_deviceLock);
  return g_reads.size();
}

// Bytes come to the port: the first waiting read takes them.
void Feed(const std::string& bytes) {
  std::lock_guard<std::mutex> g(g_deviceLock);
  g_toRead.insert(g_toRead.end(), bytes.begin(), bytes.end());
  while (!g_reads.empty() && !g_toRead.empty()) {
    PIRP irp = g_reads.front();
    g_reads.erase(g_reads.begin());
    if (IoSetCancelRoutine(irp, nullptr) == nullptr) continue;  // being cancelled
    FillRead(irp);
    IoCompleteRequest(irp, IO_NO_INCREMENT);
  }
}

// Bytes come to the first waiting read, which goes on waiting for more.
void FeedWaiting(const std::string& bytes) {
  std::lock_guard<std::mutex> g(g_deviceLock);
  PIRP irp = g_reads.front();
  std::memcpy(irp->AssociatedIrp.SystemBuffer, bytes.data(), bytes.size());
  irp->IoStatus.Information = bytes.size();
}

std::string Written() {
  std::lock_guard<std::mutex> g(g_deviceLock);
  return std::string(g_written.begin(), g_written.end());
}

struct Name {
  explicit Name(const char* s) : text(s, s + std::strlen(s)) {
    text.push_back(0);
    RtlInitUnicodeString(&u, text.data());
  }
  std::vector<WCHAR> text;
  UNICODE_STRING u{};
};

// The driver with its device \Device\DevTest0, linked as DEVTEST, and the
// server serving it.
struct ServedDevice {
  ServedDevice() {
    driver = orb::kernel::CreateDriverObject("DevTest");
    driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Control;
    driver->MajorFunction[IRP_MJ_CREATE] = Simple;
    driver->MajorFunction[IRP_MJ_CLEANUP] = Simple;
    driver->MajorFunction[IRP_MJ_CLOSE] = Simple;
    driver->MajorFunction[IRP_MJ_READ] = Transfer;
    driver->MajorFunction[IRP_MJ_WRITE] = Transfer;
    driver->MajorFunction[IRP_MJ_FLUSH_BUFFERS] = Transfer;
    Name dev("\\Device\\DevTest0"), link("\\DosDevices\\DEVTEST"), port("\\DosDevices\\COM7");
    PDEVICE_OBJECT device = nullptr;
    created = IoCreateDevice(driver, 0, &dev.u, 0x8000, 0, FALSE, &device) == STATUS_SUCCESS &&
              IoCreateSymbolicLink(&link.u, &dev.u) == STATUS_SUCCESS &&
              IoCreateSymbolicLink(&port.u, &dev.u) == STATUS_SUCCESS &&
              orb::kernel::StartDeviceServer(&path, &error);
    if (device != nullptr) device->Flags |= DO_BUFFERED_IO;
  }
  ~ServedDevice() {
    orb::kernel::StopDeviceServer();
    Name link("\\DosDevices\\DEVTEST"), port("\\DosDevices\\COM7");
    IoDeleteSymbolicLink(&link.u);
    IoDeleteSymbolicLink(&port.u);
    while (driver->DeviceObject != nullptr) IoDeleteDevice(driver->DeviceObject);
    orb::kernel::DeleteDriverObject(driver);
  }
  PDRIVER_OBJECT driver = nullptr;
  bool created = false;
  std::string path, error;
};

// ---- a process of the machine, speaking the frames by hand ------------------

struct Frame {
  DWORD kind = 0, handle = 0, id = 0, status = 0, info = 0;
  std::vector<BYTE> data;
};

void Put(BYTE* b, DWORD v) {
  for (int i = 0; i < 4; ++i) b[i] = static_cast<BYTE>(v >> (8 * i));
}
DWORD Get(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24; }

std::string SocketPath() { return orb::machine::Root() + "/sockets/" + wire::SocketName(); }

// A connection; every read waits at most `bound` seconds. nonBlocking:
// connect() fails instead of waiting when the server's backlog is full.
class Peer {
 public:
  explicit Peer(bool nonBlocking = false, int bound = 60) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | (nonBlocking ? SOCK_NONBLOCK : 0), 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::string path = SocketPath();
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    timeval wait{bound, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    if (nonBlocking && connected_) ::fcntl(fd_, F_SETFL, 0);
  }
  ~Peer() { Close(); }
  void Close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }
  bool connected() const { return connected_; }
  int fd() const { return fd_; }

  bool Send(DWORD kind, DWORD handle, DWORD id, DWORD code, const std::vector<BYTE>& in, DWORD outLen) {
    std::vector<BYTE> f(wire::kHead + in.size());
    const DWORD head[] = {kind, handle, id, code, static_cast<DWORD>(in.size()), outLen, static_cast<DWORD>(in.size())};
    for (int i = 0; i < 7; ++i) Put(f.data() + 4 * i, head[i]);
    std::copy(in.begin(), in.end(), f.begin() + wire::kHead);
    return wire::SendAll(fd_, f.data(), f.size());
  }
  // The next frame; false at end of file, on a read error or past the bound.
  bool Read(Frame* f) {
    BYTE head[wire::kHead];
    if (!wire::ReceiveAll(fd_, head, sizeof head)) return false;
    f->kind = Get(head);
    f->handle = Get(head + 4);
    f->id = Get(head + 8);
    f->status = Get(head + 12);
    f->info = Get(head + 16);
    f->data.resize(Get(head + 24));
    return f->data.empty() || wire::ReceiveAll(fd_, f->data.data(), f->data.size());
  }
  // End of file within the bound (frames before it are skipped).
  bool ReadsToEnd() {
    BYTE chunk[65536];
    for (;;) {
      ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
      if (n == 0) return true;
      if (n < 0) return false;
    }
  }
  // Opens DEVTEST: the status, and the handle in *handle.
  DWORD Open(DWORD* handle) {
    std::string name = "DEVTEST";
    Frame f;
    if (!Send(wire::kCreate, 0, ++id_, 0, std::vector<BYTE>(name.begin(), name.end()), 0) || !Read(&f))
      return 0xFFFFFFFF;
    *handle = f.info;
    return f.status;
  }
  DWORD nextId() { return ++id_; }

 private:
  int fd_ = -1;
  bool connected_ = false;
  DWORD id_ = 0;
};

// An echo through a fresh connection is answered (within 10 s).
bool ServedAfresh() {
  Peer p(true, 10);
  DWORD h = 0;
  Frame f;
  return p.connected() && p.Open(&h) == 0 && p.Send(wire::kControl, h, 7, kEcho, {1, 2, 3}, 3) && p.Read(&f) &&
         f.id == 7 && f.status == 0 && f.data == std::vector<BYTE>{1, 2, 3};
}

// ---- the server in a process of its own, under a resource limit -------------

long VirtualSize() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmSize:", 0) == 0) return std::atol(line.c_str() + 7) * 1024;
  return 0;
}

// A client process that connects more often than its share: says in a file
// how many of its connections were served and how many refused, then holds
// them. "one" connects once and ends with 0 when it was served.
int RunClient(const std::string& part) {
  if (part == "one") return ServedAfresh() ? 0 : 1;
  std::vector<std::unique_ptr<Peer>> peers;
  int served = 0, refused = 0;
  for (size_t i = 0; i < orb::kernel::kMaxConnectionsPerProcess + 6; ++i) {
    peers.push_back(std::make_unique<Peer>(false, 10));
    DWORD h = 0;
    DWORD status = peers.back()->Open(&h);
    Frame refusal;  // a send that found the connection closed leaves the refusal to read
    if (status == 0xFFFFFFFF && peers.back()->Read(&refusal) && refusal.id == 0) status = refusal.status;
    served += status == 0;
    refused += status == kRefused;
  }
  const std::string path = orb::machine::Root() + "/peer-said";
  std::FILE* said = std::fopen((path + ".new").c_str(), "w");
  if (said == nullptr) return 13;
  std::fprintf(said, "%d %d\n", served, refused);
  std::fclose(said);
  if (std::rename((path + ".new").c_str(), path.c_str()) != 0) return 14;
  for (;;) ::pause();
}

int RunPeer(const std::string& part) {
  if (part == "greedy" || part == "one") return RunClient(part);
  // One malloc arena: threads then take no address space of their own
  // beyond their stacks, so that the limit below leaves room for a few.
  mallopt(M_ARENA_MAX, 1);
  ServedDevice served;
  if (!served.created) return 10;
  rlimit limit{};
  if (part == "descriptors") {
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(orb::test::OpenDescriptors() + 24);
    if (::setrlimit(RLIMIT_NOFILE, &limit) != 0) return 11;
  } else if (part == "threads") {
    // Room for a few threads' stacks and no more.
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(VirtualSize() + (48l << 20));
    if (::setrlimit(RLIMIT_AS, &limit) != 0) return 11;
  } else {
    return 12;
  }
  std::FILE* ready = std::fopen((orb::machine::Root() + "/peer-ready").c_str(), "w");
  if (ready == nullptr) return 13;
  std::fclose(ready);
  for (;;) ::pause();
}

const int g_peer = [] {
  if (const char* part = std::getenv(kPeerVariable)) _exit(RunPeer(part));
  return 0;
}();

class DeviceServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard<std::mutex> g(g_deviceLock);
    g_held.clear();
    g_cleanups = 0;
    g_creates = 0;
    g_controls = 0;
    g_written.clear();
    g_toRead.clear();
    g_reads.clear();
    g_flushes = 0;
  }
  orb::test::TempMachineRoot root;
};

// A server process under a limit; the test floods it with connections.
class LimitedServer : public DeviceServer {
 protected:
  void Start(const char* part) {
    pid = orb::test::StartSelfAsPeer(kPeerVariable, part);
    ASSERT_GT(pid, 0);
    std::string ready = orb::machine::Root() + "/peer-ready";
    ASSERT_TRUE(orb::test::Eventually([&] { return ::access(ready.c_str(), F_OK) == 0 || !Alive(); }));
    ASSERT_TRUE(Alive()) << "the server process ended with status " << status;
  }
  bool Alive() {
    if (pid <= 0) return false;
    if (::waitpid(pid, &status, WNOHANG) == 0) return true;
    pid = -1;
    return false;
  }
  void TearDown() override {
    if (pid > 0) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, nullptr, 0);
    }
  }
  // Makes count connections (a full backlog is tried again); says how many
  // were refused with the refusal answer by then.
  int Flood(int count, std::vector<std::unique_ptr<Peer>>& peers) {
    int refused = 0;
    EXPECT_TRUE(orb::test::Eventually([&] {
      auto p = std::make_unique<Peer>(true);
      if (p->connected()) peers.push_back(std::move(p));
      return peers.size() == static_cast<size_t>(count);
    }));
    for (auto& p : peers) {
      if (!p->connected()) continue;
      pollfd q{p->fd(), POLLIN, 0};
      Frame f;
      if (::poll(&q, 1, 0) == 1 && p->Read(&f) && f.id == 0 && f.status == kRefused) ++refused;
    }
    return refused;
  }
  pid_t pid = -1;
  int status = 0;
};

// A served device with two clients opened on it: `stalled`, which stops
// reading its answers, and `other`, which shows that the rest are served.
struct StalledClient {
  ServedDevice served;
  Peer stalled, other;
  DWORD hs = 0, ho = 0;
  // A fatal failure here ends the test (ASSERT_NO_FATAL_FAILURE).
  void Open() {
    ASSERT_TRUE(served.created) << served.error;
    ASSERT_EQ(stalled.Open(&hs), 0u);
    ASSERT_EQ(other.Open(&ho), 0u);
  }
  // Completes the held requests on a thread of its own, as the driver does,
  // and runs `meanwhile` once that has finished or been waited for long; a
  // driver still held up then (by the stalled client's full socket) is let go
  // by closing that client. True when the driver finished of itself.
  bool CompleteHeldOnTheDriversThread(bool marked, const std::function<void()>& meanwhile = {}) {
    std::atomic<bool> completed{false};
    std::thread driver([&] {
      CompleteHeld(marked);
      completed = true;
    });
    const bool finished = orb::test::Eventually([&] { return completed.load(); });
    if (meanwhile) meanwhile();
    if (!finished) stalled.Close();
    driver.join();
    return finished;
  }
};

// ---- the cases ----------------------------------------------------------------

TEST_F(DeviceServer, AStalledReaderHoldsUpNoOtherClient) {
  StalledClient clients;
  ASSERT_NO_FATAL_FAILURE(clients.Open());
  Peer& stalled = clients.stalled;
  Peer& other = clients.other;
  // Far more answer bytes than a socket holds, but within the bound.
  const int held = 4;
  DWORD firstId = 0;
  for (int i = 0; i < held; ++i) {
    const DWORD id = stalled.nextId();
    if (i == 0) firstId = id;
    ASSERT_TRUE(stalled.Send(wire::kControl, clients.hs, id, kHold, {}, wire::kMaxPayload));
  }
  ASSERT_TRUE(orb::test::Eventually([&] { return HeldCount() == held; }));

  Frame f;
  bool answered = false;
  const bool finished = clients.CompleteHeldOnTheDriversThread(true, [&] {
    answered = other.Send(wire::kControl, clients.ho, 9, kEcho, {5}, 1) && other.Read(&f) && f.id == 9;
  });
  EXPECT_TRUE(finished) << "completing a request waited for its client to read";
  EXPECT_TRUE(answered) << "another client's request was held up";
  if (!finished) return;
  // The stalled client loses nothing: its answers wait for it, in the order
  // they were completed, each byte where the driver put it. The first went
  // out partly at once and the rest later from where that stopped.
  for (int i = 0; i < held; ++i) {
    ASSERT_TRUE(stalled.Read(&f)) << "answer " << i;
    EXPECT_EQ(f.id, firstId + static_cast<DWORD>(i)) << "answer " << i;
    EXPECT_EQ(f.status, 0u);
    ASSERT_EQ(f.data.size(), wire::kMaxPayload);
    size_t wrong = 0, firstWrong = 0;
    for (size_t k = 0; k < f.data.size() / 4; ++k)
      if (Get(f.data.data() + 4 * k) != HeldWord(static_cast<size_t>(i), k) && wrong++ == 0) firstWrong = k;
    EXPECT_EQ(wrong, 0u) << "answer " << i << ", first at word " << firstWrong;
  }
  EXPECT_EQ(g_cleanups, 0);
}

TEST_F(DeviceServer, AClientPastTheAnswerBoundIsCutOff) {
  StalledClient clients;
  ASSERT_NO_FATAL_FAILURE(clients.Open());
  Peer& stalled = clients.stalled;
  Peer& other = clients.other;
  const size_t held = orb::kernel::kMaxQueuedReplyBytes / wire::kMaxPayload + 2;
  for (size_t i = 0; i < held; ++i)
    ASSERT_TRUE(stalled.Send(wire::kControl, clients.hs, stalled.nextId(), kHold, {}, wire::kMaxPayload));
  ASSERT_TRUE(orb::test::Eventually([&] { return HeldCount() == held; }));
  ASSERT_TRUE(clients.CompleteHeldOnTheDriversThread(false)) << "completing a request waited for its client to read";
  // Cut off: its handle is closed and its stream ends; the other is served.
  EXPECT_TRUE(orb::test::Eventually([] { return g_cleanups == 1; }));
  EXPECT_TRUE(stalled.ReadsToEnd());
  Frame f;
  EXPECT_TRUE(other.Send(wire::kControl, clients.ho, 9, kEcho, {5}, 1) && other.Read(&f) && f.id == 9 && f.status == 0);
}

// A device deleted while processes hold it open (a port removed under the
// program using it): a new open is refused; every request on a handle
// opened before is answered STATUS_DELETE_PENDING without reaching the
// driver, whether it was sent while the device went or after; the handle's
// close, and the end of a process that still holds one, succeed without the
// driver. The device's memory goes with the last handle: the sanitizer
// build sees any use of it after that, or a device never freed.
TEST_F(DeviceServer, ADeviceDeletedUnderOpenHandlesAnswersWithoutItsDriver) {
  constexpr DWORD kDeletePending = 0xC0000056;
  {
    ServedDevice served;
    ASSERT_TRUE(served.created) << served.error;
    Peer closing, leaving;
    DWORD hc = 0, hl = 0;
    ASSERT_EQ(closing.Open(&hc), 0u);
    ASSERT_EQ(leaving.Open(&hl), 0u);
    std::atomic<bool> deleted{false};
    std::atomic<int> wrong{0}, answered{0}, afterDeletion{0};
    // Echoes on their own threads while the device goes; each is answered
    // by the driver before the deletion or refused after it.
    auto echoes = [&](Peer& p, DWORD h) {
      while (afterDeletion < 40) {
        const bool late = deleted;
        Frame f;
        if (!p.Send(wire::kControl, h, p.nextId(), kEcho, {1, 2}, 2) || !p.Read(&f)) {
          ++wrong;
          return;
        }
        ++answered;
        if (late) ++afterDeletion;
        if (late ? f.status != kDeletePending : (f.status != 0 && f.status != kDeletePending)) ++wrong;
      }
    };
    std::thread first(echoes, std::ref(closing), hc), second(echoes, std::ref(leaving), hl);
    EXPECT_TRUE(orb::test::Eventually([&] { return answered > 20; }));
    PDEVICE_OBJECT device = orb::kernel::FindDevice("\\Device\\DevTest0");
    ASSERT_NE(device, nullptr);
    IoDeleteDevice(device);
    deleted = true;
    first.join();
    second.join();
    EXPECT_EQ(wrong, 0);
    const int reached = g_controls;
    DWORD h = 0;
    Peer fresh;
    EXPECT_EQ(fresh.Open(&h), static_cast<DWORD>(STATUS_OBJECT_NAME_NOT_FOUND));
    std::thread closer([&] {
      Frame f;
      EXPECT_TRUE(closing.Send(wire::kControl, hc, closing.nextId(), kEcho, {3}, 1) && closing.Read(&f));
      EXPECT_EQ(f.status, kDeletePending);
      EXPECT_TRUE(closing.Send(wire::kClose, hc, closing.nextId(), 0, {}, 0) && closing.Read(&f));
      EXPECT_EQ(f.status, 0u);
      EXPECT_TRUE(closing.Send(wire::kControl, hc, closing.nextId(), kEcho, {3}, 1) && closing.Read(&f));
      EXPECT_EQ(f.status, static_cast<DWORD>(STATUS_INVALID_HANDLE));  // closed now
      leaving.Close();  // its process goes with the handle open
    });
    closer.join();
    EXPECT_EQ(g_controls, reached) << "a request reached the deleted device's driver";
  }
  // The server has stopped: every handle is closed by now, none through the driver.
  EXPECT_EQ(g_cleanups, 0);
}

TEST_F(DeviceServer, APeerDroppedForAMalformedFrameGetsEndOfFileAtOnce) {
  ServedDevice served;
  ASSERT_TRUE(served.created) << served.error;
  struct Case {
    const char* what;
    DWORD kind, inLen, outLen, size;
  };
  const Case cases[] = {
      {"payload past the limit", wire::kControl, wire::kMaxPayload + 1, 0, wire::kMaxPayload + 1},
      {"output past the limit", wire::kControl, 0, wire::kMaxPayload + 1, 0},
      {"input and payload lengths differ", wire::kControl, 4, 0, 0},
      {"unknown kind", 9, 0, 0, 0},
      {"read past the limit", wire::kRead, 0, wire::kMaxPayload + 1, 0},
      {"read with a payload", wire::kRead, 2, 4, 2},
      {"write asking for output", wire::kWrite, 0, 4, 0},
      {"flush with a payload", wire::kFlush, 1, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Peer p;
    DWORD h = 0;
    ASSERT_EQ(p.Open(&h), 0u);
    BYTE head[wire::kHead];
    const DWORD words[] = {c.kind, h, 2, kEcho, c.inLen, c.outLen, c.size};
    for (int i = 0; i < 7; ++i) Put(head + 4 * i, words[i]);
    ASSERT_TRUE(wire::SendAll(p.fd(), head, sizeof head));
    EXPECT_TRUE(p.ReadsToEnd());
  }
  EXPECT_TRUE(orb::test::Eventually([] { return g_cleanups == 8; }));  // each one's handle closed
  EXPECT_TRUE(ServedAfresh());
}

// Frames reach the server as the socket delivers them: three requests sent in
// pieces that cut a head, cut a payload and join the end of one frame to the
// start of the next (each piece taken by the server before the next is sent),
// then two whole frames in one piece, are each answered once, in order.
TEST_F(DeviceServer, FramesCutAnywhereOrSentTogetherAreEachAnswered) {
  ServedDevice served;
  ASSERT_TRUE(served.created) << served.error;
  Peer p;
  DWORD h = 0;
  ASSERT_EQ(p.Open(&h), 0u);
  auto frame = [&](DWORD id, const std::vector<BYTE>& in) {
    std::vector<BYTE> f(wire::kHead + in.size());
    const DWORD head[] = {wire::kControl, h, id, kEcho, static_cast<DWORD>(in.size()), static_cast<DWORD>(in.size()),
                          static_cast<DWORD>(in.size())};
    for (int i = 0; i < 7; ++i) Put(f.data() + 4 * i, head[i]);
    std::copy(in.begin(), in.end(), f.begin() + wire::kHead);
    return f;
  };
  std::vector<std::vector<BYTE>> ins = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, {16}, {17, 18}, {19}};
  std::vector<BYTE> all;
  for (DWORD i = 0; i < ins.size(); ++i) {
    std::vector<BYTE> f = frame(20 + i, ins[i]);
    all.insert(all.end(), f.begin(), f.end());
  }
  // Cuts: inside the first head, inside the first payload, inside the second
  // payload (its end joins the third frame's start), after the third frame.
  const size_t third = 2 * wire::kHead + 5 + 10 + wire::kHead + 1;
  const size_t cuts[] = {9, wire::kHead + 2, 2 * wire::kHead + 5 + 4, third};
  size_t at = 0;
  for (size_t cut : cuts) {
    ASSERT_TRUE(wire::SendAll(p.fd(), all.data() + at, cut - at));
    at = cut;
    ASSERT_TRUE(orb::test::Eventually([&] {  // taken by the server
      int unread = -1;
      return ::ioctl(p.fd(), SIOCOUTQ, &unread) == 0 && unread == 0;
    }));
  }
  ASSERT_TRUE(wire::SendAll(p.fd(), all.data() + at, all.size() - at));
  for (DWORD i = 0; i < ins.size(); ++i) {
    Frame f;
    ASSERT_TRUE(p.Read(&f));
    EXPECT_EQ(f.id, 20 + i);
    EXPECT_EQ(f.status, 0u);
    EXPECT_EQ(f.data, ins[i]);
  }
}

TEST_F(DeviceServer, HandlesPerConnectionAreBounded) {
  ServedDevice served;
  ASSERT_TRUE(served.created) << served.error;
  Peer greedy;
  std::vector<DWORD> handles(orb::kernel::kMaxHandlesPerConnection);
  for (DWORD& h : handles) ASSERT_EQ(greedy.Open(&h), 0u);
  DWORD extra = 0;
  EXPECT_EQ(greedy.Open(&extra), kRefused);
  EXPECT_TRUE(ServedAfresh());  // the bound is the connection's, not the machine's
  Frame f;
  ASSERT_TRUE(greedy.Send(wire::kClose, handles[0], greedy.nextId(), 0, {}, 0) && greedy.Read(&f));
  EXPECT_EQ(f.status, 0u);
  EXPECT_EQ(greedy.Open(&extra), 0u);
}

TEST_F(DeviceServer, ConnectionsPastTheCapAreRefused) {
  ServedDevice served;
  ASSERT_TRUE(served.created) << served.error;
  std::vector<std::unique_ptr<Peer>> peers;
  for (size_t i = 0; i < orb::kernel::kMaxDeviceConnections; ++i) {
    peers.push_back(std::make_unique<Peer>());
    DWORD h = 0;
    ASSERT_EQ(peers.back()->Open(&h), 0u) << "connection " << i;
  }
  Peer excess;
  Frame f;
  ASSERT_TRUE(excess.Read(&f));
  EXPECT_EQ(f.id, 0u);
  EXPECT_EQ(f.status, kRefused);
  EXPECT_TRUE(excess.ReadsToEnd());
  // Once one process has gone, another is served.
  peers.pop_back();
  EXPECT_TRUE(orb::test::Eventually([] { return ServedAfresh(); }));
}

// A process other than the server's own past its share of the connections
// is refused; another process is served beside it.
TEST_F(DeviceServer, AProcessPastItsShareOfConnectionsIsRefusedNotTheOthers) {
  ServedDevice served;
  ASSERT_TRUE(served.created) << served.error;
  pid_t greedy = orb::test::StartSelfAsPeer(kPeerVariable, "greedy");
  ASSERT_GT(greedy, 0);
  std::string said = orb::machine::Root() + "/peer-said";
  int status = 0;
  EXPECT_TRUE(orb::test::Eventually([&] { return ::access(said.c_str(), F_OK) == 0 || ::waitpid(greedy, &status, WNOHANG) != 0; }));
  int counts[2] = {-1, -1};
  if (std::FILE* f = std::fopen(said.c_str(), "r")) {
    EXPECT_EQ(std::fscanf(f, "%d %d", &counts[0], &counts[1]), 2);
    std::fclose(f);
  }
  EXPECT_EQ(counts[0], static_cast<int>(orb::kernel::kMaxConnectionsPerProcess)) << "served";
  EXPECT_EQ(counts[1], 6) << "refused";
  pid_t one = orb::test::StartSelfAsPeer(kPeerVariable, "one");
  ASSERT_GT(one, 0);
  ASSERT_EQ(::waitpid(one, &status, 0), one);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process was refused";
  ::kill(greedy, SIGKILL);
  ::waitpid(greedy, nullptr, 0);
}

// A process refused by the host hears why: its open fails with
// ERROR_NO_SYSTEM_RESOURCES, not as if the host had failed.
// A process's requests over its one connection: overlapped ones held by the
// driver while two threads make calls that wait for their answers; each call
// gets its own answer, and the held ones complete once released, with no
// call waiting then.
TEST_F(DeviceServer, HeldOverlappedRequestsCompleteBesideCallsAndWithNoneWaiting) {
  ServedDevice served;
  ASSERT_TRUE(served.created) << served.error;
  HANDLE h = CreateFileA("\\\\.\\DEVTEST", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  constexpr int kHeld = 3;
  HANDLE events[kHeld];
  OVERLAPPED ov[kHeld] = {};
  BYTE out[kHeld][8];
  for (int i = 0; i < kHeld; ++i) {
    events[i] = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ov[i].hEvent = events[i];
    EXPECT_FALSE(DeviceIoControl(h, kHold, nullptr, 0, out[i], sizeof out[i], nullptr, &ov[i]));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  }
  ASSERT_TRUE(orb::test::Eventually([] { return HeldCount() == kHeld; }));
  auto echo = [h](BYTE tag) {
    BYTE in[4] = {tag, static_cast<BYTE>(tag + 1), static_cast<BYTE>(tag + 2), static_cast<BYTE>(tag + 3)};
    BYTE back[4] = {};
    DWORD got = 0;
    return DeviceIoControl(h, kEcho, in, sizeof in, back, sizeof back, &got, nullptr) && got == sizeof back &&
           std::memcmp(in, back, sizeof in) == 0;
  };
  std::atomic<int> answered{0};
  std::thread other([&] {
    for (int i = 0; i < 50; ++i) answered += echo(static_cast<BYTE>(i)) ? 1 : 0;
  });
  for (int i = 0; i < 50; ++i) answered += echo(static_cast<BYTE>(100 + i)) ? 1 : 0;
  other.join();
  EXPECT_EQ(answered.load(), 100);
  for (HANDLE e : events) EXPECT_EQ(WaitForSingleObject(e, 0), static_cast<DWORD>(WAIT_TIMEOUT));
  CompleteHeld();
  for (int i = 0; i < kHeld; ++i) {
    ASSERT_EQ(WaitForSingleObject(events[i], 10000), static_cast<DWORD>(WAIT_OBJECT_0)) << i;
    DWORD got = 0;
    EXPECT_TRUE(GetOverlappedResult(h, &ov[i], &got, FALSE));
    EXPECT_EQ(got, sizeof out[i]);
    CloseHandle(events[i]);
  }
  CloseHandle(h);
}

// DEVTEST opened for overlapped requests.
HANDLE OpenOverlapped() {
  return CreateFileA("\\\\.\\DEVTEST", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                     nullptr);
}

// Whether a control through the handle comes back as the bytes sent.
bool Echoes(HANDLE h) {
  BYTE in[3] = {1, 2, 3}, back[3] = {};
  DWORD got = 0;
  return DeviceIoControl(h, kEcho, in, sizeof in, back, sizeof back, &got, nullptr) && got == sizeof back &&
         std::memcmp(in, back, sizeof in) == 0;
}

// A call run with its n-th allocation made to fail: what it returned, whether
// it threw, whether it went through (it made fewer allocations: none
// failed), and the error it left.
struct FailedAllocation {
  BOOL ok = FALSE;
  bool thrown = false;
  bool through = false;
  DWORD error = 0;
};
FailedAllocation RunFailingAllocation(int failing, const std::function<BOOL()>& run) {
  FailedAllocation r;
  t_failingAllocation = failing;
  try {
    r.ok = run();
  } catch (const std::exception&) {
    r.thrown = true;
  }
  r.through = t_failingAllocation != 0;
  t_failingAllocation = 0;
  r.error = GetLastError();
  return r;
}

// An allocation of the process's link that fails on the way of a request
// with an answer routine (the request's record, its frame, its place among
// the pending requests, the room for a long answer) fails that request
// alone: the routine hears of it once, with the error the call ends with,
// and nothing is thrown at the caller. Each allocation of the call is made
// to fail in turn until the call goes through.
DWORD HearAnswer(void* context, const BYTE*, DWORD size, DWORD* error) {
  static_cast<std::vector<DWORD>*>(context)->push_back(*error);
  return size;
}

TEST_F(DeviceServer, AnAllocationTheLinkCannotMakeIsHeardByTheAnswerRoutineOnce) {
  ServedDevice served;
  ASSERT_TRUE(served.created) << served.error;
  for (const DWORD size : {3u, 200000u}) {  // an answer the reader's buffer holds, and one past it
    const std::vector<BYTE> in(size, 0x5A);
    bool through = false;
    int failing = 1;
    for (; !through && failing < 64; ++failing) {
      SCOPED_TRACE(std::to_string(size) + " bytes, allocation " + std::to_string(failing) + " fails");
      HANDLE h = CreateFileA("\\\\.\\DEVTEST", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
      ASSERT_NE(h, INVALID_HANDLE_VALUE) << "the link takes requests again: " << GetLastError();
      std::vector<DWORD> heard;
      heard.reserve(4);
      DWORD got = 0;
      const FailedAllocation r = RunFailingAllocation(failing, [&] {
        return orb::win32::DeviceIoControlTo(h, kEcho, in.data(), size, size, HearAnswer, &heard, &got, nullptr);
      });
      const BOOL ok = r.ok;
      const DWORD error = r.error;
      through = r.through;
      EXPECT_FALSE(r.thrown);
      EXPECT_EQ(heard.size(), 1u) << "the answer routine hears of every call once";
      const DWORD answered = heard.empty() ? ~0u : heard[0];
      if (through) {
        EXPECT_TRUE(ok);
        EXPECT_EQ(answered, static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(got, size);
      } else {
        EXPECT_FALSE(ok);
        EXPECT_NE(answered, static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_EQ(error, answered);
      }
      CloseHandle(h);
    }
    EXPECT_TRUE(through) << "every allocation of the call was made to fail in turn";
    EXPECT_GT(failing, 2) << "the call went through with its first allocation made to fail";
  }
}

// The same for the process's other calls on a device: an allocation that
// fails on their way (the request's record, the frame, its place among the
// pending, a connection's reader, its thread, the handle's records) fails
// that call with a clear error, ERROR_NOT_ENOUGH_MEMORY when nothing was
// sent or ERROR_IO_DEVICE when the request may be lost with the connection;
// nothing is thrown at the caller, an overlapped call's OVERLAPPED is left
// completed with that error and its event set, and the next call goes
// through. An open is tried on a connection that ended, so that it also
// makes the next one; one that fails leaves no handle open at the host.
TEST_F(DeviceServer, AnAllocationTheLinkCannotMakeFailsTheCallWithAClearError) {
  ServedDevice served;
  ASSERT_TRUE(served.created) << served.error;
  struct Call {
    const char* name;
    bool overlapped;  // the handle, and the call, overlapped
    std::function<BOOL(HANDLE, OVERLAPPED*)> run;
  };
  BYTE in[3] = {1, 2, 3}, out[3] = {};
  DWORD n = 0;
  HANDLE opened = INVALID_HANDLE_VALUE;
  const Call calls[] = {
      {"CreateFileA", false,
       [&](HANDLE, OVERLAPPED*) {
         opened = CreateFileA("\\\\.\\DEVTEST", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
         return opened != INVALID_HANDLE_VALUE;
       }},
      {"DeviceIoControl", false,
       [&](HANDLE h, OVERLAPPED* ov) { return DeviceIoControl(h, kEcho, in, 3, out, 3, &n, ov); }},
      {"DeviceIoControl overlapped", true,
       [&](HANDLE h, OVERLAPPED* ov) { return DeviceIoControl(h, kEcho, in, 3, out, 3, &n, ov); }},
      {"ReadFile", false, [&](HANDLE h, OVERLAPPED* ov) { return ReadFile(h, out, 2, &n, ov); }},
      {"ReadFile overlapped", true, [&](HANDLE h, OVERLAPPED* ov) { return ReadFile(h, out, 2, &n, ov); }},
      {"WriteFile", false, [&](HANDLE h, OVERLAPPED* ov) { return WriteFile(h, "AT", 2, &n, ov); }},
      {"WriteFile overlapped", true, [&](HANDLE h, OVERLAPPED* ov) { return WriteFile(h, "AT", 2, &n, ov); }},
      {"CancelIo", false, [&](HANDLE h, OVERLAPPED*) { return CancelIo(h); }},
  };
  for (const Call& c : calls) {
    const bool opens = std::strcmp(c.name, "CreateFileA") == 0;
    bool through = false;
    int failing = 1;
    for (; !through && failing < 64; ++failing) {
      SCOPED_TRACE(std::string(c.name) + ", allocation " + std::to_string(failing) + " fails");
      HANDLE h = INVALID_HANDLE_VALUE;
      if (opens) {
        orb::kernel::StopDeviceServer();
        ASSERT_TRUE(orb::kernel::StartDeviceServer(&served.path, &served.error)) << served.error;
      } else {
        h = c.overlapped ? OpenOverlapped()
                         : CreateFileA("\\\\.\\DEVTEST", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                                       nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE) << "the link takes requests again: " << GetLastError();
        Feed("AT");  // for a read: it is answered at once
      }
      OVERLAPPED ov{};
      ov.hEvent = c.overlapped ? CreateEventA(nullptr, TRUE, FALSE, nullptr) : nullptr;
      opened = INVALID_HANDLE_VALUE;
      const int creates = g_creates, cleanups = g_cleanups;
      const FailedAllocation r = RunFailingAllocation(failing, [&] { return c.run(h, c.overlapped ? &ov : nullptr); });
      const DWORD error = r.error;
      through = r.through;
      EXPECT_FALSE(r.thrown);
      if (through) {
        EXPECT_TRUE(r.ok) << error;
      } else if (!r.thrown) {
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(error == ERROR_NOT_ENOUGH_MEMORY || error == 1117u) << error;
        if (c.overlapped) {
          EXPECT_EQ(ov.Internal, error) << "the OVERLAPPED is completed with the call's error";
          EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
        }
      }
      if (opened != INVALID_HANDLE_VALUE) CloseHandle(opened);
      if (opens) {
        EXPECT_TRUE(orb::test::Eventually([&] { return g_creates - creates == g_cleanups - cleanups; }))
            << "the host's handles opened and closed: " << g_creates - creates << " and " << g_cleanups - cleanups;
      }
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
      if (ov.hEvent) CloseHandle(ov.hEvent);
    }
    EXPECT_TRUE(through) << c.name << ": every allocation of the call was made to fail in turn";
    EXPECT_GT(failing, 2) << c.name << ": the call went through with its first allocation made to fail";
  }
  HANDLE h = CreateFileA("\\\\.\\DEVTEST", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
  EXPECT_TRUE(Echoes(h));
  CloseHandle(h);
}

// The host goes away under the process: a request that waits fails, a
// process that asked for nothing meanwhile learns of it at its next call,
// and either way the next call reaches the host come back.
TEST_F(DeviceServer, AfterTheHostWentAwayTheNextCallConnectsAnew) {
  ServedDevice served;
  ASSERT_TRUE(served.created) << served.error;
  auto restart = [&] {
    orb::kernel::StopDeviceServer();
    return orb::kernel::StartDeviceServer(&served.path, &served.error);
  };
  for (const bool waiting : {false, true}) {
    SCOPED_TRACE(waiting ? "a request waits" : "nothing waits");
    HANDLE h = OpenOverlapped();
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(Echoes(h));
    OVERLAPPED ov{};
    ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    BYTE out[8];
    if (waiting) {
      ASSERT_FALSE(DeviceIoControl(h, kHold, nullptr, 0, out, sizeof out, nullptr, &ov));
      ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
      ASSERT_TRUE(orb::test::Eventually([] { return HeldCount() == 1; }));
    }
    ASSERT_TRUE(restart()) << served.error;
    if (waiting) {
      ASSERT_EQ(WaitForSingleObject(ov.hEvent, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
      DWORD got = 0;
      EXPECT_FALSE(GetOverlappedResult(h, &ov, &got, FALSE)) << "the waiting request fails";
    }
    HANDLE again = OpenOverlapped();
    ASSERT_NE(again, INVALID_HANDLE_VALUE) << "the first call after the host came back: " << GetLastError();
    EXPECT_TRUE(Echoes(again));
    CloseHandle(again);
    CloseHandle(h);
    CloseHandle(ov.hEvent);
  }
}

// Handle numbers are the connection's own: after the host came back, a
// handle opened before carries a number the new connection may have given
// to another handle. Every call on the old handle fails as on a device that
// is gone (ERROR_IO_DEVICE) and reaches no driver, whether the process
// learns of the end through it or had connected anew already; closing it
// leaves the new connection's handles alone.
TEST_F(DeviceServer, AHandleOfAConnectionThatEndedNeverReachesTheNextOnesHandles) {
  ServedDevice served;
  ASSERT_TRUE(served.created) << served.error;
  HANDLE first = OpenOverlapped(), second = OpenOverlapped();  // the old connection's handles 1 and 2
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  ASSERT_NE(second, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Echoes(first));
  ASSERT_TRUE(Echoes(second));
  orb::kernel::StopDeviceServer();
  ASSERT_TRUE(orb::kernel::StartDeviceServer(&served.path, &served.error)) << served.error;
  const int controls = g_controls;

  // The process has not noticed the end yet: the old handle's request finds
  // the connection closed and must not go again on a new one.
  EXPECT_FALSE(Echoes(second));
  EXPECT_EQ(GetLastError(), 1117u) << "ERROR_IO_DEVICE";

  HANDLE fresh = OpenOverlapped();  // the new connection's handle 1, as first was
  ASSERT_NE(fresh, INVALID_HANDLE_VALUE) << GetLastError();
  OVERLAPPED held{};
  held.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  BYTE out[8];
  ASSERT_FALSE(DeviceIoControl(fresh, kHold, nullptr, 0, out, sizeof out, nullptr, &held));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  ASSERT_TRUE(orb::test::Eventually([] { return HeldCount() == 1; }));
  const int withHeld = controls + 1;

  char buf[4];
  DWORD n = 0;
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  struct Call {
    const char* name;
    std::function<BOOL()> run;
  };
  for (const Call& c : {Call{"DeviceIoControl", [&] { return Echoes(first) ? TRUE : FALSE; }},
                        Call{"ReadFile", [&] { return ReadFile(first, buf, sizeof buf, &n, &ov); }},
                        Call{"WriteFile", [&] { return WriteFile(first, "AT\r", 3, &n, &ov); }},
                        Call{"FlushFileBuffers", [&] { return FlushFileBuffers(first); }},
                        Call{"CancelIo", [&] { return CancelIo(first); }}}) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.run());
    EXPECT_EQ(GetLastError(), 1117u) << "ERROR_IO_DEVICE";
  }
  EXPECT_EQ(g_controls, withHeld) << "a control on the old handle reached the driver";
  EXPECT_EQ(Written(), "");
  EXPECT_EQ(g_flushes, 0);
  EXPECT_EQ(ReadsWaiting(), 0u);
  EXPECT_EQ(HeldCount(), 1u) << "CancelIo on the old handle cancelled the new one's request";

  const int cleanups = g_cleanups;
  EXPECT_TRUE(CloseHandle(first));
  EXPECT_TRUE(CloseHandle(second));
  EXPECT_EQ(g_cleanups, cleanups) << "closing the old handles closed one of the new connection";
  EXPECT_TRUE(Echoes(fresh));
  CompleteHeld();
  ASSERT_EQ(WaitForSingleObject(held.hEvent, 10000), static_cast<DWORD>(WAIT_OBJECT_0));
  DWORD got = 0;
  EXPECT_TRUE(GetOverlappedResult(fresh, &held, &got, FALSE)) << GetLastError();
  EXPECT_EQ(got, sizeof out);
  EXPECT_TRUE(CloseHandle(fresh));
  CloseHandle(held.hEvent);
  CloseHandle(ov.hEvent);
}

// An overlapped call the link refuses before sending it (its handle's
// connection ended, and none is there) fails at once and leaves its
// OVERLAPPED completed with that error, its event set: nothing reads it as
// still pending, and a wait for it returns.
TEST_F(DeviceServer, AnOverlappedCallRefusedBeforeItIsSentIsMarkedCompleted) {
  ServedDevice served;
  ASSERT_TRUE(served.created) << served.error;
  HANDLE h = OpenOverlapped();
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_TRUE(Echoes(h));
  orb::kernel::StopDeviceServer();
  char buf[4];
  BYTE in[3] = {1, 2, 3};
  OVERLAPPED ov{};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  struct Call {
    const char* name;
    std::function<BOOL()> run;
  };
  for (const Call& c : {Call{"DeviceIoControl", [&] { return DeviceIoControl(h, kEcho, in, 3, buf, 3, nullptr, &ov); }},
                        Call{"ReadFile", [&] { return ReadFile(h, buf, sizeof buf, nullptr, &ov); }},
                        Call{"WriteFile", [&] { return WriteFile(h, "AT\r", 3, nullptr, &ov); }}}) {
    SCOPED_TRACE(c.name);
    ov.Internal = 0;
    ov.InternalHigh = 77;
    EXPECT_FALSE(c.run());
    EXPECT_EQ(GetLastError(), 1117u) << "ERROR_IO_DEVICE";
    EXPECT_TRUE(HasOverlappedIoCompleted(&ov));
    EXPECT_EQ(WaitForSingleObject(ov.hEvent, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD got = 55;
    SetLastError(0);
    EXPECT_FALSE(GetOverlappedResult(h, &ov, &got, FALSE));
    EXPECT_EQ(GetLastError(), 1117u) << "the call's own error, not ERROR_IO_INCOMPLETE";
    EXPECT_EQ(got, 0u);
  }
  EXPECT_TRUE(CloseHandle(h));
  CloseHandle(ov.hEvent);
}

// A driver that writes less than the output area: only what it wrote goes
// back, never the rest of the area (an earlier answer's bytes, or memory).
TEST_F(DeviceServer, OnlyWhatTheDriverWroteReachesTheCaller) {
  ServedDevice served;
  ASSERT_TRUE(served.created) << served.error;
  Peer peer;
  ASSERT_TRUE(peer.connected());
  DWORD h = 0;
  ASSERT_EQ(peer.Open(&h), 0u);
  for (const ULONG code : {kEcho, kEchoNeither}) {
    for (const std::vector<BYTE>& in : {std::vector<BYTE>(1000, 0x5A), std::vector<BYTE>{7}}) {
      const DWORD id = peer.nextId();
      ASSERT_TRUE(peer.Send(wire::kControl, h, id, code, in, 32768));
      Frame f;
      ASSERT_TRUE(peer.Read(&f));
      EXPECT_EQ(f.id, id);
      EXPECT_EQ(f.info, in.size());
      EXPECT_EQ(f.data, in) << "code " << code << ", " << in.size() << " bytes";
    }
  }
  // Through the process's link: the caller's memory past the answer is its own.
  HANDLE dev = CreateFileA("\\\\.\\DEVTEST", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(dev, INVALID_HANDLE_VALUE);
  BYTE in[3] = {1, 2, 3};
  std::vector<BYTE> out(64, 0xEE);
  DWORD got = 0;
  ASSERT_TRUE(DeviceIoControl(dev, kEchoNeither, in, sizeof in, out.data(), static_cast<DWORD>(out.size()), &got,
                              nullptr));
  EXPECT_EQ(got, 3u);
  std::vector<BYTE> want(64, 0xEE);
  std::copy(in, in + 3, want.begin());
  EXPECT_EQ(out, want);
  CloseHandle(dev);
}

TEST_F(DeviceServer, ARefusedProcessHearsWhy) {
  int listening = wire::ListenAt(orb::machine::SocketsDirectory() + "/" + wire::SocketName());
  ASSERT_GE(listening, 0);
  std::thread host([&] {
    // The host's side, by hand: the open arrives, the refusal answers it.
    int fd = ::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC);
    BYTE head[wire::kHead];
    if (fd >= 0 && wire::ReceiveAll(fd, head, sizeof head)) {
      std::vector<BYTE> name(Get(head + 24));
      wire::ReceiveAll(fd, name.data(), name.size());
      BYTE refusal[wire::kHead] = {};
      Put(refusal, wire::kReply);
      Put(refusal + 12, kRefused);
      wire::SendAll(fd, refusal, sizeof refusal);
    }
    if (fd >= 0) ::close(fd);
  });
  HANDLE h = CreateFileA("\\\\.\\DEVTEST", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  DWORD error = GetLastError();
  host.join();
  ::close(listening);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, 1450u);  // ERROR_NO_SYSTEM_RESOURCES
}

// ReadFile, WriteFile and FlushFileBuffers on a device's handle reach its
// driver; a port is also opened by its bare name ("COM7", "com7:").
TEST_F(DeviceServer, FileCallsOnADeviceReachItsDriver) {
  ServedDevice served;
  ASSERT_TRUE(served.created) << served.error;
  for (const char* name : {"\\\\.\\DEVTEST", "COM7", "com7:"}) {
    SCOPED_TRACE(name);
    {
      std::lock_guard<std::mutex> g(g_deviceLock);
      g_written.clear();
    }
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "ATZ\r", 4, &n, nullptr));
    EXPECT_EQ(n, 4u);
    EXPECT_EQ(Written(), "ATZ\r");
    Feed("OK\r\n");
    char buf[16] = {};
    ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));  // what is there, as the driver says
    EXPECT_EQ(std::string(buf, n), "OK\r\n");
    const int flushes = g_flushes;
    EXPECT_TRUE(FlushFileBuffers(h));
    EXPECT_EQ(g_flushes, flushes + 1);
    EXPECT_TRUE(CloseHandle(h));
  }
  for (const char* name : {"COM0", "COM77", "COMX", "COM7x"}) {  // not ports: files, which are not there
    SCOPED_TRACE(name);
    EXPECT_EQ(CreateFileA(name, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  }
}

// A device handle reads only when opened for reading and writes (and
// flushes) only when opened for writing, as the I/O manager checks a file
// object's granted access: the refused call reaches no driver.
TEST_F(DeviceServer, ReadsAndWritesNeedTheHandlesAccess) {
  ServedDevice served;
  ASSERT_TRUE(served.created) << served.error;
  struct Case {
    DWORD access;
    bool read, write;
  };
  for (const Case& c : {Case{GENERIC_READ, true, false}, Case{GENERIC_WRITE, false, true}, Case{0, false, false},
                        Case{FILE_READ_DATA | FILE_WRITE_DATA, true, true}, Case{GENERIC_ALL, true, true}}) {
    SCOPED_TRACE(c.access);
    for (DWORD flags : {0u, static_cast<DWORD>(FILE_FLAG_OVERLAPPED)}) {
      {
        std::lock_guard<std::mutex> g(g_deviceLock);
        g_written.clear();
      }
      HANDLE h = CreateFileA("\\\\.\\DEVTEST", c.access, 0, nullptr, OPEN_EXISTING, flags, nullptr);
      ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
      OVERLAPPED ov = {};
      ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
      LPOVERLAPPED o = flags ? &ov : nullptr;
      DWORD n = 9;
      BOOL wrote = WriteFile(h, "ATH\r", 4, &n, o);
      if (c.write) {
        EXPECT_TRUE(wrote) << GetLastError();
        EXPECT_EQ(Written(), "ATH\r");
      } else {
        EXPECT_FALSE(wrote);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(Written(), "");
      }
      const int flushes = g_flushes;
      EXPECT_EQ(FlushFileBuffers(h) != FALSE, c.write);
      if (!c.write) {
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
      }
      EXPECT_EQ(g_flushes, flushes + (c.write ? 1 : 0));
      Feed("OK");
      char buf[8] = {};
      n = 9;
      BOOL read = ReadFile(h, buf, sizeof buf, &n, o);
      if (c.read) {
        EXPECT_TRUE(read) << GetLastError();
        EXPECT_EQ(std::string(buf, n), "OK");
      } else {
        EXPECT_FALSE(read);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
        EXPECT_EQ(n, 0u);
        EXPECT_EQ(ReadsWaiting(), 0u);
        std::lock_guard<std::mutex> g(g_deviceLock);
        g_toRead.clear();
      }
      CloseHandle(ov.hEvent);
      EXPECT_TRUE(CloseHandle(h));
    }
  }
}

// Only a bare name is a port: "COM7" inside a path, or with more after it,
// names a file like any other, created, written and read back there; with
// a colon inside a path it is no valid file name, and still not the port.
TEST_F(DeviceServer, APortNameInsideAPathIsAFile) {
  ServedDevice served;
  ASSERT_TRUE(served.created) << served.error;
  ASSERT_TRUE(CreateDirectoryA("C:\\ports", nullptr));
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\"));
  for (const char* name :
       {"C:\\ports\\COM7", "C:/ports/com7", "ports\\COM7", ".\\COM7", "COM7.txt", "C:COM7", "C:\\COM7"}) {
    SCOPED_TRACE(name);
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << GetLastError();
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, "file", 4, &n, nullptr));
    EXPECT_EQ(Written(), "");  // nothing reached the port's driver
    EXPECT_EQ(GetFileSize(h, nullptr), 4u);
    EXPECT_TRUE(CloseHandle(h));
    EXPECT_NE(GetFileAttributesA(name), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(DeleteFileA(name));
  }
  EXPECT_EQ(CreateFileA("ports/COM7:", GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
  // The bare name is the port.
  HANDLE port = CreateFileA("COM7", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(port, INVALID_HANDLE_VALUE) << GetLastError();
  DWORD n = 0;
  EXPECT_TRUE(WriteFile(port, "AT", 2, &n, nullptr));
  EXPECT_EQ(Written(), "AT");
  EXPECT_TRUE(CloseHandle(port));
}

// A read that waits: a plain one returns once another thread's bytes come;
// an overlapped one says ERROR_IO_PENDING, is incomplete until then, and
// GetOverlappedResult gives the bytes afterwards.
TEST_F(DeviceServer, AWaitingReadCompletesWhenBytesCome) {
  ServedDevice served;
  ASSERT_TRUE(served.created) << served.error;
  HANDLE plain = CreateFileA("\\\\.\\DEVTEST", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(plain, INVALID_HANDLE_VALUE);
  std::thread feeder([] {
    if (orb::test::Eventually([] { return ReadsWaiting() == 1; })) Feed("RING");
  });
  char buf[8] = {};
  DWORD n = 0;
  EXPECT_TRUE(ReadFile(plain, buf, sizeof buf, &n, nullptr));
  feeder.join();
  EXPECT_EQ(std::string(buf, n), "RING");
  CloseHandle(plain);

  HANDLE h = CreateFileA("\\\\.\\DEVTEST", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  OVERLAPPED ov = {};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  char got[8] = {};
  EXPECT_FALSE(ReadFile(h, got, sizeof got, nullptr, &ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  ASSERT_TRUE(orb::test::Eventually([] { return ReadsWaiting() == 1; }));
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_INCOMPLETE));
  // A write beside the waiting read is answered at once.
  OVERLAPPED wov = {};
  wov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  EXPECT_TRUE(WriteFile(h, "ATA", 3, &n, &wov));
  EXPECT_EQ(n, 3u);
  EXPECT_TRUE(GetOverlappedResult(h, &wov, &n, FALSE));
  EXPECT_EQ(n, 3u);
  std::thread later([] { Feed("CONNECT"); });
  EXPECT_TRUE(GetOverlappedResult(h, &ov, &n, TRUE));
  later.join();
  EXPECT_EQ(std::string(got, n), "CONNECT");
  CloseHandle(wov.hEvent);
  CloseHandle(ov.hEvent);
  CloseHandle(h);
}

// CancelIo ends a waiting read with ERROR_OPERATION_ABORTED, giving the
// bytes it had taken; the handle reads on afterwards.
TEST_F(DeviceServer, CancelIoEndsAWaitingRead) {
  ServedDevice served;
  ASSERT_TRUE(served.created) << served.error;
  HANDLE h = CreateFileA("\\\\.\\DEVTEST", GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                         nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  OVERLAPPED ov = {};
  ov.hEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  char buf[4];
  DWORD n = 99;
  EXPECT_FALSE(ReadFile(h, buf, sizeof buf, nullptr, &ov));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_IO_PENDING));
  ASSERT_TRUE(orb::test::Eventually([] { return ReadsWaiting() == 1; }));
  EXPECT_TRUE(CancelIo(h));
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(n, 0u);
  // A read that had taken bytes when it was cancelled hands them over.
  std::memset(buf, 0, sizeof buf);
  EXPECT_FALSE(ReadFile(h, buf, sizeof buf, nullptr, &ov));
  ASSERT_TRUE(orb::test::Eventually([] { return ReadsWaiting() == 1; }));
  FeedWaiting("AT");
  EXPECT_TRUE(CancelIo(h));
  EXPECT_FALSE(GetOverlappedResult(h, &ov, &n, TRUE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(std::string(buf, 2), "AT");
  EXPECT_EQ(ReadsWaiting(), 0u);
  Feed("x");
  EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, &ov));
  EXPECT_EQ(n, 1u);
  CloseHandle(ov.hEvent);
  CloseHandle(h);
}

// A read or write longer than a frame carries is refused before anything
// is sent; so is one without a buffer. The handle works on.
TEST_F(DeviceServer, TransfersPastTheLimitAreRefused) {
  ServedDevice served;
  ASSERT_TRUE(served.created) << served.error;
  HANDLE h = CreateFileA("\\\\.\\DEVTEST", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::vector<BYTE> big(wire::kMaxPayload + 1);
  DWORD n = 7;
  EXPECT_FALSE(ReadFile(h, big.data(), static_cast<DWORD>(big.size()), &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(n, 0u);
  EXPECT_FALSE(WriteFile(h, big.data(), static_cast<DWORD>(big.size()), &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(Written(), "");
  EXPECT_FALSE(ReadFile(h, nullptr, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOACCESS));
  EXPECT_EQ(ReadsWaiting(), 0u);
  // The limit itself goes through.
  ASSERT_TRUE(WriteFile(h, big.data(), wire::kMaxPayload, &n, nullptr));
  EXPECT_EQ(n, wire::kMaxPayload);
  CloseHandle(h);
}

TEST_F(LimitedServer, OutOfDescriptorsTheServerRefusesAndRecovers) {
  ASSERT_NO_FATAL_FAILURE(Start("descriptors"));
  const int idle = orb::test::OpenDescriptors(pid);
  std::vector<std::unique_ptr<Peer>> peers;
  int refused = Flood(60, peers);
  EXPECT_TRUE(orb::test::Eventually([&] {
    for (auto& p : peers) {
      pollfd q{p->fd(), POLLIN, 0};
      Frame f;
      if (p->connected() && ::poll(&q, 1, 0) == 1 && p->Read(&f) && f.id == 0 && f.status == kRefused) ++refused;
    }
    return refused > 0;
  })) << "no connection was refused";
  peers.clear();
  EXPECT_TRUE(Alive());
  // Once the server has let go of the connections that went, it serves
  // again. (Served while still out of descriptors, the echo would find none
  // left for the sanitizers' own checks in a sanitized build.)
  EXPECT_TRUE(orb::test::Eventually([&] { return orb::test::OpenDescriptors(pid) <= idle || !Alive(); }))
      << "the server kept " << orb::test::OpenDescriptors(pid) << " descriptors, " << idle << " when idle";
  ASSERT_TRUE(Alive()) << "the server process ended with status " << status;
  EXPECT_TRUE(orb::test::Eventually([] { return ServedAfresh(); })) << "the server did not recover";
}

TEST_F(LimitedServer, OutOfThreadsTheServerRefusesAndRecovers) {
#ifdef ORB_ADDRESS_SANITIZER
  GTEST_SKIP() << "an address-space limit starves the sanitizer's own allocator";
#endif
  ASSERT_NO_FATAL_FAILURE(Start("threads"));
  std::vector<std::unique_ptr<Peer>> peers;
  int refused = Flood(40, peers);
  EXPECT_TRUE(orb::test::Eventually([&] {
    for (auto& p : peers) {
      pollfd q{p->fd(), POLLIN, 0};
      Frame f;
      if (p->connected() && ::poll(&q, 1, 0) == 1 && p->Read(&f) && f.id == 0 && f.status == kRefused) ++refused;
    }
    return refused > 0 || !Alive();
  }));
  ASSERT_TRUE(Alive()) << "the server process ended with status " << status;
  EXPECT_GT(refused, 0);
  peers.clear();
  EXPECT_TRUE(orb::test::Eventually([] { return ServedAfresh(); })) << "the server did not recover";
  EXPECT_TRUE(Alive());
}

}  // namespace
