// OpenFile over CreateFileA: the older call's styles mapped to access,
// sharing and disposition.
#include <cstring>

#include "win32/file.h"

namespace {

HFILE Fail(LPOFSTRUCT of, DWORD error) {
  if (of) of->nErrCode = static_cast<WORD>(error);
  SetLastError(error);
  return HFILE_ERROR;
}

DWORD ShareOf(UINT style) {
  switch (style & 0x70u) {
    case OF_SHARE_EXCLUSIVE: return 0;
    case OF_SHARE_DENY_WRITE: return FILE_SHARE_READ;
    case OF_SHARE_DENY_READ: return FILE_SHARE_WRITE;
    default: return FILE_SHARE_READ | FILE_SHARE_WRITE;  // compatibility, deny none
  }
}

DWORD AccessOf(UINT style) {
  switch (style & 3u) {
    case OF_WRITE: return GENERIC_WRITE;
    case OF_READWRITE: return GENERIC_READ | GENERIC_WRITE;
    default: return GENERIC_READ;
  }
}

}  // namespace

extern "C" HFILE OpenFile(LPCSTR fileName, LPOFSTRUCT of, UINT style) {
  if (!of || !fileName) return Fail(of, ERROR_INVALID_PARAMETER);
  std::memset(of, 0, sizeof *of);
  of->cBytes = sizeof *of;
  of->fFixedDisk = 1;
  if (style & (OF_PROMPT | OF_CANCEL | OF_REOPEN | OF_VERIFY) || (style & 3u) == 3u)
    return Fail(of, ERROR_INVALID_PARAMETER);
  char full[MAX_PATH];
  DWORD n = GetFullPathNameA(fileName, sizeof full, full, nullptr);
  if (n == 0) return Fail(of, GetLastError());
  if (n >= OFS_MAXPATHNAME) return Fail(of, ERROR_FILENAME_EXCED_RANGE);
  std::memcpy(of->szPathName, full, n + 1);
  if (style & OF_PARSE) return 0;
  if (style & OF_DELETE) return DeleteFileA(full) ? 1 : Fail(of, GetLastError());
  HANDLE h = CreateFileA(full, AccessOf(style), ShareOf(style), nullptr, (style & OF_CREATE) ? CREATE_ALWAYS : OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return Fail(of, GetLastError());
  if (style & OF_EXIST) {
    CloseHandle(h);
    return 1;
  }
  return static_cast<HFILE>(reinterpret_cast<INT_PTR>(h));
}
