// Console control handlers over the host's signals, and the debugger's output.

#include "win32/console.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "win32/clock.h"
#include "win32/error.h"
#include "win32/handle.h"

namespace {

struct Controls {
  std::mutex lock;
  std::vector<PHANDLER_ROUTINE> handlers;
  bool ignoreCtrlC = false;
  bool installed = false;
  int pipe[2] = {-1, -1};
};

Controls& State() {
  static Controls* c = new Controls;  // lives as long as the dispatching thread
  return *c;
}

struct SignalEvent {
  int signal;
  DWORD event;
};
constexpr SignalEvent kSignals[] = {
    {SIGINT, CTRL_C_EVENT}, {SIGQUIT, CTRL_BREAK_EVENT}, {SIGHUP, CTRL_CLOSE_EVENT}, {SIGTERM, CTRL_SHUTDOWN_EVENT}};

std::atomic<int> g_writeEnd{-1};

void OnSignal(int signal) {
  int saved = errno;
  unsigned char b = 0xFF;
  for (const auto& s : kSignals) {
    if (s.signal == signal) b = static_cast<unsigned char>(s.event);
  }
  int fd = g_writeEnd.load();
  if (fd >= 0) {
    [[maybe_unused]] ssize_t w = write(fd, &b, 1);
  }
  errno = saved;
}

void Default(DWORD event) {
  for (const auto& s : kSignals) {
    if (s.event == event) {
      signal(s.signal, SIG_DFL);
      raise(s.signal);
    }
  }
}

void Dispatch() {
  Controls& c = State();
  for (;;) {
    unsigned char b;
    ssize_t n = read(c.pipe[0], &b, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    std::vector<PHANDLER_ROUTINE> handlers;
    bool ignore;
    {
      std::lock_guard<std::mutex> g(c.lock);
      handlers = c.handlers;
      ignore = c.ignoreCtrlC;
    }
    DWORD event = b;
    if (event == CTRL_C_EVENT && ignore) continue;
    bool taken = false;
    for (auto it = handlers.rbegin(); it != handlers.rend() && !taken; ++it) taken = (*it)(event) != FALSE;
    if (!taken) Default(event);
  }
}

// Installs the signal handlers and the dispatching thread, once.
bool Install(Controls& c) {
  if (c.installed) return true;
  if (pipe2(c.pipe, O_CLOEXEC) != 0) return false;
  g_writeEnd.store(c.pipe[1]);
  std::thread(Dispatch).detach();
  for (const auto& s : kSignals) {
    struct sigaction sa;
    std::memset(&sa, 0, sizeof sa);
    sa.sa_handler = OnSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(s.signal, &sa, nullptr);
  }
  c.installed = true;
  return true;
}

std::atomic<orb::win32::DebugOutputSink> g_sink{nullptr};

// A standard stream's handle: closing it leaves the descriptor on /dev/null.
class StdStream : public orb::win32::Object {
 public:
  explicit StdStream(int fd) : Object(orb::win32::ObjectKind::File), fd_(fd) {}
  ~StdStream() override {
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, fd_);
      close(null);
    }
  }

 private:
  int fd_;
};

std::mutex g_stdLock;
HANDLE g_std[3] = {};

}  // namespace

extern "C" BOOL SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, BOOL add) {
  Controls& c = State();
  std::lock_guard<std::mutex> g(c.lock);
  if (!handler) {
    c.ignoreCtrlC = add != FALSE;
    if (!Install(c)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    return TRUE;
  }
  if (add) {
    if (!Install(c)) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return FALSE;
    }
    c.handlers.push_back(handler);
    return TRUE;
  }
  auto it = std::find(c.handlers.rbegin(), c.handlers.rend(), handler);
  if (it == c.handlers.rend()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  c.handlers.erase(std::next(it).base());
  return TRUE;
}

extern "C" HANDLE GetStdHandle(DWORD which) {
  const DWORD index = STD_INPUT_HANDLE - which;
  if (index > 2) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  std::lock_guard<std::mutex> g(g_stdLock);
  if (!g_std[index] || !orb::win32::LookupHandle(g_std[index])) {
    g_std[index] = orb::win32::InsertHandle(std::make_shared<StdStream>(static_cast<int>(index)));
  }
  return g_std[index];
}

extern "C" BOOL FreeConsole() {
  for (int s : {SIGINT, SIGQUIT, SIGHUP}) signal(s, SIG_IGN);
  return TRUE;
}

extern "C" BOOL GenerateConsoleCtrlEvent(DWORD ctrlEvent, DWORD processGroupId) {
  if (processGroupId != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (const auto& s : kSignals) {
    if (s.event == ctrlEvent) return raise(s.signal) == 0 ? TRUE : FALSE;
  }
  SetLastError(ERROR_INVALID_PARAMETER);
  return FALSE;
}

extern "C" void OutputDebugStringA(LPCSTR text) {
  if (!text) return;
  if (auto sink = g_sink.load()) {
    sink(text);
    return;
  }
  const char* env = std::getenv("ORB_DEBUG_OUTPUT");
  if (env && std::strcmp(env, "1") == 0) std::fputs(text, stderr);
}

void orb::win32::SetDebugOutputSink(DebugOutputSink sink) { g_sink.store(sink); }

namespace {
struct Speaker {
  std::mutex lock;
  std::vector<orb::win32::BeepTone> tones;
};
Speaker& TheSpeaker() {
  static Speaker s;
  return s;
}
}  // namespace

extern "C" BOOL Beep(DWORD frequency, DWORD duration) {
  if (frequency < 37 || frequency > 32767) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> g(TheSpeaker().lock);
    TheSpeaker().tones.push_back({frequency, duration});
  }
  orb::clk::SleepFor(duration);
  return TRUE;
}

std::vector<orb::win32::BeepTone> orb::win32::BeepsSounded() {
  std::lock_guard<std::mutex> g(TheSpeaker().lock);
  return TheSpeaker().tones;
}
