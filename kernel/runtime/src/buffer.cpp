// Data descriptors: created, defined over caller memory, shared, duplicated,
// released and linearised.
#include <cstring>

#include "rt_internal.h"

namespace {

Buffer* NewDescriptor() {
  PVOID data = nullptr;
  PVOID handle = GetSysBuf(&data, sizeof(Buffer));
  if (!handle) return nullptr;
  auto* b = static_cast<Buffer*>(data);
  b->OwnSysBuf = handle;
  b->Next = nullptr;
  return b;
}

}  // namespace

extern "C" {

Buffer* CreateBuffer(ULONG Length) {
  PVOID data = nullptr;
  PVOID dataHandle = GetSysBuf(&data, Length);
  if (!dataHandle) {
    FatalError();
    return nullptr;
  }
  Buffer* b = NewDescriptor();
  if (!b) {
    FreeSysBuf(dataHandle);
    FatalError();
    return nullptr;
  }
  b->DataOwner = dataHandle;
  b->Length = Length;
  b->DataPtr = static_cast<PUCHAR>(data);
  b->ChainTotal = Length;
  b->Kind = kBufferOwnsData;
  b->ShareCount = 1;
  return b;
}

Buffer* DefineBuffer(PVOID Data, ULONG Length) {
  Buffer* b = NewDescriptor();
  if (!b) {
    FatalError();
    return nullptr;
  }
  b->DataOwner = nullptr;
  b->Length = Length;
  b->DataPtr = static_cast<PUCHAR>(Data);
  b->Kind = kBufferCallerMemory;
  b->ShareCount = 1;
  return b;
}

void ShareBuffer(Buffer* B) {
  Lock();
  // A full count stays full: the data then outlives its holders rather than
  // being freed under one of them.
  if (B->ShareCount != 0xFF) ++B->ShareCount;
  UnLock();
}

Buffer* DupBuffer(Buffer* B) {
  Buffer* parent = B->Kind == kBufferDuplicate ? static_cast<Buffer*>(B->DataOwner) : B;
  Buffer* d = NewDescriptor();
  if (!d) {
    FatalError();
    return nullptr;
  }
  d->DataOwner = parent;
  d->Length = B->Length;
  d->DataPtr = B->DataPtr;
  d->Kind = kBufferDuplicate;
  d->ShareCount = 1;
  Lock();
  bool full = parent->ShareCount == 0xFF;
  if (!full) ++parent->ShareCount;
  UnLock();
  if (full) {
    FreeSysBuf(d->OwnSysBuf);
    FatalError();
    return nullptr;
  }
  return d;
}

void ReleaseBuffer(Buffer* B) {
  Lock();
  if (B->ShareCount == 0) {
    // Released once too often: leave everything as it is.
    UnLock();
    FatalError();
    return;
  }
  --B->ShareCount;
  if (B->Kind == kBufferDuplicate && B->ShareCount == 0) {
    auto* parent = static_cast<Buffer*>(B->DataOwner);
    UnLock();
    FreeSysBuf(B->OwnSysBuf);
    Lock();
    --parent->ShareCount;
    B = parent;
  }
  if (B->ShareCount != 0) {
    UnLock();
    return;
  }
  UnLock();
  if (B->Kind == kBufferOwnsData) FreeSysBuf(B->DataOwner);
  FreeSysBuf(B->OwnSysBuf);
}

void ShareBufferChain(Buffer* First) {
  for (Buffer* b = First; b; b = b->Next) ShareBuffer(b);
}

Buffer* DupBufferChain(Buffer* First) {
  Buffer* head = nullptr;
  Buffer* tail = nullptr;
  for (Buffer* b = First; b; b = b->Next) {
    Buffer* d = DupBuffer(b);
    if (!d) {
      if (head) ReleaseBufferChain(head);
      return nullptr;
    }
    if (tail) {
      tail->Next = d;
    } else {
      head = d;
    }
    tail = d;
  }
  if (head) head->ChainTotal = First->ChainTotal;
  return head;
}

void ReleaseBufferChain(Buffer* First) {
  while (First) {
    Buffer* next = First->Next;
    ReleaseBuffer(First);
    First = next;
  }
}

Buffer* LineariseBufferChain(Buffer* First, ULONG Count) {
  if (First->Length >= Count || First->Length >= First->ChainTotal) return First;
  ULONG wanted = Count < First->ChainTotal ? Count : First->ChainTotal;
  Buffer* gathered = CreateBuffer(wanted);
  if (!gathered) return nullptr;
  gathered->ChainTotal = First->ChainTotal;
  PUCHAR out = gathered->DataPtr;
  Buffer* cur = First;
  while (cur) {
    if (cur->Length <= wanted) {
      std::memcpy(out, cur->DataPtr, cur->Length);
      out += cur->Length;
      wanted -= cur->Length;
      Buffer* next = cur->Next;
      ReleaseBuffer(cur);
      cur = next;
      if (!cur || wanted == 0) break;
    } else {
      std::memcpy(out, cur->DataPtr, wanted);
      out += wanted;
      cur->DataPtr += wanted;
      cur->Length -= wanted;
      break;
    }
  }
  // A chain shorter than its total: describe only the bytes gathered.
  gathered->Length = static_cast<ULONG>(out - gathered->DataPtr);
  gathered->Next = cur;
  return gathered;
}

}  // extern "C"
