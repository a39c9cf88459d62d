// The service manager's client calls: one connection per OpenSCManager, on
// which every call is a request and its answer.
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "scm_wire.h"
#include "win32/error.h"
#include "win32/service.h"

using namespace orb::scm::wire;

struct SC_HANDLE__ {
  std::shared_ptr<struct ScmConnection> conn;
  DWORD remote = 0;
  bool manager = false;
};

struct ScmConnection {
  explicit ScmConnection(int fd) : link(fd) {}
  Link link;
  std::mutex callLock;
  DWORD nextId = 0;
};

namespace {

struct Answer {
  DWORD error = RPC_S_SERVER_UNAVAILABLE;
  DWORD value = 0;
  SERVICE_STATUS status{};
};

std::mutex g_handlesLock;
std::set<SC_HANDLE>& Handles() {
  static auto* s = new std::set<SC_HANDLE>();
  return *s;
}

SC_HANDLE Track(std::shared_ptr<ScmConnection> conn, DWORD remote, bool manager) {
  auto* h = new SC_HANDLE__;
  h->conn = std::move(conn);
  h->remote = remote;
  h->manager = manager;
  std::lock_guard<std::mutex> g(g_handlesLock);
  Handles().insert(h);
  return h;
}

// The handle when it is live and of the kind wanted; else null with
// ERROR_INVALID_HANDLE.
SC_HANDLE Check(SC_HANDLE h, bool manager) {
  std::lock_guard<std::mutex> g(g_handlesLock);
  if (h == nullptr || Handles().count(h) == 0 || h->manager != manager) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return h;
}

Answer Call(ScmConnection& c, DWORD op, const Writer& w) {
  Answer a;
  std::lock_guard<std::mutex> g(c.callLock);
  DWORD id = ++c.nextId;
  if (!c.link.Send(op, id, w)) return a;
  Frame f;
  if (!c.link.Receive(f) || f.op != (op | kAnswer) || f.id != id) return a;
  Reader r(f.payload);
  Answer got;
  got.error = r.U32();
  got.value = r.U32();
  got.status = r.Status();
  return r.ok() ? got : a;
}

BOOL Result(const Answer& a) {
  SetLastError(a.error);
  return a.error == ERROR_SUCCESS ? TRUE : FALSE;
}

std::string Text(LPCSTR s) { return s ? s : ""; }

// A double-NUL list, as it stands (its final NUL dropped).
std::string MultiText(LPCSTR s) {
  if (s == nullptr) return "";
  const char* p = s;
  while (*p) p += std::strlen(p) + 1;
  return std::string(s, static_cast<size_t>(p - s));
}

}  // namespace

extern "C" {

SC_HANDLE OpenSCManagerA(LPCSTR machineName, LPCSTR, DWORD) {
  if (machineName != nullptr && *machineName != 0) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);  // only the local machine is served
    return nullptr;
  }
  int fd = Connect();
  if (fd < 0) {
    SetLastError(RPC_S_SERVER_UNAVAILABLE);  // no kernel host runs the manager
    return nullptr;
  }
  auto conn = std::make_shared<ScmConnection>(fd);
  Answer a = Call(*conn, kHello, Writer().U32(kRoleClient));
  if (a.error != ERROR_SUCCESS) {
    SetLastError(a.error);
    return nullptr;
  }
  SC_HANDLE h = Track(conn, a.value, true);
  SetLastError(ERROR_SUCCESS);
  return h;
}

SC_HANDLE CreateServiceA(SC_HANDLE manager, LPCSTR serviceName, LPCSTR displayName, DWORD, DWORD serviceType,
                         DWORD startType, DWORD errorControl, LPCSTR binaryPathName, LPCSTR loadOrderGroup,
                         LPDWORD tagId, LPCSTR dependencies, LPCSTR serviceStartName, LPCSTR) {
  if (!Check(manager, true)) return nullptr;
  if (serviceName == nullptr || binaryPathName == nullptr) {
    SetLastError(serviceName == nullptr ? ERROR_INVALID_NAME : ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Writer w;
  w.Text(serviceName)
      .Text(Text(displayName))
      .U32(serviceType)
      .U32(startType)
      .U32(errorControl)
      .Text(binaryPathName)
      .Text(Text(loadOrderGroup))
      .Text(MultiText(dependencies))
      .Text(Text(serviceStartName));
  Answer a = Call(*manager->conn, kCreate, w);
  if (a.error != ERROR_SUCCESS) {
    SetLastError(a.error);
    return nullptr;
  }
  if (tagId) *tagId = 0;
  SC_HANDLE h = Track(manager->conn, a.value, false);
  SetLastError(ERROR_SUCCESS);
  return h;
}

SC_HANDLE OpenServiceA(SC_HANDLE manager, LPCSTR serviceName, DWORD) {
  if (!Check(manager, true)) return nullptr;
  if (serviceName == nullptr) {
    SetLastError(ERROR_INVALID_NAME);
    return nullptr;
  }
  Answer a = Call(*manager->conn, kOpen, Writer().Text(serviceName));
  if (a.error != ERROR_SUCCESS) {
    SetLastError(a.error);
    return nullptr;
  }
  SC_HANDLE h = Track(manager->conn, a.value, false);
  SetLastError(ERROR_SUCCESS);
  return h;
}

BOOL StartServiceA(SC_HANDLE service, DWORD numServiceArgs, LPCSTR* serviceArgVectors) {
  if (!Check(service, false)) return FALSE;
  if (numServiceArgs > 0 && serviceArgVectors == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Writer w;
  w.U32(service->remote).U32(numServiceArgs);
  for (DWORD i = 0; i < numServiceArgs; ++i) w.Text(Text(serviceArgVectors[i]));
  return Result(Call(*service->conn, kStart, w));
}

BOOL ControlService(SC_HANDLE service, DWORD control, LPSERVICE_STATUS status) {
  if (!Check(service, false)) return FALSE;
  if (status == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Answer a = Call(*service->conn, kControl, Writer().U32(service->remote).U32(control));
  if (a.error != RPC_S_SERVER_UNAVAILABLE) *status = a.status;
  return Result(a);
}

BOOL QueryServiceStatus(SC_HANDLE service, LPSERVICE_STATUS status) {
  if (!Check(service, false)) return FALSE;
  if (status == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Answer a = Call(*service->conn, kQuery, Writer().U32(service->remote));
  if (a.error == ERROR_SUCCESS) *status = a.status;
  return Result(a);
}

BOOL DeleteService(SC_HANDLE service) {
  if (!Check(service, false)) return FALSE;
  return Result(Call(*service->conn, kDelete, Writer().U32(service->remote)));
}

BOOL CloseServiceHandle(SC_HANDLE handle) {
  {
    std::lock_guard<std::mutex> g(g_handlesLock);
    if (handle == nullptr || Handles().erase(handle) == 0) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
  }
  Call(*handle->conn, kClose, Writer().U32(handle->remote));
  delete handle;  // the connection ends with its last handle
  // The handle is gone either way; a manager that has gone away holds
  // nothing of it any more.
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}

}  // extern "C"
