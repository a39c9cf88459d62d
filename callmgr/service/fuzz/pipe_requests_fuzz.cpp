// A client of the call manager's connection-status pipe sends any bytes:
// the input is what one client writes to "\\.\pipe\CVNTRUNKDMP", with calls
// busy in the call records (connected in both directions, one still being
// set up). The client then completes any request left open with zero bytes
// (empty requests), asks for the summary, and reads the answers, each a
// length byte and that many bytes, until the summary comes: a server that
// stops answering, or an answer of another length than the pipe's records,
// is a finding.
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "cvntrunk/pipeserver.h"
#include "cvntrunk/records.h"
#include "cvntrunk/trace.h"

namespace {

using namespace cvntrunk;

PipeServer* g_server = nullptr;

void Fail(const char* what) {
  std::fprintf(stderr, "pipe requests: %s\n", what);
  std::abort();
}

void Busy(int i, BYTE state, BYTE direction, const char* local, const char* remote) {
  CallRecord& r = Tables().calls[i];
  Tables().freeList->Remove(&r);
  Tables().active->Append(&r);
  r.state = state;
  r.direction = direction;
  std::strncpy(r.localNumber, local, sizeof r.localNumber - 1);
  std::strncpy(r.remoteNumber, remote, sizeof r.remoteNumber - 1);
}

HANDLE Open() {
  for (int i = 0; i < 4000; ++i) {
    HANDLE h = CreateFileA(kPipeName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h != INVALID_HANDLE_VALUE) return h;
    Sleep(5);  // the server takes its next client
  }
  Fail("the server takes no client");
  return INVALID_HANDLE_VALUE;
}

bool ReadAll(HANDLE h, BYTE* to, DWORD n) {
  DWORD got = 0;
  while (got < n) {
    DWORD now = 0;
    if (!ReadFile(h, to + got, n - got, &now, nullptr) || now == 0) return false;
    got += now;
  }
  return true;
}

void Stop() {
  g_server->Stop();
  delete g_server;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char folder[] = "/tmp/orbfuzz-XXXXXX";
  if (::mkdtemp(folder) == nullptr) Fail("no folder for the machine root");
  ::setenv("ORB_MACHINE_ROOT", (std::string(folder) + "/machine").c_str(), 1);
  Trace() = TraceSettings{};
  if (!bInitRecords()) Fail("no call records");
  Busy(3, CONNECTED, 'I', "5551234", "200");
  Busy(9, CONNECTED, 'O', "", "5559876");
  Busy(40, LINE_CONNECTING_BEGIN, 'I', "100", "");
  g_server = new PipeServer;
  if (!g_server->Start()) Fail("the server does not start");
  std::atexit(Stop);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  HANDLE h = Open();
  std::vector<BYTE> out(data, data + size);
  out.insert(out.end(), 255, 0);  // completes a request left open; then empty requests
  out.push_back(0x01);            // the summary
  out.push_back(0x01);
  DWORD written = 0;
  if (!WriteFile(h, out.data(), static_cast<DWORD>(out.size()), &written, nullptr) || written != out.size())
    Fail("the client's request was not taken");
  for (;;) {
    BYTE answer[256];
    if (!ReadAll(h, answer, 1)) Fail("the server ended the connection before the summary");
    const DWORD length = answer[0];
    if (length != kSummarySize - 1 && length != kStatusSize - 1) Fail("an answer of no record's length");
    if (!ReadAll(h, answer + 1, length)) Fail("an answer cut short");
    // The summary: one call in, one out, one being set up (a summary the
    // input asked for ends the reading as well).
    if (length == kSummarySize - 1 && answer[1] == 0x11 && answer[3] == 1 && answer[4] == 1 && answer[5] == 1) break;
  }
  CloseHandle(h);
  return 0;
}
