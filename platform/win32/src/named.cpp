// The machine's shared object table.
//
// One file, <root>/objects/table, mapped by every process of the machine,
// holds a fixed table of named objects. A process-shared robust mutex guards
// it (a process killed while holding it does not block the others), and a
// counter beside it is the futex every waiter of the machine sleeps on.
//
// Each entry keeps its holders: the processes that have handles to it (pid,
// start time and count). An entry is freed when its last holder closes its
// last handle or is found dead; a mutex whose owning process is found dead is
// abandoned. Dead processes are looked for whenever the table is opened into
// and, by waiters, every few tens of milliseconds.
//
// Entries carry a kind; file mappings can join as another kind with their
// size and backing file in the reserved words.
#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "futex.h"
#include "sync_objects.h"
#include "win32/error.h"
#include "win32/machine.h"
#include "win32/machine_paths.h"
#include "win32/types.h"

namespace orb::win32::detail {
namespace {

constexpr std::uint32_t kMagic = 0x314A424Fu;  // "OBJ1"
constexpr int kEntries = 512;
constexpr int kHolders = 64;
constexpr int kNameChars = MAX_PATH;

struct Holder {
  std::int32_t pid;
  std::uint32_t handles;
  std::uint64_t start;
};

struct Entry {
  std::uint32_t kind;  // 0: free, else ObjectKind + 1
  std::uint32_t reserved0;
  SyncState state;
  std::uint64_t reserved[8];
  char name[kNameChars + 4];
  Holder holders[kHolders];
};

struct Table {
  std::uint32_t magic;
  std::uint32_t layout;  // sizeof(Table), so that builds of another layout refuse it
  std::uint32_t generation;
  std::uint32_t reserved;
  pthread_mutex_t lock;
  Entry entries[kEntries];
};

std::uint64_t ReadStartTime(int pid) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
  FILE* f = std::fopen(path, "re");
  if (!f) return 0;
  char buf[1024];
  std::size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  buf[n] = 0;
  const char* p = std::strrchr(buf, ')');
  if (!p) return 0;
  ++p;
  // Fields after the name: state is the 3rd field, start time the 22nd.
  char state = 0;
  unsigned long long start = 0;
  int field = 2;
  const char* tok = p;
  while (*tok) {
    while (*tok == ' ') ++tok;
    if (!*tok) break;
    ++field;
    if (field == 3) state = *tok;
    if (field == 22) {
      start = std::strtoull(tok, nullptr, 10);
      break;
    }
    while (*tok && *tok != ' ') ++tok;
  }
  if (state == 'Z' || state == 'X' || state == 'x') return 0;
  return start == 0 ? 1 : start;
}

class SharedDomain final : public WaitDomain {
 public:
  SharedDomain(std::string key, Table* table) : key_(std::move(key)), table_(table) {}

  void Lock() override {
    int r = pthread_mutex_lock(&table_->lock);
    if (r == EOWNERDEAD) pthread_mutex_consistent(&table_->lock);
  }
  void Unlock() override { pthread_mutex_unlock(&table_->lock); }
  int Rank() const override { return 1; }
  const char* Key() const override { return key_.c_str(); }
  std::uint32_t Generation() override { return __atomic_load_n(&table_->generation, __ATOMIC_ACQUIRE); }
  void Changed() override {
    __atomic_add_fetch(&table_->generation, 1, __ATOMIC_ACQ_REL);
    FutexWakeAll(&table_->generation, true);
  }
  void WaitForChange(std::uint32_t seen, std::uint64_t micros) override {
    FutexWait(&table_->generation, seen, micros, true);
  }
  // Every change is announced but an owner's death, which a waiter for an
  // object owned elsewhere looks for often (see the wait); otherwise a
  // sleeper sleeps until a change wakes it.
  std::uint64_t PollMicros() const override { return kUntilChanged; }
  void Refresh() override {
    if (std::chrono::steady_clock::now() - lastSweep_ >= std::chrono::milliseconds(10)) Sweep();
  }

  Table* table() { return table_; }

  // Under the lock: drops the holders and owners that have ended.
  void Sweep() {
    lastSweep_ = std::chrono::steady_clock::now();
    const int self = CurrentProcessId();
    std::map<int, std::uint64_t> starts;
    auto isAlive = [&](int pid, std::uint64_t start) {
      if (pid == self) return true;
      auto it = starts.find(pid);
      if (it == starts.end()) it = starts.emplace(pid, ReadStartTime(pid)).first;
      return it->second != 0 && it->second == start;
    };
    bool changed = false;
    for (Entry& e : table_->entries) {
      if (e.kind == 0) continue;
      int count = 0;
      for (Holder& h : e.holders) {
        if (h.pid == 0) continue;
        if (!isAlive(h.pid, h.start)) {
          h = Holder{};
          continue;
        }
        ++count;
      }
      if (e.state.ownerPid != 0 && !isAlive(e.state.ownerPid, e.state.ownerStart)) {
        e.state.ownerPid = 0;
        e.state.ownerTid = 0;
        e.state.ownerStart = 0;
        e.state.recursion = 0;
        e.state.abandoned = 1;
        changed = true;
      }
      if (count == 0) e = Entry{};
    }
    if (changed) Changed();
  }

 private:
  std::string key_;
  Table* table_;
  std::chrono::steady_clock::time_point lastSweep_{};
};

// Maps the table of the current machine root (one per root for the life of
// the process). Null with the last error set when it cannot be opened.
SharedDomain* DomainForRoot() {
  static std::mutex lock;
  static auto* domains = new std::map<std::string, SharedDomain*>;
  const std::string root = orb::machine::Root();
  std::lock_guard lk(lock);
  if (auto it = domains->find(root); it != domains->end()) return it->second;

  // Opened inside the root only: a link planted on the way is not followed.
  int fd = orb::machine::OpenRootFile("objects/table", O_RDWR | O_CREAT, 0600);
  if (fd < 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  flock(fd, LOCK_EX);
  struct stat st;
  if (fstat(fd, &st) != 0 || (st.st_size < static_cast<off_t>(sizeof(Table)) &&
                               ftruncate(fd, sizeof(Table)) != 0)) {
    flock(fd, LOCK_UN);
    close(fd);
    SetLastError(ERROR_DISK_FULL);
    return nullptr;
  }
  void* p = mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  if (p == MAP_FAILED) {
    flock(fd, LOCK_UN);
    close(fd);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  auto* table = static_cast<Table*>(p);
  if (table->magic != kMagic) {
    std::memset(table, 0, sizeof(Table));
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutex_init(&table->lock, &attr);
    pthread_mutexattr_destroy(&attr);
    table->layout = sizeof(Table);
    __atomic_store_n(&table->magic, kMagic, __ATOMIC_RELEASE);
  }
  flock(fd, LOCK_UN);
  close(fd);
  if (table->layout != sizeof(Table)) {
    munmap(p, sizeof(Table));
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  auto* d = new SharedDomain(root, table);
  domains->emplace(root, d);
  return d;
}

// One process's hold on an entry; released with the last handle.
struct Hold {
  Hold(SharedDomain* d, Entry* e) : domain(d), entry(e) {}
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
  SharedDomain* domain;
  Entry* entry;
  ~Hold() {
    const int self = CurrentProcessId();
    domain->Lock();
    int remaining = 0;
    for (Holder& h : entry->holders) {
      if (h.pid == self && h.handles > 0 && --h.handles == 0) h = Holder{};
      if (h.pid != 0) ++remaining;
    }
    if (remaining == 0) *entry = Entry{};
    domain->Unlock();
  }
};

std::string ObjectName(const char* name) {
  std::string n = name;
  for (const char* prefix : {"Global\\", "Local\\"}) {
    if (n.rfind(prefix, 0) == 0) return n.substr(std::strlen(prefix));
  }
  return n;
}

}  // namespace

std::uint64_t ProcessStartTime(int pid) { return ReadStartTime(pid); }

std::uint64_t SelfStartTime() {
  static std::atomic<std::uint64_t> cached{0};
  static std::atomic<int> cachedPid{0};
  const int pid = CurrentProcessId();
  if (cachedPid.load() != pid) {
    cached.store(ReadStartTime(pid));
    cachedPid.store(pid);
  }
  return cached.load();
}

std::shared_ptr<SyncObject> OpenNamedSync(ObjectKind kind, const char* rawName, bool create,
                                          const SyncState& initial, bool initialOwner, bool* created) {
  const std::string name = ObjectName(rawName);
  if (name.size() > static_cast<std::size_t>(kNameChars)) {
    SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return nullptr;
  }
  SharedDomain* d = DomainForRoot();
  if (!d) return nullptr;
  const std::uint32_t kindCode = static_cast<std::uint32_t>(kind) + 1;
  const int self = CurrentProcessId();

  d->Lock();
  d->Sweep();
  Table* t = d->table();
  Entry* entry = nullptr;
  Entry* free = nullptr;
  for (Entry& e : t->entries) {
    if (e.kind == 0) {
      if (!free) free = &e;
    } else if (name == e.name) {
      entry = &e;
      break;
    }
  }
  DWORD error = 0;
  *created = false;
  if (entry && entry->kind != kindCode) {
    error = ERROR_INVALID_HANDLE;
  } else if (!entry && !create) {
    error = ERROR_FILE_NOT_FOUND;
  } else if (!entry && !free) {
    error = ERROR_NOT_ENOUGH_MEMORY;
  }
  Holder* holder = nullptr;
  if (error == 0) {
    Entry* e = entry ? entry : free;
    for (Holder& h : e->holders) {
      if (h.pid == self) {
        holder = &h;
        break;
      }
    }
    if (!holder) {
      for (Holder& h : e->holders) {
        if (h.pid == 0) {
          holder = &h;
          break;
        }
      }
    }
    if (!holder) error = ERROR_NOT_ENOUGH_MEMORY;
  }
  if (error != 0) {
    d->Unlock();
    SetLastError(error);
    return nullptr;
  }
  if (!entry) {
    entry = free;
    *entry = Entry{};
    entry->kind = kindCode;
    entry->state = initial;
    std::memcpy(entry->name, name.c_str(), name.size() + 1);
    *created = true;
  }
  if (holder->pid == 0) *holder = Holder{self, 0, SelfStartTime()};
  ++holder->handles;

  auto hold = std::make_shared<Hold>(d, entry);
  auto object = std::make_shared<SyncObject>(kind, *d, &entry->state, hold);
  if (*created && initialOwner) object->TakeOwnership();
  d->Unlock();
  return object;
}

}  // namespace orb::win32::detail
