// The numbered calls of the host-API library: each a thin call on the
// client it names (client.h), which keeps what the library holds for it.
#include <cstring>
#include <memory>
#include <vector>

#include "bytes/bytes.h"
#include "client.h"
#include "gt4api/gt4api.h"
#include "win32/error.h"
#include "win32/handle.h"
#include "win32/module.h"

namespace {

using namespace orb::bytes;
using namespace orb::gt4api;
using namespace orb::gt4wire;

constexpr DWORD kVersion = 0x00020022;
const char kDevice[] = "\\\\.\\OrbGT4";

bool MgrSize(DWORD size) { return size == kMgrRequestSize || size == sizeof(GT4_MGR_REQUEST); }

}  // namespace

extern "C" {

// Programs ask before every session they open or close: the answer takes no
// handle of the driver's when the process has a client (its device answers
// for the driver), and a driver that refuses an open because all its handles
// are taken is there all the same. 0 only when the device cannot be reached.
DWORD GT4GetVersion() {
  std::shared_ptr<Client> any = AnyClient();
  DWORD error = GetLastError();
  if (any) {
    std::vector<BYTE> in(kStatusRecSize, 0), answer(kStatusRecSize);
    if (Request(any->Device(), IOCTL_GT4_GET_STATUS, in, answer)) {
      SetLastError(error);
      return kVersion;
    }
  }
  HANDLE h = CreateFileA(kDevice, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (h != INVALID_HANDLE_VALUE) {
    CloseHandle(h);
    SetLastError(error);
    return kVersion;
  }
  bool absent = GetLastError() == ERROR_FILE_NOT_FOUND;
  SetLastError(error);
  return absent ? 0 : kVersion;
}

GT4_HANDLE GT4OpenClient(DWORD mode, DWORD, DWORD) {
  HANDLE device = CreateFileA(kDevice, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OVERLAPPED, nullptr);
  if (device == INVALID_HANDLE_VALUE) return nullptr;
  std::vector<BYTE> rec(kClientRecSize, 0), answer(kClientRecSize);
  PutLe32(&rec[kClientMode], mode);
  if (!Request(device, IOCTL_GT4_REGISTER_CLIENT, rec, answer)) {
    DWORD error = GetLastError();
    CloseHandle(device);
    SetLastError(error);
    return nullptr;
  }
  if (DWORD status = GetLe32(&answer[kStatus]); status != GT4_OK) {
    CloseHandle(device);
    SetLastError(status);
    return nullptr;
  }
  auto c = std::make_shared<Client>(device, mode);
  Add(c);
  return c->Handle();
}

BOOL GT4CloseClient(GT4_HANDLE client) {
  std::shared_ptr<Client> c = Remove(client);
  if (!c) return Fail(GT4_ERR_BAD_CLIENT);
  // Closing the device ends the client in the driver: its sessions are
  // closed on the boards and a receive still waiting ends with an error.
  return CloseHandle(c->Device());
}

BOOL GT4SendPrim(GT4_HANDLE client, GT4_PRIM_DESC* desc, DWORD size) {
  auto c = Find(client);
  if (!c) return Fail(GT4_ERR_BAD_CLIENT);
  if (desc == nullptr || !DescSize(size)) return Fail(GT4_ERR_BAD_ENTRY);
  return c->Send(desc);
}

BOOL GT4GetPrim(GT4_HANDLE client, GT4_PRIM_DESC* desc, DWORD size, LPOVERLAPPED overlapped) {
  auto c = Find(client);
  if (!c) return Fail(GT4_ERR_BAD_CLIENT);
  if (desc == nullptr || !DescSize(size)) return Fail(GT4_ERR_BAD_ENTRY);
  return c->Receive(desc, overlapped);
}

BOOL GT4GetStatus(GT4_HANDLE client, void* buffer, DWORD size) {
  auto c = Find(client);
  if (!c) return Fail(GT4_ERR_BAD_CLIENT);
  if (buffer == nullptr || size != sizeof(GT4_STATUS_REC)) return Fail(GT4_ERR_BAD_ENTRY);
  return c->Status(buffer);
}

BOOL GT4MgrRequest(GT4_HANDLE client, GT4_MGR_REQUEST* req, DWORD size) {
  auto c = Find(client);
  if (!c) return Fail(GT4_ERR_BAD_CLIENT);
  if (req == nullptr || !MgrSize(size)) return Fail(GT4_ERR_BAD_ENTRY);
  const DWORD area = req->Data ? req->Size : 0;
  std::vector<BYTE> in(kMgrRequestSize + area);
  PackMgrRequest(*req, in.data());
  if (area) std::memcpy(in.data() + kMgrRequestSize, req->Data, area);
  std::vector<BYTE> answer(kMgrRequestSize + area);
  if (!Request(c->Device(), IOCTL_GT4_REGISTRY, in, answer)) return FALSE;
  req->Status = GetLe32(&answer[kStatus]);
  req->Request = GetLe32(&answer[kMgrRequest]);
  req->Answer = GetLe32(&answer[kMgrAnswer]);
  req->Returned = GetLe32(&answer[kMgrReturned]);
  if (area) std::memcpy(req->Data, answer.data() + kMgrRequestSize, area);
  return req->Status == GT4_OK ? TRUE : Fail(req->Status);
}

}  // extern "C"

// Programs import the library by ordinal.
extern "C" const PairEntry OrbModuleOrdinals[] = {
    {1, "GT4GetVersion"}, {2, "GT4OpenClient"}, {3, "GT4CloseClient"}, {4, "GT4SendPrim"},
    {5, "GT4GetPrim"},    {6, "GT4GetStatus"},  {7, "GT4MgrRequest"},  {8, "GT4GetConfig"},
    {9, "GT4GetCardHRes"}, {10, "GT4GetCardDesc"}, PairTableEnd()};
