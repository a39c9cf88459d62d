// What the modem monitor's tests share: a window that records the pipe
// client's notifications, a pump of the test thread's messages, a call
// record, a connection-status pipe served by the test, and a call manager
// that answers every request on it.
#pragma once

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "modemview/connlist.h"
#include "modemview/pipeclient.h"
#include "testsupport/eventually.h"
#include "win32/pipe.h"

struct Notice {
  WORD code, detail;
  LPARAM lp;
};

// A window of the test thread that keeps the notices it is posted (and
// frees the message buffers after copying their bytes).
class Recorder {
 public:
  Recorder() {
    static bool registered = [] {
      WNDCLASSA c{};
      c.lpfnWndProc = Proc;
      c.lpszClassName = "PipeRecorder";
      return RegisterClassA(&c) != 0;
    }();
    (void)registered;
    hwnd = CreateWindowExA(0, "PipeRecorder", "", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    Current() = this;
  }
  ~Recorder() {
    DestroyWindow(hwnd);
    Current() = nullptr;
  }
  // Pumps until `done` holds (bounded).
  template <class F>
  bool PumpUntil(F done) {
    return orb::test::Eventually([&] {
      MSG m;
      while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
      return done();
    });
  }
  std::vector<WORD> Codes() const {
    std::vector<WORD> c;
    for (const Notice& n : notices) c.push_back(n.code);
    return c;
  }
  HWND hwnd = nullptr;
  std::vector<Notice> notices;
  std::vector<std::vector<BYTE>> messages;

 private:
  static Recorder*& Current() {
    static Recorder* r = nullptr;
    return r;
  }
  static LRESULT CALLBACK Proc(HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    if (msg == kPipeMessage && Current()) {
      Current()->notices.push_back({LOWORD(wp), HIWORD(wp), lp});
      if (LOWORD(wp) == kPipeMessageIn) {
        auto* b = reinterpret_cast<BYTE*>(lp);
        Current()->messages.emplace_back(b, b + b[0] + 1);
        delete[] b;
      }
      return 0;
    }
    return DefWindowProcA(h, msg, wp, lp);
  }
};

// A call record as the call manager sends it (type 0x12, or 0x92 when more
// follow).
inline std::vector<BYTE> Record(BYTE call, BYTE state, char direction, const char* local = "", const char* remote = "",
                                BYTE type = 0x12) {
  std::vector<BYTE> r(kRecordSize, 0);
  r[0] = kRecordSize - 1;
  r[1] = type;
  r[kCallIndex] = call;
  r[kState] = state;
  r[kModemAdapter] = 2;
  r[kModemStream] = 0;
  r[kModemSlot] = call;
  r[kMvipStream] = 4;
  r[kMvipSlot] = call;
  r[kIsdnAdapter] = 1;
  r[kIsdnStream] = 1;
  r[kIsdnSlot] = static_cast<BYTE>(call + 1);
  r[kDirection] = static_cast<BYTE>(direction);
  std::memcpy(&r[kLocalNumber], local, strnlen(local, 20));
  std::memcpy(&r[kRemoteNumber], remote, strnlen(remote, 20));
  return r;
}

// The connection-status pipe served by the test (one instance).
class TestPipe {
 public:
  TestPipe() {
    pipe = CreateNamedPipeA(kModemPipeName, PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1,
                            4096, 4096, 0, nullptr);
  }
  ~TestPipe() { Close(); }
  bool Ok() const { return pipe != INVALID_HANDLE_VALUE; }
  // Takes the client (which may already be there).
  bool Accept() { return ConnectNamedPipe(pipe, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED; }
  bool Write(const std::vector<BYTE>& bytes) {
    DWORD n = 0;
    return WriteFile(pipe, bytes.data(), static_cast<DWORD>(bytes.size()), &n, nullptr) && n == bytes.size();
  }
  // Reads exactly `count` bytes (blocking); empty when the pipe fails.
  std::vector<BYTE> Read(DWORD count) {
    std::vector<BYTE> out(count);
    DWORD done = 0;
    while (done < count) {
      DWORD n = 0;
      if (!ReadFile(pipe, out.data() + done, count - done, &n, nullptr) || n == 0) return {};
      done += n;
    }
    return out;
  }
  void Close() {
    if (pipe != INVALID_HANDLE_VALUE) CloseHandle(pipe);
    pipe = INVALID_HANDLE_VALUE;
  }
  HANDLE pipe = INVALID_HANDLE_VALUE;
};

// A call manager's pipe: every request for all busy calls is answered with
// the calls of `calls` (0x92 before the last, 0x12 for the last).
class FakeCallManager {
 public:
  explicit FakeCallManager(std::vector<BYTE> calls) : calls_(std::move(calls)) {
    server_ = std::make_unique<TestPipe>();
    ok_ = server_->Ok();
    thread_ = std::thread([this] { Serve(); });
  }
  ~FakeCallManager() { Stop(); }
  void Stop() {
    if (!thread_.joinable()) return;
    // The disconnect ends the server's own pending read, and the client's.
    DisconnectNamedPipe(server_->pipe);
    thread_.join();
    server_->Close();
  }
  bool Ok() const { return ok_; }
  std::atomic<int> requests{0};
  std::atomic<bool> answering{true};  // false: requests are counted, not answered

 private:
  void Serve() {
    if (!ok_ || !server_->Accept()) return;
    for (;;) {
      std::vector<BYTE> request = server_->Read(2);
      if (request.size() != 2) return;
      ++requests;
      if (!answering) continue;
      for (size_t i = 0; i < calls_.size(); ++i)
        if (!server_->Write(Record(calls_[i], 4, 'I', "200", "", i + 1 < calls_.size() ? 0x92 : 0x12))) return;
    }
  }
  std::vector<BYTE> calls_;
  std::unique_ptr<TestPipe> server_;
  bool ok_ = false;
  std::thread thread_;
};
