// The host-API library's own calls, its extension beside the ten numbered
// calls of gt4api.h.
//
// They are NOT numbered calls: they have no ordinal, the library exports
// them by name only, and a host-API library with the numbered calls alone
// serves every program all the same. A program therefore never links them:
// it looks them up by name on the library it has loaded
// (orb::gt4api::Extension, below) and, where the library has none, does the same work with the
// numbered calls, one exchange with the driver per primitive
// (GT4SendPrim, GT4GetPrim). What they add is speed: fewer exchanges with
// the driver for the same primitives, in the same order.
#pragma once

#include "gt4api/gt4api.h"
#include "win32/error.h"
#include "win32/module.h"

extern "C" {

// Sends `Count` descriptors (an array of GT4_PRIM_DESC, `Size` as for
// GT4SendPrim) in order, each as GT4SendPrim would send it, until one is
// refused, in as few exchanges with the driver as their data allows. Each
// descriptor sent gets GT4_OK as its status, the one refused its refusal
// (as GT4SendPrim would have had it), those after it are not sent and keep
// their status. `*Sent` (when not null) is the number sent. TRUE when all
// were sent; else FALSE with the refusal as the last error (a call refused
// as a whole, such as on a bad client, sends nothing).
BOOL GT4SendPrims(GT4_HANDLE Client, GT4_PRIM_DESC* Descs, DWORD Count, DWORD Size, DWORD* Sent);
// The pieces the library holds for the client: what GT4GetPrim hands out
// without asking the driver (0 for a client that receives one piece per
// exchange, or no client of this process). A caller that holds its sends
// while pieces are held sends them before a receive that may wait.
DWORD GT4HeldPieces(GT4_HANDLE Client);
// Receives as GT4GetPrim does (not overlapped) when the library holds a
// piece for the client; never asks the driver: FALSE with ERROR_NO_DATA when
// nothing is held (a client that receives one piece per exchange holds
// nothing). One look-up of the client where GT4HeldPieces then GT4GetPrim
// take two.
BOOL GT4GetHeldPrim(GT4_HANDLE Client, GT4_PRIM_DESC* Desc, DWORD Size);
// Sends `Count` descriptors as GT4SendPrims does (in order until one is
// refused), then receives as GT4GetPrim does into `Desc`, in one exchange
// with the driver where it can (the library holds nothing, the client
// receives in batches, the descriptors fit one exchange): else the sends,
// then the receive. `Results` gets the status of each descriptor sent
// (GT4_OK) and of the one refused; those after it keep theirs. When one was
// refused nothing is received: FALSE with GT4_ERR_SENDS_REFUSED, at once.
// Otherwise the call is GT4GetPrim's for the receive, overlapped or not; an
// overlapped one left waiting fills the results, like the descriptor and its
// data area, before its event is set, so all three must stay valid until
// then. A receive cancelled (ERROR_OPERATION_ABORTED) had every send go: the
// driver waits only once all went, and the results say so. A request that
// failed as a whole otherwise (the system's error, the last error then; not
// GT4_ERR_SENDS_REFUSED) leaves the results as they were: whether the sends
// went is not known (where the sends went apart in several exchanges, those
// of the exchanges answered before have GT4_OK).
BOOL GT4SendPrimsThenGet(GT4_HANDLE Client, GT4_PRIM_DESC* Descs, DWORD Count, DWORD Size, DWORD* Results,
                         GT4_PRIM_DESC* Desc, LPOVERLAPPED Overlapped);

}  // extern "C"

inline constexpr DWORD GT4_ERR_SENDS_REFUSED = orb::gt4wire::kSendsRefused;

namespace orb::gt4api {

// The library's own calls as a program reaches them: looked up by name on
// the host-API library loaded in the process, each made of numbered calls
// where the library does not have it. Every call behaves as its own call
// above says, but for what only speed tells apart: without the library's
// own calls a client is never said to hold pieces, so GetHeldPrim finds
// nothing and HeldPieces is 0.
class Extension {
 public:
  using SendPrimsCall = BOOL (*)(GT4_HANDLE, GT4_PRIM_DESC*, DWORD, DWORD, DWORD*);
  using HeldPiecesCall = DWORD (*)(GT4_HANDLE);
  using GetHeldPrimCall = BOOL (*)(GT4_HANDLE, GT4_PRIM_DESC*, DWORD);
  using SendPrimsThenGetCall = BOOL (*)(GT4_HANDLE, GT4_PRIM_DESC*, DWORD, DWORD, DWORD*, GT4_PRIM_DESC*,
                                        LPOVERLAPPED);

  // The calls the loaded host-API library ("GT4API.DLL") has, looked up
  // once.
  static const Extension& Loaded() {
    static const Extension loaded = In(GetModuleHandleA("GT4API.DLL"));
    return loaded;
  }
  // The calls a library has (none without a library).
  static Extension In(HMODULE library) {
    Extension e;
    if (library == nullptr) return e;
    const DWORD error = GetLastError();  // a call the library lacks is no error of the caller's
    e.sendPrims_ = reinterpret_cast<SendPrimsCall>(GetProcAddress(library, "GT4SendPrims"));
    e.heldPieces_ = reinterpret_cast<HeldPiecesCall>(GetProcAddress(library, "GT4HeldPieces"));
    e.getHeldPrim_ = reinterpret_cast<GetHeldPrimCall>(GetProcAddress(library, "GT4GetHeldPrim"));
    e.sendPrimsThenGet_ = reinterpret_cast<SendPrimsThenGetCall>(GetProcAddress(library, "GT4SendPrimsThenGet"));
    SetLastError(error);
    return e;
  }

  // Whether the library has each of its own calls.
  bool Complete() const { return sendPrims_ && heldPieces_ && getHeldPrim_ && sendPrimsThenGet_; }

  BOOL SendPrims(GT4_HANDLE client, GT4_PRIM_DESC* descs, DWORD count, DWORD size, DWORD* sent) const {
    if (sendPrims_) return sendPrims_(client, descs, count, size, sent);
    if (sent) *sent = 0;
    for (DWORD i = 0; i < count; ++i) {
      if (!GT4SendPrim(client, &descs[i], size)) return FALSE;
      if (sent) *sent = i + 1;
    }
    return TRUE;
  }
  DWORD HeldPieces(GT4_HANDLE client) const { return heldPieces_ ? heldPieces_(client) : 0; }
  BOOL GetHeldPrim(GT4_HANDLE client, GT4_PRIM_DESC* desc, DWORD size) const {
    if (getHeldPrim_) return getHeldPrim_(client, desc, size);
    SetLastError(ERROR_NO_DATA);
    return FALSE;
  }
  BOOL SendPrimsThenGet(GT4_HANDLE client, GT4_PRIM_DESC* descs, DWORD count, DWORD size, DWORD* results,
                        GT4_PRIM_DESC* desc, LPOVERLAPPED overlapped) const {
    if (sendPrimsThenGet_) return sendPrimsThenGet_(client, descs, count, size, results, desc, overlapped);
    // A refusal writes the driver's status into the descriptor, a failure as
    // a whole writes none: each is marked first, to tell them apart.
    constexpr DWORD kUnanswered = 0xFFFFFFFF;
    for (DWORD i = 0; i < count; ++i) {
      const DWORD kept = descs[i].Status;
      descs[i].Status = kUnanswered;
      if (GT4SendPrim(client, &descs[i], size)) {
        results[i] = GT4_OK;
        continue;
      }
      if (descs[i].Status == kUnanswered) {
        descs[i].Status = kept;
        return FALSE;
      }
      results[i] = descs[i].Status;
      SetLastError(GT4_ERR_SENDS_REFUSED);
      return FALSE;
    }
    return GT4GetPrim(client, desc, size, overlapped);
  }

 private:
  SendPrimsCall sendPrims_ = nullptr;
  HeldPiecesCall heldPieces_ = nullptr;
  GetHeldPrimCall getHeldPrim_ = nullptr;
  SendPrimsThenGetCall sendPrimsThenGet_ = nullptr;
};

}  // namespace orb::gt4api
