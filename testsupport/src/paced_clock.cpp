#include "testsupport/paced_clock.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "win32/clock.h"

namespace orb::test {

namespace {

// A skip shorter than this is left to the real clock's pace.
constexpr std::uint64_t kShortestSkipMs = 5;
// The second look is taken after this; again up to kLooks times while some
// wait on the clock has not looked again yet.
constexpr auto kBetweenLooks = std::chrono::microseconds(1000);
constexpr int kLooks = 20;

enum class Blocked { kRunning, kWithoutTimeOut, kOther };

// What a thread is blocked in, from its system call and arguments as
// /proc/<tid>/syscall gives them ("running" for a thread that runs or is
// runnable). Only the calls read here count as blocked without a time-out;
// any other (a sleep, a time-out, a call not read) does not.
Blocked BlockedIn(const std::string& text) {
  if (text.empty() || text.compare(0, 7, "running") == 0) return Blocked::kRunning;
#if defined(__x86_64__)
  const char* p = text.c_str();
  char* end = nullptr;
  const long number = std::strtol(p, &end, 10);
  std::uint64_t args[6] = {};
  for (auto& a : args) {
    p = end;
    a = std::strtoull(p, &end, 16);
    if (end == p) return Blocked::kOther;
  }
  const auto isNegative = [](std::uint64_t a) { return static_cast<std::int32_t>(a & 0xFFFFFFFFu) < 0; };
  switch (number) {
    case SYS_read:
    case SYS_write:
    case SYS_readv:
    case SYS_writev:
    case SYS_accept:
    case SYS_accept4:
    case SYS_recvfrom:
    case SYS_recvmsg:
    case SYS_sendto:
    case SYS_sendmsg:
    case SYS_connect:
    case SYS_wait4:
    case SYS_waitid:
    case SYS_pause:
    case SYS_rt_sigsuspend:
      return Blocked::kWithoutTimeOut;
    case SYS_futex: {
      constexpr std::uint64_t kCommand = 0x7F;  // without the private and clock flags
      const std::uint64_t command = args[1] & kCommand;
      const bool waits = command == 0 /* WAIT */ || command == 9 /* WAIT_BITSET */ || command == 6 /* LOCK_PI */ ||
                         command == 11 /* WAIT_REQUEUE_PI */ || command == 13 /* LOCK_PI2 */;
      return waits && args[3] == 0 ? Blocked::kWithoutTimeOut : Blocked::kOther;
    }
    case SYS_poll:
      return isNegative(args[2]) ? Blocked::kWithoutTimeOut : Blocked::kOther;
    case SYS_ppoll:
      return args[2] == 0 ? Blocked::kWithoutTimeOut : Blocked::kOther;
    case SYS_epoll_wait:
    case SYS_epoll_pwait:
      return isNegative(args[3]) ? Blocked::kWithoutTimeOut : Blocked::kOther;
    case SYS_select:
    case SYS_pselect6:
      return args[4] == 0 ? Blocked::kWithoutTimeOut : Blocked::kOther;
    default:
      return Blocked::kOther;
  }
#else
  return Blocked::kOther;
#endif
}

struct ThreadSeen {
  std::uint64_t runs = 0;  // times it was given a processor
  Blocked blocked = Blocked::kOther;
};

// A file of /proc kept open and read again from its start (each read gives
// it as it is then); "" once it cannot be read (its thread has ended).
class ProcFile {
 public:
  explicit ProcFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)) {}
  ~ProcFile() {
    if (fd_ >= 0) ::close(fd_);
  }
  ProcFile(const ProcFile&) = delete;
  ProcFile& operator=(const ProcFile&) = delete;
  std::string Read() {
    char text[512];
    const ssize_t got = fd_ < 0 ? -1 : ::pread(fd_, text, sizeof text - 1, 0);
    return got > 0 ? std::string(text, static_cast<std::size_t>(got)) : std::string();
  }

 private:
  int fd_;
};

}  // namespace

// The process's threads as /proc shows them, their files kept open between
// looks.
struct PacedClock::Threads {
  struct Files {
    explicit Files(const std::string& at)
        : stat(at + "/stat"), schedstat(at + "/schedstat"), syscall(at + "/syscall"), children(at + "/children") {}
    ProcFile stat, schedstat, syscall, children;
  };
  std::map<int, std::unique_ptr<Files>> files;

  // Each thread but the pacer: for those not waiting on the clock
  // (`onClock`), the times it was run, and on the second look what it is
  // blocked in. False when a thread cannot be read, or on the second look
  // when the process has a child.
  bool Look(int pacer, const std::set<int>& onClock, bool second, std::map<int, ThreadSeen>* threads) {
    threads->clear();
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir) return false;
    std::map<int, std::unique_ptr<Files>> kept;
    bool readable = true;
    while (dirent* e = ::readdir(dir)) {
      if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
      const int tid = std::atoi(e->d_name);
      auto& f = kept[tid];
      auto known = files.find(tid);
      f = known != files.end() ? std::move(known->second)
                               : std::make_unique<Files>(std::string("/proc/self/task/") + e->d_name);
      if (second && !f->children.Read().empty()) readable = false;
      if (tid == pacer) continue;
      ThreadSeen& t = (*threads)[tid];
      if (onClock.count(tid)) continue;
      // What it is blocked in is read before the times it was run: a thread
      // not run since the first look, and blocked now, was blocked in that
      // same call throughout (woken, it would be runnable until run).
      // A sleep the thread can be woken from, not one that ends by itself
      // (a disk's answer): "S" in stat, after the name in brackets.
      if (second) {
        const std::string stat = f->stat.Read();
        const std::size_t name = stat.rfind(')');
        const bool asleep = name != std::string::npos && stat.compare(name, 3, ") S") == 0;
        t.blocked = asleep ? BlockedIn(f->syscall.Read()) : Blocked::kOther;
      }
      // schedstat: time on a processor, time waiting for one, times run.
      const std::string times = f->schedstat.Read();
      char* end = nullptr;
      std::strtoull(times.c_str(), &end, 10);
      std::strtoull(end, &end, 10);
      const char* runs = end;
      t.runs = std::strtoull(runs, &end, 10);
      if (end == runs) readable = false;
    }
    ::closedir(dir);
    files.swap(kept);
    return readable;
  }
};

PacedClock::PacedClock() {
  startedVirtual_ = clk::Now();
  clk::UseVirtual(startedVirtual_);
  startedReal_ = std::chrono::steady_clock::now();
  std::atomic<bool> started{false};
  thread_ = std::thread([this, &started] {
    pacer_ = static_cast<int>(::syscall(SYS_gettid));
    started = true;
    Run();
  });
  while (!started) std::this_thread::yield();
}

PacedClock::~PacedClock() {
  {
    std::lock_guard<std::mutex> lk(m_);
    stop_ = true;
  }
  cv_.notify_all();
  thread_.join();
  clk::UseReal();
}

bool PacedClock::StopWithin(std::chrono::microseconds wait) {
  std::unique_lock<std::mutex> lk(m_);
  return cv_.wait_for(lk, wait, [this] { return stop_; });
}

void PacedClock::Run() {
  Threads threads;
  // While the process keeps busy, it is looked at less and less often (up to
  // every 8 ms), so that the looks take little from it.
  int idleRounds = 0;
  int rounds = 0;
  while (!StopWithin(kBetweenLooks)) {
    FollowRealTime();
    if (++idleRounds < rounds) continue;
    idleRounds = 0;
    rounds = SkipToNextDeadline(threads) ? 0 : std::min(rounds * 2 + 1, 8);
  }
}

void PacedClock::FollowRealTime() {
  const auto real =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - startedReal_);
  const std::uint64_t due = startedVirtual_ + static_cast<std::uint64_t>(real.count()) + skipped_.load();
  const std::uint64_t now = clk::Now();
  if (due > now) clk::Advance(due - now);
}

bool PacedClock::SkipToNextDeadline(Threads& threads) {
  const auto nextDeadline = [](const clk::WaitsSeen& seen) {
    std::uint64_t next = clk::kForever;
    for (const clk::WaitSeen& w : seen.waits) next = std::min(next, w.deadline);
    return next;
  };
  const clk::WaitsSeen before = clk::Waits();
  const std::uint64_t next = nextDeadline(before);
  if (next == clk::kForever || next < clk::Now() + kShortestSkipMs) return false;
  std::set<int> onClock;
  for (const clk::WaitSeen& w : before.waits) onClock.insert(w.thread);
  std::map<int, ThreadSeen> first;
  if (!threads.Look(pacer_, onClock, false, &first)) return false;
  // The waits' looks are counted from here: a look counted later was taken
  // after the first look at the threads.
  const clk::WaitsSeen baseline = clk::Waits();
  if (baseline.generation != before.generation) return false;

  std::map<int, ThreadSeen> second;
  for (int look = 0; look < kLooks; ++look) {
    if (StopWithin(kBetweenLooks)) return false;
    if (!threads.Look(pacer_, onClock, true, &second)) return false;
    const clk::WaitsSeen now = clk::Waits();
    if (now.generation != baseline.generation || now.waits.size() != baseline.waits.size()) return false;
    if (second.size() != first.size()) return false;
    for (const auto& [tid, seen] : second) {
      const auto was = first.find(tid);
      if (was == first.end()) return false;
      if (onClock.count(tid)) continue;
      // Asleep throughout, in a call only another thread ends.
      if (seen.runs != was->second.runs || seen.blocked != Blocked::kWithoutTimeOut) return false;
    }
    // Each wait on the clock looked again after the first look at the
    // threads (its second look since then began after that), and still
    // waits: what it waits for had not come by then. The list is the one
    // read before (the generation did not move), in the same order.
    bool lookedAgain = true;
    for (std::size_t i = 0; i < now.waits.size() && lookedAgain; ++i) {
      lookedAgain = now.waits[i].looks >= baseline.waits[i].looks + 2;
    }
    if (!lookedAgain) continue;
    const std::uint64_t to = nextDeadline(now);
    const std::uint64_t from = clk::Now();
    if (to == clk::kForever || to <= from) return false;
    if (!clk::AdvanceToIfUnchanged(to, now.generation)) return false;
    skipped_ += to - from;
    return true;
  }
  return false;
}

}  // namespace orb::test
