#include "firmware/spk_file.h"

#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "win32/error.h"
#include "win32/file.h"
#include "win32/handle.h"

namespace {

// A container is never larger than its header and its largest contents.
constexpr DWORD kMaxContainer = SPK_HEADER_SIZE + SPK_MAX_SIZE;

void SetPath(CHAR (&out)[MAX_PATH], const std::string& path) {
  std::memset(out, 0, sizeof out);
  std::memcpy(out, path.c_str(), path.size() < MAX_PATH - 1 ? path.size() : MAX_PATH - 1);
}

bool IsFile(const char* path) {
  DWORD a = GetFileAttributesA(path);
  return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

// Reads the whole file in SPK_BLOCK pieces; the CRC and count of the bytes read are kept.
DWORD ReadSource(SPK_FILE* r, DWORD limit, std::vector<BYTE>* out) {
  DWORD high = 0;
  DWORD size = GetFileSize(r->Source, &high);
  if (size == INVALID_FILE_SIZE && GetLastError() != 0) return GetLastError();
  if (high != 0 || size > limit) return ERROR_BAD_LENGTH;
  try {
    out->resize(size);
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  DWORD done = 0;
  while (done < size) {
    DWORD want = size - done < SPK_BLOCK ? size - done : SPK_BLOCK;
    DWORD got = 0;
    if (!ReadFile(r->Source, out->data() + done, want, &got, nullptr)) return GetLastError();
    if (got == 0) break;
    r->SourceCrc = SPKCrc16(r->SourceCrc, out->data() + done, got);
    done += got;
    r->SourceRead = done;
  }
  out->resize(done);
  return 0;
}

DWORD WriteOutput(SPK_FILE* r, const BYTE* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    DWORD want = size - done < SPK_BLOCK ? static_cast<DWORD>(size - done) : SPK_BLOCK;
    DWORD put = 0;
    if (!WriteFile(r->Output, data + done, want, &put, nullptr) || put != want) return ERROR_WRITE_FAULT;
    r->OutputCrc = SPKCrc16(r->OutputCrc, data + done, put);
    done += put;
    r->OutputWritten = static_cast<DWORD>(done);
  }
  return 0;
}

DWORD OpenSource(SPK_FILE* r) {
  if (!IsFile(r->SourcePath)) return ERROR_FILE_NOT_FOUND;
  r->Source = CreateFileA(r->SourcePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (r->Source == INVALID_HANDLE_VALUE) {
    r->Source = nullptr;
    return GetLastError();
  }
  GetFileTime(r->Source, &r->Created, &r->Accessed, &r->Written);
  return 0;
}

// Makes room for the output and creates it.
DWORD CreateOutput(SPK_FILE* r) {
  if (GetFileAttributesA(r->OutputPath) != INVALID_FILE_ATTRIBUTES) {
    if (!r->Overwrite) return ERROR_FILE_EXISTS;
    if (!DeleteFileA(r->OutputPath)) return GetLastError();
  }
  r->Output = CreateFileA(r->OutputPath, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                          nullptr);
  if (r->Output == INVALID_HANDLE_VALUE) {
    r->Output = nullptr;
    return GetLastError();
  }
  return 0;
}

// Closes both files; on an error that does not keep the output, removes it.
DWORD Finish(SPK_FILE* r, DWORD status, bool keepOutput) {
  bool created = r->Output != nullptr;
  if (r->Output) CloseHandle(r->Output);
  if (r->Source) CloseHandle(r->Source);
  r->Output = r->Source = nullptr;
  if (status != 0 && created && !keepOutput) DeleteFileA(r->OutputPath);
  return status;
}

}  // namespace

BOOL SPKIsContainer(SPK_FILE* r) {
  if (!IsFile(r->SourcePath)) return FALSE;
  HANDLE f = CreateFileA(r->SourcePath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (f == INVALID_HANDLE_VALUE) return FALSE;
  BYTE header[SPK_HEADER_SIZE];
  DWORD got = 0;
  BOOL ok = ReadFile(f, header, SPK_HEADER_SIZE, &got, nullptr);
  CloseHandle(f);
  // The container of an empty file is the header alone.
  if (!ok || got < SPK_HEADER_SIZE || !SPKIsContainerData(header, got)) return FALSE;
  SPKReadHeader(header, got, &r->Header);
  std::string out;
  SetPath(r->OutputPath, SPKExpandedPath(r->SourcePath, r->Header.Extension, &out) == 0 ? out : std::string());
  return TRUE;
}

DWORD SPKCompressFile(SPK_FILE* r) {
  if (SPKIsContainer(r)) return SPK_ERR_IS_CONTAINER;
  std::string out;
  DWORD status = SPKContainerPath(r->SourcePath, &out);
  if (status != 0) return status;
  SetPath(r->OutputPath, out);
  std::memset(&r->Header, 0, sizeof r->Header);
  r->Processed = r->SourceRead = r->OutputWritten = 0;
  r->SourceCrc = r->OutputCrc = 0;

  if ((status = OpenSource(r)) != 0) return Finish(r, status, false);
  std::vector<BYTE> data;
  if ((status = ReadSource(r, SPK_MAX_SIZE, &data)) != 0) return Finish(r, status, false);
  std::vector<BYTE> container;
  status = SPKCompress(data.data(), data.size(), SPKPathExtension(r->SourcePath).c_str(), &container, r->Progress);
  if (status != 0) return Finish(r, status, false);
  if ((status = CreateOutput(r)) != 0) return Finish(r, status, status == ERROR_FILE_EXISTS);
  SPKReadHeader(container.data(), container.size(), &r->Header);
  if ((status = WriteOutput(r, container.data(), container.size())) != 0) return Finish(r, status, false);
  r->Processed = static_cast<DWORD>(data.size());
  SetFileTime(r->Output, &r->Created, &r->Accessed, &r->Written);
  return Finish(r, 0, true);
}

DWORD SPKExpandFile(SPK_FILE* r) {
  r->Processed = r->SourceRead = r->OutputWritten = 0;
  r->SourceCrc = r->OutputCrc = 0;
  DWORD status = OpenSource(r);
  if (status != 0) return Finish(r, status, false);
  std::vector<BYTE> container;
  status = ReadSource(r, kMaxContainer, &container);
  if (status == ERROR_BAD_LENGTH) {
    // Too large for any container: damaged when it begins like one.
    BYTE header[SPK_HEADER_SIZE];
    DWORD got = 0;
    SetFilePointer(r->Source, 0, nullptr, FILE_BEGIN);
    BOOL ok = ReadFile(r->Source, header, SPK_HEADER_SIZE, &got, nullptr);
    status = ok && SPKIsContainerData(header, got) ? SPK_ERR_DAMAGED : SPK_ERR_NOT_CONTAINER;
  }
  if (status != 0) return Finish(r, status, false);
  std::vector<BYTE> data;
  DWORD expanded = SPKExpand(container.data(), container.size(), &data, &r->Header, r->Progress);
  if (expanded != 0 && expanded != SPK_ERR_CRC) return Finish(r, expanded, false);
  std::string out;
  if ((status = SPKExpandedPath(r->SourcePath, r->Header.Extension, &out)) != 0) return Finish(r, status, false);
  SetPath(r->OutputPath, out);
  if ((status = CreateOutput(r)) != 0) return Finish(r, status, status == ERROR_FILE_EXISTS);
  if ((status = WriteOutput(r, data.data(), data.size())) != 0) return Finish(r, status, false);
  r->Processed = static_cast<DWORD>(data.size());
  SetFileTime(r->Output, &r->Created, &r->Accessed, &r->Written);
  // A CRC mismatch keeps the file it wrote.
  return Finish(r, expanded, true);
}
