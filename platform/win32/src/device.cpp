// The user-mode side of kernel devices: one socket per process to the
// kernel host, a reader thread that completes requests as answers arrive.
#include "win32/device.h"

#include <signal.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bytes/bytes.h"
#include "win32/error.h"
#include "win32/file.h"
#include "win32/handle.h"
#include "win32/machine.h"
#include "win32/sync.h"

namespace orb::win32 {

namespace devwire {
const char* SocketName() { return "kernel"; }

bool SendAll(int fd, const BYTE* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

bool ReceiveAll(int fd, BYTE* p, size_t n) {
  while (n > 0) {
    ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}
void DropWaiting(int fd) {
  ::shutdown(fd, SHUT_RD);  // nothing more comes in after what is dropped
  BYTE dropped[4096];
  // Bounded: a peer that sends without end is not read for ever.
  for (int i = 0; i < 64 && ::recv(fd, dropped, sizeof dropped, MSG_DONTWAIT) > 0; ++i) {
  }
}

bool AwaitInput(int fd) {
  pollfd p{fd, POLLIN, 0};
  for (;;) {
    int r = ::poll(&p, 1, -1);
    if (r > 0) return true;
    if (r < 0 && errno != EINTR) return false;
  }
}

bool FrameReader::Fill(size_t n) {
  if (start_ == end_) {
    start_ = end_ = 0;
    if (buf_.size() > kPiece && n <= kPiece) buf_ = std::vector<BYTE>(kPiece);  // after a long frame
  } else if (buf_.size() - start_ < n) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (buf_.size() < n) buf_.resize(n);
  ssize_t r = 0;
  int error = 0;
  auto read = [&] {
    r = ::recv(fd_, buf_.data() + end_, buf_.size() - end_, MSG_DONTWAIT);
    error = r < 0 ? errno : 0;
    return r >= 0 || (error != EAGAIN && error != EWOULDBLOCK);
  };
  auto await = [&] {
    waits_.store(waits_.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    return AwaitInput(fd_);
  };
  // What is there already is taken at once; otherwise the thread sleeps
  // until input comes. Polled, not a blocking read: a thread blocked in a
  // read would also be woken each time the peer reads what was sent to it.
  // No looking again first: a socket shows its input only to a system call,
  // and a thread repeating those keeps from its processor the very threads
  // that are to answer. When the last read emptied the socket, the next
  // frame is usually an answer still to come (or a request not yet made):
  // the thread sleeps first instead of a read that would find nothing. Not
  // always: a peer that runs as soon as this end answers (the two sharing a
  // processor) has sent its next frame by the time this end looks again.
  // So one read is tried first while such reads find input; one that finds
  // nothing sends the thread back to sleeping first for the next frames,
  // the longer the more often that happened in a row.
  bool trying = false;
  if (drained_) {
    if (sleepFirst_ > 0) {
      --sleepFirst_;
      if (!await()) return false;
    } else {
      trying = true;
    }
  }
  while (!read()) {
    if (trying) {
      sleepFirst_ = missed_;
      missed_ = std::min(2 * missed_, kMostSleepFirst);
      trying = false;
    }
    if (!await()) return false;
  }
  if (trying) missed_ = 1;
  if (r > 0) {
    // Fewer bytes than there was room for: the socket held no more.
    drained_ = static_cast<size_t>(r) < buf_.size() - end_;
    end_ += static_cast<size_t>(r);
    return true;
  }
  drained_ = false;
  return r < 0 && error == EINTR;
}

int ListenAt(const std::string& path, int backlog) {
  // Bound and listening under a passing name, then renamed into place.
  const std::string passing = path + ".new";
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (passing.size() >= sizeof a.sun_path) {
    errno = ENAMETOOLONG;
    return -1;
  }
  std::memcpy(a.sun_path, passing.c_str(), passing.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  ::unlink(passing.c_str());
  // The mode is set on the socket just bound, never through a link put in its place.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::fchmodat(AT_FDCWD, passing.c_str(), 0600, AT_SYMLINK_NOFOLLOW) != 0 ||
      ::listen(fd, backlog) != 0 || ::rename(passing.c_str(), path.c_str()) != 0) {
    int error = errno;
    ::close(fd);
    ::unlink(passing.c_str());
    errno = error;
    return -1;
  }
  return fd;
}
}  // namespace devwire

namespace {

using namespace devwire;

using orb::bytes::GetLe32;
using orb::bytes::PutLe32;


constexpr DWORD kIoDevice = 1117;  // ERROR_IO_DEVICE: the request did not reach the host, or may be lost
constexpr DWORD kInsufficientResources = 0xC000009A;  // the host has no room for the connection

DWORD ToWin32(DWORD status) {
  // Success and information statuses (a serial read ended by its time-out
  // says STATUS_TIMEOUT) are success for the caller.
  if (status < 0x80000000u) return ERROR_SUCCESS;
  switch (status) {
    case 0: return ERROR_SUCCESS;
    case 0xC0000023: return 122;   // ERROR_INSUFFICIENT_BUFFER
    case 0xC00000A3: return 21;    // ERROR_NOT_READY
    case 0xC00000C0: return 20;    // ERROR_BAD_UNIT
    case 0xC000000D: return 87;    // ERROR_INVALID_PARAMETER
    case 0xC0000120: return 995;   // ERROR_OPERATION_ABORTED
    case 0xC0000185: return 1117;  // ERROR_IO_DEVICE
    case 0xC0000034: return 2;     // ERROR_FILE_NOT_FOUND
    case 0xC0000056: return 5;     // ERROR_ACCESS_DENIED: a removed device's deletion is pending
    case 0xC000009A: return 1450;  // ERROR_NO_SYSTEM_RESOURCES
    case 0xC0000008: return 6;     // ERROR_INVALID_HANDLE
    case 0xC000000E: return 433;   // ERROR_NO_SUCH_DEVICE
    default: return 1;             // ERROR_INVALID_FUNCTION
  }
}

struct Pending {
  bool done = false;
  bool waiting = false;  // the host said the request waits
  DWORD status = 0, information = 0;
  DWORD error = 0;  // the Win32 form of status, or what an answer routine made of it
  LPVOID out = nullptr;
  DWORD outSize = 0;
  LPOVERLAPPED overlapped = nullptr;
  DeviceAnswer answer = nullptr;
  void* context = nullptr;
  std::uint64_t connection = 0;  // the connection the request went on
};

// The process's connection to the kernel host. Whoever waits for an answer
// reads the socket itself: one thread at a time holds the reading, takes
// the next frame and hands each answer to its request; so a caller is woken
// by the host's answer directly, not through another thread. The link's own
// reader thread reads only while requests are pending that no caller waits
// for (overlapped ones).
class Link {
 public:
  static Link& Get() {
    // Lives as long as the process, in room of its own: the first call
    // needs no allocation that could fail.
    alignas(Link) static unsigned char room[sizeof(Link)];
    static Link* link = new (room) Link();
    return *link;
  }
  // Sends a frame and, for a synchronous caller, waits for its answer; an
  // overlapped caller waits until the host either answered or said the
  // request waits, and learns which through answered. A request on a handle
  // names the connection the handle was opened on (opened, 0 for one that
  // names no handle): the host numbers handles per connection, so one of a
  // connection that ended is sent nowhere, lest it reach whatever handle
  // the next connection gave its number. ERROR_SUCCESS when the request was
  // sent; otherwise ERROR_NOT_ENOUGH_MEMORY when there was no room for it on
  // its way, or kIoDevice. A request with no record (p null) is sent without
  // waiting for its answer.
  DWORD Call(DWORD kind, DWORD handle, std::uint64_t opened, DWORD code, const void* in, DWORD inSize,
             std::shared_ptr<Pending> p, bool wait, bool* answered = nullptr) {
    std::unique_lock<std::mutex> g(lock_);
    // The link's one frame buffer (lock held), kept between requests; after
    // a long one it goes back to an ordinary size.
    std::vector<BYTE>& frame = frame_;
    if (frame.capacity() > kFrameKept && kHead + inSize <= kFrameKept) frame = std::vector<BYTE>();
    try {
      frame.resize(kHead + inSize);
    } catch (const std::bad_alloc&) {
      return ERROR_NOT_ENOUGH_MEMORY;  // no room for the frame: nothing sent
    }
    PutLe32(frame.data(), p && !wait ? kind | kPending : kind);
    PutLe32(frame.data() + 4, handle);
    PutLe32(frame.data() + 12, code);
    PutLe32(frame.data() + 16, inSize);
    PutLe32(frame.data() + 20, p ? p->outSize : 0);
    PutLe32(frame.data() + 24, inSize);
    if (inSize) std::memcpy(frame.data() + kHead, in, inSize);
    // A host that went away while nobody read is learnt of here, when the
    // request finds the connection closed: nothing of it reached a host, and
    // it goes once more on a new connection, unless it is for a handle of
    // the connection that ended.
    for (;;) {
      const bool fresh = fd_ < 0;
      if (opened != 0 && (fresh || opened != generation_)) return kIoDevice;
      if (const DWORD error = Connect(); error != ERROR_SUCCESS) return error;
      const DWORD id = ++nextId_;
      if (p) {
        try {
          pending_[id] = p;
        } catch (const std::bad_alloc&) {
          return ERROR_NOT_ENOUGH_MEMORY;  // no room to wait for its answer: nothing sent
        }
        p->connection = generation_;
      }
      PutLe32(frame.data() + 8, id);
      if (SendAll(fd_, frame.data(), frame.size())) break;
      const int error = errno;
      pending_.erase(id);
      if (reading_) return kIoDevice;  // the reading thread ends the connection
      // A host that refused the new connection has answered why before it
      // stopped taking anything: the caller learns that answer.
      const DWORD refused = fresh ? TakeRefusal() : 0;
      End(g);  // a connection that takes nothing more is done with
      if (refused != 0) return ToWin32(refused);
      if (fresh || (error != EPIPE && error != ECONNRESET)) return kIoDevice;  // a new one failed too
    }
    if (p) {
      ++waiting_;
      while (!(p->done || (!wait && p->waiting))) {
        if (reading_) {
          cv_.wait(g);
        } else {
          ReadOne(g);
        }
      }
      --waiting_;
      // The reader thread is told once the lock is given up, so that it
      // does not wake only to wait for the lock.
      if (ReaderNeeded()) {
        if (answered) *answered = p->done;
        g.unlock();
        readerCv_.notify_one();
        return ERROR_SUCCESS;
      }
    }
    if (answered) *answered = p && p->done;
    return ERROR_SUCCESS;
  }

 private:
  // ERROR_SUCCESS once connected; ERROR_NOT_ENOUGH_MEMORY when there was
  // no room for the connection's reader or its thread, kIoDevice when no
  // host took the connection.
  DWORD Connect() {
    if (fd_ >= 0) return ERROR_SUCCESS;
    int fd = -1;
    try {
      const std::string path = orb::machine::Root() + "/sockets/" + SocketName();
      fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_un a{};
      a.sun_family = AF_UNIX;
      if (fd < 0 || path.size() >= sizeof a.sun_path) {
        if (fd >= 0) ::close(fd);
        return kIoDevice;
      }
      std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
      if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        ::close(fd);
        return kIoDevice;
      }
      auto reader = std::make_unique<FrameReader>(fd);
      // The thread waits for the lock held here: it sees the connection
      // only once it is in place.
      const std::uint64_t generation = generation_ + 1;
      std::thread([this, generation] { Reader(generation); }).detach();
      fd_ = fd;
      reader_ = std::move(reader);
      refusal_ = 0;
      generation_ = generation;
      return ERROR_SUCCESS;
    } catch (const std::exception&) {  // no room, or no thread to be had
      if (fd >= 0) ::close(fd);
      return ERROR_NOT_ENOUGH_MEMORY;
    }
  }
  // The status of the refusal the host sent on a connection that it would
  // not serve, already there to read (no wait); 0 when there is none.
  DWORD TakeRefusal() {
    BYTE head[kHead];
    if (::recv(fd_, head, sizeof head, MSG_DONTWAIT | MSG_PEEK) != static_cast<ssize_t>(sizeof head)) return 0;
    return GetLe32(head + 8) == 0 && GetLe32(head + 24) == 0 ? GetLe32(head + 12) : 0;
  }
  // The reader thread of one connection: it reads while requests are pending
  // that no caller waits for, and ends with its connection.
  void Reader(std::uint64_t generation) {
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
      readerCv_.wait(g, [&] { return generation_ != generation || ReaderNeeded(); });
      if (generation_ != generation) return;
      ReadOne(g);
    }
  }
  bool ReaderNeeded() const { return fd_ >= 0 && !reading_ && waiting_ == 0 && !pending_.empty(); }
  void WakeReader() {
    if (ReaderNeeded()) readerCv_.notify_one();
  }
  // Reads one frame with the lock given up meanwhile (the caller holds the
  // reading while it does) and hands it on; at the connection's end, every
  // pending request fails.
  void ReadOne(std::unique_lock<std::mutex>& g) {
    FrameReader* reader = reader_.get();
    reading_ = true;
    g.unlock();
    // The answer's bytes stay in the reader's buffer: nobody reads again
    // before they are handed on under the lock.
    // A frame there is no room for cannot be read past: the connection ends
    // as when it breaks.
    const BYTE* data = nullptr;
    bool ok = false;
    DWORD kind = 0, id = 0, status = 0, info = 0, size = 0;
    try {
      const BYTE* head = reader->Take(kHead);
      ok = head != nullptr;
      if (ok) {
        kind = GetLe32(head);
        id = GetLe32(head + 8);
        status = GetLe32(head + 12);
        info = GetLe32(head + 16);
        size = GetLe32(head + 24);
      }
      if (ok && size > kMaxPayload) ok = false;
      if (ok && size) {
        data = reader->Take(size);
        ok = data != nullptr;
      }
    } catch (const std::bad_alloc&) {
      ok = false;
    }
    g.lock();
    reading_ = false;
    if (!ok) {
      End(g);
      return;
    }
    cv_.notify_all();  // the reading is free for another waiting caller
    if (id == 0) {
      refusal_ = status;  // the host refuses this process: no room for it now
    } else if (auto it = pending_.find(id); it == pending_.end()) {
      // a request answered before it was said to wait
    } else if (kind & kPending) {
      it->second->waiting = true;
    } else {
      std::shared_ptr<Pending> p = it->second;
      pending_.erase(it);
      Finish(*p, status, info, data, size);
    }
    WakeReader();
  }
  // The kernel host went away (or refused the process): every pending
  // request fails, and the next call connects anew (lock held).
  void End(std::unique_lock<std::mutex>&) {
    for (auto& [id, p] : pending_) Finish(*p, refusal_ != 0 ? refusal_ : 0xC0000185, 0, nullptr, 0);
    pending_.clear();
    ::close(fd_);
    fd_ = -1;
    reader_.reset();
    ++generation_;
    cv_.notify_all();
    readerCv_.notify_all();
  }
  void Finish(Pending& p, DWORD status, DWORD info, const BYTE* data, size_t size) {
    size_t n = std::min<size_t>({size, p.outSize, info});
    if (n && p.out && data) std::memcpy(p.out, data, n);
    p.status = status;
    p.information = static_cast<DWORD>(n == size ? info : n);
    p.error = ToWin32(status);
    if (p.answer) p.information = p.answer(p.context, data, static_cast<DWORD>(n), &p.error);
    p.done = true;
    if (p.overlapped) {
      // The caller may look at it on its own thread: the count goes first,
      // the status last (see OVERLAPPED).
      p.overlapped->InternalHigh = p.information;
      __atomic_store_n(&p.overlapped->Internal, static_cast<ULONG_PTR>(p.error), __ATOMIC_RELEASE);
      if (p.overlapped->hEvent) SetEvent(p.overlapped->hEvent);
    }
    cv_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable cv_;        // answers came, or the reading became free
  std::condition_variable readerCv_;  // the reader thread may be needed
  int fd_ = -1;
  static constexpr size_t kFrameKept = 64 * 1024;
  std::vector<BYTE> frame_;  // the frame being sent (Call)
  std::unique_ptr<FrameReader> reader_;  // of the connection; used by the thread that reads
  // Of the connection: counts its beginnings and ends, so that an open
  // connection's number is its own for as long as the process lives.
  std::uint64_t generation_ = 0;
  bool reading_ = false;     // a thread reads the socket
  int waiting_ = 0;          // callers waiting for a frame
  DWORD refusal_ = 0;
  DWORD nextId_ = 0;
  std::map<DWORD, std::shared_ptr<Pending>> pending_;
};

// A device's handle; ReadFile, WriteFile and FlushFileBuffers reach it as
// they reach a file, and it sends them to the host.
class Device : public FileLike {
 public:
  Device(DWORD remote, std::uint64_t connection, bool overlapped, DWORD access)
      : FileLike(ObjectKind::File),
        remote(remote),
        connection(connection),
        overlapped(overlapped),
        canRead((access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA)) != 0),
        canWrite((access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0) {}
  // A handle of a connection that ended is closed with it: only this side is let go.
  ~Device() override { CloseRemote(remote, connection); }
  // Closes the host's handle: its answer is waited for, unless there is no
  // room for the request's record; then it goes without.
  static void CloseRemote(DWORD remote, std::uint64_t connection) {
    std::shared_ptr<Pending> p;
    try {
      p = std::make_shared<Pending>();
    } catch (const std::bad_alloc&) {
    }
    Link::Get().Call(kClose, remote, connection, 0, nullptr, 0, std::move(p), true);
  }
  BOOL Read(LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED overlapped) override;
  BOOL Write(LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED overlapped) override;
  BOOL Flush() override;
  DWORD remote;              // the host's number of the handle
  std::uint64_t connection;  // the connection that number belongs to
  bool overlapped;
  // The access the handle was opened with: reading needs read access,
  // writing and flushing write access, as the I/O manager grants them.
  bool canRead, canWrite;
};

std::map<HANDLE, std::weak_ptr<Device>>& Devices() {
  static auto* m = new std::map<HANDLE, std::weak_ptr<Device>>();
  return *m;
}
std::mutex g_devicesLock;

std::shared_ptr<Device> Lookup(HANDLE h) {
  std::lock_guard<std::mutex> g(g_devicesLock);
  auto it = Devices().find(h);
  if (it == Devices().end()) return nullptr;
  auto d = it->second.lock();
  if (!d || LookupHandle(h) == nullptr) return nullptr;
  return d;
}

}  // namespace

bool IsDevicePath(const char* name) {
  if (name == nullptr || std::strncmp(name, "\\\\.\\", 4) != 0) return false;
  const char* rest = name + 4;
  // "\\.\C:\..." is a file path; "\\.\NAME" a device.
  return rest[0] != 0 && !(rest[1] == ':') && std::strchr(rest, '\\') == nullptr;
}

HANDLE OpenDevice(const char* name, DWORD flags, DWORD desiredAccess) {
  const auto fail = [](DWORD error) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  };
  std::shared_ptr<Pending> p;
  try {
    p = std::make_shared<Pending>();
  } catch (const std::bad_alloc&) {
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  const DWORD sent = Link::Get().Call(kCreate, 0, 0, 0, name + 4, static_cast<DWORD>(std::strlen(name + 4)), p, true);
  // No host to open it is no such device; a host that had no room for the
  // connection says so (ERROR_NO_SYSTEM_RESOURCES).
  if (sent != ERROR_SUCCESS)
    return fail(sent == ERROR_NOT_ENOUGH_MEMORY || sent == ToWin32(kInsufficientResources) ? sent : ERROR_FILE_NOT_FOUND);
  if (p->status != 0) return fail(ToWin32(p->status));
  // With no room for the handle's records the host's handle is closed again.
  std::shared_ptr<Device> d;
  try {
    d = std::make_shared<Device>(p->information, p->connection, (flags & FILE_FLAG_OVERLAPPED) != 0, desiredAccess);
  } catch (const std::bad_alloc&) {
    Device::CloseRemote(p->information, p->connection);
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  HANDLE h = nullptr;
  try {
    h = InsertHandle(d);
    std::lock_guard<std::mutex> g(g_devicesLock);
    Devices()[h] = d;
  } catch (const std::bad_alloc&) {
    if (h != nullptr) RemoveHandle(h);
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  return h;
}

namespace {
HANDLE Opener(LPCSTR name, DWORD desiredAccess, DWORD, DWORD flagsAndAttributes) {
  if (!IsDevicePath(name)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return OpenDevice(name, flagsAndAttributes, desiredAccess);
}
// CreateFileA hands "\\.\NAME" to this opener.
const bool g_installed = (SetDeviceOpener(Opener), true);
}  // namespace

}  // namespace orb::win32

using namespace orb::win32;

namespace {

// Sends a device control to the host: the request is as given (its output,
// or its answer routine); refuse reports an error found before anything was
// sent.
// Sends a request of the kind (device control, read, write, flush) for the
// device: the same as Control below once the device is known.
template <class Refuse>
BOOL Issue(Device& d, DWORD kind, DWORD code, const void* in, DWORD inSize, bool outMissing, const Pending& request,
           LPDWORD returned, LPOVERLAPPED overlapped, Refuse refuse) {
  if ((in == nullptr && inSize != 0) || outMissing || inSize > devwire::kMaxPayload ||
      request.outSize > devwire::kMaxPayload)
    return refuse(ERROR_INVALID_PARAMETER);
  bool async = d.overlapped && overlapped != nullptr;
  // A request that could not be sent (no room for it: ERROR_NOT_ENOUGH_MEMORY),
  // or on a handle whose connection ended, fails as one the host's end
  // failed: ERROR_IO_DEVICE. An overlapped one is then complete with that
  // error, not pending.
  const auto fail = [&](DWORD error) {
    if (async) {
      overlapped->Internal = error;
      overlapped->InternalHigh = 0;
      if (overlapped->hEvent) SetEvent(overlapped->hEvent);
    }
    return refuse(error);
  };
  std::shared_ptr<Pending> p;
  try {
    p = std::make_shared<Pending>(request);
  } catch (const std::bad_alloc&) {
    return fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  if (async) {
    p->overlapped = overlapped;
    overlapped->Internal = STATUS_PENDING;
    overlapped->InternalHigh = 0;
    if (overlapped->hEvent) ResetEvent(overlapped->hEvent);
  }
  bool answered = false;
  if (const DWORD error = Link::Get().Call(kind, d.remote, d.connection, code, in, inSize, p, !async, &answered);
      error != ERROR_SUCCESS)
    return fail(error);
  if (!answered) {
    SetLastError(ERROR_IO_PENDING);
    return FALSE;
  }
  if (returned) *returned = p->information;
  if (p->error != ERROR_SUCCESS) {
    SetLastError(p->error);
    return FALSE;
  }
  return TRUE;
}

template <class Refuse>
BOOL Control(HANDLE device, DWORD code, const void* in, DWORD inSize, bool outMissing, const Pending& request,
             LPDWORD returned, LPOVERLAPPED overlapped, Refuse refuse) {
  auto d = Lookup(device);
  if (!d) return refuse(ERROR_INVALID_HANDLE);
  return Issue(*d, devwire::kControl, code, in, inSize, outMissing, request, returned, overlapped, refuse);
}

using orb::win32::Fail;
// What a request that cannot go ends in, handed to Issue.
constexpr BOOL (*Refused)(DWORD) = Fail;

}  // namespace

namespace orb::win32 {
namespace {

// Reads, writes and flushes go to the host as their own requests; a read or
// write longer than one frame carries is refused (ERROR_INVALID_PARAMETER).
BOOL Device::Read(LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED ov) {
  if (!canRead) return Fail(ERROR_ACCESS_DENIED);
  if (buffer == nullptr && bytesToRead != 0) return Fail(ERROR_NOACCESS);
  Pending request;
  request.out = buffer;
  request.outSize = bytesToRead;
  return Issue(*this, devwire::kRead, 0, nullptr, 0, false, request, bytesRead, ov, Refused);
}

BOOL Device::Write(LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED ov) {
  if (!canWrite) return Fail(ERROR_ACCESS_DENIED);
  if (buffer == nullptr && bytesToWrite != 0) return Fail(ERROR_NOACCESS);
  return Issue(*this, devwire::kWrite, 0, buffer, bytesToWrite, false, Pending(), bytesWritten, ov, Refused);
}

BOOL Device::Flush() {
  if (!canWrite) return Fail(ERROR_ACCESS_DENIED);
  return Issue(*this, devwire::kFlush, 0, nullptr, 0, false, Pending(), nullptr, nullptr, Refused);
}

}  // namespace
}  // namespace orb::win32

extern "C" BOOL DeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD inSize, LPVOID out, DWORD outSize,
                                LPDWORD returned, LPOVERLAPPED overlapped) {
  Pending request;
  request.out = out;
  request.outSize = outSize;
  return Control(device, code, in, inSize, out == nullptr && outSize != 0, request, returned, overlapped, Refused);
}

namespace orb::win32 {

BOOL DeviceIoControlTo(HANDLE device, DWORD code, const void* in, DWORD inSize, DWORD outSize,
                       DeviceAnswer answer, void* context, LPDWORD returned, LPOVERLAPPED overlapped) {
  if (answer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The answer routine hears of a refusal too, so that it can let go of its context.
  const auto refuse = [&](DWORD error) {
    answer(context, nullptr, 0, &error);
    SetLastError(error);
    return FALSE;
  };
  Pending request;
  request.outSize = outSize;
  request.answer = answer;
  request.context = context;
  return Control(device, code, in, inSize, false, request, returned, overlapped, refuse);
}

}  // namespace orb::win32

extern "C" BOOL CancelIo(HANDLE device) {
  auto d = Lookup(device);
  if (!d) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // Not sent: no room for it (ERROR_NOT_ENOUGH_MEMORY), or ERROR_IO_DEVICE,
  // as a request on the handle fails.
  std::shared_ptr<Pending> p;
  try {
    p = std::make_shared<Pending>();
  } catch (const std::bad_alloc&) {
    return Fail(ERROR_NOT_ENOUGH_MEMORY);
  }
  const DWORD error = Link::Get().Call(devwire::kCancel, d->remote, d->connection, 0, nullptr, 0, p, true);
  return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

namespace orb::win32 {

std::string KernelHostPidPath() { return orb::machine::Root() + "/kernel-host.pid"; }

namespace {

// The process the pid file names when it is the machine's host process,
// never another that took over a stale number; 0 otherwise.
long NamedHostProcess() {
  FILE* f = std::fopen(KernelHostPidPath().c_str(), "r");
  if (!f) return 0;
  long pid = 0;
  const bool read = std::fscanf(f, "%ld", &pid) == 1;
  std::fclose(f);
  if (!read || pid <= 1) return 0;
  char comm[32] = "";
  std::string commPath = "/proc/" + std::to_string(pid) + "/comm";
  if (FILE* c = std::fopen(commPath.c_str(), "r")) {
    if (!std::fgets(comm, sizeof comm, c)) comm[0] = '\0';
    std::fclose(c);
  }
  return std::strncmp(comm, "orb-kernel-host", 15) == 0 ? pid : 0;
}

}  // namespace

bool RequestKernelHostRestart() {
  const long pid = NamedHostProcess();
  return pid != 0 && ::kill(static_cast<pid_t>(pid), SIGHUP) == 0;
}

long KernelHostProcess() {
  const long pid = NamedHostProcess();
  return pid != 0 && KernelHostRunning() ? pid : 0;
}

bool WatchKernelHost(void (*ended)(long pid)) {
  const long pid = KernelHostProcess();
  if (pid == 0 || ended == nullptr) return false;
  // A descriptor of the process itself reads ready once it has ended.
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0));
  if (fd < 0) return false;
  try {
    std::thread([fd, pid, ended] {
      pollfd p{fd, POLLIN, 0};
      while (::poll(&p, 1, -1) < 0 && errno == EINTR) {
      }
      ::close(fd);
      ended(pid);
    }).detach();
  } catch (const std::system_error&) {
    ::close(fd);
    return false;
  }
  return true;
}

bool KernelHostRunning() {
  const std::string path = orb::machine::Root() + "/sockets/" + devwire::SocketName();
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool up = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return up;
}

}  // namespace orb::win32
