#include "setuplib/inst.h"

#include <signal.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <new>
#include <string>

#include "win32/win32.h"

namespace {

std::mutex gLock;
// The open handles (under gLock): made with the first open and freed with
// the last close, so that a library holding this code leaves nothing
// behind when it is unloaded, and nothing is destroyed under a close that
// runs at the process's end.
std::set<INST_HANDLE>* gOpen = nullptr;
void Remember(INST_HANDLE h) {
  if (gOpen == nullptr) gOpen = new std::set<INST_HANDLE>;
  gOpen->insert(h);
}
bool Known(INST_HANDLE h) { return gOpen != nullptr && gOpen->count(h) != 0; }
void Forget(INST_HANDLE h) {
  if (gOpen == nullptr) return;
  gOpen->erase(h);
  if (gOpen->empty()) {
    delete gOpen;
    gOpen = nullptr;
  }
}
void (*gActivator)(DWORD, DWORD) = nullptr;

// A slot whose process has ended is free again: a process that dies never
// keeps the name from the others.
bool ProcessEnded(DWORD pid) { return pid != 0 && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH; }

class Guard {
 public:
  explicit Guard(INST_HANDLE h) : h_(h) {
    const DWORD r = WaitForSingleObject(h_->mutex, INFINITE);
    (void)r;  // WAIT_ABANDONED: the last holder died; the table is checked below
    INST_TABLE* t = h_->table;
    for (INST_SLOT& s : t->slots) {
      if (ProcessEnded(s.processId)) {
        s = INST_SLOT{};
        if (t->used > 0) --t->used;
      }
    }
  }
  ~Guard() { ReleaseMutex(h_->mutex); }

 private:
  INST_HANDLE h_;
};

bool Find(INST_HANDLE h, DWORD* slot, int mode) {
  const DWORD self = GetCurrentProcessId();
  INST_TABLE* t = h->table;
  LONG freeSlot = -1;
  for (DWORD i = 0; i < INST_SLOTS; ++i) {
    const DWORD pid = t->slots[i].processId;
    if (mode == INST_FIND_ANY ? pid != 0 : pid == self) {
      *slot = i;
      return true;
    }
    if (pid == 0 && freeSlot < 0) freeSlot = static_cast<LONG>(i);
  }
  if (mode == INST_FIND_OWN_OR_FREE && freeSlot >= 0) {
    *slot = static_cast<DWORD>(freeSlot);
    return true;
  }
  *slot = INST_SLOTS;
  return false;
}

BOOL ClaimLocked(INST_HANDLE h, DWORD window) {
  DWORD slot = 0;
  if (!Find(h, &slot, INST_FIND_OWN_OR_FREE)) return FALSE;
  INST_SLOT& s = h->table->slots[slot];
  if (s.processId == 0) {
    s.processId = GetCurrentProcessId();
    ++h->table->used;
  }
  s.threadId = GetCurrentThreadId();
  s.window = window;
  h->slot = static_cast<LONG>(slot);
  return TRUE;
}

BOOL ReleaseLocked(INST_HANDLE h) {
  DWORD slot = 0;
  if (!Find(h, &slot, INST_FIND_OWN)) return FALSE;
  h->table->slots[slot] = INST_SLOT{};
  if (h->table->used > 0) --h->table->used;
  h->slot = -1;
  return TRUE;
}

void CloseParts(INST_HANDLE h) {
  if (h->table) UnmapViewOfFile(h->table);
  if (h->mapping) CloseHandle(h->mapping);
  if (h->mutex) CloseHandle(h->mutex);
}

}  // namespace

INST_HANDLE INSTOpen(const char* name) {
  if (name == nullptr || name[0] == '\0') {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  auto* h = new INST_HANDLE_REC{nullptr, nullptr, nullptr, -1};
  const std::string mem = std::string("CVMEM_") + name;
  const std::string mux = std::string("CVMUX_") + name;
  DWORD error = 0;
  h->mapping = CreateFileMapping(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, INST_TABLE_SIZE, mem.c_str());
  if (h->mapping == nullptr) {
    error = GetLastError();
  } else {
    // A new table starts zeroed, as every new mapping does; clearing it here
    // would wipe a claim another process made since the mapping was created.
    h->table = static_cast<INST_TABLE*>(MapViewOfFile(h->mapping, FILE_MAP_WRITE, 0, 0, 0));
    if (h->table == nullptr) {
      error = GetLastError();
    } else {
      h->mutex = CreateMutex(nullptr, FALSE, mux.c_str());
      if (h->mutex == nullptr) error = GetLastError();
    }
  }
  if (error != 0) {
    CloseParts(h);
    delete h;
    SetLastError(error);
    return nullptr;
  }
  std::lock_guard lk(gLock);
  Remember(h);
  return h;
}

BOOL INSTIsValid(INST_HANDLE h) {
  std::lock_guard lk(gLock);
  if (h == nullptr || !Known(h) || !h->mapping || !h->table || !h->mutex) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}

BOOL INSTClose(INST_HANDLE h) {
  if (!INSTIsValid(h)) return FALSE;
  {
    Guard g(h);
    ReleaseLocked(h);
  }
  {
    std::lock_guard lk(gLock);
    Forget(h);
  }
  CloseParts(h);
  delete h;
  return TRUE;
}

BOOL INSTFindSlot(INST_HANDLE h, DWORD* slot, int mode) {
  DWORD dummy = 0;
  if (slot == nullptr) slot = &dummy;
  *slot = INST_SLOTS;
  if (!INSTIsValid(h)) return FALSE;
  Guard g(h);
  return Find(h, slot, mode) ? TRUE : FALSE;
}

BOOL INSTQueryHolder(INST_HANDLE h, DWORD* processId, DWORD* window) {
  if (!INSTIsValid(h)) return FALSE;
  Guard g(h);
  DWORD slot = 0;
  if (!Find(h, &slot, INST_FIND_ANY)) return FALSE;
  if (processId) *processId = h->table->slots[slot].processId;
  if (window) *window = h->table->slots[slot].window;
  return TRUE;
}

BOOL INSTClaim(INST_HANDLE h, DWORD window) {
  if (!INSTIsValid(h)) return FALSE;
  Guard g(h);
  return ClaimLocked(h, window);
}

BOOL INSTRelease(INST_HANDLE h) {
  if (!INSTIsValid(h)) return FALSE;
  Guard g(h);
  return ReleaseLocked(h);
}

BOOL INSTActivateOther(INST_HANDLE h, BOOL claim, BOOL activate, DWORD window) {
  if (!INSTIsValid(h)) return FALSE;
  Guard g(h);
  DWORD slot = 0;
  const bool held = Find(h, &slot, INST_FIND_ANY);
  if (!claim && !activate) return held;
  if (claim && !activate && ClaimLocked(h, window)) return FALSE;
  const DWORD holder = held ? h->table->slots[slot].processId : 0;
  const DWORD holderWindow = held ? h->table->slots[slot].window : 0;
  if (held && holderWindow != 0) {
    if (gActivator) gActivator(holder, holderWindow);
    return TRUE;
  }
  // A holder that registered no window (the applet registers none) still
  // comes to the front: its process's front window.
  if (held && gActivator) gActivator(holder, 0);
  if (claim) ClaimLocked(h, window);
  return held;
}

void INSTSetActivator(void (*bringToFront)(DWORD processId, DWORD window)) { gActivator = bringToFront; }
