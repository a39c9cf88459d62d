// The modem monitor's client of the call manager's connection-status pipe:
// a reader thread opens the pipe, reads each message (a length byte, then
// that many bytes) and posts it to the window; the window writes its
// requests through Write.
#pragma once

#include "ui/windows.h"

inline constexpr const char* kModemPipeName = "\\\\.\\pipe\\CVNTRUNKDMP";
inline constexpr UINT kPipeMessage = WM_USER + 1234;

// Notification codes (low word of wParam; the high word is the detail).
enum PipeCode : WORD {
  kPipeStarted = 0,
  kPipeOpen = 1,     // lParam: the client
  kPipeClosed = 2,   // the reader thread ends
  kPipeFailure = 3,  // detail: the sub-code; lParam the error or count; code 2 follows
  kPipeMessageIn = 4,  // detail: (length << 8) | type; lParam: the buffer (new BYTE[length + 1])
};
// Failure sub-codes.
enum PipeFailure : WORD {
  kCannotOpen = 1, kCannotRead = 3, kWaitFailed = 4, kNoResult = 5, kCannotReset = 6,
  kBadLengthRead = 7, kShortBody = 8, kNoMemory = 9,
};

class PipeClient {
 public:
  // Starts the reader thread; Started() tells whether it runs.
  PipeClient(HWND window, UINT message);
  // Stops the reader thread (a pending read ends) and waits for it.
  ~PipeClient();
  PipeClient(const PipeClient&) = delete;
  PipeClient& operator=(const PipeClient&) = delete;

  bool Started() const { return thread_ != nullptr; }
  DWORD LastError() const { return lastError_; }
  // Writes the message: its length byte and the bytes behind it.
  BOOL Write(const BYTE* message);
  // The request for every busy call.
  BOOL RequestAll();

 private:
  static DWORD WINAPI ThreadMain(LPVOID self);
  DWORD Run();
  void Post(WORD code, WORD detail, LPARAM lp);
  // Reads `count` bytes into `into` (overlapped, ends on stopEvent); 1 read,
  // 0 stopped, -1 failed (sub-code and value set).
  int ReadExact(BYTE* into, DWORD count, DWORD* got, WORD* subCode, DWORD* value);

  HWND window_;
  UINT message_;
  DWORD threadId_ = 0;
  HANDLE thread_ = nullptr;
  HANDLE pipe_ = INVALID_HANDLE_VALUE;
  volatile DWORD lastError_ = 0;
  HANDLE stopEvent_ = nullptr, readEvent_ = nullptr, writeEvent_ = nullptr;
};
