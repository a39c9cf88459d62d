// The connection-status pipe "\\.\pipe\CVNTRUNKDMP": one client at a time
// asks for a summary, one call's status or every busy call's status, and gets
// answers built from the call records (which the server only reads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <thread>

#include "win32/win32.h"

namespace cvntrunk {

inline constexpr const char* kPipeName = "\\\\.\\pipe\\CVNTRUNKDMP";
inline constexpr std::size_t kSummarySize = 6;
inline constexpr std::size_t kStatusSize = 60;
// How long the server waits for a client in the middle of an exchange: for
// the rest of a request whose first byte came, and for the client to take
// an answer the pipe cannot hold. A client that stalls there is dropped, so
// that it cannot keep the single instance from the others. A client idle
// between requests keeps the pipe however long it waits (the modem monitor
// asks every PollingPeriod seconds, up to an hour).
inline constexpr DWORD kPipeTimeoutMs = 30000;

// Builds the answer to the request in the buffer (n request bytes with the
// length byte, or 0 for the next status of a scan). 1 with the answer in the
// buffer, its size and whether it is the last; 0 when there is no answer.
BOOL bRespond(BYTE* buffer, DWORD n, DWORD* toWrite, BOOL* last);

// The pipe calls the server makes; tests replace them to play a pipe's
// behaviour (a short write, say).
struct PipeOps {
  decltype(&ReadFile) read = &ReadFile;
  decltype(&WriteFile) write = &WriteFile;
  decltype(&GetOverlappedResult) result = &GetOverlappedResult;
  decltype(&WaitForMultipleObjects) wait = &WaitForMultipleObjects;
};

class PipeServer {
 public:
  explicit PipeServer(PipeOps ops = {}) : ops_(ops) {}
  ~PipeServer() { Stop(); }
  PipeServer(const PipeServer&) = delete;
  PipeServer& operator=(const PipeServer&) = delete;

  // Starts the thread (gvNPipeThread); false when its stop event cannot be made.
  bool Start();
  // Clears the active flag, sets the stop event and waits for the thread.
  void Stop();
  bool Active() const { return active_; }

 private:
  enum State { CONNECTING, READING_LEN, READING_BUFF, WRITING };
  void Run();
  bool Connect();
  void Drop();
  // The client's part of the exchange under way (the rest of a request, the
  // taking of an answer) is due within kPipeTimeoutMs from now.
  void Due();

  PipeOps ops_;
  std::thread thread_;
  HANDLE stop_ = nullptr;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  OVERLAPPED ov_{};
  State state_ = CONNECTING;
  BYTE buffer_[256] = {};
  DWORD toRead_ = 0, read_ = 0, toWrite_ = 0, written_ = 0;
  BOOL last_ = TRUE;
  std::uint64_t due_ = 0;  // machine clock, milliseconds
  volatile bool active_ = false;
};

}  // namespace cvntrunk
