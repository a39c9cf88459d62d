// A process of the machine sends the device server any bytes: the input is
// what one connection to <root>/sockets/kernel carries, read to its end
// before the connection closes. The device behind it (DEVTEST) echoes
// control requests, holds one control code and reads of a length divisible
// by three until they are cancelled, takes writes and flushes. Whatever the
// frames, the server answers within a bound and, once the process has gone,
// ends the connection: a connection that stays open past the bound is a
// server that hangs.
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "kernel/devserver.h"
#include "kernel/fileio.h"
#include "kernel/iomgr.h"
#include "kernel/ntddk.h"

namespace {

constexpr ULONG kEcho = CTL_CODE(0x8000, 0x800, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr ULONG kHold = CTL_CODE(0x8000, 0x801, METHOD_BUFFERED, FILE_ANY_ACCESS);
constexpr int kBoundMs = 20000;

std::mutex g_lock;
std::vector<PIRP> g_held;
std::string g_socket;
PDRIVER_OBJECT g_driver = nullptr;

void Fail(const char* what) {
  std::fprintf(stderr, "device wire: %s\n", what);
  std::abort();
}

void Cancel(PDEVICE_OBJECT, PIRP irp) {
  IoReleaseCancelSpinLock(irp->CancelIrql);
  {
    std::lock_guard<std::mutex> g(g_lock);
    std::erase(g_held, irp);
  }
  irp->IoStatus.Status = STATUS_CANCELLED;
  irp->IoStatus.Information = 0;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
}

NTSTATUS Hold(PIRP irp) {
  std::lock_guard<std::mutex> g(g_lock);
  IoMarkIrpPending(irp);
  IoSetCancelRoutine(irp, Cancel);
  g_held.push_back(irp);
  return 0x103;  // pending
}

NTSTATUS Finish(PIRP irp, NTSTATUS status, ULONG_PTR information) {
  irp->IoStatus.Status = status;
  irp->IoStatus.Information = information;
  IoCompleteRequest(irp, IO_NO_INCREMENT);
  return status;
}

NTSTATUS Control(PDEVICE_OBJECT, PIRP irp) {
  auto& p = IoGetCurrentIrpStackLocation(irp)->Parameters.DeviceIoControl;
  if (p.IoControlCode == kHold) return Hold(irp);
  if (p.IoControlCode != kEcho) return Finish(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
  return Finish(irp, STATUS_SUCCESS, std::min(p.InputBufferLength, p.OutputBufferLength));
}

NTSTATUS Transfer(PDEVICE_OBJECT, PIRP irp) {
  PIO_STACK_LOCATION stack = IoGetCurrentIrpStackLocation(irp);
  if (stack->MajorFunction == IRP_MJ_READ) {
    const ULONG length = stack->Parameters.Read.Length;
    if (length % 3 == 0) return Hold(irp);
    const ULONG n = std::min<ULONG>(length, 32);
    std::memset(irp->AssociatedIrp.SystemBuffer, 0x5A, n);
    return Finish(irp, STATUS_SUCCESS, n);
  }
  if (stack->MajorFunction == IRP_MJ_WRITE) return Finish(irp, STATUS_SUCCESS, stack->Parameters.Write.Length);
  return Finish(irp, STATUS_SUCCESS, 0);
}

NTSTATUS Simple(PDEVICE_OBJECT, PIRP irp) { return Finish(irp, STATUS_SUCCESS, 0); }

const WCHAR kDevice[] = u"\\Device\\DevTest0", kLink[] = u"\\DosDevices\\DEVTEST";

// The server stops and the device goes when the run ends.
void Unserve() {
  orb::kernel::StopDeviceServer();
  UNICODE_STRING linkName;
  RtlInitUnicodeString(&linkName, kLink);
  IoDeleteSymbolicLink(&linkName);
  while (g_driver->DeviceObject != nullptr) IoDeleteDevice(g_driver->DeviceObject);
  orb::kernel::DeleteDriverObject(g_driver);
}

void Serve() {
  PDRIVER_OBJECT driver = g_driver = orb::kernel::CreateDriverObject("DevTest");
  driver->MajorFunction[IRP_MJ_DEVICE_CONTROL] = Control;
  driver->MajorFunction[IRP_MJ_CREATE] = Simple;
  driver->MajorFunction[IRP_MJ_CLEANUP] = Simple;
  driver->MajorFunction[IRP_MJ_CLOSE] = Simple;
  driver->MajorFunction[IRP_MJ_READ] = Transfer;
  driver->MajorFunction[IRP_MJ_WRITE] = Transfer;
  driver->MajorFunction[IRP_MJ_FLUSH_BUFFERS] = Transfer;
  UNICODE_STRING devName, linkName;
  RtlInitUnicodeString(&devName, kDevice);
  RtlInitUnicodeString(&linkName, kLink);
  PDEVICE_OBJECT device = nullptr;
  std::string error;
  if (IoCreateDevice(driver, 0, &devName, 0x8000, 0, FALSE, &device) != STATUS_SUCCESS ||
      IoCreateSymbolicLink(&linkName, &devName) != STATUS_SUCCESS)
    Fail("cannot make the device");
  device->Flags |= DO_BUFFERED_IO;
  if (!orb::kernel::StartDeviceServer(&g_socket, &error)) Fail(error.c_str());
  std::atexit(Unserve);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/orbfuzz-XXXXXX";
  if (::mkdtemp(folder) == nullptr) Fail("no folder for the machine root");
  ::setenv("ORB_MACHINE_ROOT", (std::string(folder) + "/machine").c_str(), 1);
  Serve();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::memcpy(a.sun_path, g_socket.c_str(), g_socket.size() + 1);
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) Fail("cannot connect");
  // Sent whole (the server may end the connection first: the rest is lost),
  // then the process says it has no more to say, and reads to the end.
  // The fuzzer's own timer interrupts a call now and then: it is made again.
  std::size_t sent = 0;
  while (sent < size) {
    const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::shutdown(fd, SHUT_WR);
  char buffer[65536];
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kBoundMs);
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    pollfd p{fd, POLLIN, 0};
    const int ready = left.count() > 0 ? ::poll(&p, 1, static_cast<int>(left.count())) : 0;
    if (ready < 0 && errno == EINTR) continue;
    if (ready != 1) Fail("the server neither answered nor ended the connection");
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  ::close(fd);
  return 0;
}
