// Named pipes over local stream sockets (see win32/pipe.h).

#include "win32/pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "win32/error.h"
#include "win32/handle.h"
#include "win32/machine.h"
#include "win32/machine_paths.h"
#include "win32/sync.h"

namespace orb::win32 {
namespace {

using orb::win32::Fail;

// The folder of the pipes, entered by the machine's owner only: the root's
// own, reached without following a link planted on the way.
bool PipeFolder(std::string& folder) {
  const int fd = orb::machine::OpenRootFolder("sockets/pipe", true);
  if (fd < 0) return false;
  const bool ok = fchmod(fd, 0700) == 0;
  close(fd);
  folder = orb::machine::Root() + "/sockets/pipe";
  return ok;
}

// The pipe's NAME (lower case: pipe names ignore case), or "" when the name
// is not a pipe name this machine can serve.
std::string PipeFileName(LPCSTR name) {
  if (!IsPipeName(name)) return "";
  std::string file;
  for (const char* p = name + 9; *p; ++p) {
    unsigned char c = static_cast<unsigned char>(*p);
    if (!std::isalnum(c) && c != '_' && c != '-' && c != '.' && c != '$') return "";
    file += static_cast<char>(std::tolower(c));
  }
  if (file.empty() || file == "." || file == "..") return "";
  return file;
}

bool SocketAddress(const std::string& path, sockaddr_un& address) {
  std::memset(&address, 0, sizeof address);
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return true;
}

void Complete(LPOVERLAPPED overlapped, DWORD error, DWORD count) {
  overlapped->InternalHigh = count;
  __atomic_store_n(&overlapped->Internal, static_cast<ULONG_PTR>(error), __ATOMIC_RELEASE);
  if (overlapped->hEvent) SetEvent(overlapped->hEvent);
}

DWORD SocketError(int error, bool writing) {
  switch (error) {
    case EPIPE:
    case ECONNRESET:
    case ENOTCONN:
      return writing ? ERROR_NO_DATA : ERROR_BROKEN_PIPE;
    case ENOMEM:
    case ENOBUFS:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_GEN_FAILURE;
  }
}

enum class Wait { Ready, Cancelled };

// Waits until fd is ready for the events or the cancel descriptor is set.
Wait WaitReady(int fd, short events, int cancel) {
  pollfd p[2] = {{fd, events, 0}, {cancel, POLLIN, 0}};
  for (;;) {
    int r = poll(p, 2, -1);
    if (r < 0 && errno == EINTR) continue;
    if (p[1].revents) return Wait::Cancelled;
    return Wait::Ready;
  }
}

// One end of a pipe: the connected socket and the transfers on it.
class PipeEnd : public FileLike {
 public:
  PipeEnd(bool overlappedIo, DWORD access) : FileLike(ObjectKind::Pipe), overlappedIo_(overlappedIo), access_(access) {
    cancel_ = eventfd(0, EFD_CLOEXEC);
  }
  ~PipeEnd() override {
    Cancel(ERROR_OPERATION_ABORTED);
    if (fd_ >= 0) close(fd_);
    if (cancel_ >= 0) close(cancel_);
  }

  bool Valid() const { return cancel_ >= 0; }
  // A client's end takes its connected socket.
  void Adopt(int fd) { SetSocket(fd); }

  BOOL Read(LPVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED overlapped) override {
    if (!(access_ & GENERIC_READ)) return Fail(ERROR_ACCESS_DENIED);
    if (!buffer && count) return Fail(ERROR_NOACCESS);
    return Transfer(false, buffer, count, done, overlapped);
  }
  BOOL Write(LPCVOID buffer, DWORD count, LPDWORD done, LPOVERLAPPED overlapped) override {
    if (!(access_ & GENERIC_WRITE)) return Fail(ERROR_ACCESS_DENIED);
    if (!buffer && count) return Fail(ERROR_NOACCESS);
    return Transfer(true, const_cast<LPVOID>(buffer), count, done, overlapped);
  }

 protected:
  // Ends every pending transfer with the error and waits for its thread,
  // and for the transfers that wait on their callers' threads.
  void Cancel(DWORD error) {
    cancelError_ = error;
    if (cancel_ >= 0) {
      std::uint64_t one = 1;
      [[maybe_unused]] ssize_t w = ::write(cancel_, &one, sizeof one);
    }
    for (std::thread* t : {&reader_, &writer_, &connector_}) {
      if (t->joinable()) t->join();
    }
    {
      std::unique_lock lock(fdLock_);
      idle_.wait(lock, [this] { return waiting_ == 0; });
    }
    if (cancel_ >= 0) {
      std::uint64_t value;
      [[maybe_unused]] ssize_t r = ::read(cancel_, &value, sizeof value);
    }
  }

  // The error of a transfer without a client.
  virtual DWORD NotConnectedError() { return ERROR_PIPE_NOT_CONNECTED; }

  // The connected socket, or -1. Taken under fdLock_: a transfer waiting
  // on its caller's thread counts in waiting_ while it uses the socket, and
  // the socket is closed only once none does.
  int Socket() {
    std::lock_guard lock(fdLock_);
    return fd_;
  }
  void SetSocket(int fd) {
    std::lock_guard lock(fdLock_);
    fd_ = fd;
  }

  bool overlappedIo_;
  DWORD access_;
  std::mutex fdLock_;
  std::condition_variable idle_;
  int waiting_ = 0;
  int fd_ = -1;
  int cancel_ = -1;
  // Set by Cancel before it wakes the transfers, read by their threads.
  std::atomic<DWORD> cancelError_{ERROR_OPERATION_ABORTED};
  std::thread reader_, writer_, connector_;

 private:
  // One step of a transfer without waiting: true when it is finished
  // (error set on failure), false when it must wait for the socket.
  static bool Step(int fd, bool writing, char* data, DWORD count, DWORD& done, DWORD& error) {
    for (;;) {
      ssize_t n = writing ? ::send(fd, data + done, count - done, MSG_DONTWAIT | MSG_NOSIGNAL)
                          : ::recv(fd, data, count, MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
        error = SocketError(errno, writing);
        return true;
      }
      if (!writing) {
        if (n == 0) error = ERROR_BROKEN_PIPE;
        done = static_cast<DWORD>(n);
        return true;
      }
      done += static_cast<DWORD>(n);
      if (done == count) return true;
    }
  }

  // Runs a transfer to its end on the calling thread.
  static void Finish(int fd, int cancel, const std::atomic<DWORD>& cancelError, bool writing, char* data, DWORD count,
                     DWORD& done, DWORD& error) {
    while (!Step(fd, writing, data, count, done, error)) {
      if (WaitReady(fd, writing ? POLLOUT : POLLIN, cancel) == Wait::Cancelled) {
        error = cancelError;
        return;
      }
    }
  }

  // A transfer run to its end on the caller's thread, counted in waiting_
  // while it uses the socket.
  BOOL Waited(bool writing, char* data, DWORD count, LPDWORD doneOut) {
    int fd;
    {
      std::lock_guard lock(fdLock_);
      fd = fd_;
      if (fd >= 0) ++waiting_;
    }
    if (fd < 0) return Fail(NotConnectedError());
    DWORD done = 0, error = ERROR_SUCCESS;
    if (count != 0) Finish(fd, cancel_, cancelError_, writing, data, count, done, error);
    {
      std::lock_guard lock(fdLock_);
      if (--waiting_ == 0) idle_.notify_all();
    }
    if (doneOut) *doneOut = done;
    return error == ERROR_SUCCESS ? TRUE : Fail(error);
  }

  BOOL Transfer(bool writing, LPVOID buffer, DWORD count, LPDWORD doneOut, LPOVERLAPPED overlapped) {
    if (overlapped && !overlappedIo_) overlapped = nullptr;  // a handle without overlapped I/O waits
    std::thread& worker = writing ? writer_ : reader_;
    if (worker.joinable()) worker.join();  // the previous transfer has completed
    if (!overlapped) return Waited(writing, static_cast<char*>(buffer), count, doneOut);
    int fd = Socket();
    if (fd < 0) return Fail(NotConnectedError());
    if (overlapped->hEvent) ResetEvent(overlapped->hEvent);
    char* data = static_cast<char*>(buffer);
    DWORD done = 0, error = ERROR_SUCCESS;
    if (count == 0 || Step(fd, writing, data, count, done, error)) {
      if (doneOut) *doneOut = done;
      if (error != ERROR_SUCCESS) {
        overlapped->Internal = error;
        overlapped->InternalHigh = done;
      } else {
        Complete(overlapped, ERROR_SUCCESS, done);
      }
      return error == ERROR_SUCCESS ? TRUE : Fail(error);
    }
    overlapped->Internal = STATUS_PENDING;
    overlapped->InternalHigh = 0;
    int cancel = cancel_;
    const std::atomic<DWORD>* cancelError = &cancelError_;
    worker = std::thread([=]() {
      DWORD d = done, e = ERROR_SUCCESS;
      Finish(fd, cancel, *cancelError, writing, data, count, d, e);
      Complete(overlapped, e, d);
    });
    return Fail(ERROR_IO_PENDING);
  }
};

// The server's end: the listening socket while no client is connected.
class PipeServer : public PipeEnd {
 public:
  PipeServer(bool overlappedIo, DWORD access) : PipeEnd(overlappedIo, access) {}
  ~PipeServer() override {
    Cancel(ERROR_OPERATION_ABORTED);
    if (listen_ >= 0) close(listen_);
    if (lock_ >= 0) {
      unlink(path_.c_str());
      close(lock_);  // releases the lock
    }
  }

  // Takes the name's lock and starts listening; ERROR_SUCCESS or the error.
  DWORD Create(const std::string& folder, const std::string& file) {
    path_ = folder + "/" + file;
    sockaddr_un address;
    if (!SocketAddress(path_, address)) return ERROR_FILENAME_EXCED_RANGE;
    lock_ = open((path_ + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock_ < 0) return ERROR_ACCESS_DENIED;
    if (flock(lock_, LOCK_EX | LOCK_NB) != 0) {
      close(lock_);
      lock_ = -1;
      return ERROR_PIPE_BUSY;
    }
    return Listen();
  }

  BOOL Connect(LPOVERLAPPED overlapped) {
    if (overlapped && !overlappedIo_) overlapped = nullptr;
    if (connector_.joinable()) connector_.join();
    if (overlapped && overlapped->hEvent) ResetEvent(overlapped->hEvent);
    if (Socket() >= 0) return Fail(ERROR_PIPE_CONNECTED);
    if (listen_ < 0) {
      DWORD e = Listen();
      if (e != ERROR_SUCCESS) return Fail(e);
    }
    DWORD error = ERROR_SUCCESS;
    if (TryAccept(error)) {
      // The client came before the call.
      return error == ERROR_SUCCESS ? Fail(ERROR_PIPE_CONNECTED) : Fail(error);
    }
    if (!overlapped) {
      if (WaitReady(listen_, POLLIN, cancel_) == Wait::Cancelled) return Fail(cancelError_.load());
      while (!TryAccept(error)) {
        if (WaitReady(listen_, POLLIN, cancel_) == Wait::Cancelled) return Fail(cancelError_.load());
      }
      return error == ERROR_SUCCESS ? TRUE : Fail(error);
    }
    overlapped->Internal = STATUS_PENDING;
    overlapped->InternalHigh = 0;
    connector_ = std::thread([this, overlapped]() {
      DWORD e = ERROR_SUCCESS;
      for (;;) {
        if (WaitReady(listen_, POLLIN, cancel_) == Wait::Cancelled) {
          e = cancelError_;
          break;
        }
        if (TryAccept(e)) break;
      }
      Complete(overlapped, e, 0);
    });
    return Fail(ERROR_IO_PENDING);
  }

  BOOL Disconnect() {
    // New transfers find no client from here; those under way end first.
    int fd;
    {
      std::lock_guard lock(fdLock_);
      fd = fd_;
      fd_ = -1;
      everConnected_ = true;
    }
    Cancel(ERROR_PIPE_NOT_CONNECTED);
    if (fd >= 0) close(fd);
    if (listen_ < 0) {
      DWORD e = Listen();
      if (e != ERROR_SUCCESS) return Fail(e);
    }
    return TRUE;
  }

 protected:
  DWORD NotConnectedError() override {
    std::lock_guard lock(fdLock_);
    return everConnected_ ? ERROR_PIPE_NOT_CONNECTED : ERROR_PIPE_LISTENING;
  }

 private:
  // Listens under a passing name (the lock makes it this server's alone,
  // and no pipe name holds a "~"), then renames the socket over the name's:
  // the name never goes missing between clients, as a named pipe's stays
  // while its server has it open.
  DWORD Listen() {
    const std::string passing = path_ + "~";
    sockaddr_un address;
    if (!SocketAddress(passing, address)) return ERROR_FILENAME_EXCED_RANGE;
    unlink(passing.c_str());
    int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (s < 0) return ERROR_NOT_ENOUGH_MEMORY;
    if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(s, 1) != 0 ||
        rename(passing.c_str(), path_.c_str()) != 0) {
      close(s);
      unlink(passing.c_str());
      return ERROR_ACCESS_DENIED;
    }
    listen_ = s;
    return ERROR_SUCCESS;
  }

  // Takes a waiting client: true when done (error set on failure), false
  // when none is waiting. Once connected the listening socket is closed (its
  // file stays) so that other clients find the pipe busy.
  bool TryAccept(DWORD& error) {
    int c = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) return false;
      error = ERROR_GEN_FAILURE;
      return true;
    }
    SetSocket(c);
    close(listen_);
    listen_ = -1;
    return true;
  }

  std::string path_;
  int listen_ = -1;
  int lock_ = -1;
  bool everConnected_ = false;
};

}  // namespace

bool IsPipeName(LPCSTR name) {
  if (!name) return false;
  auto slash = [](char c) { return c == '\\' || c == '/'; };
  if (!slash(name[0]) || !slash(name[1]) || name[2] != '.' || !slash(name[3])) return false;
  const char* p = name + 4;
  for (const char* w = "pipe"; *w; ++w, ++p) {
    if (std::tolower(static_cast<unsigned char>(*p)) != *w) return false;
  }
  return slash(*p);
}

HANDLE OpenPipeClient(LPCSTR name, DWORD desiredAccess, DWORD disposition, DWORD flagsAndAttributes) {
  if (disposition != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string file = PipeFileName(name);
  if (file.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::string path = orb::machine::SocketsDirectory() + "/pipe/" + file;
  sockaddr_un address;
  if (!SocketAddress(path, address)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  DWORD access = desiredAccess;
  if (access & GENERIC_ALL) access |= GENERIC_READ | GENERIC_WRITE;
  if (access & (FILE_READ_DATA)) access |= GENERIC_READ;
  if (access & (FILE_WRITE_DATA | FILE_APPEND_DATA)) access |= GENERIC_WRITE;
  auto end = std::make_shared<PipeEnd>((flagsAndAttributes & FILE_FLAG_OVERLAPPED) != 0, access);
  int s = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (!end->Valid() || s < 0) {
    if (s >= 0) close(s);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    int e = errno;
    close(s);
    DWORD error = ERROR_FILE_NOT_FOUND;
    if (e == EAGAIN) {
      error = ERROR_PIPE_BUSY;
    } else if (e == EACCES || e == EPERM) {
      error = ERROR_ACCESS_DENIED;
    } else if (e == ECONNREFUSED) {
      // Refused: busy with another client while its server holds the lock,
      // else a pipe left behind by a server that is gone.
      int lock = open((path + ".lock").c_str(), O_RDONLY | O_CLOEXEC);
      if (lock >= 0) {
        if (flock(lock, LOCK_SH | LOCK_NB) != 0) error = ERROR_PIPE_BUSY;
        close(lock);
      }
    }
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  end->Adopt(s);
  SetLastError(ERROR_SUCCESS);
  return InsertHandle(end);
}

}  // namespace orb::win32

using namespace orb::win32;

extern "C" HANDLE CreateNamedPipeA(LPCSTR name, DWORD openMode, DWORD pipeMode, DWORD maxInstances, DWORD,
                                   DWORD, DWORD, LPSECURITY_ATTRIBUTES) {
  DWORD direction = openMode & PIPE_ACCESS_DUPLEX;
  if (direction == 0 || pipeMode != (PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT) || maxInstances == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  std::string file = PipeFileName(name);
  if (file.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return INVALID_HANDLE_VALUE;
  }
  std::string folder;
  if (!PipeFolder(folder)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  DWORD access = ((direction & PIPE_ACCESS_INBOUND) ? GENERIC_READ : 0u) |
                 ((direction & PIPE_ACCESS_OUTBOUND) ? GENERIC_WRITE : 0u);
  auto server = std::make_shared<PipeServer>((openMode & FILE_FLAG_OVERLAPPED) != 0, access);
  if (!server->Valid()) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return INVALID_HANDLE_VALUE;
  }
  DWORD error = server->Create(folder, file);
  if (error != ERROR_SUCCESS) {
    SetLastError(error);
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return InsertHandle(server);
}

namespace {
std::shared_ptr<PipeServer> LookupServer(HANDLE h) {
  std::shared_ptr<Object> o = LookupHandle(h);
  auto s = o && o->kind() == ObjectKind::Pipe ? std::dynamic_pointer_cast<PipeServer>(o) : nullptr;
  if (!s) SetLastError(o && o->kind() == ObjectKind::Pipe ? ERROR_INVALID_FUNCTION : ERROR_INVALID_HANDLE);
  return s;
}
}  // namespace

extern "C" BOOL ConnectNamedPipe(HANDLE pipe, LPOVERLAPPED overlapped) {
  auto s = LookupServer(pipe);
  return s ? s->Connect(overlapped) : FALSE;
}

extern "C" BOOL DisconnectNamedPipe(HANDLE pipe) {
  auto s = LookupServer(pipe);
  return s ? s->Disconnect() : FALSE;
}
