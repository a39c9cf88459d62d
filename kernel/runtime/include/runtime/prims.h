// Making and freeing primitives, written once for every driver. Inline on
// the exported operations, so that a module driver uses them without any
// export of its own.
#pragma once

#include <cstring>

#include "runtime/primcodes.h"
#include "runtime/runtime.h"

namespace orb::rtm {

// P (when there is one) made a primitive with the code and session, no data
// and zero parameters.
inline Prim* Blank(Prim* P, USHORT Code, USHORT Session) {
  if (!P) return nullptr;
  P->Code = Code;
  P->Session = Session;
  P->Data = nullptr;
  std::memset(P->Param, 0, sizeof P->Param);
  return P;
}

// A primitive with the code and session, no data and zero parameters; null
// when no system buffer can be had.
[[nodiscard]] inline Prim* NewPrim(USHORT Code, USHORT Session) { return Blank(AllocPrim(), Code, Session); }

// The same; when no system buffer can be had, null and the deferred call is
// queued once one is freed (AllocPrimOrNotify).
[[nodiscard]] inline Prim* NewPrimOrNotify(USHORT Code, USHORT Session, PKDPC WhenFreed) {
  return Blank(AllocPrimOrNotify(WhenFreed), Code, Session);
}

// A primitive with the code and session, zero parameters and, when Length is
// not 0, a copy of the Length bytes at Data in one buffer; null, with nothing
// kept, when no system buffer can be had.
[[nodiscard]] inline Prim* NewPrimWithData(USHORT Code, USHORT Session, const void* Data, ULONG Length) {
  Prim* p = NewPrim(Code, Session);
  if (!p || !Length) return p;
  p->Data = CreateBuffer(Length);
  if (!p->Data) {
    ReleasePrim(p);
    return nullptr;
  }
  std::memcpy(p->Data->DataPtr, Data, Length);
  return p;
}

// MGR_OPEN_USER of the session on the adapter (its data: MgrOpenUserData).
[[nodiscard]] inline Prim* NewOpenUser(USHORT Session, ULONG Adapter) {
  const std::array<UCHAR, 4> data = MgrOpenUserData(Adapter);
  return NewPrimWithData(MGR_OPEN_USER, Session, data.data(), static_cast<ULONG>(data.size()));
}

// Frees the primitive with its data chain, if it has one.
inline void ReleasePrimAndData(Prim* P) {
  if (P->Data) ReleaseBufferChain(P->Data);
  ReleasePrim(P);
}

}  // namespace orb::rtm
