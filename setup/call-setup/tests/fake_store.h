// A board object store kept by a test in place of the host-API driver's:
// profiles and stacks per card, every request noted in order, and a request
// code that can be made to fail.
#pragma once

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "callsetup/stacks.h"
#include "gt4api/wire.h"
#include "win32/error.h"

namespace cstest {

struct FakeStore {
  struct Card {
    std::map<std::string, std::vector<BYTE>> profiles;  // whole records
    std::map<std::string, std::string> stacks;          // name -> definition
  };
  std::map<DWORD, Card> cards;
  std::vector<std::string> log;  // "code name"
  DWORD failCode = 0;
  DWORD failStatus = 0x200002BE;
  bool refuseOpen = false;

  static FakeStore*& Current() {
    static FakeStore* current = nullptr;
    return current;
  }

  static std::string NameOf(const void* data, size_t limit) {
    const char* c = static_cast<const char*>(data);
    std::string s(c, strnlen(c, limit));
    const size_t equal = s.find('=');
    return equal == std::string::npos ? s : s.substr(0, equal);
  }

  BOOL Request(DWORD card, DWORD code, void* data, DWORD size, DWORD* returned) {
    const std::string name = NameOf(data, code == CS_WRITE_STACK || (code & 0xFFFF) == 0x200 ? size : 16);
    char entry[64];
    std::snprintf(entry, sizeof entry, "%X %s", static_cast<unsigned>(code), name.c_str());
    log.push_back(entry);
    auto fail = [](DWORD status) {
      SetLastError(status);
      return FALSE;
    };
    if (code == failCode) return fail(failStatus);
    Card& c = cards[card];
    const bool addOnly = (code & 0x10000) != 0;
    switch (code & 0xFFFF) {
      case 0x201: {
        auto it = c.stacks.find(name);
        if (it == c.stacks.end()) return fail(GT4_ERR_DATA_NOT_FOUND);
        std::memset(data, 0, size);
        std::memcpy(data, it->second.c_str(), std::min<size_t>(it->second.size(), size - 1));
        if (returned) *returned = static_cast<DWORD>(it->second.size() + 1);
        return TRUE;
      }
      case 0x101: {
        auto it = c.profiles.find(name);
        if (it == c.profiles.end()) return fail(GT4_ERR_DATA_NOT_FOUND);
        std::memcpy(data, it->second.data(), std::min<size_t>(it->second.size(), size));
        if (returned) *returned = static_cast<DWORD>(it->second.size());
        return TRUE;
      }
      case 0x100:
        if (addOnly && c.profiles.count(name)) return fail(GT4_ERR_DATA_ALREADY_EXIST);
        c.profiles[name].assign(static_cast<BYTE*>(data), static_cast<BYTE*>(data) + size);
        return TRUE;
      case 0x200:
        if (addOnly && c.stacks.count(name)) return fail(GT4_ERR_DATA_ALREADY_EXIST);
        c.stacks[name] = std::string(static_cast<char*>(data), strnlen(static_cast<char*>(data), size));
        return TRUE;
      case 0x102:
        return c.profiles.erase(name) ? TRUE : fail(GT4_ERR_DATA_NOT_FOUND);
      case 0x202:
        return c.stacks.erase(name) ? TRUE : fail(GT4_ERR_DATA_NOT_FOUND);
      case 0x104:
      case 0x204:
        return TRUE;
      default:
        return fail(ERROR_INVALID_PARAMETER);
    }
  }

  // A profile record: the name, the module id, then the tag list.
  void PutProfile(DWORD card, const std::string& name, const std::vector<BYTE>& tags, WORD module = 0x0010) {
    std::vector<BYTE> r(CS_PROFILE_HEAD, 0);
    std::memcpy(r.data(), name.c_str(), name.size());
    r[22] = static_cast<BYTE>(module >> 8);
    r[23] = static_cast<BYTE>(module);
    r.insert(r.end(), tags.begin(), tags.end());
    cards[card].profiles[name] = r;
  }
  std::vector<BYTE> Tags(DWORD card, const std::string& name) {
    const std::vector<BYTE>& r = cards[card].profiles.at(name);
    return std::vector<BYTE>(r.begin() + CS_PROFILE_HEAD, r.end());
  }
};

inline GT4_HANDLE FakeOpen() {
  FakeStore* s = FakeStore::Current();
  if (s == nullptr || s->refuseOpen) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  return reinterpret_cast<GT4_HANDLE>(s);
}
inline void FakeClose(GT4_HANDLE) {}
inline BOOL FakeRequest(GT4_HANDLE client, DWORD card, DWORD code, void* data, DWORD size, DWORD* returned) {
  return reinterpret_cast<FakeStore*>(client)->Request(card, code, data, size, returned);
}
inline const CS_STORE_OPS kFakeOps = {FakeOpen, FakeClose, FakeRequest};

// The fake store in use for the life of the object.
struct UseFakeStore {
  FakeStore store;
  const CS_STORE_OPS* before;
  UseFakeStore() : before(CSSetStoreOps(&kFakeOps)) { FakeStore::Current() = &store; }
  ~UseFakeStore() {
    CSSetStoreOps(before);
    FakeStore::Current() = nullptr;
  }
};

}  // namespace cstest
