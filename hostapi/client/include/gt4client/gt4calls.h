// The calls through which the client reaches the host API and its device:
// the host-API library's unless a test puts its own in their place.
#pragma once

#include "gt4api/gt4api.h"
#include "win32/file.h"

struct Gt4Calls {
  GT4_HANDLE (*open)(DWORD mode, DWORD reserved1, DWORD reserved2);
  BOOL (*close)(GT4_HANDLE client);
  BOOL (*send)(GT4_HANDLE client, GT4_PRIM_DESC* desc, DWORD size);
  BOOL (*get)(GT4_HANDLE client, GT4_PRIM_DESC* desc, DWORD size, LPOVERLAPPED overlapped);
  // GetOverlappedResult on the client's device handle.
  BOOL (*result)(HANDLE device, LPOVERLAPPED overlapped, LPDWORD transferred, BOOL wait);
  // CancelIo on the client's device handle.
  BOOL (*cancel)(HANDLE device);
};

// Null puts the host-API library's calls back. Only while the client is closed.
void SetGt4Calls(const Gt4Calls* calls);

// The receive event of OpenHostApi (manual reset, not signalled) is made by
// CreateEventA unless a test puts its own maker in its place, to see the
// failure. Null puts CreateEventA back.
void SetReceiveEventMaker(HANDLE (*make)());
