// Linked lists of records: each record begins with its two links.
#pragma once

#include "win32/types.h"

#include <cstddef>

struct LST_LINK {
  LST_LINK* next;
  LST_LINK* prev;
};

// A new zeroed record of `size` bytes (links included) at the end; NULL when
// out of memory or `size` cannot hold the links.
void* LSTAppend(LST_LINK** head, std::size_t size);
BOOL LSTRemove(LST_LINK** head, void* record);
void LSTFreeAll(LST_LINK** head);
// Appends a copy of every record from `first` on (the bytes after the links).
BOOL LSTCopy(LST_LINK** dest, const LST_LINK* first, std::size_t size);
DWORD LSTCount(const LST_LINK* first);
