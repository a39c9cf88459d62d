#include "hostapi/store.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bytes/bytes.h"
#include "hostapi/gt4device.h"
#include "internal.h"
#include "runtime/locks.h"
#include "runtime/primcodes.h"
#include "win32/clock.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"

namespace orb::gt4 {
namespace {

constexpr ULONG kAdapterCount = 8;
constexpr const char* kKindKeys[4] = {nullptr, "Profiles", "Stacks", "SVRParameters"};
constexpr ULONG kMaxPasses = 4;

std::string Root() {
  std::string root = StoreRoot();
  return root.empty() ? kDefaultStoreRoot : root;
}

// Guards the registry work of one entry (values written together, read
// together); board exchanges run outside it.
FAST_MUTEX* StoreMutex() {
  static FAST_MUTEX m = [] {
    FAST_MUTEX f;
    ExInitializeFastMutex(&f);
    return f;
  }();
  return &m;
}

// One load of an adapter's store at a time: a load deletes its names on
// the board and adds them again, and a second load of the same names in
// between would find its names refused as already there (a setup's load
// while the adapter's automatic load runs). Taken before the store lock,
// for an adapter the store knows.
FAST_MUTEX* LoadMutex(ULONG adapter) {
  static FAST_MUTEX m[kAdapterCount];
  static const bool ready = [] {
    for (FAST_MUTEX& f : m) ExInitializeFastMutex(&f);
    return true;
  }();
  (void)ready;
  return &m[adapter];
}

using Key = orb::registry::ScopedKey;

bool NameChar(UCHAR c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

// A name of 1 to 15 name characters at p, ended within 16 bytes (and within
// avail) by end. Empty string when it is not one.
std::string NameAt(const UCHAR* p, ULONG avail, UCHAR end) {
  ULONG limit = avail < kNameSlot ? avail : kNameSlot;
  for (ULONG i = 0; i < limit; ++i) {
    if (p[i] == end) return i == 0 ? std::string() : std::string(reinterpret_cast<const char*>(p), i);
    if (!NameChar(p[i])) return {};
  }
  return {};
}

// ---- registry -------------------------------------------------------------------

ULONG OpenKind(ULONG adapter, ULONG kind, bool create, Key& kindKey) {
  Key card;
  if (adapter >= kAdapterCount ||
      orb::registry::OpenKernelKey(Root() + "\\Card" + std::to_string(adapter), KEY_ALL_ACCESS, false,
                                   card.Receive()) != 0) {
    return GT4_ERR_BAD_ADAPTER;
  }
  if (kind < 1 || kind > 3) return GT4_ERR_INVALID_PARAM;
  if (kindKey.Open(card.get(), kKindKeys[kind], KEY_ALL_ACCESS) == ERROR_SUCCESS) return GT4_OK;
  if (!create) return GT4_ERR_DATA_NOT_FOUND;
  if (kindKey.Create(card.get(), kKindKeys[kind]) != ERROR_SUCCESS) return GT4_ERR_DATA_CREATE_KEY;
  return GT4_OK;
}

ULONG QueryValue(HKEY key, const char* name, DWORD type, std::vector<UCHAR>& out) {
  DWORD t = 0, size = 0;
  LONG r = RegQueryValueExA(key, name, nullptr, &t, nullptr, &size);
  if (r == ERROR_FILE_NOT_FOUND) return GT4_ERR_DATA_VALUE_NOT_FOUND;
  if (r != ERROR_SUCCESS) return GT4_ERR_DATA_READ_VALUE;
  if (t != type || (type == REG_DWORD && size != 4)) return GT4_ERR_DATA_VALUE_TYPE;
  out.assign(size, 0);
  if (size && RegQueryValueExA(key, name, nullptr, &t, out.data(), &size) != ERROR_SUCCESS) {
    return GT4_ERR_DATA_READ_VALUE;
  }
  out.resize(size);
  return GT4_OK;
}

ULONG QueryDword(HKEY key, const char* name, ULONG& value) {
  std::vector<UCHAR> v;
  ULONG st = QueryValue(key, name, REG_DWORD, v);
  if (st == GT4_OK) value = bytes::GetLe32(v.data());
  return st;
}

// A text value without its terminator.
ULONG QueryText(HKEY key, const char* name, std::string& text) {
  std::vector<UCHAR> v;
  ULONG st = QueryValue(key, name, REG_SZ, v);
  if (st != GT4_OK) return st;
  size_t n = 0;
  while (n < v.size() && v[n] != 0) ++n;
  text.assign(reinterpret_cast<const char*>(v.data()), n);
  return GT4_OK;
}

bool SetValue(HKEY key, const char* name, DWORD type, const void* data, size_t size) {
  return RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), static_cast<DWORD>(size)) == ERROR_SUCCESS;
}
bool SetDword(HKEY key, const char* name, ULONG v) { return SetValue(key, name, REG_DWORD, &v, 4); }

ULONG AutoLoadFromFlags(ULONG flags) {
  return ((flags & kStoreNoAutoLoad) ? 0u : 1u) | ((flags & kStoreMarkLoad) ? 2u : 0u);
}

// One stored object as read back.
struct Entry {
  std::vector<UCHAR> record;  // the object record (with or without header)
  ULONG loadStatus = 0;
  ULONG autoLoad = 1;  // a missing value counts as the defaults
};

// Reads an entry's object record; header false gives the value alone.
ULONG ReadEntry(HKEY kindKey, ULONG kind, const std::string& name, bool header, Entry& e) {
  Key k;
  if (k.Open(kindKey, name, KEY_READ) != ERROR_SUCCESS) {
    return GT4_ERR_DATA_NOT_FOUND;
  }
  ULONG st = QueryDword(k.get(), "LoadStatus", e.loadStatus);
  if (st != GT4_OK) return st;
  ULONG autoLoad = 0;
  st = QueryDword(k.get(), "AutoLoad", autoLoad);
  if (st == GT4_OK) {
    e.autoLoad = autoLoad;
  } else if (st != GT4_ERR_DATA_VALUE_NOT_FOUND) {
    return st;
  }
  e.record.clear();
  if (kind == kKindStacks) {
    std::string def;
    st = QueryText(k.get(), "Definition", def);
    if (st != GT4_OK) return st;
    std::string text = header ? name + "=" + def : def;
    e.record.assign(text.begin(), text.end());
    e.record.push_back(0);
    return GT4_OK;
  }
  std::vector<UCHAR> tlv;
  st = QueryValue(k.get(), "TLVData", REG_BINARY, tlv);
  if (st != GT4_OK) return st;
  if (!header) {
    e.record = std::move(tlv);
    return GT4_OK;
  }
  ULONG module = 0;
  st = QueryDword(k.get(), "ModuleRef", module);
  if (st != GT4_OK) return st;
  ULONG size = kind == kKindProfiles ? kProfileHeader : kSvrParamHeader;
  e.record.assign(size, 0);
  std::memcpy(e.record.data(), name.data(), name.size());
  if (kind == kKindProfiles) {
    ULONG mode = 0;
    st = QueryDword(k.get(), "Mode", mode);
    if (st != GT4_OK) return st;
    bytes::PutBe16(&e.record[22], static_cast<USHORT>(module));
    bytes::PutBe16(&e.record[24], static_cast<USHORT>(mode));
  } else {
    e.record[16] = static_cast<UCHAR>(module);
  }
  e.record.insert(e.record.end(), tlv.begin(), tlv.end());
  return GT4_OK;
}

// Records a load's outcome in an entry that still exists (never recreates it).
void SetLoadStatus(ULONG adapter, ULONG kind, const std::string& name, ULONG status) {
  rtm::FastMutexLock lock(StoreMutex());
  Key kindKey, k;
  if (OpenKind(adapter, kind, false, kindKey) != GT4_OK) return;
  if (k.Open(kindKey.get(), name, KEY_ALL_ACCESS) != ERROR_SUCCESS) {
    return;
  }
  SetDword(k.get(), "LoadStatus", status);
}

// Names of the kind's entries, in the registry's order.
ULONG ListNames(HKEY kindKey, std::vector<std::string>& names) {
  for (DWORD i = 0;; ++i) {
    char name[260];
    DWORD chars = sizeof name;
    LONG r = RegEnumKeyExA(kindKey, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) return GT4_OK;
    if (r != ERROR_SUCCESS) return GT4_ERR_DATA_LIST;
    names.emplace_back(name, chars);
  }
}

// ---- talking to the board -------------------------------------------------------

struct Answer {
  ULONG result = GT4_TIME_OUT;  // GT4_OK when an answer was taken
  USHORT code = 0;
  USHORT session = 0;  // in the client's numbering
  UCHAR param[8] = {};
  UCHAR firstData[2] = {};
  ULONG dataLength = 0;
};

USHORT AnswerCode(USHORT request) {
  switch (request) {
    case MGR_OPEN_USER:
    case MGR_CLOSE_USER:
    case SVR_OPEN_USER:
    case SVR_CLOSE_USER: return request;
    default: return static_cast<USHORT>(request + 1);  // the manager's name services
  }
}

// Whether a primitive answers the request: its own answer, the manager's
// refusal of it, or a refused server request.
bool Answers(USHORT request, const Answer& a) {
  if (a.code == AnswerCode(request)) return true;
  if (a.code == MGR_USER_ERR) return bytes::GetBe16(a.param) == request;
  return (request & 0xFF00) == 0x7E00 && a.code == (request | ERR_BIT);
}

// The encoded refusal of MGR_USER_ERR, as LoadStatus and answers carry it.
ULONG Refusal(const Answer& a) {
  return 0x80000000u + (static_cast<ULONG>(bytes::GetBe16(a.param + 2)) << 16) + bytes::GetBe16(a.param + 4);
}

// One store operation's link to a board: an internal client in signal mode
// with one board session (its session 0).
class Link {
 public:
  Link() { KeInitializeEvent(&signal_, SynchronizationEvent, FALSE); }
  ~Link() { internal::CloseSignalClient(h_); }
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  [[nodiscard]] ULONG Register() { return internal::RegisterSignalClient(h_, &signal_); }
  bool BoardClosed() const { return closed_; }

  // Opens the board session: GT4_OK, or GT4_ERR_BAD_ADAPTER.
  [[nodiscard]] ULONG Open(ULONG adapter) {
    const auto data = MgrOpenUserData(adapter);
    Answer a = Exchange(MGR_OPEN_USER, nullptr, adapter ? data.data() : nullptr, adapter ? 4 : 0);
    return a.result == GT4_OK && a.code == MGR_USER_OPENED ? GT4_OK : GT4_ERR_BAD_ADAPTER;
  }

  // Sends one primitive on the session and waits for its answer. What is
  // queued before the request goes is read and dropped first. The board
  // answers a session's requests in their order, so an answer that earlier
  // exchanges gave up on comes, if ever, before this one's: of the answers
  // that fit this request, the last is its own, known at once when as many
  // came as were owed before it, else when the wait ends. Once it is taken,
  // nothing is owed any more. Anything that answers some other request is
  // dropped. The board's MGR_USER_CLOSED ends the session and answers every
  // request from then on.
  Answer Exchange(USHORT code, const UCHAR param[8], const UCHAR* data, ULONG length, bool wait = true) {
    Answer a;
    Drain();
    if (closed_) return Closed();
    GT4_PRIM_DESC d{};
    d.Code = code;
    d.Session = 0;
    if (param) std::memcpy(d.Param, param, 8);
    d.Length = static_cast<USHORT>(length);
    d.Data = length ? const_cast<PUCHAR>(data) : nullptr;
    a.result = SendClientPrim(h_, d);
    if (a.result != GT4_OK || !wait) return a;
    auto alike = static_cast<size_t>(std::count(owed_.begin(), owed_.end(), code));
    Answer fits;
    bool have = false;
    std::uint64_t deadline = orb::clk::Now() + kStoreAnswerMs;
    for (;;) {
      Answer got;
      while (Take(got)) {
        if (Closes(got) && code != MGR_CLOSE_USER) closed_ = true;
        if (closed_) return Closed();
        if (!Answers(code, got)) {
          Owed(got);
          continue;
        }
        if (have) {
          // The one before answered a request that had given up.
          owed_.erase(std::find(owed_.begin(), owed_.end(), code));
          --alike;
        }
        fits = got;
        have = true;
        if (alike == 0) break;
      }
      if (have && alike == 0) break;
      std::uint64_t now = orb::clk::Now();
      if (now >= deadline) break;
      LARGE_INTEGER timeout;
      timeout.QuadPart = -static_cast<LONGLONG>(deadline - now) * 10000;
      NTSTATUS st = KeWaitForSingleObject(&signal_, Executive, KernelMode, FALSE, &timeout);
      if (st != STATUS_SUCCESS && st != STATUS_TIMEOUT) {
        if (have) break;
        a.result = GT4_ERR_HARD_FAILURE;
        owed_.push_back(code);
        return a;
      }
    }
    if (have) {
      owed_.clear();  // the answers still owed before it will not come
      return fits;
    }
    owed_.push_back(code);  // its answer, should it still come, is not for the next request
    a.result = GT4_TIME_OUT;
    return a;
  }

 private:
  static Answer Closed() {
    Answer a;
    a.result = GT4_OK;
    a.code = MGR_USER_CLOSED;
    return a;
  }

  // Reads the next whole primitive queued for the client.
  bool Take(Answer& a) {
    a = Answer{};
    bool first = true;
    for (;;) {
      UCHAR room[64];
      GT4_PRIM_DESC d{};
      d.Session = kNoSession;
      d.Length = sizeof room;
      d.Data = room;
      Request req{&d, nullptr, nullptr};
      if (RecvPrim(h_, req) != GT4_OK) return !first;
      if (first) {
        a.result = GT4_OK;
        a.code = d.Code;
        a.session = d.Session;
        std::memcpy(a.param, d.Param, 8);
        std::memcpy(a.firstData, room, d.Length >= 2 ? 2 : d.Length);
        first = false;
      }
      a.dataLength += d.Length;
      if ((d.Flags & (kFlagMoreBuffers | kFlagBufferContinues)) == 0) return true;
    }
  }

  // What is queued before a request is sent belongs to no request of ours but
  // may close the session or settle an answer still owed.
  void Drain() {
    Answer got;
    while (Take(got)) {
      if (Closes(got)) closed_ = true;
      Owed(got);
    }
  }

  static bool Closes(const Answer& a) { return a.code == MGR_USER_CLOSED && a.session == 0; }

  bool Owed(const Answer& a) {
    for (size_t i = 0; i < owed_.size(); ++i) {
      if (Answers(owed_[i], a)) {
        owed_.erase(owed_.begin() + static_cast<std::ptrdiff_t>(i));
        return true;
      }
    }
    return false;
  }

  Handle h_;
  KEVENT signal_;
  bool closed_ = false;
  std::vector<USHORT> owed_;
};

// ---- operations ----------------------------------------------------------------

struct StoreReq {
  GT4_MGR_REQUEST& rec;
  ULONG op() const { return rec.Request & 0xFF; }
  ULONG kind() const { return (rec.Request >> 8) & 0xFF; }
  ULONG flags() const { return rec.Request & kStoreFlagMask; }
};

ULONG Write(StoreReq& r, HKEY kindKey) {
  const UCHAR* d = r.rec.Data;
  ULONG size = r.rec.Size;
  ULONG kind = r.kind();
  std::string name;
  if (r.flags() & kStoreDisplayName) {
    // The entry's name in a 16-byte slot, then the display name filling the
    // rest of the area with its terminator.
    if (size <= kNameSlot || d[size - 1] != 0) return GT4_ERR_DATA_BAD_LENGTH;
    name = NameAt(d, size, 0);
    if (name.empty()) return GT4_ERR_DATA_BAD_NAME;
    std::string display(reinterpret_cast<const char*>(d + kNameSlot));
    if (display.size() + 1 != size - kNameSlot) return GT4_ERR_DATA_BAD_LENGTH;
    rtm::FastMutexLock lock(StoreMutex());
    Key k;
    if (k.Open(kindKey, name, KEY_ALL_ACCESS) != ERROR_SUCCESS) {
      return GT4_ERR_DATA_NOT_FOUND;
    }
    return SetValue(k.get(), "DisplayName", REG_SZ, display.c_str(), display.size() + 1) ? GT4_OK
                                                                                     : GT4_ERR_DATA_CREATE_VALUE;
  }
  std::string definition;
  if (kind == kKindStacks) {
    const UCHAR* end = static_cast<const UCHAR*>(std::memchr(d, 0, size));
    if (!end) return GT4_ERR_DATA_BAD_LENGTH;
    name = NameAt(d, static_cast<ULONG>(end - d), '=');
    if (name.empty()) return GT4_ERR_DATA_BAD_NAME;
    definition.assign(reinterpret_cast<const char*>(d) + name.size() + 1);
  } else {
    ULONG header = kind == kKindProfiles ? kProfileHeader : kSvrParamHeader;
    if (size < header) return GT4_ERR_DATA_BAD_LENGTH;
    name = NameAt(d, size, 0);
    if (name.empty()) return GT4_ERR_DATA_BAD_NAME;
  }

  rtm::FastMutexLock lock(StoreMutex());
  Key k;
  DWORD disposition = 0;
  if (r.flags() & kStoreExclusive) {
    Key existing;
    if (existing.Open(kindKey, name, KEY_READ) == ERROR_SUCCESS) return GT4_ERR_DATA_ALREADY_EXIST;
  }
  if (k.Create(kindKey, name, KEY_ALL_ACCESS, &disposition) != ERROR_SUCCESS) return GT4_ERR_DATA_CREATE_KEY;
  bool ok = true;
  if (kind == kKindStacks) {
    ok = SetValue(k.get(), "Definition", REG_SZ, definition.c_str(), definition.size() + 1);
  } else {
    ULONG header = kind == kKindProfiles ? kProfileHeader : kSvrParamHeader;
    ok = SetValue(k.get(), "TLVData", REG_BINARY, d + header, size - header);
    ok = ok && SetDword(k.get(), "ModuleRef", kind == kKindProfiles ? bytes::GetBe16(d + 22) : d[16]);
    if (kind == kKindProfiles) ok = ok && SetDword(k.get(), "Mode", bytes::GetBe16(d + 24));
  }
  ok = ok && SetDword(k.get(), "LoadStatus", kLoadStored);
  ok = ok && SetDword(k.get(), "AutoLoad", AutoLoadFromFlags(r.flags()));
  return ok ? GT4_OK : GT4_ERR_DATA_CREATE_VALUE;
}

ULONG Read(StoreReq& r, HKEY kindKey) {
  if (r.rec.Size <= 1) return GT4_ERR_DATA_BAD_LENGTH;
  std::string name = NameAt(r.rec.Data, r.rec.Size, 0);
  if (name.empty()) return GT4_ERR_DATA_BAD_NAME;
  Entry e;
  {
    rtm::FastMutexLock lock(StoreMutex());
    if (r.flags() & kStoreDisplayName) {
      Key k;
      if (k.Open(kindKey, name, KEY_READ) != ERROR_SUCCESS) {
        return GT4_ERR_DATA_NOT_FOUND;
      }
      std::string display;
      ULONG st = QueryText(k.get(), "DisplayName", display);
      if (st != GT4_OK) return st;
      st = QueryDword(k.get(), "LoadStatus", e.loadStatus);
      if (st != GT4_OK) return st;
      e.record.assign(display.begin(), display.end());
      e.record.push_back(0);
      ULONG autoLoad = 0;
      if (QueryDword(k.get(), "AutoLoad", autoLoad) == GT4_OK) e.autoLoad = autoLoad;
    } else {
      ULONG st = ReadEntry(kindKey, r.kind(), name, (r.flags() & kStoreInternal) == 0, e);
      if (st != GT4_OK) return st;
    }
  }
  r.rec.Request &= ~(kStoreNoAutoLoad | kStoreMarkLoad);
  if ((e.autoLoad & 1) == 0) r.rec.Request |= kStoreNoAutoLoad;
  if (e.autoLoad & 2) r.rec.Request |= kStoreMarkLoad;
  r.rec.Answer = e.loadStatus;
  r.rec.Returned = static_cast<ULONG>(e.record.size());
  if (e.record.size() > r.rec.Size) return GT4_ERR_DATA_BAD_LENGTH;
  // An empty value (a profile of its header alone, read without it) has no bytes to copy.
  if (!e.record.empty()) std::memcpy(r.rec.Data, e.record.data(), e.record.size());
  return GT4_OK;
}

ULONG List(StoreReq& r, HKEY kindKey) {
  std::vector<std::string> names;
  {
    rtm::FastMutexLock lock(StoreMutex());
    ULONG st = ListNames(kindKey, names);
    if (st != GT4_OK) return st;
  }
  if (names.empty()) return GT4_ERR_DATA_LIST_EMPTY;
  ULONG copied = 0;
  for (const auto& n : names) {
    if (n.size() >= kNameSlot) return GT4_ERR_DATA_BAD_NAME;
  }
  r.rec.Answer = static_cast<ULONG>(names.size());
  for (const auto& n : names) {
    if (!r.rec.Data || r.rec.Size - copied < kNameSlot) break;
    std::memset(r.rec.Data + copied, 0, kNameSlot);
    std::memcpy(r.rec.Data + copied, n.data(), n.size());
    copied += kNameSlot;
  }
  r.rec.Returned = copied;
  return GT4_OK;
}

ULONG Delete(StoreReq& r, HKEY kindKey) {
  std::string name = NameAt(r.rec.Data, r.rec.Size, 0);
  if (name.empty()) return GT4_ERR_DATA_BAD_NAME;
  if ((r.flags() & kStoreBoardNames) && r.kind() != kKindSvrParameters) {
    Link link;
    if (ULONG st = link.Register(); st != GT4_OK) return st;
    if (link.Open(r.rec.Adapter) != GT4_OK) {
      r.rec.Answer = GT4_ERR_BAD_ADAPTER;
    } else {
      UCHAR slot[kNameSlot] = {};
      std::memcpy(slot, name.data(), name.size());
      Answer a = link.Exchange(MGR_DELETE_NAME, nullptr, slot, kNameSlot);
      if (a.result != GT4_OK) {
        r.rec.Answer = a.result;
      } else if (a.code == MGR_NAME_DELETED) {
        r.rec.Answer = 0;
      } else if (a.code == MGR_USER_CLOSED) {
        r.rec.Answer = kLoadSessionClosed;
      } else if (a.code == MGR_USER_ERR) {
        r.rec.Answer = Refusal(a);
      }
    }
  }
  rtm::FastMutexLock lock(StoreMutex());
  Key k;
  if (k.Open(kindKey, name, KEY_READ) != ERROR_SUCCESS) {
    return GT4_ERR_DATA_NOT_FOUND;
  }
  k.Reset();
  return RegDeleteTreeA(kindKey, name.c_str()) == ERROR_SUCCESS ? GT4_OK : GT4_ERR_DATA_DELETE_KEY;
}

// ---- loading into the board ----------------------------------------------------

struct LoadItem {
  std::string name;
  ULONG outcome = GT4_OK;
  bool done = false;     // taken off the list
  bool skipped = false;  // not part of the automatic load
};

class Loader {
 public:
  Loader(StoreReq& r) : r_(r), kind_(r.kind()), whole_(r.rec.Data == nullptr) {}

  ULONG Run(HKEY kindKey) {
    orb::rtm::FastMutexLock one(LoadMutex(r_.rec.Adapter));  // the adapter was checked by OpenKind
    if (whole_) {
      std::vector<std::string> names;
      {
        rtm::FastMutexLock lock(StoreMutex());
        ULONG st = ListNames(kindKey, names);
        if (st != GT4_OK) return st;
      }
      if (names.empty()) return GT4_ERR_DATA_NOT_FOUND;
      for (auto& n : names) items_.push_back(LoadItem{n});
      MarkSkipped(kindKey);
    } else {
      for (ULONG at = 0; at + kNameSlot <= r_.rec.Size; at += kNameSlot) {
        items_.push_back(LoadItem{NameAt(r_.rec.Data + at, kNameSlot, 0)});
      }
    }
    Link link;
    if (ULONG st = link.Register(); st != GT4_OK) return st;
    ULONG st = Open(link);
    if (st == GT4_OK) st = Passes(link);
    if (kind_ == kKindSvrParameters && !link.BoardClosed()) link.Exchange(SVR_CLOSE_USER, nullptr, nullptr, 0);

    ULONG loaded = 0, considered = 0, result = GT4_OK;
    for (auto& it : items_) {
      if (it.skipped) continue;
      ++considered;
      if (it.outcome == GT4_OK) {
        ++loaded;
      } else {
        result = it.outcome;
      }
    }
    r_.rec.Answer = loaded << 16 | (considered & 0xFFFF);
    return st != GT4_OK ? st : result;
  }

 private:
  void MarkSkipped(HKEY kindKey) {
    rtm::FastMutexLock lock(StoreMutex());
    for (auto& it : items_) {
      Key k;
      ULONG autoLoad = 1;
      if (k.Open(kindKey, it.name, KEY_READ) == ERROR_SUCCESS) QueryDword(k.get(), "AutoLoad", autoLoad);
      it.skipped = (autoLoad & 1) == 0;
      it.done = it.skipped;
    }
  }

  ULONG Open(Link& link) {
    ULONG st = link.Open(r_.rec.Adapter);
    if (st == GT4_OK && kind_ == kKindSvrParameters) {
      Answer a = link.Exchange(SVR_OPEN_USER, nullptr, nullptr, 0);
      if (a.result != GT4_OK || a.code != SVR_USER_OPENED) {
        st = link.BoardClosed() ? GT4_ERR_BAD_ADAPTER : GT4_ERR_BAD_ANSWER;
      }
    }
    if (st != GT4_OK) StopFrom(0, st);
    return st;
  }

  ULONG Passes(Link& link) {
    for (ULONG pass = 0; pass < kMaxPasses; ++pass) {
      bool stayed = false;
      for (size_t i = 0; i < items_.size(); ++i) {
        LoadItem& it = items_[i];
        if (it.done) continue;
        ULONG stop = LoadOne(link, it, pass);
        if (stop != GT4_OK) {
          // An entry whose own outcome is recorded keeps it (done).
          StopFrom(i, stop);
          return stop;
        }
        if (!it.done) stayed = true;
      }
      if (!whole_ || !stayed) break;
    }
    return GT4_OK;
  }

  // Every entry not yet handled from first on gets the status that stopped
  // the load.
  void StopFrom(size_t first, ULONG status) {
    for (size_t i = first; i < items_.size(); ++i) {
      LoadItem& it = items_[i];
      if (it.skipped || it.done) continue;
      it.outcome = status;
      it.done = true;
      if (!it.name.empty()) SetLoadStatus(r_.rec.Adapter, kind_, it.name, status);
    }
  }

  // Loads one entry; returns non-zero when the whole load must stop.
  ULONG LoadOne(Link& link, LoadItem& it, ULONG pass) {
    it.done = true;
    if (it.name.empty()) {
      it.outcome = GT4_ERR_DATA_BAD_NAME;
      return StopOnFail(it);
    }
    Entry e;
    {
      rtm::FastMutexLock lock(StoreMutex());
      Key kindKey;
      ULONG st = OpenKind(r_.rec.Adapter, kind_, false, kindKey);
      if (st == GT4_OK) st = ReadEntry(kindKey.get(), kind_, it.name, true, e);
      if (st != GT4_OK) {
        it.outcome = st;
        return StopOnFail(it);
      }
    }
    PVOID sysBufData = nullptr;
    PVOID sysBuf = GetSysBuf(&sysBufData, static_cast<ULONG>(e.record.size()));
    if (!sysBuf) {
      it.done = false;
      return GT4_ERR_ALLOC;
    }
    std::memcpy(sysBufData, e.record.data(), e.record.size());
    const UCHAR* rec = static_cast<const UCHAR*>(sysBufData);
    ULONG size = static_cast<ULONG>(e.record.size());
    ULONG loadedStatus = !whole_ && (e.autoLoad & 2) ? kLoadLoadedMarked : kLoadLoaded;

    if (kind_ == kKindSvrParameters) {
      UCHAR param[8] = {rec[16]};
      Answer a = link.Exchange(SVR_PARAMETERS, param, rec + kSvrParamHeader, size - kSvrParamHeader, false);
      FreeSysBuf(sysBuf);
      it.outcome = a.result;
      SetLoadStatus(r_.rec.Adapter, kind_, it.name, a.result == GT4_OK ? loadedStatus : a.result);
      return StopOnFail(it);
    }
    if (pass == 0 && (r_.flags() & kStoreBoardNames)) {
      UCHAR slot[kNameSlot] = {};
      std::memcpy(slot, it.name.data(), it.name.size());
      link.Exchange(MGR_DELETE_NAME, nullptr, slot, kNameSlot);
    }
    USHORT code = kind_ == kKindProfiles ? MGR_ADD_PROFILE : MGR_ADD_PROFILE_STACK;
    Answer a = link.Exchange(code, nullptr, rec, size);
    FreeSysBuf(sysBuf);
    if (a.result != GT4_OK) {
      it.outcome = a.result;  // no answer: LoadStatus stays as it was
      return StopOnFail(it);
    }
    if (a.code == MGR_USER_CLOSED) {
      SetLoadStatus(r_.rec.Adapter, kind_, it.name, kLoadSessionClosed);
      it.outcome = GT4_ERR_BAD_ADAPTER;
      return GT4_ERR_BAD_ADAPTER;
    }
    if (a.code == MGR_USER_ERR) {
      SetLoadStatus(r_.rec.Adapter, kind_, it.name, Refusal(a));
      it.outcome = GT4_ERR_DATA_LOAD_MGR_ERR;
      // A stack may name a stack stored after it: it is tried again in the next pass.
      if (whole_ && kind_ == kKindStacks && bytes::GetBe16(a.param + 2) == MGR_ERR_UNKNOWN_NAME) it.done = false;
      return StopOnFail(it);
    }
    it.outcome = GT4_OK;
    SetLoadStatus(r_.rec.Adapter, kind_, it.name, loadedStatus);
    return GT4_OK;
  }

  ULONG StopOnFail(const LoadItem& it) {
    return it.outcome != GT4_OK && (r_.flags() & kStoreStopOnFail) ? it.outcome : GT4_OK;
  }

  StoreReq& r_;
  ULONG kind_;
  bool whole_;
  std::vector<LoadItem> items_;
};

ULONG Serve(GT4_MGR_REQUEST& rec) {
  StoreReq r{rec};
  ULONG op = r.op();
  bool countOnly = op == kStoreList && r.flags() == kStoreInternal;
  if (rec.Data && rec.Size == 0) return GT4_ERR_REQUEST;
  if (!rec.Data && op != kStoreLoad && !countOnly) return GT4_ERR_REQUEST;
  if (op == kStoreLoad && !rec.Data) rec.Size = 0;
  if (countOnly && !rec.Data) rec.Size = 0;
  if (op > kStoreLoad) {
    // The adapter still comes first.
    Key probe;
    ULONG st = OpenKind(rec.Adapter, 1, false, probe);
    return st == GT4_ERR_BAD_ADAPTER ? st : GT4_ERR_INVALID_PARAM;
  }
  Key kindKey;
  ULONG st;
  {
    rtm::FastMutexLock lock(StoreMutex());
    st = OpenKind(rec.Adapter, r.kind(), op == kStoreWrite, kindKey);
  }
  if (st == GT4_ERR_DATA_NOT_FOUND && op == kStoreList) return GT4_ERR_DATA_LIST_EMPTY;
  if (st != GT4_OK) return st;
  // The record comes last: a list of names holds at least one slot.
  if (op == kStoreLoad && rec.Data && rec.Size < kNameSlot) return GT4_ERR_DATA_BAD_LENGTH;
  switch (op) {
    case kStoreWrite: return Write(r, kindKey.get());
    case kStoreRead: return Read(r, kindKey.get());
    case kStoreDelete: return Delete(r, kindKey.get());
    case kStoreList: return List(r, kindKey.get());
    default: return Loader(r).Run(kindKey.get());
  }
}

}  // namespace

void InstallStore() {
  SetStoreHandler(StoreRequest);
  SetAutoLoader(AutoLoadStore);
}

ULONG StoreRequest(GT4_MGR_REQUEST& rec) {
  rec.Answer = 0;
  rec.Returned = 0;
  return rec.Status = Serve(rec);
}

ULONG AutoLoadStore(ULONG adapter) {
  static const ULONG kRequests[] = {kStoreLoad | kKindSvrParameters << 8,
                                    kStoreLoad | kKindProfiles << 8 | kStoreBoardNames,
                                    kStoreLoad | kKindStacks << 8 | kStoreBoardNames};
  ULONG last = GT4_OK;
  for (ULONG request : kRequests) {
    GT4_MGR_REQUEST rec{};
    rec.Adapter = adapter;
    rec.Request = request;
    last = StoreRequest(rec);
    if (last == GT4_ERR_TOO_MANY) orb::rtm::PrintStatus("[AutoLoad] no client record for the load: ", last);
    if (last == GT4_ERR_BAD_ADAPTER || last == GT4_ERR_TOO_MANY) return last;
  }
  return last;
}

}  // namespace orb::gt4
