// The library's own calls (gt4api/extension.h): thin calls on the client
// they name, as the numbered ones are.
#include "gt4api/extension.h"

#include "client.h"

using orb::gt4api::DescSize;
using orb::gt4api::Fail;
using orb::gt4api::Find;

extern "C" {

BOOL GT4SendPrims(GT4_HANDLE client, GT4_PRIM_DESC* descs, DWORD count, DWORD size, DWORD* sent) {
  if (sent) *sent = 0;
  auto c = Find(client);
  if (!c) return Fail(GT4_ERR_BAD_CLIENT);
  if ((descs == nullptr && count) || !DescSize(size)) return Fail(GT4_ERR_BAD_ENTRY);
  return c->SendMany(descs, count, sent);
}

DWORD GT4HeldPieces(GT4_HANDLE client) {
  auto c = Find(client);
  return c ? c->HeldPieces() : 0;
}

BOOL GT4GetHeldPrim(GT4_HANDLE client, GT4_PRIM_DESC* desc, DWORD size) {
  auto c = Find(client);
  if (!c) return Fail(GT4_ERR_BAD_CLIENT);
  if (desc == nullptr || !DescSize(size)) return Fail(GT4_ERR_BAD_ENTRY);
  return c->ReceiveHeld(desc);
}

BOOL GT4SendPrimsThenGet(GT4_HANDLE client, GT4_PRIM_DESC* descs, DWORD count, DWORD size, DWORD* results,
                         GT4_PRIM_DESC* desc, LPOVERLAPPED overlapped) {
  auto c = Find(client);
  if (!c) return Fail(GT4_ERR_BAD_CLIENT);
  if ((count && (descs == nullptr || results == nullptr)) || desc == nullptr || !DescSize(size))
    return Fail(GT4_ERR_BAD_ENTRY);
  return c->SendManyThenReceive(descs, count, results, desc, overlapped);
}

}  // extern "C"
