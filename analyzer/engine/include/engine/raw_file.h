// The analyzer's file object: a thin owner of a file opened with OpenFile
// (its mode and sharing styles), which the per-card configuration file and
// the frame display's text files use. It shows no message: failures are in
// its results and its short flag (GetLastError tells why an open failed).
#pragma once

#include <string>

#include "win32/file.h"
#include "win32/types.h"

namespace orb::analyzer {

class RawFile {
 public:
  // Closed; with a path it opens at once (mode: OF_READ, OF_WRITE,
  // OF_READWRITE, OF_CREATE...; share: OF_SHARE_...).
  RawFile() = default;
  RawFile(const char* path, UINT mode, UINT share);
  ~RawFile();
  RawFile(const RawFile&) = delete;
  RawFile& operator=(const RawFile&) = delete;

  // True when open; a file already open stays as it is.
  bool Open(const char* path, UINT mode, UINT share);
  void Close();
  // Bytes read: 0 when closed, without a buffer, for 0 bytes or when the
  // read fails. Short is cleared when `count` bytes came, set otherwise.
  DWORD Read(void* buffer, DWORD count);
  // Bytes written: 0 when closed, without a buffer, for 0 bytes or when
  // the write fails.
  DWORD Write(const void* buffer, DWORD count);
  // The new position (SetFilePointer: INVALID_SET_FILE_POINTER on a
  // failure), 0 when closed.
  DWORD Seek(LONG offset, DWORD method);
  // The file's size, 0 when closed.
  ULONGLONG Size() const;

  bool IsOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Set after a failed open, a close, or a read of fewer bytes than asked.
  bool Short() const { return short_ != 0; }
  // The full path the open reported (empty while never opened).
  const std::string& Path() const { return path_; }
  UINT Mode() const { return mode_; }
  UINT Share() const { return share_; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  UINT mode_ = 0;
  UINT share_ = 0;
  DWORD short_ = 1;
  std::string path_;
};

}  // namespace orb::analyzer
