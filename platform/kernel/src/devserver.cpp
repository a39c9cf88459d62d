// The device server: the kernel's devices for the machine's processes over
// the local socket <root>/sockets/kernel. Each process is one connection; a
// process that ends (or dies) has its handles closed as the system would,
// its pending requests cancelled first.
#include "kernel/devserver.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kernel/iomgr.h"
#include "win32/devwire.h"
#include "win32/machine.h"

namespace {

using namespace orb::win32::devwire;

void Put(std::vector<BYTE>& b, size_t at, DWORD v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<BYTE>(v >> (8 * i));
}
DWORD Get(const BYTE* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<DWORD>(p[3]) << 24; }


// One client process: its open handles and requests still pending.
struct Client;

struct Request {
  std::shared_ptr<Client> client;
  DWORD id = 0;
  DWORD handle = 0;
  std::vector<BYTE> in, out;  // the caller's memory while the request waits
  PIRP irp = nullptr;
  std::shared_ptr<FILE_OBJECT> file;  // kept while the request lives
  // Under the client's lock: cancellers holding the request, and whether it
  // has completed. The last of the two to let go frees the IRP and the request.
  int holds = 0;
  bool done = false;
};

// An open handle: the device and the file object its requests carry, so
// that a driver tells its callers' handles apart.
struct OpenHandle {
  PDEVICE_OBJECT device = nullptr;
  std::shared_ptr<FILE_OBJECT> file;
};

struct Client : std::enable_shared_from_this<Client> {
  int fd = -1;
  std::mutex writeLock;
  bool gone = false;  // the process has gone: late completions are dropped
  std::mutex lock;
  std::map<DWORD, OpenHandle> handles;
  DWORD nextHandle = 0;
  std::set<Request*> pending;

  void Reply(DWORD kind, DWORD handle, DWORD id, DWORD status, DWORD info, const BYTE* data, DWORD size) {
    std::vector<BYTE> f(kHead + size);
    Put(f, 0, kind | kReply);
    Put(f, 4, handle);
    Put(f, 8, id);
    Put(f, 12, status);
    Put(f, 16, info);
    Put(f, 20, 0);
    Put(f, 24, size);
    if (size) std::memcpy(f.data() + kHead, data, size);
    std::lock_guard<std::mutex> g(writeLock);
    if (gone) return;
    SendAll(fd, f.data(), f.size());  // a process gone: its handles close on disconnect
  }
};

NTSTATUS Simple(PDEVICE_OBJECT device, UCHAR major, PFILE_OBJECT file) {
  PIRP irp = IoAllocateIrp(IoGetAttachedDeviceReference(device)->StackSize, FALSE);
  if (irp == nullptr) return STATUS_INSUFFICIENT_RESOURCES;
  IoGetNextIrpStackLocation(irp)->MajorFunction = major;
  IoGetNextIrpStackLocation(irp)->FileObject = file;
  NTSTATUS status = orb::kernel::CallAndWait(IoGetAttachedDeviceReference(device), irp);
  IoFreeIrp(irp);
  return status;
}

void Release(Request* r) {
  IoFreeIrp(r->irp);
  delete r;
}

void Completed(PIRP irp, PVOID context) {
  auto* r = static_cast<Request*>(context);
  DWORD status = static_cast<DWORD>(irp->IoStatus.Status);
  DWORD info = static_cast<DWORD>(std::min<ULONG_PTR>(irp->IoStatus.Information, r->out.size()));
  bool last;
  {
    std::lock_guard<std::mutex> g(r->client->lock);
    r->client->pending.erase(r);
    r->done = true;
    last = r->holds == 0;
  }
  r->client->Reply(kControl, r->handle, r->id, status, info, r->out.data(), info);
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

void Serve(std::shared_ptr<Client> c) {
  for (;;) {
    BYTE head[kHead];
    if (!ReceiveAll(c->fd, head, kHead)) break;
    DWORD kind = Get(head), handle = Get(head + 4), id = Get(head + 8), code = Get(head + 12);
    const bool sayWaiting = (kind & kPending) != 0;
    kind &= ~kPending;
    DWORD inLen = Get(head + 16), outLen = Get(head + 20), size = Get(head + 24);
    if (size > kMaxPayload || outLen > kMaxPayload || inLen != size) break;  // a malformed peer is dropped
    std::vector<BYTE> payload(size);
    if (size && !ReceiveAll(c->fd, payload.data(), size)) break;
    if (kind == kCreate) {
      std::string name(payload.begin(), payload.end());
      PDEVICE_OBJECT device = name.find('\\') == std::string::npos ? orb::kernel::FindDevice("\\??\\" + name) : nullptr;
      if (device == nullptr) {
        c->Reply(kind, 0, id, 0xC0000034, 0, nullptr, 0);
        continue;
      }
      auto file = std::make_shared<FILE_OBJECT>();
      file->Type = 5;
      file->Size = sizeof(FILE_OBJECT);
      file->DeviceObject = device;
      NTSTATUS status = Simple(device, IRP_MJ_CREATE, file.get());
      DWORD h = 0;
      if (NT_SUCCESS(status)) {
        std::lock_guard<std::mutex> g(c->lock);
        h = ++c->nextHandle;
        c->handles[h] = OpenHandle{device, file};
      }
      c->Reply(kind, 0, id, static_cast<DWORD>(status), h, nullptr, 0);
    } else if (kind == kControl) {
      OpenHandle open;
      {
        std::lock_guard<std::mutex> g(c->lock);
        auto it = c->handles.find(handle);
        if (it != c->handles.end()) open = it->second;
      }
      PDEVICE_OBJECT device = open.device;
      if (device == nullptr) {
        c->Reply(kind, handle, id, 0xC0000008, 0, nullptr, 0);
        continue;
      }
      auto* r = new Request;
      r->client = c;
      r->id = id;
      r->handle = handle;
      r->in = std::move(payload);
      r->out.assign(outLen, 0);
      r->irp = IoBuildDeviceIoControlRequest(code, device, r->in.data(), inLen, r->out.data(), outLen, FALSE,
                                             nullptr, nullptr);
      if (r->irp == nullptr) {
        c->Reply(kind, handle, id, 0xC000009A, 0, nullptr, 0);
        delete r;
        continue;
      }
      r->file = open.file;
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
      if (open.device != nullptr) {
        Simple(open.device, IRP_MJ_CLEANUP, open.file.get());
        Simple(open.device, IRP_MJ_CLOSE, open.file.get());
      }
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
  for (auto& [h, open] : handles) {
    Simple(open.device, IRP_MJ_CLEANUP, open.file.get());
    Simple(open.device, IRP_MJ_CLOSE, open.file.get());
  }
  std::lock_guard<std::mutex> g(c->writeLock);
  c->gone = true;  // the socket is closed by whoever joins this thread
}


// One connection and the thread serving it.
struct Connection {
  std::shared_ptr<Client> client;
  std::thread thread;
  std::atomic<bool> done{false};
};

struct Server {
  int fd = -1;
  std::string path;
  std::atomic<bool> stop{false};
  std::thread acceptor;
  std::mutex lock;
  std::list<Connection> connections;
};
Server g_server;

void Accept() {
  Server& s = g_server;
  while (!s.stop) {
    pollfd p{s.fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    int cfd = ::accept4(s.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (cfd < 0) continue;
    std::lock_guard<std::mutex> g(s.lock);
    // Connections whose process has gone are joined as new ones come.
    for (auto it = s.connections.begin(); it != s.connections.end();) {
      if (it->done) {
        it->thread.join();
        ::close(it->client->fd);
        it = s.connections.erase(it);
      } else {
        ++it;
      }
    }
    Connection& c = s.connections.emplace_back();
    c.client = std::make_shared<Client>();
    c.client->fd = cfd;
    c.thread = std::thread([&c] {
      Serve(c.client);
      c.done = true;
    });
  }
}

}  // namespace

namespace orb::kernel {

bool StartDeviceServer(std::string* path, std::string* error) {
  Server& s = g_server;
  std::string root = orb::machine::Root();
  std::string dir = root + "/sockets";
  ::mkdir(root.c_str(), 0755);
  ::mkdir(dir.c_str(), 0755);
  s.path = dir + "/" + SocketName();
  *path = s.path;
  s.fd = ListenAt(s.path);
  if (s.fd < 0) {
    *error = std::strerror(errno);
    return false;
  }
  s.stop = false;
  s.acceptor = std::thread(Accept);
  return true;
}

void StopDeviceServer() {
  Server& s = g_server;
  if (s.fd < 0) return;
  s.stop = true;
  s.acceptor.join();
  ::close(s.fd);
  s.fd = -1;
  ::unlink(s.path.c_str());
  // Every process still connected is cut off: its handles close.
  std::lock_guard<std::mutex> g(s.lock);
  for (Connection& c : s.connections) ::shutdown(c.client->fd, SHUT_RDWR);
  for (Connection& c : s.connections) {
    c.thread.join();
    ::close(c.client->fd);
  }
  s.connections.clear();
}

}  // namespace orb::kernel
