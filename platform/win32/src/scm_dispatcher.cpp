// The service program's side: the dispatcher that the manager drives, the
// control handlers it calls and the status reports of the services.
//
// A reader thread takes every frame of the connection: answers to status
// reports wake the reporting thread, the manager's requests queue for the
// dispatcher's thread, which starts ServiceMain threads and runs the
// control handlers, as on Windows.
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "scm_wire.h"
#include "win32/clock.h"
#include "win32/error.h"
#include "win32/machine_paths.h"
#include "win32/service.h"

using namespace orb::scm::wire;

struct SERVICE_STATUS_HANDLE__ {
  std::string name;
  LPSERVICE_MAIN_FUNCTIONA main = nullptr;
  LPHANDLER_FUNCTION handler = nullptr;
  LPHANDLER_FUNCTION_EX handlerEx = nullptr;
  LPVOID context = nullptr;
  bool started = false;
  bool stopped = false;
  std::vector<std::string> args;  // the ServiceMain arguments, kept while the service runs
  std::vector<char*> argv;
};

namespace {

struct Dispatcher {
  explicit Dispatcher(int fd) : link(fd) {}
  Link link;
  std::mutex m;
  std::condition_variable cv;
  std::deque<Frame> requests;
  std::map<DWORD, DWORD> answers;
  bool closed = false;
  bool finished = false;
  DWORD nextId = 0;
  std::vector<std::unique_ptr<SERVICE_STATUS_HANDLE__>> entries;
};

std::mutex g_lock;
Dispatcher* g_dispatcher = nullptr;  // the program's one dispatcher; kept after it returns

Dispatcher* Current() {
  std::lock_guard<std::mutex> g(g_lock);
  return g_dispatcher;
}

SERVICE_STATUS_HANDLE__* Entry(Dispatcher& d, const std::string& name) {
  for (auto& e : d.entries)
    if (orb::machine::NamesEqual(e->name, name)) return e.get();
  return nullptr;
}

void ReadFrames(Dispatcher* d) {
  Frame f;
  while (d->link.Receive(f)) {
    std::lock_guard<std::mutex> g(d->m);
    if (f.op == (kSetStatus | kAnswer)) {
      Reader r(f.payload);
      DWORD e = r.U32();
      d->answers[f.id] = r.ok() ? e : ERROR_INVALID_DATA;
    } else {
      d->requests.push_back(std::move(f));
    }
    d->cv.notify_all();
  }
  std::lock_guard<std::mutex> g(d->m);
  d->closed = true;
  d->cv.notify_all();
}

bool AllStopped(const Dispatcher& d) {
  bool any = false;
  for (auto& e : d.entries) {
    if (e->started && !e->stopped) return false;
    any |= e->started;
  }
  return any;
}

// Runs one request of the manager on the dispatcher's thread; the answer
// goes back with the request's id.
void Handle(Dispatcher& d, const Frame& f) {
  Reader r(f.payload);
  std::string name = r.Text();
  DWORD error = ERROR_SUCCESS;
  SERVICE_STATUS_HANDLE__* e = nullptr;
  {
    std::lock_guard<std::mutex> g(d.m);
    e = Entry(d, name);
  }
  if (!r.ok()) {
    error = ERROR_INVALID_DATA;
  } else if (f.op == kRunService) {
    DWORD n = r.U32();
    std::vector<std::string> args;
    for (DWORD i = 0; i < n && r.ok() && i < 4096; ++i) args.push_back(r.Text());
    if (e == nullptr) {
      error = ERROR_SERVICE_NOT_IN_EXE;
    } else if (!r.ok()) {
      error = ERROR_INVALID_DATA;
    } else {
      {
        std::lock_guard<std::mutex> g(d.m);
        e->started = true;
        e->stopped = false;
        e->args = std::move(args);
        e->argv.clear();
        for (std::string& a : e->args) e->argv.push_back(a.data());
        e->argv.push_back(nullptr);
      }
      std::thread([e] { e->main(static_cast<DWORD>(e->argv.size() - 1), e->argv.data()); }).detach();
    }
  } else if (f.op == kControlService) {
    DWORD control = r.U32();
    LPHANDLER_FUNCTION h = nullptr;
    LPHANDLER_FUNCTION_EX hx = nullptr;
    LPVOID context = nullptr;
    if (e) {
      std::lock_guard<std::mutex> g(d.m);
      h = e->handler;
      hx = e->handlerEx;
      context = e->context;
    }
    if (!r.ok()) {
      error = ERROR_INVALID_DATA;
    } else if (hx) {
      error = hx(control, 0, nullptr, context);
    } else if (h) {
      h(control);
    } else if (control != SERVICE_CONTROL_INTERROGATE) {
      error = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;  // the service has not registered its handler yet
    }  // an interrogation before then leaves the status the manager holds
  } else {
    error = ERROR_INVALID_FUNCTION;
  }
  d.link.Send(f.op | kAnswer, f.id, Writer().U32(error));
}

}  // namespace

extern "C" {

BOOL StartServiceCtrlDispatcherA(const SERVICE_TABLE_ENTRYA* serviceTable) {
  if (serviceTable == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const char* token = std::getenv(kControlVariable);
  if (token == nullptr || *token == 0) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> g(g_lock);
    if (g_dispatcher != nullptr) {
      SetLastError(ERROR_SERVICE_ALREADY_RUNNING);
      return FALSE;
    }
  }
  int fd = Connect();
  if (fd < 0) {
    SetLastError(ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
    return FALSE;
  }
  auto* d = new Dispatcher(fd);
  Writer hello;
  DWORD count = 0;
  for (const SERVICE_TABLE_ENTRYA* t = serviceTable; t->lpServiceName; ++t) ++count;
  hello.U32(kRoleDispatcher).Text(token).U32(count);
  for (const SERVICE_TABLE_ENTRYA* t = serviceTable; t->lpServiceName; ++t) {
    auto e = std::make_unique<SERVICE_STATUS_HANDLE__>();
    e->name = t->lpServiceName;
    e->main = t->lpServiceProc;
    hello.Text(e->name);
    d->entries.push_back(std::move(e));
  }
  Frame answer;
  DWORD error = ERROR_FAILED_SERVICE_CONTROLLER_CONNECT;
  if (d->link.Send(kHello, 1, hello) && d->link.Receive(answer) && answer.op == (kHello | kAnswer)) {
    Reader r(answer.payload);
    DWORD e = r.U32();
    if (r.ok()) error = e;
  }
  if (error != ERROR_SUCCESS || count == 0) {
    delete d;
    SetLastError(error != ERROR_SUCCESS ? ERROR_FAILED_SERVICE_CONTROLLER_CONNECT : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> g(g_lock);
    g_dispatcher = d;
  }
  std::thread reader(ReadFrames, d);
  std::unique_lock<std::mutex> lk(d->m);
  for (;;) {
    d->cv.wait(lk, [&] { return !d->requests.empty() || d->closed || AllStopped(*d); });
    if (d->requests.empty()) break;
    Frame f = std::move(d->requests.front());
    d->requests.pop_front();
    lk.unlock();
    Handle(*d, f);
    lk.lock();
  }
  bool stopped = AllStopped(*d);
  d->finished = true;
  d->cv.notify_all();
  lk.unlock();
  d->link.Shutdown();
  reader.join();
  // The dispatcher stays (its connection closed) for threads still reporting.
  SetLastError(stopped ? ERROR_SUCCESS : ERROR_FAILED_SERVICE_CONTROLLER_CONNECT);
  return stopped ? TRUE : FALSE;
}

namespace {

// Records a service's control handler (one of the two forms) on its entry.
SERVICE_STATUS_HANDLE RegisterHandler(LPCSTR serviceName, LPHANDLER_FUNCTION handler, LPHANDLER_FUNCTION_EX handlerEx,
                                      LPVOID context) {
  Dispatcher* d = Current();
  if (serviceName == nullptr || (handler == nullptr && handlerEx == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (d == nullptr) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  std::lock_guard<std::mutex> g(d->m);
  SERVICE_STATUS_HANDLE__* e = Entry(*d, serviceName);
  if (e == nullptr) {
    SetLastError(ERROR_SERVICE_DOES_NOT_EXIST);
    return nullptr;
  }
  e->handler = handler;
  e->handlerEx = handlerEx;
  e->context = context;
  SetLastError(ERROR_SUCCESS);
  return e;
}

}  // namespace

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerExA(LPCSTR serviceName, LPHANDLER_FUNCTION_EX handler,
                                                    LPVOID context) {
  return RegisterHandler(serviceName, nullptr, handler, context);
}

SERVICE_STATUS_HANDLE RegisterServiceCtrlHandlerA(LPCSTR serviceName, LPHANDLER_FUNCTION handler) {
  return RegisterHandler(serviceName, handler, nullptr, nullptr);
}

BOOL SetServiceStatus(SERVICE_STATUS_HANDLE handle, LPSERVICE_STATUS status) {
  Dispatcher* d = Current();
  bool known = false;
  if (d != nullptr && handle != nullptr) {
    std::lock_guard<std::mutex> g(d->m);
    for (auto& e : d->entries) known |= e.get() == handle;
  }
  if (!known) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (status == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (status->dwCurrentState < SERVICE_STOPPED || status->dwCurrentState > SERVICE_PAUSED) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  std::unique_lock<std::mutex> lk(d->m);
  if (d->closed || d->finished) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD id = ++d->nextId;
  lk.unlock();
  bool sent = d->link.Send(kSetStatus, id, Writer().Text(handle->name).Status(*status));
  lk.lock();
  d->cv.wait(lk, [&] { return !sent || d->answers.count(id) || d->closed; });
  DWORD error = ERROR_INVALID_HANDLE;
  if (d->answers.count(id)) {
    error = d->answers[id];
    d->answers.erase(id);
  }
  if (error == ERROR_SUCCESS && status->dwCurrentState == SERVICE_STOPPED) {
    handle->stopped = true;
    d->cv.notify_all();
  }
  SetLastError(error);
  return error == ERROR_SUCCESS ? TRUE : FALSE;
}

}  // extern "C"
