// The service control manager of the machine: services kept in the
// registry's Services keys, service programs started as processes of the
// machine and driven over their connection, kernel drivers loaded through
// the kernel host.
#include "win32/scm_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "bytes/text_case.h"
#include "scm_wire.h"
#include "win32/devwire.h"
#include "win32/clock.h"
#include "win32/error.h"
#include "win32/machine.h"
#include "win32/machine_paths.h"
#include "win32/module.h"
#include "win32/process.h"
#include "win32/registry.h"
#include "win32/scoped_key.h"
#include "win32/service.h"
#include "win32/sync.h"

extern char** environ;

namespace orb::scm {
namespace {

using namespace wire;

constexpr DWORD kPeerTimeoutMs = 30000;      // a program's connection and start; a control handler
constexpr DWORD kShutdownTimeoutMs = 20000;  // programs asked to shut down with the manager
constexpr const char* kServicesKey = "System\\CurrentControlSet\\Services";

using orb::bytes::Lower;

struct Peer;

// What the manager knows of one service beyond its key.
struct Service {
  std::string name;
  DWORD type = 0;
  SERVICE_STATUS status{};
  bool marked = false;
  int handles = 0;
  // The running program of a Win32 service.
  HANDLE process = nullptr;
  std::string token;
  unsigned run = 0;  // counts starts, so that an old program's end leaves a new run alone
  std::shared_ptr<Peer> peer;
};

// The connection of a service program.
struct Peer {
  explicit Peer(int fd) : link(fd) {}
  Link link;
  bool closed = false;
  DWORD nextId = 0;
  std::map<DWORD, DWORD> answers;  // request id -> error, once answered
};

struct Handle {
  bool manager = false;
  std::shared_ptr<Service> service;
};

struct State {
  std::mutex m;
  std::condition_variable cv;
  bool running = false;
  bool stopping = false;
  int listenFd = -1;
  int stopFd = -1;  // eventfd: readable once the server stops
  std::string socketPath;
  std::thread acceptThread;
  const DriverOps* drivers = nullptr;
  DriverOps driverCopy{};
  std::map<std::string, std::shared_ptr<Service>> services;  // by lower-case name
  std::set<int> connections;                                  // open fds, shut down at stop
  int threads = 0;                                            // connection and watcher threads alive
  std::atomic<int> peerWaits{0};
};

State& S() {
  static auto* s = new State();  // threads may outlive a stop; the state outlives them
  return *s;
}

bool IsDriver(DWORD type) { return type == SERVICE_KERNEL_DRIVER || type == SERVICE_FILE_SYSTEM_DRIVER; }

std::string KeyOf(const std::string& name) { return std::string(kServicesKey) + "\\" + name; }

bool ReadDword(const std::string& key, const char* value, DWORD& out) {
  orb::registry::ScopedKey k;
  return k.Open(HKEY_LOCAL_MACHINE, key) == ERROR_SUCCESS &&
         orb::registry::QueryDword(k.get(), value, &out) == ERROR_SUCCESS;
}

bool ReadText(const std::string& key, const char* value, std::string& out) {
  HKEY k;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  DWORD type = 0, size = 0;
  LONG r = RegQueryValueExA(k, value, nullptr, &type, nullptr, &size);
  std::string s(size, '\0');
  if (r == ERROR_SUCCESS && size > 0)
    r = RegQueryValueExA(k, value, nullptr, &type, reinterpret_cast<BYTE*>(s.data()), &size);
  RegCloseKey(k);
  if (r != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  s.resize(size);
  while (!s.empty() && s.back() == '\0') s.pop_back();
  out = s;
  return true;
}

SERVICE_STATUS Stopped(DWORD type, DWORD exitCode) {
  SERVICE_STATUS s{};
  s.dwServiceType = type;
  s.dwCurrentState = SERVICE_STOPPED;
  s.dwWin32ExitCode = exitCode;
  return s;
}

// The status as callers see it: a driver's follows the kernel host.
SERVICE_STATUS StatusOf(const Service& s) {
  if (!IsDriver(s.type)) return s.status;
  State& st = S();
  bool loaded = st.drivers && st.drivers->IsLoaded(s.name);
  SERVICE_STATUS r = s.status;
  r.dwServiceType = s.type;
  r.dwCurrentState = loaded ? SERVICE_RUNNING : SERVICE_STOPPED;
  r.dwControlsAccepted = loaded ? SERVICE_ACCEPT_STOP : 0;
  r.dwCheckPoint = r.dwWaitHint = 0;
  return r;
}

bool IsStopped(const Service& s) { return StatusOf(s).dwCurrentState == SERVICE_STOPPED; }

// A service marked for deletion goes once it has stopped and its last handle
// is closed. Called with the lock held.
void DeleteWhenDone(const std::shared_ptr<Service>& s) {
  if (!s->marked || s->handles > 0 || !IsStopped(*s) || s->process != nullptr) return;
  RegDeleteTreeA(HKEY_LOCAL_MACHINE, KeyOf(s->name).c_str());
  RegDeleteKeyA(HKEY_LOCAL_MACHINE, KeyOf(s->name).c_str());
  S().services.erase(Lower(s->name));
}

// The service of that name, from the table or from its key (a key without
// a Type value is no service). Called with the lock held.
std::shared_ptr<Service> Find(const std::string& name) {
  State& st = S();
  std::string lower = Lower(name);
  DWORD type = 0;
  bool inRegistry = ReadDword(KeyOf(name), "Type", type);
  auto it = st.services.find(lower);
  if (it != st.services.end()) {
    // The key was removed behind the manager's back: an idle entry goes.
    if (!inRegistry && !it->second->marked && it->second->handles == 0 && IsStopped(*it->second) &&
        it->second->process == nullptr) {
      st.services.erase(it);
      return nullptr;
    }
    if (inRegistry && IsStopped(*it->second)) it->second->type = type;
    return it->second;
  }
  if (!inRegistry) return nullptr;
  auto s = std::make_shared<Service>();
  s->name = name;
  s->type = type;
  s->status = Stopped(type, 0);
  DWORD flag = 0;
  s->marked = ReadDword(KeyOf(name), "DeleteFlag", flag) && flag != 0;
  st.services[lower] = s;
  return s;
}

std::string RandomToken() {
  unsigned char b[16] = {};
  if (getrandom(b, sizeof b, 0) != static_cast<ssize_t>(sizeof b)) {
    // No entropy source: fall back on the clock and the address space.
    std::uint64_t v = orb::clk::WallMs() ^ reinterpret_cast<std::uintptr_t>(&b);
    std::memcpy(b, &v, sizeof v);
  }
  static const char* hex = "0123456789abcdef";
  std::string t;
  for (unsigned char c : b) {
    t += hex[c >> 4];
    t += hex[c & 15];
  }
  return t;
}

// The image path as a Windows command line: %SystemRoot% expanded, a path
// relative to the Windows directory ("System32\...") or under \SystemRoot
// made full.
std::string ExpandImagePath(std::string p) {
  for (const char* var : {"%SystemRoot%", "%windir%"}) {
    std::string lv = Lower(var);
    for (size_t at = Lower(p).find(lv); at != std::string::npos; at = Lower(p).find(lv))
      p.replace(at, lv.size(), orb::machine::kWindowsDirectory);
  }
  std::string l = Lower(p);
  if (l.rfind("\\systemroot\\", 0) == 0) return std::string(orb::machine::kWindowsDirectory) + p.substr(11);
  bool quoted = !p.empty() && p[0] == '"';
  std::string bare = quoted ? p.substr(1) : p;
  bool full = bare.size() >= 2 && (bare[1] == ':' || bare[0] == '\\');
  if (!full) return (quoted ? "\"" : "") + std::string(orb::machine::kWindowsDirectory) + "\\" + bare;
  return p;
}

// The host file of a program named by a Windows path: a file of the machine
// that can run, else a program of the system found by its name.
std::string FindProgram(const std::string& windowsPath) {
  orb::machine::MappedPath mapped = orb::machine::MapPath(windowsPath);
  if (mapped && ::access(mapped.host.c_str(), X_OK) == 0) return mapped.host;
  return orb::win32::LocateModuleFile(windowsPath, true);
}

// The program and argument vector of an image path. An unquoted path with
// blanks is read as Windows reads it: the shortest run of words that names
// a program is the program ("C:\Program Files\Corvane\X.EXE -m").
std::string ProgramOf(const std::string& commandLine, std::vector<std::string>& argv) {
  argv = orb::win32::CommandLineToArgs(commandLine);
  if (argv.empty()) return "";
  std::string program = FindProgram(argv[0]);
  size_t start = commandLine.find_first_not_of(" \t");
  if (!program.empty() || start == std::string::npos || commandLine[start] == '"') return program;
  for (size_t end = commandLine.find(' ', start);; end = commandLine.find(' ', end + 1)) {
    std::string candidate = commandLine.substr(start, end == std::string::npos ? std::string::npos : end - start);
    program = FindProgram(candidate);
    if (!program.empty()) {
      argv = orb::win32::CommandLineToArgs("x" + commandLine.substr(start + candidate.size()));
      argv[0] = candidate;
      return program;
    }
    if (end == std::string::npos) break;
  }
  return "";
}

// Starts the program of a Win32 service; the lock is held on entry and on return.
DWORD StartProgram(std::unique_lock<std::mutex>& lk, const std::shared_ptr<Service>& s,
                   const std::vector<std::string>& args) {
  State& st = S();
  std::string image;
  if (!ReadText(KeyOf(s->name), "ImagePath", image) || image.empty()) {
    s->status = Stopped(s->type, ERROR_FILE_NOT_FOUND);
    return ERROR_FILE_NOT_FOUND;
  }
  std::vector<std::string> argv;
  std::string program = ProgramOf(ExpandImagePath(image), argv);
  if (program.empty()) {
    s->status = Stopped(s->type, ERROR_FILE_NOT_FOUND);
    return ERROR_FILE_NOT_FOUND;
  }

  s->run++;
  unsigned run = s->run;
  s->token = RandomToken();
  s->status = SERVICE_STATUS{s->type, SERVICE_START_PENDING, 0, 0, 0, 0, 2000};
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string v = *e;
    if (v.rfind(std::string(kControlVariable) + "=", 0) == 0 ||
        v.rfind(std::string(orb::machine::kRootVariable) + "=", 0) == 0)
      continue;
    env.push_back(v);
  }
  env.push_back(std::string(kControlVariable) + "=" + s->token);
  env.push_back(std::string(orb::machine::kRootVariable) + "=" + orb::machine::Root());

  PROCESS_INFORMATION pi{};
  lk.unlock();
  BOOL ok = orb::win32::SpawnProcess(program, argv, orb::machine::kSystemDirectory, &env, &pi);
  DWORD spawnError = ok ? ERROR_SUCCESS : GetLastError();
  lk.lock();
  if (!ok) {
    s->status = Stopped(s->type, spawnError);
    s->token.clear();
    return spawnError;
  }
  s->process = pi.hProcess;
  // The watcher notes the program's end; a service that had not reported
  // stopped has ended abnormally.
  auto watch = [s, run, h = pi.hProcess] {
    WaitForSingleObject(h, INFINITE);
    State& st2 = S();
    std::unique_lock<std::mutex> g(st2.m);
    if (s->run == run) {
      if (s->status.dwCurrentState != SERVICE_STOPPED) s->status = Stopped(s->type, ERROR_PROCESS_ABORTED);
      s->process = nullptr;
      s->token.clear();
      s->peer.reset();
    }
    CloseHandle(h);
    DeleteWhenDone(s);
    st2.threads--;
    st2.cv.notify_all();
  };
  st.threads++;
  try {
    std::thread(watch).detach();
  } catch (const std::system_error&) {
    // Without a watcher its end would go unnoticed: the program is ended
    // and the start fails.
    st.threads--;
    TerminateProcess(pi.hProcess, ERROR_NOT_ENOUGH_MEMORY);
    CloseHandle(pi.hProcess);
    s->process = nullptr;
    s->token.clear();
    s->status = Stopped(s->type, ERROR_NOT_ENOUGH_MEMORY);
    return ERROR_NOT_ENOUGH_MEMORY;
  }

  std::uint64_t deadline = orb::clk::DeadlineAfter(kPeerTimeoutMs);
  auto ended = [&] { return s->run != run || s->process == nullptr || st.stopping; };
  st.peerWaits++;
  orb::clk::WaitUntil(st.cv, lk, deadline, [&] { return s->peer != nullptr || ended(); });
  st.peerWaits--;
  if (s->run != run) return ERROR_SERVICE_REQUEST_TIMEOUT;
  if (s->peer == nullptr) {
    if (ended()) return s->process == nullptr ? ERROR_PROCESS_ABORTED : ERROR_SHUTDOWN_IN_PROGRESS;
    // The program never connected: it is ended.
    s->status = Stopped(s->type, ERROR_SERVICE_REQUEST_TIMEOUT);
    TerminateProcess(s->process, ERROR_SERVICE_REQUEST_TIMEOUT);
    return ERROR_SERVICE_REQUEST_TIMEOUT;
  }
  std::shared_ptr<Peer> peer = s->peer;
  DWORD id = ++peer->nextId;
  Writer w;
  w.Text(s->name).U32(static_cast<DWORD>(args.size() + 1)).Text(s->name);
  for (const std::string& a : args) w.Text(a);
  lk.unlock();
  bool sent = peer->link.Send(kRunService, id, w);
  lk.lock();
  st.peerWaits++;
  orb::clk::WaitUntil(st.cv, lk, deadline, [&] { return !sent || peer->answers.count(id) || peer->closed || ended(); });
  st.peerWaits--;
  DWORD error;
  if (peer->answers.count(id)) {
    error = peer->answers[id];
    peer->answers.erase(id);
  } else if (!sent || peer->closed || s->process == nullptr) {
    error = ERROR_PROCESS_ABORTED;
  } else if (st.stopping) {
    error = ERROR_SHUTDOWN_IN_PROGRESS;
  } else {
    error = ERROR_SERVICE_REQUEST_TIMEOUT;
  }
  if (error != ERROR_SUCCESS && s->run == run) {
    // The program could not run the service: it is ended.
    if (s->status.dwCurrentState != SERVICE_STOPPED || s->status.dwWin32ExitCode == 0)
      s->status = Stopped(s->type, error);
    if (s->process) TerminateProcess(s->process, error);
  }
  return error;
}

DWORD StartService(std::unique_lock<std::mutex>& lk, const std::shared_ptr<Service>& s,
                   const std::vector<std::string>& args) {
  State& st = S();
  if (s->marked) return ERROR_SERVICE_MARKED_FOR_DELETE;
  if (!IsStopped(*s)) return ERROR_SERVICE_ALREADY_RUNNING;
  if (s->process != nullptr) {
    // The program of the last run has reported stopped and is ending: it is
    // given the usual time, then ended.
    std::uint64_t deadline = orb::clk::DeadlineAfter(kPeerTimeoutMs);
    st.peerWaits++;
    orb::clk::WaitUntil(st.cv, lk, deadline, [&] { return s->process == nullptr || st.stopping; });
    st.peerWaits--;
    if (s->process != nullptr && !st.stopping) TerminateProcess(s->process, ERROR_SERVICE_REQUEST_TIMEOUT);
    st.cv.wait(lk, [&] { return s->process == nullptr || st.stopping; });
    if (st.stopping) return ERROR_SHUTDOWN_IN_PROGRESS;
    if (!IsStopped(*s)) return ERROR_SERVICE_ALREADY_RUNNING;
  }
  DWORD start = SERVICE_DEMAND_START;
  if (ReadDword(KeyOf(s->name), "Start", start) && start == SERVICE_DISABLED) return ERROR_SERVICE_DISABLED;
  if (IsDriver(s->type)) {
    if (st.drivers == nullptr) return ERROR_NOT_SUPPORTED;
    const DriverOps* d = st.drivers;
    std::string name = s->name;
    lk.unlock();
    DWORD r = d->Load(name);
    lk.lock();
    s->status = Stopped(s->type, r);
    return r;
  }
  if (s->type != SERVICE_WIN32_OWN_PROCESS) return ERROR_INVALID_PARAMETER;
  return StartProgram(lk, s, args);
}

bool ControlAccepted(DWORD control, DWORD accepted) {
  switch (control) {
    case SERVICE_CONTROL_STOP: return accepted & SERVICE_ACCEPT_STOP;
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE: return accepted & SERVICE_ACCEPT_PAUSE_CONTINUE;
    case SERVICE_CONTROL_SHUTDOWN: return accepted & SERVICE_ACCEPT_SHUTDOWN;
    default: return true;  // interrogate and the user controls reach every service
  }
}

// Sends a control to the service's program and waits for its handler.
DWORD SendControl(std::unique_lock<std::mutex>& lk, const std::shared_ptr<Service>& s, DWORD control,
                  DWORD timeoutMs) {
  State& st = S();
  std::shared_ptr<Peer> peer = s->peer;
  if (peer == nullptr) return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  DWORD id = ++peer->nextId;
  lk.unlock();
  bool sent = peer->link.Send(kControlService, id, Writer().Text(s->name).U32(control));
  lk.lock();
  std::uint64_t deadline = orb::clk::DeadlineAfter(timeoutMs);
  st.peerWaits++;
  orb::clk::WaitUntil(st.cv, lk, deadline, [&] { return !sent || peer->answers.count(id) || peer->closed; });
  st.peerWaits--;
  if (peer->answers.count(id)) {
    DWORD e = peer->answers[id];
    peer->answers.erase(id);
    return e;
  }
  return !sent || peer->closed ? ERROR_SERVICE_NOT_ACTIVE : ERROR_SERVICE_REQUEST_TIMEOUT;
}

DWORD Control(std::unique_lock<std::mutex>& lk, const std::shared_ptr<Service>& s, DWORD control) {
  State& st = S();
  bool user = control >= 128 && control <= 255;
  if (!user && (control < SERVICE_CONTROL_STOP || control > SERVICE_CONTROL_SHUTDOWN)) return ERROR_INVALID_PARAMETER;
  SERVICE_STATUS now = StatusOf(*s);
  if (now.dwCurrentState == SERVICE_STOPPED) return ERROR_SERVICE_NOT_ACTIVE;
  if (IsDriver(s->type)) {
    if (control == SERVICE_CONTROL_INTERROGATE) return ERROR_SUCCESS;
    if (control != SERVICE_CONTROL_STOP || st.drivers == nullptr) return ERROR_INVALID_SERVICE_CONTROL;
    const DriverOps* d = st.drivers;
    std::string name = s->name;
    lk.unlock();
    DWORD r = d->Unload(name);
    lk.lock();
    if (r == ERROR_SUCCESS) {
      s->status = Stopped(s->type, 0);
      DeleteWhenDone(s);
    }
    return r;
  }
  if (control != SERVICE_CONTROL_INTERROGATE &&
      (now.dwCurrentState == SERVICE_START_PENDING || now.dwCurrentState == SERVICE_STOP_PENDING))
    return ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  if (!ControlAccepted(control, now.dwControlsAccepted)) return ERROR_INVALID_SERVICE_CONTROL;
  return SendControl(lk, s, control, kPeerTimeoutMs);
}

std::string CheckCreate(const std::string& name, DWORD type, DWORD start, DWORD errorControl,
                        const std::string& image, DWORD& error) {
  error = ERROR_SUCCESS;
  if (name.empty() || name.size() > 256 || name.find_first_of("/\\") != std::string::npos) {
    error = ERROR_INVALID_NAME;
  } else if (!(IsDriver(type) || (type & ~SERVICE_INTERACTIVE_PROCESS) == SERVICE_WIN32_OWN_PROCESS) ||
             start > SERVICE_DISABLED || errorControl > SERVICE_ERROR_CRITICAL || image.empty() ||
             (!IsDriver(type) && start < SERVICE_AUTO_START)) {
    error = ERROR_INVALID_PARAMETER;
  }
  return name;
}

LONG SetDword(HKEY k, const char* value, DWORD v) {
  return RegSetValueExA(k, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}
LONG SetText(HKEY k, const char* value, DWORD type, const std::string& v) {
  return RegSetValueExA(k, value, 0, type, reinterpret_cast<const BYTE*>(v.c_str()),
                        static_cast<DWORD>(v.size() + 1));
}

DWORD Create(Reader& r, std::shared_ptr<Service>& out) {
  std::string name = r.Text(), display = r.Text();
  DWORD type = r.U32(), start = r.U32(), errorControl = r.U32();
  std::string image = r.Text(), group = r.Text(), deps = r.Text(), account = r.Text();
  if (!r.ok()) return ERROR_INVALID_PARAMETER;
  DWORD error;
  CheckCreate(name, type, start, errorControl, image, error);
  if (error != ERROR_SUCCESS) return error;
  if (auto s = Find(name)) return s->marked ? ERROR_SERVICE_MARKED_FOR_DELETE : ERROR_SERVICE_EXISTS;
  HKEY k;
  LONG e = RegCreateKeyExA(HKEY_LOCAL_MACHINE, KeyOf(name).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                           nullptr);
  if (e != ERROR_SUCCESS) return static_cast<DWORD>(e);
  // Type goes last: a key with a Type value is a service.
  if (e == ERROR_SUCCESS) e = SetDword(k, "Start", start);
  if (e == ERROR_SUCCESS) e = SetDword(k, "ErrorControl", errorControl);
  if (e == ERROR_SUCCESS) e = SetText(k, "ImagePath", REG_EXPAND_SZ, image);
  if (e == ERROR_SUCCESS) e = SetText(k, "DisplayName", REG_SZ, display.empty() ? name : display);
  if (e == ERROR_SUCCESS && !group.empty()) e = SetText(k, "Group", REG_SZ, group);
  if (e == ERROR_SUCCESS && !deps.empty()) {
    std::string list = deps + '\0';
    e = RegSetValueExA(k, "DependOnService", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list.data()),
                       static_cast<DWORD>(list.size() + 1));
  }
  if (e == ERROR_SUCCESS && !IsDriver(type))
    e = SetText(k, "ObjectName", REG_SZ, account.empty() ? "LocalSystem" : account);
  if (e == ERROR_SUCCESS) e = SetDword(k, "Type", type);
  RegCloseKey(k);
  if (e != ERROR_SUCCESS) return static_cast<DWORD>(e);
  out = Find(name);
  return out ? ERROR_SUCCESS : ERROR_REGISTRY_IO_FAILED;
}

void Answer(Link& link, const Frame& f, DWORD error, DWORD value, const SERVICE_STATUS& status) {
  link.Send(f.op | kAnswer, f.id, Writer().U32(error).U32(value).Status(status));
}

// A client of the manager: its handles live as long as its connection.
void ServeClient(Link& link, const Frame& hello) {
  State& st = S();
  std::map<DWORD, Handle> handles;
  DWORD next = 0;
  std::unique_lock<std::mutex> lk(st.m);
  handles[++next].manager = true;
  lk.unlock();
  Answer(link, hello, ERROR_SUCCESS, next, {});
  Frame f;
  while (link.Receive(f)) {
    Reader r(f.payload);
    SERVICE_STATUS status{};
    DWORD error = ERROR_SUCCESS, value = 0;
    lk.lock();
    if (f.op == kCreate || f.op == kOpen) {
      std::shared_ptr<Service> s;
      if (f.op == kCreate) {
        error = Create(r, s);
      } else {
        std::string name = r.Text();
        s = r.ok() ? Find(name) : nullptr;
        if (!s) error = r.ok() && !name.empty() ? ERROR_SERVICE_DOES_NOT_EXIST : ERROR_INVALID_NAME;
      }
      if (error == ERROR_SUCCESS) {
        s->handles++;
        value = ++next;
        handles[value].service = s;
      }
    } else {
      DWORD h = r.U32();
      auto it = handles.find(h);
      if (!r.ok() || it == handles.end()) {
        error = ERROR_INVALID_HANDLE;
      } else if (f.op == kClose) {
        if (auto s = it->second.service) {
          s->handles--;
          DeleteWhenDone(s);
        }
        handles.erase(it);
      } else if (it->second.manager) {
        error = ERROR_INVALID_HANDLE;
      } else {
        std::shared_ptr<Service> s = it->second.service;
        if (f.op == kStart) {
          std::vector<std::string> args(std::min<DWORD>(r.U32(), 4096));
          for (std::string& a : args) a = r.Text();
          error = r.ok() ? StartService(lk, s, args) : ERROR_INVALID_PARAMETER;
        } else if (f.op == kControl) {
          DWORD control = r.U32();
          error = Control(lk, s, control);
          status = StatusOf(*s);
        } else if (f.op == kQuery) {
          status = StatusOf(*s);
        } else if (f.op == kDelete) {
          if (s->marked) {
            error = ERROR_SERVICE_MARKED_FOR_DELETE;
          } else {
            s->marked = true;
            HKEY k;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, KeyOf(s->name).c_str(), 0, KEY_WRITE, &k) == ERROR_SUCCESS) {
              SetDword(k, "DeleteFlag", 1);
              RegCloseKey(k);
            }
          }
        } else {
          error = ERROR_INVALID_FUNCTION;
        }
      }
    }
    lk.unlock();
    Answer(link, f, error, value, status);
  }
  // The process closed its handles or ended.
  lk.lock();
  for (auto& [h, handle] : handles) {
    if (auto s = handle.service) {
      s->handles--;
      DeleteWhenDone(s);
    }
  }
}

// A service program: its status reports and the answers to the manager's
// requests.
void ServeProgram(const std::shared_ptr<Peer>& peer, const Frame& hello, Reader& r) {
  State& st = S();
  std::string token = r.Text();
  DWORD count = r.U32();
  std::shared_ptr<Service> service;
  unsigned run = 0;
  {
    std::lock_guard<std::mutex> g(st.m);
    for (auto& [n, s] : st.services)
      if (r.ok() && !token.empty() && s->token == token && s->peer == nullptr) service = s;
    if (service) {
      service->token.clear();  // a token serves once
      run = service->run;
    }
  }
  (void)count;
  if (!service) {
    Answer(peer->link, hello, ERROR_FAILED_SERVICE_CONTROLLER_CONNECT, 0, {});
    return;
  }
  // The program hears that it is known before any request of the manager.
  Answer(peer->link, hello, ERROR_SUCCESS, 0, {});
  {
    std::lock_guard<std::mutex> g(st.m);
    if (service->run == run) service->peer = peer;
    st.cv.notify_all();
  }
  Frame f;
  while (peer->link.Receive(f)) {
    Reader fr(f.payload);
    if (f.op == (kRunService | kAnswer) || f.op == (kControlService | kAnswer)) {
      DWORD e = fr.U32();
      std::lock_guard<std::mutex> g(st.m);
      peer->answers[f.id] = fr.ok() ? e : ERROR_INVALID_DATA;
      st.cv.notify_all();
    } else if (f.op == kSetStatus) {
      std::string name = fr.Text();
      SERVICE_STATUS s = fr.Status();
      DWORD error = ERROR_SUCCESS;
      {
        std::lock_guard<std::mutex> g(st.m);
        if (!fr.ok() || Lower(name) != Lower(service->name)) {
          error = ERROR_INVALID_HANDLE;
        } else if (s.dwCurrentState < SERVICE_STOPPED || s.dwCurrentState > SERVICE_PAUSED) {
          error = ERROR_INVALID_DATA;
        } else {
          s.dwServiceType = service->type;
          service->status = s;
          st.cv.notify_all();
        }
      }
      peer->link.Send(f.op | kAnswer, f.id, Writer().U32(error));
    } else {
      break;  // a program that does not keep to the frames is dropped
    }
  }
  std::lock_guard<std::mutex> g(st.m);
  peer->closed = true;
  if (service->peer == peer) {
    service->peer.reset();
    if (service->status.dwCurrentState != SERVICE_STOPPED) service->status = Stopped(service->type, ERROR_PROCESS_ABORTED);
  }
  st.cv.notify_all();
}

void Serve(int fd) {
  State& st = S();
  auto peer = std::make_shared<Peer>(fd);
  Frame hello;
  if (peer->link.Receive(hello) && hello.op == kHello) {
    Reader r(hello.payload);
    DWORD role = r.U32();
    if (role == kRoleClient) {
      ServeClient(peer->link, hello);
    } else if (role == kRoleDispatcher) {
      ServeProgram(peer, hello, r);
    }
  }
  std::lock_guard<std::mutex> g(st.m);
  st.connections.erase(fd);
  peer.reset();  // closes the socket (the manager's requests hold the peer no longer than their wait)
  st.threads--;
  st.cv.notify_all();
}

void Accept() {
  State& st = S();
  for (;;) {
    {
      std::lock_guard<std::mutex> g(st.m);
      if (st.stopping) return;
    }
    // Asleep until a program connects or the server stops.
    pollfd p[2] = {{st.listenFd, POLLIN, 0}, {st.stopFd, POLLIN, 0}};
    if (::poll(p, 2, -1) <= 0 || (p[1].revents & POLLIN) != 0) continue;
    int fd = ::accept4(st.listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Out of descriptors (or another lasting failure): wait a round
      // instead of spinning on the connection that stays pending.
      if (errno != EAGAIN && errno != EINTR && errno != ECONNABORTED) ::poll(&p[1], 1, 100);
      continue;
    }
    std::lock_guard<std::mutex> g(st.m);
    if (st.stopping) {
      ::close(fd);
      return;
    }
    st.connections.insert(fd);
    st.threads++;
    try {
      std::thread(Serve, fd).detach();
    } catch (const std::system_error&) {
      // No thread for it now: the connection is refused (closed), and the
      // manager goes on serving the others.
      st.connections.erase(fd);
      st.threads--;
      ::close(fd);
    }
  }
}

}  // namespace

bool StartServer(const DriverOps* drivers) {
  State& st = S();
  std::lock_guard<std::mutex> g(st.m);
  if (st.running) return false;
  if (!orb::machine::EnsureLayout()) return false;
  std::string path = orb::machine::SocketsDirectory() + "/" + SocketName();
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  if (path.size() >= sizeof a.sun_path) return false;
  std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
  // A manager already serving this machine keeps it.
  int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe >= 0 && ::connect(probe, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    ::close(probe);
    return false;
  }
  if (probe >= 0) ::close(probe);
  int fd = orb::win32::devwire::ListenAt(path);
  if (fd < 0) return false;
  st.stopFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (st.stopFd < 0) {
    ::close(fd);
    ::unlink(path.c_str());
    return false;
  }
  st.listenFd = fd;
  st.socketPath = path;
  st.services.clear();
  if (drivers) {
    st.driverCopy = *drivers;
    st.drivers = &st.driverCopy;
  } else {
    st.drivers = nullptr;
  }
  st.stopping = false;
  st.running = true;
  st.acceptThread = std::thread(Accept);
  return true;
}

void StopServer() {
  State& st = S();
  std::unique_lock<std::mutex> lk(st.m);
  if (!st.running) return;
  st.stopping = true;
  st.cv.notify_all();
  lk.unlock();
  const std::uint64_t one = 1;
  [[maybe_unused]] ssize_t w = ::write(st.stopFd, &one, sizeof one);
  st.acceptThread.join();
  lk.lock();
  ::close(st.stopFd);
  st.stopFd = -1;
  ::close(st.listenFd);
  ::unlink(st.socketPath.c_str());
  // Programs that take the shutdown control are asked to end; the others, and
  // those that do not end in time, are ended.
  std::vector<std::shared_ptr<Service>> running;
  for (auto& [n, s] : st.services)
    if (s->process) running.push_back(s);
  std::vector<std::shared_ptr<Service>> asked;
  for (auto& s : running) {
    if (s->peer && (s->status.dwControlsAccepted & SERVICE_ACCEPT_SHUTDOWN) &&
        s->status.dwCurrentState == SERVICE_RUNNING &&
        SendControl(lk, s, SERVICE_CONTROL_SHUTDOWN, kShutdownTimeoutMs) == ERROR_SUCCESS)
      asked.push_back(s);
  }
  std::uint64_t deadline = orb::clk::DeadlineAfter(kShutdownTimeoutMs);
  orb::clk::WaitUntil(st.cv, lk, deadline, [&] {
    for (auto& s : asked)
      if (s->process) return false;
    return true;
  });
  for (auto& s : running)
    if (s->process) TerminateProcess(s->process, ERROR_SHUTDOWN_IN_PROGRESS);
  for (int fd : st.connections) ::shutdown(fd, SHUT_RDWR);
  st.cv.wait(lk, [&] { return st.threads == 0; });
  st.services.clear();
  st.running = false;
}

bool ServerRunning() {
  std::lock_guard<std::mutex> g(S().m);
  return S().running;
}

int PeerWaits() { return S().peerWaits.load(); }

}  // namespace orb::scm
