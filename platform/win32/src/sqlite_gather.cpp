#include "sqlite_gather.h"

#include <sqlite3.h>

#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace orb::win32::db {
namespace {

constexpr const char* kVfsName = "orb-gather";
// Frames gathered before they are written out even without a commit (a
// long transaction's): a commit of a few pages is written in one piece.
constexpr std::size_t kMostGathered = 64 * 1024;
// A WAL frame's header: its page number, then the database's size in pages
// after the commit for the commit's last frame (0 in every other frame).
constexpr int kFrameHeaderSize = 24;

sqlite3_vfs* g_real = nullptr;

// A file opened through the gathering VFS: the system VFS's file follows it.
// Only a WAL file gathers; every other file passes each call straight on.
struct GatherFile {
  sqlite3_file base;
  sqlite3_file* real;
  bool wal;
  bool commitFollows;  // the last write was the commit frame's header: its page ends the commit
  sqlite3_int64 at;     // where the gathered bytes go in the file
  std::vector<char> gathered;
};

constexpr std::size_t RealOffset() { return (sizeof(GatherFile) + 15) / 16 * 16; }

GatherFile* G(sqlite3_file* f) { return reinterpret_cast<GatherFile*>(f); }

// Writes out what was gathered; SQLITE_OK, or the error of the write.
int Flush(GatherFile* f) {
  if (f->gathered.empty()) return SQLITE_OK;
  const int rc = f->real->pMethods->xWrite(f->real, f->gathered.data(), static_cast<int>(f->gathered.size()), f->at);
  f->gathered.clear();
  return rc;
}

// Every call but a gathered write writes out what was gathered first: the
// file as the system sees it is then exactly what SQLite wrote.
#define ORB_FLUSHED(f)                                           \
  do {                                                           \
    if (const int flushed = Flush(G(f)); flushed != SQLITE_OK) \
      return flushed;                                            \
  } while (0)

int Close(sqlite3_file* file) {
  GatherFile* f = G(file);
  const int flushed = Flush(f);
  const int rc = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
  f->~GatherFile();
  return flushed != SQLITE_OK ? flushed : rc;
}

int Read(sqlite3_file* f, void* buffer, int amount, sqlite3_int64 offset) {
  ORB_FLUSHED(f);
  return G(f)->real->pMethods->xRead(G(f)->real, buffer, amount, offset);
}

// A WAL file's frames are gathered while they follow one another, and the
// whole is written once the commit's last frame is in (SQLite publishes the
// commit to the other connections only after the write that ends it has
// returned; its error is that write's). A write elsewhere, or anything else
// asked of the file, writes out what was gathered first. A commit frame's
// header that is not behind the frames it ends is written at once: it may
// be a header written again on its own (the checksums of frames rewritten
// in the transaction), which no page follows.
int Write(sqlite3_file* file, const void* data, int amount, sqlite3_int64 offset) {
  GatherFile* f = G(file);
  if (!f->wal) return f->real->pMethods->xWrite(f->real, data, amount, offset);
  const char* bytes = static_cast<const char*>(data);
  const std::size_t size = static_cast<std::size_t>(amount);
  const bool endsCommit = f->commitFollows;  // the page of the commit frame whose header came last
  std::uint32_t pagesAfterCommit = 0;
  if (amount == kFrameHeaderSize) std::memcpy(&pagesAfterCommit, bytes + 4, sizeof pagesAfterCommit);
  f->commitFollows = pagesAfterCommit != 0;
  const bool follows = !f->gathered.empty() &&
                       f->at + static_cast<sqlite3_int64>(f->gathered.size()) == offset &&
                       f->gathered.size() + size <= kMostGathered;
  if (!follows) {
    ORB_FLUSHED(file);
    if (f->commitFollows || size > kMostGathered) return f->real->pMethods->xWrite(f->real, data, amount, offset);
    f->at = offset;
  }
  f->gathered.insert(f->gathered.end(), bytes, bytes + size);
  return endsCommit ? Flush(f) : SQLITE_OK;
}

int Truncate(sqlite3_file* f, sqlite3_int64 size) {
  ORB_FLUSHED(f);
  return G(f)->real->pMethods->xTruncate(G(f)->real, size);
}

int Sync(sqlite3_file* f, int flags) {
  ORB_FLUSHED(f);
  return G(f)->real->pMethods->xSync(G(f)->real, flags);
}

int FileSize(sqlite3_file* f, sqlite3_int64* size) {
  ORB_FLUSHED(f);
  return G(f)->real->pMethods->xFileSize(G(f)->real, size);
}

int Lock(sqlite3_file* f, int level) {
  ORB_FLUSHED(f);
  return G(f)->real->pMethods->xLock(G(f)->real, level);
}

int Unlock(sqlite3_file* f, int level) {
  ORB_FLUSHED(f);
  return G(f)->real->pMethods->xUnlock(G(f)->real, level);
}

int CheckReservedLock(sqlite3_file* f, int* out) {
  ORB_FLUSHED(f);
  return G(f)->real->pMethods->xCheckReservedLock(G(f)->real, out);
}

int FileControl(sqlite3_file* f, int op, void* arg) {
  ORB_FLUSHED(f);
  return G(f)->real->pMethods->xFileControl(G(f)->real, op, arg);
}

int SectorSize(sqlite3_file* f) { return G(f)->real->pMethods->xSectorSize(G(f)->real); }

int DeviceCharacteristics(sqlite3_file* f) {
  return G(f)->real->pMethods->xDeviceCharacteristics(G(f)->real);
}

int ShmMap(sqlite3_file* f, int page, int size, int extend, void volatile** out) {
  return G(f)->real->pMethods->xShmMap(G(f)->real, page, size, extend, out);
}

int ShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return G(f)->real->pMethods->xShmLock(G(f)->real, offset, n, flags);
}

void ShmBarrier(sqlite3_file* f) { G(f)->real->pMethods->xShmBarrier(G(f)->real); }

int ShmUnmap(sqlite3_file* f, int deleteFlag) { return G(f)->real->pMethods->xShmUnmap(G(f)->real, deleteFlag); }

int Fetch(sqlite3_file* f, sqlite3_int64 offset, int amount, void** out) {
  ORB_FLUSHED(f);
  return G(f)->real->pMethods->xFetch(G(f)->real, offset, amount, out);
}

int Unfetch(sqlite3_file* f, sqlite3_int64 offset, void* page) {
  return G(f)->real->pMethods->xUnfetch(G(f)->real, offset, page);
}

// The methods of a version-3 file; a system file of an older version gets
// only those its version has.
sqlite3_io_methods MethodsFor(const sqlite3_io_methods* real) {
  sqlite3_io_methods m{};
  m.iVersion = real->iVersion < 3 ? real->iVersion : 3;
  m.xClose = Close;
  m.xRead = Read;
  m.xWrite = Write;
  m.xTruncate = Truncate;
  m.xSync = Sync;
  m.xFileSize = FileSize;
  m.xLock = Lock;
  m.xUnlock = Unlock;
  m.xCheckReservedLock = CheckReservedLock;
  m.xFileControl = FileControl;
  m.xSectorSize = SectorSize;
  m.xDeviceCharacteristics = DeviceCharacteristics;
  if (m.iVersion >= 2) {
    m.xShmMap = ShmMap;
    m.xShmLock = ShmLock;
    m.xShmBarrier = ShmBarrier;
    m.xShmUnmap = ShmUnmap;
  }
  if (m.iVersion >= 3) {
    m.xFetch = Fetch;
    m.xUnfetch = Unfetch;
  }
  return m;
}

const sqlite3_io_methods* MethodsOfVersion(int version) {
  static sqlite3_io_methods v1, v2, v3;
  static std::once_flag made;
  std::call_once(made, [] {
    sqlite3_io_methods real{};
    real.iVersion = 1;
    v1 = MethodsFor(&real);
    real.iVersion = 2;
    v2 = MethodsFor(&real);
    real.iVersion = 3;
    v3 = MethodsFor(&real);
  });
  return version <= 1 ? &v1 : version == 2 ? &v2 : &v3;
}

int Open(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags) {
  GatherFile* f = new (file) GatherFile{};
  f->base.pMethods = nullptr;
  f->real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(file) + RealOffset());
  f->wal = (flags & SQLITE_OPEN_WAL) != 0;
  const int rc = g_real->xOpen(g_real, name, f->real, flags, outFlags);
  if (rc != SQLITE_OK || !f->real->pMethods) {
    // SQLite calls no method of a file that failed to open (its methods are null).
    if (f->real->pMethods) f->real->pMethods->xClose(f->real);
    f->~GatherFile();
    return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
  }
  f->base.pMethods = MethodsOfVersion(f->real->pMethods->iVersion);
  return SQLITE_OK;
}

int Delete(sqlite3_vfs*, const char* name, int syncDir) { return g_real->xDelete(g_real, name, syncDir); }
int Access(sqlite3_vfs*, const char* name, int flags, int* out) { return g_real->xAccess(g_real, name, flags, out); }
int FullPathname(sqlite3_vfs*, const char* name, int size, char* out) {
  return g_real->xFullPathname(g_real, name, size, out);
}
void* DlOpen(sqlite3_vfs*, const char* name) { return g_real->xDlOpen(g_real, name); }
void DlError(sqlite3_vfs*, int size, char* out) { g_real->xDlError(g_real, size, out); }
void (*DlSym(sqlite3_vfs*, void* handle, const char* symbol))(void) { return g_real->xDlSym(g_real, handle, symbol); }
void DlClose(sqlite3_vfs*, void* handle) { g_real->xDlClose(g_real, handle); }
int Randomness(sqlite3_vfs*, int size, char* out) { return g_real->xRandomness(g_real, size, out); }
int Sleep(sqlite3_vfs*, int micros) { return g_real->xSleep(g_real, micros); }
int CurrentTime(sqlite3_vfs*, double* out) { return g_real->xCurrentTime(g_real, out); }
int GetLastError(sqlite3_vfs*, int size, char* out) { return g_real->xGetLastError(g_real, size, out); }
int CurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out) { return g_real->xCurrentTimeInt64(g_real, out); }

}  // namespace

const char* GatheringVfs() {
  static const char* name = []() -> const char* {
    g_real = sqlite3_vfs_find(nullptr);
    if (!g_real || g_real->iVersion < 2) return nullptr;
    static sqlite3_vfs vfs{};
    vfs.iVersion = 2;
    vfs.szOsFile = static_cast<int>(RealOffset()) + g_real->szOsFile;
    vfs.mxPathname = g_real->mxPathname;
    vfs.zName = kVfsName;
    vfs.xOpen = Open;
    vfs.xDelete = Delete;
    vfs.xAccess = Access;
    vfs.xFullPathname = FullPathname;
    vfs.xDlOpen = DlOpen;
    vfs.xDlError = DlError;
    vfs.xDlSym = DlSym;
    vfs.xDlClose = DlClose;
    vfs.xRandomness = Randomness;
    vfs.xSleep = Sleep;
    vfs.xCurrentTime = CurrentTime;
    vfs.xGetLastError = GetLastError;
    vfs.xCurrentTimeInt64 = CurrentTimeInt64;
    return sqlite3_vfs_register(&vfs, 0) == SQLITE_OK ? kVfsName : nullptr;
  }();
  return name;
}

}  // namespace orb::win32::db
