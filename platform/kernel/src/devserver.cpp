// The device server: the kernel's devices for the machine's processes over
// the local socket <root>/sockets/kernel. Each process is one connection; a
// process that ends (or dies) has its handles closed as the system would,
// its pending requests cancelled first.
#include "kernel/devserver.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cerrno>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bytes/bytes.h"
#include "kernel/fileio.h"
#include "kernel/iomgr.h"
#include "win32/devwire.h"
#include "win32/machine.h"
#include "win32/machine_paths.h"

namespace {

using namespace orb::win32::devwire;

using orb::bytes::GetLe32;
using orb::bytes::PutLe32;

constexpr DWORD kInsufficientResources = 0xC000009A;
constexpr DWORD kDeletePending = 0xC0000056;  // STATUS_DELETE_PENDING

// An answer's head.
void PutHead(BYTE* head, DWORD kind, DWORD handle, DWORD id, DWORD status, DWORD info, DWORD size) {
  PutLe32(head, kind | kReply);
  PutLe32(head + 4, handle);
  PutLe32(head + 8, id);
  PutLe32(head + 12, status);
  PutLe32(head + 16, info);
  PutLe32(head + 20, 0);
  PutLe32(head + 24, size);
}

std::vector<BYTE> Frame(DWORD kind, DWORD handle, DWORD id, DWORD status, DWORD info, const BYTE* data, DWORD size) {
  std::vector<BYTE> f(kHead + size);
  PutHead(f.data(), kind, handle, id, status, info, size);
  if (size) std::memcpy(f.data() + kHead, data, size);
  return f;
}

// Wakes the server's loop to send answers that wait (server loop below).
void WakeServer();

// One client process: its open handles and requests still pending.
struct Client;

struct Request {
  std::shared_ptr<Client> client;
  DWORD kind = 0;  // kControl, kRead, kWrite or kFlush
  DWORD id = 0;
  DWORD handle = 0;
  // The caller's memory while the request waits. The output is not
  // cleared: a driver writes it from its start, buffered methods through a
  // cleared system buffer, and only the part its answer reports goes back.
  std::vector<BYTE> in;
  std::unique_ptr<BYTE[]> out;
  size_t outSize = 0;
  size_t outRoom = 0;  // out's own size, outSize or more (a buffer reused)
  PIRP irp = nullptr;
  std::shared_ptr<FILE_OBJECT> file;  // kept while the request lives
  // Under the client's lock: cancellers holding the request, and whether it
  // has completed. The last of the two to let go frees the IRP and the request.
  int holds = 0;
  bool done = false;
};

// An open handle: the device and the file object its requests carry, so
// that a driver tells its callers' handles apart. As on the system, the file
// object holds a reference on its device: a device deleted while opened
// (a port removed under its program) stays in memory until the last handle
// and the last of its requests have let go of the file object. From its
// deletion on, the handle's requests are answered STATUS_DELETE_PENDING, as
// a removed device answers, and its close succeeds, neither reaching the
// driver. A request that passed that check just as the device went still
// reaches the driver: the driver guards against that itself, as on the
// system, and the device's memory is there for it.
struct OpenHandle {
  PDEVICE_OBJECT device = nullptr;
  std::shared_ptr<FILE_OBJECT> file;
};

struct Client : std::enable_shared_from_this<Client> {
  int fd = -1;
  ULONG process = 0;  // the peer's process id; 0 for the kernel host's own
  // Under writeLock: the answers the process has not taken yet, the bytes
  // of the first already sent, and whether the process has gone or was cut
  // off (later answers are dropped).
  std::mutex writeLock;
  bool gone = false;
  std::deque<std::vector<BYTE>> queued;
  size_t queuedBytes = 0;
  size_t sentOfFirst = 0;
  std::mutex lock;
  std::map<DWORD, OpenHandle> handles;
  DWORD nextHandle = 0;
  std::set<Request*> pending;
  // Under lock: the output buffer of a request that has ended, kept for the
  // next one (a process asks for the same output size request after request).
  std::unique_ptr<BYTE[]> spareOut;
  size_t spareRoom = 0;
  // Under lock: likewise the input buffer of a request that has ended.
  std::vector<BYTE> spareIn;

  // Never waits for the process to read: what the socket does not take now
  // waits in the queue, sent by the server's loop as the process reads. A
  // process that lets more than the bound pile up is cut off.
  void Reply(DWORD kind, DWORD handle, DWORD id, DWORD status, DWORD info, const BYTE* data, DWORD size) {
    std::lock_guard<std::mutex> g(writeLock);
    if (gone) return;
    // Nothing waits before it (as nearly always): the answer goes straight
    // from its head and the caller's bytes, and only what the socket does
    // not take now is queued.
    size_t sent = 0;
    const bool tried = queued.empty();
    if (tried) {
      BYTE head[kHead];
      PutHead(head, kind, handle, id, status, info, size);
      iovec parts[2] = {{head, kHead}, {const_cast<BYTE*>(data), size}};
      msghdr m{};
      m.msg_iov = parts;
      m.msg_iovlen = size != 0 ? 2 : 1;
      const ssize_t w = ::sendmsg(fd, &m, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        CutOff();  // the process has gone: its handles close on disconnect
        return;
      }
      if (w > 0) sent = static_cast<size_t>(w);
      if (sent == kHead + size) return;
    }
    std::vector<BYTE> f = Frame(kind, handle, id, status, info, data, size);
    queuedBytes += f.size();
    queued.push_back(std::move(f));
    if (tried) sentOfFirst = sent;
    if (queuedBytes - sentOfFirst > orb::kernel::kMaxQueuedReplyBytes) {
      CutOff();
      return;
    }
    // The rest is sent by the server's loop as the process reads.
    WakeServer();
  }
  // Sends what the socket takes now (the server's loop, when it can write).
  void Flush() {
    std::lock_guard<std::mutex> g(writeLock);
    if (!gone) FlushLocked();
  }
  bool Waiting() {
    std::lock_guard<std::mutex> g(writeLock);
    return !gone && !queued.empty();
  }
  // The process has gone: nothing more is sent; its end of the socket reads
  // end of file at once (the descriptor is closed when its thread is joined).
  void End() {
    std::lock_guard<std::mutex> g(writeLock);
    CutOff();
  }

 private:
  void FlushLocked() {
    while (!queued.empty()) {
      std::vector<BYTE>& f = queued.front();
      ssize_t w = ::send(fd, f.data() + sentOfFirst, f.size() - sentOfFirst, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
      if (w <= 0) {
        CutOff();  // the process has gone: its handles close on disconnect
        return;
      }
      sentOfFirst += static_cast<size_t>(w);
      if (sentOfFirst < f.size()) continue;
      queuedBytes -= f.size();
      sentOfFirst = 0;
      queued.pop_front();
    }
  }
  void CutOff() {
    if (!gone) ::shutdown(fd, SHUT_RDWR);  // its serving thread sees the end and closes its handles
    gone = true;
    queued.clear();
    queuedBytes = sentOfFirst = 0;
  }
};

NTSTATUS Simple(PDEVICE_OBJECT device, UCHAR major, PFILE_OBJECT file, ULONG process) {
  PIRP irp = IoAllocateIrp(IoGetAttachedDeviceReference(device)->StackSize, FALSE);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  irp->RequestorProcessId = process;
  IoGetNextIrpStackLocation(irp)->MajorFunction = major;
  IoGetNextIrpStackLocation(irp)->FileObject = file;
  NTSTATUS status = orb::kernel::CallAndWait(IoGetAttachedDeviceReference(device), irp);
  IoFreeIrp(irp);
  return status;
}

// The largest buffer (output or input) a client keeps for its next request.
constexpr size_t kKeptBuffer = 64 * 1024;

void Release(Request* r) {
  IoFreeIrp(r->irp);
  const bool keepOut = r->out && r->outRoom <= kKeptBuffer;
  const bool keepIn = r->in.capacity() != 0 && r->in.capacity() <= kKeptBuffer;
  if (keepOut || keepIn) {
    Client& c = *r->client;
    std::lock_guard<std::mutex> g(c.lock);
    if (keepOut && r->outRoom > c.spareRoom) {
      c.spareOut.swap(r->out);
      std::swap(c.spareRoom, r->outRoom);
    }
    if (keepIn && r->in.capacity() > c.spareIn.capacity()) c.spareIn.swap(r->in);
  }
  delete r;
}

void Completed(PIRP irp, PVOID context) {
  auto* r = static_cast<Request*>(context);
  DWORD status = static_cast<DWORD>(irp->IoStatus.Status);
  // A write answers how much was taken, never more than was given; the
  // others how much of their output is there.
  const size_t bound = r->kind == kWrite ? r->in.size() : r->outSize;
  DWORD info = static_cast<DWORD>(std::min<ULONG_PTR>(irp->IoStatus.Information, bound));
  const DWORD sent = r->kind == kWrite ? 0 : info;
  // A read ended by an error (purged, cancelled) keeps the bytes it took
  // from the device: they go to the caller with the count, not lost in the
  // system buffer that only a success copies back.
  PVOID system = irp->AssociatedIrp.SystemBuffer;
  if (r->kind == kRead && (status & 0xC0000000u) == 0xC0000000u && system != nullptr && system != r->out.get())
    std::memcpy(r->out.get(), system, info);
  // Held while its answer is sent from its output: a canceller that lets
  // go meanwhile (the process cut off, its handles closed) finds it done
  // and must not free it under the answer.
  {
    std::lock_guard<std::mutex> g(r->client->lock);
    r->client->pending.erase(r);
    r->done = true;
    ++r->holds;
  }
  r->client->Reply(r->kind, r->handle, r->id, status, info, r->out.get(), sent);
  bool last;
  {
    std::lock_guard<std::mutex> g(r->client->lock);
    last = --r->holds == 0;
  }
  if (last) Release(r);
}

void CancelHandle(Client& c, DWORD handle) {
  // Each request is held while it is cancelled, so that one completing
  // meanwhile keeps its IRP until the cancel is over.
  std::vector<Request*> held;
  {
    std::lock_guard<std::mutex> g(c.lock);
    for (Request* r : c.pending)
      if (handle == 0 || r->handle == handle) {
        ++r->holds;
        held.push_back(r);
      }
  }
  for (Request* r : held) {
    IoCancelIrp(r->irp);
    bool last;
    {
      std::lock_guard<std::mutex> g(c.lock);
      last = --r->holds == 0 && r->done;
    }
    if (last) Release(r);
  }
}

// The handle's cleanup and close reach its driver unless its device has
// been deleted.
void CloseFile(const OpenHandle& open, ULONG process) {
  if (orb::kernel::DeviceDeleted(open.device)) return;
  Simple(open.device, IRP_MJ_CLEANUP, open.file.get(), process);
  Simple(open.device, IRP_MJ_CLOSE, open.file.get(), process);
}

void Serve(std::shared_ptr<Client> c) {
  FrameReader reader(c->fd);
  for (;;) {
    const BYTE* head = reader.Take(kHead);
    if (head == nullptr) break;
    DWORD kind = GetLe32(head), handle = GetLe32(head + 4), id = GetLe32(head + 8), code = GetLe32(head + 12);
    const bool sayWaiting = (kind & kPending) != 0;
    kind &= ~kPending;
    DWORD inLen = GetLe32(head + 16), outLen = GetLe32(head + 20), size = GetLe32(head + 24);
    if (size > kMaxPayload || outLen > kMaxPayload || inLen != size) break;  // a malformed peer is dropped
    // A read carries no bytes, a write expects none back, a flush neither.
    if ((kind == kRead && size != 0) || (kind == kWrite && outLen != 0) ||
        (kind == kFlush && (size != 0 || outLen != 0)))
      break;
    const BYTE* bytes = reader.Take(size);
    if (bytes == nullptr) break;
    if (kind == kCreate) {
      std::string name(bytes, bytes + size);
      PDEVICE_OBJECT device =
          name.find('\\') == std::string::npos ? orb::kernel::ReferenceDevice("\\??\\" + name) : nullptr;
      if (device == nullptr) {
        c->Reply(kind, 0, id, 0xC0000034, 0, nullptr, 0);
        continue;
      }
      std::shared_ptr<FILE_OBJECT> file(new FILE_OBJECT{}, [](FILE_OBJECT* f) {
        orb::kernel::DereferenceDevice(f->DeviceObject);
        delete f;
      });
      file->Type = 5;
      file->Size = sizeof(FILE_OBJECT);
      file->DeviceObject = device;
      bool full;
      {
        std::lock_guard<std::mutex> g(c->lock);
        full = c->handles.size() >= orb::kernel::kMaxHandlesPerConnection;
      }
      if (full) {
        c->Reply(kind, 0, id, kInsufficientResources, 0, nullptr, 0);
        continue;
      }
      NTSTATUS status = orb::kernel::DeviceDeleted(device) ? static_cast<NTSTATUS>(kDeletePending)
                                                           : Simple(device, IRP_MJ_CREATE, file.get(), c->process);
      DWORD h = 0;
      if (NT_SUCCESS(status)) {
        std::lock_guard<std::mutex> g(c->lock);
        h = ++c->nextHandle;
        c->handles[h] = OpenHandle{device, file};
      }
      c->Reply(kind, 0, id, static_cast<DWORD>(status), h, nullptr, 0);
    } else if (kind == kControl || kind == kRead || kind == kWrite || kind == kFlush) {
      OpenHandle open;
      std::unique_ptr<BYTE[]> out;
      size_t outRoom = 0;
      std::vector<BYTE> in;
      {
        std::lock_guard<std::mutex> g(c->lock);
        auto it = c->handles.find(handle);
        if (it != c->handles.end()) open = it->second;
        if (outLen != 0 && c->spareRoom >= outLen) {
          out.swap(c->spareOut);
          std::swap(outRoom, c->spareRoom);
        }
        if (size != 0 && c->spareIn.capacity() >= size) in.swap(c->spareIn);
      }
      PDEVICE_OBJECT device = open.device;
      if (device == nullptr) {
        c->Reply(kind, handle, id, 0xC0000008, 0, nullptr, 0);
        continue;
      }
      if (orb::kernel::DeviceDeleted(device)) {
        c->Reply(kind, handle, id, kDeletePending, 0, nullptr, 0);
        continue;
      }
      auto* r = new Request;
      r->client = c;
      r->kind = kind;
      r->id = id;
      r->handle = handle;
      r->in = std::move(in);
      r->in.assign(bytes, bytes + size);
      if (!out) {
        out.reset(new BYTE[outLen]);
        outRoom = outLen;
      }
      r->out = std::move(out);
      r->outSize = outLen;
      r->outRoom = outRoom;
      if (kind == kControl)
        r->irp = IoBuildDeviceIoControlRequest(code, device, r->in.data(), inLen, r->out.get(), outLen, FALSE,
                                               nullptr, nullptr);
      else if (kind == kRead)
        r->irp = IoBuildSynchronousFsdRequest(IRP_MJ_READ, device, r->out.get(), outLen, nullptr, nullptr, nullptr);
      else if (kind == kWrite)
        r->irp = IoBuildSynchronousFsdRequest(IRP_MJ_WRITE, device, r->in.data(), inLen, nullptr, nullptr, nullptr);
      else
        r->irp = IoBuildSynchronousFsdRequest(IRP_MJ_FLUSH_BUFFERS, device, nullptr, 0, nullptr, nullptr, nullptr);
      if (r->irp == nullptr) {
        c->Reply(kind, handle, id, kInsufficientResources, 0, nullptr, 0);
        delete r;
        continue;
      }
      r->file = open.file;
      r->irp->RequestorProcessId = c->process;
      IoGetNextIrpStackLocation(r->irp)->FileObject = open.file.get();
      r->irp->IssuerCompletion = Completed;
      r->irp->IssuerContext = r;
      // Held while the driver takes it, so that it is still there to be
      // said waiting (or released) afterwards.
      {
        std::lock_guard<std::mutex> g(c->lock);
        c->pending.insert(r);
        ++r->holds;
      }
      IoCallDriver(IoGetAttachedDeviceReference(device), r->irp);
      bool done, last;
      {
        std::lock_guard<std::mutex> g(c->lock);
        done = r->done;
        last = --r->holds == 0 && done;
      }
      if (!done && sayWaiting) c->Reply(kind | kPending, handle, id, 0x103, 0, nullptr, 0);
      if (last) Release(r);
    } else if (kind == kCancel) {
      CancelHandle(*c, handle);
      c->Reply(kind, handle, id, 0, 0, nullptr, 0);
    } else if (kind == kClose) {
      CancelHandle(*c, handle);
      OpenHandle open;
      {
        std::lock_guard<std::mutex> g(c->lock);
        auto it = c->handles.find(handle);
        if (it != c->handles.end()) open = it->second;
        c->handles.erase(handle);
      }
      if (open.device != nullptr) CloseFile(open, c->process);
      c->Reply(kind, handle, id, open.device != nullptr ? 0 : 0xC0000008, 0, nullptr, 0);
    } else {
      break;
    }
  }
  // The process closed its end or died: its handles are closed as the
  // system would, pending requests first.
  CancelHandle(*c, 0);
  std::map<DWORD, OpenHandle> handles;
  {
    std::lock_guard<std::mutex> g(c->lock);
    handles.swap(c->handles);
  }
  for (auto& [h, open] : handles) CloseFile(open, c->process);
  c->End();
}


// One connection and the thread serving it.
struct Connection {
  std::shared_ptr<Client> client;
  std::thread thread;
  std::atomic<bool> done{false};
};

// The server's loop takes new connections (refusing those past the cap or
// that cannot be served now), joins the threads of connections that have
// ended, and sends the answers that wait for their process to read.
struct Server {
  int fd = -1;
  int wake = -1;   // eventfd: answers wait to be sent
  int spare = -1;  // a descriptor given up to refuse a connection when none is left
  std::string path;
  std::atomic<bool> stop{false};
  std::thread loop;
  std::list<Connection> connections;  // the loop's alone while it runs
};
Server g_server;

void WakeServer() {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(g_server.wake, &one, sizeof one);
}

// The refusal: one answer with id 0 and the status, then end of file.
// What the process sent already is read and dropped first: a connection
// closed with it unread would end for the process with a reset, not with
// the end after the answer.
void Refuse(int fd) {
  std::vector<BYTE> f = Frame(0, 0, 0, kInsufficientResources, 0, nullptr, 0);
  [[maybe_unused]] ssize_t w = ::send(fd, f.data(), f.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  orb::win32::devwire::DropWaiting(fd);
  ::close(fd);
}

int OpenSpare() { return ::open("/dev/null", O_RDONLY | O_CLOEXEC); }

void Reap(Server& s) {
  for (auto it = s.connections.begin(); it != s.connections.end();) {
    if (it->done) {
      it->thread.join();
      ::close(it->client->fd);
      it = s.connections.erase(it);
    } else {
      ++it;
    }
  }
}

// The process at the other end of the connection; 0 for the server's own
// process (or when the system does not say).
ULONG PeerProcess(int fd) {
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || peer.pid <= 0 || peer.pid == ::getpid()) return 0;
  return static_cast<ULONG>(peer.pid);
}

size_t ConnectionsOf(const Server& s, ULONG process) {
  size_t n = 0;
  for (const Connection& c : s.connections) n += !c.done && c.client->process == process;
  return n;
}

// False when accepting failed for a reason that lasts (the loop then waits
// a round before it tries again).
bool AcceptOne(Server& s) {
  int cfd = ::accept4(s.fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (cfd < 0 && (errno == EMFILE || errno == ENFILE) && s.spare >= 0) {
    // Out of descriptors: the spare one takes the connection to refuse it,
    // so that the process hears why instead of waiting in the backlog.
    ::close(s.spare);
    s.spare = -1;
    cfd = ::accept4(s.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (cfd >= 0) Refuse(cfd);
    s.spare = OpenSpare();
    return cfd >= 0;
  }
  if (cfd < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED;
  const ULONG process = PeerProcess(cfd);
  if (s.connections.size() >= orb::kernel::kMaxDeviceConnections ||
      (process != 0 && ConnectionsOf(s, process) >= orb::kernel::kMaxConnectionsPerProcess)) {
    Refuse(cfd);
    return true;
  }
  Connection& c = s.connections.emplace_back();
  c.client = std::make_shared<Client>();
  c.client->fd = cfd;
  c.client->process = process;
  try {
    c.thread = std::thread([&c] {
      Serve(c.client);
      c.done = true;
      WakeServer();  // to be joined
    });
  } catch (const std::system_error&) {
    // No thread for it now: refused; the server goes on.
    s.connections.pop_back();
    Refuse(cfd);
    return false;
  }
  return true;
}

void Loop() {
  Server& s = g_server;
  bool backOff = false;
  std::vector<pollfd> polled;
  std::vector<std::shared_ptr<Client>> writers;
  while (!s.stop) {
    Reap(s);
    polled.assign({pollfd{s.wake, POLLIN, 0}, pollfd{backOff ? -1 : s.fd, POLLIN, 0}});
    writers.clear();
    for (Connection& c : s.connections) {
      if (!c.client->Waiting()) continue;
      writers.push_back(c.client);
      polled.push_back(pollfd{c.client->fd, POLLOUT, 0});
    }
    // Asleep until there is something to do: a connection, answers to
    // send, a connection ended, the server stopping; after a failed accept,
    // a round of 100 ms before the next.
    const int timeout = backOff ? 100 : -1;
    backOff = false;
    if (::poll(polled.data(), polled.size(), timeout) <= 0) continue;
    if (polled[0].revents & POLLIN) {
      uint64_t n;
      [[maybe_unused]] ssize_t r = ::read(s.wake, &n, sizeof n);
    }
    for (size_t i = 0; i < writers.size(); ++i)
      if (polled[2 + i].revents != 0) writers[i]->Flush();
    if (polled[1].revents & POLLIN) backOff = !AcceptOne(s);
  }
}

}  // namespace

namespace orb::kernel {

bool StartDeviceServer(std::string* path, std::string* error) {
  Server& s = g_server;
  std::string dir = orb::machine::Root() + "/sockets";
  s.path = dir + "/" + SocketName();
  *path = s.path;
  // The root's own sockets folder (a link planted there is not followed).
  const int folder = orb::machine::OpenRootFolder("sockets", true);
  if (folder < 0) {
    *error = dir + ": " + std::strerror(errno);
    return false;
  }
  ::close(folder);
  s.fd = ListenAt(s.path);
  if (s.fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  s.wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  s.spare = OpenSpare();
  s.stop = false;
  try {
    if (s.wake < 0) throw std::system_error(errno, std::generic_category());
    s.loop = std::thread(Loop);
  } catch (const std::system_error& e) {
    *error = e.what();
    if (s.wake >= 0) ::close(s.wake);
    if (s.spare >= 0) ::close(s.spare);
    ::close(s.fd);
    ::unlink(s.path.c_str());
    s.fd = s.wake = s.spare = -1;
    return false;
  }
  return true;
}

void StopDeviceServer() {
  Server& s = g_server;
  if (s.fd < 0) return;
  s.stop = true;
  WakeServer();
  s.loop.join();
  ::close(s.fd);
  s.fd = -1;
  ::unlink(s.path.c_str());
  // Every process still connected is cut off: its handles close.
  for (Connection& c : s.connections) ::shutdown(c.client->fd, SHUT_RDWR);
  for (Connection& c : s.connections) {
    c.thread.join();
    ::close(c.client->fd);
  }
  s.connections.clear();
  // Every client has ended now: nothing wakes the loop any more.
  ::close(s.wake);
  if (s.spare >= 0) ::close(s.spare);
  s.wake = s.spare = -1;
}

}  // namespace orb::kernel
