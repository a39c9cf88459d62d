#include "engine/raw_file.h"

#include "win32/handle.h"

namespace orb::analyzer {

RawFile::RawFile(const char* path, UINT mode, UINT share) {
  if (path) Open(path, mode, share);
}

RawFile::~RawFile() { Close(); }

bool RawFile::Open(const char* path, UINT mode, UINT share) {
  if (IsOpen()) return true;
  mode_ = mode;
  share_ = share;
  OFSTRUCT of{};
  HFILE f = path ? ::OpenFile(path, &of, mode | share) : HFILE_ERROR;
  if (f == HFILE_ERROR) {
    short_ = 1;
    return false;
  }
  handle_ = reinterpret_cast<HANDLE>(static_cast<INT_PTR>(f));
  path_ = of.szPathName;
  short_ = 0;
  return true;
}

void RawFile::Close() {
  if (!IsOpen()) return;
  ::CloseHandle(handle_);
  handle_ = INVALID_HANDLE_VALUE;
  short_ = 1;
}

DWORD RawFile::Read(void* buffer, DWORD count) {
  if (!IsOpen() || !buffer || count == 0) return 0;
  DWORD got = 0;
  if (!::ReadFile(handle_, buffer, count, &got, nullptr)) got = 0;
  short_ = got < count ? 1 : 0;
  return got;
}

DWORD RawFile::Write(const void* buffer, DWORD count) {
  if (!IsOpen() || !buffer || count == 0) return 0;
  DWORD written = 0;
  if (!::WriteFile(handle_, buffer, count, &written, nullptr)) return 0;
  return written;
}

DWORD RawFile::Seek(LONG offset, DWORD method) {
  if (!IsOpen()) return 0;
  return ::SetFilePointer(handle_, offset, nullptr, method);
}

ULONGLONG RawFile::Size() const {
  if (!IsOpen()) return 0;
  LARGE_INTEGER size{};
  return ::GetFileSizeEx(handle_, &size) && size.QuadPart > 0 ? static_cast<ULONGLONG>(size.QuadPart) : 0;
}

}  // namespace orb::analyzer
