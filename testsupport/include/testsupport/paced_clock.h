// The process on the virtual clock, paced for a test that runs a whole
// machine in it (the kernel host, its boards, the programs' libraries): time
// follows the real clock, and whenever the process can do nothing but wait
// for time, it moves at once to the earliest deadline of a wait. A time-out
// of the machine's then costs no real time while nothing else is going on,
// and lasts its whole length on the machine's clock all the same.
//
// "Nothing but wait for time" is read off the system, two looks a short
// while apart with the waits on the clock read around each:
//   - no wait on the clock began or ended, and each one looked at what it
//     waits for again (twice) and went back to sleep;
//   - every other thread of the process was asleep throughout, not run once,
//     in a system call without a time-out (for something only another thread
//     could bring about);
//   - no thread came or went, and the process has no child process.
// Anything else (a thread that runs or is woken, a real-time sleep, a disk's
// wait, a call the look cannot read, a system without these files) keeps
// time on the real clock's pace, which is always safe. A test that waits for
// a process other than its children must not pace its clock: a wait for
// that process's answer looks like a wait for time.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace orb::test {

class PacedClock {
 public:
  // Switches the process to virtual time, starting at the real clock's
  // time, and starts pacing it.
  PacedClock();
  // Stops pacing and switches the process back to the real clock.
  ~PacedClock();
  PacedClock(const PacedClock&) = delete;
  PacedClock& operator=(const PacedClock&) = delete;

  // How far time moved ahead of the real clock, in milliseconds.
  std::uint64_t Skipped() const { return skipped_.load(); }

 private:
  struct Threads;
  void Run();
  bool StopWithin(std::chrono::microseconds wait);
  void FollowRealTime();
  bool SkipToNextDeadline(Threads& threads);

  std::mutex m_;
  std::condition_variable cv_;
  bool stop_ = false;
  std::chrono::steady_clock::time_point startedReal_;
  std::uint64_t startedVirtual_ = 0;
  std::atomic<std::uint64_t> skipped_{0};
  int pacer_ = 0;  // the pacing thread's id, not looked at
  std::thread thread_;
};

}  // namespace orb::test
