// Making and freeing primitives, written once for every driver. Inline on
// the exported operations, so that a module driver uses them without any
// export of its own.
#pragma once

#include <cstring>

#include "runtime/runtime.h"

namespace orb::rtm {

// A primitive with the code and session, no data and zero parameters; null
// when no system buffer can be had.
[[nodiscard]] inline Prim* NewPrim(USHORT Code, USHORT Session) {
  Prim* p = AllocPrim();
  if (!p) return nullptr;
  p->Code = Code;
  p->Session = Session;
  p->Data = nullptr;
  std::memset(p->Param, 0, sizeof p->Param);
  return p;
}

// Frees the primitive with its data chain, if it has one.
inline void ReleasePrimAndData(Prim* P) {
  if (P->Data) ReleaseBufferChain(P->Data);
  ReleasePrim(P);
}

}  // namespace orb::rtm
