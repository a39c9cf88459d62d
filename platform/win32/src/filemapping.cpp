// Paging-file mappings. A named mapping is an entry of the machine's shared
// object table (which tells the processes that hold it and forgets those that
// end); its bytes live in a file under <root>/objects/mappings named by an id
// the creator draws, so a name created again after its last holder left
// never meets the old bytes. Every process that maps the file keeps a shared
// lock on it; files nobody locks any more are removed when a mapping is
// created.
#include "win32/filemapping.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <mutex>
#include <random>
#include <string>

#include "sync_objects.h"
#include "win32/error.h"
#include "win32/handle.h"
#include "win32/machine.h"
#include "win32/machine_paths.h"

namespace {

using orb::win32::ObjectKind;
using orb::win32::detail::SyncObject;
using orb::win32::detail::SyncState;

constexpr std::uint64_t kGranularity = 65536;
constexpr std::uint32_t kMappingMark = 0x4D415031u;  // "MAP1", kept in the entry

class Mapping final : public orb::win32::Object {
 public:
  Mapping(int fd, std::uint64_t size, bool writable, std::shared_ptr<SyncObject> hold)
      : Object(ObjectKind::FileMapping), fd_(fd), size_(size), writable_(writable), hold_(std::move(hold)) {}
  ~Mapping() override { close(fd_); }
  int fd() const { return fd_; }
  std::uint64_t size() const { return size_; }
  bool writable() const { return writable_; }

 private:
  int fd_;
  std::uint64_t size_;
  bool writable_;
  std::shared_ptr<SyncObject> hold_;  // keeps the named entry while views or handles last
};

struct View {
  std::shared_ptr<Mapping> mapping;
  std::size_t length;
};

std::mutex gViewLock;
std::map<void*, View>& Views() {
  static auto* views = new std::map<void*, View>;
  return *views;
}

constexpr const char* kMappingDir = "objects/mappings";

// Removes backing files that no process locks any more (older than a few
// seconds, so that one being set up is left alone). The folder is the
// root's own, reached without following links, and so is each file.
void RemoveStaleFiles(int dir) {
  const int listing = ::dup(dir);
  DIR* d = listing >= 0 ? ::fdopendir(listing) : nullptr;
  if (d == nullptr) {
    if (listing >= 0) ::close(listing);
    return;
  }
  const time_t now = std::time(nullptr);
  while (dirent* e = ::readdir(d)) {
    if (e->d_name[0] == '.') continue;
    struct stat st;
    if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || now - st.st_mtime < 10) continue;
    if (!S_ISREG(st.st_mode)) continue;
    int fd = ::openat(dir, e->d_name, O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) ::unlinkat(dir, e->d_name, 0);
    close(fd);
  }
  ::closedir(d);
}

// Opens (creating it when needed) the backing file of a mapping and holds a
// shared lock on it. -1 with the last error on failure.
int OpenBacking(std::uint64_t id, std::uint64_t size) {
  char name[48];
  std::snprintf(name, sizeof name, "%s/%016llx", kMappingDir, static_cast<unsigned long long>(id));
  int fd = orb::machine::OpenRootFile(name, O_RDWR | O_CREAT, 0600);
  if (fd < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return -1;
  }
  flock(fd, LOCK_SH);
  struct stat st;
  if (fstat(fd, &st) != 0 || (static_cast<std::uint64_t>(st.st_size) < size && ftruncate(fd, size) != 0)) {
    close(fd);
    SetLastError(ERROR_DISK_FULL);
    return -1;
  }
  return fd;
}

std::uint64_t NewId() {
  static std::mutex lock;
  static std::mt19937_64 rng{std::random_device{}() ^ (static_cast<std::uint64_t>(getpid()) << 32) ^
                             static_cast<std::uint64_t>(std::time(nullptr))};
  std::lock_guard lk(lock);
  std::uint64_t id = 0;
  while (id == 0) id = rng();
  return id;
}

HANDLE OpenNamed(const char* name, bool create, std::uint64_t size, bool writable) {
  SyncState initial{};
  const std::uint64_t id = NewId();
  initial.manualReset = kMappingMark;
  initial.ownerStart = id;  // no owner: the table never reads it
  initial.count = static_cast<std::int32_t>(size & 0xFFFFFFFFu);
  initial.maximum = static_cast<std::int32_t>(size >> 32);
  bool created = false;
  auto hold = orb::win32::detail::OpenNamedSync(ObjectKind::FileMapping, name, create, initial, false, &created);
  if (!hold) return nullptr;
  const SyncState& s = hold->state();
  const std::uint64_t realSize =
      static_cast<std::uint32_t>(s.count) | (static_cast<std::uint64_t>(static_cast<std::uint32_t>(s.maximum)) << 32);
  if (created) {
    const int dir = orb::machine::OpenRootFolder(kMappingDir, true);
    if (dir >= 0) {
      RemoveStaleFiles(dir);
      ::close(dir);
    }
  }
  int fd = OpenBacking(s.ownerStart, realSize);
  if (fd < 0) return nullptr;
  HANDLE h = orb::win32::InsertHandle(std::make_shared<Mapping>(fd, realSize, writable, std::move(hold)));
  SetLastError(created ? ERROR_SUCCESS : ERROR_ALREADY_EXISTS);
  return h;
}

}  // namespace

extern "C" {

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCSTR name) {
  if (file != INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  const std::uint64_t size = (static_cast<std::uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
  const DWORD page = protect & 0xFF;
  if (size == 0 || (page != PAGE_READONLY && page != PAGE_READWRITE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const bool writable = page == PAGE_READWRITE;
  if (name != nullptr && name[0] != '\0') return OpenNamed(name, true, size, writable);
  int fd = memfd_create("mapping", MFD_CLOEXEC);
  if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
    if (fd >= 0) close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  HANDLE h = orb::win32::InsertHandle(std::make_shared<Mapping>(fd, size, writable, nullptr));
  SetLastError(ERROR_SUCCESS);
  return h;
}

HANDLE OpenFileMappingA(DWORD access, BOOL, LPCSTR name) {
  if (name == nullptr || name[0] == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HANDLE h = OpenNamed(name, false, 0, (access & (FILE_MAP_WRITE | FILE_MAP_COPY)) != 0);
  if (h) SetLastError(ERROR_SUCCESS);
  return h;
}

LPVOID MapViewOfFile(HANDLE mappingHandle, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  auto mapping = orb::win32::LookupHandleAs<Mapping>(mappingHandle, ObjectKind::FileMapping);
  if (!mapping) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  const std::uint64_t offset = (static_cast<std::uint64_t>(offsetHigh) << 32) | offsetLow;
  if (offset % kGranularity != 0) {
    SetLastError(ERROR_MAPPED_ALIGNMENT);
    return nullptr;
  }
  const bool write = (access & FILE_MAP_WRITE) != 0;
  if ((write && !mapping->writable()) || offset >= mapping->size() ||
      (bytes != 0 && bytes > mapping->size() - offset)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  const std::size_t length = bytes != 0 ? bytes : static_cast<std::size_t>(mapping->size() - offset);
  const int prot = PROT_READ | (write ? PROT_WRITE : 0);
  void* p = mmap(nullptr, length, prot, (access & FILE_MAP_COPY) && !write ? MAP_PRIVATE : MAP_SHARED,
                 mapping->fd(), static_cast<off_t>(offset));
  if (p == MAP_FAILED) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  std::lock_guard lk(gViewLock);
  Views()[p] = View{mapping, length};
  return p;
}

BOOL UnmapViewOfFile(LPCVOID base) {
  View view;
  {
    std::lock_guard lk(gViewLock);
    auto it = Views().find(const_cast<void*>(base));
    if (it == Views().end()) {
      SetLastError(ERROR_INVALID_ADDRESS);
      return FALSE;
    }
    view = std::move(it->second);
    Views().erase(it);
  }
  munmap(const_cast<void*>(base), view.length);
  return TRUE;
}

}  // extern "C"
