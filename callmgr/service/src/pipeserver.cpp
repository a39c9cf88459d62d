#include "cvntrunk/pipeserver.h"

#include <cstring>

#include "cvntrunk/records.h"
#include "cvntrunk/trace.h"
#include "win32/clock.h"

namespace cvntrunk {
namespace {

void Summary(BYTE* b, BYTE incoming, BYTE outgoing, BYTE others) {
  b[0] = 5;
  b[1] = 0x11;
  b[2] = kCalls;
  b[3] = incoming;
  b[4] = outgoing;
  b[5] = others;
}

void Number(BYTE* to, const char* field) {
  if (field[0]) {
    std::memcpy(to, field, 20);
  } else {
    std::memset(to, 0, 20);
  }
}

void Status(BYTE* b, const CallRecord& r) {
  const Records& t = Tables();
  std::memset(b, 0, kStatusSize);
  b[0] = kStatusSize - 1;
  b[1] = 0x12;
  b[2] = r.index;
  b[3] = r.state;
  b[4] = r.resourceIndex < kCards ? t.res[r.resourceIndex].adapter : kNone;
  b[5] = r.resourceStream;
  b[6] = r.resourceSlot;
  b[7] = r.mvipStream;
  b[8] = r.mvipSlot;
  b[9] = r.networkIndex < kCards ? t.net[r.networkIndex].adapter : kNone;
  b[10] = r.localStream;
  b[11] = r.localSlot;
  b[12] = r.direction;
  Number(b + 13, r.localNumber);
  Number(b + 33, r.remoteNumber);
  const DWORD time = r.changeTime;
  for (int i = 0; i < 4; ++i) b[56 + i] = static_cast<BYTE>(time >> (8 * i));
}

// The first busy record at or after i: its status, 0x92 when another follows.
BOOL Scan(BYTE* b, int from, DWORD* toWrite, BOOL* last) {
  const Records& t = Tables();
  for (int i = from; i < kCalls; ++i) {
    if (t.calls[i].state == IDLE) continue;
    bTrace(TRACE_NOTABLE, "[bRespond] : return status for call %d\n", i);
    Status(b, t.calls[i]);
    *toWrite = kStatusSize;
    *last = TRUE;
    for (int k = i + 1; k < kCalls; ++k) {
      if (t.calls[k].state != IDLE) {
        b[1] = 0x92;
        *last = FALSE;
        break;
      }
    }
    return 1;
  }
  Summary(b, 0, 0, 0);
  *toWrite = kSummarySize;
  *last = TRUE;
  return 1;
}

}  // namespace

BOOL bRespond(BYTE* b, DWORD n, DWORD* toWrite, BOOL* last) {
  if (n == 1) return 0;
  const BYTE type = n == 0 ? 4 : b[1];
  const Records& t = Tables();
  switch (type) {
    case 1: {
      if (b[0] != 1) return 0;
      BYTE incoming = 0, outgoing = 0, others = 0;
      for (const CallRecord& r : t.calls) {
        if (r.state == IDLE) continue;
        if (r.state == CONNECTED) {
          ++(r.direction == 'I' ? incoming : outgoing);
        } else {
          ++others;
        }
      }
      Summary(b, incoming, outgoing, others);
      *toWrite = kSummarySize;
      *last = TRUE;
      return 1;
    }
    case 2:
      if (b[0] != 2 || n < 3 || b[2] >= kCalls) return 0;
      Status(b, t.calls[b[2]]);
      *toWrite = kStatusSize;
      *last = TRUE;
      return 1;
    case 3:
      if (b[0] != 1) return 0;
      return Scan(b, 0, toWrite, last);
    case 4:
      if (n != 0) return 0;  // a client's type 4 gets no answer
      bTrace(TRACE_NOTABLE, "[bRespond] : GET_NEXT_CNCT_STATUS and buf[1]=0x%x (0x%x)\n", b[1], b[1] & 0x7Fu);
      if ((b[1] & 0x7F) != 0x12 || b[0] != kStatusSize - 1) return 0;
      if (b[2] + 1 >= kCalls) return 0;
      return Scan(b, b[2] + 1, toWrite, last);
    default:
      return 0;
  }
}

bool PipeServer::Start() {
  stop_ = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  if (!stop_) return false;
  active_ = true;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void PipeServer::Stop() {
  active_ = false;
  if (stop_) SetEvent(stop_);
  if (thread_.joinable()) thread_.join();
  if (stop_) {
    CloseHandle(stop_);
    stop_ = nullptr;
  }
}

bool PipeServer::Connect() {
  toRead_ = read_ = toWrite_ = written_ = 0;
  if (ConnectNamedPipe(pipe_, &ov_)) {
    bTrace(TRACE_NOTABLE, "[bConnectToNewClient] : ConnectNamedPipe doesn't return 0!!\n");
    active_ = false;
    return false;
  }
  DWORD e = GetLastError();
  if (e == ERROR_PIPE_CONNECTED) {
    state_ = READING_LEN;
    return true;
  }
  if (e == ERROR_IO_PENDING) {
    state_ = CONNECTING;
    return true;
  }
  bTrace(TRACE_NOTABLE, "[bConnectToNewClient] : ConnectNamedPipe got error %d\n", static_cast<int>(e));
  active_ = false;
  return false;
}

void PipeServer::Due() { due_ = orb::clk::Now() + kPipeTimeoutMs; }

void PipeServer::Drop() {
  if (!DisconnectNamedPipe(pipe_)) {
    bTrace(TRACE_NOTABLE, "[gvNPipeThread] : disconnection failed (return %d)\n", 0);
  }
  Connect();
}

void PipeServer::Run() {
  ov_ = OVERLAPPED{};
  ov_.hEvent = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  if (!ov_.hEvent) {
    bTrace(TRACE_NOTABLE, "[gvNPipeThread] : failed to create an event (%d)\n", static_cast<int>(GetLastError()));
    active_ = false;
    return;
  }
  pipe_ = CreateNamedPipeA(kPipeName, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED,
                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 256, 256, 1000, nullptr);
  if (pipe_ == INVALID_HANDLE_VALUE) {
    bTrace(TRACE_NOTABLE, "[gvNPipeThread] : failed to create named pipe %s (%d)\n", kPipeName,
           static_cast<int>(GetLastError()));
    CloseHandle(ov_.hEvent);
    active_ = false;
    return;
  }
  Connect();
  while (active_) {
    bool wait = false;
    DWORD bytes = 0;
    switch (state_) {
      case CONNECTING:
        wait = true;
        break;
      case READING_LEN:
        bTrace(TRACE_NOTABLE, "[gvNPipeThread] : READING_LEN ToRead %d\n", static_cast<int>(toRead_));
        if (toRead_ == 0) {
          if (ops_.read(pipe_, buffer_, 1, &bytes, &ov_)) {
            if (bytes == 1) {
              toRead_ = buffer_[0];
              bTrace(TRACE_NOTABLE, "[gvNPipeThread] : dwToRead -> %d\n", static_cast<int>(toRead_));
              Due();  // the request has begun
            }
          } else if (GetLastError() == ERROR_IO_PENDING) {
            wait = true;
          } else {
            Drop();
          }
        } else {
          state_ = READING_BUFF;
          read_ = 0;
        }
        break;
      case READING_BUFF:
        bTrace(TRACE_NOTABLE, "[gvNPipeThread] : READING_BUFF dwRead %d - dwToRead %d\n", static_cast<int>(read_),
               static_cast<int>(toRead_));
        if (read_ < toRead_) {
          if (ops_.read(pipe_, buffer_ + 1 + read_, toRead_ - read_, &bytes, &ov_)) {
            read_ += bytes;
            bTrace(TRACE_NOTABLE, "[gvNPipeThread] : ReadFile return %d (dwBytes %d)\n", 1, static_cast<int>(bytes));
          } else if (GetLastError() == ERROR_IO_PENDING) {
            wait = true;
          } else {
            Drop();
          }
        } else {
          bTrace(TRACE_NOTABLE, "[gvNPipeThread] : all the request is read\n");
          if (bRespond(buffer_, read_ + 1, &toWrite_, &last_)) {
            bTrace(TRACE_NOTABLE, "[gvNPipeThread] : bRespond succeeded\n");
            state_ = WRITING;
            written_ = 0;
          } else {
            bTrace(TRACE_NOTABLE, "[gvNPipeThread] : bRespond failed\n");
            state_ = READING_LEN;
            toRead_ = read_ = 0;
          }
        }
        break;
      case WRITING:
        bTrace(TRACE_NOTABLE, "[gvNPipeThread] : WRITING dwWritten %d - dwToWrite %d\n", static_cast<int>(written_),
               static_cast<int>(toWrite_));
        if (written_ < toWrite_) {
          Due();
          if (ops_.write(pipe_, buffer_ + written_, toWrite_ - written_, &bytes, &ov_)) {
            written_ += bytes;
            bTrace(TRACE_NOTABLE, "[gvNPipeThread] : WriteFile return %d (dwBytes %d)\n", 1, static_cast<int>(bytes));
          } else if (GetLastError() == ERROR_IO_PENDING) {
            wait = true;
          } else {
            Drop();
          }
        } else {
          state_ = READING_LEN;
          toRead_ = read_ = 0;
          written_ = 0;
          if (last_) {
            bTrace(TRACE_NOTABLE, "[gvNPipeThread] : all is written -> go back to READING_LEN\n");
          } else {
            bTrace(TRACE_NOTABLE, "[gvNPipeThread] : all is written but need more response...\n");
            if (bRespond(buffer_, 0, &toWrite_, &last_)) {
              bTrace(TRACE_NOTABLE, "[gvNPipeThread] : go back to WRITING\n");
              state_ = WRITING;
            } else {
              bTrace(TRACE_NOTABLE, "[gvNPipeThread] : go back to READING_LEN\n");
            }
          }
        }
        break;
    }
    if (!wait || !active_) continue;

    // Waiting for a request or a client, the server waits as long as it
    // takes; in the middle of an exchange, until the client's part is due.
    DWORD timeout = INFINITE;
    if (state_ == READING_BUFF || state_ == WRITING) {
      const std::uint64_t now = orb::clk::Now();
      timeout = now >= due_ ? 0 : static_cast<DWORD>(due_ - now);
    }
    HANDLE handles[2] = {stop_, ov_.hEvent};
    DWORD w = ops_.wait(2, handles, FALSE, timeout);
    if (w == WAIT_TIMEOUT) {
      if (state_ == WRITING) {
        bTrace(TRACE_NOTABLE, "[gvNPipeThread] : answer not taken within %d ms: client dropped\n",
               static_cast<int>(kPipeTimeoutMs));
      } else {
        bTrace(TRACE_NOTABLE, "[gvNPipeThread] : no whole request within %d ms: client dropped\n",
               static_cast<int>(kPipeTimeoutMs));
      }
      Drop();
      continue;
    }
    if (w != WAIT_OBJECT_0 + 1) continue;  // the stop event: the loop test decides
    BOOL ok = ops_.result(pipe_, &ov_, &bytes, FALSE);
    switch (state_) {
      case CONNECTING:
        if (ok) {
          bTrace(TRACE_NOTABLE, "[gvNPipeThread] : named pipe connected\n");
          state_ = READING_LEN;
        } else {
          bTrace(TRACE_NOTABLE, "[gvNPipeThread] : failed to connect the named pipe (%d)\n",
                 static_cast<int>(GetLastError()));
          active_ = false;
        }
        break;
      case READING_LEN:
        if (ok && bytes == 1) {
          toRead_ = buffer_[0];
          bTrace(TRACE_NOTABLE, "[gvNPipeThread] : len %d read\n", static_cast<int>(toRead_));
          Due();  // the request has begun
        } else {
          Drop();
        }
        break;
      case READING_BUFF:
        if (ok && bytes) {
          read_ += bytes;
          bTrace(TRACE_NOTABLE, "[gvNPipeThread] : %d bytes read\n", static_cast<int>(bytes));
        } else {
          Drop();
        }
        break;
      case WRITING:
        // A write that completes short leaves the rest for the next write.
        if (ok && bytes > 0 && bytes <= toWrite_ - written_) {
          written_ += bytes;
          bTrace(TRACE_NOTABLE, "[gvNPipeThread] : %d bytes written\n", static_cast<int>(bytes));
        } else {
          Drop();
        }
        break;
    }
  }
  CloseHandle(pipe_);
  pipe_ = INVALID_HANDLE_VALUE;
  CloseHandle(ov_.hEvent);
}

}  // namespace cvntrunk
