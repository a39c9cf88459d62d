#include "setuplib/lists.h"

#include "win32/memory.h"

#include <cstring>

void* LSTAppend(LST_LINK** head, std::size_t size) {
  if (head == nullptr || size < sizeof(LST_LINK)) return nullptr;
  auto* rec = static_cast<LST_LINK*>(LocalAlloc(LPTR, size));
  if (rec == nullptr) return nullptr;
  if (*head == nullptr) {
    *head = rec;
    return rec;
  }
  LST_LINK* last = *head;
  while (last->next) last = last->next;
  last->next = rec;
  rec->prev = last;
  return rec;
}

BOOL LSTRemove(LST_LINK** head, void* record) {
  if (head == nullptr || record == nullptr) return FALSE;
  LST_LINK* r = *head;
  while (r && r != record) r = r->next;
  if (r == nullptr) return FALSE;
  if (r->prev)
    r->prev->next = r->next;
  else
    *head = r->next;
  if (r->next) r->next->prev = r->prev;
  LocalFree(r);
  return TRUE;
}

void LSTFreeAll(LST_LINK** head) {
  if (head == nullptr) return;
  while (*head) {
    LST_LINK* next = (*head)->next;
    LocalFree(*head);
    *head = next;
  }
}

BOOL LSTCopy(LST_LINK** dest, const LST_LINK* first, std::size_t size) {
  for (const LST_LINK* r = first; r; r = r->next) {
    auto* copy = static_cast<BYTE*>(LSTAppend(dest, size));
    if (copy == nullptr) return FALSE;
    std::memcpy(copy + sizeof(LST_LINK), reinterpret_cast<const BYTE*>(r) + sizeof(LST_LINK),
                size - sizeof(LST_LINK));
  }
  return TRUE;
}

DWORD LSTCount(const LST_LINK* first) {
  DWORD n = 0;
  for (; first; first = first->next) ++n;
  return n;
}
