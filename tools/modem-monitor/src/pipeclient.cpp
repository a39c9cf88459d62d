// The pipe client's reader thread and writer.
#include "modemview/pipeclient.h"

#include <new>

#include "win32/pipe.h"
#include "win32/thread.h"

PipeClient::PipeClient(HWND window, UINT message) : window_(window), message_(message) {
  stopEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  readEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  writeEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  if (!stopEvent_ || !readEvent_ || !writeEvent_) {
    lastError_ = GetLastError();
    return;
  }
  thread_ = CreateThread(nullptr, 0, ThreadMain, this, 0, &threadId_);
  if (!thread_) lastError_ = GetLastError();
}

PipeClient::~PipeClient() {
  if (thread_) {
    SetEvent(stopEvent_);
    SetThreadPriority(thread_, THREAD_PRIORITY_HIGHEST);
    WaitForSingleObject(thread_, INFINITE);
    CloseHandle(thread_);
  }
  for (HANDLE h : {stopEvent_, readEvent_, writeEvent_})
    if (h) CloseHandle(h);
}

void PipeClient::Post(WORD code, WORD detail, LPARAM lp) {
  PostMessageA(window_, message_, MAKEWPARAM(code, detail), lp);
}

DWORD WINAPI PipeClient::ThreadMain(LPVOID self) { return static_cast<PipeClient*>(self)->Run(); }

int PipeClient::ReadExact(BYTE* into, DWORD count, DWORD* got, WORD* subCode, DWORD* value) {
  // The pipe gives what has arrived: a message may come in pieces, which
  // are read on until the count is reached or the pipe fails.
  *got = 0;
  while (*got < count) {
    OVERLAPPED ov{};
    ov.hEvent = readEvent_;
    DWORD n = 0;
    if (!ReadFile(pipe_, into + *got, count - *got, &n, &ov)) {
      DWORD e = GetLastError();
      if (e != ERROR_IO_PENDING) {
        *subCode = kCannotRead;
        *value = e;
        return -1;
      }
      HANDLE both[2] = {stopEvent_, readEvent_};
      DWORD w = WaitForMultipleObjects(2, both, FALSE, INFINITE);
      if (w == WAIT_OBJECT_0) {
        // Closing the pipe ends the pending read before it returns.
        CloseHandle(pipe_);
        pipe_ = INVALID_HANDLE_VALUE;
        return 0;
      }
      if (w != WAIT_OBJECT_0 + 1) {
        *subCode = kWaitFailed;
        *value = GetLastError();
        return -1;
      }
      if (!GetOverlappedResult(pipe_, &ov, &n, FALSE)) {
        *subCode = kNoResult;
        *value = GetLastError();
        return -1;
      }
      if (!ResetEvent(readEvent_)) {
        *subCode = kCannotReset;
        *value = GetLastError();
        return -1;
      }
    }
    if (n == 0) break;
    *got += n;
  }
  return 1;
}

DWORD PipeClient::Run() {
  Post(kPipeStarted, 0, 0);
  lastError_ = 0;
  pipe_ = CreateFileA(kModemPipeName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                      OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
  if (pipe_ == INVALID_HANDLE_VALUE) {
    lastError_ = GetLastError();
    Post(kPipeFailure, kCannotOpen, static_cast<LPARAM>(lastError_));
    Post(kPipeClosed, 0, 0);
    return lastError_;
  }
  Post(kPipeOpen, 0, reinterpret_cast<LPARAM>(this));
  for (;;) {
    BYTE length = 0;
    DWORD got = 0, value = 0;
    WORD sub = 0;
    int r = ReadExact(&length, 1, &got, &sub, &value);
    if (r == 0) {
      lastError_ = 0;
      break;
    }
    if (r < 0 || got != 1) {
      if (r > 0) sub = kBadLengthRead, value = got;
      lastError_ = r < 0 && sub != kBadLengthRead ? value : 0;
      Post(kPipeFailure, sub, static_cast<LPARAM>(value));
      break;
    }
    BYTE* buffer = new (std::nothrow) BYTE[length + 1u];
    if (!buffer) {
      Post(kPipeFailure, kNoMemory, length + 1);
      break;
    }
    buffer[0] = length;
    if (length > 0) {
      r = ReadExact(buffer + 1, length, &got, &sub, &value);
      if (r == 0) {
        delete[] buffer;
        lastError_ = 0;
        break;
      }
      if (r < 0 || got != length) {
        if (r > 0) sub = kShortBody, value = got;
        lastError_ = r < 0 ? value : 0;
        delete[] buffer;
        Post(kPipeFailure, sub, static_cast<LPARAM>(value));
        break;
      }
    }
    WORD type = length > 0 ? buffer[1] : 0;
    Post(kPipeMessageIn, static_cast<WORD>(length << 8 | type), reinterpret_cast<LPARAM>(buffer));
  }
  if (pipe_ != INVALID_HANDLE_VALUE) CloseHandle(pipe_);
  pipe_ = INVALID_HANDLE_VALUE;
  Post(kPipeClosed, 0, 0);
  return lastError_;
}

BOOL PipeClient::Write(const BYTE* message) {
  if (pipe_ == INVALID_HANDLE_VALUE) return FALSE;
  DWORD total = message[0] + 1u, done = 0;
  while (done < total) {
    OVERLAPPED ov{};
    ov.hEvent = writeEvent_;
    DWORD n = 0;
    if (!WriteFile(pipe_, message + done, total - done, &n, &ov)) {
      if (GetLastError() != ERROR_IO_PENDING || !GetOverlappedResult(pipe_, &ov, &n, TRUE)) return FALSE;
      ResetEvent(writeEvent_);
    }
    if (n == 0) return FALSE;
    done += n;
  }
  return TRUE;
}

BOOL PipeClient::RequestAll() {
  static const BYTE kAll[] = {1, 3};
  return Write(kAll);
}
