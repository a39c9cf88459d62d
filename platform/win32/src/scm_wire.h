// Frames on the service manager's socket <root>/sockets/scm, between the
// manager and its clients and between the manager and service programs.
//
// A frame (little-endian): u32 payload length, u32 operation, u32 id, then
// the payload. An answer carries the operation | kAnswer and the id of the
// request. Payload items are u32 numbers and texts (u32 length, bytes).
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "win32/service.h"
#include "win32/types.h"

namespace orb::scm::wire {

inline constexpr DWORD kHello = 1;    // role, then per role (below)
inline constexpr DWORD kCreate = 2;   // name, display, type, start, error control, image, group, dependencies, account
inline constexpr DWORD kOpen = 3;     // name
inline constexpr DWORD kStart = 4;    // handle, argument count, arguments
inline constexpr DWORD kControl = 5;  // handle, control
inline constexpr DWORD kQuery = 6;    // handle
inline constexpr DWORD kDelete = 7;   // handle
inline constexpr DWORD kClose = 8;    // handle
// Manager -> service program.
inline constexpr DWORD kRunService = 20;      // name, argument count, arguments; answer: error
inline constexpr DWORD kControlService = 21;  // name, control; answer: error
// Service program -> manager.
inline constexpr DWORD kSetStatus = 22;  // name, the seven status words; answer: error
inline constexpr DWORD kAnswer = 0x80;

inline constexpr DWORD kRoleClient = 1;      // hello: nothing more
inline constexpr DWORD kRoleDispatcher = 2;  // hello: token, count, service names

inline constexpr size_t kHead = 12;
inline constexpr DWORD kMaxPayload = 64 * 1024;

// The variable that hands a started service program its token.
inline constexpr const char* kControlVariable = "ORB_SCM_CONTROL";
const char* SocketName();  // "scm" under <root>/sockets

class Writer {
 public:
  Writer& U32(DWORD v);
  Writer& Text(const std::string& s);
  Writer& Status(const SERVICE_STATUS& s);
  const std::vector<BYTE>& bytes() const { return b_; }

 private:
  std::vector<BYTE> b_;
};

// Reads items in order; a read past the end makes ok() false and gives 0 or "".
class Reader {
 public:
  explicit Reader(const std::vector<BYTE>& b) : b_(b) {}
  DWORD U32();
  std::string Text();
  SERVICE_STATUS Status();
  bool ok() const { return ok_; }

 private:
  const std::vector<BYTE>& b_;
  size_t at_ = 0;
  bool ok_ = true;
};

struct Frame {
  DWORD op = 0, id = 0;
  std::vector<BYTE> payload;
};

// One end of a connection; sends are serialised, reads are left to one thread.
class Link {
 public:
  explicit Link(int fd) : fd_(fd) {}
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;
  bool Send(DWORD op, DWORD id, const Writer& w);
  bool Receive(Frame& f);  // false at the end of the connection or on a malformed frame
  void Shutdown();         // ends a Receive blocked in another thread
  int fd() const { return fd_; }

 private:
  int fd_;
  std::mutex writeLock_;
};

// Connects to the manager of the current machine root; -1 when none serves it.
int Connect();

}  // namespace orb::scm::wire
