// The connection-status pipe's round trip (a summary asked and answered)
// beside a bare round trip over a local socket pair of the same sizes.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "cvntrunk/pipeserver.h"
#include "cvntrunk/records.h"
#include "cvntrunk/trace.h"
#include "testsupport/machine_root.h"
#include "bench_usage.h"

namespace {

bool Exchange(HANDLE pipe) {
  const BYTE request[] = {0x01, 0x01};
  BYTE answer[6];
  DWORD n = 0, got = 0;
  if (!WriteFile(pipe, request, 2, &n, nullptr)) return false;
  while (got < 6) {
    if (!ReadFile(pipe, answer + got, 6 - got, &n, nullptr)) return false;
    got += n;
  }
  return answer[1] == 0x11;
}

void BM_PipeStatusRoundTrip(benchmark::State& state) {
  orb::test::TempMachineRoot root;
  cvntrunk::Trace() = cvntrunk::TraceSettings{};
  cvntrunk::bInitRecords();
  cvntrunk::PipeServer server;
  server.Start();
  HANDLE pipe = INVALID_HANDLE_VALUE;
  while (pipe == INVALID_HANDLE_VALUE) {
    pipe = CreateFileA(cvntrunk::kPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (pipe == INVALID_HANDLE_VALUE) std::this_thread::yield();
  }
  for (auto _ : state) {
    if (!Exchange(pipe)) state.SkipWithError("exchange failed");
  }
  CloseHandle(pipe);
  server.Stop();
}
BENCHMARK(BM_PipeStatusRoundTrip);

void BM_BareSocketRoundTrip(benchmark::State& state) {
  int fds[2];
  socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
  std::thread echo([fd = fds[1]] {
    BYTE b[2];
    const BYTE answer[6] = {5, 0x11, 0x78, 0, 0, 0};
    while (read(fd, b, 2) == 2) {
      if (write(fd, answer, 6) != 6) break;
    }
  });
  for (auto _ : state) {
    const BYTE request[] = {0x01, 0x01};
    BYTE answer[6];
    if (write(fds[0], request, 2) != 2) state.SkipWithError("write failed");
    size_t got = 0;
    while (got < 6) {
      ssize_t n = read(fds[0], answer + got, 6 - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  }
  shutdown(fds[0], SHUT_RDWR);
  echo.join();
  close(fds[0]);
  close(fds[1]);
}
BENCHMARK(BM_BareSocketRoundTrip);

}  // namespace

constexpr orb::bench::Usage kUsage{nullptr,
                                   "The call manager's connection-status pipe's round trip (a summary asked and\n"
                                   "answered), beside a bare round trip over a local socket pair of the same\n"
                                   "sizes.\n",
                                   false};

int main(int argc, char** argv) { return orb::bench::BenchmarkMain(argc, argv, kUsage); }
