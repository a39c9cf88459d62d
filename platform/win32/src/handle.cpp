#include "win32/handle.h"

#include <mutex>
#include <unordered_map>

#include "win32/error.h"

namespace orb::win32 {
namespace {

struct HandleTable {
  std::mutex lock;
  std::unordered_map<UINT_PTR, std::shared_ptr<Object>> objects;
  // Handle values are multiples of 4 as on Windows, never 0 and never
  // INVALID_HANDLE_VALUE; they are not reused soon after closing.
  UINT_PTR next = 0x100;
};

HandleTable& Table() {
  static HandleTable* table = new HandleTable;  // lives until exit, never destroyed under a late user
  return *table;
}

}  // namespace

HANDLE InsertHandle(std::shared_ptr<Object> object) {
  if (!object) return nullptr;
  HandleTable& t = Table();
  std::lock_guard lk(t.lock);
  UINT_PTR value;
  do {
    value = t.next;
    t.next += 4;
    if (t.next >= (static_cast<UINT_PTR>(1) << 30)) t.next = 0x100;
  } while (t.objects.count(value));
  t.objects.emplace(value, std::move(object));
  return reinterpret_cast<HANDLE>(value);
}

std::shared_ptr<Object> LookupHandle(HANDLE h) {
  HandleTable& t = Table();
  std::lock_guard lk(t.lock);
  auto it = t.objects.find(reinterpret_cast<UINT_PTR>(h));
  if (it == t.objects.end()) return nullptr;
  return it->second;
}

bool RemoveHandle(HANDLE h) {
  std::shared_ptr<Object> dropped;  // destroyed outside the table lock
  HandleTable& t = Table();
  std::lock_guard lk(t.lock);
  auto it = t.objects.find(reinterpret_cast<UINT_PTR>(h));
  if (it == t.objects.end()) return false;
  dropped = std::move(it->second);
  t.objects.erase(it);
  return true;
}

}  // namespace orb::win32

extern "C" BOOL CloseHandle(HANDLE h) {
  if (!orb::win32::RemoveHandle(h)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

extern "C" BOOL DuplicateHandleInProcess(HANDLE source, HANDLE* target) {
  auto o = orb::win32::LookupHandle(source);
  if (!o || !target) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *target = orb::win32::InsertHandle(std::move(o));
  return TRUE;
}
